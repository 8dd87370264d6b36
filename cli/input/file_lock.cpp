#include "cli/input/file_lock.h"

#include "cli/input/file_identity.h"
#include "cli/report/text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace penrova::cli {

namespace {

// The path as given, made absolute and tidied but not resolved: a link
// pointed elsewhere under a run is still the name that run holds.
QString PathLockName(const QString& kind, const QString& path)
{
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    absolute = absolute.toLower();
#endif
    const QByteArray digest
        = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex();
    return kind + QStringLiteral("-path-") + QString::fromLatin1(digest.left(24));
}

} // namespace

platform::RunLock::Result FileLock::Take(const QString& folder, const QString& kind,
                                         const QString& path)
{
    using Result = platform::RunLock::Result;
    holder_ = 0;
    error_.clear();
    if (QFile file(path); !file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error_ = QStringLiteral("cannot write the %1 file \"%2\": %3")
                     .arg(kind, Printable(path), file.errorString());
        return Result::Failed;
    }
    const std::optional<FileIdentity> identity = IdentityOf(path);
    if (!identity) {
        error_ = QStringLiteral("cannot look at the %1 file \"%2\"").arg(kind, Printable(path));
        return Result::Failed;
    }
    const QString fileName = QStringLiteral("%1-%2-%3")
                                 .arg(kind)
                                 .arg(identity->volume, 0, 16)
                                 .arg(identity->file, 0, 16);
    for (auto [lock, name] :
         {std::pair{&byPath_, PathLockName(kind, path)}, std::pair{&byFile_, fileName}}) {
        const Result taken = lock->Take(folder, name);
        if (taken == Result::Taken)
            continue;
        holder_ = lock->holder();
        if (taken == Result::Failed)
            error_ = QStringLiteral("cannot lock the %1 file \"%2\": %3")
                         .arg(kind, Printable(path), lock->errorText());
        byPath_.Release();
        byFile_.Release();
        return taken;
    }
    return Result::Taken;
}

} // namespace penrova::cli
