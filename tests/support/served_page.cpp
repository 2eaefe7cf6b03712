/*
 * Talks to a page served on this machine: parsePageLine takes port and key from a printed line,
 * callPage posts calls with that key, and EventStream collects events on a thread of its own. The
 * reader thread fills events_ until wait joins it, so no lock is needed.
 */
#include "support/served_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>

Page parsePageLine(const std::string &line, const std::string &label) {
    Page p;
    std::string prefix = label + ": http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // EXPECT_EQ does not stop the function, so a wrong line has to return here, before stoi could
    // throw on it.
    if (line.rfind(prefix, 0) != 0) return p;
    // stoi stops at the first character that is not a digit: "8123/?key=abc" gives port 8123, and
    // the key is "abc".
    p.port = std::stoi(line.substr(prefix.size()));
    p.key = line.substr(line.find("?key=") + 5);
    return p;
}

json callPage(const Page &p, const std::string &name, const std::string &body) {
    httplib::Client c("127.0.0.1", p.port);
    c.set_read_timeout(90, 0);
    auto r = c.Post(("/call/" + name).c_str(), {{"X-MRF-Key", p.key}}, body, "application/json");
    // A failed request comes back as an object with a "transport" member, since there is no body
    // to parse.
    if (!r) return json{{"transport", httplib::to_string(r.error())}};
    return json::parse(r->body);
}

std::map<std::string, std::string> serveEnv(const TempDir &home) {
    return {{"ASAN_OPTIONS", "detect_leaks=0"},
            {"MRF_LAUNCHER_UI", "serve"},
            {"XDG_CONFIG_HOME", home / "config"},
            {"HOME", home.path()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

EventStream::EventStream(int port, const std::string &key, Enough enough) {
    std::promise<void> connected;
    auto ready = connected.get_future();
    reader_ = std::thread([this, port, key, enough, &connected] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string pending;
        bool signalled = false;
        c.Get(("/events?key=" + key).c_str(),
              [&](const httplib::Response &) {
                  connected.set_value();
                  signalled = true;
                  return true;
              },
              [&](const char *data, size_t n) {
                  pending.append(data, n);
                  // A chunk can end anywhere, so text stays in pending until a blank line closes
                  // its block: "data: a\n\ndata: b" yields "a" and keeps "data: b".
                  for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                      std::string block = pending.substr(0, end);
                      pending.erase(0, end + 2);
                      if (block.starts_with("data: ")) events_.push_back(block.substr(6));
                  }
                  // Returning false ends the request. The deadline is checked only when data
                  // arrives; a silent stream ends by the read timeout.
                  return !enough(events_) && std::chrono::steady_clock::now() < deadline;
              });
        // Without a response the handler above never ran, and the constructor would wait forever.
        // The flag prevents a second set_value, which would throw.
        if (!signalled) connected.set_value();
    });
    ready.wait();
}

EventStream::~EventStream() {
    if (reader_.joinable()) reader_.join();
}

std::vector<std::string> EventStream::wait() {
    // Can be called once only, as joining a thread that was already joined throws.
    reader_.join();
    return events_;
}
