// A loopback stand-in for the release service, for the tests: the REST calls the launcher makes (release
// list with paging, release by tag, create and update a release, delete an asset), asset uploads under
// "/uploads", and file downloads served whole, through a redirect, without a declared length, slowly,
// or cut short. Every request is recorded; rules answer chosen requests with a fixed status.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FakeReleaseService {
public:
    // How a file is served.
    enum class Serve {
        whole,     // 200 with Content-Length
        redirect,  // 302 to another path that serves it whole
        noLength,  // 200, chunked, no declared length
        slow,      // 200 with Content-Length, in 64 KiB pieces 40 ms apart
        cutShort,  // declares the full length, sends half, closes the connection
        held,      // declares the full length, sends half, then waits at the gate (see openGate)
    };

    struct Asset {
        int64_t id = 0;
        std::string name;
        std::string url;  // browser_download_url
        int64_t size = 0;
        std::string contentType;
    };

    struct Release {
        int64_t id = 0;  // given by the service when 0
        std::string tag;
        std::string name;
        std::string body;
        bool draft = false;
        bool prerelease = false;
        std::string publishedAt;
        std::vector<Asset> assets;
        std::string makeLatest;  // as sent when the release was created
        std::string htmlURL;     // "html_url" when set, else an address on the fake web host
    };

    struct Request {
        std::string method;
        std::string path;    // decoded
        std::string target;  // as sent: path and query
        std::string body;
        std::multimap<std::string, std::string> headers;  // names in lower case
        std::map<std::string, std::string> params;        // decoded query values

        // The value of a header (name in any case), "" when absent.
        std::string header(std::string_view name) const;
        bool hasHeader(std::string_view name) const;
    };

    // Answers requests with this method ("*": any) and exact decoded path with a fixed status, body and
    // optional Location, `times` times (-1: always), after letting the first `skip` of them through.
    struct Rule {
        std::string method;
        std::string path;
        int status = 500;
        std::string body;
        std::string location;
        int times = -1;
        int skip = 0;
    };

    // Listens on host (a loopback address) at a free port.
    explicit FakeReleaseService(const std::string &host = "127.0.0.1");
    ~FakeReleaseService();
    FakeReleaseService(const FakeReleaseService &) = delete;
    FakeReleaseService &operator=(const FakeReleaseService &) = delete;

    // "http://HOST:PORT"
    std::string url() const;
    std::string apiBase() const { return url(); }
    std::string uploadBase() const { return url() + "/uploads"; }
    static constexpr const char *kWebHost = "github.example";
    // The environment variables that point the launcher at this service.
    std::map<std::string, std::string> env() const;

    // Serves content at path ("/download/..."); returns its address.
    std::string addFile(const std::string &path, std::string content, Serve serve = Serve::whole);
    // An asset named name whose download address serves content; size is the content's length.
    Asset fileAsset(const std::string &name, std::string content, Serve serve = Serve::whole);
    // An asset with a download address that serves nothing.
    Asset asset(const std::string &name, int64_t size = 100);

    // Appends a release to repo's list; the list is answered in this order. Returns its id.
    int64_t addRelease(const std::string &repo, Release r);
    std::vector<Release> releases(const std::string &repo) const;
    std::optional<Release> releaseByTag(const std::string &repo, const std::string &tag) const;
    // The bytes of a served or uploaded file by its address, nullopt when unknown.
    std::optional<std::string> fileAt(const std::string &address) const;

    void addRule(Rule r);
    // The gate: while it is closed, requests whose decoded path begins with pathPrefix (any method) wait
    // before they are answered; downloads served as Serve::held wait at it after their first half (until
    // their client goes away). openGate() (and the service's destruction) lets them all go on for good.
    void closeGate(const std::string &pathPrefix);
    void openGate();
    // Waits until `count` requests in all have reached the gate; false after timeout.
    bool waitHeld(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The requests waiting at the gate now.
    size_t heldNow() const;
    std::vector<Request> requests() const;
    // The recorded requests whose method matches and whose path begins with prefix.
    std::vector<Request> requests(std::string_view method, std::string_view pathPrefix) const;
    void clearRequests();

    struct State;

private:
    std::unique_ptr<State> s_;
};
