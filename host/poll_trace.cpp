/*
 * Writes one poll as a line of nine tab-separated numbers. Counters and pad values come from the
 * caller, while three game values are read from guest memory when the line is written.
 */
#include "host/poll_trace.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/guest_os/guest_os.h"

namespace zvk::host {

namespace {

std::uint32_t guest_word_or_zero(const guest_os::GuestMemoryView& ram, std::uint32_t address) noexcept {
    std::uint32_t word = 0;
    return guest_os::read_guest_word(ram, address, word) ? word : 0;
}

}  // namespace

void write_poll_trace_line(std::ostream& out, const PollTraceValues& v, const guest_os::GuestMemoryView& ram) {
    // The front-mode byte is the first of its aligned word in guest (big-endian) order.
    static_assert(poll_trace_address::front_mode % 4 == 0);
    // The shift keeps the top byte: a word of 0x02000000 prints as 2.
    const std::uint32_t front_mode = guest_word_or_zero(ram, poll_trace_address::front_mode) >> 24;
    // The longest possible line has 96 digits and signs, eight tabs and a line break, 105
    // characters in all, so the returned length stays within the buffer.
    char line[192];
    const int length = std::snprintf(line, sizeof line,
                                     "%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32
                                     "\t%u\t%d\t%d\n",
                                     v.poll, v.vi_retraces, v.vi_frames, front_mode,
                                     guest_word_or_zero(ram, poll_trace_address::level_word),
                                     guest_word_or_zero(ram, poll_trace_address::rng_seed), unsigned{v.buttons},
                                     int{v.stick_x}, int{v.stick_y});
    out.write(line, length);
}

}  // namespace zvk::host
