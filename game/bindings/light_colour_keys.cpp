// The light colour key adjustment of enhanced shadows: the game scales a light's colour key block
// by its key factor, which the port's shadow lighting would apply a second time.

#include "game/bindings/bindings.h"
#include "game/bindings/dispatch_edits.h"

namespace zvk::game {

namespace {

// The highest key byte read is at light + 37 + 32 * 3 = light + 133, which lies inside this size.
constexpr std::uint32_t light_bytes = 144;
constexpr std::uint32_t header_bytes = 224;
// Ends with the key block, 32 + 8, which is all that putting it back touches.
constexpr std::uint32_t restore_bytes = 40;
constexpr std::uint32_t key_block = 32;
constexpr std::uint32_t lowest_key = 64;

// Keeps the top three address bits and accepts 0x80000000 up to 0xBFFFFFFF, the two unmapped MIPS
// segments; zero or a bare physical offset fails.
bool kseg(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}

/// The block at light + 32 in address order, the first byte least significant.
std::uint64_t read_block(const GameMemoryContext& memory, std::uint32_t light) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < 8; ++i) value |= std::uint64_t{memory.read_u8(light + key_block + i)} << (8 * i);
    return value;
}

void write_block(const GameMemoryContext& memory, std::uint32_t light, std::uint64_t value) {
    for (std::uint32_t i = 0; i < 8; ++i)
        memory.write_u8(light + key_block + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint64_t pack_light_key(std::uint8_t base, std::int32_t delta, std::uint8_t shift) noexcept {
    // A shift past the word's width leaves nothing of the delta.
    const std::uint32_t shifted = shift < 32 ? static_cast<std::uint32_t>(delta) << shift : 0u;
    const auto byte = [](std::uint32_t v) { return std::uint64_t{v & 0xFFu}; };
    // The sum wraps within its byte, so base 10 with delta -4 stores 6, and the delta itself as
    // 0xFC.
    return byte(base) << 56 | byte(static_cast<std::uint32_t>(delta)) << 48 |
           byte(base + static_cast<std::uint32_t>(delta)) << 40 | byte(shift) << 32 | byte(shifted) << 24 |
           byte(shifted >> 8) << 16 | byte(shifted >> 16) << 8 | byte(shifted >> 24);
}

// Builds the block the unscaled keys would give, then rewrites the light only if its present block
// is exactly the one scaled by the factor of one of its keys. An empty edit means memory was left
// as it was.
LightKeyEdit adjust_light_colour_keys(const GameMemoryContext& memory, std::uint32_t light, std::uint32_t header) {
    if (!kseg(light) || !memory.contains(light, light_bytes) || !kseg(header) || !memory.contains(header, header_bytes))
        return {};
    // Read as signed, so 0xFFFF is -1 and fails the lower bound.
    const auto count = static_cast<std::int16_t>(memory.read_u16(light + 14));
    if (count < 2 || count > 4) return {};
    const bool level_keys = memory.read_u8(header + 223) != 0;
    const std::int32_t base = level_keys ? memory.read_u8(header + 220) : memory.read_u8(light + 13);
    const std::int32_t top = level_keys ? memory.read_u8(header + 219) : memory.read_u8(light + 12);
    const std::int32_t delta = top - base;
    // The shift is itself byte 4 of the block, so the scaled and unscaled candidates carry the
    // same one.
    const std::uint8_t shift = memory.read_u8(light + 36);
    const std::uint64_t target = pack_light_key(static_cast<std::uint8_t>(base), delta, shift);
    const std::uint64_t current = read_block(memory, light);
    if (current == target) return {};
    for (std::int32_t j = 1; j < count; ++j) {
        const std::uint32_t k = memory.read_u8(light + 37 + 32 * static_cast<std::uint32_t>(j));
        // A byte of 63 would give 256/256, no scaling at all; 64 gives 255/256.
        if (k < lowest_key) continue;
        const std::int32_t f = 319 - static_cast<std::int32_t>(k);
        // For key byte 64 f is 255: base 100 becomes 25500 >> 8 = 99 and delta 80 becomes 20400 >>
        // 8 = 79.
        const std::uint64_t scaled = pack_light_key(static_cast<std::uint8_t>((f * base) >> 8), (f * delta) >> 8, shift);
        if (current != scaled) continue;
        write_block(memory, light, target);
        return {light, current, 1};
    }
    return {};
}

void restore_light_colour_keys(const GameMemoryContext& memory, const LightKeyEdit& edit) {
    if (edit.applied == 0 || !memory.contains(edit.light, restore_bytes)) return;
    write_block(memory, edit.light, edit.original);
}

}  // namespace zvk::game
