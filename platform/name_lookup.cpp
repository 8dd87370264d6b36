#include "platform/name_lookup.h"

#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// getaddrinfo is the same call on both; only its header differs.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace penrova::platform {

namespace {

constexpr std::size_t kLookupThreads = 8;

// The system's resolver, blocking: what libcurl itself would have asked.
QList<QByteArray> Addresses(const QByteArray& name)
{
    QList<QByteArray> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* each = found; each; each = each->ai_next) {
        const QHostAddress address(each->ai_addr);
        const QByteArray text = CanonicalNumeric(address.toString().toLatin1());
        if (!text.isEmpty() && !addresses.contains(text))
            addresses.append(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Shared with the lookup threads, which may outlive the call that gave up
// on them: a lookup cannot be cut short.
struct Lookups {
    QList<QByteArray> names;
    std::vector<std::optional<QList<QByteArray>>> results;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex mutex;
    std::condition_variable finished;

    void Work()
    {
        for (std::size_t i = next++; i < std::size_t(names.size()); i = next++) {
            QList<QByteArray> found = Addresses(names[qsizetype(i)]);
            std::lock_guard lock(mutex);
            if (!found.isEmpty())
                results[i] = std::move(found);
            ++done;
            finished.notify_all();
        }
    }
};

} // namespace

bool IsNumericAddress(const QByteArray& text)
{
    return !QHostAddress(QString::fromLatin1(text)).isNull();
}

QByteArray CanonicalNumeric(const QByteArray& address)
{
    QHostAddress parsed(QString::fromLatin1(address));
    if (parsed.isNull())
        return {};
    bool mapped = false;
    const quint32 v4 = parsed.toIPv4Address(&mapped);
    if (mapped)
        parsed = QHostAddress(v4);
    parsed.setScopeId({});
    return parsed.toString().toLatin1();
}

std::vector<std::optional<QList<QByteArray>>> LookUpNames(const QList<QByteArray>& names,
                                                          std::chrono::milliseconds bound)
{
    std::vector<std::optional<QList<QByteArray>>> results(std::size_t(names.size()));
    auto lookups = std::make_shared<Lookups>();
    std::vector<std::size_t> places; // of the names among names
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (IsNumericAddress(names[i])) {
            results[std::size_t(i)] = QList<QByteArray>{CanonicalNumeric(names[i])};
        } else {
            lookups->names.append(names[i]);
            places.push_back(std::size_t(i));
        }
    }
    if (places.empty())
        return results;
    lookups->results.resize(places.size());
    std::size_t started = 0;
    for (; started < std::min(kLookupThreads, places.size()); ++started) {
        try {
            std::thread([lookups] { lookups->Work(); }).detach();
        } catch (const std::system_error&) {
            break; // no thread to be had
        }
    }
    if (started == 0)
        lookups->Work(); // then here, one after another
    std::unique_lock lock(lookups->mutex);
    lookups->finished.wait_for(lock, bound, [&] { return lookups->done == places.size(); });
    for (std::size_t i = 0; i < places.size(); ++i)
        results[places[i]] = lookups->results[i];
    return results;
}

} // namespace penrova::platform
