#pragma once
// The console's memory map, named once for every layer: the KSEG windows and guest RAM, the device
// register pages the MMIO monitor watches, the MI interrupt lines and PIF RAM.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zvk::execution {

inline constexpr std::uint32_t kseg0_base = 0x8000'0000;
inline constexpr std::uint32_t kseg1_base = 0xA000'0000;
inline constexpr std::uint32_t physical_mask = 0x1FFF'FFFF;
inline constexpr std::uint32_t rdram_size = 0x0040'0000;  // 4 MiB, at physical 0

/// Pages of the MMIO monitor, in the order of `device_page_addresses`.
namespace mmio_page {
inline constexpr std::uint32_t sp = 0, dp = 1, mi = 2, vi = 3, ai = 4, pi = 5, ri = 6, si = 7, sp_pc = 8, pif = 9,
                               flash_data = 10, flash_command = 11;
}  // namespace mmio_page

inline constexpr std::size_t device_page_size = 4096;
inline constexpr std::size_t device_page_count = 12;
/// The watched device pages, in the order the monitor numbers them.
inline constexpr std::array<std::uint32_t, device_page_count> device_page_addresses = {
    0xA404'0000,  // 0 SP registers
    0xA410'0000,  // 1 DP command registers
    0xA430'0000,  // 2 MIPS interface
    0xA440'0000,  // 3 video interface
    0xA450'0000,  // 4 audio interface
    0xA460'0000,  // 5 peripheral interface
    0xA470'0000,  // 6 RDRAM interface
    0xA480'0000,  // 7 serial interface
    0xA408'0000,  // 8 SP program counter
    0xBFC0'0000,  // 9 PIF ROM and RAM
    0xA800'0000,  // 10 flash data port
    0xA801'0000,  // 11 flash command register
};

/// MI interrupt lines: each line's bit index in MI_INTR and MI_INTR_MASK.
namespace mi_line {
inline constexpr std::uint32_t sp = 0, si = 1, ai = 2, vi = 3, pi = 4, dp = 5;
inline constexpr std::uint32_t count = 6;
}  // namespace mi_line

/// The same lines as register bits.
namespace mi_interrupt {
inline constexpr std::uint32_t sp = 1u << mi_line::sp, si = 1u << mi_line::si, ai = 1u << mi_line::ai,
                               vi = 1u << mi_line::vi, pi = 1u << mi_line::pi, dp = 1u << mi_line::dp;
}  // namespace mi_interrupt

/// PIF RAM: the last 64 bytes of the PIF page, the SI's transfer window.
inline constexpr std::size_t pif_ram_size = 64;

}  // namespace zvk::execution
