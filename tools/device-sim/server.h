#pragma once

#include <QObject>
#include <QTcpServer>

struct Config;
class Device;

// Accepts loopback connections and hands each to a Connection; keeps the recording.
class Server : public QObject {
public:
    Server(const Config& config, Device& device);

    bool listen(QString& error);
    QByteArray addressLine() const; // "127.0.0.1:PORT" as actually bound

    const Config& config() const { return config_; }
    Device& device() { return device_; }
    void record(const QByteArray& raw);

private:
    void acceptPending();

    const Config& config_;
    Device& device_;
    QTcpServer tcp_;
    int recorded_ = 0;
};
