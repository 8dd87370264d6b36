#include "cli/device_list.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace penrova::cli {

namespace {

bool IsAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString PortProblem(QStringView port)
{
    if (port.isEmpty())
        return QStringLiteral("no port after ':'");
    // Five digits at most keeps the conversion from overflowing.
    const int value = IsAsciiDigits(port) && port.size() <= 5 ? port.toInt() : 0;
    if (value < 1 || value > 65535)
        return QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(port);
    return {};
}

QString Ipv4Problem(QStringView host)
{
    const QString problem
        = QStringLiteral("\"%1\" is not an IPv4 address (four numbers 0-255, no leading zeros)")
              .arg(host);
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() != 4)
        return problem;
    for (const QStringView part : parts) {
        // A leading zero reads as octal to some resolvers and as decimal to others.
        if (!IsAsciiDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == u'0')
            || part.toInt() > 255)
            return problem;
    }
    return {};
}

// RFC 1123: labels of letters, digits and '-', 1 to 63 long, not starting or
// ending with '-'; 253 characters in all.
QString HostNameProblem(QStringView host)
{
    if (host.size() > 253)
        return QStringLiteral("the host name is longer than 253 characters");
    for (const QStringView label : host.split(u'.')) {
        if (label.isEmpty())
            return QStringLiteral(
                "the host name has an empty label (two dots, or a dot at an end)");
        if (label.size() > 63)
            return QStringLiteral("the host name has a label longer than 63 characters");
        for (const QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                                 || (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed)
                return QStringLiteral("'%1' is not allowed in a host name (letters, digits, '-' "
                                      "and '.' are)")
                    .arg(c);
        }
        if (label.front() == u'-' || label.back() == u'-')
            return QStringLiteral("a host name label cannot start or end with '-'");
    }
    return {};
}

bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

QString NotAllowedChar(QStringView text)
{
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            return QStringLiteral("contains white space");
    }
    for (const char32_t c : text.toUcs4()) {
        if (IsControl(c))
            return QStringLiteral("contains a control character (\\x%1)")
                .arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return {};
}

} // namespace

QString Printable(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x100 && IsControl(c))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (!QChar::isPrint(c) && c != U' ')
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString AddressProblem(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("empty address");
    if (QString problem = NotAllowedChar(text); !problem.isEmpty())
        return problem;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (const auto match = scheme.match(text); match.hasMatch())
        return QStringLiteral("has a scheme (\"%1\"): give the host alone, with :PORT if needed")
            .arg(match.captured());
    if (text.contains(u'@'))
        return QStringLiteral("has user information (\"...@\"): give the user with --user or "
                              "as the devices file's second field");
    const qsizetype path = text.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (path >= 0)
        return QStringLiteral("has a path (\"%1\"): give the host alone, with :PORT if needed")
            .arg(text.mid(path));
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return QStringLiteral("has a character outside ASCII: give an international host "
                                  "name in its xn-- form");
    }

    QStringView host = text;
    QStringView port;
    bool hasPort = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return QStringLiteral("the IPv6 address has no closing ']'");
        const QString inner = text.mid(1, close - 1);
        QHostAddress address;
        // A zone ("%eth0") would need escaping in the URL; a device address has none.
        if (inner.contains(u'%') || !address.setAddress(inner)
            || address.protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("\"[%1]\" is not an IPv6 address").arg(inner);
        const QStringView rest = QStringView(text).sliced(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != u':')
                return QStringLiteral("unexpected \"%1\" after the IPv6 address").arg(rest);
            hasPort = true;
            port = rest.sliced(1);
        }
        host = {};
    } else {
        const qsizetype colons = text.count(u':');
        if (colons > 1)
            return QStringLiteral("an IPv6 address goes in brackets, e.g. [::1] or [::1]:8080");
        if (colons == 1) {
            const qsizetype colon = text.indexOf(u':');
            host = QStringView(text).first(colon);
            port = QStringView(text).sliced(colon + 1);
            hasPort = true;
        }
        if (host.isEmpty())
            return QStringLiteral("no host before the port");
    }
    if (hasPort) {
        if (QString problem = PortProblem(port); !problem.isEmpty())
            return problem;
    }
    if (host.isEmpty())
        return {};
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch())
        return Ipv4Problem(host);
    return HostNameProblem(host);
}

QString UserProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty user name");
    if (QString problem = NotAllowedChar(name); !problem.isEmpty())
        return QStringLiteral("the user name ") + problem;
    if (name.contains(u':'))
        return QStringLiteral("a user name cannot hold ':' (libcurl would take what follows for "
                              "the password)");
    return {};
}

bool DeviceList::addArgument(const QString& text, int number, QString& error)
{
    const QString source = QStringLiteral("argument %1").arg(number);
    if (const QString problem = AddressProblem(text); !problem.isEmpty()) {
        error = QStringLiteral("%1: \"%2\": %3").arg(source, Printable(text), problem);
        return false;
    }
    return add({text, {}, source}, error);
}

bool DeviceList::addFile(const QString& name, const QByteArray& contents, QString& error)
{
    const QList<QByteArray> lines = contents.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString source = QStringLiteral("%1:%2").arg(name).arg(i + 1);
        QByteArray bytes = lines[i];
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (i == 0 && bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        QString line = QString::fromUtf8(bytes);
        if (line.toUtf8() != bytes) {
            error = source + QStringLiteral(": not UTF-8 text");
            return false;
        }
        // A comment starts a line or follows white space, so an address with a
        // '#' in it is still seen, and refused, whole.
        for (qsizetype j = 0; j < line.size(); ++j) {
            if (line[j] == u'#' && (j == 0 || line[j - 1] == u' ' || line[j - 1] == u'\t')) {
                line.truncate(j);
                break;
            }
        }
        static const QRegularExpression separator(QStringLiteral("[ \t]+"));
        const QStringList fields = line.split(separator, Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        if (fields.size() > 2) {
            error = QStringLiteral("%1: %2 fields; a line is ADDRESS [USER]")
                        .arg(source)
                        .arg(fields.size());
            return false;
        }
        if (const QString problem = AddressProblem(fields[0]); !problem.isEmpty()) {
            error = QStringLiteral("%1: \"%2\": %3").arg(source, Printable(fields[0]), problem);
            return false;
        }
        const QString user = fields.value(1);
        if (fields.size() == 2) {
            if (const QString problem = UserProblem(user); !problem.isEmpty()) {
                error = QStringLiteral("%1: \"%2\": %3").arg(source, Printable(user), problem);
                return false;
            }
        }
        if (!add({fields[0], user, source}, error))
            return false;
    }
    return true;
}

bool DeviceList::add(const DeviceEntry& entry, QString& error)
{
    const QString key = entry.address.toLower();
    if (const auto first = placeOf_.constFind(key); first != placeOf_.cend()) {
        error = QStringLiteral("%1: %2 is listed twice (also at %3); one device run twice at "
                               "once would garble its commands")
                    .arg(entry.source, entry.address, *first);
        return false;
    }
    placeOf_.insert(key, entry.source);
    devices_.append(entry);
    return true;
}

} // namespace penrova::cli
