// penrova-device-sim: a device Penrova can log in to and command, for tests and demos.
#include "config.h"
#include "device.h"
#include "server.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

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

    Device device(config);
    Server server(config, device);
    QString error;
    if (!server.listen(error)) {
        std::fprintf(stderr, "penrova-device-sim: %s\n", qPrintable(error));
        return 1;
    }
    // Tests wait for this line before connecting; it is printed even with --quiet.
    std::printf("%s\n", server.addressLine().constData());
    std::fflush(stdout);
    setQuiet(config.quiet);
    return app.exec();
}
