#include "platform/small_thread.h"

#include <new>
#include <system_error>
#include <thread>

namespace penrova::platform {

struct SmallThread::Running {
    std::thread thread;
};

std::optional<SmallThread> SmallThread::Start(std::size_t, std::function<void()> work)
{
    // Windows limits no process's address space: the system's own stacks.
    try {
        auto running = std::make_unique<Running>();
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

SmallThread::SmallThread(std::unique_ptr<Running> running)
    : running_(std::move(running))
{
}

SmallThread::SmallThread(SmallThread&&) noexcept = default;

SmallThread& SmallThread::operator=(SmallThread&& other) noexcept
{
    if (this != &other) {
        Detach();
        running_ = std::move(other.running_);
    }
    return *this;
}

SmallThread::~SmallThread()
{
    Detach();
}

} // namespace penrova::platform
