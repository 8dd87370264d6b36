#include "device/kept_reply.h"

#include "device/fleet.h"
#include "device/hardware_config.h"

namespace penrova::device {

Outcome KeptReply::Judge(const platform::PostReply& reply, const QByteArray& password,
                         const QString& sessionId)
{
    Outcome outcome = JudgeCommand(reply);
    if (!outcome.ok() && !taken_) {
        taken_ = true;
        const QByteArray session = sessionId.toLocal8Bit();
        withheld_ = (!password.isEmpty() && reply.body.contains(password))
                    || (!session.isEmpty() && reply.body.contains(session));
        if (!withheld_ && outcome.failure == Failure::NoMarker) {
            body_ = reply.body.left(kKeptReplyBytes);
            contentType_ = reply.contentType;
        }
    }
    if (outcome.failure == Failure::NoMarker)
        outcome.detail.clear(); // the reply is kept as bytes, above
    else
        outcome.detail.truncate(kKeptReplyBytes);
    return outcome;
}

} // namespace penrova::device
