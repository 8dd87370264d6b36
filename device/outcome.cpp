#include "device/outcome.h"

namespace penrova::device {

bool IsRetryable(const Outcome& outcome)
{
    if (outcome.failure != Failure::Transport)
        return false;
    switch (outcome.transport.kind) {
    case TransportFailure::ConnectTimeout:
    case TransportFailure::Timeout:
    case TransportFailure::Refused:
    case TransportFailure::Unreachable:
    case TransportFailure::ConnectFailed:
    case TransportFailure::NameNotFound:
    case TransportFailure::NoReply:
    case TransportFailure::CutShort:
    case TransportFailure::Reset:
        return true;
    case TransportFailure::None:
    case TransportFailure::NotHttp:
    case TransportFailure::HeaderTooLong:
    case TransportFailure::ReplyTooLarge:
    case TransportFailure::TooManyRounds:
    case TransportFailure::NoDescriptors:
    case TransportFailure::NoMemory:
    case TransportFailure::Other:
        break;
    }
    return false;
}

} // namespace penrova::device
