#pragma once
// The per-call frame of `dispatch` and the ordered tables of native work it runs on a call before
// the binding lookup: the game-routine hook chain (tests 1 to 31, of which 12 to 15 are the
// dispatcher's own per-call checks) and the per-call steps. Game bindings add their entries at
// set-up; `dispatch` itself never changes when they do.

#include <cstdint>
#include <vector>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

struct DispatchSession;
struct SdkBindingCacheEntry;

/// One call of `dispatch`; lives in the call's own frame, because calls interleave across guest
/// threads.
struct DispatchCall {
    DispatchSession& session;
    std::uint32_t guest_address;
    std::uint8_t* rdram;             // guest 0x80000000
    zadezo_context* ctx;
    std::int64_t entry_ns = 0;       // steady clock on entry, with CPU-cost profiling only
    SdkBindingCacheEntry* cache_entry = nullptr;
    std::uint32_t args[4] = {};      // a0..a3 as read at the binding lookup

    std::uint32_t reg(unsigned n) const noexcept { return static_cast<std::uint32_t>(ctx->gpr[n]); }
    std::uint32_t a(unsigned n) const noexcept { return reg(4 + n); }
    std::uint32_t ra() const noexcept { return reg(31); }
    guest_os::GuestMemoryView view() const noexcept { return {rdram, execution::rdram_size, guest_os::host_order_words}; }
};

enum class HookShape : std::uint8_t { replace = 0, observe = 1, edit = 2 };
enum class HookOutcome : std::uint8_t { go_on = 0, call_performed = 1 };

struct CallHook {
    std::uint32_t guest_address;
    bool every_address;
    HookShape shape;
    /// A replace hook that performed the call answers `call_performed`; other shapes always go on.
    HookOutcome (*run)(void* data, DispatchCall& call);
    void* data;
};

/// Hooks in the order they were added.
class CallHookList {
public:
    void add(const CallHook& hook) { m_hooks.push_back(hook); }
    bool empty() const noexcept { return m_hooks.empty(); }
    std::size_t size() const noexcept { return m_hooks.size(); }
    /// Runs the hooks that match the address, in order, until one performs the call.
    HookOutcome run(DispatchCall& call) const {
        for (const CallHook& hook : m_hooks) {
            if (!hook.every_address && hook.guest_address != call.guest_address) continue;
            if (hook.run(hook.data, call) == HookOutcome::call_performed && hook.shape == HookShape::replace)
                return HookOutcome::call_performed;
        }
        return HookOutcome::go_on;
    }

private:
    std::vector<CallHook> m_hooks;
};

inline constexpr std::uint32_t first_chain_test = 1;
inline constexpr std::uint32_t last_chain_test = 31;
inline constexpr std::uint32_t first_check_test = 12;   // 12 to 15 are the per-call checks
inline constexpr std::uint32_t last_check_test = 15;

/// The game-routine hook chain: hooks are kept by their test number, equal numbers in the order
/// they were added.
class HookChain {
public:
    /// False for a test outside 1..31, one of the per-call checks 12..15, or a hook without code.
    bool add(std::uint32_t test, const CallHook& hook);
    /// Tests 1 to 11.
    HookOutcome run_before_checks(DispatchCall& call) const { return m_before.run(call); }
    /// Tests 16 to 31.
    HookOutcome run_after_checks(DispatchCall& call) const { return m_after.run(call); }
    std::size_t size() const noexcept { return m_entries.size(); }

private:
    struct Entry {
        std::uint32_t test;
        CallHook hook;
    };
    void rebuild();

    std::vector<Entry> m_entries;
    CallHookList m_before;
    CallHookList m_after;
};

/// The per-call steps between the chain and the binding lookup, as two ordered lists around the
/// dispatcher's bookkeeping: navigation, audio diagnostics, travel fixture and per-routine counters
/// before it; call scopes and the native routines that take whole calls after it.
struct CallSteps {
    CallHookList before_bookkeeping;
    CallHookList before_binding_lookup;
};

}  // namespace zvk::guest_os
