#include "platform/shared_library.h"

#include "platform/curl_library.h"

#include <QString>

#include <windows.h>

#include <string>
#include <utility>

namespace penrova::platform {

// As Windows builds of libcurl name it; it ships beside the executable.
const char* const kCurlLibraryName = "libcurl.dll";

namespace {

HMODULE Module(void* handle)
{
    return static_cast<HMODULE>(handle);
}

HMODULE Load(const std::string& fileName)
{
    const std::wstring name = QString::fromUtf8(fileName).toStdWString();
    // The application's folder and the system folders only: a bare name never
    // resolves to a copy planted in the working directory or on PATH.
    HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module)
        return nullptr;
    // Pinned: the library stays in memory until the process ends, even after its
    // handle is released, so code it handed out never dangles.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(module), &pinned);
    return module;
}

// The loader's own words for error, in the system's language.
std::string Words(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (!text)
        return "error " + std::to_string(error);
    const std::string words = QString::fromWCharArray(text, int(length)).trimmed().toStdString();
    ::LocalFree(text);
    return words;
}

SharedLibrary::Failure FailureOf(DWORD error)
{
    switch (error) {
    case ERROR_MOD_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SharedLibrary::Failure::NotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return SharedLibrary::Failure::NoMemory;
    default:
        return SharedLibrary::Failure::Other;
    }
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& fileName)
    : handle_(Load(fileName))
{
    if (handle_)
        return;
    const DWORD error = ::GetLastError();
    failure_ = FailureOf(error);
    error_ = Words(error);
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::FreeLibrary(Module(handle_));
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
            ::FreeLibrary(Module(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        failure_ = std::exchange(other.failure_, Failure::None);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? reinterpret_cast<void*>(::GetProcAddress(Module(handle_), name)) : nullptr;
}

} // namespace penrova::platform
