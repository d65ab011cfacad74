#pragma once
// How far the game has come, in the units the result lines, traces and probes count. A session
// has exactly one: its `ExecutionSession` owns it and the host-call dispatcher advances and reads
// that same record, so a count seen by the point probe, a timing-trace line or a result line
// cannot differ from the one another reader sees.

#include <cstdint>

namespace zvk::execution {

struct GuestProgress {
    std::uint64_t vi_frames = 0;              // video fields the VI model delivered
    std::uint64_t vi_interrupts = 0;          // VI interrupts raised on the MI line
    std::uint64_t last_vi_clock = 0;          // guest clock of the last field
    std::uint64_t vi_messages_delivered = 0;  // retrace messages the game's handler sent
    std::uint64_t vi_retraces = 0;            // retrace messages the game received
    std::uint64_t controller_polls = 0;       // controller reads the game started
    std::uint64_t completed_updates = 0;      // game updates completed
};

}  // namespace zvk::execution
