// The cookie store on arbitrary Set-Cookie values: one value per input line,
// a blank line between replies. Every cookie comes from one device; checked:
// no other host ever gets one, a cookie past its expiry is never sent, and the
// Cookie line built from the store is plain header text.

#include "tests/fuzz/fuzz_support.h"

#include "platform/cookie_store.h"
#include "platform/http_client.h"

#include <QDateTime>
#include <QNetworkCookie>

#include <algorithm>
#include <map>
#include <utility>

using namespace penrova::fuzz;
using penrova::platform::CookieStore;
using penrova::platform::ToHeaderText;

namespace {

const QString kHost = QStringLiteral("127.0.0.1:8080");
const QString kStorePath = QStringLiteral("/cgi-bin/web.cgi");
const QString kOtherHosts[] = {QStringLiteral("127.0.0.2:8080"), QStringLiteral("127.0.0.1:8081"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:8080.")};
const QString kRequestPaths[] = {kStorePath, QStringLiteral("/"), QStringLiteral("/cgi-bin"),
                                 QStringLiteral("/cgi-bin/"), QStringLiteral("/other/web.cgi")};

// Path matching by the cookie rules: the same path, or a prefix ending at a '/'.
bool PathMatches(const QString& cookiePath, const QString& requestPath)
{
    if (cookiePath == requestPath)
        return true;
    return requestPath.startsWith(cookiePath)
           && (cookiePath.endsWith(u'/') || requestPath.at(cookiePath.size()) == u'/');
}

struct Expected {
    QByteArray value;
    QDateTime expires;
};

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CookieStore store;
    QList<QByteArray> reply;
    // What each (name, path) holds after all replies: the last value set.
    std::map<std::pair<QByteArray, QString>, Expected> model;
    bool ambiguous = false; // a ';' inside a value makes the header unsplittable

    const auto flush = [&] {
        store.store(kHost, kStorePath, reply, now);
        for (const QByteArray& value : reply) {
            for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(value)) {
                if (cookie.name().isEmpty())
                    continue;
                ambiguous = ambiguous || cookie.value().contains(';');
                const QString path
                    = cookie.path().startsWith(u'/') ? cookie.path() : QStringLiteral("/cgi-bin");
                model[{cookie.name(), path}] = {cookie.value(), cookie.expirationDate()};
            }
        }
        reply.clear();
    };
    for (QByteArray line : LinesWithEnds(Bytes(data, size))) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            flush();
        else
            reply.append(line);
    }
    flush();

    const QDateTime times[] = {now.addMSecs(500), now.addSecs(3600).addMSecs(500),
                               now.addDays(400).addMSecs(500), now.addYears(8000)};
    for (const QDateTime& at : times) {
        for (const QString& other : kOtherHosts)
            FUZZ_CHECK(store.cookieHeader(other, kStorePath, at).isEmpty());
        for (const QString& path : kRequestPaths) {
            const QByteArray header = store.cookieHeader(kHost, path, at);
            FUZZ_CHECK(!header.contains('\n'));
            // The line as the client builds it: a bare CR a device put in a
            // value is kept by the store, the line turns it into '?'.
            const QByteArray line = "Cookie: " + ToHeaderText(QString::fromLatin1(header));
            FUZZ_CHECK(std::all_of(line.begin(), line.end(),
                                   [](char c) { return c >= 0x20 && c <= 0x7e; }));
            if (ambiguous)
                continue;

            Pairs sent;
            if (!header.isEmpty()) {
                for (const QByteArray& pair : header.split(';')) {
                    const QByteArray trimmed = pair.startsWith(' ') ? pair.sliced(1) : pair;
                    const qsizetype equals = trimmed.indexOf('=');
                    FUZZ_CHECK(equals > 0);
                    sent.append({trimmed.first(equals), trimmed.sliced(equals + 1)});
                }
            }
            Pairs live;
            for (const auto& [key, cookie] : model) {
                const bool expired = cookie.expires.isValid() && cookie.expires <= at;
                if (!expired && PathMatches(key.second, path))
                    live.append({key.first, cookie.value});
            }
            std::sort(sent.begin(), sent.end());
            std::sort(live.begin(), live.end());
            FUZZ_CHECK(sent == live);
        }
    }
    return 0;
}
