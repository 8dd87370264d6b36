// The window from outside, on a real X server: a close from the window manager
// while a mode sequence waits for a slow device, the window destroyed by
// another program, the signals a logout, a service stop or Ctrl+C send, and
// the display going away entirely. Each way the sequence runs to its end (no
// device is left half-set), then the window closes and the process ends; only
// a second Ctrl+C ends it at once, saying how far the sequence came.

#include "tests/support/basics.h"
#include "tests/support/device_sim.h"
#include "tests/support/x_display.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <sys/stat.h>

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
        // The box would have no window to stand on and nobody to answer it:
        // standard error has its line instead.
        EXPECT_FALSE(window_->lines().join('\n').contains("box ")) << "an error box was shown";
        EXPECT_EQ(window_->log().size(), sequence.failingCommand ? 2 : 3);
        EXPECT_EQ(window_->errors().filter(QRegularExpression("^penrova: ")),
                  sequence.failingCommand ? QStringList{"penrova: " + sim_->address()
                                                        + ": mode 3 not set: 4 of 8 commands sent"}
                                          : QStringList());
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

// Mode 5 (12 commands) against a device that answers each request this late:
// the login (two requests) takes 0.4 s, the sequence about 2.5 s.
constexpr int kSlowMs = 200;
constexpr int kModeFiveCommands = 12;
const QString kModeFiveSet = "Mode set: 5 - LED I operating, photo sensor mode";

// The window as penrova runs it, on a display of its own without a window
// manager, talking to a slow device; the test presses its buttons with xdotool.
class WindowUnattended : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_.emplace(false);
        if (!display_->unusable().isEmpty())
            GTEST_SKIP() << display_->unusable().toStdString();
    }

    // Opens the window on the device (extra simulator arguments, if any).
    void open(const QStringList& faults = {})
    {
        window_.reset();
        sim_.emplace(QStringList{"--latency", QString::number(kSlowMs)} + faults);
        QFile settings(dir_.filePath("config.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Settings]\nLanguage=EN\n");
        settings.close();
        window_.emplace(*display_, QStringList{"--address", sim_->address(), "--user",
                                               DeviceSim::kUser, "--password", DeviceSim::kPassword,
                                               "--mode", "5", settings.fileName()});
        id_ = window_->waitForWindow();
        ASSERT_NE(id_, 0u) << "the window never showed";
        // The pointer rests over the window: its cursor is busy while work runs.
        ASSERT_TRUE(display_->pointAt(id_, at::kBackground));
        idle_ = display_->cursor();
    }

    // Presses Login and returns once the device has the login's first request.
    void startLogin()
    {
        ASSERT_TRUE(display_->click(id_, at::kLogin));
        ASSERT_TRUE(WaitUntil([&] { return !sim_->requests().isEmpty(); }, 10000, 5))
            << "Login sent nothing";
    }

    // Logs in, presses Set mode and returns once the device has `commands` commands.
    void startSequence(int commands = 3)
    {
        startLogin();
        ASSERT_TRUE(WaitUntil(
            [&] { return sim_->requests().size() >= 2 && display_->cursor() == idle_; }, 10000, 20))
            << "the login never ended";
        ASSERT_TRUE(display_->click(id_, at::kSetMode));
        ASSERT_TRUE(WaitUntil([&] { return sim_->commands().size() >= commands; }, 10000, 5))
            << "Set mode sent too little";
    }

    void send(const std::vector<int>& numbers)
    {
        for (const int number : numbers)
            ASSERT_TRUE(window_->signal(number));
    }

    // What the window said on standard error that Penrova said ("penrova: ...").
    QStringList penrovaLines()
    {
        return window_->errors().filter(QRegularExpression("^penrova: "));
    }

    QString failureLine(int sent) const
    {
        return QStringLiteral("penrova: %1: mode 5 not set: %2 of 12 commands sent")
            .arg(sim_->address())
            .arg(sent);
    }

    std::optional<XDisplay> display_;
    QTemporaryDir dir_;
    std::optional<DeviceSim> sim_;
    std::optional<DrivenWindow> window_;
    WId id_ = 0;
    QByteArray idle_; // the cursor over the window while nothing runs
};

struct SignalCase {
    const char* name;
    std::vector<int> numbers;
};

// A logout sends SIGTERM and SIGHUP close together; a service stop SIGTERM,
// repeated by whoever is impatient; Ctrl+C once, SIGINT.
const SignalCase kCloseSignals[] = {
    {"SIGTERM", {SIGTERM}},
    {"SIGHUP", {SIGHUP}},
    {"SIGINT", {SIGINT}},
    {"a logout's SIGTERM and SIGHUP, SIGTERM again", {SIGTERM, SIGHUP, SIGTERM, SIGTERM}},
};

TEST_F(WindowUnattended, ASignalDuringASequenceLetsItFinishThenEndsWithStatusZero)
{
    for (const SignalCase& c : kCloseSignals) {
        SCOPED_TRACE(c.name);
        open();
        startSequence();
        send(c.numbers);
        // Clicks that wait for the sequence are dropped: no second login, no second sequence.
        ASSERT_TRUE(display_->click(id_, at::kSetMode));
        ASSERT_TRUE(display_->click(id_, at::kLogin));

        EXPECT_EQ(window_->waitForStatus(20000), 0) << window_->lines().join('|').toStdString();
        EXPECT_EQ(sim_->commands().size(), kModeFiveCommands);
        EXPECT_EQ(sim_->requests().size(), 2 + kModeFiveCommands);
        EXPECT_EQ(window_->log().value(2), kModeFiveSet);
        EXPECT_EQ(penrovaLines(), QStringList());
    }
}

TEST_F(WindowUnattended, AFailedSequenceAfterASignalSaysSoOnStandardErrorInsteadOfABox)
{
    // Command 7 fails: round 4 still sends command 8, then the sequence stops.
    open({"--fail-command", "7"});
    startSequence();
    send({SIGTERM});
    EXPECT_EQ(window_->waitForStatus(20000), 0) << window_->lines().join('|').toStdString();
    EXPECT_EQ(sim_->commands().size(), 8);
    EXPECT_FALSE(window_->lines().join('\n').contains("box ")) << "an error box was shown";
    EXPECT_EQ(penrovaLines(), QStringList{failureLine(8)});

    // The error box already up when the signal comes goes unanswered: its line
    // instead. No login: no command is sent, and the device is the box's address.
    open();
    ASSERT_TRUE(display_->click(id_, at::kSetMode));
    ASSERT_TRUE(window_->waitForBox()) << "no error box";
    send({SIGHUP});
    EXPECT_EQ(window_->waitForStatus(10000), 0) << window_->lines().join('|').toStdString();
    EXPECT_EQ(penrovaLines(), QStringList{failureLine(0)});
    EXPECT_TRUE(sim_->requests().isEmpty());
}

TEST_F(WindowUnattended, ASignalDuringALoginLetsItFinishAndStartsNothingMore)
{
    for (const SignalCase& c : {kCloseSignals[0], kCloseSignals[2]}) {
        SCOPED_TRACE(c.name);
        open();
        startLogin();
        send(c.numbers);
        ASSERT_TRUE(display_->click(id_, at::kSetMode)); // waits for the login: dropped
        EXPECT_EQ(window_->waitForStatus(15000), 0) << window_->lines().join('|').toStdString();
        EXPECT_TRUE(window_->log().value(1).startsWith("LOGIN OK"))
            << window_->log().join('|').toStdString();
        EXPECT_EQ(sim_->requests().size(), 2);
        EXPECT_TRUE(sim_->commands().isEmpty());
    }
}

TEST_F(WindowUnattended, ASecondSigintEndsAtOnceSayingHowFarTheSequenceCame)
{
    open();
    startSequence(4);
    send({SIGINT, SIGINT});
    EXPECT_EQ(window_->waitForStatus(2000), 130);
    // It has ended: all it sent is with the simulator once that has taken it in.
    EXPECT_EQ(sim_->intake().requests, sim_->requests().size());
    const qsizetype received = sim_->commands().size();
    EXPECT_LT(received, kModeFiveCommands);
    const QStringList lines = penrovaLines();
    ASSERT_EQ(lines.size(), 1) << window_->errors().join('|').toStdString();
    // "N of 12 commands sent", and the next one under way when it was.
    const QRegularExpression said(
        QStringLiteral("^penrova: %1: stopped at once: mode 5 not set: (\\d+) of 12 commands "
                       "sent(, command (\\d+) under way)?$")
            .arg(QRegularExpression::escape(sim_->address())));
    const QRegularExpressionMatch match = said.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    const int sent = match.captured(1).toInt();
    const bool underWay = match.hasCaptured(2);
    // The device counts a command on arrival, the window once its reply came.
    EXPECT_EQ(received, underWay ? sent + 1 : sent) << lines[0].toStdString();
    EXPECT_GE(received, 4);
    if (underWay) {
        EXPECT_EQ(match.captured(3).toInt(), sent + 1);
    }
    EXPECT_EQ(sim_->commands().size(), received) << "more went out after the end";
}

TEST_F(WindowUnattended, ASignalToAnIdleWindowEndsItAtOnce)
{
    for (const SignalCase& c : kCloseSignals) {
        SCOPED_TRACE(c.name);
        open();
        send(c.numbers);
        EXPECT_EQ(window_->waitForStatus(3000), 0);
        EXPECT_EQ(window_->log(), QStringList{"Program started."});
    }

    // So does the start-up's error box, here for a FIFO in config.ini's place.
    const QString fifo = dir_.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    window_.emplace(*display_, QStringList{fifo});
    const auto box = window_->waitForBox();
    ASSERT_TRUE(box) << window_->lines().join('|').toStdString();
    EXPECT_EQ(box->text, "Unable to write to " + fifo + ".");
    send({SIGTERM});
    EXPECT_EQ(window_->waitForStatus(3000), 0);
}

// The display goes away entirely: another client kills the window's
// connection (xdotool windowkill), or the X server ends. Qt ends the process
// then (status 1), but only once the sequence under way has ended; a failed
// one says so on standard error.
TEST_F(WindowUnattended, ADisplayThatGoesAwayMidSequenceStillLetsItFinish)
{
    struct Case {
        const char* name;
        bool endServer;
        int failingCommand;
        int commands;
    };
    const Case cases[] = {
        {"the connection killed", false, 0, kModeFiveCommands},
        {"the connection killed, a failing sequence", false, 5, 6},
        {"the X server ended", true, 0, kModeFiveCommands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!display_)
            display_.emplace(false);
        open(c.failingCommand ? QStringList{"--fail-command", QString::number(c.failingCommand)}
                              : QStringList{});
        startSequence();
        if (c.endServer)
            display_->endServer();
        else
            ASSERT_TRUE(display_->xdotool({"windowkill", QString::number(id_)}));

        EXPECT_EQ(window_->waitForStatus(20000), 1) << window_->lines().join('|').toStdString();
        EXPECT_EQ(sim_->commands().size(), c.commands);
        EXPECT_TRUE(window_->errors().join('\n').contains("The X11 connection broke"));
        EXPECT_EQ(penrovaLines(),
                  c.failingCommand ? QStringList{failureLine(c.commands)} : QStringList());
        window_.reset();
        if (c.endServer)
            display_.reset();
    }
}

} // namespace
