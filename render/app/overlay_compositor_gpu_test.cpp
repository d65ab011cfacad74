// The overlay compositor's draws on lavapipe with validation: a CPU write with one rain streak,
// the previous and the current rain frames in the capture store, presented halfway between them.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "render/app/overlay_compositor.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/testing/gpu_rig.h"

namespace Kiln {
namespace {

constexpr std::uint32_t width = 320, height = 240;
constexpr std::uint32_t image = 0x00100000;
// RGBA5551 with the alpha bit set: 0x07C1 has 31 in the green field and 0 in the others, 0x0001 is
// alpha alone. None matches the blue the target is cleared to, so a pixel read back tells which
// source it came from.
constexpr std::uint16_t green = 0x07C1, white = 0xFFFF, black = 0x0001;

/// RGBA8 of an RGBA5551 colour, as the change texture holds it.
std::array<std::uint8_t, 4> rgba8(std::uint16_t c) {
    // Rounds to the nearest 8-bit value: 31 gives 7920 / 31 = 255, 16 gives 4095 / 31 = 132 and 0
    // gives 0.
    const auto expand = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); };
    return {expand((c >> 11) & 31), expand((c >> 6) & 31), expand((c >> 1) & 31),
            static_cast<std::uint8_t>((c & 1) != 0 ? 255 : 0)};
}

struct OverlayCompositorGpu : testing::Test, GpuRig {
    void SetUp() override {
        if (!openGpu("Overlay Graphics")) GTEST_SKIP() << "no Vulkan device";
        zvk::release_presentation_captures();
        target = std::make_unique<RenderTarget>(image, RenderTarget::colorUsage, rhi::RenderMultisampling{},
                                                library->usesHDR != 0);
        {
            const WorkerCommandScope scope(*worker);
            target->resize(*worker, width, height);
            // The interpolated frame the CPU write goes onto: blue.
            rhi::RenderCommandList& list = *worker->commandList;
            const rhi::RenderTextureBarrier toWrite{target->texture.get(), rhi::RenderTextureLayout::COLOR_WRITE};
            list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(target->getFramebuffer(*worker));
            list.clearColor(0, rhi::RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
        }
        entry = &pool.acquire(*worker, TemporaryTexture::color, width, height, library->usesHDR != 0);
    }
    void TearDown() override {
        // The GPU objects are released while the rig's device still exists. TearDown also runs
        // after a skipped SetUp; `target` is null then and its reset does nothing.
        compositor.reset();
        target.reset();
        pool = TemporaryTexturePool();
        zvk::release_presentation_captures();
    }

    /// The CPU's image and its mask: `changed` pixels written over the clean image.
    void writeEntry(const std::vector<std::uint16_t>& pixels, const std::vector<std::uint8_t>& changed) {
        // Sized by the entry, whose rows need not be 320 long: the source index steps by `width`,
        // the destination by `entry->width`. Texels outside the image stay zero, in the mask too,
        // and so count as not written by the CPU.
        std::vector<std::uint8_t> colour(std::size_t{entry->width} * entry->height * 4, 0);
        std::vector<std::uint8_t> mask(std::size_t{entry->width} * entry->height, 0);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t at = std::size_t{y} * entry->width + x;
                const auto c = rgba8(pixels[y * width + x]);
                std::memcpy(&colour[at * 4], c.data(), 4);
                mask[at] = changed[y * width + x];
            }
        writeTextureBytes(*device, *worker, entry->changeTexture.get(), colorTargetFormat(false), 4, entry->width,
                          entry->height, colour.data(), rhi::RenderTextureLayout::SHADER_READ);
        writeTextureBytes(*device, *worker, entry->changeMask.get(), rhi::RenderFormat::R8_UINT, 1, entry->width,
                          entry->height, mask.data(), rhi::RenderTextureLayout::SHADER_READ);
    }

    /// The CPU's image `cpu` with a white column at x 20, rows 100 to 109, over the clean image.
    void writeWhiteColumn(std::vector<std::uint16_t> cpu) {
        std::vector<std::uint8_t> changed(width * height, 0);
        for (std::uint32_t y = 100; y < 110; ++y) {
            cpu[y * width + 20] = white;
            changed[y * width + 20] = 1;
        }
        writeEntry(cpu, changed);
    }

    /// One composite of the CPU image into the target at game frame `frame`, weight 0.5.
    void compositeHalfway(std::uint64_t frame) {
        // A fresh context for each call, so no rain or reticle pair kept from an earlier frame is
        // used.
        OverlayPresentContext context;
        const WorkerCommandScope scope(*worker);
        compositor->beginFrame();
        compositor->composite(*worker, *library, context, {target.get(), frame, 0.5f, true}, *entry, image);
    }

    /// A rain draw of one streak at column `x`, rows 100 to 109, diffed against `before`.
    void publishStreak(std::uint64_t frame, std::uint32_t x, float position, const std::vector<std::uint16_t>& before) {
        auto rain = std::make_shared<zvk::rain::ProjectedRain>();
        rain->frame = frame;
        rain->image = image;
        rain->drop_table = 0x80200000;
        rain->drop_count = 1;
        // The drop has id 0 in every frame, which is what matches it between two captures. Its
        // position travels as the bits of a float, and the zero low byte of the colour is the
        // alpha code for fully opaque.
        rain->strokes.push_back({0, x, 100, x, 109, 0xF8F8F800u, {std::bit_cast<std::uint32_t>(position), 0, 0}});
        std::vector<std::uint16_t> host(before.size()), now(before.size());
        // The captured images hold neighbouring 16-bit pixels swapped, so pixel i lies at i ^ 1:
        // column 10 is stored at 11 and column 11 at 10. The streak below is written with the same
        // swap, or its changes would land one column off.
        for (std::size_t i = 0; i < before.size(); ++i) host[i ^ 1] = before[i];
        now = host;
        for (std::uint32_t y = 100; y < 110; ++y) now[(y * width + x) ^ 1] = white;
        ASSERT_TRUE(zvk::publish_rain_history(std::move(rain), host.data(), now.data()));
    }

    std::array<std::uint8_t, 4> pixelAt(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

    TemporaryTexturePool pool;
    TemporaryTexture* entry = nullptr;
    std::unique_ptr<RenderTarget> target;
    std::unique_ptr<OverlayCompositor> compositor = std::make_unique<OverlayCompositor>(rhi::RenderShaderFormat::SPIRV);
};

TEST_F(OverlayCompositorGpu, TheStreakIsRestoredAtItsGameFramePositionAndDrawnHalfwayBetweenTheFrames) {
    // The clean image the frame submission kept is black, so what lay under the streak (green,
    // drawn by the CPU before the rain) is the CPU's and is put back.
    const std::vector<std::uint16_t> clean(width * height, black);
    std::vector<std::uint16_t> host(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) host[i ^ 1] = clean[i];
    zvk::store_frame_image(image, 40, host.data());
    const std::vector<std::uint16_t> under(width * height, green);
    // The drop goes from column 10 to 20 and its position moves by 10, so at weight 0.5 the streak
    // belongs at 10 + 0.5 * 10 = 15. As the only matched drop it sets the median movement itself
    // and cannot stray from it.
    publishStreak(40, 10, 0.0f, under);
    publishStreak(41, 20, 10.0f, under);

    writeWhiteColumn(under);
    compositeHalfway(41);
    EXPECT_EQ(compositor->interpolatedDrops(), 1u);
    const std::vector<std::uint8_t> shown = readRGBA8(target->texture.get(), width, height);
    const std::array<std::uint8_t, 4> blue{0, 0, 255, 255};
    for (std::uint32_t y = 100; y < 110; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixelAt(shown, 20, y), rgba8(green)) << "the game frame's streak gives back what lay under it";
        EXPECT_EQ(pixelAt(shown, 15, y), rgba8(white)) << "the streak halfway between the frames";
        // Column 10 is the streak's place in the previous frame only. The CPU image of frame 41
        // marks no change there, so there is nothing to restore.
        EXPECT_EQ(pixelAt(shown, 10, y), blue);
    }
    EXPECT_EQ(pixelAt(shown, 15, 99), blue);
    EXPECT_EQ(pixelAt(shown, 200, 50), blue) << "pixels the CPU did not write stay the frame's";
}

TEST_F(OverlayCompositorGpu, AReticlePointIsRestoredAndDrawnAlongItsLine) {
    // A line that moves 4 pixels right each frame: its point at (50, 50) goes halfway to (52, 50).
    const auto frame = [](std::uint64_t number, std::int32_t x, std::int32_t next) {
        auto made = std::make_shared<zvk::reticle::Frame>();
        made->frame = number;
        made->image = image;
        zvk::reticle::ReticleLine line;
        line.x0 = x;
        line.y0 = 50;
        line.successor_x = next;
        line.successor_y = 50;
        line.has_successor = 1;
        // The point's colour packs three 5-bit components, so 0x1F1F1F is white. `changes`
        // separately names the pixel to restore, with green under the white.
        line.pixels.push_back({50 * 320 + x, 0x1F1F1F, green, white});
        made->lines.push_back(std::move(line));
        made->changes.push_back({static_cast<std::uint32_t>(50 * 320 + x), green, white, 0});
        zvk::PresentationPayloadSlots& slots = zvk::presentation_payload_slots();
        std::lock_guard lock(slots.mutex);
        // Eight slots are reused in turn: the count picks the slot and grows after the write, both
        // under the mutex.
        slots.frames[slots.publish_count & 7] = std::move(made);
        slots.publish_count += 1;
    };
    frame(60, 46, 50);
    // Frame 60's line ends where frame 61's starts, so the two describe the same line. At weight
    // 0.5 the point goes to 50 + 0.5 * (54 - 50) = 52.
    frame(61, 50, 54);
    std::vector<std::uint16_t> cpu(width * height, green);
    std::vector<std::uint8_t> changed(width * height, 0);
    cpu[50 * width + 50] = white;
    changed[50 * width + 50] = 1;
    writeEntry(cpu, changed);
    compositeHalfway(61);
    // The fixture's SetUp and TearDown do not make this call, so frames 60 and 61 are removed here
    // before another test runs.
    zvk::clear_presentation_payload_slots();
    const std::vector<std::uint8_t> shown = readRGBA8(target->texture.get(), width, height);
    EXPECT_EQ(pixelAt(shown, 50, 50), rgba8(green));
    // The brush writes its colour with alpha 0.
    EXPECT_EQ(pixelAt(shown, 52, 50), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(pixelAt(shown, 51, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

// SetUp released the captures and none is published, so no rain pair is found for frame 41 and the
// plain copy runs. It writes only masked pixels: column 20 shows the CPU's white instead of
// restored green, and column 15 keeps the frame's blue although the CPU image is green there.
TEST_F(OverlayCompositorGpu, WithoutARainPairTheCpuImageIsCopiedAsItIs) {
    writeWhiteColumn(std::vector<std::uint16_t>(width * height, green));
    compositeHalfway(41);
    const std::vector<std::uint8_t> shown = readRGBA8(target->texture.get(), width, height);
    EXPECT_EQ(pixelAt(shown, 20, 105), rgba8(white));
    EXPECT_EQ(pixelAt(shown, 15, 105), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

}  // namespace
}  // namespace Kiln
