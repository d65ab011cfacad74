/*
 * Guards calls into a generated overlay function, so that the overlay can be withdrawn without
 * cutting off a call in progress. A call passes the admission, which counts it as active, then
 * copies the function and registry under the gate mutex and runs the function with no mutex held.
 * Around the call the thread's lease names the registry, and the earlier value is put back
 * afterwards. To drain, call close() before wait_idle(): waiting alone does not stop new entries.
 */
#include "runtime/execution/internal/overlay_dispatch_gate.h"

#include <exception>

namespace zvk::execution {

bool GeneratedOverlayExecutionAdmission::try_enter() {
    const std::lock_guard lock(m_mutex);
    // The test and the count share one lock hold, so close() cannot fall between them: a caller is
    // either refused or already counted for wait_idle().
    if (!m_open) return false;
    ++m_active;
    return true;
}

void GeneratedOverlayExecutionAdmission::leave() {
    const std::lock_guard lock(m_mutex);
    if (--m_active == 0) m_idle.notify_all();
}

void GeneratedOverlayExecutionAdmission::close() {
    const std::lock_guard lock(m_mutex);
    // Only new entries are refused; calls already counted go on until their leave().
    m_open = false;
}

bool GeneratedOverlayExecutionAdmission::is_open() {
    const std::lock_guard lock(m_mutex);
    return m_open;
}

std::uint64_t GeneratedOverlayExecutionAdmission::active() {
    const std::lock_guard lock(m_mutex);
    return m_active;
}

void GeneratedOverlayExecutionAdmission::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_active == 0; });
}

InvocationLeaseContext& thread_invocation_lease() noexcept {
    thread_local InvocationLeaseContext lease;
    return lease;
}

// A null lease_slot selects thread_invocation_lease, so the invocation can call m_lease_slot
// without testing it.
GeneratedOverlayDispatchGate::GeneratedOverlayDispatchGate(
    GeneratedOverlayRegistry* registry, std::shared_ptr<GeneratedOverlayExecutionAdmission> admission,
    GuestFunction function, std::uint8_t* ram_base, InvocationLeaseSlot lease_slot) noexcept
    : m_registry(registry), m_admission(std::move(admission)), m_function(function), m_ram_base(ram_base),
      m_lease_slot(lease_slot != nullptr ? lease_slot : &thread_invocation_lease) {}

std::uint64_t GeneratedOverlayDispatchGate::invocations() {
    const std::lock_guard lock(m_mutex);
    return m_invocations;
}

// A call that has already copied the function and registry is not affected by this clearing. The
// caller must hold m_mutex.
void GeneratedOverlayDispatchGate::retire_locked() noexcept {
    m_enabled = false;
    m_retired = true;
    m_function = nullptr;
    m_registry = nullptr;
}

bool overlay_gate_is_armed(GeneratedOverlayDispatchGate& gate) {
    const std::lock_guard lock(gate.m_mutex);
    return gate.armed_locked();
}

OverlayStatus invoke_overlay_gate(const std::shared_ptr<GeneratedOverlayDispatchGate>& gate, std::uint8_t* rdram,
                                  zadezo_context* ctx) noexcept {
    if (!gate) return OverlayStatus::no_gate;
    // Held for the whole call, so the admission outlives the registry's release of it.
    const std::shared_ptr<GeneratedOverlayExecutionAdmission> admission = gate->m_admission;
    if (!admission || rdram == nullptr || ctx == nullptr) return OverlayStatus::bad_arguments;
    if (!admission->try_enter()) return OverlayStatus::busy;

    GuestFunction function;
    GeneratedOverlayRegistry* registry;
    {
        const std::lock_guard lock(gate->m_mutex);
        if (!gate->armed_locked() || gate->m_ram_base != rdram) {
            admission->leave();   // gate mutex before admission mutex
            return OverlayStatus::no_gate;
        }
        // Counting and copying happen in the same lock hold as the armed test, so a retirement
        // comes either before the test or after the copies.
        ++gate->m_invocations;
        function = gate->m_function;
        registry = gate->m_registry;
    }

    InvocationLeaseContext& lease = gate->m_lease_slot();
    // Saving the old value makes nesting work: an inner invocation on the same slot hands the
    // outer call its registry back.
    GeneratedOverlayRegistry* const saved = lease.registry;
    lease.registry = registry;
    bool threw = false;
    try {
        function(rdram, ctx);
    } catch (...) {
        threw = true;
    }
    // The function may have switched this execution to another thread or fiber and back: look the
    // slot up again rather than trusting the reference taken before the call.
    gate->m_lease_slot().registry = saved;
    {
        const std::lock_guard lock(gate->m_mutex);
        // Decrementing zero would wrap the unsigned count, so a lost count ends the process.
        if (gate->m_invocations == 0) std::terminate();
        --gate->m_invocations;
    }
    // Leaving comes last, so when wait_idle() sees no active call, this gate's invocation count
    // has already been lowered.
    admission->leave();
    return threw ? OverlayStatus::exception : OverlayStatus::done;
}

}  // namespace zvk::execution
