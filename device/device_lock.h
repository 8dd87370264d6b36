#pragma once

// One program at a time on a device, across the window and penrova-cli of
// one user: a lock on each address and port the device is reached at.

#include "device/conversation.h"
#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"
#include "platform/run_lock.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <vector>

namespace penrova::device {

// The lock's name for an address and port: "127.0.0.1:8080", "[::1]:8080".
// Every program names a device's locks this way.
QByteArray EndpointName(const QByteArrayView address, const QByteArrayView port);

// The window's locks for one exchange with the device at address (HOST or
// HOST:PORT, as typed), held from Take until this goes. Blocking.
class DeviceLocks {
public:
    enum class Result {
        Taken,    // every lock is held
        Busy,     // another program kept one for the whole bound
        Unlocked, // none could be had (no lock folder, a name that does not
                  // resolve): the exchange goes on as it would without locks
    };

    // Looks the host up, then takes every lock, waiting while another
    // program holds one; all within bound.
    Result Take(const QString& address, std::chrono::milliseconds bound);

    // After Busy: the holder's process id, 0 when unknown.
    qint64 holder() const { return holder_; }

private:
    std::vector<platform::RunLock> locks_;
    qint64 holder_ = 0;
};

// The log line of a device another program holds: "Another program is
// setting this device (pid 4711)".
QString BusyLine(qint64 holder);

// Login and mode rounds as the window runs them: under the device's locks,
// waiting for them within the login's bound. A device still held after that
// fails with BusyLine first in the log, nothing sent.
LoginOutcome LockedLogin(const platform::TransportBinding& binding, const QString& address,
                         const Credentials& credentials);
ModeOutcome LockedModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                             bool irCut, const ModeProgress& progress = {});

} // namespace penrova::device
