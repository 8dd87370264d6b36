#include "cli/input/file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace penrova::cli {

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    // stat, not open: a FIFO (<(gpg -d ...)) is looked at, not read.
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino)};
}

} // namespace penrova::cli
