/*
 * Walks a time-ordered script and folds the entries that have started into the input of one poll.
 * Held state comes from the last entry consumed, while presses, roll edges, mouse motion and a
 * menu choice are gathered along the way and laid over it. The cursor stores an index, so it has
 * to be used with the same entries throughout. A refusal returns the last good input with ok
 * false.
 */
#include "host/recorded_input_cursor.h"

namespace zvk::host {

namespace {

constexpr bool counts_rolls(const ExtendedPortInput& in) noexcept {
    const std::uint8_t kind = in.pointer_kind;
    return in.enabled != 0 && (in.modern_flags & modern_flag::modern_path) != 0 &&
           (kind == pointer_kind::none || kind == pointer_kind::modern_mouse || kind == pointer_kind::modern_stick);
}

constexpr bool has_both_rolls(const ExtendedPortInput& in) noexcept {
    return (in.modern_flags & modern_flag::rolls) == modern_flag::rolls;
}

}  // namespace

RecordedInput recorded_input_cursor(RecordedInputCursor& cursor, std::uint64_t time,
                                    std::span<const InputScriptEntry> entries) noexcept {
    if (cursor.started && time < cursor.last_time) return {cursor.current, false};
    cursor.started = true;
    cursor.last_time = time;
    // With nothing new to consume, the last result is repeated; after the final entry this goes on
    // for good.
    if (cursor.next >= entries.size() || entries[cursor.next].start > time) return {cursor.current, true};

    // Edges count against the entry before, not against the merged result of the last poll.
    ExtendedPortInput previous = cursor.next == 0 ? neutral_port_input() : entries[cursor.next - 1].input;
    std::uint16_t kept_presses = 0;
    std::uint8_t risen_rolls = 0;
    std::uint8_t roll_kind = 0;
    std::int32_t sum_x = 0, sum_y = 0;
    bool menu_chosen = false;
    std::uint8_t menu_type = 0, menu_item = 0;
    for (; cursor.next < entries.size() && entries[cursor.next].start <= time; ++cursor.next) {
        const InputScriptEntry& entry = entries[cursor.next];
        const ExtendedPortInput& in = entry.input;
        if (entry.end - entry.start != 1) return {cursor.current, false};
        // Buttons 0, 8001, 0001, 0 in turn keep 8001, although the last entry holds nothing.
        kept_presses |= static_cast<std::uint16_t>(in.buttons & ~previous.buttons);

        // Once a roll has risen, each later entry must still count rolls, have the same pointer
        // kind and not hold both sides, or the edge could not be expressed in the merged input.
        if (risen_rolls != 0 &&
            (!counts_rolls(in) || in.pointer_kind != roll_kind || has_both_rolls(in)))
            return {cursor.current, false};
        if (counts_rolls(in) && !has_both_rolls(in)) {
            const std::uint8_t rising = static_cast<std::uint8_t>(in.modern_flags & ~previous.modern_flags & modern_flag::rolls);
            if (rising != 0) {
                risen_rolls |= rising;
                roll_kind = in.pointer_kind;
                if (risen_rolls == modern_flag::rolls) return {cursor.current, false};
            }
        }

        if (in.pointer_kind == pointer_kind::modern_mouse) {
            sum_x += in.pointer_x;
            sum_y += in.pointer_y;
            // Checked after each entry, so 32767 followed by 1 is refused even if a later entry
            // would bring the sum back into range.
            if (sum_x < INT16_MIN || sum_x > INT16_MAX || sum_y < INT16_MIN || sum_y > INT16_MAX)
                return {cursor.current, false};
        }
        if (in.menu_type != 0 || in.menu_item != 0) {
            if (menu_chosen) return {cursor.current, false};
            menu_chosen = true;
            menu_type = in.menu_type;
            menu_item = in.menu_item;
        }
        previous = in;
    }

    ExtendedPortInput merged = previous;
    merged.buttons = static_cast<std::uint16_t>(merged.buttons | kept_presses);
    merged.modern_flags = static_cast<std::uint8_t>(merged.modern_flags | risen_rolls);
    if (risen_rolls != 0 && has_both_rolls(merged)) return {cursor.current, false};
    // The sums are used only when the last entry is modern mouse input; otherwise that entry's own
    // pointer values stand.
    if (merged.pointer_kind == pointer_kind::modern_mouse) {
        merged.pointer_x = static_cast<std::int16_t>(sum_x);
        merged.pointer_y = static_cast<std::int16_t>(sum_y);
    }
    // Replaces the last entry's menu fields, which may be zero when the choice came earlier.
    merged.menu_type = menu_type;
    merged.menu_item = menu_item;
    cursor.current = merged;
    return {merged, true};
}

}  // namespace zvk::host
