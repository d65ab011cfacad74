/*
 * Turns polled button states into a single skip confirmation and the number behind its prompt.
 * Each poll's step compares the buttons with those kept in the record, starts the record over when
 * the cutscene changes or skipping is not possible, and otherwise times the hold of A. The
 * progress function only reads what that step left behind.
 */
#include "host/cutscene_skip.h"

#include <algorithm>

namespace zvk::host {

bool confirm_cutscene_skip(CutsceneSkipRecord& r, std::uint64_t cutscene, bool has_cutscene, bool a_held,
                           bool skip_allowed, std::uint64_t now_ms, bool b_or_start_held) noexcept {
    const bool any = a_held || b_or_start_held;
    const bool rising_any = any && !r.previous_any;
    const bool rising_a = a_held && !r.previous_a;
    // Stored before the early returns below, so a button held through them does not look like a
    // new press on a later poll.
    r.previous_any = any;
    r.previous_a = a_held;
    if (!skip_allowed || !has_cutscene || cutscene != r.cutscene) {
        r.cutscene = cutscene;
        // An A still held from before the cutscene must be let go before it can confirm.
        r.armed = !a_held;
        r.holding = r.shown = r.confirmed = false;
        return false;
    }
    if (rising_any) r.shown = true;
    if (any) r.last_input_ms = now_ms;
    if (!a_held) {
        r.armed = true;
        r.holding = false;
        if (r.shown && now_ms - r.last_input_ms >= cutscene_skip_prompt_ms) r.shown = false;
        return false;
    }
    if (!r.armed || r.confirmed) return false;
    if (rising_a) {
        r.holding = true;
        r.shown = true;
        r.hold_start_ms = now_ms;
    }
    if (r.holding && now_ms - r.hold_start_ms >= cutscene_skip_hold_ms) {
        r.armed = r.holding = false;
        r.confirmed = true;
        return true;
    }
    return false;
}

std::uint32_t cutscene_skip_progress(const CutsceneSkipRecord& r, std::uint64_t now_ms) noexcept {
    if (!r.shown) return 0;
    if (r.confirmed) return 1'001;
    // A time before the hold's start counts as 0, since the unsigned difference would wrap to a
    // huge value.
    const std::uint64_t held = r.holding && now_ms >= r.hold_start_ms ? now_ms - r.hold_start_ms : 0;
    return 1 + static_cast<std::uint32_t>(std::min<std::uint64_t>(held, cutscene_skip_hold_ms));
}

}  // namespace zvk::host
