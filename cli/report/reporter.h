#pragma once

// The one place that writes a run's report: device lines and the summary on
// standard output, the bar and notices on standard error, on a thread of its
// own, so a reader that stops never stops the devices' clocks. Out of
// memory it says so once, without taking more, and tries again as the
// queue drains: no line is dropped for the want of a few bytes.

#include "cli/report/output.h"
#include "cli/report/progress_bar.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace penrova::cli {

// Report lines may wait this much for a slow reader; past it no device starts.
inline constexpr qsizetype kBacklogBytes = 1 << 20;

inline constexpr std::chrono::milliseconds kMemoryWait{10};
inline constexpr int kMemoryTries = 500; // five seconds for devices ending to free theirs

// Runs step, again and again while this host has not the memory it needs,
// as a device waits out such a want; shortOfMemory (which must not
// allocate) at each want. False when step never went.
template <typename Step, typename Short> bool WhenMemoryAllows(Step step, Short shortOfMemory)
{
    for (int tries = 0;; ++tries) {
        try {
            step();
            return true;
        } catch (const std::bad_alloc&) {
            shortOfMemory();
            if (tries == kMemoryTries)
                return false;
            std::this_thread::sleep_for(kMemoryWait);
        }
    }
}

class Reporter {
public:
    struct Hooks {
        std::function<void()> outputLost;    // a write to standard output failed
        std::function<void()> drained;       // no longer backlogged
        std::function<void()> drawBar;       // time to redraw the bar
        std::function<void()> shortOfMemory; // once; must not allocate
    };

    // Throws std::system_error when its thread cannot start.
    Reporter(Output& out, ProgressBar& bar, Hooks hooks);
    ~Reporter() { Finish(); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Queues a line for standard output (without its end); nothing for an empty one.
    void Line(const QByteArray& line);
    // Queues a line for standard error.
    void Notice(const QByteArray& line);
    bool Backlogged() const { return queued_.load() > kBacklogBytes; }
    // Writes what is queued and ends the thread.
    void Finish();

private:
    void Work();
    void Write();
    // Runs step; out of memory, says so once and tries again for a while.
    // False when it never went.
    template <typename Step> bool Retrying(Step step);
    // The hook that output was lost, once, whatever memory there is.
    void TellLost();
    void SayShort();

    Output& out_;
    ProgressBar& bar_;
    Hooks hooks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Queued, and being written: swapped, so neither allocates once grown.
    std::vector<QByteArray> lines_;
    std::vector<QByteArray> notices_;
    std::vector<QByteArray> writing_;
    std::vector<QByteArray> writingNotices_;
    QByteArray batch_;
    bool lostNow_ = false; // the thread's: a write in Write failed
    std::atomic<qsizetype> queued_{0};
    std::atomic<bool> shortSaid_{false};
    bool finishing_ = false;
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

} // namespace penrova::cli
