#pragma once
// Guest OS services and thread scheduling: what other folders see of runtime/guest_os.

#include "runtime/guest_os/baton_executor.h"
#include "runtime/guest_os/eret_continuation.h"
#include "runtime/guest_os/execution_local_context.h"
#include "runtime/guest_os/guest_memory_view.h"
#include "runtime/guest_os/module_table.h"
#include "runtime/guest_os/thread_scheduler.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/overlay_invocation_lease.h"
#include "runtime/guest_os/overlay_publication_trap.h"
#include "runtime/guest_os/dispatcher.h"
#include "runtime/guest_os/game_memory.h"
#include "runtime/guest_os/guest_calls.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/queue_services.h"
#include "runtime/guest_os/thread_services.h"
#include "runtime/guest_os/time_services.h"
#include "runtime/guest_os/vi_services.h"
#include "runtime/guest_os/native_replacements.h"
#include "runtime/guest_os/translated_call_path.h"
#include "runtime/guest_os/call_profiling.h"
#include "runtime/guest_os/native_clock_work.h"
#include "runtime/guest_os/update_window_probes.h"
#include "runtime/guest_os/translated_call_wiring.h"
#include "runtime/guest_os/native_device_ports.h"
#include "runtime/guest_os/call_step_port.h"

// The name the game routines know the per-execution storage by.
namespace zvk::runtime {
using guest_os::ExecutionLocalContext;
}  // namespace zvk::runtime

#include "runtime/guest_os/call_steps.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/hook_chain.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/native_source_cache.h"
