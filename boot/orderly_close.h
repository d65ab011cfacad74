#pragma once
// The orderly end of a session that printed its result line: every sink closed in a fixed order,
// the saves written, and the process ended with exit code 0 without running destructors.

#include <string>
#include <string_view>

#include "boot/session_state.h"

namespace zvk::boot::native::detail {

/// How a session end turned out: the result line to print, or the trap that ends the run.
struct SessionEnd {
    std::string_view category;   // empty: the end succeeded
    std::string_view operation;
    std::string line;            // the result line(s), each ending in a line feed

    bool failed() const noexcept { return !category.empty(); }
    static SessionEnd trap(std::string_view category, std::string_view operation) { return {category, operation, {}}; }
};

/// Writes the bound controller pak (port 1) back to its file; true when none is bound.
bool save_session_controller_pak(State& state);
/// Completes and saves a flash operation still pending when a flash file is bound; true when
/// there is nothing to save.
bool save_pending_flash(State& state);
/// The saves of a session end before its result line: a pak that cannot be written fails the end
/// with "save"/"controller-pak-persist", a flash image with "guest-device"/"flash-persist".
SessionEnd write_end_saves(State& state);
/// Makes the fail-closed trap write the controller pak before it ends the process.
void install_trap_save_hook(State& state);

/// The host audio output's final drain: the records left are queued, nothing is paced.
bool drain_host_audio(State& state);

/// Hands every open diagnostic trace stream's buffered lines to its file.
void flush_diagnostic_streams(DiagnosticStreams& streams);

/// Everything `orderly_close` does before the exit: standard output flushed, the sinks closed
/// and stopped, buffered trace streams flushed.
void close_session_sinks(State& state);
/// `close_session_sinks`, then `_Exit(0)`.
[[noreturn]] void orderly_close(State& state);
/// A failed end goes to the fail-closed trap (guest target 0); otherwise the line is printed,
/// standard output flushed, and the session closed with `orderly_close`.
[[noreturn]] void conclude_session(State& state, const SessionEnd& end);

}  // namespace zvk::boot::native::detail
