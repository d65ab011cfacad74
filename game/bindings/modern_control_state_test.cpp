/*
 * Checks the values of a view reset for a slot with and without a player, first with a control
 * record in RAM and then with one outside it.
 */
#include "game/bindings/modern_control_state.h"

#include <gtest/gtest.h>

#include "game/bindings/game_state_fixture.h"

namespace zvk::game {
namespace {

using F = testing::GateFixture;

TEST(ViewResetCause, OnlyAnAcquiredViewIsRecordedWithTheGameStateItSaw) {
    F f;
    ModernCameraRecord record;
    const ViewResetFacts facts{77, true, true, false, 5, 0x80, 0xFFFF'FFFEu, 1};
    EXPECT_FALSE(view_reset_cause_values(f.context(), record, 0, 1, facts)) << "a view that owns no player";

    record.acquired = 1;
    record.actor = F::actor;
    record.control = F::control;
    // A negative yaw shows the sign extension: -2 becomes 0xFFFF'FFFF'FFFF'FFFE in the 64-bit
    // array.
    record.yaw = -2;
    record.pitch = 300;
    f.put_u8(F::control + f.layout.movement, 3);
    auto values = view_reset_cause_values(f.context(), record, 0, 1, facts);
    ASSERT_TRUE(values);
    // Master switch, pad, unlocked player; no static camera, no pause; the reset byte from bit 5.
    EXPECT_EQ(*values, (std::array<std::uint64_t, view_reset_value_count>{
                           77, 1, 0, F::actor, F::control, 0xFFFF'FFFF'FFFF'FFFE, 300, 0, 5, 0x80, 0xFFFF'FFFE, 0x27, 3}));

    // Pause adds 16 to the earlier state word, 0x27 + 0x10 = 0x37, while the unreadable control
    // address turns the movement byte into 255.
    f.put_global_u8("globals.pauseActive", 1);
    record.control = 0x9000'0000;   // outside KSEG0 and KSEG1
    values = view_reset_cause_values(f.context(), record, 2, 4, facts);
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[11], 0x37u) << "the pause bit beside the rest";
    EXPECT_EQ((*values)[12], 255u);
}

}  // namespace
}  // namespace zvk::game
