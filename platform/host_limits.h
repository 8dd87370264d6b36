#pragma once

// What this process may hold at once: open files and address space. A
// fleet sizes how many devices it keeps in flight from them, as servers
// size their connection pools.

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

} // namespace penrova::platform
