// Progress reports of long operations. Operations call the ProgressFn on their own thread, throttle
// themselves, never wait on it, and always send done=false with no error; the job frame sends the final
// report. JobProgress turns the reports of a job's steps into one whole-job progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct Progress {
    std::string Stage{};   // heading of the current step, e.g. "Extracting game files"
    std::string Detail{};  // second line: counts, sizes or the current file; may be empty
    double Percent = 0;    // 0..100, not clamped by senders
    bool Done = false;     // true only in the final report of a job
    std::string Error{};   // failure message of a final report; left out of the JSON when empty
    // Members after the documented ones, each left out of the JSON when it does not apply:
    bool Cancelled = false;                 // "cancelled": the final report of a job the player cancelled
    std::optional<uint64_t> BytesDone{};    // "bytes_done": of copying, extracting, downloading, installing
    std::optional<uint64_t> BytesTotal{};   // "bytes_total"
    std::optional<uint64_t> Rate{};         // "rate": bytes per second, smoothed, once it can be estimated
    std::optional<uint64_t> SecondsLeft{};  // "seconds_left": smoothed, once it can be estimated
};

using ProgressFn = std::function<void(const Progress &)>;

// The cancel flag shared with the task that may cancel; any non-zero value means cancel.
using CancelFlag = std::atomic<int>;

// One progress for a job made of steps that each move bytes (copy the game files, download a package,
// install it): each step reports its own bytes; the job's reports carry the bytes of the whole job, a
// percent of the whole job weighted by bytes that never goes back, and, once they can be estimated, a
// smoothed rate and time left. Reports of a step without bytes keep the whole job's percent.
class JobProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit JobProgress(ProgressFn out, std::function<Clock::time_point()> now = {});

    // Adds a step expected to move about `plannedBytes`; the bytes_total of its reports replaces that.
    // Steps run in the order they were added: a report of one counts every earlier step as complete.
    size_t addStep(uint64_t plannedBytes);
    // Changes the plan of a step that has not reported yet.
    void plan(size_t step, uint64_t plannedBytes);
    // The ProgressFn of a step.
    ProgressFn reporter(size_t step);

    // Seconds the rate is measured over before a first estimate, and the smoothing's time constant.
    static constexpr double kWarmUpSeconds = 1.0;
    static constexpr double kSmoothingSeconds = 3.0;

private:
    struct Step {
        uint64_t done = 0;
        uint64_t total = 0;
    };
    void send(size_t step, const Progress &p);
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    ProgressFn out_;
    std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::vector<Step> steps_;
    double percent_ = 0;  // the highest percent sent
    // The rate: the first byte report starts the measure; the estimate is smoothed exponentially.
    std::optional<Clock::time_point> lastTime_;
    uint64_t lastDone_ = 0;
    std::optional<Clock::time_point> startTime_;
    uint64_t startDone_ = 0;
    std::optional<double> rate_;
    std::optional<double> secondsLeft_;
};
