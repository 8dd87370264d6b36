#pragma once

#include "tests/support/sim_process.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <ostream>

namespace penrova::test {

// What a simulated device has taken in since it started, told once it has accepted every
// connection the system completed for it and read what they sent. Once a client has ended,
// every connection it made is complete: connections == 0 then proves it never connected.
struct Intake {
    qint64 connections = -1; // -1: no answer
    qint64 requests = -1;

    bool operator==(const Intake&) const = default;
};
void PrintTo(const Intake& intake, std::ostream* out);

// The device simulator as a separate process on a free loopback port,
// recording every request it receives.
class DeviceSim {
public:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "s3cret";

    explicit DeviceSim(const QStringList& extraArguments = {});
    ~DeviceSim();

    // "127.0.0.1:PORT", as an operator would paste it into the address box.
    const QString& address() const { return address_; }
    // The raw bytes of every request received so far, in order.
    QList<QByteArray> requests() const;
    // Requests that posted a command (POST), in order.
    QList<QByteArray> commands() const;
    // What the simulator printed for a person, so far.
    QString output();
    // Asks it what it has taken in.
    Intake intake();

private:
    SimProcess process_;
    QString address_;
    QString output_;
};

// Many devices in one simulator process, each its own device (sessions, command count,
// recording), on free loopback ports; user and password as for DeviceSim. Faults for one
// device go in the extra arguments as ("--fault", "3:never-answer"), devices counted from 1.
class DeviceFleet {
public:
    explicit DeviceFleet(int count, const QStringList& extraArguments = {});
    ~DeviceFleet();

    int count() const { return count_; }
    // "127.0.0.1:PORT" for each device, in device order.
    const QStringList& addresses() const { return addresses_; }
    // The raw bytes of every request device (0-based) received so far, in order.
    QList<QByteArray> requests(int device) const;
    // Its requests that posted a command (POST), in order.
    QList<QByteArray> commands(int device) const;
    // What the simulator printed for a person after the address lines, so far; with more
    // than one device each line starts with the device's address and a space.
    QString output();
    // Asks it what device (0-based) has taken in.
    Intake intake(int device);

private:
    int count_;
    SimProcess process_;
    QStringList addresses_;
    QString output_;
};

// Waits up to ms until each of these devices has more commands than `before`, the sign that
// a sequence is under way on it; whether they all have.
bool UnderWay(const DeviceFleet& fleet, std::initializer_list<int> devices, qsizetype before = 0,
              int ms = 10000);

// Starts the simulator with exactly these arguments and returns its first `lines`
// stdout lines (its addresses); fewer when it stopped or printed nothing in time.
// Linux only: under Wine the simulator is reached through SimProcess.
QStringList StartDeviceSim(QProcess& process, const QStringList& arguments, int lines);

// Where device (0-based) of a simulator playing `count` devices records with "--record
// dir": dir itself for one device, dir/001, dir/002, ... for more.
QString DeviceRecordDir(const QString& dir, int device, int count);
// Every request recorded in a device's folder, in order.
QList<QByteArray> RecordedRequests(const QString& deviceDir);

// The intake a simulator recording into recordDir (one device's folder) writes there when
// ask() has asked for it; a failure, and no counts, when asking fails or none comes.
Intake ReadIntake(const QString& recordDir, const std::function<bool()>& ask);

// A loopback port with nothing listening on it, below the range the system hands out for
// port 0, so no simulator another suite starts meanwhile can come to listen on it.
quint16 UnusedPort();
// The first of `count` loopback ports in a row with nothing listening on them, from `from`
// on and below `below`: ports a simulator can be started on again, or ports of few digits.
quint16 FreePorts(int count, quint16 from = 20000, quint16 below = 60000);

// The request line and header lines of a raw HTTP request, without the blank
// line that ends them; and its body.
QByteArray HeadOf(const QByteArray& request);
QByteArray BodyOf(const QByteArray& request);

// The requests among these that posted a command.
QList<QByteArray> PostsIn(const QList<QByteArray>& requests);

} // namespace penrova::test
