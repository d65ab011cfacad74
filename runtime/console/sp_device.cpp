/*
 * Carries out the CPU's accesses to the signal processor's registers. Status writes are taken
 * whether or not the processor runs; the other writes need it halted. A status write that releases
 * the halt records a launch, and `sp_complete_task` later puts the halted state back. Both pass
 * the interrupt flag on to the monitor, so its interrupt line follows the SP's. DMA copies within
 * the register write itself, so it leaves no busy state behind.
 */
#include "runtime/console/sp_device.h"

#include <cstring>

#include "runtime/console/mmio_monitor.h"

namespace zvk::console {
namespace {

constexpr std::uint32_t sp_status_word_limit = 1u << 25;  // bits above 24 are not commands
// The register holds the length minus one, so 0xFFF means 0x1000 bytes, the size of one SP memory.
constexpr std::uint32_t sp_dma_length_limit = 0xFFF;

// The other status bits do not matter: a finished task's 0x203 masks to 0x001 and counts as idle.
bool idle(const SpModel& sp) noexcept { return (sp.status.status & sp_status::idle_mask) == sp_status::halt; }

// A clear bit and a set bit of one field, applied to `mask` of the status.
struct StatusPair {
    std::uint32_t clear_bit, set_bit, mask;
};
// The interrupt pair, bits 3 and 4, is handled apart because it changes a separate field. Broke
// has a clear bit and no set bit.
constexpr StatusPair status_pairs[] = {
    {0, 1, sp_status::halt},
    {5, 6, sp_status::single_step},
    {7, 8, sp_status::interrupt_on_break},
};

bool dma_into_sp_memory(SpModel& sp, std::uint32_t value) noexcept {
    if (value > sp_dma_length_limit) return false;
    const std::uint32_t length = value + 1;
    const std::uint32_t d = sp.dram_addr & 0xFF'FFFF;
    const std::uint32_t m = sp.mem_addr & 0x1FFF;
    if (d % 8 != 0 || m % 8 != 0 || length % 8 != 0) return false;
    // The low 12 bits are the place within one 4 KiB memory, so a transfer may reach its end but
    // not run on into the other: 0xFF8 takes 8 bytes, not 16.
    if ((m & 0xFFF) + length > 0x1000) return false;
    // Testing `d` first keeps the subtraction from wrapping.
    if (sp.ram.base == nullptr || d > sp.ram.size || length > sp.ram.size - d) return false;
    std::memcpy(sp.memory.data() + m, sp.ram.base + d, length);  // both in storage order
    ++sp.dma_transfers;
    // The register changes only after an accepted transfer; a refused one leaves the former value
    // readable.
    sp.rd_len = value;
    return true;
}

bool write_status(MmioMonitor& monitor, SpModel& sp, std::uint32_t& value) noexcept {
    // The old status is needed after the update to tell a change from a bit that was already set
    // or clear.
    const std::uint32_t old = sp.status.status;
    if (!sp_status_apply(sp.status, value)) return false;
    const std::uint32_t now_status = sp.status.status;
    if (monitor.devices_enabled()) {
        if ((now_status & sp_status::signal_0) == 0) {
            sp.signal0.set = 0;
        } else if ((old & sp_status::signal_0) == 0) {
            // The time is taken when the signal goes from clear to set, so setting it again keeps
            // the first time.
            sp.signal0 = SpSignal0{monitor.now(), 1};
        }
    }
    monitor.set_mi_interrupt(execution::mi_line::sp, sp.status.interrupt != 0);
    // A release is a change from idle to not halted. Clearing halt on a processor that already
    // runs launches nothing.
    if ((old & sp_status::idle_mask) == sp_status::halt && (now_status & sp_status::halt) == 0) {
        if (sp.launch.pending != 0 || sp.task.busy != 0) {
            monitor.set_failure(sp_outcome::overlapping_launch);  // the first launch stands
        } else {
            sp.launch = SpTaskLaunch{monitor.now(), 1};
        }
    }
    // `value` held the command word until here and now returns the resulting status to the caller.
    value = now_status;
    return true;
}

}  // namespace

void sp_start_model(SpModel& sp, RdramView ram) noexcept {
    sp.model_on = 1;
    // The final 1 enables the record; without it `sp_status_apply` refuses every word.
    sp.status = SpStatusRecord{sp_status::halt, 0, 1};
    sp.ram = ram;
}

bool sp_status_apply(SpStatusRecord& record, std::uint32_t word) noexcept {
    if (record.enabled == 0 || word >= sp_status_word_limit) return false;
    const auto both = [word](std::uint32_t a, std::uint32_t b) { return ((word >> a) & 1) != 0 && ((word >> b) & 1) != 0; };
    // Conflicting pairs are looked for before anything changes, so a refused word leaves the
    // record untouched.
    if (both(0, 1) || both(3, 4) || both(5, 6) || both(7, 8)) return false;
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (both(9 + 2 * i, 10 + 2 * i)) return false;
    }
    std::uint32_t status = record.status;
    for (const StatusPair& pair : status_pairs) {
        if ((word >> pair.clear_bit) & 1) status &= ~pair.mask;
        if ((word >> pair.set_bit) & 1) status |= pair.mask;
    }
    if ((word >> 2) & 1) status &= ~sp_status::broke;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Signal i has its clear bit at 9 + 2i and its set bit at 10 + 2i. Signal 7 uses bits 23
        // and 24 and status bit 0x4000.
        const std::uint32_t signal = sp_status::signal_0 << i;
        if ((word >> (9 + 2 * i)) & 1) status &= ~signal;
        if ((word >> (10 + 2 * i)) & 1) status |= signal;
    }
    record.status = status;
    if ((word >> 4) & 1) {
        record.interrupt = 1;
    } else if ((word >> 3) & 1) {
        record.interrupt = 0;
    }
    return true;
}

SpRegisterRead sp_register_read(const MmioMonitor& monitor, std::uint32_t page, std::uint32_t offset) noexcept {
    const SpModel& sp = monitor.models().sp;
    if (page == mmio_page::sp_pc) return offset == sp_reg::pc ? SpRegisterRead{sp.pc, true} : SpRegisterRead{};
    if (page != mmio_page::sp) return {};
    switch (offset) {
    case sp_reg::mem_addr: return {sp.mem_addr, true};
    case sp_reg::dram_addr: return {sp.dram_addr, true};
    case sp_reg::rd_len: return {sp.rd_len, true};
    case sp_reg::status: return {sp.status.status, true};
    case sp_reg::dma_full:
    // Both read 0 because a DMA has finished by the time its register write returns.
    case sp_reg::dma_busy: return {0, true};
    default: return {};
    }
}

bool sp_register_write(MmioMonitor& monitor, std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept {
    SpModel& sp = monitor.models().sp;
    // Status comes before the idle check, since a running processor must still take halt and
    // signal commands.
    if (page == mmio_page::sp && offset == sp_reg::status) return write_status(monitor, sp, value);
    if (!idle(sp)) return false;
    if (page == mmio_page::sp_pc) {
        if (offset != sp_reg::pc || value % 4 != 0) return false;
        sp.pc = value;
        return true;
    }
    if (page != mmio_page::sp) return false;
    switch (offset) {
    case sp_reg::mem_addr: sp.mem_addr = value; return true;
    case sp_reg::dram_addr: sp.dram_addr = value; return true;
    case sp_reg::rd_len: return dma_into_sp_memory(sp, value);
    default: return false;
    }
}

bool sp_complete_task(MmioMonitor& monitor) noexcept {
    SpModel& sp = monitor.models().sp;
    // A halt, DMA or I/O flag means no task is running, so a second completion is refused.
    if ((sp.status.status & sp_status::idle_mask) != 0) return false;
    sp.status.status |= sp_status::task_done;
    // The interrupt is raised here but not cleared, so one raised earlier stays pending if
    // interrupt on break is off.
    if ((sp.status.status & sp_status::interrupt_on_break) != 0) sp.status.interrupt = 1;
    sp.task.busy = 0;
    monitor.set_mi_interrupt(execution::mi_line::sp, sp.status.interrupt != 0);
    return true;
}

}  // namespace zvk::console
