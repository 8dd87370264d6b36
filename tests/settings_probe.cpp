// Reads or writes config.ini in a process of its own, so the settings-file
// tests can run it as another user or under resource limits.
//
//   settings_probe read PATH            prints the stored language
//   settings_probe write PATH VALUE     prints "written" or the error raised
//   settings_probe window PATH          starts the window on PATH; prints
//                                       "window" or each error box's text
// --ignore-sigxfsz first makes a write past the file size limit fail with an
// error instead of ending the process.

#include "platform/ini_file.h"
#include "platform/platform_error.h"
#include "ui/Penrova.h"
#include "ui/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace penrova;

namespace {

void Print(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int Window(int argc, char** argv, const QString& path)
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    // Answers each error box, noting its text.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Print(QStringLiteral("box: ") + box->text());
            box->accept();
        }
    });
    closer.start(20);
    const auto window = ui::CreateMainWindow(path);
    if (window)
        Print(QStringLiteral("window"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--ignore-sigxfsz") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        ++first;
    }
    if (argc - first < 2) {
        std::fprintf(stderr,
                     "usage: settings_probe [--ignore-sigxfsz] read|write|window PATH [VALUE]\n");
        return 2;
    }
    const char* verb = argv[first];
    const QString path = QString::fromLocal8Bit(argv[first + 1]);
    platform::IniFile ini(path);

    if (std::strcmp(verb, "read") == 0) {
        Print(ini.ReadString(QStringLiteral("Settings"), QStringLiteral("Language"),
                             QStringLiteral("EN")));
        return 0;
    }
    if (std::strcmp(verb, "write") == 0 && argc - first == 3) {
        try {
            ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Language"),
                            QString::fromLocal8Bit(argv[first + 2]));
            Print(QStringLiteral("written"));
        } catch (const platform::PlatformError& error) {
            Print(error.message());
        }
        return 0;
    }
    if (std::strcmp(verb, "window") == 0)
        return Window(argc, argv, path);
    std::fprintf(stderr, "unknown command %s\n", verb);
    return 2;
}
