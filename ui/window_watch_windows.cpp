#include "ui/window_watch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <windows.h>

namespace penrova::ui {

namespace {

// WM_CLOSE (the close button, Alt+F4, the task bar, taskkill without /F) goes
// to the window procedure, where Qt turns it into a close held back with the
// input. A window can only be destroyed by the thread that created it, so
// destroyed is never called.
//
// A logoff or shutdown first asks every window (WM_QUERYENDSESSION): one that
// answers FALSE, with a reason given, holds the session until it closes or the
// user goes on without it. Then WM_ENDSESSION says the session ends, and the
// process with it once the message is answered.
class CloseWatch : public QObject, public QAbstractNativeEventFilter {
public:
    CloseWatch(QWidget& window, WindowWatch watch)
        : QObject(&window)
        , window_(&window)
        , watch_(std::move(watch))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        window.installEventFilter(this);
    }
    ~CloseWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG" || !window_ || window_->internalWinId() == 0)
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        const auto own = reinterpret_cast<HWND>(window_->internalWinId());
        if (msg->hwnd != own)
            return false;
        switch (msg->message) {
        case WM_CLOSE:
            if (!watch_.closeRequested())
                return false;
            *result = 0;
            return true;
        case WM_QUERYENDSESSION: {
            const QString reason = watch_.sessionEnding();
            if (reason.isEmpty())
                return false;
            held_ = ShutdownBlockReasonCreate(own, reinterpret_cast<LPCWSTR>(reason.utf16()));
            *result = FALSE;
            return true;
        }
        case WM_ENDSESSION:
            if (msg->wParam)
                watch_.sessionEnds();
            return false; // Qt's own handling follows: the application quits
        default:
            return false;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The work that held the session is done once the window goes.
        if (watched == window_ && event->type() == QEvent::Hide && held_) {
            ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window_->internalWinId()));
            held_ = false;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    WindowWatch watch_;
    bool held_ = false;
};

} // namespace

void WatchWindow(QWidget& window, WindowWatch watch)
{
    new CloseWatch(window, std::move(watch));
}

} // namespace penrova::ui
