// The typed side of the script bridge: binds an ordinary C++ function into a window's page. The page's
// arguments (a JSON array) are decoded into the function's parameters in order, and its return value
// (nothing, a value, a Status or a Result) becomes the promise's outcome: null when there is no value,
// the value's JSON otherwise, and a rejection with the error's message as a plain string on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/window_host.h"

namespace bridge {

// The JSON text of a value as the page receives it, members in the order they were built; invalid UTF-8
// (a file name from the disk) is replaced rather than failing.
std::string dumpJson(const json &j);
std::string dumpJson(const ojson &j);

// Argument decoding. A type the bridge does not know gets an overload
//   Result<T> decodeArg(const json &j, std::type_identity<T>)
// declared next to the type (found by argument-dependent lookup).
Result<std::string> decodeArg(const json &j, std::type_identity<std::string>);
Result<bool> decodeArg(const json &j, std::type_identity<bool>);
Result<int64_t> decodeArg(const json &j, std::type_identity<int64_t>);
Result<int> decodeArg(const json &j, std::type_identity<int>);
Result<double> decodeArg(const json &j, std::type_identity<double>);
Result<json> decodeArg(const json &j, std::type_identity<json>);

template <class T>
Result<std::vector<T>> decodeArg(const json &j, std::type_identity<std::vector<T>>) {
    if (!j.is_array()) return fail("expected a list");
    std::vector<T> out;
    out.reserve(j.size());
    for (const json &e : j) {
        auto v = decodeArg(e, std::type_identity<T>{});
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

template <class T>
Result<std::map<std::string, T>> decodeArg(const json &j, std::type_identity<std::map<std::string, T>>) {
    if (!j.is_object()) return fail("expected an object");
    std::map<std::string, T> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = decodeArg(it.value(), std::type_identity<T>{});
        if (!v) return wrap(v.error(), "{}: {}", it.key(), v.error().message);
        out.emplace(it.key(), std::move(*v));
    }
    return out;
}

// Result encoding: JSON values as they are, records through their toJson (members in the order it
// lists them), containers element-wise.
inline ojson encodeResult(const json &j) {
    return ojson(j);
}
inline ojson encodeResult(const ojson &j) {
    return j;
}
inline ojson encodeResult(const std::string &s) {
    return s;
}
inline ojson encodeResult(bool b) {
    return b;
}
template <class T>
requires std::is_arithmetic_v<T> ojson encodeResult(T v) {
    return v;
}
template <class T>
requires requires(const T &t) {
    toJson(t);
}
ojson encodeResult(const T &v) {
    return ojson(toJson(v));
}
template <class T>
ojson encodeResult(const std::vector<T> &v) {
    ojson out = ojson::array();
    for (const T &e : v)
        out.push_back(encodeResult(e));
    return out;
}
template <class T>
ojson encodeResult(const std::map<std::string, T> &m) {
    ojson out = ojson::object();
    for (const auto &[k, e] : m)
        out[k] = encodeResult(e);
    return out;
}

namespace detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, Error>> : std::true_type {};

template <class R>
Result<ojson> toOutcome(R &&r) {
    using D = std::decay_t<R>;
    if constexpr (IsExpected<D>::value) {
        if (!r) return std::unexpected(r.error());
        if constexpr (std::is_void_v<typename D::value_type>)
            return ojson(nullptr);
        else
            return encodeResult(*r);
    } else {
        return encodeResult(r);
    }
}

template <class Args, size_t... I>
Result<Args> decodeAll(const json &args, std::index_sequence<I...>) {
    Args out;
    Error err;
    bool ok = true;
    auto one = [&](auto &slot, size_t i) {
        if (!ok) return;
        using T = std::decay_t<decltype(slot)>;
        auto v = decodeArg(args[i], std::type_identity<T>{});
        if (!v) {
            ok = false;
            err = Error{fmt::format("argument {}: {}", i + 1, v.error().message), {}};
            return;
        }
        slot = std::move(*v);
    };
    (void)one;
    (one(std::get<I>(out), I), ...);
    if (!ok) return std::unexpected(err);
    return out;
}

}  // namespace detail

// Wraps fn as a bound function of the window host: the argument count must match fn's parameters.
template <class F>
WindowHost::BoundFn typed(F fn) {
    using Sig = detail::Signature<std::decay_t<F>>;
    using Args = typename Sig::Args;
    using Ret = typename Sig::Ret;
    return [fn = std::move(fn)](const json &args) -> Result<ojson> {
        constexpr size_t N = std::tuple_size_v<Args>;
        if (!args.is_array()) return fail("the arguments must be a list");
        if (args.size() != N)
            return fail("this function takes {} argument{}, not {}", size_t(N), N == 1 ? "" : "s",
                        args.size());
        auto decoded = detail::decodeAll<Args>(args, std::make_index_sequence<N>{});
        if (!decoded) return std::unexpected(decoded.error());
        if constexpr (std::is_void_v<Ret>) {
            std::apply(fn, std::move(*decoded));
            return ojson(nullptr);
        } else {
            return detail::toOutcome(std::apply(fn, std::move(*decoded)));
        }
    };
}

// Binds fn under name with typed(); a failure to bind is returned.
template <class F>
Status bind(WindowHost &host, const std::string &name, F fn) {
    return host.bind(name, typed(std::move(fn)));
}

}  // namespace bridge
