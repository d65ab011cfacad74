/*
 * Tests how a client position becomes a point in the 320 by 240 game picture, which menu item lies
 * under that point, and what button, item or stick input follows. Updates share a MenuPointerState
 * that remembers the menu last seen. The first update of a menu yields nothing, so a test has to
 * call twice before it can see a result.
 */
#include "host/menu_pointer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zvk::host {
namespace {

GamePointer at(std::int32_t x, std::int32_t y) { return {x, y, true, true}; }

// The word is part of the menu's context: the same type and items with another word count as a
// different menu.
MenuSnapshot menu(std::int32_t type, std::uint32_t item, std::uint32_t mask, std::uint64_t word = 0x1234'0000'0000'0005ull) {
    return {type, item, mask, true, word};
}

TEST(MenuPointer, HitTestByMenuTypeCountsOnlyItemsInTheMask) {
    struct Case {
        std::int32_t type;
        std::uint32_t current;
        std::uint32_t mask;
        std::int32_t x, y;
        std::int32_t item;
    };
    // Item n needs bit n of the mask: type 2 at 255,230 gives item 2 with mask 7, but -1 with mask
    // 3, where bit 2 is clear. In type 4 the current item matters too: 150,120 hits item 0 while
    // that is current, and nothing while item 1 is.
    const Case cases[] = {
        {1, 0, 1, 5, 5, 0},          {1, 0, 0, 5, 5, -1},
        {2, 0, 7, 64, 170, 0},       {2, 0, 7, 111, 230, 0},     {2, 0, 7, 112, 200, -1},   {2, 0, 7, 136, 200, 1},
        {2, 0, 7, 255, 230, 2},      {2, 0, 3, 255, 230, -1},    {2, 0, 7, 64, 231, -1},
        {3, 0, 0x3F, 76, 174, 0},    {3, 0, 0x3F, 221, 197, 5},  {3, 4, 0x3F, 90, 95, 4},   {3, 4, 0x2F, 229, 148, -1},
        {3, 4, 0x3F, 230, 100, -1},
        {4, 0, 1, 93, 174, 0},       {4, 0, 1, 150, 120, 0},     {4, 1, 3, 150, 120, -1},   {4, 0, 1, 117, 180, -1},
        {5, 0, 0xFF, 63, 43, 0},     {5, 0, 0xFF, 227, 43, 1},   {5, 0, 0xFF, 257, 72 + 96, 7},
        {5, 0, 0xFF, 94, 50, -1},    {5, 0, 0x1FF, 118, 189, 8}, {5, 0, 0xFF, 118, 189, -1},
        {7, 0, 7, 66, 165, 0},       {7, 0, 7, 253, 196, 1},     {7, 0, 7, 113, 172, 2},    {7, 0, 7, 150, 171, -1},
        {7, 0, 3, 150, 180, -1},
        {8, 0, 0xFF, 70, 54, 0},     {8, 0, 0xFF, 249, 54 + 34 * 3 + 31, 7},               {8, 0, 0xFF, 102, 60, -1},
        {6, 0, 0xFF, 70, 54, -1},    {0, 0, 0xFF, 70, 54, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menu_pointer_hit_test(menu(c.type, c.current, c.mask), at(c.x, c.y)), c.item)
            << "type " << c.type << " at " << c.x << "," << c.y;
    // Position 5,5 would hit item 0 here, so the -1 comes from the invalid snapshot, and below
    // from the invalid pointer.
    MenuSnapshot invalid = menu(1, 0, 1);
    invalid.valid = false;
    EXPECT_EQ(menu_pointer_hit_test(invalid, at(5, 5)), -1);
    EXPECT_EQ(menu_pointer_hit_test(menu(1, 0, 1), GamePointer{5, 5, false, true}), -1);
}

TEST(MenuPointer, UpdateGivesButtonsItemsAndStickByMenu) {
    struct Case {
        const char* name;
        MenuSnapshot snapshot;
        GamePointer pointer;
        MenuPointerFlags flags;
        MenuPointerResult result;
    };
    // The flags are, in order, left button, right button, pointer mode and port 0's own input.
    const MenuPointerFlags left{true, false, true, false};
    const MenuPointerFlags hover{false, false, true, false};
    const MenuPointerFlags right{false, true, true, false};
    // Results are buttons, item (-1 for none), stick x and stick y. Item 8 of type 5 gives 0x2000
    // where item 1 gives 0x8000, and the type 7 arrows push the stick by 80 instead of pressing a
    // button.
    const Case cases[] = {
        {"type 1 click", menu(1, 0, 1), at(10, 10), left, {0x8000, -1, 0, 0}},
        {"type 1 hover", menu(1, 0, 1), at(10, 10), hover, {}},
        {"type 7 left arrow", menu(7, 0, 7), at(80, 180), left, {0, -1, -80, 0}},
        {"type 7 right arrow", menu(7, 0, 7), at(220, 180), left, {0, -1, 80, 0}},
        {"type 7 back", menu(7, 0, 7), at(150, 180), left, {0x4000, -1, 0, 0}},
        {"type 7 hover", menu(7, 0, 7), at(150, 180), hover, {}},
        {"type 5 item 8 click", menu(5, 0, 0x1FF), at(150, 195), left, {0x2000, 8, 0, 0}},
        {"type 5 item 8 hover", menu(5, 0, 0x1FF), at(150, 195), hover, {}},
        {"type 5 click", menu(5, 0, 0xFF), at(230, 50), left, {0x8000, 1, 0, 0}},
        {"hover another item", menu(2, 0, 7), at(140, 200), hover, {0, 1, 0, 0}},
        {"hover the current item", menu(2, 1, 7), at(140, 200), hover, {}},
        {"right button", menu(2, 1, 7), at(0, 0), right, {0x4000, -1, 0, 0}},
        {"outside the picture", menu(2, 1, 7), GamePointer{140, 200, true, false}, left, {}},
        {"no hit", menu(2, 1, 7), at(10, 10), left, {}},
    };
    for (const Case& c : cases) {
        MenuPointerState state;
        EXPECT_EQ(update_menu_pointer(state, c.snapshot, c.pointer, c.flags), MenuPointerResult{})
            << c.name << ": the first poll of a menu only takes it in";
        EXPECT_EQ(update_menu_pointer(state, c.snapshot, c.pointer, c.flags), c.result) << c.name;
    }
}

TEST(MenuPointer, TheStateFollowsTheMenuAndClearsWithoutPointerMode) {
    MenuPointerState state;
    const MenuPointerFlags left{true, false, true, false};
    (void)update_menu_pointer(state, menu(2, 0, 7), at(140, 200), left);
    EXPECT_EQ(update_menu_pointer(state, menu(2, 0, 7, 0x99), at(140, 200), left), MenuPointerResult{})
        << "another context is another menu";
    EXPECT_EQ(state.context[1], 0x99u);
    EXPECT_EQ(update_menu_pointer(state, menu(2, 0, 7, 0x99), at(140, 200), {true, false, true, true}),
              MenuPointerResult{})
        << "port 0's own input wins";
    // The type is back to 0, so the update below takes the menu in anew, and the clearing without
    // pointer mode can then be seen on its own.
    EXPECT_EQ(state.type, 0u);
    (void)update_menu_pointer(state, menu(2, 0, 7), at(140, 200), left);
    EXPECT_EQ(update_menu_pointer(state, menu(2, 0, 7), at(140, 200), {true, false, false, false}), MenuPointerResult{});
    EXPECT_EQ(state.type, 0u);
}

TEST(MenuPointer, ThePictureIsCentredAndScaledInTheClientArea) {
    struct Case {
        std::int32_t x, y, w, h;
        std::uint32_t pw, ph;
        GamePointer out;
    };
    // In a 1000 by 480 client a 4:3 picture is 640 wide with bars of 180, so x 500 becomes (500 -
    // 180) / 2 = 160. A 16:9 picture in 640 by 480 is 360 high with bars of 60, so y 10 falls
    // outside; such a point is still valid but carries 0,0.
    const Case cases[] = {
        {0, 0, 640, 480, 320, 240, {0, 0, true, true}},
        {639, 479, 640, 480, 320, 240, {319, 239, true, true}},
        {100, 0, 1000, 480, 320, 240, {0, 0, true, false}},      // the pillar box left of the picture
        {180, 240, 1000, 480, 320, 240, {0, 120, true, true}},   // the picture starts at x 180
        {500, 240, 1000, 480, 0, 0, {160, 120, true, true}},     // a zero side counts as 4:3
        {320, 10, 640, 480, 16, 9, {0, 0, true, false}},         // letter box above a wide picture
    };
    for (const Case& c : cases) EXPECT_EQ(map_menu_pointer(c.x, c.y, c.w, c.h, c.pw, c.ph, true), c.out) << c.x << "," << c.y;
    EXPECT_FALSE(map_menu_pointer(1, 1, 640, 480, 320, 240, false).valid);
}

}  // namespace
}  // namespace zvk::host
