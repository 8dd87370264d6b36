#pragma once

// An advisory lock on a name, between processes of one user on this host:
// a file in a folder private to the user, locked by the system (flock,
// LockFileEx), so the lock goes when its holder dies however it dies. The
// holder writes its process id into the file, so a process that finds it
// taken can say who holds it, and removes the file as it lets go, so a
// folder holds about as many files as there are locks held.

#include <QString>

#include <cstdint>

namespace penrova::platform {

class RunLock {
public:
    enum class Result { Taken, Busy, Failed };

    // The user's lock folder, made if need be, the same whatever runs the
    // program (a login shell, cron, a systemd service, su or sudo) since it
    // comes from who the user is, never from the environment: under the
    // home folder the user database names (~/.local/state/penrova/locks),
    // or /tmp/penrova-UID/locks where that home cannot be used;
    // %LOCALAPPDATA%\Penrova\locks on Windows. Every folder is the user's own
    // and closed to others. Empty, with error set, when none can be had safely.
    static QString Folder(QString& error);

    // A name fit for a file from any text ("127.0.0.1:8080" -> "127.0.0.1_8080").
    static QString FileName(const QString& name);

    RunLock() = default;
    ~RunLock() { Release(); }
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Tries once, without waiting.
    Result Take(const QString& folder, const QString& name);
    // Removes the file, then lets the lock go.
    void Release();
    bool held() const { return handle_ != kNone; }

    // After Busy: the holder's process id, 0 when it has not written one yet.
    qint64 holder() const { return holder_; }
    // After Failed: the system's error number and its words.
    int error() const { return error_; }
    QString errorText() const;

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone; // a descriptor, or a HANDLE on Windows
    QString path_;                 // of the file held
    qint64 holder_ = 0;
    int error_ = 0;
};

} // namespace penrova::platform
