#include "platform/cookie_store.h"

#include <QNetworkCookie>

#include <algorithm>

namespace penrova::platform {

namespace {

// The directory part of a request path, the path a cookie without one gets.
QString defaultPath(const QString& requestPath)
{
    const qsizetype slash = requestPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : requestPath.first(slash);
}

bool pathMatches(const QString& cookiePath, const QString& requestPath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith(QLatin1Char('/'))
           || requestPath.at(cookiePath.size()) == QLatin1Char('/');
}

bool expired(const QDateTime& expires, const QDateTime& now)
{
    return expires.isValid() && expires <= now;
}

} // namespace

void CookieStore::store(const QString& host, const QString& requestPath,
                        const QList<QByteArray>& setCookieValues, const QDateTime& now)
{
    for (const QByteArray& header : setCookieValues) {
        for (const QNetworkCookie& parsed : QNetworkCookie::parseCookies(header)) {
            if (parsed.name().isEmpty())
                continue;
            QString path = parsed.path();
            if (!path.startsWith(QLatin1Char('/')))
                path = defaultPath(requestPath);
            Cookie cookie{host, parsed.name(), parsed.value(), path, parsed.expirationDate()};
            const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
                return c.host == cookie.host && c.name == cookie.name && c.path == cookie.path;
            });
            if (expired(cookie.expires, now)) {
                if (same != cookies_.end())
                    cookies_.erase(same);
            } else if (same != cookies_.end()) {
                *same = std::move(cookie); // keeps its place in the order
            } else {
                const auto sameHost = [&](const Cookie& c) { return c.host == host; };
                if (std::count_if(cookies_.begin(), cookies_.end(), sameHost) >= kMaxCookiesPerHost)
                    cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), sameHost));
                cookies_.push_back(std::move(cookie));
            }
        }
    }
}

QByteArray CookieStore::cookieHeader(const QString& host, const QString& requestPath,
                                     const QDateTime& now) const
{
    QByteArray header;
    for (const Cookie& cookie : cookies_) {
        if (cookie.host != host || !pathMatches(cookie.path, requestPath)
            || expired(cookie.expires, now))
            continue;
        if (!header.isEmpty())
            header += "; ";
        header += cookie.name + '=' + cookie.value;
    }
    return header;
}

} // namespace penrova::platform
