#include "platform/shared_library.h"

#include "platform/curl_library.h"

#include <QByteArrayView>

#include <dlfcn.h>

#include <cerrno>
#include <utility>

namespace penrova::platform {

// The soname: the run-time package provides it, the -dev package the bare .so.
const char* const kCurlLibraryName = "libcurl.so.4";

namespace {

// dlopen tells why only in words: a file it could not find is missing
// ("cannot open shared object file: No such file or directory"); a segment
// it could not map, or memory it could not have, is this host's want
// ("libcrypto.so.3: failed to map segment from shared object").
SharedLibrary::Failure FailureOf(QByteArrayView words, int error)
{
    if (words.contains("No such file"))
        return SharedLibrary::Failure::NotFound;
    if (words.contains("failed to map segment") || words.contains("Cannot allocate memory")
        || error == ENOMEM)
        return SharedLibrary::Failure::NoMemory;
    return SharedLibrary::Failure::Other;
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& fileName)
{
    errno = 0;
    // RTLD_NODELETE: a bound library stays in memory until the process ends, even
    // after its handle is released, so code it handed out never dangles.
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_)
        return;
    const int error = errno;
    const char* words = dlerror();
    error_ = words ? words : "";
    failure_ = FailureOf(QByteArrayView(error_.data(), qsizetype(error_.size())), error);
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
    , failure_(std::exchange(other.failure_, Failure::None))
    , error_(std::move(other.error_))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        failure_ = std::exchange(other.failure_, Failure::None);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

} // namespace penrova::platform
