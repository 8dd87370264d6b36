#pragma once

#include "loop.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/socket.h>
#include <vector>

class Connection;
class Device;
class Faults;
class Server;

// Out of descriptors, every device stops accepting for a while, as one: the connections
// waiting stay queued rather than spin the loop.
class AcceptPause {
public:
    explicit AcceptPause(EventLoop& loop)
        : timer_(loop)
    {
    }
    bool active() const { return timer_.active(); }
    void start();
    void hold(Server* server) { held_.push_back(server); }

private:
    Timer timer_;
    std::vector<Server*> held_;
};

// One device's listening socket: accepts connections, hands each to a Connection, keeps
// the recording. Owns its connections.
class Server final : public Watcher {
public:
    Server(EventLoop& loop, AcceptPause& pause, Device& device);
    ~Server() override;

    // Binds and listens, and starts watching for connections.
    bool listen(QString& error);
    QByteArray addressLine() const { return addressLine_; } // "127.0.0.1:PORT" as bound

    EventLoop& loop() { return loop_; }
    const Faults& faults() const;
    Device& device() { return device_; }
    void record(const QByteArray& raw);

    // The device goes away: no more accepting, every open connection dropped but `keep`,
    // which is to finish once it has sent its reply.
    void goAway(Connection* keep);

    void adopt(Connection* connection);
    void release(Connection* connection);

    void ready(std::uint32_t events) override;
    void resumeAccepting();

    // Accepts every connection the kernel has completed and reads what every open one has
    // sent, so that the counts cover all a client sent before it ended.
    void takeInAll();
    // The counts since the start: into the recording folder as "intake", else on stderr.
    void reportIntake() const;
    void countRequest() { ++requests_; }
    std::uint64_t requestsRead() const { return requests_; }

private:
    bool acceptOne();
    bool fillAcceptQueue(const sockaddr* address, socklen_t length, QString& error);

    EventLoop& loop_;
    AcceptPause& pause_;
    Device& device_;
    Fd fd_;
    Fd queueFiller_; // full-accept-queue: our own connection, never accepted
    QByteArray addressLine_;
    QByteArray recordDir_; // encoded for the file system; empty: no recording
    int recorded_ = 0;
    std::uint64_t accepted_ = 0;
    std::uint64_t requests_ = 0;        // read, whole or refused
    Connection* connections_ = nullptr; // a list through Connection::next_
};

// Lets a process play thousands of devices: the soft descriptor limit goes up to the hard one.
void raiseDescriptorLimit();
