// discover TARGET...: probe addresses and ports for devices, without
// credentials, and write the devices file they make.
#include "cli/runs/discover.h"
#include "cli/args/given.h"
#include "cli/args/options.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"
#include "cli/input/targets.h"
#include "cli/report/output.h"
#include "cli/report/text.h"

#include <QFileInfo>

#include <chrono>
#include <optional>

namespace penrova::cli::commands {

namespace {

// "1", "0.25": seconds, to the millisecond.
std::optional<std::chrono::milliseconds> Seconds(QByteArrayView text, int lowMs, int highMs)
{
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView part = dot < 0 ? QByteArrayView() : text.sliced(dot + 1);
    int seconds = 0;
    if (!ParseCount(whole, 0, 3600, seconds) || (dot >= 0 && (part.isEmpty() || part.size() > 3)))
        return std::nullopt;
    int ms = 0;
    if (!part.isEmpty() && !ParseCount(part.toByteArray().leftJustified(3, '0'), 0, 999, ms))
        return std::nullopt;
    ms += seconds * 1000;
    if (ms < lowMs || ms > highMs)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

bool Read(const Given& given, Plan& plan, QString& error, QStringList&)
{
    const qsizetype firstTarget = 1;
    DiscoverPlan& discover = plan.discover;
    if (given.has(Option::Ports)) {
        discover.portsText = given.value(Option::Ports);
        if (!ParsePorts(discover.portsText, discover.targets.ports, error))
            return false;
    } else {
        discover.targets.ports = {kDefaultPort};
    }
    if (given.has(Option::ConnectTimeout)) {
        const Range& range = Describe(Option::ConnectTimeout).range;
        const auto connect = Seconds(given.value(Option::ConnectTimeout), int(range.low * 1000),
                                     int(range.high * 1000));
        if (!connect) {
            error = QStringLiteral("%1 is seconds from %2 (0.5, 2), not \"%3\"")
                        .arg(Dashed(Option::ConnectTimeout), RangeText(range),
                             PrintableBytes(given.value(Option::ConnectTimeout)));
            return false;
        }
        discover.connect = *connect;
    }
    discover.force = given.has(Option::Force);
    const bool toStandardOutput = given.path(Option::OutputFile) == QLatin1String("-");
    if (toStandardOutput && plan.json) {
        error = QStringLiteral("%1 - and %2 would both write standard output: give %1 a file")
                    .arg(Dashed(Option::OutputFile), Dashed(Option::Json));
        return false;
    }
    if (!given.has(Option::OutputFile) && discover.force) {
        error = QStringLiteral("%1 goes with %2")
                    .arg(Dashed(Option::Force), WithValue(Option::OutputFile));
        return false;
    }
    if (firstTarget >= given.positional.size()) {
        error = QStringLiteral("discover needs a TARGET: an address, a name or a range "
                               "(127.0.0.0/24, 127.0.1.10-20, [::1])");
        return false;
    }
    const qsizetype ports = discover.targets.ports.size();
    for (qsizetype i = firstTarget; i < given.positional.size(); ++i) {
        if (!AddTarget(given.positional[i], ports, discover.targets, error))
            return false;
    }
    if (!SealTargets(discover.targets, error))
        return false;
    if (!given.has(Option::OutputFile) || toStandardOutput)
        return true;
    // Found unwritable after the probes, the devices would be lost.
    discover.outputFile = given.path(Option::OutputFile);
    if (const QString problem = ReplaceableFileProblem(discover.outputFile); !problem.isEmpty()) {
        error = Dashed(Option::OutputFile) + u' ' + problem;
        return false;
    }
    if (QFileInfo::exists(discover.outputFile) && !discover.force) {
        error = QStringLiteral("%1 \"%2\" exists; give %3 to replace it")
                    .arg(Dashed(Option::OutputFile), Printable(discover.outputFile),
                         Dashed(Option::Force));
        return false;
    }
    return true;
}

QString Refusal(Option option)
{
    const OptionSet credentials{Option::User, Option::PasswordFile, Option::PasswordStdin,
                                Option::NetrcFile};
    if (!credentials.has(option))
        return {};
    return QStringLiteral("%1 does not go with discover, which sends no credentials")
        .arg(Dashed(option));
}

ExitStatus Run(Plan& plan, Output& out)
{
    return WithLibcurl(plan, out, [&](const device::TransportBinding& binding) {
        return RunDiscover(binding, plan, out);
    });
}

} // namespace

constinit const CommandInfo kDiscover{
    .command = Command::Discover,
    .name = "discover",
    .options = {Option::Jobs, Option::Json, Option::Ports, Option::ConnectTimeout,
                Option::OutputFile, Option::Force},
    .usage = "[OPTION...] discover TARGET...",
    .summary = "find the devices at TARGETs and write a devices file; sends no credentials (ask "
               "the network's owner first)",
    .summaryShape = SummaryShape::Probes,
    .exits = {"the probes ran, whatever they found", "an interrupt or lost output cut them short",
              "a usage error, nothing was sent"},
    .refusal = Refusal,
    .read = Read,
    .run = Run,
};

} // namespace penrova::cli::commands
