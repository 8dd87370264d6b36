#pragma once

// Device addresses as an operator writes them: HOST[:PORT], the host a name,
// a dotted IPv4 address or a bracketed IPv6 one.

#include <QByteArray>
#include <QString>

namespace penrova::cli {

// Empty when text is an address a run can use; else what is wrong with it,
// in plain words.
QString AddressProblem(QByteArrayView text);

// The same device however it is spelled: literal addresses parsed (an
// IPv4-mapped IPv6 address is its IPv4 address), host names in lower case,
// the port as a number with 80 when none is given. Only for addresses
// AddressProblem accepts.
QByteArray CanonicalAddress(QByteArrayView address);

// The host part, as a netrc file names it: without the port, an IPv6
// address without its brackets.
QByteArray HostOf(QByteArrayView address);

// Empty when name can go to libcurl as a Digest user; else what is wrong.
QString UserProblem(QByteArrayView name);

} // namespace penrova::cli
