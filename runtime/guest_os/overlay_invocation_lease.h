#pragma once
// The overlay registry's invocation lease kept per execution context, so that fibers sharing a
// host thread each keep their own.

#include "runtime/execution/execution.h"

namespace zvk::guest_os {

/// The lease of the current execution context (the thread's own when none is current). Hand it
/// to the `GeneratedOverlayRegistry` of a session whose guest threads may run as fibers.
zvk::execution::InvocationLeaseContext& execution_local_invocation_lease() noexcept;

}  // namespace zvk::guest_os
