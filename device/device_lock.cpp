#include "device/device_lock.h"

#include "platform/name_lookup.h"

#include <QUrl>

#include <thread>

namespace penrova::device {

namespace {

using Clock = std::chrono::steady_clock;

// As often as the fleet looks again at a lock another run holds.
constexpr std::chrono::milliseconds kLockPoll{50};

// The host and port libcurl will reach for "http://" + address.
std::optional<std::pair<QByteArray, QByteArray>> HostAndPort(const QString& address)
{
    const QUrl url(QStringLiteral("http://") + address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return std::pair{url.host(QUrl::FullyEncoded).toLatin1(), QByteArray::number(url.port(80))};
}

} // namespace

QByteArray EndpointName(const QByteArrayView address, const QByteArrayView port)
{
    const QByteArray host = address.toByteArray();
    return (host.contains(':') ? '[' + host + ']' : host) + ':' + port.toByteArray();
}

DeviceLocks::Result DeviceLocks::Take(const QString& address, std::chrono::milliseconds bound)
{
    const Clock::time_point until = Clock::now() + bound;
    locks_.clear();
    holder_ = 0;
    const auto reached = HostAndPort(address);
    QString error;
    const QString folder = reached ? platform::RunLock::Folder(error) : QString();
    if (folder.isEmpty())
        return Result::Unlocked;
    const auto left = [&] {
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    };
    const auto found = platform::LookUpNames({reached->first}, left());
    if (!found.front())
        return Result::Unlocked;
    for (const QByteArray& each : *found.front()) {
        platform::RunLock& lock = locks_.emplace_back();
        for (;;) {
            const platform::RunLock::Result taken
                = lock.Take(folder, QString::fromLatin1(EndpointName(each, reached->second)));
            if (taken == platform::RunLock::Result::Taken)
                break;
            if (taken == platform::RunLock::Result::Failed) {
                locks_.pop_back();
                break; // what cannot be locked goes unlocked, as without locks
            }
            if (Clock::now() + kLockPoll > until) {
                holder_ = lock.holder();
                locks_.clear();
                return Result::Busy;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
    }
    return locks_.empty() ? Result::Unlocked : Result::Taken;
}

QString BusyLine(qint64 holder)
{
    return holder ? QStringLiteral("Another program is setting this device (pid %1)").arg(holder)
                  : QStringLiteral("Another program is setting this device");
}

LoginOutcome LockedLogin(const platform::TransportBinding& binding, const QString& address,
                         const Credentials& credentials)
{
    DeviceLocks locks;
    if (locks.Take(address, kLoginBounds.total) != DeviceLocks::Result::Busy)
        return LoginToDevice(binding, address, credentials);
    // As a login that ran past its bound: the attempt counts, no session.
    LoginOutcome busy;
    busy.attempted = true;
    busy.session = SessionFor(address);
    busy.failure = Failure::Busy;
    busy.log << BusyLine(locks.holder()) << QStringLiteral("curl error");
    return busy;
}

ModeOutcome LockedModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                             bool irCut, const ModeProgress& progress)
{
    DeviceLocks locks;
    // No session, nothing to send: the rounds say so, no lock is needed.
    if (session.SessionId.isEmpty()
        || locks.Take(session.Host, kLoginBounds.total) != DeviceLocks::Result::Busy)
        return RunModeRounds(rounds, http, session, irCut, progress);
    ModeOutcome busy;
    busy.failure = Failure::Busy;
    busy.commands = 2 * rounds;
    busy.log << BusyLine(locks.holder());
    return busy;
}

} // namespace penrova::device
