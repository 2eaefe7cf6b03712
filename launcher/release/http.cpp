// What the HTTP clients of both systems share: the User-Agent, status texts, and a whole answer read
// through httpStream.
#include "release/http.h"

#include "base/format.h"
#include "patch/version.h"

std::string userAgent() {
    return fmt::format("MRF-PC-Port-Launcher/{}", kLauncherVersion);
}

// The reason comes from this table, not from the server, since HTTP/2 answers carry none. 404
// gives "404 Not Found"; a code without an entry, such as 418, gives just "418".
std::string statusLineFor(long status) {
    const char *reason = nullptr;
    switch (status) {
        case 200:
            reason = "OK";
            break;
        case 201:
            reason = "Created";
            break;
        case 202:
            reason = "Accepted";
            break;
        case 204:
            reason = "No Content";
            break;
        case 206:
            reason = "Partial Content";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 303:
            reason = "See Other";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 307:
            reason = "Temporary Redirect";
            break;
        case 308:
            reason = "Permanent Redirect";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 409:
            reason = "Conflict";
            break;
        case 410:
            reason = "Gone";
            break;
        case 413:
            reason = "Request Entity Too Large";
            break;
        case 415:
            reason = "Unsupported Media Type";
            break;
        case 422:
            reason = "Unprocessable Entity";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 501:
            reason = "Not Implemented";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        default:
            break;
    }
    return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

// Collects the answer in memory, up to maxBody bytes. The handler refers to resp and maxBody, so
// both must outlive the httpStream call. On failure the part of the body already received is
// dropped.
Result<HttpResponse> httpFetch(const HttpRequest &req, size_t maxBody) {
    HttpResponse resp;
    HttpStreamHandler h;
    h.onData = [&](std::string_view piece) -> Status {
        // Compared with the room left, because adding the two sizes could overflow. The body never
        // exceeds maxBody, so the subtraction cannot wrap. With a limit of 100 and 90 bytes held,
        // a piece of 10 is taken and one of 11 refused.
        if (piece.size() > maxBody - resp.body.size())
            return fail("the answer of {} is larger than {} bytes", quote(req.url), maxBody);
        resp.body.append(piece);
        return ok();
    };
    auto head = httpStream(req, h);
    // Only the inner Error is passed on; anything else the stream's error carries does not reach
    // the caller.
    if (!head) return std::unexpected(std::move(head.error().error));
    // Assigns just the HttpHead part of resp, so the body gathered by onData stays in place.
    static_cast<HttpHead &>(resp) = *head;
    return resp;
}
