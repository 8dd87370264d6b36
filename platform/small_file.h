#pragma once

// Reading a small file whole, for settings: only a regular file (or a link to
// one) is read, and never past a limit, so a FIFO, a device or a huge file in
// its place can neither block the reader nor fill its memory.

#include <QByteArray>
#include <QString>

namespace penrova::platform {

struct SmallFile {
    enum class Status {
        Read,     // content holds the whole file
        Missing,  // nothing is there
        NotAFile, // a folder, a FIFO, a device, a socket, a link to nothing
        TooLarge, // a regular file longer than the limit
        Failed,   // it could not be opened or read (permissions, an I/O error)
    };
    Status status = Status::Failed;
    QByteArray content;
};

SmallFile ReadSmallFile(const QString& path, qint64 limit);

} // namespace penrova::platform
