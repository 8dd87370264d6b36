#include "platform/run_lock.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace penrova::platform {

namespace {

constexpr int kPidWidth = 12; // digits, spaces, the line's end
constexpr int kTakeTries = 16;

// The user's home folder as the user database has it: HOME may be anyone's
// (sudo keeps the caller's) or missing (cron's bare environment may lack it).
QByteArray HomeFolder()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    QByteArray home(found->pw_dir);
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return home == "/" ? QByteArray() : home;
}

// A folder on the way to the locks (the home folder, ~/.local, ~/.local/state):
// made 0700 when missing; refused unless it is the user's (or root's) and
// others cannot write it.
bool OwnedFolder(const QByteArray& path, bool make, QString& error)
{
    if (make && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot make %1: %2")
                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status { };
    if (::stat(path.constData(), &status) != 0) {
        error = QStringLiteral("cannot use %1: %2")
                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(status.st_mode) || (status.st_uid != ::getuid() && status.st_uid != 0)
        || (status.st_mode & 022) != 0) {
        error = QStringLiteral("%1 is not a folder that only this user can write")
                    .arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

// Whether path leads to the file open as fd.
bool NamesFile(const QByteArray& path, int fd)
{
    struct stat held { };
    struct stat named { };
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0
           && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A folder the user alone can enter: made 0700 if missing, and refused
// when it is a link, someone else's, or open to others (another user could
// otherwise plant or hold the user's locks).
bool PrivateFolder(const QByteArray& path, QString& error)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot make %1: %2")
                    .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status { };
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
        error = QStringLiteral("%1 is not a folder private to this user")
                    .arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

// A lock is held for a device's whole sequence, while each of its commands
// opens a socket of its own at the lowest free number. Were a lock to hold
// one of those low numbers and the limit be lowered under the run, devices
// part-way through could hold every number left below it, and none could
// send its next command. Kept in the upper half, at most this high:
constexpr rlim_t kHighestFloor = 8192; // above any fleet's sockets, a small table

int MovedUp(int fd)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return fd;
    const int floor = int(std::min(limit.rlim_cur / 2, kHighestFloor));
    if (fd >= floor)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (moved < 0)
        return fd; // no room up there: where it is will do
    ::close(fd);   // the lock stays with the file's open description
    return moved;
}

} // namespace

QString RunLock::Folder(QString& error)
{
    QString homeError;
    const QByteArray home = HomeFolder();
    if (!home.isEmpty()) {
        // Each step on the way is the user's and closed to others' writes:
        // whoever could rename one could put locks of their own in its place.
        bool usable = OwnedFolder(home, false, homeError);
        for (const char* step : {"/.local", "/.local/state"})
            usable = usable && OwnedFolder(home + step, true, homeError);
        const QByteArray base = home + "/.local/state/penrova";
        if (usable && PrivateFolder(base, homeError) && PrivateFolder(base + "/locks", homeError))
            return QFile::decodeName(base + "/locks");
    } else {
        homeError = QStringLiteral("this user has no home folder");
    }
    // A home that cannot be written (read-only, none at all, as for nobody).
    const QByteArray base = "/tmp/penrova-" + QByteArray::number(::getuid());
    if (!PrivateFolder(base, error) || !PrivateFolder(base + "/locks", error)) {
        error = homeError + QStringLiteral("; ") + error;
        return {};
    }
    return QFile::decodeName(base + "/locks");
}

RunLock::Result RunLock::Take(const QString& folder, const QString& name)
{
    Release();
    holder_ = 0;
    error_ = 0;
    const QByteArray path
        = QFile::encodeName(folder + u'/' + FileName(name) + QStringLiteral(".lock"));
    for (int tries = 0; tries < kTakeTries; ++tries) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error_ = errno;
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int failure = errno;
            if (failure == EWOULDBLOCK) {
                char text[kPidWidth + 1] = {};
                const ssize_t got = ::pread(fd, text, kPidWidth, 0);
                holder_ = got > 0 ? QByteArray(text, int(got)).trimmed().toLongLong() : 0;
            }
            ::close(fd);
            if (failure == EWOULDBLOCK)
                return Result::Busy;
            error_ = failure;
            return Result::Failed;
        }
        // The holder before may have removed the file between our open and
        // our lock: a lock on a file no name leads to excludes nobody.
        if (!NamesFile(path, fd)) {
            ::close(fd);
            continue;
        }
        // Always as wide, so a shorter id never leaves digits of a longer one.
        const QByteArray pid
            = QByteArray::number(qint64(::getpid())).leftJustified(kPidWidth - 1) + '\n';
        [[maybe_unused]] const ssize_t written
            = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        handle_ = MovedUp(fd);
        path_ = QFile::decodeName(path);
        return Result::Taken;
    }
    // Others take and let go of it faster than we can look: taken, in effect.
    return Result::Busy;
}

void RunLock::Release()
{
    if (handle_ == kNone)
        return;
    // Removed while still held, and only while the name leads to it: a
    // process that opened it meanwhile finds its lock on a file no name
    // leads to, and tries again on a new one.
    const QByteArray path = QFile::encodeName(path_);
    if (NamesFile(path, int(handle_)))
        ::unlink(path.constData());
    ::close(int(handle_));
    handle_ = kNone;
    path_.clear();
}

QString RunLock::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(error_));
}

} // namespace penrova::platform
