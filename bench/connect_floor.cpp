// The floor under discover: one non-blocking connect to each address of a
// range at one port, JOBS at a time on epoll, each socket closed as soon as
// the connect ends, refused or made. Nothing is sent.
//
// Usage: bench-connect-floor FIRST COUNT PORT JOBS   (FIRST an IPv4 address)
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    in_addr first{};
    if (argc != 5 || inet_pton(AF_INET, argv[1], &first) != 1) {
        std::fprintf(stderr, "usage: %s FIRST COUNT PORT JOBS\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[2]);
    const int port = std::atoi(argv[3]);
    const int jobs = std::atoi(argv[4]);
    const int poll = epoll_create1(EPOLL_CLOEXEC);
    long next = 0, inFlight = 0, made = 0, refused = 0, other = 0;
    const auto ended = [&](int fd, int error) {
        (error == 0 ? made : error == ECONNREFUSED ? refused : other) += 1;
        close(fd);
    };
    epoll_event events[256];
    while (next < count || inFlight > 0) {
        while (next < count && inFlight < jobs) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(ntohl(first.s_addr) + std::uint32_t(next++));
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 1;
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ended(fd, 0);
            } else if (errno != EINPROGRESS) {
                ended(fd, errno);
            } else {
                epoll_event want{};
                want.events = EPOLLOUT;
                want.data.fd = fd;
                epoll_ctl(poll, EPOLL_CTL_ADD, fd, &want);
                ++inFlight;
            }
        }
        if (inFlight == 0)
            continue;
        const int ready = epoll_wait(poll, events, 256, 1000);
        for (int i = 0; i < ready; ++i) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(events[i].data.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            epoll_ctl(poll, EPOLL_CTL_DEL, events[i].data.fd, nullptr);
            ended(events[i].data.fd, error);
            --inFlight;
        }
    }
    std::printf("%ld connected, %ld refused, %ld other\n", made, refused, other);
    return 0;
}
