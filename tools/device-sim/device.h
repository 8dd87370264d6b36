#pragma once

#include "digest.h"
#include "http.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

struct Config;

// The device behind the HTTP interface: Digest login, sessions, hardware_config state.
class Device {
public:
    explicit Device(const Config& config);

    Reply handle(const Request& request);

private:
    Reply login(const Request& request);
    Reply challenge(const Request& request, QByteArray& faultNotes, bool stale = false);
    Reply command(const Request& request);

    const Config& config_;
    QHash<QByteArray, digest::Issued> nonces_; // every nonce issued
    QSet<QByteArray> sessions_;                // every Session-Id issued
    QJsonObject param_;                        // last accepted "param"
    qint64 alarmLevel_ = 0;
    int alarmToggles_ = 0;
    int commands_ = 0; // every POST, accepted or not
};
