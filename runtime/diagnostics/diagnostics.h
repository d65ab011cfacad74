#pragma once
// Diagnostics and fault reporting: what other folders see of the fail-closed trap, the support
// log, the captures and the trace sinks.

#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/support_log.h"
#include "runtime/diagnostics/captures.h"
#include "runtime/diagnostics/crash_log.h"
#include "runtime/diagnostics/frame_line.h"
#include "runtime/diagnostics/sha256.h"
#include "runtime/diagnostics/state_hash.h"
#include "runtime/diagnostics/async_bounded_trace.h"
#include "runtime/diagnostics/async_diagnostic_file.h"
#include "runtime/diagnostics/async_snapshots.h"
#include "runtime/diagnostics/gameplay_trace.h"
#include "runtime/diagnostics/mesh_export.h"
#include "runtime/diagnostics/timing_trace.h"
#include "runtime/diagnostics/device_event_trace.h"
#include "runtime/diagnostics/eret_transfer_trace.h"
#include "runtime/diagnostics/instruction_effect_trace.h"
#include "runtime/diagnostics/memory_write_watch.h"
#include "runtime/diagnostics/native_fault.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

// The name the diagnostic file writer is known by.
namespace zvk {
using diagnostics::AsyncDiagnosticFile;
}  // namespace zvk

#include "runtime/diagnostics/interpolation_trace_events.h"
