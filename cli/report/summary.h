#pragma once

// The summary object that ends a command's JSON Lines (and a results
// file), built in one place for every command: set-mode, login and
// follow-sun count devices, discover counts probes, and a usage error says
// why in the shape of the command it stopped.

#include "cli/args/command.h"
#include "cli/report/exit_status.h"
#include "cli/report/report.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace penrova::cli {

// discover's probes, counted.
struct ProbeTally {
    quint64 probes = 0; // in the set
    quint64 probed = 0;
    quint64 devices = 0;    // as listed
    quint64 duplicates = 0; // found a device listed under another entry
    quint64 refused = 0;
    quint64 silent = 0;
    quint64 other = 0;
    qint64 elapsedMs = 0;
    bool interrupted = false;
    QString outputError;

    ExitStatus status() const
    {
        return interrupted || !outputError.isEmpty() ? ExitStatus::NotDone : ExitStatus::Done;
    }
};

// A run over devices: command is the one the records name (follow-sun's
// run is set-mode's), mode set-mode's, 1 to 5.
QByteArray SummaryJson(Command command, std::optional<int> mode, const Tally& tally);
// discover's.
QByteArray SummaryJson(const ProbeTally& tally);
// A run stopped by error before anything was sent, in command's shape;
// without one (or for a command with no summary of its own), a run over
// devices whose command is null.
QByteArray UsageErrorJson(std::optional<Command> command, const QString& error);

} // namespace penrova::cli
