#include "cli/terminal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace penrova::cli {

namespace {
std::timed_mutex writing;
std::atomic<bool> ending{false};
} // namespace

void WriteTerminal(QByteArrayView bytes)
{
    std::lock_guard lock(writing);
    if (ending.load())
        return;
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void StopTerminalWrites()
{
    ending.store(true);
    // Left locked: the process ends right after.
    [[maybe_unused]] const bool locked = writing.try_lock_for(std::chrono::milliseconds(100));
}

} // namespace penrova::cli
