#include "device/fleet.h"

#include "device/hardware_config.h"
#include "platform/http_client.h"
#include "platform/transfer_loop.h"

#include <algorithm>
#include <list>
#include <utility>

namespace penrova::device {

using Clock = std::chrono::steady_clock;

struct Fleet::State {
    State(const platform::TransportBinding& binding, const FleetSettings& settings)
        : binding(binding)
        , settings(settings)
        , loop(binding)
    {
    }

    const platform::TransportBinding& binding;
    const FleetSettings settings;
    platform::TransferLoop loop;
    FleetSink* sink = nullptr;
    std::list<std::unique_ptr<Device>> running;
    std::list<std::unique_ptr<Device>> ended; // freed once their callbacks have returned
};

// One device in flight: its conversation driven by the loop's callbacks.
class Fleet::Device final : public platform::LoopClient {
public:
    Device(Fleet& fleet, FleetDevice device)
        : fleet_(fleet)
        , state_(*fleet.state_)
        , device_(std::move(device))
        , http_(state_.binding)
        , started_(Clock::now())
    {
    }

    void Start(std::list<std::unique_ptr<Device>>::iterator place)
    {
        place_ = place;
        Attempt();
    }
    std::list<std::unique_ptr<Device>>::iterator place() const { return place_; }

    void TransferEnded(CURLcode code) override
    {
        const TransportResult transport = http_.transport()->Finish(code);
        if (conversation_->Next() == Conversation::Step::Login)
            conversation_->LoginEnded(Strict(login_->Finish(transport)));
        else
            conversation_->CommandEnded(Judged(http_.Finish(*commands_, transport)));
        Advance();
    }

    void TimerFired() override
    {
        if (waitingToRetry_) {
            waitingToRetry_ = false;
            if (fleet_.stopRequested())
                End();
            else
                Attempt();
            return;
        }
        conversation_->PauseEnded();
        Advance();
    }

private:
    void Attempt()
    {
        ++attempts_;
        conversation_.emplace(
            Conversation::LoginThenRounds(state_.settings.rounds, state_.settings.irCut));
        commands_.reset();
        Advance();
    }

    // Does what the conversation asks next; exchanges that cannot start end at once.
    void Advance()
    {
        for (;;) {
            switch (conversation_->Next()) {
            case Conversation::Step::Login:
                if (!StartLogin())
                    continue;
                return;
            case Conversation::Step::Command:
                if (!StartCommand())
                    continue;
                return;
            case Conversation::Step::Pause:
                state_.loop.At(Clock::now() + kCommandPause, *this);
                return;
            case Conversation::Step::Done:
                Done();
                return;
            }
        }
    }

    bool StartLogin()
    {
        platform::TransportSession* curl = http_.transport();
        if (!curl) {
            LoginOutcome unavailable;
            unavailable.failure = Failure::Unavailable;
            conversation_->LoginEnded(std::move(unavailable));
            return false;
        }
        login_.emplace(device_.address, device_.credentials);
        const CURLcode setup = login_->Begin(*curl);
        if (setup == CURLE_OK && state_.loop.Start(curl->handle(), *this))
            return true;
        conversation_->LoginEnded(
            login_->Finish(curl->Finish(setup == CURLE_OK ? CURLE_FAILED_INIT : setup)));
        return false;
    }

    bool StartCommand()
    {
        if (!commands_) {
            // Built once a session: the header lines and both bodies. The two
            // forms are as long, so they share the lines and only swap bodies.
            const Session& session = conversation_->session();
            const bool irCut = conversation_->irCut();
            low_ = HardwareConfigCommand(AlarmOut::Low, irCut);
            high_ = HardwareConfigCommand(AlarmOut::High, irCut);
            Q_ASSERT(low_.size() == high_.size());
            commands_.emplace(state_.binding, CommandRequest(session, low_));
        }
        const CURLcode setup = http_.Begin(*commands_, &Body());
        if (setup == CURLE_OK && state_.loop.Start(http_.transport()->handle(), *this))
            return true;
        platform::TransportResult failed;
        if (platform::TransportSession* curl = http_.transport())
            failed = curl->Finish(setup == CURLE_OK ? CURLE_FAILED_INIT : setup);
        conversation_->CommandEnded(Judged(http_.Finish(*commands_, failed)));
        return false;
    }

    static LoginOutcome Strict(LoginOutcome outcome)
    {
        RequireSuccessStatus(outcome);
        return outcome;
    }

    const QByteArray& Body() const
    {
        return conversation_->Form() == AlarmOut::High ? high_ : low_;
    }

    // The command's outcome, without holding on to more of the reply than
    // can be shown, and none of it when it carries a secret.
    Outcome Judged(const platform::PostReply& reply)
    {
        Outcome outcome = JudgeCommand(reply);
        if (!outcome.ok() && !firstFailure_) {
            firstFailure_ = true;
            const QByteArray& password = device_.credentials.password;
            const QByteArray session = conversation_->session().SessionId.toLocal8Bit();
            keptWithheld_ = (!password.isEmpty() && reply.body.contains(password))
                            || (!session.isEmpty() && reply.body.contains(session));
            if (!keptWithheld_ && outcome.failure == Failure::NoMarker) {
                keptReply_ = reply.body.left(kKeptReplyBytes);
                keptType_ = reply.contentType;
            }
        }
        if (outcome.failure == Failure::NoMarker)
            outcome.detail.clear(); // the reply is kept as bytes, above
        else
            outcome.detail.truncate(kKeptReplyBytes);
        return outcome;
    }

    void Done()
    {
        const Outcome& login = conversation_->login();
        const ModeOutcome& mode = conversation_->mode();
        const Outcome& failed = login.ok() ? static_cast<const Outcome&>(mode) : login;
        if (!failed.ok() && IsRetryable(failed) && attempts_ <= state_.settings.retries
            && !fleet_.stopRequested()) {
            waitingToRetry_ = true;
            firstFailure_ = false;
            keptReply_.clear();
            keptType_.clear();
            keptWithheld_ = false;
            state_.loop.At(Clock::now() + state_.settings.retryPause, *this);
            return;
        }
        End();
    }

    void End()
    {
        const LoginOutcome& login = conversation_->login();
        const ModeOutcome& mode = conversation_->mode();
        DeviceResult result;
        result.index = device_.index;
        result.attempts = attempts_;
        result.commands = mode.commands;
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
            result.reply = std::move(keptReply_);
            result.contentType = std::move(keptType_);
            result.replyWithheld = keptWithheld_;
        }
        result.elapsed
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
        fleet_.Ended(*this, std::move(result));
    }

    Fleet& fleet_;
    State& state_;
    std::list<std::unique_ptr<Device>>::iterator place_;
    FleetDevice device_;
    platform::HttpClient http_; // the device's one handle, for its login and its commands
    std::optional<Conversation> conversation_;
    std::optional<LoginExchange> login_;
    std::optional<platform::PreparedPost> commands_;
    QByteArray low_;
    QByteArray high_;
    Clock::time_point started_;
    int attempts_ = 0;
    bool waitingToRetry_ = false;
    bool firstFailure_ = false;
    bool keptWithheld_ = false;
    QByteArray keptReply_;
    QByteArray keptType_;
};

Fleet::Fleet(const platform::TransportBinding& binding, const FleetSettings& settings)
    : state_(std::make_unique<State>(binding, settings))
{
}

Fleet::~Fleet() = default;

bool Fleet::valid() const
{
    return state_->loop.valid();
}

void Fleet::RequestStop()
{
    stop_.store(true);
    state_->loop.Wake();
}

void Fleet::Wake()
{
    state_->loop.Wake();
}

void Fleet::Ended(Device& device, DeviceResult result)
{
    State& state = *state_;
    state.sink->DeviceEnded(std::move(result));
    state.ended.splice(state.ended.end(), state.running, device.place());
    --inFlight_;
}

void Fleet::Run(FleetSource& source, FleetSink& sink)
{
    State& state = *state_;
    state.sink = &sink;
    bool more = true;
    // Devices start at least a pause / jobs apart, so those admitted together
    // are spread over one pause rather than in lockstep, where each step of
    // theirs would wait for all the others' exchanges. A device with rounds
    // takes many pauses, so the spacing never holds a slot empty; a login
    // alone has no pause to spread over.
    const Clock::duration spacing = state.settings.rounds > 0
                                        ? std::chrono::duration_cast<Clock::duration>(kCommandPause)
                                              / std::max(1, state.settings.jobs)
                                        : Clock::duration::zero();
    Clock::time_point nextStart{};
    for (;;) {
        const auto admitting = [&] {
            return more && !stopRequested() && inFlight_.load() < state.settings.jobs
                   && !sink.Backlogged();
        };
        while (admitting() && Clock::now() >= nextStart) {
            std::optional<FleetDevice> next = source.Next();
            if (!next) {
                more = !source.Exhausted();
                continue;
            }
            ++inFlight_;
            nextStart = Clock::now() + spacing;
            state.running.push_back(std::make_unique<Device>(*this, std::move(*next)));
            state.running.back()->Start(std::prev(state.running.end()));
            state.ended.clear();
        }
        if (inFlight_.load() == 0 && (!more || stopRequested()))
            break;
        // A stop request wakes the loop, so no device starts after it.
        state.loop.Turn(admitting() ? std::optional(nextStart) : std::nullopt);
        state.ended.clear();
    }
    state.sink = nullptr;
}

} // namespace penrova::device
