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
std::atomic<int> heard{-1}; // the pipe's write end while one listens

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
    // Full, the pipe already holds enough to wake the listener.
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(heard.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

class CloseSignals::Listening {
public:
    Listening(std::function<void(int)> onRequest, const std::array<int, 2>& pipe)
        : onRequest_(std::move(onRequest))
        , pipe_(pipe)
        , notifier_(pipe[0], QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Drain(); });
        heard.store(pipe_[1]);
        struct sigaction action { };
        action.sa_handler = Heard;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~Listening()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        heard.store(-1);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    void Drain()
    {
        unsigned char numbers[64];
        ssize_t got = 0;
        while ((got = ::read(pipe_[0], numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < got; ++i)
                onRequest_(numbers[i]);
        }
    }

    std::function<void(int)> onRequest_;
    std::array<int, 2> pipe_;
    QSocketNotifier notifier_;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

CloseSignals::CloseSignals(std::function<void(int signal)> onRequest)
{
    std::array<int, 2> fds{-1, -1};
    if (heard.load() >= 0 || ::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return; // another listens, or no pipe: the signals keep their own actions
    listening_ = std::make_unique<Listening>(std::move(onRequest), fds);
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
