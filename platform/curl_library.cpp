#include "platform/curl_library.h"

#include <mutex>
#include <utility>

namespace penrova::platform {

namespace {

template <typename Fn> void lookUp(const SharedLibrary& library, Fn& slot, const char* name)
{
    slot = reinterpret_cast<Fn>(library.symbol(name));
}

} // namespace

bool TransportBinding::bind(const std::string& fileName)
{
    library = SharedLibrary(fileName);
    if (!library.isLoaded())
        return false;
    lookUp(library, curl_easy_init, "curl_easy_init");
    lookUp(library, curl_easy_cleanup, "curl_easy_cleanup");
    lookUp(library, curl_easy_setopt, "curl_easy_setopt");
    lookUp(library, curl_easy_perform, "curl_easy_perform");
    lookUp(library, curl_slist_append, "curl_slist_append");
    lookUp(library, curl_slist_free_all, "curl_slist_free_all");
    lookUp(library, curl_easy_getinfo, "curl_easy_getinfo");
    lookUp(library, curl_easy_strerror, "curl_easy_strerror");
    lookUp(library, curl_global_init, "curl_global_init");
    lookUp(library, curl_easy_reset, "curl_easy_reset");
    lookUp(library, curl_multi_init, "curl_multi_init");
    lookUp(library, curl_multi_cleanup, "curl_multi_cleanup");
    lookUp(library, curl_multi_setopt, "curl_multi_setopt");
    lookUp(library, curl_multi_add_handle, "curl_multi_add_handle");
    lookUp(library, curl_multi_remove_handle, "curl_multi_remove_handle");
    lookUp(library, curl_multi_socket_action, "curl_multi_socket_action");
    lookUp(library, curl_multi_info_read, "curl_multi_info_read");
    lookUp(library, curl_multi_assign, "curl_multi_assign");
    lookUp(library, curl_multi_poll, "curl_multi_poll");
    lookUp(library, curl_multi_perform, "curl_multi_perform");
    lookUp(library, curl_multi_wakeup, "curl_multi_wakeup");
    lookUp(library, curl_share_init, "curl_share_init");
    lookUp(library, curl_share_setopt, "curl_share_setopt");
    lookUp(library, curl_share_cleanup, "curl_share_cleanup");
    if (!isComplete())
        return false;
    // Once per process; the library is never unloaded, so neither is its state.
    static std::once_flag initialised;
    std::call_once(initialised, [this] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return true;
}

bool TransportBinding::isComplete() const
{
    return curl_easy_init && curl_easy_cleanup && curl_easy_setopt && curl_easy_perform
           && curl_slist_append && curl_slist_free_all && curl_easy_getinfo && curl_easy_strerror
           && curl_global_init && curl_easy_reset && curl_multi_init && curl_multi_cleanup
           && curl_multi_setopt && curl_multi_add_handle && curl_multi_remove_handle
           && curl_multi_socket_action && curl_multi_info_read && curl_multi_assign
           && curl_multi_poll && curl_multi_perform && curl_multi_wakeup && curl_share_init
           && curl_share_setopt && curl_share_cleanup;
}

CurlEasy::CurlEasy(const TransportBinding& binding)
    : binding_(&binding)
    , handle_(binding.isComplete() ? binding.curl_easy_init() : nullptr)
{
}

CurlEasy::~CurlEasy()
{
    release();
}

CurlEasy::CurlEasy(CurlEasy&& other) noexcept
    : binding_(other.binding_)
    , handle_(std::exchange(other.handle_, nullptr))
{
}

void CurlEasy::release()
{
    if (handle_)
        binding_->curl_easy_cleanup(std::exchange(handle_, nullptr));
}

CURLcode CurlEasy::set(CURLoption option, long value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, const char* value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, void* value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, curl_opensocket_callback value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, curl_sockopt_callback value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, curl_write_callback value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::set(CURLoption option, curl_slist* value)
{
    return binding_->curl_easy_setopt(handle_, option, value);
}

CURLcode CurlEasy::perform()
{
    return binding_->curl_easy_perform(handle_);
}

template <typename T> T CurlEasy::info(CURLINFO what) const
{
    T value{};
    binding_->curl_easy_getinfo(handle_, what, &value);
    return value;
}

long CurlEasy::responseCode() const
{
    return info<long>(CURLINFO_RESPONSE_CODE);
}

const char* CurlEasy::contentType() const
{
    return info<const char*>(CURLINFO_CONTENT_TYPE);
}

curl_off_t CurlEasy::connectTimeUs() const
{
    return info<curl_off_t>(CURLINFO_CONNECT_TIME_T);
}

curl_off_t CurlEasy::requestBytes() const
{
    return info<long>(CURLINFO_REQUEST_SIZE);
}

curl_off_t CurlEasy::uploadedBytes() const
{
    return info<curl_off_t>(CURLINFO_SIZE_UPLOAD_T);
}

QByteArray CurlEasy::primaryAddress() const
{
    const char* address = info<const char*>(CURLINFO_PRIMARY_IP);
    return address ? QByteArray(address) : QByteArray();
}

long CurlEasy::osErrno() const
{
    return info<long>(CURLINFO_OS_ERRNO);
}

void CurlEasy::resetOptions()
{
    if (handle_)
        binding_->curl_easy_reset(handle_);
}

const char* CurlEasy::describe(CURLcode code) const
{
    return binding_->curl_easy_strerror(code);
}

CurlDnsCache::CurlDnsCache(const TransportBinding& binding)
    : binding_(binding)
    , share_(binding.isComplete() ? binding.curl_share_init() : nullptr)
{
    if (share_
        && binding_.curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        binding_.curl_share_cleanup(std::exchange(share_, nullptr));
    }
}

CurlDnsCache::~CurlDnsCache()
{
    if (share_)
        binding_.curl_share_cleanup(share_);
}

CurlHeaderList::~CurlHeaderList()
{
    if (list_)
        binding_->curl_slist_free_all(list_);
}

bool CurlHeaderList::append(const char* line)
{
    curl_slist* grown = binding_->curl_slist_append(list_, line);
    if (!grown)
        return false;
    list_ = grown;
    return true;
}

} // namespace penrova::platform
