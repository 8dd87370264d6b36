#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace penrova::test {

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

private:
    QTemporaryDir recordDir_;
    QProcess process_;
    QString address_;
    QString output_;
};

// A loopback port with nothing listening on it.
quint16 UnusedPort();

// The request line and header lines of a raw HTTP request, without the blank
// line that ends them; and its body.
QByteArray HeadOf(const QByteArray& request);
QByteArray BodyOf(const QByteArray& request);

// The requests among these that posted a command.
QList<QByteArray> PostsIn(const QList<QByteArray>& requests);

} // namespace penrova::test
