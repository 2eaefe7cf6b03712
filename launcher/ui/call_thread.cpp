/*
 * Runs posted functions one after another on a thread of its own, and separately lets a caller on
 * any thread have work done on the window's thread and wait for it. Each class guards its state
 * with one mutex and signals changes through a condition variable. Functions run with that mutex
 * released, so they may call post() or invoke() themselves.
 */
#include "ui/call_thread.h"

// thread_ is declared last, so the mutex, queue and flag exist before loop() uses them.
CallThread::CallThread() : thread_([this] { loop(); }) {}

CallThread::~CallThread() {
    stop();
}

bool CallThread::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
        queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
    return true;
}

void CallThread::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Destroyed here, outside the lock: a dropped call may own things whose destruction takes time.
}

void CallThread::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        // Left to the end of the iteration, fn would be destroyed with the mutex held again, and a
        // captured object whose destructor calls post() would deadlock.
        fn = nullptr;
        lock.lock();
    }
}

void WindowInvoker::setWindowThread() {
    std::lock_guard lock(mu_);
    window_ = std::this_thread::get_id();
}

bool WindowInvoker::invoke(const std::function<void()> &fn,
                           const std::function<void(std::function<void()>)> &dispatch) {
    bool here;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        here = window_ == std::this_thread::get_id();
    }
    if (here) {
        fn();
        return true;
    }
    // Shared, because the dispatched function may run after close() has let the caller return.
    auto pending = std::make_shared<Pending>();
    pending->fn = fn;
    dispatch([this, pending] {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            pending->started = true;
        }
        pending->fn();
        {
            std::lock_guard lock(mu_);
            pending->done = true;
        }
        cv_.notify_all();
    });
    // Work that has started is waited for even when the window closes meanwhile: it may refer to the
    // caller's own variables.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending->done || (closed_ && !pending->started); });
    return pending->done;
}

void WindowInvoker::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool WindowInvoker::closed() {
    std::lock_guard lock(mu_);
    return closed_;
}
