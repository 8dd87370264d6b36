#include "platform/ini_file.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace penrova::platform;

namespace {

struct ReadCase {
    const char* content;
    std::optional<const char*> expected; // nothing: the key is absent
};

TEST(IniValue, FollowsTheProfileFileRules)
{
    const ReadCase cases[] = {
        {"[Settings]\nLanguage=PL\n", "PL"},
        {"[settings]\nlanguage=PL\n", "PL"},               // names ignore case
        {"[ SETTINGS ]\r\n  LANGUAGE  =  PL  \r\n", "PL"}, // blanks dropped, CR/LF
        {"[Settings]\nLanguage=\"PL\"\n", "PL"},           // one pair of quotes dropped
        {"[Settings]\nLanguage='EN'\n", "EN"},
        {"[Settings]\nLanguage=\"\"PL\"\"\n", "\"PL\""},              // only one pair
        {"[Settings]\nLanguage=\"PL\n", "\"PL"},                      // unmatched quote stays
        {"[Settings]\nLanguage=\n", ""},                              // present and empty
        {"[Settings]\nLanguage=en\n", "en"},                          // the value keeps its case
        {"[Settings]\nLanguage=a=b\n", "a=b"},                        // split at the first '='
        {"[Settings]\n;Language=PL\n", std::nullopt},                 // a comment
        {"[Other]\nLanguage=PL\n", std::nullopt},                     // wrong section
        {"Language=PL\n[Settings]\n", std::nullopt},                  // outside any section
        {"[Settings]\nLanguage=PL\nLanguage=EN\n", "PL"},             // the first one counts
        {"[Settings]\nX=1\n[Settings]\nLanguage=PL\n", std::nullopt}, // only the first section
        {"[Settings]\nLanguage=PL", "PL"},                            // no final line end
        {"", std::nullopt},
        {"\xff\xfe\x00garbage\n[Settings\nLanguage=PL", std::nullopt},
        // A UTF-8 byte-order mark at the start is read past; anywhere else it is text.
        {"\xEF\xBB\xBF[Settings]\r\nLanguage=PL\r\n", "PL"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[Settings]\nLanguage=PL\n", std::nullopt},
        {"[Settings]\n\xEF\xBB\xBFLanguage=PL\n", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        const auto value = IniValue(QByteArray(c.content), "Settings", "Language");
        if (c.expected)
            EXPECT_EQ(value, std::optional<QByteArray>(*c.expected)) << c.content;
        else
            EXPECT_EQ(value, std::nullopt) << c.content;
    }
}

struct WriteCase {
    const char* before;
    const char* after;
};

TEST(IniWithValue, ChangesOnlyTheKeyLine)
{
    const WriteCase cases[] = {
        {"", "[Settings]\nLanguage=PL\n"},
        {"[Settings]\nLanguage=EN\n", "[Settings]\nLanguage=PL\n"},
        {"; note\n[Other]\nA=1\n", "; note\n[Other]\nA=1\n[Settings]\nLanguage=PL\n"},
        {"[Other]\nA=1", "[Other]\nA=1\n[Settings]\nLanguage=PL\n"},
        {"[settings]\r\nlanguage = en \r\n[Other]\r\nB=2\r\n",
         "[settings]\r\nLanguage=PL\r\n[Other]\r\nB=2\r\n"},
        {"[Settings]\nX=1\n\n[Other]\nB=2\n", "[Settings]\nX=1\nLanguage=PL\n\n[Other]\nB=2\n"},
        {"[Settings]\nX=1", "[Settings]\nX=1\nLanguage=PL\n"},
        {"[Settings]\n; Language=EN\nLanguage=EN ; old\nY=2\n",
         "[Settings]\n; Language=EN\nLanguage=PL\nY=2\n"},
        // A byte-order mark stays in front.
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF[Settings]\nLanguage=PL\n"},
        {"\xEF\xBB\xBF[Settings]\r\nLanguage=EN\r\n", "\xEF\xBB\xBF[Settings]\r\nLanguage=PL\r\n"},
        {"\xEF\xBB\xBF[Other]\nA=1", "\xEF\xBB\xBF[Other]\nA=1\n[Settings]\nLanguage=PL\n"},
    };
    for (const WriteCase& c : cases)
        EXPECT_EQ(IniWithValue(QByteArray(c.before), "Settings", "Language", "PL"),
                  QByteArray(c.after))
            << c.before;
}

TEST(IniFile, ReadsTheDefaultWhenTheFileIsMissingOrUnreadable)
{
    QTemporaryDir dir;
    EXPECT_EQ(IniFile(dir.filePath("missing.ini")).ReadString("Settings", "Language", "EN"), "EN");
    QDir(dir.path()).mkdir("config.ini");
    EXPECT_EQ(IniFile(dir.filePath("config.ini")).ReadString("Settings", "Language", "EN"), "EN");
}

TEST(IniFile, WriteKeepsTheRestAndReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; kept\n[Window]\nLeft=10\n[Settings]\nLanguage=EN\nTheme=dark\n");
    file.close();

    IniFile ini(path);
    ini.WriteString("Settings", "Language", "PL");
    EXPECT_EQ(ini.ReadString("Settings", "Language", "EN"), "PL");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "; kept\n[Window]\nLeft=10\n[Settings]\nLanguage=PL\nTheme=dark\n");
}

TEST(IniFile, AWriteThatCannotHappenRaisesTheErrorWithThePath)
{
    QTemporaryDir dir;
    // As root no permission stops a write; a folder in the file's place does.
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.ini"));
    const QString path = dir.filePath("config.ini");
    try {
        IniFile(path).WriteString("Settings", "Language", "EN");
        FAIL() << "no error raised";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.message(), "Unable to write to " + path);
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
}

} // namespace
