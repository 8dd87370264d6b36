#pragma once

#include "digest.h"
#include "http.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

struct Config;
struct DeviceSetup;

// The device behind the HTTP interface: Digest login, sessions, hardware_config state.
class Device {
public:
    Device(const Config& config, const DeviceSetup& setup);

    Reply handle(const Request& request);
    const DeviceSetup& setup() const { return setup_; }

    // Among several devices, stdout lines start with "ADDR " to tell them apart.
    void setPrefix(const QByteArray& prefix) { prefix_ = prefix; }
    // A line on stdout about this device.
    void say(const QByteArray& line) const;

private:
    Reply login(const Request& request);
    Reply challenge(const Request& request, QByteArray& faultNotes, bool stale = false);
    Reply command(const Request& request);

    const Config& config_;
    const DeviceSetup& setup_;
    QByteArray prefix_;
    QHash<QByteArray, digest::Issued> nonces_; // every nonce issued
    QSet<QByteArray> sessions_;                // every Session-Id issued
    QJsonObject param_;                        // last accepted "param"
    qint64 alarmLevel_ = 0;
    int alarmToggles_ = 0;
    int commands_ = 0; // every POST, accepted or not
};
