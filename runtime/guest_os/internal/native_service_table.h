#pragma once
// The native replacements of the console OS routines, selected by the binding's routine name
// while the console OS runs natively. Each service registers under its routine's name; a bound
// routine with no service stops the run.

#include <array>
#include <string_view>

#include "runtime/guest_os/hook_chain.h"
#include "runtime/guest_os/internal/sdk_binding.h"

namespace zvk::guest_os {

struct NativeService {
    /// Performs the whole call; leaves only through the trap or an exception.
    void (*run)(void* data, DispatchCall& call) = nullptr;
    void* data = nullptr;
};

class NativeServiceTable {
public:
    /// False for a name the native OS does not serve, or a name already taken.
    bool register_service(std::string_view name, NativeService service) noexcept;
    /// The service for `routine`; null when none is registered, and for osSpTaskYield and
    /// osSpTaskYielded while `guest_leaf_checks` is set.
    const NativeService* select(SdkRoutine routine, bool guest_leaf_checks) const noexcept;

    /// Whether the native OS mode serves `routine` at all.
    static bool servable(SdkRoutine routine) noexcept;

private:
    std::array<NativeService, sdk_binding_count> m_services{};
};

}  // namespace zvk::guest_os
