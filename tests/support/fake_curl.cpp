#include "tests/support/fake_curl.h"

#include <QUrl>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

namespace penrova::test {

using Clock = std::chrono::steady_clock;

namespace {

struct Easy {
    QByteArray url;
    const char* postFields = nullptr;
    long postSize = -1;
    curl_write_callback write = nullptr;
    void* writeData = nullptr;
    curl_write_callback header = nullptr;
    void* headerData = nullptr;
    void* privateData = nullptr;
    // Of the transfer under way or just ended.
    FakeReply reply;
    long requestSize = 0;
    curl_off_t uploaded = 0;
    long status = 0;
    bool connected = false;
    long osErrno = 0;
};

struct Transfer {
    Easy* easy;
    Clock::time_point due;
    QByteArray device;
    std::size_t request; // its place in State::byDevice[device]
};

} // namespace

struct FakeCurl::State {
    Script script;
    platform::LoopTime* time = nullptr;
    QHash<QByteArray, std::vector<FakeRequest>> byDevice;
    std::vector<Transfer> running;
    std::deque<CURLMsg> done;
    CURLMsg current{};
    curl_multi_timer_callback timer = nullptr;
    void* timerData = nullptr;
    curl_socket_callback socket = nullptr;
    void* socketData = nullptr;
    int mostAtOnce = 0;
    int handles = 0;
    int mostHandles = -1; // none: no limit
};

namespace {

FakeCurl::State* state = nullptr;

QByteArray HostPort(const QByteArray& url)
{
    const QUrl parsed(QString::fromLatin1(url));
    return parsed.authority().toLatin1();
}

void ArmTimer(CURLM* multi)
{
    if (!state->timer)
        return;
    long ms = -1;
    const Clock::time_point now = state->time->Now();
    for (const Transfer& transfer : state->running) {
        if (transfer.easy->reply.never)
            continue;
        // Rounded up, as a wait that ends short of a transfer's end would
        // find nothing due, and a clock that moves only with waits never would.
        const long left = long(std::max<Clock::rep>(
            0, std::chrono::ceil<std::chrono::milliseconds>(transfer.due - now).count()));
        ms = ms < 0 ? left : std::min(ms, left);
    }
    state->timer(multi, ms, state->timerData);
}

void Deliver(Easy& easy)
{
    const FakeReply& reply = easy.reply;
    easy.connected = reply.connected;
    easy.osErrno = reply.osErrno;
    if (!reply.connected)
        return;
    easy.requestSize = 100;
    easy.uploaded = easy.postFields ? easy.postSize : 0;
    if (reply.code != CURLE_OK)
        return;
    easy.status = reply.status;
    const QByteArray head
        = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n" + reply.headers + "\r\n";
    qsizetype start = 0;
    while (start < head.size() && easy.header) {
        const qsizetype end = head.indexOf('\n', start) + 1;
        QByteArray line = head.mid(start, end - start);
        easy.header(line.data(), 1, size_t(line.size()), easy.headerData);
        start = end;
    }
    if (!reply.body.isEmpty() && easy.write) {
        QByteArray body = reply.body;
        easy.write(body.data(), 1, size_t(body.size()), easy.writeData);
    }
}

CURL* EasyInit()
{
    if (state->mostHandles >= 0 && state->handles >= state->mostHandles)
        return nullptr;
    ++state->handles;
    return new Easy;
}

void EasyCleanup(CURL* handle)
{
    if (handle)
        --state->handles;
    delete static_cast<Easy*>(handle);
}

void EasyReset(CURL* handle)
{
    *static_cast<Easy*>(handle) = Easy();
}

CURLcode EasySetopt(CURL* handle, CURLoption option, ...)
{
    auto& easy = *static_cast<Easy*>(handle);
    va_list arguments;
    va_start(arguments, option);
    switch (option) {
    case CURLOPT_URL:
        easy.url = va_arg(arguments, const char*);
        break;
    case CURLOPT_POSTFIELDS:
        easy.postFields = va_arg(arguments, const char*);
        break;
    case CURLOPT_POSTFIELDSIZE:
        easy.postSize = va_arg(arguments, long);
        break;
    case CURLOPT_WRITEFUNCTION:
        easy.write = va_arg(arguments, curl_write_callback);
        break;
    case CURLOPT_WRITEDATA:
        easy.writeData = va_arg(arguments, void*);
        break;
    case CURLOPT_HEADERFUNCTION:
        easy.header = va_arg(arguments, curl_write_callback);
        break;
    case CURLOPT_HEADERDATA:
        easy.headerData = va_arg(arguments, void*);
        break;
    case CURLOPT_PRIVATE:
        easy.privateData = va_arg(arguments, void*);
        break;
    default:
        break; // the rest shape bytes on a wire there is none of
    }
    va_end(arguments);
    return CURLE_OK;
}

CURLcode EasyGetinfo(CURL* handle, CURLINFO info, ...)
{
    auto& easy = *static_cast<Easy*>(handle);
    va_list arguments;
    va_start(arguments, info);
    switch (info) {
    case CURLINFO_RESPONSE_CODE:
        *va_arg(arguments, long*) = easy.status;
        break;
    case CURLINFO_REQUEST_SIZE:
        *va_arg(arguments, long*) = easy.requestSize;
        break;
    case CURLINFO_OS_ERRNO:
        *va_arg(arguments, long*) = easy.osErrno;
        break;
    case CURLINFO_CONNECT_TIME_T:
        *va_arg(arguments, curl_off_t*) = easy.connected ? 1 : 0;
        break;
    case CURLINFO_SIZE_UPLOAD_T:
        *va_arg(arguments, curl_off_t*) = easy.uploaded;
        break;
    case CURLINFO_PRIVATE:
        *va_arg(arguments, void**) = easy.privateData;
        break;
    case CURLINFO_CONTENT_TYPE:
    case CURLINFO_PRIMARY_IP:
        *va_arg(arguments, const char**) = nullptr;
        break;
    default:
        break;
    }
    va_end(arguments);
    return CURLE_OK;
}

CURLcode EasyPerform(CURL*)
{
    return CURLE_FAILED_INIT; // only the multi interface is played
}

const char* EasyStrerror(CURLcode)
{
    return "fake transfer failed";
}

CURLcode GlobalInit(long)
{
    return CURLE_OK;
}

curl_slist* SlistAppend(curl_slist* list, const char* text)
{
    auto* item = static_cast<curl_slist*>(std::malloc(sizeof(curl_slist)));
    item->data = ::strdup(text);
    item->next = nullptr;
    if (!list)
        return item;
    curl_slist* last = list;
    while (last->next)
        last = last->next;
    last->next = item;
    return list;
}

void SlistFreeAll(curl_slist* list)
{
    while (list) {
        curl_slist* next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

int multiTag = 0;
int shareTag = 0;

CURLM* MultiInit()
{
    return &multiTag;
}

CURLMcode MultiCleanup(CURLM*)
{
    return CURLM_OK;
}

CURLMcode MultiSetopt(CURLM*, CURLMoption option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    switch (option) {
    case CURLMOPT_TIMERFUNCTION:
        state->timer = va_arg(arguments, curl_multi_timer_callback);
        break;
    case CURLMOPT_SOCKETFUNCTION:
        state->socket = va_arg(arguments, curl_socket_callback);
        break;
    case CURLMOPT_TIMERDATA:
    case CURLMOPT_SOCKETDATA:
        (option == CURLMOPT_TIMERDATA ? state->timerData : state->socketData)
            = va_arg(arguments, void*);
        break;
    default:
        break;
    }
    va_end(arguments);
    return CURLM_OK;
}

CURLMcode MultiAdd(CURLM* multi, CURL* handle)
{
    auto* easy = static_cast<Easy*>(handle);
    FakeRequest request;
    request.url = easy->url;
    request.post = easy->postFields != nullptr;
    if (request.post)
        request.body = QByteArray(easy->postFields, easy->postSize);
    request.started = state->time->Now();
    const QByteArray device = HostPort(easy->url);
    std::vector<FakeRequest>& requests = state->byDevice[device];
    easy->reply = state->script(device, request, int(requests.size()));
    easy->status = 0;
    easy->connected = easy->reply.connected; // at once, as on a loopback
    easy->requestSize = 0;
    easy->uploaded = 0;
    easy->osErrno = 0;
    if (easy->reply.notTaken) {
        request.taken = false;
        request.ended = request.started;
        requests.push_back(request);
        return CURLM_OUT_OF_MEMORY;
    }
    requests.push_back(request);
    state->running.push_back(
        {easy, request.started + easy->reply.after, device, requests.size() - 1});
    state->mostAtOnce = std::max(state->mostAtOnce, int(state->running.size()));
    if (easy->reply.unwatchable && state->socket) {
        // Far past any descriptor this process has open.
        constexpr curl_socket_t kNoSuchSocket = 1 << 20;
        state->socket(easy, kNoSuchSocket, CURL_POLL_IN, state->socketData, nullptr);
    }
    ArmTimer(multi);
    return CURLM_OK;
}

CURLMcode MultiRemove(CURLM*, CURL* handle)
{
    const auto running = std::find_if(state->running.begin(), state->running.end(),
                                      [&](const Transfer& t) { return t.easy == handle; });
    if (running != state->running.end()) {
        FakeRequest& request = state->byDevice[running->device][running->request];
        request.aborted = true;
        request.ended = state->time->Now();
        state->running.erase(running);
    }
    std::erase_if(state->done, [&](const CURLMsg& m) { return m.easy_handle == handle; });
    return CURLM_OK;
}

CURLMcode MultiSocketAction(CURLM* multi, curl_socket_t, int, int* running)
{
    const Clock::time_point now = state->time->Now();
    std::vector<Transfer> ended;
    std::erase_if(state->running, [&](const Transfer& t) {
        if (t.easy->reply.never || t.due > now)
            return false;
        ended.push_back(t);
        return true;
    });
    for (const Transfer& transfer : ended) {
        Deliver(*transfer.easy);
        state->byDevice[transfer.device][transfer.request].ended = now;
        CURLMsg message{};
        message.msg = CURLMSG_DONE;
        message.easy_handle = transfer.easy;
        message.data.result = transfer.easy->reply.code;
        state->done.push_back(message);
    }
    *running = int(state->running.size());
    ArmTimer(multi);
    return CURLM_OK;
}

CURLMsg* MultiInfoRead(CURLM*, int* left)
{
    if (state->done.empty()) {
        *left = 0;
        return nullptr;
    }
    state->current = state->done.front();
    state->done.pop_front();
    *left = int(state->done.size());
    return &state->current;
}

CURLMcode MultiAssign(CURLM*, curl_socket_t, void*)
{
    return CURLM_OK;
}

CURLMcode MultiPoll(CURLM*, curl_waitfd*, unsigned int, int, int* ready)
{
    *ready = 0;
    return CURLM_OK;
}

CURLMcode MultiPerform(CURLM*, int* running)
{
    *running = 0;
    return CURLM_OK;
}

CURLMcode MultiWakeup(CURLM*)
{
    return CURLM_OK;
}

CURLSH* ShareInit()
{
    return &shareTag;
}

CURLSHcode ShareSetopt(CURLSH*, CURLSHoption, ...)
{
    return CURLSHE_OK;
}

CURLSHcode ShareCleanup(CURLSH*)
{
    return CURLSHE_OK;
}

} // namespace

char FakeRequest::form() const
{
    if (!post)
        return 'G';
    return body.contains("\"alarm_out_high_level\":1") ? 'H' : 'L';
}

FakeCurl::FakeCurl(Script script, platform::LoopTime& time)
{
    state = new State;
    state->script = std::move(script);
    state->time = &time;
    binding_.curl_easy_init = &EasyInit;
    binding_.curl_easy_cleanup = &EasyCleanup;
    binding_.curl_easy_setopt = &EasySetopt;
    binding_.curl_easy_perform = &EasyPerform;
    binding_.curl_slist_append = &SlistAppend;
    binding_.curl_slist_free_all = &SlistFreeAll;
    binding_.curl_easy_getinfo = &EasyGetinfo;
    binding_.curl_easy_strerror = &EasyStrerror;
    binding_.curl_global_init = &GlobalInit;
    binding_.curl_easy_reset = &EasyReset;
    binding_.curl_multi_init = &MultiInit;
    binding_.curl_multi_cleanup = &MultiCleanup;
    binding_.curl_multi_setopt = &MultiSetopt;
    binding_.curl_multi_add_handle = &MultiAdd;
    binding_.curl_multi_remove_handle = &MultiRemove;
    binding_.curl_multi_socket_action = &MultiSocketAction;
    binding_.curl_multi_info_read = &MultiInfoRead;
    binding_.curl_multi_assign = &MultiAssign;
    binding_.curl_multi_poll = &MultiPoll;
    binding_.curl_multi_perform = &MultiPerform;
    binding_.curl_multi_wakeup = &MultiWakeup;
    binding_.curl_share_init = &ShareInit;
    binding_.curl_share_setopt = &ShareSetopt;
    binding_.curl_share_cleanup = &ShareCleanup;
}

FakeCurl::~FakeCurl()
{
    delete std::exchange(state, nullptr);
}

platform::LoopTime& FakeCurl::time() const
{
    return *state->time;
}

std::vector<FakeRequest> FakeCurl::requests(const QByteArray& hostPort) const
{
    return state->byDevice.value(hostPort);
}

QByteArray FakeCurl::forms(const QByteArray& hostPort) const
{
    QByteArray forms;
    for (const FakeRequest& request : state->byDevice.value(hostPort))
        forms += request.form();
    return forms;
}

int FakeCurl::mostAtOnce() const
{
    return state->mostAtOnce;
}

int FakeCurl::stillAdded() const
{
    return int(state->running.size());
}

void FakeCurl::LimitHandles(int most)
{
    state->mostHandles = most;
}

FakeReply LoginOk()
{
    FakeReply reply;
    reply.headers = "Session-Id: 0123456789abcdef\r\n";
    return reply;
}

FakeReply CommandOk()
{
    FakeReply reply;
    reply.body = R"({"mod":"hardware_config","cmd":"set","result":"status:ok"})";
    return reply;
}

} // namespace penrova::test
