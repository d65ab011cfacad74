/*
 * Checks the debugger's text functions by feeding them hand-packed register words and small
 * records, then comparing the resulting strings or lines with literal expectations. Most tests
 * walk a table of cases, so a new encoding usually needs just one more row. Functions that return
 * a listing are searched through two helpers, one for a whole line and one that counts lines
 * holding a fragment. No state passes between tests, so they can run in any order.
 */
#include "render/tools/render_state_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "render/core/draw_data.h"
#include "render/core/framebuffer_operation.h"
#include "render/core/vi_history.h"

namespace Kiln {
namespace {

// Compares the whole text but ignores depth, so a line moved to another indentation still passes,
// while a changed digit or a trailing word fails.
bool has(const TextLines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const TextLine& line) { return line.text == text; });
}

// Counts lines rather than occurrences, so a fragment repeated within one line adds one. An
// expected count of 0 is how the tests prove that a line is left out.
std::size_t countContaining(const TextLines& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const TextLine& line) { return line.text.find(part) != std::string::npos; }));
}

// The number in parentheses is the raw selector, needed because different selectors share a name:
// zero is 15 in colour B, 7 in D and 20 in C. In the first row, word 0 gives A = 1 from bit 20 and
// C = 4 from bit 15, while word 1 gives B = 15 from bit 28 and D = 7 from bit 15. Cycle 1 reads
// other bit positions of the same words.
TEST(RenderStateText, CombinerFormulasNameTheMappedInputsWithTheirRawSelectors) {
    struct Case {
        std::uint32_t word0, word1, cycle;
        bool alpha;
        const char* expected;
    };
    const Case cases[] = {
        // Colour A 1, B 15, C 4, D 7 in cycle 0.
        {1u << 20 | 4u << 15, 15u << 28 | 7u << 15, 0, false, "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)"},
        // Cycle 1: A 6 (one), B 7 (K4), C 20 (zero), D 6 (one).
        {6u << 5 | 20u, 7u << 24 | 6u << 6, 1, false, "(C_ONE(6) - C_K4(7)) * C_ZERO(20) + C_ONE(6)"},
        // C 15 is K5, C 8 the texel-0 alpha.
        {15u, 0, 1, false, "(C_COMBINED(0) - C_COMBINED(0)) * C_K5(15) + C_COMBINED(0)"},
        {8u << 15, 0, 0, false, "(C_COMBINED(0) - C_COMBINED(0)) * C_TEXEL0_ALPHA(8) + C_COMBINED(0)"},
        // Alpha A 7 is zero; C 0 the LOD fraction.
        {7u << 12, 0, 0, true, "(A_ZERO(7) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {0, 6u << 21 | 1u << 3 | 6u << 18 | 5u, 1, true, "(A_ONE(6) - A_TEXEL0(1)) * A_PRIM_LOD_FRAC(6) + A_ENVIRONMENT(5)"},
    };
    for (const Case& c : cases) {
        const std::string text = c.alpha ? describeAlphaCombiner(c.word0, c.word1, c.cycle)
                                         : describeColorCombiner(c.word0, c.word1, c.cycle);
        EXPECT_EQ(text, c.expected);
    }
}

// The cycle type starts at bit 20 of the high word, which is bit 52 once both words are joined.
// The shift must start from a 64-bit value, since shifting a 32-bit one that far is undefined.
constexpr std::uint64_t twoCycle = std::uint64_t{1} << 52;
constexpr std::uint64_t forceBlend = 1u << 14;
// Both cycles P CC_OR_BLENDER, A CC_ALPHA, M FRAMEBUFFER_COLOR, B ONE_MINUS_A.
constexpr std::uint64_t framebufferBlend = std::uint64_t{1u << 6 | 1u << 4} << 16;

TEST(RenderStateText, BlenderCyclesAnalysisAndTheirLines) {
    struct Case {
        std::uint64_t otherMode;
        std::uint32_t computed;
        bool simple;
        std::uint32_t approximation;
        // The number of lines that contain a division. It is 1 when at least one cycle is computed
        // and 0 otherwise, even with two computed cycles.
        std::size_t suffixes;
        const char* suffixedCycle;
    };
    // Two-cycle mode uses 2 cycles and computes 2 with force blend but 1 without it; one-cycle
    // mode without it computes 1 - 1 = 0. Copy uses none, so force blend adds nothing. The same
    // framebuffer inputs need an approximation with two computed cycles, yet stay simple with one.
    const Case cases[] = {
        {0, 0, true, 0, 0, nullptr},  // one cycle without force blend
        {twoCycle | forceBlend, 2, true, 0, 1, "Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A) / "},
        {twoCycle | forceBlend | framebufferBlend, 2, false, 1, 1, nullptr},
        {twoCycle | framebufferBlend, 1, true, 0, 1, nullptr},
        {std::uint64_t{2} << 52 | forceBlend, 0, true, 0, 0, nullptr},  // copy
    };
    for (const Case& c : cases) {
        // The table rows have no names, so the mode value is what identifies the failing row.
        SCOPED_TRACE(c.otherMode);
        EXPECT_EQ(blenderCyclesComputed(c.otherMode), c.computed);
        const BlenderEmulation emulation = BlenderEmulation::analyze(c.otherMode);
        EXPECT_EQ(emulation.simpleEmulation, c.simple);
        EXPECT_EQ(emulation.approximation, c.approximation);
        const TextLines lines = otherModeLowLines(c.otherMode);
        EXPECT_EQ(countContaining(lines, " / ("), c.suffixes);
        EXPECT_EQ(countContaining(lines, "Blender approximation:"), c.simple ? 0u : 1u);
        // Both cycle headings appear even when no cycle is computed, as in the copy row.
        EXPECT_TRUE(has(lines, "Cycle #0:") && has(lines, "Cycle #1:"));
        EXPECT_TRUE(has(lines, "Blender cycles computed: " + std::to_string(c.computed)));
        EXPECT_EQ(countContaining(lines, "Passthrough:"), c.simple ? 0u : 2u);
    }
    // The division belongs to the last computed cycle: cycle 1 of a forced two-cycle blend.
    const TextLines lines = otherModeLowLines(twoCycle | forceBlend | framebufferBlend);
    // Equality of lines includes depth, so this finds the unindented heading. The table already
    // showed a single division in the whole listing for this mode; finding it in the tail rules
    // out cycle 0.
    const auto second = std::find(lines.begin(), lines.end(), TextLine{0, "Cycle #1:"});
    ASSERT_NE(second, lines.end());
    EXPECT_EQ(countContaining(TextLines(second, lines.end()), " / (CC_ALPHA + ONE_MINUS_A)"), 1u);
}

TEST(RenderStateText, OtherModeAndGeometryListings) {
    EXPECT_TRUE(has(otherModeLowLines(2), "Alpha compare: UNKNOWN"));
    EXPECT_TRUE(has(otherModeLowLines(3), "Alpha compare: G_AC_DITHER"));
    const TextLines low = otherModeLowLines(1u << 2 | 3u << 10);
    EXPECT_TRUE(has(low, "Z source: G_ZS_PRIM"));
    EXPECT_TRUE(has(low, "Z mode: ZMODE_DEC"));
    // Filter value 1 and LUT value 1 have no name and must read Unknown. Bit 16 is left clear,
    // which gives G_TL_TILE, and both detail bits are set to show the joined form.
    const TextLines high = otherModeHighLines(2u << 20 | 1u << 12 | 3u << 17 | 1u << 14 | 1u << 8 | 1u << 19);
    for (const char* line : {"Cycle type: G_CYC_COPY", "Texture filtering: Unknown",
                             "Texture detail: G_TD_SHARPEN | G_TD_DETAIL", "Texture LUT: Unknown",
                             "Combiner key: G_CK_KEY", "Texture LOD: G_TL_TILE", "Texture perspective: G_TP_PERSP"}) {
        EXPECT_TRUE(has(high, line)) << line;
    }
    // The caller's masks choose the cull and smooth bits. Both cull bits are set here, but 0x3000
    // & 0x1000 leaves 4096, shown in decimal; 0x200 is not set, so smooth reads 0.
    const TextLines geometry = geometryModeLines(1u << 17 | 0x3000 | 1u << 2, 0x1000, 0x200);
    EXPECT_TRUE(has(geometry, "Lighting: 1"));
    EXPECT_TRUE(has(geometry, "Cull flags: 4096"));
    EXPECT_TRUE(has(geometry, "Shading: 1"));
    EXPECT_TRUE(has(geometry, "Shading smooth: 0"));
}

TEST(RenderStateText, DecodedValueNames) {
    struct Case {
        std::string (*decode)(std::uint32_t);
        std::uint32_t value;
        const char* expected;
    };
    // Unnamed values inside a field's range, such as format 1, matter as much as those beyond it.
    // Some decoders append the raw number to Unknown, others return a fixed text.
    const Case cases[] = {
        {imageFormatName, 0, "G_IM_FMT_RGBA"},      {imageFormatName, 1, "Unknown (1)"},
        {imageFormatName, 4, "G_IM_FMT_I"},         {imageFormatName, 7, "Unknown (7)"},
        {pixelSizeName, 2, "G_IM_SIZ_16b"},         {pixelSizeName, 4, "Unknown (4)"},
        {addressingName, 3, "G_TX_MIRROR | G_TX_CLAMP"}, {addressingName, 9, "Unknown (9)"},
        {flushReasonText, 0, "No valid reason provided."},
        {flushReasonText, 2, "The next framebuffer pair samples from this depth image."},
        {flushReasonText, 5, "All display lists were processed."},
        {flushReasonText, 6, "No valid reason provided."},
        {projectionKindName, 1, "Perspective"},     {projectionKindName, 3, "Rectangle"},
        {projectionKindName, 4, "Triangle"},        {projectionKindName, 0, "Unknown"},
        {framebufferOperationName, 2, "CreateTileCopy"}, {framebufferOperationName, 9, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.decode(c.value), c.expected);
}

TEST(RenderStateText, ViRegistersAsFields) {
    VI vi;
    vi.registers[0] = 2 | 1u << 3 | 2u << 8 | 5u << 12;
    vi.registers[1] = 256;
    vi.registers[5] = 3u << 20 | 5u << 16 | 7u << 8 | 9;
    vi.registers[9] = 108u << 16 | 748;
    // The scale register counts in 1/1024 and is shown inverted: 1024 / 512 = 2. The offset in the
    // upper half is shown directly: 512 / 1024 = 0.5.
    vi.registers[12] = 512u << 16 | 512;
    const TextLines lines = viLines(vi);
    for (const char* line : {"Type: 16_BIT", "Gamma Correction Enable: 1", "Anti-Aliasing Mode: RESAMP_ONLY",
                             "Pixel Advance: 5", "Origin: 256 / 0x100", "Color Start: 3", "V Sync Width: 5",
                             "Color Width: 7", "H Sync Width: 9", "H Start: 108", "H End: 748", "X Scale: 2.000000",
                             "X Offset: 0.500000"}) {
        EXPECT_TRUE(has(lines, line)) << line;
    }
    EXPECT_EQ(lines.front(), (TextLine{0, "Status:"}));
    EXPECT_EQ(countContaining(lines, "H Sync Width:"), 2u);  // Burst and V Burst
}

TEST(RenderStateText, ViewportRectanglesRoundHalvesAwayFromZeroAndOrderTheirEdges) {
    struct Case {
        float sx, sy, tx, ty;
        std::array<std::int16_t, 4> clip;
        std::array<std::int32_t, 4> expected;
    };
    // In the first row clip -1 gives 160 + 160 = 320 pixels, or 1280 quarters, and clip 1 gives 0,
    // so the edges need swapping. In the third, 0.125 * 4 = 0.5 becomes 1 and -0.5 becomes -1.
    // These fractions are exact in binary, so the halves really are halves.
    const Case cases[] = {
        {160, 120, 160, 120, {-1, -1, 1, 1}, {0, 0, 1280, 960}},
        {160, 120, 160, 120, {1, 1, -1, -1}, {0, 0, 1280, 960}},
        {1, 1, 0.125f, -0.125f, {0, 0, 0, 0}, {1, -1, 1, -1}},
        {0.25f, 0.25f, 0, 0, {-1, 1, 0, 0}, {0, -1, 1, 0}},
    };
    for (const Case& c : cases) {
        const float scale[3] = {c.sx, c.sy, 1};
        const float translation[3] = {c.tx, c.ty, 0};
        EXPECT_EQ(viewportRect(scale, translation, c.clip), c.expected);
    }
}

TEST(RenderStateText, LoadOperationsTilesAndRectangles) {
    LoadOperation load{};
    // A kind without a name still prints its label, with nothing after it, and no tile line.
    load.kind = 3;
    TextLines lines = loadOperationLines(load);
    EXPECT_TRUE(has(lines, "Type:"));
    EXPECT_EQ(countContaining(lines, "Tile #"), 0u);
    load.kind = 1;
    // For a block load this field is labelled DXT and printed as the raw decimal number.
    load.lrt = 0x800;
    lines = loadOperationLines(load);
    EXPECT_TRUE(has(lines, "Type: Block"));
    EXPECT_TRUE(has(lines, "DXT 2048"));

    TextureRecord tile{};
    tile.tile.uls = 6;
    tile.texcoordBounds = IntRect(0, 0, 31, 15);
    lines = textureTileLines(tile);
    EXPECT_TRUE(has(lines, "Upper left S 6 (1.50)"));
    EXPECT_TRUE(has(lines, "Min Texcoord: 0 0") && has(lines, "Max Texcoord: 31 15"));
    // A minimum above the maximum on either axis marks empty bounds, and then both texcoord lines
    // are dropped. Each axis is tried alone.
    for (const IntRect bounds : {IntRect(4, 0, 3, 15), IntRect(0, 4, 31, 3)}) {
        tile.texcoordBounds = bounds;
        EXPECT_EQ(countContaining(textureTileLines(tile), "Texcoord"), 0u);
    }

    DrawCallRecord call{};
    call.rect = IntRect(0, 4, 1280, 962);
    // The raw value prints as unsigned, 4294967296 - 1024 = 4294966272, while the bracketed one
    // keeps its sign: -1024 / 1024 = -1.
    call.rectValues[0] = -1024;
    lines = rectangleLines(call);
    EXPECT_TRUE(has(lines, "Rect: 0 4 1280 962 (0.00 1.00 320.00 240.50)"));
    EXPECT_TRUE(has(lines, "Dsdx: 4294966272 (-1.000000)"));
    // The same word read as 32-bit has 0xF8 in blue and 0x01 in alpha: 248 / 255 = 0.972549 and 1
    // / 255 = 0.003922.
    call.fillColor = 0xF801;  // 16-bit red
    EXPECT_TRUE(has(drawColorLines(call, 2), "Fill color: 1.000000 0.000000 0.000000 1.000000"));
    EXPECT_TRUE(has(drawColorLines(call, 3), "Fill color: 0.000000 0.000000 0.972549 0.003922"));
}

TEST(RenderStateText, FramebufferOperationsAndTheReplacementShift) {
    // The all-ones mask shows that a 64-bit value is split into two words, and the short hash that
    // it is padded to 16 digits.
    FramebufferOperation reinterpretation = makeReinterpretOperation(7, 2, 0, 9, 1, 2, 1, 1, 0, ~std::uint64_t{0}, 0x1234, 0);
    const TextLines lines = framebufferOperationLines(reinterpretation);
    EXPECT_TRUE(has(lines, "Source Tile ID: 7"));
    EXPECT_TRUE(has(lines, "Destination Pixel Format: G_IM_FMT_CI"));
    EXPECT_TRUE(has(lines, "Texel Mask: 0xFFFFFFFF 0xFFFFFFFF"));
    EXPECT_TRUE(has(lines, "TLUT Hash: 0x0000000000001234"));
    struct Case {
        std::uint32_t high;
        std::int32_t shift;
    };
    // Filter bits 12-13 decide unless the cycle type is copy: the third row has the first row's
    // filter but yields 0. Two-cycle mode does not suppress the shift.
    const Case cases[] = {{2u << 12, 2}, {0, 0}, {2u << 20 | 2u << 12, 0}, {1u << 20 | 3u << 12, 2}};
    for (const Case& c : cases) EXPECT_EQ(replacementShiftFor(c.high), c.shift) << c.high;
}

}  // namespace
}  // namespace Kiln
