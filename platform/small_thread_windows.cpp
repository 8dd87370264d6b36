#include "platform/small_thread.h"

#include <new>
#include <system_error>
#include <thread>

namespace penrova::platform {

struct SmallThread::Running {
    std::thread thread;
};

void SmallThread::Ended::operator()(Running* running) const
{
    delete running;
}

std::optional<SmallThread> SmallThread::Start(std::size_t, std::function<void()> work)
{
    // Windows limits no process's address space: the system's own stacks.
    try {
        Handle running(new Running);
        running->thread = std::thread(std::move(work));
        return SmallThread(std::move(running));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

void SmallThread::Join()
{
    if (running_)
        running_->thread.join();
    running_.reset();
}

void SmallThread::Detach()
{
    if (running_)
        running_->thread.detach();
    running_.reset();
}

} // namespace penrova::platform
