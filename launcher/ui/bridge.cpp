/*
 * Turns JSON values into text for the page and page arguments into C++ values. The scalar decoders
 * check the JSON type first, so the text "5" is not taken for a number; the type_identity argument
 * carries no data and only selects the overload.
 */
#include "ui/bridge.h"

#include <cmath>
#include <limits>

namespace bridge {

std::string dumpJson(const json &j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dumpJson(const ojson &j) {
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

Result<std::string> decodeArg(const json &j, std::type_identity<std::string>) {
    if (!j.is_string()) return fail("expected a text");
    return j.get<std::string>();
}

Result<bool> decodeArg(const json &j, std::type_identity<bool>) {
    if (!j.is_boolean()) return fail("expected true or false");
    return j.get<bool>();
}

Result<int64_t> decodeArg(const json &j, std::type_identity<int64_t>) {
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(j.get<uint64_t>());
    if (j.is_number_float()) {
        double d = j.get<double>();
        // Accepts 3.0 but not 3.5. The bound lies just below 2^53, up to which a double holds
        // every integer exactly, and keeps the cast in range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return int64_t(d);
    }
    return fail("expected a whole number");
}

Result<int> decodeArg(const json &j, std::type_identity<int>) {
    auto v = decodeArg(j, std::type_identity<int64_t>{});
    if (!v) return std::unexpected(v.error());
    // Checked before narrowing: 2147483648 fails here where int has 32 bits.
    if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return fail("number out of range");
    return int(*v);
}

Result<double> decodeArg(const json &j, std::type_identity<double>) {
    if (!j.is_number()) return fail("expected a number");
    return j.get<double>();
}

Result<json> decodeArg(const json &j, std::type_identity<json>) {
    return j;
}

}  // namespace bridge
