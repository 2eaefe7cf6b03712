/*
 * Runs an HTTP server inside the test process and answers each request from tables held in memory.
 * GET, POST, PATCH, DELETE and PUT all lead to State::handle, which passes the gate, takes mu,
 * records the request, then tries the rules, the served files and the release routes in that
 * order. The test's own calls read and change the same tables under mu from another thread. Gate
 * state has its own lock, and no request waits at the gate while holding mu. Download bodies may
 * still be streaming after handle has returned, so they work on their own copy of the content.
 */
#include "support/fake_release_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

using ojson = nlohmann::ordered_json;

namespace {

// Folds only ASCII letters. Header names go through it both when they are recorded and when they
// are looked up, which makes the lookup independent of case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Empty parts are dropped, so leading, trailing and doubled slashes make no difference:
// "/repos//o/n/" gives {"repos", "o", "n"}, and "/" gives an empty list.
std::vector<std::string> splitSlash(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

struct ServedFile {
    std::string content;
    FakeReleaseService::Serve serve = FakeReleaseService::Serve::whole;
};

}  // namespace

struct FakeReleaseService::State {
    httplib::Server server;
    std::thread thread;
    std::string host;
    int port = 0;

    mutable std::mutex mu;
    std::map<std::string, std::vector<Release>> repos;

    // The gate, with a lock of its own: requests wait at it without holding mu. While gatePrefix is set,
    // requests whose path begins with it wait before they are answered; held downloads wait after their
    // first half until openGate (or until their client has gone). `held` counts the requests waiting now,
    // `reached` every request that has come to the gate.
    std::mutex gateMu;
    // Notified when a request arrives at the gate, when one leaves, and when the gate opens, so it
    // serves both the held requests and waitHeld.
    std::condition_variable gateCv;
    std::optional<std::string> gatePrefix;
    bool gateOpen = false;
    size_t held = 0;
    // Only ever grows: neither opening nor closing the gate resets it.
    size_t reached = 0;

    // Waits at the gate until release() holds; gives up early when stillWanted() turns false.
    void waitAtGate(const std::function<bool()> &release, const std::function<bool()> &stillWanted) {
        std::unique_lock lk(gateMu);
        ++held;
        ++reached;
        gateCv.notify_all();
        // The wait has a 50 ms limit because nothing signals gateCv when a client disconnects;
        // stillWanted has to be polled.
        while (!release() && stillWanted())
            gateCv.wait_for(lk, std::chrono::milliseconds(50));
        --held;
        gateCv.notify_all();
    }

    // Must be called without mu, or the test's own calls would block for as long as the request is
    // held.
    void passGate(const std::string &path) {
        {
            std::lock_guard lk(gateMu);
            if (!gatePrefix || !path.starts_with(*gatePrefix)) return;
        }
        // The lock is dropped between the check above and this wait. If the gate opens in between,
        // release() is already true and the request goes straight on, though it still counts in
        // `reached`. The wait ends only when no prefix is set, so calling closeGate with another
        // prefix does not free requests that are already held.
        waitAtGate([this] { return !gatePrefix; }, [] { return true; });
    }
    std::map<std::string, ServedFile> files;  // by path
    // Tried in the order they were added; the first one that matches and has no skips left
    // answers.
    std::vector<Rule> rules;
    std::vector<Request> log;
    // One counter for releases and assets, guarded by mu, so the ids handed out here never repeat
    // within a service.
    int64_t nextId = 1000;

    std::string url() const {
        return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
               std::to_string(port);
    }

    ojson assetJson(const Asset &a) const {
        ojson j;
        j["id"] = a.id;
        j["name"] = a.name;
        j["size"] = a.size;
        j["content_type"] = a.contentType;
        j["browser_download_url"] = a.url;
        return j;
    }

    ojson releaseJson(const std::string &repo, const Release &r) const {
        ojson j;
        j["id"] = r.id;
        j["tag_name"] = r.tag;
        j["name"] = r.name;
        j["body"] = r.body;
        j["draft"] = r.draft;
        j["prerelease"] = r.prerelease;
        // An empty time is sent as JSON null rather than as an empty string.
        j["published_at"] = r.publishedAt.empty() ? ojson(nullptr) : ojson(r.publishedAt);
        j["html_url"] = r.htmlURL.empty() ? url() + "/web/" + repo + "/releases/tag/" + r.tag : r.htmlURL;
        // Set up front so that a release without assets gives [] and not null.
        j["assets"] = ojson::array();
        for (const Asset &a : r.assets)
            j["assets"].push_back(assetJson(a));
        return j;
    }

    static void sendJson(httplib::Response &res, int status, const ojson &j) {
        res.status = status;
        res.set_content(j.dump(), "application/json; charset=utf-8");
    }
    static void notFound(httplib::Response &res) { sendJson(res, 404, ojson{{"message", "Not Found"}}); }

    // The caller must hold mu. The pointer goes into the repo's vector and is good only until that
    // list grows or shrinks. Looking up an unknown repo leaves an empty list behind for it.
    Release *findRelease(const std::string &repo, int64_t id) {
        for (Release &r : repos[repo])
            if (r.id == id) return &r;
        return nullptr;
    }

    void handle(const httplib::Request &req, httplib::Response &res) {
        // Comes before the lock and before the logging, so a request held by closeGate does not
        // show up in requests() until it is let through. Use waitHeld to learn that it has
        // arrived.
        passGate(req.path);
        std::lock_guard lock(mu);
        Request rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.body = req.body;
        for (auto &[k, v] : req.headers)
            rec.headers.emplace(lower(k), v);
        // A query name that is given more than once keeps its last value, while repeated headers
        // are all kept.
        for (auto &[k, v] : req.params)
            rec.params[k] = v;
        // Logged before any answer is chosen, so requests answered by a rule or with 404 are
        // recorded too.
        log.push_back(std::move(rec));

        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if ((it->method != "*" && it->method != req.method) || it->path != req.path) continue;
            // A rule that is still skipping lets the search go on, so a later rule for the same
            // path can answer this request. With skip 1 and times 2, the first request passes by,
            // the second and third get the rule's answer, and then the rule is gone.
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            res.status = it->status;
            if (!it->location.empty()) res.set_header("Location", it->location);
            res.set_content(it->body, "application/json; charset=utf-8");
            // Only a positive count runs down. The erase invalidates the iterator, so the loop
            // must be left right after it.
            if (it->times > 0 && --it->times == 0) rules.erase(it);
            return;
        }

        // Served files come before the release routes, so a file added under a "/repos/..." path
        // hides the route for GET.
        if (req.method == "GET") {
            if (auto f = files.find(req.path); f != files.end()) return serveFile(req, res, f->second);
        }

        std::vector<std::string> p = splitSlash(req.path);
        bool upload = !p.empty() && p[0] == "uploads";
        // With the prefix gone, uploads and API calls share the same "repos/O/N/releases" check.
        if (upload) p.erase(p.begin());
        if (p.size() < 4 || p[0] != "repos" || p[3] != "releases") return notFound(res);
        std::string repo = p[1] + "/" + p[2];
        // What is left is the part after "releases": "/repos/o/n/releases/tags/v1" leaves {"tags",
        // "v1"}, and the plain list leaves nothing.
        p.erase(p.begin(), p.begin() + 4);

        if (upload) {
            // POST /uploads/repos/O/N/releases/ID/assets?name=
            if (req.method != "POST" || p.size() != 2 || p[1] != "assets") return notFound(res);
            Release *r = findRelease(repo, std::stoll(p[0]));
            if (!r) return notFound(res);
            std::string name = req.get_param_value("name");
            // A name the release already has is refused before anything is stored, so the first
            // upload keeps its bytes and its id.
            for (const Asset &a : r->assets)
                if (a.name == name)
                    return sendJson(
                        res, 422,
                        ojson{{"message", "Validation Failed"}, {"errors", {{{"code", "already_exists"}}}}});
            Asset a;
            a.id = nextId++;
            a.name = name;
            a.size = int64_t(req.body.size());
            a.contentType = req.get_header_value("Content-Type");
            std::string path = "/download/" + repo + "/" + r->tag + "/" + name;
            // Stored under the same path that the asset's address points to, so the upload can be
            // downloaded at once and read back with fileAt.
            files[path] = ServedFile{req.body, Serve::whole};
            a.url = url() + path;
            r->assets.push_back(a);
            return sendJson(res, 201, assetJson(a));
        }

        if (p.empty()) {
            if (req.method == "GET") {
                // GET /repos/O/N/releases?per_page=&page=
                int perPage = req.has_param("per_page") ? std::stoi(req.get_param_value("per_page")) : 30;
                int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
                // Out-of-range values are pulled into range instead of being refused: per_page=500
                // gives 100, and page=0 gives 1.
                perPage = std::clamp(perPage, 1, 100);
                page = std::max(page, 1);
                // An unknown repo becomes an empty list here, so the answer is 200 with [] and not
                // 404.
                const auto &list = repos[repo];
                ojson out = ojson::array();
                // With 5 releases, per_page=2 and page=2, from is 2: items 2 and 3 are sent, and
                // since 4 < 5 a link to page 3 follows. Page 3 starts at 4, sends one item and has
                // no link. A page past the end gives [].
                size_t from = size_t(page - 1) * size_t(perPage);
                for (size_t i = from; i < list.size() && i < from + size_t(perPage); ++i)
                    out.push_back(releaseJson(repo, list[i]));
                if (from + size_t(perPage) < list.size())
                    res.set_header("Link", "<" + url() + "/repos/" + repo +
                                               "/releases?per_page=" + std::to_string(perPage) +
                                               "&page=" + std::to_string(page + 1) + ">; rel=\"next\"");
                return sendJson(res, 200, out);
            }
            if (req.method == "POST") {
                // Parsing with exceptions off turns malformed text into a discarded value, which
                // is not an object and so gets the 400 below.
                ojson in = ojson::parse(req.body, nullptr, false);
                if (!in.is_object()) return sendJson(res, 400, ojson{{"message", "Problems parsing JSON"}});
                Release r;
                // Taken before the tag check, so a refused create still uses up an id.
                r.id = nextId++;
                r.tag = in.value("tag_name", "");
                r.name = in.value("name", "");
                r.body = in.value("body", "");
                r.prerelease = in.value("prerelease", false);
                r.draft = in.value("draft", false);
                r.makeLatest = in.value("make_latest", "");
                // A fixed time keeps the answers the same from run to run.
                r.publishedAt = "2024-01-01T00:00:00Z";
                // Drafts count here too: a tag can be created only once per repo.
                for (const Release &o : repos[repo])
                    if (o.tag == r.tag) return sendJson(res, 422, ojson{{"message", "Validation Failed"}});
                // A created release goes to the front of the list, whereas addRelease appends.
                repos[repo].insert(repos[repo].begin(), r);
                return sendJson(res, 201, releaseJson(repo, r));
            }
            return notFound(res);
        }
        // Drafts are not found by tag here, though the list route does include them.
        if (p.size() == 2 && p[0] == "tags" && req.method == "GET") {
            for (const Release &r : repos[repo])
                if (r.tag == p[1] && !r.draft) return sendJson(res, 200, releaseJson(repo, r));
            return notFound(res);
        }
        // The id is searched for in all releases of the repo. Only the asset's entry is removed;
        // bytes stored for its address stay in files.
        if (p.size() == 2 && p[0] == "assets" && req.method == "DELETE") {
            int64_t id = std::stoll(p[1]);
            for (Release &r : repos[repo]) {
                auto it = std::find_if(r.assets.begin(), r.assets.end(),
                                       [&](const Asset &a) { return a.id == id; });
                if (it != r.assets.end()) {
                    r.assets.erase(it);
                    res.status = 204;
                    return;
                }
            }
            return notFound(res);
        }
        if (p.size() == 1 && req.method == "PATCH") {
            Release *r = findRelease(repo, std::stoll(p[0]));
            if (!r) return notFound(res);
            ojson in = ojson::parse(req.body, nullptr, false);
            if (!in.is_object()) return sendJson(res, 400, ojson{{"message", "Problems parsing JSON"}});
            // Members missing from the request keep their old value. Only body, prerelease and
            // name can be changed this way; others are ignored.
            if (in.contains("body")) r->body = in.value("body", "");
            if (in.contains("prerelease")) r->prerelease = in.value("prerelease", false);
            if (in.contains("name")) r->name = in.value("name", "");
            return sendJson(res, 200, releaseJson(repo, *r));
        }
        return notFound(res);
    }

    // Called with mu held, but the content providers set here run after handle has returned and
    // the lock is gone. They must not touch files or f.
    void serveFile(const httplib::Request &req, httplib::Response &res, const ServedFile &f) {
        const std::string type = "application/octet-stream";
        // Shared by the provider callbacks, which keep it alive until the transfer ends, even if
        // the test replaces the file meanwhile.
        auto content = std::make_shared<std::string>(f.content);
        switch (f.serve) {
            case Serve::whole:
                res.set_content(*content, type);
                return;
            case Serve::redirect: {
                std::string target = "/cdn" + req.path;
                // The target is a separate entry served whole, so following the redirect ends
                // there: "/download/a.zip" leads to "/cdn/download/a.zip". Inserting into a
                // std::map leaves the reference f valid.
                files[target] = ServedFile{f.content, Serve::whole};
                res.status = 302;
                res.set_header("Location", url() + target);
                res.set_content("<html>redirecting</html>", "text/html");
                return;
            }
            case Serve::noLength:
                // Called again with a growing offset until done() is called. 100000 bytes go out
                // as 65536, then 34464, and the third call ends the body; empty content ends on
                // the first call.
                res.set_chunked_content_provider(type, [content](size_t offset, httplib::DataSink &sink) {
                    if (offset < content->size()) {
                        size_t n = std::min<size_t>(content->size() - offset, 65536);
                        return sink.write(content->data() + offset, n);
                    }
                    sink.done();
                    return true;
                });
                return;
            case Serve::slow:
                res.set_content_provider(content->size(), type,
                                         [content](size_t offset, size_t length, httplib::DataSink &sink) {
                                             // The pause comes before each piece, the first
                                             // included: 200000 bytes take 4 pieces and so at
                                             // least 160 ms.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                             size_t n = std::min<size_t>(length, 65536);
                                             return sink.write(content->data() + offset, n);
                                         });
                return;
            case Serve::held:
                res.set_content_provider(
                    content->size(), type,
                    [this, content](size_t offset, size_t length, httplib::DataSink &sink) {
                        // The first write stops exactly at half so that a later call starts with
                        // offset == half, the one point where the download waits. With 10 bytes, 5
                        // are sent, the next call waits, then the other 5 follow. One byte has
                        // half 0 and waits before anything is sent.
                        size_t half = content->size() / 2;
                        if (offset < half)
                            return sink.write(content->data() + offset, std::min(length, half - offset));
                        if (offset == half)
                            waitAtGate([this] { return gateOpen; }, [&sink] { return sink.is_writable(); });
                        return sink.write(content->data() + offset, std::min<size_t>(length, 65536));
                    });
                return;
            case Serve::cutShort:
                res.set_content_provider(content->size(), type,
                                         [content](size_t offset, size_t, httplib::DataSink &sink) {
                                             if (offset == 0)
                                                 sink.write(content->data(), content->size() / 2);
                                             return false;  // closes the connection with the rest missing
                                         });
                return;
        }
    }
};

std::string FakeReleaseService::Request::header(std::string_view name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool FakeReleaseService::Request::hasHeader(std::string_view name) const {
    return headers.contains(lower(name));
}

// The order matters: handlers are set before listening, and the port is known before the thread
// starts, so url() is right as soon as a request can come in.
FakeReleaseService::FakeReleaseService(const std::string &host) : s_(std::make_unique<State>()) {
    s_->host = host;
    // A plain pointer is enough, because the destructor joins the server thread before the State
    // is freed.
    auto h = [st = s_.get()](const httplib::Request &req, httplib::Response &res) { st->handle(req, res); };
    s_->server.Get(".*", h);
    s_->server.Post(".*", h);
    s_->server.Patch(".*", h);
    s_->server.Delete(".*", h);
    s_->server.Put(".*", h);
    s_->server.set_keep_alive_timeout(1);
    s_->port = s_->server.bind_to_any_port(host);
    // Thrown before the thread exists, so there is nothing to stop or join.
    if (s_->port <= 0) throw std::runtime_error("fake release service: cannot listen on " + host);
    s_->thread = std::thread([st = s_.get()] { st->server.listen_after_bind(); });
    // stop() only works once the server loop runs.
    while (!s_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeReleaseService::~FakeReleaseService() {
    openGate();  // a held request would keep the server from stopping
    s_->server.stop();
    // Must finish before s_ is destroyed: the thread uses the State, and destroying a std::thread
    // that is still joinable ends the program.
    s_->thread.join();
}

std::string FakeReleaseService::url() const {
    return s_->url();
}

// Replaces an earlier prefix and affects only requests that reach the gate from now on. An empty
// prefix holds every request.
void FakeReleaseService::closeGate(const std::string &pathPrefix) {
    std::lock_guard lock(s_->gateMu);
    s_->gatePrefix = pathPrefix;
}

void FakeReleaseService::openGate() {
    {
        std::lock_guard lock(s_->gateMu);
        s_->gatePrefix.reset();
        // Never set back to false, so after the first openGate a later closeGate holds requests by
        // prefix again, but Serve::held downloads no longer pause.
        s_->gateOpen = true;
    }
    s_->gateCv.notify_all();
}

// Compares with the running total, not with the number waiting now. If two requests came to the
// gate earlier, waiting for one more needs count 3.
bool FakeReleaseService::waitHeld(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(s_->gateMu);
    return s_->gateCv.wait_for(lock, timeout, [&] { return s_->reached >= count; });
}

size_t FakeReleaseService::heldNow() const {
    std::lock_guard lock(s_->gateMu);
    return s_->held;
}

std::map<std::string, std::string> FakeReleaseService::env() const {
    return {
        {"MRF_GITHUB_API", apiBase()}, {"MRF_GITHUB_UPLOADS", uploadBase()}, {"MRF_GITHUB_HOST", kWebHost}};
}

// The path must begin with "/", since the address is the base URL with the path appended. An
// existing file at that path is replaced.
std::string FakeReleaseService::addFile(const std::string &path, std::string content, Serve serve) {
    std::lock_guard lock(s_->mu);
    s_->files[path] = ServedFile{std::move(content), serve};
    return s_->url() + path;
}

FakeReleaseService::Asset FakeReleaseService::fileAsset(const std::string &name, std::string content,
                                                        Serve serve) {
    Asset a;
    a.name = name;
    a.size = int64_t(content.size());
    int64_t n;
    {
        // The lock is released before addFile, which takes mu itself; mu is not recursive. The id
        // in the path gives two assets of the same name different addresses.
        std::lock_guard lock(s_->mu);
        n = s_->nextId++;
    }
    a.id = n;
    a.url = addFile("/download/" + std::to_string(n) + "/" + name, std::move(content), serve);
    return a;
}

// Nothing is stored for the address, so a GET falls through to 404 unless a rule or an added file
// covers the path.
FakeReleaseService::Asset FakeReleaseService::asset(const std::string &name, int64_t size) {
    std::lock_guard lock(s_->mu);
    Asset a;
    a.id = s_->nextId++;
    a.name = name;
    a.size = size;
    a.url = s_->url() + "/download/" + std::to_string(a.id) + "/" + name;
    return a;
}

int64_t FakeReleaseService::addRelease(const std::string &repo, Release r) {
    std::lock_guard lock(s_->mu);
    // Ids that the caller has set are kept. Unlike the create route, there is no check for a tag
    // the repo already has.
    if (r.id == 0) r.id = s_->nextId++;
    for (Asset &a : r.assets)
        if (a.id == 0) a.id = s_->nextId++;
    s_->repos[repo].push_back(r);
    return r.id;
}

// Returns a copy, so later requests do not change what the test is looking at.
std::vector<FakeReleaseService::Release> FakeReleaseService::releases(const std::string &repo) const {
    std::lock_guard lock(s_->mu);
    auto it = s_->repos.find(repo);
    return it == s_->repos.end() ? std::vector<Release>{} : it->second;
}

// Takes no lock of its own because releases() does. Unlike the route by tag, it finds drafts as
// well.
std::optional<FakeReleaseService::Release> FakeReleaseService::releaseByTag(const std::string &repo,
                                                                            const std::string &tag) const {
    for (const Release &r : releases(repo))
        if (r.tag == tag) return r;
    return std::nullopt;
}

// Only addresses that begin with this service's own URL are known. The rest is used as the key
// just as it stands, without percent-decoding.
std::optional<std::string> FakeReleaseService::fileAt(const std::string &address) const {
    std::lock_guard lock(s_->mu);
    std::string prefix = s_->url();
    if (address.rfind(prefix, 0) != 0) return std::nullopt;
    auto it = s_->files.find(address.substr(prefix.size()));
    if (it == s_->files.end()) return std::nullopt;
    return it->second.content;
}

void FakeReleaseService::addRule(Rule r) {
    std::lock_guard lock(s_->mu);
    s_->rules.push_back(std::move(r));
}

std::vector<FakeReleaseService::Request> FakeReleaseService::requests() const {
    std::lock_guard lock(s_->mu);
    return s_->log;
}

std::vector<FakeReleaseService::Request> FakeReleaseService::requests(std::string_view method,
                                                                      std::string_view pathPrefix) const {
    std::vector<Request> out;
    // requests() returns a copy, so moving entries out of it leaves the log whole.
    for (Request &r : requests())
        if (r.method == method && r.path.starts_with(pathPrefix)) out.push_back(std::move(r));
    return out;
}

// Empties only the log; rules and the gate's counts stay as they are.
void FakeReleaseService::clearRequests() {
    std::lock_guard lock(s_->mu);
    s_->log.clear();
}
