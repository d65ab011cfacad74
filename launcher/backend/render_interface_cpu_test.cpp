/*
 * Draws small scenes through RenderInterface_Cpu and compares pixels, counters and handle counts
 * with values worked out by hand. A scene runs as one frame: the fixture sets the viewport, begins
 * the frame, runs the test's drawing lambda and ends the frame into a new image, which it returns.
 * The renderer lives as long as the test, so layers, textures, filters and counters carry over
 * from one frame to the next, and several tests rely on that. Geometry made through the fixture's
 * helper is released at tear-down; textures, filters and shaders are released by the test that
 * made them.
 */
#include "launcher/backend/internal/effects.h"
#include "launcher/backend/testing/backend_test_support.h"

#include <cmath>
#include <functional>

namespace zvk::launcher {
namespace {

using testing::CompileRect;
using testing::Pixel;

// Colours are premultiplied: the colour channels are already scaled by alpha, so a
// half-transparent red is {128, 0, 0, 128}, not {255, 0, 0, 128}.
constexpr Rml::ColourbPremultiplied red{255, 0, 0, 255};
constexpr Rml::ColourbPremultiplied white{255, 255, 255, 255};

class CpuRenderTest : public Rml::testing::UiTest {
protected:
    // One frame of the given size over a transparent target.
    CpuImage Frame(int width, int height, const std::function<void()>& draw) {
        render.SetViewport(width, height);
        render.BeginFrame();
        // Expectations inside the lambda see the renderer in the middle of the frame, with its
        // current scissor, stencil and layers. Pixels can be checked only on the returned image,
        // since the target does not exist until the drawing is over.
        draw();
        CpuImage target(width, height);
        render.EndFrame(target);
        return target;
    }
    Rml::CompiledGeometryHandle Rect(float x, float y, float w, float h, Rml::ColourbPremultiplied colour = red) {
        const Rml::CompiledGeometryHandle geometry = CompileRect(render, x, y, w, h, colour);
        // The handle is remembered for TearDown, so a test must not release a rectangle from here
        // itself. Calling this inside a drawing lambda is fine, as the list outlives the frame.
        m_geometry.push_back(geometry);
        return geometry;
    }
    void TearDown() override {
        // The handles go back while the renderer is still alive and before the base class tears
        // down its own part.
        for (const auto geometry : m_geometry) render.ReleaseGeometry(geometry);
        UiTest::TearDown();
    }

    RenderInterface_Cpu render;

private:
    std::vector<Rml::CompiledGeometryHandle> m_geometry;
};

TEST_F(CpuRenderTest, TheViewportMapsPixelsOntoTheTargetFromItsTopLeftCorner) {
    const CpuImage frame = Frame(800, 600, [&] {
        render.SetTransform(nullptr);
        // One pixel at the exact middle of the viewport; its four neighbours are checked below, so
        // a shift by a single pixel in either direction shows. The white pixel in the corner tells
        // a flipped picture from an upright one, which the middle alone would hardly do.
        render.RenderGeometry(Rect(400, 300, 1, 1), {}, 0);
        render.RenderGeometry(Rect(0, 0, 1, 1, white), {}, 0);
    });
    EXPECT_EQ(frame.At(400, 300), (Pixel{255, 0, 0, 255}));
    for (const auto& [x, y] : {std::pair{399, 300}, {401, 300}, {400, 299}, {400, 301}}) EXPECT_EQ(frame.At(x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
    EXPECT_EQ(frame.At(0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(frame.At(1, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(frame.At(799, 599), (Pixel{0, 0, 0, 0}));
}

TEST_F(CpuRenderTest, TranslationAndTransformMoveGeometry) {
    const Rml::CompiledGeometryHandle square = Rect(0, 0, 10, 10);
    const CpuImage frame = Frame(100, 100, [&] {
        // The 10 x 10 square lands on x 20 to 30 and y 30 to 40. The right edge is exclusive, so
        // pixel 29 is the last one drawn and pixel 30 stays empty.
        render.RenderGeometry(square, {20, 30}, 0);
        // Rotated by 90 degrees about the origin, then moved right: x' = -y + 60, y' = x.
        Rml::Matrix4f rotate{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 60, 0, 0, 1}};
        render.SetTransform(&rotate);
        // This lands left of the target, x from -20 to -10, so it must leave no trace in the
        // image.
        render.RenderGeometry(square, {0, 70}, 0);  // covers x in (60 - 80, 60 - 70), y in (0, 10)
        render.SetTransform(nullptr);
    });
    EXPECT_EQ(frame.At(25, 35), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.At(19, 35), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(frame.At(30, 35), (Pixel{0, 0, 0, 0}));
    const CpuImage moved = Frame(100, 100, [&] {
        // The sixteen numbers are four columns: the first sends x to y, the second sends y to -x,
        // and the last holds the move by 60.
        Rml::Matrix4f rotate{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 60, 0, 0, 1}};
        render.SetTransform(&rotate);
        render.RenderGeometry(square, {0, 5}, 0);  // y in 5..15 becomes x in 45..55; x in 0..10 stays y in 0..10
    });
    EXPECT_EQ(moved.At(50, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(moved.At(44, 5), (Pixel{0, 0, 0, 0}));
    // This pixel tells the order of the two steps. The translation comes first, giving x 45 to 55
    // and y 0 to 10. With the transform first the square would cover x 50 to 60 and y 5 to 15, and
    // this pixel would be red.
    EXPECT_EQ(moved.At(50, 10), (Pixel{0, 0, 0, 0}));
}

TEST_F(CpuRenderTest, EdgesSharedByTwoTrianglesAreDrawnOnceAndHalfCoverageFollowsTheTopLeftRule) {
    // Two half-transparent triangles of one quad: a pixel on the diagonal would show darker if
    // it were drawn twice.
    const Rml::ColourbPremultiplied half{128, 0, 0, 128};
    const CpuImage frame = Frame(16, 16, [&] {
        render.RenderGeometry(Rect(2, 2, 8, 8, half), {}, 0);
        // The rectangle runs from 10.5 to 13.5, so the centres of pixels 10 and 13 lie exactly on
        // its left and right edges. Counting the left one and not the right one keeps the drawn
        // width at three pixels: 10, 11 and 12.
        render.RenderGeometry(Rect(10.5f, 2, 3, 3, half), {}, 0);  // pixel centres at 10.5 lie on its left edge: covered
    });
    // Blending the same half red twice would give 128 + 128 x 127 / 255, about 192, instead of
    // 128.
    for (int i = 2; i < 10; ++i) EXPECT_EQ(frame.At(i, i), (Pixel{128, 0, 0, 128})) << i;
    EXPECT_EQ(frame.At(10, 2), (Pixel{128, 0, 0, 128}));
    EXPECT_EQ(frame.At(13, 2), (Pixel{0, 0, 0, 0})) << "a right edge through the centre is not";
}

TEST_F(CpuRenderTest, TheTransformConstantsAreWrittenOnlyWhenTheyChange) {
    const Rml::CompiledGeometryHandle square = Rect(0, 0, 4, 4);
    Frame(32, 32, [&] {
        render.RenderGeometry(square, {1, 1}, 0);
        // The first draw has already bound the program and written its constants; the reset leaves
        // just the cost of the repeated draws to count.
        render.ResetCounters();
        render.RenderGeometry(square, {1, 1}, 0);
        render.RenderGeometry(square, {1, 1}, 0);
        EXPECT_EQ(render.GetCounters().shared_constant_writes, 0);
        EXPECT_EQ(render.GetCounters().program_binds, 0) << "the colour program stays bound";
        // A new translation costs one write at its first draw, and the second draw with the same
        // values adds none.
        render.RenderGeometry(square, {2, 1}, 0);
        render.RenderGeometry(square, {2, 1}, 0);
        EXPECT_EQ(render.GetCounters().shared_constant_writes, 1);
        // Setting the transform counts as a change even though this test has set no other one, so
        // the next draw writes again with an unchanged translation.
        render.SetTransform(nullptr);
        render.RenderGeometry(square, {2, 1}, 0);
        EXPECT_EQ(render.GetCounters().shared_constant_writes, 2);
        // Two draws at {1, 1}, two at {2, 1} and the one after SetTransform; the draw before the
        // reset is not counted.
        EXPECT_EQ(render.GetCounters().draws, 5);
    });
}

TEST_F(CpuRenderTest, TheScissorIsClampedToTheViewportAndAnInvalidOneSwitchesTheTestOff) {
    const Rml::CompiledGeometryHandle everything = Rect(0, 0, 100, 100);
    const CpuImage frame = Frame(80, 60, [&] {
        render.EnableScissorRegion(true);
        // Rectangles are given as left, top, right, bottom. The negative corner is pulled up to 0,
        // 0 and the far corner down to 80, 60.
        render.SetScissorRegion({-10, -5, 900, 700});
        EXPECT_EQ(render.GetAppliedScissor(), (Rml::Rectanglei{0, 0, 80, 60}));
        render.SetScissorRegion({10, 20, 14, 22});
        EXPECT_EQ(render.GetAppliedScissor(), (Rml::Rectanglei{10, 20, 14, 22}));
        // The only draw of the frame, made while the scissor is 4 x 2 pixels, so the image shows
        // exactly that region.
        render.RenderGeometry(everything, {}, 0);
        render.ResetCounters();
        render.SetScissorRegion({10, 20, 14, 22});
        EXPECT_EQ(render.GetCounters().scissor_sets + render.GetCounters().rasterizer_binds, 0) << "an unchanged scissor is not set again";
        // The right and bottom lie before the left and top, so the region is invalid. The test is
        // switched off rather than left at the old region, at the cost of one rasterizer bind.
        render.SetScissorRegion({5, 5, 4, 4});
        EXPECT_EQ(render.GetAppliedScissor(), std::nullopt);
        EXPECT_EQ(render.GetCounters().rasterizer_binds, 1);
        // A valid region is set again first, so that the expectation after the next call shows
        // EnableScissorRegion(false) removing it.
        render.SetScissorRegion({10, 20, 14, 22});
        render.EnableScissorRegion(false);
        EXPECT_EQ(render.GetAppliedScissor(), std::nullopt);
    });
    int drawn = 0;
    for (int y = 0; y < 60; ++y) {
        // Counts pixels with any alpha over the whole target, which also catches drawing far away
        // from the scissor.
        for (int x = 0; x < 80; ++x) drawn += frame.At(x, y)[3] != 0;
    }
    EXPECT_EQ(drawn, 4 * 2);
    EXPECT_EQ(frame.At(10, 20)[0], 255);
    EXPECT_EQ(frame.At(13, 21)[0], 255);
}

TEST_F(CpuRenderTest, TheClipMaskCountsIntersectionsAndKeepsItsValueWhenSwitchedOff) {
    const Rml::CompiledGeometryHandle left = Rect(0, 0, 20, 10), right = Rect(10, 0, 20, 10), everything = Rect(0, 0, 40, 10, white);
    const CpuImage frame = Frame(40, 10, [&] {
        render.EnableClipMask(true);
        // Set writes 1 where the shape is, here x 0 to 20, and makes 1 the value to test for.
        render.RenderToClipMask(Rml::ClipMaskOperation::set, left, {});
        EXPECT_EQ(render.GetStencilTestValue(), 1u);
        // Intersect adds one under the second shape, x 10 to 30, and raises the tested value as
        // well. Only the overlap from 10 to 20 reaches 2; a pixel in just one of the shapes stays
        // at 1 and fails.
        render.RenderToClipMask(Rml::ClipMaskOperation::intersect, right, {});
        EXPECT_EQ(render.GetStencilTestValue(), 2u);
        EXPECT_TRUE(render.IsStencilTestOn());
        EXPECT_EQ(render.GetStencil(5, 5), 1);
        EXPECT_EQ(render.GetStencil(15, 5), 2);
        EXPECT_EQ(render.GetStencil(25, 5), 1);
        EXPECT_EQ(render.GetStencil(35, 5), 0);
        render.RenderGeometry(everything, {}, 0);
        render.EnableClipMask(false);
        EXPECT_FALSE(render.IsStencilTestOn());
        EXPECT_EQ(render.GetStencilTestValue(), 2u);
        render.EnableClipMask(true);
        EXPECT_TRUE(render.IsStencilTestOn()) << "switched on again with the kept value";
        // The inverse of a shape: everything outside it passes.
        render.RenderToClipMask(Rml::ClipMaskOperation::set_inverse, left, {});
        // The shape is still written as 1, but the tested value is 0, so the pixels outside it are
        // the ones that pass.
        EXPECT_EQ(render.GetStencilTestValue(), 0u);
        EXPECT_EQ(render.GetStencil(5, 5), 1);
        EXPECT_EQ(render.GetStencil(15, 5), 1);
        EXPECT_EQ(render.GetStencil(25, 5), 0) << "set clears what was there";
        render.EnableClipMask(false);
    });
    // The mask drew no colour; the white rectangle only where both shapes were.
    EXPECT_EQ(frame.At(5, 5), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(frame.At(15, 5), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(frame.At(25, 5), (Pixel{0, 0, 0, 0}));
}

TEST_F(CpuRenderTest, TexturesAreSampledLinearlyWithWrappingAndMipLevels) {
    // A 2 x 1 texture of red and blue, drawn 1:1, stretched and shrunk.
    const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 0, 255, 255};
    // Two texels of four bytes each, which is the eight bytes a 2 x 1 size needs.
    const Rml::TextureHandle texture = render.GenerateTexture(texels, {2, 1});
    ASSERT_NE(texture, 0u);
    // The texture coordinates run from 0 to 1 across a rectangle, so its width sets the scale: 2
    // pixels for 1:1, 8 for four times as wide, 1 for half.
    const Rml::CompiledGeometryHandle exact = Rect(0, 0, 2, 1, white), stretched = Rect(0, 4, 8, 1, white), half = Rect(0, 8, 1, 1, white);
    const Rml::CompiledGeometryHandle tinted = Rect(0, 10, 2, 1, {0, 128, 0, 128});
    const CpuImage frame = Frame(16, 16, [&] {
        render.RenderGeometry(exact, {}, texture);
        render.RenderGeometry(stretched, {}, texture);
        render.RenderGeometry(half, {}, texture);
        render.RenderGeometry(tinted, {}, texture);
    });
    EXPECT_EQ(frame.At(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.At(1, 0), (Pixel{0, 0, 255, 255}));
    // Stretched 4x: pixel 0 samples at texel 0.125 - 0.5 = -0.375, 0.625 of the way from the
    // blue texel (wrapped round) to the red one.
    EXPECT_EQ(frame.At(0, 4), (Pixel{159, 0, 96, 255}));
    // Pixel 1 has its centre at texel 0.375 - 0.5 = -0.125, so red weighs 0.875: 223 red and 32
    // blue. Pixel 2 lies at 0.125 on the other side of the red texel's centre and gets the same
    // mix.
    EXPECT_EQ(frame.At(1, 4), (Pixel{223, 0, 32, 255}));
    EXPECT_EQ(frame.At(2, 4), (Pixel{223, 0, 32, 255}));
    EXPECT_EQ(frame.At(3, 4), (Pixel{159, 0, 96, 255}));
    // Here the sample is at 1.125 - 0.5 = 0.625, past the middle between the texels, so blue takes
    // the larger share.
    EXPECT_EQ(frame.At(4, 4), (Pixel{96, 0, 159, 255}));
    // Shrunk to one pixel: the next level, the mean of both.
    EXPECT_EQ(frame.At(0, 8), (Pixel{128, 0, 128, 255}));
    // The vertex colour multiplies the texture.
    EXPECT_EQ(frame.At(0, 10), (Pixel{0, 0, 0, 128}));
    render.ReleaseTexture(texture);
    // A 3 x 1 texture needs twelve bytes and the list has eight.
    EXPECT_EQ(render.GenerateTexture(texels, {3, 1}), 0u) << "bytes that do not fill the size";
    // An empty byte list alone is no reason for refusal, as the last test makes a 4 x 4 texture
    // from one; this size and the next are what is refused.
    EXPECT_EQ(render.GenerateTexture({}, {0, 4}), 0u);
    EXPECT_EQ(render.GenerateTexture({}, {16385, 1}), 0u);
}

TEST_F(CpuRenderTest, LayersAreReusedAndCompositedWithBlendOrReplace) {
    const Rml::CompiledGeometryHandle half = Rect(0, 0, 8, 8, {0, 0, 128, 128}), background = Rect(0, 0, 16, 8, red);
    const CpuImage frame = Frame(16, 8, [&] {
        // The base layer has handle 0, so pushed layers count up from 1.
        EXPECT_EQ(render.GetAllocatedLayers(), 1) << "the base layer";
        render.RenderGeometry(background, {}, 0);
        const Rml::LayerHandle a = render.PushLayer();
        const Rml::LayerHandle b = render.PushLayer();
        const Rml::LayerHandle c = render.PushLayer();
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 2u);
        EXPECT_EQ(c, 3u);
        // Two pops leave layer 1 on top, so the next push has to return 2 without creating
        // anything.
        render.PopLayer();
        render.PopLayer();
        const int created = render.GetCounters().layers_created;
        EXPECT_EQ(render.PushLayer(), 2u) << "the second pushed layer again";
        EXPECT_EQ(render.GetCounters().layers_created, created);
        EXPECT_EQ(render.GetAllocatedLayers(), 4);
        render.RenderGeometry(half, {}, 0);
        // Blended into the base layer, the half blue keeps 127 / 255 of the red below: 127 red,
        // 128 blue, and alpha 128 + 127 = 255.
        render.CompositeLayers(2, 0, Rml::BlendMode::blend, {});
        render.PopLayer();
        // Replace writes the layer's pixels as they are, transparency included.
        render.SetScissorRegion({8, 0, 16, 8});
        // Layer 1 was never drawn on. The scissor limits the replacement to x 8 to 16; without it
        // the left half would be wiped too.
        render.CompositeLayers(1, 0, Rml::BlendMode::replace, {});
        render.EnableScissorRegion(false);
        render.PopLayer();
    });
    EXPECT_EQ(frame.At(2, 2), (Pixel{127, 0, 128, 255})) << "half blue over red";
    EXPECT_EQ(frame.At(12, 2), (Pixel{0, 0, 0, 0})) << "replaced by the empty layer";
    // Four pushes met four pops, and once the frame has ended the base layer is not counted as in
    // use either.
    EXPECT_EQ(render.GetLayersInUse(), 0);
    Frame(16, 8, [&] { EXPECT_EQ(render.GetAllocatedLayers(), 4) << "kept while the size stays"; });
    Frame(17, 8, [&] { EXPECT_EQ(render.GetAllocatedLayers(), 1) << "a new size releases the layers"; });
}

TEST_F(CpuRenderTest, OpacityThenGreyscaleHalvesTheLayerThenTurnsItGrey) {
    Rml::CompiledFilterHandle opacity = render.CompileFilter("opacity", {{"value", 0.5f}});
    Rml::CompiledFilterHandle greyscale = render.CompileFilter("grayscale", {{"value", 1.0f}});
    const Rml::CompiledGeometryHandle square = Rect(0, 0, 4, 4, red);
    // Filters run in the order of the list, each on the result of the one before.
    const auto draw = [&](std::vector<Rml::CompiledFilterHandle> filters) {
        return Frame(8, 8, [&] {
            const Rml::LayerHandle layer = render.PushLayer();
            render.RenderGeometry(square, {}, 0);
            render.CompositeLayers(layer, 0, Rml::BlendMode::blend, filters);
            render.PopLayer();
        });
    };
    // 255 x 0.5 stores 128; grey is 0.2126 of that red: 27.2.
    EXPECT_EQ(draw({opacity, greyscale}).At(1, 1), (Pixel{27, 27, 27, 128}));
    EXPECT_EQ(draw({opacity}).At(1, 1), (Pixel{128, 0, 0, 128}));
    // Without the opacity step the grey is 0.2126 x 255 = 54.2 and the alpha stays full.
    EXPECT_EQ(draw({greyscale}).At(1, 1), (Pixel{54, 54, 54, 255}));
    EXPECT_EQ(draw({opacity, greyscale}).At(6, 6), (Pixel{0, 0, 0, 0}));
    const Rml::CompiledFilterHandle inverted = render.CompileFilter("invert", {{"value", 2}});
    EXPECT_EQ(draw({inverted}).At(1, 1), (Pixel{0, 255, 255, 255})) << "invert 2 acts as 1";
    for (const auto filter : {opacity, greyscale, inverted}) render.ReleaseFilter(filter);
    // The one handle left is the square, which TearDown releases.
    EXPECT_EQ(render.GetLiveHandles(), 1u);
}

// The alpha across row 32 from x 26 to 38 of a blurred white column at x 32.
std::vector<int> ColumnProfile(const CpuImage& frame) {
    // Thirteen values, with the column itself at index 6.
    std::vector<int> profile;
    for (int x = 26; x <= 38; ++x) profile.push_back(frame.At(x, 32)[3]);
    return profile;
}

TEST_F(CpuRenderTest, ABlurSpreadsByItsWeightsWithinTheScissorOnly) {
    const Rml::CompiledGeometryHandle column = Rect(32, 0, 1, 64, white), outside = Rect(60, 0, 4, 64, white);
    const auto blurred = [&](float sigma) {
        const Rml::CompiledFilterHandle blur = render.CompileFilter("blur", {{"sigma", sigma}});
        const CpuImage frame = Frame(64, 64, [&] {
            const Rml::LayerHandle layer = render.PushLayer();
            render.RenderGeometry(column, {}, 0);
            render.RenderGeometry(outside, {}, 0);
            // The scissor is set after both draws, so the layer holds both strips and just the
            // composite is limited to x below 48.
            render.SetScissorRegion({0, 0, 48, 64});
            render.CompositeLayers(layer, 0, Rml::BlendMode::blend, std::span(&blur, 1));
            render.EnableScissorRegion(false);
            render.PopLayer();
        });
        render.ReleaseFilter(blur);
        return frame;
    };
    // Level 0: the taps' weights, exactly, away from the window's top and bottom (the column is
    // uniform there, so the vertical pass leaves it as it was).
    const BlurPlan plan = PlanBlur(1.4f);
    const CpuImage frame = blurred(1.4f);
    std::vector<int> expected;
    for (int x = 26; x <= 38; ++x) {
        const int distance = std::abs(x - 32);
        // The weights are indexed by distance from the centre. For this sigma they reach three
        // pixels: x 35 takes the weight at index 3, and x 36 is already 0.
        expected.push_back(distance <= 3 ? static_cast<int>(std::lround(plan.weights[static_cast<std::size_t>(distance)] * 255.0f)) : 0);
    }
    EXPECT_EQ(ColumnProfile(frame), expected);
    EXPECT_EQ(frame.At(62, 32)[3], 0) << "outside the scissor nothing is composited";
    // Level 2 halves twice: the spread is wider and stays symmetric about the column's centre.
    const CpuImage wide = blurred(6.0f);
    const std::vector<int> profile = ColumnProfile(wide);
    // The ends are six pixels from the column, beyond the reach of the smaller blur. Their sum is
    // tested, so one of them may round to 0.
    EXPECT_GT(profile.front() + profile.back(), 0);
    EXPECT_LT(*std::max_element(profile.begin(), profile.end()), 128);
    int total = 0;
    // A row of the column held a single pixel of alpha 255, so the spread values must add up to
    // about that. The margin leaves room for rounding in many small values, and the sum stops
    // where the scissor does.
    for (int x = 0; x < 48; ++x) total += wide.At(x, 32)[3];
    EXPECT_NEAR(total, 255, 40) << "what the column had is spread, not lost";
}

TEST_F(CpuRenderTest, ADropShadowOfSigmaBelowOneHalfIsNotBlurred) {
    const Rml::CompiledGeometryHandle square = Rect(4, 4, 4, 4, white);
    const auto shadowed = [&](float sigma) {
        // The offset moves the square from x 4 to 8, y 4 to 8 onto x 10 to 14, y 6 to 10, clear of
        // the element.
        const Rml::CompiledFilterHandle shadow =
            render.CompileFilter("drop-shadow", {{"sigma", sigma}, {"color", Rml::Colourb{255, 0, 0, 255}}, {"offset", Rml::Vector2f{6, 2}}});
        const CpuImage frame = Frame(24, 16, [&] {
            const Rml::LayerHandle layer = render.PushLayer();
            render.RenderGeometry(square, {}, 0);
            render.SetScissorRegion({0, 0, 24, 16});
            // Leaves just the composite to count. The counter is read after the frame has
            // returned, so nothing may reset it in between.
            render.ResetCounters();
            render.CompositeLayers(layer, 0, Rml::BlendMode::blend, std::span(&shadow, 1));
            render.EnableScissorRegion(false);
            render.PopLayer();
        });
        render.ReleaseFilter(shadow);
        return frame;
    };
    const CpuImage sharp = shadowed(0.4f);
    EXPECT_EQ(render.GetCounters().effect_constant_writes, 1) << "the shadow's constants only, no blur passes";
    EXPECT_EQ(sharp.At(5, 5), (Pixel{255, 255, 255, 255})) << "the element over its shadow";
    EXPECT_EQ(sharp.At(12, 7), (Pixel{255, 0, 0, 255})) << "the shadow, 6 right and 2 down";
    // The last shadow pixel at the lower right; x 14 and y 10 are the first ones outside it.
    EXPECT_EQ(sharp.At(13, 9), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(sharp.At(14, 7), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(sharp.At(12, 10), (Pixel{0, 0, 0, 0}));
    const CpuImage soft = shadowed(2.0f);
    EXPECT_EQ(render.GetCounters().effect_constant_writes, 3) << "and the blur's two passes";
    // Empty in the sharp version, this pixel now gets some alpha, while the one inside the shadow
    // loses some.
    EXPECT_GT(soft.At(14, 7)[3], 0);
    EXPECT_LT(soft.At(12, 7)[3], 255);
}

TEST_F(CpuRenderTest, ALayerSavedAsATextureIsTheScissorsRegionUpright) {
    const Rml::CompiledGeometryHandle top = Rect(10, 20, 6, 3, red), bottom = Rect(10, 23, 6, 3, white);
    Rml::TextureHandle texture = 0;
    Frame(40, 40, [&] {
        render.PushLayer();
        render.RenderGeometry(top, {}, 0);
        render.RenderGeometry(bottom, {}, 0);
        // Setting a region switches the test on by itself. This one is 6 x 6 and takes in three
        // red rows above three white ones.
        render.SetScissorRegion({10, 20, 16, 26});
        texture = render.SaveLayerAsTexture();
        EXPECT_EQ(render.GetAppliedScissor(), (Rml::Rectanglei{10, 20, 16, 26})) << "the scissor comes back";
        render.EnableScissorRegion(false);
        render.PopLayer();
    });
    ASSERT_NE(texture, 0u);
    const CpuImage image = render.ReadTexture(texture);
    ASSERT_EQ(image.width, 6);
    ASSERT_EQ(image.height, 6);
    // Red in the first row shows that the image is upright; stored upside down it would begin with
    // white.
    EXPECT_EQ(image.At(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.At(5, 2), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.At(0, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(image.At(5, 5), (Pixel{255, 255, 255, 255}));
    render.ReleaseTexture(texture);
    // The scissor was switched off in the frame before and none is set here, so there is no region
    // to save.
    Frame(8, 8, [&] { EXPECT_EQ(render.SaveLayerAsTexture(), 0u) << "no scissor, no region"; });
}

TEST_F(CpuRenderTest, AMaskImageKeepsWhatItsAlphaCovers) {
    // The mask is black and covers the left half. The content under it stays white, so the mask's
    // alpha counts and its colour does not.
    const Rml::CompiledGeometryHandle mask = Rect(0, 0, 4, 8, {0, 0, 0, 255}), content = Rect(0, 0, 8, 8, white);
    Rml::CompiledFilterHandle masking = 0;
    const CpuImage frame = Frame(8, 8, [&] {
        render.PushLayer();
        render.RenderGeometry(mask, {}, 0);
        // The filter must hold its own copy of the layer. The next push reuses that layer and
        // fills it with white, so a filter reading the layer itself would let pixel (6, 1)
        // through.
        masking = render.SaveLayerAsMaskImage();
        render.PopLayer();
        const Rml::LayerHandle layer = render.PushLayer();
        render.RenderGeometry(content, {}, 0);
        render.CompositeLayers(layer, 0, Rml::BlendMode::blend, std::span(&masking, 1));
        render.PopLayer();
    });
    EXPECT_EQ(frame.At(1, 1), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(frame.At(6, 1), (Pixel{0, 0, 0, 0}));
    render.ReleaseFilter(masking);
}

TEST_F(CpuRenderTest, GradientsFollowTheirFunctionAndStops) {
    // Wraps a plain list of colours and positions in a Variant, the form in which the parameter
    // dictionary takes it.
    const auto stops = [](std::vector<std::pair<Rml::ColourbPremultiplied, float>> list) {
        Rml::ColorStopList result;
        for (const auto& [colour, position] : list) result.push_back({colour, position});
        return Rml::Variant(result);
    };
    const Rml::ColourbPremultiplied blue{0, 0, 255, 255};
    // The texture coordinates of the geometry run 0 to 1 across its 100 x 100 pixels.
    struct Case {
        const char* name;
        Rml::Dictionary parameters;
        Rml::Vector2f at;  // in texture coordinates
        Pixel expected;
    };
    // Between two stops the mix is eased as t x t x (3 - 2t). Halfway stays at one half, giving
    // 128 and 128, but t = 0.05 becomes 0.00725: 253 red and 2 blue. The radial case at 0.95 lies
    // 0.45 / 0.5 = 0.9 of the way out, eased to 0.972: 7 and 248. Repeating wraps t at the last
    // stop, so 0.75 with an end at 0.5 becomes 0.25, again halfway.
    const std::vector<Case> cases = {
        {"linear-gradient", {{"p0", Rml::Vector2f{0, 0}}, {"p1", Rml::Vector2f{1, 0}}, {"color_stop_list", stops({{red, 0}, {blue, 1}})}}, {0.5f, 0.5f},
         {128, 0, 128, 255}},
        {"linear-gradient", {{"p0", Rml::Vector2f{0, 0}}, {"p1", Rml::Vector2f{1, 0}}, {"color_stop_list", stops({{red, 0}, {blue, 1}})}}, {0.05f, 0.5f},
         {253, 0, 2, 255}},
        {"linear-gradient",
         {{"repeating", true}, {"p0", Rml::Vector2f{0, 0}}, {"p1", Rml::Vector2f{1, 0}}, {"color_stop_list", stops({{red, 0}, {blue, 0.5f}})}},
         {0.75f, 0.5f},
         {128, 0, 128, 255}},
        {"radial-gradient", {{"center", Rml::Vector2f{0.5f, 0.5f}}, {"radius", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0}, {blue, 1}})}},
         {0.75f, 0.5f},
         {128, 0, 128, 255}},
        {"radial-gradient", {{"center", Rml::Vector2f{0.5f, 0.5f}}, {"radius", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0}, {blue, 1}})}},
         {0.95f, 0.5f},
         {7, 0, 248, 255}},
        {"radial-gradient",
         {{"repeating", true}, {"center", Rml::Vector2f{0.5f, 0.5f}}, {"radius", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0}, {blue, 0.5f}})}},
         {0.5f, 0.88f},  // t = 0.76 repeats as 0.26: 0.52 of the way, smoothed to 0.529984
         {120, 0, 135, 255}},
        // Conic: 0.5 straight down from the centre (y grows downwards), 0.75 to its left.
        {"conic-gradient", {{"center", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0.5f}, {blue, 1}})}}, {0.5f, 0.9f}, {255, 0, 0, 255}},
        {"conic-gradient", {{"center", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0.5f}, {blue, 1}})}}, {0.1f, 0.5f}, {128, 0, 128, 255}},
        {"conic-gradient",
         {{"repeating", true}, {"center", Rml::Vector2f{0.5f, 0.5f}}, {"color_stop_list", stops({{red, 0}, {blue, 0.5f}})}},
         {0.1f, 0.5f},
         {128, 0, 128, 255}},
    };
    for (const Case& c : cases) {
        const Rml::CompiledShaderHandle shader = render.CompileShader(c.name, c.parameters);
        ASSERT_NE(shader, 0u) << c.name;
        const Rml::CompiledGeometryHandle area = Rect(0, 0, 100, 100, white);
        // Moved half a pixel so that pixel (x, y) has its centre at texture coordinate (x, y) / 100.
        const int x = static_cast<int>(std::lround(c.at.x * 100)), y = static_cast<int>(std::lround(c.at.y * 100));
        // Pixel 75 has its centre at 75.5; less the half pixel of translation that is 75, or
        // texture coordinate 0.75.
        const CpuImage frame = Frame(100, 100, [&] { render.RenderShader(shader, area, {0.5f, 0.5f}, 0); });
        EXPECT_EQ(frame.At(x, y), c.expected) << c.name << " at " << c.at.x << "," << c.at.y;
        render.ReleaseShader(shader);
    }
}

TEST_F(CpuRenderTest, TwentyStopsDrawTheFirstSixteen) {
    Rml::ColorStopList stops;
    // The stops sit at i / 19, so the sixteenth, the last red one, is at 15 / 19, about 0.79.
    // Pixel 99 is at 0.995, well past it, and would be green if all twenty were used.
    for (int i = 0; i < 20; ++i) stops.push_back({i < 16 ? red : Rml::ColourbPremultiplied{0, 255, 0, 255}, static_cast<float>(i) / 19.0f});
    const Rml::CompiledShaderHandle shader =
        render.CompileShader("linear-gradient", {{"p0", Rml::Vector2f{0, 0}}, {"p1", Rml::Vector2f{1, 0}}, {"color_stop_list", stops}});
    const Rml::CompiledGeometryHandle area = Rect(0, 0, 100, 4, white);
    const CpuImage frame = Frame(100, 4, [&] { render.RenderShader(shader, area, {}, 0); });
    EXPECT_EQ(frame.At(99, 1), (Pixel{255, 0, 0, 255})) << "the green stops past the sixteenth are not drawn";
    render.ReleaseShader(shader);
}

TEST_F(CpuRenderTest, TheCreationPatternMovesWithTheClockAndKeepsTheVertexAlpha) {
    const Rml::CompiledShaderHandle shader = render.CompileShader("shader", {{"value", "creation"}, {"dimensions", Rml::Vector2f{64, 32}}});
    ASSERT_NE(shader, 0u);
    const Rml::CompiledGeometryHandle area = Rect(0, 0, 64, 32, {0, 0, 0, 255});
    const auto at = [&](double seconds) {
        // The clock is set before the frame is drawn, since the pattern takes its time from there.
        system.now = seconds;
        return Frame(64, 32, [&] { render.RenderShader(shader, area, {}, 0); });
    };
    const CpuImage first = at(1.0), again = at(1.0), later = at(2.5);
    // Two separate frames at the same time are identical, so the pattern depends on the clock and
    // not on how many frames were drawn.
    EXPECT_EQ(first.pixels, again.pixels);
    EXPECT_NE(first.pixels, later.pixels);
    EXPECT_EQ(first.At(10, 10)[3], 255);
    render.ReleaseShader(shader);
    EXPECT_EQ(render.CompileShader("shader", {{"value", "plasma"}}), 0u);
    // The message carries the shader's name, not the unknown value. It is the whole log, so
    // compiling the known pattern wrote nothing.
    EXPECT_EQ(system.log, (std::vector<Rml::String>{"3: Unsupported shader type 'shader'."}));
}

TEST_F(CpuRenderTest, EveryHandleGoesBackAndUnknownOnesAreIgnored) {
    // Made without the fixture's helper, because this test releases the geometry itself and
    // TearDown would otherwise release it a second time.
    const Rml::CompiledGeometryHandle geometry = CompileRect(render, 0, 0, 1, 1, red);
    const Rml::TextureHandle texture = render.GenerateTexture({}, {4, 4});
    // A filter and a shader with no parameters at all still compile to real handles, as the count
    // of four below shows.
    const Rml::CompiledFilterHandle filter = render.CompileFilter("blur", {});
    const Rml::CompiledShaderHandle shader = render.CompileShader("linear-gradient", {});
    EXPECT_EQ(render.GetLiveHandles(), 4u);
    // Empty geometry gets handle 0 and takes no place in the count, which must be back to 0 at the
    // end.
    EXPECT_EQ(render.CompileGeometry({}, {}), 0u);
    // A handle that was never given out is ignored, both when drawn, here even outside a frame,
    // and when released.
    render.RenderGeometry(12345, {}, 0);
    render.ReleaseGeometry(12345);
    render.ReleaseGeometry(geometry);
    render.ReleaseTexture(texture);
    render.ReleaseFilter(filter);
    render.ReleaseShader(shader);
    EXPECT_EQ(render.GetLiveHandles(), 0u);
}

}  // namespace
}  // namespace zvk::launcher
