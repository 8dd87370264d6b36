#pragma once

// Which file a path names, however it is spelled: through a symbolic link,
// as "./x" or "x", or by another hard link. One file each:
// file_identity_posix.cpp (device and inode), file_identity_windows.cpp
// (volume serial number and file index).

#include <QString>
#include <QtGlobal>

#include <optional>

namespace penrova::cli {

struct FileIdentity {
    quint64 volume = 0;
    quint64 file = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Nothing when path names no file that exists (or it cannot be looked at).
// Reads nothing: a pipe's bytes stay for the one that reads it.
std::optional<FileIdentity> IdentityOf(const QString& path);

} // namespace penrova::cli
