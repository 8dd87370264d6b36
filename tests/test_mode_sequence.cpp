#include "tests/support/device_sim.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace penrova;
using namespace penrova::test;

namespace {

class ModeSequence : public WindowTest {
protected:
    void openIn(const char* language)
    {
        writeSettings(QByteArray("[Settings]\nLanguage=") + language + "\n");
        open();
    }
    void loginTo(const DeviceSim& sim)
    {
        login(sim.address(), DeviceSim::kUser, DeviceSim::kPassword);
        ASSERT_TRUE(log().last().startsWith("LOGIN OK")) << log().join('|').toStdString();
    }
    // Every command's alarm output level, in the order the device got them.
    static QString forms(const DeviceSim& sim)
    {
        QString result;
        for (const QByteArray& command : sim.commands())
            result += BodyOf(command).contains("\"alarm_out_high_level\":1") ? 'H' : 'L';
        return result;
    }
    QPushButton* setMode() { return child<QPushButton>("BtnSetMode"); }
};

TEST_F(ModeSequence, EachModeSendsItsRoundsAndLogsTheModeSet)
{
    openIn("EN");
    DeviceSim sim;
    loginTo(sim);
    const QString expected[] = {"LHLH", "LHLHLH", "LHLHLHLH", "LHLHLHLHLH", "LHLHLHLHLHLH"};
    int sent = 0;
    for (int index = 0; index < 5; ++index) {
        chooseMode(index);
        const int before = log().size();
        pressSetMode();
        EXPECT_EQ(forms(sim).mid(sent), expected[index]) << "index " << index;
        sent = sim.commands().size();
        EXPECT_EQ(log().mid(before),
                  QStringList{"Mode set: " + child<QComboBox>("ComboBoxMode")->itemText(index)});
    }
    EXPECT_EQ(log().last(), "Mode set: 5 - LED I operating, photo sensor mode");
    EXPECT_TRUE(sim.output().contains("command 40:"));
}

TEST_F(ModeSequence, TheModeLineFollowsTheLanguage)
{
    openIn("PL");
    DeviceSim sim;
    loginTo(sim);
    chooseMode(0);
    pressSetMode();
    EXPECT_EQ(log().last(), "Ustawiono tryb : 1 - oba LED wyłączone");

    clickFlag("ImageLangEng");
    chooseMode(0);
    pressSetMode();
    EXPECT_EQ(log().last(), "Mode set: 1 - both LEDs off");
}

TEST_F(ModeSequence, AFailedRoundStopsTheSequenceWithTheErrorBox)
{
    for (const char* language : {"EN", "PL"}) {
        for (const int failing : {1, 2, 5, 6}) {
            openIn(language);
            // Command k fails: its round still sends both commands, no later round runs.
            DeviceSim sim({"--fail-command", QString::number(failing)});
            loginTo(sim);
            chooseMode(4);
            const int before = log().size();
            bool disabledWhileShown = false;
            BoxCloser closer([&] { disabledWhileShown = !setMode()->isEnabled(); });
            pressSetMode();
            const int rounds = (failing + 1) / 2;
            EXPECT_EQ(sim.commands().size(), 2 * rounds) << "failing " << failing;
            ASSERT_EQ(closer.seen().size(), 1);
            const SeenBox& box = closer.seen()[0];
            const bool english = QLatin1String(language) == QLatin1String("EN");
            EXPECT_EQ(box.title, english ? "Retry setting mode!" : "Ponów ustawianie trybu pracy!");
            EXPECT_EQ(box.text, english ? "An error occurred!" : "Wystąpił błąd!");
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            EXPECT_TRUE(disabledWhileShown);
            EXPECT_TRUE(setMode()->isEnabled());
            EXPECT_EQ(log().size(), before) << "no mode line after a failure";
        }
    }
}

TEST_F(ModeSequence, WithoutASessionTheFirstRoundLogsTwiceAndShowsTheBox)
{
    openIn("EN");
    chooseMode(2);
    BoxCloser closer;
    pressSetMode();
    EXPECT_EQ(log(), (QStringList{"Program started.", "Error: Session-Id not set!",
                                  "Error: Session-Id not set!"}));
    EXPECT_EQ(closer.seen().size(), 1);
    EXPECT_TRUE(setMode()->isEnabled());
}

TEST_F(ModeSequence, NothingSelectedSendsNothing)
{
    openIn("EN");
    DeviceSim sim;
    loginTo(sim);
    chooseMode(3);
    clickFlag("ImageLangEng"); // a language switch clears the selection
    ASSERT_EQ(child<QComboBox>("ComboBoxMode")->currentIndex(), -1);
    const Intake before = sim.intake();
    BoxCloser closer;
    pressSetMode();
    EXPECT_EQ(sim.intake(), before);
    EXPECT_EQ(log(), QStringList{"Program started."});
    EXPECT_TRUE(closer.seen().isEmpty());
    EXPECT_TRUE(setMode()->isEnabled());
}

TEST_F(ModeSequence, TheButtonIsDisabledWhileTheSequenceRuns)
{
    openIn("EN");
    DeviceSim sim;
    loginTo(sim);
    chooseMode(0);
    bool enabledWhenLogged = true;
    QObject::connect(child<QPlainTextEdit>("Memo1"), &QPlainTextEdit::textChanged,
                     [&] { enabledWhenLogged = setMode()->isEnabled(); });
    QElapsedTimer clock;
    clock.start();
    pressSetMode();
    EXPECT_FALSE(enabledWhenLogged);
    EXPECT_TRUE(setMode()->isEnabled());
    EXPECT_GE(clock.elapsed(), 40) << "four 10 ms pauses";
}

} // namespace
