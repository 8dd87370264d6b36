#include "device/fleet.h"

#include "device/hardware_config.h"
#include "device/in_flight_limit.h"
#include "platform/host_limits.h"
#include "platform/http_client.h"
#include "platform/run_lock.h"
#include "platform/transfer_loop.h"

#include <algorithm>
#include <limits>
#include <list>
#include <new>
#include <utility>
#include <vector>

namespace penrova::device {

namespace {

using Clock = platform::LoopClock;
using platform::TransportFailure;

// Set aside at the start and handed back when memory runs out, so the
// devices under way can finish and be reported.
constexpr std::size_t kMemoryReserve = 4 << 20;
// The most address space one device in flight takes: its transfer handle
// and buffers, its cookies, its commands and what it keeps of a reply.
constexpr quint64 kAddressSpacePerDevice = 32 << 10;
// Kept free of devices: the run's own threads' stacks, the report's buffers.
constexpr quint64 kAddressSpaceSpare = 16 << 20;
// Descriptors kept free of devices: the run's own files and libcurl's.
constexpr quint64 kSpareDescriptors = 8;
constexpr std::chrono::milliseconds kLockPoll{50};
constexpr std::chrono::milliseconds kShortagePoll{20};

// Memory set aside at the start and handed back when memory runs out, so
// the devices under way can finish and be reported. It is taken from the
// heap in pieces smaller than those the allocator maps on their own, and
// its last piece is kept: handed back, the rest stays in the heap for the
// allocations that follow. Memory mapped on its own would go back to the
// system, and under a limit lowered below what the process holds already
// no mapping could be had again.
class MemoryReserve {
public:
    MemoryReserve()
    {
        constexpr std::size_t kPieces = kMemoryReserve / kPiece;
        pieces_.reserve(kPieces);
        for (std::size_t i = 0; i < kPieces; ++i) {
            std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
            if (!piece)
                break;
            std::fill_n(piece.get(), kPiece, '\0'); // really ours, not just promised
            pieces_.push_back(std::move(piece));
        }
    }

    // True the first time only.
    bool HandBack()
    {
        if (handedBack_)
            return false;
        handedBack_ = true;
        if (!pieces_.empty())
            pieces_.erase(pieces_.begin(), std::prev(pieces_.end()));
        return true;
    }

private:
    // Below glibc's 128 KiB, past which an allocation is a mapping of its own;
    // above libcurl's 64 KiB upload buffer, so one fits in a piece.
    static constexpr std::size_t kPiece = 96 << 10;
    std::vector<std::unique_ptr<char[]>> pieces_;
    bool handedBack_ = false;
};

// What devices together may hold open under an open-files limit, when
// the run itself holds `own`.
quint64 DeviceDescriptors(std::optional<quint64> openFiles, quint64 own)
{
    if (!openFiles)
        return std::numeric_limits<quint64>::max();
    return *openFiles > own + kSpareDescriptors ? *openFiles - own - kSpareDescriptors : 0;
}

// How many devices fit in this host's limits, each holding descriptorsEach
// open; descriptors gets how many all devices together may hold, own what
// the run holds itself.
FleetCapacity Fit(int jobs, quint64 descriptorsEach, quint64 reserved, quint64& descriptors,
                  quint64& own)
{
    FleetCapacity capacity;
    capacity.jobs = jobs;
    const platform::HostLimits limits = platform::RaiseAndReadLimits();
    own = limits.openNow;
    descriptors = DeviceDescriptors(limits.openFiles, own);
    if (limits.openFiles) {
        const quint64 fit = descriptors / descriptorsEach;
        if (fit < quint64(capacity.jobs)) {
            capacity.jobs = int(fit);
            capacity.limit = FleetCapacity::Limit::OpenFiles;
            capacity.limitValue = *limits.openFiles;
        }
    }
    if (limits.addressSpace) {
        const quint64 spare = limits.addressSpaceUsed + reserved + kAddressSpaceSpare;
        const quint64 fit = *limits.addressSpace > spare
                                ? (*limits.addressSpace - spare) / kAddressSpacePerDevice
                                : 0;
        if (fit < quint64(capacity.jobs)) {
            capacity.jobs = int(fit);
            capacity.limit = FleetCapacity::Limit::AddressSpace;
            capacity.limitValue = *limits.addressSpace;
        }
    }
    return capacity;
}

} // namespace

const char* PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::WaitingToStart:
        return "waiting to start";
    case Phase::WaitingForLock:
        return "waiting for its lock";
    case Phase::WaitingForResources:
        return "waiting for local resources";
    case Phase::Exchanging:
        return "exchanging";
    case Phase::Pausing:
        return "pausing";
    case Phase::WaitingToRetry:
        return "waiting to retry";
    case Phase::Ended:
        return "ended";
    }
    return "?";
}

struct Fleet::State {
    State(const platform::TransportBinding& binding, const FleetSettings& settings,
          platform::LoopTime& time)
        : binding(binding)
        , settings(settings)
        , loop(binding, time)
    {
        if (!settings.probe) {
            low = HardwareConfigCommand(AlarmOut::Low, settings.irCut);
            high = HardwareConfigCommand(AlarmOut::High, settings.irCut);
            Q_ASSERT(low.size() == high.size());
        }
    }

    const platform::TransportBinding& binding;
    const FleetSettings settings;
    platform::TransferLoop loop;
    // The commands' bodies, the same for every device: made once, not a pair a device.
    QByteArray low;
    QByteArray high;
    FleetCapacity capacity;
    quint64 descriptors = 0;      // what devices may hold open at once
    quint64 descriptorsInUse = 0; // what those in flight hold
    quint64 ownDescriptors = 0;   // what the run holds itself
    int waitingForResources = 0;
    int midSequenceWaiting = 0; // of those, devices with part of their sequence sent
    // When a step last went out: a host that still lets steps out is busy,
    // not stuck, and those waiting for it wait their turn.
    Clock::time_point stepOut;
    MemoryReserve reserve;
    // The limit on address space as the run last saw it, when, and how many
    // devices may be in flight under it.
    std::optional<quint64> addressSpace;
    Clock::time_point addressSpaceSeen;
    int addressSpaceJobs = std::numeric_limits<int>::max();
    Trace trace;
    FleetSink* sink = nullptr;
    std::optional<FleetDevice> pending; // taken from the source, not yet started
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
        , http_(state_.binding, {state_.settings.bounds.command, kCommandReplyLimit})
        , locks_(state_.settings.lockFolder.isEmpty() ? 0 : device_.reach.endpoints.size())
        , started_(state_.loop.SteadyNow())
    {
        // A probe makes its handle once its connect is made, and most never are.
        if (state_.settings.probe)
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

    ~Device()
    {
        state_.loop.Cancel(*this);
        if (transferring_)
            state_.loop.Abort(http_.transport()->handle());
    }

    // What it holds open while in flight.
    quint64 descriptors() const
    {
        return kDescriptorsPerDevice + quint64(locks_.size()) * kDescriptorsPerLock;
    }

    void Start(std::list<std::unique_ptr<Device>>::iterator place)
    {
        place_ = place;
        Guarded(Redo::Locks, [this] { TakeLocks(); });
    }
    std::list<std::unique_ptr<Device>>::iterator place() const { return place_; }

    void TransferEnded(CURLcode code) override
    {
        transferring_ = false;
        state_.loop.Cancel(*this);
        redoCode_ = code;
        JudgeThenAdvance();
    }

    // A probe's connect ended, made or not.
    void SocketReady() override
    {
        watch_.Reset();
        if (connection_.Settle() == platform::Connection::State::Connected) {
            Guarded(Redo::Advance, [this] {
                if (!HandOver())
                    Advance();
            });
            return;
        }
        Guarded(Redo::Advance, [this] {
            if (!ConnectFailed(connection_.error()))
                Advance();
        });
    }

    void TimerFired() override
    {
        switch (phase_) {
        case Phase::Exchanging:
            BoundReached();
            return;
        case Phase::Pausing:
            Guarded(Redo::Advance, [this] {
                conversation_->PauseEnded();
                Advance();
            });
            return;
        case Phase::WaitingForLock:
            Guarded(Redo::Locks, [this] { TakeLocks(); });
            return;
        case Phase::WaitingForResources:
            Redone();
            return;
        case Phase::WaitingToRetry:
            if (fleet_.stopRequested())
                Guarded(Redo::End, [this] { End(); });
            else
                Guarded(Redo::Advance, [this] { Attempt(); });
            return;
        case Phase::WaitingToStart:
        case Phase::Ended:
            return;
        }
    }

    // The loop broke under it: it ends now, with what it had sent.
    void Abandon(const QString& why)
    {
        watch_.Reset();
        connection_.Close();
        if (transferring_) {
            state_.loop.Abort(http_.transport()->handle());
            transferring_ = false;
        }
        state_.loop.Cancel(*this);
        platform::TransportResult broken;
        broken.code = CURLE_FAILED_INIT;
        broken.kind = TransportFailure::Other;
        broken.error = why;
        EndLocal(broken);
    }

private:
    // What to do again once the host has what a step needed.
    enum class Redo { Locks, Advance, Judge, End };

    void SetPhase(Phase next)
    {
        if (next == phase_)
            return;
        if (state_.trace)
            state_.trace(device_.index, phase_, next);
        if (phase_ == Phase::WaitingForResources) {
            --state_.waitingForResources;
            state_.midSequenceWaiting -= midSequence_ ? 1 : 0;
        }
        if (next == Phase::WaitingForResources) {
            ++state_.waitingForResources;
            midSequence_ = !NothingSentYet();
            state_.midSequenceWaiting += midSequence_ ? 1 : 0;
        }
        phase_ = next;
    }

    // Runs one step; out of memory, the run stops starting devices and this
    // one does the step again shortly rather than fail for this host's want.
    template <typename Step> void Guarded(Redo redo, Step step)
    {
        try {
            step();
        } catch (const std::bad_alloc&) {
            fleet_.OutOfMemory();
            platform::TransportResult shortage;
            shortage.code = CURLE_OUT_OF_MEMORY;
            shortage.kind = TransportFailure::NoMemory;
            WaitForResources(redo, shortage);
        }
    }

    void WaitForResources(Redo redo, const platform::TransportResult& shortage)
    {
        const Clock::time_point now = state_.loop.Now();
        // From the step's first try: tries that fail at once do not restart it.
        if (!shortSince_)
            shortSince_ = now;
        redo_ = redo;
        shortage_ = shortage;
        // A device that is done waits as long as it takes to be reported. The
        // others wait while the host lets other steps out (it frees what they
        // need as it does) and end only once it has let none out for the
        // step's bound: devices part-way through, holding their locks, could
        // otherwise starve each other's next step on a limit lowered mid-run.
        const Clock::time_point since = std::max(*shortSince_, state_.stepOut);
        if (redo != Redo::End && now - since >= StepBound()) {
            EndLocal(shortage);
            return;
        }
        if (shortage.kind == TransportFailure::NoDescriptors) {
            fleet_.DescriptorsShort();
            // Nothing sent yet: its locks are what a device under way may
            // need for its next command. Taken again before its login goes.
            if (NothingSentYet() && redo == Redo::Advance) {
                for (platform::RunLock& lock : locks_)
                    lock.Release();
                redo_ = Redo::Locks;
            }
        }
        SetPhase(Phase::WaitingForResources);
        state_.loop.Schedule(*this, now + kShortagePoll);
    }

    bool NothingSentYet() const
    {
        return attempts_ <= 1
               && (!conversation_ || conversation_->Next() == Conversation::Step::Login);
    }

    void Redone()
    {
        // What the host frees goes first to devices part-way through.
        if (state_.midSequenceWaiting > 0 && !midSequence_ && redo_ != Redo::End) {
            WaitForResources(redo_, shortage_);
            return;
        }
        switch (redo_) {
        case Redo::Locks:
            Guarded(Redo::Locks, [this] { TakeLocks(); });
            return;
        case Redo::Advance:
            Guarded(Redo::Advance, [this] { Advance(); });
            return;
        case Redo::Judge:
            JudgeThenAdvance();
            return;
        case Redo::End:
            Guarded(Redo::End, [this] { End(); });
            return;
        }
    }

    // How long the step at hand may wait for the host.
    std::chrono::milliseconds StepBound() const
    {
        const FleetBounds& bounds = state_.settings.bounds;
        if (!conversation_)
            return bounds.lockWait;
        return conversation_->Next() == Conversation::Step::Login ? bounds.login.total
                                                                  : bounds.command.total;
    }

    void TakeLocks()
    {
        if (device_.reach.unresolved) {
            EndUnresolved();
            return;
        }
        for (std::size_t i = 0; i < locks_.size(); ++i) {
            if (locks_[i].held())
                continue;
            using Result = platform::RunLock::Result;
            const Result taken
                = locks_[i].Take(state_.settings.lockFolder,
                                 QString::fromLatin1(device_.reach.endpoints[qsizetype(i)]));
            if (taken == Result::Taken)
                continue;
            const Clock::time_point now = state_.loop.Now();
            if (taken == Result::Busy) {
                if (phase_ != Phase::WaitingForLock)
                    lockSince_ = now;
                if (now - lockSince_ >= state_.settings.bounds.lockWait) {
                    EndBusy(locks_[i].holder());
                    return;
                }
                SetPhase(Phase::WaitingForLock);
                state_.loop.Schedule(*this, now + kLockPoll);
                return;
            }
            platform::TransportResult failed;
            failed.kind = platform::SocketErrorKind(locks_[i].error());
            failed.error = QStringLiteral("cannot lock the device in %1: %2")
                               .arg(state_.settings.lockFolder, locks_[i].errorText());
            if (platform::IsLocalShortage(failed.kind)) {
                WaitForResources(Redo::Locks, failed);
                return;
            }
            EndLocal(failed);
            return;
        }
        if (conversation_) {
            Advance(); // its login, which waited for this host without its locks
        } else {
            shortSince_.reset();
            Attempt();
        }
    }

    void Attempt()
    {
        ++attempts_;
        conversation_.emplace(
            Conversation::LoginThenRounds(state_.settings.rounds, state_.settings.irCut));
        commands_.reset();
        found_ = {};
        firstFailure_ = false;
        keptReply_.clear();
        keptType_.clear();
        keptWithheld_ = false;
        Advance();
    }

    // Does what the conversation asks next; exchanges that cannot start end at once.
    void Advance()
    {
        for (;;) {
            switch (conversation_->Next()) {
            case Conversation::Step::Login:
            case Conversation::Step::Command:
                if (!StartExchange())
                    continue;
                return;
            case Conversation::Step::Pause:
                SetPhase(Phase::Pausing);
                state_.loop.Schedule(*this, state_.loop.Now() + kCommandPause);
                return;
            case Conversation::Step::Done:
                Done();
                return;
            }
        }
    }

    // Starts the step at hand; false when it ended at once (and the
    // conversation has moved on), true when it is under way or waits for
    // this host.
    bool StartExchange()
    {
        const bool login = conversation_->Next() == Conversation::Step::Login;
        if (login && state_.settings.probe)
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
                commands_.emplace(state_.binding,
                                  CommandRequest(conversation_->session(), state_.low));
            }
            setup = http_.Begin(*commands_, &Body());
        }
        if (setup == CURLE_OK && state_.loop.Start(curl->handle(), *this)) {
            transferring_ = true;
            const platform::ExchangeBounds& bounds
                = login ? state_.settings.bounds.login : state_.settings.bounds.command;
            const Clock::time_point now = state_.loop.Now();
            connectDue_ = now + bounds.connect;
            totalDue_ = now + bounds.total;
            SetPhase(Phase::Exchanging);
            state_.loop.Schedule(*this, std::min(connectDue_, totalDue_));
            return true;
        }
        return NotStarted(*curl, setup);
    }

    // Nothing went out: out of memory or a handle libcurl would not take.
    // Returns as StartExchange does.
    bool NotStarted(platform::TransportSession& curl, CURLcode setup)
    {
        platform::TransportResult failed
            = curl.Finish(setup == CURLE_OK ? CURLE_OUT_OF_MEMORY : setup);
        if (setup == CURLE_OK || setup == CURLE_OUT_OF_MEMORY)
            failed.kind = TransportFailure::NoMemory;
        return !Judge(failed);
    }

    // A probe connects on the loop itself, so a port that refuses or stays
    // silent never costs a transfer handle; libcurl gets only a connection
    // made. Returns as StartExchange does.
    bool StartProbe()
    {
        const platform::ExchangeBounds& bounds = state_.settings.bounds.login;
        const Clock::time_point now = state_.loop.Now();
        connectDue_ = now + bounds.connect;
        totalDue_ = now + bounds.total;
        notConnected_.reset();
        probe_.emplace(device_.address);
        tried_ = 0;
        if (!Named())
            numeric_ = EndpointOf(device_.address);
        return ConnectNext();
    }

    // The address the probe's connect tries next: a name's in turn, or the
    // numeric one it was given.
    bool Named() const
    {
        return !device_.reach.name.isEmpty() && !device_.reach.addresses.isEmpty();
    }
    int Candidates() const { return Named() ? int(device_.reach.addresses.size()) : 1; }
    const QByteArray& Host(int i) const
    {
        return Named() ? device_.reach.addresses[qsizetype(i)] : numeric_.host;
    }
    int Port() const { return Named() ? device_.reach.port : numeric_.port; }

    bool ConnectNext()
    {
        connection_ = platform::Connection::Start(Host(tried_), Port());
        ++tried_;
        switch (connection_.state()) {
        case platform::Connection::State::Connected:
            return HandOver();
        case platform::Connection::State::Failed:
            return ConnectFailed(connection_.error());
        case platform::Connection::State::Connecting:
            break;
        }
        if (!state_.loop.Watch(watch_, connection_.socket(), platform::Readiness::Write, *this)) {
            // The system's set is full: this host's want, waited out.
            connection_.Close();
            platform::TransportResult shortage;
            shortage.code = CURLE_OUT_OF_MEMORY;
            shortage.kind = TransportFailure::NoMemory;
            shortage.error = QStringLiteral("no room to watch a connect");
            state_.loop.Cancel(*this);
            return !Judge(shortage);
        }
        SetPhase(Phase::Exchanging);
        state_.loop.Schedule(*this, std::min(connectDue_, totalDue_));
        return true;
    }

    // The probe's connect failed: the next address, or the probe's end.
    bool ConnectFailed(long error)
    {
        platform::TransportResult failed
            = platform::ConnectFailure(error, Host(tried_ - 1), Port());
        if (!platform::IsLocalShortage(failed.kind) && tried_ < Candidates())
            return ConnectNext();
        state_.loop.Cancel(*this);
        return !Judge(failed);
    }

    // The probe's connection made: libcurl sends the request over it.
    bool HandOver()
    {
        platform::TransportSession* curl = http_.transport();
        if (!curl)
            throw std::bad_alloc();
        curl->KeepBounds(platform::BoundsKeeper::Caller);
        // A name goes where the connection went, and libcurl looks nothing up.
        if (Named() && !curl->Pin(device_.reach.name, device_.reach.port, {Host(tried_ - 1)}))
            throw std::bad_alloc();
        CURLcode setup = probe_->Begin(*curl, state_.settings.bounds.login);
        if (setup == CURLE_OK)
            setup = curl->Adopt(std::move(connection_));
        if (setup == CURLE_OK && state_.loop.Start(curl->handle(), *this)) {
            transferring_ = true;
            SetPhase(Phase::Exchanging);
            state_.loop.Schedule(*this, totalDue_);
            return true;
        }
        connection_.Close();
        state_.loop.Cancel(*this);
        return NotStarted(*curl, setup);
    }

    // A bound of the exchange under way came: the connect's or the whole one's.
    void BoundReached()
    {
        if (watch_.active()) {
            // A probe's connect, not made in time.
            watch_.Reset();
            connection_.Close();
            const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
                state_.settings.bounds.login.connect);
            notConnected_ = platform::ConnectTimeout(long(bound.count()), Host(tried_ - 1), Port());
            JudgeThenAdvance();
            return;
        }
        const Clock::time_point now = state_.loop.Now();
        platform::TransportSession* curl = http_.transport();
        if (now < totalDue_ && curl->easy().connectTimeUs() > 0) {
            state_.loop.Schedule(*this, totalDue_); // connected in time
            return;
        }
        state_.loop.Abort(curl->handle());
        transferring_ = false;
        redoCode_ = CURLE_OPERATION_TIMEDOUT;
        JudgeThenAdvance();
    }

    // The exchange under way ended with redoCode_: the conversation hears
    // how, then goes on. Each half can be done again on its own.
    void JudgeThenAdvance()
    {
        bool judged = false;
        Guarded(Redo::Judge, [&] {
            judged = Judge(notConnected_ ? *notConnected_ : http_.transport()->Finish(redoCode_));
        });
        if (judged)
            Guarded(Redo::Advance, [this] { Advance(); });
    }

    // Tells the conversation how the exchange at hand ended; false when this
    // host kept it from going out, and the same step waits to go again.
    bool Judge(const platform::TransportResult& transport)
    {
        if (platform::IsLocalShortage(transport.kind)) {
            // Not sent, so not counted.
            WaitForResources(Redo::Advance, transport);
            return false;
        }
        shortSince_.reset(); // the step went out
        state_.stepOut = state_.loop.Now();
        if (conversation_->Next() == Conversation::Step::Login && state_.settings.probe) {
            // Its outcome stands for the login's, so the sequence ends there.
            LoginOutcome probed;
            found_ = probe_->Finish(transport, probed);
            conversation_->LoginEnded(std::move(probed));
        } else if (conversation_->Next() == Conversation::Step::Login) {
            LoginOutcome login = Strict(login_->Finish(transport));
            if (login.ok())
                PinToLogin(); // before the conversation hears, so it can be done again
            conversation_->LoginEnded(std::move(login));
        } else
            conversation_->CommandEnded(Kept(http_.Finish(*commands_, transport)));
        return true;
    }

    // A name with several addresses: its commands go where its login went,
    // so one sequence never spreads over two hosts.
    void PinToLogin()
    {
        const FleetReach& reach = device_.reach;
        platform::TransportSession* curl = http_.transport();
        const QByteArray reached = curl->ConnectedAddress();
        if (reach.name.isEmpty() || reach.addresses.size() < 2 || reached.isEmpty())
            return;
        if (!curl->Pin(reach.name, reach.port, {reached}))
            throw std::bad_alloc();
    }

    static LoginOutcome Strict(LoginOutcome outcome)
    {
        RequireSuccessStatus(outcome);
        return outcome;
    }

    const QByteArray& Body() const
    {
        return conversation_->Form() == AlarmOut::High ? state_.high : state_.low;
    }

    // The command's outcome, without holding on to more of the reply than
    // can be shown, and none of it when it carries a secret.
    Outcome Kept(const platform::PostReply& reply)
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
            SetPhase(Phase::WaitingToRetry);
            state_.loop.Schedule(*this, state_.loop.Now() + state_.settings.retryPause);
            return;
        }
        End();
    }

    DeviceResult Result() const
    {
        DeviceResult result;
        result.index = device_.index;
        result.attempts = attempts_;
        result.commands = 2 * state_.settings.rounds;
        result.probe = found_;
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            state_.loop.SteadyNow() - started_);
        return result;
    }

    void End()
    {
        const LoginOutcome& login = conversation_->login();
        const ModeOutcome& mode = conversation_->mode();
        DeviceResult result = Result();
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
            result.reply = keptReply_;
            result.contentType = keptType_;
            result.replyWithheld = keptWithheld_;
        }
        Finish(std::move(result));
    }

    // This host ran short and the step at hand never went out within its
    // bound: reported as this host's failure, with what was sent before it.
    void EndLocal(const platform::TransportResult& shortage)
    {
        DeviceResult result = Result();
        result.failure = Failure::Local;
        result.transport = shortage;
        result.detail = shortage.error;
        if (conversation_ && conversation_->Next() == Conversation::Step::Command) {
            result.sent = conversation_->mode().sent;
            result.failedCommand = conversation_->CommandNumber();
        } else {
            result.atLogin = true;
        }
        Finish(std::move(result));
    }

    void EndBusy(qint64 holder)
    {
        DeviceResult result = Result();
        result.failure = Failure::Busy;
        result.atLogin = true;
        result.holder = holder;
        Finish(std::move(result));
    }

    void EndUnresolved()
    {
        DeviceResult result = Result();
        result.attempts = 1;
        result.failure = Failure::Transport;
        result.atLogin = true;
        result.transport.code = CURLE_COULDNT_RESOLVE_HOST;
        result.transport.kind = TransportFailure::NameNotFound;
        result.detail = QStringLiteral("Could not resolve host: ") + device_.address;
        Finish(std::move(result));
    }

    void Finish(DeviceResult result)
    {
        for (platform::RunLock& lock : locks_)
            lock.Release();
        SetPhase(Phase::Ended);
        fleet_.Ended(*this, std::move(result));
    }

    Fleet& fleet_;
    State& state_;
    std::list<std::unique_ptr<Device>>::iterator place_;
    Phase phase_ = Phase::WaitingToStart;
    FleetDevice device_;
    platform::HttpClient http_; // the device's one handle, for its login and its commands
    std::vector<platform::RunLock> locks_;
    std::optional<Conversation> conversation_;
    std::optional<LoginExchange> login_;
    std::optional<ProbeExchange> probe_;
    ProbeFinding found_;
    ProbeEndpoint numeric_;
    platform::Connection connection_; // a probe's own connect, until libcurl has it
    platform::SocketWatch watch_;     // its wait; after connection_, so it goes first
    int tried_ = 0;                   // of the probe's addresses, those its connect tried
    // A probe's exchange that ended at its own connect: how.
    std::optional<platform::TransportResult> notConnected_;
    std::optional<platform::PreparedPost> commands_;
    Clock::time_point started_; // steady: what the operator waited
    // On the loop's clock:
    Clock::time_point connectDue_;
    Clock::time_point totalDue_;
    Clock::time_point lockSince_;
    std::optional<Clock::time_point> shortSince_; // the step at hand first found this host short
    bool transferring_ = false;
    Redo redo_ = Redo::Advance;
    platform::TransportResult shortage_; // what the step at hand waits for
    bool midSequence_ = false;           // waiting with part of its sequence sent
    CURLcode redoCode_ = CURLE_OK;
    int attempts_ = 0;
    bool firstFailure_ = false;
    bool keptWithheld_ = false;
    QByteArray keptReply_;
    QByteArray keptType_;
};

Fleet::Fleet(const platform::TransportBinding& binding, const FleetSettings& settings,
             platform::LoopTime& time)
    : state_(std::make_unique<State>(binding, settings, time))
{
    State& state = *state_;
    // A device that locks holds one lock for each address it is reached at; most have one.
    const quint64 each
        = kDescriptorsPerDevice + (settings.lockFolder.isEmpty() ? 0 : kDescriptorsPerLock);
    state.capacity = Fit(std::max(1, settings.jobs), each, kMemoryReserve, state.descriptors,
                         state.ownDescriptors);
    state.addressSpace = platform::AddressSpaceLimit();
    state.loop.ReserveTimers(std::size_t(std::max(1, state.capacity.jobs)));
}

Fleet::~Fleet() = default;

bool Fleet::valid() const
{
    return state_->loop.valid();
}

const FleetCapacity& Fleet::capacity() const
{
    return state_->capacity;
}

void Fleet::SetTrace(Trace trace)
{
    state_->trace = std::move(trace);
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
    state.descriptorsInUse -= device.descriptors();
    state.ended.splice(state.ended.end(), state.running, device.place());
    --inFlight_;
}

void Fleet::DescriptorsShort()
{
    // The limit may have been lowered under the run: what devices hold now
    // is the most they may hold from here on.
    State& state = *state_;
    state.descriptors
        = std::min(state.descriptors, DeviceDescriptors(platform::RaiseAndReadLimits().openFiles,
                                                        state.ownDescriptors));
}

void Fleet::WatchAddressSpace()
{
    // Looked at now and then: a limit lowered under the run (by another
    // hand) is met before libcurl meets it, as 7.88 does not survive running
    // short in every place.
    State& state = *state_;
    const Clock::time_point now = state.loop.Now();
    if (now - state.addressSpaceSeen < kShortagePoll)
        return;
    state.addressSpaceSeen = now;
    const std::optional<quint64> limit = platform::AddressSpaceLimit();
    if (limit == state.addressSpace)
        return;
    state.addressSpace = limit;
    state.addressSpaceJobs = std::numeric_limits<int>::max();
    if (!limit)
        return;
    // The devices under way keep what they hold; those to come get what is
    // left above room for these to finish in.
    const quint64 used = platform::AddressSpaceUsed();
    if (*limit < used + kMemoryReserve) {
        OutOfMemory();
        return;
    }
    const quint64 more = (*limit - used - kMemoryReserve) / kAddressSpacePerDevice;
    state.addressSpaceJobs = int(std::min<quint64>(quint64(inFlight_.load()) + more, kMaxJobs));
}

void Fleet::OutOfMemory()
{
    State& state = *state_;
    if (!state.reserve.HandBack()) // room for the devices under way to finish
        return;
    stop_.store(true);
    state.sink->Stopped(QStringLiteral("out of memory on this host"));
}

// Starts the next device if this host can hold it now, with all it needs.
Fleet::Admission Fleet::Admit(FleetSource& source)
{
    State& state = *state_;
    if (!state.pending) {
        state.pending = source.Next();
        if (!state.pending)
            return Admission::None;
    }
    quint64 need = kDescriptorsPerDevice;
    if (!state.settings.lockFolder.isEmpty())
        need += quint64(state.pending->reach.endpoints.size()) * kDescriptorsPerLock;
    if (state.descriptorsInUse + need > state.descriptors && inFlight_.load() > 0)
        return Admission::NotNow;
    if (inFlight_.load() >= state.addressSpaceJobs && inFlight_.load() > 0)
        return Admission::NotNow;
    try {
        // A copy, which shares what it holds: a device that could not be
        // made leaves the one pending whole, to be tried again.
        state.running.push_back(std::make_unique<Device>(*this, *state.pending));
    } catch (const std::bad_alloc&) {
        if (inFlight_.load() == 0)
            OutOfMemory(); // not even one device fits: none can start
        return Admission::NotNow;
    }
    state.pending.reset();
    Device& device = *state.running.back();
    state.descriptorsInUse += device.descriptors();
    ++inFlight_;
    device.Start(std::prev(state.running.end()));
    return Admission::Started;
}

void Fleet::Run(FleetSource& source, FleetSink& sink)
{
    State& state = *state_;
    state.sink = &sink;
    bool more = true;
    InFlightLimit limit(state.capacity.jobs, state.loop.Now(), state.loop.idle());
    // Devices start at least a pause / limit apart, so those admitted
    // together are spread over one pause rather than in lockstep, where each
    // step of theirs would wait for all the others' exchanges. A device with
    // rounds takes many pauses, so the spacing never holds a slot empty; a
    // login alone has no pause to spread over.
    const auto spacing = [&] {
        return state.settings.rounds > 0
                   ? std::chrono::duration_cast<Clock::duration>(kCommandPause) / limit.value()
                   : Clock::duration::zero();
    };
    // Starts keep to that schedule rather than to the time each one came: a
    // loop busy with replies catches up at its next turn, by at most a
    // pause's worth, so its slots fill whatever a turn costs.
    Clock::time_point nextStart = state.loop.Now();
    for (;;) {
        const auto admitting = [&] {
            return (more || state.pending) && !stopRequested() && limit.Allows(inFlight_.load())
                   && state.waitingForResources == 0 && !sink.Backlogged();
        };
        Admission admission = Admission::None;
        while (admitting() && state.loop.Now() >= nextStart) {
            admission = Admit(source);
            if (!state.pending && source.Exhausted())
                more = false;
            if (admission == Admission::Started) {
                const Clock::time_point behind = state.loop.Now() - kCommandPause;
                nextStart = std::max(nextStart, behind) + spacing();
            }
            state.ended.clear();
            if (admission == Admission::NotNow)
                break; // until a device ends and gives back what it held
        }
        if (inFlight_.load() == 0 && ((!more && !state.pending) || stopRequested()))
            break;
        // A stop request wakes the loop, so no device starts after it.
        const bool waitForSlot = admitting() && admission != Admission::NotNow;
        state.loop.Turn(waitForSlot ? std::optional(nextStart) : std::nullopt);
        state.ended.clear();
        limit.Observe(state.loop.Now(), state.loop.idle(), inFlight_.load());
        WatchAddressSpace();
        if (!state.loop.valid()) {
            // Nothing can be sent or heard any more: each device under way
            // ends with what it had sent, and none starts.
            const QString why = state.loop.error();
            stop_.store(true);
            sink.Stopped(why);
            while (!state.running.empty())
                state.running.front()->Abandon(why);
            state.ended.clear();
            break;
        }
    }
    if (state.pending) {
        sink.DeviceNotStarted(state.pending->index);
        state.pending.reset();
    }
    state.sink = nullptr;
}

} // namespace penrova::device
