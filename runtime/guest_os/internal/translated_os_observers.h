#pragma once
// The default console OS mode: a bound call runs the game's own translated OS routine against the
// hardware models, and `dispatch` observes it before and after, keeping the session's view of the
// OS (queues, events, VI registration, frame buffers, retraces) in step with the guest.

#include "runtime/guest_os/internal/sdk_binding.h"

namespace zvk::guest_os {

struct DispatchCall;

/// Performs a bound call through the translated routine with its observers; the call's
/// arguments must have been read.
void serve_translated_os_call(DispatchCall& call, SdkRoutine routine);

}  // namespace zvk::guest_os
