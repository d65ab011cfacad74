#include "runtime/guest_os/eret_continuation.h"

namespace zvk::guest_os {

// Emits the single shared instantiation of the transport and its two ERET functions for
// zadezo_context, pairing the header's extern template declarations.
template struct GuestThreadTransport<zadezo_context>;
template std::uint32_t park_eret_continuation(GuestThreadTransport<zadezo_context>&, std::uint32_t);
template void handle_eret_continuation(GuestThreadTransport<zadezo_context>&, std::uint32_t, std::uint32_t,
                                       zadezo_context&);

}  // namespace zvk::guest_os
