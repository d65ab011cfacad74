/*
 * Adapts the monitor's device models to the port interface that the CPU timing model calls. The
 * port keeps no timing state of its own: each call reads or changes the models behind m_monitor,
 * so a change made there shows in the next deadline query. Completing a transfer only updates the
 * device's model, and sync_mi_interrupts then copies the device flags into the MI bits, so the two
 * are called in that order. The VI and RDP lines take other routes, through advance_vi and
 * raise_mi_interrupt. An RSP task is seen through pending_rsp_launch, given a deadline by
 * arm_deadline and ended by complete_rsp_task.
 */
#include "runtime/console/timing_device_port.h"

#include <cstring>

#include "runtime/console/flash_device.h"
#include "runtime/console/mmio_monitor.h"
#include "runtime/console/internal/pi_device.h"
#include "runtime/console/internal/si_device.h"
#include "runtime/console/save_binding.h"

namespace zvk::console {
namespace {

using execution::DeviceDeadline;
using execution::EventSource;

// osSpTaskLoad copies the task header to the top of data memory; its first word is the type.
inline constexpr std::size_t sp_task_header = 0xFC0;

// Inlined into the earliest-deadline walk, where the source is a constant each turn.
[[gnu::always_inline]] inline DeviceDeadline model_deadline(const DeviceModels& m, EventSource source) noexcept {
    switch (source) {
    // The VI source is armed at all times; no_vi_interrupt in the time field is what stands for no
    // coming interrupt.
    case EventSource::vi: return {m.next_vi_interrupt_time, true};
    case EventSource::pi: return {m.pi.deadline, m.pi.busy != 0};
    case EventSource::si: return {m.si.deadline, m.si.busy != 0};
    case EventSource::rsp: return {m.sp.task.deadline, m.sp.task.busy != 0};
    case EventSource::rdp: return {m.sp.dp.deadline, m.sp.dp.busy != 0};
    case EventSource::ai: return {m.ai.end_time, m.ai.busy != 0};
    case EventSource::compare: break;
    }
    // Reached for compare, which has no device model here; the default deadline is unarmed.
    return {};
}

// The flash is no EventSource, so its deadline is read apart from the switch above and handed to
// the walk as an extra candidate.
DeviceDeadline model_flash_deadline(const DeviceModels& m) noexcept {
    if (m.flash == nullptr || !m.flash->busy()) return {};
    return {m.flash->deadline(), true};
}

}  // namespace

bool TimingDevicePort::any_device_activity() const noexcept { return m_monitor.devices_enabled(); }

std::optional<std::uint32_t> TimingDevicePort::sp_register_read(std::uint32_t page, std::uint32_t offset) noexcept {
    // The console:: prefix is needed: an unqualified call would find this member, which hides the
    // free function of the same name. An absent register becomes nullopt, so a register that reads
    // as 0 stays distinct from one that is not there.
    const SpRegisterRead r = console::sp_register_read(m_monitor, page, offset);
    if (!r.present) return std::nullopt;
    return r.value;
}

std::optional<std::uint32_t> TimingDevicePort::repeatable_read(std::uint32_t address) const noexcept {
    return m_monitor.repeatable_read(address);
}

void TimingDevicePort::repeat_read(std::uint64_t count) noexcept { m_monitor.repeat_read(count); }

bool TimingDevicePort::sp_register_write(std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept {
    // The caller's reference is handed on, so whatever the model leaves in value is what the
    // caller goes on with.
    return console::sp_register_write(m_monitor, page, offset, value);
}

std::uint32_t TimingDevicePort::mi_interrupt_bits() const noexcept { return m_monitor.mi_interrupt_bits(); }
std::uint32_t TimingDevicePort::mi_mask() const noexcept { return m_monitor.mi_mask(); }

void TimingDevicePort::record_mmio_access(std::uint32_t page, std::uint32_t address,
                                          execution::MmioAccessKind kind) noexcept {
    // The monitor takes a bool, so a kind other than write is recorded as a read.
    m_monitor.record_access(page, address, kind == execution::MmioAccessKind::write);
}

bool TimingDevicePort::direct_sp_access_ready() const noexcept {
    // All four conditions must hold at the time of the call, since a recorded failure or a switch
    // can change between two accesses. Once a failure is recorded this answers false even with the
    // switch on.
    return m_monitor.installed() && m_monitor.direct_sp_access() && m_monitor.models().sp.model_on != 0 &&
           m_monitor.failure() == nullptr;
}

bool TimingDevicePort::mi_mask_access_ready() const noexcept {
    // Like the SP check, but it asks for a ready MI mask in place of a running SP model; the MI
    // switch is separate from the SP one.
    return m_monitor.installed() && m_monitor.mi_mask_ready() && m_monitor.failure() == nullptr &&
           m_monitor.direct_mi_mask_access();
}

void TimingDevicePort::set_mi_mask(std::uint32_t mask) noexcept { m_monitor.set_mi_mask(mask); }

void TimingDevicePort::count_direct_access(execution::DirectAccess access) noexcept {
    switch (access) {
    case execution::DirectAccess::sp_read: m_monitor.count_direct_sp_access(false); break;
    case execution::DirectAccess::sp_write: m_monitor.count_direct_sp_access(true); break;
    case execution::DirectAccess::mi_read: m_monitor.count_direct_mi_mask_access(false); break;
    case execution::DirectAccess::mi_write: m_monitor.count_direct_mi_mask_access(true); break;
    }
}

void TimingDevicePort::increment_device_epoch() noexcept { m_monitor.increment_write_epoch(); }

void TimingDevicePort::set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept {
    m_monitor.set_last_write(page, offset, value);
}

DeviceDeadline TimingDevicePort::deadline(EventSource source) const noexcept {
    return model_deadline(m_monitor.models(), source);
}

DeviceDeadline TimingDevicePort::flash_deadline() const noexcept { return model_flash_deadline(m_monitor.models()); }

// Read in place, without a call per source: this runs at every budget refill.
std::uint64_t TimingDevicePort::earliest_deadline() const noexcept {
    const DeviceModels& m = m_monitor.models();
    // Must give the same answer as the base class walk over deadline() for each source, which the
    // tests compare. A source added to the enum needs a case in model_deadline, or it stays
    // unarmed here.
    return execution::earliest_port_deadline([&m](EventSource source) { return model_deadline(m, source); },
                                             model_flash_deadline(m));
}

// Takes effect for rsp and rdp alone; other sources fall through unchanged because their busy
// flags and times belong to their own models. Arming again replaces the earlier time.
void TimingDevicePort::arm_deadline(EventSource source, std::uint64_t clock) noexcept {
    SpModel& sp = m_monitor.models().sp;
    if (source == EventSource::rsp) sp.task = {clock, 1};
    if (source == EventSource::rdp) sp.dp = {clock, 1};
}

void TimingDevicePort::disarm_deadline(EventSource source) noexcept {
    SpModel& sp = m_monitor.models().sp;
    if (source == EventSource::rsp) sp.task = {};
    if (source == EventSource::rdp) sp.dp = {};
}

void TimingDevicePort::raise_mi_interrupt(std::uint32_t bits) noexcept {
    // Lines are only raised here, never lowered, so bits already set stay set. Bits at or above
    // mi_line::count are ignored.
    for (std::uint32_t i = 0; i < execution::mi_line::count; ++i)
        if ((bits >> i) & 1u) m_monitor.set_mi_interrupt(i, true);
}

bool TimingDevicePort::advance_vi(std::uint64_t clock) noexcept {
    DeviceModels& m = m_monitor.models();
    // A refusal, such as a clock behind the model's current time, returns before the MI line and
    // the predicted time are touched.
    if (!vi_advance_to(m.vi, clock)) return false;
    m_monitor.set_mi_interrupt(execution::mi_line::vi, m.vi.interrupt_line != 0);
    // The prediction is made again after each advance, because the interrupt it named may just
    // have been passed. Without programmed timing the sentinel keeps the VI from being the
    // earliest deadline.
    m.next_vi_interrupt_time = vi_timing_programmed(m.vi) ? vi_predict_next_interrupt(m.vi) : no_vi_interrupt;
    return true;
}

std::optional<execution::ViImageState> TimingDevicePort::vi_image_at(std::uint64_t clock) const noexcept {
    // The copy is advanced instead of the model, so asking about a later clock steps no real lines
    // and raises no interrupt. A time before the model's current time gives nullopt.
    ViClock copy = m_monitor.models().vi;
    if (!vi_advance_to(copy, clock)) return std::nullopt;
    return execution::ViImageState{copy.control, copy.origin, copy.width, copy.field & 1u};
}

// Changes the device model only; the MI bits follow when sync_mi_interrupts runs. The rsp source
// is completed by complete_rsp_task instead.
void TimingDevicePort::complete_transfer(EventSource source, std::uint64_t clock) noexcept {
    DeviceModels& m = m_monitor.models();
    if (source == EventSource::pi) pi_complete(m.pi, clock);
    if (source == EventSource::si) si_complete(m.si, clock);
    if (source == EventSource::ai) ai_complete(m.ai, clock);
}

bool TimingDevicePort::complete_rsp_task() noexcept {
    SpModel& sp = m_monitor.models().sp;
    if (sp.task.busy == 0) return false;
    // On refusal the task stays armed, so the caller still finds it busy. Only a successful
    // completion clears it, which makes a second call return false.
    if (!sp_complete_task(m_monitor)) return false;
    sp.task = {};
    return true;
}

void TimingDevicePort::sync_mi_interrupts() noexcept {
    // Each line is set to the level of its device flag, so this lowers lines as well as raising
    // them. VI and DP are left out, and a DP bit raised by raise_mi_interrupt therefore survives.
    const DeviceModels& m = m_monitor.models();
    m_monitor.set_mi_interrupt(execution::mi_line::sp, m.sp.status.interrupt != 0);
    m_monitor.set_mi_interrupt(execution::mi_line::si, m.si.interrupt != 0);
    m_monitor.set_mi_interrupt(execution::mi_line::ai, m.ai.interrupt != 0);
    m_monitor.set_mi_interrupt(execution::mi_line::pi, m.pi.interrupt != 0);
}

std::optional<execution::RspLaunch> TimingDevicePort::pending_rsp_launch() const noexcept {
    const SpModel& sp = m_monitor.models().sp;
    if (sp.launch.pending == 0) return std::nullopt;
    std::uint32_t type;
    // The four bytes are taken in host order with no swap; memcpy avoids any demand on the
    // alignment of the memory array. The launch stays pending until clear_rsp_launch, so repeated
    // calls return it again.
    std::memcpy(&type, sp.memory.data() + sp_task_header, 4);
    return execution::RspLaunch{sp.launch.time, type};
}

void TimingDevicePort::clear_rsp_launch() noexcept { m_monitor.models().sp.launch.pending = 0; }

const char* TimingDevicePort::device_error() const noexcept { return m_monitor.failure(); }

void TimingDevicePort::check_device_failure(std::uint32_t pc) noexcept { m_monitor.check_device_failure(pc); }

const char* TimingDevicePort::step_flash(std::uint64_t clock) noexcept {
    DeviceModels& m = m_monitor.models();
    // Both the device and a place to save it are needed. The returned text names the refusal and
    // ends up as the operation of the trap.
    if (m.flash == nullptr || m_saves == nullptr) return "flash-clock-or-completion";
    return persist_flash_completions(*m.flash, *m_saves, clock, m.persisted_flash_completions);
}

bool TimingDevicePort::flash_completion_unsaved() const noexcept {
    const DeviceModels& m = m_monitor.models();
    // The test is for inequality, not for a greater count, so any difference between the two
    // counters counts as unsaved.
    return m.flash != nullptr && m.flash->completions() != m.persisted_flash_completions;
}

std::optional<execution::SiTransferRegisters> TimingDevicePort::si_transfer() const noexcept {
    if (!m_monitor.devices_enabled()) return std::nullopt;
    const SiDevice& si = m_monitor.models().si;
    std::uint32_t status = 0;
    // The status is asked of the register model rather than read from a field, because it is
    // derived from the device state: an interrupt flag of 1 alone reads as 0x1000.
    si_register_read(si, si_reg::status, status);
    return execution::SiTransferRegisters{si.transfers, si.dram_addr, si.pif_addr_rd64b, si.pif_addr_wr64b, status};
}

std::optional<execution::PiTransferRegisters> TimingDevicePort::pi_transfer() const noexcept {
    if (!m_monitor.devices_enabled()) return std::nullopt;
    const PiDevice& pi = m_monitor.models().pi;
    std::uint32_t status = 0;
    pi_register_read(pi, pi_reg::status, status);
    // ROM transfers and transfer requests are counted apart and reported as one sum, so 7 and 2
    // give 9. The registers are indexed by byte offset divided by 4.
    return execution::PiTransferRegisters{pi.rom_transfers + pi.transfer_requests,
                                          pi.registers[pi_reg::dram_addr / 4],
                                          pi.registers[pi_reg::cart_addr / 4],
                                          pi.registers[pi_reg::rd_len / 4],
                                          pi.registers[pi_reg::wr_len / 4],
                                          status};
}

std::optional<std::array<std::uint8_t, execution::pif_ram_size>> TimingDevicePort::pif_ram() const noexcept {
    if (!m_monitor.devices_enabled()) return std::nullopt;
    return m_monitor.models().si.pif_ram;
}

}  // namespace zvk::console
