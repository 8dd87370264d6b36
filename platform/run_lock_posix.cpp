#include "platform/run_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace penrova::platform {

namespace {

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

} // namespace

QString RunLock::Folder(QString& error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray base;
    if (runtime.startsWith('/')) {
        base = runtime + "/penrova";
    } else {
        base = "/tmp/penrova-" + QByteArray::number(::getuid());
    }
    if (!PrivateFolder(base, error) || !PrivateFolder(base + "/locks", error))
        return {};
    return QFile::decodeName(base + "/locks");
}

RunLock::RunLock(RunLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone))
    , path_(std::move(other.path_))
    , holder_(other.holder_)
    , error_(other.error_)
{
}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, kNone);
        path_ = std::move(other.path_);
        holder_ = other.holder_;
        error_ = other.error_;
    }
    return *this;
}

RunLock::Result RunLock::Take(const QString& folder, const QString& name)
{
    Release();
    holder_ = 0;
    error_ = 0;
    const QByteArray path
        = QFile::encodeName(folder + u'/' + FileName(name) + QStringLiteral(".lock"));
    // A holder unlinks the file as it lets go, so a lock taken on a file
    // that is no longer the one at path is no lock: try again.
    for (;;) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error_ = errno;
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int failure = errno;
            if (failure == EWOULDBLOCK) {
                char text[24] = {};
                const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
                holder_ = got > 0 ? QByteArray(text, int(got)).trimmed().toLongLong() : 0;
            }
            ::close(fd);
            if (failure == EWOULDBLOCK)
                return Result::Busy;
            error_ = failure;
            return Result::Failed;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || ::stat(path.constData(), &named) != 0
            || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0) {
            // Held all the same; only the name of the holder is missing.
        }
        handle_ = fd;
        path_ = QFile::decodeName(path);
        return Result::Taken;
    }
}

void RunLock::Release()
{
    if (handle_ == kNone)
        return;
    // Unlinked while still held, so no one can lock the old file after we let go.
    ::unlink(QFile::encodeName(path_).constData());
    ::close(int(handle_));
    handle_ = kNone;
}

QString RunLock::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(error_));
}

} // namespace penrova::platform
