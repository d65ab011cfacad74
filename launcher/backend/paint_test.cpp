// Documents painted by the engine through the CPU back end: stored reference images of the
// fixtures, probe pixels worked out from the rules, and what custom elements draw.
#include "launcher/backend/testing/paint_fixtures.h"

#include <cmath>
#include <cstdlib>

namespace zvk::launcher {
namespace {

using testing::Pixel;

// Paints small documents through the engine into an image in memory and checks the pixels. A
// shared fixture loads a font and a sprite sheet, makes a context over the CPU back end, and shows
// a document built from a style and a body; tests then render frames, probe pixels worked out by
// hand, and in part compare the whole frame with a stored image. One helper forwards the render
// interface while listing calls it gets, and another is a custom element that builds its own
// meshes and texture. Tear-down requires that no handle is left in the back end.
constexpr Rml::Vector2i fixture_size = testing::paint_fixture_size;

// Whether the reference images are written instead of compared (see testdata/goldens/README.md).
bool UpdatingGoldens() {
    // Unset, an empty value and a value starting with 0 all mean comparing; 1 or yes means
    // writing. Only the first character is looked at, so 01 compares too.
    const char* update = std::getenv("ZVK_UPDATE_GOLDENS");
    return update != nullptr && *update != '\0' && *update != '0';
}

std::filesystem::path Golden(const std::string& name) { return Rml::testing::TestData() / "goldens" / (name + ".ppm"); }

// The context draws through render, so the engine must let go of its geometry and textures while
// render still exists: TearDown sees to that, and the member is destroyed only afterwards with the
// fixture object. Further contexts a test makes over this back end fall under the same handle
// check.
class PaintTest : public Rml::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        files.Add("art/sheet.tga", testing::SpriteSheet());
        paint = Rml::CreateContext("paint", fixture_size, &render);
        ASSERT_NE(paint, nullptr);
    }
    void TearDown() override {
        // The base tear-down has to run before the count: documents and contexts still hold
        // geometry and textures until then, and counting first would fail with nothing leaked.
        UiTest::TearDown();
        EXPECT_EQ(render.GetLiveHandles(), 0u) << "every geometry and texture went back at Shutdown";
    }

    Rml::ElementDocument* Show(const testing::PaintFixture& fixture) { return Show(fixture.style, fixture.body); }
    Rml::ElementDocument* Show(const std::string& style, const std::string& body) {
        // The default body rule stands before the test's own style, so a body rule in that style
        // with the same property wins. The zero margin lets tests count pixel positions from the
        // page's corner.
        Rml::ElementDocument* document = paint->LoadDocumentFromMemory("<rml><head><style>body { margin: 0; font-family: Barlow; } " + style +
                                                                      "</style></head><body>" + body + "</body></rml>");
        if (document != nullptr) document->Show();
        return document;
    }

    CpuImage Frame() {
        // Update applies class, scroll and focus changes made since the last frame, so a test can
        // change an element and call Frame again to see the result.
        paint->Update();
        const Rml::Vector2i size = paint->GetDimensions();
        // The viewport is taken from the context each time and set before BeginFrame, which fits
        // the layers and opens the base layer; the context's Render belongs between BeginFrame and
        // EndFrame.
        render.SetViewport(size.x, size.y);
        render.BeginFrame();
        paint->Render();
        CpuImage frame(size.x, size.y);
        render.EndFrame(frame);
        return frame;
    }

    // The frame against its stored reference, byte for byte.
    void ExpectGolden(const std::string& name, const CpuImage& frame) {
        if (UpdatingGoldens()) {
            // In writing mode the frame becomes the reference and nothing is compared, so such a
            // run passes the golden check whatever was drawn; the probe pixels in the tests still
            // apply.
            std::filesystem::create_directories(Golden(name).parent_path());
            ASSERT_TRUE(testing::WritePpm(frame, Golden(name))) << Golden(name);
            return;
        }
        const CpuImage expected = testing::ReadPpm(Golden(name));
        ASSERT_GT(expected.width, 0) << "no reference " << Golden(name) << "; see testdata/goldens/README.md";
        EXPECT_EQ(testing::FirstDifference(frame, expected), "") << name;
    }

    RenderInterface_Cpu render;
    Rml::Context* paint = nullptr;
};

// With alpha 255 the premultiplied and the plain colour are the same bytes, so expectations can be
// written as the style sheet's hex values.
Pixel Opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

TEST_F(PaintTest, ABorderedButtonHasItsBorderRoundedCornersBackgroundAndLabel) {
    ASSERT_NE(Show(testing::PaintFixtureNamed("button")),
              nullptr);
    const CpuImage frame = Frame();
    EXPECT_EQ(frame.At(5, 5), Opaque(0x20, 0x28, 0x30)) << "the page";
    EXPECT_EQ(frame.At(70, 21), Opaque(0xff, 0xb2, 0x3e)) << "the top border";
    EXPECT_EQ(frame.At(21, 40), Opaque(0xff, 0xb2, 0x3e)) << "the left border";
    EXPECT_EQ(frame.At(121, 63), Opaque(0xff, 0xb2, 0x3e)) << "the bottom right corner's border";
    EXPECT_EQ(frame.At(30, 30), Opaque(0x2b, 0x24, 0x18)) << "the background inside the border";
    EXPECT_EQ(frame.At(20, 20), Opaque(0x20, 0x28, 0x30)) << "the rounded corner leaves the page";
    EXPECT_EQ(frame.At(126, 66), Opaque(0x20, 0x28, 0x30));
    // The label is drawn in its colour, centred: lighter pixels only on its middle line.
    int lit = 0, left = 200, right = 0;
    // The window keeps clear of the border, whose red of 0xff would count as lit; the background's
    // red of 0x2b stays under the threshold of 0x80.
    for (int y = 26; y < 60; ++y) {
        for (int x = 26; x < 120; ++x) {
            if (frame.At(x, y)[0] > 0x80) {
                ++lit;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    EXPECT_GT(lit, 30);
    // left and right are pixel indices, so their mean lies half a pixel below the edge coordinate:
    // 71.5 stands for a centre at x = 72. The tolerance of 3 allows for the uneven space glyphs
    // leave at either side.
    EXPECT_NEAR((left + right) / 2.0, 71.5, 3.0) << "centred in the content box";
    ExpectGolden("button", frame);
}

TEST_F(PaintTest, TextIsDrawnFromTheGlyphAtlasInItsColourOnItsBaseline) {
    Rml::ElementDocument* document = Show(testing::PaintFixtureNamed("text"));
    ASSERT_NE(document, nullptr);
    const CpuImage frame = Frame();
    // Two lines at its shrunk width: every lit pixel lies in the text's box, the brightest is
    // the text's colour.
    Rml::Element* text = document->GetElementById("t");
    const float width = text->GetOffsetWidth();
    EXPECT_GT(width, 100.0f);
    EXPECT_EQ(text->GetOffsetHeight(), 48.0f);
    Pixel brightest{};
    for (int y = 0; y < fixture_size.y; ++y) {
        for (int x = 0; x < fixture_size.x; ++x) {
            const Pixel p = frame.At(x, y);
            if (p == Opaque(0x0b, 0x0f, 0x18)) continue;
            EXPECT_TRUE(x >= 10 && x < 10 + static_cast<int>(std::ceil(width)) && y >= 10 && y < 58) << x << "," << y;
            // Comparing red alone is enough to find the fullest pixel, because the text's red of
            // 0xd8 is far above the page's 0x0b and coverage moves between the two.
            if (p[0] > brightest[0]) brightest = p;
        }
    }
    EXPECT_NEAR(brightest[0], 0xd8, 6);
    EXPECT_NEAR(brightest[1], 0xdd, 6);
    EXPECT_NEAR(brightest[2], 0xe8, 6);
    ExpectGolden("text", frame);
}

TEST_F(PaintTest, SpritesAndImagesAreDrawnFromTheirSheetStretchedToTheirBox) {
    ASSERT_NE(Show(testing::PaintFixtureNamed("sprite")),
              nullptr);
    const CpuImage frame = Frame();
    EXPECT_EQ(frame.At(10, 10), Opaque(255, 0, 0));
    EXPECT_EQ(frame.At(13, 13), Opaque(255, 0, 0));
    EXPECT_EQ(frame.At(14, 10), Opaque(0, 0, 0));
    EXPECT_EQ(frame.At(38, 18), Opaque(255, 255, 255)) << "a sprite stretched four times";
    // The whole image, upright: red and green on top, blue and white below.
    EXPECT_EQ(frame.At(61, 11), Opaque(255, 0, 0));
    EXPECT_EQ(frame.At(66, 11), Opaque(0, 255, 0));
    EXPECT_EQ(frame.At(61, 16), Opaque(0, 0, 255));
    EXPECT_EQ(frame.At(66, 16), Opaque(255, 255, 255));
    EXPECT_EQ(frame.At(68, 10), Opaque(0, 0, 0));
    // Opacity multiplies the picture: half the green cell.
    EXPECT_EQ(frame.At(88, 18), Opaque(0, 128, 0));
    ExpectGolden("sprite", frame);
}

TEST_F(PaintTest, ABoxShadowDarkensThePageAroundTheBoxByItsOffsetAndBlur) {
    ASSERT_NE(Show(testing::PaintFixtureNamed("box_shadow")),
              nullptr);
    // layers_created counts allocations, not pushes. The count of 2 therefore belongs to this
    // fixture's first frame: a later one can reuse both layers and count 0.
    render.ResetCounters();
    const CpuImage frame = Frame();
    EXPECT_EQ(render.GetCounters().layers_created, 2) << "the base layer and the shadow's";
    const Pixel page = Opaque(0xe8, 0xec, 0xf2);
    EXPECT_EQ(frame.At(80, 40), Opaque(255, 255, 255)) << "the box is not darkened: its shadow is cut out";
    EXPECT_EQ(frame.At(2, 2), page);
    EXPECT_EQ(frame.At(157, 97), page);
    const Pixel below = frame.At(80, 63), above = frame.At(80, 17);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(below[c], page[c]) << "under the box";
        EXPECT_LT(below[c], above[c]) << "the shadow falls 6 px down";
    }
    EXPECT_LE(above[0], page[0]);
    // It fades with distance.
    EXPECT_LT(frame.At(80, 63)[0], frame.At(80, 70)[0]);
    EXPECT_LT(frame.At(80, 70)[0], frame.At(80, 78)[0]);
    ExpectGolden("box_shadow", frame);
}

// A scissor rectangle cannot follow a turned box, so the overflow is cut with the mask. The probe
// at (100, 70) tells them apart: it is about 29 px out along the strip, past the box, yet inside
// the upright rectangle round the turned box.
TEST_F(PaintTest, ARotatedElementClipsItsOverflowThroughTheClipMask) {
    ASSERT_NE(Show(testing::PaintFixtureNamed("rotated")),
              nullptr);
    const CpuImage frame = Frame();
    const Pixel page = Opaque(0x10, 0x14, 0x18);
    // The centre (80, 50) lies on the strip; the box's unrotated corners are page now.
    EXPECT_EQ(frame.At(80, 50), Opaque(255, 0, 0));
    EXPECT_EQ(frame.At(59, 29), page);
    EXPECT_EQ(frame.At(100, 70), page);
    // Above the centre on the diagonal: the rotated box's blue.
    EXPECT_EQ(frame.At(80, 32), Opaque(0x30, 0x60, 0xc0));
    // The strip runs 60 px right of the centre before the rotation; past the box it is cut.
    EXPECT_EQ(frame.At(80 + 28, 50 + 28), page);
    EXPECT_EQ(frame.At(80 + 10, 50 + 10), Opaque(255, 0, 0));
    ExpectGolden("rotated", frame);
}

TEST_F(PaintTest, AScrolledPaneClipsItsRowsAndShowsItsThumb) {
    Rml::ElementDocument* document = Show(testing::PaintFixtureNamed("clipped_pane"));
    ASSERT_NE(document, nullptr);
    Rml::Element* pane = document->GetElementById("pane");
    // Layout has to be done before the scroll offset is set, since the range to scroll in comes
    // from the laid-out rows.
    paint->Update();
    // With 30 px scrolled off, the row at 24 spans -6 to 14 and the row at 48 spans 18 to 38 in
    // the pane, whose inside starts at y = 11. So 13 is still the second row and 39 falls in the
    // gap before the next row at 42.
    pane->SetScrollTop(30);
    const CpuImage frame = Frame();
    const Pixel page = Opaque(0x0b, 0x0f, 0x18);
    // Rows at 0, 24, 48, 72 ... less 30: the third row (even) spans 18..38 inside the pane.
    EXPECT_EQ(frame.At(50, 11 + 20), Opaque(0xff, 0xb2, 0x3e));
    EXPECT_EQ(frame.At(50, 11 + 13), Opaque(0x1e, 0x26, 0x39)) << "the second row's last pixels";
    EXPECT_EQ(frame.At(50, 11 + 39), Opaque(0x12, 0x18, 0x26)) << "the gap between rows";
    EXPECT_EQ(frame.At(50, 72), page) << "rows below the pane are cut";
    EXPECT_EQ(frame.At(50, 9), page) << "rows scrolled above it too";
    EXPECT_EQ(frame.At(20, 40), Opaque(0x2a, 0x35, 0x50)) << "its border";
    // The thumb: 4 px wide at the right, 40 % of white over what is under it.
    const Pixel thumb = frame.At(118, 40);
    // 40 % of white alone is 102, or 0x66, so the thumb's red is above 0x60 whatever lies under
    // it; over the gap's 0x12 it would be about 113.
    EXPECT_GT(thumb[0], 0x60);
    EXPECT_EQ(frame.At(114, 40)[0], frame.At(110, 40)[0]) << "left of the thumb the rows show";
    ExpectGolden("clipped_pane", frame);
}

TEST_F(PaintTest, OpacityMultipliesTheColoursOfBoxesPicturesAndText) {
    // The children stack from the top: the plain box on rows 0 to 9, the half faded one on 10 to
    // 19, the doubly faded one on 20 to 29, the picture's 24 px line on 30 to 53 and the text on
    // 54 to 77.
    ASSERT_NE(Show("body { background-color: #000000; color: #ffffff; font-size: 20px; }"
                   ".faded { opacity: 0.5; } .box { width: 20px; height: 10px; background-color: #ff0000; }"
                   "#picture { width: 8px; height: 8px; }",
                   "<div class='box'/><div class='faded'><div class='box'/><div class='faded'><div class='box'/></div>"
                   "<img id='picture' src='art/sheet.tga' rect='4 4 4 4'/><div style='line-height: 24px;'>llll</div></div>"),
              nullptr);
    const CpuImage frame = Frame();
    EXPECT_EQ(frame.At(5, 5), Opaque(255, 0, 0));
    EXPECT_EQ(frame.At(5, 15), Opaque(128, 0, 0)) << "half";
    EXPECT_EQ(frame.At(5, 25), Opaque(64, 0, 0)) << "half of half";
    // The picture sits on the baseline of its 24 px line, 8 px tall; the text's line follows.
    EXPECT_EQ(frame.At(3, 46), Opaque(128, 128, 128)) << "the white picture at half";
    // On a black page a value above 0 in these rows comes from the text. The upper bound of 128
    // catches text drawn at full colour, the lower one text faded twice, which would reach only
    // 64.
    int brightest = 0;
    for (int y = 54; y < 78; ++y) {
        for (int x = 0; x < 40; ++x) brightest = std::max<int>(brightest, frame.At(x, y)[0]);
    }
    EXPECT_GT(brightest, 90);
    EXPECT_LE(brightest, 128) << "text at half its colour";
}

TEST_F(PaintTest, AnInlineElementPaintsTheBackgroundOfEachLineItSpans) {
    // The text has the same green as its background, so no glyph breaks up the green run the scan
    // looks for.
    ASSERT_NE(Show("body { background-color: #000000; font-size: 20px; line-height: 30px; }"
                   "#p { width: 100px; } #s { background-color: #00ff00; color: #00ff00; border-left: 2px #ff0000; }",
                   "<div id='p'>aa <span id='s'>bbbb cccc</span></div>"),
              nullptr);
    const CpuImage frame = Frame();
    // "aa bbbb" fills the first line, "cccc" the second. The first piece starts after "aa "
    // with the left border; the second starts at the line's start without one.
    const auto first = [&](int y, std::uint8_t r, std::uint8_t g) {
        // Returns the leftmost column of row y with exactly this colour, or -1 when the row has
        // none; blue is fixed at 0, as the colours looked for here have none.
        for (int x = 0; x < fixture_size.x; ++x) {
            if (frame.At(x, y) == Opaque(r, g, 0)) return x;
        }
        return -1;
    };
    const int border = first(15, 255, 0);
    EXPECT_GT(border, 15);
    EXPECT_EQ(first(15, 0, 255), border + 2);
    EXPECT_EQ(first(45, 0, 255), 0);
    EXPECT_EQ(first(45, 255, 0), -1);
}

TEST_F(PaintTest, AnInsetShadowDarkensTheInsideOfThePaddingBoxFromItsOffsetEdge) {
    // The padding box starts at x = 22, after the 2 px border. The inset frame's left edge is
    // moved 8 px right to x = 30 and blurred, so darkness is greatest at 23, partial around 30 and
    // weaker at 40.
    ASSERT_NE(Show("body { background-color: #000000; }"
                   "#well { position: absolute; left: 20px; top: 20px; width: 80px; height: 50px; border: 2px #ffffff;"
                   " background-color: #808080; box-shadow: inset 8px 0px 8px #000000; }",
                   "<div id='well'/>"),
              nullptr);
    const CpuImage frame = Frame();
    EXPECT_EQ(frame.At(21, 40), Opaque(255, 255, 255)) << "the border stays over the shadow";
    EXPECT_EQ(frame.At(10, 40), Opaque(0, 0, 0)) << "nothing outside the box";
    EXPECT_LT(frame.At(23, 45)[0], 40) << "dark along the left edge, where the offset opens the frame";
    EXPECT_EQ(frame.At(95, 45), Opaque(128, 128, 128)) << "the far side is untouched";
    EXPECT_LT(frame.At(23, 45)[0], frame.At(30, 45)[0]);
    EXPECT_LT(frame.At(30, 45)[0], frame.At(40, 45)[0]);
}

// Forwards to the CPU back end and writes down what is asked of it.
class Recording final : public Rml::RenderInterface {
public:
    explicit Recording(Rml::RenderInterface& target) : m_target(target) {}
    Rml::CompiledGeometryHandle CompileGeometry(std::span<const Rml::Vertex> v, std::span<const int> i) override { return m_target.CompileGeometry(v, i); }
    void RenderGeometry(Rml::CompiledGeometryHandle g, Rml::Vector2f t, Rml::TextureHandle x) override {
        calls.push_back(x == 0 ? "draw" : "draw textured");
        m_target.RenderGeometry(g, t, x);
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle g) override { m_target.ReleaseGeometry(g); }
    Rml::TextureHandle LoadTexture(Rml::Vector2i& d, const Rml::String& s) override { return m_target.LoadTexture(d, s); }
    Rml::TextureHandle GenerateTexture(std::span<const std::uint8_t> s, Rml::Vector2i d) override { return m_target.GenerateTexture(s, d); }
    void ReleaseTexture(Rml::TextureHandle t) override { m_target.ReleaseTexture(t); }
    void EnableScissorRegion(bool e) override {
        // Only switching off is noted, because enabling does nothing in the back end until a
        // region is set; SetScissorRegion notes that.
        if (!e) calls.push_back("scissor off");
        m_target.EnableScissorRegion(e);
    }
    void SetScissorRegion(Rml::Rectanglei r) override {
        calls.push_back("scissor");
        m_target.SetScissorRegion(r);
    }
    void EnableClipMask(bool e) override {
        calls.push_back(e ? "mask on" : "mask off");
        m_target.EnableClipMask(e);
    }
    void RenderToClipMask(Rml::ClipMaskOperation o, Rml::CompiledGeometryHandle g, Rml::Vector2f t) override {
        // The enumerator's value is the index, so the names must stand in the order of
        // ClipMaskOperation's enumerators, and a fourth operation would need a fourth name.
        static constexpr const char* names[] = {"mask set", "mask set inverse", "mask intersect"};
        calls.push_back(names[static_cast<int>(o)]);
        m_target.RenderToClipMask(o, g, t);
    }
    void SetTransform(const Rml::Matrix4f* m) override {
        calls.push_back(m ? "transform" : "no transform");
        m_target.SetTransform(m);
    }
    Rml::LayerHandle PushLayer() override {
        calls.push_back("push layer");
        return m_target.PushLayer();
    }
    void CompositeLayers(Rml::LayerHandle s, Rml::LayerHandle d, Rml::BlendMode b, std::span<const Rml::CompiledFilterHandle> f) override {
        // Layer handles are the back end's stack positions, with 0 the base layer that BeginFrame
        // opens, so a shadow's entry reads composite 1 onto 0 with 1 filter.
        calls.push_back("composite " + std::to_string(s) + " onto " + std::to_string(d) + " with " + std::to_string(f.size()) + " filter");
        m_target.CompositeLayers(s, d, b, f);
    }
    void PopLayer() override {
        calls.push_back("pop layer");
        m_target.PopLayer();
    }
    Rml::TextureHandle SaveLayerAsTexture() override { return m_target.SaveLayerAsTexture(); }
    Rml::CompiledFilterHandle SaveLayerAsMaskImage() override { return m_target.SaveLayerAsMaskImage(); }
    Rml::CompiledFilterHandle CompileFilter(const Rml::String& n, const Rml::Dictionary& p) override {
        calls.push_back("filter " + n);
        return m_target.CompileFilter(n, p);
    }
    void ReleaseFilter(Rml::CompiledFilterHandle f) override { m_target.ReleaseFilter(f); }
    Rml::CompiledShaderHandle CompileShader(const Rml::String& n, const Rml::Dictionary& p) override { return m_target.CompileShader(n, p); }
    void RenderShader(Rml::CompiledShaderHandle s, Rml::CompiledGeometryHandle g, Rml::Vector2f t, Rml::TextureHandle x) override {
        m_target.RenderShader(s, g, t, x);
    }
    void ReleaseShader(Rml::CompiledShaderHandle s) override { m_target.ReleaseShader(s); }
    std::vector<std::string> calls;

private:
    Rml::RenderInterface& m_target;
};

TEST_F(PaintTest, BoxShadowsGoThroughALayerAndTheDropShadowFilterAndTransformedClipsThroughTheMask) {
    Recording recording(render);
    Rml::Context* recorded = Rml::CreateContext("recorded", fixture_size, &recording);
    Rml::ElementDocument* document = recorded->LoadDocumentFromMemory(
        "<rml><head><style>body { margin: 0; } #card { position: absolute; left: 20px; top: 20px; width: 40px; height: 20px;"
        " background-color: #ffffff; box-shadow: 2px 2px 4px #000000; }"
        " #turned { position: absolute; left: 80px; top: 20px; width: 40px; height: 40px; transform: rotate(10deg); overflow: hidden; }"
        " #inside { height: 60px; background-color: #ff0000; }</style></head>"
        "<body><div id='card'/><div id='turned'><div id='inside'/></div></body></rml>");
    ASSERT_NE(document, nullptr);
    document->Show();
    recorded->Update();
    render.SetViewport(fixture_size.x, fixture_size.y);
    // BeginFrame and EndFrame are called on the back end itself, not through the recorder. The
    // base layer pushed here is therefore absent from the list, and the first push recorded is the
    // shadow's.
    render.BeginFrame();
    recorded->Render();
    CpuImage frame(fixture_size.x, fixture_size.y);
    render.EndFrame(frame);
    // The shadow is drawn in its own layer and composited through the filter while the inverse
    // mask keeps it out of the box; mask and scissor are switched off again before the card itself
    // is drawn. The order matters: with that mask left on, the card would be cut away.
    const std::vector<std::string> expected = {
        "scissor off", "mask off", "no transform",                                              // the frame's start
        "filter drop-shadow", "scissor", "push layer", "draw", "mask set inverse",              // the card's shadow
        "composite 1 onto 0 with 1 filter", "pop layer", "mask off", "scissor off", "draw",     // and the card
        "transform",                                                                             // the turned box
        "mask on", "mask set", "draw",                                                           // its child, masked by it
        "scissor off", "mask off", "no transform"};                                              // the frame's end
    EXPECT_EQ(recording.calls, expected);
    EXPECT_EQ(frame.At(85, 30), Opaque(255, 0, 0));
    Rml::RemoveContext("recorded");
}

// --- the render manager and custom elements --------------------------------------------------

// A cartridge-like element: a square coloured by its parent's state, and a textured square
// whose texture its callback makes on first use.
class Tile final : public Rml::Element {
public:
    explicit Tile(const Rml::String& tag) : Element(tag) {}
    void OnRender() override {
        ++renders;
        Rml::RenderManager* manager = GetRenderManager();
        if (manager == nullptr) return;
        const Rml::Element* parent = GetParentNode();
        const bool selected = parent->IsClassSet("selected"), focused = parent->IsPseudoClassSet("focus");
        const Rml::ColourbPremultiplied colour = focused ? Rml::ColourbPremultiplied{255, 240, 192, 255}
                                                 : selected ? Rml::ColourbPremultiplied{255, 178, 62, 255}
                                                            : Rml::ColourbPremultiplied{30, 38, 57, 255};
        // The callback runs when the texture is first used for drawing, not here; the texture then
        // stays in the member, so later frames make no new one.
        if (!texture) {
            texture = manager->MakeCallbackTexture([this](const Rml::CallbackTextureInterface& maker) {
                ++texture_made;
                // Two rows of two RGBA texels, green and blue over blue and green, so a flipped or
                // mirrored upload swaps the colours the test probes.
                const std::vector<std::uint8_t> pixels = {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255};
                return maker.GenerateTexture(pixels, {2, 2});
            });
        }
        // Rebuilt every frame, as the scene elements do.
        Rml::Mesh mesh = testing::RectMesh(0, 0, 8, 8, colour);
        geometry = manager->MakeGeometry(std::move(mesh));
        EXPECT_TRUE(mesh.vertices.empty()) << "the mesh is taken";
        const Rml::Vector2f offset = GetAbsoluteOffset();
        geometry.Render(offset);
        Rml::Mesh textured = testing::RectMesh(10, 0, 2, 2, {255, 255, 255, 255});
        textured_geometry = manager->MakeGeometry(std::move(textured));
        textured_geometry.Render(offset, texture);
    }
    int renders = 0;
    int texture_made = 0;
    Rml::Geometry geometry, textured_geometry;
    Rml::CallbackTexture texture;
};

TEST_F(PaintTest, CustomElementsDrawMeshesAtTheirOffsetWithTexturesMadeOnFirstUse) {
    // The factory is given a pointer to this local, so the registration is cleared at the end of
    // the test.
    Rml::ElementInstancerGeneric<Tile> instancer;
    Rml::Factory::RegisterElementInstancer("rom-cartridge", &instancer);
    Rml::ElementDocument* document = Show("body { background-color: #000000; }"
                                          "#slot { position: absolute; left: 30px; top: 20px; width: 40px; height: 20px; }"
                                          "rom-cartridge { display: block; width: 12px; height: 8px; margin-left: 5px; }",
                                          "<button id='slot'><rom-cartridge id='cart'/></button>");
    ASSERT_NE(document, nullptr);
    auto* tile = dynamic_cast<Tile*>(document->GetElementById("cart"));
    ASSERT_NE(tile, nullptr);
    CpuImage frame = Frame();
    // The slot at 30 plus the margin of 5 puts the tile at x = 35; its textured square starts 10
    // px on, at 45.
    EXPECT_EQ(frame.At(35, 20), Opaque(30, 38, 57)) << "at the element's offset";
    EXPECT_EQ(frame.At(34, 20), Opaque(0, 0, 0));
    EXPECT_EQ(frame.At(45, 20), Opaque(0, 255, 0)) << "the callback's texture, upright";
    EXPECT_EQ(frame.At(46, 20), Opaque(0, 0, 255));
    EXPECT_EQ(frame.At(45, 21), Opaque(0, 0, 255));
    document->GetElementById("slot")->SetClass("selected", true);
    frame = Frame();
    EXPECT_EQ(frame.At(35, 20), Opaque(255, 178, 62)) << "the parent's class";
    ASSERT_TRUE(document->GetElementById("slot")->Focus());
    frame = Frame();
    EXPECT_EQ(frame.At(35, 20), Opaque(255, 240, 192)) << "the parent's focus comes first";
    EXPECT_EQ(tile->renders, 3);
    EXPECT_EQ(tile->texture_made, 1);
    Rml::Factory::RegisterElementInstancer("rom-cartridge", nullptr);
}

TEST_F(PaintTest, UnchangedDocumentsRedrawTheirCompiledGeometry) {
    Rml::ElementDocument* document = Show("body { background-color: #0b0f18; color: #ffffff; font-size: 14px; }"
                                          ".card { margin: 4px; padding: 4px; border: 1px #2a3550; background-color: #121826; }"
                                          ".card.selected { background-color: #804000; }",
                                          "<div class='card'>One</div><div class='card'>Two</div><div id='pane' style='height: 20px; overflow: auto;'>"
                                          "<div class='card'>Three</div><div class='card'>Four</div></div>");
    ASSERT_NE(document, nullptr);
    const CpuImage first = Frame();
    render.ResetCounters();
    const CpuImage second = Frame();
    EXPECT_EQ(render.GetCounters().geometries_compiled, 0) << "nothing changed, nothing is compiled";
    EXPECT_EQ(render.GetCounters().textures_generated, 0);
    EXPECT_EQ(first.pixels, second.pixels);
    document->GetElementById("pane")->SetScrollTop(10);
    render.ResetCounters();
    Frame();
    EXPECT_GT(render.GetCounters().geometries_compiled, 0) << "scrolled content moves";
    EXPECT_LT(render.GetCounters().geometries_compiled, 8) << "only what moved";
    // No rule names the class unstyled, so styles may be worked out again but come to the same
    // values.
    document->GetChild(0)->SetClass("unstyled", true);
    render.ResetCounters();
    Frame();
    EXPECT_EQ(render.GetCounters().geometries_compiled, 0) << "a restyle that changes no value paints nothing again";
    document->GetChild(0)->SetClass("selected", true);
    render.ResetCounters();
    const CpuImage selected = Frame();
    EXPECT_GT(render.GetCounters().geometries_compiled, 0) << "a new colour paints again";
    EXPECT_LE(render.GetCounters().geometries_compiled, 2) << "only the card and its text, in the layout they had";
    // The card's margin of 4 and border of 1 put its padding at 5, so (6, 6) is background.
    EXPECT_EQ(selected.At(6, 6), Opaque(0x80, 0x40, 0x00));
}

TEST_F(PaintTest, HiddenAndUnloadedDocumentsDrawNothingAndGiveTheirGeometryBack) {
    Rml::ElementDocument* document = Show("body { background-color: #ff0000; }", "<div>text</div>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Frame().At(5, 5), Opaque(255, 0, 0));
    const std::size_t live = render.GetLiveHandles();
    EXPECT_GT(live, 0u);
    document->Hide();
    EXPECT_EQ(Frame().At(5, 5), (Pixel{0, 0, 0, 0}));
    document->Close();
    // Close only asks for the unload; the update inside this frame carries it out and releases the
    // handles.
    Frame();
    EXPECT_LT(render.GetLiveHandles(), live) << "the document's geometry went back when it was unloaded";
}

}  // namespace
}  // namespace zvk::launcher
