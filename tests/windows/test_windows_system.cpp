// What Windows does differently: libcurl.dll found and kept loaded, where
// config.ini lives (beside a portable copy, under %APPDATA% for the installed
// one), and what the window makes of a close from another program and of a
// logoff while a mode sequence runs.

#include "platform/curl_library.h"
#include "platform/shared_library.h"
#include "tests/support/basics.h"
#include "tests/support/device_sim.h"
#include "ui/settings_location.h"
#include "ui/startup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

using namespace penrova;
using penrova::test::DeviceSim;
using penrova::test::ReadBytes;
using penrova::test::RunsUntilFileHolds;
using penrova::test::WaitUntil;

namespace {

const QString kUninstallKey = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Penrova");

// Sets (or removes) the installer's record of where Penrova is installed for the
// life of the test, putting back what was there.
class InstallRecord {
public:
    explicit InstallRecord(const std::optional<QString>& location)
        : saved_(read())
    {
        write(location);
    }
    ~InstallRecord() { write(saved_); }

private:
    static std::optional<QString> read()
    {
        QSettings key(kUninstallKey, QSettings::NativeFormat);
        const QVariant value = key.value(QStringLiteral("InstallLocation"));
        return value.isValid() ? std::optional(value.toString()) : std::nullopt;
    }
    static void write(const std::optional<QString>& location)
    {
        QSettings key(kUninstallKey, QSettings::NativeFormat);
        if (location)
            key.setValue(QStringLiteral("InstallLocation"), *location);
        else
            key.remove(QStringLiteral("InstallLocation"));
    }
    std::optional<QString> saved_;
};

// %APPDATA%, as Windows tells every program.
QString AppData()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
}

TEST(SharedLibrary, LibcurlLoadsFromBesideTheProgramAndStaysLoaded)
{
    ASSERT_EQ(::GetModuleHandleW(L"libcurl.dll"), nullptr) << "loaded before the test";
    {
        const platform::SharedLibrary curl(platform::kCurlLibraryName);
        ASSERT_TRUE(curl.isLoaded());
        EXPECT_NE(curl.symbol("curl_easy_init"), nullptr);
        EXPECT_EQ(curl.symbol("penrova_no_such_symbol"), nullptr);
    }
    // Code it handed out must never dangle.
    EXPECT_NE(::GetModuleHandleW(L"libcurl.dll"), nullptr);
}

TEST(SharedLibrary, ABareNameIsNotLookedUpInTheWorkingDirectory)
{
    QTemporaryDir dir;
    const QString planted = dir.filePath("penrova-planted.dll");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/libcurl.dll", planted));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_FALSE(platform::SharedLibrary("penrova-planted.dll").isLoaded());
    EXPECT_TRUE(
        platform::SharedLibrary(QDir::toNativeSeparators(planted).toStdString()).isLoaded());
    QDir::setCurrent(before);
}

TEST(SettingsLocation, TheInstallersRecordNamesTheInstalledFolder)
{
    {
        const InstallRecord record(
            QStringLiteral("C:\\Users\\someone\\AppData\\Local\\Programs\\Penrova"));
        EXPECT_EQ(ui::InstalledProgramFolder(), "C:/Users/someone/AppData/Local/Programs/Penrova");
    }
    const InstallRecord none(std::nullopt);
    EXPECT_EQ(ui::InstalledProgramFolder(), "");
}

TEST(SettingsLocation, AFolderIsWritableWhenAFileCanBeMadeThereAndNoneIsLeft)
{
    QTemporaryDir dir;
    EXPECT_TRUE(ui::FolderIsWritable(dir.path()));
    EXPECT_TRUE(
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty());
    EXPECT_FALSE(ui::FolderIsWritable(dir.filePath("no-such-folder")));
}

TEST(SettingsPath, BesideAWritableProgramElseUnderAppData)
{
    QTemporaryDir writable;
    const QString users = AppData() + "/" + QCoreApplication::applicationName() + "/config.ini";
    struct Case {
        QString executableDir;
        QString installedDir;
        QString want;
    };
    const Case cases[] = {
        {writable.path(), "", writable.filePath("config.ini")},
        {writable.path(), "C:/Program Files/Penrova", writable.filePath("config.ini")},
        // The installed copy keeps to the user's folder even where it could write beside itself.
        {writable.path(), writable.path(), users},
        {writable.path(), QDir::toNativeSeparators(writable.path()).toUpper(), users},
        {writable.filePath("gone"), "", users},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::SettingsPath(c.executableDir, c.installedDir), c.want)
            << c.executableDir.toStdString() << " installed " << c.installedDir.toStdString();
    EXPECT_TRUE(QFileInfo(users).dir().exists());
}

// penrova.exe itself, copied into a folder of its own with Qt found on PATH.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/penrova.exe",
                                folder_.filePath("penrova.exe")));
        settingsFolder_ = AppData() + "/Penrova";
        // A fresh %APPDATA%\Penrova for the test; what was there is put back.
        if (QDir(settingsFolder_).exists()) {
            ASSERT_TRUE(QDir().rename(settingsFolder_, saved_.filePath("Penrova")));
        }
    }
    void TearDown() override
    {
        QDir(settingsFolder_).removeRecursively();
        if (QDir(saved_.filePath("Penrova")).exists())
            QDir().rename(saved_.filePath("Penrova"), settingsFolder_);
    }

    // Starts the window and waits until path holds want, then ends it.
    bool startUntil(const QString& path, const QByteArray& want)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString here = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        environment.insert("PATH", here + ";" + environment.value("PATH"));
        environment.insert("QT_PLUGIN_PATH", here);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(folder_.filePath("penrova.exe"), {});
        return RunsUntilFileHolds(process, path, want, 30000);
    }

    QTemporaryDir folder_;
    QTemporaryDir saved_;
    QString settingsFolder_;
};

TEST_F(Window, APortableCopyKeepsConfigBesideItself)
{
    const InstallRecord none(std::nullopt);
    EXPECT_TRUE(startUntil(folder_.filePath("config.ini"), "[Settings]\nLanguage=EN\n"));
    EXPECT_FALSE(QDir(settingsFolder_).exists());
}

TEST_F(Window, TheInstalledCopyKeepsConfigUnderAppData)
{
    const InstallRecord installed(QDir::toNativeSeparators(folder_.path()));
    const QString settings = settingsFolder_ + "/config.ini";
    EXPECT_TRUE(startUntil(settings, "[Settings]\nLanguage=EN\n"));
    // Chosen earlier and read back at the next start: the file is rewritten as read.
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Settings]\nLanguage = PL\n");
    file.close();
    EXPECT_TRUE(startUntil(settings, "[Settings]\nLanguage=PL\n"));
    EXPECT_FALSE(QFile::exists(folder_.filePath("config.ini")));
}

// The environment a program beside this one needs: Qt's DLLs and plugins from here.
QProcessEnvironment BesideUs()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString here = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    environment.insert("PATH", here + ";" + environment.value("PATH"));
    environment.insert("QT_PLUGIN_PATH", here);
    return environment;
}

// window_driver.exe: the window as penrova starts it, with real windows and
// their messages (the windows platform), on a device that answers slowly.
class WindowMessages : public ::testing::Test {
protected:
    static constexpr int kSlowMs = 200; // mode 5's 12 commands: about 2.5 s
    static constexpr int kModeFiveCommands = 12;

    // Starts it; with run, it presses Login, then Set mode for mode 5.
    void open(bool run)
    {
        sim_.emplace(QStringList{"--latency", QString::number(kSlowMs)});
        QFile settings(dir_.filePath("config.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Settings]\nLanguage=EN\n");
        settings.close();
        QProcessEnvironment environment = BesideUs();
        environment.insert("QT_QPA_PLATFORM", "windows");
        process_.setProcessEnvironment(environment);
        QStringList arguments{"--address",  sim_->address(),      "--user", DeviceSim::kUser,
                              "--password", DeviceSim::kPassword, "--mode", "5"};
        if (run)
            arguments << "--run";
        process_.start(QCoreApplication::applicationDirPath() + "/window_driver.exe",
                       arguments << QDir::toNativeSeparators(settings.fileName()));
        const QString id = waitForLine("window ", 30000);
        ASSERT_FALSE(id.isEmpty()) << "the window never showed";
        window_ = reinterpret_cast<HWND>(id.toULongLong());
    }

    void TearDown() override
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // What follows prefix on the next line that starts with it; empty when none came in time.
    QString waitForLine(const QString& prefix, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines_ << line;
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            }
            if (!process_.waitForReadyRead(50) && process_.state() == QProcess::NotRunning)
                break;
        }
        return {};
    }

    void waitUntilUnderWay()
    {
        ASSERT_TRUE(WaitUntil([&] { return sim_->commands().size() >= 3; }, 20000, 10))
            << "the sequence never began: " << lines_.join('|').toStdString();
    }

    // Its exit status once it ended by itself; nothing when it did not in time.
    std::optional<int> waitForStatus(int ms)
    {
        if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        for (const QString& line : QString::fromUtf8(process_.readAllStandardOutput())
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines_ << line.trimmed();
        return process_.exitCode();
    }

    // The answer to a message sent as the system sends it, within ms; nothing
    // when none came.
    std::optional<LRESULT> send(UINT message, WPARAM wParam, LPARAM lParam, UINT ms)
    {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window_, message, wParam, lParam, SMTO_NORMAL, ms, &answer))
            return std::nullopt;
        return LRESULT(answer);
    }

    bool logShows(const QString& line) const
    {
        for (const QString& printed : lines_) {
            if (printed == "log " + line)
                return true;
        }
        return false;
    }

    QTemporaryDir dir_;
    std::optional<DeviceSim> sim_;
    QProcess process_;
    QStringList lines_;
    HWND window_ = nullptr;
};

const QString kModeFiveSet = "Mode set: 5 - LED I operating, photo sensor mode";

// taskkill without /F asks each of a program's windows to close (WM_CLOSE):
// held like the close button's, until the sequence under way has ended.
TEST_F(WindowMessages, ACloseFromAnotherProgramWaitsForTheSequence)
{
    open(true);
    waitUntilUnderWay();
    EXPECT_EQ(QProcess::execute("taskkill", {"/PID", QString::number(process_.processId())}), 0);
    EXPECT_EQ(waitForStatus(30000), 0) << lines_.join('|').toStdString();
    EXPECT_EQ(sim_->commands().size(), kModeFiveCommands);
    EXPECT_TRUE(logShows(kModeFiveSet)) << lines_.join('|').toStdString();
}

// A logoff asks each window first (WM_QUERYENDSESSION): an idle one lets it
// go on; one whose sequence runs holds it (answers FALSE, its reason given with
// ShutdownBlockReasonCreate) and closes once the sequence has ended.
TEST_F(WindowMessages, ALogoffIsHeldWhileASequenceRunsAndTheWindowThenCloses)
{
    open(false);
    EXPECT_NE(send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 5000), std::optional<LRESULT>(0));
    // The logoff did not happen after all: the window stays.
    send(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 5000);
    QThread::msleep(300);
    EXPECT_EQ(process_.state(), QProcess::Running);
    TearDown();
    lines_.clear();

    open(true);
    waitUntilUnderWay();
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 5000), std::optional<LRESULT>(0));
    EXPECT_LT(sim_->commands().size(), kModeFiveCommands) << "looked too late";
    EXPECT_EQ(waitForStatus(30000), 0) << lines_.join('|').toStdString();
    EXPECT_EQ(sim_->commands().size(), kModeFiveCommands);
    EXPECT_TRUE(logShows(kModeFiveSet)) << lines_.join('|').toStdString();
}

// The session ends all the same (WM_ENDSESSION), and the process with it once
// the message is answered: the answer waits for the sequence.
TEST_F(WindowMessages, TheEndOfTheSessionIsAnsweredOnceTheSequenceEnded)
{
    open(true);
    waitUntilUnderWay();
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, 5000), std::optional<LRESULT>(0));
    EXPECT_TRUE(send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 30000).has_value());
    EXPECT_EQ(sim_->commands().size(), kModeFiveCommands);
    EXPECT_EQ(waitForStatus(30000), 0) << lines_.join('|').toStdString();
}

} // namespace
