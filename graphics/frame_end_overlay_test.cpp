// The frame-end overlays over a renderer State without a device: which overlay states draw what,
// the RDP state they keep, the images they draw with (the ring and the D-pad byte for byte) and the
// deposits the dispatcher leaves per display list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/frame_end_overlay.h"
#include "graphics/game_hooks.h"
#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/rdp.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

constexpr std::size_t ram_bytes = 0x800000;

/// A State with a workload queue and no device, its hook context and the game's table.
struct OverlayWorld {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_bytes);
    std::uint32_t mi = 0;
    const Kiln::EmulatorConfig emulator{};
    const Kiln::EnhancementConfiguration enhancements{};
    const Kiln::UserConfiguration user{};
    Kiln::WorkloadQueue queue;
    Kiln::State state{ram.data(), ram_bytes, &mi, [] {}};
    std::unique_ptr<HookContextCell> cell;

    OverlayWorld() {
        state.workloadQueue = &queue;
        state.emulatorConfig = &emulator;
        state.enhancementConfig = &enhancements;
        state.userConfiguration = &user;
        GameHookSettings settings;
        settings.hooks_enabled = true;
        settings.bindings.presentation_vi_rate = 60;
        cell = create_game_hook_context(state, false, settings);
        install_game_hooks(*cell);
    }
    ~OverlayWorld() { destroy_game_hook_context(*cell); }
    Context& context() { return *cell->context; }
    /// Draws the overlay into a colour image `width` wide; the triangles it drew.
    std::uint64_t draw(const PresentationOverlayState& overlay, std::uint16_t width = 320) {
        // Format 0 and size 2 are what draw_frame_end_overlay demands; passing a width other than
        // the overlay's frame_width exercises its refusal.
        state.rdp->setColorImage(0, 2, width, 0x100000);
        process_submitted_frame(*cell, {ram.data(), ram_bytes}, 1, {}, overlay);
        // The count is read after the frame is submitted, and the flush below comes before the
        // second reading, so a draw call still pending is included.
        const std::uint64_t before = state.trianglesDrawn;
        draw_frame_end_overlay(context(), state);
        state.flushDrawCall();
        return state.trianglesDrawn - before;
    }
};

PresentationOverlayState prompt(float progress) {
    PresentationOverlayState o;
    o.prompt_visible = 1;
    o.skip_progress = progress;
    return o;
}

std::shared_ptr<WeaponHudIconTable> one_icon_table() {
    auto table = std::make_shared<WeaponHudIconTable>();
    // Icon 3 is the one filled entry, and its texels have the alpha bit set. The visible part is
    // 28 x 14, so it is drawn at half size.
    WeaponHudIcon& icon = (*table)[3];
    icon.width = 32;
    icon.height = 16;
    icon.texels.assign(32 * 16, 0xF801);
    icon.x0 = 2;
    icon.y0 = 1;
    icon.x1 = 30;
    icon.y1 = 15;
    return table;
}

TEST(FrameEndOverlay, WhatEachStateDraws) {
    struct Case {
        const char* what;
        PresentationOverlayState overlay;
        std::uint16_t width;
        std::uint64_t triangles;  // two per image or fill
    };
    PresentationOverlayState black;
    black.black_screen = 1;
    PresentationOverlayState black_prompt = prompt(0.5f);
    black_prompt.black_screen = 1;
    PresentationOverlayState hud_empty;
    hud_empty.icons = one_icon_table();
    hud_empty.hud_alpha = 200;
    // None of these numbers has a drawable icon in the table, so just the D-pad's two triangles
    // remain.
    hud_empty.slots = {15, 15, 0xFF, 20};
    PresentationOverlayState hud_icon = hud_empty;
    // Slots 0 and 3 share the icon: with the D-pad that makes three images, six triangles.
    hud_icon.slots = {3, 15, 15, 3};
    PresentationOverlayState wide = prompt(0.5f);
    wide.frame_width = 640;
    wide.frame_height = 480;
    PresentationOverlayState no_table = hud_empty;
    no_table.icons = nullptr;
    const Case cases[] = {
        {"nothing requested", {}, 320, 0},
        {"black screen", black, 320, 2},
        {"black screen, another image width", black, 640, 0},
        {"prompt at progress 0: no ring", prompt(0.0f), 320, 4},
        {"prompt at progress 0.5", prompt(0.5f), 320, 6},
        {"black screen under the prompt", black_prompt, 320, 8},
        {"empty slots: the D-pad alone", hud_empty, 320, 2},
        {"two slots with an icon", hud_icon, 320, 6},
        {"a HUD without its icon table", no_table, 320, 0},
        {"a 640-wide prompt", wide, 640, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case, because overlay_drawn and the RDP state would otherwise carry
        // over.
        OverlayWorld world;
        EXPECT_EQ(world.draw(c.overlay, c.width), c.triangles);
        // Each case without triangles here is turned away by an early return, before the flag is
        // set. That does not hold for every state: a black screen 1,024 wide draws nothing and
        // still sets it.
        EXPECT_EQ(world.context().overlay_drawn, c.triangles != 0);
    }
}

TEST(FrameEndOverlay, DrawsOncePerFrameAndKeepsTheRdpState) {
    OverlayWorld world;
    EXPECT_EQ(world.draw(prompt(1.0f)), 6u);
    EXPECT_EQ(world.state.trianglesDrawn, 6u);
    // No new frame is submitted in between, so overlay_drawn alone has to stop this second call.
    draw_frame_end_overlay(world.context(), world.state);
    world.state.flushDrawCall();
    EXPECT_EQ(world.state.trianglesDrawn, 6u) << "the frame's overlay is drawn";

    // A black screen 1,024 wide draws nothing, but its state goes through the save and back.
    OverlayWorld wide;
    Kiln::RDP& rdp = *wide.state.rdp;
    // Values the overlay does not itself set, so a missing restore would show in the checks below.
    rdp.setOtherMode(0x00102CF0, 0x0F0A4000);
    rdp.setCombine(0x1234567812345678ull);
    rdp.setFillColor(0xABCDABCD);
    rdp.setScissor(0, 8, 8, 400, 300);
    rdp.setPrimColor(0, 0, 0x80808080);
    rdp.tmem[17] = 0x5A;
    const auto depths = [&] {
        return std::array<std::int32_t, 4>{rdp.combineDepth, rdp.primColorDepth, rdp.fillColorDepth, rdp.scissorDepth};
    };
    const auto before = depths();
    PresentationOverlayState black;
    black.black_screen = 1;
    // The colour image is given the same width, so the early checks pass and SavedRdpState is
    // built; frame_end_commands then returns an empty list, since 1024 is over its limit of 1023.
    black.frame_width = 1024;
    black.frame_height = 480;
    EXPECT_EQ(wide.draw(black, 1024), 0u);
    // Pushes and pops must balance on all four stacks, or the depth would creep up frame by frame
    // until the overlay is suppressed.
    EXPECT_EQ(depths(), before);
    EXPECT_EQ(rdp.otherModeHigh, 0x00102CF0u);
    EXPECT_EQ(rdp.otherModeLow, 0x0F0A4000u);
    EXPECT_EQ(rdp.combine(), 0x1234567812345678ull);
    EXPECT_EQ(rdp.fillColorStack[static_cast<std::size_t>(rdp.fillColorDepth)], 0xABCDABCDu);
    EXPECT_EQ(rdp.scissor().right, 400);

    // After images, tile 7 and TMEM are what they were.
    OverlayWorld drawn;
    Kiln::RDP& r = *drawn.state.rdp;
    // Format, line and TMEM address differ from those of the overlay's images, whose tile starts
    // at TMEM address 0.
    r.setTile(7, 2, 1, 4, 0x100, 0, 0, 0, 0, 0, 0, 0);
    r.tmem[17] = 0x5A;
    const Kiln::TileDescriptor tile = r.tiles[7];
    EXPECT_EQ(drawn.draw(prompt(0.5f)), 6u);
    EXPECT_EQ(r.tiles[7].fmt, tile.fmt);
    EXPECT_EQ(r.tiles[7].line, tile.line);
    EXPECT_EQ(r.tiles[7].tmem, tile.tmem);
    // Byte 17 lies in the first row of each image, which draw_overlay_image overwrites, so the
    // value survives only through the saved copy.
    EXPECT_EQ(r.tmem[17], 0x5A);
    EXPECT_EQ(r.tileHashes[7], 0u);
}

TEST(FrameEndOverlay, FullStacksSuppressTheOverlay) {
    OverlayWorld world;
    // One full stack of the four is enough. These pushes have to bring scissorDepth up to the 15
    // of stack_limit.
    for (int i = 0; i < 14; i++) world.state.rdp->pushScissor();
    EXPECT_EQ(world.draw(prompt(0.5f)), 0u);
    EXPECT_FALSE(world.context().overlay_drawn);
}

TEST(FrameEndOverlay, RingAndDpadImages) {
    const auto none = make_progress_ring(0.0f);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::uint8_t t) { return t == 0; }));
    EXPECT_EQ(make_progress_ring(-1.0f), none);
    const auto alpha = [](const std::array<std::uint8_t, 4096>& ring, std::uint32_t x, std::uint32_t y) {
        return ring[y * 64 + x] & 15;
    };
    // The ring's texels on the circle of radius 28 at the top, right, bottom and left.
    const auto closed = make_progress_ring(1.0f);
    // Texel (32, 4) has its centre at (0.5, -27.5) from the middle, about 0.5 inside the circle,
    // well within the 1.5 that gets full alpha. The other three lie likewise.
    for (const auto& [x, y] : {std::pair{32u, 4u}, std::pair{59u, 32u}, std::pair{32u, 59u}, std::pair{4u, 32u}})
        EXPECT_EQ(alpha(closed, x, y), 15) << x << "," << y;
    EXPECT_EQ(make_progress_ring(2.0f), closed);
    EXPECT_EQ(alpha(closed, 32, 32), 0);
    const auto half = make_progress_ring(0.5f);
    EXPECT_EQ(alpha(half, 59, 32), 15);
    // This texel is on the circle and passes the quick radius test, but its angle is beyond pi and
    // the nearer arc end is about 39 away.
    EXPECT_EQ(alpha(half, 4, 32), 0) << "the left half is still open";
    EXPECT_EQ(half[0], 0xF0) << "intensity 15 where the alpha is 0";
    // The hash pins each texel, so any change to the radii, the fade or the rounding needs a new
    // value here.
    EXPECT_EQ(test_support::fnv1a64(half.data(), half.size()), 0xD232E8A05F167A7Dull);

    const auto dpad = make_dpad_image();
    EXPECT_EQ(dpad[0], 0u) << "outside the cross";
    EXPECT_EQ(dpad[20 * 40 + 20] & 1, 1) << "the middle is opaque";
    // The 16-bit texels are hashed as they lie in memory, so the value also depends on the host's
    // byte order.
    EXPECT_EQ(test_support::fnv1a64(dpad.data(), dpad.size() * 2), 0x50A25021022D9DBEull);
    EXPECT_EQ(button_image().size() * 2, 2048u);
    EXPECT_EQ(word_image().size() * 2, 3072u);
}

TEST(FrameEndOverlay, FillCommandsOfEachState) {
    PresentationOverlayState black;
    black.black_screen = 1;
    // 0x005003C0 is 320 << 14 | 240 << 2, and 0xF64FC3BC carries the inclusive corner 319, 239.
    EXPECT_EQ(frame_end_commands(black),
              (std::vector<std::uint32_t>{0xE7000000, 0, 0xED000000, 0x005003C0, 0xBA001402, 0x00300000, 0xB900031D, 0,
                                          0xF7000000, 0x00010001, 0xF64FC3BC, 0, 0xE7000000, 0}));
    // Each size is one step outside a limit: width below 160, width above 1023, height below 100.
    for (const auto& [width, height] : {std::pair{159u, 240u}, std::pair{1024u, 240u}, std::pair{320u, 99u}}) {
        black.frame_width = width;
        black.frame_height = height;
        EXPECT_TRUE(frame_end_commands(black).empty()) << width << " x " << height;
    }
    // The prompt's list sets a fill colour but has no rectangle, which is why its triangle counts
    // include images alone.
    EXPECT_EQ(frame_end_commands(prompt(0.2f)),
              (std::vector<std::uint32_t>{0xE7000000, 0, 0xED000000, 0x005003C0, 0xBA001402, 0x00300000, 0xB900031D, 0,
                                          0xE7000000, 0, 0xF7000000, 0xFFFFFFFF, 0xE7000000, 0}));
    EXPECT_TRUE(frame_end_commands({}).empty());
}

TEST(PresentationOverlayDeposits, KeyedByListAndBounded) {
    PresentationOverlayDeposits deposits;
    const PresentationOverlayState shown = prompt(0.25f);
    deposits.deposit(0x80123456, shown);
    EXPECT_EQ(deposits.take(0x00123456).skip_progress, 0.25f) << "the low 24 bits name the list";
    // The second take still finds the state, so taking does not remove it.
    EXPECT_EQ(deposits.take(0x80123456).prompt_visible, 1);
    EXPECT_TRUE(deposits.take(0x80123458).empty());
    deposits.deposit(0x80123456, {});
    EXPECT_EQ(deposits.size(), 0u) << "an empty state erases";
    // Sixteen distinct lists fill the map exactly. Replacing one of them must not trigger the
    // emptying that a seventeenth list causes.
    for (std::uint32_t i = 0; i < 16; i++) deposits.deposit(0x1000 + 8 * i, shown);
    EXPECT_EQ(deposits.size(), 16u);
    deposits.deposit(0x1000, prompt(0.75f));
    EXPECT_EQ(deposits.size(), 16u) << "a known list is replaced";
    deposits.deposit(0x9000, shown);
    EXPECT_EQ(deposits.size(), 1u) << "a full map is emptied first";
    EXPECT_EQ(deposits.take(0x9000).skip_progress, 0.25f);
}

}  // namespace
}  // namespace zvk::graphics
