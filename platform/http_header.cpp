#include "platform/http_header.h"

#include <QList>

namespace penrova::platform {

namespace {
// Optional whitespace around a value or a parameter: spaces and tabs.
constexpr QByteArrayView kBlanks = " \t";
} // namespace

QByteArrayView TrimmedOf(QByteArrayView value, QByteArrayView leading, QByteArrayView trailing)
{
    while (!value.isEmpty() && leading.contains(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && trailing.contains(value.back()))
        value.chop(1);
    return value;
}

bool IsStatusLine(QByteArrayView line)
{
    return line.startsWith("HTTP/");
}

QByteArrayView WithoutLineEnd(QByteArrayView line)
{
    return TrimmedOf(line, {}, "\r\n");
}

std::optional<QByteArrayView> FieldValue(QByteArrayView line, QByteArrayView name)
{
    if (line.size() <= name.size()
        || line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0
        || line[name.size()] != ':')
        return std::nullopt;
    return TrimmedOf(line.sliced(name.size() + 1), kBlanks, " \t\r\n");
}

QByteArray CharsetOf(QByteArrayView contentType)
{
    static constexpr QByteArrayView kCharset = "charset=";
    for (QByteArrayView parameter : contentType.toByteArray().split(';')) {
        parameter = TrimmedOf(parameter, kBlanks, kBlanks);
        if (parameter.size() <= kCharset.size()
            || parameter.first(kCharset.size()).compare(kCharset, Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView name = TrimmedOf(parameter.sliced(kCharset.size()), kBlanks, kBlanks);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.sliced(1, name.size() - 2);
        return name.toByteArray();
    }
    return {};
}

} // namespace penrova::platform
