#pragma once

// Small helpers any suite may use: waiting for a condition, a file's bytes, a program
// watched until its file holds what it should.

#include <QByteArray>
#include <QString>

#include <functional>
#include <ostream>

class QProcess;

// Readable values in failure messages; in QString's namespace (the global one), where
// googletest looks for it.
void PrintTo(const QString& text, std::ostream* out);

namespace penrova::test {

// Asks done every stepMs until it holds or ms have passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, int ms, int stepMs = 10);

// Waits up to ms until no signal sent to the process pid waits to be taken by one of its
// threads, so that another of the same kind is never merged into it; whether none waits
// (none does once it is gone). Linux (/proc).
bool SignalsTaken(qint64 pid, int ms);

// The bytes of the file at path; "<unreadable>" when it cannot be read, so that a missing
// file never passes for an empty one.
QByteArray ReadBytes(const QString& path);

// Waits up to ms, while process keeps running, until the file at path holds want, then
// ends the process; whether the file held it.
bool RunsUntilFileHolds(QProcess& process, const QString& path, const QByteArray& want, int ms);

} // namespace penrova::test
