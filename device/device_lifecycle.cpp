#include "device/device_lifecycle.h"

#include "platform/transport_failure.h"

#include <algorithm>
#include <new>
#include <utility>

namespace penrova::device {

namespace {

using platform::TransportFailure;

constexpr std::chrono::milliseconds kLockPoll{50};

platform::TransportResult NoMemory()
{
    platform::TransportResult shortage;
    shortage.code = CURLE_OUT_OF_MEMORY;
    shortage.kind = TransportFailure::NoMemory;
    return shortage;
}

} // namespace

DeviceLifecycle::DeviceLifecycle(FleetRun& run, FleetDevice device)
    : run_(run)
    , device_(std::move(device))
    , locks_(run_.settings.lockFolder.isEmpty() ? 0 : device_.reach.endpoints.size())
    , exchange_(run_, device_, *this)
    , started_(run_.loop.SteadyNow())
{
}

DeviceLifecycle::~DeviceLifecycle()
{
    run_.loop.Cancel(*this);
}

quint64 DeviceLifecycle::descriptors() const
{
    return kDescriptorsPerDevice + quint64(locks_.size()) * kDescriptorsPerLock;
}

void DeviceLifecycle::Start(Place place)
{
    place_ = place;
    Do(Redo::Locks);
}

void DeviceLifecycle::TransferEnded(CURLcode code)
{
    run_.loop.Cancel(*this);
    exchange_.TransferEnded(code);
    JudgeThenAdvance();
}

// A probe's connect ended, made or not.
void DeviceLifecycle::SocketReady()
{
    Guarded(Redo::Advance, [this] {
        if (Went(exchange_.SocketReady()) == Heard::Judged)
            Advance();
    });
}

void DeviceLifecycle::TimerFired()
{
    switch (phase_) {
    case Phase::Exchanging:
        BoundReached();
        return;
    case Phase::Pausing:
        Guarded(Redo::Advance, [this] {
            exchange_.PauseEnded();
            Advance();
        });
        return;
    case Phase::WaitingForLock:
        Do(Redo::Locks);
        return;
    case Phase::WaitingForResources:
        Redone();
        return;
    case Phase::WaitingToRetry:
        if (run_.stopRequested())
            Do(Redo::End);
        else
            Guarded(Redo::Advance, [this] { Attempt(); });
        return;
    case Phase::WaitingToStart:
    case Phase::Ended:
        return;
    }
}

void DeviceLifecycle::Abandon(const QString& why)
{
    exchange_.Abandon();
    run_.loop.Cancel(*this);
    if (Reporting()) {
        Report();
        return;
    }
    platform::TransportResult broken;
    broken.code = CURLE_FAILED_INIT;
    broken.kind = TransportFailure::Other;
    broken.error = why;
    EndLocal(broken);
}

// The one place a phase changes.
void DeviceLifecycle::SetPhase(Phase next)
{
    if (next == phase_)
        return;
    Q_ASSERT_X(phase_ != Phase::Ended, "DeviceLifecycle::SetPhase", "a device went on once ended");
    if (run_.settings.trace) {
        try {
            run_.settings.trace(
                {device_.index, device_.address, phase_, next, run_.loop.SteadyNow()});
        } catch (const std::bad_alloc&) {
            // A line lost, never a step.
        }
    }
    if (phase_ == Phase::WaitingForResources) {
        --run_.waitingForResources;
        run_.midSequenceWaiting -= midSequence_ ? 1 : 0;
    }
    if (next == Phase::WaitingForResources) {
        ++run_.waitingForResources;
        midSequence_ = !NothingSentYet();
        run_.midSequenceWaiting += midSequence_ ? 1 : 0;
    }
    phase_ = next;
}

// Runs one step; out of memory, the run stops starting devices and this one
// does the step again shortly rather than fail for this host's want.
template <typename Step> void DeviceLifecycle::Guarded(Redo redo, Step step)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        run_.OutOfMemory();
        WaitForResources(redo, NoMemory());
    }
}

void DeviceLifecycle::WaitForResources(Redo redo, const platform::TransportResult& shortage)
{
    const Clock::time_point now = run_.loop.Now();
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
    const Clock::time_point since = std::max(*shortSince_, run_.stepOut);
    if (!Finishing(redo) && now - since >= StepBound()) {
        EndLocal(shortage);
        return;
    }
    if (shortage.kind == TransportFailure::NoDescriptors) {
        run_.DescriptorsShort();
        // Nothing sent yet: its locks are what a device under way may
        // need for its next command. Taken again before its login goes.
        if (NothingSentYet() && redo == Redo::Advance) {
            for (platform::RunLock& lock : locks_)
                lock.Release();
            redo_ = Redo::Locks;
        }
    }
    SetPhase(Phase::WaitingForResources);
    run_.loop.Schedule(*this, now + kShortagePoll);
}

// Steps of a device that is done: they wait for this host without a bound,
// and its end stays what it was.
bool DeviceLifecycle::Finishing(Redo redo)
{
    return redo == Redo::End || redo == Redo::Report;
}

bool DeviceLifecycle::NothingSentYet() const
{
    const Conversation* conversation = exchange_.conversation();
    return attempts_ <= 1 && (!conversation || conversation->Next() == Conversation::Step::Login);
}

void DeviceLifecycle::Redone()
{
    // What the host frees goes first to devices part-way through.
    if (run_.midSequenceWaiting > 0 && !midSequence_ && !Finishing(redo_)) {
        WaitForResources(redo_, shortage_);
        return;
    }
    Do(redo_);
}

// The step redo names, under its guard.
void DeviceLifecycle::Do(Redo redo)
{
    switch (redo) {
    case Redo::Judge:
        JudgeThenAdvance(); // it guards each half itself
        return;
    case Redo::Report:
        Report(); // it waits out the sink's want itself
        return;
    case Redo::Locks:
    case Redo::Advance:
    case Redo::End:
        break;
    }
    Guarded(redo, [this, redo] {
        if (redo == Redo::Locks)
            TakeLocks();
        else if (redo == Redo::Advance)
            Advance();
        else
            End();
    });
}

// How long the step at hand may wait for the host.
std::chrono::milliseconds DeviceLifecycle::StepBound() const
{
    const FleetBounds& bounds = run_.settings.bounds;
    const Conversation* conversation = exchange_.conversation();
    if (!conversation)
        return bounds.lockWait;
    return conversation->Next() == Conversation::Step::Login ? bounds.login.total
                                                             : bounds.command.total;
}

void DeviceLifecycle::TakeLocks()
{
    if (device_.reach.unresolved) {
        EndUnresolved();
        return;
    }
    for (std::size_t i = 0; i < locks_.size(); ++i) {
        if (locks_[i].held())
            continue;
        using Result = platform::RunLock::Result;
        const Result taken = locks_[i].Take(
            run_.settings.lockFolder, QString::fromLatin1(device_.reach.endpoints[qsizetype(i)]));
        if (taken == Result::Taken)
            continue;
        const Clock::time_point now = run_.loop.Now();
        if (taken == Result::Busy) {
            if (phase_ != Phase::WaitingForLock)
                lockSince_ = now;
            if (now - lockSince_ >= run_.settings.bounds.lockWait) {
                EndBusy(locks_[i].holder());
                return;
            }
            SetPhase(Phase::WaitingForLock);
            run_.loop.Schedule(*this, now + kLockPoll);
            return;
        }
        platform::TransportResult failed;
        failed.kind = platform::SocketErrorKind(locks_[i].error());
        failed.error = QStringLiteral("cannot lock the device in %1: %2")
                           .arg(run_.settings.lockFolder, locks_[i].errorText());
        if (platform::IsLocalShortage(failed.kind)) {
            WaitForResources(Redo::Locks, failed);
            return;
        }
        EndLocal(failed);
        return;
    }
    if (exchange_.conversation()) {
        Advance(); // its login, which waited for this host without its locks
    } else {
        shortSince_.reset();
        Attempt();
    }
}

void DeviceLifecycle::Attempt()
{
    ++attempts_;
    exchange_.Restart();
    Advance();
}

// Does what the conversation asks next; exchanges that end at once are
// judged at once, and the conversation asks again.
void DeviceLifecycle::Advance()
{
    for (;;) {
        switch (exchange_.conversation()->Next()) {
        case Conversation::Step::Login:
        case Conversation::Step::Command:
            if (Went(exchange_.Start()) == Heard::Judged)
                continue;
            return;
        case Conversation::Step::Pause:
            SetPhase(Phase::Pausing);
            run_.loop.Schedule(*this, run_.loop.Now() + kCommandPause);
            return;
        case Conversation::Step::Done:
            Done();
            return;
        }
    }
}

// An exchange under way waits for the loop; one that ended at once is judged now.
DeviceLifecycle::Heard DeviceLifecycle::Went(DeviceExchange::Step step)
{
    if (step == DeviceExchange::Step::UnderWay) {
        SetPhase(Phase::Exchanging);
        run_.loop.Schedule(*this, exchange_.due());
        return Heard::Pending;
    }
    run_.loop.Cancel(*this);
    return JudgeAtHand();
}

// Tells the conversation how the exchange at hand ended, unless this host
// kept it from going out: then the same step waits to go again.
DeviceLifecycle::Heard DeviceLifecycle::JudgeAtHand()
{
    const platform::TransportResult transport = exchange_.Result();
    if (platform::IsLocalShortage(transport.kind)) {
        // Not sent, so not counted.
        WaitForResources(Redo::Advance, transport);
        return Heard::Pending;
    }
    shortSince_.reset(); // the step went out
    run_.stepOut = run_.loop.Now();
    exchange_.Judge(transport);
    return Heard::Judged;
}

// The exchange under way ended: the conversation hears how, then goes on.
// Each half can be done again on its own.
void DeviceLifecycle::JudgeThenAdvance()
{
    Heard heard = Heard::Pending;
    Guarded(Redo::Judge, [&] { heard = JudgeAtHand(); });
    if (heard == Heard::Judged)
        Guarded(Redo::Advance, [this] { Advance(); });
}

// A bound of the exchange under way came: the connect's or the whole one's.
void DeviceLifecycle::BoundReached()
{
    if (exchange_.BoundReached() == DeviceExchange::Step::UnderWay) {
        run_.loop.Schedule(*this, exchange_.due());
        return;
    }
    JudgeThenAdvance();
}

void DeviceLifecycle::Done()
{
    const Outcome& failed = exchange_.decisive();
    if (!failed.ok() && IsRetryable(failed) && attempts_ <= run_.settings.retries
        && !run_.stopRequested()) {
        SetPhase(Phase::WaitingToRetry);
        run_.loop.Schedule(*this, run_.loop.Now() + run_.settings.retryPause);
        return;
    }
    End();
}

DeviceResult DeviceLifecycle::Result() const
{
    DeviceResult result;
    result.index = device_.index;
    result.attempts = attempts_;
    result.commands = 2 * run_.settings.rounds;
    result.probe = exchange_.found();
    result.elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(run_.loop.SteadyNow() - started_);
    return result;
}

void DeviceLifecycle::End()
{
    DeviceResult result = Result();
    exchange_.Describe(result);
    Finish(std::move(result));
}

// This host ran short and the step at hand never went out within its bound:
// reported as this host's failure, with what was sent before it.
void DeviceLifecycle::EndLocal(const platform::TransportResult& shortage)
{
    DeviceResult result = Result();
    result.failure = Failure::Local;
    result.transport = shortage;
    result.detail = shortage.error;
    exchange_.DescribeCut(result);
    Finish(std::move(result));
}

void DeviceLifecycle::EndBusy(qint64 holder)
{
    DeviceResult result = Result();
    result.failure = Failure::Busy;
    result.atLogin = true;
    result.holder = holder;
    Finish(std::move(result));
}

void DeviceLifecycle::EndUnresolved()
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

// Every end comes here, once: a device's end is settled once and never
// changed, however long the sink takes to take it.
void DeviceLifecycle::Finish(DeviceResult result)
{
    Q_ASSERT_X(!result_, "DeviceLifecycle::Finish", "a device ended twice");
    if (result_)
        return;
    for (platform::RunLock& lock : locks_)
        lock.Release();
    result_ = std::move(result);
    Report();
}

void DeviceLifecycle::Report()
{
    try {
        run_.Report(*result_);
    } catch (const std::bad_alloc&) {
        run_.OutOfMemory();
        WaitForResources(Redo::Report, NoMemory());
        return;
    }
    SetPhase(Phase::Ended);
    run_.Ended(*this);
}

} // namespace penrova::device
