#include "platform/host_limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace penrova::platform {

namespace {

std::optional<quint64> Limit(rlim_t value)
{
    if (value == RLIM_INFINITY)
        return std::nullopt;
    return quint64(value);
}

quint64 OpenDescriptors()
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return 16; // no /proc: a fair guess at a program's own
    quint64 count = 0;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(fds);
    return count > 0 ? count - 1 : 0; // less the one reading the folder
}

quint64 AddressSpaceUsed()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * quint64(::sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace

HostLimits RaiseAndReadLimits()
{
    HostLimits limits;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = files.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                files = raised;
        }
        limits.openFiles = Limit(files.rlim_cur);
    }
    limits.openNow = OpenDescriptors();
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0)
        limits.addressSpace = Limit(space.rlim_cur);
    limits.addressSpaceUsed = AddressSpaceUsed();
    return limits;
}

void ShareOneHeap()
{
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace penrova::platform
