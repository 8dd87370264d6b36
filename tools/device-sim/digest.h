#pragma once

#include <QByteArray>
#include <QHash>
#include <optional>

// HTTP Digest (RFC 7616 / 2617), MD5 with qop=auth or no qop, as the device offers it.
namespace digest {

using Params = QHash<QByteArray, QByteArray>; // lower-case names, unquoted values

// The realm every challenge of the device names.
inline const QByteArray kRealm = "Penrova Device";

QByteArray randomHex(int bytes);
QByteArray md5Hex(const QByteArray& text);

// stale=true tells the client its credentials were fine but the nonce was not.
QByteArray challenge(const QByteArray& realm, const QByteArray& nonce, const QByteArray& opaque,
                     bool stale = false);

// The list after "Digest "; nullopt when it is not well formed.
std::optional<Params> parseParams(QByteArrayView list);

struct Expected {
    QByteArray user;
    QByteArray password;
    QByteArray realm;
    QByteArray method;
    QByteArray uri; // the request target
};

// What a challenge handed out with a nonce.
struct Issued {
    QByteArray opaque;
    bool qop = true; // false: an RFC 2069 challenge, answered without qop, nc or cnonce
};

// Empty when the credentials hold, otherwise why they do not.
// issuedNonces maps each nonce handed out to what came with it.
QByteArray verify(const Params& params, const Expected& expected,
                  const QHash<QByteArray, Issued>& issuedNonces);

} // namespace digest
