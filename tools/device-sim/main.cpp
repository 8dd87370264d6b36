// penrova-device-sim: devices Penrova can log in to and command, for tests and demos.
#include "config.h"
#include "device.h"
#include "server.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("penrova-device-sim");
#ifdef SIGPIPE
    // A reader that stops reading stdout must not kill the device.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    Config config;
    if (const auto exitCode = parseOptions(QCoreApplication::arguments(), config))
        return *exitCode;
    raiseDescriptorLimit();

    // Each device is a Device (its state) behind a Server (its socket and recording).
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Server>> servers;
    devices.reserve(size_t(config.devices.size()));
    servers.reserve(size_t(config.devices.size()));
    Listeners listeners;
    QByteArray addressLines;
    for (const DeviceSetup& setup : std::as_const(config.devices)) {
        devices.push_back(std::make_unique<Device>(config, setup));
        servers.push_back(std::make_unique<Server>(*devices.back()));
        QString error;
        if (!servers.back()->listen(error) || !listeners.add(*servers.back(), error)) {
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
    return app.exec();
}
