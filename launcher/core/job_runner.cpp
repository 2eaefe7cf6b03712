/*
 * An atomic flag admits one job at a time, while a mutex guards the list of threads, each joined
 * before its entry goes, since destroying a joinable std::thread ends the process.
 */
#include "core/job_runner.h"

#include <system_error>
#include <utility>

JobRunner::~JobRunner() {
    cancel();
    waitTasks();
}

bool JobRunner::claim() {
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) return false;
    // Cleared only once the slot is won: a refused claim must not wipe the running job's cancel.
    cancel_ = 0;
    return true;
}

Status JobRunner::startTask(std::function<void()> fn) {
    std::lock_guard lk(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->finished->load()) {
            // The flag is the thread's last step, so this join under the mutex hardly waits.
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{{}, finished});
    try {
        tasks_.back().thread = std::thread([fn = std::move(fn), finished] {
            try {
                fn();
            } catch (...) {
                // A task reports through its own channel (a job's final report); nothing may escape.
            }
            finished->store(true);
        });
    } catch (const std::system_error &e) {
        tasks_.pop_back();
        return fail("cannot start a background task: {}", e.what());
    }
    return ok();
}

void JobRunner::waitTasks() {
    for (;;) {
        std::list<Task> batch;
        {
            std::lock_guard lk(tasksMu_);
            // Joining happens outside the mutex, which a task calling startTask needs; the next
            // round collects what it added.
            batch.swap(tasks_);
        }
        if (batch.empty()) return;
        for (Task &t : batch)
            t.thread.join();
    }
}
