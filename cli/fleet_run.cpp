#include "cli/fleet_run.h"

#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"

namespace penrova::cli {

namespace {

using Clock = std::chrono::steady_clock;

// True when the pause ran its course, false when a stop request cut it short.
bool PauseBeforeRetry(std::chrono::milliseconds pause, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

} // namespace

FleetRun::FleetRun(const platform::TransportBinding& binding, const RunSettings& settings,
                   const QList<DeviceEntry>& devices)
    : binding_(binding)
    , settings_(settings)
    , devices_(devices)
    , results_(size_t(devices.size()))
{
}

FleetRun::~FleetRun()
{
    stop_.request_stop();
    workers_.clear(); // joins
}

void FleetRun::start()
{
    const int count = int(std::min<qsizetype>(settings_.jobs, devices_.size()));
    {
        std::lock_guard lock(mutex_);
        workersLeft_ = count;
    }
    workers_.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        workers_.emplace_back([this, token = stop_.get_token()] { work(token); });
}

void FleetRun::work(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const int index = next_.fetch_add(1);
        if (index >= devices_.size())
            break;
        // A stop that came while the index was taken still keeps the device
        // from starting: it is reported as not started.
        if (stop.stop_requested())
            break;
        ++running_;
        DeviceResult result = runDevice(devices_[index], stop);
        --running_;
        {
            std::lock_guard lock(mutex_);
            results_[size_t(index)] = std::move(result);
            finished_.push_back(index);
        }
        finishedChanged_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        --workersLeft_;
    }
    finishedChanged_.notify_all();
}

std::vector<int> FleetRun::takeFinished(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    finishedChanged_.wait_for(lock, wait,
                              [this] { return !finished_.empty() || workersLeft_ == 0; });
    std::vector<int> taken(finished_.begin(), finished_.end());
    finished_.clear();
    return taken;
}

bool FleetRun::done()
{
    std::lock_guard lock(mutex_);
    return workersLeft_ == 0 && finished_.empty();
}

DeviceResult FleetRun::runDevice(const DeviceEntry& entry, std::stop_token stop) const
{
    using device::Failure;
    const Clock::time_point started = Clock::now();
    const device::Credentials credentials{entry.user.isEmpty() ? settings_.user : entry.user,
                                          settings_.password, settings_.netrcFile};
    // Its own client: its own transfer handle and cookies, as the window has one.
    platform::HttpClient http(binding_);
    DeviceResult result;
    result.commands = settings_.command == Command::SetMode ? 2 * settings_.rounds : 0;
    for (;;) {
        ++result.attempts;
        result.stage = DeviceResult::Stage::Login;
        result.sent = 0;
        result.failedCommand = 0;
        const device::LoginOutcome login
            = device::LoginToDevice(binding_, entry.address, credentials);
        if (!login.ok()) {
            result.failure = login.failure;
            result.detail = login.detail;
            result.transport = login.transport;
        } else if (settings_.command == Command::Login) {
            result.failure = Failure::None;
        } else {
            result.stage = DeviceResult::Stage::Commands;
            const device::ModeOutcome mode = device::RunModeRounds(
                settings_.rounds, http, login.session, settings_.irCut, stop);
            result.failure = mode.failure;
            result.detail = mode.detail;
            result.transport = mode.transport;
            result.sent = mode.sent;
            result.failedCommand = mode.failedCommand;
            // A device may echo what it was sent; its identifier stays unseen.
            if (!login.session.SessionId.isEmpty())
                result.detail.replace(login.session.SessionId, QLatin1String(kMasked));
        }
        if (!settings_.password.isEmpty())
            result.detail.replace(settings_.password, QLatin1String(kMasked));
        // Only a transport failure may pass: a refusal or a wrong reply would
        // come again, and a retry is the whole sequence from the login on.
        if (result.failure != Failure::Transport || result.attempts > settings_.retries
            || !PauseBeforeRetry(settings_.retryPause, stop))
            break;
    }
    if (result.failure == Failure::None) {
        result.stage = DeviceResult::Stage::None;
        result.status = DeviceResult::Status::Ok;
    } else {
        result.status = DeviceResult::Status::Failed;
    }
    result.elapsedMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return result;
}

} // namespace penrova::cli
