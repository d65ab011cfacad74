/*
 * Loads a recorded list of menu pointer samples from text and plays it back against the retrace
 * count. The header line selects the version, which sets how many fields each later line must
 * have. Loading is all or nothing: one bad line refuses the whole text. Playback walks the entries
 * once through `next` and relies on the rising frame order that the loader enforces.
 */
#include "host/menu_pointer_replay.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "host/internal/whole_number.h"

namespace zvk::host {

namespace {

constexpr std::string_view header_v1 = "zvk-menu-pointer-v1";
constexpr std::string_view header_v2 = "zvk-menu-pointer-v2";

// Commas and blanks separate alike and runs of them count as one, so "5, 10,,20 1" is four fields.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == ','; }

// Fills `out` only on success. An empty line is refused, so a blank line between entries fails the
// load.
bool parse_entry(std::string_view line, int version, MenuPointerEntry& out) noexcept {
    if (line.empty() || line.size() > menu_pointer_max_line) return false;
    // Version 1 has frame, x, y and buttons; version 2 adds the client width and height.
    const std::size_t wanted = version == 1 ? 4 : 6;
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    for (std::size_t at = 0; at < line.size();) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (count == wanted) return false;  // something follows the last field
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count != wanted) return false;

    // Version 1 lines keep this 320 x 240 size, which the position check below also uses.
    std::uint64_t frame = 0, buttons = 0;
    std::int64_t x = 0, y = 0, width = 320, height = 240;
    if (!detail::read_unsigned(fields[0], menu_pointer_max_frame, frame) ||
        !detail::read_signed(fields[1], INT32_MIN, INT32_MAX, x) || !detail::read_signed(fields[2], INT32_MIN, INT32_MAX, y) ||
        !detail::read_unsigned(fields[3], 3, buttons))
        return false;
    if (version == 2 && (!detail::read_signed(fields[4], 1, menu_pointer_max_side, width) ||
                         !detail::read_signed(fields[5], 1, menu_pointer_max_side, height)))
        return false;
    // A position may lie up to one full client size beyond either edge: at width 320, x runs from
    // -320 to 640. The 64-bit values keep the doubling from overflowing.
    if (x < -width || x > 2 * width || y < -height || y > 2 * height) return false;
    out = {static_cast<std::uint32_t>(frame), static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
           static_cast<std::uint8_t>(buttons), static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    return true;
}

void strip_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

// Entries gather in a local replay that is moved out at the end, so a failed load leaves the
// caller's replay as it was.
bool load_menu_pointer_replay(std::istream& in, MenuPointerReplay& replay) {
    std::string line;
    if (!std::getline(in, line)) return false;
    strip_carriage_return(line);
    const int version = line == header_v1 ? 1 : line == header_v2 ? 2 : 0;
    if (version == 0) return false;

    MenuPointerReplay loaded;
    loaded.version = version;
    while (std::getline(in, line)) {
        strip_carriage_return(line);
        MenuPointerEntry entry;
        if (loaded.entries.size() == menu_pointer_max_entries || !parse_entry(line, version, entry)) return false;
        // Frames must strictly rise; a repeated frame is refused too.
        if (!loaded.entries.empty() && entry.frame <= loaded.entries.back().frame) return false;
        loaded.entries.push_back(entry);
    }
    // getline stops at the end of the file or at a read error; only the first may load.
    if (in.bad() || !in.eof() || loaded.entries.empty()) return false;
    replay = std::move(loaded);
    return true;
}

// Hands out at most one entry a call, even when more are due: with frames 10 and 12 at retrace 15,
// two calls are needed. When none is due the sample is left untouched, so the caller can go on
// using the previous one.
bool take_menu_pointer_sample(MenuPointerReplay& replay, std::uint64_t retrace, MenuPointerSample& sample) noexcept {
    if (replay.next >= replay.entries.size() || replay.entries[replay.next].frame > retrace) return false;
    const MenuPointerEntry& entry = replay.entries[replay.next++];
    sample.x = entry.x;
    sample.y = entry.y;
    sample.width = entry.width;
    sample.height = entry.height;
    sample.valid = true;
    // Recorded positions may lie outside the client area, so this is worked out for each entry.
    sample.inside = entry.x >= 0 && entry.x < entry.width && entry.y >= 0 && entry.y < entry.height;
    sample.left = (entry.buttons & 1u) != 0;
    sample.right = (entry.buttons & 2u) != 0;
    sample.press_x = entry.x;
    sample.press_y = entry.y;
    return true;
}

}  // namespace zvk::host
