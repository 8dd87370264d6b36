#pragma once

// What this process may hold at once: open files, address space and
// threads. A fleet sizes how many devices it keeps in flight from them, as
// servers size their connection pools.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace penrova::platform {

struct HostLimits {
    std::optional<quint64> openFiles;    // the limit on open descriptors; none: not limited
    quint64 openNow = 0;                 // descriptors open now
    std::optional<quint64> addressSpace; // bytes (ulimit -v); none: not limited
    quint64 addressSpaceUsed = 0;        // bytes mapped now
};

// Raises the soft open-files limit to the hard one, once, then reads the
// limits as they stand.
HostLimits RaiseAndReadLimits();

// The limit on address space as it stands, and what is mapped now: cheap
// enough for a run to look again as it goes.
std::optional<quint64> AddressSpaceLimit();
quint64 AddressSpaceUsed();

// Every thread of the process allocates from the one heap the first thread
// has. A heap of a thread's own reserves 64 MiB of address space at once,
// as many as a limit on address space leaves room for: what a run could
// hold would then depend on how many threads had run before it, and less
// room would make more devices fit. Call before any thread starts.
void ShareOneHeap();

// Why a thread could not start, given its std::system_error's code: "too
// many processes for this user (ulimit -u)", "out of memory on this host",
// or the error's own words. The system answers EAGAIN alike for a stack it
// could not map and for a limit on processes, so this looks at which it was.
QString ThreadStartFailure(int error);

} // namespace penrova::platform
