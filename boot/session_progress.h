#pragma once
// The session's progress stage points: the actor trace's tick and tagged dumps, and at every 30th
// retrace the progress document of the session's counters, read from the records that own them,
// with the session's traces flushed beside it.

#include <string>
#include <string_view>

#include "boot/session_state.h"
#include "runtime/diagnostics/gameplay_actor_trace.h"
#include "runtime/diagnostics/progress_snapshot.h"

namespace zvk::boot::native::detail {

/// What the progress document shows of the session now.
diagnostics::ProgressValues progress_values(const State& state);
/// The document of the session for `stage`.
std::string progress_document(const State& state, std::string_view stage);

/// The actor trace over the session's records and guest RAM.
diagnostics::ActorTraceSession actor_trace_session(State& state);
/// At a game update (`update`) or a stage point: the actor trace's records.
void trace_gameplay_actors(State& state, bool update);

/// A progress stage point: the actor trace ticks and dumps, then, with a progress path at the first
/// stage point of each retrace that is a multiple of 30, the document goes to the snapshot writer
/// and the session's trace streams are flushed to keep step with it.
void write_progress_snapshot(State& state, std::string_view stage);
/// At the session's end: the "session-end" document, unless the last retrace's was written, so
/// that a run ending between multiples of 30 (a short probe, a trap) leaves the document of its end.
void write_final_progress_document(State& state);

}  // namespace zvk::boot::native::detail
