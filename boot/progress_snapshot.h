#pragma once
// The progress document: one JSON line of the session's counters and recent-event rings,
// rewritten at most once every 30 retraces so that a watcher outside sees how far a run got.

#include <cstdint>
#include <string>
#include <string_view>

#include "boot/session_state.h"

namespace zvk::boot::native::detail {

inline constexpr std::uint64_t progress_snapshot_interval = 30;

/// The document for `stage`, keys in their fixed order, ending "}\n". Each value is read from the
/// record that owns it; values of subsystems this build lacks are their empty state.
std::string progress_document(const State& state, std::string_view stage);

/// A progress stage point: with a progress path, at the first stage point of each retrace that is
/// a multiple of 30, the document goes to the snapshot writer and the session's trace streams
/// are flushed to keep step with it. A refused or failed write loses that document only.
void write_progress_snapshot(State& state, std::string_view stage);

}  // namespace zvk::boot::native::detail
