#include "platform/shared_library.h"

#include "platform/curl_library.h"

#include <dlfcn.h>

#include <utility>

namespace penrova::platform {

// The soname: the run-time package provides it, the -dev package the bare .so.
const char* const kCurlLibraryName = "libcurl.so.4";

SharedLibrary::SharedLibrary(const std::string& fileName)
    // RTLD_NODELETE: a bound library stays in memory until the process ends, even
    // after its handle is released, so code it handed out never dangles.
    : handle_(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
{
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

} // namespace penrova::platform
