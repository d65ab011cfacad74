#pragma once
// Test code only: the test cartridge's resident section in host-order RAM, as the boot loader
// leaves it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::game {

inline void load_cartridge_resident(std::vector<std::uint8_t>& ram) {
    console::GameImage image;
    EXPECT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
    const console::GameSegmentRecord& resident = console::linked_game_data().descriptor->segments[0];
    for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i)
        ram[((resident.vram + i) & 0x1FFF'FFFFu) ^ 3u] = image.data()[resident.rom_offset + i];
}

}  // namespace zvk::game
