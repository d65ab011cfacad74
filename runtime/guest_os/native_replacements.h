#pragma once
// Native replacements at the translated call: when dispatch is about to call a translated guest
// function, the generated variant of 0x800507F8, the fast-path sets D, A, B and C or the native
// shadow-mask filter may perform the call instead. Each replaces the call completely; what
// follows the call runs as after the translated function.

#include <cstdint>

#include "runtime/execution/execution.h"

namespace zvk::console {
class MmioMonitor;
}

namespace zvk::guest_os {

struct DispatchCall;
struct DispatchSession;
class GameCallPath;

/// The native collision path's counters of the calling execution, as one snapshot.
struct CollisionCounters {
    std::uint64_t native_calls = 0;
    std::uint64_t native_nodes = 0;
    std::uint64_t fallback_calls = 0;
    std::uint64_t limit_fallbacks = 0;
    std::uint64_t check_fallbacks = 0;
    std::int64_t max_run_ns = 0;
};

/// The budgeted native body of overlay.collision.accessor, from the natives.
class NativeCollisionPath {
public:
    virtual ~NativeCollisionPath() = default;
    /// A translated fallback of a run is under way on this execution: no second run starts.
    virtual bool in_fallback() noexcept = 0;
    /// One bounded run of the call at the segment base `base` with `translated` as its fallback;
    /// true when at least one native entry ran (else the fallback already performed the call).
    virtual bool run(DispatchCall& call, std::uint32_t segment, std::uint32_t base, GuestFunction translated) = 0;
    virtual CollisionCounters snapshot() noexcept = 0;
    virtual void reset_max_elapsed() noexcept = 0;
};

/// The guest address of overlay.collision.accessor, in overlay segment 3 at 0x00300000.
inline constexpr std::uint32_t collision_accessor_address = 0x0031'7174;
inline constexpr std::uint32_t collision_segment_vram = 0x0030'0000;

/// The session's switches and counters of the replacements.
struct NativeReplacements {
    /// The session's monitor; its switches admit the fast-path sets. Null: no set runs.
    const console::MmioMonitor* monitor = nullptr;
    /// The copy of the original-game bug-fix switch taken at every game.mainUpdate; admits the
    /// generated variant of 0x800507F8.
    bool bug_fixes_enabled = false;
    /// Native spans (ZVK_DIAGNOSTIC_NATIVE_SPANS, or the native-elapsed timing of play): native
    /// bodies and maths leaves may take a call's instructions out of the budget model.
    bool native_spans = false;
    /// ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER and ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL.
    bool native_shadow_filter = false;
    bool native_cache_all = false;
    /// An instruction-level trace is active (timing-trace points, instruction-effect, device-event
    /// or ERET trace): native bodies would hide instructions from it.
    bool instruction_traces_open = false;

    /// The guest thread recorded for the native asset path (the cutscene skip's chain thread,
    /// read where its owner keeps it; 0 or null: none). Calls of the pool routines on that thread
    /// take fast-path set D.
    const std::uint32_t* native_asset_thread = nullptr;

    /// ZVK_DIAGNOSTIC_BSP_NATIVE, and the natives' collision path (null: the candidate is absent).
    bool native_collision = false;
    NativeCollisionPath* collision = nullptr;

    std::uint64_t native_shadow_filter_runs = 0;
    std::uint64_t native_cache_walks = 0;
    /// Runs of the native collision path begun, and those in which a native entry ran.
    std::uint64_t native_collision_attempts = 0;
    std::uint64_t native_collision_runs = 0;
};

/// Where the called address lies: its section index and kind (0 resident, 1 relocatable).
struct CallSection {
    bool known = false;
    std::uint32_t index = 0;
    std::uint32_t kind = 0;
};

/// The section of the linked image whose live code holds `guest_address`.
CallSection call_section_of(std::uint32_t guest_address) noexcept;

/// Tries the replacements in their order; true when one performed the call (the translated
/// function must then not be called). The native collision path needs `translated`, the call's
/// translated function, as its fallback.
bool replace_translated_call(DispatchCall& call, const CallSection& section, GuestFunction translated = nullptr);

/// Puts the replacements on the translated-call path, where they see the section the path
/// resolved for the call.
void add_native_replacements(GameCallPath& path);

/// The body of osWritebackDCacheAll natively, then set A for bound OS routines, under their
/// conditions; true when the body was performed.
bool replace_os_routine_body(DispatchCall& call, bool cache_walk_routine);

/// The session is in the budget state: budget mode with inline blocks and an armed budget, the
/// expected Status and device epoch, no CPU-cost profiling, no focus window, no OS clock trace
/// and no instruction-level trace.
bool in_budget_state(const DispatchSession& session, const zadezo_context& ctx) noexcept;

/// The budget gate of every native body and maths leaf: the native's switch, native spans and the
/// budget state; when it is closed the translated routine runs.
bool native_budget_gate(const DispatchSession& session, const zadezo_context& ctx, bool native_switch) noexcept;

/// After a native body: the remaining budget and the fast-path flag are cleared, so the next guest
/// instruction takes the timing model's slow path and delivers whatever fell due.
void end_native_body(DispatchSession& session) noexcept;

}  // namespace zvk::guest_os
