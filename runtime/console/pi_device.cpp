/*
 * Models the PI, the bus device that moves data between the cartridge and RDRAM. Writing a length
 * register starts a transfer, and the cartridge address written beforehand decides whether it goes
 * to the flash callback or copies from the ROM image. A ROM copy happens at once, while busy and a
 * deadline make the guest see it take time. The caller then polls pi_complete, which ends the
 * transfer and raises the interrupt. A refused transfer leaves the PiDevice as it was.
 */
#include "runtime/console/internal/pi_device.h"

#include "runtime/console/flash_device.h"
#include "runtime/execution/execution.h"

namespace zvk::console {
namespace {

std::uint32_t& reg(PiDevice& pi, std::uint32_t offset) noexcept { return pi.registers[offset / 4]; }
std::uint32_t reg(const PiDevice& pi, std::uint32_t offset) noexcept { return pi.registers[offset / 4]; }

bool in_flash_domain(std::uint32_t cartridge_address) noexcept {
    return cartridge_address >= flash_domain_first && cartridge_address <= flash_domain_last;
}

bool flash_transfer(PiDevice& pi, std::uint32_t offset, std::uint32_t value, std::uint64_t now, RdramView ram,
                    PiFlashPort flash) noexcept {
    // The callback gets a byte count of value + 1, which 0xFFFF'FFFF would wrap to 0.
    if (flash.transfer == nullptr || pi.busy != 0 || value == 0xFFFF'FFFF) return false;
    if (now + pi_flash_transfer_ticks < now) return false;
    const std::uint32_t direction = offset == pi_reg::wr_len ? flash_to_ram : 0;
    // The callback runs before any register changes, so its refusal leaves the device idle and the
    // request uncounted.
    if (!flash.transfer(flash.context, direction, reg(pi, pi_reg::cart_addr), reg(pi, pi_reg::dram_addr), value + 1,
                        ram, now)) {
        return false;
    }
    reg(pi, offset) = value;
    ++pi.transfer_requests;
    pi.deadline = now + pi_flash_transfer_ticks;
    pi.busy = 1;
    pi.status_while_busy = pi_status_dma_busy;
    return true;
}

bool rom_transfer(PiDevice& pi, std::uint32_t value, std::uint64_t now, RdramView ram, GameImageView rom,
                  bool instant) noexcept {
    const std::uint64_t length = std::uint64_t{value} + 1;
    const std::uint32_t cart = reg(pi, pi_reg::cart_addr);
    const std::uint32_t dram = reg(pi, pi_reg::dram_addr);
    // Four cycles cost three ticks, and leftover quarters carry into the next transfer so rounding
    // does not add up: 104 cycles with a remainder of 1 give q = 313, which is 78 ticks and 1
    // carried.
    const std::uint64_t q = 3 * pi_rom_transfer_cycles(pi, cart, length) + pi.tick_remainder;
    const std::uint64_t modelled = q / 4;
    const std::uint64_t ticks = instant ? 1 : modelled;

    // Bytes are reordered within each 32-bit word, so RAM must end on a whole word for the last
    // lanes to stay inside it.
    if (pi.busy != 0 || (cart & 1) != 0 || (dram & 1) != 0 || ram.size % 4 != 0) return false;
    if (cart < pi_cartridge_rom_base || ram.base == nullptr || rom.bytes == nullptr) return false;
    // The sum is 64-bit because a length of up to 2^32 would wrap in 32 bits.
    if (std::uint64_t{dram} + length > ram.size) return false;
    if (std::uint64_t{cart - pi_cartridge_rom_base} + length > rom.size) return false;
    if (now + ticks < now) return false;

    const std::uint8_t* source = rom.bytes + (cart - pi_cartridge_rom_base);
    for (std::uint64_t k = 0; k < length; ++k) {
        ram.base[execution::byte_lane(static_cast<std::uint32_t>(dram + k))] = source[k];
    }
    reg(pi, pi_reg::wr_len) = value;
    ++pi.rom_transfers;
    pi.bytes_transferred += length;
    pi.modelled_ticks += modelled;
    pi.charged_ticks += ticks;
    if (instant) ++pi.instant_transfers;
    pi.deadline = now + ticks;
    pi.busy = 1;
    pi.status_while_busy = pi_status_dma_busy | pi_status_io_busy;
    pi.tick_remainder = q % 4;
    return true;
}

}  // namespace

std::uint64_t pi_rom_transfer_cycles(const PiDevice& pi, std::uint32_t cartridge_address,
                                     std::uint64_t length) noexcept {
    const std::uint64_t h = (length + 1) & ~std::uint64_t{1};
    const std::uint64_t c = cartridge_address;
    const std::uint64_t e = c + h;
    const std::uint64_t page = std::uint64_t{1} << ((reg(pi, pi_reg::bsd_dom1_pgs) & 0xF) + 2);
    const std::uint64_t first = c / page;
    // e - 2 is the last halfword moved, so a transfer ending exactly on a page boundary does not
    // count the next page.
    const std::uint64_t last = (e - 2) / page;
    const std::uint64_t pages = last - first + 1;
    std::uint64_t partial = 0;
    std::uint64_t blocks = 0;
    if (first == last) {
        partial = h;
        if (h == 128) {
            partial = 0;
            blocks = 1;
        }
    } else {
        partial = c % page != 0 ? page - c % page : 0;
        if (e % page != 0) partial += (e - 2) % page + 2;
        blocks = (c % page == 0 ? 1 : 0) + (e % page == 0 ? 1 : 0);
        // Multiplying before dividing keeps pages smaller than 128 bytes from each rounding down
        // to zero blocks.
        if (pages > 2) blocks += (pages - 2) * page / 128;
    }
    const std::uint64_t latency = (reg(pi, pi_reg::bsd_dom1_lat) & 0xFF) + 15;
    const std::uint64_t per_halfword =
        (reg(pi, pi_reg::bsd_dom1_rls) & 3) + (reg(pi, pi_reg::bsd_dom1_pwd) & 0xFF) + 2;
    return 28 * blocks + partial + pages * latency + (h / 2) * per_halfword;
}

bool pi_register_write(PiDevice& pi, std::uint32_t offset, std::uint32_t value, std::uint64_t now, RdramView ram,
                       GameImageView rom, PiFlashPort flash, bool instant) noexcept {
    if (offset % 4 != 0 || offset > pi_reg::last) return false;
    if (offset == pi_reg::status) {
        if (value >= 4) return false;
        // Clearing busy here cancels the pending completion, so no interrupt follows, but bytes
        // already copied stay.
        if ((value & 1) != 0) pi.busy = 0;
        if ((value & 2) != 0) pi.interrupt = 0;
        return true;
    }
    if (offset != pi_reg::rd_len && offset != pi_reg::wr_len) {
        reg(pi, offset) = value;
        return true;
    }
    // The address registers must be written before the length, because this write starts the
    // transfer with whatever they hold.
    if (in_flash_domain(reg(pi, pi_reg::cart_addr))) return flash_transfer(pi, offset, value, now, ram, flash);
    if (offset == pi_reg::rd_len) return false;  // nothing but the flash chip takes writes
    return rom_transfer(pi, value, now, ram, rom, instant);
}

bool pi_register_read(const PiDevice& pi, std::uint32_t offset, std::uint32_t& value) noexcept {
    value = 0;
    if (offset % 4 != 0 || offset > pi_reg::last) return false;
    value = offset == pi_reg::status ? (pi.busy != 0 ? pi.status_while_busy : 0) : reg(pi, offset);
    return true;
}

// Splits the word into its timing fields: for 0x8037'1240, latency is 0x40, pulse width 0x12, page
// size 7 and release 3. Empty views suffice because these offsets only store a value.
bool pi_set_domain1_timing(PiDevice& pi, std::uint32_t first_word) noexcept {
    const std::uint32_t values[] = {first_word & 0xFF, (first_word >> 8) & 0xFF, (first_word >> 16) & 0xF,
                                    (first_word >> 20) & 3};
    const std::uint32_t offsets[] = {pi_reg::bsd_dom1_lat, pi_reg::bsd_dom1_pwd, pi_reg::bsd_dom1_pgs,
                                     pi_reg::bsd_dom1_rls};
    for (int i = 0; i < 4; ++i) {
        if (!pi_register_write(pi, offsets[i], values[i], 0, {}, {}, {}, false)) return false;
    }
    return true;
}

bool pi_complete(PiDevice& pi, std::uint64_t now) noexcept {
    if (pi.busy == 0 || now < pi.deadline) return false;
    pi.busy = 0;
    pi.interrupt = 1;
    return true;
}

}  // namespace zvk::console
