/*
 * Parses versioned input scripts and looks up the input for a retrace or a poll. The path loader
 * reads the file into memory and hands it to the text loader, which takes the version from the
 * header, parses line by line and checks the order between neighbours. Entries are gathered in a
 * local vector and reach the caller only after the last line has passed. The lookup by retrace
 * relies on that order for its binary search, while the lookup by poll uses the entry's index
 * alone.
 */
#include "host/input_script.h"

#include <array>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "host/internal/whole_number.h"

namespace zvk::host {

namespace {

using detail::read_hex;
using detail::read_signed;
using detail::read_unsigned;

// Equals the column count of version 9, the widest one, and sizes the array of fields.
constexpr std::size_t max_fields = 14;

/// Columns of each version, index 0 unused.
constexpr std::array<std::size_t, 10> field_count{0, 5, 6, 9, 9, 10, 12, 12, 12, 14};

/// The largest item + 1 of a menu type under `version`; 0 when the type is not allowed.
constexpr std::uint64_t menu_item_limit(std::uint64_t type, int version) noexcept {
    switch (type) {
    case 2: return 3;
    case 3: return 6;
    case 4: return 1;
    case 5: return version >= 7 ? 9 : 0;
    case 8: return version >= 8 ? 8 : 0;
    default: return 0;
    }
}

/// The pointer values a kind allows.
constexpr std::int64_t pointer_limit(std::uint64_t kind) noexcept {
    // Kind 0 also gets 127 here, but its pointer values have already been required to be zero.
    switch (kind) {
    case pointer_kind::modern_mouse: return 32767;
    case pointer_kind::modern_stick: return 18432;
    default: return 127;
    }
}

/// The device class that scripts before version 9 imply.
constexpr std::uint8_t implied_device_class(std::uint8_t kind) noexcept {
    switch (kind) {
    case pointer_kind::classic_mouse:
    case pointer_kind::modern_mouse: return device_class::mouse_and_keyboard;
    case pointer_kind::classic_stick:
    case pointer_kind::modern_stick: return device_class::game_pad;
    default: return device_class::none;
    }
}

std::string_view strip_carriage_return(std::string_view line) noexcept {
    // Removes one carriage return only, so a second one stays in the last field and makes the line
    // fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

int input_script_version(std::string_view header) noexcept {
    // The length must be the prefix plus one character, so "v10" is refused and back() below is
    // always the version digit.
    if (header.size() != input_script_header_prefix.size() + 1 || !header.starts_with(input_script_header_prefix))
        return 0;
    const char digit = header.back();
    return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

bool parse_input_script_line(std::string_view line, int version, InputScriptEntry& out) noexcept {
    // Also keeps the index into field_count within the table.
    if (version < 1 || version > input_script_versions) return false;
    std::array<std::string_view, max_fields> fields;
    std::size_t count = 0;
    for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        // Tested before the store, so a fifteenth field is refused instead of being written past
        // the array.
        if (count == max_fields) return false;
        fields[count++] = line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (count != field_count[static_cast<std::size_t>(version)]) return false;

    std::size_t next = 0;
    // Each call moves on one column. The || chains below run left to right, so the reads must stay
    // in column order.
    const auto field = [&]() { return fields[next++]; };
    // Version 1 has no enabled column, so its lines count as enabled.
    std::uint64_t start = 0, end = 0, enabled = 1, buttons = 0;
    std::int64_t stick_x = 0, stick_y = 0;
    if (!read_unsigned(field(), UINT64_MAX, start) || !read_unsigned(field(), UINT64_MAX, end) || start >= end)
        return false;
    if (version >= 2 && !read_unsigned(field(), 1, enabled)) return false;
    if (!read_hex(field(), 0xFFFF, buttons) || !read_signed(field(), -128, 127, stick_x) ||
        !read_signed(field(), -128, 127, stick_y))
        return false;
    // A disabled port must carry no input; the later sections apply the same rule to their own
    // columns.
    if (enabled == 0 && (buttons != 0 || stick_x != 0 || stick_y != 0)) return false;

    std::uint64_t kind = 0, flags = 0, menu_type = 0, menu_item = 0, slot = 0, klass = 0;
    std::int64_t pointer_x = 0, pointer_y = 0;
    if (version >= 3) {
        if (!read_unsigned(field(), version == 3 ? 4 : 5, kind) || !read_signed(field(), INT16_MIN, INT16_MAX, pointer_x) ||
            !read_signed(field(), INT16_MIN, INT16_MAX, pointer_y))
            return false;
        // Kind 0 allows no pointer values, and a disabled port allows neither a kind nor values.
        if ((kind == 0 || enabled == 0) && (kind != 0 || pointer_x != 0 || pointer_y != 0)) return false;
        const std::int64_t limit = pointer_limit(kind);
        // The modern mouse may use the full 16-bit range. The symmetric limit of 32767 would
        // refuse its -32768.
        if (kind != pointer_kind::modern_mouse &&
            (pointer_x < -limit || pointer_x > limit || pointer_y < -limit || pointer_y > limit))
            return false;
    }
    if (version >= 5) {
        // Flags are either 0 or 128 to 191: 127 and 192 both fail, 137 passes.
        if (!read_unsigned(field(), 191, flags) || (flags != 0 && flags < 128) || (flags != 0 && enabled == 0))
            return false;
    }
    if (version >= 6) {
        if (!read_unsigned(field(), 255, menu_type) || !read_unsigned(field(), 255, menu_item)) return false;
        if ((menu_type == 0) != (menu_item == 0)) return false;
        // The item is at least 1 here, so a limit of 0 refuses the type itself. Type 5 under
        // version 6 has limit 0, and item 1 exceeds it.
        if (menu_type != 0 && (menu_item > menu_item_limit(menu_type, version) || enabled == 0)) return false;
    }
    if (version >= 9) {
        if (!read_unsigned(field(), 15, slot) || !read_unsigned(field(), 2, klass)) return false;
        if (klass != 0 && enabled == 0) return false;
        // A weapon slot needs mouse and keyboard, exactly one retrace, the modern path flag and no
        // menu choice on the same line.
        if (slot != 0 && (klass != device_class::mouse_and_keyboard || end - start != 1 || enabled == 0 ||
                          (flags & modern_flag::modern_path) == 0 || menu_type != 0))
            return false;
    } else {
        // Versions 1 and 2 leave the kind at 0, which gives the class none.
        klass = implied_device_class(static_cast<std::uint8_t>(kind));
    }

    InputScriptEntry entry;
    entry.start = start;
    entry.end = end;
    ExtendedPortInput& in = entry.input;
    in.enabled = static_cast<std::uint8_t>(enabled);
    in.buttons = static_cast<std::uint16_t>(buttons);
    in.stick_x = static_cast<std::int8_t>(stick_x);
    in.stick_y = static_cast<std::int8_t>(stick_y);
    in.pointer_kind = static_cast<std::uint8_t>(kind);
    in.pointer_x = static_cast<std::int16_t>(pointer_x);
    in.pointer_y = static_cast<std::int16_t>(pointer_y);
    in.modern_flags = static_cast<std::uint8_t>(flags);
    in.menu_type = static_cast<std::uint8_t>(menu_type);
    in.menu_item = static_cast<std::uint8_t>(menu_item);
    in.weapon_slot = static_cast<std::uint8_t>(slot);
    in.device_class = static_cast<std::uint8_t>(klass);
    out = entry;
    return true;
}

InputScriptResult load_input_script(std::string_view text, std::vector<InputScriptEntry>& out, bool by_poll) {
    if (text.size() > input_script_max_bytes) return InputScriptResult::too_large;
    // Lines end at line feeds; a final line feed closes the last line rather than opening an
    // empty one.
    std::size_t from = 0;
    const auto next_line = [&](std::string_view& line) {
        if (from >= text.size()) return false;
        const std::size_t feed = text.find('\n', from);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
        line = strip_carriage_return(text.substr(from, stop - from));
        from = feed == std::string_view::npos ? text.size() : feed + 1;
        return true;
    };

    std::string_view line;
    if (!next_line(line)) return InputScriptResult::bad_header;
    const int version = input_script_version(line);
    if (version == 0) return InputScriptResult::bad_header;

    std::vector<InputScriptEntry> entries;
    while (next_line(line)) {
        InputScriptEntry entry;
        // The count is checked before the line is parsed, so one line beyond the limit fails even
        // if it is well formed.
        if (line.empty() || entries.size() == input_script_max_entries ||
            !parse_input_script_line(line, version, entry))
            return InputScriptResult::bad_line;
        if (!entries.empty()) {
            const InputScriptEntry& previous = entries.back();
            // With 5,6 followed by 5,6 this holds by poll. With 5,7 twice it does not, as the
            // range spans two retraces.
            const bool repeat = by_poll && entry.start == previous.start && entry.end == previous.end &&
                                entry.end - entry.start == 1;
            if (entry.start < previous.end && !repeat) return InputScriptResult::out_of_order;
        }
        entries.push_back(entry);
    }
    out = std::move(entries);
    return InputScriptResult::loaded;
}

InputScriptResult load_input_script(const std::filesystem::path& path, std::vector<InputScriptEntry>& out,
                                    bool by_poll) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return InputScriptResult::unreadable;
    if (size > input_script_max_bytes) return InputScriptResult::too_large;
    std::ifstream in(path, std::ios::binary);
    if (!in) return InputScriptResult::unreadable;
    // One byte past the limit shows a file that grew after its status was read.
    std::string text(static_cast<std::size_t>(input_script_max_bytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with the end-of-file and fail bits set, which
    // is the normal case. Only bad() means that reading broke off.
    if (in.bad()) return InputScriptResult::unreadable;
    // Cuts off the unused zero bytes, which would otherwise be parsed as a further line.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return load_input_script(std::string_view(text), out, by_poll);
}

ExtendedPortInput script_input_at_time(std::span<const InputScriptEntry> entries, std::uint64_t retrace) noexcept {
    // Entries are ordered by start; find the last one starting at or before `retrace`.
    std::size_t low = 0, high = entries.size();
    // Entries below low start at or before the retrace, and entries from high on start after it.
    // For ranges 0-10 and 20-22 and retrace 15, high drops to 1, then low rises to 1, so entry 0
    // is the candidate. It ends at 10, and the result is neutral.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (entries[middle].start <= retrace) low = middle + 1;
        else high = middle;
    }
    // low is 0 when every entry starts later or there are none, so it must be tested before low -
    // 1 is used as an index.
    if (low == 0 || retrace >= entries[low - 1].end) return neutral_port_input();
    return entries[low - 1].input;
}

ExtendedPortInput script_input_at_poll(std::span<const InputScriptEntry> entries, std::uint64_t poll) noexcept {
    // The comparison is made in 64 bits before the cast, so a large poll number cannot be cut down
    // to a valid index.
    return poll < entries.size() ? entries[static_cast<std::size_t>(poll)].input : neutral_port_input();
}

}  // namespace zvk::host
