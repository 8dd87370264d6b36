#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace penrova::cli {

namespace {

// Lock-free atomics are all a handler may touch.
std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal)
{
    if (signalCount.fetch_add(1) > 0) {
        static constexpr char kNote[] = "\npenrova-cli: stopped at once\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
        ::_exit(128 + signal);
    }
    firstSignal.store(signal);
}

} // namespace

void InstallInterruptHandlers()
{
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so a write to stdout in progress is not cut short.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal()
{
    return firstSignal.load();
}

} // namespace penrova::cli
