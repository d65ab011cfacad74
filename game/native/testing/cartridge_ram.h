#pragma once
// The natives' tests over the test cartridge: guest RAM as the boot loader leaves it, with the
// resident section's text and data in place (host-order words), and the word store their
// scripts set the game's globals with.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "game/bindings/bindings.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::game::testing {

inline std::vector<std::uint8_t> cartridge_resident_ram() {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    console::GameImage image;
    EXPECT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
    const console::GameSegmentRecord& resident = console::linked_game_data().descriptor->segments[0];
    for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i)
        ram[((resident.vram + i) & 0x1FFF'FFFFu) ^ 3u] = image.data()[resident.rom_offset + i];
    return ram;
}

inline void write_word(const GameMemoryContext& memory, std::uint32_t address, std::uint32_t value) {
    memory.write_u16(address, static_cast<std::uint16_t>(value >> 16));
    memory.write_u16(address + 2, static_cast<std::uint16_t>(value));
}

}  // namespace zvk::game::testing
