#pragma once

#include <QByteArray>
#include <QHash>
#include <optional>

// HTTP Digest (RFC 7616 / 2617), MD5 with qop=auth or no qop, as the device offers it.
namespace digest {

using Params = QHash<QByteArray, QByteArray>; // lower-case names, unquoted values

QByteArray randomHex(int bytes);
QByteArray md5Hex(const QByteArray& text);

QByteArray challenge(const QByteArray& realm, const QByteArray& nonce, const QByteArray& opaque);

// The list after "Digest "; nullopt when it is not well formed.
std::optional<Params> parseParams(QByteArrayView list);

struct Expected {
    QByteArray user;
    QByteArray password;
    QByteArray realm;
    QByteArray method;
    QByteArray uri; // the request target
};

// Empty when the credentials hold, otherwise why they do not.
// issuedNonces maps each nonce handed out to its opaque.
QByteArray verify(const Params& params, const Expected& expected,
                  const QHash<QByteArray, QByteArray>& issuedNonces);

} // namespace digest
