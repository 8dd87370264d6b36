#pragma once

// Of a device's failed command, what is kept to be shown: the first failed
// reply of an attempt, no more of it than can be shown, and none of it when
// it carries the password or the session id.

#include "device/outcome.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

namespace penrova::device {

class KeptReply {
public:
    // A command's outcome, judged from its reply; its reply kept when it is
    // the attempt's first failure.
    Outcome Judge(const platform::PostReply& reply, const QByteArray& password,
                  const QString& sessionId);
    // A new attempt: nothing kept.
    void Clear() { *this = {}; }

    const QByteArray& body() const { return body_; }
    const QByteArray& contentType() const { return contentType_; }
    bool withheld() const { return withheld_; }

private:
    bool taken_ = false; // the attempt's first failure came
    bool withheld_ = false;
    QByteArray body_;
    QByteArray contentType_;
};

} // namespace penrova::device
