#pragma once

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace penrova::ui {

// The thread a handler's work runs on while the window waits for it.
class BackgroundWork {
public:
    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork() { Finish(); }

    // From the start of the work until the handler that waits for it goes on.
    bool running() const { return thread_.joinable(); }

    // Blocks until the work has ended and its thread is gone. For the last
    // moment of a process that cannot wait in the event loop any more: the
    // display gone, the session ending now. Call on the thread that waits.
    void Finish()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    template <typename Work>
    friend std::invoke_result_t<Work&> WaitResponsively(BackgroundWork& background, Work&& work);
    std::thread thread_;
};

// Runs work on background's thread and returns its result. Meanwhile this
// thread keeps repainting and answering the desktop, with a busy cursor, but
// delivers no user input: clicks and keys wait until the work is done, so
// handlers still run one after another, in order.
template <typename Work>
std::invoke_result_t<Work&> WaitResponsively(BackgroundWork& background, Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<Result> result;
    QEventLoop loop;
    background.Finish(); // none is left running; a handler waits for its own
    background.thread_ = std::thread([&] {
        result.emplace(work());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns at once when the application is quitting; Finish still waits.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    background.Finish();
    QGuiApplication::restoreOverrideCursor();
    return std::move(*result);
}

} // namespace penrova::ui
