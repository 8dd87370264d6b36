// The window from outside, on a real X server: a close from the window manager
// while a mode sequence waits for a slow device, and the window destroyed by
// another program. Either way the sequence runs to its end (no device is left
// half-set), then the window closes and the process ends.

#include "tests/support/basics.h"
#include "tests/support/device_sim.h"
#include "tests/support/x_display.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penrova::test;

namespace {

// Every reply comes this late: a sequence of mode 3 (8 commands) takes about 5 s.
constexpr int kLatencyMs = 600;

struct SequenceCase {
    const char* name;
    int failingCommand; // 0: none fails
    int commands;       // what the device gets in all
};

// Mode 3 sends four rounds; command 3 failing ends it after round 2.
const SequenceCase kSequences[] = {
    {"a sequence that succeeds", 0, 8},
    {"a sequence that fails", 3, 4},
};

class WindowFromOutside : public ::testing::Test {
protected:
    // The window on display, talking to a slow device; logged in through it.
    void open(XDisplay& display, const SequenceCase& sequence)
    {
        QStringList faults{"--latency", QString::number(kLatencyMs)};
        if (sequence.failingCommand)
            faults << "--fail-command" << QString::number(sequence.failingCommand);
        sim_.emplace(faults);
        QFile settings(dir_.filePath("config.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Settings]\nLanguage=EN\n");
        settings.close();
        window_.emplace(display, QStringList{"--address", sim_->address(), "--user",
                                             DeviceSim::kUser, "--password", DeviceSim::kPassword,
                                             "--mode", "3", settings.fileName()});
        id_ = window_->waitForWindow();
        ASSERT_NE(id_, 0u) << "the window never showed";

        ASSERT_TRUE(display.pointAt(id_, at::kBackground));
        idle_ = display.cursor();
        ASSERT_TRUE(display.click(id_, at::kLogin));
        busy_ = display.waitForCursor([&](const QByteArray& c) { return c != idle_; });
        ASSERT_NE(busy_, idle_) << "no busy cursor while the login waits";
        ASSERT_EQ(display.waitForCursor([&](const QByteArray& c) { return c == idle_; }), idle_)
            << "the login never ended";
    }

    // Presses Set mode and returns once the device has the first command.
    void startSequence(XDisplay& display)
    {
        ASSERT_TRUE(display.click(id_, at::kSetMode));
        ASSERT_TRUE(WaitUntil([&] { return !sim_->commands().isEmpty(); }, 10000, 20))
            << "Set mode sent nothing";
    }

    QTemporaryDir dir_;
    std::optional<DeviceSim> sim_;
    std::optional<DrivenWindow> window_;
    WId id_ = 0;
    QByteArray idle_; // the cursor over the window when nothing runs
    QByteArray busy_; // and while a login waits
};

TEST_F(WindowFromOutside, AltF4DuringASequenceClosesTheWindowOnceItEndsItsBoxIncluded)
{
    for (const SequenceCase& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        XDisplay display(true);
        if (!display.unusable().isEmpty())
            GTEST_SKIP() << display.unusable().toStdString();
        open(display, sequence);
        startSequence(display);
        ASSERT_TRUE(display.xdotool({"key", "alt+F4"}));

        // The close is heard and waits: the window stays, busy wherever the
        // pointer is, and the device gets the rest of the sequence.
        QThread::msleep(100);
        for (const QPoint point :
             {at::kFlagPL, at::kAddress, at::kLog, at::kSetMode, at::kBackground}) {
            ASSERT_TRUE(display.pointAt(id_, point));
            EXPECT_EQ(display.cursor(), busy_) << "at " << point.x() << ", " << point.y();
        }
        EXPECT_TRUE(display.viewable(id_));
        EXPECT_LT(sim_->commands().size(), sequence.commands) << "looked too late";

        if (sequence.failingCommand) {
            const auto box = window_->waitForBox();
            ASSERT_TRUE(box) << "no error box";
            EXPECT_EQ(box->text, "An error occurred!");
            EXPECT_TRUE(display.viewable(id_)) << "closed under its error box";
            ASSERT_TRUE(display.click(box->id, box->ok));
        }
        EXPECT_TRUE(window_->waitForExit(15000)) << window_->lines().join('|').toStdString();
        EXPECT_EQ(sim_->commands().size(), sequence.commands);
        const QStringList log = window_->log();
        ASSERT_EQ(log.size(), sequence.failingCommand ? 2 : 3) << log.join('|').toStdString();
        EXPECT_TRUE(log[1].startsWith("LOGIN OK"));
        if (!sequence.failingCommand) {
            EXPECT_EQ(log[2], "Mode set: 3 - LED I operating, steady ON");
        }
    }
}

TEST_F(WindowFromOutside, AWindowDestroyedByAnotherProgramEndsTheProcessOnceTheSequenceEnds)
{
    for (const SequenceCase& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        XDisplay display(false); // nobody to ask the window to close first
        if (!display.unusable().isEmpty())
            GTEST_SKIP() << display.unusable().toStdString();
        open(display, sequence);
        startSequence(display);
        ASSERT_TRUE(display.xdotool({"windowclose", QString::number(id_)}));
        EXPECT_FALSE(display.viewable(id_));

        EXPECT_TRUE(window_->waitForExit(15000)) << window_->lines().join('|').toStdString();
        EXPECT_EQ(sim_->commands().size(), sequence.commands);
        // The box would have no window to stand on and nobody to answer it.
        EXPECT_FALSE(window_->lines().join('\n').contains("box ")) << "an error box was shown";
        EXPECT_EQ(window_->log().size(), sequence.failingCommand ? 2 : 3);
    }

    // With nothing running it ends at once.
    XDisplay display(false);
    DrivenWindow idle(display, {dir_.filePath("idle.ini")});
    const WId id = idle.waitForWindow();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(display.xdotool({"windowclose", QString::number(id)}));
    EXPECT_TRUE(idle.waitForExit(5000));
    EXPECT_EQ(idle.log(), QStringList{"Program started."});
}

} // namespace
