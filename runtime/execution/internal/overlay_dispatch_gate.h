#pragma once
// Gates into translated functions handed out by the overlay registry, the admission that counts
// the invocations running through them, and the per-execution lease that tells a nested call
// which registry it runs inside.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/execution/runtime_entry.h"

namespace zvk::execution {

class GeneratedOverlayRegistry;

/// Results of the registry, its gates and their admission; anything but `done` means not done.
enum class OverlayStatus : std::int32_t {
    done = 0,
    no_identity = 1,
    no_table_given = 2,
    table_installed = 3,
    no_table = 4,
    section_count = 5,
    section_addresses = 6,
    section_layout = 7,
    relocatable_address = 8,
    bad_arguments = 10,
    not_resident_code = 35,
    no_gate = 36,
    busy = 38,
    poisoned = 39,
    exception = 40,
    out_of_memory = 41,
};

/// Counts invocations running through a registry's gates; once closed it admits none.
class GeneratedOverlayExecutionAdmission {
public:
    bool try_enter();
    void leave();
    void close();
    bool is_open();
    std::uint64_t active();
    /// Blocks until no invocation is running.
    void wait_idle();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;   // broadcast when the active count returns to 0
    std::uint64_t m_active = 0;
    bool m_open = true;
};

/// The registry an execution is running inside, or null.
struct InvocationLeaseContext {
    GeneratedOverlayRegistry* registry = nullptr;
};

/// Finds the current execution's lease. An executor that runs several executions on one thread
/// (fibers) supplies one that follows its execution contexts.
using InvocationLeaseSlot = InvocationLeaseContext& (*)() noexcept;

/// The calling thread's own lease slot.
InvocationLeaseContext& thread_invocation_lease() noexcept;

class GeneratedOverlayDispatchGate {
public:
    GeneratedOverlayDispatchGate(GeneratedOverlayRegistry* registry,
                                 std::shared_ptr<GeneratedOverlayExecutionAdmission> admission, GuestFunction function,
                                 std::uint8_t* ram_base, InvocationLeaseSlot lease_slot) noexcept;
    GeneratedOverlayDispatchGate(const GeneratedOverlayDispatchGate&) = delete;
    GeneratedOverlayDispatchGate& operator=(const GeneratedOverlayDispatchGate&) = delete;

    std::uint64_t invocations();

private:
    friend class GeneratedOverlayRegistry;
    friend OverlayStatus invoke_overlay_gate(const std::shared_ptr<GeneratedOverlayDispatchGate>& gate,
                                             std::uint8_t* rdram, zadezo_context* ctx) noexcept;
    friend bool overlay_gate_is_armed(GeneratedOverlayDispatchGate& gate);

    bool armed_locked() const noexcept {
        return m_enabled && !m_retired && m_function != nullptr && m_registry != nullptr;
    }
    void retire_locked() noexcept;

    std::mutex m_mutex;
    GeneratedOverlayRegistry* m_registry;
    const std::shared_ptr<GeneratedOverlayExecutionAdmission> m_admission;
    GuestFunction m_function;
    std::uint8_t* const m_ram_base;
    const InvocationLeaseSlot m_lease_slot;
    std::uint64_t m_invocations = 0;
    bool m_enabled = true;
    bool m_retired = false;
};

/// Calls the gate's translated function inside an admitted invocation, with the execution's lease
/// naming the gate's registry for the duration of the call.
OverlayStatus invoke_overlay_gate(const std::shared_ptr<GeneratedOverlayDispatchGate>& gate, std::uint8_t* rdram,
                                  zadezo_context* ctx) noexcept;

bool overlay_gate_is_armed(GeneratedOverlayDispatchGate& gate);

}  // namespace zvk::execution
