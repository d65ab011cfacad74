#pragma once
// Libraries loaded at run time: opened by path, asked for entry points by name, closed by their
// owner. Nothing of the loaded library is visible to other libraries of the process.

#include <optional>
#include <string>
#include <string_view>

namespace zvk::platform {

class SharedLibrary {
public:
    /// Resolves every symbol at once; a path without a separator is looked up the system's way.
    static std::optional<SharedLibrary> open(const std::string& path);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    /// The address of `name`, null when the library does not export it.
    void* symbol(const char* name) const noexcept;
    /// Leaves the library loaded for the rest of the process.
    void keep_loaded() noexcept;

private:
    explicit SharedLibrary(void* handle) noexcept : m_handle(handle) {}
    void close() noexcept;
    void* m_handle = nullptr;
};

/// Leaves every library loaded now whose file name contains `name_part` loaded for the rest of
/// the process, whoever opened it.
void keep_loaded_libraries_named(std::string_view name_part) noexcept;

/// The folder of the running program, without the separators before the program's name; empty
/// when the program's path cannot be read or needs 32,768 bytes or more.
std::string executable_folder();

}  // namespace zvk::platform
