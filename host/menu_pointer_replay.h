#pragma once
// Menu clicks replayed from a file in runs without a game window: one pointer sample a line with
// the retrace it applies from, at most one taken a poll.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

namespace zvk::host {

inline constexpr std::size_t menu_pointer_max_entries = 1024;
inline constexpr std::size_t menu_pointer_max_line = 100;
inline constexpr std::uint32_t menu_pointer_max_frame = 1'000'000;
inline constexpr std::int32_t menu_pointer_max_side = 16384;

struct MenuPointerEntry {
    std::uint32_t frame = 0;         // retrace count from which the sample applies
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t buttons = 0;        // bit 0 left, bit 1 right
    std::int32_t width = 320;        // the client size the position is in
    std::int32_t height = 240;
};

struct MenuPointerReplay {
    int version = 0;                 // 1 or 2 once loaded
    std::vector<MenuPointerEntry> entries;
    std::size_t next = 0;            // first entry not yet taken
};

/// A pointer sample as the window gives one: client position and size, and the buttons.
struct MenuPointerSample {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool valid = false;
    bool inside = false;             // within the client area
    bool left = false;
    bool right = false;
    std::int32_t press_x = 0;        // where a held button went down
    std::int32_t press_y = 0;
};

/// Reads the whole stream; `replay` is replaced only when every line is valid.
bool load_menu_pointer_replay(std::istream& in, MenuPointerReplay& replay);

/// Takes the next entry when its frame has come, replacing `sample`; otherwise the previous
/// sample stays. Returns whether an entry was taken.
bool take_menu_pointer_sample(MenuPointerReplay& replay, std::uint64_t retrace, MenuPointerSample& sample) noexcept;

}  // namespace zvk::host
