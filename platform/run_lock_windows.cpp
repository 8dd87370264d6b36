#include "platform/run_lock.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace penrova::platform {

namespace {

// The lock covers a byte far past the process id: Windows locks keep even
// reads out of the bytes they cover.
constexpr DWORD kLockedOffset = 0x7fffffff;
constexpr int kTakeTries = 16;

HANDLE AsHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

QString RunLock::Folder(QString& error)
{
    // %LOCALAPPDATA%, which Qt asks the shell for (FOLDERID_LocalAppData)
    // rather than reading the variable: the user's own, not roaming, and the
    // same for Task Scheduler's runs as for the desktop's.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        error = QStringLiteral("this user has no local application data folder");
        return {};
    }
    const QString folder = base + QStringLiteral("/Penrova/locks");
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make %1").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return folder;
}

RunLock::Result RunLock::Take(const QString& folder, const QString& name)
{
    Release();
    holder_ = 0;
    error_ = 0;
    const QString path
        = QDir::toNativeSeparators(folder + u'/' + FileName(name) + QStringLiteral(".lock"));
    for (int tries = 0; tries < kTakeTries; ++tries) {
        // Shared for deletion, so its holder can remove it while others have it open.
        const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                          GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD failure = ::GetLastError();
            // A file its holder is removing cannot be opened until it is gone.
            if (failure == ERROR_ACCESS_DENIED && tries + 1 < kTakeTries) {
                ::Sleep(1);
                continue;
            }
            error_ = int(failure);
            return Result::Failed;
        }
        OVERLAPPED at{};
        at.Offset = kLockedOffset;
        if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &at)) {
            const DWORD failure = ::GetLastError();
            if (failure == ERROR_LOCK_VIOLATION) {
                char text[24] = {};
                DWORD got = 0;
                if (::ReadFile(file, text, sizeof text - 1, &got, nullptr))
                    holder_ = QByteArray(text, int(got)).trimmed().toLongLong();
            }
            ::CloseHandle(file);
            if (failure == ERROR_LOCK_VIOLATION)
                return Result::Busy;
            error_ = int(failure);
            return Result::Failed;
        }
        // Its holder before may have marked it for removal after our open: a
        // lock on a file that is going excludes nobody.
        FILE_STANDARD_INFO standard{};
        if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
            && standard.DeletePending) {
            ::CloseHandle(file);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
        DWORD written = 0;
        ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        ::SetEndOfFile(file);
        ::WriteFile(file, pid.constData(), DWORD(pid.size()), &written, nullptr);
        handle_ = reinterpret_cast<std::intptr_t>(file);
        path_ = path;
        return Result::Taken;
    }
    return Result::Busy;
}

void RunLock::Release()
{
    if (handle_ == kNone)
        return;
    // Marked for removal while still held; Windows removes it once the last
    // handle to it is closed, and until then opens no new one.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    ::SetFileInformationByHandle(AsHandle(handle_), FileDispositionInfo, &dispose, sizeof dispose);
    ::CloseHandle(AsHandle(handle_));
    handle_ = kNone;
    path_.clear();
}

QString RunLock::errorText() const
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error_), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = QString::fromWCharArray(text, int(length)).trimmed();
    ::LocalFree(text);
    return words.isEmpty() ? QStringLiteral("error %1").arg(error_) : words;
}

} // namespace penrova::platform
