// follow-sun as a timer runs it, against simulated devices at fixed times of
// a day in Warsaw: each period's mode goes to each device once, a device that
// failed goes again, a run with nothing to set sends nothing, and two runs at
// once never both drive a device. A run whose records would not fit on the
// disk sends nothing; a period that spans midnights, polar or made by the
// offsets, is one period.
#include "tests/support/basics.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace penrova::test {
namespace {

// 2025-06-21 in Warsaw: sunrise about 04:14, sunset about 21:01 (CEST).
constexpr const char* kNoon = "2025-06-21T12:00+02:00";

// A site's options as a response file, as the timer's service reads them.
QString SiteFile(Files& files, const QStringList& devices, const QString& state,
                 const QStringList& extra = {})
{
    const QString list = files.write(QStringLiteral("site.txt"), devices.join(u'\n').toUtf8());
    QStringList lines{"# Site A, as ~/.config/Penrova/sites/site-a.conf holds it",
                      "--latitude=52.23",
                      "--longitude=21.01",
                      "--timezone=Europe/Warsaw",
                      "",
                      "--day-mode=2",
                      "--night-mode=5",
                      "--night-ir-cut",
                      "--state=" + state,
                      "--devices=" + list,
                      "--password-file=" + files.password()};
    return files.write(QStringLiteral("site-a.conf"), (lines + extra).join(u'\n').toUtf8());
}

QList<qsizetype> Commands(const DeviceFleet& fleet)
{
    QList<qsizetype> counts;
    for (int device = 0; device < fleet.count(); ++device)
        counts << fleet.commands(device).size();
    return counts;
}

QList<qsizetype> Requests(const DeviceFleet& fleet)
{
    QList<qsizetype> counts;
    for (int device = 0; device < fleet.count(); ++device)
        counts << fleet.requests(device).size();
    return counts;
}

TEST(FollowSun, EachPeriodsModeGoesToEachDeviceOnceAndAFailedOneAgain)
{
    // The third device refuses its first command: the run stops after that
    // round (2 commands).
    DeviceFleet fleet(3, {"--fail-command", "3:1"});
    Files files;
    const QString state = files.path(QStringLiteral("site-a.jsonl"));
    const QString site = SiteFile(files, fleet.addresses(), state);
    const auto run
        = [&](const char* at, const QStringList& extra = {}, const QStringList& settings = {}) {
              return RunCli(QStringList{"follow-sun", "@" + site, "--at", at} + extra, settings);
          };

    // Day: mode 2 (6 commands), IR Cut off.
    const Cli day = run(kNoon, {"--json"});
    EXPECT_EQ(day.exitCode, 1) << day.all().toStdString();
    const QHash<QString, QJsonObject> first = ByDevice(JsonLines(day.out));
    ASSERT_EQ(first.size(), 3) << day.out.toStdString();
    for (int device = 0; device < 2; ++device) {
        const QJsonObject& record = first[fleet.addresses()[device]];
        EXPECT_EQ(record["status"], "ok");
        EXPECT_EQ(record["command"], "set-mode");
        EXPECT_EQ(record["mode"], 2);
        EXPECT_EQ(record["ir_cut"], false);
    }
    EXPECT_EQ(first[fleet.addresses()[2]]["status"], "failed");
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{6, 6, 2}));

    // Five minutes on: the failed device alone, the others reported skipped.
    const Cli again = run("2025-06-21T12:05+02:00");
    EXPECT_EQ(again.exitCode, 0) << again.all().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^day since 04:1\\d CEST; 1 device to set, 2 "
                                                  "recorded\n"))
                    .match(QString::fromUtf8(again.out))
                    .hasMatch())
        << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("3 devices: 1 done, 2 skipped, 0 failed"))
        << again.all().toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{6, 6, 8}));

    // Nothing left to set: nothing sent, and no libcurl needed to say so.
    const QList<qsizetype> before = Requests(fleet);
    const Cli idle
        = run("2025-06-21T12:10+02:00", {}, {"PENROVA_LIBCURL=/nonexistent/libcurl-for-no-one.so"});
    EXPECT_EQ(idle.exitCode, 0) << idle.all().toStdString();
    EXPECT_TRUE(idle.out.contains("; 0 devices to set, 3 recorded\n")) << idle.all().toStdString();
    EXPECT_TRUE(idle.out.contains("3 devices: 0 done, 3 skipped, 0 failed"))
        << idle.all().toStdString();
    EXPECT_EQ(Requests(fleet), before);

    // After sunset, a dry run says what would go where, and sends nothing.
    const Cli dry = run("2025-06-21T23:00+02:00", {"--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.all().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nnight since 21:0\\d CEST; 3 devices to set, 0 "
                                                  "recorded\n"))
                    .match(QString::fromUtf8(dry.out))
                    .hasMatch())
        << dry.out.toStdString();
    EXPECT_TRUE(dry.out.contains("mode 5 (5 - LED I operating, photo sensor mode), IR Cut on"))
        << dry.out.toStdString();
    EXPECT_EQ(Requests(fleet), before);

    // The night: mode 5 (12 commands) with IR Cut, on each device once.
    const Cli night = run("2025-06-21T23:00+02:00");
    EXPECT_EQ(night.exitCode, 0) << night.all().toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{18, 18, 20}));
    EXPECT_TRUE(BodyOf(fleet.commands(0).last()).contains("\"ircut_convert\":1"));
    const Cli lateNight = run("2025-06-22T01:00+02:00", {"-q"});
    EXPECT_EQ(lateNight.exitCode, 0) << lateNight.all().toStdString();
    EXPECT_TRUE(lateNight.out.isEmpty()) << lateNight.out.toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{18, 18, 20}));

    // The next day: the day mode again.
    const Cli nextDay = run("2025-06-22T12:00+02:00");
    EXPECT_EQ(nextDay.exitCode, 0) << nextDay.all().toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{24, 24, 26}));
    EXPECT_TRUE(BodyOf(fleet.commands(0).last()).contains("\"ircut_convert\":0"));
}

// A device's last record decides, and a state file grown long is written
// again with those alone.
TEST(FollowSun, EachDevicesLastRecordDecidesAndALongFileShrinks)
{
    DeviceFleet fleet(3);
    Files files;
    const QStringList& a = fleet.addresses();
    const auto record
        = [](const QString& device, int mode, const char* status, const char* finished) {
              return QStringLiteral("{\"device\":\"%1\",\"command\":\"set-mode\",\"mode\":%2,"
                                    "\"ir_cut\":false,\"status\":\"%3\",\"finished_at\":\"%4\"}\n")
                  .arg(device)
                  .arg(mode)
                  .arg(QLatin1String(status), QLatin1String(finished))
                  .toUtf8();
          };
    QByteArray old;
    for (int i = 0; i < 300; ++i)
        old += record(a[0], 5, "ok", "2025-06-20T20:00:00.000Z");
    // Device 1 set to the day mode at noon, by a run after this one's sunrise;
    // device 2 too, but a later run failed on it; device 3 set before sunrise.
    const QString state
        = files.write(QStringLiteral("state.jsonl"),
                      old + record(a[0], 2, "ok", "2025-06-21T10:00:00.000Z") + "not a record\n"
                          + record(a[1], 2, "ok", "2025-06-21T10:00:00.000Z")
                          + record(a[1], 2, "failed", "2025-06-21T10:05:00.000Z")
                          + record(a[2], 2, "ok", "2025-06-21T01:00:00.000Z"));
    const Cli cli
        = RunCli({"follow-sun", "@" + SiteFile(files, a, state), "--at", kNoon, "--json"});
    EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    EXPECT_TRUE(cli.err.contains("state.jsonl:302: not a JSON object; passed over"))
        << cli.all().toStdString();
    const QHash<QString, QJsonObject> devices = ByDevice(JsonLines(cli.out));
    EXPECT_EQ(devices[a[0]]["status"], "skipped");
    EXPECT_EQ(devices[a[1]]["status"], "ok");
    EXPECT_EQ(devices[a[2]]["status"], "ok");
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{0, 6, 6}));

    // Each device's last record alone, then this run's two.
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0] + '\n', record(a[0], 2, "ok", "2025-06-21T10:00:00.000Z"));
    EXPECT_EQ(lines[1] + '\n', record(a[1], 2, "failed", "2025-06-21T10:05:00.000Z"));
    EXPECT_EQ(lines[2] + '\n', record(a[2], 2, "ok", "2025-06-21T01:00:00.000Z"));
    // And it reads back: the same noon sends nothing more.
    const Cli again = RunCli({"follow-sun", "@" + files.path("site-a.conf"), "--at", kNoon});
    EXPECT_EQ(again.exitCode, 0) << again.all().toStdString();
    EXPECT_TRUE(again.out.contains("; 0 devices to set, 3 recorded\n"))
        << again.all().toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{0, 6, 6}));
}

TEST(FollowSun, ARunThatFindsTheStateFileHeldLeavesTheWorkToTheOther)
{
    // Each reply comes 300 ms late: the first run takes seconds.
    DeviceFleet fleet(2, {"--latency", "300"});
    Files files;
    const QString state = files.path(QStringLiteral("site-a.jsonl"));
    const QStringList arguments{"follow-sun", "@" + SiteFile(files, fleet.addresses(), state),
                                "--at", kNoon};
    CliProcess first(arguments);
    ASSERT_TRUE(WaitUntil([&] { return !fleet.requests(0).isEmpty(); }, 10000));

    const Cli second = RunCli(arguments);
    EXPECT_EQ(second.exitCode, 0) << second.all().toStdString();
    EXPECT_TRUE(second.err.contains("holds the state file")) << second.err.toStdString();
    EXPECT_TRUE(second.out.isEmpty()) << second.out.toStdString();

    EXPECT_EQ(first.Wait(30000), 0) << first.err().toStdString();
    // One mode 2 sequence each, from the first run alone.
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{6, 6}));
    for (int device = 0; device < 2; ++device)
        EXPECT_EQ(Forms(fleet.commands(device)), QLatin1String("LHLHLH"));
}

} // namespace
} // namespace penrova::test

namespace penrova::test {
namespace {

// A tmpfs of a few pages over a folder, in a mount namespace of its own that
// a holder process keeps; penrova-cli reaches it through /proc/PID/root.
class SmallDisk {
public:
    SmallDisk()
    {
        const QString mount = QStringLiteral("mount -t tmpfs -o size=64k penrova-full \"$0\" && "
                                             "echo mounted && exec sleep 600");
        // As root the namespace alone will do; anyone else needs a user namespace too.
        for (const bool asUser : {false, true}) {
            QStringList command{"--mount", "--propagation", "private"};
            if (asUser)
                command << "--user"
                        << "--map-root-user";
            holder_.start("unshare", command + QStringList{"sh", "-c", mount, folder_.path()});
            if (holder_.waitForReadyRead(10000) && holder_.readLine().trimmed() == "mounted")
                return;
            refused_ += QString::fromLocal8Bit(holder_.readAllStandardError()).trimmed() + u' ';
            holder_.kill();
            holder_.waitForFinished(5000);
        }
    }
    ~SmallDisk()
    {
        holder_.kill();
        holder_.waitForFinished(5000);
    }
    // Why it could not be mounted; empty once it is.
    QString refused() const
    {
        return holder_.state() == QProcess::Running
                   ? QString()
                   : "cannot mount a small tmpfs here (mount needs root or a user namespace): "
                         + refused_;
    }
    QString path(const QString& name) const
    {
        return QStringLiteral("/proc/%1/root%2/%3")
            .arg(holder_.processId())
            .arg(folder_.path(), name);
    }
    // Writes a file until not one byte more fits.
    void fill() const
    {
        QFile file(path("fill"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        for (qsizetype size = block.size(); size > 0;) {
            if (file.write(block.constData(), size) < 0)
                size /= 2;
        }
    }
    void empty() const { QFile::remove(path("fill")); }

private:
    QTemporaryDir folder_;
    QProcess holder_;
    QString refused_;
};

// The state file on a full disk: every run used to send every device
// its whole sequence and then fail to record it, so the next run, five
// minutes on, sent it again.
TEST(FollowSun, ARunWhoseRecordsCannotBeKeptSendsNothing)
{
    const SmallDisk disk;
    if (!disk.refused().isEmpty())
        GTEST_SKIP() << disk.refused().toStdString();
    DeviceFleet fleet(3);
    const QStringList& a = fleet.addresses();
    Files files;
    const QString state = disk.path("site-a.jsonl");
    // A record of an earlier day: this run has all three to set. It fills
    // its page to the end, so not one byte more fits on the disk.
    const QByteArray earlier = ("{\"device\":\"" + a[0].toUtf8()
                                + "\",\"command\":\"set-mode\",\"mode\":5,\"ir_cut\":true,"
                                  "\"status\":\"ok\",\"finished_at\":\"2025-06-20T20:00:00.000Z\"}")
                                   .leftJustified(4095, ' ')
                               + '\n';
    const QString site = SiteFile(files, a, state);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a state file with a record" : "no state file yet");
        QFile::remove(state);
        if (existing) {
            QFile file(state);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(earlier), earlier.size());
        }
        disk.fill();
        const QByteArray before = existing ? earlier : QByteArray();
        // As the timer would: twice, five minutes apart.
        for (const char* at : {kNoon, "2025-06-21T12:05+02:00"}) {
            const Cli cli = RunCli({"follow-sun", "@" + site, "--at", at, "--json"});
            EXPECT_EQ(cli.exitCode, 1) << cli.all().toStdString();
            EXPECT_TRUE(cli.err.contains("cannot keep this run's records in the state file \""
                                         + state.toUtf8()
                                         + "\": No space left on device; nothing sent"))
                << cli.err.toStdString();
            const QList<QJsonObject> lines = JsonLines(cli.out);
            ASSERT_EQ(lines.size(), 4) << cli.out.toStdString();
            for (const QJsonObject& line : lines.mid(0, 3))
                EXPECT_EQ(line["status"], "not_started");
            EXPECT_EQ(lines.last()["output_error"], state + ": No space left on device");
            EXPECT_EQ(lines.last()["exit_code"], 1);
            EXPECT_TRUE(ReadBytes(state) == before) << ReadBytes(state).toStdString();
        }
        for (int device = 0; device < 3; ++device)
            EXPECT_EQ(fleet.intake(device).connections, 0) << device;
        disk.empty();
    }

    // With room again: each device set once, its record kept, no room left over.
    const Cli cli = RunCli({"follow-sun", "@" + site, "--at", kNoon});
    EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    EXPECT_EQ(Commands(fleet), (QList<qsizetype>{6, 6, 6}));
    const QByteArray written = ReadBytes(state);
    EXPECT_FALSE(written.contains("pending")) << written.toStdString();
    EXPECT_EQ(written.count("\"status\":\"ok\""), 4) << written.toStdString();
    const Cli again = RunCli({"follow-sun", "@" + site, "--at", "2025-06-21T12:05+02:00"});
    EXPECT_TRUE(again.out.contains("; 0 devices to set, 3 recorded\n"))
        << again.all().toStdString();
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
}

// The room a run holds is pending lines; a run killed under way leaves some,
// and they, like a record that cannot say when it was written, are passed
// over: the devices they leave unknown are set by the next run.
TEST(FollowSun, PendingLinesAndRecordsWithoutATimeArePassedOver)
{
    // Each reply 200 ms late, one device at a time: the run is killed with
    // the first device recorded and the second under way.
    DeviceFleet fleet(3, {"--latency", "200"});
    const QStringList& a = fleet.addresses();
    Files files;
    const QString state = files.path(QStringLiteral("site-a.jsonl"));
    const QString site = SiteFile(files, a, state, {"--jobs=1"});
    {
        CliProcess killed({"follow-sun", "@" + site, "--at", kNoon});
        ASSERT_TRUE(
            WaitUntil([&] { return ReadBytes(state).contains("\"status\":\"ok\""); }, 20000));
        killed.Signal(SIGKILL);
        ASSERT_EQ(killed.Wait(5000), 128 + SIGKILL);
    }
    const QByteArray left = ReadBytes(state);
    ASSERT_TRUE(left.contains("{\"status\":\"pending\"}")) << left.toStdString();
    ASSERT_EQ(left.count("\"status\":\"ok\""), 1) << left.toStdString();
    const qsizetype sent = fleet.commands(1).size();

    // And a record of the third device set to this mode since sunrise, but
    // with a time that is not one: it is set again too.
    const qsizetype lines = left.count('\n');
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{\"device\":\"" + a[2].toUtf8()
               + "\",\"command\":\"set-mode\",\"mode\":2,\"ir_cut\":false,"
                 "\"status\":\"ok\",\"finished_at\":\"at noon\"}\n");
    file.close();
    const Cli cli = RunCli({"follow-sun", "@" + site, "--at", "2025-06-21T12:05+02:00", "--json"});
    EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    EXPECT_EQ(cli.err, QStringLiteral("penrova-cli: warning: %1:%2: finished_at is not a time; "
                                      "passed over\n")
                           .arg(state)
                           .arg(lines + 1)
                           .toUtf8());
    const QHash<QString, QJsonObject> devices = ByDevice(JsonLines(cli.out));
    EXPECT_EQ(devices[a[0]]["status"], "skipped");
    EXPECT_EQ(devices[a[1]]["status"], "ok");
    EXPECT_EQ(devices[a[2]]["status"], "ok");
    EXPECT_EQ(fleet.commands(0).size(), 6);
    EXPECT_EQ(fleet.commands(1).size(), sent + 6);
    EXPECT_EQ(Forms(fleet.commands(1).mid(sent)), QLatin1String("LHLHLH"));
}

// Stamps the records from line `from` on with at, as if written then.
void StampRecords(const QString& state, qsizetype from, const QDateTime& at)
{
    QStringList lines = QString::fromUtf8(ReadBytes(state)).split(u'\n');
    const QString stamp
        = QStringLiteral("\"finished_at\":\"%1\"").arg(at.toUTC().toString(Qt::ISODateWithMs));
    for (qsizetype line = from; line < lines.size(); ++line)
        lines[line].replace(QRegularExpression(QStringLiteral("\"finished_at\":\"[^\"]*\"")),
                            stamp);
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines.join(u'\n').toUtf8());
}

// A month inside one long period, a run a day.
struct LongPeriod {
    const char* what;
    const char* site;  // the site's options, one a line
    const char* first; // the first local day
    const char* time;  // each day's run, local, with the zone's offset
    int commands;      // one sequence of the period's mode: 6 by day, 12 by night
};

const LongPeriod kLongPeriods[] = {
    {"a polar night, Svalbard from late November",
     "--latitude=78.25\n--longitude=15.47\n--timezone=Arctic/Longyearbyen", "2026-11-20",
     "T00:30+01:00", 12},
    {"a polar day, Svalbard in June",
     "--latitude=78.25\n--longitude=15.47\n--timezone=Arctic/Longyearbyen", "2026-06-01",
     "T00:30+02:00", 6},
    {"nights the offsets leave out, 60 N at midsummer",
     "--latitude=60.17\n--longitude=24.94\n--timezone=Europe/Helsinki\n--dawn-offset=-3h\n"
     "--dusk-offset=+3h",
     "2026-06-05", "T00:30+03:00", 6},
    {"days the offsets leave out, 52 N at midwinter",
     "--latitude=52.23\n--longitude=21.01\n--timezone=Europe/Warsaw\n--dawn-offset=+4h\n"
     "--dusk-offset=-4h",
     "2026-12-05", "T12:00+01:00", 12},
};

// A period that goes on past midnight: each device used to get the same
// mode again every local midnight, for months. A run a day steps
// through a month, its records stamped with its time as the timer's would
// be; each day it says what sun-times says of that day.
TEST(FollowSun, APeriodThatSpansMidnightsIsOnePeriod)
{
    constexpr int kDays = 30;
    for (const LongPeriod& c : kLongPeriods) {
        SCOPED_TRACE(c.what);
        DeviceFleet fleet(2);
        Files files;
        const QString state = files.path(QStringLiteral("state.jsonl"));
        const QString list = files.write("site.txt", fleet.addresses().join(u'\n').toUtf8());
        const QString site = files.write(
            "site.conf", QByteArray(c.site) + "\n--day-mode=2\n--night-mode=5\n--devices="
                             + list.toUtf8() + "\n--state=" + state.toUtf8()
                             + "\n--password-file=" + files.password().toUtf8() + "\n");
        const Cli table = RunCli(
            QStringList{"sun-times", "--date", c.first, "--days", QString::number(kDays), "--json"}
            + QString::fromLatin1(c.site).split(u'\n'));
        ASSERT_EQ(table.exitCode, 0) << table.all().toStdString();
        const QList<QJsonObject> days = JsonLines(table.out);
        ASSERT_EQ(days.size(), kDays);

        const QDate first = QDate::fromString(QLatin1String(c.first), Qt::ISODate);
        QString since;
        for (int day = 0; day < kDays; ++day) {
            const QString at = first.addDays(day).toString(Qt::ISODate) + QLatin1String(c.time);
            const qsizetype lines = ReadBytes(state).count('\n');
            const Cli cli = RunCli({"follow-sun", "@" + site, "--at", at});
            ASSERT_EQ(cli.exitCode, 0) << at.toStdString() << ": " << cli.all().toStdString();
            StampRecords(state, lines, QDateTime::fromString(at, Qt::ISODate));
            // "night since 2026-10-26 12:04 CET; the sun does not rise: ...; 0 devices ..."
            const QString why = QString::fromUtf8(cli.out).section(u'\n', 0, 0);
            if (day == 0)
                since = why.section(QLatin1String("; "), 0, 0);
            EXPECT_EQ(why.section(QLatin1String("; "), 0, 0), since) << at.toStdString();
            EXPECT_TRUE(why.endsWith(day == 0 ? "; 2 devices to set, 0 recorded"
                                              : "; 0 devices to set, 2 recorded"))
                << at.toStdString() << ": " << why.toStdString();
            const QString note = days[day]["note"].toString();
            EXPECT_FALSE(note.isEmpty()) << at.toStdString();
            EXPECT_EQ(why.section(QLatin1String("; "), 1, -2), note) << at.toStdString();
        }
        // The period began before the month: not on its first day.
        EXPECT_FALSE(since.contains(QLatin1String(c.first))) << since.toStdString();
        EXPECT_EQ(Commands(fleet), (QList<qsizetype>{c.commands, c.commands}));
    }
}

} // namespace
} // namespace penrova::test
