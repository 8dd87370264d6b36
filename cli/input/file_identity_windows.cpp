#include "cli/input/file_identity.h"

#include <QDir>

#include <windows.h>

namespace penrova::cli {

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    // Opening a named pipe (\\.\pipe\...) would take the instance its reader
    // waits for; nothing in the device namespace is a file records could damage.
    if (native.startsWith(QLatin1String("\\\\.\\")))
        return std::nullopt;
    // No access asked for: the handle only answers what file it is. Backup
    // semantics let a directory be opened too.
    const HANDLE handle
        = ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

} // namespace penrova::cli
