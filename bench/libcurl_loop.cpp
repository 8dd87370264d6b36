// The reference for one command: libcurl linked directly and called in a
// tight loop, so no client built on libcurl can do better. Each request is
// what Penrova sends: a POST over a new connection (closed after the reply),
// HTTP/1.0, the header lines and body given, the reply read and checked for
// status:ok. One handle is reused; only the connection is new each time.
//
// Usage: bench-libcurl-loop COUNT URL BODY_FILE [HEADER_LINE ...]
// Prints the nanoseconds of each request, one a line.
#include "bench/bench_clock.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

size_t Append(char* data, size_t size, size_t count, void* sink)
{
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s COUNT URL BODY_FILE [HEADER_LINE ...]\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    std::ifstream file(argv[3], std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(file), {}};

    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_slist* headers = nullptr;
    for (int i = 4; i < argc; ++i)
        headers = curl_slist_append(headers, argv[i]);
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, argv[2]);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

    // One untimed request first, as Penrova's side is timed warm too.
    int failures = 0;
    for (int i = -1; i < count; ++i) {
        reply.clear();
        const std::int64_t start = penrova::bench::NowNs();
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const bool ok
            = result == CURLE_OK && status == 200 && reply.find("status:ok") != std::string::npos;
        const std::int64_t elapsed = penrova::bench::NowNs() - start;
        failures += ok ? 0 : 1;
        if (i >= 0)
            std::printf("%lld\n", static_cast<long long>(elapsed));
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return failures == 0 ? 0 : 1;
}
