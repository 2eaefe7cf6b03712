// Error values: every failure carries the message shown to the user, and optionally the error that caused it.
// Nothing is thrown across a module boundary; functions return Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

// What kind of system failure an error reports, for the few callers that act on it.
enum class ErrorKind {
    None,         // not a system error
    NotFound,     // the path (or a folder on the way) does not exist
    NotFolder,    // a part of the path that must be a folder is not one
    Exists,       // the path exists and must not
    OtherSystem,  // any other failure of the operating system
};

struct Error {
    std::string message;                 // shown to the user as is
    std::shared_ptr<const Error> cause;  // set by wrap(): the underlying error, kept for callers to test
    ErrorKind kind = ErrorKind::None;    // of a system error; kept by wrap()

    // Walks the cause chain and reports whether any link satisfies pred.
    template <class Pred>
    bool any(Pred pred) const {
        for (const Error *e = this; e; e = e->cause.get())
            if (pred(*e)) return true;
        return false;
    }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message), {}});
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args &&...args) {
    return std::unexpected(Error{fmt::format(f, std::forward<Args>(args)...), {}});
}

// The "%w" of our messages: a new message that keeps `cause` for callers to inspect.
template <class... Args>
std::unexpected<Error> wrap(const Error &cause, fmt::format_string<Args...> f, Args &&...args) {
    return std::unexpected(
        Error{fmt::format(f, std::forward<Args>(args)...), std::make_shared<const Error>(cause), cause.kind});
}

inline Status ok() {
    return {};
}
