// What Windows does differently: libcurl.dll found and kept loaded, and where
// config.ini lives (beside a portable copy, under %APPDATA% for the installed one).

#include "platform/curl_library.h"
#include "platform/shared_library.h"
#include "tests/support/basics.h"
#include "ui/settings_location.h"
#include "ui/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

using namespace penrova;
using penrova::test::ReadBytes;
using penrova::test::RunsUntilFileHolds;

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

} // namespace
