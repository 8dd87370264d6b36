#pragma once

// What the bench driver needs around the figures: child processes timed from
// outside, the simulator as a peer, a raw loopback exchange, and spreads.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace penrova::bench {

struct ProcessRun {
    std::int64_t ns = 0;   // from just before the spawn to the reaping
    std::string out;       // everything it wrote to stdout
    std::string err;       // and to stderr, kept for a run that fails
    bool ok = false;       // exited with status 0
    int status = -1;       // its exit status, 128 + N for a death by signal N
    long maxRssKb = 0;     // its peak resident set size
    double cpuSeconds = 0; // user + system
};

// Spawns argv[0] (searched on PATH) with the environment plus extraEnv
// ("NAME=value"), stderr to a file read once it has ended (never a pipe that
// could fill while stdout is read). With stampSpawn the child also gets the
// spawn time in kSpawnTimeVariable.
ProcessRun RunProcess(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv = {}, bool stampSpawn = false);

// The device simulator playing count devices on free loopback ports,
// printing nothing further.
class SimProcess {
public:
    // With hosts > 1 the devices spread over that many loopback addresses;
    // with listen, one device on each of those addresses instead ("127.0.9.1:8080");
    // extra: further options, such as --latency. Kept to processor cpu (-1: left
    // where it is).
    SimProcess(const QString& program, const QByteArray& user, const QByteArray& password, int cpu,
               const QString& recordDir = {}, int count = 1, int hosts = 1,
               const QStringList& listen = {}, const QStringList& extra = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const QString& address() const { return addresses_.front(); } // "127.0.0.1:PORT"
    const QStringList& addresses() const { return addresses_; }
    // Sets the simulator's nice value; false when not allowed (raising needs root).
    bool setNice(int nice);
    // Its CPU time so far, user + system.
    double cpuSeconds() const;

private:
    QTemporaryDir outputDir_;
    QProcess process_;
    QStringList addresses_;
};

// Sends request over a new connection to address and reads until the peer
// closes; the reply's bytes, empty on any failure.
QByteArray RawExchange(const QString& address, const QByteArray& request);

// The header lines of a raw request, sorted, then its body: two requests that
// say the same thing in a different order compare equal.
QByteArray Canonical(const QByteArray& request);

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    // Where the median lies with 95 % confidence, from the values' order
    // alone (no shape assumed); min and max for fewer than six values.
    double low = 0;
    double high = 0;
};

Spread SpreadOf(std::vector<double> values);

// On a host with two or more processors the simulator gets the last one this
// process may use, and this process, with every client it starts, the others:
// the stand-in for devices elsewhere then takes no turns from the client it
// serves. Pins this process; returns the simulator's processor, -1 when
// there is only one.
struct CoreSplit {
    int simulator = -1;
    int clients = 0; // processors left for this process and its children
};
CoreSplit SplitCores();

} // namespace penrova::bench
