#pragma once
// Test-only: a copy of the fake SDL2 under SDL2's file name in a folder, held open so that its
// script lasts while the program under test loads and unloads the same copy.

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/fake_sdl2/fake_sdl2.h"
#include "host/host.h"
#include "platform/shared_library.h"

namespace zvk::host::fake_sdl2 {

class FakeSdl2Copy {
public:
    /// Copies `library` into `folder` unless `folder` already holds a copy.
    FakeSdl2Copy(const std::filesystem::path& folder, const std::filesystem::path& library) {
        const std::filesystem::path copy = folder / std::string(sdl_library_file);
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(library, copy);
        m_library = platform::SharedLibrary::open(copy.string());
        if (!m_library) throw std::runtime_error("fake SDL2 does not load: " + copy.string());
        const auto entry = reinterpret_cast<Script* (*)()>(m_library->symbol("zvk_fake_sdl2_script"));
        if (entry == nullptr) throw std::runtime_error("fake SDL2 without its script");
        m_script = entry();
    }
    Script& script() const { return *m_script; }

private:
    std::optional<platform::SharedLibrary> m_library;
    Script* m_script = nullptr;
};

/// A listed, attached game controller with a GUID of bytes `first`, `first + 1`, ...
inline Device& add_controller(Script& script, int slot, std::int32_t instance, std::uint8_t first, const char* path = "",
                              const char* serial = "", const char* name = "Fake pad") {
    Device& device = script.devices[slot];
    device = Device{};
    for (int i = 0; i < 16; ++i) device.guid[i] = static_cast<std::uint8_t>(first + i);
    std::strncpy(device.path, path, sizeof device.path - 1);
    std::strncpy(device.serial, serial, sizeof device.serial - 1);
    std::strncpy(device.name, name, sizeof device.name - 1);
    device.instance = instance;
    device.listed = true;
    device.attached = true;
    device.game_controller = true;
    return device;
}

}  // namespace zvk::host::fake_sdl2
