#include "platform/host_limits.h"

#include <cerrno>
#include <cstring>

namespace penrova::platform {

// Windows limits neither open sockets nor address space per process in a
// way a fleet would meet first: its handles run to millions.
HostLimits RaiseAndReadLimits()
{
    return {};
}

std::optional<quint64> AddressSpaceLimit()
{
    return std::nullopt;
}

quint64 AddressSpaceUsed()
{
    return 0;
}

// Its heap reserves address space as it grows, whatever the thread.
void ShareOneHeap()
{
}

// No limit on processes per user: a thread that cannot start wants memory.
QString ThreadStartFailure(int error)
{
    if (error == EAGAIN || error == ENOMEM)
        return QStringLiteral("out of memory on this host");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace penrova::platform
