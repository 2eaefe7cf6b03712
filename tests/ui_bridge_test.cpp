// The script bridge through the browser host, from a test client over loopback: results, errors,
// argument checks, call and event order, and the key and Host checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/json.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "ui/bridge.h"
#include "ui/hosts.h"
#include "ui/page_scripts.h"

namespace {

struct Record {
    std::string Name;
    int Count = 0;
};
// The JSON keys are lower case, unlike the field names; the "record" calls compare against these
// keys.
ojson toJson(const Record &r) {
    return ojson{{"name", r.Name}, {"count", r.Count}};
}

// A browser host running on a thread of its own, with its address parsed from its first output line.
class BrowserHostTest : public ::testing::Test {
protected:
    // Creates the host without running it, so that a test can bind its functions before it calls
    // start().
    void SetUp() override {
        WindowOptions opts;
        opts.title = "test";
        opts.pageLabel = "Launcher page";
        auto h = createBrowserHost(opts, BrowserShow::Print);
        ASSERT_TRUE(h) << h.error().message;
        host = std::move(*h);
    }
    // Loads a small page, runs the host on the runner thread and reads port and key from its
    // output. Call it after binding and before call() or callJson(), which need both values.
    void start() {
        host->loadHtml(
            "<!doctype html><html><head><title>t</title><script>var own = 1;</script></head>"
            "<body></body></html>");
        testing::internal::CaptureStdout();
        runner = std::thread([this] { host->run(); });
        // The first line names the page's address.
        std::string out;
        // At most 200 waits of 10 ms, about two seconds, for a complete first line.
        for (int i = 0; i < 200 && out.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Reading captured output also ends the capture, so each look has to start a new one
            // unless the line has arrived.
            if (i % 20 == 19 || out.empty()) {
                out = testing::internal::GetCapturedStdout();
                if (out.find('\n') == std::string::npos) testing::internal::CaptureStdout();
            }
        }
        const std::string prefix = "Launcher page: http://127.0.0.1:";
        ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
        size_t colonEnd = out.find('/', prefix.size());
        port = std::stoi(out.substr(prefix.size(), colonEnd - prefix.size()));
        key = out.substr(out.find("key=") + 4);
        key.erase(key.find('\n'));
    }
    // The order matters: terminate() makes run() return, the join waits for that, and only then is
    // the host destroyed. Destroying a thread that is still joinable would abort the whole test
    // program. The checks cover a failed SetUp and a test that never started the host.
    void TearDown() override {
        if (host) host->terminate();
        if (runner.joinable()) runner.join();
        if (host) host->destroy();
    }
    // Posts a JSON array of arguments with the key in its header. Without a client from the caller
    // each call makes its own, so calls from several threads do not share one.
    httplib::Result call(const std::string &name, const std::string &body, httplib::Client *c = nullptr) {
        httplib::Client local("127.0.0.1", port);
        httplib::Client &cli = c ? *c : local;
        // Calls wait for the ones before them on the window thread; allow for a loaded machine.
        cli.set_read_timeout(60, 0);
        return cli.Post(("/call/" + name).c_str(), {{"X-MRF-Key", key}}, body, "application/json");
    }
    // Expects status 200 even when the bound function fails, because such errors travel in the
    // body under "error". With no response it records the failure and returns null, so the test
    // carries on.
    json callJson(const std::string &name, const std::string &body) {
        auto r = call(name, body);
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << r->body;
        return json::parse(r->body);
    }

    std::unique_ptr<WindowHost> host;
    std::thread runner;
    int port = 0;
    std::string key;
};

TEST_F(BrowserHostTest, AnswersValuesNullAndErrorsAsPlainStrings) {
    ASSERT_TRUE(bridge::bind(*host, "add", [](int a, int b) { return a + b; }));
    ASSERT_TRUE(bridge::bind(*host, "nothing", [] {}));
    // A successful Status carries no value and is answered as a null result, just like a function
    // returning void.
    ASSERT_TRUE(bridge::bind(*host, "status", [](bool good) -> Status {
        if (good) return ok();
        return fail("install the game first");
    }));
    ASSERT_TRUE(bridge::bind(*host, "record", [](const std::string &name) -> Result<std::vector<Record>> {
        if (name.empty()) return fail("unknown channel {}", "\"\"");
        return std::vector<Record>{{name, 1}, {name + "2", 2}};
    }));
    // The first parameter takes JSON of whatever kind, while the map insists on text values; that
    // is why {"k": 2} is refused further down.
    ASSERT_TRUE(bridge::bind(*host, "echo", [](const json &j, const std::map<std::string, std::string> &m) {
        return json{{"j", j}, {"m", m}};
    }));
    start();

    EXPECT_EQ(callJson("add", "[2, 40]"), json::parse(R"({"result": 42})"));
    EXPECT_EQ(callJson("nothing", "[]"), json::parse(R"({"result": null})"));
    EXPECT_EQ(callJson("status", "[true]"), json::parse(R"({"result": null})"));
    EXPECT_EQ(callJson("status", "[false]"), json::parse(R"({"error": "install the game first"})"));
    EXPECT_EQ(callJson("record", R"(["a"])"),
              json::parse(R"({"result": [{"name": "a", "count": 1}, {"name": "a2", "count": 2}]})"));
    EXPECT_EQ(callJson("record", R"([""])"), json::parse(R"({"error": "unknown channel \"\""})"));
    EXPECT_EQ(callJson("echo", R"([[1, "x"], {"k": "v"}])"),
              json::parse(R"({"result": {"j": [1, "x"], "m": {"k": "v"}}})"));

    // Wrong argument counts and types reject without calling the function.
    for (const char *body : {"[]", "[1]", "[1, 2, 3]"}) {
        SCOPED_TRACE(body);
        json j = callJson("add", body);
        ASSERT_TRUE(j.contains("error"));
        EXPECT_TRUE(j["error"].is_string());
    }
    // The exact messages are part of the check: arguments are counted from one, and a fault inside
    // a map also names its key.
    EXPECT_EQ(callJson("add", "[1, 2, 3]")["error"], "this function takes 2 arguments, not 3");
    EXPECT_EQ(callJson("add", R"(["1", 2])")["error"], "argument 1: expected a whole number");
    EXPECT_EQ(callJson("echo", R"([1, {"k": 2}])")["error"], "argument 2: k: expected a text");

    // A body that is not an array, and a name that is not bound.
    auto bad = call("add", "{\"a\": 1}");
    ASSERT_TRUE(bad);
    // Requests that never get as far as a bound function are answered with an HTTP error status,
    // unlike the argument errors above, which come with 200.
    EXPECT_EQ(bad->status, 400);
    auto missing = call("nosuch", "[]");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(json::parse(missing->body)["error"].is_string());
}

TEST_F(BrowserHostTest, RefusesRequestsWithoutTheKeyOrFromAForeignHost) {
    // Counts the times the function really ran, since a 403 alone would not show that the call had
    // no effect.
    std::atomic<int> calls{0};
    ASSERT_TRUE(bridge::bind(*host, "touch", [&] { ++calls; }));
    start();
    httplib::Client c("127.0.0.1", port);
    struct Case {
        const char *what;
        httplib::Headers headers;
        std::string path;
        bool post;
    };
    // Same length as the real key and different in the first character only. Choosing between 'a'
    // and 'b' makes it differ whatever that character was.
    std::string wrongKey = key;
    wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
    std::string hostHeader = "127.0.0.1:" + std::to_string(port);
    // Each case breaks one condition and keeps the other right. Where no Host is given, the client
    // sends the correct one itself, so only the key can be the reason for the refusal. The shorter
    // key is a true prefix, which catches a comparison that stops at the shorter length.
    std::vector<Case> cases = {
        {"call without key", {}, "/call/touch", true},
        {"call with wrong key", {{"X-MRF-Key", wrongKey}}, "/call/touch", true},
        {"call with a shorter key", {{"X-MRF-Key", key.substr(0, 8)}}, "/call/touch", true},
        {"call with the key in the query only", {}, "/call/touch?key=" + key, true},
        {"call from a foreign host",
         {{"X-MRF-Key", key}, {"Host", "evil.example:" + std::to_string(port)}},
         "/call/touch",
         true},
        {"call naming another port", {{"X-MRF-Key", key}, {"Host", "127.0.0.1:1"}}, "/call/touch", true},
        {"page without key", {}, "/", false},
        {"page with wrong key", {}, "/?key=" + wrongKey, false},
        {"page from a foreign host", {{"Host", "evil.example"}}, "/?key=" + key, false},
        {"events without key", {}, "/events", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        auto r = k.post ? c.Post(k.path.c_str(), k.headers, "[]", "application/json")
                        : c.Get(k.path.c_str(), k.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        // A refusal must not reveal the key to a caller that lacks it.
        EXPECT_EQ(r->body.find(key), std::string::npos);
        // Without this header a browser does not let a page from another origin read the answer.
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(calls.load(), 0);

    // The same requests with the key and the right Host header are served, localhost included.
    auto page = c.Get(("/?key=" + key).c_str(), {{"Host", "localhost:" + std::to_string(port)}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
    // A foreign Origin does not block a call that has the right key and Host, but the answer still
    // must not grant that origin access.
    auto r = c.Post("/call/touch", {{"X-MRF-Key", key}, {"Origin", "http://evil.example"}}, "[]",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    // Exactly one: the Post just above. Loading the page does not run the function.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(BrowserHostTest, ServesThePageWithTheBridgeBeforeItsOwnScripts) {
    ASSERT_TRUE(bridge::bind(*host, "getState", [] { return 1; }));
    start();
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(("/?key=" + key).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The header name serves as the landmark for the bridge script, as the test's page does not
    // contain it.
    size_t bridgeAt = r->body.find("X-MRF-Key");
    size_t ownAt = r->body.find("var own = 1");
    ASSERT_NE(bridgeAt, std::string::npos);
    ASSERT_NE(ownAt, std::string::npos);
    EXPECT_LT(bridgeAt, ownAt);
    // The served page must list the bound function's name as a quoted string.
    EXPECT_NE(r->body.find("\"getState\""), std::string::npos);
    // The page's address contains the key; this policy keeps the browser from passing that address
    // on in Referer headers.
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
}

TEST_F(BrowserHostTest, RunsCallsOneAtATimeInArrivalOrder) {
    // order and callThreads have no lock and rely on the very serial execution that this test
    // checks. The atomics measure overlap independently of that.
    std::vector<int> order;
    std::atomic<int> inside{0}, overlap{0};
    std::set<std::thread::id> callThreads;
    std::atomic<bool> slowStarted{false};
    ASSERT_TRUE(bridge::bind(*host, "step", [&](int n, int sleepMs) {
        // The increment returns the count including this call, so 2 or more means that another
        // call is still inside.
        if (++inside > 1) ++overlap;
        callThreads.insert(std::this_thread::get_id());
        if (n == 0) {
            // Raised before the sleep, so the test can send its next call while this one is still
            // running.
            slowStarted = true;
            slowStarted.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        order.push_back(n);
        --inside;
        return n;
    }));
    start();
    // A slow call, then quick ones sent while it runs: they wait for it and keep their order.
    std::thread slow([&] { EXPECT_EQ(callJson("step", "[0, 400]")["result"], 0); });
    // Returns once the value is no longer false. Without this wait, call 1 could arrive ahead of
    // call 0 and the expected order would not hold.
    slowStarted.wait(false);
    httplib::Client c("127.0.0.1", port);
    // Each call waits for its reply before the next goes out, so it is call 1 that has to queue
    // behind the 400 ms call; the rest follow it one by one.
    for (int i = 1; i <= 5; ++i) {
        auto r = call("step", fmt::format("[{}, 0]", i), &c);
        EXPECT_TRUE(r) << "call " << i << " failed: " << httplib::to_string(r.error());
        if (r) {
            EXPECT_EQ(json::parse(r->body)["result"], i);
        }
    }
    // Call 0's reply must be in before order is read.
    slow.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(overlap.load(), 0);
    // All on the one call thread, never on the window's thread.
    EXPECT_EQ(callThreads.size(), 1u);
    EXPECT_FALSE(callThreads.count(runner.get_id()));
}

// Reads Server-Sent Events data lines from the stream until want of them arrived.
static std::vector<std::string> readEvents(int port, const std::string &key, size_t want,
                                           std::atomic<bool> &connected, bool *closedByServer = nullptr) {
    std::vector<std::string> out;
    // Bytes that do not yet form a complete event; a chunk from the network may end in the middle
    // of one.
    std::string pending;
    httplib::Client c("127.0.0.1", port);
    // Limits the wait for data to ten seconds, so a silent stream fails the test instead of
    // hanging it.
    c.set_read_timeout(10, 0);
    auto onHead = [&](const httplib::Response &) {
        // The stream's head is sent once the host has taken the stream's starting point: every script
        // evaluated from now on reaches this reader.
        connected = true;
        connected.notify_all();
        return true;
    };
    auto r = c.Get(("/events?key=" + key).c_str(), onHead, [&](const char *data, size_t n) {
        pending.append(data, n);
        size_t end;
        // A blank line ends an event. With "data: a", a blank line and "data: b" in the buffer,
        // "a" is taken and "data: b" stays until its own blank line comes. Blocks that do not
        // start with "data: " are dropped.
        while ((end = pending.find("\n\n")) != std::string::npos) {
            std::string block = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (block.rfind("data: ", 0) == 0) out.push_back(block.substr(6));
        }
        // Returning false cancels the request, which is how the reader leaves a stream that the
        // server keeps open.
        return out.size() < want;
    });
    if (!connected) {  // no stream: the waiting test goes on and fails on what it got
        connected = true;
        connected.notify_all();
    }
    // A cancelled or timed-out request makes r false. A true r with too few events therefore means
    // that the server ended the stream itself.
    if (closedByServer) *closedByServer = bool(r) && out.size() < want;
    return out;
}

TEST_F(BrowserHostTest, DeliversEvaluatedScriptsInOrderAsEvents) {
    ASSERT_TRUE(bridge::bind(*host, "burst", [this](int n) {
        // Another thread emits through the window thread, as the job frame does.
        std::thread([this, n] {
            // i is captured by value because the dispatched work may run after the loop has moved
            // on. The join makes sure that all n scripts have been handed over before the call is
            // answered.
            for (int i = 0; i < n; ++i)
                host->dispatch([this, i] { host->eval(fmt::format("window.onTick && onTick({})", i)); });
        }).join();
    }));
    ASSERT_TRUE(bridge::bind(*host, "quit", [this] { host->terminate(); }));
    start();
    std::atomic<bool> connected{false};
    std::vector<std::string> got;
    std::thread reader([&] { got = readEvents(port, key, 300, connected); });
    // Scripts evaluated before the stream is connected would not reach the reader, so the burst
    // has to wait for it.
    connected.wait(false);
    EXPECT_EQ(callJson("burst", "[300]")["result"], nullptr);
    reader.join();
    // Stops the test here on a wrong count, as the loop below indexes 300 elements.
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(got[i], fmt::format("window.onTick && onTick({})", i));

    // Ending the run closes open streams.
    std::atomic<bool> connected2{false};
    bool closed = false;
    // Wants 1000 events that nobody sends, so the reader leaves only when the stream closes or
    // fails, and closed tells which.
    std::thread reader2([&] { readEvents(port, key, 1000, connected2, &closed); });
    connected2.wait(false);
    // The call that ends the run must still get its own reply.
    EXPECT_EQ(callJson("quit", "[]")["result"], nullptr);
    reader2.join();
    EXPECT_TRUE(closed);
}

TEST(BridgeScripts, InjectsAheadOfThePagesScripts) {
    struct Case {
        const char *html, *want;
    };
    // The script goes after the head tag, whatever its letter case or attributes; without one,
    // after the html tag; without that, after the doctype; and failing all of them, at the very
    // front. The third case makes sure that "<header>" is not taken for "<head>".
    for (auto [html, want] : std::initializer_list<Case>{
             {"<!DOCTYPE html><HTML><Head lang=x><script>a</script>",
              "<!DOCTYPE html><HTML><Head lang=x><script>B</script><script>a</script>"},
             {"<html><body><script>a</script>", "<html><script>B</script><body><script>a</script>"},
             {"<!doctype html><header></header><script>a</script>",
              "<!doctype html><script>B</script><header></header><script>a</script>"},
             {"<p>x</p>", "<script>B</script><p>x</p>"},
         }) {
        EXPECT_EQ(bridge::injectScript(html, "B"), want);
    }
    // An HTML parser would end the script element at "</script>" even inside a string. JavaScript
    // reads "<\/" as "</", so the text keeps its value.
    EXPECT_EQ(bridge::jsString("</script><b>"), R"("<\/script><b>")");
}

}  // namespace

namespace {

// A page's event stream held open on a plain socket, as a browser tab holds it; closing the socket is the
// tab going. -1 when the host did not answer 200.
int openEventStream(int port, const std::string &key) {
    // The caller owns the returned socket and closes it; the failure paths close it here.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    // The Host header carries the port because the host refuses requests that name another one.
    // The empty line ends the request head.
    std::string request =
        "GET /events?key=" + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // Zero-filled and read one byte short, so the text stays terminated. The start of the status
    // line is enough; the rest of the stream is left unread.
    char answer[64] = {};
    if (::send(s, request.data(), request.size(), 0) != ssize_t(request.size()) ||
        ::recv(s, answer, sizeof answer - 1, 0) <= 0 || std::string(answer).rfind("HTTP/1.1 200", 0) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

// The page in a browser the host does not own (the default browser): the host knows the page by its event
// stream and ends once the page has gone and no job runs; neither while the page is open nor while a job
// runs.
TEST(BrowserHostPage, InTheDefaultBrowserTheRunEndsOnceThePageHasGoneAndNoJobRuns) {
    TempDir dir;
    const std::string bin = dir / "bin", run = dir / "run";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(run);
    writeText(bin + "/xdg-open", "#!/bin/sh\nexit 0\n");  // the browser that shows the page: the test
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv env({{"PATH", bin + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", run}});

    // busy starts true so that the run cannot end before the test has opened its event stream.
    std::atomic<bool> busy{true}, ended{false};
    WindowOptions opts;
    opts.title = "test";
    opts.pageLabel = "Launcher page";
    opts.busy = [&] { return busy.load(); };
    auto created = createBrowserHost(opts, BrowserShow::UserBrowser);
    ASSERT_TRUE(created) << created.error().message;
    std::unique_ptr<WindowHost> host = std::move(*created);
    host->loadHtml("<!doctype html><html><head><title>t</title></head><body></body></html>");
    testing::internal::CaptureStdout();
    // ended is set only after run() has returned, so it shows the real end of the run.
    std::thread runner([&] {
        host->run();
        ended.store(true);
    });
    // Cleans up on each way out, failed assertions included. It is declared after the host, the
    // thread and the environment, so it is destroyed before them; the thread must be joined before
    // its own destructor runs.
    struct End {
        WindowHost &host;
        std::thread &runner;
        ~End() {
            host.terminate();
            if (runner.joinable()) runner.join();
            host.destroy();
            (void)testing::internal::GetCapturedStdout();
        }
    } end{*host, runner};

    // The address with the key, from the forwarding page the browser was handed.
    std::string page;
    // Looks for the page up to 300 times, 100 ms apart, about 30 seconds in all.
    for (int i = 0; i < 300 && page.empty(); ++i) {
        for (const auto &e : std::filesystem::directory_iterator(run))
            if (std::filesystem::exists(e.path() / "page.html"))
                page = readText((e.path() / "page.html").string());
        if (page.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    size_t at = page.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << page;
    int port = std::stoi(page.substr(at + 17));
    // Skips the 6 characters of "/?key=" and takes the 32 of the key.
    std::string key = page.substr(page.find("/?key=", at) + 6, 32);

    int stream = openEventStream(port, key);
    ASSERT_GE(stream, 0);
    // With the job over, the open stream alone must keep the host running through the next four
    // seconds.
    busy.store(false);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_FALSE(ended.load()) << "ended while the page was open";
    // Set before the stream closes, so there is no moment with neither a page nor a job, in which
    // the host would be right to end.
    busy.store(true);
    ::close(stream);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_FALSE(ended.load()) << "ended while a job ran";
    busy.store(false);
    // Polls for up to ten seconds and stops as soon as the run has ended. The host may take a
    // while to notice, so no exact delay is expected.
    for (int i = 0; i < 100 && !ended.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended.load()) << "still running with the page gone and no job";
}
