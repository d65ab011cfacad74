#pragma once
// The one host-call handler of a game session: every guest call that translated code makes comes
// here through the support runtime, and `dispatch` decides who performs it: a hook of the game
// routine chain, a per-call step, the console OS (translated with observers, or native), or the
// game's translated function.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {

/// The one-shot handler; `data` is the session's `DispatchSession`. Always 1: the call was
/// performed. A call that cannot be performed ends the run through the trap.
int dispatch(void* data, std::int32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx);

/// Opened at the entry of `dispatch` and ended on every exit of it, exceptions included: the
/// session's function profiler sees the call, when there is one.
class FunctionProfileScope {
public:
    FunctionProfileScope(DispatchSession& session, std::uint32_t guest_address, const zadezo_context* ctx) noexcept;
    ~FunctionProfileScope();
    FunctionProfileScope(const FunctionProfileScope&) = delete;
    FunctionProfileScope& operator=(const FunctionProfileScope&) = delete;

private:
    FunctionProfiler* m_profiler;    // the one that saw the entry
    std::uint32_t m_guest_address;
    const zadezo_context* m_ctx;
};

/// The cache entry of `address`, refilled from the binding table when it holds another address.
SdkBindingCacheEntry& lookup_sdk_binding(DispatchSession& session, std::uint32_t address) noexcept;

/// Registers `dispatch` as the one-shot handler with `session` as its data.
bool register_dispatch(DispatchSession& session) noexcept;
bool unregister_dispatch(DispatchSession& session) noexcept;

struct DispatchModes {
    bool translated_os = true;
    bool guest_leaf_checks = true;
};

/// The session's OS modes from ZVK_ORIGINAL_TIMING, ZVK_PHASE9_GUEST_OS_PROBE and
/// ZVK_PHASE9_GUEST_LEAF_PROBE (null: unset); nullopt when the OS probe lacks the leaf probe.
std::optional<DispatchModes> choose_dispatch_modes(const char* original_timing, const char* guest_os_probe,
                                                   const char* guest_leaf_probe) noexcept;

/// The non-zero per-binding counters as "name=count", joined by "," in row order.
std::string format_hle_counts(const DispatchSession& session);

}  // namespace zvk::guest_os
