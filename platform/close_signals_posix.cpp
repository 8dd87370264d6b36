#include "platform/close_signals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace penrova::platform {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// What the handler reads: async-signal-safe by being plain memory and
// lock-free atomics. The line has two copies: a new one is written into the
// copy not in use, then put in use, so a handler never reads half a line.
struct LastWords {
    char text[512];
    std::atomic<std::size_t> size{0};
};
std::array<LastWords, 2> lastWords;
std::atomic<int> lastWordsInUse{-1};
std::atomic<int> interrupts{0};
std::atomic<bool> listening{false};
// The pipe the handler writes each signal's number to: made with the first
// listener and kept, so the handler never writes to a descriptor closed under it.
std::array<int, 2> heard{-1, -1};

void Heard(int signal)
{
    const int savedErrno = errno;
    if (signal == SIGINT && interrupts.fetch_add(1) > 0) {
        if (const int inUse = lastWordsInUse.load(); inUse >= 0) {
            const LastWords& words = lastWords[std::size_t(inUse)];
            [[maybe_unused]] const ssize_t written = ::write(2, words.text, words.size.load());
        }
        ::_exit(128 + SIGINT);
    }
    // Nobody listens any more: the window is gone, nothing is owed.
    if (!listening.load())
        ::_exit(0);
    // Full, the pipe already holds enough to wake the listener.
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(heard[1], &byte, 1);
    errno = savedErrno;
}

// What waits in the pipe; each byte a signal's number.
QByteArray Drain()
{
    QByteArray numbers;
    char chunk[64];
    ssize_t got = 0;
    while ((got = ::read(heard[0], chunk, sizeof chunk)) > 0)
        numbers.append(chunk, got);
    return numbers;
}

} // namespace

class CloseSignals::Listening {
public:
    explicit Listening(std::function<void(int)> onRequest)
        : onRequest_(std::move(onRequest))
        , notifier_(heard[0], QSocketNotifier::Read)
    {
        Drain(); // signals a listener before this one did not hear are not ours
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
            for (const char number : Drain())
                onRequest_(static_cast<unsigned char>(number));
        });
        listening.store(true);
    }
    ~Listening() { listening.store(false); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    std::function<void(int)> onRequest_;
    QSocketNotifier notifier_;
};

CloseSignals::CloseSignals(std::function<void(int signal)> onRequest)
{
    if (listening.load())
        return; // another listens
    if (heard[0] < 0) {
        if (::pipe2(heard.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return; // no pipe: the signals keep their own actions
        // From now on, for the rest of the process.
        struct sigaction action { };
        action.sa_handler = Heard;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        for (const int number : kSignals)
            ::sigaction(number, &action, nullptr);
    }
    listening_ = std::make_unique<Listening>(std::move(onRequest));
}

CloseSignals::~CloseSignals() = default;

void CloseSignals::SetLastWords(QByteArrayView line)
{
    if (line.isEmpty()) {
        lastWordsInUse.store(-1);
        return;
    }
    const int next = lastWordsInUse.load() == 0 ? 1 : 0;
    LastWords& words = lastWords[std::size_t(next)];
    const std::size_t size = std::min(std::size_t(line.size()), sizeof words.text);
    std::memcpy(words.text, line.data(), size);
    words.size.store(size);
    lastWordsInUse.store(next);
}

} // namespace penrova::platform
