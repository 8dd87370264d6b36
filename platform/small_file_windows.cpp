#include "platform/small_file.h"

#include <QDir>

#include <algorithm>

#include <windows.h>

namespace penrova::platform {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle)
        : handle_(handle)
    {
    }
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

SmallFile ReadSmallFile(const QString& path, qint64 limit)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Folders open only with backup semantics, devices and pipes open: both are
    // told apart from a file by what the handle is.
    const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return {SmallFile::Status::Failed, {}};
        // A link to nothing is there all the same (its own attributes are).
        const bool link = GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
        return {link ? SmallFile::Status::NotAFile : SmallFile::Status::Missing, {}};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return {SmallFile::Status::NotAFile, {}};
    if (!GetFileInformationByHandle(file.get(), &info))
        return {SmallFile::Status::Failed, {}};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {SmallFile::Status::NotAFile, {}};
    const qint64 length = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (length > limit)
        return {SmallFile::Status::TooLarge, {}};
    // One byte past the limit tells a file that grew since.
    SmallFile read{SmallFile::Status::Read, QByteArray(qsizetype(limit) + 1, Qt::Uninitialized)};
    qsizetype size = 0;
    while (size < read.content.size()) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<qsizetype>(read.content.size() - size, 1 << 20));
        if (!ReadFile(file.get(), read.content.data() + size, want, &got, nullptr))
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
