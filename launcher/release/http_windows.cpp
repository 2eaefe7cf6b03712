// The HTTP client over WinHTTP (Windows). Redirects are followed here, each hop checked as the first
// address is; the 30 s limit of API requests and the cancel flag close the request from a watchdog.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "release/endpoints.h"
#include "release/http.h"

namespace {

constexpr DWORD kConnectTimeoutMs = 30'000;
constexpr auto kApiTimeout = std::chrono::seconds(30);
// A transfer without a time limit is still given up when nothing at all arrives for two minutes.
constexpr DWORD kStallMs = 120'000;
constexpr int kMaxRedirects = 10;

// The first call asks for the length and the second converts. Empty input returns early because
// the Windows function treats a length of 0 as an error; a failed conversion also yields an empty
// string.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string winhttpText(DWORD err) {
    wchar_t *buf = nullptr;
    // WinHTTP's own error texts are stored in winhttp.dll, not in the system table, so both are
    // searched. Windows allocates the buffer, which is why it is released with LocalFree. Trailing
    // line ends and full stops are cut so that the text fits inside a longer message.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), err, 0, reinterpret_cast<wchar_t *>(&buf), 0,
                             nullptr);
    std::string text = n && buf ? narrow(std::wstring_view(buf, n)) : std::string();
    if (buf) LocalFree(buf);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? fmt::format("WinHTTP error {}", err) : text;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Url {
    std::string scheme, host, pathQuery;
    INTERNET_PORT port = 0;
};

std::optional<Url> crack(const std::string &address) {
    std::wstring w = widen(address);
    URL_COMPONENTSW c{};
    c.dwStructSize = sizeof c;
    // A length of -1 with a null pointer asks for pointers into the input instead of copies, so w
    // has to stay alive until the parts are narrowed. The extra info is the query with its
    // question mark, and the port is filled in from the scheme when the address names none.
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &c)) return std::nullopt;
    Url u;
    u.scheme = toLowerAscii(narrow(std::wstring_view(c.lpszScheme, c.dwSchemeLength)));
    u.host = narrow(std::wstring_view(c.lpszHostName, c.dwHostNameLength));
    u.pathQuery = narrow(std::wstring_view(c.lpszUrlPath, c.dwUrlPathLength)) +
                  narrow(std::wstring_view(c.lpszExtraInfo, c.dwExtraInfoLength));
    if (u.pathQuery.empty()) u.pathQuery = "/";
    u.port = c.nPort;
    return u;
}

// The absolute address a Location header leads to from the address being read ("" when unusable).
std::string resolveLocation(const std::string &current, const std::string &location) {
    const std::string lower = toLowerAscii(location.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) return location;
    auto u = crack(current);
    if (!u) return {};
    if (location.starts_with("//")) return u->scheme + ":" + location;
    const std::string origin = fmt::format("{}://{}:{}", u->scheme, u->host, u->port);
    if (location.starts_with("/")) return origin + location;
    // The query is cut off first so that a slash inside it does not count. From "/a/b?x=1" the
    // path is "/a/b", its last slash is at 2, "/a/" is kept, and a Location of "c" gives "/a/c".
    std::string path = u->pathQuery.substr(0, u->pathQuery.find('?'));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// Owns one WinHTTP handle and closes it on scope exit. Copying is deleted, as two owners would
// close the same handle twice.
struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET x) : h(x) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// Closes the request when the time is up or the cancel flag is raised, which makes the call in progress
// fail at once; tells which of the two it was.
class Watchdog {
public:
    Watchdog(HINTERNET request, const CancelFlag *cancel,
             std::optional<std::chrono::steady_clock::time_point> until)
        : request_(request), cancel_(cancel), until_(until) {
        // No thread is started for a request with neither a cancel flag nor a deadline; fired()
        // then stays false.
        if (cancel_ || until_) thread_ = std::thread([this] { run(); });
    }
    // Setting done_ under the mutex and then notifying ends the wait at once instead of after its
    // 100 ms. Once join returns, the thread no longer touches the request or the cancel flag.
    ~Watchdog() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool cancelled() const { return cancelled_; }
    bool timedOut() const { return timedOut_; }
    bool fired() const { return cancelled_ || timedOut_; }

private:
    void run() {
        std::unique_lock lock(mu_);
        while (!done_) {
            // The cancel flag is tested before the deadline, so when both apply the transfer
            // counts as cancelled.
            if (cancel_ && cancel_->load() != 0) {
                cancelled_ = true;
                break;
            }
            if (until_ && std::chrono::steady_clock::now() >= *until_) {
                timedOut_ = true;
                break;
            }
            // Whoever raises the cancel flag does not notify the condition variable, so the flag
            // is polled; a cancel or an expired deadline is noticed within about 100 ms. The mutex
            // is released while waiting, which lets the destructor set done_.
            cv_.wait_for(lock, std::chrono::milliseconds(100));
        }
        // The flags are set before the handle is closed, so the thread whose call now fails can
        // already read the reason from them.
        if (cancelled_ || timedOut_) WinHttpCloseHandle(request_);
    }
    HINTERNET request_;
    const CancelFlag *cancel_;
    std::optional<std::chrono::steady_clock::time_point> until_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> cancelled_{false}, timedOut_{false};
    std::thread thread_;
};

std::optional<std::wstring> queryHeader(HINTERNET req, DWORD what) {
    DWORD size = 0;
    // Called without a buffer, this fails on purpose and reports the size needed in bytes. Any
    // other error, such as a missing header, gives nullopt. After the second call size no longer
    // counts the terminator, so the final resize leaves just the text.
    WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    buf.resize(size / sizeof(wchar_t));
    return buf;
}

bool sameOrigin(const Url &a, const Url &b) {
    // The schemes were lower-cased by crack, so a plain comparison is enough. An address with the
    // default port written out equals one without it, because crack fills the port in both cases.
    return a.scheme == b.scheme && equalsFoldAscii(a.host, b.host) && a.port == b.port;
}

}  // namespace

// Each turn of the loop sends one request with its own session, connection and watchdog. A
// redirect changes url, and where needed method, headers and sendBody, then goes round again; any
// other answer is streamed to the handler and ends the call. The handler is not called for
// redirects on the way.
std::expected<HttpHead, HttpStreamError> httpStream(const HttpRequest &req,
                                                    const HttpStreamHandler &handler) {
    auto refuse = [](std::string text) {
        return std::unexpected(HttpStreamError{false, false, Error{std::move(text), {}}});
    };
    if (!isAllowedServiceAddress(req.url))
        return refuse(
            fmt::format("refusing to contact {}: only https:// addresses (or http:// ones on this machine) "
                        "are used",
                        quote(req.url)));
    const bool startedHttps = toLowerAscii(req.url.substr(0, 8)).starts_with("https://");
    // Computed once, before the loop, so the 30 seconds cover all hops together and do not start
    // again at each redirect.
    const auto until =
        req.apiClient ? std::optional(std::chrono::steady_clock::now() + kApiTimeout) : std::nullopt;

    std::string url = req.url, method = req.method;
    // A copy, because a redirect may remove the login header from it while the request itself
    // stays unchanged.
    std::vector<std::string> headers = req.headers;
    bool sendBody = true;
    const Url first = *crack(req.url);
    for (int hop = 0;; ++hop) {
        auto u = crack(url);
        if (!u) return refuse(fmt::format("cannot read the address {}", quote(url)));
        const bool loopback = isLoopbackAddress(url);
        Handle session(
            WinHttpOpen(widen(userAgent()).c_str(),
                        loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session.h)
            return refuse(fmt::format("cannot start an HTTP client: {}", winhttpText(GetLastError())));
        // The values are, in order, for name resolution, connecting, sending and receiving; 0
        // means no limit for the first. They apply to single operations, so the total for API
        // requests still needs the watchdog.
        WinHttpSetTimeouts(session.h, 0, int(kConnectTimeoutMs), req.apiClient ? 30'000 : int(kStallMs),
                           req.apiClient ? 30'000 : int(kStallMs));
        Handle conn(WinHttpConnect(session.h, widen(u->host).c_str(), u->port, 0));
        if (!conn.h) return refuse(winhttpText(GetLastError()));
        HINTERNET rq = WinHttpOpenRequest(conn.h, widen(method).c_str(), widen(u->pathQuery).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          u->scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
        if (!rq) return refuse(winhttpText(GetLastError()));
        // WinHTTP would otherwise follow redirects by itself, and the address check and the
        // removal of the login header below would be skipped.
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(rq, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        // Closed by us, unless the watchdog closed it to stop the transfer.
        Watchdog dog(rq, req.cancel, until);
        struct Closer {
            HINTERNET rq;
            Watchdog &dog;
            ~Closer() {
                if (!dog.fired()) WinHttpCloseHandle(rq);
            }
        } closer{rq, dog};

        // Asks the watchdog first: when it has closed the request, err describes only the closed
        // handle. A cancel counts as stopped, while the time limit counts as a transport failure.
        auto transport = [&](DWORD err, bool headSeen) {
            if (dog.cancelled())
                return std::unexpected(HttpStreamError{true, headSeen, Error{"cancelled", {}}});
            if (dog.timedOut())
                return std::unexpected(
                    HttpStreamError{false, headSeen, Error{"the request took longer than 30 seconds", {}}});
            return std::unexpected(HttpStreamError{false, headSeen, Error{winhttpText(err), {}}});
        };

        std::wstring head;
        // Each header needs its own line end, as they are handed over in one string. The replace
        // flag makes a caller's header take the place of one of the same name that is already set.
        for (const std::string &h : headers)
            head += widen(h) + L"\r\n";
        if (!head.empty())
            WinHttpAddRequestHeaders(rq, head.c_str(), DWORD(head.size()),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

        BOOL sent;
        if (sendBody && req.bodyReader) {
            sent = WinHttpSendRequest(rq, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                      DWORD(req.bodySize), 0);
            if (sent) {
                std::vector<char> buf(1 << 16);
                int64_t left = req.bodySize;
                // Never asks the reader for more than is left, so the body cannot exceed the
                // announced size: with 70000 bytes the pieces are at most 65536 and then 4464.
                while (left > 0) {
                    auto n = req.bodyReader(
                        std::span<char>(buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size())))));
                    // A reader error is the caller's own, so it is reported as stopped, with its
                    // text unchanged.
                    if (!n) return std::unexpected(HttpStreamError{true, false, n.error()});
                    if (*n == 0) break;
                    DWORD written = 0;
                    if (!WinHttpWriteData(rq, buf.data(), DWORD(*n), &written))
                        return transport(GetLastError(), false);
                    left -= int64_t(*n);
                }
            }
        } else if (sendBody && req.body) {
            // The cast is there only because WinHttpSendRequest takes a non-const pointer; it does
            // not write to the body.
            sent =
                WinHttpSendRequest(rq, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char *>(req.body->data()),
                                   DWORD(req.body->size()), DWORD(req.body->size()), 0);
        } else {
            sent = WinHttpSendRequest(rq, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
        }
        // WinHttpReceiveResponse is skipped when sending failed, so GetLastError still belongs to
        // the call that failed.
        if (!sent || !WinHttpReceiveResponse(rq, nullptr)) return transport(GetLastError(), false);

        HttpHead result;
        DWORD status = 0, size = sizeof status;
        WinHttpQueryHeaders(rq, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        result.status = long(status);
        std::string reason = trimSpace(narrow(queryHeader(rq, WINHTTP_QUERY_STATUS_TEXT).value_or(L"")));
        result.statusLine =
            reason.empty() ? statusLineFor(result.status) : fmt::format("{} {}", status, reason);
        if (auto cl = queryHeader(rq, WINHTTP_QUERY_CONTENT_LENGTH)) {
            std::string v = trimSpace(narrow(*cl));
            int64_t n = -1;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            result.contentLength = ec == std::errc() && p == v.data() + v.size() && n >= 0 ? n : -1;
        }
        if (auto te = queryHeader(rq, WINHTTP_QUERY_TRANSFER_ENCODING);
            te && toLowerAscii(narrow(*te)).find("chunked") != std::string::npos)
            result.contentLength = -1;

        auto location = queryHeader(rq, WINHTTP_QUERY_LOCATION);
        if (req.followRedirects && isRedirect(result.status) && location) {
            std::string target = resolveLocation(url, trimSpace(narrow(*location)));
            auto t = crack(target);
            // The target has to pass the same check as the first address, and a chain that began
            // on https has to stay on https even if a loopback http address would be allowed. An
            // unusable Location resolves to an address that fails here, too.
            if (!isAllowedServiceAddress(target) || !t || (startedHttps && t->scheme != "https"))
                return std::unexpected(HttpStreamError{
                    true, false,
                    Error{fmt::format(
                              "refusing to follow a redirect to {}: only https:// addresses (or http:// ones "
                              "on this machine) are used",
                              quote(target.empty() ? narrow(*location) : target)),
                          {}}});
            if (hop + 1 >= kMaxRedirects)
                return std::unexpected(HttpStreamError{false, false, Error{"too many redirects", {}}});
            // A login goes to the address it was given for, never on to another host, port or scheme.
            if (!sameOrigin(first, *t))
                std::erase_if(headers, [](const std::string &h) {
                    // Compared with the first address, not the previous hop. Since the header is
                    // removed from the working copy, it does not come back if a later redirect
                    // returns to the first origin.
                    return toLowerAscii(h).starts_with("authorization:");
                });
            // 303 turns any method into a GET without a body, while 301 and 302 do so only for
            // POST. A DELETE answered with 302 stays a DELETE, and 307 and 308 keep method and
            // body.
            if (result.status == 303 ||
                ((result.status == 301 || result.status == 302) && method == "POST")) {
                method = "GET";
                sendBody = false;
            } else if (req.bodyReader) {
                // The reader's bytes were used up by the request just answered and BodyReader has
                // no way to rewind. A body held in memory does not have this problem and is sent
                // again.
                return std::unexpected(HttpStreamError{
                    false, false,
                    Error{fmt::format("cannot send the upload again to {}", quote(target)), {}}});
            }
            // The new address is also the base against which the next relative Location is
            // resolved. The continue closes this hop's handles and ends its watchdog before the
            // next one starts.
            url = target;
            continue;
        }

        if (handler.onHead) {
            if (Status s = handler.onHead(result); !s)
                return std::unexpected(HttpStreamError{true, true, s.error()});
        }
        std::vector<char> buf(1 << 20);
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(rq, buf.data(), DWORD(buf.size()), &got))
                return transport(GetLastError(), true);
            if (got == 0) break;
            if (handler.onData) {
                if (Status s = handler.onData(std::string_view(buf.data(), got)); !s)
                    return std::unexpected(HttpStreamError{true, true, s.error()});
            }
        }
        // A cancel raised as the last piece arrived may not have made any read fail. It is still
        // reported as cancelled; the 0 is not used, since transport answers for the cancel first.
        if (dog.cancelled()) return transport(0, true);
        return result;
    }
}
