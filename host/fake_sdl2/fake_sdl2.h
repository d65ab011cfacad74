#pragma once
// Test-only: the script of the fake SDL2 library, a stand-in for the game-controller part of
// SDL2 loaded by tests in its place. A test opens the same copy of the library and edits the
// script through `zvk_fake_sdl2_script`; counters tell what the program asked.

#include <cstdint>

namespace zvk::host::fake_sdl2 {

inline constexpr int device_limit = 24;

struct Device {
    std::uint8_t guid[16];
    char path[128];          // empty: no path (null)
    char serial[64];         // empty: no serial (null)
    char name[96];
    int type;                // SDL's controller type
    std::int32_t instance;
    bool listed;             // in the joystick list
    bool attached;
    bool game_controller;
    bool open_fails;
    bool buttons[15];
    std::int16_t axes[6];
    int opens;
    int closes;
    int type_queries;
};

struct Script {
    std::uint8_t major, minor, patch;
    int init_result;
    int controller_events;   // the event states, 1 on as SDL starts
    int joystick_events;
    int version_calls;
    int init_calls;
    int quit_calls;
    int update_calls;
    int joystick_counts;     // calls that list the joysticks
    Device devices[device_limit];
};

}  // namespace zvk::host::fake_sdl2

extern "C" zvk::host::fake_sdl2::Script* zvk_fake_sdl2_script();
