/*
 * Checks the light key edit on a zeroed RAM image, from the byte packing up to the dispatch hook.
 * A fixture plants one light and its block, and the edit must either replace that block with the
 * unscaled one or leave it alone. The table and dispatch tests then restore the light and expect
 * the starting block again. Expected blocks come from pack_light_key, whose own output the first
 * test pins to literal bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/dispatch_edits.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

constexpr std::uint32_t light = 0x8030'0000, header = 0x8031'0000;

// The memory view takes the pointer and size of ram when it is built, so ram has to stay declared
// before it.
struct LightRam {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size, 0);
    GameMemoryContext memory{{ram.data(), ram.size()}, true};

    void byte(std::uint32_t address, std::uint8_t value) { memory.write_u8(address, value); }
    void block(std::uint64_t value) {
        for (std::uint32_t i = 0; i < 8; ++i) byte(light + 32 + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::uint64_t block() const {
        std::uint64_t value = 0;
        for (std::uint32_t i = 0; i < 8; ++i) value |= std::uint64_t{memory.read_u8(light + 32 + i)} << (8 * i);
        return value;
    }
    /// A light of `count` keys, base 100 and top 180 of its own, shift 2, key bytes `key` for
    /// keys 1 and on.
    void make(std::int16_t count, std::uint8_t key) {
        memory.write_u16(light + 14, static_cast<std::uint16_t>(count));
        byte(light + 12, 180);
        byte(light + 13, 100);
        byte(light + 36, 2);
        // Fills keys 1 to 3 whatever the count says, at light + 69, + 101 and + 133.
        for (std::uint32_t j = 1; j < 4; ++j) byte(light + 37 + 32 * j, key);
    }
};

/// The game's value of the block for key byte k: the base and delta scaled by (319 - k) / 256.
std::uint64_t scaled_for(std::int32_t k, std::int32_t base = 100, std::int32_t delta = 80) {
    // For k = 200 f is 119, so base 100 gives 46 and delta 80 gives 37.
    const std::int32_t f = 319 - k;
    return pack_light_key(static_cast<std::uint8_t>((f * base) >> 8), (f * delta) >> 8, 2);
}

TEST(LightColourKeys, TheBlockPacksInTheGamesByteOrder) {
    // delta << shift = 0x140, then shift, base + delta, delta, base in address order.
    const std::uint64_t block = pack_light_key(100, 80, 2);
    EXPECT_EQ(block, 0x6450'B402'4001'0000ull);
    LightRam r;
    r.block(block);
    const std::uint8_t expected[8] = {0x00, 0x00, 0x01, 0x40, 2, 180, 80, 100};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r.memory.read_u8(light + 32 + i), expected[i]) << i;
    // The shifted delta fills the low four bytes of the value; the mask leaves base, delta, sum
    // and shift out of the check.
    EXPECT_EQ(pack_light_key(10, -4, 40) & 0xFFFF'FFFFu, 0u) << "a shift past 31 leaves no delta";
}

// The header stays zero here, so its flag at 223 is clear and the light's own base 100 and top 180
// are used.
TEST(LightColourKeys, AScaledBlockGetsItsUnscaledValueForTheCallAndBack) {
    struct Case {
        const char* what;
        std::int16_t count;
        std::uint8_t key;
        std::uint64_t block;
        bool applied;
    };
    // The last row holds base 85 and delta 68, from f = 219, where key byte 64 calls for 99 and
    // 79, so nothing matches.
    const Case cases[] = {
        {"key byte 64: the factor 255/256", 3, 64, scaled_for(64), true},
        {"key byte 200", 4, 200, scaled_for(200), true},
        {"key byte 63 is never matched", 3, 63, scaled_for(64), false},
        {"five keys", 5, 64, scaled_for(64), false},
        {"one key", 1, 64, scaled_for(64), false},
        {"already unscaled", 3, 64, pack_light_key(100, 80, 2), false},
        {"scaled for another key", 3, 64, scaled_for(100), false},
    };
    for (const Case& c : cases) {
        // Fresh RAM for each case, so no block or key byte carries over from the one before.
        LightRam r;
        r.make(c.count, c.key);
        r.block(c.block);
        const LightKeyEdit edit = adjust_light_colour_keys(r.memory, light, header);
        EXPECT_EQ(edit.applied != 0, c.applied) << c.what;
        EXPECT_EQ(r.block(), c.applied ? pack_light_key(100, 80, 2) : c.block) << c.what;
        // Runs for the refused cases too, where the empty edit must write nothing.
        restore_light_colour_keys(r.memory, edit);
        EXPECT_EQ(r.block(), c.block) << c.what << ": back after the call";
    }
}

TEST(LightColourKeys, TheLevelsKeysWinWhenItsFlagIsSetAndBadAddressesAreLeftAlone) {
    LightRam r;
    r.make(2, 64);
    r.byte(header + 223, 1);
    r.byte(header + 219, 60);   // top
    r.byte(header + 220, 20);   // base
    // Base 20 and delta 60 - 20 = 40 scale to 19 and 39. The light's own 100 and 180 would not
    // produce this block, so a match shows the header's pair was used.
    r.block(scaled_for(64, 20, 40));
    EXPECT_EQ(adjust_light_colour_keys(r.memory, light, header).applied, 1);
    EXPECT_EQ(r.block(), pack_light_key(20, 40, 2));

    r.block(scaled_for(64, 20, 40));
    // In turn: a light without its segment bits, a zero header, and a light and a header whose
    // records would run past 0x80400000.
    for (const auto& [l, h] : {std::pair{light & 0x00FF'FFFFu, header}, std::pair{light, 0u},
                               std::pair{0x803F'FFA0u, header}, std::pair{light, 0x803F'FFF0u}})
        EXPECT_EQ(adjust_light_colour_keys(r.memory, l, h).applied, 0) << std::hex << l << " " << h;
    EXPECT_EQ(r.block(), scaled_for(64, 20, 40));
}

// The edit joins the path at game.lightPrepare only with enhanced shadows, and the session counts
// each light it gave back.
TEST(LightColourKeys, TheDispatchEditAdjustsOnlyWithEnhancedShadows) {
    LightRam r;
    execution::CpuTimingState timing{};
    timing.rdram = r.ram.data();
    guest_os::DispatchSession session;
    session.timing = &timing;
    // The two half words, high one first, make up the header address 0x80310000.
    r.memory.write_u16(r.memory.range_address("globals.levelHeader", 0, 4, 4), 0x8031);
    r.memory.write_u16(r.memory.range_address("globals.levelHeader", 0, 4, 4) + 2, 0x0000);
    r.make(3, 64);
    r.block(scaled_for(64));
    zadezo_context ctx{};
    // Register 6 is a2, the third argument register of the MIPS calling convention.
    ctx.gpr[6] = light;
    DispatchEdits edits{session};
    std::atomic<std::uint32_t> enhanced{0};
    edits.enhanced_shadows = &enhanced;
    for (const std::uint32_t setting : {0u, 1u}) {
        enhanced = setting;
        guest_os::DispatchCall dispatch{session, game_light_prepare, r.ram.data(), &ctx};
        TranslatedCall call{dispatch};
        edits.before_call(call);
        EXPECT_EQ(r.block(), setting == 1 ? pack_light_key(100, 80, 2) : scaled_for(64)) << setting;
        edits.restore_light_keys(call);
        EXPECT_EQ(r.block(), scaled_for(64)) << setting;
    }
    // Two calls were made but only the one with the setting on changed a light, so the count is
    // one.
    EXPECT_EQ(edits.adjusted_lights, 1u);
}

}  // namespace
}  // namespace zvk::game
