#include "ui/window_watch.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace penrova::ui {

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, false, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// X11: the window manager's WM_DELETE_WINDOW message, and the window's own
// DestroyNotify (Qt asks for structure events on every top-level window).
// Nothing is watched under Wayland: no client can destroy another's surface
// there, but a close held back until an error box is up is still lost.
class X11Watch : public QObject, public QAbstractNativeEventFilter {
public:
    X11Watch(QWidget& window, WindowWatch watch, xcb_connection_t* connection)
        : QObject(&window)
        , window_(&window)
        , watch_(std::move(watch))
        , protocols_(Atom(connection, "WM_PROTOCOLS"))
        , deleteWindow_(Atom(connection, "WM_DELETE_WINDOW"))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11Watch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // Once Qt destroys the window itself, the widget names no window any
        // more; internalWinId, unlike winId, never creates one.
        if (eventType != "xcb_generic_event_t" || !window_ || window_->internalWinId() == 0)
            return false;
        const auto own = xcb_window_t(window_->internalWinId());
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            return client->window == own && client->format == 32 && client->type == protocols_
                   && client->data.data32[0] == deleteWindow_ && watch_.closeRequested();
        }
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == own)
                // Not from inside Qt's event handling: the window may close in response.
                QTimer::singleShot(0, this, [this] { watch_.destroyed(); });
            return false;
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> window_;
    WindowWatch watch_;
    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
};

} // namespace

void WatchWindow(QWidget& window, WindowWatch watch)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        new X11Watch(window, std::move(watch), x11->connection());
}

} // namespace penrova::ui
