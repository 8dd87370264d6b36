#include "platform/transport_failure.h"

namespace penrova::platform {

TransportFailure ClassifyTransport(CURLcode code, long osErrno, bool connected)
{
    switch (code) {
    case CURLE_OK:
        return TransportFailure::None;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? TransportFailure::Timeout : TransportFailure::ConnectTimeout;
    case CURLE_COULDNT_CONNECT: {
        const TransportFailure kind = SocketErrorKind(osErrno);
        return kind == TransportFailure::Other ? TransportFailure::ConnectFailed : kind;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportFailure::NameNotFound;
    case CURLE_GOT_NOTHING:
        return TransportFailure::NoReply;
    case CURLE_PARTIAL_FILE:
        return TransportFailure::CutShort;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return SocketErrorKind(osErrno) == TransportFailure::Reset ? TransportFailure::Reset
                                                                   : TransportFailure::Other;
    // What libcurl says of a reply without a status line (HTTP/0.9, TLS, binary).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return connected ? TransportFailure::NotHttp : TransportFailure::Other;
    // libcurl 7.88 reports a header line past its limit as out of memory;
    // before any connection, it is this host's memory.
    case CURLE_OUT_OF_MEMORY:
        return connected ? TransportFailure::HeaderTooLong : TransportFailure::NoMemory;
    case CURLE_TOO_MANY_REDIRECTS:
        return TransportFailure::TooManyRounds;
    default:
        return TransportFailure::Other;
    }
}

const char* TransportFailureName(TransportFailure failure)
{
    switch (failure) {
    case TransportFailure::None:
        return "none";
    case TransportFailure::ConnectTimeout:
        return "connect_timeout";
    case TransportFailure::Timeout:
        return "timeout";
    case TransportFailure::Refused:
        return "refused";
    case TransportFailure::Unreachable:
        return "unreachable";
    case TransportFailure::ConnectFailed:
        return "connect_failed";
    case TransportFailure::NameNotFound:
        return "name_not_found";
    case TransportFailure::NoReply:
        return "no_reply";
    case TransportFailure::CutShort:
        return "cut_short";
    case TransportFailure::Reset:
        return "reset";
    case TransportFailure::NotHttp:
        return "not_http";
    case TransportFailure::HeaderTooLong:
        return "header_too_long";
    case TransportFailure::ReplyTooLarge:
        return "reply_too_large";
    case TransportFailure::TooManyRounds:
        return "too_many_rounds";
    case TransportFailure::NoDescriptors:
        return "too_many_open_files";
    case TransportFailure::NoMemory:
        return "out_of_memory";
    case TransportFailure::Other:
        break;
    }
    return "other";
}

bool IsLocalShortage(TransportFailure failure)
{
    return failure == TransportFailure::NoDescriptors || failure == TransportFailure::NoMemory;
}

} // namespace penrova::platform
