// The performance panel over a host-memory device and a recording command list: where it is drawn
// for each output size, the F8 key and the foreground, the text and its cache, and the uploaded
// image of fixed statistics byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "graphics/frame_diagnostics.h"
#include "graphics/performance_overlay.h"
#include "render/app/present_renderer.h"
#include "render/core/host_device_fixture.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

/// A panel world: the key table and foreground the test decides, a started capture that logs.
struct PanelWorld {
    test_support::TempFolder folder;
    std::atomic<std::uint32_t> starts{0};
    diagnostics::SceneCounters scene;
    bool f8 = false;
    bool foreground = true;
    Kiln::test::HostDevice device;
    // Stand-ins for the renderer's pipeline objects: only their addresses are recorded.
    int pipelineObject = 0, layoutObject = 0;
    Kiln::OverlayPipeline pipeline{reinterpret_cast<const rhi::RenderPipeline*>(&pipelineObject),
                                   reinterpret_cast<const rhi::RenderPipelineLayout*>(&layoutObject), nullptr};
    // Declared last and so destroyed first: it holds objects made by the device and was given
    // pointers to starts and scene, which must still be alive at that moment.
    std::unique_ptr<FrameDiagnostics> diagnostics;

    explicit PanelWorld(bool logging = true) {
        device.descriptorSets = true;
        // Without this file the capture does not log, which gives the quiet world of the last
        // test.
        if (logging) test_support::write_file(folder.path() / "performance.ini", "enabled=1\n");
        FrameDiagnosticsEnvironment e;
        // The clock stands still, so no statistics build up and the panel's text stays the same
        // from present to present.
        e.steady_us = [] { return std::uint64_t{1000}; };
        e.utc_now = [] { return UtcTime{2026, 12, 28, 12, 34, 56}; };
        e.base_directory = folder.path();
        e.starts = &starts;
        e.scene = &scene;
        // 0x77 is the Windows virtual key code of F8. The lambda captures this and reads the flag
        // at each call, so a test can press or release the key between presents.
        e.key_down = [this](std::uint32_t key) { return key == 0x77 && f8; };
        e.in_foreground = [this](void* window) { return window != nullptr && foreground; };
        diagnostics = std::make_unique<FrameDiagnostics>(std::move(e));
        // The foreground stub rejects a null window, so start needs some non-null address; this
        // one is only compared.
        static int window = 0;
        diagnostics->start(&window, 0, false, true);
    }
    // Each call records into a fresh list, so its draws and copies belong to that present alone,
    // while the device and the diagnostics carry their state over.
    Kiln::test::HostCommandList present(std::uint32_t width, std::uint32_t height) {
        Kiln::test::HostCommandList list;
        draw_performance_overlay(*diagnostics, &list, width, height, &device, &pipeline);
        return list;
    }
};

TEST(PerformanceOverlay, PanelSizeAndPlaceFollowTheOutput) {
    struct Case {
        std::uint32_t width, height;
        bool drawn;
        float x, w, h;
    };
    // The sizes sit on both sides of each threshold: width 199 and 200, height 139 and 140, and
    // 479 and 480 for the doubling. The expected x is width - w - 8, for example 1920 - 336 - 8 =
    // 1576.
    const Case cases[] = {
        {199, 480, false, 0, 0, 0},   {200, 139, false, 0, 0, 0},   {200, 140, true, 24, 168, 53},
        {479, 480, true, 303, 168, 53}, {480, 480, true, 136, 336, 106}, {1920, 1080, true, 1576, 336, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // A new world for each case, so no cached texture or text from the previous size plays a
        // part.
        PanelWorld world;
        const Kiln::test::HostCommandList list = world.present(c.width, c.height);
        // An assertion rather than an expectation, because draws[0] is read below.
        ASSERT_EQ(list.draws.size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        EXPECT_EQ(list.draws[0].vertices, 3u);
        EXPECT_EQ(list.draws[0].instances, 1u);
        EXPECT_EQ(list.viewport.x, c.x);
        EXPECT_EQ(list.viewport.y, 8.0f);
        EXPECT_EQ(list.viewport.width, c.w);
        EXPECT_EQ(list.viewport.height, c.h);
        EXPECT_EQ(list.scissor.left, static_cast<std::int32_t>(c.x));
        EXPECT_EQ(list.scissor.top, 8);
        EXPECT_EQ(list.scissor.right, static_cast<std::int32_t>(c.width - 8));
        EXPECT_EQ(list.scissor.bottom, static_cast<std::int32_t>(c.h + 8));
        float constants[5];
        ASSERT_EQ(list.pushConstants.size(), sizeof constants);
        // The list keeps push constants as raw bytes, so they are copied into floats before
        // comparing.
        std::memcpy(constants, list.pushConstants.data(), sizeof constants);
        // The same five values are expected for every drawn size, the doubled ones included.
        EXPECT_EQ(constants[0], 168.0f);
        EXPECT_EQ(constants[1], 53.0f);
        EXPECT_EQ(constants[2], 168.0f);
        EXPECT_EQ(constants[3], 53.0f);
        EXPECT_EQ(constants[4], 1.0f);
        const auto* set = dynamic_cast<const Kiln::test::HostDescriptorSet*>(list.descriptorSet);
        ASSERT_NE(set, nullptr);
        // The set must point at the very texture the diagnostics own, the one the upload fills.
        EXPECT_EQ(set->texture, world.diagnostics->overlay_texture.get());
    }
}

TEST(PerformanceOverlay, F8TogglesOncePerPressAndOnlyInTheForeground) {
    PanelWorld world;
    ASSERT_TRUE(world.diagnostics->logging());
    // Too small for a panel, but the key still counts.
    world.f8 = true;
    world.present(199, 480);
    EXPECT_FALSE(world.diagnostics->logging());
    // The key is still down here and in the next present. Only the change from up to down may
    // toggle, otherwise logging would flip back on.
    world.present(199, 480);
    world.present(640, 480);
    EXPECT_FALSE(world.diagnostics->logging()) << "a held key toggles once";
    EXPECT_TRUE(world.present(640, 480).draws.empty());
    world.f8 = false;
    // The release has to be seen by a present of its own; without it the next press would look
    // like the same held key.
    world.present(640, 480);
    world.f8 = true;
    EXPECT_EQ(world.present(640, 480).draws.size(), 1u) << "pressed again: logging and the panel are back";
    EXPECT_TRUE(world.diagnostics->logging());

    world.f8 = false;
    // Lets the release register before the foreground is lost, so the press that follows would
    // toggle if the foreground were ignored.
    world.present(640, 480);
    world.foreground = false;
    world.f8 = true;
    world.present(640, 480);
    EXPECT_TRUE(world.diagnostics->logging()) << "not the foreground: nothing";
    // Below 100 x 80 the present is not looked at at all.
    world.foreground = true;
    // The key is still down and the foreground is back, but a width of 99 returns before the key
    // is looked at.
    world.present(99, 480);
    EXPECT_TRUE(world.diagnostics->logging());
}

TEST(PerformanceOverlay, TextLinesAndTheirStates) {
    // 59.94 and 16.68 check the rounding to one decimal, down to 59.9 and up to 16.7.
    const OverlayText shown = format_overlay_text({59.94, 30.0, 16.68, 33.4, true, false, 0});
    EXPECT_STREQ(shown[0].data(), "OUTPUT 59.9 FPS");
    EXPECT_STREQ(shown[1].data(), "SCENES 30.0 FPS");
    EXPECT_STREQ(shown[2].data(), "MS 16.7 MAX 33.4");
    EXPECT_STREQ(shown[3].data(), "INTERPOLATED / REPEATED");
    EXPECT_STREQ(shown[4].data(), "LOG ON  F8 TOGGLE");
    struct Case {
        bool failed;
        std::uint64_t dropped;
        const char* line;
    };
    // The last case has both a failed writer and dropped records, and the error must win.
    for (const Case& c : {Case{false, 3, "LOG GAPS  F8 TOGGLE"}, Case{true, 0, "LOG ERROR  F8 TOGGLE"},
                          Case{true, 3, "LOG ERROR  F8 TOGGLE"}})
        EXPECT_STREQ(format_overlay_text({0, 0, 0, 0, false, c.failed, c.dropped})[4].data(), c.line);
    // Default figures have enhanced_presentation false, which selects the other wording of the
    // fourth line.
    EXPECT_STREQ(format_overlay_text({})[3].data(), "ORIGINAL PRESENTATION");
}

TEST(PerformanceOverlay, GlyphsAndALongLineCutAt27Characters) {
    EXPECT_EQ(overlay_glyph('A'), (std::array<std::uint8_t, 7>{14, 17, 17, 31, 17, 17, 17}));
    EXPECT_EQ(overlay_glyph('/'), (std::array<std::uint8_t, 7>{1, 1, 2, 4, 8, 16, 16}));
    // One of each kind of blank: a space, capitals the font lacks, a lower-case letter, a symbol,
    // and a code just past the 128-entry table.
    for (const char blank : {' ', 'J', 'Q', 'a', '%', '\x80'}) EXPECT_EQ(overlay_glyph(blank), (std::array<std::uint8_t, 7>{}));

    OverlayText text{};
    // 28 is one more than fits. The rest of the line stays zero, so it is the width limit, not the
    // terminator, that cuts the text.
    std::memset(text[0].data(), '-', 28);  // '-' lights row 3 of its cell, columns 0..4
    std::vector<std::uint32_t> pixels(overlay_row_pixels * overlay_panel_height);
    rasterise_overlay_text(text, std::span<std::uint32_t, overlay_row_pixels * overlay_panel_height>(pixels.data(),
                                                                                                   pixels.size()));
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return pixels[y * overlay_row_pixels + x]; };
    // The 27th character starts at x = 4 + 26 * 6 = 160, and row 3 of the first line lies at y = 4
    // + 3 = 7.
    EXPECT_EQ(at(4 + 26 * 6, 7), overlay_text_colour) << "the 27th character";
    EXPECT_EQ(at(4 + 26 * 6 + 4, 7), overlay_text_colour);
    // Starts at 166, where a 28th dash would begin, and runs through the padding columns up to
    // 191.
    for (std::uint32_t x = 4 + 27 * 6; x < overlay_row_pixels; x++) EXPECT_EQ(at(x, 7), overlay_background) << x;
    // The pixel just left of the first dash and the one just above it: both stay background, which
    // pins the text origin.
    EXPECT_EQ(at(3, 7), overlay_background);
    EXPECT_EQ(at(4, 6), overlay_background);
}

TEST(PerformanceOverlay, FixedStatisticsUploadOnceAndAreGolden) {
    PanelWorld world;
    const Kiln::test::HostCommandList first = world.present(640, 480);
    ASSERT_EQ(first.copies.size(), 1u);
    const Kiln::test::HostCommandList::Copy& copy = first.copies[0];
    EXPECT_EQ(copy.texture, world.diagnostics->overlay_texture.get());
    EXPECT_EQ(copy.footprint.width, 168u);
    EXPECT_EQ(copy.footprint.height, 53u);
    EXPECT_EQ(copy.footprint.rowWidth, 192u);
    EXPECT_TRUE(first.copiesStayInside());
    // The count is asserted first because both entries are indexed, and their order matters: the
    // copy lies between the two transitions.
    ASSERT_EQ(first.textureBarriers.size(), 2u);
    EXPECT_EQ(first.textureBarriers[0].layout, rhi::RenderTextureLayout::COPY_DEST);
    EXPECT_EQ(first.textureBarriers[1].layout, rhi::RenderTextureLayout::SHADER_READ);

    const auto* upload = dynamic_cast<const Kiln::test::HostBuffer*>(world.diagnostics->overlay_upload.get());
    ASSERT_NE(upload, nullptr);
    // 192 pixels * 53 rows * 4 bytes.
    ASSERT_EQ(upload->bytes.size(), 40'704u);
    // No present reached the statistics window yet: "OUTPUT 0.0 FPS", "SCENES 0.0 FPS",
    // "MS 0.0 MAX 0.0", "ORIGINAL PRESENTATION", "LOG ON  F8 TOGGLE".
    const std::uint8_t* b = upload->bytes.data();
    // The first pixel lies in the margin and is background: 0xFF0D0805 is stored lowest byte
    // first, giving R, G, B, A.
    EXPECT_EQ(b[0], 0x05);
    EXPECT_EQ(b[1], 0x08);
    EXPECT_EQ(b[2], 0x0D);
    EXPECT_EQ(b[3], 0xFF);
    // The hash covers the whole buffer, padding included. A deliberate change to the wording,
    // spacing, colours or a glyph shown here needs a new value.
    EXPECT_EQ(test_support::fnv1a64(b, upload->bytes.size()), 0x26931E7599B1AE0Cull);

    // The same text again: one draw, no upload.
    const Kiln::test::HostCommandList second = world.present(640, 480);
    EXPECT_TRUE(second.copies.empty());
    EXPECT_EQ(second.draws.size(), 1u);
    // Still one after two presents: the second reused the objects of the first.
    EXPECT_EQ(world.device.texturesCreated, 1);
    EXPECT_EQ(world.device.created, 1);
}

TEST(PerformanceOverlay, FailedObjectsAndMapsSkipTheFrame) {
    PanelWorld world;
    // Creation now fails at its last object, after the texture and the buffer were made, so the
    // cleanup of a partial set is exercised.
    world.device.descriptorSets = false;
    EXPECT_TRUE(world.present(640, 480).draws.empty());
    EXPECT_EQ(world.diagnostics->overlay_texture, nullptr) << "all three go";
    EXPECT_EQ(world.diagnostics->overlay_upload, nullptr);
    world.device.descriptorSets = true;
    EXPECT_EQ(world.present(640, 480).draws.size(), 1u) << "the next present tries again";

    // Releasing first makes the next present create its buffer under the flag set below, and the
    // forgotten text makes it attempt an upload.
    release_overlay_objects(*world.diagnostics);
    EXPECT_EQ(world.diagnostics->overlay_text_valid, 0u);
    world.device.buffersWithoutMemory = true;
    const Kiln::test::HostCommandList unmapped = world.present(640, 480);
    EXPECT_TRUE(unmapped.draws.empty());
    EXPECT_TRUE(unmapped.copies.empty());

    // Without logging, an overlay=0 setting, a device or a pipeline: no panel.
    PanelWorld quiet(false);
    // 640 x 480 is large enough for a panel, so the missing logging is the only reason for the
    // empty list.
    EXPECT_TRUE(quiet.present(640, 480).draws.empty());
    PanelWorld world2;
    Kiln::test::HostCommandList list;
    draw_performance_overlay(*world2.diagnostics, &list, 640, 480, nullptr, &world2.pipeline);
    draw_performance_overlay(*world2.diagnostics, &list, 640, 480, &world2.device, nullptr);
    EXPECT_TRUE(list.draws.empty());
    // A null list has nothing to inspect; the check is that the call returns.
    draw_performance_overlay(*world2.diagnostics, nullptr, 640, 480, &world2.device, &world2.pipeline);
}

}  // namespace
}  // namespace zvk::graphics
