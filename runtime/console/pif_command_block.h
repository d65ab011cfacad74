#pragma once
// The controller command block in PIF RAM: the entries the game sends per channel and the answers
// the controllers give, and the CRC that guards controller-pak data in them.

#include <array>
#include <cstdint>
#include <span>

namespace zvk::console {

struct SiDevice;

namespace pif_command {
inline constexpr std::uint8_t status = 0x00, read_buttons = 0x01, read_pak = 0x02, write_pak = 0x03,
                              reset = 0xFF;
inline constexpr std::uint8_t end = 0xFE, padding = 0xFF, empty = 0x00;
inline constexpr std::uint8_t no_device = 0x80;  // set in the receive length of an absent channel
}  // namespace pif_command

/// Checks the block and, with `answer`, writes the controllers' answers. `offsets`, when given,
/// receives per channel where its button answer went. False for a block the model does not take.
bool pif_command_block(const SiDevice& si, std::span<std::uint8_t, 64> block, bool answer,
                       std::array<std::uint8_t, 4>* offsets) noexcept;

/// The 8-bit CRC (polynomial 0x85) over 32 bytes of pak data, 8 zero bits appended.
std::uint8_t pak_data_crc(std::span<const std::uint8_t, 32> data) noexcept;

}  // namespace zvk::console
