#pragma once

// Reading HTTP header lines as libcurl hands them over, line end included:
// a field's value, and the charset a Content-Type names.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace penrova::platform {

// value without its leading bytes that are in leading and its trailing bytes
// that are in trailing.
QByteArrayView TrimmedOf(QByteArrayView value, QByteArrayView leading, QByteArrayView trailing);

// A status line opens each reply, so the lines after it are a new reply's.
bool IsStatusLine(QByteArrayView line);

// The line without its CR LF (or bare LF).
QByteArrayView WithoutLineEnd(QByteArrayView line);

// The value of a "name: value" line without the blanks around it, or nothing
// for a line of another field. Field names match in any letter case.
std::optional<QByteArrayView> FieldValue(QByteArrayView line, QByteArrayView name);

// The charset parameter of a Content-Type value, without its quotes; empty
// when it names none.
QByteArray CharsetOf(QByteArrayView contentType);

} // namespace penrova::platform
