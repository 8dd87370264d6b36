#pragma once

// The one description of a device's conversation: an optional login, then
// the rounds of a mode, each the low command, a pause, the high command, a
// pause, stopping after the first round with a failed command. A driver does
// what Next() asks and reports back; the window drives one device with
// blocking calls, penrova-cli drives thousands on an event loop, and neither
// knows the sequence itself.

#include "device/hardware_config.h"
#include "device/outcome.h"
#include "device/session.h"

#include <chrono>

namespace penrova::device {

inline constexpr std::chrono::milliseconds kCommandPause{10};

// How a mode sequence ended. On failure the Outcome part is the first failed
// command's; log holds every command's lines in order.
struct ModeOutcome : Outcome {
    int commands = 0;      // the commands the mode calls for: 2 x rounds
    int sent = 0;          // commands whose request went out whole
    int failedCommand = 0; // 1-based; 0 when none failed
};

class Conversation {
public:
    enum class Step { Login, Command, Pause, Done };

    // A login, then `rounds` rounds within the session it gives (0: the login alone).
    static Conversation LoginThenRounds(int rounds, bool irCut);
    // Rounds within a session already held, as the window's Set mode runs them.
    static Conversation RoundsWithin(const Session& session, int rounds, bool irCut);

    Step Next() const { return step_; }
    // The form of the command Next() asks for, and its number in the sequence, from 1.
    AlarmOut Form() const { return high_ ? AlarmOut::High : AlarmOut::Low; }
    int CommandNumber() const { return 2 * round_ + (high_ ? 2 : 1); }
    bool irCut() const { return irCut_; }
    // The session commands go within: the held one, or the login's.
    const Session& session() const { return session_; }

    void LoginEnded(LoginOutcome outcome);
    void CommandEnded(Outcome outcome);
    void PauseEnded();

    const LoginOutcome& login() const { return login_; }
    const ModeOutcome& mode() const { return mode_; }
    int rounds() const { return rounds_; }
    bool ok() const { return login_.ok() && mode_.ok(); }

private:
    Conversation(int rounds, bool irCut);
    void StartRound();
    void Command(); // the next command, or its refusal when no session is held

    Session session_;
    LoginOutcome login_;
    ModeOutcome mode_;
    Step step_ = Step::Done;
    int rounds_ = 0;
    int round_ = 0;
    bool irCut_ = false;
    bool high_ = false;
};

} // namespace penrova::device
