// config.ini reading and writing on arbitrary files. The input is
// "section\nkey\nvalue\n" then the file's content; an input without those
// three lines is the content alone, written with Settings/Language=PL.
//
// The oracle is a model of what a reader of the file expects, built from the
// rules alone and apart from platform/ini_file.cpp: the file as a table of
// entries, then each write compared with the table and the bytes around it.
// A UTF-8 byte-order mark that opens the file is no part of its first line.

#include "tests/fuzz/fuzz_support.h"

#include "platform/ini_file.h"

#include <QHash>

#include <optional>
#include <utility>

using namespace penrova::fuzz;
using penrova::platform::IniValue;
using penrova::platform::IniWithValue;

namespace {

// Blanks are spaces and tabs; nothing else is trimmed.
QByteArray Unblanked(const QByteArray& text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Names match without regard to the case of ASCII letters.
QByteArray Folded(QByteArrayView name)
{
    return name.toByteArray().toLower();
}

// The lines as a reader sees them: the file cut at each LF, a CR before it (or
// a CR that ends the file) no part of the line.
QList<QByteArray> ReaderLines(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n') || content.isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// "[name]", blanks allowed around either; whatever follows the first ']' is ignored.
std::optional<QByteArray> HeaderName(const QByteArray& line)
{
    const QByteArray text = Unblanked(line);
    const qsizetype close = text.indexOf(']');
    if (!text.startsWith('[') || close < 0)
        return std::nullopt;
    return Unblanked(text.mid(1, close - 1));
}

// "key=value" outside a comment; the key up to the first '='.
std::optional<std::pair<QByteArray, QByteArray>> Entry(const QByteArray& line)
{
    const QByteArray text = Unblanked(line);
    const qsizetype equals = text.indexOf('=');
    if (text.startsWith(';') || equals < 0 || HeaderName(line))
        return std::nullopt;
    return std::pair(Unblanked(text.left(equals)), Unblanked(text.mid(equals + 1)));
}

// What a reader gets for a value: one pair of enclosing quotes goes.
QByteArray Unquoted(const QByteArray& value)
{
    if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

using Table = QHash<QByteArray, QByteArray>; // "section\nkey", folded -> value as read

QByteArray Slot(QByteArrayView section, QByteArrayView key)
{
    return Folded(section) + '\n' + Folded(key);
}

const QByteArray kMark = "\xEF\xBB\xBF";

// Every value a reader can find: only the first section of a name counts, and
// within it the first line of a key. One byte-order mark that opens the file
// is no part of its first line.
Table Read(const QByteArray& file)
{
    const QByteArray content = file.startsWith(kMark) ? file.sliced(kMark.size()) : file;
    Table table;
    QList<QByteArray> seen; // section names, folded
    std::optional<QByteArray> section;
    for (const QByteArray& line : ReaderLines(content)) {
        if (const auto name = HeaderName(line)) {
            section = seen.contains(Folded(*name)) ? std::nullopt : std::optional(*name);
            seen.append(Folded(*name));
            continue;
        }
        const auto entry = Entry(line);
        if (section && entry && !table.contains(Slot(*section, entry->first)))
            table.insert(Slot(*section, entry->first), Unquoted(entry->second));
    }
    return table;
}

bool HasOuterBlank(QByteArrayView text)
{
    return text.startsWith(' ') || text.startsWith('\t') || text.endsWith(' ')
           || text.endsWith('\t');
}

bool HasAnyOf(QByteArrayView text, const char* bytes)
{
    for (const char* c = bytes; *c; ++c) {
        if (text.contains(*c))
            return true;
    }
    return false;
}

// Whether "[section]" and "key=value" read back as exactly these.
bool Representable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    return !HasAnyOf(section, "\r\n]") && !HasOuterBlank(section) && !HasAnyOf(key, "\r\n=")
           && !key.startsWith(';') && !key.startsWith('[') && !HasOuterBlank(key)
           && !HasAnyOf(value, "\r\n") && !HasOuterBlank(value)
           && Unquoted(value.toByteArray()) == value;
}

bool HasSection(const QByteArray& content, QByteArrayView section)
{
    for (const QByteArray& line : ReaderLines(content)) {
        if (const auto name = HeaderName(line); name && Folded(*name) == Folded(section))
            return true;
    }
    return false;
}

// Where each line of content starts, and where its text ends (before CR LF, LF,
// or a CR that ends the file); the end of the file counts as a line start.
struct Cuts {
    QList<qsizetype> starts;
    QList<qsizetype> textEnds;
};

Cuts CutsOf(const QByteArray& content)
{
    Cuts cuts;
    qsizetype start = 0;
    for (const QByteArray& line : ReaderLines(content)) {
        cuts.starts.append(start);
        cuts.textEnds.append(start + line.size());
        start = content.indexOf('\n', start);
        start = start < 0 ? content.size() : start + 1;
    }
    cuts.starts.append(content.size());
    return cuts;
}

// Whether byte `at` of content follows the last line with more than blanks
// before the next section header (or the end).
bool EndsSectionContent(const QByteArray& content, qsizetype at)
{
    const QList<QByteArray> earlier = ReaderLines(content.left(at));
    if (earlier.isEmpty() || Unblanked(earlier.last()).isEmpty())
        return false;
    for (const QByteArray& line : ReaderLines(content.mid(at))) {
        if (HeaderName(line))
            return true;
        if (!Unblanked(line).isEmpty())
            return false;
    }
    return true;
}

// Whether after is before with bytes [from, to) replaced by middle.
bool IsSplice(QByteArrayView after, QByteArrayView before, qsizetype from, qsizetype to,
              QByteArrayView middle)
{
    return after.size() == from + middle.size() + (before.size() - to)
           && after.first(from) == before.first(from) && after.sliced(from, middle.size()) == middle
           && after.sliced(from + middle.size()) == before.sliced(to);
}

void CheckWrite(const QByteArray& file, QByteArrayView section, QByteArrayView key,
                QByteArrayView value)
{
    const QByteArray written = IniWithValue(file, section, key, value);

    // The value reads back as written, and every other value as it was.
    Table expected = Read(file);
    expected.insert(Slot(section, key), value.toByteArray());
    FUZZ_CHECK(Read(written) == expected);
    FUZZ_CHECK(IniValue(written, section, key) == value.toByteArray());
    FUZZ_CHECK(IniWithValue(written, section, key, value) == written);

    // A byte-order mark that opens the file stays in front of the rest.
    const bool marked = file.startsWith(kMark);
    FUZZ_CHECK(!marked || written.startsWith(kMark));
    const QByteArray before = marked ? file.sliced(kMark.size()) : file;
    const QByteArray after = marked ? written.sliced(kMark.size()) : written;

    // Byte for byte, the rest of the file stays: either one line of the key
    // has new text, or new lines come in where a line starts.
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();
    const QByteArray eol = before.contains("\r\n") ? "\r\n" : "\n";
    const Cuts cuts = CutsOf(before);
    for (qsizetype i = 0; i < cuts.textEnds.size(); ++i) {
        const qsizetype start = cuts.starts[i];
        const qsizetype end = cuts.textEnds[i];
        if (IsSplice(after, before, start, end, entry)) {
            const auto old = Entry(before.mid(start, end - start));
            FUZZ_CHECK(old && Folded(old->first) == Folded(key));
            return;
        }
    }
    // A file whose last line has no line ending gets one before the addition;
    // a CR that ends the file gets its LF.
    const QByteArray ended = before.endsWith('\r')                       ? "\n"
                             : before.isEmpty() || before.endsWith('\n') ? ""
                                                                         : eol;
    const QByteArray header = '[' + section.toByteArray() + ']' + eol;
    if (IsSplice(after, before, before.size(), before.size(), ended + header + entry + eol)) {
        FUZZ_CHECK(!HasSection(before, section));
        return;
    }
    for (const qsizetype start : cuts.starts) {
        const QByteArray end = start == before.size() ? ended : QByteArray();
        if (IsSplice(after, before, start, start, end + entry + eol)) {
            // Right after the section's last line with more than blanks, before
            // the blank lines that part it from the next.
            FUZZ_CHECK(HasSection(before, section) && EndsSectionContent(before, start));
            return;
        }
    }
    FUZZ_CHECK(false && "the write changed more than the key's line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = Bytes(data, size);
    QByteArrayView rest(input);
    QByteArrayView section, key, value;
    QByteArray content;
    if (TakeField(rest, section) && TakeField(rest, key) && TakeField(rest, value)) {
        content = rest.toByteArray();
    } else {
        section = "Settings";
        key = "Language";
        value = "PL";
        content = input;
    }

    // Any file reads as the model reads it.
    const std::optional<QByteArray> read = IniValue(content, section, key);
    const Table table = Read(content);
    const QByteArray slot = Slot(section, key);
    FUZZ_CHECK(read.has_value() == table.contains(slot));
    FUZZ_CHECK(!read || *read == table.value(slot));

    if (Representable(section, key, value))
        CheckWrite(content, section, key, value);
    else
        (void)IniWithValue(content, section, key, value);
    return 0;
}
