#pragma once
// The records the host-call dispatcher shares with the execution session: how far the game has
// come, in the units the result lines, traces and probes count, and the RSP task `osSpTaskLoad`
// loaded. A session has exactly one of each: its `ExecutionSession` owns them and the dispatcher
// advances and reads those same records, so what the point probe, a timing-trace line, the RSP
// launch or a result line sees cannot differ from what another reader sees.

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

/// The RSP task records: the one `osSpTaskLoad` loaded and the one running.
struct RspTasks {
    std::uint32_t loaded_task = 0;
    std::uint32_t loaded_type = 0;
    std::uint32_t active_task = 0;
    std::uint32_t active_type = 0;
};

}  // namespace zvk::execution
