#pragma once

// Host names looked up once, before anything is sent, many at a time and
// each within a bound: libcurl is then given the addresses and resolves
// nothing itself.

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>
#include <vector>

namespace penrova::platform {

// For each name, the numeric addresses it stands for (an IPv4-mapped IPv6
// address as its IPv4 address), or nothing when it did not resolve within
// bound. A numeric address is taken as it is. Throws std::bad_alloc when
// this host had no memory for a lookup, on whichever thread made it: the
// name is then neither found nor known to be unknown.
std::vector<std::optional<QList<QByteArray>>> LookUpNames(const QList<QByteArray>& names,
                                                          std::chrono::milliseconds bound);

// Whether text is a numeric IPv4 or IPv6 address (without brackets).
bool IsNumericAddress(const QByteArray& text);

// The one spelling of a numeric address ("::ffff:10.0.0.1" -> "10.0.0.1").
QByteArray CanonicalNumeric(const QByteArray& address);

} // namespace penrova::platform
