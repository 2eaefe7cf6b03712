// What both window hosts share about threads: the call thread that runs bound functions one at a time
// in arrival order, and the hand-over of toolkit work from it to the window's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CallThread {
public:
    CallThread();
    // stop()
    ~CallThread();
    CallThread(const CallThread &) = delete;
    CallThread &operator=(const CallThread &) = delete;

    // Queues fn behind the calls before it; false (fn dropped) once stop() has begun.
    bool post(std::function<void()> fn);
    // Drops the calls not started, waits for the one running and ends the thread; later posts are
    // refused. Never call it from the call thread.
    void stop();

private:
    void loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs work on the window's thread for a caller on another thread and waits for it. close() (from any
// thread) ends the waits for work not yet started, which then never runs; work already running is
// waited for (the window closing cancels its pickers, so that ends soon).
class WindowInvoker {
public:
    // The calling thread is the window's thread: invoke() from it runs fn at once.
    void setWindowThread();
    // dispatch queues a function onto the window's thread.
    bool invoke(const std::function<void()> &fn, const std::function<void(std::function<void()>)> &dispatch);
    void close();
    bool closed();

private:
    struct Pending {
        std::function<void()> fn;
        bool started = false;
        bool done = false;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::thread::id window_;
};
