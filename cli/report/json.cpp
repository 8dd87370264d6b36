#include "cli/report/json.h"

namespace penrova::cli {

QByteArray JsonString(QStringView text)
{
    // A half surrogate pair has no UTF-8 form: it becomes U+FFFD, as QString does.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[uchar(c) >> 4];
                out += kHex[uchar(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::key(const char* name)
{
    bytes_ += bytes_.isEmpty() ? '{' : ',';
    bytes_ += '"';
    bytes_ += name;
    bytes_ += "\":";
    return *this;
}

JsonObject& JsonObject::add(const char* name, const QString& text)
{
    key(name).bytes_ += JsonString(text);
    return *this;
}

JsonObject& JsonObject::add(const char* name, const char* text)
{
    return add(name, QString::fromLatin1(text));
}

JsonObject& JsonObject::add(const char* name, qint64 number)
{
    key(name).bytes_ += QByteArray::number(number);
    return *this;
}

JsonObject& JsonObject::add(const char* name, bool value)
{
    key(name).bytes_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::addNull(const char* name)
{
    key(name).bytes_ += "null";
    return *this;
}

JsonObject& JsonObject::add(const char* name, const std::optional<QString>& text)
{
    return text ? add(name, *text) : addNull(name);
}

JsonObject& JsonObject::add(const char* name, const std::optional<qint64>& number)
{
    return number ? add(name, *number) : addNull(name);
}

JsonObject& JsonObject::add(const char* name, const QStringList& texts)
{
    key(name).bytes_ += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i)
            bytes_ += ',';
        bytes_ += JsonString(texts[i]);
    }
    bytes_ += ']';
    return *this;
}

} // namespace penrova::cli
