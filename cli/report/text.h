#pragma once

// Text from outside (files, arguments, devices) as a message may quote it:
// control characters written out, never a terminal escape, never more than
// a bounded piece of it.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace penrova::cli {

// How much of a bad line or a device's reply a message quotes.
inline constexpr qsizetype kQuotedLimit = 80;
inline constexpr qsizetype kShownLimit = 300;

// text with control characters as \xNN and other unprintable characters as
// \u{NNNN}, cut after `limit` characters (with "...") at a character
// boundary, so a surrogate pair is never split.
QString Printable(QStringView text, qsizetype limit = kQuotedLimit);

// Bytes as text: UTF-8 when they are valid UTF-8, else each byte its own
// character; then as Printable.
QString PrintableBytes(QByteArrayView bytes, qsizetype limit = kQuotedLimit);

// Text files from Windows editors: a UTF-8 byte order mark (Notepad,
// PowerShell 5.1's Out-File -Encoding utf8) is dropped, so it never becomes
// part of a password or an address; UTF-16 (Notepad's "Unicode", PowerShell
// 5.1's default) is refused with an error that names it and `what`.
bool TakeUtf8Text(QByteArray& contents, const QString& what, QString& error);

// "a", "a and b", "a, b and c" (or another last word).
QString JoinedList(const QStringList& items, QStringView last);

} // namespace penrova::cli
