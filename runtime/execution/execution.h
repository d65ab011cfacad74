#pragma once
// Guest CPU execution: what other folders see of the translated-code contract, the support
// runtime and the translated-image registry.

#include "runtime/execution/guest_context.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/instruction_flags.h"
#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/support_runtime.h"
#include "runtime/execution/translated_image.h"
#include "runtime/execution/function_registry.h"
#include "runtime/execution/cpu_timing_state.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/device_events.h"
#include "runtime/execution/point_probe.h"
#include "runtime/execution/vi_pacing.h"
#include "runtime/execution/timing_trace_records.h"
#include "runtime/execution/guest_math_sandbox.h"
#include "runtime/execution/generated_overlay_registry.h"
#include "runtime/execution/overlay_table_adapter.h"

// The name the translated image's overlay table is known by.
namespace zvk {
using execution::GeneratedOverlayTable;
}  // namespace zvk

#include "runtime/execution/cache_model.h"
#include "runtime/execution/cop0_state.h"
#include "runtime/execution/fast_paths.h"
#include "runtime/execution/guest_progress.h"
#include "runtime/execution/memory_map.h"
#include "runtime/execution/mips_decoding.h"
#include "runtime/execution/native_clock.h"
#include "runtime/execution/timing_model.h"
