#include "platform/host_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// memory or processes have run out.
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

// The number after "Name:" in a status, or -1.
long long StatusField(const char* status, const char* name, int base = 10)
{
    const char* at = std::strstr(status, name);
    if (!at)
        return -1;
    char* end = nullptr;
    const long long value = std::strtoll(at + std::strlen(name), &end, base);
    return end == at + std::strlen(name) ? -1 : value;
}

// The kernel lets the root user, and a process that may raise its limits,
// start processes past RLIMIT_NPROC.
bool ExemptFromProcessLimit()
{
    if (::getuid() == 0)
        return true;
    char status[4096];
    if (!ReadStatus("/proc/self/status", status, sizeof status))
        return false;
    const long long effective = StatusField(status, "\nCapEff:", 16);
    constexpr long long kSysAdmin = 1LL << 21;
    constexpr long long kSysResource = 1LL << 24;
    return effective > 0 && (effective & (kSysAdmin | kSysResource)) != 0;
}

// What the kernel counts against RLIMIT_NPROC: the threads of every process
// whose real user is this one.
quint64 TasksOfThisUser()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    const long long uid = ::getuid();
    quint64 tasks = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[sizeof "/proc//status" + sizeof entry->d_name];
        std::snprintf(path, sizeof path, "/proc/%s/status", entry->d_name);
        char status[4096];
        if (!ReadStatus(path, status, sizeof status))
            continue;
        // "Uid:" gives the real, effective, saved and file-system ones, in that order.
        if (StatusField(status, "\nUid:") == uid)
            tasks += quint64(std::max(0LL, StatusField(status, "\nThreads:")));
    }
    ::closedir(proc);
    return tasks;
}

bool AtProcessLimit()
{
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) != 0 || processes.rlim_cur == RLIM_INFINITY
        || ExemptFromProcessLimit())
        return false;
    return TasksOfThisUser() >= quint64(processes.rlim_cur);
}

// Whether a thread's stack could be mapped now.
bool StackFits()
{
    std::size_t size = 8 << 20;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &size);
        ::pthread_attr_destroy(&attributes);
    }
    void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    ::munmap(stack, size);
    return true;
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

QString ThreadStartFailure(int error)
{
    if (error == EAGAIN) {
        if (AtProcessLimit())
            return QStringLiteral("too many processes for this user (ulimit -u)");
        if (!StackFits())
            error = ENOMEM;
    }
    if (error == ENOMEM)
        return QStringLiteral("out of memory on this host");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace penrova::platform
