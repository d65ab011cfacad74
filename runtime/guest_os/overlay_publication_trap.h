#pragma once
// The trap that ends the run when an overlay cannot be published.

#include <cstdint>
#include <string_view>

namespace zvk::diagnostics {
struct TrapSession;
}

namespace zvk::guest_os {

inline constexpr std::size_t overlay_publication_operation_bytes = 96;

/// Traps "generated" with "overlay-publication-" and the outcome text (cut to fit 95 characters).
[[noreturn]] void trap_overlay_publication(diagnostics::TrapSession& session, std::string_view outcome,
                                           std::uint32_t guest_address) noexcept;

}  // namespace zvk::guest_os
