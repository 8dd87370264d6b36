#include "cli/system/terminal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

namespace penrova::cli {

namespace {
std::timed_mutex writing;
std::atomic<bool> ending{false};
bool held = false; // by the signal watcher, across a stop
} // namespace

void WriteTerminal(QByteArrayView bytes)
{
    std::lock_guard lock(writing);
    if (ending.load())
        return;
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void HoldTerminalWrites()
{
    [[maybe_unused]] const bool locked = writing.try_lock_for(std::chrono::milliseconds(100));
    held = locked;
}

void ReleaseTerminalWrites()
{
    if (std::exchange(held, false))
        writing.unlock();
}

void StopTerminalWrites()
{
    ending.store(true);
    // Left locked: the process ends right after.
    [[maybe_unused]] const bool locked = writing.try_lock_for(std::chrono::milliseconds(100));
}

} // namespace penrova::cli
