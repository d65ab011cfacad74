/*
 * Looks the invocation lease up by its type in the execution-local store at each call, holding
 * nothing itself.
 */
#include "runtime/guest_os/overlay_invocation_lease.h"

#include "runtime/guest_os/execution_local_context.h"

namespace zvk::guest_os {

zvk::execution::InvocationLeaseContext& execution_local_invocation_lease() noexcept {
    return guest_os::execution_local<zvk::execution::InvocationLeaseContext>();
}

}  // namespace zvk::guest_os
