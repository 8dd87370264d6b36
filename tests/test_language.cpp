#include "device/mode_sequence.h"
#include "ui/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penrova::ui;

namespace {

struct LanguageGuard {
    ~LanguageGuard() { SetCurrentLanguage(Language::Polish); }
};

TEST(TranslateText, EnglishComesFromEveryRowOfTheTable)
{
    LanguageGuard guard;
    SetCurrentLanguage(Language::English);
    for (const Translation& row : TranslationTable)
        EXPECT_EQ(TranslateText(QString::fromUtf8(row.polish)), QString::fromUtf8(row.english))
            << row.polish;
}

TEST(TranslateText, PolishReturnsEveryTextUnchanged)
{
    SetCurrentLanguage(Language::Polish);
    for (const Translation& row : TranslationTable)
        EXPECT_EQ(TranslateText(QString::fromUtf8(row.polish)), QString::fromUtf8(row.polish));
    EXPECT_EQ(TranslateText("Program started."), "Program started.");
}

TEST(TranslateText, TextsThatAreNoPolishKeyPassUnchanged)
{
    LanguageGuard guard;
    SetCurrentLanguage(Language::English);
    const QString texts[] = {
        "ERROR: Could not load libcurl.dll!", // reads the same in both languages
        "LOGIN OK, Session-Id = ",            // English, so no key matches
        "Error: Session-Id not set!",
        "start programu.", // keys match case-sensitively...
        "Start programu",  // ...and whole, punctuation included
        "Ustawiono tryb :",
        "",
    };
    for (const QString& text : texts)
        EXPECT_EQ(TranslateText(text), text) << text.toStdString();
}

TEST(QtTranslation, ComesFromTheFirstFolderThatHasItAndIsNeverAnError)
{
    QString installed;
    for (const QString& folder : QtTranslationFolders()) {
        if (QFile::exists(folder + "/qtbase_pl.qm")) {
            installed = folder + "/qtbase_pl.qm";
            break;
        }
    }
    ASSERT_FALSE(installed.isEmpty())
        << "no qtbase_pl.qm in " << QtTranslationFolders().join(", ").toStdString();
    QTemporaryDir empty;
    QTemporaryDir beside;
    ASSERT_TRUE(QFile::copy(installed, beside.filePath("qtbase_pl.qm")));
    const auto selectAll = [] { return QCoreApplication::translate("QLineEdit", "Select All"); };

    UseQtTranslation(Language::English, {});
    UseQtTranslation(Language::Polish, {empty.path()});
    EXPECT_EQ(selectAll(), "Select All");
    UseQtTranslation(Language::Polish, {empty.path(), beside.path()});
    EXPECT_EQ(selectAll(), "Zaznacz wszystko");
    UseQtTranslation(Language::English, {beside.path()});
    EXPECT_EQ(selectAll(), "Select All");
}

// The command-line front end names the modes as the window's English list does.
TEST(ModeName, MatchesTheWindowsEnglishModeList)
{
    for (int index = 0; index < penrova::device::kModeCount; ++index)
        EXPECT_EQ(penrova::device::ModeName(index),
                  QString::fromUtf8(TranslationTable[kFirstModeRow + index].english));
    EXPECT_EQ(penrova::device::ModeName(-1), QString());
    EXPECT_EQ(penrova::device::ModeName(penrova::device::kModeCount), QString());
}

} // namespace
