/*
 * Routes register reads and writes on memory-mapped pages to the device models kept in the
 * monitor, and copies each model's interrupt flag into the MI interrupt bits. A Face stands for
 * one page and picks the handler; attach registers the faces with the monitor. start_device_models
 * sets clocks, memory and boot interrupts before it enables the devices. After that,
 * next_device_event_time gives the earliest pending deadline, and complete_due_device_events
 * finishes what is due at the monitor's current time. All of them work on the same models, so a
 * handler that moves a device must also refresh its MI bit.
 */
#include "runtime/console/device_pages.h"

#include <algorithm>
#include <span>

#include "platform/byte_order.h"
#include "runtime/console/flash_device.h"

namespace zvk::console {
namespace {

namespace mi_line = execution::mi_line;

// A mask of MI lines, not a line number; start_device_models tests it bit by bit.
constexpr std::uint32_t vi_pending_at_boot = execution::mi_interrupt::vi;

MmioReadAnswer value_of(std::uint32_t value) noexcept { return {MmioReadAnswer::Kind::value, value, nullptr}; }
// Still answers with a value, 0, and reports the refusal through the outcome text.
MmioReadAnswer refused_read(const char* outcome) noexcept { return {MmioReadAnswer::Kind::value, 0, outcome}; }
// Given where no model supplies the value: the model is off, no flash is present, or the register
// or page is not handled here.
constexpr MmioReadAnswer stored{MmioReadAnswer::Kind::stored, 0, nullptr};

// The first field stays true for a refused write too; only the outcome tells them apart. An empty
// answer is used where no model took the write.
MmioWriteAnswer outcome_unless(bool ok, const char* outcome) noexcept { return {true, ok ? nullptr : outcome}; }

// The context must be the FlashDevice that write_pi pairs with this function. Missing RAM fails
// before a span is made from it.
bool flash_transfer(void* context, std::uint32_t direction, std::uint32_t cartridge_address,
                    std::uint32_t ram_address, std::uint32_t length, RdramView ram, std::uint64_t now) noexcept {
    if (ram.base == nullptr) return false;
    return flash_device_command(*static_cast<FlashDevice*>(context), direction, cartridge_address, ram_address, length,
                                std::span<std::uint8_t>(ram.base, ram.size), now);
}

MmioReadAnswer read_sp(MmioMonitor& m, std::size_t page, std::uint32_t offset) noexcept {
    if (m.models().sp.model_on == 0) return stored;
    const SpRegisterRead read = sp_register_read(m, static_cast<std::uint32_t>(page), offset);
    // An absent SP register gives the refused kind without an outcome, unlike refused_read.
    return read.present ? value_of(read.value) : MmioReadAnswer{MmioReadAnswer::Kind::refused, 0, nullptr};
}

// Takes the word by reference, while the other devices' handlers get a copy and cannot change the
// caller's word.
MmioWriteAnswer write_sp(MmioMonitor& m, std::size_t page, std::uint32_t offset, std::uint32_t& word) noexcept {
    if (m.models().sp.model_on == 0) return {};
    return {sp_register_write(m, static_cast<std::uint32_t>(page), offset, word), nullptr};
}

MmioReadAnswer read_vi(MmioMonitor& m, std::uint32_t offset) noexcept {
    if (offset != vi_reg::current) return stored;
    ViClock& vi = m.models().vi;
    const bool advanced = vi_advance_to(vi, m.now());
    // Advancing the clock may change the interrupt line, so a plain read has to update MI as well,
    // even when the advance fails.
    m.set_mi_interrupt(mi_line::vi, vi.interrupt_line != 0);
    return advanced ? value_of(vi_current_half_line(vi)) : refused_read(device_outcome::invalid_vi_clock_read);
}

MmioWriteAnswer write_vi(MmioMonitor& m, std::uint32_t offset, std::uint32_t word) noexcept {
    DeviceModels& d = m.models();
    ViClock& vi = d.vi;
    const char* outcome = nullptr;
    if (offset == vi_reg::current) {
        // Writing this register acknowledges the interrupt. The count comes before the bit is
        // cleared and before the clock advances, so only an interrupt already visible in MI is
        // counted.
        if ((m.mi_interrupt_bits() & (1u << mi_line::vi)) != 0) ++d.vi_interrupts_acknowledged;
        m.set_mi_interrupt(mi_line::vi, false);
    }
    // A bad offset stops the test before the clock is touched. For a good one the clock advances
    // first, so time already passed is counted under the old register values.
    if (offset > vi_reg::last || offset % 4 != 0 || !vi_advance_to(vi, m.now())) {
        outcome = device_outcome::invalid_vi_clock_transaction;
    } else {
        ++vi.register_writes;
        vi_apply_register(vi, offset, word);
        if (!vi_timing_programmed(vi)) {
            vi.running = 0;
            vi.line = 0;
        } else if (vi.running == 0 && !vi_next_line_deadline(vi, m.now())) {
            outcome = device_outcome::invalid_vi_clock_transaction;
        }
    }
    // Renewed after refused writes too, because next_device_event_time relies on this stored
    // prediction.
    d.next_vi_interrupt_time = vi_predict_next_interrupt(vi);
    m.set_mi_interrupt(mi_line::vi, vi.interrupt_line != 0);
    return {true, outcome};
}

MmioReadAnswer read_ai(MmioMonitor& m, std::uint32_t offset) noexcept {
    const DeviceModels& d = m.models();
    // With the models off, the length still comes from the bookkeeping, which write_ai keeps up to
    // date in both modes.
    if (!m.devices_enabled()) return offset == ai_reg::len ? value_of(d.ai_books.ai_length_read_back) : stored;
    std::uint32_t value = 0;
    return ai_register_read(d.ai, offset, m.now(), value) ? value_of(value)
                                                           : refused_read(device_outcome::unsupported_ai_register);
}

MmioWriteAnswer write_ai(MmioMonitor& m, std::uint32_t offset, std::uint32_t word) noexcept {
    DeviceModels& d = m.models();
    bool ok = true;
    if (m.devices_enabled()) {
        ok = ai_register_write(d.ai, offset, word, m.now(), d.ram.size);
        m.set_mi_interrupt(mi_line::ai, d.ai.interrupt != 0);
    }
    // Runs after the model and regardless of its result, so refused writes are recorded as well.
    ai_bookkeeping_write(d.ai_books, d.ai_ring, offset, word, m.now(), d.ai_record_hashing != 0, d.ram);
    return outcome_unless(ok, device_outcome::unsupported_ai_transaction);
}

MmioReadAnswer read_pi(MmioMonitor& m, std::uint32_t offset) noexcept {
    std::uint32_t value = 0;
    return pi_register_read(m.models().pi, offset, value) ? value_of(value)
                                                           : refused_read(device_outcome::unsupported_pi_register);
}

MmioWriteAnswer write_pi(MmioMonitor& m, std::uint32_t offset, std::uint32_t word) noexcept {
    DeviceModels& d = m.models();
    // Stored before the write is tried, so it also names a write that is refused.
    d.last_pi_write = RegisterWrite{offset, word};
    const PiFlashPort flash = d.flash != nullptr ? PiFlashPort{&flash_transfer, d.flash} : PiFlashPort{};
    // Both switches must be set before the PI is told to finish instantly.
    const bool instant = d.native_rom_completion != 0 && d.inline_budget_copy != 0;
    const bool ok = pi_register_write(d.pi, offset, word, m.now(), d.ram, d.rom, flash, instant);
    m.set_mi_interrupt(mi_line::pi, d.pi.interrupt != 0);
    return outcome_unless(ok, device_outcome::unsupported_pi_transaction);
}

MmioReadAnswer read_si(MmioMonitor& m, std::uint32_t offset) noexcept {
    std::uint32_t value = 0;
    return si_register_read(m.models().si, offset, value) ? value_of(value)
                                                           : refused_read(device_outcome::unsupported_si_register);
}

MmioWriteAnswer write_si(MmioMonitor& m, std::uint32_t offset, std::uint32_t word) noexcept {
    DeviceModels& d = m.models();
    ++d.si_writes;
    d.last_si_write = RegisterWrite{offset, word};
    const bool ok = si_register_write(d.si, offset, word, m.now(), d.ram);
    // Taken after the write, so it shows a transfer that this very write started.
    d.si_transfer_at_last_write = DeviceCompletion{d.si.deadline, d.si.busy};
    m.set_mi_interrupt(mi_line::si, d.si.interrupt != 0);
    return outcome_unless(ok, device_outcome::unsupported_si_transaction);
}

MmioReadAnswer read_flash(MmioMonitor& m, FlashPage page, std::uint32_t offset) noexcept {
    FlashDevice* flash = m.models().flash;
    // Without a flash the page falls back to the same answer as a page with no model.
    if (flash == nullptr) return stored;
    const FlashRegisterRead read = flash->read_register(page, offset, m.now());
    return {MmioReadAnswer::Kind::value, read.value, read.outcome};
}

MmioWriteAnswer write_flash(MmioMonitor& m, FlashPage page, std::uint32_t offset, std::uint32_t word) noexcept {
    FlashDevice* flash = m.models().flash;
    if (flash == nullptr) return {};
    return {true, flash->write_register(page, offset, word, m.now())};
}

}  // namespace

MmioReadAnswer DevicePages::Face::read_register(std::uint32_t offset) noexcept {
    switch (m_page) {
    case mmio_page::sp:
    case mmio_page::sp_pc: return read_sp(m_monitor, m_page, offset);
    case mmio_page::vi: return read_vi(m_monitor, offset);
    case mmio_page::ai: return read_ai(m_monitor, offset);
    case mmio_page::pi: return read_pi(m_monitor, offset);
    case mmio_page::si: return read_si(m_monitor, offset);
    case mmio_page::flash_data: return read_flash(m_monitor, FlashPage::data, offset);
    case mmio_page::flash_command: return read_flash(m_monitor, FlashPage::command, offset);
    default: return stored;
    }
}

MmioWriteAnswer DevicePages::Face::write_register(std::uint32_t offset, std::uint32_t& word) noexcept {
    switch (m_page) {
    case mmio_page::sp:
    case mmio_page::sp_pc: return write_sp(m_monitor, m_page, offset, word);
    case mmio_page::vi: return write_vi(m_monitor, offset, word);
    case mmio_page::ai: return write_ai(m_monitor, offset, word);
    case mmio_page::pi: return write_pi(m_monitor, offset, word);
    case mmio_page::si: return write_si(m_monitor, offset, word);
    case mmio_page::flash_data: return write_flash(m_monitor, FlashPage::data, offset, word);
    case mmio_page::flash_command: return write_flash(m_monitor, FlashPage::command, offset, word);
    default: return {};
    }
}

// Only builds the faces; nothing reaches them until attach. The monitor must outlive this object,
// because the destructor calls it when still attached.
DevicePages::DevicePages(MmioMonitor& monitor) noexcept
    : m_monitor(monitor),
      m_sp(monitor, mmio_page::sp),
      m_sp_pc(monitor, mmio_page::sp_pc),
      m_vi(monitor, mmio_page::vi),
      m_ai(monitor, mmio_page::ai),
      m_pi(monitor, mmio_page::pi),
      m_si(monitor, mmio_page::si),
      m_flash_data(monitor, mmio_page::flash_data),
      m_flash_command(monitor, mmio_page::flash_command) {}

// The monitor was given pointers to members of this object, so they must be withdrawn before the
// members go away.
DevicePages::~DevicePages() { detach(); }

void DevicePages::attach() noexcept {
    // The SP model has its own switch and the AI bookkeeping runs with the models off too.
    m_monitor.attach_device(mmio_page::sp, &m_sp, true);
    m_monitor.attach_device(mmio_page::sp_pc, &m_sp_pc, true);
    m_monitor.attach_device(mmio_page::ai, &m_ai, true);
    m_monitor.attach_device(mmio_page::vi, &m_vi);
    m_monitor.attach_device(mmio_page::pi, &m_pi);
    m_monitor.attach_device(mmio_page::si, &m_si);
    m_monitor.attach_device(mmio_page::flash_data, &m_flash_data);
    m_monitor.attach_device(mmio_page::flash_command, &m_flash_command);
    m_attached = true;
}

void DevicePages::detach() noexcept {
    // Makes a second call harmless and keeps an object that never attached from clearing pages set
    // by another.
    if (!m_attached) return;
    for (const std::size_t page : {mmio_page::sp, mmio_page::sp_pc, mmio_page::ai, mmio_page::vi, mmio_page::pi,
                                   mmio_page::si, mmio_page::flash_data, mmio_page::flash_command}) {
        m_monitor.attach_device(page, nullptr);
    }
    m_attached = false;
}

// Devices are enabled only when every step succeeds. Steps ahead of a failing one have already run
// by then, so false does not mean the models are untouched.
bool start_device_models(MmioMonitor& monitor, const DeviceStartUp& start) noexcept {
    DeviceModels& d = monitor.models();
    // The PI timing comes from the first big-endian word of the ROM, so four bytes must exist
    // before it is loaded.
    if (start.rom.bytes == nullptr || start.rom.size < 4) return false;
    const std::uint32_t first_word = platform::load_be32(start.rom.bytes);
    if (!pi_set_domain1_timing(d.pi, first_word)) return false;
    if (!ai_set_clocks(d.ai, start.count_clock, start.video_clock)) return false;
    if (!vi_start(d.vi, start.count_clock, start.video_clock, start.now, true)) return false;
    d.ram = start.ram;
    d.rom = start.rom;
    d.flash = start.flash;
    d.next_vi_interrupt_time = no_vi_interrupt;
    monitor.set_now(start.now);
    // Writes every line, so bits outside the boot mask are cleared and nothing stays pending from
    // before.
    for (std::uint32_t bit = 0; bit < mi_line::count; ++bit) monitor.set_mi_interrupt(bit, (vi_pending_at_boot >> bit) & 1);
    monitor.set_devices_enabled(true);
    return true;
}

// A deadline counts only while its device is busy. With VI due at 500, PI busy until 300 and an
// idle SI still holding 100, the result is 300. When nothing is busy, the VI prediction is
// returned as it is, including the value for no interrupt.
std::uint64_t next_device_event_time(const MmioMonitor& monitor) noexcept {
    const DeviceModels& d = monitor.models();
    std::uint64_t next = d.next_vi_interrupt_time;
    const auto consider = [&next](bool busy, std::uint64_t deadline) {
        if (busy) next = std::min(next, deadline);
    };
    consider(d.pi.busy != 0, d.pi.deadline);
    consider(d.si.busy != 0, d.si.deadline);
    consider(d.sp.task.busy != 0, d.sp.task.deadline);
    consider(d.sp.dp.busy != 0, d.sp.dp.deadline);
    consider(d.ai.busy != 0, d.ai.end_time);
    if (d.flash != nullptr) consider(d.flash->busy(), d.flash->deadline());
    return next;
}

DeviceEventResult complete_due_device_events(MmioMonitor& monitor) noexcept {
    DeviceModels& d = monitor.models();
    const std::uint64_t now = monitor.now();
    DeviceEventResult result;
    // The marker for no prediction is tested first, so a VI without one is not advanced here.
    if (d.next_vi_interrupt_time != no_vi_interrupt && now >= d.next_vi_interrupt_time) {
        if (!vi_advance_to(d.vi, now)) {
            // Recorded like any refused transaction: the timing code's next check ends the run.
            result.failure = device_outcome::vi_clock_overflow;
            monitor.set_failure(result.failure);
            return result;
        }
        monitor.set_mi_interrupt(mi_line::vi, d.vi.interrupt_line != 0);
        // Without a new prediction the old time would stay in the past and report an interrupt on
        // every later call.
        d.next_vi_interrupt_time = vi_predict_next_interrupt(d.vi);
        result.vi_interrupt = true;
    }
    pi_complete(d.pi, now);
    si_complete(d.si, now);
    ai_complete(d.ai, now);
    // Copied after the completions, so an interrupt raised by one of them is visible on return.
    // For the SP only the flag is copied; its work is not completed here.
    monitor.set_mi_interrupt(mi_line::sp, d.sp.status.interrupt != 0);
    monitor.set_mi_interrupt(mi_line::si, d.si.interrupt != 0);
    monitor.set_mi_interrupt(mi_line::ai, d.ai.interrupt != 0);
    monitor.set_mi_interrupt(mi_line::pi, d.pi.interrupt != 0);
    return result;
}

}  // namespace zvk::console
