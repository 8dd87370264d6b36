#pragma once

// penrova-cli as its users run it: the built program in a process of its own.

#include "tests/support/device_sim.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace penrova::test {

inline constexpr const char* kSecret = DeviceSim::kPassword;

struct Cli {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;

    QString all() const { return QString::fromUtf8(out + err); }
};

// The environment a case runs the CLI in: no password from the outside, then
// settings in order: NAME=VALUE sets, -NAME removes, and "-" alone empties
// it (as env -i does).
QProcessEnvironment CliEnvironment(const QStringList& settings = {});

// Runs penrova-cli to its end with input on its standard input. Whatever
// else a case checks: the password never shows.
Cli RunCli(const QStringList& arguments, const QStringList& settings = {},
           const QByteArray& input = {});

// Files a case writes, in a directory of its own.
class Files {
public:
    QString write(const QString& name, const QByteArray& contents);
    // kSecret on a line, readable by its owner alone, as a careful operator keeps it.
    QString password();
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Each line of out as a JSON object; a line that is not one fails the case.
QList<QJsonObject> JsonLines(const QByteArray& out);

// The device objects by address; each address must come exactly once.
QHash<QString, QJsonObject> ByDevice(const QList<QJsonObject>& objects);

// "LHLH...": the forms of these commands, low or high.
QString Forms(const QList<QByteArray>& commands);

} // namespace penrova::test

#include <sys/types.h>

class QProcess;

namespace penrova::test {

// Sends a running penrova-cli the signal; on Windows SIGINT alone, as Ctrl+C
// on its console (cli_process_windows.cpp).
void SendSignal(const QProcess& process, int signal);

// penrova-cli with standard streams a case chooses: pipes it reads, a full
// disk, a closed descriptor, a reader that has gone, or a terminal (a pty).
// POSIX only (cli_process_posix.cpp): fork and a pty.
// Limits the program starts under (ulimit -n, ulimit -v); 0: the test's own.
struct ChildLimits {
    unsigned long openFiles = 0;
    unsigned long addressSpace = 0; // bytes
};

class CliProcess {
public:
    enum class Out { Pipe, DevFull, Closed, ReaderGone, Terminal };
    CliProcess(const QStringList& arguments, Out out = Out::Pipe, const QStringList& settings = {},
               ChildLimits limits = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The terminal's side the test holds, with Out::Terminal; -1 otherwise.
    int terminal() const { return terminal_ ? out_ : -1; }
    void Signal(int signal) const;
    // Its standard input (the terminal's keyboard with Out::Terminal).
    void Input(const QByteArray& bytes);
    // Waits up to ms until it has read everything Input gave it through its pipe (not a
    // terminal's); whether it has.
    bool InputTaken(int ms) const;
    void CloseInput();
    // Reads what has come on standard output (and standard error with a
    // terminal) for up to ms; the reader goes away with StopReading.
    const QByteArray& Read(int ms = 0);
    // Reads until text has come or ms passed; whether it came.
    bool ReadUntil(const QByteArray& text, int ms);
    void StopReading();
    // The reader stops reading (a pager left waiting) until the next Read.
    void Stall() { stalled_ = true; }
    // Bytes it wrote to standard output's pipe that are not read yet, and what the pipe
    // holds: once they meet, its writes wait for the reader.
    qsizetype Unread() const;
    qsizetype PipeCapacity() const;
    // Waits up to ms until a SIGSTOP has stopped it; whether it has.
    bool WaitStopped(int ms);
    // Waits up to ms until no signal sent to it waits to be taken; whether none does.
    bool SignalsTaken(int ms) const;
    const QByteArray& err();
    // Waits up to ms for the end; the exit status, 128 + N for a death by
    // signal N, or -1 while it still runs.
    int Wait(int ms);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1; // standard output's pipe, or the terminal
    int errPipe_ = -1;
    int status_ = -1;
    bool terminal_ = false;
    bool stalled_ = false;
    QByteArray output_;
    QByteArray err_;
};

} // namespace penrova::test
