// A device's conversation driven by a script in place of a device: the order of its steps,
// the form of each command and how the mode ends, for every mode and wherever a command
// fails. Nothing goes on the network.
#include "device/conversation.h"
#include "device/mode_sequence.h"
#include "device/modes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace penrova::test {
namespace {

using namespace penrova::device;

// How the scripted device takes what it is sent.
struct Script {
    LoginOutcome login;      // the answer to a Login step
    std::set<int> fails;     // 1-based commands that fail
    bool failUnsent = false; // they fail before their request is out (a refused connect)
};

// What the driver was asked for, in order.
struct Trace {
    std::string steps;    // L login, C command, P pause
    std::string forms;    // l low, h high: one a command
    QStringList sessions; // the Session-Id each command went within
};

LoginOutcome LoggedIn(const QString& sessionId)
{
    LoginOutcome login;
    login.attempted = true;
    login.requestSent = true;
    login.session = SessionFor("127.0.0.1:8080");
    login.session.SessionId = sessionId;
    return login;
}

Session Held(const QString& sessionId)
{
    Session session = SessionFor("127.0.0.1:8080");
    session.SessionId = sessionId;
    return session;
}

Trace Drive(Conversation& conversation, const Script& script)
{
    Trace run;
    int number = 0;
    // Bounded: a conversation that never ends is a failure, not a hang.
    for (int turn = 0; turn < 100; ++turn) {
        switch (conversation.Next()) {
        case Conversation::Step::Login:
            run.steps += 'L';
            conversation.LoginEnded(script.login);
            break;
        case Conversation::Step::Command: {
            run.steps += 'C';
            run.forms += conversation.Form() == AlarmOut::Low ? 'l' : 'h';
            run.sessions += conversation.session().SessionId;
            Outcome outcome;
            outcome.requestSent = true;
            outcome.log << QStringLiteral("command %1").arg(++number);
            if (script.fails.count(number)) {
                outcome.failure = script.failUnsent ? Failure::Transport : Failure::NoMarker;
                outcome.requestSent = !script.failUnsent;
                outcome.detail = QStringLiteral("failure %1").arg(number);
            }
            conversation.CommandEnded(outcome);
            break;
        }
        case Conversation::Step::Pause:
            run.steps += 'P';
            conversation.PauseEnded();
            break;
        case Conversation::Step::Done:
            return run;
        }
    }
    ADD_FAILURE() << "no end after 100 steps: " << run.steps;
    return run;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

QStringList CommandLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("command %1").arg(i);
    return lines;
}

// 0 (the login alone), 1, and each mode's own.
std::vector<int> RoundCounts()
{
    std::vector<int> counts{0, 1};
    for (int index = 0; index < kModeCount; ++index)
        counts.push_back(RoundsForMode(index));
    return counts;
}

TEST(Conversation, ModesAsTheListNamesThem)
{
    // Mode n is n + 1 rounds; past the list there is no mode.
    EXPECT_EQ(RoundCounts(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(RoundsForMode(-1), 0);
    EXPECT_EQ(RoundsForMode(kModeCount), 0);
}

TEST(Conversation, SpelledOut)
{
    const struct {
        const char* name;
        bool login;
        int rounds;
        std::set<int> fails;
        const char* steps;
        const char* forms;
        int failedCommand;
    } cases[] = {
        {"login alone", true, 0, {}, "L", "", 0},
        {"rounds within a session, none", false, 0, {}, "", "", 0},
        {"mode 1", true, 2, {}, "LCPCPCPCP", "lhlh", 0},
        {"a low fails: its high still goes", true, 3, {3}, "LCPCPCPCP", "lhlh", 3},
        {"a high fails", false, 4, {2}, "CPCP", "lh", 2},
        {"both of a round fail: the first counts", false, 3, {3, 4}, "CPCPCPCP", "lhlh", 3},
        {"a high then the next low: the next is never sent", true, 3, {2, 3}, "LCPCP", "lh", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{LoggedIn("abc"), c.fails};
        Conversation conversation = c.login
                                        ? Conversation::LoginThenRounds(c.rounds, false)
                                        : Conversation::RoundsWithin(Held("abc"), c.rounds, false);
        const Trace run = Drive(conversation, script);
        EXPECT_EQ(run.steps, c.steps);
        EXPECT_EQ(run.forms, c.forms);
        EXPECT_EQ(conversation.mode().failedCommand, c.failedCommand);
        EXPECT_EQ(conversation.mode().detail,
                  c.failedCommand ? QStringLiteral("failure %1").arg(c.failedCommand) : "");
    }
}

// Every mode, with a login or within a held session, the first failing command anywhere,
// sent or not.
TEST(Conversation, EveryModeWhereverACommandFails)
{
    for (const int rounds : RoundCounts()) {
        const int last = 2 * rounds;
        // None, the first, a low in the middle, a high in the middle, the last.
        std::set<int> where{0};
        if (rounds > 0)
            where.insert({1, 2 * (rounds / 2) + 1, 2 * ((rounds + 1) / 2), last});
        for (const int failAt : where) {
            for (const bool unsent : {false, true}) {
                for (const bool login : {true, false}) {
                    SCOPED_TRACE(testing::Message() << rounds << " rounds, command " << failAt
                                                    << (unsent ? " unsent" : " sent")
                                                    << (login ? ", login" : ", held session"));
                    Script script{LoggedIn("sess-1"), {}, unsent};
                    if (failAt)
                        script.fails.insert(failAt);
                    Conversation conversation
                        = login ? Conversation::LoginThenRounds(rounds, true)
                                : Conversation::RoundsWithin(Held("sess-1"), rounds, true);
                    EXPECT_EQ(conversation.rounds(), rounds);
                    const Trace run = Drive(conversation, script);

                    // The round with the failure is finished, then nothing more.
                    const int issued = failAt ? 2 * ((failAt + 1) / 2) : last;
                    // Built apart: mingw's -O3 warns wrongly of "L" + a temporary.
                    std::string steps = login ? "L" : "";
                    steps += Repeat("CP", issued);
                    EXPECT_EQ(run.steps, steps);
                    EXPECT_EQ(run.forms, Repeat("lh", issued / 2));
                    EXPECT_EQ(run.sessions, QStringList(issued, "sess-1"));
                    EXPECT_EQ(conversation.session().SessionId, "sess-1");
                    EXPECT_TRUE(conversation.irCut());

                    const ModeOutcome& mode = conversation.mode();
                    EXPECT_EQ(mode.commands, last);
                    EXPECT_EQ(mode.sent, issued - (failAt && unsent ? 1 : 0));
                    EXPECT_EQ(mode.failedCommand, failAt);
                    EXPECT_EQ(mode.log, CommandLines(issued)); // every command's, in order
                    EXPECT_TRUE(conversation.login().ok());
                    EXPECT_EQ(conversation.ok(), failAt == 0);
                    if (!failAt)
                        continue;
                    EXPECT_EQ(mode.failure, unsent ? Failure::Transport : Failure::NoMarker);
                    EXPECT_EQ(mode.detail, QStringLiteral("failure %1").arg(failAt));
                    EXPECT_EQ(mode.requestSent, !unsent);
                }
            }
        }
    }
}

TEST(Conversation, AFailedLoginEndsItBeforeAnyCommand)
{
    LoginOutcome refused = LoggedIn(QString());
    refused.failure = Failure::LoginRefused;
    refused.detail = "HTTP/1.1 401 Unauthorized";
    LoginOutcome noId = LoggedIn(QString());
    noId.failure = Failure::NoSessionId;
    LoginOutcome unreached = LoggedIn(QString());
    unreached.failure = Failure::Transport;
    unreached.requestSent = false;
    for (const int rounds : RoundCounts()) {
        for (const LoginOutcome& login : {refused, noId, unreached}) {
            SCOPED_TRACE(testing::Message() << rounds << " rounds, failure " << int(login.failure));
            Conversation conversation = Conversation::LoginThenRounds(rounds, false);
            const Trace run = Drive(conversation, Script{login, {}});
            EXPECT_EQ(run.steps, "L");
            EXPECT_FALSE(conversation.ok());
            EXPECT_EQ(conversation.login().failure, login.failure);
            EXPECT_EQ(conversation.login().detail, login.detail);
            EXPECT_TRUE(conversation.session().SessionId.isEmpty());
            EXPECT_EQ(conversation.mode().commands, 2 * rounds);
            EXPECT_EQ(conversation.mode().sent, 0);
            EXPECT_EQ(conversation.mode().failedCommand, 0);
            EXPECT_TRUE(conversation.mode().log.isEmpty());
        }
    }
}

TEST(Conversation, WithoutASessionIdCommandsAreRefusedUnsent)
{
    // Each refusal ends its command at once: the driver meets only the pauses, and the
    // first round is the last.
    for (const int rounds : RoundCounts()) {
        SCOPED_TRACE(testing::Message() << rounds << " rounds");
        Conversation conversation = Conversation::RoundsWithin(Held(QString()), rounds, false);
        const Trace run = Drive(conversation, Script{});
        const ModeOutcome& mode = conversation.mode();
        EXPECT_EQ(mode.commands, 2 * rounds);
        EXPECT_EQ(mode.sent, 0);
        EXPECT_TRUE(run.forms.empty());
        if (rounds == 0) {
            EXPECT_EQ(run.steps, "");
            EXPECT_TRUE(conversation.ok());
            continue;
        }
        EXPECT_EQ(run.steps, "PP");
        EXPECT_EQ(mode.failure, Failure::NoSession);
        EXPECT_EQ(mode.failedCommand, 1);
        EXPECT_FALSE(mode.requestSent);
        EXPECT_EQ(mode.log, QStringList(2, "Error: Session-Id not set!"));
        EXPECT_FALSE(conversation.ok());
    }
}

} // namespace
} // namespace penrova::test
