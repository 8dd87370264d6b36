#include "cli/report/output.h"

#include "cli/report/text.h"
#include "cli/system/console.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace penrova::cli {

void Output::Fail()
{
    error_ = ErrorWords(errno ? errno : EIO);
}

bool Output::Write(QByteArrayView bytes)
{
    if (failed() || !file_)
        return false;
    if (bytes.isEmpty())
        return true; // and no null pointer for fwrite
    errno = 0;
    if (std::fwrite(bytes.data(), 1, size_t(bytes.size()), file_) != size_t(bytes.size())
        || std::fflush(file_) != 0) {
        Fail();
        return false;
    }
    return true;
}

bool Output::Close()
{
    if (!file_)
        return !failed();
    errno = 0;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!flushed && !failed())
        Fail();
    errno = 0;
    if (std::fclose(file_) != 0 && !failed())
        Fail();
    file_ = nullptr;
    return !failed();
}

QString Output::Lost() const
{
    return name_ + QStringLiteral(": ") + error_;
}

QString Output::Message() const
{
    return QStringLiteral("penrova-cli: ") + Lost();
}

void WriteError(QByteArrayView line)
{
    std::fwrite(line.data(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString ErrorWords(int error)
{
    // Past the limit the system says "File too large", which reads as the
    // file system's own maximum; the limit is what the operator can raise.
    if (error == EFBIG && FileSizeLimited())
        return QStringLiteral("file too large (ulimit -f)");
    return QString::fromLocal8Bit(std::strerror(error));
}

QString FileErrorWords(const QFileDevice& file, int error)
{
    return error ? ErrorWords(error) : file.errorString();
}

QString ReplaceableFileProblem(const QString& path)
{
    // A device or a FIFO would be replaced by a file, not written to: refused,
    // as a folder is, however it is named (a link to one included).
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return QStringLiteral("\"%1\" is %2")
            .arg(Printable(path),
                 info.isDir() ? QStringLiteral("a folder") : QStringLiteral("not a regular file"));
    // What the write itself does first: a file beside it, then dropped.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("\"%1\" cannot be written: %2")
            .arg(Printable(path), probe.errorString());
    probe.cancelWriting();
    return {};
}

} // namespace penrova::cli
