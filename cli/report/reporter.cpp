#include "cli/report/reporter.h"

#include "cli/system/terminal.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

namespace penrova::cli {

namespace {
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr std::size_t kQueueRoom = 1024;
// A thread that has just ended still counts against a limit on processes
// for a moment after it was joined: the lookups' threads, just before.
constexpr int kThreadTries = 20;
constexpr auto kThreadWait = std::chrono::milliseconds(5);
} // namespace

Reporter::Reporter(Output& out, ProgressBar& bar, Hooks hooks)
    : out_(out)
    , bar_(bar)
    , hooks_(std::move(hooks))
{
    for (auto* queue : {&lines_, &notices_, &writing_, &writingNotices_})
        queue->reserve(kQueueRoom);
    for (int tries = 0;; ++tries) {
        try {
            thread_ = std::thread([this] { Work(); });
            return;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::resource_unavailable_try_again || tries == kThreadTries)
                throw;
            std::this_thread::sleep_for(kThreadWait);
        }
    }
}

void Reporter::SayShort()
{
    if (!shortSaid_.exchange(true))
        hooks_.shortOfMemory();
}

template <typename Step> bool Reporter::Retrying(Step step)
{
    return WhenMemoryAllows(step, [this] { SayShort(); });
}

void Reporter::TellLost()
{
    if (!lost_.exchange(true))
        Retrying([this] { hooks_.outputLost(); });
}

void Reporter::Line(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    const bool queued = Retrying([&] {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        queued_ += line.size() + 1;
    });
    if (!queued)
        TellLost();
    wake_.notify_one();
}

void Reporter::Notice(const QByteArray& line)
{
    Retrying([&] {
        std::lock_guard lock(mutex_);
        notices_.push_back(line);
    });
    wake_.notify_one();
}

void Reporter::Finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void Reporter::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] { return !lines_.empty() || !notices_.empty() || finishing_; };
        if (bar_.enabled())
            wake_.wait_for(lock, kRedrawEvery, ready);
        else
            wake_.wait(lock, ready);
        writing_.swap(lines_);
        writingNotices_.swap(notices_);
        const bool wasBacklogged = queued_.exchange(0) > kBacklogBytes;
        lock.unlock();

        if (wasBacklogged)
            hooks_.drained();
        if (!Retrying([this] { Write(); }) || std::exchange(lostNow_, false))
            TellLost();
        writing_.clear();
        writingNotices_.clear();

        lock.lock();
        if (finishing_ && lines_.empty() && notices_.empty()) {
            lock.unlock();
            bar_.Clear();
            return;
        }
        if (!finishing_) {
            lock.unlock();
            try {
                hooks_.drawBar();
            } catch (const std::bad_alloc&) {
                SayShort(); // drawn again next time
            }
            lock.lock();
        }
    }
}

void Reporter::Write()
{
    if (!writing_.empty() || !writingNotices_.empty())
        bar_.Clear();
    for (const QByteArray& notice : writingNotices_) {
        WriteTerminal(notice);
        WriteTerminal("\n");
    }
    writingNotices_.clear();
    if (writing_.empty())
        return;
    batch_.resize(0);
    try {
        for (const QByteArray& line : writing_)
            batch_.append(line).append('\n');
    } catch (const std::bad_alloc&) {
        // No room to join them: each as it is, which takes nothing more.
        SayShort();
        batch_.resize(0);
        const struct Cleared {
            std::vector<QByteArray>& lines;
            ~Cleared() { lines.clear(); } // written or lost, never twice
        } cleared{writing_};
        for (const QByteArray& line : writing_) {
            if (!out_.Write(line) || !out_.Write("\n"))
                lostNow_ = true;
        }
        return;
    }
    writing_.clear(); // written or lost, never twice
    if (!out_.Write(batch_))
        lostNow_ = true;
}

} // namespace penrova::cli
