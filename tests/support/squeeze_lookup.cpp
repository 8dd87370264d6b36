// Preloaded into penrova-cli by a case: the first name it looks up leaves
// the process no memory to be had, on the thread that looked it up, as a
// host running short at that moment would. Nothing else of the lookup
// changes. Linux only.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

unsigned long long MappedBytes()
{
    char statm[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, statm, sizeof statm - 1);
    ::close(fd);
    return std::strtoull(statm, nullptr, 10) * static_cast<unsigned long long>(::getpagesize());
}

void Squeeze()
{
    // No mapping from here on, and the heap's free room taken.
    const rlimit none{MappedBytes(), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &none);
    while (std::malloc(64)) { }
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** found)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    const int answer = real(node, service, hints, found);
    static std::atomic<bool> squeezed{false};
    if (!squeezed.exchange(true))
        Squeeze();
    return answer;
}
