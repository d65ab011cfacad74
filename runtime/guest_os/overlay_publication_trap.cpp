/*
 * Formats the trap's operation text in a stack buffer and hands it, with the guest address, to the
 * fail-closed trap.
 */
#include "runtime/guest_os/overlay_publication_trap.h"

#include <algorithm>
#include <cstdio>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::guest_os {

void trap_overlay_publication(diagnostics::TrapSession& session, std::string_view outcome,
                              std::uint32_t guest_address) noexcept {
    char operation[overlay_publication_operation_bytes];
    const int written = std::snprintf(operation, sizeof operation, "overlay-publication-%.*s",
                                      static_cast<int>(outcome.size()), outcome.data());
    // `snprintf` returns the length the uncut text would need, so the view is capped at the 95
    // characters stored; an encoding error gives an empty operation.
    const std::size_t length =
        written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof operation - 1);
    diagnostics::fail_closed_trap(session, diagnostics::trap_category::generated, {operation, length},
                                  guest_address);
}

}  // namespace zvk::guest_os
