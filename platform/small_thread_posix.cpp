#include "platform/small_thread.h"

#include <new>
#include <pthread.h>

namespace penrova::platform {

struct SmallThread::Running {
    pthread_t thread{};
};

void SmallThread::Ended::operator()(Running* running) const
{
    delete running;
}

namespace {

void* Run(void* owned)
{
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(owned));
    (*work)();
    return nullptr;
}

} // namespace

std::optional<SmallThread> SmallThread::Start(std::size_t stackBytes, std::function<void()> work)
{
    // Nothing here throws: short of memory, there is no thread.
    std::unique_ptr<std::function<void()>> owned(new (std::nothrow)
                                                     std::function<void()>(std::move(work)));
    Handle running(new (std::nothrow) Running);
    pthread_attr_t attributes;
    if (!owned || !running || ::pthread_attr_init(&attributes) != 0)
        return std::nullopt;
    ::pthread_attr_setstacksize(&attributes, stackBytes);
    const int error = ::pthread_create(&running->thread, &attributes, Run, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::nullopt;
    owned.release(); // the thread's now
    return SmallThread(std::move(running));
}

void SmallThread::Join()
{
    if (running_)
        ::pthread_join(running_->thread, nullptr);
    running_.reset();
}

void SmallThread::Detach()
{
    if (running_)
        ::pthread_detach(running_->thread);
    running_.reset();
}

} // namespace penrova::platform
