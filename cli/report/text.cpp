#include "cli/report/text.h"

#include <QUtf8StringView>

namespace penrova::cli {

namespace {

bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString Printable(QStringView text, qsizetype limit)
{
    QString out;
    qsizetype characters = 0;
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (characters++ == limit) {
            out += QStringLiteral("...");
            break;
        }
        char32_t c = it->unicode();
        if (it->isHighSurrogate() && it + 1 != text.end() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        } else if (it->isSurrogate()) {
            c = 0xfffd; // half a pair: not a character
        }
        if (c < 0x100 && IsControl(c))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (!QChar::isPrint(c) && c != U' ')
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString PrintableBytes(QByteArrayView bytes, qsizetype limit)
{
    const QString text = QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes)
                                                              : QString::fromLatin1(bytes);
    return Printable(text, limit);
}

bool TakeUtf8Text(QByteArray& contents, const QString& what, QString& error)
{
    if (contents.startsWith("\xFF\xFE") || contents.startsWith("\xFE\xFF")) {
        error = QStringLiteral("%1 is UTF-16; save it as UTF-8").arg(what);
        return false;
    }
    if (contents.startsWith("\xEF\xBB\xBF"))
        contents.remove(0, 3);
    return true;
}

QString JoinedList(const QStringList& items, QStringView last)
{
    if (items.size() < 2)
        return items.value(0);
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + u' ' + last.toString() + u' '
           + items.last();
}

} // namespace penrova::cli
