#pragma once

// What the window system tells the window that Qt would act on too late, or
// not at all, while a handler waits: Qt holds a close request back with the
// input until the wait ends, then drops it if an error box is up by then; on
// X11 another program may destroy the window without asking it to close; and
// on Windows a logoff or shutdown would take the process away under it.

#include <QWidget>

#include <functional>

namespace penrova::ui {

struct WindowWatch {
    // The window system asks the window to close (the window manager's close
    // button or Alt+F4). Returns true when it took the request: Qt then never
    // sees it.
    std::function<bool()> closeRequested;
    // Another program destroyed the window; called from the event loop.
    // Never where no other program can do that.
    std::function<void()> destroyed;
    // Windows: a logoff or shutdown asks whether it may go on. Returns the
    // reason to hold the session for, shown to the user until the window
    // closes; empty to let it go on.
    std::function<QString()> sessionEnding;
    // Windows: the session ends now, held or not; the process ends soon after
    // this returns.
    std::function<void()> sessionEnds;
};

// Watches for window's requests as long as window lives.
void WatchWindow(QWidget& window, WindowWatch watch);

} // namespace penrova::ui
