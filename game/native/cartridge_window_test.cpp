// The natives' test contexts own the float cells their odd-register view points into.
#include "game/native/testing/cartridge_window.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zvk::game {
namespace {

const std::uint32_t* cells(const zadezo_context& ctx) { return reinterpret_cast<const std::uint32_t*>(ctx.fpr); }

TEST(GuestRegisters, CopiesPointTheOddViewIntoTheirOwnRegisters) {
    const testing::GuestRegisters made = testing::guest_call_registers(1, 2, 0x8038'0000);
    EXPECT_EQ(made.odd_fpr_view, cells(made) + 2) << "FR = 1: f1 is the low half of cell 1";

    testing::GuestRegisters copy = made;
    testing::GuestRegisters assigned;
    assigned = made;
    for (testing::GuestRegisters* c : {&copy, &assigned}) {
        EXPECT_EQ(c->odd_fpr_view, cells(*c) + 2);
        c->odd_fpr_view[0] = 0x3F80'0000u;   // f1 = 1.0 through the view
        EXPECT_EQ(cells(*c)[2], 0x3F80'0000u) << "read as the view wrote it: a word of the cells";
    }
    EXPECT_EQ(made.fpr[1], 0u) << "the source's f1 is its own";

    // The FR = 0 pairing is kept; a view outside the source's cells is left as it is.
    zadezo_context paired = made;
    paired.odd_fpr_view = reinterpret_cast<std::uint32_t*>(paired.fpr) + 1;
    const testing::GuestRegisters paired_copy = paired;
    EXPECT_EQ(paired_copy.odd_fpr_view, cells(paired_copy) + 1);
    zadezo_context unviewed = made;
    unviewed.odd_fpr_view = nullptr;
    EXPECT_EQ(testing::GuestRegisters{unviewed}.odd_fpr_view, nullptr);
}

}  // namespace
}  // namespace zvk::game
