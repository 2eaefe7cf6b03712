// Progress reports of long operations. Operations call the ProgressFn on their own thread, throttle
// themselves, never wait on it, and always send done=false with no error; the job frame sends the final
// report.
#pragma once

#include <atomic>
#include <functional>
#include <string>

struct Progress {
    std::string Stage;   // heading of the current step, e.g. "Extracting game files"
    std::string Detail;  // second line: counts, sizes or the current file; may be empty
    double Percent = 0;  // 0..100, not clamped by senders
    bool Done = false;   // true only in the final report of a job
    std::string Error;   // failure message of a final report; left out of the JSON when empty
};

using ProgressFn = std::function<void(const Progress &)>;

// The cancel flag shared with the task that may cancel; any non-zero value means cancel.
using CancelFlag = std::atomic<int>;
