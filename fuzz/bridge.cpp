// The bridge's call decoding as the browser host receives a call: a function name and a body that should
// hold a JSON array of arguments. The input is NAME, a line feed, then the body. Whatever the bytes, the
// call must be refused with a message or run with arguments of the declared types, and its answer must
// encode as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "mods/library.h"
#include "ui/bridge.h"

namespace {

// Functions of the shapes the launcher binds; each hands back what it received, so the test can look at
// what the decoding produced.
const std::map<std::string, WindowHost::BoundFn> &functions() {
    static const std::map<std::string, WindowHost::BoundFn> table = [] {
        std::map<std::string, WindowHost::BoundFn> t;
        t["none"] = bridge::typed([] {});
        t["text"] = bridge::typed([](const std::string &s) { return s; });
        t["two"] = bridge::typed([](const std::string &a, const std::string &b) { return a + b; });
        t["flag"] = bridge::typed([](bool b) { return b; });
        t["whole"] = bridge::typed([](int64_t v) { return v; });
        t["small"] = bridge::typed([](int v) { return v; });
        t["number"] = bridge::typed([](double v) { return v; });
        t["value"] = bridge::typed([](const json &j) { return j; });
        t["list"] = bridge::typed([](const std::vector<std::string> &v) { return v; });
        t["table"] = bridge::typed([](const std::map<std::string, int> &m) { return m; });
        t["install"] = bridge::typed([](const json &j) -> Status {
            auto r = installRequestFromJson(j);
            if (!r) return std::unexpected(r.error());
            return ok();
        });
        t["mods"] = bridge::typed([](const json &j) -> Result<size_t> {
            auto r = decodeModList(j);
            if (!r) return std::unexpected(r.error());
            return r->size();
        });
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::string name(input.substr(0, nl));
    std::string_view body = input.substr(nl + 1);

    auto it = functions().find(name);
    if (it == functions().end()) return 0;
    auto args = parseJson(body);
    if (!args || !args->is_array()) return 0;  // answered 400 by the host

    Result<ojson> outcome = it->second(*args);
    if (!outcome) {
        if (outcome.error().message.empty()) std::abort();
        (void)bridge::dumpJson(json(outcome.error().message));
        return 0;
    }
    std::string text = bridge::dumpJson(*outcome);
    if (text.empty()) std::abort();
    // A call that ran had exactly the arguments its function declares, of the declared types.
    const json &a = *args;
    if (name == "none" && !a.empty()) std::abort();
    if (name != "none" && name != "two" && a.size() != 1) std::abort();
    if (name == "text" && (!a[0].is_string() || *outcome != ojson(a[0]))) std::abort();
    if (name == "flag" && !a[0].is_boolean()) std::abort();
    if ((name == "whole" || name == "small") && !a[0].is_number()) std::abort();
    if (name == "small" && (outcome->get<int64_t>() < INT32_MIN || outcome->get<int64_t>() > INT32_MAX))
        std::abort();
    if (name == "whole" && a[0].is_number_integer() && outcome->get<int64_t>() != a[0].get<int64_t>())
        std::abort();
    if (name == "list" && outcome->size() != a[0].size()) std::abort();
    if (name == "table" && outcome->size() != a[0].size()) std::abort();
    return 0;
}
