// The reference for a fleet: what penrova-cli set-mode does, written as
// plainly as libcurl allows: one thread, the multi interface driven by
// epoll (curl_multi_socket_action), a bounded window of devices in flight,
// each device its own easy handle; the Digest login, then ROUNDS rounds of
// the low and the high command, each a POST over a new connection with
// Penrova's header lines and bodies, and a 10 ms pause (a timer) after each.
// Options are set once a phase, not once a request, so no client on libcurl
// does less.
//
// Usage: bench-multi-reference JOBS ROUNDS USER PASSWORD_FILE LOW_BODY HIGH_BODY DEVICES_FILE
// Prints "devices D ok K"; exits 0 when every device was done.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct Device {
    std::string address;
    std::string loginUrl;
    std::string commandUrl;
    CURL* easy = nullptr;
    CURLSH* dns = nullptr; // its own: the multi handle's shared one is walked at every connect
    curl_slist* headers = nullptr;
    std::string session;
    std::string reply;
    int step = -1; // -1 login, then 0 .. 2 * rounds - 1 the commands
    bool pausing = false;
    bool ok = false;
};

struct Timer {
    Clock::time_point when;
    Device* device;
    bool operator>(const Timer& other) const { return when > other.when; }
};

struct Run {
    CURLM* multi = nullptr;
    int epoll = -1;
    std::optional<Clock::time_point> curlDue;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
    std::string userpwd;
    std::string low, high;
    int rounds = 0;
    int inFlight = 0;
    int ok = 0;
};

size_t Append(char* data, size_t size, size_t count, void* device)
{
    static_cast<Device*>(device)->reply.append(data, size * count);
    return size * count;
}

size_t Header(char* data, size_t size, size_t count, void* device)
{
    const size_t length = size * count;
    if (length > 11 && std::memcmp(data, "Session-Id:", 11) == 0) {
        std::string value(data + 11, length - 11);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        while (!value.empty()
               && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        static_cast<Device*>(device)->session = value;
    }
    return length;
}

int OnSocket(CURL*, curl_socket_t socket, int what, void* userp, void* known)
{
    Run& run = *static_cast<Run*>(userp);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(run.epoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    event.events = (what & CURL_POLL_IN ? uint32_t(EPOLLIN) : 0u)
                   | (what & CURL_POLL_OUT ? uint32_t(EPOLLOUT) : 0u);
    if (known) {
        epoll_ctl(run.epoll, EPOLL_CTL_MOD, socket, &event);
    } else {
        epoll_ctl(run.epoll, EPOLL_CTL_ADD, socket, &event);
        curl_multi_assign(run.multi, socket, &run);
    }
    return 0;
}

int OnTimer(CURLM*, long ms, void* userp)
{
    Run& run = *static_cast<Run*>(userp);
    if (ms < 0)
        run.curlDue.reset();
    else
        run.curlDue = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
}

void StartLogin(Run& run, Device& device)
{
    CURL* easy = device.easy;
    curl_easy_setopt(easy, CURLOPT_URL, device.loginUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl_easy_setopt(easy, CURLOPT_USERPWD, run.userpwd.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &device);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &device);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &device);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SHARE, device.dns);
    curl_multi_add_handle(run.multi, easy);
}

// Once a session: the command options, every one but the body.
void SetUpCommands(Run& run, Device& device)
{
    CURL* easy = device.easy;
    curl_easy_reset(easy);
    const std::string lines[] = {
        "Host:",
        "Connection: keep-alive",
        "Content-Type: application/json",
        "Content-Length: " + std::to_string(run.low.size()),
        "Session-Id: " + device.session,
        "Host: " + device.address,
        "Accept: application/json",
        "Accept-Encoding: identity",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    };
    for (const std::string& line : lines)
        device.headers = curl_slist_append(device.headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, device.commandUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, device.headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(run.low.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &device);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &device);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SHARE, device.dns);
}

void StartCommand(Run& run, Device& device)
{
    device.reply.clear();
    const std::string& body = device.step % 2 == 0 ? run.low : run.high;
    curl_easy_setopt(device.easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_multi_add_handle(run.multi, device.easy);
}

void Finish(Run& run, Device& device, bool ok)
{
    device.ok = ok;
    run.ok += ok ? 1 : 0;
    --run.inFlight;
    curl_easy_cleanup(device.easy);
    curl_share_cleanup(device.dns);
    curl_slist_free_all(device.headers);
    device.easy = nullptr;
    device.headers = nullptr;
    std::string().swap(device.reply);
}

void Ended(Run& run, Device& device, CURLcode code)
{
    long status = 0;
    curl_easy_getinfo(device.easy, CURLINFO_RESPONSE_CODE, &status);
    if (device.step < 0) {
        if (code != CURLE_OK || status < 200 || status > 299 || device.session.empty())
            return Finish(run, device, false);
        SetUpCommands(run, device);
        device.step = 0;
        return StartCommand(run, device);
    }
    const bool good = code == CURLE_OK && status >= 200 && status <= 299
                      && device.reply.find("status:ok") != std::string::npos;
    if (!good)
        return Finish(run, device, false);
    device.pausing = true;
    run.timers.push({Clock::now() + std::chrono::milliseconds(10), &device});
}

void Paused(Run& run, Device& device)
{
    device.pausing = false;
    if (++device.step == 2 * run.rounds)
        return Finish(run, device, true);
    StartCommand(run, device);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s JOBS ROUNDS USER PASSWORD_FILE LOW_BODY HIGH_BODY DEVICES_FILE\n",
                     argv[0]);
        return 2;
    }
    Run run;
    const int jobs = std::atoi(argv[1]);
    run.rounds = std::atoi(argv[2]);
    std::string password = ReadFile(argv[4]);
    password = password.substr(0, password.find('\n'));
    run.userpwd = std::string(argv[3]) + ':' + password;
    run.low = ReadFile(argv[5]);
    run.high = ReadFile(argv[6]);
    std::vector<Device> devices;
    {
        std::ifstream list(argv[7]);
        for (std::string line; std::getline(list, line);) {
            if (line.empty())
                continue;
            Device device;
            device.address = line;
            device.commandUrl = "http://" + line + "/cgi-bin/web.cgi";
            device.loginUrl = device.commandUrl + "?mod=session&cmd=login";
            devices.push_back(std::move(device));
        }
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    run.multi = curl_multi_init();
    run.epoll = epoll_create1(EPOLL_CLOEXEC);
    curl_multi_setopt(run.multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(run.multi, CURLMOPT_SOCKETDATA, &run);
    curl_multi_setopt(run.multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(run.multi, CURLMOPT_TIMERDATA, &run);

    std::size_t next = 0;
    std::vector<epoll_event> events(256);
    for (;;) {
        while (run.inFlight < jobs && next < devices.size()) {
            Device& device = devices[next++];
            device.easy = curl_easy_init();
            device.dns = curl_share_init();
            curl_share_setopt(device.dns, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            ++run.inFlight;
            StartLogin(run, device);
        }
        if (run.inFlight == 0)
            break;
        std::optional<Clock::time_point> until = run.curlDue;
        if (!run.timers.empty() && (!until || run.timers.top().when < *until))
            until = run.timers.top().when;
        timespec timeout{};
        if (until) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::max(*until - Clock::now(), Clock::duration::zero()))
                                .count();
            timeout = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        }
        const int ready = epoll_pwait2(run.epoll, events.data(), int(events.size()),
                                       until ? &timeout : nullptr, nullptr);
        int running = 0;
        for (int i = 0; i < ready; ++i) {
            const int flags = (events[i].events & EPOLLIN ? CURL_CSELECT_IN : 0)
                              | (events[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0)
                              | (events[i].events & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(run.multi, events[i].data.fd, flags, &running);
        }
        if (run.curlDue && *run.curlDue <= Clock::now()) {
            run.curlDue.reset();
            curl_multi_socket_action(run.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(run.multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Device* device = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &device);
            const CURLcode code = message->data.result;
            curl_multi_remove_handle(run.multi, message->easy_handle);
            Ended(run, *device, code);
        }
        const Clock::time_point now = Clock::now();
        while (!run.timers.empty() && run.timers.top().when <= now) {
            Device* device = run.timers.top().device;
            run.timers.pop();
            Paused(run, *device);
        }
    }
    curl_multi_cleanup(run.multi);
    close(run.epoll);
    std::printf("devices %zu ok %d\n", devices.size(), run.ok);
    return run.ok == int(devices.size()) ? 0 : 1;
}
