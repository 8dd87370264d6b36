#include "platform/host_limits.h"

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

} // namespace penrova::platform
