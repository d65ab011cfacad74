#pragma once
// The poll trace: one line a poll with the retrace and frame counts, three words of the game's
// state that show whether two runs stay in step, and port 0's input.

#include <cstdint>
#include <ostream>

namespace zvk::guest_os {
struct GuestMemoryView;
}

namespace zvk::host {

namespace poll_trace_address {
inline constexpr std::uint32_t front_mode = 0x800A'51B0;   // a byte
inline constexpr std::uint32_t level_word = 0x800F'B114;
inline constexpr std::uint32_t rng_seed = 0x800A'33E4;
}  // namespace poll_trace_address

struct PollTraceValues {
    std::uint64_t poll = 0;          // before the poll's increment
    std::uint64_t vi_retraces = 0;
    std::uint64_t vi_frames = 0;
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
};

/// Writes the poll's line; a guest value that cannot be read prints as 0.
void write_poll_trace_line(std::ostream& out, const PollTraceValues& values, const guest_os::GuestMemoryView& ram);

}  // namespace zvk::host
