#pragma once
// The test cartridge's audio microcode, "zvk_audio_probe": a small RSP audio program, written by
// hand in the form a translator gives (registers in locals, a working copy of the vector unit, a
// label per IMEM address, indirect jumps dispatched on the low 12 bits), so that the audio program
// and its overlay runner are exercised end to end without the game's microcode.
//
// The microcode reads the command list that the task names (pointer and size at DMEM 0xFF0 and
// 0xFF4, in the task record at 0xFC0) in chunks of up to 16 commands into DMEM 0x100, and
// dispatches each 8-byte command through the command table at DMEM 0 (16 big-endian halfwords,
// the microcode data) on bits 24-27 of its first word. Sample buffers are 16-byte aligned runs of
// signed big-endian 16-bit samples in DMEM; the vector commands work on `count` bytes (SETCOUNT).

#include <array>
#include <cstdint>
#include <vector>

#include "audio/audio.h"

namespace zvk::cartridge::audio_probe {

struct Command {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
};

namespace opcode {
inline constexpr std::uint32_t noop = 0x0;
inline constexpr std::uint32_t load = 0x1;         // DMEM[address] <- RDRAM, length bytes
inline constexpr std::uint32_t save = 0x2;         // RDRAM <- DMEM[address], length bytes
inline constexpr std::uint32_t set_count = 0x3;    // bytes the vector commands process
inline constexpr std::uint32_t scale = 0x4;        // x = VMULF(x, gain): x * gain / 32768, rounded
inline constexpr std::uint32_t mix = 0x5;          // d = sat(d + VMULF(s, gain))
inline constexpr std::uint32_t gain = 0x6;         // x = sat(x * g / 65536), g signed 16.16
inline constexpr std::uint32_t amplify = 0x7;      // x = sat(x * factor)
inline constexpr std::uint32_t clamp = 0x8;        // x = min(max(x, low), high)
inline constexpr std::uint32_t interleave = 0x9;   // d = l0 r0 l1 r1 ..., count bytes of each side
inline constexpr std::uint32_t overlay_in_delay_slot = 0xA;  // the DMA in the delay slot of a jr
inline constexpr std::uint32_t overlay = 0xB;      // the DMA outside a delay slot
inline constexpr std::uint32_t overlay_operation = 0xC;  // the loaded overlay's own command
}  // namespace opcode

// Command words. DMEM addresses take 12 bits, lengths are the byte count (8 to 4,096, rounded up
// to a multiple of 8 by the DMA).
inline Command load(std::uint32_t dmem, std::uint32_t length, std::uint32_t dram) {
    return {opcode::load << 24 | ((length - 1) & 0xFFF) << 12 | (dmem & 0xFFF), dram};
}
inline Command save(std::uint32_t dmem, std::uint32_t length, std::uint32_t dram) {
    return {opcode::save << 24 | ((length - 1) & 0xFFF) << 12 | (dmem & 0xFFF), dram};
}
inline Command set_count(std::uint32_t bytes) { return {opcode::set_count << 24 | (bytes & 0xFFFF), 0}; }
inline Command scale(std::uint32_t buffer, std::int16_t gain) {
    return {opcode::scale << 24 | (buffer & 0xFFF), std::uint32_t{static_cast<std::uint16_t>(gain)} << 16};
}
inline Command mix(std::uint32_t destination, std::uint32_t source, std::int16_t gain) {
    return {opcode::mix << 24 | (destination & 0xFFF),
            std::uint32_t{static_cast<std::uint16_t>(gain)} << 16 | (source & 0xFFF)};
}
inline Command gain(std::uint32_t buffer, std::int32_t gain_16_16) {
    return {opcode::gain << 24 | (buffer & 0xFFF), static_cast<std::uint32_t>(gain_16_16)};
}
inline Command amplify(std::uint32_t buffer, std::int16_t factor) {
    return {opcode::amplify << 24 | (buffer & 0xFFF), static_cast<std::uint16_t>(factor)};
}
inline Command clamp(std::uint32_t buffer, std::int16_t low, std::int16_t high) {
    return {opcode::clamp << 24 | (buffer & 0xFFF),
            std::uint32_t{static_cast<std::uint16_t>(low)} << 16 | static_cast<std::uint16_t>(high)};
}
inline Command interleave(std::uint32_t destination, std::uint32_t left, std::uint32_t right) {
    return {opcode::interleave << 24 | (destination & 0xFFF), (left & 0xFFF) << 16 | (right & 0xFFF)};
}
/// Loads 256 bytes at the microcode address + offset to `memory_address` (13 bits: bit 12 set is
/// IMEM, an overlay load; clear, an ordinary DMA into DMEM).
inline Command overlay_in_delay_slot(std::uint32_t memory_address, std::uint32_t offset) {
    return {opcode::overlay_in_delay_slot << 24 | (memory_address & 0x1FFF), offset};
}
/// As above from the overlay code's own load; `site` 1 to 3 picks the overlays' later DMA sites.
inline Command overlay(std::uint32_t memory_address, std::uint32_t offset, std::uint32_t site = 0) {
    return {opcode::overlay << 24 | (site & 3) << 16 | (memory_address & 0x1FFF), offset};
}
/// Variant 0 halves x (VMULF by 0x4000), variant 1 doubles it with saturation (VMUDH by 2); the
/// resident code does not hold the handler, so there it is an unknown jump target.
inline Command overlay_operation(std::uint32_t buffer) { return {opcode::overlay_operation << 24 | (buffer & 0xFFF), 0}; }

/// IMEM addresses that the command table names.
inline constexpr std::array<std::uint16_t, 16> handler_addresses = {
    0x1040, 0x1080, 0x10A0, 0x10B0, 0x10C0, 0x10E0, 0x1100, 0x1120,
    0x1140, 0x1160, 0x11A0, 0x14A0, 0x1240, 0x0000, 0x0000, 0x0000};

/// The microcode data: the command table.
std::vector<std::uint8_t> microcode_data();
/// The microcode text that the translation stands for (its bytes are never executed).
std::vector<std::uint8_t> microcode_text();

std::uint32_t resident(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context);
std::uint32_t variant_0(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context);
std::uint32_t variant_1(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context);

}  // namespace zvk::cartridge::audio_probe
