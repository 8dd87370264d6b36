// config.ini reading and writing on arbitrary files. The input is
// "section\nkey\nvalue\n" then the file's content; an input without those
// three lines is the content alone, written with Settings/Language=PL.

#include "tests/fuzz/fuzz_support.h"

#include "platform/ini_file.h"

#include <vector>

using namespace penrova::fuzz;
using penrova::platform::IniValue;
using penrova::platform::IniWithValue;

namespace {

struct Line {
    QByteArrayView text;
    QByteArrayView ending; // "\n", "\r\n", a lone "\r" at the very end, or nothing
};

std::vector<Line> Lines(const QByteArray& content)
{
    std::vector<Line> lines;
    QByteArrayView rest(content);
    while (!rest.isEmpty()) {
        qsizetype length = rest.indexOf('\n');
        qsizetype next = length < 0 ? rest.size() : length + 1;
        if (length < 0)
            length = rest.size();
        if (length > 0 && rest[length - 1] == '\r')
            --length;
        lines.push_back({rest.first(length), rest.sliced(length, next - length)});
        rest = rest.sliced(next);
    }
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

bool SameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsSectionHeader(QByteArrayView text)
{
    text = Trimmed(text);
    return text.startsWith('[') && text.contains(']');
}

bool IsHeaderOf(QByteArrayView text, QByteArrayView section)
{
    text = Trimmed(text);
    return IsSectionHeader(text)
           && SameName(Trimmed(text.sliced(1, text.indexOf(']') - 1)), section);
}

bool IsLineOfKey(QByteArrayView text, QByteArrayView key)
{
    text = Trimmed(text);
    if (IsSectionHeader(text) || text.startsWith(';') || !text.contains('='))
        return false;
    return SameName(Trimmed(text.first(text.indexOf('='))), key);
}

bool HasAny(QByteArrayView text, QByteArrayView bytes)
{
    for (const char c : bytes)
        if (text.contains(c))
            return true;
    return false;
}

bool HasOuterBlank(QByteArrayView text)
{
    return !text.isEmpty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// Whether a line "key=value" under "[section]" can hold exactly these names and
// value: blanks around them and one pair of enclosing quotes are not kept.
bool Representable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
                        && value.back() == value.front();
    return !HasAny(section, "\r\n]") && !HasOuterBlank(section) && !HasAny(key, "\r\n=")
           && !HasOuterBlank(key) && !key.startsWith(';') && !key.startsWith('[')
           && !HasAny(value, "\r\n") && !HasOuterBlank(value) && !quoted;
}

void CheckWrite(const QByteArray& content, QByteArrayView section, QByteArrayView key,
                QByteArrayView value)
{
    const QByteArray after = IniWithValue(content, section, key, value);
    FUZZ_CHECK(IniValue(after, section, key) == value.toByteArray());
    FUZZ_CHECK(IniWithValue(after, section, key, value)
               == after); // the same write again is a no-op

    const std::vector<Line> before = Lines(content);
    const std::vector<Line> now = Lines(after);
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();
    const QByteArrayView eol = content.contains("\r\n") ? "\r\n" : "\n";
    const size_t count = before.size();
    bool sectionExisted = false;
    for (const Line& line : before)
        sectionExisted = sectionExisted || IsHeaderOf(line.text, section);

    if (now.size() == count) {
        // The key's line was replaced in place: every other line, and every
        // line ending, is exactly as it was.
        FUZZ_CHECK(sectionExisted);
        int changed = 0;
        for (size_t i = 0; i < count; ++i) {
            FUZZ_CHECK(now[i].ending == before[i].ending);
            if (now[i].text == before[i].text)
                continue;
            ++changed;
            FUZZ_CHECK(now[i].text == entry);
            FUZZ_CHECK(IsLineOfKey(before[i].text, key));
        }
        FUZZ_CHECK(changed <= 1);
        return;
    }

    // One line was added inside the section, or the section and its line at
    // the end. The lines before them keep their text; only the one just
    // before the addition may gain the line ending it lacked.
    const bool newSection = now.size() == count + 2;
    FUZZ_CHECK(newSection ? !sectionExisted : (sectionExisted && now.size() == count + 1));
    size_t at = 0;
    if (newSection) {
        at = count;
    } else {
        while (at < count && now[at].text == before[at].text && now[at].ending == before[at].ending
               && now[at].ending.endsWith('\n'))
            ++at;
        if (at < count && now[at].text == before[at].text)
            ++at; // the line that gained its ending
    }
    for (size_t i = 0; i < at; ++i) {
        FUZZ_CHECK(now[i].text == before[i].text);
        if (i + 1 < at || before[i].ending.endsWith('\n'))
            FUZZ_CHECK(now[i].ending == before[i].ending);
        else
            FUZZ_CHECK(now[i].ending.startsWith(before[i].ending) && now[i].ending.endsWith('\n'));
    }
    size_t added = at;
    if (newSection) {
        const QByteArray header = '[' + section.toByteArray() + ']';
        FUZZ_CHECK(now[added].text == header && now[added].ending == eol);
        ++added;
    }
    FUZZ_CHECK(now[added].text == entry && now[added].ending == eol);
    for (size_t i = at; i < count; ++i) {
        FUZZ_CHECK(now[i + added + 1 - at].text == before[i].text);
        FUZZ_CHECK(now[i + added + 1 - at].ending == before[i].ending);
    }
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

    (void)IniValue(content, section, key);
    if (Representable(section, key, value))
        CheckWrite(content, section, key, value);
    else
        (void)IniWithValue(content, section, key, value);
    return 0;
}
