// A window host for tests: no window, a queue that the test runs as the "window's thread", and a record
// of every script evaluated in the page, in order. Bound functions can be called as the page would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/window_host.h"

class FakeWindowHost : public WindowHost {
public:
    Status bind(const std::string &name, BoundFn fn) override;
    void setMinSize(int width, int height) override;
    void loadHtml(const std::string &html) override;
    void eval(const std::string &script) override;
    void dispatch(std::function<void()> fn) override;
    // There is no toolkit: fn runs at once on the calling thread, unless terminate() was called.
    bool invoke(const std::function<void()> &fn) override;
    // Runs queued functions as they arrive until terminate() is called.
    void run() override;
    void terminate() override;
    void destroy() override;
    void *nativeHandle() override { return nullptr; }

    // Runs every function queued so far (and those they queue) on the calling thread; returns how many ran.
    size_t runQueued();
    // Runs queued functions as they arrive until pred holds for the scripts evaluated so far, or the
    // timeout passes; returns whether pred held.
    bool runUntil(const std::function<bool(const std::vector<std::string> &)> &pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Runs queued functions until `count` scripts mention onState with "busy":false (the end of a job).
    bool runUntilIdle(size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The scripts evaluated so far, in order.
    std::vector<std::string> scripts() const;
    // Those scripts decoded as page events: "window.NAME && window.NAME(JSON)" gives {NAME, JSON}.
    struct Event {
        std::string name;
        json payload;
    };
    std::vector<Event> events() const;

    // Calls a bound function as the page would, with a JSON array of arguments.
    Result<json> call(const std::string &name, const json &args = json::array());
    // The same, with the result's members in the order the page receives them.
    Result<ojson> callOrdered(const std::string &name, const json &args = json::array());
    bool isBound(const std::string &name) const;

    std::string html() const;
    std::pair<int, int> minSize() const;
    bool destroyed() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::string> scripts_;
    std::map<std::string, BoundFn> bound_;
    std::string html_;
    std::pair<int, int> minSize_{0, 0};
    bool terminated_ = false;
    bool destroyed_ = false;
};
