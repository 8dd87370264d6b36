#include "cli/runs/dry_run.h"

#include "cli/report/json.h"
#include "cli/report/report.h"
#include "cli/report/text.h"
#include "device/hardware_config.h"
#include "device/mode_sequence.h"

#include <QUrl>

namespace penrova::cli {

namespace {

// What stands for the session identifier the login would return.
constexpr const char* kMasked = "********";

device::Session DrySession(const QByteArray& address)
{
    device::Session session = device::SessionFor(QString::fromLatin1(address));
    session.SessionId = QString::fromLatin1(kMasked);
    return session;
}

QByteArray LoginRequestLine(const QByteArray& address)
{
    const QUrl url(QString::fromLocal8Bit(device::LoginUrl(QString::fromLatin1(address))));
    return "GET " + url.path(QUrl::FullyEncoded).toLatin1() + '?'
           + url.query(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1";
}

QByteArray CommandBytes(const QByteArray& address, device::AlarmOut form, bool irCut)
{
    return device::CommandRequestBytes(DrySession(address), form, irCut);
}

} // namespace

QByteArray DryRunText(const Plan& plan)
{
    const DeviceEntry& first = plan.devices.devices().front();
    const qsizetype count = qsizetype(plan.devices.devices().size());
    const QByteArray user = ReportFormat(plan).UserOf(first);
    QByteArray out = QStringLiteral("Dry run: nothing is sent. The first of %1 device%2, %3 (%4), "
                                    "would get:\n\n")
                         .arg(count)
                         .arg(count == 1 ? "" : "s")
                         .arg(QString::fromLatin1(first.address), plan.devices.sourceOf(first))
                         .toUtf8();
    const QString as = user.isEmpty() ? QStringLiteral("the user netrc file %1 gives for its host")
                                            .arg(Printable(plan.netrcFile))
                                      : QStringLiteral("user %1").arg(PrintableBytes(user));
    out += QStringLiteral("The login, with HTTP Digest authentication as %1:\n").arg(as).toUtf8();
    out += LoginRequestLine(first.address) + "\nHost: " + first.address + "\n\n";
    if (plan.command == Command::Login) {
        out += "Nothing more: login checks the credentials only.\n";
        return out;
    }
    const int rounds = device::RoundsForMode(plan.modeIndex);
    out += QStringLiteral("Then mode %1 (%2), IR Cut %3: %4 rounds of the low and the high "
                          "command, %5 commands %6 ms apart, each on a new connection. %7 stands "
                          "for the Session-Id the login returns.\n\n")
               .arg(plan.modeIndex + 1)
               .arg(device::ModeName(plan.modeIndex), plan.irCut ? "on" : "off")
               .arg(rounds)
               .arg(2 * rounds)
               .arg(device::kCommandPause.count())
               .arg(QLatin1StringView(kMasked))
               .toUtf8();
    out += "The low command:\n" + CommandBytes(first.address, device::AlarmOut::Low, plan.irCut)
           + "\n\nThe high command:\n"
           + CommandBytes(first.address, device::AlarmOut::High, plan.irCut) + '\n';
    return out;
}

QByteArray DryRunJson(const Plan& plan)
{
    const DeviceEntry& first = plan.devices.devices().front();
    const bool setMode = plan.command == Command::SetMode;
    const int rounds = setMode ? device::RoundsForMode(plan.modeIndex) : 0;
    const QByteArray user = ReportFormat(plan).UserOf(first);
    JsonObject object;
    object.add("dry_run", true)
        .add("device", QString::fromLatin1(first.address))
        .add("source", plan.devices.sourceOf(first))
        .add("user", user.isEmpty() ? std::nullopt : std::optional(PrintableBytes(user, 256)))
        .add("command", CommandName(plan.command));
    if (setMode)
        object.add("mode", plan.modeIndex + 1)
            .add("mode_name", device::ModeName(plan.modeIndex))
            .add("ir_cut", plan.irCut);
    else
        object.addNull("mode").addNull("mode_name").addNull("ir_cut");
    object.add("devices", qint64(plan.devices.devices().size()))
        .add("login_request", QString::fromLatin1(LoginRequestLine(first.address)))
        .add("host", QString::fromLatin1(first.address))
        .add("commands", 2 * rounds);
    for (const auto& [key, form] : {std::pair{"low_command", device::AlarmOut::Low},
                                    std::pair{"high_command", device::AlarmOut::High}}) {
        if (setMode)
            object.add(key, QString::fromLatin1(CommandBytes(first.address, form, plan.irCut)));
        else
            object.addNull(key);
    }
    return object.bytes() + '\n';
}

} // namespace penrova::cli
