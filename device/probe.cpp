#include "device/probe.h"

#include "device/session.h"
#include "platform/http_header.h"

#include <algorithm>

namespace penrova::device {

namespace {

bool IsTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

QByteArray Kept(QByteArrayView bytes)
{
    return bytes.first(std::min(bytes.size(), kProbeKeptBytes)).toByteArray();
}

// The body is never looked at.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Nothing may be thrown through libcurl: out of memory, the transfer ends.
size_t TakeHeader(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    try {
        static_cast<ProbeReplyHeaders*>(sink)->TakeLine(QByteArrayView(data, qsizetype(length)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

} // namespace

platform::ExchangeBounds ProbeBounds(std::chrono::milliseconds connect)
{
    return {connect,
            std::max<std::chrono::milliseconds>(kProbeExchange, connect + std::chrono::seconds(1))};
}

std::optional<DigestChallenge> DigestChallengeOf(QByteArrayView value)
{
    // Challenges and their parameters, comma-separated: a token followed by
    // '=' is a parameter of the challenge before it, any other token a new scheme.
    std::optional<DigestChallenge> digest;
    bool inDigest = false;
    qsizetype i = 0;
    const qsizetype n = value.size();
    const auto skipBlanks = [&] {
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    while (i < n) {
        while (i < n && (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
            ++i;
        const qsizetype start = i;
        while (i < n && IsTokenChar(value[i]))
            ++i;
        if (i == start) {
            ++i; // a stray byte
            continue;
        }
        const QByteArrayView token = value.sliced(start, i - start);
        skipBlanks();
        if (i >= n || value[i] != '=') {
            inDigest = token.compare("Digest", Qt::CaseInsensitive) == 0;
            if (inDigest && !digest)
                digest.emplace();
            continue;
        }
        ++i;
        skipBlanks();
        QByteArray parameter;
        if (i < n && value[i] == '"') {
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                parameter += value[i];
            }
            ++i;
        } else {
            const qsizetype from = i;
            while (i < n && value[i] != ',' && value[i] != ' ' && value[i] != '\t')
                ++i;
            parameter = value.sliced(from, i - from).toByteArray();
        }
        if (!inDigest)
            continue;
        if (token.compare("realm", Qt::CaseInsensitive) == 0)
            digest->realm = Kept(parameter);
        else if (token.compare("algorithm", Qt::CaseInsensitive) == 0)
            digest->algorithm = Kept(parameter);
        else if (token.compare("qop", Qt::CaseInsensitive) == 0)
            digest->qop = Kept(parameter);
    }
    return digest;
}

ProbeEndpoint EndpointOf(const QString& address)
{
    ProbeEndpoint endpoint;
    QByteArray text = address.toLatin1();
    const qsizetype colon = text.lastIndexOf(':');
    // A colon before the closing bracket is the IPv6 address's own.
    if (colon >= 0 && colon > text.lastIndexOf(']')) {
        endpoint.port = text.sliced(colon + 1).toInt();
        text.truncate(colon);
    }
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.sliced(1, text.size() - 2);
    endpoint.host = std::move(text);
    return endpoint;
}

void ProbeReplyHeaders::TakeLine(QByteArrayView line)
{
    if (platform::IsStatusLine(line)) {
        *this = {};
        return;
    }
    if (const auto value = platform::FieldValue(line, "Server")) {
        server = Kept(*value);
        return;
    }
    if (const auto challenge = platform::FieldValue(line, "WWW-Authenticate")) {
        if (!digest)
            digest = DigestChallengeOf(*challenge);
    }
}

CURLcode ProbeExchange::Begin(platform::TransportSession& curl,
                              const platform::ExchangeBounds& bounds)
{
    headers_ = {};
    if (url_.isEmpty())
        url_ = LoginUrl(address_);
    // No credentials: libcurl sends no Authorization without a user and a scheme.
    return platform::FirstFailure({
        curl.Begin(bounds),
        curl.Set(CURLOPT_URL, url_.constData()),
        curl.Set(CURLOPT_WRITEFUNCTION, &Discard),
        curl.Set(CURLOPT_HEADERFUNCTION, &TakeHeader),
        curl.Set(CURLOPT_HEADERDATA, static_cast<void*>(&headers_)),
        curl.Set(CURLOPT_FORBID_REUSE, 1L),
    });
}

ProbeVerdict VerdictOf(const platform::TransportResult& transport, bool digest)
{
    using platform::TransportFailure;
    if (transport.completed())
        return transport.status == 401 && digest ? ProbeVerdict::Device : ProbeVerdict::Other;
    switch (transport.kind) {
    case TransportFailure::Refused:
        return ProbeVerdict::Refused;
    case TransportFailure::ConnectTimeout:
    case TransportFailure::Timeout:
    case TransportFailure::Unreachable:
        return ProbeVerdict::Silent;
    default:
        return ProbeVerdict::Other;
    }
}

ProbeFinding ProbeExchange::Finish(const platform::TransportResult& transport, Outcome& outcome)
{
    ProbeFinding finding;
    finding.status = transport.status;
    finding.verdict = VerdictOf(transport, headers_.digest.has_value());
    outcome = {};
    outcome.transport = transport;
    if (finding.verdict == ProbeVerdict::Device) {
        finding.challenge = *headers_.digest;
        finding.server = headers_.server;
    } else if (!transport.completed()) {
        outcome.failure = Failure::Transport;
        outcome.detail = transport.error;
    } else {
        outcome.failure = Failure::LoginRefused; // answered, but not as a device
        outcome.detail = QStringLiteral("status %1").arg(transport.status);
    }
    headers_ = {};
    return finding;
}

const char* ProbeVerdictName(ProbeVerdict verdict)
{
    switch (verdict) {
    case ProbeVerdict::Device:
        return "device";
    case ProbeVerdict::Refused:
        return "refused";
    case ProbeVerdict::Silent:
        return "silent";
    case ProbeVerdict::Other:
        return "other";
    }
    return "?";
}

} // namespace penrova::device
