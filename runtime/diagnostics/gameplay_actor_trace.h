#pragma once
// What the game's actor table shows at each progress stage point and game update: "tick" and
// "update" events and one "actor" record per changed slot in the gameplay trace, and the
// 512-byte dumps of the actors whose animation record carries the "animBlue" tag in the timing
// trace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::diagnostics {

class AsyncDiagnosticFile;
class GameplayTrace;

inline constexpr std::uint32_t actor_record_tag_first = 0x616E'696D;    // "anim"
inline constexpr std::uint32_t actor_record_tag_second = 0x426C'7565;   // "Blue"

/// The last recorded state of one actor table index: the actor values from the index on.
struct ActorSlot {
    static constexpr std::size_t values = 54;
    std::array<std::uint64_t, values> last{};
    bool present = false;
};

/// What the gameplay actor trace and the tagged actor dumps keep between their calls.
struct GameplayActorTrace {
    static constexpr std::size_t slot_count = 256;
    bool gameplay_actors = true;             // ZVK_GAMEPLAY_TRACE_ACTORS
    std::uint64_t traced_updates = 0;
    std::uint64_t last_ticked_retrace = 0;
    std::uint64_t last_dumped_retrace = 0;
    std::vector<ActorSlot> slots;            // made at the first actor record
};

/// The session's counters an event shows besides the trace's own, read when an event is written.
struct ActorTraceCounters {
    std::uint64_t controller_samples = 0;
    std::uint64_t front_mode = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t pending_graphics_tasks = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t audio_queued_bytes = 0;
    std::uint64_t audio_consumed_bytes = 0;
    std::uint64_t audio_underruns = 0;
    std::uint64_t audio_overruns = 0;
};

/// What the trace works on: its records, the two traces, guest RAM (host-order words from guest
/// 0x80000000; null without any) and the session's progress.
struct ActorTraceSession {
    GameplayActorTrace& trace;
    GameplayTrace& gameplay_trace;
    AsyncDiagnosticFile& timing_trace;
    const std::uint8_t* rdram = nullptr;
    std::uint64_t rdram_size = 0;
    const execution::GuestProgress& progress;
    bool actor_dumps = false;                // ZVK_PHASE9_ACTOR_TRACE
    std::function<ActorTraceCounters()> counters;
};

/// With the gameplay trace recording and guest RAM present: at a game update (`update`) or the
/// first stage point of a retrace, the "update"/"tick" event; at an update with the gameplay
/// actors on, the records of the slots that changed.
void trace_gameplay_actors(const ActorTraceSession& session, bool update);

/// With the actor dumps on and the timing trace open, once a retrace: one "actor" line per tagged
/// actor of the table.
void dump_tagged_actors(const ActorTraceSession& session);

}  // namespace zvk::diagnostics
