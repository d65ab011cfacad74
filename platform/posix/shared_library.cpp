/*
 * Loads shared libraries and finds the program's own folder. A SharedLibrary owns one dlopen
 * handle, moves it on without copying and closes it when destroyed, unless keep_loaded let go of
 * it before.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace zvk::platform {

namespace {
constexpr std::size_t program_path_buffer = 32768;
}

std::optional<SharedLibrary> SharedLibrary::open(const std::string& path) {
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() { close(); }

void* SharedLibrary::symbol(const char* name) const noexcept {
    return m_handle == nullptr ? nullptr : dlsym(m_handle, name);
}

// Dropping the handle without dlclose leaves the library in memory, but symbol returns null from
// then on.
void SharedLibrary::keep_loaded() noexcept { m_handle = nullptr; }

void SharedLibrary::close() noexcept {
    if (m_handle != nullptr) dlclose(std::exchange(m_handle, nullptr));
}

void keep_loaded_libraries_named(std::string_view name_part) noexcept {
    struct Search {
        std::string_view part;
    } search{name_part};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::size_t slash = path.find_last_of('/');
            const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
            // The part is sought in the file name only, not in its folders. RTLD_NOLOAD loads
            // nothing new, and RTLD_NODELETE keeps the library mapped through later dlclose calls.
            if (!name.empty() && name.find(static_cast<Search*>(data)->part) != std::string_view::npos)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        &search);
}

std::string executable_folder() {
    std::array<char, program_path_buffer> buffer;
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // A full buffer may hold a cut path, so it counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t last = path.find_last_of('/');
    if (last == std::string::npos) return {};
    // For "/opt/zvk" the last slash is at 4 and end is 3, which gives "/opt".
    const std::size_t end = path.find_last_not_of('/', last);
    // A program in the root folder keeps the root.
    return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

}  // namespace zvk::platform
