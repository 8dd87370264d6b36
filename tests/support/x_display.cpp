#include "tests/support/x_display.h"

#include "tests/support/basics.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <csignal>
#include <cstdio>

#include <sys/types.h>

namespace penrova::test {

namespace {

// A window that went away between two questions is an answer, not a reason
// to end the test process (Xlib's own handler exits).
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

QString Missing(const QStringList& tools)
{
    QStringList missing;
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing.isEmpty()
               ? QString()
               : QStringLiteral("not installed: ") + missing.join(QLatin1String(", "));
}

} // namespace

XDisplay::XDisplay(bool windowManager)
{
    QStringList tools{"Xvfb", "xdotool"};
    if (windowManager)
        tools << "openbox";
    unusable_ = Missing(tools);
    if (!unusable_.isEmpty())
        return;
    // Xvfb picks a free display and prints its number once it accepts clients.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const QDeadlineTimer deadline(20000);
    while (!server_.canReadLine() && server_.state() != QProcess::NotRunning
           && !deadline.hasExpired())
        server_.waitForReadyRead(100);
    const QByteArray number = server_.readLine().trimmed();
    if (number.isEmpty()) {
        unusable_ = QStringLiteral("Xvfb did not start: ")
                    + QString::fromLocal8Bit(server_.readAllStandardError());
        return;
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(number);
    XSetErrorHandler(IgnoreXErrors);
    x_ = XOpenDisplay(name_.toLatin1().constData());
    if (!x_) {
        unusable_ = QStringLiteral("cannot connect to Xvfb on ") + name_;
        return;
    }
    if (windowManager && !startWindowManager())
        unusable_ = QStringLiteral("openbox did not take the display: ")
                    + QString::fromLocal8Bit(windowManager_.readAllStandardError());
}

XDisplay::~XDisplay()
{
    if (x_)
        XCloseDisplay(x_);
    for (QProcess* process : {&windowManager_, &server_}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }
}

bool XDisplay::startWindowManager()
{
    // Its stock configuration: Alt+F4 closes the focused window.
    QProcessEnvironment environment = this->environment();
    environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    windowManager_.setProcessEnvironment(environment);
    windowManager_.start("openbox", {"--sm-disable"});
    // A window manager announces itself on the root window.
    const Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
    for (int waited = 0; waited < 20000; waited += 50) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(x_, DefaultRootWindow(x_), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &items, &after, &data)
                               == Success
                           && items == 1;
        if (data)
            XFree(data);
        if (found)
            return true;
        if (windowManager_.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

void XDisplay::endServer()
{
    if (x_)
        XCloseDisplay(std::exchange(x_, nullptr));
    if (server_.state() != QProcess::NotRunning) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

QProcessEnvironment XDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XCURSOR_PATH", home_.filePath("no-cursor-themes"));
    environment.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
    const QString runtime = home_.filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    // libxkbcommon-x11 strndup()s atom names that end where X11's reply ends,
    // with no NUL: legal, but AddressSanitizer's strict string checks call it
    // an overflow, in a library that is not ours.
    if (environment.contains("ASAN_OPTIONS")) {
        environment.insert("ASAN_OPTIONS",
                           environment.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        environment.insert("LSAN_OPTIONS", "suppressions=" PENROVA_XCB_LEAK_SUPPRESSIONS);
    }
    return environment;
}

bool XDisplay::xdotool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("xdotool", arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

bool XDisplay::pointAt(WId window, QPoint at)
{
    return xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
                    QString::number(at.y())});
}

bool XDisplay::click(WId window, QPoint at)
{
    return xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
                    QString::number(at.y()), "click", "1"});
}

QByteArray XDisplay::cursor()
{
    if (!x_)
        return {};
    XSync(x_, False);
    XFixesCursorImage* image = XFixesGetCursorImage(x_);
    if (!image)
        return {};
    QByteArray shape;
    for (const int value :
         {int(image->width), int(image->height), int(image->xhot), int(image->yhot)})
        shape += QByteArray::number(value) + ' ';
    for (int i = 0; i < image->width * image->height; ++i)
        shape += QByteArray::number(qulonglong(image->pixels[i]), 16) + ' ';
    XFree(image);
    return shape;
}

bool XDisplay::viewable(WId window)
{
    if (!x_)
        return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x_, Window(window), &attributes) != 0
           && attributes.map_state == IsViewable;
}

DrivenWindow::DrivenWindow(const XDisplay& display, const QStringList& arguments,
                           const QStringList& wrapper)
{
    QStringList command = wrapper;
    command << QStringLiteral(PENROVA_WINDOW_DRIVER) << arguments;
    process_.setProcessEnvironment(display.environment());
    process_.start(command.takeFirst(), command);
}

DrivenWindow::~DrivenWindow()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // What it said on standard error, for whoever reads the test's output.
    for (const QString& line : errors())
        std::fprintf(stderr, "window_driver: %s\n", line.toLocal8Bit().constData());
}

QStringList DrivenWindow::errors()
{
    partialError_ += process_.readAllStandardError();
    for (qsizetype end; (end = partialError_.indexOf('\n')) >= 0;) {
        errors_ << QString::fromLocal8Bit(partialError_.first(end));
        partialError_.remove(0, end + 1);
    }
    return errors_;
}

bool DrivenWindow::signal(int number)
{
    return process_.processId() > 0 && ::kill(pid_t(process_.processId()), number) == 0
           && SignalsTaken(process_.processId(), 5000);
}

std::optional<int> DrivenWindow::waitForStatus(int ms)
{
    const bool ended = process_.waitForFinished(ms);
    lines_ += QString::fromUtf8(process_.readAllStandardOutput())
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!ended || process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

QStringList DrivenWindow::lines()
{
    while (process_.canReadLine())
        lines_ << QString::fromUtf8(process_.readLine()).chopped(1);
    return lines_;
}

std::optional<QString> DrivenWindow::waitForLine(const QString& prefix, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const QStringList all = lines();
        for (; read_ < all.size(); ++read_) {
            if (all[read_].startsWith(prefix))
                return all[read_++].mid(prefix.size());
        }
        if (deadline.hasExpired())
            return std::nullopt;
        if (!process_.waitForReadyRead(50) && process_.state() == QProcess::NotRunning
            && !process_.canReadLine())
            return std::nullopt;
    }
}

WId DrivenWindow::waitForWindow(int ms)
{
    const auto id = waitForLine(QStringLiteral("window "), ms);
    return id ? WId(id->toULongLong()) : 0;
}

std::optional<DrivenWindow::Box> DrivenWindow::waitForBox(int ms)
{
    const auto line = waitForLine(QStringLiteral("box "), ms);
    if (!line)
        return std::nullopt;
    // ID X Y TEXT
    const QStringList parts = line->split(QLatin1Char(' '));
    if (parts.size() < 4)
        return std::nullopt;
    return Box{WId(parts[0].toULongLong()), QPoint(parts[1].toInt(), parts[2].toInt()),
               parts.mid(3).join(QLatin1Char(' '))};
}

bool DrivenWindow::waitForExit(int ms)
{
    return waitForStatus(ms) == 0;
}

QStringList DrivenWindow::log()
{
    QStringList log;
    for (const QString& line : lines()) {
        if (line.startsWith(QLatin1String("log ")))
            log << line.mid(4);
    }
    return log;
}

} // namespace penrova::test
