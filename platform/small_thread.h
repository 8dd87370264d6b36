#pragma once

// A thread on a stack of the size its work needs, started without throwing.
// Under a limit on address space (ulimit -v) a thread's stack comes out of
// what the devices have, and the system's default is the stack limit, 8 MiB
// as a rule. One file each: small_thread_posix.cpp (pthreads),
// small_thread_windows.cpp (std::thread: Windows limits no address space).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace penrova::platform {

class SmallThread {
public:
    // Runs work on a thread of its own; nothing when no thread could be had
    // (no memory for its stack, ulimit -u).
    static std::optional<SmallThread> Start(std::size_t stackBytes, std::function<void()> work);

    SmallThread(SmallThread&&) noexcept;
    SmallThread& operator=(SmallThread&&) noexcept;
    // Detaches a thread neither joined nor detached.
    ~SmallThread();

    void Join();
    void Detach();

private:
    struct Running; // each system's own
    struct Ended {
        void operator()(Running* running) const;
    };
    using Handle = std::unique_ptr<Running, Ended>;
    explicit SmallThread(Handle running);
    Handle running_;
};

} // namespace penrova::platform
