/*
 * Serves guest accesses to the device pages, which are kept closed so that a plain load or store
 * there faults into this code. The fault path and `mmio_access` share one sequence: prepare_access
 * fills the touched register words, the bytes move, m_in_flight describes the access, and
 * complete_access runs the device side of a write. In shadow mode the bytes move in a private copy
 * of the page; an instruction that cannot be emulated is single-stepped over the opened real page
 * instead. For a stepped access on_step finishes what on_access began, and m_in_flight carries the
 * access between the two faults. install_mmio_monitor has to run first, because it fills the page
 * pointers and publishes the monitor that the handler looks up.
 */
#include "runtime/console/mmio_monitor.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/crash_signal_io.h"
#include "platform/environment.h"
#include "platform/fault_handler.h"
#include "platform/virtual_memory.h"
#include "runtime/console/internal/host_access_decoder.h"
#include "runtime/console/internal/pi_device.h"
#include "runtime/console/sp_device.h"
#include "runtime/execution/execution.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::console {
namespace {

// The fault handler has no other way to find the monitor.
std::atomic<MmioMonitor*> g_monitor{nullptr};

// Last accepted register offset of each page, inclusive, indexed by page. With 0x1C, offsets 0 to
// 0x1C pass when they are multiples of 4 and 0x20 is counted invalid; with 0 just the first word
// passes.
constexpr std::array<std::uint32_t, device_page_count> register_spans = {0x1C, 0x1C, 0x0C, 0x34, 0x14, 0x30,
                                                                         0x1C, 0x1C, 0,    0x7FC, 0,   0};
constexpr std::uint32_t pif_status_offset = 0x7FC;
// The status word has to hold exactly this value after a guest write, or complete_access refuses
// the write.
constexpr std::uint32_t pif_boot_done_value = 8;
constexpr std::uint32_t mi_mode_offset = 0x0;
constexpr std::uint32_t mi_interrupt_offset = 0x8;
constexpr std::uint32_t mi_mask_offset = 0xC;
// Bit 11 (0x800) of a write to the MI mode word lowers the DP interrupt line.
constexpr std::uint32_t mi_clear_dp_interrupt = 1u << 11;
// A mask write carries six two-bit fields in bits 0 to 11, so 0x1000 is the first value with a bit
// outside them.
constexpr std::uint32_t mi_mask_write_limit = 0x1000;
// The longest an x86 instruction can be.
constexpr std::size_t instruction_fetch_bytes = 15;
// Limits the log, so a guest loop that keeps stepping the same register does not flood the output.
constexpr std::uint64_t logged_stepped_accesses = 16;

// Reads a monotonic clock, so the difference of two stamps cannot be negative. Nanoseconds match
// mmio_profile_frequency.
std::uint64_t profile_stamp() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Copies through memcpy, so the byte pointer needs no alignment and the word keeps the host's byte
// order.
std::uint32_t load_word(const std::uint8_t* memory, std::uint32_t offset) noexcept {
    std::uint32_t word;
    std::memcpy(&word, memory + offset, 4);
    return word;
}

void store_word(std::uint8_t* memory, std::uint32_t offset, std::uint32_t word) noexcept {
    std::memcpy(memory + offset, &word, 4);
}

// Calls `visit(word offset)` for each register word an access of `size` bytes at `offset` touches.
template <typename Visit>
bool for_each_word(std::uint32_t offset, std::uint32_t size, Visit visit) noexcept {
    // Rounds both ends down to words: 4 bytes at offset 6 cover bytes 6 to 9, so words 4 and 8 are
    // visited.
    const std::uint32_t first = offset & ~3u;
    // A size of 0 is taken as 1; otherwise the subtraction could put the last word before the
    // first.
    std::uint32_t last = (offset + (size == 0 ? 1 : size) - 1) & ~3u;
    // Keeps an access that would run over the page end from handing out a word outside the page
    // memory.
    if (last > device_page_size - 4) last = device_page_size - 4;
    for (std::uint32_t word = first; word <= last; word += 4) {
        // Stops at the first word the visitor turns down; the words before it have already been
        // handled and are not undone.
        if (!visit(word)) return false;
    }
    return true;
}

char hex_digit(unsigned value) noexcept { return "0123456789abcdef"[value & 15]; }

// One "zvk-mmio-stepped" line in a single write, without allocation (inside the fault handler).
void log_stepped_access(std::size_t page, std::uint32_t offset, bool write, const std::uint8_t* bytes,
                        std::size_t count) noexcept {
    // The longest line takes 81 characters: 24 up to a two-digit page, 11 for the offset, 15 for
    // the direction and label, 30 for 15 instruction bytes and the newline.
    char line[128];
    std::size_t at = 0;
    const auto put = [&](const char* text) {
        while (*text != '\0') line[at++] = *text++;
    };
    put("zvk-mmio-stepped page=");
    if (page >= 10) line[at++] = static_cast<char>('0' + page / 10);
    line[at++] = static_cast<char>('0' + page % 10);
    put(" offset=");
    // Three digits show the low 12 bits of the offset, so 0x7FC prints as 7fc; hex_digit masks off
    // the higher bits.
    line[at++] = hex_digit(offset >> 8);
    line[at++] = hex_digit(offset >> 4);
    line[at++] = hex_digit(offset);
    put(write ? " write=1 bytes=" : " write=0 bytes=");
    for (std::size_t i = 0; i < count; ++i) {
        line[at++] = hex_digit(bytes[i] >> 4);
        line[at++] = hex_digit(bytes[i]);
    }
    line[at++] = '\n';
    platform::write_all(platform::SignalSafeFile{2}, line, at);
}

// Writes a loaded value into the destination register the way the instruction would.
void write_destination(platform::FaultContext& context, const HostAccess& access, std::uint64_t value) noexcept {
    const unsigned number = access.register_number;
    // Writes of 8 and 16 bits leave the rest of an x86 register alone, so the old content is
    // needed for merging.
    const std::uint64_t old = context.general_register(number);
    switch (access.register_width) {
    case 1:
        // AH, BH, CH and DH are bits 8 to 15 of their register: loading 0x5A into AH turns 0x1234
        // into 0x5A34.
        if (access.high_byte) {
            context.set_general_register(number, (old & ~std::uint64_t{0xFF00}) | ((value & 0xFF) << 8));
        } else {
            context.set_general_register(number, (old & ~std::uint64_t{0xFF}) | (value & 0xFF));
        }
        break;
    case 2:
        context.set_general_register(number, (old & ~std::uint64_t{0xFFFF}) | (value & 0xFFFF));
        break;
    case 4:
        context.set_general_register(number, value & 0xFFFF'FFFF);  // a 32-bit write clears the upper half
        break;
    default:
        context.set_general_register(number, value);
        break;
    }
}

}  // namespace

// The fault-path ways in; a struct so they may reach the monitor's record.
struct MmioFaultPath {
    // The registered handler. It answers continue_search for faults that are not the monitor's, so
    // other handlers still get to see them.
    static platform::FaultResult on_fault(platform::FaultContext& context) noexcept;
    static platform::FaultResult on_access(MmioMonitor& m, platform::FaultContext& context) noexcept;
    static platform::FaultResult on_step(MmioMonitor& m, platform::FaultContext& context) noexcept;
    static platform::FaultResult emulate_or_step(MmioMonitor& m, platform::FaultContext& context, std::size_t page,
                                                 std::uint8_t* address, bool write) noexcept;
    static platform::FaultResult open_and_step(MmioMonitor& m, platform::FaultContext& context, std::size_t page,
                                               std::uint8_t* address, bool write, const std::uint8_t* bytes,
                                               std::size_t count) noexcept;
    static platform::FaultResult refuse(MmioMonitor& m, platform::FaultContext& context, const char* outcome,
                                        const std::uint8_t* address) noexcept;
    static void finish_profile(MmioMonitor& m, std::size_t page) noexcept;
    static void landing();
};

MmioMonitor::MmioMonitor(GuestAddressSpace& space) noexcept : m_space(space) {}

// Stores the bare pointer without taking ownership, so the device must outlive its attachment. An
// index beyond the pages is ignored.
void MmioMonitor::attach_device(std::size_t page, MmioDevice* device, bool always) noexcept {
    if (page < device_page_count) m_devices[page] = Attached{device, always};
}

// The mask counts as valid exactly while the model is on. With the model off, read_answer falls
// through to the attached device or the stored word.
void MmioMonitor::set_mi_mask_model(bool on, std::uint32_t mask) noexcept {
    m_mi_mask_model = on;
    m_mi_mask_valid = on;
    m_mi_mask = mask;
}

// `bit` is a line number, not a mask: 5 changes 0x20. The guest sees the result in the MI
// interrupt word while the devices are enabled.
void MmioMonitor::set_mi_interrupt(std::uint32_t bit, bool raised) noexcept {
    if (raised) {
        m_mi_interrupt_bits |= 1u << bit;
    } else {
        m_mi_interrupt_bits &= ~(1u << bit);
    }
}

void MmioMonitor::set_mi_mask(std::uint32_t mask) noexcept {
    m_mi_mask = mask;
    // In step mode the real page is closed at this point and there is no copy to update; with the
    // model on, the next read takes the mask from m_mi_mask anyway.
    if (m_installed && m_shadow_mode) store_word(m_shadow[mmio_page::mi].data(), mi_mask_offset, mask);
}

void MmioMonitor::count_invalid() noexcept {
    ++m_counters.invalid_accesses;
    // Stays at the maximum instead of wrapping, because 0 would read as no unsupported access at
    // all.
    if (m_unsupported_access != ~std::uint32_t{0}) ++m_unsupported_access;
}

void MmioMonitor::check_device_failure(std::uint32_t guest_pc) noexcept {
    // A transaction the model refused lets its access complete and just leaves its text in
    // m_failure; this later check turns that text into the end of the session.
    if (m_failure != nullptr) trap_refusal(m_failure, guest_pc);
}

// Finds the page whose half-open range holds the address, skipping pages without memory. -1 means
// the address is not a device address, which lets callers leave the access to others.
int MmioMonitor::page_of(const std::uint8_t* host_address) const noexcept {
    for (std::size_t i = 0; i < device_page_count; ++i) {
        if (m_pages[i] != nullptr && host_address >= m_pages[i] && host_address < m_pages[i] + device_page_size) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::uint32_t MmioMonitor::guest_address_of(const std::uint8_t* host_address) const noexcept {
    // The guest space starts at guest address 0x80000000, so a host address 0x24040010 bytes past
    // the base gives 0xA4040010.
    return static_cast<std::uint32_t>(host_address - m_space.base()) + 0x8000'0000u;
}

// Counts an access once, whatever number of register words it touches, and reports it to the
// journal with its full width. The returned validity does not stop the access.
bool MmioMonitor::count_access(std::size_t page, std::uint32_t offset, std::uint32_t width, bool write) noexcept {
    ++m_counters.all_accesses;
    m_last_read = LastRead{};  // the way in that served it records it again
    const bool valid = page == mmio_page::pif ? offset == pif_status_offset
                                              : (offset % 4 == 0 && offset <= register_spans[page]);
    if (!valid) count_invalid();  // counted, but the access still proceeds
    if (m_journal.count_event != nullptr) {
        m_journal.count_event(m_journal.data,
                              write ? mmio_journal_event::register_write : mmio_journal_event::register_read,
                              device_page_addresses[page] + offset, width);
    }
    return valid;
}

// Takes just the offset within the page from the host address and checks the page index, which
// comes from outside. Through count_access it also forgets the last read, so repeatable_read gives
// nothing until another one is served.
void MmioMonitor::record_access(std::size_t page, std::uint32_t host_address_low, bool write) noexcept {
    // The timing hooks count whole register words.
    if (page < device_page_count) count_access(page, host_address_low & (device_page_size - 1), 4, write);
}

MmioReadAnswer MmioMonitor::read_answer(std::size_t page, std::uint32_t word) const noexcept {
    // The monitor's own MI words come before the device lookup, so a device attached to that page
    // is not asked for them.
    if (page == mmio_page::mi && m_devices_enabled && word == mi_interrupt_offset)
        return {MmioReadAnswer::Kind::value, m_mi_interrupt_bits, nullptr};
    if (page == mmio_page::mi && m_mi_mask_model && word == mi_mask_offset)
        return {MmioReadAnswer::Kind::value, m_mi_mask, nullptr};
    // Without a device, or with the devices off and the device not marked `always`, a read sees
    // whatever word the page last kept.
    const Attached& attached = m_devices[page];
    if (attached.device == nullptr || !(m_devices_enabled || attached.always))
        return {MmioReadAnswer::Kind::stored, 0, nullptr};
    return attached.device->read_register(word);
}

bool MmioMonitor::prepare_access(std::size_t page, std::uint32_t offset, std::uint32_t size, bool write,
                                 std::uint8_t* page_memory) noexcept {
    // The PIF page accepts the exact status offset and nothing else, so even a byte access at
    // 0x7FD is refused.
    if (page == mmio_page::pif) {
        if (!m_pif_access_allowed || offset != pif_status_offset) {
            count_invalid();
            m_failure = mmio_outcome::invalid_pif_access;
            return false;
        }
        // A read of the status word sees 0, whatever was stored there before.
        if (!write) store_word(page_memory, pif_status_offset, 0);
        count_access(page, offset, size, write);
        return true;
    }
    if (!write) {
        // Fills whole words even for narrow reads, so the caller can copy any part out: a one-byte
        // read at 0x11 refreshes the word at 0x10.
        const bool answered = for_each_word(offset, size, [&](std::uint32_t word) {
            const MmioReadAnswer answer = read_answer(page, word);
            // An outcome that comes with a value or a stored word does not stop the read; it waits
            // in m_failure for check_device_failure.
            if (answer.outcome != nullptr) m_failure = answer.outcome;
            switch (answer.kind) {
            case MmioReadAnswer::Kind::value:
                store_word(page_memory, word, answer.value);
                return true;
            case MmioReadAnswer::Kind::stored:
                return true;
            case MmioReadAnswer::Kind::refused:
                break;
            }
            count_invalid();
            m_failure = mmio_outcome::refused_register_read;
            return false;
        });
        if (!answered) return false;
    }
    // Reached after the answers, so a refused read adds to the invalid count but not to the access
    // count or the journal.
    count_access(page, offset, size, write);
    return true;
}

// Runs the effects of one word. `word` goes in as the guest left it and comes out as the page
// should keep it; the caller stores it back. A read passes through without effect.
bool MmioMonitor::complete_word(std::size_t page, std::uint32_t offset, std::uint32_t& word, bool write) noexcept {
    const Attached& attached = m_devices[page];
    // Devices marked `always` run here, even while the devices are off. The later device call
    // leaves them out, so a write reaches a device once.
    if (write && attached.device != nullptr && attached.always) {
        const MmioWriteAnswer answer = attached.device->write_register(offset, word);
        if (answer.outcome != nullptr) m_failure = answer.outcome;
        if (!answer.accepted) {
            count_invalid();
            m_failure = mmio_outcome::refused_register_write;
            return false;
        }
    }
    if (write && page == mmio_page::mi && offset == mi_mask_offset && m_mi_mask_model) {
        if (!m_mi_mask_valid || word >= mi_mask_write_limit) {
            count_invalid();
            m_failure = mmio_outcome::invalid_mi_mask_write;
            return false;
        }
        // Works on a copy, so a write refused at a later field leaves the current mask as it was.
        std::uint32_t mask = m_mi_mask;
        for (std::uint32_t n = 0; n < 6; ++n) {
            // Field n acts on mask bit n: 0 keeps it, 1 clears it, 2 sets it and 3 is refused.
            // With mask 0x01, writing 0x9 clears bit 0 and sets bit 1, which gives 0x02.
            switch ((word >> (2 * n)) & 3) {
            case 1: mask &= ~(1u << n); break;
            case 2: mask |= 1u << n; break;
            case 3:
                count_invalid();
                m_failure = mmio_outcome::invalid_mi_mask_write;
                return false;
            default: break;
            }
        }
        m_mi_mask = mask;
        // The page keeps the resulting mask, not the set and clear commands the guest wrote.
        word = mask;
    }
    if (!m_devices_enabled || !write) return true;
    // Raised before the device answers, so the timing code notices the write even when the device
    // refuses it.
    ++m_write_epoch;
    m_last_write = MmioLastWrite{static_cast<std::uint32_t>(page), offset, word};
    // The line is lowered before an attached MI device sees the write.
    if (page == mmio_page::mi && offset == mi_mode_offset && (word & mi_clear_dp_interrupt) != 0) {
        set_mi_interrupt(execution::mi_line::dp, false);
    }
    if (attached.device != nullptr && !attached.always) {
        // A refused transaction still completes the access; the timing code ends the session.
        const MmioWriteAnswer answer = attached.device->write_register(offset, word);
        if (answer.outcome != nullptr) m_failure = answer.outcome;
        if (!answer.accepted) {
            count_invalid();
            m_failure = mmio_outcome::refused_register_write;
            return false;
        }
    }
    return true;
}

// Works from a copy of m_in_flight and leaves the record itself in place; clearing it is the
// caller's part. Returns false when no access is in flight.
bool MmioMonitor::complete_access() noexcept {
    const InFlight access = m_in_flight;
    if (access.page >= device_page_count) return false;
    const auto offset = static_cast<std::uint32_t>(access.host_address - access.page_memory);
    if (access.page == mmio_page::pif) {
        if (!access.write) return true;
        if (!m_pif_access_allowed || offset != pif_status_offset ||
            load_word(access.page_memory, pif_status_offset) != pif_boot_done_value) {
            count_invalid();
            m_failure = mmio_outcome::invalid_pif_access;
            return false;
        }
        m_pif_boot_done = true;
        // The accepted value is consumed: the stored status goes back to 0 once the boot is marked
        // done.
        store_word(access.page_memory, pif_status_offset, 0);
        // The end of the boot hands the controllers' first block over like an SI transfer.
        if (m_devices_enabled && !si_start_pif_transfer(m_models.si, m_now)) {
            count_invalid();
            m_failure = mmio_outcome::invalid_pif_access;
            return false;
        }
        return true;
    }
    // A write over two words makes two device transactions in ascending order: 8 bytes at offset 0
    // handle word 0, then word 4. If one is refused, the words after it are not handled.
    return for_each_word(offset, access.size, [&](std::uint32_t word_offset) {
        std::uint32_t word = load_word(access.page_memory, word_offset);
        if (!complete_word(access.page, word_offset, word, access.write)) return false;
        store_word(access.page_memory, word_offset, word);
        return true;
    });
}

bool MmioMonitor::arm_page(std::size_t page) noexcept {
    // The copy has to come before the protection change, since the page cannot be read once it is
    // closed.
    if (m_shadow_mode) std::memcpy(m_shadow[page].data(), m_pages[page], device_page_size);
    return platform::protect_memory(m_pages[page], device_page_size, platform::PageAccess::none);
}

bool MmioMonitor::direct_access(std::uint8_t* host_address, std::uint32_t size, bool write,
                                std::uint64_t* value) noexcept {
    // False sends generated code to a plain memory access, which faults on the closed page and is
    // served by on_access.
    if (!m_installed || !m_shadow_mode || !m_direct_mode || access_in_flight()) return false;
    // `value` holds 64 bits, so longer accesses cannot pass through it.
    if (size == 0 || size > 8) return false;
    const int found = page_of(host_address);
    if (found < 0) return false;
    const auto page = static_cast<std::size_t>(found);
    const auto offset = static_cast<std::uint32_t>(host_address - m_pages[page]);
    // An access that crosses the page end is left to the plain path, for example 8 bytes starting
    // 4 before the end.
    if (offset + size > device_page_size) return false;
    std::uint8_t* shadow = m_shadow[page].data();
    if (!prepare_access(page, offset, size, write, shadow)) return false;
    if (write) {
        std::memcpy(shadow + offset, value, size);
    } else {
        *value = 0;
        std::memcpy(value, shadow + offset, size);
    }
    // Set and cleared within this call, so no single step can meet it: no thread id is needed
    // (and reading one is a system call).
    m_in_flight = InFlight{shadow, page, shadow + offset, size, write, 0};
    const bool completed = complete_access();
    m_in_flight = InFlight{};
    // The bytes have moved by now and a device may have acted, so returning false would make the
    // caller carry out the access a second time. The trap does not return.
    if (!completed) trap_refusal(m_failure, guest_address_of(host_address));
    ++m_counters.direct_accesses;
    // Has to follow prepare_access, whose counting clears the last read. Other widths are not
    // remembered, because a repeat replays a whole word.
    if (!write && size == 4) m_last_read = LastRead{page, offset, ReadWay::direct};
    return true;
}

std::optional<std::uint32_t> MmioMonitor::repeatable_read(std::uint32_t guest_address) const noexcept {
    const LastRead last = m_last_read;
    // The step mode has no copy to read a stored word from, and the profile needs a real fault for
    // each access it times.
    if (last.way == ReadWay::none || !m_installed || !m_shadow_mode || m_profile_on || access_in_flight())
        return std::nullopt;
    // If the direct way has been switched off since that read, the guest's next poll would not
    // take it again.
    if (last.way == ReadWay::direct && !m_direct_mode) return std::nullopt;
    if (device_page_addresses[last.page] + last.offset != guest_address) return std::nullopt;
    // Status words that only a device event or a register write changes.
    const bool steady = (last.page == mmio_page::sp && last.offset == sp_reg::status) ||
                        (last.page == mmio_page::pi && last.offset == pi_reg::status);
    if (!steady) return std::nullopt;
    const MmioReadAnswer answer = read_answer(last.page, last.offset);
    // An answer with a refused transaction must not be repeated silently, so the guest's own read
    // has to go through the full path.
    if (answer.outcome != nullptr) return std::nullopt;
    switch (answer.kind) {
    case MmioReadAnswer::Kind::value: return answer.value;
    case MmioReadAnswer::Kind::stored: return load_word(m_shadow[last.page].data(), last.offset);
    case MmioReadAnswer::Kind::refused: break;
    }
    return std::nullopt;
}

void MmioMonitor::repeat_read(std::uint64_t count) noexcept {
    // Counting inside prepare_access resets m_last_read on each round, so the loop works from this
    // copy and restores it at the end; the read then stays repeatable.
    const LastRead last = m_last_read;
    if (last.way == ReadWay::none || access_in_flight()) return;
    std::uint8_t* shadow = m_shadow[last.page].data();
    const std::uint32_t guest_address = device_page_addresses[last.page] + last.offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each repeat goes through both stages like a real access, so the counters and the journal
        // grow as if the guest had polled.
        if (!prepare_access(last.page, last.offset, 4, false, shadow)) trap_refusal(m_failure, guest_address);
        m_in_flight = InFlight{shadow, last.page, shadow + last.offset, 4, false, 0};
        const bool completed = complete_access();
        m_in_flight = InFlight{};
        if (!completed) trap_refusal(m_failure, guest_address);
        ++(last.way == ReadWay::fault ? m_counters.decoded_accesses : m_counters.direct_accesses);
    }
    m_last_read = last;
}

void MmioMonitor::trap_refusal(const char* outcome, std::uint32_t guest_address) noexcept {
    diagnostics::TrapSession unbound;  // a monitor without a session still ends through the trap
    diagnostics::TrapSession& session = m_trap_session != nullptr ? *m_trap_session : unbound;
    diagnostics::fail_closed_trap(session, diagnostics::trap_category::guest_device,
                                  outcome != nullptr ? outcome : mmio_outcome::refused_register_write, guest_address);
}

// Runs as ordinary code once the handler has returned. It takes no arguments, so the refusal
// reaches it through the monitor's m_failure and m_refused_guest_address. Neither branch returns
// to the faulting instruction.
void MmioFaultPath::landing() {
    MmioMonitor* m = g_monitor.load(std::memory_order_acquire);
    if (m != nullptr) m->trap_refusal(m->m_failure, m->m_refused_guest_address);
    diagnostics::TrapSession unbound;
    diagnostics::fail_closed_trap(unbound, diagnostics::trap_category::guest_device,
                                  mmio_outcome::refused_register_write, 0);
}

platform::FaultResult MmioFaultPath::refuse(MmioMonitor& m, platform::FaultContext& context, const char* outcome,
                                            const std::uint8_t* address) noexcept {
    // The trap writes files and takes locks: leave signal context first, then end the session.
    m.m_failure = outcome;
    // Worked out now, because the fault context is gone by the time landing runs.
    m.m_refused_guest_address = m.guest_address_of(address);
    m.m_in_flight = MmioMonitor::InFlight{};
    context.resume_into(&MmioFaultPath::landing);
    return platform::FaultResult::resume;
}

// Adds the time since on_access took its stamp. For a stepped access that includes the instruction
// itself and the second fault. One stamp is enough because one access is in flight at a time.
void MmioFaultPath::finish_profile(MmioMonitor& m, std::size_t page) noexcept {
    if (!m.m_profile_on) return;
    const std::uint64_t elapsed = profile_stamp() - m.m_access_start;
    MmioPageProfile& profile = m.m_profile[page];
    profile.total_time += elapsed;
    if (elapsed > profile.longest_time) profile.longest_time = elapsed;
}

platform::FaultResult MmioFaultPath::on_fault(platform::FaultContext& context) noexcept {
    MmioMonitor* m = g_monitor.load(std::memory_order_acquire);
    // The pointer is published before the pages are armed, so the flag is needed as well to tell
    // that the monitor is ready.
    if (m == nullptr || !m->m_installed) return platform::FaultResult::continue_search;
    switch (context.kind()) {
    case platform::FaultKind::access:
        return on_access(*m, context);
    case platform::FaultKind::single_step:
        return on_step(*m, context);
    default:
        return platform::FaultResult::continue_search;
    }
}

platform::FaultResult MmioFaultPath::on_access(MmioMonitor& m, platform::FaultContext& context) noexcept {
    auto* address = reinterpret_cast<std::uint8_t*>(context.fault_address());
    const int found = m.page_of(address);
    if (found < 0) return platform::FaultResult::continue_search;
    const auto page = static_cast<std::size_t>(found);
    const bool write = context.is_write();
    // m_in_flight has room for one access. An instruction that touches a second closed device page
    // while its first is open for stepping ends here, as going on would overwrite the first
    // record.
    if (m.access_in_flight()) return refuse(m, context, mmio_outcome::unfinished_stepped_access, address);
    if (m.m_profile_on) {
        m.m_access_start = profile_stamp();
        ++(write ? m.m_profile[page].writes : m.m_profile[page].reads);
    }
    if (m.m_shadow_mode) return emulate_or_step(m, context, page, address, write);

    // Step mode: the no-access page stands for a guard page; open it for one instruction.
    const auto offset = static_cast<std::uint32_t>(address - m.m_pages[page]);
    // The page is opened first because prepare_access writes the register words straight into it.
    // The width is unknown without decoding, so size 1 selects the word that holds the fault
    // address.
    if (!platform::protect_memory(m.m_pages[page], device_page_size, platform::PageAccess::read_write) ||
        !m.prepare_access(page, offset, 1, write, m.m_pages[page])) {
        m.arm_page(page);
        return refuse(m, context, m.m_failure != nullptr ? m.m_failure : mmio_outcome::refused_register_read, address);
    }
    // The thread id lets on_step recognise the step that belongs to this access.
    m.m_in_flight = MmioMonitor::InFlight{m.m_pages[page], page, address, 1, write, platform::current_thread_id()};
    // The processor repeats the access on the open page and then raises a single-step fault, which
    // on_step takes.
    context.set_trap_flag(true);
    return platform::FaultResult::resume;
}

/// The thread of an access completed inside its own handler: no host thread has id 0.
constexpr std::uint32_t no_thread = 0;

platform::FaultResult MmioFaultPath::emulate_or_step(MmioMonitor& m, platform::FaultContext& context, std::size_t page,
                                                     std::uint8_t* address, bool write) noexcept {
    const auto* instruction = reinterpret_cast<const std::uint8_t*>(context.instruction_pointer());
    std::size_t count = instruction_fetch_bytes;
    // Setting the low bits and adding 1 gives the next page boundary: with 4096-byte pages, 0x1FFA
    // leads to 0x2000 and leaves 6 bytes.
    const auto page_end = (reinterpret_cast<std::uintptr_t>(instruction) | (platform::page_size() - 1)) + 1;
    const std::uintptr_t to_end = page_end - reinterpret_cast<std::uintptr_t>(instruction);
    // Copying code bytes from an unreadable next page would fault inside the handler, so the fetch
    // stops at the boundary in that case.
    if (to_end < count && !platform::is_memory_readable(reinterpret_cast<const void*>(page_end), 1)) count = to_end;
    std::uint8_t bytes[instruction_fetch_bytes];
    std::memcpy(bytes, instruction, count);

    const auto offset = static_cast<std::uint32_t>(address - m.m_pages[page]);
    HostAccess access;
    // The decoded form is used just when it agrees with the fault: same direction, and all its
    // bytes inside the page. Anything else is single-stepped.
    const bool decoded = decode_host_access(bytes, count, access) &&
                         (access.kind == HostAccessKind::load) != write &&
                         offset + access.access_size <= device_page_size;
    if (!decoded) return open_and_step(m, context, page, address, write, bytes, count);

    std::uint8_t* shadow = m.m_shadow[page].data();
    if (!m.prepare_access(page, offset, access.access_size, write, shadow)) {
        return refuse(m, context, m.m_failure, address);
    }
    if (write) {
        std::uint64_t value = access.immediate;
        if (access.kind == HostAccessKind::store_register) {
            value = context.general_register(access.register_number);
            // The source is a register's bits 8 to 15, so they move down to where memcpy takes the
            // byte: 0x1234 stores 0x12.
            if (access.high_byte) value >>= 8;
        }
        std::memcpy(shadow + offset, &value, access.access_size);
    } else {
        std::uint64_t value = 0;
        std::memcpy(&value, shadow + offset, access.access_size);
        if (access.sign_extend && access.access_size < 8) {
            // Moves the sign bit to the top and back: a byte 0x80 shifts by 56 and becomes
            // 0xFFFFFFFFFFFFFF80, which write_destination then cuts to the register's width.
            const unsigned shift = 64 - 8 * access.access_size;
            value = static_cast<std::uint64_t>(static_cast<std::int64_t>(value << shift) >> shift);
        }
        write_destination(context, access, value);
    }
    // Completed before the handler returns, so no step can claim it: the thread id (a system call
    // per access) only matters to stepped accesses.
    m.m_in_flight = MmioMonitor::InFlight{shadow, page, shadow + offset, access.access_size, write, no_thread};
    const bool completed = m.complete_access();
    m.m_in_flight = MmioMonitor::InFlight{};
    if (!completed) return refuse(m, context, m.m_failure, address);
    // The instruction has been carried out here, so execution goes on after it; resuming at the
    // same address would fault again and repeat the transaction.
    context.set_instruction_pointer(context.instruction_pointer() + access.length);
    ++m.m_counters.decoded_accesses;
    if (!write && access.access_size == 4) m.m_last_read = MmioMonitor::LastRead{page, offset, MmioMonitor::ReadWay::fault};
    finish_profile(m, page);
    return platform::FaultResult::resume;
}

// Lets the processor itself run an instruction that emulate_or_step could not carry out. The
// access stays in flight until on_step completes it and closes the page.
platform::FaultResult MmioFaultPath::open_and_step(MmioMonitor& m, platform::FaultContext& context, std::size_t page,
                                                   std::uint8_t* address, bool write, const std::uint8_t* bytes,
                                                   std::size_t count) noexcept {
    std::uint8_t* real = m.m_pages[page];
    const auto offset = static_cast<std::uint32_t>(address - real);
    if (!platform::protect_memory(real, device_page_size, platform::PageAccess::read_write)) {
        return refuse(m, context, mmio_outcome::refused_register_write, address);
    }
    // In shadow mode the current words live in the copy, so the real page has to be refreshed
    // before the instruction sees it.
    std::memcpy(real, m.m_shadow[page].data(), device_page_size);
    if (!m.prepare_access(page, offset, 1, write, real)) {
        // Closes the page without arm_page, which would copy the real page over the shadow; this
        // way the shadow stays as it was before the refused attempt.
        platform::protect_memory(real, device_page_size, platform::PageAccess::none);
        return refuse(m, context, m.m_failure, address);
    }
    if (++m.m_counters.stepped_accesses <= logged_stepped_accesses) log_stepped_access(page, offset, write, bytes, count);
    m.m_in_flight = MmioMonitor::InFlight{real, page, address, 1, write, platform::current_thread_id()};
    context.set_trap_flag(true);
    return platform::FaultResult::resume;
}

platform::FaultResult MmioFaultPath::on_step(MmioMonitor& m, platform::FaultContext& context) noexcept {
    const MmioMonitor::InFlight access = m.m_in_flight;
    // A single step with no access in flight, or on another thread, has some other cause and is
    // passed on.
    if (!m.access_in_flight() || access.thread != platform::current_thread_id()) {
        return platform::FaultResult::continue_search;
    }
    // Has to run while the page is still open, since it reads and writes the register words there.
    const bool completed = m.complete_access();
    m.arm_page(access.page);  // copies the opened page back into its shadow first
    if (!completed) return refuse(m, context, m.m_failure, access.host_address);
    finish_profile(m, access.page);
    m.m_in_flight = MmioMonitor::InFlight{};
    context.set_trap_flag(false);
    return platform::FaultResult::resume;
}

bool install_mmio_monitor(GuestAddressSpace& space, const MmioMonitorOptions& options, MmioJournal journal) {
    MmioMonitor& m = space.monitor();
    m.m_journal = journal;
    for (std::size_t i = 0; i < device_page_count; ++i) m.m_pages[i] = space.device_page(i);
    // Published before the handler is registered, as the handler finds the monitor through this
    // pointer.
    g_monitor.store(&m, std::memory_order_release);
    if (!platform::set_fault_handler(platform::FaultStage::mmio_monitor, &MmioFaultPath::on_fault)) {
        g_monitor.store(nullptr, std::memory_order_release);
        return false;
    }
    // The modes are set before the pages are armed, because arm_page fills the shadow copies in
    // shadow mode alone.
    m.m_shadow_mode = !options.step_mode;
    m.m_direct_mode = options.direct_mode;
    for (std::size_t i = 0; i < device_page_count; ++i) {
        if (m.m_pages[i] == nullptr || !m.arm_page(i)) return false;
    }
    // Set last, so on_fault leaves faults alone until all pages are armed.
    m.m_installed = true;
    return true;
}

void uninstall_mmio_monitor(GuestAddressSpace& space) noexcept {
    MmioMonitor& m = space.monitor();
    MmioMonitor* expected = &m;
    // The handler is removed just when this monitor is still the published one; if another has
    // taken its place, that one keeps working.
    if (g_monitor.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
        platform::set_fault_handler(platform::FaultStage::mmio_monitor, nullptr);
    }
    if (m.m_installed) {
        // Hand the pages back with what the guest last saw in them.
        for (std::size_t i = 0; i < device_page_count; ++i) {
            if (m.m_pages[i] == nullptr) continue;
            // The page has to be writable before the shadow is copied back. In step mode the real
            // page already holds the current words.
            platform::protect_memory(m.m_pages[i], device_page_size, platform::PageAccess::read_write);
            if (m.m_shadow_mode) std::memcpy(m.m_pages[i], m.m_shadow[i].data(), device_page_size);
        }
    }
    m.m_installed = false;
    m.m_in_flight = MmioMonitor::InFlight{};
}

void attach_timing_to_monitor(execution::CpuTimingState& timing, MmioMonitor& monitor) noexcept {
    // Hands out pointers to the monitor's own fields, so the monitor must live as long as the
    // timing record uses them.
    timing.epoch_source = monitor.write_epoch_cell();
    timing.count_mirror = monitor.now_cell();
}

}  // namespace zvk::console

// Without a published monitor the answer is false, and the caller makes its plain memory access.
extern "C" bool mmio_access(std::uint8_t* host_address, std::uint32_t size, bool write, std::uint64_t* value) noexcept {
    zvk::console::MmioMonitor* m = zvk::console::g_monitor.load(std::memory_order_acquire);
    return m != nullptr && m->direct_access(host_address, size, write, value);
}

// Does nothing while no monitor is published. It just counts; the caller has made the access
// itself.
extern "C" void record_mmio_access(std::uint32_t page, std::uint32_t host_address_low, bool write) noexcept {
    zvk::console::MmioMonitor* m = zvk::console::g_monitor.load(std::memory_order_acquire);
    if (m != nullptr) m->record_access(page, host_address_low, write);
}
