#include "platform/small_thread.h"

namespace penrova::platform {

SmallThread::SmallThread(Handle running)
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
