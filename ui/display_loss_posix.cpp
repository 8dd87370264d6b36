#include "ui/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

namespace penrova::ui {

namespace {

// A message handler is a plain function: it finds the watch's call here.
bool watched = false;
std::function<void()>* pending = nullptr; // until it is called
QtMessageHandler previous = nullptr;

bool SaysTheDisplayIsGone(QtMsgType type, const QString& message)
{
    return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previous)
        previous(type, context, message);
    // Qt ends the process right after saying so, on the event loop's thread.
    if (pending && SaysTheDisplayIsGone(type, message) && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        (*std::exchange(pending, nullptr))();
}

} // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> lastMoment)
    : lastMoment_(std::move(lastMoment))
{
    if (watched)
        return;
    watched = watching_ = true;
    pending = &lastMoment_;
    previous = qInstallMessageHandler(Handle);
}

DisplayLossWatch::~DisplayLossWatch()
{
    if (!watching_)
        return;
    qInstallMessageHandler(previous);
    previous = nullptr;
    pending = nullptr;
    watched = false;
}

} // namespace penrova::ui
