#include "cli/system/interrupts.h"

#include "cli/system/console.h"

#include <atomic>
#include <mutex>
#include <string>

namespace penrova::cli {

namespace {
std::mutex interruptMutex;
std::function<void(ExitStatus)> firstInterrupt; // guarded by interruptMutex
int interrupts = 0;                             // guarded by interruptMutex
std::atomic<bool> progressShown{false};
} // namespace

void DeliverInterrupt(ExitStatus status, EndAtOnce end, const char* lineEnd, bool echoOff)
{
    // Held while the handler runs, so OnInterrupt({}) returns only once no
    // handler is running and what it refers to may go.
    std::lock_guard lock(interruptMutex);
    if (!firstInterrupt) {
        // Before a run: nothing was sent, so there is nothing to wind down.
        end(status, echoOff ? lineEnd : nullptr);
    }
    if (++interrupts > 1) {
        const std::string line
            = std::string("penrova-cli: stopped at once; devices under way may be half-set")
              + lineEnd;
        end(status, line.c_str());
    }
    firstInterrupt(status);
}

void OnInterrupt(std::function<void(ExitStatus status)> onFirst)
{
    std::lock_guard lock(interruptMutex);
    firstInterrupt = std::move(onFirst);
}

void SetProgressShown(bool shown)
{
    progressShown.store(shown);
}

bool ProgressShown()
{
    return progressShown.load();
}

} // namespace penrova::cli
