// The HTTP client over libcurl (Linux).
#include "release/http.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <mutex>

#include "base/format.h"
#include "release/endpoints.h"

namespace {

constexpr long kApiTimeoutMs = 30'000;
constexpr long kConnectTimeoutS = 30;
// A transfer without a time limit is still given up when nothing at all arrives for two minutes.
constexpr long kStallSeconds = 120;
constexpr long kMaxRedirects = 10;
constexpr long kBufferSize = 1 << 20;

// Both httpStream and apiShare call this, possibly from several threads at once. The once flag
// makes the first caller run the initialisation while the others wait, so no easy or share handle
// is created before it has finished.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The shared part of the API client: name look-ups and TLS sessions.
class ApiShare {
public:
    // The lock callbacks and their user data are set before the kinds of shared data are switched
    // on. libcurl keeps the this pointer for the callbacks, so the object must stay at one
    // address, which is why copying is deleted.
    ApiShare() {
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ApiShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ApiShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Not the connection cache: libcurl does not support sharing it between threads.
    }
    ApiShare(const ApiShare &) = delete;
    ApiShare &operator=(const ApiShare &) = delete;
    CURLSH *get() const { return share_; }

private:
    // libcurl names the kind of data it is about to touch, and each kind has its own mutex, so a
    // name look-up does not wait for a TLS session. The access argument is ignored: two readers of
    // the same kind also exclude each other.
    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self) {
        static_cast<ApiShare *>(self)->locks_[size_t(data) % kLocks].lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *self) {
        static_cast<ApiShare *>(self)->locks_[size_t(data) % kLocks].unlock();
    }
    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    std::array<std::mutex, kLocks> locks_;
    CURLSH *share_ = nullptr;
};

CURLSH *apiShare() {
    globalInit();
    // Kept for the life of the process: handles of calls still running may use it until the end.
    static ApiShare *share = new ApiShare();
    return share->get();
}

// 300 and 304 are left out on purpose: they are handed to the caller as final answers even when a
// Location header is present.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsFoldAscii(s.substr(0, prefix.size()), prefix);
}

// The state of one httpStream call. It lives on that call's stack and reaches the libcurl
// callbacks as their userp pointer. A callback can only tell libcurl to abort, so the reason is
// kept here in stopError and picked up after curl_easy_perform returns.
struct Transfer {
    CURL *curl = nullptr;
    const HttpRequest *req = nullptr;
    const HttpStreamHandler *handler = nullptr;

    // The head of the response being read.
    HttpHead head;
    bool hasLocation = false;
    std::string location;
    bool chunked = false;
    bool headSeen = false;

    bool stopped = false;
    Error stopError;

    int64_t bodySent = 0;

    // Run once per transfer, guarded by headSeen in its callers. The flag is raised before onHead
    // runs, so an error from onHead itself is reported with headSeen true. A chunked body has no
    // length known in advance, so a declared one is dropped.
    Status deliverHead() {
        headSeen = true;
        if (chunked) head.contentLength = -1;
        if (handler->onHead) return handler->onHead(head);
        return ok();
    }

    void stop(Error e) {
        stopped = true;
        stopError = std::move(e);
    }
};

// The absolute address a Location header leads to from the address being read ("" when unusable).
std::string resolveLocation(CURL *curl, const std::string &location) {
    char *current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    CURLU *u = curl_url();
    if (!u) return {};
    std::string out;
    // Setting a second URL on the same handle resolves it against the first: with a current path
    // of /a/b, a Location of "c" gives /a/c on the same host, and a full address replaces
    // everything. The current pointer belongs to the easy handle and is not freed here, unlike
    // full.
    if (current && curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char *full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            out = full;
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// libcurl calls this for each header line, the closing blank line included. Returning anything but
// len aborts the transfer, so the refusals below return 0 after recording their error with stop().
size_t onHeader(char *data, size_t size, size_t n, void *userp) {
    auto *t = static_cast<Transfer *>(userp);
    size_t len = size * n;
    // Trailers of a chunked body arrive through this same callback. Without this exit they could
    // overwrite the head that the caller has already been given.
    if (t->headSeen) return len;  // trailers
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx answer).
        t->head = HttpHead{};
        t->hasLocation = false;
        t->location.clear();
        t->chunked = false;
        // "HTTP/1.1 404 Not Found" splits into the code "404" and the reason "Not Found". HTTP/2
        // sends no reason phrase, so there the text comes from statusLineFor. A code that is not a
        // number leaves the status at 0.
        auto sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        std::string_view code = rest.substr(0, sp2);
        std::string_view reason = sp2 == std::string_view::npos ? std::string_view{} : rest.substr(sp2 + 1);
        long status = 0;
        std::from_chars(code.data(), code.data() + code.size(), status);
        t->head.status = status;
        std::string r = trimSpace(reason);
        t->head.statusLine = r.empty() ? statusLineFor(status) : fmt::format("{} {}", status, r);
        return len;
    }
    if (!line.empty()) {
        if (startsWithFold(line, "content-length:")) {
            std::string v = trimSpace(line.substr(15));
            int64_t cl = -1;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), cl);
            // The whole value must be a non-negative number: "120" gives 120, while "120x", "-5"
            // or an overflowing number give -1, meaning unknown.
            t->head.contentLength = (ec == std::errc() && p == v.data() + v.size() && cl >= 0) ? cl : -1;
        } else if (startsWithFold(line, "location:")) {
            t->hasLocation = true;
            t->location = trimSpace(line.substr(9));
        } else if (startsWithFold(line, "transfer-encoding:")) {
            t->chunked = toLowerAscii(line).find("chunked") != std::string::npos;
        }
        return len;
    }

    // The blank line that ends a head.
    long status = t->head.status;
    // An interim head is not the answer. The status line of the next response resets the fields,
    // so nothing is delivered yet.
    if (status >= 100 && status < 200) return len;
    // A redirect status without a Location, or with following switched off, falls through and is
    // delivered as the final response. The target is checked here because this is the last point
    // before libcurl contacts it; its own protocol options cannot tell a loopback http address
    // from another one.
    if (t->req->followRedirects && isRedirect(status) && t->hasLocation) {
        std::string target = resolveLocation(t->curl, t->location);
        if (!isAllowedServiceAddress(target)) {
            t->stop(Error{fmt::format("refusing to follow a redirect to {}: only https:// addresses (or "
                                      "http:// ones on this machine) are used",
                                      quote(target.empty() ? t->location : target)),
                          {}});
            return 0;
        }
        return len;  // libcurl follows it; its body is not delivered
    }
    if (Status s = t->deliverHead(); !s) {
        t->stop(s.error());
        return 0;
    }
    return len;
}

size_t onWrite(char *data, size_t size, size_t n, void *userp) {
    auto *t = static_cast<Transfer *>(userp);
    size_t len = size * n;
    // Keeps the promise that onHead precedes any body byte, should data arrive before onHeader has
    // seen the end of a final head.
    if (!t->headSeen) {
        if (Status s = t->deliverHead(); !s) {
            t->stop(s.error());
            return 0;
        }
    }
    if (t->handler->onData) {
        if (Status s = t->handler->onData(std::string_view(data, len)); !s) {
            t->stop(s.error());
            return 0;
        }
    }
    return len;
}

// Called by libcurl often while data moves and about once a second while nothing does.
int onProgress(void *userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(userp);
    // Returning non-zero makes libcurl abort. The callback is installed only when the request has
    // a cancel flag.
    if (t->req->cancel && t->req->cancel->load() != 0) {
        t->stop(Error{"cancelled", {}});
        return 1;
    }
    return 0;
}

size_t onRead(char *buf, size_t size, size_t n, void *userp) {
    auto *t = static_cast<Transfer *>(userp);
    // A count of 0 tells libcurl that the body has ended. A reader error must become
    // CURL_READFUNC_ABORT, since returning 0 for it would look like a normal end of the upload.
    auto r = t->req->bodyReader(std::span<char>(buf, size * n));
    if (!r) {
        t->stop(r.error());
        return CURL_READFUNC_ABORT;
    }
    t->bodySent += int64_t(*r);
    return *r;
}

struct SList {
    curl_slist *list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string &h) { list = curl_slist_append(list, h.c_str()); }
};

}  // namespace

// Blocks until the transfer is over; the callbacks run inside curl_easy_perform and use req and
// handler through pointers, so both must stay valid until this returns. The address check comes
// first, before there is a handle to release.
std::expected<HttpHead, HttpStreamError> httpStream(const HttpRequest &req,
                                                    const HttpStreamHandler &handler) {
    globalInit();
    if (!isAllowedServiceAddress(req.url))
        return std::unexpected(HttpStreamError{
            false, false,
            Error{fmt::format(
                      "refusing to contact {}: only https:// addresses (or http:// ones on this machine) "
                      "are used",
                      quote(req.url)),
                  {}}});

    CURL *curl = curl_easy_init();
    if (!curl)
        return std::unexpected(HttpStreamError{false, false, Error{"cannot start an HTTP client", {}}});
    Transfer t;
    t.curl = curl;
    t.req = &req;
    t.handler = &handler;
    char errbuf[CURL_ERROR_SIZE] = {};

    SList headers;
    for (const std::string &h : req.headers)
        headers.add(h);
    // libcurl would otherwise wait for "100 Continue" before sending a larger body.
    headers.add("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // The temporary string may go away after this call because libcurl copies string options.
    // CURLOPT_POSTFIELDS and the header list are not copied and have to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    bool https = startsWithFold(req.url, "https://");
    // A request that began on https may not drop to http, not even on loopback. One that began on
    // loopback http may move to https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // Without this, the head of a proxy's answer to CONNECT would reach onHeader, and its 200
    // would be delivered as the final response.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    // An empty proxy string also overrides proxy settings from the environment, so a loopback
    // address is reached directly.
    if (isLoopbackAddress(req.url)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (req.apiClient) {
        curl_easy_setopt(curl, CURLOPT_SHARE, apiShare());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kApiTimeoutMs);
    } else {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (req.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    if (req.bodyReader) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &t);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.bodySize));
    } else if (req.body) {
        // The size is set explicitly, so a body may contain zero bytes; libcurl would otherwise
        // measure it as a C string. CURLOPT_POSTFIELDS also turns the request into a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // CURLOPT_CUSTOMREQUEST replaces only the method word. A PATCH with a body is thus set up as a
    // POST above and renamed here; a POST without a body gets an explicit empty one so that
    // libcurl does not try to read it from a callback.
    if (req.method != "GET" && req.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    else if (req.method == "POST" && !req.body && !req.bodyReader) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    CURLcode rc = curl_easy_perform(curl);
    // Covers a successful transfer in which neither the header nor the write callback delivered
    // the head, so that onHead still runs.
    if (rc == CURLE_OK && !t.headSeen && !t.stopped) {
        if (Status s = t.deliverHead(); !s) t.stop(s.error());
    }
    curl_easy_cleanup(curl);

    // Checked before rc: a callback that stops the transfer also makes curl_easy_perform fail, and
    // libcurl's general text would hide the real reason, such as "cancelled" or the handler's own
    // error.
    if (t.stopped) return std::unexpected(HttpStreamError{true, t.headSeen, std::move(t.stopError)});
    if (rc != CURLE_OK) {
        // libcurl does not fill the error buffer for every failure, so an empty one falls back to
        // the general text for the code.
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return std::unexpected(HttpStreamError{false, t.headSeen, Error{std::move(text), {}}});
    }
    return t.head;
}
