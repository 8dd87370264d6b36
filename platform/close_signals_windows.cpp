#include "platform/close_signals.h"

namespace penrova::platform {

// A program without a console: no Ctrl+C, and no SIGTERM to send it. A logoff
// or a shutdown comes to its windows as messages instead.
class CloseSignals::Listening { };

CloseSignals::CloseSignals(std::function<void(int signal)>)
{
}

CloseSignals::~CloseSignals() = default;

void CloseSignals::SetLastWords(QByteArrayView)
{
}

} // namespace penrova::platform
