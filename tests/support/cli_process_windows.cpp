// Signals on Windows: Ctrl+C on the program's console, through a helper
// (tests/windows/ctrl_c.cpp) that joins that console to press it.
#include "tests/support/cli_run.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <windows.h>

namespace penrova::test {

void SendSignal(const QProcess& process, int signal)
{
    if (signal != SIGINT) {
        // Ctrl+Break would do for the others on Windows, but Wine cannot raise it.
        ADD_FAILURE() << "only Ctrl+C reaches a console program from outside here";
        return;
    }
    const int status
        = QProcess::execute(QStringLiteral(PENROVA_CTRL_C), {QString::number(process.processId())});
    EXPECT_EQ(status, 0) << "penrova-ctrl-c: 3 no console to join, 4 no Ctrl+C, 5 a shared console";
}

} // namespace penrova::test
