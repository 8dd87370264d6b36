#pragma once

// A small INI profile file with the classic Windows rules: section and key
// names match without regard to case, blanks and one pair of enclosing quotes
// around a value are dropped, and a write touches only the line it changes.
// A UTF-8 byte-order mark at the start (Windows editors write one) is no part
// of the first line, and stays where it is.

#include <QByteArray>
#include <QString>

#include <optional>

namespace penrova::platform {

// The raw value of key in section, or nothing when either is absent.
std::optional<QByteArray> IniValue(const QByteArray& content, QByteArrayView section,
                                   QByteArrayView key);

// content with key in section set to value; every other byte is kept.
QByteArray IniWithValue(const QByteArray& content, QByteArrayView section, QByteArrayView key,
                        QByteArrayView value);

class IniFile {
public:
    // Only a regular file this long at most is read: anything else in its
    // place could not be read whole, nor rewritten without losing it.
    static constexpr qint64 kSizeLimit = 1024 * 1024;

    explicit IniFile(QString path)
        : path_(std::move(path))
    {
    }

    const QString& path() const { return path_; }

    // Never fails: an unreadable file reads as missing, as does anything that
    // is not a regular file of kSizeLimit bytes at most.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    // Replaces the file as a whole (never half-written); throws PlatformError
    // "Unable to write to <path>" when it cannot, and for what is there but
    // cannot be read: a file it cannot read, or one ReadString passes over.
    void WriteString(const QString& section, const QString& key, const QString& value);

private:
    QString path_;
};

} // namespace penrova::platform
