// Test-only fake of SDL2's game-controller interface over the scripted device list.
#include "host/fake_sdl2/fake_sdl2.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using zvk::host::fake_sdl2::Device;
using zvk::host::fake_sdl2::Script;
using zvk::host::fake_sdl2::device_limit;

namespace {

// Three bytes in the order of SDL's own version struct, because the caller passes a pointer to its
// own.
struct Version {
    std::uint8_t major, minor, patch;
};
// Passed and returned by value, so its size and layout must match SDL's 16-byte GUID.
struct Guid {
    std::uint8_t data[16];
};

// For a program run as a child, whose script no test can edit: ZVK_FAKE_SDL2_PAD "<path>,<n>"
// lists one attached pad with that path, which holds A and pushes its left stick fully right from
// the n-th controller update on.
int pad_from_update = -1;

// ZVK_FAKE_SDL2_BUTTONS "<path>,<file>" lists one attached pad with that path whose buttons follow
// the file, read again whenever it changes and played from the update that read it: lines
// "<updates> <button>+<button>..." ("-" for none) hold those buttons for that many updates, then
// the pad is idle. A first line "program <name>" plays it only in the program of that file name.
struct ButtonScript {
    std::string file;
    std::string loaded;          // the text being played
    int started = 0;             // the update that read it
    std::vector<std::pair<int, std::uint32_t>> steps;
};
// Null unless the environment variable is set, which makes each controller update skip the
// playback.
ButtonScript* button_script = nullptr;

// The order is SDL's button numbering, so one index serves as name, mask bit and place in
// Device::buttons.
constexpr const char* button_names[15] = {"a",    "b",  "x",  "y",  "back", "guide", "start", "ls",
                                          "rs",   "lb", "rb", "up", "down", "left",  "right"};

std::string program_name() {
    char path[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

/// The steps of a script text; none when it names another program.
std::vector<std::pair<int, std::uint32_t>> parse_buttons(const std::string& text) {
    std::vector<std::pair<int, std::uint32_t>> steps;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string count;
        std::string buttons;
        // Blank lines and lines with one word are skipped and do not count as the first line.
        if (!(words >> count >> buttons)) continue;
        if (first && count == "program") {
            // The caller has stored the text already, so an empty result leaves the pad idle until
            // the file changes.
            if (buttons != program_name()) return {};
            first = false;
            continue;
        }
        first = false;
        std::uint32_t mask = 0;
        // Splits at each plus sign; for the last name find returns npos, which min turns into the
        // size. For "a+up" the pieces are "a" (bit 0) and "up" (bit 11), giving 0x801. Unknown
        // names set no bit.
        for (std::size_t start = 0; start < buttons.size() && buttons != "-";) {
            const std::size_t end = std::min(buttons.find('+', start), buttons.size());
            const std::string name = buttons.substr(start, end - start);
            for (int b = 0; b < 15; ++b)
                if (name == button_names[b]) mask |= 1u << b;
            start = end + 1;
        }
        // A count that is not a number becomes 0, and playback passes over such a step.
        steps.emplace_back(std::atoi(count.c_str()), mask);
    }
    return steps;
}

void play_buttons(Device& device, int update) {
    ButtonScript& s = *button_script;
    std::ifstream in(s.file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // The content is compared, so rewriting the same text does not restart playback. If the file
    // cannot be opened, the steps already loaded go on.
    if (in && text.str() != s.loaded) {
        s.loaded = text.str();
        s.steps = parse_buttons(s.loaded);
        s.started = update;
    }
    std::uint32_t mask = 0;
    // Walks the steps, taking each length off the elapsed updates. With steps of 2 and 3 updates
    // started at update 10, update 11 is in the first step, update 12 has 2 - 2 = 0 left and is in
    // the second, and update 15 is past both, so the mask stays 0.
    for (int at = update - s.started, i = 0; i < static_cast<int>(s.steps.size()); ++i) {
        if (at < s.steps[static_cast<std::size_t>(i)].first) {
            mask = s.steps[static_cast<std::size_t>(i)].second;
            break;
        }
        at -= s.steps[static_cast<std::size_t>(i)].first;
    }
    // Writes all 15 buttons, so those held by the previous step are released.
    for (int b = 0; b < 15; ++b) device.buttons[b] = (mask >> b & 1u) != 0;
}

// The length leaves out the terminator, which is why callers must pass one shorter than the path
// array. Both environment variables fill device 0.
void list_pad(Script& s, const char* path, std::size_t length) {
    Device& device = s.devices[0];
    for (int i = 0; i < 16; ++i) device.guid[i] = static_cast<std::uint8_t>(0x30 + i);
    std::memcpy(device.path, path, length);
    std::snprintf(device.name, sizeof device.name, "%s", "Fake pad");
    device.instance = 1;
    device.listed = device.attached = device.game_controller = true;
}

// Runs while the library is loaded. pad_from_update and button_script have constant initial values
// set before any such code, so what the lambda stores in them is not overwritten.
Script script = [] {
    Script s{};
    s.major = 2;
    s.minor = 26;
    s.patch = 5;
    s.controller_events = 1;
    s.joystick_events = 1;
    const char* pad = std::getenv("ZVK_FAKE_SDL2_PAD");
    const char* comma = pad != nullptr ? std::strchr(pad, ',') : nullptr;
    // Without a comma, or with a path that leaves no room for its terminator, the variable is
    // ignored.
    if (comma != nullptr && static_cast<std::size_t>(comma - pad) < sizeof s.devices[0].path) {
        list_pad(s, pad, static_cast<std::size_t>(comma - pad));
        pad_from_update = std::atoi(comma + 1);
    }
    const char* buttons = std::getenv("ZVK_FAKE_SDL2_BUTTONS");
    const char* split = buttons != nullptr ? std::strchr(buttons, ',') : nullptr;
    if (split != nullptr && static_cast<std::size_t>(split - buttons) < sizeof s.devices[0].path) {
        list_pad(s, buttons, static_cast<std::size_t>(split - buttons));
        // Static, because button_script points to it long after the lambda has returned.
        static ButtonScript played;
        played.file = split + 1;
        button_script = &played;
    }
    return s;
}();

/// The listed device at joystick index `index`.
Device* listed(int index) {
    // Joystick indices count listed devices only: with devices 0 and 2 listed, index 1 is device
    // 2. Unlisting a device therefore shifts the indices after it, and an index out of range gives
    // null.
    int seen = 0;
    for (Device& device : script.devices) {
        if (!device.listed) continue;
        if (seen++ == index) return &device;
    }
    return nullptr;
}

const char* text_or_null(const char* text) { return text[0] == '\0' ? nullptr : text; }

// A handle is the address of the script's Device, so an open controller stays the same when
// indices shift.
Device* device_of(void* handle) { return static_cast<Device*>(handle); }

// A negative value only asks for the state, as SDL's query value does; other values set it, and
// the new state is returned.
int event_state(int& state, int value) {
    if (value >= 0) state = value;
    return state;
}

}  // namespace

extern "C" {

// C linkage and default visibility let a test find this by name in the loaded library. The pointer
// holds only while that library stays loaded.
__attribute__((visibility("default"))) Script* zvk_fake_sdl2_script() { return &script; }

__attribute__((visibility("default"))) void SDL_GetVersion(Version* version) {
    ++script.version_calls;
    *version = {script.major, script.minor, script.patch};
}
__attribute__((visibility("default"))) int SDL_InitSubSystem(std::uint32_t) {
    ++script.init_calls;
    return script.init_result;
}
__attribute__((visibility("default"))) void SDL_QuitSubSystem(std::uint32_t) { ++script.quit_calls; }
__attribute__((visibility("default"))) void SDL_GameControllerUpdate() {
    // Counted first, so the first update is number 1 for both kinds of playback.
    ++script.update_calls;
    // Must come before the scripted pad below, since it rewrites every button and would clear the
    // held A.
    if (button_script != nullptr) play_buttons(script.devices[0], script.update_calls);
    if (pad_from_update >= 0 && script.update_calls >= pad_from_update) {
        script.devices[0].buttons[0] = true;   // A
        script.devices[0].axes[0] = 32767;     // left stick x
    }
}
__attribute__((visibility("default"))) int SDL_NumJoysticks() {
    ++script.joystick_counts;
    int count = 0;
    for (const Device& device : script.devices) count += device.listed ? 1 : 0;
    return count;
}
__attribute__((visibility("default"))) int SDL_IsGameController(int index) {
    const Device* device = listed(index);
    return device != nullptr && device->game_controller ? 1 : 0;
}
__attribute__((visibility("default"))) Guid SDL_JoystickGetDeviceGUID(int index) {
    Guid guid{};
    if (const Device* device = listed(index)) std::memcpy(guid.data, device->guid, sizeof guid.data);
    return guid;
}
__attribute__((visibility("default"))) const char* SDL_GameControllerPathForIndex(int index) {
    const Device* device = listed(index);
    return device == nullptr ? nullptr : text_or_null(device->path);
}
__attribute__((visibility("default"))) std::int32_t SDL_JoystickGetDeviceInstanceID(int index) {
    const Device* device = listed(index);
    return device == nullptr ? -1 : device->instance;
}
__attribute__((visibility("default"))) void* SDL_GameControllerOpen(int index) {
    Device* device = listed(index);
    // Only successful opens are counted, so a test can compare opens with closes.
    if (device == nullptr || device->open_fails) return nullptr;
    ++device->opens;
    return device;
}
// Nothing is freed; the Device belongs to the script and can be opened again.
__attribute__((visibility("default"))) void SDL_GameControllerClose(void* controller) { ++device_of(controller)->closes; }
// The joystick handle is the same Device pointer, which lets SDL_JoystickGetGUID cast it back.
__attribute__((visibility("default"))) void* SDL_GameControllerGetJoystick(void* controller) { return controller; }
__attribute__((visibility("default"))) Guid SDL_JoystickGetGUID(void* joystick) {
    Guid guid{};
    std::memcpy(guid.data, device_of(joystick)->guid, sizeof guid.data);
    return guid;
}
__attribute__((visibility("default"))) void SDL_JoystickGetGUIDString(Guid guid, char* text, int size) {
    if (size <= 0) return;
    char full[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last starts
    // at index 30 and puts its terminator at 32, the end of the array.
    for (int i = 0; i < 16; ++i) std::snprintf(full + 2 * i, 3, "%02x", guid.data[i]);
    // The size includes the terminator, so a buffer under 33 bytes receives a shortened string.
    std::snprintf(text, static_cast<std::size_t>(size), "%s", full);
}
__attribute__((visibility("default"))) int SDL_GameControllerGetAttached(void* controller) {
    return device_of(controller)->attached ? 1 : 0;
}
__attribute__((visibility("default"))) const char* SDL_GameControllerName(void* controller) {
    return text_or_null(device_of(controller)->name);
}
__attribute__((visibility("default"))) const char* SDL_GameControllerPath(void* controller) {
    return text_or_null(device_of(controller)->path);
}
__attribute__((visibility("default"))) const char* SDL_GameControllerGetSerial(void* controller) {
    return text_or_null(device_of(controller)->serial);
}
__attribute__((visibility("default"))) int SDL_GameControllerTypeForIndex(int index) {
    Device* device = listed(index);
    if (device == nullptr) return 0;
    ++device->type_queries;
    return device->type;
}
__attribute__((visibility("default"))) std::uint8_t SDL_GameControllerGetButton(void* controller, int button) {
    // A button number outside the array reads as not pressed.
    return button >= 0 && button < 15 && device_of(controller)->buttons[button] ? 1 : 0;
}
__attribute__((visibility("default"))) std::int16_t SDL_GameControllerGetAxis(void* controller, int axis) {
    return axis >= 0 && axis < 6 ? device_of(controller)->axes[axis] : 0;
}
__attribute__((visibility("default"))) int SDL_GameControllerEventState(int state) {
    return event_state(script.controller_events, state);
}
#ifndef ZVK_FAKE_SDL2_WITHOUT_JOYSTICK_EVENT_STATE
// A build with the macro defined lacks this symbol, so looking it up by name finds nothing.
__attribute__((visibility("default"))) int SDL_JoystickEventState(int state) {
    return event_state(script.joystick_events, state);
}
#endif

}  // extern "C"
