// Test helpers for the launcher run as a browser host ("MRF_LAUNCHER_UI=serve"): the environment that
// starts it without a display, the page line it prints, and calls of bound functions over HTTP.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/testutil.h"

struct Page {
    int port = 0;
    std::string key;
};

// Parses "<label>: http://127.0.0.1:PORT/?key=KEY"; a line of another form fails the test.
Page parsePageLine(const std::string &line, const std::string &label);

// Calls a bound function with a JSON array of arguments; the answer's JSON, or {"transport": why} when
// no answer came. Waits up to 90 s: a chooser waits for the user.
json callPage(const Page &p, const std::string &name, const std::string &body = "[]");

// The environment of a served launcher with its configuration under home and no display. Leak checks
// are off: GTK, fontconfig and the web view's libraries keep some memory until the process ends.
std::map<std::string, std::string> serveEnv(const TempDir &home);

// The page's event stream, read on its own thread. The constructor returns once the stream is
// connected, so every script evaluated afterwards is seen; reading stops when `enough` holds for the
// scripts so far or a minute has passed (the stream sends a keep-alive comment at least every 15 s).
class EventStream {
public:
    using Enough = std::function<bool(const std::vector<std::string> &)>;
    EventStream(int port, const std::string &key, Enough enough);
    ~EventStream();
    // The scripts seen once reading has stopped.
    std::vector<std::string> wait();

private:
    std::thread reader_;
    std::vector<std::string> events_;
};
