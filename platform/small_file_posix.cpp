#include "platform/small_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace penrova::platform {

namespace {

SmallFile::Status Judge(const struct stat& info, qint64 limit)
{
    if (!S_ISREG(info.st_mode))
        return SmallFile::Status::NotAFile;
    return info.st_size > limit ? SmallFile::Status::TooLarge : SmallFile::Status::Read;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

SmallFile ReadSmallFile(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening some devices has effects of its own.
    struct stat info { };
    if (::stat(name.constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return {SmallFile::Status::Failed, {}};
        // A link to nothing is there all the same.
        const bool link = ::lstat(name.constData(), &info) == 0;
        return {link ? SmallFile::Status::NotAFile : SmallFile::Status::Missing, {}};
    }
    if (const auto status = Judge(info, limit); status != SmallFile::Status::Read)
        return {status, {}};
    // Something else may take its place meanwhile: O_NONBLOCK keeps a FIFO
    // from blocking the open, and what was opened is judged again.
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return {errno == ENOENT ? SmallFile::Status::Missing : SmallFile::Status::Failed, {}};
    if (::fstat(file.get(), &info) != 0)
        return {SmallFile::Status::Failed, {}};
    if (const auto status = Judge(info, limit); status != SmallFile::Status::Read)
        return {status, {}};
    // One byte past the limit tells a file that grew since.
    SmallFile read{SmallFile::Status::Read, QByteArray(qsizetype(limit) + 1, Qt::Uninitialized)};
    qsizetype size = 0;
    while (size < read.content.size()) {
        const ssize_t got
            = ::read(file.get(), read.content.data() + size, size_t(read.content.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {SmallFile::Status::Failed, {}};
        if (got == 0)
            break;
        size += got;
    }
    if (size > limit)
        return {SmallFile::Status::TooLarge, {}};
    read.content.truncate(size);
    return read;
}

} // namespace penrova::platform
