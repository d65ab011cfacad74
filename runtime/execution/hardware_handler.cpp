// The session's hardware operations: COP0 reads and writes, the TLB instructions, CACHE, ERET
// and the MI interrupt-mask register. It models exactly what the game uses and refuses the rest,
// so that the support runtime fails closed on anything unexpected.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/support_runtime.h"

namespace zvk::execution {
namespace {

inline constexpr int performed = 1;
inline constexpr int refused = 0;
// Highest address eret accepts as a running thread; the lowest is the start of KSEG0.
inline constexpr std::uint32_t running_thread_last = 0x803F'FE50;
inline constexpr std::uint32_t status_exl = 0x2;
inline constexpr std::uint32_t status_erl = 0x4;
inline constexpr std::uint32_t status_64bit_modes = 0xE0;   // KX, SX, UX
// The page sizes of the MIPS TLB, from 4 KiB (0) to 16 MiB (0x1FF'E000), each step adding two mask
// bits. A mask in between, such as 0x2000, is no page size.
inline constexpr std::uint32_t valid_page_masks[] = {0, 0x6000, 0x1'E000, 0x7'E000, 0x1F'E000, 0x7F'E000, 0x1FF'E000};

Cop0Register& slot(ExecutionSession& s, std::uint32_t reg) noexcept { return s.cop0.registers[reg]; }

// Reads a register that the guest wrote earlier. A slot that was never written is refused instead
// of reading as 0, so the guest cannot depend on a value the model does not know. Results are
// sign-extended from 32 bits, as MFC0 delivers them.
int read_slot(ExecutionSession& s, std::uint32_t reg, std::uint64_t* value) noexcept {
    if (reg == cop0_reg::cause) {
        // Cause outside the device model reads 0 only while no device can raise an interrupt.
        if (s.devices != nullptr && s.devices->any_device_activity()) return refused;
        *value = 0;
        return performed;
    }
    // The range check must come first, since slot indexes the array without checking.
    if (reg >= cop0_register_slots || slot(s, reg).valid == 0) return refused;
    *value = sign_extend_32(slot(s, reg).value);
    return performed;
}

// Stores only the bits the register implements and marks the slot valid, which later reads and TLB
// operations require. Registers outside this list are refused.
int write_slot(ExecutionSession& s, std::uint32_t reg, std::uint64_t value) noexcept {
    std::uint32_t mask;
    switch (reg) {
    case cop0_reg::index: mask = cop0_write_mask::index; break;
    case cop0_reg::entry_lo0:
    case cop0_reg::entry_lo1: mask = cop0_write_mask::entry_lo; break;
    case cop0_reg::page_mask: mask = cop0_write_mask::page_mask; break;
    case cop0_reg::entry_hi: mask = cop0_write_mask::entry_hi; break;
    default: return refused;
    }
    slot(s, reg) = {static_cast<std::uint32_t>(value) & mask, 1};
    return performed;
}

// TLB instructions work on the COP0 slots and the TLB array together: TLBP sets Index from
// EntryHi, TLBR copies an entry into the slots, and TLBWI builds an entry from them. Each refusal
// happens before anything is changed.
int tlb_operation(ExecutionSession& s, std::uint32_t kind) noexcept {
    Cop0State& c = s.cop0;
    switch (kind) {
    case 0: {                                                     // TLBP
        if (slot(s, cop0_reg::entry_hi).valid == 0) return refused;
        const TlbProbe probe = tlb_probe(c.tlb, slot(s, cop0_reg::entry_hi).value);
        Cop0Register& index = slot(s, cop0_reg::index);
        switch (probe.kind) {
        case TlbProbeKind::unwritten: return refused;
        case TlbProbeKind::several:
            // With several matches the result depends on the hardware, so it is answered only when
            // keep_index is set, and then with the lowest matching entry.
            if (c.keep_index == 0) return refused;
            index.value = probe.index;
            break;
        case TlbProbeKind::none:
            // Bit 31 reports the failed probe. With keep_index the six low bits survive, so an
            // Index of 0x25 becomes 0x8000'0025; otherwise they are 0.
            index.value = 0x8000'0000u | ((c.keep_index != 0 && index.valid != 0) ? (index.value & 0x3F) : 0);
            break;
        case TlbProbeKind::match: index.value = probe.index; break;
        }
        index.valid = 1;
        return performed;
    }
    case 1: {                                                     // TLBR
        if (slot(s, cop0_reg::index).valid == 0) return refused;
        // Five bits select the entry, so the probe-failure bit and bit 5 of Index have no effect:
        // 0x8000'0002 selects entry 2.
        const TlbEntry& e = c.tlb[slot(s, cop0_reg::index).value & 0x1F];
        if (e.valid == 0) return refused;
        slot(s, cop0_reg::entry_hi) = {e.entry_hi, 1};
        slot(s, cop0_reg::entry_lo0) = {e.entry_lo0, 1};
        slot(s, cop0_reg::entry_lo1) = {e.entry_lo1, 1};
        slot(s, cop0_reg::page_mask) = {e.page_mask, 1};
        return performed;
    }
    case 2: {                                                     // TLBWI
        for (const std::uint32_t reg : {cop0_reg::index, cop0_reg::entry_lo0, cop0_reg::entry_lo1, cop0_reg::page_mask,
                                        cop0_reg::entry_hi})
            if (slot(s, reg).valid == 0) return refused;
        const std::uint32_t page_mask = slot(s, cop0_reg::page_mask).value;
        const std::uint32_t size_bits = page_mask & 0x1FF'E000;
        bool known = false;
        for (const std::uint32_t m : valid_page_masks) known = known || m == size_bits;
        if (!known) return refused;
        const std::uint32_t lo0 = slot(s, cop0_reg::entry_lo0).value;
        const std::uint32_t lo1 = slot(s, cop0_reg::entry_lo1).value;
        // An entry is global only if both halves have G set. The combined bit is stored in both,
        // which is why tlb_probe needs to look at entry_lo0 alone.
        const std::uint32_t global = lo0 & lo1 & 1;
        // Address bits covered by the page mask are cleared, so EntryHi 0x2000'6005 with mask
        // 0x6000 is stored as 0x2000'0005.
        c.tlb[slot(s, cop0_reg::index).value & 0x1F] = {slot(s, cop0_reg::entry_hi).value & ~page_mask & 0xFFFF'E0FF,
                                                        (lo0 & 0x3FF'FFFE) | global, (lo1 & 0x3FF'FFFE) | global,
                                                        size_bits, 1};
        return performed;
    }
    default: return refused;
    }
}

int cache_operation(std::uint32_t operation, std::uint64_t address) noexcept {
    const auto low = static_cast<std::uint32_t>(address);
    // The address must be a sign-extended KSEG0 address inside RDRAM; 0x8000'0000 with a zero
    // upper half is refused, and so is the uncached alias at 0xA000'0000.
    if (address != sign_extend_32(low) || !is_kseg0(low) || (low & physical_mask) >= rdram_size) return refused;
    return cache_operation_performed(operation) ? performed : refused;
}

// Merges the stored Cause with the two live interrupt lines. They are worked out on each read and
// not stored, so the MI bit goes away as soon as its source or mask bit clears.
std::uint32_t modelled_cause(const ExecutionSession& s) noexcept {
    std::uint32_t cause = s.cop0.cause;
    if (s.devices != nullptr && (s.devices->mi_interrupt_bits() & s.devices->mi_mask()) != 0) cause |= pending_ip::mi;
    if (s.cop0.timer_pending != 0) cause |= pending_ip::timer;
    return cause;
}

int write_compare(ExecutionSession& s, std::uint32_t value) noexcept {
    CpuTimingState& t = *s.timing;
    // Unsigned subtraction gives the ticks until the 32-bit count next equals the value, wrapping
    // if it lies behind: a count of 0x100 and a value of 0xFF give 0xFFFF'FFFF.
    const std::uint32_t distance = value - static_cast<std::uint32_t>(t.clock);
    // A Compare equal to the current count would have to fire now, which the model cannot place.
    if (distance == 0 || t.clock > ~0ull - distance)
        s.fail("guest-cpu", "unqualified-compare-write", t.last_pc);
    // The deadline is kept on the 64-bit clock, so it stays unambiguous when the 32-bit count
    // wraps.
    s.cop0.compare_deadline = t.clock + distance;
    s.cop0.compare_armed = 1;
    s.cop0.compare = value;
    // Writing Compare is how MIPS code acknowledges the timer interrupt, so modelled_cause must
    // stop reporting it.
    s.cop0.timer_pending = 0;
    if (s.os_clock_trace != nullptr) {
        // The longest line takes 40 characters (8 for the tag and tab, 20 digits, a tab, 10 digits
        // and a newline), so it cannot be cut off.
        char line[64];
        const int n = std::snprintf(line, sizeof(line), "compare\t%" PRIu64 "\t%" PRIu32 "\n", t.clock, value);
        if (n > 0) s.os_clock_trace->write({line, static_cast<std::size_t>(n)});
    }
    return performed;
}

// Leaves the exception level and hands the running thread and EPC to the continuation service.
// Neither this function nor its callers here are noexcept, so an exception thrown by the
// continuation can pass through.
int eret(ExecutionSession& s, zadezo_context& ctx) {
    CpuTimingState& t = *s.timing;
    // Only a plain exception return is modelled: EXL set and ERL clear. This and the thread check
    // come before any change, so a refusal leaves the context and timing state as they were.
    if ((ctx.status & (status_exl | status_erl)) != status_exl || s.eret == nullptr || t.rdram == nullptr) return refused;
    std::uint32_t thread;
    std::memcpy(&thread, t.rdram + window_offset(running_thread_word), 4);
    if (thread < kseg0_base || thread > running_thread_last) return refused;
    // EXL must be cleared before the handoff, because the continuation receives this same context
    // and its Status.
    cop0_status_write(&ctx, ctx.status & ~status_exl);
    t.last_was_branch = 0;
    t.in_delay_slot = 0;
    t.hold = 1;
    t.budget_armed = 0;
    if (s.work_buckets_enabled && t.budget_mode == 0) switch_work_bucket(s.work_buckets, t, thread, thread);
    s.eret->handle_eret_continuation(thread, s.cop0.epc, ctx);
    return performed;
}

// Serves guest access to the MI interrupt mask directly, for that single register and only in a
// nonzero budget mode while the port is ready. Reads return the six-bit mask; writes use a pair of
// bits for each mask bit.
int mi_mask_operation(ExecutionSession& s, bool write, std::uint32_t argument, std::uint64_t* value) noexcept {
    DevicePort* port = s.devices;
    if (argument != mi_mask_register || port == nullptr || s.timing->budget_mode == 0 || !port->mi_mask_access_ready())
        return refused;
    if (!write) {
        port->record_mmio_access(mmio_page::mi, mi_mask_register, MmioAccessKind::read);
        port->count_direct_access(DirectAccess::mi_read);
        *value = port->mi_mask();
        return performed;
    }
    // Six pairs fill bits 0 to 11, so anything above them is refused.
    if (*value >= 0x1000) return refused;
    std::uint32_t mask = port->mi_mask();
    for (std::uint32_t i = 0; i < 6; ++i) {
        // In pair i, 01 clears mask bit i, 10 sets it and 00 keeps it; 0x800 has 10 in pair 5 and
        // so sets 0x20. The changes go to a local copy, so a pair of 11 refuses the write as a
        // whole, even after earlier pairs were applied.
        switch ((*value >> (2 * i)) & 3) {
        case 1: mask &= ~(1u << i); break;
        case 2: mask |= 1u << i; break;
        case 3: return refused;
        default: break;
        }
    }
    port->record_mmio_access(mmio_page::mi, mi_mask_register, MmioAccessKind::write);
    port->count_direct_access(DirectAccess::mi_write);
    port->increment_device_epoch();
    port->set_mi_mask(mask);
    // Records the resulting mask, not the word the guest wrote.
    port->set_last_write(mmio_page::mi, 12, mask);
    return performed;
}

// The device model gets the first look. A register it does not own breaks out of the switch and
// falls through to the plain slots below, so Index or EntryHi behave the same in both modes, while
// Count, Compare and EPC are refused without the device model.
int handle(ExecutionSession& s, zadezo_context& ctx, std::uint32_t operation, std::uint32_t argument,
           std::uint64_t* value) {
    const auto op = static_cast<HardwareOperation>(operation);
    if (s.device_model) {
        CpuTimingState& t = *s.timing;
        switch (op) {
        case HardwareOperation::cop0_read:
            switch (argument) {
            case cop0_reg::count: *value = sign_extend_32(static_cast<std::uint32_t>(t.clock)); return performed;
            case cop0_reg::compare: *value = sign_extend_32(s.cop0.compare); return performed;
            case cop0_reg::cause: *value = sign_extend_32(modelled_cause(s)); return performed;
            case cop0_reg::epc: *value = sign_extend_32(s.cop0.epc); return performed;
            default: break;
            }
            break;
        case HardwareOperation::cop0_write:
            // Any COP0 write may change what is due: the next instruction takes the slow path.
            t.deadline = 0;
            t.budget_armed = 0;
            switch (argument) {
            case cop0_reg::compare: return write_compare(s, static_cast<std::uint32_t>(*value));
            case cop0_reg::cause:
                // Only the software interrupt bits can be written; the rest of the stored Cause is
                // kept.
                s.cop0.cause = (s.cop0.cause & ~pending_ip::software) | (static_cast<std::uint32_t>(*value) & pending_ip::software);
                return performed;
            case cop0_reg::epc: s.cop0.epc = static_cast<std::uint32_t>(*value); return performed;
            default: break;
            }
            break;
        case HardwareOperation::eret: return eret(s, ctx);
        case HardwareOperation::mi_mask_read: return mi_mask_operation(s, false, argument, value);
        case HardwareOperation::mi_mask_write: return mi_mask_operation(s, true, argument, value);
        default: break;
        }
    }
    switch (op) {
    case HardwareOperation::cop0_read: return read_slot(s, argument, value);
    case HardwareOperation::cop0_write: return write_slot(s, argument, *value);
    case HardwareOperation::tlb: return tlb_operation(s, argument);
    case HardwareOperation::cache: return cache_operation(argument, *value);
    default: return refused;
    }
}

}  // namespace

// Refuses to judge while any entry is unwritten, because that entry might have matched. After that
// it checks every entry and reports none, one or several matches, with the lowest matching index.
TlbProbe tlb_probe(const std::array<TlbEntry, tlb_entries>& tlb, std::uint32_t entry_hi) noexcept {
    for (const TlbEntry& e : tlb)
        if (e.valid == 0) return {TlbProbeKind::unwritten, 0};
    std::uint32_t matches = 0;
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < tlb_entries; ++i) {
        const TlbEntry& e = tlb[i];
        // Ignores the offset within an entry's page pair: for mask 0x6000 the low 15 bits drop
        // out, so 0x2000'6005 and 0x2000'0005 compare equal here. The ASID sits in those bits and
        // is therefore compared separately below.
        const std::uint32_t mask = ~(e.page_mask | 0x1FFFu);
        const bool global = (e.entry_lo0 & 1) != 0;
        if ((e.entry_hi & mask) == (entry_hi & mask) && (global || (e.entry_hi & 0xFF) == (entry_hi & 0xFF))) {
            if (matches++ == 0) first = i;
        }
    }
    if (matches == 0) return {TlbProbeKind::none, 0};
    return {matches == 1 ? TlbProbeKind::match : TlbProbeKind::several, first};
}

}  // namespace zvk::execution

// Entry point with C linkage for the support runtime; data is the session given at registration.
// It returns 1 when the operation was performed and 0 when refused. Checking the pointers and the
// timing state here is what lets the functions above use them without checks of their own.
extern "C" int hardware_handler(void* data, zadezo_context* ctx, std::uint32_t operation, std::uint32_t argument,
                                std::uint64_t* value) {
    auto* session = static_cast<zvk::execution::ExecutionSession*>(data);
    if (session == nullptr || session->timing == nullptr || !session->hardware_model || ctx == nullptr ||
        value == nullptr || (ctx->status & zvk::execution::status_64bit_modes) != 0)
        return zvk::execution::refused;
    return zvk::execution::handle(*session, *ctx, operation, argument, value);
}
