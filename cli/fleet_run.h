#pragma once

// Many devices at once: worker threads take devices from a shared queue, and
// each device gets its own login, HTTP client, cookies and transfer handles,
// exactly as the window would work with it.

#include "cli/options.h"
#include "device/outcome.h"
#include "platform/curl_library.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace penrova::cli {

inline constexpr std::chrono::seconds kRetryPause{1};
// What stands for a session identifier or a password wherever one would show.
inline constexpr const char* kMasked = "********";

struct DeviceResult {
    enum class Status { NotStarted, Ok, Failed };
    enum class Stage { None, Login, Commands };

    Status status = Status::NotStarted;
    device::Failure failure = device::Failure::None;
    Stage stage = Stage::None;           // where the failure came
    QString detail;                      // libcurl's text, a status line or a reply; no session id
    platform::TransportResult transport; // of the exchange that failed
    int commands = 0;                    // of the mode
    int sent = 0;                        // of the last attempt
    int failedCommand = 0;               // 1-based, of the last attempt
    int attempts = 0;
    qint64 elapsedMs = 0;
};

struct RunSettings {
    Command command = Command::SetMode;
    int rounds = 0;
    bool irCut = false;
    QString user;
    QString password;
    QString netrcFile;
    int jobs = 1;
    int retries = 0;
    std::chrono::milliseconds retryPause = kRetryPause;
};

class FleetRun {
public:
    // binding is bound and stays so; devices and settings are only read.
    FleetRun(const platform::TransportBinding& binding, const RunSettings& settings,
             const QList<DeviceEntry>& devices);
    ~FleetRun(); // asks the workers to stop and joins them

    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    void start();
    // No device starts after this; running ones end their current exchange.
    void requestStop() { stop_.request_stop(); }

    // Waits up to `wait` for devices to finish and returns their indices, in
    // the order they finished. result(i) is safe to read once i came back here.
    std::vector<int> takeFinished(std::chrono::milliseconds wait);
    const DeviceResult& result(int index) const { return results_[size_t(index)]; }

    // True once every worker has returned and takeFinished has handed out all
    // they finished; the devices never handed out were never started.
    bool done();
    int running() const { return running_.load(); }

private:
    void work(std::stop_token stop);
    DeviceResult runDevice(const DeviceEntry& entry, std::stop_token stop) const;

    const platform::TransportBinding& binding_;
    const RunSettings settings_;
    const QList<DeviceEntry> devices_;

    std::stop_source stop_;
    std::atomic<int> next_{0};
    std::atomic<int> running_{0};

    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::vector<DeviceResult> results_; // one per device; written by its worker before it is queued
    std::deque<int> finished_;
    int workersLeft_ = 0;

    std::vector<std::jthread> workers_;
};

} // namespace penrova::cli
