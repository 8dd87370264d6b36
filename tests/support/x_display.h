#pragma once

// A real X server for one test (Xvfb), with a window manager when the test
// needs one (openbox), and the window in a process of its own on it
// (tests/window_driver.cpp), driven as an operator would: xdotool moves the
// pointer, clicks and presses keys, and the X server says which cursor it
// shows and whether a window is on screen.

#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <optional>

using Display = struct _XDisplay;

namespace penrova::test {

// Centres of the window's controls, in the window.
namespace at {
inline constexpr QPoint kLogin{397, 92};
inline constexpr QPoint kSetMode{407, 178};
inline constexpr QPoint kFlagPL{390, 29};
inline constexpr QPoint kFlagEng{437, 29};
inline constexpr QPoint kAddress{206, 41};
inline constexpr QPoint kLog{233, 279};
inline constexpr QPoint kBackground{330, 138}; // between the password box and the IR Cut box
} // namespace at

class XDisplay {
public:
    explicit XDisplay(bool windowManager);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Why this display cannot be used (a tool missing, a server that did not
    // start); empty when it can.
    const QString& unusable() const { return unusable_; }

    // The environment of a program shown here: xcb on this display, cursors
    // from the X server's own font (no theme), so each shape is one image.
    QProcessEnvironment environment() const;

    bool xdotool(const QStringList& arguments);
    bool pointAt(WId window, QPoint at);
    bool click(WId window, QPoint at);

    // Ends the X server, as a display that goes away does (this side's own
    // connection first, which would otherwise end the test).
    void endServer();

    // The cursor shown where the pointer is: its size, hot spot and pixels.
    QByteArray cursor();
    // Waits up to ms for the cursor to satisfy done; the last one seen.
    template <typename Done> QByteArray waitForCursor(Done done, int ms = 10000);
    // The window exists and is on screen.
    bool viewable(WId window);

private:
    bool startWindowManager();

    QString unusable_;
    QTemporaryDir home_;
    QProcess server_;
    QProcess windowManager_;
    QString name_; // ":N"
    Display* x_ = nullptr;
};

// The window started by tests/window_driver.cpp on display, in a process of
// its own, behind wrapper (a command that runs it somewhere else) if any.
class DrivenWindow {
public:
    struct Box {
        WId id = 0;
        QPoint ok; // its OK button, in the box
        QString text;
    };

    DrivenWindow(const XDisplay& display, const QStringList& arguments,
                 const QStringList& wrapper = {});
    ~DrivenWindow();

    // The window's X id once it is on screen; 0 when it never was.
    WId waitForWindow(int ms = 15000);
    // The next message box, once it is on screen.
    std::optional<Box> waitForBox(int ms = 15000);
    // True when the process ended by itself within ms, with status 0.
    bool waitForExit(int ms);
    // Its exit status once it ended by itself within ms; nothing when it did
    // not (still running, or ended by a signal).
    std::optional<int> waitForStatus(int ms);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Sends it a signal and waits until it is taken, so that the next one is a signal of
    // its own; false when it cannot be sent or is never taken.
    bool signal(int number);
    // Every line it printed so far.
    QStringList lines();
    // Every line it wrote to standard error so far.
    QStringList errors();
    // The log, as it printed it once its message loop ended.
    QStringList log();

private:
    std::optional<QString> waitForLine(const QString& prefix, int ms);

    QProcess process_;
    QStringList lines_;
    QStringList errors_;
    QByteArray partialError_;
    qsizetype read_ = 0; // lines_ already handed out by waitForLine
};

template <typename Done> QByteArray XDisplay::waitForCursor(Done done, int ms)
{
    QByteArray seen;
    for (int waited = 0; waited <= ms; waited += 20) {
        seen = cursor();
        if (done(seen))
            break;
        QThread::msleep(20);
    }
    return seen;
}

} // namespace penrova::test
