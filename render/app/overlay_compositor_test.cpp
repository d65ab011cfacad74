/*
 * Checks, without a GPU device, how the mask and the reticle points are built and which captures
 * are paired. Made-up rain and reticle frames either go through the shared stores, to be looked up
 * again by image address and frame id, or are handed straight to the mask builder as a pair. The
 * results are read from the compositor's cells, brushes and drop count. The stores outlive a
 * single test, so the fixture empties them before and after each one, and a frame has to be
 * published before the lookup that expects it.
 */
#include "render/app/overlay_compositor.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace Kiln {
namespace {

constexpr std::uint32_t image = 0x000A0000;

/// Each test starts from empty stores and publishes made-up captures into them.
class OverlayCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        zvk::release_presentation_captures();
        zvk::clear_presentation_payload_slots();
        m_clean.assign(zvk::capture_image_pixels, 0);
    }
    void TearDown() override {
        zvk::release_presentation_captures();
        zvk::clear_presentation_payload_slots();
    }

    /// A rain draw of `frame` with the strokes given and one changed pixel per stroke start.
    void publishRain(std::uint64_t frame, std::vector<zvk::rain::RainStroke> strokes, std::uint32_t level = 3) {
        zvk::store_frame_image(image, frame, m_clean.data());
        auto rain = std::make_shared<zvk::rain::ProjectedRain>();
        rain->frame = frame;
        rain->image = image;
        rain->drop_table = 0x80200000;
        rain->drop_count = static_cast<std::uint32_t>(strokes.size());
        rain->level = level;
        rain->strokes = std::move(strokes);
        std::vector<std::uint16_t> now = m_clean;
        // Stored images hold neighbouring pixels swapped: a stroke starting at (10, 10) is pixel
        // 3210 and lies at 3211.
        for (const zvk::rain::RainStroke& stroke : rain->strokes) now[(stroke.y0 * 320 + stroke.x0) ^ 1] = 0xFFFF;
        ASSERT_TRUE(zvk::publish_rain_history(std::move(rain), m_clean.data(), now.data()));
    }

    std::vector<std::uint16_t> m_clean;
};

zvk::rain::RainStroke stroke(std::uint32_t id, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                             float x, float y = 0.0f) {
    // The ends say where the streak is drawn; the position, kept as float bits, is what tells how
    // far the drop moved compared with the others.
    return {id, x0, y0, x1, y1, 0xF800F800u, {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y), 0}};
}

/// A pair made directly, without the stores.
RainPair pairOf(std::vector<zvk::rain::RainStroke> before, std::vector<zvk::rain::RainStroke> after,
                std::vector<zvk::PixelChange> pixels = {{5, 0x0001, 0xFFFF, 1}}) {
    auto previous = std::make_shared<zvk::rain::ProjectedRain>();
    previous->frame = 10;
    previous->strokes = std::move(before);
    auto current = std::make_shared<zvk::rain::ProjectedRain>();
    current->frame = 11;
    current->strokes = std::move(after);
    current->changes = std::move(pixels);
    return {RainFrame::from(previous), RainFrame::from(current)};
}

std::uint32_t paintAt(const OverlayCompositor& compositor, std::uint32_t x, std::uint32_t y) {
    return compositor.cells()[y * 320 + x].paint;
}

/// A reticle frame of one line at (x, y) moving to its successor, with one point and one pixel.
std::shared_ptr<zvk::reticle::Frame> reticleFrame(std::uint64_t frame, std::int32_t x, std::int32_t y,
                                                  std::int32_t nextX, std::int32_t nextY, std::uint32_t pixel) {
    auto made = std::make_shared<zvk::reticle::Frame>();
    made->frame = frame;
    made->image = image;
    zvk::reticle::ReticleLine line;
    line.target = 0x80300000;
    line.x0 = x;
    line.y0 = y;
    line.successor_x = nextX;
    line.successor_y = nextY;
    line.has_successor = 1;
    line.pixels.push_back({static_cast<std::int32_t>(y * 320 + x), 0x1F0000, 0x0001, 0xF801});
    made->lines.push_back(std::move(line));
    // `pixel` is independent of (x, y): the line's point is what moves, the change record is what
    // gets restored, so a test can make the record clash with the rain while the line stays valid.
    made->changes.push_back({pixel, 0x0001, 0xF801, 1});
    return made;
}

/// A made-up reticle frame into the next payload slot, as the native reticle capture publishes it.
void putReticle(std::shared_ptr<const zvk::reticle::Frame> frame) {
    zvk::PresentationPayloadSlots& slots = zvk::presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    slots.frames[slots.publish_count & 7] = std::move(frame);
    slots.publish_count += 1;
}

TEST_F(OverlayCompositorTest, WeightOneWithAMovingReticleAndNoRainDrawsOnlyTheBrushes) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    OverlayPresentContext context;
    putReticle(reticleFrame(20, 10, 10, 10, 10, 10 * 320 + 10));
    putReticle(reticleFrame(21, 10, 10, 14, 12, 10 * 320 + 10));
    // At weight 1 the point covers its whole way to the successor, from (10, 10) to (14, 12), and
    // no rain pair is asked for.
    const OverlayCompositor::MaskOutcome outcome = compositor.prepareMask(context, image, 21, 1.0f);
    EXPECT_TRUE(outcome.built);
    EXPECT_TRUE(outcome.moved);
    EXPECT_EQ(compositor.interpolatedDrops(), 0u);  // no drop pass
    ASSERT_EQ(compositor.brushes().size(), 1u);
    EXPECT_EQ(compositor.brushes()[0].originX, 14.0f);
    EXPECT_EQ(compositor.brushes()[0].originY, 12.0f);
    EXPECT_EQ(compositor.brushes()[0].rgb, 0x1F0000u);
}

TEST_F(OverlayCompositorTest, WeightOneWithRainFails) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    const RainPair rain = pairOf({stroke(1, 10, 10, 10, 14, 0.0f)}, {stroke(1, 12, 10, 12, 14, 2.0f)});
    EXPECT_TRUE(compositor.buildRainMask(rain, 0.5f, nullptr));
    // Weight 1 with a rain pair is refused, with or without reticle pixels, so a caller has to
    // pass an empty pair there, as prepareMask does.
    EXPECT_FALSE(compositor.buildRainMask(rain, 1.0f, nullptr));
    const std::vector<zvk::PixelChange> reticle = {{100, 0, 1, 0}};
    EXPECT_FALSE(compositor.buildRainMask(rain, 1.0f, &reticle));
    EXPECT_FALSE(compositor.buildRainMask({}, 0.5f, nullptr));  // nothing at all
}

TEST_F(OverlayCompositorTest, StrayDropsAreDrawnWhereTheyAreOnlyBesideAnInterpolatedOne) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    // Drop 1 moves 2 to the right like the median; drop 2 is new; drop 3 moves 9 (off the median).
    const std::vector<zvk::rain::RainStroke> before = {stroke(1, 10, 10, 10, 12, 0.0f), stroke(3, 50, 10, 50, 12, 0.0f)};
    const std::vector<zvk::rain::RainStroke> after = {stroke(1, 12, 10, 12, 12, 2.0f), stroke(2, 30, 20, 30, 22, 0.0f),
                                                      stroke(3, 59, 10, 59, 12, 2.0f + 9.0f), stroke(4, 70, 10, 70, 12, 2.0f)};
    std::vector<zvk::rain::RainStroke> previous = before;
    // Drop 4 moves 2 as well, so the matched movements are 2, 11 and 2 and their median is 2.
    // Drops 1 and 3 alone would give just 2 and 11, with no majority to make drop 3 the stray.
    previous.push_back(stroke(4, 68, 10, 68, 12, 0.0f));
    ASSERT_TRUE(compositor.buildRainMask(pairOf(previous, after), 0.5f, nullptr));
    EXPECT_EQ(compositor.interpolatedDrops(), 2u);
    EXPECT_NE(paintAt(compositor, 11, 11), 0u);  // halfway
    EXPECT_EQ(paintAt(compositor, 12, 11), 0u);
    EXPECT_NE(paintAt(compositor, 30, 21), 0u);  // unmatched: where it is
    EXPECT_NE(paintAt(compositor, 59, 11), 0u);  // off the median: where it is

    // Without an interpolated drop the strays are not drawn either.
    OverlayCompositor alone(rhi::RenderShaderFormat::SPIRV);
    // Ids 3 and 2 do not match, so no drop is interpolated. The mask then fails as a whole, and
    // even the pair's default change at pixel 5 leaves no touched cell.
    EXPECT_FALSE(alone.buildRainMask(pairOf({stroke(3, 50, 10, 50, 12, 0.0f)}, {stroke(2, 30, 20, 30, 22, 0.0f)}), 0.5f,
                                     nullptr));
    EXPECT_EQ(paintAt(alone, 30, 21), 0u);
    EXPECT_EQ(alone.touchedCount(), 0u);
}

TEST_F(OverlayCompositorTest, AStreakWhoseInterpolatedEndLiesAtTheImageEdgeIsNotDrawn) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    // The second drop's end goes from 310 to 330 (the game clipped it); halfway is x = 320.
    const RainPair rain = pairOf({stroke(1, 10, 10, 10, 12, 0.0f), stroke(2, 300, 50, 310, 50, 0.0f)},
                                 {stroke(1, 12, 10, 12, 12, 0.0f), stroke(2, 300, 50, 330, 50, 0.0f)});
    ASSERT_TRUE(compositor.buildRainMask(rain, 0.5f, nullptr));
    // The second drop still counts as interpolated although its end, 310 + 0.5 * 20 = 320, is one
    // past the last column. Its whole streak is left out instead of being cut at the edge, and the
    // first drop is drawn as usual.
    EXPECT_EQ(compositor.interpolatedDrops(), 2u);
    for (std::uint32_t x = 300; x < 320; ++x) EXPECT_EQ(paintAt(compositor, x, 50), 0u) << x;
    EXPECT_NE(paintAt(compositor, 11, 11), 0u);
}

TEST_F(OverlayCompositorTest, PlottedAlphaFollowsTheColoursAlphaCode) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    struct Case {
        std::uint32_t code;
        std::uint32_t alpha;
    };
    // The expected alpha is 256 >> code, held to 255: code 2 gives 64, code 8 gives 1, and code 0
    // would give 256.
    for (const Case c : {Case{0, 255}, Case{1, 128}, Case{2, 64}, Case{8, 1}}) {
        SCOPED_TRACE(c.code);
        const std::vector<zvk::PixelChange> none;  // resets the cells
        // A reticle list that is empty but not null builds an empty mask and returns true, where
        // null with no rain returns false. It has to run before each plot, which writes straight
        // into the cells; the previous code's paint would otherwise remain.
        ASSERT_TRUE(compositor.buildRainMask({}, 0.5f, &none));
        compositor.plotRain(3, 4, 0xFFFFFF00u | c.code);
        EXPECT_EQ(paintAt(compositor, 3, 4) & 0xFFu, c.alpha);
    }
    // White at full alpha expands each 5-bit channel to 255.
    compositor.plotRain(5, 5, 0xF8F8F800u);
    EXPECT_EQ(paintAt(compositor, 5, 5), 0xFFFFFFFFu);
}

TEST_F(OverlayCompositorTest, RainAcrossARainBreakOrMoreThanSixFramesApartIsNotPaired) {
    const auto drops = [] { return std::vector<zvk::rain::RainStroke>{stroke(1, 10, 10, 10, 12, 0.0f)}; };
    publishRain(100, drops());
    publishRain(103, drops());
    EXPECT_NE(rainFramePair(image, 104).current, nullptr);
    EXPECT_EQ(rainFramePair(image, 104).current->frame(), 103u);
    EXPECT_EQ(rainFramePair(image, 104).previous->frame(), 100u);
    EXPECT_EQ(rainFramePair(image, 110).current, nullptr);  // the newest is 7 frames old
    // 0x25800 is 153,600 bytes, one 320 x 240 image of 16-bit pixels, so this asks for the
    // neighbouring image.
    EXPECT_EQ(rainFramePair(image + 0x25800, 104).current, nullptr);

    zvk::record_rain_fade(101);
    // The fade at 101 falls between the older frame 100 and the displayed 104. The whole pair
    // comes back empty, the current frame included.
    EXPECT_EQ(rainFramePair(image, 104).current, nullptr);

    SetUp();
    publishRain(100, drops());
    publishRain(107, drops());
    EXPECT_EQ(rainFramePair(image, 107).current, nullptr);  // 7 apart

    SetUp();
    publishRain(100, drops(), 3);
    publishRain(102, drops(), 4);  // another level
    EXPECT_EQ(rainFramePair(image, 102).current, nullptr);
}

TEST_F(OverlayCompositorTest, RainInterpolationOffKeepsTheReticle) {
    const auto drops = [] { return std::vector<zvk::rain::RainStroke>{stroke(1, 10, 10, 10, 12, 0.0f)}; };
    publishRain(200, drops());
    publishRain(201, {stroke(1, 12, 10, 12, 12, 2.0f)});
    putReticle(reticleFrame(200, 40, 40, 42, 40, 40 * 320 + 40));
    putReticle(reticleFrame(201, 42, 40, 44, 40, 40 * 320 + 42));
    // Left at the constructor's setting, so the drop count expected below depends on
    // `ZVK_DIAGNOSTIC_RAIN_INTERPOLATION` not turning rain off in the test's environment.
    OverlayCompositor on(rhi::RenderShaderFormat::SPIRV);
    OverlayPresentContext onContext;
    const OverlayCompositor::MaskOutcome withRain = on.prepareMask(onContext, image, 201, 0.5f);
    EXPECT_TRUE(withRain.built);
    EXPECT_TRUE(withRain.moved);
    EXPECT_EQ(on.interpolatedDrops(), 1u);

    OverlayCompositor off(rhi::RenderShaderFormat::SPIRV);
    off.setRainInterpolation(false);
    OverlayPresentContext offContext;
    const OverlayCompositor::MaskOutcome without = off.prepareMask(offContext, image, 201, 0.5f);
    EXPECT_TRUE(without.built);
    EXPECT_TRUE(without.moved);
    EXPECT_EQ(off.interpolatedDrops(), 0u);
    EXPECT_EQ(paintAt(off, 11, 11), 0u);
}

TEST_F(OverlayCompositorTest, AnInconsistentOverlapFailsAndTheRetryWithoutTheReticleKeepsTheRain) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    // The rain painted pixel 5 from 0x0001 to 0xFFFF; the reticle claims it went 0x0002 -> 0x0003.
    const RainPair rain = pairOf({stroke(1, 10, 10, 10, 12, 0.0f)}, {stroke(1, 12, 10, 12, 12, 2.0f)});
    const std::vector<zvk::PixelChange> disagreeing = {{5, 0x0002, 0x0003, 0}};
    EXPECT_FALSE(compositor.buildRainMask(rain, 0.5f, &disagreeing));
    // The reticle's under colour equals what the rain painted, so the two records chain: the cell
    // keeps the rain's under colour 0x0001 in its low half and the reticle's 0x1234 in its high
    // half.
    const std::vector<zvk::PixelChange> over = {{5, 0xFFFF, 0x1234, 0}};  // drawn over the rain
    ASSERT_TRUE(compositor.buildRainMask(rain, 0.5f, &over));
    EXPECT_EQ(compositor.cells()[5].pair, 0x12340001u);

    // Through the stores: the reticle claims the pixel the current rain stroke starts at.
    publishRain(10, {stroke(1, 10, 10, 10, 12, 0.0f)});
    publishRain(11, {stroke(1, 12, 10, 12, 12, 2.0f)});
    putReticle(reticleFrame(10, 10, 10, 12, 10, 5));
    auto current = reticleFrame(11, 12, 10, 14, 10, 5);
    // Pixel 3212 is where the current stroke starts. The rain has it going from 0 to 0xFFFF, which
    // the reticle's 0x0002 to 0x0003 cannot join. The record is replaced before publishing, as the
    // slot takes the frame as const.
    current->changes = {{10 * 320 + 12, 0x0002, 0x0003, 0}};
    putReticle(current);
    OverlayPresentContext context;
    const OverlayCompositor::MaskOutcome outcome = compositor.prepareMask(context, image, 11, 0.5f);
    EXPECT_TRUE(outcome.built);
    EXPECT_FALSE(outcome.moved);
    EXPECT_EQ(compositor.interpolatedDrops(), 1u);
}

TEST_F(OverlayCompositorTest, RecordIndicesPastTheImageChangeNothing) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    const RainPair rain = pairOf({stroke(1, 10, 10, 10, 12, 0.0f)}, {stroke(1, 12, 10, 12, 12, 2.0f)},
                                 {{76'800, 1, 2, 0}, {0xFFFFFFFFu, 1, 2, 0}, {5, 1, 2, 0}});
    const std::vector<zvk::PixelChange> reticle = {{76'800, 3, 4, 0}, {80'000, 3, 4, 0}};
    // 76,800 is 320 * 240, the first index past the image. Such records are skipped one by one and
    // do not fail the mask.
    ASSERT_TRUE(compositor.buildRainMask(rain, 0.5f, &reticle));
    std::size_t written = 0;
    // Streak cells carry paint but leave `pair` at 0, so this counts change records only.
    for (const OverlayCell& cell : compositor.cells()) written += cell.pair != 0 ? 1 : 0;
    EXPECT_EQ(written, 1u);  // pixel 5 only
}

TEST_F(OverlayCompositorTest, TheMaskIsResetWhereItWasWritten) {
    OverlayCompositor compositor(rhi::RenderShaderFormat::SPIRV);
    ASSERT_TRUE(compositor.buildRainMask(pairOf({stroke(1, 10, 10, 10, 12, 0.0f)}, {stroke(1, 12, 10, 12, 12, 2.0f)}),
                                         0.5f, nullptr));
    EXPECT_GT(compositor.touchedCount(), 0u);
    const std::vector<zvk::PixelChange> one = {{7, 1, 2, 0}};
    // The cells are reused between builds, so the second build has to clear what the first one
    // touched: its streak at column 11 and its change at pixel 5. Pixel 7 is then the only touched
    // cell.
    ASSERT_TRUE(compositor.buildRainMask({}, 0.5f, &one));
    EXPECT_EQ(compositor.touchedCount(), 1u);
    EXPECT_EQ(paintAt(compositor, 11, 11), 0u);
    EXPECT_EQ(compositor.cells()[5].pair, 0u);
}

}  // namespace
}  // namespace Kiln
