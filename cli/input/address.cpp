#include "cli/input/address.h"

#include <QHostAddress>

#include <array>
#include <optional>

namespace penrova::cli {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAsciiDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// A number as the system's address parser reads one: decimal, 0x hex or 0 octal.
bool IsNumberLike(QByteArrayView label)
{
    if (label.size() > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (const char c : label.sliced(2)) {
            if (!IsHexDigit(c))
                return false;
        }
        return true;
    }
    return IsAsciiDigits(label);
}

// Four numbers 0-255 without leading zeros: the one IPv4 form every parser reads alike.
std::optional<std::array<quint8, 4>> DottedQuad(QByteArrayView host)
{
    std::array<quint8, 4> parts{};
    int count = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.')
            continue;
        const QByteArrayView part = host.sliced(start, i - start);
        if (count == 4 || !IsAsciiDigits(part) || part.size() > 3
            || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        const int value = part.toInt();
        if (value > 255)
            return std::nullopt;
        parts[size_t(count++)] = quint8(value);
        start = i + 1;
    }
    if (count != 4)
        return std::nullopt;
    return parts;
}

QString Quoted(QByteArrayView text)
{
    return QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 80)));
}

// The port's digits without leading zeros: "08080" is port 8080, as libcurl reads it.
QByteArrayView Significant(QByteArrayView port)
{
    while (port.size() > 1 && port.front() == '0')
        port = port.sliced(1);
    return port;
}

QString PortProblem(QByteArrayView port)
{
    if (port.isEmpty())
        return QStringLiteral("no port after ':'");
    if (!IsAsciiDigits(port))
        return QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(Quoted(port));
    const QByteArrayView digits = Significant(port);
    if (digits.size() > 5 || digits.toInt() < 1 || digits.toInt() > 65535)
        return QStringLiteral("port \"%1\" is out of range: a port is 1 to 65535")
            .arg(Quoted(port));
    return {};
}

// RFC 1123 labels; and no name the resolver would take for a number.
QString HostNameProblem(QByteArrayView host)
{
    if (host.size() > 253)
        return QStringLiteral("the host name is longer than 253 characters");
    bool allNumbers = true;
    int labels = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.')
            continue;
        const QByteArrayView label = host.sliced(start, i - start);
        start = i + 1;
        ++labels;
        if (label.isEmpty())
            return QStringLiteral(
                "the host name has an empty label (two dots, or a dot at an end)");
        if (label.size() > 63)
            return QStringLiteral("the host name has a label longer than 63 characters");
        for (const char c : label) {
            if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return QStringLiteral("'%1' is not allowed in a host name (letters, digits, '-' "
                                      "and '.' are)")
                    .arg(QLatin1Char(c));
        }
        if (label.front() == '-' || label.back() == '-')
            return QStringLiteral("a host name label cannot start or end with '-'");
        allNumbers = allNumbers && IsNumberLike(label);
    }
    if (allNumbers && labels <= 4)
        return QStringLiteral("\"%1\" is a number the system would read as an IPv4 address; "
                              "write the address as four numbers 0-255 (e.g. 127.0.0.1)")
            .arg(Quoted(host));
    return {};
}

// White space, the Unicode kinds (a no-break space pasted from a document) included.
bool ContainsSpace(QByteArrayView text)
{
    bool ascii = true;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            return true;
        ascii = ascii && uchar(c) < 0x80;
    }
    if (ascii)
        return false;
    for (const char32_t c : QString::fromUtf8(text).toUcs4()) {
        if (QChar::isSpace(c))
            return true;
    }
    return false;
}

// "a control character (\\x1b)" for the first one in text, or empty.
QString ControlCharacter(QByteArrayView text)
{
    for (const char c : text) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return QStringLiteral("a control character (\\x%1)")
                .arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    }
    return {};
}

struct Parts {
    QByteArrayView host; // without brackets
    QByteArrayView port; // empty when none
    bool bracketed = false;
};

// Splits an address AddressProblem accepted.
Parts Split(QByteArrayView text)
{
    Parts parts;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        parts.host = text.sliced(1, close - 1);
        parts.bracketed = true;
        if (close + 1 < text.size())
            parts.port = text.sliced(close + 2);
        return parts;
    }
    const qsizetype colon = text.indexOf(':');
    parts.host = colon < 0 ? text : text.first(colon);
    if (colon >= 0)
        parts.port = text.sliced(colon + 1);
    return parts;
}

} // namespace

QString AddressProblem(QByteArrayView text)
{
    if (text.isEmpty())
        return QStringLiteral("empty address");
    if (ContainsSpace(text))
        return QStringLiteral("contains white space");
    if (const QString problem = ControlCharacter(text); !problem.isEmpty())
        return QStringLiteral("contains ") + problem;
    if (const qsizetype scheme = text.indexOf("://"); scheme > 0) {
        bool isScheme = true;
        for (const char c : text.first(scheme))
            isScheme = isScheme
                       && (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || c == '+' || c == '-' || c == '.');
        if (isScheme)
            return QStringLiteral("has a scheme (\"%1\"): give the host alone, with :PORT if "
                                  "needed")
                .arg(Quoted(text.first(scheme + 3)));
    }
    if (text.contains('@'))
        return QStringLiteral("has user information (\"...@\"): give the user with --user or "
                              "as the devices file's second field");
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '/' || text[i] == '?')
            return QStringLiteral("has a path (\"%1\"): give the host alone, with :PORT if "
                                  "needed")
                .arg(Quoted(text.sliced(i)));
        // A devices file cuts a comment only at a line's start or after white
        // space, so a '#' glued to an address comes this far.
        if (text[i] == '#')
            return QStringLiteral("has a '#' in it; in a devices file a comment starts a line "
                                  "or follows white space");
    }
    for (const char c : text) {
        if (uchar(c) > 0x7f)
            return QStringLiteral("has a character outside ASCII: give an international host "
                                  "name in its xn-- form");
    }

    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return QStringLiteral("the IPv6 address has no closing ']'");
        const QByteArrayView inner = text.sliced(1, close - 1);
        // A zone ("%eth0") would need escaping in the URL; a device address has none.
        const qsizetype zone = inner.indexOf('%');
        const QByteArrayView bare = zone < 0 ? inner : inner.first(zone);
        QHostAddress address;
        if (!address.setAddress(QString::fromLatin1(bare))
            || address.protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("\"[%1]\" is not an IPv6 address").arg(Quoted(inner));
        if (zone >= 0)
            return QStringLiteral("IPv6 zone ids (\"%1\") are not supported")
                .arg(Quoted(inner.sliced(zone)));
        const QByteArrayView rest = text.sliced(close + 1);
        if (rest.isEmpty())
            return {};
        if (rest.front() != ':')
            return QStringLiteral("unexpected \"%1\" after the IPv6 address").arg(Quoted(rest));
        return PortProblem(rest.sliced(1));
    }
    const qsizetype colons = text.count(':');
    if (colons > 1)
        return QStringLiteral("an IPv6 address goes in brackets, e.g. [::1] or [::1]:8080");
    const Parts parts = Split(text);
    if (parts.host.isEmpty())
        return QStringLiteral("no host before the port");
    if (colons == 1) {
        if (QString problem = PortProblem(parts.port); !problem.isEmpty())
            return problem;
    }
    bool digitsAndDots = true;
    for (const char c : parts.host)
        digitsAndDots = digitsAndDots && (IsDigit(c) || c == '.');
    if (digitsAndDots) {
        if (!DottedQuad(parts.host))
            return QStringLiteral(
                       "\"%1\" is not an IPv4 address (four numbers 0-255, no leading zeros)")
                .arg(Quoted(parts.host));
        return {};
    }
    return HostNameProblem(parts.host);
}

QByteArray CanonicalAddress(QByteArrayView address)
{
    const Parts parts = Split(address);
    const QByteArray port
        = QByteArray::number(parts.port.isEmpty() ? 80 : Significant(parts.port).toInt());
    std::array<quint8, 16> bytes{};
    bool literal = false;
    if (const auto quad = DottedQuad(parts.host)) {
        bytes[10] = bytes[11] = 0xff; // as the IPv4-mapped IPv6 address
        std::copy(quad->begin(), quad->end(), bytes.begin() + 12);
        literal = true;
    } else if (parts.bracketed) {
        const Q_IPV6ADDR v6 = QHostAddress(QString::fromLatin1(parts.host)).toIPv6Address();
        std::copy(std::begin(v6.c), std::end(v6.c), bytes.begin());
        literal = true;
    }
    if (!literal)
        return parts.host.toByteArray().toLower() + ':' + port;
    return '[' + QByteArray(reinterpret_cast<const char*>(bytes.data()), 16).toHex() + "]:" + port;
}

QByteArray HostOf(QByteArrayView address)
{
    return Split(address).host.toByteArray();
}

QString UserProblem(QByteArrayView name)
{
    if (name.isEmpty())
        return QStringLiteral("empty user name");
    if (ContainsSpace(name))
        return QStringLiteral("the user name contains white space");
    if (const QString problem = ControlCharacter(name); !problem.isEmpty())
        return QStringLiteral("the user name contains ") + problem;
    if (name.contains(':'))
        return QStringLiteral("a user name cannot hold ':' (libcurl would take what follows for "
                              "the password)");
    return {};
}

} // namespace penrova::cli
