#pragma once

// libcurl bound at run time: its headers give the types, the library itself is
// looked up by file name so the executable never links it.

#include "platform/shared_library.h"

#include <QByteArray>

// The type-checking macros would capture calls through our looked-up pointers.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <string>

namespace penrova::platform {

// libcurl's file name on this system ("libcurl.so.4", "libcurl.dll"): it
// comes with the system's SharedLibrary.
extern const char* const kCurlLibraryName;

// The loaded library and the entry points Penrova calls. Filled once; the
// library stays resident for the rest of the process.
struct TransportBinding {
    SharedLibrary library;
    decltype(&::curl_easy_init) curl_easy_init = nullptr;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
    decltype(&::curl_slist_append) curl_slist_append = nullptr;
    decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
    decltype(&::curl_global_init) curl_global_init = nullptr;
    decltype(&::curl_easy_reset) curl_easy_reset = nullptr;
    // The multi interface: many transfers driven by one event loop.
    decltype(&::curl_multi_init) curl_multi_init = nullptr;
    decltype(&::curl_multi_cleanup) curl_multi_cleanup = nullptr;
    decltype(&::curl_multi_setopt) curl_multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) curl_multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) curl_multi_remove_handle = nullptr;
    decltype(&::curl_multi_socket_action) curl_multi_socket_action = nullptr;
    decltype(&::curl_multi_info_read) curl_multi_info_read = nullptr;
    decltype(&::curl_multi_assign) curl_multi_assign = nullptr;
    decltype(&::curl_multi_poll) curl_multi_poll = nullptr;
    decltype(&::curl_multi_perform) curl_multi_perform = nullptr;
    decltype(&::curl_multi_wakeup) curl_multi_wakeup = nullptr;
    decltype(&::curl_share_init) curl_share_init = nullptr;
    decltype(&::curl_share_setopt) curl_share_setopt = nullptr;
    decltype(&::curl_share_cleanup) curl_share_cleanup = nullptr;

    // Loads fileName and looks up every entry point; true when all were found.
    bool bind(const std::string& fileName);
    bool isComplete() const;
};

// One transfer handle. Options are set through typed calls because the
// looked-up curl_easy_setopt is variadic and checks nothing.
class CurlEasy {
public:
    explicit CurlEasy(const TransportBinding& binding);
    ~CurlEasy();
    CurlEasy(CurlEasy&& other) noexcept;
    CurlEasy& operator=(CurlEasy&&) = delete;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }

    CURLcode set(CURLoption option, long value);
    CURLcode set(CURLoption option, const char* value);
    CURLcode set(CURLoption option, void* value);
    CURLcode set(CURLoption option, curl_write_callback value);
    CURLcode set(CURLoption option, curl_opensocket_callback value);
    CURLcode set(CURLoption option, curl_sockopt_callback value);
    CURLcode set(CURLoption option, curl_slist* value);
    CURLcode perform();
    long responseCode() const;
    const char* contentType() const;
    // Microseconds from the start until the connection was made; 0 when none was.
    curl_off_t connectTimeUs() const;
    // errno of the last failed connect or socket call; 0 when none failed.
    long osErrno() const;
    // The numeric address of the last connection; empty when none was made.
    QByteArray primaryAddress() const;
    const char* describe(CURLcode code) const;
    // Forgets every option set, keeping the handle and its caches.
    void resetOptions();
    // Releases the handle (and so its connection) now rather than at scope end.
    void release();
    CURL* get() const { return handle_; }
    const TransportBinding& binding() const { return *binding_; }
    // The request's bytes sent so far: headers, and body.
    curl_off_t requestBytes() const;
    curl_off_t uploadedBytes() const;

private:
    template <typename T> T info(CURLINFO what) const;

    const TransportBinding* binding_;
    CURL* handle_;
};

// A handle's own store of host names looked up. libcurl's multi handle
// otherwise keeps one for all its transfers and walks all of it before every
// connection: with thousands of devices that walk costs more than the
// requests themselves.
class CurlDnsCache {
public:
    explicit CurlDnsCache(const TransportBinding& binding);
    ~CurlDnsCache();
    CurlDnsCache(const CurlDnsCache&) = delete;
    CurlDnsCache& operator=(const CurlDnsCache&) = delete;

    CURLSH* get() const { return share_; }

private:
    const TransportBinding& binding_;
    CURLSH* share_ = nullptr;
};

// A custom header list owned for the life of one request.
class CurlHeaderList {
public:
    explicit CurlHeaderList(const TransportBinding& binding)
        : binding_(&binding)
    {
    }
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not copy the line.
    bool append(const char* line);
    curl_slist* get() const { return list_; }

private:
    const TransportBinding* binding_;
    curl_slist* list_ = nullptr;
};

} // namespace penrova::platform
