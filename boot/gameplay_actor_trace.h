#pragma once
// What the game's actor table shows at each progress stage point and game update: "tick" and
// "update" events and one "actor" record per changed slot in the gameplay trace, and the
// 512-byte dumps of the actors whose animation record carries the "animBlue" tag in the timing
// trace.

#include <cstdint>

#include "boot/session_state.h"

namespace zvk::boot::native::detail {

inline constexpr std::uint32_t actor_record_tag_first = 0x616E'696D;    // "anim"
inline constexpr std::uint32_t actor_record_tag_second = 0x426C'7565;   // "Blue"

/// With the gameplay trace recording and guest RAM present: at a game update (`update`) or the
/// first stage point of a retrace, the "update"/"tick" event; at an update with the gameplay
/// actors on, the records of the slots that changed.
void trace_gameplay_actors(State& state, bool update);

/// With the actor trace on and the timing trace open, once a retrace: one "actor" line per tagged
/// actor of the table.
void dump_tagged_actors(State& state);

}  // namespace zvk::boot::native::detail
