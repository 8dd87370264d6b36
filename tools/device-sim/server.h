#pragma once

#include <QHostAddress>
#include <QObject>

class Device;
class Faults;
class QSocketNotifier;

// One device's listening socket; hands each connection to a Connection and keeps the
// recording. Connections are its children.
class Server : public QObject {
public:
    explicit Server(Device& device);
    ~Server() override;

    bool listen(QString& error);
    QByteArray addressLine() const; // "127.0.0.1:PORT" as actually bound
    int descriptor() const { return fd_; }

    const Faults& faults() const;
    Device& device() { return device_; }
    void record(const QByteArray& raw);

    // Takes every connection waiting; false when out of descriptors, so the caller
    // should wait before trying again.
    bool acceptPending();

private:
    Device& device_;
    int fd_ = -1;
    QHostAddress boundAddress_;
    quint16 boundPort_ = 0;
    int recorded_ = 0;
};

// Watches every device's listening socket through one epoll descriptor, so the event
// loop polls one descriptor however many devices there are.
class Listeners : public QObject {
public:
    Listeners();
    ~Listeners() override;

    bool add(Server& server, QString& error);

private:
    void acceptReady();

    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// Lets a process play hundreds of devices: the soft descriptor limit goes up to the hard one.
void raiseDescriptorLimit();
