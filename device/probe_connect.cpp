#include "device/probe_connect.h"

namespace penrova::device {

bool ProbeConnect::named() const
{
    return !device_.reach.name.isEmpty() && !device_.reach.addresses.isEmpty();
}

int ProbeConnect::Candidates() const
{
    return named() ? int(device_.reach.addresses.size()) : 1;
}

const QByteArray& ProbeConnect::Host(int i) const
{
    return named() ? device_.reach.addresses[qsizetype(i)] : numeric_.host;
}

int ProbeConnect::port() const
{
    return named() ? device_.reach.port : numeric_.port;
}

ProbeConnect::State ProbeConnect::Start(platform::TransferLoop& loop, platform::LoopClient& client)
{
    tried_ = 0;
    if (!named())
        numeric_ = EndpointOf(device_.address);
    return Next(loop, client);
}

ProbeConnect::State ProbeConnect::Next(platform::TransferLoop& loop, platform::LoopClient& client)
{
    connection_ = platform::Connection::Start(Host(tried_), port());
    ++tried_;
    switch (connection_.state()) {
    case platform::Connection::State::Connected:
        return State::Connected;
    case platform::Connection::State::Failed:
        return Failed(connection_.error(), loop, client);
    case platform::Connection::State::Connecting:
        break;
    }
    if (!loop.Watch(watch_, connection_.socket(), platform::Readiness::Write, client)) {
        // The system's set is full: this host's want, waited out.
        connection_.Close();
        failure_ = {};
        failure_.code = CURLE_OUT_OF_MEMORY;
        failure_.kind = platform::TransportFailure::NoMemory;
        failure_.error = QStringLiteral("no room to watch a connect");
        return State::Failed;
    }
    return State::Connecting;
}

ProbeConnect::State ProbeConnect::SocketReady(platform::TransferLoop& loop,
                                              platform::LoopClient& client)
{
    watch_.Reset();
    if (connection_.Settle() == platform::Connection::State::Connected)
        return State::Connected;
    return Failed(connection_.error(), loop, client);
}

// The next address, unless this host is short or none is left.
ProbeConnect::State ProbeConnect::Failed(long error, platform::TransferLoop& loop,
                                         platform::LoopClient& client)
{
    failure_ = platform::ConnectFailure(error, host(), port());
    if (!platform::IsLocalShortage(failure_.kind) && tried_ < Candidates())
        return Next(loop, client);
    return State::Failed;
}

void ProbeConnect::TimedOut(std::chrono::milliseconds bound)
{
    Close();
    failure_ = platform::ConnectTimeout(long(bound.count()), host(), port());
}

void ProbeConnect::Close()
{
    watch_.Reset();
    connection_.Close();
}

} // namespace penrova::device
