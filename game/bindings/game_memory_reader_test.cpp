#include "game/bindings/game_memory_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

// The dispatcher reads the linked game's records through the reader as checked game memory
// reads them, and a refused read reaches it as the same error.
TEST(LinkedGameMemoryReader, ReadsAsCheckedGameMemoryAndRefusesWithItsErrors) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    execution::store_u32(ram.data(), 0x8010'0000, 0x1122'3344);
    const GameMemoryContext memory({ram.data(), ram.size()}, true);
    const std::uint32_t level = memory.range_address("globals.currentLevel", 0, 4, 4);
    execution::store_u32(ram.data(), level, 42);
    const guest_os::GameMemoryReader& reader = linked_game_memory_reader();

    EXPECT_EQ(reader.read_u32(ram.data(), 0x8010'0000), 0x1122'3344u);
    EXPECT_EQ(reader.read_u8(ram.data(), 0x8010'0001), 0x22u);
    EXPECT_TRUE(reader.contains(ram.data(), 0x803F'FFFC, 4));
    EXPECT_FALSE(reader.contains(ram.data(), 0x803F'FFFD, 4));
    EXPECT_EQ(reader.read_resident_u32(ram.data(), "globals.currentLevel", 0), 42u);
    EXPECT_EQ(reader.read_resident_u8(ram.data(), "globals.currentLevel", 3), 42u);
    try {
        (void)reader.read_u32(ram.data(), 0x8040'0000);   // the first word past RAM
        ADD_FAILURE() << "no range error";
    } catch (const GameMemoryError& e) {
        EXPECT_STREQ(e.what(), memory_error::invalid_range);
    }
}

}  // namespace
}  // namespace zvk::game
