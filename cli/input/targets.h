#pragma once

// What discover probes: addresses, ranges and names as an operator writes
// them, times the ports, checked and counted before anything is sent; the
// order the probes go in; and the devices file they come to.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace penrova::cli {

// The most probes one run makes: a /16 at one port, or a /24 at 256 ports.
inline constexpr qsizetype kMaxProbes = 65536;

// A numeric address: IPv4 ones sort before IPv6 ones, each by value.
struct NumericAddress {
    bool v6 = false;
    std::array<quint8, 16> bytes{}; // IPv4: the first four

    auto operator<=>(const NumericAddress&) const = default;
    // "127.0.0.1", "::1": the one spelling.
    QByteArray text() const;
};

struct TargetSet {
    std::vector<NumericAddress> addresses; // in order, each once
    QList<QByteArray> names;               // host names as given, each once, after the addresses
    QList<int> ports;                      // in order, each once
    QByteArrayList given;                  // the targets as written, for the file's first line

    qsizetype hosts() const { return qsizetype(addresses.size()) + names.size(); }
    qsizetype probes() const { return hosts() * ports.size(); }
};

// "80,8080,8000-8010" into ports, each once, in order. False with error.
bool ParsePorts(QByteArrayView text, QList<int>& ports, QString& error);

// Adds one TARGET: an address (IPv4, IPv6 bare or in brackets), a host name,
// an IPv4 range as A.B.C.D/N or A.B.C.D-E, an IPv6 range as X::/N of at most
// kMaxProbes addresses. An IPv4 /N range of four addresses or more leaves
// out its network and broadcast addresses. False with error, when it is no
// target or the set grows past kMaxProbes probes at `ports` ports each.
bool AddTarget(QByteArrayView text, qsizetype ports, TargetSet& set, QString& error);
// Once every target is in: addresses in order, each once, and the count checked.
bool SealTargets(TargetSet& set, QString& error);

// The probes' order: every number below count once, in a pseudo-random
// order from a cyclic group modulo a prime (as zmap walks the Internet), so
// no stretch of a range is probed in a burst.
class ProbeOrder {
public:
    ProbeOrder(quint64 count, std::uint64_t seed);
    // The next number, or nothing once every one has come.
    std::optional<quint64> Next();

private:
    quint64 count_;
    quint64 prime_ = 2;
    quint64 generator_ = 1;
    quint64 first_ = 1;
    quint64 at_ = 1;
    bool started_ = false;
};

// "127.0.0.1", "127.0.0.1:8080", "[::1]:8080", "camera.example": a device as
// a devices file and a URL write it, the port left out when it is 80.
QByteArray DeviceAddress(const QByteArray& host, bool v6, int port);

// Text from a device as a comment of the devices file quotes it: cut at
// `limit` characters, and a quote, a backslash, a control character or a
// byte that is not UTF-8 written as an escape, so the file always reads back.
QByteArray CommentQuoted(QByteArrayView bytes, qsizetype limit = 80);

} // namespace penrova::cli
