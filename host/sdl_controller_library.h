#pragma once
// Game controllers through SDL2, loaded at run time from the program's own folder: controllers
// are opened as they appear, each under a stable device key, and read by polling with SDL's
// events switched off. A missing or unsuitable library just means no SDL controllers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/device_slots.h"
#include "host/xinput_library.h"
#include "platform/shared_library.h"

namespace zvk::host {

/// The file loaded from the program's folder; the build places the system's SDL2 there.
inline constexpr std::string_view sdl_library_file = "libSDL2-2.0.so.0";
inline constexpr std::uint64_t sdl_load_retry_ms = 2000;
inline constexpr std::uint64_t sdl_scan_period_ms = 500;
inline constexpr std::size_t sdl_open_controller_limit = 16;
inline constexpr std::size_t sdl_text_byte_limit = 4096;

/// "sdl:" and 64 lower-case hexadecimal digits of the SHA-256 of the identity text's bytes.
std::string hash_device_identity(std::string_view identity);

class SdlControllerLibrary {
public:
    using TickClock = std::uint64_t (*)() noexcept;

    /// `xinput` decides whether Xbox-type pads are left to XInput; null: the process's own.
    explicit SdlControllerLibrary(TickClock now_ms = &steady_tick_ms, const XInputLibrary* xinput = nullptr);
    ~SdlControllerLibrary();
    SdlControllerLibrary(const SdlControllerLibrary&) = delete;
    SdlControllerLibrary& operator=(const SdlControllerLibrary&) = delete;

    /// Makes the library ready from `folder` (an absolute path); true when ready. A failed folder
    /// is tried again after 2,000 ms, another folder at once.
    bool load_sdl2_game_controllers(std::string_view folder);
    void unload_sdl2_game_controllers();
    /// One entry per attached open controller, in the order they were opened; new controllers
    /// are looked for at most every 500 ms. Empty while not ready.
    std::vector<DeviceSlot> refresh_sdl_controllers();

    bool ready() const noexcept { return m_ready; }
    /// "<pid>:<high>:<low>" of the system time at construction: what makes a key that has nothing
    /// lasting to go by unique to this process.
    const std::string& session_text() const noexcept { return m_session_text; }

private:
    struct EntryPoints;
    struct OpenController {
        std::int32_t instance = -1;
        void* handle = nullptr;
        std::string key;
        std::string name;
        bool session_only = false;
        std::int32_t kind = 0;
    };

    void scan();
    bool xbox_pads_read_by_xinput() const;

    TickClock m_now_ms;
    const XInputLibrary* m_xinput;
    std::string m_session_text;
    std::optional<platform::SharedLibrary> m_module;
    std::unique_ptr<EntryPoints> m_entry;
    bool m_ready = false;
    int m_saved_controller_events = 0;
    int m_saved_joystick_events = 0;
    std::string m_last_folder;
    std::uint64_t m_retry_at = 0;
    std::uint64_t m_next_scan_at = 0;
    std::vector<OpenController> m_open;
    std::set<std::int32_t> m_ignored;   // instances that are no game controller or belong to XInput
};

}  // namespace zvk::host
