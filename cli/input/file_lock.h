#pragma once

// One run at a time on a results or state file, held for the whole run: a
// lock on the file itself, however it is spelled, and one on its path, so a
// file renamed or removed under a run (log rotation) lets no second run in
// under the same name.

#include "platform/run_lock.h"

#include <QString>

namespace penrova::cli {

class FileLock {
public:
    // kind names the file's role ("results", "state"): in the locks' names
    // and in the error. The file is made, empty, when it does not exist: it
    // must, to be told apart from others.
    platform::RunLock::Result Take(const QString& folder, const QString& kind, const QString& path);

    // After Busy: who holds it, 0 when unknown.
    qint64 holder() const { return holder_; }
    // After Failed: what went wrong ("cannot lock the results file "r.jsonl": ...").
    const QString& error() const { return error_; }

private:
    platform::RunLock byPath_;
    platform::RunLock byFile_;
    qint64 holder_ = 0;
    QString error_;
};

} // namespace penrova::cli
