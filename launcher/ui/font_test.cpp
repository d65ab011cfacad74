/*
 * Checks fonts from loading to drawing: which face a family and weight find, how text is measured,
 * broken and kerned, and how glyphs reach the atlas and its textures. Most tests share a fixture
 * that loads three faces in a fixed order. Some lay out small documents and read back the text
 * fragments; others take a face from MatchFontFace and call the font functions directly. The GPOS
 * reader is tested without the fixture, on a table written out by hand. Many comparisons of floats
 * are exact on purpose, since layout and measuring must agree to the last bit.
 */
#include "launcher/ui/internal/font.h"
#include "launcher/ui/internal/kerning.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/test_support.h"
#include "launcher/ui/internal/text.h"

#include <cmath>

namespace Rml {
namespace {

using testing::UiTest;

// Widths go through this into style strings, and the line break test needs them to come back as
// the same float.
String Exact(float value) { return testing::FormatExact(value); }

class FontTest : public UiTest {
protected:
    // Barlow regular is loaded first and so serves unknown families. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        ASSERT_TRUE(LoadFontFace(ZVK_UI_FONT_BARLOW_SEMIBOLD));
        ASSERT_TRUE(LoadFontFace(ZVK_UI_FONT_CHAKRA_PETCH_BOLD));
    }
    // The style sits in a single-quoted attribute, so it must not hold a single quote. The text is
    // parsed as markup, which lets a test pass child elements.
    Element* Text(const String& style, const String& text) {
        ElementDocument* document = Load("<rml><body style='margin: 0; font-family: Barlow; font-size: 14px;'><div id='t' style='" + style +
                                         "'>" + text + "</div></body></rml>");
        return document ? document->GetElementById("t") : nullptr;
    }
    // The runs of the element's first text child, "x:text" each.
    static std::vector<String> Runs(Element& element) {
        std::vector<String> runs;
        element.GetOffsetWidth();  // lays the document out
        // The element must have a first child. A child without layout gives an empty list.
        const ElementLayoutState* text = detail::LayoutOf(*element.GetFirstChild());
        if (text == nullptr) return runs;
        for (const TextFragment& fragment : text->text) runs.push_back(Exact(fragment.x) + ":" + fragment.text);
        return runs;
    }
};

TEST_F(FontTest, FacesAreFoundByFamilyWeightAndTheirOwnWeight) {
    const detail::FontFace* regular = detail::MatchFontFace("Barlow", 400, detail::FontStyle::normal);
    const detail::FontFace* semibold = detail::MatchFontFace("Barlow", 600, detail::FontStyle::normal);
    const detail::FontFace* chakra = detail::MatchFontFace("Chakra Petch", 700, detail::FontStyle::normal);
    ASSERT_NE(regular, nullptr);
    EXPECT_NE(regular, semibold) << "the semibold face names its weight in its family: it serves Barlow 600";
    // The full family name still finds the semibold face. It is the only one of that name, so the
    // wanted 400 does not matter.
    EXPECT_EQ(detail::MatchFontFace("barlow semibold", 400, detail::FontStyle::normal), semibold);
    // For 700 the face of weight 600 scores 1100 and the one of 400 scores 1300.
    EXPECT_EQ(detail::MatchFontFace("Barlow", 700, detail::FontStyle::normal), semibold) << "bold falls to the nearest heavier weight";
    // For 300 both faces are too heavy: 400 scores 1100 and 600 scores 1300.
    EXPECT_EQ(detail::MatchFontFace("Barlow", 300, detail::FontStyle::normal), regular);
    // One face has this family, so it is taken whatever weight is asked for.
    EXPECT_EQ(detail::MatchFontFace("Chakra Petch", 400, detail::FontStyle::normal), chakra);
    EXPECT_EQ(detail::MatchFontFace("Unknown", 400, detail::FontStyle::normal), regular) << "an unknown family takes the first face";
    // Different widths show that the two pointers stand for different outlines and not for one
    // file loaded twice.
    EXPECT_NE(detail::TextWidth(*regular, 14.0f, "Stop"), detail::TextWidth(*semibold, 14.0f, "Stop"));
}

TEST_F(FontTest, FacesThatCannotBeUsedAreRefusedWithAnError) {
    // The file can be read, so the refusal has to come from FreeType and not from the file reader.
    files.Add("not-a-font.woff2", "wOF2 but nothing else");
    // Drops earlier messages, so the count below covers these four loads alone.
    system.log.clear();
    EXPECT_FALSE(LoadFontFace("missing.woff2"));
    EXPECT_FALSE(LoadFontFace("not-a-font.woff2"));
    EXPECT_FALSE(LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR, true));
    // The file holds one face, at index 0.
    EXPECT_FALSE(LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR, false, Style::FontWeight::Auto, 1));
    ASSERT_EQ(system.log.size(), 4u);
    EXPECT_EQ(system.log[0], "1: Failed to load font face from 'missing.woff2': the file cannot be read.");
    EXPECT_EQ(system.log[1], "1: Failed to load font face from 'not-a-font.woff2': it is not a font face FreeType reads.");
    EXPECT_EQ(system.log[2], "1: Failed to load font face from '" ZVK_UI_FONT_BARLOW_REGULAR "': fallback faces are not supported.");
}

TEST_F(FontTest, AnExplicitWeightOverridesTheFaces) {
    // Loading the same file again adds a second face of the same family. The two differ only in
    // weight, and each request below finds the one that matches it.
    ASSERT_TRUE(LoadFontFace(ZVK_UI_FONT_CHAKRA_PETCH_BOLD, false, Style::FontWeight::Normal));
    const detail::FontFace* bold = detail::MatchFontFace("Chakra Petch", 700, detail::FontStyle::normal);
    const detail::FontFace* normal = detail::MatchFontFace("Chakra Petch", 400, detail::FontStyle::normal);
    EXPECT_NE(bold, normal);
}

TEST_F(FontTest, ALineBreaksAtWhiteSpaceExactlyAtItsOwnMeasuredWidth) {
    // Serves only to measure with the same font settings the later elements have.
    Element* probe = Text("", "x");
    ASSERT_NE(probe, nullptr);
    const float width = probe->GetTextWidth("Stop / return home");
    ASSERT_GT(width, 50.0f);

    // The box is exactly as wide as the text. If measuring and layout rounded differently by one
    // bit, the last word would wrap.
    Element* one = Text("width: " + Exact(width) + "px", "Stop / return home");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Runs(*one), (std::vector<String>{"0:Stop / return home"}));
    ASSERT_NE(detail::LayoutOf(*one->GetFirstChild()), nullptr);
    // Compared without tolerance: the fragment must carry the very float that GetTextWidth
    // returned.
    EXPECT_EQ(detail::LayoutOf(*one->GetFirstChild())->text[0].width, width);
    const float line = one->GetOffsetHeight();
    EXPECT_FLOAT_EQ(line, one->GetLineHeight());

    // One pixel less is enough to send the last word down. The space at the break belongs to
    // neither run.
    Element* two = Text("width: " + Exact(width - 1.0f) + "px", "Stop / return home");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(Runs(*two).size(), 2u);
    EXPECT_EQ(Runs(*two)[0], "0:Stop / return");
    EXPECT_EQ(Runs(*two)[1], "0:home");
    EXPECT_FLOAT_EQ(two->GetOffsetHeight(), 2 * line);
}

TEST_F(FontTest, WhiteSpaceCollapsesOrIsKeptAsTheStyleSays) {
    Element* normal = Text("", "  two \n  words  ");
    ASSERT_NE(normal, nullptr);
    // Spaces at both ends vanish, and the spaces around the newline collapse with it into one.
    EXPECT_EQ(Runs(*normal), (std::vector<String>{"0:two words"}));
    Element* pre = Text("white-space: pre", "a  b\nc");
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(Runs(*pre).size(), 2u);
    // Both spaces stay, and the newline starts a second run back at x 0.
    EXPECT_EQ(Runs(*pre)[0], "0:a  b");
    EXPECT_EQ(Runs(*pre)[1], "0:c");
    Element* centred = Text("width: 400px; text-align: center", "mid");
    ASSERT_NE(centred, nullptr);
    const float text_width = centred->GetTextWidth("mid");
    // Called for the layout it triggers; the runs themselves are not needed.
    Runs(*centred);
    // Half of the free width lies to the left: a text 60 wide would start at 170.
    EXPECT_EQ(detail::LayoutOf(*centred->GetFirstChild())->text[0].x, (400.0f - text_width) / 2.0f);
}

TEST_F(FontTest, KerningMakesAVNarrowerThanItsLetters) {
    Element* probe = Text("", "x");
    ASSERT_NE(probe, nullptr);
    const float pair = probe->GetTextWidth("AV");
    const float letters = probe->GetTextWidth("A") + probe->GetTextWidth("V");
    // The margin of 0.1 px makes sure that real kerning is seen and not a rounding difference.
    EXPECT_LT(pair, letters - 0.1f);
    // Laid out in pieces across elements, a text still adds up to what it measures whole.
    Element* split = Text("", "A<span>V</span>A");
    ASSERT_NE(split, nullptr);
    // The span's width is the advance of V plus the kerning between A and V, so the kerning is
    // charged to the right-hand piece. The A after the span must not change it.
    EXPECT_EQ(split->GetFirstChild()->GetNextSibling()->GetOffsetWidth(), probe->GetTextWidth("AV") - probe->GetTextWidth("A"));
}

TEST_F(FontTest, MissingCharactersAndBadBytesDrawTheMissingGlyph) {
    const detail::FontFace* face = detail::MatchFontFace("Barlow", 400, detail::FontStyle::normal);
    ASSERT_NE(face, nullptr);
    std::vector<detail::ShapedGlyph> glyphs;
    detail::ShapeText(*face, 14.0f, "A\xE4\xB8\x80\xFF", &glyphs);  // A, U+4E00 (not in the face), a bad byte
    // Five bytes give three glyphs: the three-byte character counts once and the bad byte once.
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_NE(glyphs[0].glyph, 0u);
    EXPECT_EQ(glyphs[1].glyph, 0u);
    EXPECT_EQ(glyphs[2].glyph, 0u);
    EXPECT_GT(glyphs[2].x, glyphs[1].x) << "the missing glyph has an advance";
    const detail::AtlasGlyph& missing = detail::GlyphInAtlas(*face, 14.0f, 0);
    // A page of 0 or above means that the glyph has pixels in the atlas.
    ASSERT_GE(missing.page, 0);
    const auto pixels = detail::AtlasPagePixels(missing.page);
    int inked = 0;
    for (int y = 0; y < missing.height; ++y) {
        for (int x = 0; x < missing.width; ++x) {
            // Each pixel has four bytes, and + 3 picks the last channel. The comparison adds 1 for
            // each pixel more than half covered.
            inked += pixels[(static_cast<std::size_t>(missing.y + y) * detail::atlas_page_size + static_cast<std::size_t>(missing.x + x)) * 4 + 3] > 128;
        }
    }
    EXPECT_GT(inked, 10) << "the missing glyph is drawn, not left blank";
}

TEST_F(FontTest, Utf8DecodesWithReplacementForEveryBadByte) {
    struct Case {
        const char* bytes;
        std::vector<std::uint32_t> code_points;
    };
    // A bad byte is used up alone and decoding resumes at the next one, so the three bytes of a
    // surrogate give three replacements. In the last case the x after the broken sequence
    // survives.
    const Case cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3", {0xFFFD}},                               // truncated
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                   // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},       // a surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xE2\x82x", {0xFFFD, 0xFFFD, 'x'}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> decoded;
        // The length comes from the terminating zero, so a case cannot contain a zero byte.
        const std::string_view text = c.bytes;
        for (std::size_t i = 0; i < text.size();) decoded.push_back(detail::DecodeUtf8(text, i));
        EXPECT_EQ(decoded, c.code_points) << c.bytes;
    }
}

// Records the textures the glyph atlas asks for.
class TextureRecorder final : public RenderInterface {
public:
    CompiledGeometryHandle CompileGeometry(std::span<const Vertex>, std::span<const int>) override { return 1; }
    void RenderGeometry(CompiledGeometryHandle, Vector2f, TextureHandle) override {}
    void ReleaseGeometry(CompiledGeometryHandle) override {}
    TextureHandle LoadTexture(Vector2i&, const String&) override { return 0; }
    TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) override {
        generated.push_back({source.size(), dimensions});
        // The handle is the count after adding, so the first is 1. Zero would be taken for a
        // texture that could not be made.
        return generated.size();
    }
    void ReleaseTexture(TextureHandle texture) override { released.push_back(texture); }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rectanglei) override {}
    // Byte count of the pixels and size of the texture, in the order of the calls.
    std::vector<std::pair<std::size_t, Vector2i>> generated;
    std::vector<TextureHandle> released;
};

TEST_F(FontTest, GlyphsAreDrawnOnDemandIntoAtlasTexturesOfTheRenderInterface) {
    const detail::FontFace* face = detail::MatchFontFace("Barlow", 400, detail::FontStyle::normal);
    ASSERT_NE(face, nullptr);
    TextureRecorder render;
    std::vector<detail::ShapedGlyph> glyphs;
    // Four letters, each with ink, should give four quads: 4 x 4 = 16 vertices and 4 x 6 = 24
    // indices.
    detail::ShapeText(*face, 21.0f, "Stop", &glyphs);
    std::vector<detail::TextMesh> meshes;
    detail::AppendTextQuads(*face, 21.0f, glyphs, {10.0f, 30.0f}, {255, 255, 255, 255}, meshes);
    // A single mesh means that all four glyphs landed on the same page.
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].vertices.size(), 16u);
    EXPECT_EQ(meshes[0].indices.size(), 24u);
    const TextureHandle first = detail::AtlasPageTexture(meshes[0].page, render);
    ASSERT_EQ(render.generated.size(), 1u);
    EXPECT_EQ(render.generated[0].first, std::size_t{512} * 512 * 4);
    EXPECT_EQ(render.generated[0].second.x, 512);
    EXPECT_EQ(detail::AtlasPageTexture(meshes[0].page, render), first) << "an unchanged page is not made again";
    // A new size draws new glyphs into the page: its texture is made again and the old one released.
    detail::GlyphInAtlas(*face, 21.5f, glyphs[0].glyph);
    EXPECT_NE(detail::AtlasPageTexture(meshes[0].page, render), first);
    EXPECT_EQ(render.released, (std::vector<TextureHandle>{first}));
    // Must run while render is still alive, because the atlas page keeps a pointer to it. The face
    // pointer is not used after this.
    Shutdown();
    EXPECT_EQ(render.released.size(), 2u) << "Shutdown gives the glyph textures back";
    // Leaves the library running again for whatever the fixture does after the body.
    ASSERT_TRUE(Initialise());
}

TEST_F(FontTest, FractionalChipsScaleByTheDpRatioAndARowDoesNotDrift) {
    // At this ratio 30.545454dp becomes 45.818181 px and 24dp becomes 36 px.
    context->SetDensityIndependentPixelRatio(1.5f);
    String chips;
    for (int i = 0; i < 20; ++i) {
        chips += "<img id='chip" + std::to_string(i) +
                 "' class='mc-prototype-chip' src='controls-art/chips.tga' rect='0 576 112 88' style='width:30.545454dp;height:24dp;'/>";
    }
    // Without wrapping, all twenty chips stay in one row, so each left edge can be compared with
    // the right edge before it.
    ElementDocument* document = Load("<rml><body style='margin: 0; line-height: 0;'><div style='white-space: nowrap'>" + chips + "</div></body></rml>");
    ASSERT_NE(document, nullptr);
    Element* first = document->GetElementById("chip0");
    EXPECT_EQ(first->GetOffsetWidth(), 45.818181f);
    EXPECT_EQ(first->GetOffsetHeight(), 36.0f);
    float previous_right = 0.0f;
    for (int i = 0; i < 20; ++i) {
        Element* chip = document->GetElementById("chip" + std::to_string(i));
        // Exact equality leaves no gap or overlap between neighbours, not even one of a rounding
        // step.
        EXPECT_EQ(chip->GetAbsoluteLeft(), previous_right) << "chip " << i << " starts where the one before ends";
        previous_right = chip->GetAbsoluteLeft() + chip->GetOffsetWidth();
    }
    // Chips rounded to 46 px would end at 920 and not near 916.36. The tolerance only covers the
    // float error of twenty additions.
    EXPECT_NEAR(previous_right, 20 * 45.818181, 1e-3);
}

// Offsets in the table count from the start of the part that holds them: the lookup list is at 28,
// so its entries +6 and +38 lie at 34 and 66.
TEST(PairKerning, ReadsPairsAndClassesAndIgnoresWhatIsMalformed) {
    // GPOS 1.0 with one 'kern' feature over two lookups: pairs (format 1) and classes (format 2).
    const std::vector<std::uint8_t> gpos = {
        0, 1, 0, 0, 0, 10, 0, 12, 0, 28,  // header: scripts at 10 (none), features at 12, lookups at 28
        0, 0,                              // script list
        0, 1, 'k', 'e', 'r', 'n', 0, 8,    // feature list: 'kern' at +8
        0, 0, 0, 2, 0, 0, 0, 1,            // the feature: lookups 0 and 1
        0, 2, 0, 6, 0, 38,                 // lookup list: at +6 and +38
        0, 2, 0, 0, 0, 1, 0, 8,            // lookup 0: pair positioning, one subtable at +8
        0, 1, 0, 12, 0, 4, 0, 0, 0, 1, 0, 18,  // pairs: coverage at +12, x advance, one pair set at +18
        0, 1, 0, 1, 0, 5,                  // coverage: glyph 5
        0, 1, 0, 7, 0xFF, 0xCE,            // pair set: 5 before 7 moves -50
        0, 2, 0, 0, 0, 1, 0, 8,            // lookup 1: one subtable at +8
        // classes: coverage at +24, x advance, class tables at +34 and +42, 2 x 2 classes
        0, 2, 0, 24, 0, 4, 0, 0, 0, 34, 0, 42, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0xFF, 0xF6,
        0, 2, 0, 1, 0, 9, 0, 9, 0, 0,      // coverage: 9 to 9
        0, 1, 0, 9, 0, 1, 0, 1,            // first classes: glyph 9 is class 1
        0, 2, 0, 1, 0, 3, 0, 4, 0, 1,      // second classes: glyphs 3 and 4 are class 1
    };
    detail::PairKerning kerning;
    kerning.Parse(gpos);
    // The bytes 0xFF 0xCE are -50 as a signed 16-bit number.
    EXPECT_EQ(kerning.Adjust(5, 7), -50);
    // Order matters: glyph 7 is not covered as the left one of a pair.
    EXPECT_EQ(kerning.Adjust(7, 5), 0);
    // Both glyphs are class 1 on their side, which selects entry 1 x 2 + 1 = 3 of the class
    // values, the last one: 0xFF 0xF6, or -10.
    EXPECT_EQ(kerning.Adjust(9, 4), -10);
    // Glyph 5 is in no second class and so falls into class 0, whose value here is 0.
    EXPECT_EQ(kerning.Adjust(9, 5), 0);
    // Every truncation of the table reads without fault; what lies past the cut is dropped.
    for (std::size_t size = 0; size < gpos.size(); ++size) {
        detail::PairKerning cut;
        cut.Parse(std::span(gpos).first(size));
        const int adjustment = cut.Adjust(5, 7);
        // The pair is either read whole or dropped. A value with only its first byte read, such as
        // 0xFF00 or -256, would fail here.
        EXPECT_TRUE(adjustment == 0 || adjustment == -50) << size;
    }
}

}  // namespace
}  // namespace Rml
