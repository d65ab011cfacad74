#include "runtime/guest_os/overlay_invocation_lease.h"

#include "runtime/guest_os/execution_local_context.h"

namespace zvk::runtime {

InvocationLeaseContext& execution_local_invocation_lease() noexcept {
    return boot::execution_local<InvocationLeaseContext>();
}

}  // namespace zvk::runtime
