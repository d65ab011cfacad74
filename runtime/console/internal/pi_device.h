#pragma once
// The peripheral interface: cartridge ROM DMA into RAM with a completion time from the cartridge
// bus timing registers, and DMA to and from the flash chip through its transfer routine.

#include <array>
#include <cstdint>

#include "runtime/console/guest_address_space.h"

namespace zvk::console {

namespace pi_reg {
inline constexpr std::uint32_t dram_addr = 0x00, cart_addr = 0x04, rd_len = 0x08, wr_len = 0x0C, status = 0x10,
                               bsd_dom1_lat = 0x14, bsd_dom1_pwd = 0x18, bsd_dom1_pgs = 0x1C, bsd_dom1_rls = 0x20;
inline constexpr std::uint32_t last = 0x30;
}  // namespace pi_reg

inline constexpr std::uint32_t pi_register_count = 13;
inline constexpr std::uint64_t pi_flash_transfer_ticks = 0x1000;
inline constexpr std::uint32_t pi_cartridge_rom_base = 0x1000'0000;
inline constexpr std::uint32_t pi_status_dma_busy = 1;
inline constexpr std::uint32_t pi_status_io_busy = 2;

/// The flash chip's DMA routine: direction 1 copies flash to RAM. `ram` is guest RAM in storage
/// order. False refuses the transfer.
using PiFlashTransfer = bool (*)(void* context, std::uint32_t direction, std::uint32_t cartridge_address,
                                 std::uint32_t ram_address, std::uint32_t length, RdramView ram,
                                 std::uint64_t now) noexcept;

struct PiDevice {
    std::uint64_t rom_transfers = 0;
    std::uint64_t bytes_transferred = 0;
    std::uint64_t modelled_ticks = 0;
    std::uint64_t charged_ticks = 0;
    std::uint64_t instant_transfers = 0;
    std::array<std::uint32_t, pi_register_count> registers{};
    std::uint64_t deadline = 0;
    std::uint8_t busy = 0;
    std::uint64_t transfer_requests = 0;  // flash transfers
    std::uint64_t tick_remainder = 0;     // 0-3: quarters of a tick carried between ROM transfers
    std::uint32_t status_while_busy = 0;
    std::uint8_t interrupt = 0;
};

struct PiFlashPort {
    PiFlashTransfer transfer = nullptr;
    void* context = nullptr;
};

/// `instant` charges a ROM transfer one tick however long it takes on the bus.
bool pi_register_write(PiDevice& pi, std::uint32_t offset, std::uint32_t value, std::uint64_t now, RdramView ram,
                       GameImageView rom, PiFlashPort flash, bool instant) noexcept;
/// A register read with the devices on; false for an offset the PI lacks (the read sees 0).
bool pi_register_read(const PiDevice& pi, std::uint32_t offset, std::uint32_t& value) noexcept;
/// Bus cycles of a cartridge ROM transfer of `length` bytes from `cartridge_address`.
std::uint64_t pi_rom_transfer_cycles(const PiDevice& pi, std::uint32_t cartridge_address,
                                     std::uint64_t length) noexcept;
/// Start-up: the domain-1 timing registers from the image's first big-endian word.
bool pi_set_domain1_timing(PiDevice& pi, std::uint32_t first_word) noexcept;
/// Ends the transfer once its deadline has passed; true when it did.
bool pi_complete(PiDevice& pi, std::uint64_t now) noexcept;

}  // namespace zvk::console
