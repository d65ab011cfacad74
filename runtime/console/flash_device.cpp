/*
 * Turns register accesses and DMA requests into mode changes, page-buffer transfers and timed
 * operations on the attached store. A program or erase is handed to the store at once as a pending
 * request and committed later, by the first call at or after its deadline that passes through
 * catch_up. Nothing here runs a timer: callers supply the time, which must not decrease. The mode
 * decides what a read answers, while busy, deadline and status describe the running operation.
 */
#include "runtime/console/flash_device.h"

#include "runtime/console/flash_store.h"

#include <algorithm>
#include <limits>

#include "platform/byte_order.h"

namespace zvk::console {
namespace {

constexpr std::uint64_t program_microseconds = 3'500;
constexpr std::uint64_t erase_microseconds = 85'000;
// Keeps the tick calculation in start_operation far from overflow: 85,000 * 1,000,000,000 is
// 8.5e13, well inside 64 bits.
constexpr std::uint64_t max_count_clock = 1'000'000'000;
constexpr std::uint32_t identify_word = 0x11118001;
constexpr std::array<std::uint8_t, 8> identify_bytes = {0x11, 0x11, 0x80, 0x01, 0x00, 0xC2, 0x00, 0x1E};

// Callers receive these texts as outcomes and the tests compare them character by character, so
// rewording one changes behaviour.
constexpr const char* unsupported_read = "unsupported-flash-read";
constexpr const char* unsupported_command = "unsupported-flash-command";
constexpr const char* clock_or_completion = "flash-clock-or-completion";

namespace command {
constexpr std::uint32_t erase_chip = 0x3C;
constexpr std::uint32_t erase_sector = 0x4B;
constexpr std::uint32_t execute_erase = 0x78;
constexpr std::uint32_t page_buffer_write = 0xB4;
constexpr std::uint32_t program_page = 0xA5;
constexpr std::uint32_t status_prefix = 0xD2;
constexpr std::uint32_t identify = 0xE1;
constexpr std::uint32_t read_array = 0xF0;
}  // namespace command

}  // namespace

bool FlashDevice::attach(FlashStore* store, std::uint32_t reserved, std::uint64_t count_clock, std::uint64_t start_time) {
    if (m_store != nullptr || store == nullptr || store->pending_state().pending || reserved != 0 || count_clock == 0 ||
        count_clock > max_count_clock) {
        return false;
    }
    // The store is borrowed, not owned, so it has to outlive the device.
    m_store = store;
    m_count_clock = count_clock;
    m_last_time = start_time;
    m_page_buffer.fill(0xFF);
    return true;
}

// Time moves forward even when the commit then fails; busy stays set in that case, so the next
// call tries the commit again. A time equal to the last one is accepted, which lets several
// accesses share one instant.
bool FlashDevice::catch_up(std::uint64_t now) {
    if (m_store == nullptr || now < m_last_time) return false;
    m_last_time = now;
    if (m_operation.busy != 0 && now >= m_operation.deadline) {
        if (m_store->commit_pending() != SaveResult::done) return false;
        ++m_completions;
        m_operation.busy = 0;
        m_status = flash_status::idle_after_completion;
    }
    return true;
}

bool FlashDevice::advance(std::uint64_t now) { return catch_up(now); }

bool FlashDevice::start_operation(bool program, std::uint32_t page, std::uint64_t now) {
    const std::uint64_t microseconds = program ? program_microseconds : erase_microseconds;
    // Rounds up so that an operation does not end early: at 46,875,000 Hz a program needs
    // 164,062.5 ticks and gets 164,063.
    const std::uint64_t ticks = (microseconds * m_count_clock + 999'999) / 1'000'000;
    // Checked before the store is touched, so a refused start leaves no pending request and keeps
    // the selected erase.
    if (now > std::numeric_limits<std::uint64_t>::max() - ticks) return false;
    if (program) {
        // The load has to come first, because the store refuses a page program until a buffer has
        // been loaded.
        if (m_store->load_page_buffer(m_page_buffer) != SaveResult::done ||
            m_store->request_page_program(page, 0) != SaveResult::done) {
            return false;
        }
        // The store holds its own copy by now. Programming again without a new DMA sends only 0xFF
        // bytes, which the store's mode 0 ANDs into the page without changing it.
        m_page_buffer.fill(0xFF);
        m_status = flash_status::programming;
    } else {
        const SaveResult requested = m_pending_erase == PendingErase::chip ? m_store->request_chip_erase()
                                                                            : m_store->request_sector_erase(m_erase_page);
        if (requested != SaveResult::done) return false;
        // Cleared only after the store has accepted the request; the next execute needs a new
        // selection.
        m_pending_erase = PendingErase::none;
        m_status = flash_status::erasing;
    }
    m_operation.deadline = now + ticks;
    m_operation.busy = 1;
    m_mode = FlashMode::status;
    return true;
}

bool FlashDevice::clock(std::uint32_t command_word, std::uint64_t now) {
    // Completing a due operation first lets a command that arrives exactly at the deadline find
    // the device idle.
    if (!catch_up(now)) return false;
    const std::uint32_t code = command_word >> 24;
    const std::uint32_t argument = command_word & 0xFFFFFF;
    switch (code) {
    case command::erase_chip:
    case command::execute_erase:
    case command::page_buffer_write:
    case command::status_prefix:
    case command::identify:
    case command::read_array:
        if (argument != 0) return false;
        break;
    case command::erase_sector:
    case command::program_page:
        if (argument >= flash_page_count) return false;
        break;
    default:
        return false;
    }
    // The word is already validated here, so a malformed one is refused even while busy. A valid
    // one is reported as accepted but dropped, and does not touch the 0xD2 toggle either.
    if (m_operation.busy != 0) return true;

    // Status mode takes two 0xD2 writes in a row.
    if (code == command::status_prefix) {
        if (m_d2_toggle == 0) {
            m_d2_toggle = 1;
        } else {
            m_d2_toggle = 0;
            m_mode = FlashMode::status;
        }
        return true;
    }
    // Any other accepted command breaks the pair: 0xD2, 0xE1, 0xD2 ends in identify mode with the
    // toggle at 1.
    m_d2_toggle = 0;

    switch (code) {
    case command::erase_chip:
        // Only selects the erase; execute_erase starts it. A later selection replaces this one,
        // and mode commands in between leave it in place.
        m_pending_erase = PendingErase::chip;
        return true;
    case command::erase_sector:
        m_pending_erase = PendingErase::sector;
        m_erase_page = argument;
        return true;
    case command::page_buffer_write:
        m_mode = FlashMode::page_buffer_write;
        return true;
    case command::identify:
        m_mode = FlashMode::identify;
        return true;
    case command::read_array:
        m_mode = FlashMode::read_array;
        return true;
    case command::execute_erase:
        if (m_pending_erase == PendingErase::none) return true;
        return start_operation(false, 0, now);
    case command::program_page:
        return start_operation(true, argument, now);
    default:
        return false;
    }
}

bool FlashDevice::command(std::uint32_t direction, std::uint32_t cartridge_address, std::uint32_t ram_address,
                          std::uint32_t length, std::span<std::uint8_t> ram, std::uint64_t now) {
    if (!catch_up(now)) return false;
    // The address is compared with the size before the subtraction, which would otherwise wrap. A
    // RAM size that is a multiple of 4 keeps the index inside the span after the ^ 3.
    if (ram.size() % 4 != 0 || ram_address % 4 != 0 || ram_address > ram.size() || length > ram.size() - ram_address ||
        cartridge_address < flash_domain_first || cartridge_address > flash_domain_last) {
        return false;
    }
    // Guest RAM is stored in host words: guest byte x lives at x ^ 3.
    const auto ram_byte = [&](std::uint32_t i) -> std::uint8_t& { return ram[(ram_address + i) ^ 3u]; };

    if (direction == flash_to_ram) {
        if (m_mode == FlashMode::identify && cartridge_address == flash_domain_first && length == 8) {
            for (std::uint32_t i = 0; i < 8; ++i) ram_byte(i) = identify_bytes[i];
            return true;
        }
        if (m_mode == FlashMode::status && cartridge_address == flash_domain_first && length == 8) {
            for (std::uint32_t i = 0; i < 8; ++i) ram_byte(i) = (i % 2 == 0) ? 0 : m_status;
            return true;
        }
        // 64 address steps are 128 bytes, so a read starts on a page boundary and covers whole
        // pages: 0x08000040 becomes byte offset 0x80, the start of page 1. The store checks the
        // end of the range.
        if (m_mode == FlashMode::read_array && cartridge_address % 64 == 0 && length != 0 && length % 128 == 0) {
            // The chip's data port is 16 bits wide: one cartridge address step is two flash bytes.
            const FlashReadResult read =
                m_store->read_array(static_cast<std::uint64_t>(cartridge_address - flash_domain_first) * 2, length);
            if (read.status != SaveResult::done) return false;
            for (std::uint32_t i = 0; i < length; ++i) ram_byte(i) = read.bytes[i];
            return true;
        }
        return false;
    }
    if (direction == 0 && m_operation.busy == 0 && m_mode == FlashMode::page_buffer_write &&
        cartridge_address == flash_domain_first && length == m_page_buffer.size()) {
        for (std::uint32_t i = 0; i < length; ++i) m_page_buffer[i] = ram_byte(i);
        return true;
    }
    return false;
}

FlashRegisterRead FlashDevice::read_register(FlashPage page, std::uint32_t offset, std::uint64_t now) {
    FlashRegisterRead result;
    if (page != FlashPage::data || offset != 0) result.outcome = unsupported_read;
    // Runs second so that a clock or commit failure replaces the unsupported-read text. Neither
    // refusal returns early, so a value is still produced.
    if (!catch_up(now)) result.outcome = clock_or_completion;
    const std::uint32_t status_word = static_cast<std::uint32_t>(m_status) << 16 | m_status;
    switch (m_mode) {
    case FlashMode::identify:
        result.value = identify_word;
        break;
    case FlashMode::read_array: {
        result.value = status_word;
        // Needed because an unattached device also gets this far; it answers with the status word.
        if (m_store != nullptr) {
            const FlashReadResult read = m_store->read_array(0, 4);
            if (read.status == SaveResult::done) result.value = platform::load_be32(read.bytes.data());
        }
        break;
    }
    case FlashMode::page_buffer_write:
        result.value = platform::load_be32(m_page_buffer.data());
        break;
    default:
        result.value = status_word;
        break;
    }
    return result;
}

const char* FlashDevice::write_register(FlashPage page, std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
    if (offset != 0) return unsupported_command;
    // Every refusal by clock, including time running backwards, comes back as the
    // unsupported-command text on this page.
    if (page == FlashPage::command) return clock(value, now) ? nullptr : unsupported_command;
    if (!catch_up(now)) return clock_or_completion;
    if (value != 0 || m_mode != FlashMode::status) return unsupported_command;
    m_status |= 0x0C;
    return nullptr;
}

bool flash_device_advance(FlashDevice& device, std::uint64_t now) { return device.advance(now); }

bool flash_device_clock(FlashDevice& device, std::uint32_t command_word, std::uint64_t now) {
    return device.clock(command_word, now);
}

bool flash_device_command(FlashDevice& device, std::uint32_t direction, std::uint32_t cartridge_address,
                          std::uint32_t ram_address, std::uint32_t length, std::span<std::uint8_t> ram,
                          std::uint64_t now) {
    return device.command(direction, cartridge_address, ram_address, length, ram, now);
}

}  // namespace zvk::console
