#pragma once

#include <QEventLoop>
#include <QGuiApplication>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace penrova::ui {

// Runs work on a thread of its own and returns its result. Meanwhile this
// thread keeps repainting and answering the desktop, with a busy cursor, but
// delivers no user input: clicks and keys wait until the work is done, so
// handlers still run one after another, in order.
template <typename Work> std::invoke_result_t<Work&> WaitResponsively(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<Result> result;
    QEventLoop loop;
    {
        std::jthread worker([&] {
            result.emplace(work());
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Returns at once when the application is quitting; the join still waits.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QGuiApplication::restoreOverrideCursor();
    return std::move(*result);
}

} // namespace penrova::ui
