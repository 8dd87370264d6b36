#include "platform/run_lock.h"

#include <QDir>

#include <windows.h>

namespace penrova::platform {

namespace {

// The lock covers a byte far past the process id: Windows locks keep even
// reads out of the bytes they cover.
constexpr DWORD kLockedOffset = 0x7fffffff;

HANDLE AsHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

QString RunLock::Folder(QString& error)
{
    // The temporary folder is the user's own on Windows.
    const QString folder = QDir::tempPath() + QStringLiteral("/penrova/locks");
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
    const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = int(::GetLastError());
        return Result::Failed;
    }
    OVERLAPPED at{};
    at.Offset = kLockedOffset;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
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
    const QByteArray pid = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
    DWORD written = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    ::WriteFile(file, pid.constData(), DWORD(pid.size()), &written, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Result::Taken;
}

void RunLock::Release()
{
    if (handle_ == kNone)
        return;
    // Closing the handle lets the lock go; the file stays for the next run.
    ::CloseHandle(AsHandle(handle_));
    handle_ = kNone;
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
