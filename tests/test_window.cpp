#include "tests/support/basics.h"
#include "tests/support/device_sim.h"
#include "tests/support/window_fixture.h"

#include "ui/flag_button.h"
#include "ui/language.h"
#include "ui/message_box.h"
#include "ui/picture_box.h"
#include "ui/startup.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleOptionComboBox>
#include <QTest>

using namespace penrova;
using namespace penrova::test;
using penrova::ui::CurrentLanguage;
using penrova::ui::Language;

namespace {

struct Placement {
    const char* name;
    QRect geometry;
};

const Placement kPlacements[] = {
    {"Memo1", {8, 203, 451, 153}},       {"btnLogin", {336, 64, 123, 56}},
    {"EditIP", {97, 28, 218, 27}},       {"EditLogin", {97, 61, 218, 27}},
    {"EditPassword", {97, 93, 218, 27}}, {"ComboBoxMode", {8, 170, 329, 27}},
    {"BtnSetMode", {355, 160, 104, 37}}, {"ImageLangPL", {370, 8, 40, 42}},
    {"ImageLangEng", {416, 8, 43, 42}},  {"CheckBoxIrCut", {152, 147, 163, 17}},
    {"Image1", {8, 3, 64, 22}},
};

using WindowLayout = WindowTest;

TEST_F(WindowLayout, ControlsStandWhereTheFormPutsThem)
{
    open();
    EXPECT_EQ(window().windowTitle(), "Penrova v.1.0.1");
    EXPECT_EQ(window().size(), QSize(467, 364));
    EXPECT_EQ(window().font().family(), "Tahoma");
    EXPECT_EQ(window().font().pixelSize(), 16);
    for (const Placement& p : kPlacements)
        EXPECT_EQ(child<QWidget>(p.name)->geometry(), p.geometry) << p.name;
    // Labels keep their place and grow to their text.
    EXPECT_EQ(child<QLabel>("LabelIP")->pos(), QPoint(8, 31));
    EXPECT_EQ(child<QLabel>("LabelLogin")->pos(), QPoint(8, 64));
    EXPECT_EQ(child<QLabel>("LabelPassword")->pos(), QPoint(8, 96));
    EXPECT_EQ(child<QLabel>("LabelMode")->pos(), QPoint(8, 145));

    EXPECT_TRUE(child<QPlainTextEdit>("Memo1")->isReadOnly());
    EXPECT_EQ(child<QLineEdit>("EditPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>("EditLogin")->text(), "admin");
    EXPECT_TRUE(child<QLineEdit>("EditPassword")->text().isEmpty());
    EXPECT_FALSE(child<QComboBox>("ComboBoxMode")->isEditable());
    EXPECT_EQ(child<QComboBox>("ComboBoxMode")->currentIndex(), -1);
    EXPECT_FALSE(child<QCheckBox>("CheckBoxIrCut")->isChecked());
    for (const char* name : {"Image1", "ImageLangPL", "ImageLangEng"}) {
        const QImage drawn = child<QWidget>(name)->grab().toImage();
        EXPECT_FALSE(drawn.isNull()) << name;
        EXPECT_NE(drawn.pixel(2, drawn.height() / 2), drawn.pixel(drawn.width() - 1, 0))
            << name << " shows no picture";
    }
}

TEST_F(WindowLayout, OnlyTheLogPaneGrowsWithTheWindow)
{
    open();
    window().resize(700, 600);
    QApplication::processEvents();
    for (const Placement& p : kPlacements) {
        const QRect expected = QLatin1String(p.name) == QLatin1String("Memo1")
                                   ? QRect(8, 203, 700 - 16, 600 - 211)
                                   : p.geometry;
        EXPECT_EQ(child<QWidget>(p.name)->geometry(), expected) << p.name;
    }
    window().resize(467, 364);
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>("Memo1")->geometry(), QRect(8, 203, 451, 153));
}

TEST_F(WindowLayout, TabOrderStartsInTheLogPane)
{
    open();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>("Memo1"));
    const char* order[]
        = {"btnLogin",   "EditIP",        "EditLogin",   "EditPassword", "ComboBoxMode",
           "BtnSetMode", "CheckBoxIrCut", "ImageLangPL", "ImageLangEng", "Memo1"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(name)) << name;
    }
}

class WindowLanguage : public WindowTest {
protected:
    QStringList captions()
    {
        return {child<QPushButton>("btnLogin")->text(),   child<QPushButton>("BtnSetMode")->text(),
                child<QLabel>("LabelIP")->text(),         child<QLabel>("LabelLogin")->text(),
                child<QLabel>("LabelPassword")->text(),   child<QLabel>("LabelMode")->text(),
                child<QCheckBox>("CheckBoxIrCut")->text()};
    }
    QStringList modes()
    {
        auto* box = child<QComboBox>("ComboBoxMode");
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    void expectNothingClipped()
    {
        const std::pair<const char*, int> labels[]
            = {{"LabelIP", 97}, {"LabelLogin", 97}, {"LabelPassword", 97}, {"LabelMode", 152}};
        for (const auto& [name, nextControl] : labels) {
            auto* label = child<QLabel>(name);
            EXPECT_GE(label->width(), label->sizeHint().width()) << name;
            EXPECT_LT(label->geometry().right(), nextControl) << name << " runs into its neighbour";
        }
        for (const char* name : {"btnLogin", "BtnSetMode", "CheckBoxIrCut"}) {
            auto* button = child<QAbstractButton>(name);
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
        }
        auto* box = child<QComboBox>("ComboBoxMode");
        QStyleOptionComboBox option;
        option.initFrom(box);
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        for (const QString& item : modes())
            EXPECT_LE(box->fontMetrics().horizontalAdvance(item), field.width())
                << item.toStdString();
    }
};

const QStringList kPolishCaptions{
    "Loguj", "Ustaw", "Adres IP:", "Login:", "Hasło:", "Wybór trybu:", "Przysłona IR"};
const QStringList kEnglishCaptions{
    "Login", "Set mode", "IP address:", "Login:", "Password:", "Mode selection:", "IR Cut"};
const QStringList kPolishModes{"1 - oba LED wyłączone", "2 - pracuje LED W stały ON",
                               "3 - pracuje LED I stały ON", "4 - pracuje LED W Foto Czujnik",
                               "5 - pracuje LED I Foto Czujnik"};
const QStringList kEnglishModes{
    "1 - both LEDs off", "2 - LED W operating, steady ON", "3 - LED I operating, steady ON",
    "4 - LED W operating, photo sensor mode", "5 - LED I operating, photo sensor mode"};

TEST_F(WindowLanguage, StartsInTheStoredLanguageAndRewritesTheFile)
{
    struct Case {
        const char* before; // nullptr: no file
        bool english;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, true, "[Settings]\nLanguage=EN\n"},
        {"[Settings]\nLanguage=EN\n", true, "[Settings]\nLanguage=EN\n"},
        {"[settings]\nlanguage = \"EN\"\n", true, "[settings]\nLanguage=EN\n"},
        {"[Settings]\nLanguage=PL\n", false, "[Settings]\nLanguage=PL\n"},
        {"[Settings]\nLanguage=en\n", false, "[Settings]\nLanguage=PL\n"},
        {"[Settings]\nLanguage=DE\n", false, "[Settings]\nLanguage=PL\n"},
        {"[Settings]\nLanguage=\n", false, "[Settings]\nLanguage=PL\n"},
        {"[Other]\nKey=1\n", true, "[Other]\nKey=1\n[Settings]\nLanguage=EN\n"},
        // As a Windows editor saves it: the byte-order mark is read past and kept.
        {"\xEF\xBB\xBF[Settings]\r\nLanguage=PL\r\n", false,
         "\xEF\xBB\xBF[Settings]\r\nLanguage=PL\r\n"},
        {"\xEF\xBB\xBF; mine\r\n", true, "\xEF\xBB\xBF; mine\r\n[Settings]\r\nLanguage=EN\r\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(settingsPath());
        if (c.before)
            writeSettings(c.before);
        open();
        EXPECT_EQ(captions(), c.english ? kEnglishCaptions : kPolishCaptions) << c.before;
        EXPECT_EQ(modes(), c.english ? kEnglishModes : kPolishModes);
        EXPECT_EQ(log(), QStringList{c.english ? "Program started." : "Start programu."});
        EXPECT_EQ(readSettings(), QByteArray(c.after)) << (c.before ? c.before : "no file");
        expectNothingClipped();
    }
}

TEST_F(WindowLanguage, FlagsSwitchLanguageRewriteTheFileAndClearLogAndMode)
{
    writeSettings("; mine\n[Settings]\nLanguage=EN\n[Other]\nKey=1\n");
    open();
    window().AppendLog("an earlier line");
    chooseMode(2);
    child<QCheckBox>("CheckBoxIrCut")->setChecked(true);
    child<QLineEdit>("EditIP")->setText("127.0.0.2");

    clickFlag("ImageLangPL");
    EXPECT_EQ(CurrentLanguage(), Language::Polish);
    EXPECT_EQ(captions(), kPolishCaptions);
    EXPECT_EQ(modes(), kPolishModes);
    EXPECT_EQ(child<QComboBox>("ComboBoxMode")->currentIndex(), -1);
    EXPECT_EQ(log(), QStringList{"Start programu."});
    EXPECT_EQ(readSettings(), "; mine\n[Settings]\nLanguage=PL\n[Other]\nKey=1\n");
    expectNothingClipped();
    // What the operator typed and ticked stays.
    EXPECT_TRUE(child<QCheckBox>("CheckBoxIrCut")->isChecked());
    EXPECT_EQ(child<QLineEdit>("EditIP")->text(), "127.0.0.2");

    chooseMode(1);
    clickFlag("ImageLangEng");
    EXPECT_EQ(captions(), kEnglishCaptions);
    EXPECT_EQ(child<QComboBox>("ComboBoxMode")->currentIndex(), -1);
    EXPECT_EQ(log(), QStringList{"Program started."});
    EXPECT_EQ(readSettings(), "; mine\n[Settings]\nLanguage=EN\n[Other]\nKey=1\n");

    // The flag of the language in use repeats the whole switch.
    window().AppendLog("another line");
    clickFlag("ImageLangEng");
    EXPECT_EQ(log(), QStringList{"Program started."});
}

TEST_F(WindowLanguage, AFlagClickThatCannotWriteShowsTheErrorAndKeepsTheWindow)
{
    open();
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("config.ini"));
    BoxCloser closer;
    clickFlag("ImageLangPL");
    ASSERT_EQ(closer.seen().size(), 1);
    EXPECT_EQ(closer.seen()[0].title, "Penrova");
    EXPECT_EQ(closer.seen()[0].text, "Unable to write to " + settingsPath() + ".");
    // The language changed, the captions could not follow.
    EXPECT_EQ(CurrentLanguage(), Language::Polish);
    EXPECT_EQ(captions(), kEnglishCaptions);
    EXPECT_TRUE(window().isVisible());
}

TEST_F(WindowLanguage, ASettingsFileThatCannotBeWrittenStopsTheStart)
{
    ASSERT_TRUE(QDir(dir_.path()).mkdir("config.ini"));
    BoxCloser closer;
    const auto created = ui::CreateMainWindow(settingsPath());
    EXPECT_EQ(created, nullptr);
    ASSERT_EQ(closer.seen().size(), 1);
    const SeenBox& box = closer.seen()[0];
    EXPECT_EQ(box.title, "Penrova");
    EXPECT_EQ(box.text, "Unable to write to " + settingsPath() + ".");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ui::TForm1*>(widget), nullptr);
}

TEST_F(WindowLanguage, WithoutLibcurlTheWindowOpensWithTwoLines)
{
    for (const char* stored : {"EN", "PL"}) {
        writeSettings(QByteArray("[Settings]\nLanguage=") + stored + "\n");
        open("libpenrova-no-such-curl.so.4");
        EXPECT_EQ(log(),
                  (QStringList{QLatin1String(stored) == QLatin1String("EN") ? "Program started."
                                                                            : "Start programu.",
                               "ERROR: Could not load libcurl.dll!"}));
        EXPECT_TRUE(child<QPushButton>("btnLogin")->isEnabled());
        EXPECT_TRUE(child<QPushButton>("BtnSetMode")->isEnabled());
    }
}

// device/ writes the session lines in English; the window shows them in its
// own language.
TEST_F(WindowLanguage, SessionLinesFollowTheLanguage)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    DeviceSim sim;
    const QString nobody = "127.0.0.1:" + QString::number(UnusedPort());
    const QString mask(32, QLatin1Char('*'));
    struct Case {
        const char* flag;
        QStringList lines;
    };
    // Back to English last: the lines are again exactly what device/ wrote.
    const Case cases[] = {
        {"ImageLangPL",
         {"LOGIN OK, Id sesji = " + mask, "Nie otrzymano Session-Id", "Logowanie nie powiodło się!",
          "Błąd curl", "Logowanie nie powiodło się!", "Błąd: brak Session-Id!",
          "Błąd: brak Session-Id!"}},
        {"ImageLangEng",
         {"LOGIN OK, Session-Id = " + mask, "No Session-Id received", "Login failed!", "curl error",
          "Login failed!", "Error: Session-Id not set!", "Error: Session-Id not set!"}},
    };
    for (const Case& c : cases) {
        clickFlag(c.flag);
        login(sim.address(), DeviceSim::kUser, DeviceSim::kPassword);
        login(sim.address(), DeviceSim::kUser, "wrong");
        login(nobody, DeviceSim::kUser, DeviceSim::kPassword); // also ends the session
        chooseMode(0);
        BoxCloser closer;
        pressSetMode();
        EXPECT_EQ(closer.seen().size(), 1) << c.flag;
        EXPECT_EQ(log().mid(1), c.lines) << c.flag;
    }
}

TEST_F(WindowLanguage, QtsOwnTextsFollowTheLanguage)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    const auto contextMenu = [&] {
        const std::unique_ptr<QMenu> menu(child<QLineEdit>("EditIP")->createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text().section(QLatin1Char('\t'), 0, 0); // less the shortcut
        }
        return texts;
    };
    const QStringList english{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
    EXPECT_EQ(contextMenu(), english);
    clickFlag("ImageLangPL");
    EXPECT_EQ(contextMenu(), (QStringList{"&Cofnij", "&Przywróć", "W&ytnij", "S&kopiuj", "&Wklej",
                                          "Usuń", "Zaznacz wszystko"}));
    clickFlag("ImageLangEng");
    EXPECT_EQ(contextMenu(), english);
}

TEST(ErrorDisplay, AddsAFullStopOnlyAfterACharacterAboveIt)
{
    const std::pair<QString, QString> cases[] = {
        {"Unable to write to /x/config.ini", "Unable to write to /x/config.ini."},
        {"Disk full 7", "Disk full 7."},
        {"Failed!", "Failed!"},
        {"Done.", "Done."},
        {"Path/", "Path/."}, // '/' is above '.'
        {"Odd -", "Odd -"},  // '-' is below it
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ui::WithFullStop(message), shown) << message.toStdString();
}

TEST(AddressFilter, PassesDigitsFullStopAndBackspaceOnly)
{
    for (char16_t c = 0; c < 0x250; ++c) {
        QChar key(c);
        ui::TForm1::EditIPKeyPress(key);
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 8;
        EXPECT_EQ(key, allowed ? QChar(c) : QChar(0)) << int(c);
    }
}

using AddressBox = WindowTest;

TEST_F(AddressBox, TypingKeepsOnlyAddressCharacters)
{
    open();
    auto* edit = child<QLineEdit>("EditIP");
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, "12a.3, 4:5");
    EXPECT_EQ(edit->text(), "12.345");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "12.34");
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "2.34");
    // Pasting is not typing: the filter does not see it.
    edit->end(false);
    edit->insert(":8080");
    EXPECT_EQ(edit->text(), "2.34:8080");
}

using ResponsiveWindow = WindowTest;

// A device that never answers holds the login for its whole bound; meanwhile
// the window resizes, repaints and shows a busy cursor, then logs as before.
// Closing it is input too: it waits for the exchange, as a click would.
TEST_F(ResponsiveWindow, PaintsWhileALoginWaitsForADeviceThatNeverAnswers)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    QApplication::setQuitOnLastWindowClosed(false);
    DeviceSim sim({"--fault", "never-answer"});
    QImage during;
    bool busyCursor = false;
    bool visibleAfterClose = false;
    QTimer::singleShot(300, [&] {
        busyCursor = QGuiApplication::overrideCursor()
                     && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        window().resize(620, 460);
        // Painting happens in the waiting loop; give it a moment, then look at
        // what the screen holds for the window.
        QTimer::singleShot(300, [&] {
            during = window().screen()->grabWindow(window().winId()).toImage();
            window().close();
            visibleAfterClose = window().isVisible();
        });
    });
    QElapsedTimer clock;
    clock.start();
    login(sim.address(), DeviceSim::kUser, DeviceSim::kPassword);
    EXPECT_LT(clock.elapsed(), device::kLoginBounds.total.count() + 2000);
    EXPECT_EQ(log().mid(1), (QStringList{"curl error", "Login failed!"}));
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    ASSERT_FALSE(during.isNull()) << "the window did not repaint while waiting";
    EXPECT_EQ(during.size(), QSize(620, 460) * window().devicePixelRatio());
    // The area the resize added shows the window's own colour, not black.
    const QColor face = window().palette().color(QPalette::Window);
    EXPECT_EQ(during.pixelColor(during.width() - 5, 5), face);
    EXPECT_EQ(during.pixelColor(5, during.height() - 3), face);

    EXPECT_TRUE(visibleAfterClose);
    QTRY_VERIFY(!window().isVisible());
}

using Keyboard = WindowTest;

TEST_F(Keyboard, EditingShortcutsWorkInTheAddressBox)
{
    open();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto* edit = child<QLineEdit>("EditIP");
    edit->setText("127.0.0.2");
    edit->setFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText("127.0.0.1:8080");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "127.0.0.1:8080");
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "127.0.0.2");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "127.0.0.2");
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "");
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(edit->text(), "127.0.0.2");
    // Typed characters are still filtered, Ctrl or not.
    QTest::keyClicks(edit, "a:b");
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "127.0.0.2");
}

TEST_F(Keyboard, EnterPressesLoginFromItsBoxesAndAFocusedButton)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));

    // Enter in any box of the login presses Login; the address box keeps its text.
    const QString nobody = "127.0.0.1:" + QString::number(UnusedPort());
    child<QLineEdit>("EditIP")->setText(nobody);
    QStringList expected{"Program started."};
    for (const char* box : {"EditIP", "EditLogin", "EditPassword"}) {
        child<QLineEdit>(box)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        expected << "curl error"
                 << "Login failed!"
                 << "curl error"
                 << "Login failed!";
        EXPECT_EQ(log(), expected) << box;
    }
    EXPECT_EQ(child<QLineEdit>("EditIP")->text(), nobody);
    EXPECT_EQ(child<QLineEdit>("EditLogin")->text(), "admin");
    // With Shift or Ctrl it is no Enter, and the address box still drops it.
    child<QLineEdit>("EditIP")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(child<QLineEdit>("EditIP")->text(), nobody);

    child<QPushButton>("btnLogin")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    expected << "curl error"
             << "Login failed!";
    EXPECT_EQ(log(), expected);

    // No session: the sequence fails at once with the box; focus comes back.
    chooseMode(0);
    child<QPushButton>("BtnSetMode")->setFocus();
    BoxCloser closer;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(closer.seen().size(), 1);
    ASSERT_EQ(window().focusWidget(), child<QWidget>("BtnSetMode"));
    // So a second Space presses Set mode again rather than ticking IR Cut.
    QTest::keyClick(window().focusWidget(), Qt::Key_Space);
    EXPECT_EQ(closer.seen().size(), 2);
    EXPECT_FALSE(child<QCheckBox>("CheckBoxIrCut")->isChecked());
}

// The flags are buttons: to the keyboard (tab stops that Space and Enter
// press) and to assistive technology (the button role and its press action).
TEST_F(Keyboard, TheFlagsAreButtons)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    for (const char* flag : {"ImageLangPL", "ImageLangEng"}) {
        QAccessibleInterface* accessible
            = QAccessible::queryAccessibleInterface(child<QWidget>(flag));
        ASSERT_NE(accessible, nullptr) << flag;
        EXPECT_EQ(accessible->role(), QAccessible::Button) << flag;
        ASSERT_NE(accessible->actionInterface(), nullptr) << flag;
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()))
            << flag;
    }
    QAccessible::queryAccessibleInterface(child<QWidget>("ImageLangPL"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(log(), QStringList{"Start programu."});

    child<QWidget>("ImageLangEng")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(log(), QStringList{"Program started."});
    child<QWidget>("ImageLangPL")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(log(), QStringList{"Start programu."});

    // A click switches as before, and leaves the focus where it was.
    child<QWidget>("Memo1")->setFocus();
    clickFlag("ImageLangEng");
    EXPECT_EQ(log(), QStringList{"Program started."});
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>("Memo1"));
}

// The system draws the box's title bar, beside an icon and buttons, in a font
// of its own: a box sized to its short text cut the title short.
TEST_F(WindowLanguage, TheErrorBoxIsWideEnoughForItsTitle)
{
    for (const char* flag : {"ImageLangPL", "ImageLangEng"}) {
        open();
        clickFlag(flag);
        chooseMode(0);
        BoxCloser closer;
        pressSetMode();
        ASSERT_EQ(closer.seen().size(), 1) << flag;
        const SeenBox& box = closer.seen()[0];
        QFont bold = box.font;
        bold.setBold(true);
        // At least the title in bold and two title-bar buttons.
        EXPECT_GE(box.width, QFontMetrics(bold).horizontalAdvance(box.title) + 2 * 40)
            << box.title.toStdString();
    }
}

TEST_F(WindowLanguage, ControlsHaveAccessibleNamesInBothLanguages)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    const auto name = [&](const char* control) {
        QAccessibleInterface* accessible
            = QAccessible::queryAccessibleInterface(child<QWidget>(control));
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    const std::pair<const char*, const char*> english[] = {
        {"EditIP", "IP address:"},           {"EditLogin", "Login:"}, {"EditPassword", "Password:"},
        {"ComboBoxMode", "Mode selection:"}, {"Memo1", "Log"},        {"ImageLangPL", "Polski"},
        {"ImageLangEng", "English"},
    };
    for (const auto& [control, expected] : english)
        EXPECT_EQ(name(control), expected) << control;
    EXPECT_EQ(child<QWidget>("ImageLangPL")->toolTip(), "Polski");
    EXPECT_EQ(child<QWidget>("ImageLangEng")->toolTip(), "English");

    clickFlag("ImageLangPL");
    EXPECT_EQ(name("EditPassword"), "Hasło:");
    EXPECT_EQ(name("Memo1"), "Dziennik");
    EXPECT_EQ(name("ImageLangEng"), "English");
    EXPECT_EQ(captions(), kPolishCaptions);
}

TEST_F(WindowLayout, PicturesHaveThePixelsForTwiceTheScale)
{
    open();
    for (const Placement& p : kPlacements) {
        QString resource;
        if (const auto* picture = qobject_cast<PictureBox*>(child<QWidget>(p.name)))
            resource = picture->picture();
        else if (const auto* flag = qobject_cast<FlagButton*>(child<QWidget>(p.name)))
            resource = flag->picture();
        else
            continue;
        const QSize source = QImage(resource).size();
        const QSize shown = source.scaled(p.geometry.size(), Qt::KeepAspectRatio);
        EXPECT_GE(source.width(), 2 * shown.width()) << p.name;
    }
    EXPECT_FALSE(window().windowIcon().isNull());
    EXPECT_GE(window().windowIcon().actualSize(QSize(256, 256)).width(), 128);
}

TEST(SettingsPath, BesideAWritableExecutableElseInTheUsersFolder)
{
    QTemporaryDir writable;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString users
        = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/config.ini";
    EXPECT_EQ(ui::SettingsPath(writable.path(), "/nonexistent/bin"),
              writable.filePath("config.ini"));
    // The installed copy keeps to the user's folder even where it could write beside itself.
    EXPECT_EQ(ui::SettingsPath(writable.path(), writable.path()), users);
    EXPECT_EQ(ui::SettingsPath("/nonexistent/penrova", "/nonexistent/bin"), users);
    EXPECT_TRUE(QFileInfo(users).dir().exists());
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
