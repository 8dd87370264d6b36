#include "device/device_exchange.h"

#include "device/hardware_config.h"

#include <algorithm>
#include <new>
#include <utility>

namespace penrova::device {

using platform::TransportFailure;

DeviceExchange::DeviceExchange(FleetRun& run, const FleetDevice& device,
                               platform::LoopClient& client)
    : run_(run)
    , device_(device)
    , client_(client)
    , http_(run.binding, {run.settings.bounds.command, kCommandReplyLimit})
    , connect_(device)
{
    // A probe makes its handle once its connect is made, and most never are.
    if (run_.settings.probe)
        return;
    // All it needs, made now: a device that cannot have them does not start.
    platform::TransportSession* curl = http_.transport();
    if (!curl)
        throw std::bad_alloc();
    curl->KeepBounds(platform::BoundsKeeper::Caller);
    if (!device_.reach.name.isEmpty() && !device_.reach.addresses.isEmpty()
        && !curl->Pin(device_.reach.name, device_.reach.port, device_.reach.addresses))
        throw std::bad_alloc();
}

DeviceExchange::~DeviceExchange()
{
    if (transferring_)
        run_.loop.Abort(http_.transport()->handle());
}

void DeviceExchange::Restart()
{
    conversation_.emplace(Conversation::LoginThenRounds(run_.settings.rounds, run_.settings.irCut));
    commands_.reset();
    found_ = {};
    kept_.Clear();
}

DeviceExchange::Step DeviceExchange::Start()
{
    endedAt_.reset();
    const bool login = conversation_->Next() == Conversation::Step::Login;
    if (login && run_.settings.probe)
        return StartProbe();
    platform::TransportSession* curl = http_.transport();
    CURLcode setup = CURLE_OK;
    if (login) {
        login_.emplace(device_.address, device_.credentials);
        setup = login_->Begin(*curl);
    } else {
        if (!commands_) {
            // Built once a session; the two forms are as long, so they
            // share the header lines and only swap bodies.
            commands_.emplace(run_.binding, CommandRequest(conversation_->session(), run_.low));
        }
        setup = http_.Begin(*commands_, &Body());
    }
    if (setup == CURLE_OK && run_.loop.Start(curl->handle(), client_)) {
        transferring_ = true;
        const platform::ExchangeBounds& bounds
            = login ? run_.settings.bounds.login : run_.settings.bounds.command;
        const Clock::time_point now = run_.loop.Now();
        connectDue_ = now + bounds.connect;
        totalDue_ = now + bounds.total;
        due_ = std::min(connectDue_, totalDue_);
        return Step::UnderWay;
    }
    return NotStarted(*curl, setup);
}

DeviceExchange::Step DeviceExchange::NotStarted(platform::TransportSession& curl, CURLcode setup)
{
    platform::TransportResult failed = curl.Finish(setup == CURLE_OK ? CURLE_OUT_OF_MEMORY : setup);
    if (setup == CURLE_OK || setup == CURLE_OUT_OF_MEMORY)
        failed.kind = TransportFailure::NoMemory;
    return EndedAt(std::move(failed));
}

DeviceExchange::Step DeviceExchange::EndedAt(platform::TransportResult result)
{
    endedAt_ = std::move(result);
    return Step::Ended;
}

// A probe connects on the loop itself; libcurl gets only a connection made.
DeviceExchange::Step DeviceExchange::StartProbe()
{
    const platform::ExchangeBounds& bounds = run_.settings.bounds.login;
    const Clock::time_point now = run_.loop.Now();
    connectDue_ = now + bounds.connect;
    totalDue_ = now + bounds.total;
    probe_.emplace(device_.address);
    return Connecting(connect_.Start(run_.loop, client_));
}

DeviceExchange::Step DeviceExchange::SocketReady()
{
    return Connecting(connect_.SocketReady(run_.loop, client_));
}

DeviceExchange::Step DeviceExchange::Connecting(ProbeConnect::State state)
{
    switch (state) {
    case ProbeConnect::State::Connected:
        return HandOver();
    case ProbeConnect::State::Failed:
        return EndedAt(connect_.failure());
    case ProbeConnect::State::Connecting:
        break;
    }
    due_ = std::min(connectDue_, totalDue_);
    return Step::UnderWay;
}

// The probe's connection made: libcurl sends the request over it.
DeviceExchange::Step DeviceExchange::HandOver()
{
    platform::TransportSession* curl = http_.transport();
    if (!curl)
        throw std::bad_alloc();
    curl->KeepBounds(platform::BoundsKeeper::Caller);
    // A name goes where the connection went, and libcurl looks nothing up.
    if (connect_.named() && !curl->Pin(device_.reach.name, device_.reach.port, {connect_.host()}))
        throw std::bad_alloc();
    CURLcode setup = probe_->Begin(*curl, run_.settings.bounds.login);
    if (setup == CURLE_OK)
        setup = curl->Adopt(std::move(connect_.connection()));
    if (setup == CURLE_OK && run_.loop.Start(curl->handle(), client_)) {
        transferring_ = true;
        due_ = totalDue_;
        return Step::UnderWay;
    }
    connect_.Close();
    return NotStarted(*curl, setup);
}

void DeviceExchange::TransferEnded(CURLcode code)
{
    transferring_ = false;
    code_ = code;
}

DeviceExchange::Step DeviceExchange::BoundReached()
{
    if (connect_.watching()) {
        // A probe's connect, not made in time.
        connect_.TimedOut(std::chrono::duration_cast<std::chrono::milliseconds>(
            run_.settings.bounds.login.connect));
        return EndedAt(connect_.failure());
    }
    platform::TransportSession* curl = http_.transport();
    if (run_.loop.Now() < totalDue_ && curl->easy().connectTimeUs() > 0) {
        due_ = totalDue_; // connected in time
        return Step::UnderWay;
    }
    run_.loop.Abort(curl->handle());
    transferring_ = false;
    code_ = CURLE_OPERATION_TIMEDOUT;
    return Step::Ended;
}

void DeviceExchange::Abandon()
{
    connect_.Close();
    if (transferring_) {
        run_.loop.Abort(http_.transport()->handle());
        transferring_ = false;
    }
}

platform::TransportResult DeviceExchange::Result()
{
    return endedAt_ ? *endedAt_ : http_.transport()->Finish(code_);
}

void DeviceExchange::Judge(const platform::TransportResult& transport)
{
    if (conversation_->Next() == Conversation::Step::Login && run_.settings.probe) {
        // Its outcome stands for the login's, so the sequence ends there.
        LoginOutcome probed;
        found_ = probe_->Finish(transport, probed);
        conversation_->LoginEnded(std::move(probed));
    } else if (conversation_->Next() == Conversation::Step::Login) {
        LoginOutcome login = login_->Finish(transport);
        RequireSuccessStatus(login);
        if (login.ok())
            PinToLogin(); // before the conversation hears, so it can be done again
        conversation_->LoginEnded(std::move(login));
    } else {
        conversation_->CommandEnded(kept_.Judge(http_.Finish(*commands_, transport),
                                                device_.credentials.password,
                                                conversation_->session().SessionId));
    }
}

// A name with several addresses: its commands go where its login went, so
// one sequence never spreads over two hosts.
void DeviceExchange::PinToLogin()
{
    const FleetReach& reach = device_.reach;
    platform::TransportSession* curl = http_.transport();
    const QByteArray reached = curl->ConnectedAddress();
    if (reach.name.isEmpty() || reach.addresses.size() < 2 || reached.isEmpty())
        return;
    if (!curl->Pin(reach.name, reach.port, {reached}))
        throw std::bad_alloc();
}

const QByteArray& DeviceExchange::Body() const
{
    return conversation_->Form() == AlarmOut::High ? run_.high : run_.low;
}

const Outcome& DeviceExchange::decisive() const
{
    const Outcome& login = conversation_->login();
    return login.ok() ? static_cast<const Outcome&>(conversation_->mode()) : login;
}

void DeviceExchange::Describe(DeviceResult& result) const
{
    const LoginOutcome& login = conversation_->login();
    const ModeOutcome& mode = conversation_->mode();
    result.sent = mode.sent;
    result.failedCommand = mode.failedCommand;
    if (!login.ok()) {
        result.failure = login.failure;
        result.atLogin = true;
        result.detail = login.detail.left(kKeptReplyBytes);
        result.transport = login.transport;
        result.redirect = login.redirect.left(kKeptReplyBytes);
        result.basicOnly = login.basicOnly;
    } else if (!mode.ok()) {
        result.failure = mode.failure;
        result.detail = mode.detail;
        result.transport = mode.transport;
        result.reply = kept_.body();
        result.contentType = kept_.contentType();
        result.replyWithheld = kept_.withheld();
    }
}

void DeviceExchange::DescribeCut(DeviceResult& result) const
{
    if (conversation_ && conversation_->Next() == Conversation::Step::Command) {
        result.sent = conversation_->mode().sent;
        result.failedCommand = conversation_->CommandNumber();
    } else {
        result.atLogin = true;
    }
}

} // namespace penrova::device
