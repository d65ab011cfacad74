/*
 * Chooses the port input for one poll of a replay and turns a replay that cannot be followed into
 * a trap. The step takes its time base from the mode; in gameplay time it switches at the landmark
 * from the whole script to the part that begins there. Cursor, landmark flag and base live in the
 * `ReplaySource`, so one source must be kept between polls and the polls passed in order.
 */
#include "host/replay_source.h"

#include <vector>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {

std::optional<std::size_t> gameplay_landmark_index(std::span<const InputScriptEntry> entries) noexcept {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].input.pointer_kind == pointer_kind::modern_mouse) return i;
    return std::nullopt;
}

ReplayStep replay_source_step(ReplaySource& source, std::uint64_t poll, std::uint64_t retrace,
                              GameplayLandmarkProbe& probe) noexcept {
    ReplayStep step;
    const ReplayMode& mode = source.mode;
    // An index past the last entry, as with an empty script, skips this branch, and gameplay time
    // then goes on as recorded time below.
    if (mode.gameplay_time && poll >= source.landmark_index && source.landmark_index < source.entries.size()) {
        if (!source.landmark_reached) {
            if (!probe.under_player_control()) {
                // Nothing is stored before this return, so the landmark stays unreached and a
                // further poll would ask the probe again.
                step.failure = replay_failure::landmark_mismatch;
                return step;
            }
            source.landmark_base = retrace;
            source.landmark_reached = true;
            step.landmark_now = true;
            // Gameplay time restarts the merge at the landmark; the last result stays the
            // input until the landmark entry starts.
            source.cursor = RecordedInputCursor{source.cursor.current, 0, 0, false};
        }
        const std::uint64_t landmark_start = source.entries[source.landmark_index].start;
        const std::uint64_t elapsed = retrace - source.landmark_base;
        // The subtraction above wraps when `retrace` lies before the base, so that is tested
        // before `elapsed` is relied on. With base 40 and landmark start 10, retrace 42 gives
        // elapsed 2 and recorded time 12.
        if (retrace < source.landmark_base || elapsed > UINT64_MAX - landmark_start) {
            step.failure = replay_failure::gameplay_time_overflow;
            return step;
        }
        const RecordedInput merged = recorded_input_cursor(source.cursor, elapsed + landmark_start,
                                                           source.entries.subspan(source.landmark_index));
        if (!merged.ok) step.failure = replay_failure::unrepresentable_gameplay_poll;
        step.input = merged.input;
        return step;
    }
    if (mode.recorded_time || mode.gameplay_time) {
        const RecordedInput merged = recorded_input_cursor(source.cursor, retrace, source.entries);
        if (!merged.ok) step.failure = replay_failure::unrepresentable_poll;
        step.input = merged.input;
        return step;
    }
    step.input = mode.by_poll ? script_input_at_poll(source.entries, poll) : script_input_at_time(source.entries, retrace);
    return step;
}

ExtendedPortInput replay_port_input(ReplaySource& source, std::uint64_t poll, std::uint64_t retrace,
                                    GameplayLandmarkProbe& probe, diagnostics::TrapSession& trap,
                                    diagnostics::GameplayTrace* trace) noexcept {
    const ReplayStep step = replay_source_step(source, poll, retrace, probe);
    if (!step.failure.empty())
        diagnostics::fail_closed_trap(trap, diagnostics::trap_category::recorded_input, step.failure, 0);
    if (step.landmark_now && trace && trace->recording()) {
        // An exception leaving this `noexcept` function would end the process.
        try {
            trace->record("replay-landmark", {retrace, source.entries[source.landmark_index].start, poll,
                                              probe.player_actor(), probe.current_level()});
        } catch (...) {
            // A trace that cannot take the record stops through its own limit; the replay goes on.
        }
    }
    return step.input;
}

}  // namespace zvk::host
