/*
 * Loads SDL2 at run time and reads game controllers through it by polling. Loading checks the
 * version, resolves the entry points and starts the controller subsystem; after that each refresh
 * updates SDL, drops unplugged controllers, scans for new ones when the scan period has passed and
 * copies the state of the open ones into slots. A scan leaves Xbox pads to XInput where that is
 * present and gives each controller it opens a hashed key. Unloading undoes these steps in reverse
 * and also cleans up after a load that failed half way.
 */
#include "host/sdl_controller_library.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/path.h"
#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {

namespace {

// SDL2's own values and records, as its interface fixes them.
namespace sdl {
// Filled in by SDL through a pointer, so the layout has to stay three single bytes.
struct Version {
    std::uint8_t major, minor, patch;
};
// Passed and returned by value across the library boundary, so its size has to match SDL's.
struct Guid {
    std::uint8_t data[16];
};
constexpr std::uint32_t init_game_controller = 0x2000;
constexpr int event_query = -1, event_ignore = 0;
constexpr int type_xbox_360 = 1, type_xbox_one = 2;
// 32 hexadecimal digits for the 16 bytes, and the terminator.
constexpr std::size_t guid_text_buffer = 33;
constexpr std::size_t axis_count = 6;
constexpr int joystick_limit = 128;
}  // namespace sdl

// The path functions resolved below first appeared in SDL 2.24.
constexpr std::uint8_t minimum_minor_version = 24;
constexpr std::size_t xinput_guid_byte = 14;
constexpr std::string_view xinput_path_prefix = "XInput#";
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01, the epoch of the session text's count.
constexpr std::uint64_t system_time_epoch_offset = 116'444'736'000'000'000ull;

// Copies the text, so the result does not depend on how long SDL keeps its own; null becomes an
// empty string and overlong text is cut.
std::string sdl_text(const char* text) {
    return text == nullptr ? std::string() : std::string(text, strnlen(text, sdl_text_byte_limit));
}

// Process id, then the upper and lower 32 bits of the current time in 100 ns steps since 1601,
// joined by colons. One second after the start of 1970 the count is 116,444,736,010,000,000. It
// makes the keys of controllers without path or serial differ between runs.
std::string make_session_text() {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::uint64_t ticks = system_time_epoch_offset + static_cast<std::uint64_t>(since_unix.count()) / 100;
    return std::to_string(platform::current_process_id()) + ":" + std::to_string(ticks >> 32) + ":" +
           std::to_string(ticks & 0xFFFF'FFFFu);
}

template <typename Fn>
bool resolve(const platform::SharedLibrary& library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(library.symbol(name));
    return out != nullptr;
}

}  // namespace

// Pointers into the loaded library, null while nothing is loaded. The symbols are cast without a
// type check, so each signature has to match SDL's declaration exactly.
struct SdlControllerLibrary::EntryPoints {
    void (*get_version)(sdl::Version*) = nullptr;
    int (*init_sub_system)(std::uint32_t) = nullptr;
    void (*quit_sub_system)(std::uint32_t) = nullptr;
    void (*update)() = nullptr;
    int (*num_joysticks)() = nullptr;
    int (*is_game_controller)(int) = nullptr;
    sdl::Guid (*device_guid)(int) = nullptr;
    const char* (*path_for_index)(int) = nullptr;
    std::int32_t (*device_instance_id)(int) = nullptr;
    void* (*open)(int) = nullptr;
    void (*close)(void*) = nullptr;
    void* (*get_joystick)(void*) = nullptr;
    sdl::Guid (*joystick_guid)(void*) = nullptr;
    void (*guid_string)(sdl::Guid, char*, int) = nullptr;
    int (*get_attached)(void*) = nullptr;
    const char* (*name)(void*) = nullptr;
    const char* (*path)(void*) = nullptr;
    const char* (*serial)(void*) = nullptr;
    int (*type_for_index)(int) = nullptr;
    std::uint8_t (*get_button)(void*, int) = nullptr;
    std::int16_t (*get_axis)(void*, int) = nullptr;
    int (*controller_event_state)(int) = nullptr;
    int (*joystick_event_state)(int) = nullptr;

    /// Every entry point but the version, in the order they are looked up.
    bool resolve_rest(const platform::SharedLibrary& l) {
        // Stops at the first missing symbol, which leaves the later pointers null.
        return resolve(l, "SDL_InitSubSystem", init_sub_system) && resolve(l, "SDL_QuitSubSystem", quit_sub_system) &&
               resolve(l, "SDL_GameControllerUpdate", update) && resolve(l, "SDL_NumJoysticks", num_joysticks) &&
               resolve(l, "SDL_IsGameController", is_game_controller) &&
               resolve(l, "SDL_JoystickGetDeviceGUID", device_guid) &&
               resolve(l, "SDL_GameControllerPathForIndex", path_for_index) &&
               resolve(l, "SDL_JoystickGetDeviceInstanceID", device_instance_id) &&
               resolve(l, "SDL_GameControllerOpen", open) && resolve(l, "SDL_GameControllerClose", close) &&
               resolve(l, "SDL_GameControllerGetJoystick", get_joystick) &&
               resolve(l, "SDL_JoystickGetGUID", joystick_guid) &&
               resolve(l, "SDL_JoystickGetGUIDString", guid_string) &&
               resolve(l, "SDL_GameControllerGetAttached", get_attached) &&
               resolve(l, "SDL_GameControllerName", name) && resolve(l, "SDL_GameControllerPath", path) &&
               resolve(l, "SDL_GameControllerGetSerial", serial) &&
               resolve(l, "SDL_GameControllerTypeForIndex", type_for_index) &&
               resolve(l, "SDL_GameControllerGetButton", get_button) &&
               resolve(l, "SDL_GameControllerGetAxis", get_axis) &&
               resolve(l, "SDL_GameControllerEventState", controller_event_state) &&
               resolve(l, "SDL_JoystickEventState", joystick_event_state);
    }
};

// Equal identities give equal keys, and the key has a fixed length whatever the length of the
// device path or serial.
std::string hash_device_identity(std::string_view identity) {
    return "sdl:" + diagnostics::Sha256::hex(diagnostics::Sha256::of(identity));
}

// Loads nothing yet. The session text is made once, so it stays the same for the life of this
// object. `xinput` is kept as a plain pointer and has to outlive it; null means that load_xinput()
// is asked instead.
SdlControllerLibrary::SdlControllerLibrary(TickClock now_ms, const XInputLibrary* xinput)
    : m_now_ms(now_ms), m_xinput(xinput), m_session_text(make_session_text()),
      m_entry(std::make_unique<EntryPoints>()) {}

SdlControllerLibrary::~SdlControllerLibrary() { unload_sdl2_game_controllers(); }

bool SdlControllerLibrary::load_sdl2_game_controllers(std::string_view folder) {
    // While a library is loaded the folder is not looked at; changing to another one takes an
    // unload first.
    if (m_module) return m_ready;
    // A relative folder would depend on the working directory, so only absolute ones are accepted.
    if (folder.empty() || folder.front() != '/') return false;
    const std::uint64_t now = m_now_ms();
    // The same folder has to wait out the retry time, while a different one is tried at once.
    if (folder == m_last_folder && now < m_retry_at) return false;
    m_last_folder = std::string(folder);
    // Set before the attempt, so a failure at any later step is held back as well.
    m_retry_at = now + sdl_load_retry_ms;

    m_module = platform::SharedLibrary::open(platform::join_path(folder, sdl_library_file));
    if (!m_module) return false;
    EntryPoints& e = *m_entry;
    // The version is asked for before the rest is resolved, so an unsuitable library is turned
    // away on that one entry point.
    bool usable = resolve(*m_module, "SDL_GetVersion", e.get_version);
    if (usable) {
        sdl::Version version{};
        e.get_version(&version);
        usable = version.major == 2 && version.minor >= minimum_minor_version;
    }
    // Starting the subsystem comes last: if a symbol is missing it is not started, m_ready stays
    // false and the unload below does not shut it down.
    usable = usable && e.resolve_rest(*m_module) && e.init_sub_system(sdl::init_game_controller) == 0;
    if (!usable) {
        unload_sdl2_game_controllers();
        return false;
    }
    m_ready = true;
    // Controller state is only read by polling; the states found are put back on unload.
    m_saved_controller_events = e.controller_event_state(sdl::event_query);
    m_saved_joystick_events = e.joystick_event_state(sdl::event_query);
    // With events ignored SDL does not update controllers from its event loop, so
    // refresh_sdl_controllers() has to call the update itself.
    e.controller_event_state(sdl::event_ignore);
    e.joystick_event_state(sdl::event_ignore);
    // Makes the first refresh scan at once.
    m_next_scan_at = 0;
    return true;
}

// The order matters: handles are closed while the subsystem runs, the subsystem quits while the
// library is loaded, and the pointers are cleared before the library goes. With nothing loaded it
// has no effect, so the destructor can call it unconditionally.
void SdlControllerLibrary::unload_sdl2_game_controllers() {
    EntryPoints& e = *m_entry;
    // Null when resolving stopped before this entry point.
    if (e.close != nullptr)
        for (const OpenController& controller : m_open) e.close(controller.handle);
    m_open.clear();
    m_ignored.clear();
    // Set only after a successful start, so a failed load neither restores event states it did not
    // save nor quits a subsystem it did not start.
    if (m_ready) {
        e.controller_event_state(m_saved_controller_events);
        e.joystick_event_state(m_saved_joystick_events);
        e.quit_sub_system(sdl::init_game_controller);
        m_ready = false;
    }
    e = EntryPoints{};
    m_module.reset();
}

std::vector<DeviceSlot> SdlControllerLibrary::refresh_sdl_controllers() {
    if (!m_ready) return {};
    const EntryPoints& e = *m_entry;
    e.update();
    // Closed before it leaves the list, since the list holds the only copy of the handle. A
    // controller plugged in again is opened afresh by a scan.
    std::erase_if(m_open, [&](const OpenController& controller) {
        if (e.get_attached(controller.handle) != 0) return false;
        e.close(controller.handle);
        return true;
    });
    const std::uint64_t now = m_now_ms();
    // Scanning is limited to once per period; the state of open controllers is still read on each
    // call.
    if (now >= m_next_scan_at) {
        m_next_scan_at = now + sdl_scan_period_ms;
        scan();
    }
    std::vector<DeviceSlot> slots;
    for (const OpenController& controller : m_open) {
        // Catches a controller that went away since the check above: it gets no slot now, and the
        // next call closes it.
        if (e.get_attached(controller.handle) == 0) continue;
        DeviceSlot& slot = slots.emplace_back();
        slot.key = controller.key;
        slot.name = controller.name;
        slot.connected = true;
        slot.session_only = controller.session_only;
        slot.kind = controller.kind;
        // The index is passed on as SDL's button number, so pad.buttons has to follow SDL's button
        // order.
        for (std::size_t b = 0; b < pad_button_count; ++b)
            slot.pad.buttons[b] = e.get_button(controller.handle, static_cast<int>(b)) != 0;
        // In SDL's axis order: left stick, right stick, then the two triggers.
        std::int32_t* const axes[sdl::axis_count] = {&slot.pad.lx, &slot.pad.ly, &slot.pad.rx,
                                                     &slot.pad.ry, &slot.pad.lt, &slot.pad.rt};
        for (std::size_t a = 0; a < sdl::axis_count; ++a) *axes[a] = e.get_axis(controller.handle, static_cast<int>(a));
    }
    return slots;
}

namespace {

/// SDL's controller types 1, 2 (Xbox 360, One), 3, 4 (PS3, PS4) and 7 (PS5) as button symbols.
std::int32_t button_symbols_of(int type) {
    if (type == sdl::type_xbox_360 || type == sdl::type_xbox_one) return 1;
    if (type == 3 || type == 4) return 2;
    // Types outside the listed ones give 0.
    return type == 7 ? 3 : 0;
}

}  // namespace

bool SdlControllerLibrary::xbox_pads_read_by_xinput() const {
    // Asked anew on each scan; a null get_state means that XInput is not available.
    return (m_xinput != nullptr ? *m_xinput : load_xinput()).get_state != nullptr;
}

// Opens controllers that are neither open nor ignored. Devices are remembered by instance id,
// because SDL's indexes shift when something is plugged in or out while the id lasts as long as
// the connection.
void SdlControllerLibrary::scan() {
    const EntryPoints& e = *m_entry;
    // SDL reports an error as a negative count, which becomes 0. Nothing is then seen, so the
    // ignored set empties and its devices are examined again by the next scan.
    const int count = std::clamp(e.num_joysticks(), 0, sdl::joystick_limit);
    // Where XInput is missing its pads are ordinary game controllers.
    const bool leave_xbox_pads = xbox_pads_read_by_xinput();
    std::set<std::int32_t> seen;
    for (int index = 0; index < count; ++index) {
        const std::int32_t instance = e.device_instance_id(index);
        if (instance < 0) continue;
        // Noted before the filters, so that devices skipped below still count as present in the
        // clean-up at the end.
        seen.insert(instance);
        if (m_ignored.contains(instance) ||
            std::any_of(m_open.begin(), m_open.end(), [&](const OpenController& c) { return c.instance == instance; }))
            continue;
        // A joystick without a controller mapping is remembered, which saves asking again while it
        // stays connected.
        if (e.is_game_controller(index) == 0) {
            m_ignored.insert(instance);
            continue;
        }
        const int type = e.type_for_index(index);
        if (leave_xbox_pads) {
            // One sign is enough: the GUID's driver byte, the path prefix or the type. Without
            // this the same pad would be read through both XInput and SDL.
            const sdl::Guid guid = e.device_guid(index);
            const std::string path = sdl_text(e.path_for_index(index));
            if (guid.data[xinput_guid_byte] == 'x' || path.starts_with(xinput_path_prefix) ||
                type == sdl::type_xbox_360 || type == sdl::type_xbox_one) {
                m_ignored.insert(instance);
                continue;
            }
        }
        void* const handle = e.open(index);
        // Not added to the ignored set, so a controller that could not be opened is tried again by
        // the next scan.
        if (handle == nullptr) continue;

        char guid_text[sdl::guid_text_buffer] = {};
        e.guid_string(e.joystick_guid(e.get_joystick(handle)), guid_text, static_cast<int>(sizeof guid_text));
        std::string identity(guid_text, strnlen(guid_text, sizeof guid_text - 1));
        const std::string path = sdl_text(e.path(handle));
        // The serial is only asked for when there is no path, as the path takes precedence.
        const std::string serial = path.empty() ? sdl_text(e.serial(handle)) : std::string();
        bool session_only = false;
        // The GUID describes a model rather than a single device, so something more specific is
        // appended: the path, else the serial, else the session text.
        if (!path.empty()) {
            identity += "|path|" + path;
        } else if (!serial.empty()) {
            identity += "|serial|" + serial;
        } else {
            // The instance id tells two identical controllers apart within one run. Such a key
            // does not carry over to another run, which session_only passes on to the slot.
            identity += "|session|" + m_session_text + ":" + std::to_string(instance);
            session_only = true;
        }
        std::string key = hash_device_identity(identity);
        // A controller that is not kept is closed, so the next scan tries it again.
        if (key.empty() || m_open.size() >= sdl_open_controller_limit) {
            e.close(handle);
            continue;
        }
        m_open.push_back({instance, handle, std::move(key), sdl_text(e.name(handle)), session_only, button_symbols_of(type)});
    }
    // Forgets ignored devices that are gone, so the set does not grow with each reconnection.
    std::erase_if(m_ignored, [&](std::int32_t instance) { return !seen.contains(instance); });
}

}  // namespace zvk::host
