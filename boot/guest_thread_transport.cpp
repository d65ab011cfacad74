/*
 * Connects a session's state to the run loop that hands control between guest threads. The session
 * first builds the transport, whose callbacks lead back into the state: one enters translated
 * functions, one prepares the host's float view, one feeds the transfer probe. A run then starts
 * from the boot context, and later ERETs pass through the same transport under a pending flag that
 * the probe checks. Broken transport rules surface as exceptions, which the outer run function
 * turns into a session trap. The thread-mask callback stands apart and shares only the state.
 */
#include "boot/guest_thread_transport.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "boot/session_state.h"

namespace zvk::boot {

// The boundary callback may be empty, in which case crossings go unobserved. The guest entry
// captures this object, which therefore must stay at its address; the class is not copyable.
SessionGuestTransport::SessionGuestTransport(Entry entry, ContextRestore restore, BoundaryCallback boundary)
    : m_entry(std::move(entry)) {
    m_transport.resume_hook = std::move(restore);
    m_transport.boundary_observer = [callback = std::move(boundary)](EretBoundary b, const zadezo_context& ctx) {
        if (callback) callback(b, ctx);
    };
    // A participant whose guest function comes back has no continuation left to run: the guest's
    // threads end by being switched away from, never by returning.
    m_transport.guest_entry = [this](zadezo_context& ctx, std::uint32_t pc) {
        m_entry(pc, ctx);
        throw std::logic_error(std::string(thread_returned_without_cleanup));
    };
}

void SessionGuestTransport::run(std::uint32_t entry_pc, const zadezo_context& initial, std::uint64_t handoff_limit) {
    // Zero is refused here because the subtraction below would wrap to the largest 64-bit count.
    // The flag is set before the loop starts, so a run that throws cannot be started again.
    if (m_started || handoff_limit == 0) throw std::logic_error(std::string(invalid_transport_start));
    m_started = true;
    m_transport.shared_context = initial;
    // The run loop's own limit counts the hand-offs after the first one.
    m_transport.run(entry_pc, handoff_limit - 1);
}

void SessionGuestTransport::handle_eret_continuation(std::uint32_t thread, std::uint32_t resume_pc,
                                                     zadezo_context& ctx) {
    // The destructor clears the flag on every way out, including an exception thrown by the
    // hand-over.
    struct Pending {
        bool& flag;
        explicit Pending(bool& f) : flag(f) { flag = true; }
        ~Pending() { flag = false; }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
    } pending(m_eret_boundary_pending);
    zvk::guest_os::handle_eret_continuation(m_transport, thread, resume_pc, ctx);
}

void SessionGuestTransport::park_eret_continuation(std::uint32_t resume_pc) {
    zvk::guest_os::park_eret_continuation(m_transport, resume_pc);
}

namespace native::detail {
namespace {

namespace category = diagnostics::trap_category;

}  // namespace

void enter_guest_thread(State& state, unsigned pc, zadezo_context& ctx) {
    const GuestFunction function = lookup_guest_function(pc);
    if (function == nullptr) state.execution.fail(category::guest_os, "thread-entry-unavailable", pc);
    function(state.timing.rdram, &ctx);
}

void restore_guest_context(zadezo_context& ctx) noexcept {
    // The upper half of a 64-bit cell is its second word on this little-endian host.
    auto* cells = reinterpret_cast<std::uint32_t*>(ctx.fpr);
    // With the flag clear the view starts at the upper half of f0; with it set, at the first word
    // of f1.
    ctx.odd_fpr_view = ctx.mips3_float != 0 ? cells + 2 : cells + 1;
    // Indexed by the low two bits of FCSR: 0 nearest, 1 toward zero, 2 up, 3 down. 0xFFFFFFFE
    // gives index 2, upward.
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[ctx.fcsr & 3u]);
}

void probe_eret_transfer(State& state, const SessionGuestTransport::EretBoundary& boundary,
                         const zadezo_context& ctx) {
    // With both traces closed nothing is checked, so an ordinary run cannot trap here.
    if (!state.eret_transfer_trace.opened() && !state.instruction_effect_trace.opened()) return;
    const SessionGuestTransport* transport = state.os_state.transport.get();
    // Both conditions are needed: the flag shows that an ERET is in progress, and the EPC match
    // shows that the boundary resumes where that ERET returns.
    const bool committed = transport != nullptr && transport->eret_boundary_pending() &&
                           boundary.resume_pc == state.execution.cop0.epc;
    if (!committed) state.execution.fail(category::eret_transfer_probe, "uncommitted-return", state.timing.last_pc);
    // The instruction-effect probe has no writer in this build; only the transfer file is fed.
    if (!state.eret_transfer_trace.opened()) return;
    // The slow path wrote the result line once the window passed: the file is complete.
    execution::EretProbeOutput& output = state.eret_probe_output;
    if (output.result_written) return;
    diagnostics::EretTransfer record;
    // Invocations past the window all end it alike; clamp them into the probe's 32-bit counter.
    record.invocation = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(state.execution.progress.completed_updates + 1, 0xFFFF'FFFFull));
    record.pc = state.timing.last_pc;
    record.opcode = state.timing.last_word;
    record.from_thread = boundary.from_owner;
    record.to_thread = boundary.to_owner;
    record.target_pc = boundary.resume_pc;
    record.status = ctx.status;
    // Keeps the low 32 bits of the clock: 0x100000042 is recorded as 0x42.
    record.count = static_cast<std::uint32_t>(state.timing.clock);
    // Register 0 is hardwired to zero on MIPS, so copying starts at 1.
    for (std::size_t r = 1; r < 32; ++r) record.registers[r] = ctx.gpr[r];
    if (!state.eret_transfer_trace.append(record))
        state.execution.fail(category::eret_transfer_probe, "output-or-boundary", state.timing.last_pc);
    // One result line per file, whichever of the two sees the window pass first writes it.
    if (state.eret_transfer_trace.finished())
        output.result_written = true;
    else
        output.value = std::to_string(state.eret_transfer_trace.record_count());
}

// The callbacks hold a reference to the state that owns the transport, so the state must not move.
// The ERET service is a plain pointer to the same object: replacing the transport means setting it
// again, as here.
SessionGuestTransport& make_session_transport(State& state) {
    state.os_state.transport = std::make_unique<SessionGuestTransport>(
        [&state](unsigned pc, zadezo_context& ctx) { enter_guest_thread(state, pc, ctx); }, &restore_guest_context,
        [&state](const SessionGuestTransport::EretBoundary& b, const zadezo_context& ctx) {
            probe_eret_transfer(state, b, ctx);
        });
    state.execution.eret = state.os_state.transport.get();
    return *state.os_state.transport;
}

void run_guest_transport(State& state, std::uint32_t entry_pc, const zadezo_context& initial,
                         std::uint64_t handoff_limit) {
    SessionGuestTransport* transport = state.os_state.transport.get();
    try {
        // Thrown inside the try block, so a session without a transport ends through the same
        // message and trap as a broken contract.
        if (transport == nullptr) throw std::logic_error(std::string(invalid_transport_start));
        transport->run(entry_pc, initial, handoff_limit);
    } catch (const std::exception& e) {
        // A string_view need not end in a null character, so its length is passed as the
        // precision.
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(transport_failure_prefix.size()),
                     transport_failure_prefix.data(), e.what());
        std::fflush(stderr);
        state.execution.fail(category::guest_os, "transport-contract", state.timing.last_pc);
    }
}

std::function<void(std::int32_t, bool)> make_thread_mask_callback(State& state, console::MmioMonitor& monitor) {
    // The callback keeps references to the state and the monitor, and both must outlive it. Index
    // and policy word are checked on saves as well as restores, before the table or the mask is
    // touched.
    return [&state, &monitor](std::int32_t index, bool restore) {
        std::vector<std::uint32_t>& masks = state.dispatch.thread_mask_indices;
        if (index < 0 || static_cast<std::size_t>(index) >= masks.size())
            state.execution.fail(category::guest_leaf, "thread-mask-owner", 0);
        const guest_os::GuestMemoryView ram{state.timing.rdram, state.timing.rdram_size, guest_os::host_order_words};
        std::uint32_t policy = 0;
        if (!guest_os::read_guest_word(ram, thread_mask_policy_word, policy) || policy != thread_mask_policy_value)
            state.execution.fail(category::guest_leaf, "thread-mask-global-policy", policy);
        std::uint32_t& entry = masks[static_cast<std::size_t>(index)];
        if (!restore) {
            entry = monitor.mi_mask();
            return;
        }
        // The limit is tested on restore, not on save: 63 goes back into the monitor, 64 traps.
        if (entry > thread_mask_limit) state.execution.fail(category::guest_leaf, "thread-mask-restore", 0);
        monitor.set_mi_mask_model(true, entry);
    };
}

}  // namespace native::detail
}  // namespace zvk::boot
