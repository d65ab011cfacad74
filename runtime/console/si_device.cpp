/*
 * Models the serial interface's registers, its two DMA directions between RAM and PIF RAM, and the
 * interrupt that follows. The CPU stores a RAM address, then writes one of the PIF address
 * registers; the bytes move at once, while `busy` and `deadline` hold the interrupt back until
 * `si_complete`. A command block is checked on its way into PIF RAM, and its answers are made when
 * it is read back.
 */
#include "runtime/console/internal/si_device.h"

#include "runtime/console/pif_command_block.h"
#include "runtime/execution/execution.h"

namespace zvk::console {
namespace {

// The PIF RAM byte that says what the PIF does with the block: 1 asks for the command block.
constexpr std::size_t pif_command_byte = pif_ram_size - 1;
constexpr std::uint8_t pif_process_block = 1;
constexpr std::uint8_t pif_command_byte_limit = 2;

// A transfer started while another is busy joins it: the count goes up, but the first deadline
// stands.
void start_transfer(SiDevice& si, std::uint64_t now) noexcept {
    if (si.busy == 0) {
        si.deadline = now + si_transfer_ticks;
        si.busy = 1;
    }
    ++si.transfers;
}

// Works on a copy that is stored after the last check, so a refused block leaves `si.pif_ram` as
// it was.
bool write_pif_ram(SiDevice& si, RdramView ram) noexcept {
    std::array<std::uint8_t, pif_ram_size> copy = si.pif_ram;
    for (std::size_t k = 0; k < pif_ram_size; ++k) {
        copy[k] = ram.base[execution::byte_lane(static_cast<std::uint32_t>(si.dram_addr + k))];
    }
    const std::uint8_t command = copy[pif_command_byte];
    if (command > pif_command_byte_limit) return false;
    if (command == pif_process_block && !pif_command_block(si, copy, false, nullptr)) return false;
    // The request leaves the stored block here; `command_pending` carries it to the later
    // read-backs.
    copy[pif_command_byte] = 0;
    si.pif_ram = copy;
    si.command_pending = command == pif_process_block ? 1 : 0;
    si.response.pending = 0;
    si.pif_addr_wr64b = si_pif_ram_address;
    return true;
}

bool read_pif_ram(SiDevice& si, RdramView ram) noexcept {
    std::array<std::uint8_t, pif_ram_size> copy = si.pif_ram;
    std::array<std::uint8_t, controller_channel_count> offsets{};
    // Answers are filled in at this point, so a read-back reports the channels as they are now,
    // not as they were when the block was sent.
    if (si.command_pending != 0 && !pif_command_block(si, copy, true, &offsets)) return false;
    for (std::size_t k = 0; k < pif_ram_size; ++k) {
        ram.base[execution::byte_lane(static_cast<std::uint32_t>(si.dram_addr + k))] = copy[k];
    }
    si.response.pending = 0;
    si.pif_ram = copy;
    if (si.command_pending != 0) ++si.exchanges;
    for (const std::uint8_t offset : offsets) {
        // Offset 0 means nothing to record for that channel. The first nonzero one is enough,
        // because the response takes the whole offset array.
        if (offset == 0) continue;
        si.response = {si.dram_addr, 1, copy, offsets};
        break;
    }
    si.pif_addr_rd64b = si_pif_ram_address;
    return true;
}

}  // namespace

bool si_register_write(SiDevice& si, std::uint32_t offset, std::uint32_t value, std::uint64_t now,
                       RdramView ram) noexcept {
    switch (offset) {
    case si_reg::dram_addr:
        si.dram_addr = value;
        return true;
    case si_reg::status:
        si.interrupt = 0;
        return true;
    case si_reg::pif_addr_wr64b:
    case si_reg::pif_addr_rd64b:
        break;
    default:
        return false;
    }
    if (value != si_pif_ram_address || si.dram_addr % 4 != 0 || ram.base == nullptr || ram.size % 4 != 0) return false;
    // Subtracting avoids a wrap for large addresses. With 0x1000 bytes of RAM, address 0xFC4
    // leaves 0x3C, too few for a 0x40-byte block.
    if (si.dram_addr > ram.size || ram.size - si.dram_addr < pif_ram_size) return false;
    if (now + si_transfer_ticks < now) return false;
    // The data moves first, so a refused block neither makes the interface busy nor counts as a
    // transfer.
    if (!(offset == si_reg::pif_addr_wr64b ? write_pif_ram(si, ram) : read_pif_ram(si, ram))) return false;
    start_transfer(si, now);
    return true;
}

bool si_register_read(const SiDevice& si, std::uint32_t offset, std::uint32_t& value) noexcept {
    switch (offset) {
    case si_reg::dram_addr: value = si.dram_addr; return true;
    case si_reg::pif_addr_rd64b: value = si.pif_addr_rd64b; return true;
    case si_reg::pif_addr_wr64b: value = si.pif_addr_wr64b; return true;
    case si_reg::status: value = si.interrupt != 0 ? si_status_interrupt : 0; return true;
    default: value = 0; return false;
    }
}

bool si_start_pif_transfer(SiDevice& si, std::uint64_t now) noexcept {
    // Unlike a DMA started through the registers, this start does not join a busy interface.
    if (si.busy != 0 || now + si_transfer_ticks < now) return false;
    si.deadline = now + si_transfer_ticks;
    si.busy = 1;
    si.response.pending = 0;
    return true;
}

bool si_complete(SiDevice& si, std::uint64_t now) noexcept {
    // The deadline tick itself already completes the transfer.
    if (si.busy == 0 || now < si.deadline) return false;
    si.busy = 0;
    si.interrupt = 1;
    return true;
}

}  // namespace zvk::console
