#pragma once
// The serial interface: 64-byte DMA between RAM and PIF RAM, which carries the controller command
// block the game writes and reads back with the controllers' answers.

#include <array>
#include <cstdint>

#include "runtime/console/guest_address_space.h"
#include "runtime/execution/execution.h"

namespace zvk::console {

namespace si_reg {
inline constexpr std::uint32_t dram_addr = 0x00, pif_addr_rd64b = 0x04, pif_addr_wr64b = 0x10, status = 0x18;
}  // namespace si_reg

inline constexpr std::uint32_t si_pif_ram_address = 0x1FC0'07C0;
inline constexpr std::uint64_t si_transfer_ticks = 0x900;
inline constexpr std::uint32_t si_status_interrupt = 0x1000;
using execution::pif_ram_size;
inline constexpr std::size_t controller_channel_count = 4;

struct ControllerChannel {
    std::uint16_t buttons = 0;
    std::uint8_t stick_x = 0;
    std::uint8_t stick_y = 0;
    std::uint8_t present = 0;
};

/// The controllers' answers of the last read-back, kept for the late controller sampling: where
/// the block went in RAM, the bytes written there and where each port's 4-byte answer lies. A
/// transfer still running is the device's `busy`.
struct PendingControllerResponse {
    std::uint32_t block_offset = 0;   // RAM offset of the 64-byte block
    std::uint8_t pending = 0;
    std::array<std::uint8_t, pif_ram_size> copy{};                       // guest byte order
    std::array<std::uint8_t, controller_channel_count> port_offsets{};  // per port, 0 when none
};

struct SiDevice {
    PendingControllerResponse response;
    /// Controller exchanges: read-backs of a command block the PIF processed.
    std::uint64_t exchanges = 0;
    std::array<std::uint8_t, pif_ram_size> pif_ram{};                       // guest byte order
    std::uint64_t deadline = 0;
    std::uint8_t busy = 0;
    std::uint32_t dram_addr = 0;
    std::uint32_t pif_addr_rd64b = 0;
    std::uint32_t pif_addr_wr64b = 0;
    std::uint64_t transfers = 0;
    std::array<ControllerChannel, controller_channel_count> channels{ControllerChannel{0, 0, 0, 1}};  // port 1 plugged
    std::uint8_t command_pending = 0;
    std::uint8_t interrupt = 0;
};

bool si_register_write(SiDevice& si, std::uint32_t offset, std::uint32_t value, std::uint64_t now,
                       RdramView ram) noexcept;
/// A register read with the devices on; false for an offset the SI lacks (the read sees 0).
bool si_register_read(const SiDevice& si, std::uint32_t offset, std::uint32_t& value) noexcept;
/// The PIF status-word write that ends the boot also starts a transfer; false when one is busy
/// or its deadline would overflow.
bool si_start_pif_transfer(SiDevice& si, std::uint64_t now) noexcept;
/// Ends the transfer once its deadline has passed; true when it did.
bool si_complete(SiDevice& si, std::uint64_t now) noexcept;

}  // namespace zvk::console
