#include "ui/settings_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace penrova::ui {

namespace {

// The installer records where it put the program in the user's entry of the
// installed-programs list; the uninstaller removes it with the program.
constexpr const wchar_t* kUninstallKey
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Penrova";

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

} // namespace

QString InstalledProgramFolder()
{
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                       nullptr, &bytes)
        != ERROR_SUCCESS)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                       value.data(), &bytes)
        != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    return QDir::fromNativeSeparators(QString::fromStdWString(value));
}

bool FolderIsWritable(const QString& folder)
{
    // Access bits say nothing here (folder permissions are ACLs): try it. The file
    // goes away with its handle, even should the program die in between.
    const QString probe = QDir(folder).filePath(
        QStringLiteral(".penrova-%1.tmp").arg(QCoreApplication::applicationPid()));
    HANDLE created = ::CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(probe).utf16()), GENERIC_WRITE, 0,
        nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const UniqueHandle file(created == INVALID_HANDLE_VALUE ? nullptr : created);
    return file != nullptr;
}

QString UserSettingsFolder()
{
    // %APPDATA%\Penrova: roams with the user, as settings should.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace penrova::ui
