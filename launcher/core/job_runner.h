// The job runner of an App: the busy slot that makes jobs exclusive, the cancel flag of the running job,
// and every thread the App starts (owned and joined).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/progress.h"

class JobRunner {
public:
    JobRunner() = default;
    // Raises the cancel flag and joins every thread.
    ~JobRunner();
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    // Takes the busy slot by a compare-and-set; false when it is taken. A claim clears the cancel flag,
    // so a cancel raised before a job starts never reaches it.
    bool claim();
    // Gives the slot back.
    void release() { busy_ = false; }
    bool busy() const { return busy_.load(); }

    // Asks the running job to stop; raising it while no job runs has no effect on the next one.
    void cancel() { cancel_ = 1; }
    const CancelFlag &cancelFlag() const { return cancel_; }

    // Runs fn on a thread owned by the runner; finished threads are joined when the next one starts, and
    // all of them by waitTasks() and the destructor.
    Status startTask(std::function<void()> fn);
    // Joins every thread started so far (and any they start meanwhile). Never call it from such a thread.
    void waitTasks();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::atomic<bool> busy_{false};
    CancelFlag cancel_{0};
    std::mutex tasksMu_;
    std::list<Task> tasks_;
};
