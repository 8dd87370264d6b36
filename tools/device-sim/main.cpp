// penrova-device-sim: devices Penrova can log in to and command, for tests and demos.
#include "config.h"
#include "device.h"
#include "loop.h"
#include "server.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("penrova-device-sim");
    // A reader that stops reading stdout must not kill the device.
    std::signal(SIGPIPE, SIG_IGN);

    Config config;
    if (const auto exitCode = parseOptions(QCoreApplication::arguments(), config))
        return *exitCode;
    raiseDescriptorLimit();

    // One thread, one epoll set for every device and connection. The loop goes last, so
    // every timer and descriptor has gone before it.
    EventLoop loop;
    if (!loop.error().empty()) {
        std::fprintf(stderr, "penrova-device-sim: %s\n", loop.error().c_str());
        return 1;
    }
    AcceptPause pause(loop);

    // Each device is a Device (its state) behind a Server (its socket and recording).
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Server>> servers;
    devices.reserve(size_t(config.devices.size()));
    servers.reserve(size_t(config.devices.size()));
    QByteArray addressLines;
    for (const DeviceSetup& setup : std::as_const(config.devices)) {
        devices.push_back(std::make_unique<Device>(config, setup));
        servers.push_back(std::make_unique<Server>(loop, pause, *devices.back()));
        QString error;
        if (!servers.back()->listen(error)) {
            std::fprintf(stderr, "penrova-device-sim: %s\n", qPrintable(error));
            return 1;
        }
        const QByteArray address = servers.back()->addressLine();
        if (config.devices.size() > 1)
            devices.back()->setPrefix(address + ' ');
        addressLines += address + '\n';
    }
    // Tests wait for these lines before connecting; they are printed even with --quiet,
    // all at once, before any request line.
    std::fwrite(addressLines.constData(), 1, size_t(addressLines.size()), stdout);
    std::fflush(stdout);
    setQuiet(config.quiet);

    // Asked with SIGUSR1, every device first takes in all that waits, then answers: a
    // client that has ended finds every connection it made counted.
    loop.onUser1([&servers] {
        for (const std::unique_ptr<Server>& server : servers)
            server->takeInAll();
        for (const std::unique_ptr<Server>& server : servers)
            server->reportIntake();
    });

    if (loop.run() == 0) {
        std::perror("penrova-device-sim: epoll_wait");
        return 1;
    }
    if (config.stats) {
        std::uint64_t requests = 0;
        for (const std::unique_ptr<Server>& server : servers)
            requests += server->requestsRead();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "penrova-device-sim: %llu requests, %.3f s user, %.3f s system\n",
                     static_cast<unsigned long long>(requests), seconds(usage.ru_utime),
                     seconds(usage.ru_stime));
    }
    return 0;
}
