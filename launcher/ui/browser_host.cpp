// The browser host: the page and its bridge over loopback HTTP.
//   GET  /?key=KEY          the page, with the bridge script ahead of the page's own scripts
//   POST /call/NAME         header X-MRF-Key: KEY, body: JSON array of the arguments;
//                           answer 200 {"result": VALUE} or {"error": "MESSAGE"}
//   GET  /events?key=KEY    Server-Sent Events: every evaluated script, in order, as data: lines
// A request without the right key, or whose Host header is not the listening address, gets 403.
// The key never goes on a command line or into an environment, where every local user could read it
// (/proc/PID/cmdline): the "app" and "browser" kinds write a page that forwards to the address with the key
// into a folder only the user may enter, and hand the browser that page's path; "serve" prints the address
// on its standard output, which only its starter reads.
// Whether the page is open is told by its event stream: the page holds one while it is shown, and a stream
// whose socket the browser has closed ends within a quarter of a second.
// Calls run one at a time, in arrival order, on the host's call thread; pickers they open are shown on
// the thread that runs run() (the host's window thread). A call is answered once the scripts it queued
// for evaluation have joined the event stream, so its answer never overtakes its events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/call_thread.h"
#include "ui/dialogs.h"
#include "ui/hosts.h"
#include "ui/page_scripts.h"

namespace {

constexpr size_t kKeyBytes = 16;   // 128 bits
constexpr size_t kMaxStreams = 8;  // open event streams at once; each holds a server thread
constexpr size_t kServerThreads = 16;
constexpr size_t kMaxBody = 16u << 20;  // a call's arguments

// How long an event stream waits between looks at its socket, and between keep-alive comments.
constexpr auto kStreamLook = std::chrono::milliseconds(250);
constexpr auto kKeepAlive = std::chrono::seconds(15);
// A page that has gone (its last event stream closed) for this long, with no job running, ends a host
// whose page is in a browser it does not own; a reload reconnects well within it.
constexpr auto kPageGoneFor = std::chrono::seconds(3);
// A page that never opened within this time counts as gone (no browser came).
constexpr auto kFirstOpenWithin = std::chrono::seconds(60);
// After the app window's browser ended: how long the page's stream may still look open.
constexpr auto kBrowserEndGrace = std::chrono::seconds(1);

// Set when the user asks the process to end (SIGINT, SIGTERM; Windows: Ctrl+C); the run loop polls it.
std::atomic<bool> gSignalled{false};
void onTerminateAsked() noexcept {
    gSignalled.store(true);
    requestCancelOpenDialogs();  // a picker open on the run's thread would keep the run from seeing this
}

std::string browserProfileDir() {
    std::string local = platform::userLocalDataDir();
    return local.empty() ? std::string() : joinPath(local, joinPath("MRFPCPort", "browser"));
}

// One call waiting for its answer.
struct PendingCall {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;  // outcome is set
    bool done = false;   // and the events queued before it have been evaluated
    Result<ojson> outcome = ojson(nullptr);
};

class BrowserHost final : public WindowHost {
public:
    BrowserHost(WindowOptions opts, BrowserShow show) : opts_(std::move(opts)), show_(show) {}

    ~BrowserHost() override {
        destroy();
        if (!forwardDir_.empty()) (void)platform::removeAll(forwardDir_);
    }

    Status start() {
        key_ = newPageKey();
        if (key_.size() != kKeyBytes * 2) return fail("could not create the page key");
        server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server_.set_payload_max_length(kMaxBody);
        server_.set_keep_alive_max_count(100);
        server_.set_keep_alive_timeout(1);
        server_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content("forbidden\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.Get("/", [this](const httplib::Request &, httplib::Response &res) { servePage(res); });
        server_.Post(R"(/call/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            serveCall(req.matches[1].str(), req.body, res);
        });
        server_.Get("/events",
                    [this](const httplib::Request &, httplib::Response &res) { serveEvents(res); });

        int port = 0;
        if (const char *p = std::getenv("MRF_LAUNCHER_PORT"); p && *p) {
            char *end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (*end || v < 1 || v > 65535)
                return fail("MRF_LAUNCHER_PORT {} is not a port number", quote(p));
            if (!server_.bind_to_port("127.0.0.1", int(v)))
                return fail("cannot listen on 127.0.0.1:{} (is another launcher running?)", v);
            port = int(v);
        } else {
            port = server_.bind_to_any_port("127.0.0.1");
            if (port <= 0) return fail("cannot listen on a loopback port");
        }
        port_ = port;
        if (show_ != BrowserShow::Print) {
            if (auto st = writeForwardPage(); !st) return st;
        }
        listener_ = std::thread([this] {
            server_.listen_after_bind();
            listenerDone_.store(true);
        });
        return ok();
    }

    Status bind(const std::string &name, BoundFn fn) override {
        if (name.empty() || name.find_first_of("/?#%\"'\\<> ") != std::string::npos)
            return fail("cannot bind {}: not a plain name", quote(name));
        std::lock_guard lock(mu_);
        if (bound_.count(name)) return fail("{} is already bound", quote(name));
        bound_[name] = std::make_shared<BoundFn>(std::move(fn));
        names_.push_back(name);
        return ok();
    }

    void setMinSize(int, int) override {}

    void loadHtml(const std::string &html) override {
        std::lock_guard lock(mu_);
        html_ = html;
    }

    void eval(const std::string &script) override {
        std::lock_guard lock(mu_);
        events_.push_back(script);
        ++eventSeq_;
        while (events_.size() > kEventBacklog) {
            events_.pop_front();
            ++eventBase_;
        }
        cv_.notify_all();
    }

    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        if (destroyed_) return;
        queue_.push_back(std::move(fn));
        cv_.notify_all();
    }

    bool invoke(const std::function<void()> &fn) override {
        return invoker_.invoke(fn, [this](std::function<void()> f) { dispatch(std::move(f)); });
    }

    void run() override {
        invoker_.setWindowThread();
        platform::onTerminateRequest(onTerminateAsked);

        const auto started = std::chrono::steady_clock::now();
        if (show_ == BrowserShow::Print) {
            fmt::print("{}: {}\n", opts_.pageLabel, pageAddress());
        } else {
            fmt::print("{}: {}\n", opts_.pageLabel, forwardPage_);
        }
        std::fflush(stdout);
        // How the run ends besides terminate() and the signals: with the app window's browser, or once
        // the page has gone.
        bool watchPage = false;
        if (show_ == BrowserShow::AppWindow) {
            browser_ = startAppBrowser();
            if (!browser_) {
                platform::openLocalPage(forwardPage_);
                watchPage = true;
            }
        } else if (show_ == BrowserShow::UserBrowser) {
            platform::openLocalPage(forwardPage_);
            watchPage = true;
        }
        std::optional<std::chrono::steady_clock::time_point> browserEnded;
        auto lastSeen = started;
        bool everSeen = false;

        std::unique_lock lock(mu_);
        while (!terminated_) {
            if (gSignalled.load()) break;
            if (queue_.empty()) {
                cv_.wait_for(lock, std::chrono::milliseconds(100));
                const auto now = std::chrono::steady_clock::now();
                if (streams_ > 0) {
                    everSeen = true;
                    lastSeen = now;
                }
                if (browser_ && !browserEnded && browser_->waitFor(std::chrono::milliseconds(0)))
                    browserEnded = now;
                if (browserEnded && !watchPage && now - *browserEnded >= kBrowserEndGrace) {
                    // The window closed, as a native window does; a page still open is in a window that
                    // this browser handed to one already running, and is watched from now on.
                    if (!everSeen || now - lastSeen >= kBrowserEndGrace) break;
                    watchPage = true;
                }
                if (watchPage) {
                    bool gone = everSeen ? now - lastSeen >= kPageGoneFor : now - started >= kFirstOpenWithin;
                    if (gone && !(opts_.busy && opts_.busy())) break;
                }
                continue;
            }
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
        terminated_ = true;
        runEnded_.store(true);
        lock.unlock();
        invoker_.close();
        platform::onTerminateRequest(nullptr);
        closeStreams();
    }

    void terminate() override {
        invoker_.close();
        requestCancelOpenDialogs();
        runEnded_.store(true);  // nothing queued is evaluated any more
        std::lock_guard lock(mu_);
        terminated_ = true;
        cv_.notify_all();
    }

    void destroy() override {
        {
            std::lock_guard lock(mu_);
            if (destroyed_) return;
            destroyed_ = true;
            terminated_ = true;
            runEnded_.store(true);
            queue_.clear();
        }
        invoker_.close();
        cancelOpenDialogs();
        // Callers still waiting are answered that the launcher is closing; the call running ends first.
        closeStreams();
        calls_.stop();
        // The server only honours stop() once its listener thread has begun listening; on a loaded
        // machine that thread may not have run yet, so stop is repeated until it has ended.
        while (listener_.joinable() && !listenerDone_.load()) {
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (listener_.joinable()) listener_.join();
        // The app window goes with the launcher, as a native window does.
        endAppBrowser();
    }

    void *nativeHandle() override { return nullptr; }

private:
    // The app window: a Chromium-family browser showing the forwarding page with no tabs or address bar,
    // in a profile of its own (so the process started is a browser of its own, not a window handed to the
    // player's running browser), leading a process group that ends with the host. Null when there is no
    // such browser or it cannot start.
    std::shared_ptr<platform::Process> startAppBrowser() {
        auto browser = platform::findAppBrowser();
        std::string profile = browserProfileDir();
        if (!browser || profile.empty()) return nullptr;
        if (auto st = platform::createDirs(profile); !st) return nullptr;
        std::vector<std::string> args{
            "--app=" + fileAddress(forwardPage_),
            "--user-data-dir=" + profile,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-sync",
            fmt::format("--window-size={},{}", opts_.width > 0 ? opts_.width : 1180,
                        opts_.height > 0 ? opts_.height : 740),
        };
        platform::StartOptions options;
        options.ownGroup = true;
        auto started = platform::startProcess(browser->path, args, {}, options);
        if (!started) {
            fmt::print(stderr, "mrf-launcher: {}; opening the page in the default browser\n",
                       started.error().message);
            return nullptr;
        }
        return *started;
    }

    void endAppBrowser() {
        if (browser_) {
            browser_->killGroup();
            (void)browser_->waitFor(std::chrono::seconds(5));
            browser_.reset();
        }
    }

    static constexpr size_t kEventBacklog = 4096;

    std::string pageAddress() const { return fmt::format("http://127.0.0.1:{}/?key={}", port_, key_); }

    // The page the browser is handed: "page.html" (0600) in a new folder (0700) under the user's runtime
    // folder, forwarding to the address with the key. Removed when the host goes.
    Status writeForwardPage() {
        auto dir = platform::makePrivateDir(platform::runtimeDir(), "mrf-launcher-");
        if (!dir) return std::unexpected(dir.error());
        forwardDir_ = *dir;
        forwardPage_ = joinPath(*dir, "page.html");
        const std::string url = pageAddress();  // digits, letters and URL punctuation only
        return platform::writePrivateFile(
            forwardPage_,
            fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                        "<meta name=\"referrer\" content=\"no-referrer\">\n"
                        "<meta http-equiv=\"refresh\" content=\"0; url={0}\">\n<title>{1}</title></head>\n"
                        "<body><script>location.replace(\"{0}\");</script>\n"
                        "<p><a href=\"{0}\">{1}</a></p></body></html>\n",
                        url, opts_.title));
    }

    bool allowed(const httplib::Request &req) {
        std::string host = req.get_header_value("Host");
        if (host != fmt::format("127.0.0.1:{}", port_) && host != fmt::format("localhost:{}", port_))
            return false;
        std::string given =
            req.method == "POST" ? req.get_header_value("X-MRF-Key") : req.get_param_value("key");
        return samePageKey(given, key_);
    }

    static void noStore(httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
    }

    void servePage(httplib::Response &res) {
        std::string html, script;
        {
            std::lock_guard lock(mu_);
            html = html_;
            script = bridge::browserBridgeScript(key_, names_);
        }
        noStore(res);
        res.set_content(bridge::injectScript(html, script), "text/html; charset=utf-8");
    }

    static void answer(httplib::Response &res, int status, const json &body) {
        noStore(res);
        res.status = status;
        res.set_content(bridge::dumpJson(body), "application/json");
    }

    static void answerOrdered(httplib::Response &res, int status, const ojson &body) {
        noStore(res);
        res.status = status;
        res.set_content(bridge::dumpJson(body), "application/json");
    }

    void serveCall(const std::string &name, const std::string &body, httplib::Response &res) {
        std::shared_ptr<BoundFn> fn;
        {
            std::lock_guard lock(mu_);
            if (auto it = bound_.find(name); it != bound_.end()) fn = it->second;
        }
        if (!fn) return answer(res, 404, {{"error", fmt::format("no launcher function {}", quote(name))}});
        auto args = parseJson(body);
        if (!args || !args->is_array())
            return answer(res, 400, {{"error", "the arguments must be a JSON array"}});

        auto call = std::make_shared<PendingCall>();
        bool queued = calls_.post([this, fn, call, a = std::move(*args)] {
            Result<ojson> outcome = (*fn)(a);
            {
                std::lock_guard lock(call->mu);
                call->outcome = std::move(outcome);
                call->ready = true;
            }
            call->cv.notify_all();
            // Answered from the window's thread, once the evaluations queued before it are events; a
            // run that has ended evaluates nothing more, so the answer then goes at once.
            dispatch([call] {
                std::lock_guard lock(call->mu);
                call->done = true;
                call->cv.notify_all();
            });
        });
        if (!queued) return answer(res, 503, {{"error", "the launcher is closing"}});
        std::unique_lock lock(call->mu);
        while (!call->done && !(call->ready && runEnded_.load())) {
            call->cv.wait_for(lock, std::chrono::milliseconds(100));
            if (!call->ready && closing_.load())
                return answer(res, 503, {{"error", "the launcher is closing"}});
        }
        if (call->outcome) {
            ojson body = ojson::object();
            body["result"] = std::move(*call->outcome);
            return answerOrdered(res, 200, body);
        }
        answer(res, 200, {{"error", call->outcome.error().message}});
    }

    void serveEvents(httplib::Response &res) {
        size_t from;
        {
            std::lock_guard lock(mu_);
            if (streams_ >= kMaxStreams || closing_.load()) {
                res.status = 503;
                return;
            }
            ++streams_;
            from = eventSeq_;
        }
        noStore(res);
        auto cursor = std::make_shared<size_t>(from);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor](size_t, httplib::DataSink &sink) { return pumpEvents(*cursor, sink); },
            [this](bool) {
                std::lock_guard lock(mu_);
                --streams_;
            });
    }

    // Sends the events after cursor; waits for more, looking at the socket meanwhile. false ends the
    // stream: also when the browser has closed it (the page has gone).
    bool pumpEvents(size_t &cursor, httplib::DataSink &sink) {
        std::unique_lock lock(mu_);
        const auto until = std::chrono::steady_clock::now() + kKeepAlive;
        while (cursor == eventSeq_ && !closing_.load() && std::chrono::steady_clock::now() < until) {
            cv_.wait_for(lock, kStreamLook);
            if (cursor != eventSeq_ || closing_.load()) break;
            lock.unlock();
            bool open = sink.is_writable();
            lock.lock();
            if (!open) return false;
        }
        if (closing_.load()) {
            lock.unlock();
            sink.done();
            return true;
        }
        std::string out;
        if (cursor < eventBase_) cursor = eventBase_;  // a reader too slow for the backlog loses the oldest
        for (; cursor < eventSeq_; ++cursor)
            out += sseMessage(events_[cursor - eventBase_]);
        lock.unlock();
        if (out.empty()) out = ": keep-alive\n\n";
        return sink.write(out.data(), out.size());
    }

    static std::string sseMessage(const std::string &script) {
        // One data: line per line of the script; the client joins them with line feeds.
        std::string out;
        size_t start = 0;
        while (true) {
            size_t nl = script.find_first_of("\r\n", start);
            out += "data: " + script.substr(start, nl == std::string::npos ? std::string::npos : nl - start) +
                   "\n";
            if (nl == std::string::npos) break;
            start = nl + (script.compare(nl, 2, "\r\n") == 0 ? 2 : 1);
        }
        return out + "\n";
    }

    void closeStreams() {
        std::lock_guard lock(mu_);
        closing_.store(true);
        cv_.notify_all();
    }

    WindowOptions opts_;
    BrowserShow show_;
    std::shared_ptr<platform::Process> browser_;  // the app window's browser; run()'s thread only
    std::string key_;
    std::string forwardDir_, forwardPage_;
    int port_ = 0;
    httplib::Server server_;
    std::thread listener_;
    std::atomic<bool> listenerDone_{false};

    std::mutex mu_;
    std::condition_variable cv_;  // queue, events and closing
    std::map<std::string, std::shared_ptr<BoundFn>> bound_;
    std::vector<std::string> names_;
    std::string html_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::string> events_;
    size_t eventBase_ = 0;  // sequence number of events_.front()
    size_t eventSeq_ = 0;   // sequence number of the next event
    size_t streams_ = 0;
    bool terminated_ = false;
    bool destroyed_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> runEnded_{false};

    WindowInvoker invoker_;
    // Last member: the first one destroyed, so no call is running while the rest go.
    CallThread calls_;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> createBrowserHost(const WindowOptions &opts, BrowserShow show) {
    auto host = std::make_unique<BrowserHost>(opts, show);
    if (auto st = host->start(); !st) return std::unexpected(st.error());
    return std::unique_ptr<WindowHost>(std::move(host));
}
