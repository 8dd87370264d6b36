// Runs that resume: --results keeps a record as devices finish, --skip-done
// reads it back, so a run killed at any moment and started again ends with
// every device done exactly once; what it cannot trust it passes over.
#include "tests/support/basics.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace penrova::test {
namespace {

constexpr int kEndMs = 30000;

// A simulator on fixed ports, recording into dir/DDD/.
class FixedFleet {
public:
    FixedFleet(quint16 first, int count, const QString& dir, const QStringList& faults)
    {
        addresses_ = StartDeviceSim(
            process_,
            QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(first), "--count",
                        QString::number(count), "--user", DeviceSim::kUser, "--password",
                        DeviceSim::kPassword, "--record", dir, "--quiet"}
                + faults,
            count);
        EXPECT_EQ(addresses_.size(), count) << process_.readAllStandardError().toStdString();
    }
    ~FixedFleet()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    const QStringList& addresses() const { return addresses_; }

private:
    QProcess process_;
    QStringList addresses_;
};

// How many whole mode sequences device (0-based) of `devices` received across
// the recordings in dirs: its commands grouped by the session they carried.
int WholeSequences(const QStringList& dirs, int device, int devices, int commands)
{
    QHash<QByteArray, QString> forms; // session -> forms
    for (const QString& dir : dirs) {
        for (const QByteArray& request :
             PostsIn(RecordedRequests(DeviceRecordDir(dir, device, devices)))) {
            const qsizetype at = request.indexOf("\r\nSession-Id: ");
            const QByteArray session
                = request.mid(at + 14, request.indexOf("\r\n", at + 2) - at - 14);
            forms[session] += Forms({request});
        }
    }
    QString whole;
    for (int i = 0; i < commands / 2; ++i)
        whole += QStringLiteral("LH");
    int count = 0;
    for (const QString& sent : std::as_const(forms))
        count += sent == whole ? 1 : 0;
    return count;
}

QList<QJsonObject> DeviceRecords(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly))
        return records; // not written yet
    for (const QJsonObject& object : JsonLines(file.readAll())) {
        if (!object.contains(QLatin1String("summary")))
            records.append(object);
    }
    return records;
}

TEST(Resume, AKilledRunStartedAgainLeavesEveryDeviceDoneExactlyOnce)
{
    constexpr int kDevices = 40;
    const quint16 first = FreePorts(kDevices);
    QTemporaryDir recordings;
    const QString before = recordings.filePath("before");
    const QString after = recordings.filePath("after");
    Files files;
    const QString results = files.path("results.jsonl");
    QString devices;
    {
        // Devices 5 to 8 never answer their login: all four jobs wait there
        // while devices 9 on have not started when the run is killed.
        FixedFleet fleet(first, kDevices, before,
                         {"--fault", "5:never-answer", "--fault", "6:never-answer", "--fault",
                          "7:never-answer", "--fault", "8:never-answer"});
        devices = files.write("site.txt", fleet.addresses().join('\n').toUtf8());
        CliProcess cli({"--jobs", "4", "--password-file", files.password(), "--devices", devices,
                        "--results", results, "set-mode", "1"});
        ASSERT_TRUE(WaitUntil([&] { return DeviceRecords(results).size() >= 4; }, 10000));
        ASSERT_EQ(DeviceRecords(results).size(), 4);
        // The four hanging logins are under way.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int device = 4; device < 8; ++device) {
                    if (RecordedRequests(DeviceRecordDir(before, device, kDevices)).isEmpty())
                        return false;
                }
                return true;
            },
            10000));
        cli.Signal(SIGKILL);
        ASSERT_EQ(cli.Wait(5000), 128 + SIGKILL);
    }
    // The devices come back, this time answering.
    FixedFleet fleet(first, kDevices, after, {});
    const Cli resumed
        = RunCli({"--json", "--jobs", "4", "--password-file", files.password(), "--devices",
                  devices, "--results", results, "--skip-done", results, "set-mode", "1"});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.all().toStdString();
    const QList<QJsonObject> lines = JsonLines(resumed.out);
    EXPECT_EQ(lines.last()["skipped"], 4);
    EXPECT_EQ(lines.last()["ok"], kDevices - 4);

    for (int device = 0; device < kDevices; ++device)
        EXPECT_EQ(WholeSequences({before, after}, device, kDevices, 4), 1)
            << "device " << device + 1;
    QHash<QString, int> okRecords;
    for (const QJsonObject& record : DeviceRecords(results)) {
        EXPECT_EQ(record["status"], "ok");
        ++okRecords[record["device"].toString()];
    }
    EXPECT_EQ(okRecords.size(), kDevices);
    for (const int count : std::as_const(okRecords))
        EXPECT_EQ(count, 1);
}

TEST(Resume, SkippedDevicesCountAsDoneForTheCommandModeAndIrCutRecorded)
{
    DeviceFleet fleet(3);
    Files files;
    const QString pw = files.password();
    const QStringList& a = fleet.addresses();
    const Cli earlier = RunCli({"--json", "--password-file", pw, "set-mode", "2", a[0], a[1]});
    ASSERT_EQ(earlier.exitCode, 0);
    const QString record = files.write("earlier.jsonl", earlier.out);

    const struct {
        QStringList arguments;
        int skipped;
    } cases[] = {
        {{"set-mode", "2", a[0], a[1], a[2]}, 2},
        {{"set-mode", "2", "--ir-cut", a[0], a[1], a[2]}, 0},
        {{"set-mode", "3", a[0], a[1], a[2]}, 0},
        {{"login", a[0], a[1], a[2]}, 0},
    };
    for (const auto& c : cases) {
        const Cli cli
            = RunCli(QStringList{"--password-file", pw, "--skip-done", record} + c.arguments);
        EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
        const QStringList lines = QString::fromUtf8(cli.out).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.filter(QRegularExpression("  skipped +(mode|login)")).size(), c.skipped)
            << cli.out.toStdString();
        EXPECT_TRUE(lines.last().contains(QStringLiteral("%1 skipped").arg(c.skipped)))
            << lines.last().toStdString();
    }
    EXPECT_EQ(fleet.commands(0).size(), 6 + 6 + 8); // the first run, --ir-cut, mode 3
}

TEST(Resume, ADamagedRecordIsReadUpToWhatCanBeTrusted)
{
    DeviceFleet fleet(6);
    Files files;
    const QString pw = files.password();
    const QStringList& a = fleet.addresses();
    const auto line
        = [](const QString& device, const char* status, int mode, const char* finished = nullptr) {
              return QStringLiteral("{\"device\":\"%1\",\"command\":\"set-mode\",\"mode\":%2,"
                                    "\"ir_cut\":false,\"status\":\"%3\"%4}\n")
                  .arg(device)
                  .arg(mode)
                  .arg(QLatin1String(status),
                       finished ? QStringLiteral(",\"finished_at\":%1").arg(QLatin1String(finished))
                                : QString())
                  .toUtf8();
          };
    // Room a follow-sun run held and did not use (state files can be read
    // here too) is passed over in silence; a record whose finished_at is not
    // a time with a warning, its device not done.
    const QByteArray pending = "{\"status\":\"pending\"}           \n";
    const QString results
        = files.write("results.jsonl",
                      line(a[0], "ok", 1, "\"2026-12-15T13:16:41.303Z\"") + "a note someone added\n"
                          + line(a[1], "failed", 1) + line(a[2], "ok", 4) + "{\"summary\":true}\n"
                          + pending + pending + line(a[4], "ok", 1, "\"2026-13-45T99:00:00Z\"")
                          + line(a[5], "ok", 1, "17") + line(a[3], "ok", 1).chopped(10));
    const Cli cli = RunCli({"--password-file", pw, "--results", results, "--skip-done", results,
                            "set-mode", "1", a[0], a[1], a[2], a[3], a[4], a[5]});
    EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    const QString warnings = QString::fromUtf8(cli.err);
    EXPECT_EQ(warnings.count(QLatin1String("warning: ")), 4) << warnings.toStdString();
    for (const char* warning :
         {"results.jsonl:2: not a JSON object", "results.jsonl:8: finished_at is not a time",
          "results.jsonl:9: finished_at is not a time",
          "results.jsonl:10: the last line is cut short"})
        EXPECT_TRUE(warnings.contains(QLatin1String(warning))) << warnings.toStdString();
    EXPECT_EQ(fleet.intake(0).connections, 0);
    for (int device = 1; device < 6; ++device)
        EXPECT_EQ(fleet.commands(device).size(), 4) << device;

    // What this run appended starts on a line of its own and reads back whole.
    QFile file(results);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int records = 0;
    for (const QByteArray& text : lines.mid(10))
        records += text.startsWith("{\"device\"") && text.endsWith('}') ? 1 : 0;
    EXPECT_EQ(records, 5);
}

} // namespace
} // namespace penrova::test
