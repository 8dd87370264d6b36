#include "platform/name_lookup.h"

#include "platform/small_thread.h"

#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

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

enum class Lookup { Found, NotFound, NoMemory };

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The system's resolver, blocking: what libcurl itself would have asked.
Lookup Addresses(const QByteArray& name, QList<QByteArray>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int error = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    const std::unique_ptr<addrinfo, AddressListFree> found(list);
    if (error == EAI_MEMORY)
        return Lookup::NoMemory;
#ifdef EAI_SYSTEM
    if (error == EAI_SYSTEM && errno == ENOMEM)
        return Lookup::NoMemory;
#endif
    if (error != 0)
        return Lookup::NotFound;
    for (const addrinfo* each = found.get(); each; each = each->ai_next) {
        const QHostAddress address(each->ai_addr);
        const QByteArray text = CanonicalNumeric(address.toString().toLatin1());
        if (!text.isEmpty() && !addresses.contains(text))
            addresses.append(text);
    }
    return addresses.isEmpty() ? Lookup::NotFound : Lookup::Found;
}

// Shared with the lookup threads, which may outlive the call that gave up
// on them: a lookup cannot be cut short.
struct Lookups {
    QList<QByteArray> names;
    std::vector<std::optional<QList<QByteArray>>> results;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    bool shortOfMemory = false; // a lookup could not be made: nothing is known of its name
    std::mutex mutex;
    std::condition_variable finished;

    // Runs on a thread of its own, so nothing may escape it: a want of
    // memory is told to the caller instead.
    void Work()
    {
        for (std::size_t i = next++; i < std::size_t(names.size()); i = next++) {
            QList<QByteArray> found;
            Lookup lookup = Lookup::NoMemory;
            try {
                lookup = Addresses(names[qsizetype(i)], found);
            } catch (const std::bad_alloc&) {
            }
            std::lock_guard lock(mutex);
            if (lookup == Lookup::Found)
                results[i] = std::move(found);
            shortOfMemory = shortOfMemory || lookup == Lookup::NoMemory;
            ++done;
            finished.notify_all();
        }
    }
};

// What a lookup needs, the resolver's modules included, with room to spare.
constexpr std::size_t kLookupStack = 512 << 10;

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
    const std::size_t wanted = std::min(kLookupThreads, places.size());
    std::vector<SmallThread> threads;
    threads.reserve(wanted);
    while (threads.size() < wanted) {
        std::optional<SmallThread> thread
            = SmallThread::Start(kLookupStack, [lookups] { lookups->Work(); });
        if (!thread)
            break; // no thread to be had
        threads.push_back(std::move(*thread));
    }
    if (threads.empty())
        lookups->Work(); // then here, one after another
    std::unique_lock lock(lookups->mutex);
    const bool all
        = lookups->finished.wait_for(lock, bound, [&] { return lookups->done == places.size(); });
    const bool shortOfMemory = lookups->shortOfMemory;
    for (std::size_t i = 0; i < places.size(); ++i)
        results[places[i]] = lookups->results[i];
    lock.unlock();
    // Those done are waited for, so the threads they held are free again
    // for the run; those still looking are left to it.
    for (SmallThread& thread : threads)
        all ? thread.Join() : thread.Detach();
    if (shortOfMemory)
        throw std::bad_alloc();
    return results;
}

} // namespace penrova::platform
