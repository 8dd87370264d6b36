#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a service stopped, Ctrl+C in the
// terminal that started the program) as requests to close, heard on the
// event loop of the thread that listens; and a second SIGINT as an end at
// once, from the signal handler itself, so it works however busy that thread
// is. A program without a console gets none of these signals on Windows:
// there nothing is heard.

#include <QByteArrayView>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace penrova::platform {

class CloseSignals {
public:
    // From now until it is destroyed each of the three signals calls
    // onRequest with its number, on this thread, from its event loop; a second
    // SIGINT ends the process with status 130 instead. One listens at a time:
    // made while another lives, it hears nothing. Once it is destroyed, the
    // signals end the process at once with status 0, for the rest of it: what
    // listened is gone, and nothing is owed any more.
    explicit CloseSignals(std::function<void(int signal)> onRequest);
    ~CloseSignals();
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    // The line (at most 511 bytes, its line end included) a second SIGINT
    // writes to standard error before the process ends; none when empty. Set
    // from one thread at a time, any thread.
    static void SetLastWords(QByteArrayView line);

private:
    class Listening;
    std::unique_ptr<Listening> listening_;
};

} // namespace penrova::platform
