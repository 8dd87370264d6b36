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

    bool isLoaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

} // namespace penrova::platform
