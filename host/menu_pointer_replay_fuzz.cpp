// Fuzzes the menu-pointer replay loader with arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "host/menu_pointer_replay.h"

// Hands arbitrary bytes to the loader as a file and traps when the outcome breaks a rule of the
// format. A refused file has to leave a fresh replay untouched, and an accepted one has to hold a
// bounded number of entries in rising frame order. The loaded entries are then drained, which ties
// the take step to the loader's count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::host;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    MenuPointerReplay replay;
    if (!load_menu_pointer_replay(in, replay)) {
        if (replay.version != 0 || !replay.entries.empty()) __builtin_trap();  // a refused file changes nothing
        return 0;
    }
    if (replay.entries.empty() || replay.entries.size() > menu_pointer_max_entries) __builtin_trap();
    for (std::size_t i = 0; i < replay.entries.size(); ++i) {
        const MenuPointerEntry& e = replay.entries[i];
        if (e.frame > menu_pointer_max_frame || (i > 0 && e.frame <= replay.entries[i - 1].frame)) __builtin_trap();
        if (e.width < 1 || e.width > menu_pointer_max_side || e.height < 1 || e.height > menu_pointer_max_side)
            __builtin_trap();
        // At width 320, x may run from -320 to 640; doubling cannot overflow, as the sides were
        // checked first.
        if (e.x < -e.width || e.x > 2 * e.width || e.y < -e.height || e.y > 2 * e.height || e.buttons > 3)
            __builtin_trap();
    }
    // Taking every sample ends after the last entry, whatever the retrace.
    MenuPointerSample sample;
    std::size_t taken = 0;
    while (take_menu_pointer_sample(replay, UINT64_MAX, sample)) ++taken;
    if (taken != replay.entries.size()) __builtin_trap();
    return 0;
}
