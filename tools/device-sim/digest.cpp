#include "digest.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace digest {

QByteArray randomHex(int bytes)
{
    // One call for all the bytes: each call to the system generator is a system call.
    QList<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), bytes).toHex();
}

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

QByteArray challenge(const QByteArray& realm, const QByteArray& nonce, const QByteArray& opaque,
                     bool stale)
{
    return "Digest realm=\"" + realm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\""
           + opaque + "\", algorithm=MD5" + (stale ? ", stale=true" : "");
}

std::optional<Params> parseParams(QByteArrayView text)
{
    Params params;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto isSpace = [&] { return text[i] == ' ' || text[i] == '\t'; };
    const auto skipSpace = [&] {
        while (i < n && isSpace())
            ++i;
    };

    for (;;) {
        while (i < n && (isSpace() || text[i] == ','))
            ++i;
        if (i == n)
            return params;

        const qsizetype nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ',' && !isSpace())
            ++i;
        const QByteArray name = text.sliced(nameStart, i - nameStart).toByteArray().toLower();
        skipSpace();
        if (i == n || text[i] != '=')
            return std::nullopt;
        ++i;
        skipSpace();

        QByteArray value;
        if (i < n && text[i] == '"') {
            // Quoted strings may hold commas and backslash escapes.
            for (++i;; ++i) {
                if (i == n)
                    return std::nullopt;
                if (text[i] == '"')
                    break;
                if (text[i] == '\\' && ++i == n)
                    return std::nullopt;
                value += text[i];
            }
            ++i;
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != ',')
                ++i;
            value = text.sliced(start, i - start).toByteArray().trimmed();
        }
        skipSpace();
        if ((i < n && text[i] != ',') || params.contains(name))
            return std::nullopt;
        params.insert(name, value);
    }
}

QByteArray verify(const Params& params, const Expected& expected,
                  const QHash<QByteArray, Issued>& issuedNonces)
{
    for (const char* key : {"username", "realm", "nonce", "uri", "response"}) {
        if (!params.contains(key))
            return QByteArray("malformed Authorization, no ") + key;
    }
    const QByteArray nonce = params["nonce"];
    if (params["username"] != expected.user)
        return "unknown user";
    if (params["realm"] != expected.realm)
        return "wrong realm";
    const auto issued = issuedNonces.constFind(nonce);
    if (issued == issuedNonces.cend())
        return "unknown nonce";
    if (params.contains("opaque") && params["opaque"] != issued->opaque)
        return "wrong opaque";
    if (params["uri"] != expected.uri)
        return "uri does not match the request";
    if (params.contains("algorithm")
        && params["algorithm"].compare("MD5", Qt::CaseInsensitive) != 0)
        return "unsupported algorithm";

    const QByteArray ha1 = md5Hex(expected.user + ':' + expected.realm + ':' + expected.password);
    const QByteArray ha2 = md5Hex(expected.method + ':' + expected.uri);
    QByteArray want;
    if (params.contains("qop") != issued->qop)
        return issued->qop ? "no qop in the answer to a challenge that offered one"
                           : "qop in the answer to a challenge that offered none";
    if (params.contains("qop")) {
        if (params["qop"] != "auth")
            return "unsupported qop";
        if (!params.contains("nc") || !params.contains("cnonce"))
            return "malformed Authorization, qop without nc or cnonce";
        want = md5Hex(ha1 + ':' + nonce + ':' + params["nc"] + ':' + params["cnonce"]
                      + ":auth:" + ha2);
    } else {
        want = md5Hex(ha1 + ':' + nonce + ':' + ha2);
    }
    if (params["response"].toLower() != want)
        return "wrong password";
    return {};
}

} // namespace digest
