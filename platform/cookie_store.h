#pragma once

// The cookies devices set on command replies, kept for the life of the
// window. Cookies are host-only: one device's cookie never goes to another.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

namespace penrova::platform {

class CookieStore {
public:
    // A device that keeps setting new names cannot grow the store without
    // end: past this many per host, the oldest cookie goes.
    static constexpr int kMaxCookiesPerHost = 50;

    // Takes the Set-Cookie values of one reply from host to requestPath.
    void store(const QString& host, const QString& requestPath,
               const QList<QByteArray>& setCookieValues,
               const QDateTime& now = QDateTime::currentDateTimeUtc());

    // "name=value; name=value" for a request to host and path, in the order
    // the cookies were first set; empty when none applies.
    QByteArray cookieHeader(const QString& host, const QString& requestPath,
                            const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

private:
    struct Cookie {
        QString host;
        QByteArray name;
        QByteArray value;
        QString path;
        QDateTime expires; // invalid: for the life of the store
    };
    std::vector<Cookie> cookies_;
};

} // namespace penrova::platform
