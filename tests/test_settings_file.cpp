// config.ini under bad input: odd content, permissions that stop the user,
// links, writes cut short and reads that fail. Reading never fails (the
// default stands in for what cannot be read); a write either keeps every other
// byte or raises "Unable to write to <path>" and leaves the file as it was.
//
// Permissions stop nothing for root, so those cases run the probe as nobody.
// A full disk is a small tmpfs, filled up, in a mount namespace of its own.

#include "platform/ini_file.h"
#include "platform/platform_error.h"
#include "tests/support/basics.h"
#include "tests/support/x_display.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace penrova::platform;
using namespace penrova::test;

namespace {

const QByteArray kSection = "\n[Settings]\nLanguage=PL\n";

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ino_t Inode(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Every byte value except the two that could make a line a section or a key.
QByteArray Noise(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const char c = char(random() & 0xff);
        if (c != '[' && c != '=')
            bytes += c;
    }
    return bytes;
}

// A tmpfs of a few pages over folder, in a mount namespace of its own that a
// holder process keeps; this process reaches it through /proc/PID/root, and
// enter() runs a program in it.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const QString& folder)
        : folder_(folder)
    {
        const QString mount = QStringLiteral(
            "mount -t tmpfs -o size=256k,mode=0755 penrova-full \"$0\" && echo mounted"
            " && exec sleep 600");
        // As root the namespace alone will do; anyone else needs a user namespace too.
        for (const bool asUser : {false, true}) {
            QStringList command{"unshare", "--mount", "--propagation", "private"};
            if (asUser)
                command << "--user"
                        << "--map-root-user";
            holder_.start(command.takeFirst(), command + QStringList{"sh", "-c", mount, folder});
            if (holder_.waitForReadyRead(10000) && holder_.readLine().trimmed() == "mounted") {
                asUser_ = asUser;
                return;
            }
            const QString error = QString::fromLocal8Bit(holder_.readAllStandardError()).trimmed();
            refused_ += (refused_.isEmpty() ? "" : "; ")
                        + (error.isEmpty() ? holder_.errorString() : error);
            holder_.kill();
            holder_.waitForFinished(5000);
        }
        refused_ = "cannot mount a small filesystem here (" + refused_ + ")";
    }
    ~SmallFilesystem()
    {
        holder_.kill();
        holder_.waitForFinished(5000);
    }

    // Why it could not be mounted; empty once it is.
    QString refused() const { return holder_.state() == QProcess::Running ? QString() : refused_; }
    // name in it, as this process reaches it.
    QString path(const QString& name) const
    {
        return QStringLiteral("/proc/%1/root%2/%3").arg(holder_.processId()).arg(folder_, name);
    }
    // A command prefix that runs a program in the namespace, as the folder's owner.
    QStringList enter() const
    {
        QStringList command{"nsenter", "--target", QString::number(holder_.processId()), "--mount"};
        if (asUser_)
            command << "--user"
                    << "--preserve-credentials";
        return command << "--";
    }
    // Writes a file until not one byte more fits.
    void fill() const
    {
        const int fd = ::open(QFile::encodeName(path("fill")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const QByteArray block(4096, 'x');
        for (qsizetype size = block.size(); size > 0;) {
            if (::write(fd, block.constData(), size) < 0)
                size = errno == ENOSPC ? size / 2 : 0;
        }
        ::close(fd);
    }

private:
    QString folder_;
    QProcess holder_;
    QString refused_;
    bool asUser_ = false;
};

struct ProbeRun {
    QStringList lines; // what it printed, one entry per line
    bool finished = false;
    bool crashed = false;
};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // The folders must be reachable by the user the probe runs as.
        ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
        if (const passwd* nobody = ::getpwnam("nobody"); nobody && ::geteuid() == 0)
            user_ = {nobody->pw_uid, nobody->pw_gid};
        probe_ = root_.filePath("settings_probe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PENROVA_SETTINGS_PROBE), probe_));
        runtime_ = folder("runtime");
        ::chmod(QFile::encodeName(runtime_).constData(), 0700);
    }

    // A fresh folder owned by the probe's user.
    QString folder(const QString& name)
    {
        const QString path = root_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        giveToUser(path);
        return path;
    }

    void giveToUser(const QString& path)
    {
        if (user_) {
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), user_->first, user_->second), 0);
        }
    }

    // Runs the probe with args, after the wrapper command (if any); as the
    // unprivileged user when asked and we are root.
    ProbeRun probe(const QStringList& args, bool unprivileged, const QStringList& wrapper = {},
                   int ms = 60000) const
    {
        QStringList command = wrapper;
        if (unprivileged && user_)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(user_->first)
                    << QStringLiteral("--regid=%1").arg(user_->second)
                    << QStringLiteral("--clear-groups");
        command << probe_ << args;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root_.path()); // where a core file would land
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(command.takeFirst(), command);
        ProbeRun run;
        run.finished = process.waitForFinished(ms);
        if (!run.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.lines = QString::fromLocal8Bit(process.readAllStandardOutput())
                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }

    static bool Have(const char* tool) { return !QStandardPaths::findExecutable(tool).isEmpty(); }

    QTemporaryDir root_;
    std::optional<std::pair<uid_t, gid_t>> user_;
    QString probe_;
    QString runtime_;
};

struct ContentCase {
    const char* name;
    QByteArray before; // the lines ahead of [Settings]
    QByteArray after;  // the lines after Language=PL
};

TEST_F(SettingsFile, OddContentReadsAndWritesWithEveryOtherByteKept)
{
    const ContentCase cases[] = {
        {"binary", Noise(64 * 1024, 1), Noise(64 * 1024, 2)},
        {"NUL bytes", QByteArray("\0\0\0\n; \0 note\n[Other]\nKey=a\0b\n", 28),
         QByteArray("Theme=\0dark\n\0", 13)},
        // As long as a settings file may be.
        {"one line that makes 1 MiB", QByteArray(IniFile::kSizeLimit - kSection.size() - 14, 'x'),
         "[Other]\nKey=1\n"},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder(QString::fromLatin1(c.name)) + "/config.ini";
        WriteBytes(path, c.before + kSection + c.after);
        const ino_t inode = Inode(path);
        IniFile ini(path);
        EXPECT_EQ(ini.ReadString("Settings", "Language", "EN"), "PL");

        ini.WriteString("Settings", "Language", "EN");
        EXPECT_EQ(ini.ReadString("Settings", "Language", "PL"), "EN");
        EXPECT_TRUE(ReadBytes(path) == c.before + "\n[Settings]\nLanguage=EN\n" + c.after);
        // A new file took the old one's place: the write is a replace.
        EXPECT_NE(Inode(path), inode);
    }
}

TEST_F(SettingsFile, ALinkIsWrittenThroughAndADanglingOneRefused)
{
    const QString dir = folder("links");
    WriteBytes(dir + "/real.ini", "[Settings]\nLanguage=PL\n[Other]\nKey=1\n");
    ASSERT_TRUE(QFile::link("real.ini", dir + "/config.ini"));
    IniFile linked(dir + "/config.ini");
    EXPECT_EQ(linked.ReadString("Settings", "Language", "EN"), "PL");
    linked.WriteString("Settings", "Language", "EN");
    EXPECT_EQ(QFileInfo(dir + "/config.ini").symLinkTarget(), dir + "/real.ini");
    EXPECT_EQ(ReadBytes(dir + "/real.ini"), "[Settings]\nLanguage=EN\n[Other]\nKey=1\n");

    ASSERT_TRUE(QFile::link("missing.ini", dir + "/dangling.ini"));
    IniFile dangling(dir + "/dangling.ini");
    EXPECT_EQ(dangling.ReadString("Settings", "Language", "EN"), "EN");
    try {
        dangling.WriteString("Settings", "Language", "PL");
        ADD_FAILURE() << "a write through a dangling link raised nothing";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.message(), "Unable to write to " + dir + "/dangling.ini");
    }
    EXPECT_FALSE(QFileInfo::exists(dir + "/missing.ini"));
    EXPECT_TRUE(QFileInfo(dir + "/dangling.ini").isSymLink());
}

struct NotASettingsFileCase {
    const char* name;
    std::function<void(const QString& path)> make;
};

// What stands in config.ini's place but is no regular file of 1 MiB at most is
// neither read (a FIFO would block the read, a device fill the memory) nor
// replaced: the start ends with the error a file that cannot be written gives.
TEST_F(SettingsFile, WhatIsNoSmallRegularFileIsNeitherReadNorReplaced)
{
    const QByteArray stored = "[Settings]\nLanguage=PL\n";
    const NotASettingsFileCase cases[] = {
        {"a FIFO",
         [](const QString& path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
         }},
        {"a link to a device of endless zeros",
         [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }},
        {"a 2 MiB file",
         [&](const QString& path) {
             WriteBytes(path, stored + QByteArray(2 * 1024 * 1024 - stored.size(), '\n'));
         }},
        {"a byte over 1 MiB",
         [&](const QString& path) {
             WriteBytes(path, stored + QByteArray(IniFile::kSizeLimit + 1 - stored.size(), ';'));
         }},
    };
    for (const NotASettingsFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder(QString::fromLatin1(c.name));
        const QString path = dir + "/config.ini";
        c.make(path);
        struct stat before { };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        const QByteArray bytes = S_ISREG(before.st_mode) ? ReadBytes(path) : QByteArray();

        // Each at once: a read that waits, or reads on, is the fault.
        const ProbeRun read = probe({"read", path}, false, {}, 10000);
        EXPECT_TRUE(read.finished && !read.crashed);
        EXPECT_EQ(read.lines, QStringList{"EN"});
        const ProbeRun write = probe({"write", path, "EN"}, false, {}, 10000);
        EXPECT_TRUE(write.finished && !write.crashed);
        EXPECT_EQ(write.lines, QStringList{"Unable to write to " + path});
        const ProbeRun window = probe({"window", path}, false, {}, 10000);
        EXPECT_TRUE(window.finished && !window.crashed);
        EXPECT_EQ(window.lines, QStringList{"box: Unable to write to " + path + "."});

        struct stat after { };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode)) {
            EXPECT_TRUE(ReadBytes(path) == bytes);
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                      | QDir::NoDotAndDotDot),
                  QStringList{"config.ini"});
    }
}

struct PermissionCase {
    const char* name;
    bool file;
    mode_t fileMode;
    mode_t folderMode;
    const char* read;
    bool written;
};

TEST_F(SettingsFile, WhatTheUserMayNotTouchReadsAsTheDefaultAndRaisesOnWrite)
{
    if (::geteuid() == 0 && !user_)
        GTEST_SKIP() << "no user nobody to drop to";
    const PermissionCase cases[] = {
        {"writable (the control)", true, 0644, 0755, "PL", true},
        {"file not readable", true, 0200, 0755, "EN", false},
        {"file without any permission", true, 0000, 0755, "EN", false},
        {"read-only file", true, 0444, 0755, "PL", false},
        {"read-only folder", true, 0644, 0555, "PL", false},
        {"read-only folder, no file", false, 0, 0555, "EN", false},
    };
    const QByteArray content = "; mine\n[Settings]\nLanguage=PL\n[Other]\nKey=1\n";
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder(QString::fromLatin1(c.name));
        const QString path = dir + "/config.ini";
        if (c.file) {
            WriteBytes(path, content);
            giveToUser(path);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.fileMode), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.folderMode), 0);
        const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::System);

        EXPECT_EQ(probe({"read", path}, true).lines, QStringList{c.read});
        const ProbeRun write = probe({"write", path, "EN"}, true);
        if (c.written) {
            EXPECT_EQ(write.lines, QStringList{"written"});
            EXPECT_EQ(ReadBytes(path), "; mine\n[Settings]\nLanguage=EN\n[Other]\nKey=1\n");
        } else {
            EXPECT_EQ(write.lines, QStringList{"Unable to write to " + path});
            struct stat info { };
            const bool exists = ::stat(QFile::encodeName(path).constData(), &info) == 0;
            EXPECT_EQ(exists, c.file);
            if (exists) {
                EXPECT_EQ(ReadBytes(path), content); // read back as root
                EXPECT_EQ(info.st_mode & 07777, c.fileMode);
            }
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::System), entries);
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    }
}

TEST_F(SettingsFile, AWriteCutShortLeavesTheFileWhole)
{
    if (!Have("prlimit"))
        GTEST_SKIP() << "prlimit is not installed";
    const QString dir = folder("cut");
    const QString path = dir + "/config.ini";
    const QByteArray content = "[Settings]\nLanguage=PL\n" + Noise(512 * 1024, 3);
    WriteBytes(path, content);
    // No file may grow past 64 KiB: the new copy of config.ini fails midway.
    const QStringList limit{"prlimit", "--fsize=65536", "--core=0"};

    const ProbeRun failed = probe({"--ignore-sigxfsz", "write", path, "EN"}, false, limit);
    EXPECT_EQ(failed.lines, QStringList{"Unable to write to " + path});
    EXPECT_TRUE(ReadBytes(path) == content);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});

    // Ended by the signal in the middle of the write, as by a crash.
    const ProbeRun killed = probe({"write", path, "EN"}, false, limit);
    EXPECT_TRUE(killed.crashed);
    EXPECT_TRUE(killed.lines.isEmpty());
    EXPECT_TRUE(ReadBytes(path) == content);
    EXPECT_EQ(IniFile(path).ReadString("Settings", "Language", "EN"), "PL");
}

TEST_F(SettingsFile, AReadErrorStopsTheWriteBeforeTheRestIsLost)
{
    // strace makes the kernel fail the first read of config.ini with EIO.
    if (!Have("strace") || QProcess::execute("strace", {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const QString path = folder("eio") + "/config.ini";
    const QByteArray content
        = "; mine\n[Window]\nLeft=10\n[Settings]\nLanguage=PL\n[Other]\nKey=1\n";
    WriteBytes(path, content);
    const QStringList failingRead{"strace",
                                  "-f",
                                  "-qq",
                                  "-o",
                                  "/dev/null",
                                  "-P",
                                  path,
                                  "-e",
                                  "trace=read",
                                  "-e",
                                  "inject=read:error=EIO:when=1"};

    EXPECT_EQ(probe({"read", path}, false, failingRead).lines, QStringList{"EN"});
    EXPECT_EQ(probe({"write", path, "EN"}, false, failingRead).lines,
              QStringList{"Unable to write to " + path});
    EXPECT_EQ(ReadBytes(path), content);
}

TEST_F(SettingsFile, AWindowInAFolderItMayNotWriteStopsWithTheStartUpError)
{
    if (::geteuid() == 0 && !user_)
        GTEST_SKIP() << "no user nobody to drop to";
    // A stored language the operator may read but not write, where the window
    // was told it belongs.
    const QString dir = folder("installed");
    const QString path = dir + "/config.ini";
    WriteBytes(path, "[Settings]\nLanguage=PL\n");
    giveToUser(path);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);

    const ProbeRun run = probe({"window", path}, true);
    EXPECT_TRUE(run.finished && !run.crashed);
    EXPECT_EQ(run.lines, QStringList{"box: Unable to write to " + path + "."});
    EXPECT_EQ(ReadBytes(path), "[Settings]\nLanguage=PL\n");
    ::chmod(QFile::encodeName(dir).constData(), 0755);
}

struct FullDiskCase {
    const char* name;
    std::optional<QByteArray> content; // nothing: no file
};

TEST_F(SettingsFile, AFullDiskRaisesAndLeavesTheFileAsItWas)
{
    const FullDiskCase cases[] = {
        {"a short file, written out only at the end", "; mine\n[Settings]\nLanguage=PL\n[Other]\n"},
        {"a file longer than a write buffer", "[Settings]\nLanguage=PL\n" + Noise(100 * 1024, 4)},
        {"no file", std::nullopt},
    };
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder(QString::fromLatin1(c.name));
        const QString path = dir + "/config.ini";
        const SmallFilesystem disk(dir);
        if (!disk.refused().isEmpty())
            GTEST_SKIP() << disk.refused().toStdString();
        if (c.content)
            WriteBytes(disk.path("config.ini"), *c.content);
        disk.fill();
        const QStringList entries = QDir(disk.path("")).entryList(QDir::AllEntries | QDir::Hidden);

        EXPECT_EQ(probe({"write", path, "EN"}, false, disk.enter()).lines,
                  QStringList{"Unable to write to " + path});
        if (c.content)
            EXPECT_TRUE(ReadBytes(disk.path("config.ini")) == *c.content);
        else
            EXPECT_FALSE(QFileInfo::exists(disk.path("config.ini")));
        EXPECT_EQ(QDir(disk.path("")).entryList(QDir::AllEntries | QDir::Hidden), entries);

        // With room again, the same write goes through.
        ASSERT_TRUE(QFile::remove(disk.path("fill")));
        EXPECT_EQ(probe({"write", path, "EN"}, false, disk.enter()).lines, QStringList{"written"});
        EXPECT_EQ(IniFile(disk.path("config.ini")).ReadString("Settings", "Language", "PL"), "EN");
    }
}

// The window on a real X server with config.ini (kContent) on a small filesystem.
class WindowOnAFullDisk : public SettingsFile {
protected:
    static constexpr const char* kContent = "; mine\n[Settings]\nLanguage=PL\n[Other]\nKey=1\n";

    void SetUp() override
    {
        SettingsFile::SetUp();
        display_.emplace(false);
        if (!display_->unusable().isEmpty())
            GTEST_SKIP() << display_->unusable().toStdString();
        dir_ = folder("disk");
        disk_.emplace(dir_);
        if (!disk_->refused().isEmpty())
            GTEST_SKIP() << disk_->refused().toStdString();
        WriteBytes(disk_->path("config.ini"), kContent);
    }

    QString path() const { return dir_ + "/config.ini"; }

    std::optional<XDisplay> display_;
    QString dir_;
    std::optional<SmallFilesystem> disk_;
};

TEST_F(WindowOnAFullDisk, AtStartItShowsTheErrorAndEnds)
{
    disk_->fill();

    DrivenWindow window(*display_, {path()}, disk_->enter());
    const auto box = window.waitForBox();
    ASSERT_TRUE(box) << window.lines().join('|').toStdString();
    EXPECT_EQ(box->text, "Unable to write to " + path() + ".");
    ASSERT_TRUE(display_->click(box->id, box->ok));
    EXPECT_TRUE(window.waitForExit(10000));
    EXPECT_FALSE(window.lines().join('\n').contains("window ")) << "the window was created";
    EXPECT_EQ(ReadBytes(disk_->path("config.ini")), kContent);
}

TEST_F(WindowOnAFullDisk, AFlagClickShowsTheErrorAndKeepsTheWindow)
{
    DrivenWindow window(*display_, {path()}, disk_->enter());
    const WId id = window.waitForWindow();
    ASSERT_NE(id, 0u) << window.lines().join('|').toStdString();
    disk_->fill(); // only now: the start wrote the file

    ASSERT_TRUE(display_->click(id, at::kFlagEng));
    const auto box = window.waitForBox();
    ASSERT_TRUE(box) << window.lines().join('|').toStdString();
    EXPECT_EQ(box->text, "Unable to write to " + path() + ".");
    ASSERT_TRUE(display_->click(box->id, box->ok));
    EXPECT_EQ(ReadBytes(disk_->path("config.ini")), kContent);
    QThread::msleep(200);
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(display_->viewable(id));

    // The texts were not applied again: the log still holds the Polish start line.
    ASSERT_TRUE(display_->xdotool({"windowclose", QString::number(id)}));
    EXPECT_TRUE(window.waitForExit(10000));
    EXPECT_EQ(window.log(), QStringList{"Start programu."});
}

// The real executable, started as the operator would start it: installed in a
// folder they cannot write, it keeps config.ini in their configuration folder;
// copied to a folder they can write, beside itself.
class InstalledWindow : public SettingsFile {
protected:
    // Starts the window from folder and waits until path holds want, then ends it.
    bool startUntil(const QString& folder, const QString& path, const QByteArray& want)
    {
        const QString executable = folder + "/penrova";
        QStringList command;
        if (user_)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(user_->first)
                    << QStringLiteral("--regid=%1").arg(user_->second)
                    << QStringLiteral("--clear-groups");
        command << executable;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        environment.insert(QStringLiteral("HOME"), home_);
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root_.path());
        process.start(command.takeFirst(), command);
        return RunsUntilFileHolds(process, path, want, 10000);
    }

    void installIn(const QString& folder)
    {
        const QString executable = folder + "/penrova";
        ASSERT_TRUE(QFile::copy(QStringLiteral(PENROVA_WINDOW_EXECUTABLE), executable));
        giveToUser(executable);
    }

    QString home_;
};

TEST_F(InstalledWindow, KeepsItsLanguageInTheUsersFolderWhenItCannotWriteBesideItself)
{
    if (::geteuid() == 0 && !user_)
        GTEST_SKIP() << "no user nobody to drop to";
    home_ = folder("home");
    const QString bin = folder("bin");
    installIn(bin);
    ASSERT_EQ(::chmod(QFile::encodeName(bin).constData(), 0555), 0);
    const QString settings = home_ + "/.config/Penrova/config.ini";

    EXPECT_TRUE(startUntil(bin, settings, "[Settings]\nLanguage=EN\n"));
    // Chosen earlier and read back at the next start: the file is rewritten as read.
    WriteBytes(settings, "[Settings]\nLanguage = PL\n");
    EXPECT_TRUE(startUntil(bin, settings, "[Settings]\nLanguage=PL\n"));
    EXPECT_FALSE(QFile::exists(bin + "/config.ini"));
    ::chmod(QFile::encodeName(bin).constData(), 0755);
}

TEST_F(InstalledWindow, KeepsConfigBesideItselfInAFolderTheUserCanWrite)
{
    home_ = folder("home");
    const QString portable = folder("portable");
    installIn(portable);
    EXPECT_TRUE(startUntil(portable, portable + "/config.ini", "[Settings]\nLanguage=EN\n"));
    EXPECT_FALSE(QFile::exists(home_ + "/.config/Penrova"));
}

} // namespace
