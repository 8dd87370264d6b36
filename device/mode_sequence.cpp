#include "device/mode_sequence.h"

#include <thread>

namespace penrova::device {

int RoundsForMode(int index)
{
    return index >= 0 && index < kModeCount ? index + 2 : 0;
}

QString ModeName(int index)
{
    return RoundsForMode(index) ? QString::fromLatin1(kModeNames[size_t(index)]) : QString();
}

ModeOutcome RunModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                          bool irCut, const ModeProgress& progress)
{
    Conversation conversation = Conversation::RoundsWithin(session, rounds, irCut);
    for (;;) {
        switch (conversation.Next()) {
        case Conversation::Step::Command:
            if (progress)
                progress(conversation.mode(), true);
            conversation.CommandEnded(
                SendAlarmOut(conversation.Form(), http, conversation.session(), irCut));
            if (progress)
                progress(conversation.mode(), false);
            break;
        case Conversation::Step::Pause:
            std::this_thread::sleep_for(kCommandPause);
            conversation.PauseEnded();
            break;
        case Conversation::Step::Login: // a held session needs none
        case Conversation::Step::Done:
            return conversation.mode();
        }
    }
}

} // namespace penrova::device
