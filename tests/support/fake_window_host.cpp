/*
 * Replaces the window with a queue of functions and a list of scripts. dispatch adds to the queue
 * from any thread; run, runQueued and runUntil take functions off it and run them on the calling
 * thread, while eval only records its script for scripts() and events(). One mutex guards all the
 * state and is released before a queued or bound function or a predicate runs, so these can call
 * back into the host.
 */
#include "support/fake_window_host.h"

Status FakeWindowHost::bind(const std::string &name, BoundFn fn) {
    std::lock_guard lk(mu_);
    // The first function bound to a name stays; a second bind fails without changing it.
    if (bound_.count(name)) return fail("{} is already bound", name);
    bound_[name] = std::move(fn);
    return ok();
}

void FakeWindowHost::setMinSize(int width, int height) {
    std::lock_guard lk(mu_);
    minSize_ = {width, height};
}

void FakeWindowHost::loadHtml(const std::string &html) {
    std::lock_guard lk(mu_);
    html_ = html;
}

void FakeWindowHost::eval(const std::string &script) {
    std::lock_guard lk(mu_);
    scripts_.push_back(script);
}

void FakeWindowHost::dispatch(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

void FakeWindowHost::run() {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return terminated_ || !queue_.empty(); });
        // Checked on the queue, not on terminated_, so functions queued before terminate() still
        // run, along with any they add.
        if (queue_.empty()) return;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        // fn may call dispatch, eval or terminate, which all lock mu_; holding it here would
        // deadlock.
        lk.unlock();
        fn();
        lk.lock();
    }
}

void FakeWindowHost::terminate() {
    {
        std::lock_guard lk(mu_);
        // Stays set: a later run() only empties the queue and returns.
        terminated_ = true;
    }
    cv_.notify_all();
}

void FakeWindowHost::destroy() {
    std::lock_guard lk(mu_);
    destroyed_ = true;
}

// The queue is looked at afresh each round, so a function that always queues itself again would
// keep this from returning. It pays no heed to terminate().
size_t FakeWindowHost::runQueued() {
    size_t n = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lk(mu_);
            if (queue_.empty()) return n;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        ++n;
    }
}

bool FakeWindowHost::runUntil(const std::function<bool(const std::vector<std::string> &)> &pred,
                              std::chrono::milliseconds timeout) {
    // The timeout limits the waiting only; a queued function that is already running is not
    // interrupted.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runQueued();
        if (pred(scripts())) return true;
        std::unique_lock lk(mu_);
        // Only a queued function ends this wait early. A script that another thread records
        // through eval alone is seen at the next queued function or at the deadline, which is why
        // pred is asked once more there.
        if (!cv_.wait_until(lk, deadline, [&] { return !queue_.empty(); })) {
            lk.unlock();
            runQueued();
            return pred(scripts());
        }
    }
}

bool FakeWindowHost::runUntilIdle(size_t count, std::chrono::milliseconds timeout) {
    return runUntil(
        [count](const std::vector<std::string> &scripts) {
            // Counts over all scripts since the host was made, not since this call, so waiting for
            // a second job needs count 2.
            size_t n = 0;
            for (const auto &s : scripts)
                if (s.starts_with("window.onState ") && s.find("\"busy\":false") != std::string::npos) ++n;
            return n >= count;
        },
        timeout);
}

std::vector<std::string> FakeWindowHost::scripts() const {
    std::lock_guard lk(mu_);
    return scripts_;
}

std::vector<FakeWindowHost::Event> FakeWindowHost::events() const {
    std::vector<Event> out;
    for (const std::string &s : scripts()) {
        // "window.NAME && window.NAME(JSON)"
        constexpr std::string_view kWindow = "window.";
        Event e;
        if (!s.starts_with(kWindow)) continue;
        size_t sp = s.find(' ', kWindow.size());
        if (sp == std::string::npos) continue;
        e.name = s.substr(kWindow.size(), sp - kWindow.size());
        // The name must appear the same way twice. In window.onState &&
        // window.onState({"busy":false}) the first space is at 14 and the call part is 19 long, so
        // the JSON runs from 33 up to the last bracket. Scripts of another shape, or whose JSON
        // does not parse, are left out.
        std::string call = " && window." + e.name + "(";
        if (s.compare(sp, call.size(), call) != 0 || !s.ends_with(")")) continue;
        size_t from = sp + call.size();
        auto payload = parseJson(std::string_view(s).substr(from, s.size() - from - 1));
        if (!payload) continue;
        e.payload = std::move(*payload);
        out.push_back(std::move(e));
    }
    return out;
}

Result<ojson> FakeWindowHost::callOrdered(const std::string &name, const json &args) {
    BoundFn fn;
    {
        std::lock_guard lk(mu_);
        auto it = bound_.find(name);
        if (it == bound_.end()) return fail("{} is not bound", name);
        // Copied so that it can be called after the lock is released.
        fn = it->second;
    }
    return fn(args);
}

Result<json> FakeWindowHost::call(const std::string &name, const json &args) {
    auto r = callOrdered(name, args);
    if (!r) return std::unexpected(r.error());
    return json(*r);
}

bool FakeWindowHost::invoke(const std::function<void()> &fn) {
    {
        std::lock_guard lk(mu_);
        if (terminated_) return false;
    }
    fn();
    return true;
}

bool FakeWindowHost::isBound(const std::string &name) const {
    std::lock_guard lk(mu_);
    return bound_.count(name) != 0;
}

std::string FakeWindowHost::html() const {
    std::lock_guard lk(mu_);
    return html_;
}

std::pair<int, int> FakeWindowHost::minSize() const {
    std::lock_guard lk(mu_);
    return minSize_;
}

bool FakeWindowHost::destroyed() const {
    std::lock_guard lk(mu_);
    return destroyed_;
}
