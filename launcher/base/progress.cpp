/*
 * Merges the reports of a job's steps into one running total with a percentage, a smoothed rate
 * and an estimate of the time left. addStep registers a step and returns the index that plan and
 * reporter take; the reporter's function leads into send. The shared counts and estimates change
 * under mu_, and the merged report goes to out_ once the lock is released.
 */
#include "base/progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

JobProgress::JobProgress(ProgressFn out, std::function<Clock::time_point()> now)
    : out_(std::move(out)), now_(std::move(now)) {}

size_t JobProgress::addStep(uint64_t plannedBytes) {
    std::lock_guard lock(mu_);
    steps_.push_back({0, plannedBytes});
    return steps_.size() - 1;
}

void JobProgress::plan(size_t step, uint64_t plannedBytes) {
    std::lock_guard lock(mu_);
    // Once a step has counted bytes, its planned size is no longer replaced here.
    if (step < steps_.size() && steps_[step].done == 0) steps_[step].total = plannedBytes;
}

ProgressFn JobProgress::reporter(size_t step) {
    // The function holds this, so the JobProgress must outlive it and stay at the same address.
    return [this, step](const Progress &p) { send(step, p); };
}

void JobProgress::send(size_t step, const Progress &p) {
    Progress out = p;
    {
        std::lock_guard lock(mu_);
        if (step >= steps_.size()) return;
        // A report from a later step counts the earlier ones as complete, even if they stopped
        // short of their totals.
        for (size_t i = 0; i < step; ++i)
            steps_[i].done = steps_[i].total;
        const bool hasBytes = p.BytesDone.has_value();
        if (hasBytes) {
            Step &s = steps_[step];
            if (p.BytesTotal) s.total = *p.BytesTotal;
            s.done = *p.BytesDone;
            s.total = std::max(s.total, s.done);
        }
        uint64_t done = 0, total = 0;
        for (const Step &s : steps_) {
            done += s.done;
            total += s.total;
        }
        // Never goes back: if 50 of 100 bytes grows to 50 of 400, the percentage stays at 50, not
        // 12.5.
        if (total > 0) percent_ = std::max(percent_, std::min(100.0, double(done) * 100.0 / double(total)));
        out.Percent = percent_;
        if (hasBytes) {
            out.BytesDone = done;
            out.BytesTotal = total;
            const Clock::time_point t = now();
            if (!startTime_) {
                // Bytes counted before the first report (files kept from an earlier run) are no measure of
                // the rate: the measure starts here.
                startTime_ = lastTime_ = t;
                startDone_ = lastDone_ = done;
            } else if (t > *lastTime_) {
                const double dt = std::chrono::duration<double>(t - *lastTime_).count();
                // The min stops the unsigned subtraction from wrapping when done has fallen; the
                // rate is then 0.
                const double instant = double(done - std::min(done, lastDone_)) / dt;
                const double since = std::chrono::duration<double>(t - *startTime_).count();
                // Weighs a report by the time it covers: a gap of kSmoothingSeconds gives about
                // 0.63.
                const double alpha = 1.0 - std::exp(-dt / kSmoothingSeconds);
                if (rate_)
                    rate_ = *rate_ + alpha * (instant - *rate_);
                else if (since >= kWarmUpSeconds)
                    rate_ = double(done - std::min(done, startDone_)) / since;
                lastTime_ = t;
                lastDone_ = done;
                // Below one byte per second the division would give a uselessly large estimate, so
                // it is dropped.
                if (rate_ && *rate_ >= 1.0) {
                    const double left = double(total - std::min(total, done)) / *rate_;
                    secondsLeft_ = secondsLeft_ ? *secondsLeft_ + alpha * (left - *secondsLeft_) : left;
                } else {
                    secondsLeft_.reset();
                }
            }
            if (rate_) out.Rate = uint64_t(std::llround(*rate_));
            if (secondsLeft_) out.SecondsLeft = uint64_t(std::llround(*secondsLeft_));
        } else {
            out.BytesDone.reset();
            out.BytesTotal.reset();
            out.Rate.reset();
            out.SecondsLeft.reset();
        }
    }
    // Called without the lock, so a slow receiver does not block other steps.
    if (out_) out_(out);
}
