/*
 * Wraps nlohmann-json so that its exceptions come back as failed Results, looks up object members,
 * and builds ordered JSON for output. progressJson describes a Progress as a table of fields for
 * record::encode; the optional counts pass through optionalCount, which returns a discarded value
 * for an empty one.
 */
#include "base/json.h"

#include <cmath>
#include <sstream>

#include "base/format.h"
#include "base/record.h"

Result<json> parseFirstJson(std::string_view text) {
    try {
        std::istringstream in{std::string(text)};
        json j;
        in >> j;
        return j;
    } catch (const json::exception &e) {
        return fail("{}", e.what());
    }
}

Result<json> parseJson(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception &e) {
        return fail("{}", e.what());
    }
}

const json *findMemberFold(const json &obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    // An exact match wins: with both "Name" and "name" present, "name" finds itself although
    // "Name" sorts first.
    if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (equalsFoldAscii(it.key(), key)) return &*it;
    return nullptr;
}

ojson jsonNumber(double v) {
    // Below 9.0e15, just under 2^53, doubles hold integers exactly and the cast cannot overflow:
    // 100.0 becomes 100, while 1.5, NaN and infinities stay doubles.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return ojson(int64_t(v));
    return ojson(v);
}

namespace {

template <std::optional<uint64_t> Progress::*member>
ojson optionalCount(const Progress &p) {
    return (p.*member) ? ojson(*(p.*member)) : ojson(ojson::value_t::discarded);
}

}  // namespace

ojson progressJson(const Progress &p) {
    static constexpr auto kFields = std::to_array<record::Field<Progress>>({
        {"stage", &Progress::Stage},
        {"detail", &Progress::Detail},
        {"percent", &Progress::Percent},
        {"done", &Progress::Done},
        {"error", &Progress::Error, record::Rule::omitEmpty},
        {"cancelled", &Progress::Cancelled, record::Rule::omitZero},
        {"bytes_done", &optionalCount<&Progress::BytesDone>},
        {"bytes_total", &optionalCount<&Progress::BytesTotal>},
        {"rate", &optionalCount<&Progress::Rate>},
        {"seconds_left", &optionalCount<&Progress::SecondsLeft>},
    });
    return record::encode(p, kFields);
}
