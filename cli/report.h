#pragma once

// What a run prints: a line per device (aligned text, or a JSON object), a
// summary, the progress bar on a terminal, and the dry run.

#include "cli/fleet_run.h"
#include "cli/options.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace penrova::cli {

// Plain words for how a device ended: "login refused: 401 Unauthorized",
// "command 3 of 12: timed out after 5 s"; empty when it was done.
QString Reason(const DeviceResult& result, const QString& user);

// The stable name of a failure in JSON ("transport", "login_refused", ...).
const char* FailureKind(device::Failure failure);

struct Tally {
    int devices = 0;
    int ok = 0;
    int failed = 0;
    int notStarted = 0;
    qint64 elapsedMs = 0;
    bool interrupted = false;

    int exitCode() const { return ok == devices && !interrupted ? 0 : 1; }
};

class Report {
public:
    Report(const Plan& plan, std::FILE* out);

    // The device's line, or nothing (--quiet and the device was done); flushed.
    void device(int index, const DeviceResult& result);
    void summary(const Tally& tally);

private:
    QByteArray textLine(const DeviceEntry& entry, const DeviceResult& result) const;
    QByteArray jsonLine(const DeviceEntry& entry, const DeviceResult& result) const;
    QString userOf(const DeviceEntry& entry) const;
    void write(const QByteArray& line);

    const Plan& plan_;
    std::FILE* out_;
    int addressWidth_ = 0;
};

// The summary a script reads when the run stopped at a usage error.
QByteArray UsageErrorJson(const QString& error);

// The modes, a line (or a JSON object) each.
QByteArray ModesText(bool json);

// What the first device would be sent: the login request line and the exact
// bytes of the low and the high command, the session identifier masked.
QByteArray DryRunText(const Plan& plan);
QByteArray DryRunJson(const Plan& plan);

// A one-line bar on standard error, redrawn in place. Cleared before a
// stdout line goes out, so the two never mix on one terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, int total)
        : enabled_(enabled)
        , total_(total)
    {
    }
    void draw(int finished, int failed, int running, qint64 elapsedMs);
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    int total_;
};

} // namespace penrova::cli
