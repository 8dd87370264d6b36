#include "device/conversation.h"

#include <utility>

namespace penrova::device {

Conversation::Conversation(int rounds, bool irCut)
    : rounds_(rounds)
    , irCut_(irCut)
{
    login_.failure = Failure::None;
    mode_.commands = 2 * rounds;
}

Conversation Conversation::LoginThenRounds(int rounds, bool irCut)
{
    Conversation conversation(rounds, irCut);
    conversation.step_ = Step::Login;
    return conversation;
}

Conversation Conversation::RoundsWithin(const Session& session, int rounds, bool irCut)
{
    Conversation conversation(rounds, irCut);
    conversation.session_ = session;
    conversation.StartRound();
    return conversation;
}

void Conversation::LoginEnded(LoginOutcome outcome)
{
    session_ = outcome.session;
    login_ = std::move(outcome);
    if (login_.ok())
        StartRound();
    else
        step_ = Step::Done;
}

void Conversation::StartRound()
{
    if (round_ >= rounds_) {
        step_ = Step::Done;
        return;
    }
    high_ = false;
    Command();
}

void Conversation::Command()
{
    step_ = Step::Command;
    if (std::optional<Outcome> refused = RefuseWithoutSession(session_))
        CommandEnded(std::move(*refused));
}

void Conversation::CommandEnded(Outcome outcome)
{
    const int number = CommandNumber();
    mode_.log += outcome.log;
    if (outcome.requestSent)
        ++mode_.sent;
    if (!outcome.ok() && mode_.ok()) {
        outcome.log = mode_.log;
        static_cast<Outcome&>(mode_) = std::move(outcome);
        mode_.failedCommand = number;
    }
    step_ = Step::Pause;
}

void Conversation::PauseEnded()
{
    if (!high_) {
        high_ = true;
        Command();
        return;
    }
    ++round_;
    // Both commands of a round always go; a failed one ends the sequence after it.
    if (!mode_.ok())
        step_ = Step::Done;
    else
        StartRound();
}

} // namespace penrova::device
