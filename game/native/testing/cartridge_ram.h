#pragma once
// The natives' tests over the test cartridge: guest RAM as the boot loader leaves it, with the
// resident section's text and data in place (host-order words), the linked sections placed as
// the boot places them, and the word store their scripts set the game's globals with.

#include <cstdint>
#include <initializer_list>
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

/// The linked image's sections at `vrams` live at their link addresses, as the boot leaves them;
/// the others are not loaded. `set_section_address(0, 0, 0)` forgets them again.
inline void place_linked_sections(std::initializer_list<std::uint32_t> vrams) {
    const execution::TranslatedImage& image = execution::linked_translated_image();
    static std::vector<std::uint32_t> live(image.section_count);
    EXPECT_EQ(install_section_addresses(live.data(), static_cast<std::uint32_t>(live.size())), 1);
    for (std::uint32_t i = 0; i < image.section_count; ++i)
        for (const std::uint32_t vram : vrams)
            if (image.sections[i].vram == vram) {
                EXPECT_EQ(set_section_address(1, i, vram), 0);
            }
}

inline void write_word(const GameMemoryContext& memory, std::uint32_t address, std::uint32_t value) {
    memory.write_u16(address, static_cast<std::uint16_t>(value >> 16));
    memory.write_u16(address + 2, static_cast<std::uint16_t>(value));
}

}  // namespace zvk::game::testing
