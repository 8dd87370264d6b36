#include "ui/window_watch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>

#include <windows.h>

namespace penrova::ui {

namespace {

// WM_CLOSE (the close button, Alt+F4, the task bar) goes to the window
// procedure, where Qt turns it into a close held back with the input. A
// window can only be destroyed by the thread that created it, so destroyed
// is never called.
class CloseWatch : public QObject, public QAbstractNativeEventFilter {
public:
    CloseWatch(QWidget& window, WindowWatch watch)
        : QObject(&window)
        , window_(&window)
        , watch_(std::move(watch))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CloseWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG" || !window_ || window_->internalWinId() == 0)
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_CLOSE
            || msg->hwnd != reinterpret_cast<HWND>(window_->internalWinId())
            || !watch_.closeRequested())
            return false;
        *result = 0;
        return true;
    }

private:
    QPointer<QWidget> window_;
    WindowWatch watch_;
};

} // namespace

void WatchWindow(QWidget& window, WindowWatch watch)
{
    new CloseWatch(window, std::move(watch));
}

} // namespace penrova::ui
