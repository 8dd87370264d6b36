#include "platform/host_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// A file of /proc, read into buffer without allocating: this runs when
// memory may have run out.
bool ReadStatus(const char* path, char* buffer, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    for (ssize_t n = 0; got + 1 < size; got += std::size_t(n)) {
        n = ::read(fd, buffer + got, size - 1 - got);
        if (n <= 0)
            break;
    }
    ::close(fd);
    buffer[got] = '\0';
    return got > 0;
}

} // namespace

std::optional<quint64> AddressSpaceLimit()
{
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) != 0)
        return std::nullopt;
    return Limit(space.rlim_cur);
}

quint64 AddressSpaceUsed()
{
    // Read without allocating: this is looked at when memory may have run out.
    char statm[256];
    if (!ReadStatus("/proc/self/statm", statm, sizeof statm))
        return 0;
    return quint64(std::strtoull(statm, nullptr, 10)) * quint64(::sysconf(_SC_PAGESIZE));
}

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
    limits.addressSpace = AddressSpaceLimit();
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
