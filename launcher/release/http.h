// The HTTP layer of the release service client, over libcurl. API requests go through one shared client
// configuration (name look-ups and TLS sessions shared between calls, which may run at once)
// whose whole request, body included, is limited to 30 seconds; downloads and uploads use a fresh client
// without a time limit. Every request carries the launcher's User-Agent. Only https:// addresses, and
// http:// ones on the loopback interface, are contacted, also when following a redirect; libcurl never
// passes an Authorization header on to a redirect target on another host, port or scheme.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

// "MRF-PC-Port-Launcher/" and the launcher's version.
std::string userAgent();

// A request body read piece by piece (an upload): fills the buffer and returns the count, 0 at the end.
using BodyReader = std::function<Result<size_t>(std::span<char>)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;   // a body held in memory
    BodyReader bodyReader;             // or one streamed from a reader, of bodySize bytes
    int64_t bodySize = 0;
    bool apiClient = true;  // true: the shared API client (30 s); false: a fresh one, no limit
    bool followRedirects = true;
    // When set and raised, the transfer stops within about a second (a stopped transfer, "cancelled").
    const CancelFlag *cancel = nullptr;
};

struct HttpHead {
    long status = 0;
    std::string statusLine;      // "404 Not Found": the code and its reason phrase
    int64_t contentLength = -1;  // as declared by the response, -1 when unknown
};

struct HttpResponse : HttpHead {
    std::string body;
};

// Sends the request and reads the whole answer; a body above maxBody bytes is refused. A transport
// failure (and such a refusal) is an error carrying libcurl's text.
Result<HttpResponse> httpFetch(const HttpRequest &req, size_t maxBody = size_t(64) << 20);

// Streaming: onHead is called once, when the head of the final response has arrived (after redirects,
// before any body byte, also for an empty body); onData for each piece of the body. An error returned
// by either stops the transfer.
struct HttpStreamHandler {
    std::function<Status(const HttpHead &)> onHead;
    std::function<Status(std::string_view)> onData;
};

struct HttpStreamError {
    bool stopped = false;   // true: a handler returned `error`; false: a transport failure
    bool headSeen = false;  // whether onHead had been called
    Error error;
};

std::expected<HttpHead, HttpStreamError> httpStream(const HttpRequest &req, const HttpStreamHandler &handler);

// "404 Not Found" for 404 and so on; the code alone when it has no common phrase.
std::string statusLineFor(long status);
