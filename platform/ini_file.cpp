#include "platform/ini_file.h"

#include "platform/platform_error.h"
#include "platform/small_file.h"

#include <QSaveFile>

#include <vector>

namespace penrova::platform {

namespace {

struct Line {
    QByteArrayView text; // without its line ending
    qsizetype end = 0;   // offset just past the line ending
};

std::vector<Line> splitLines(const QByteArray& content)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype newline = content.indexOf('\n', start);
        const qsizetype next = newline < 0 ? content.size() : newline + 1;
        qsizetype stop = newline < 0 ? content.size() : newline;
        if (stop > start && content[stop - 1] == '\r')
            --stop;
        lines.push_back({QByteArrayView(content).sliced(start, stop - start), next});
        start = next;
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The section name when line is a section header.
std::optional<QByteArrayView> sectionName(QByteArrayView line)
{
    line = trimmed(line);
    if (!line.startsWith('['))
        return std::nullopt;
    const qsizetype close = line.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmed(line.sliced(1, close - 1));
}

struct KeyLine {
    QByteArrayView key;
    QByteArrayView value;
};

std::optional<KeyLine> keyLine(QByteArrayView line)
{
    const QByteArrayView text = trimmed(line);
    if (text.isEmpty() || text.front() == ';')
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return KeyLine{trimmed(text.first(equals)), trimmed(text.sliced(equals + 1))};
}

// Where key lives in section: the index of its line, and of the section's last
// non-blank line (where a new key goes); -1 for what is absent.
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype lastLine = -1;
};

Location locate(const std::vector<Line>& lines, QByteArrayView section, QByteArrayView key)
{
    Location where;
    bool inSection = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (const auto name = sectionName(lines[i].text)) {
            if (where.sectionLine >= 0)
                break; // only the first section of that name counts
            inSection = sameName(*name, section);
            if (inSection)
                where.sectionLine = where.lastLine = i;
            continue;
        }
        if (!inSection)
            continue;
        if (!trimmed(lines[i].text).isEmpty())
            where.lastLine = i;
        if (const auto entry = keyLine(lines[i].text); entry && sameName(entry->key, key)) {
            where.keyLine = i;
            break;
        }
    }
    return where;
}

QByteArrayView lineEndingOf(const QByteArray& content)
{
    return content.contains("\r\n") ? QByteArrayView("\r\n") : QByteArrayView("\n");
}

// Ends the last line before a line is added after it; a lone CR at the very
// end already counts as that line's ending, so it only gets its LF.
void endLastLine(QByteArray& text, QByteArrayView eol)
{
    if (text.endsWith('\r'))
        text += '\n';
    else if (!text.isEmpty() && !text.endsWith('\n'))
        text += eol;
}

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

QByteArray withoutByteOrderMark(const QByteArray& content)
{
    return content.startsWith(kByteOrderMark) ? content.sliced(kByteOrderMark.size()) : content;
}

QByteArray withValue(const QByteArray& content, QByteArrayView section, QByteArrayView key,
                     QByteArrayView value)
{
    const std::vector<Line> lines = splitLines(content);
    const Location where = locate(lines, section, key);
    const QByteArrayView eol = lineEndingOf(content);
    QByteArray entry = key.toByteArray();
    entry.append('=').append(value);

    if (where.sectionLine < 0) {
        QByteArray result = content;
        endLastLine(result, eol);
        return result.append('[').append(section).append(']').append(eol).append(entry).append(eol);
    }

    // Replace the key's line, or add one after the section's last line.
    const qsizetype replaced = where.keyLine >= 0 ? where.keyLine : where.lastLine;
    const Line& at = lines[replaced];
    const qsizetype lineStart = at.text.data() - content.constData();
    const qsizetype textEnd = lineStart + at.text.size();
    QByteArray result = content.first(where.keyLine >= 0 ? lineStart : at.end);
    if (where.keyLine >= 0) {
        result += entry;
        result += content.sliced(textEnd);
    } else {
        endLastLine(result, eol);
        result.append(entry).append(eol);
        result += content.sliced(at.end);
    }
    return result;
}

} // namespace

std::optional<QByteArray> IniValue(const QByteArray& file, QByteArrayView section,
                                   QByteArrayView key)
{
    const QByteArray content = withoutByteOrderMark(file);
    const std::vector<Line> lines = splitLines(content);
    const Location where = locate(lines, section, key);
    if (where.keyLine < 0)
        return std::nullopt;
    QByteArrayView value = keyLine(lines[where.keyLine].text)->value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.toByteArray();
}

QByteArray IniWithValue(const QByteArray& file, QByteArrayView section, QByteArrayView key,
                        QByteArrayView value)
{
    const QByteArray content = withoutByteOrderMark(file);
    return file.first(file.size() - content.size()) + withValue(content, section, key, value);
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    const SmallFile file = ReadSmallFile(path_, kSizeLimit);
    if (file.status != SmallFile::Status::Read)
        return defaultValue;
    const auto value = IniValue(file.content, section.toLocal8Bit(), key.toLocal8Bit());
    return value ? QString::fromLocal8Bit(*value) : defaultValue;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const auto cannotWrite
        = [this] { return PlatformError(QStringLiteral("Unable to write to %1").arg(path_)); };
    // Anything there that cannot be read whole would be lost by the new file
    // taking its place: a file that cannot be read, a FIFO, a device, a file
    // past the limit.
    SmallFile existing = ReadSmallFile(path_, kSizeLimit);
    if (existing.status != SmallFile::Status::Read && existing.status != SmallFile::Status::Missing)
        throw cannotWrite();
    const QByteArray content = std::move(existing.content);
    QSaveFile file(path_);
    const QByteArray updated
        = IniWithValue(content, section.toLocal8Bit(), key.toLocal8Bit(), value.toLocal8Bit());
    // write() only buffers a small file, and commit() puts the new file in
    // place even when writing out that buffer failed (a full disk), emptying
    // config.ini: flush first, and give up on any error.
    if (!file.open(QIODevice::WriteOnly) || file.write(updated) != updated.size() || !file.flush()
        || !file.commit())
        throw cannotWrite();
}

} // namespace penrova::platform
