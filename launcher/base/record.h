// One table per record for its JSON form: each row names a JSON key, the member it holds and a rule
// (always written, or left out when empty or zero). The same table encodes the record (members in table
// order) and decodes it (keys matched without regard to ASCII letter case, missing or null members keep
// their value, and a member of the wrong type is skipped or refused).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace record {

enum class Rule {
    always,     // always written
    omitEmpty,  // left out when the text or list is empty
    omitZero,   // left out when the number is 0 or the flag false
};

// A member of another form (a list of records, pairs): encoded by a function, which gives a discarded
// value to leave it out; decode passes it by, the record's decoder reads it itself.
template <class R>
using Encoder = ojson (*)(const R &);

template <class R>
using Member = std::variant<std::string R::*, bool R::*, int R::*, int64_t R::*, double R::*,
                            std::vector<std::string> R::*, Encoder<R>>;

template <class R>
struct Field {
    std::string_view key;
    Member<R> member;
    Rule rule = Rule::always;
};

template <class R, size_t N>
using Table = std::array<Field<R>, N>;

// A list (any range) as a JSON array, each element through encodeOne; with omitEmpty an empty list gives the
// discarded value that leaves its member out.
template <class List, class F>
ojson encodeList(const List &items, F encodeOne, Rule rule = Rule::always) {
    if (rule == Rule::omitEmpty && std::empty(items)) return ojson(ojson::value_t::discarded);
    ojson list = ojson::array();
    for (const auto &item : items)
        list.push_back(encodeOne(item));
    return list;
}

// [value, label] pairs (a setting's choices) as two-element arrays, left out when there are none.
inline ojson encodeChoices(const std::vector<std::pair<std::string, std::string>> &choices) {
    return encodeList(
        choices,
        [](const auto &c) {
            return ojson::array({c.first, c.second});
        },
        Rule::omitEmpty);
}

// The record as a JSON object: its members in table order, numbers of type double in their shortest
// form (jsonNumber).
template <class R, size_t N>
ojson encode(const R &r, const Table<R, N> &table) {
    ojson j = ojson::object();
    for (const Field<R> &f : table) {
        std::visit(
            [&](auto ptr) {
                if constexpr (std::is_same_v<decltype(ptr), Encoder<R>>) {
                    ojson v = ptr(r);
                    if (!v.is_discarded()) j[std::string(f.key)] = std::move(v);
                    return;
                } else {
                    const auto &v = r.*ptr;
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string> ||
                                  std::is_same_v<T, std::vector<std::string>>) {
                        if (f.rule == Rule::omitEmpty && v.empty()) return;
                        j[std::string(f.key)] = v;
                    } else {
                        if (f.rule == Rule::omitZero && v == T{}) return;
                        if constexpr (std::is_same_v<T, double>)
                            j[std::string(f.key)] = jsonNumber(v);
                        else
                            j[std::string(f.key)] = v;
                    }
                }
            },
            f.member);
    }
    return j;
}

// What decode does with a member of the wrong type.
enum class WrongType {
    skip,    // the member keeps its value
    refuse,  // decoding fails with "<where><key> must be a <kind>"
};

// Fills r from the members of j that the table names. A value that is not an object fails with
// "<where>must be an object" when refusing, and changes nothing when skipping.
template <class R, size_t N>
Status decode(const json &j, R &r, const Table<R, N> &table, WrongType wrong, std::string_view where = {}) {
    if (!j.is_object()) {
        if (wrong == WrongType::skip) return ok();
        return fail("{}must be an object", where);
    }
    for (const Field<R> &f : table) {
        const json *m = findMemberFold(j, f.key);
        if (!m || m->is_null()) continue;
        Status s = std::visit(
            [&](auto ptr) -> Status {
                if constexpr (std::is_same_v<decltype(ptr), Encoder<R>>) {
                    return ok();
                } else {
                    auto &v = r.*ptr;
                    using T = std::decay_t<decltype(v)>;
                    const char *kind = nullptr;
                    if constexpr (std::is_same_v<T, std::string>) {
                        if (m->is_string()) return v = m->template get<std::string>(), ok();
                        kind = "string";
                    } else if constexpr (std::is_same_v<T, bool>) {
                        if (m->is_boolean()) return v = m->template get<bool>(), ok();
                        kind = "boolean";
                    } else if constexpr (std::is_same_v<T, double>) {
                        if (m->is_number()) return v = m->template get<double>(), ok();
                        kind = "number";
                    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                        if (m->is_array()) {
                            std::vector<std::string> out;
                            for (const json &e : *m) {
                                if (!e.is_string()) break;
                                out.push_back(e.template get<std::string>());
                            }
                            if (out.size() == m->size()) return v = std::move(out), ok();
                        }
                        kind = "list of strings";
                    } else {
                        // Whole numbers, also when written with a fraction of zero (3.0); 3.5 is refused,
                        // and so is a number the member cannot hold (never wrapped into its range).
                        auto fits = [](auto n) { return std::in_range<T>(n); };
                        if (m->is_number_unsigned()) {
                            if (uint64_t n = m->template get<uint64_t>(); fits(n)) return v = T(n), ok();
                        } else if (m->is_number_integer()) {
                            if (int64_t n = m->template get<int64_t>(); fits(n)) return v = T(n), ok();
                        } else if (m->is_number_float()) {
                            double d = m->template get<double>();
                            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9.0e15 &&
                                fits(int64_t(d)))
                                return v = T(d), ok();
                        }
                        kind = "whole number";
                    }
                    if (wrong == WrongType::skip) return ok();
                    return fail("{}{} must be a {}", where, f.key, kind);
                }
            },
            f.member);
        if (!s) return s;
    }
    return ok();
}

}  // namespace record
