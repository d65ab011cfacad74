// Test-only: loads the fake SDL2 copy in the folder given, scripts a controller with a path and
// one with neither path nor serial, and prints "<key> <session_only>" for each.
#include <cstdio>
#include <exception>
#include <vector>

#include "host/fake_sdl2/fake_sdl2_copy.h"

using namespace zvk::host;

int main(int argc, char** argv) try {
    if (argc != 3) return 64;
    fake_sdl2::FakeSdl2Copy copy(argv[1], argv[2]);
    fake_sdl2::add_controller(copy.script(), 0, 3, 0x10, "/dev/input/event7");
    fake_sdl2::add_controller(copy.script(), 1, 4, 0x40);
    SdlControllerLibrary library;
    if (!library.load_sdl2_game_controllers(argv[1])) return 2;
    for (const DeviceSlot& slot : library.refresh_sdl_controllers())
        std::printf("%s %d\n", slot.key.c_str(), slot.session_only ? 1 : 0);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 3;
}
