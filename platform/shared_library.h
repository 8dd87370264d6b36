#pragma once

#include <string>

namespace penrova::platform {

// A library loaded by file name with the system's search order. Move-only;
// unloading happens only when the owner is destroyed.
class SharedLibrary {
public:
    SharedLibrary() = default;
    explicit SharedLibrary(const std::string& fileName);
    ~SharedLibrary();

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Why a library could not be loaded: it is not there, or this host had
    // no memory to map it (which installing it again would not cure).
    enum class Failure { None, NotFound, NoMemory, Other };

    bool isLoaded() const { return handle_ != nullptr; }
    Failure failure() const { return failure_; }
    // The system loader's own words for the failure; empty when loaded.
    const std::string& error() const { return error_; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    Failure failure_ = Failure::None;
    std::string error_;
};

} // namespace penrova::platform
