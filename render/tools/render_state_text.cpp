/*
 * Turns raw render state into labelled lines of text for display. The public functions take a mode
 * word or a record, cut out its fields with bits(), look up names in constant tables and return
 * TextLines, whose number is the indentation depth. Names outside a table become an "Unknown" text
 * or a similar fallback instead of an out-of-range read. The blender functions build on one
 * another: the cycle count feeds BlenderEmulation::analyze, and otherModeLowLines prints both. The
 * functions share no mutable state and can be called in any order.
 */
#include "render/tools/render_state_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "render/core/color_decode.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_operation.h"
#include "render/core/vi_history.h"

namespace Kiln {

namespace {

// Takes `count` bits starting at bit `first`: bits(0xABCD, 4, 8) is 0xBC. `count` must stay below
// 32, because shifting 1u by 32 is undefined.
constexpr std::uint32_t bits(std::uint64_t value, std::uint32_t first, std::uint32_t count) {
    return static_cast<std::uint32_t>(value >> first) & ((1u << count) - 1);
}

// The codes are this table's own numbering, not the hardware's. The colorCode functions translate
// a raw field into it, so moving an entry means changing them as well.
const char* colorInputName(std::uint32_t code) {
    static constexpr const char* names[] = {
        "C_COMBINED",       "C_TEXEL0",      "C_TEXEL1",     "C_PRIMITIVE",   "C_SHADE",
        "C_ENVIRONMENT",    "C_KEY_CENTER",  "C_KEY_SCALE",  "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA",
        "C_TEXEL1_ALPHA",   "C_PRIMITIVE_ALPHA", "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION",
        "C_PRIM_LOD_FRAC",  "C_NOISE",       "C_K4",         "C_K5",          "C_ONE",
        "C_ZERO"};
    return code < std::size(names) ? names[code] : "C_UNKNOWN";
}

// The alpha counterpart, with a shorter numbering: 6 and 7 are the two LOD fractions, 8 is one and
// 9 is zero.
const char* alphaInputName(std::uint32_t code) {
    static constexpr const char* names[] = {"A_COMBINED",    "A_TEXEL0",       "A_TEXEL1",        "A_PRIMITIVE",
                                            "A_SHADE",       "A_ENVIRONMENT",  "A_LOD_FRACTION",  "A_PRIM_LOD_FRAC",
                                            "A_ONE",         "A_ZERO"};
    return code < std::size(names) ? names[code] : "A_UNKNOWN";
}

// Positions of C_ZERO and C_ONE in the colour name table; they must follow if entries are added
// before them.
constexpr std::uint32_t colorZero = 20;
constexpr std::uint32_t colorOne = 19;

// The four colour operands agree on the values 0 to 5 and differ above, hence a function for each.
// Here 6 is one, 7 is noise (entry 16), and 8 to 15 are zero.
std::uint32_t colorCodeA(std::uint32_t v) { return v <= 5 ? v : v == 6 ? colorOne : v == 7 ? 16 : colorZero; }
// For this operand 6 is the key centre and 7 is K4, entry 17.
std::uint32_t colorCodeB(std::uint32_t v) { return v <= 5 ? v : v == 6 ? 6 : v == 7 ? 17 : colorZero; }
std::uint32_t colorCodeC(std::uint32_t v) {
    if (v <= 5) return v;
    if (v == 6) return 7;
    if (v == 7) return 8;
    // Raw 8 to 14 sit one entry lower than in the table, because the key centre at entry 6 is not
    // selectable here: 8 becomes 9, C_TEXEL0_ALPHA, and 14 becomes 15, C_PRIM_LOD_FRAC.
    if (v <= 14) return v + 1;
    // 15 is K5, entry 18. The field is five bits wide, and its upper half, 16 to 31, reads as
    // zero.
    return v == 15 ? 18 : colorZero;
}
// A three-bit field: 6 is one and 7 is zero, with no further inputs.
std::uint32_t colorCodeD(std::uint32_t v) { return v <= 5 ? v : v == 6 ? colorOne : colorZero; }
// Three of the alpha operands share one meaning: 6 becomes entry 8, A_ONE, and 7 becomes entry 9,
// A_ZERO.
std::uint32_t alphaCodeABD(std::uint32_t v) { return v <= 5 ? v : v == 6 ? 8 : 9; }
// The multiplier differs at both ends: 0 is the LOD fraction instead of the combined alpha, and 6
// is the primitive LOD fraction instead of one.
std::uint32_t alphaCodeC(std::uint32_t v) { return v == 0 ? 6 : v <= 5 ? v : v == 6 ? 7 : 9; }

// The number in brackets is the raw field, not the table code, so two encodings of zero stay
// distinguishable. Raw colour values 1, 15, 4 and 7 print as "(C_TEXEL0(1) - C_ZERO(15)) *
// C_SHADE(4) + C_ZERO(7)".
std::string formula(const char* a, std::uint32_t ra, const char* b, std::uint32_t rb, const char* c, std::uint32_t rc,
                    const char* d, std::uint32_t rd) {
    return formatText("(%s(%u) - %s(%u)) * %s(%u) + %s(%u)", a, ra, b, rb, c, rc, d, rd);
}

// Each member is a two-bit selector, 0 to 3. p and m index blenderColorNames, a indexes
// blenderANames and b indexes blenderBNames; the blended sum is p * a + m * b.
struct BlenderOperands {
    std::uint32_t p, a, m, b;
};

BlenderOperands blenderOperands(std::uint64_t otherMode, std::uint32_t cycle) {
    // The selectors fill bits 16 to 31 of the low word, with the two cycles interleaved: in each
    // group of four bits the upper pair belongs to cycle 0 and the lower pair to cycle 1. The
    // value 0x0050 therefore gives {0, 0, 1, 0} for both.
    const std::uint32_t x = bits(otherMode, 16, 16);
    if (cycle == 0) return {bits(x, 14, 2), bits(x, 10, 2), bits(x, 6, 2), bits(x, 2, 2)};
    return {bits(x, 12, 2), bits(x, 8, 2), bits(x, 4, 2), bits(x, 0, 2)};
}

constexpr const char* blenderColorNames[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
constexpr const char* blenderANames[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
constexpr const char* blenderBNames[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};

std::uint32_t approximationOf(std::uint64_t otherMode) {
    const BlenderOperands c0 = blenderOperands(otherMode, 0);
    const BlenderOperands c1 = blenderOperands(otherMode, 1);
    // Both cycles blend the incoming colour over the framebuffer by the combiner's alpha. This is
    // tested first because the next condition describes the same shape with other operands.
    if (c0.p == 0 && c0.a == 0 && c0.m == 1 && c0.b == 0 && c1.p == 0 && c1.a == 0 && c1.m == 1 && c1.b == 0) return 1;
    // Both cycles still end in framebuffer * (1 - A), but the first takes blend or fog colour, or
    // at least one of the cycles uses an alpha other than the combiner's. Anything else returns 0.
    if (c0.m == 1 && c0.b == 0 && c1.p == 0 && c1.m == 1 && c1.b == 0 &&
        (c0.p == 2 || c0.p == 3 || (c0.p == 0 && c0.a != 0) || (c0.p == 0 && c0.a == 0 && c1.a != 0))) {
        return 2;
    }
    return 0;
}

// A null entry marks a value without a name inside the table's range and is treated like one past
// its end. Format 1, for example, prints "Unknown (1)".
template <std::size_t N>
std::string nameOr(const char* const (&names)[N], std::uint32_t value) {
    return value < N && names[value] != nullptr ? names[value] : formatText("Unknown (%d)", static_cast<int>(value));
}

std::string coordinate(const char* label, std::uint16_t value) {
    // Tile coordinates count quarters of a texel, so the raw value 6 prints as "6 (1.50)".
    return formatText("%s %u (%0.2f)", label, value, value * 0.25);
}

// The caller chooses the depth: textureTileLines lists the tile at the top level, while
// loadOperationLines nests it under a heading.
void appendTileDescriptor(TextLines& lines, std::uint32_t depth, const TileDescriptor& t) {
    lines.push_back({depth, "Addressing S " + addressingName(t.cms)});
    lines.push_back({depth, "Addressing T " + addressingName(t.cmt)});
    lines.push_back({depth, formatText("Mask S %u", t.masks)});
    lines.push_back({depth, formatText("Mask T %u", t.maskt)});
    lines.push_back({depth, formatText("Shift S %u", t.shifts)});
    lines.push_back({depth, formatText("Shift T %u", t.shiftt)});
    lines.push_back({depth, coordinate("Upper left S", t.uls)});
    lines.push_back({depth, coordinate("Upper left T", t.ult)});
    lines.push_back({depth, coordinate("Lower right S", t.lrs)});
    lines.push_back({depth, coordinate("Lower right T", t.lrt)});
    lines.push_back({depth, "Color format: " + imageFormatName(t.fmt)});
    lines.push_back({depth, "Pixel size: " + pixelSizeName(t.siz)});
    lines.push_back({depth, formatText("Line %u", t.line)});
    lines.push_back({depth, formatText("TMEM %u", t.tmem)});
    lines.push_back({depth, formatText("Palette %u", t.palette)});
}

std::string colorText(const char* label, const Vector4& c) {
    return formatText("%s: %f %f %f %f", label, static_cast<double>(c[0]), static_cast<double>(c[1]),
                      static_cast<double>(c[2]), static_cast<double>(c[3]));
}

std::string rectText(const char* label, const IntRect& r) {
    return formatText("%s: %d %d %d %d", label, r.left, r.top, r.right, r.bottom);
}

}  // namespace

std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // vsnprintf uses up the list it is given. The measuring pass takes the copy, so that the
    // original is still whole for the writing pass.
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The size plus one makes room for the terminator, which lands on the string's own closing
    // null. An encoding error gives a negative size, and the result is then an empty string.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

std::string describeColorCombiner(std::uint32_t word0, std::uint32_t word1, std::uint32_t cycle) {
    // Any cycle other than 0 reads the second cycle's fields.
    const bool first = cycle == 0;
    // The operands are 4, 4, 5 and 3 bits wide and spread over both words. With word0 = 0x00100000
    // and word1 = 0, cycle 0 yields a = 1 and zeros elsewhere: texel 0 minus combined, times
    // combined, plus combined.
    const std::uint32_t a = first ? bits(word0, 20, 4) : bits(word0, 5, 4);
    const std::uint32_t b = first ? bits(word1, 28, 4) : bits(word1, 24, 4);
    const std::uint32_t c = first ? bits(word0, 15, 5) : bits(word0, 0, 5);
    const std::uint32_t d = first ? bits(word1, 15, 3) : bits(word1, 6, 3);
    return formula(colorInputName(colorCodeA(a)), a, colorInputName(colorCodeB(b)), b, colorInputName(colorCodeC(c)), c,
                   colorInputName(colorCodeD(d)), d);
}

std::string describeAlphaCombiner(std::uint32_t word0, std::uint32_t word1, std::uint32_t cycle) {
    const bool first = cycle == 0;
    // All alpha fields are three bits wide. The first cycle takes a and c from word0 and b and d
    // from word1; the second takes all four from word1.
    const std::uint32_t a = first ? bits(word0, 12, 3) : bits(word1, 21, 3);
    const std::uint32_t b = first ? bits(word1, 12, 3) : bits(word1, 3, 3);
    const std::uint32_t c = first ? bits(word0, 9, 3) : bits(word1, 18, 3);
    // The multiplier goes through alphaCodeC and the other three through alphaCodeABD, since the
    // same raw number names different inputs there.
    const std::uint32_t d = first ? bits(word1, 9, 3) : bits(word1, 0, 3);
    return formula(alphaInputName(alphaCodeABD(a)), a, alphaInputName(alphaCodeABD(b)), b,
                   alphaInputName(alphaCodeC(c)), c, alphaInputName(alphaCodeABD(d)), d);
}

std::uint32_t blenderCyclesUsed(std::uint64_t otherMode) {
    // The cycle type sits at bits 20 and 21 of the high word, so 32 is added for the combined
    // value. Types 2 and 3, copy and fill, use no blender cycle.
    const std::uint32_t cycleType = bits(otherMode, 32 + 20, 2);
    return cycleType == 1 ? 2 : cycleType == 0 ? 1 : 0;
}

std::uint32_t blenderCyclesComputed(std::uint64_t otherMode) {
    const std::uint32_t used = blenderCyclesUsed(otherMode);
    // Bit 14 is the force-blender flag. Without it the last cycle is not blended: two-cycle mode
    // computes one and one-cycle mode computes none. The test for 0 keeps the unsigned subtraction
    // from wrapping in copy and fill mode.
    if (bits(otherMode, 14, 1) != 0) return used;
    return used > 0 ? used - 1 : 0;
}

// Classifies the computed cycles first, then decides from both results whether simple emulation is
// enough. For two computed cycles with selector bits 0x0050, cycle 0 reads the framebuffer without
// passing through, so simpleEmulation becomes false and approximation becomes 1.
BlenderEmulation BlenderEmulation::analyze(std::uint64_t otherMode) {
    BlenderEmulation result;
    // Cycles at or past this count are not classified and keep the values the struct starts with;
    // the decision below still reads both.
    const std::uint32_t count = blenderCyclesComputed(otherMode);
    for (std::uint32_t i = 0; i < count; i++) {
        const BlenderOperands o = blenderOperands(otherMode, i);
        Cycle& cycle = result.cycles[i];
        // One weight is zero, or both colours are the same with weights A and 1 - A, as in 0.3c +
        // 0.7c = c. Such a cycle hands one colour on without mixing.
        if (o.a == 3 || o.b == 3 || (o.p == o.m && o.b == 0)) {
            cycle.passthrough = true;
        } else {
            // With 1 - A as the second weight the two add up to one and the sum stays in range.
            // Other weights can push it above one.
            cycle.numeratorCanOverflow = o.b != 0;
        }
        // Selector 1 is the framebuffer colour in either position. The flag is also set for a
        // passthrough cycle, so the tests below check passthrough where it matters.
        cycle.usesFramebufferColor = o.p == 1 || o.m == 1;
    }
    result.simpleEmulation = true;
    const Cycle& c0 = result.cycles[0];
    const Cycle& c1 = result.cycles[1];
    // An overflowing sum with the framebuffer in cycle 0 is enough by itself, even when just one
    // cycle is computed. An approximation is looked up only for two cycles, because
    // approximationOf compares both.
    if (c0.numeratorCanOverflow && c0.usesFramebufferColor) {
        result.simpleEmulation = false;
        if (count == 2) result.approximation = approximationOf(otherMode);
    } else if (count == 2 && ((c0.usesFramebufferColor && !c0.passthrough) ||
                              (c1.numeratorCanOverflow && c1.usesFramebufferColor))) {
        result.simpleEmulation = false;
        result.approximation = approximationOf(otherMode);
    }
    return result;
}

// Takes the whole 64-bit mode although it lists the low word, because the number of blender cycles
// depends on the cycle type in the high word.
TextLines otherModeLowLines(std::uint64_t otherMode) {
    const std::uint32_t low = static_cast<std::uint32_t>(otherMode);
    static constexpr const char* alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static constexpr const char* coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static constexpr const char* zMode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    TextLines lines;
    // A two-bit field cannot exceed 3, so the four-entry tables need no range check. Entries
    // without a meaning carry a placeholder text instead.
    lines.push_back({0, std::string("Alpha compare: ") + alphaCompare[bits(low, 0, 2)]});
    lines.push_back({0, std::string("Coverage destination: ") + coverage[bits(low, 8, 2)]});
    lines.push_back({0, formatText("Coverage multiply alpha: %d", static_cast<int>(bits(low, 12, 1)))});
    lines.push_back({0, formatText("Alpha coverage select: %d", static_cast<int>(bits(low, 13, 1)))});
    lines.push_back({0, formatText("Color on coverage: %d", static_cast<int>(bits(low, 7, 1)))});
    lines.push_back({0, formatText("Anti-aliasing enabled: %d", static_cast<int>(bits(low, 3, 1)))});
    lines.push_back({0, bits(low, 2, 1) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL"});
    lines.push_back({0, formatText("Z compare: %d", static_cast<int>(bits(low, 4, 1)))});
    lines.push_back({0, formatText("Z update: %d", static_cast<int>(bits(low, 5, 1)))});
    lines.push_back({0, std::string("Z mode: ") + zMode[bits(low, 10, 2)]});
    lines.push_back({0, formatText("Force blender: %d", static_cast<int>(bits(low, 14, 1)))});
    // Signed on purpose: with no computed cycles the comparison with computed - 1 below is against
    // -1 and matches no cycle.
    const auto computed = static_cast<int>(blenderCyclesComputed(otherMode));
    const BlenderEmulation emulation = BlenderEmulation::analyze(otherMode);
    lines.push_back({0, formatText("Blender cycles used: %d", static_cast<int>(blenderCyclesUsed(otherMode)))});
    lines.push_back({0, formatText("Blender cycles computed: %d", computed)});
    lines.push_back({0, formatText("Blender simple emulation: %d", emulation.simpleEmulation ? 1 : 0)});
    if (!emulation.simpleEmulation)
        lines.push_back({0, formatText("Blender approximation: %d", static_cast<int>(emulation.approximation))});
    // Both cycles are listed even if fewer are computed; the counts above tell which ones take
    // effect.
    for (std::uint32_t i = 0; i < 2; i++) {
        const BlenderOperands o = blenderOperands(otherMode, i);
        lines.push_back({0, formatText("Cycle #%d:", static_cast<int>(i))});
        lines.push_back({1, std::string("P: ") + blenderColorNames[o.p]});
        lines.push_back({1, std::string("M: ") + blenderColorNames[o.m]});
        lines.push_back({1, std::string("A: ") + blenderANames[o.a]});
        lines.push_back({1, std::string("B: ") + blenderBNames[o.b]});
        std::string color = formatText("Color = (%s * %s + %s * %s)", blenderColorNames[o.p], blenderANames[o.a],
                                       blenderColorNames[o.m], blenderBNames[o.b]);
        // The division by the sum of the weights is shown on the last computed cycle alone. With
        // two computed cycles, cycle 0 prints just its sum and cycle 1 prints the quotient.
        if (static_cast<int>(i) == computed - 1) color += formatText(" / (%s + %s)", blenderANames[o.a], blenderBNames[o.b]);
        lines.push_back({1, std::move(color)});
        // The flags explain why simple emulation was ruled out, so they are left out when it was
        // not.
        if (!emulation.simpleEmulation) {
            const BlenderEmulation::Cycle& c = emulation.cycles[i];
            lines.push_back({1, formatText("Passthrough: %d", c.passthrough ? 1 : 0)});
            lines.push_back({1, formatText("Numerator can overflow: %d", c.numeratorCanOverflow ? 1 : 0)});
            lines.push_back({1, formatText("Uses framebuffer color: %d", c.usesFramebufferColor ? 1 : 0)});
        }
    }
    return lines;
}

// Bit positions count from the start of the high word: the cycle type is at 20 here and at 32 + 20
// in blenderCyclesUsed.
TextLines otherModeHighLines(std::uint32_t high) {
    static constexpr const char* cycleType[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* alphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* rgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    return {{0, std::string("Cycle type: ") + cycleType[bits(high, 20, 2)]},
            {0, std::string("Texture filtering: ") + filter[bits(high, 12, 2)]},
            {0, std::string("Texture detail: ") + detail[bits(high, 17, 2)]},
            {0, std::string("Texture LUT: ") + lut[bits(high, 14, 2)]},
            {0, std::string("Alpha Dither: ") + alphaDither[bits(high, 4, 2)]},
            {0, std::string("RGB Dither: ") + rgbDither[bits(high, 6, 2)]},
            {0, bits(high, 8, 1) != 0 ? "Combiner key: G_CK_KEY" : "Combiner key: G_CK_NONE"},
            {0, bits(high, 16, 1) != 0 ? "Texture LOD: G_TL_LOD" : "Texture LOD: G_TL_TILE"},
            {0, bits(high, 19, 1) != 0 ? "Texture perspective: G_TP_PERSP" : "Texture perspective: G_TP_NONE"}};
}

// The cull and smooth-shading bits are located by the caller's masks, while the other flags are
// read at fixed positions.
TextLines geometryModeLines(std::uint32_t geometryMode, std::uint32_t cullMask, std::uint32_t shadeSmoothMask) {
    const auto flag = [geometryMode](const char* label, std::uint32_t bit) {
        return TextLine{0, formatText("%s: %d", label, static_cast<int>(bits(geometryMode, bit, 1)))};
    };
    // The cull value is printed as masked, without shifting it down: mode 0x400 under mask 0x600
    // gives 1024. Smooth shading is reduced to 0 or 1, whatever bit its mask uses.
    return {flag("Lighting", 17),
            flag("Point lighting", 22),
            flag("Texture gen", 18),
            flag("Texture gen linear", 19),
            flag("Fog", 16),
            {0, formatText("Cull flags: %u", geometryMode & cullMask)},
            {0, formatText("Shading: %u", bits(geometryMode, 2, 1))},
            {0, formatText("Shading smooth: %u", (geometryMode & shadeSmoothMask) != 0 ? 1u : 0u)}};
}

std::string imageFormatName(std::uint32_t format) {
    // The null at index 1 keeps the later names at their format numbers; nameOr turns it into
    // "Unknown (1)".
    static constexpr const char* names[] = {"G_IM_FMT_RGBA", nullptr, "G_IM_FMT_CI", "G_IM_FMT_IA", "G_IM_FMT_I"};
    return nameOr(names, format);
}

std::string pixelSizeName(std::uint32_t size) {
    static constexpr const char* names[] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    return nameOr(names, size);
}

std::string addressingName(std::uint32_t mode) {
    static constexpr const char* names[] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};
    return nameOr(names, mode);
}

std::string flushReasonText(std::uint32_t reason) {
    static constexpr const char* texts[] = {nullptr,
                                            "The next framebuffer pair samples from this color image.",
                                            "The next framebuffer pair samples from this depth image.",
                                            "The color image was changed.",
                                            "The depth image was changed.",
                                            "All display lists were processed."};
    // Reason 0 and anything past the table share one sentence, and the number is not shown.
    return reason < std::size(texts) && texts[reason] != nullptr ? texts[reason] : "No valid reason provided.";
}

std::string projectionKindName(std::uint32_t kind) {
    static constexpr const char* names[] = {nullptr, "Perspective", "Orthographic", "Rectangle", "Triangle"};
    // Unlike nameOr, the fallback leaves out the value, so kind 0 and kind 5 both read "Unknown".
    return kind < std::size(names) && names[kind] != nullptr ? names[kind] : "Unknown";
}

TextLines viLines(const VI& vi) {
    // The video interface's registers by index. Those up to index 11 are split into fields here;
    // the scales and offsets at the end come from VI's own methods.
    const auto& r = vi.registers;
    const std::uint32_t status = r[0];
    static constexpr const char* types[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static constexpr const char* antialiasing[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                   "Unknown"};
    TextLines lines;
    const auto line = [&lines](std::uint32_t depth, std::string text) { lines.push_back({depth, std::move(text)}); };
    line(0, "Status:");
    line(1, std::string("Type: ") + types[bits(status, 0, 2)]);
    line(1, formatText("Gamma Dither Enable: %u", bits(status, 2, 1)));
    line(1, formatText("Gamma Correction Enable: %u", bits(status, 3, 1)));
    line(1, formatText("Divot Enable: %u", bits(status, 4, 1)));
    line(1, formatText("V Bus Clock Enable: %u", bits(status, 5, 1)));
    line(1, formatText("Serrate: %u", bits(status, 6, 1)));
    line(1, formatText("Test Mode: %u", bits(status, 7, 1)));
    line(1, std::string("Anti-Aliasing Mode: ") + antialiasing[bits(status, 8, 2)]);
    line(1, formatText("Reserved: %u", bits(status, 10, 1)));
    line(1, formatText("Diagnostics: %u", bits(status, 11, 1)));
    line(1, formatText("Pixel Advance: %u", bits(status, 12, 4)));
    line(1, formatText("Dither Filter: %u", bits(status, 16, 1)));
    line(0, formatText("Origin: %u / 0x%X", r[1], r[1]));
    line(0, formatText("Width: %u", r[2]));
    line(0, formatText("Intr: %u", r[3]));
    line(0, formatText("V Current Line: %u", r[4]));
    // Registers 5 and 11 have the same layout, so one lambda prints both. The value 0x03E52239
    // splits into H sync width 57, colour width 34, V sync width 5 and colour start 62.
    const auto burst = [&line](const char* title, std::uint32_t value) {
        line(0, title);
        line(1, formatText("H Sync Width: %u", bits(value, 0, 8)));
        line(1, formatText("Color Width: %u", bits(value, 8, 8)));
        line(1, formatText("V Sync Width: %u", bits(value, 16, 4)));
        line(1, formatText("Color Start: %u", bits(value, 20, 10)));
    };
    burst("Burst:", r[5]);
    line(0, formatText("V Sync: %u", r[6]));
    line(0, "H Sync:");
    // Two fields in one register: the low 12 bits, and a five-bit leap pattern starting at bit 16.
    line(1, formatText("H Sync: %u", bits(r[7], 0, 12)));
    line(1, formatText("Leap: %u", bits(r[7], 16, 5)));
    line(0, "Leap:");
    // Leap A is in the upper half of the register and leap B in the lower, 12 bits each.
    line(1, formatText("Leap A: %u", bits(r[8], 16, 12)));
    line(1, formatText("Leap B: %u", bits(r[8], 0, 12)));
    line(0, "H Region:");
    // The start is in the upper half and the end in the lower: 0x006C02EC prints 108 and 748. The
    // V region below is packed the same way.
    line(1, formatText("H Start: %u", bits(r[9], 16, 10)));
    line(1, formatText("H End: %u", bits(r[9], 0, 10)));
    line(0, "V Region:");
    line(1, formatText("V Start: %u", bits(r[10], 16, 10)));
    line(1, formatText("V End: %u", bits(r[10], 0, 10)));
    burst("V Burst:", r[11]);
    line(0, "X Transform:");
    // The label says scale, but the number is the result of xScaleInverse(); the Y transform
    // follows the same pattern.
    line(1, formatText("X Scale: %f", static_cast<double>(vi.xScaleInverse())));
    line(1, formatText("X Offset: %f", static_cast<double>(vi.xOffset())));
    line(0, "Y Transform:");
    line(1, formatText("Y Scale: %f", static_cast<double>(vi.yScaleInverse())));
    line(1, formatText("Y Offset: %f", static_cast<double>(vi.yOffset())));
    return lines;
}

// The areas are printed as stored, without the division by four that rectangleLines applies. The
// counter is cast because %llu needs exactly unsigned long long.
TextLines framebufferPairLines(const FramebufferPair& pair) {
    return {{0, formatText("Display List Address: 0x%08X", pair.displayListAddress)},
            {0, formatText("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCount))},
            {0, "Flush Reason: " + flushReasonText(pair.endReason)},
            {0, ""},
            {0, "Color:"},
            {1, formatText("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress)},
            {1, "Color format: " + imageFormatName(pair.colorFormat)},
            {1, "Pixel size: " + pixelSizeName(pair.colorSize)},
            {1, formatText("Width: %u", pair.colorWidth)},
            {0, "Depth:"},
            {1, formatText("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress)},
            {1, formatText("Read: %d", pair.depthRead)},
            {1, formatText("Write: %d", pair.depthWrite)},
            {0, rectText("Draw Color Area", pair.drawnRect)},
            {0, rectText("Draw Depth Area", pair.depthWrittenRect)}};
}

std::string framebufferOperationName(std::uint32_t kind) {
    // The displayed names differ from the enumerators, so a search for a name seen on screen leads
    // here. A kind without a case gives "Unknown".
    switch (kind) {
    case FramebufferOperation::RamWrite: return "WriteChanges";
    case FramebufferOperation::TileCopy: return "CreateTileCopy";
    case FramebufferOperation::Reinterpretation: return "ReinterpretTile";
    default: return "Unknown";
    }
}

TextLines framebufferOperationLines(const FramebufferOperation& o) {
    // The width of the 64-bit type's underlying C type varies by platform; the cast makes it match
    // %llu and %llx.
    const auto id = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    // The kind decides which members are read; the lines for one kind leave out members that
    // belong to another.
    switch (o.kind) {
    case FramebufferOperation::RamWrite:
        return {{0, formatText("Address: 0x%08X", o.address)}, {0, formatText("Tile ID: %llu", id(o.textureId))}};
    case FramebufferOperation::TileCopy: {
        const TileCopyDescriptor& d = o.descriptor;
        // Two addresses are listed: the operation's own and the one in the tile descriptor.
        return {{0, formatText("Address (Operation): 0x%08X", o.address)},
                {0, formatText("Tile ID: %llu", id(o.tileCopyId))},
                {0, formatText("Address (Tile): 0x%08X", d.address)},
                {0, formatText("Left: %u", d.left)},
                {0, formatText("Top: %u", d.top)},
                {0, formatText("Right: %u", d.right)},
                {0, formatText("Bottom: %u", d.bottom)},
                {0, "Pixel Size: " + pixelSizeName(d.siz)},
                {0, "Pixel Format: " + imageFormatName(d.fmt)}};
    }
    case FramebufferOperation::Reinterpretation:
        // The offset and mask pairs are the texel shift and mask; the upper-left flag and the
        // constant are the two scales.
        return {{0, formatText("Source Tile ID: %llu", id(o.sourceId))},
                {0, "Source Pixel Size: " + pixelSizeName(o.sourceSiz)},
                {0, "Source Pixel Format: " + imageFormatName(o.sourceFmt)},
                {0, formatText("Destination Tile ID: %llu", id(o.destinationId))},
                {0, "Destination Pixel Size: " + pixelSizeName(o.destinationSiz)},
                {0, "Destination Pixel Format: " + imageFormatName(o.destinationFmt)},
                {0, formatText("UL Scale S: %d", o.parameter)},
                {0, formatText("UL Scale T: %d", o.constant)},
                {0, formatText("Texel Shift: %u %u", static_cast<unsigned>(o.parameterPairs[0][0]),
                               static_cast<unsigned>(o.parameterPairs[0][1]))},
                {0, formatText("Texel Mask: 0x%X 0x%X", static_cast<unsigned>(o.parameterPairs[1][0]),
                               static_cast<unsigned>(o.parameterPairs[1][1]))},
                {0, formatText("TLUT Hash: 0x%016llx", id(o.paletteHash))}};
    default:
        return {{0, "Unknown"}};
    }
}

std::array<std::int32_t, 4> viewportRect(const float scale[3], const float translation[3],
                                         const std::array<std::int16_t, 4>& clipRatios) {
    // Computes 4 * (t - c * s) in double and rounds at the end, with halves going away from zero.
    // Translation 160, scale 160 and ratios 1 and -1 give the edges 0 and 1280, which is 0 to 320
    // in quarter units.
    const auto edge = [](float t, std::int16_t c, float s) {
        return static_cast<std::int32_t>(std::lround(4.0 * (static_cast<double>(t) - c * static_cast<double>(s))));
    };
    std::int32_t left = edge(translation[0], clipRatios[0], scale[0]);
    std::int32_t top = edge(translation[1], clipRatios[1], scale[1]);
    std::int32_t right = edge(translation[0], clipRatios[2], scale[0]);
    std::int32_t bottom = edge(translation[1], clipRatios[3], scale[1]);
    // The signs of ratio and scale decide which edge comes out smaller. Swapping ensures left <=
    // right and top <= bottom in the result.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    return {left, top, right, bottom};
}

std::string transformGroupText(const TransformGroup& g) {
    const auto& s = g.settings;
    // The labels are tied to positions 1 to 12 of the settings, so the arguments must keep this
    // order. Position 0 is not printed.
    return formatText("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u "
                      "ASPECT %u EDIT %u)",
                      g.identifier, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12]);
}

TextLines matrixLines(const Matrix& m) {
    TextLines lines;
    // One line for each row as stored, without transposing.
    for (const Vector4& row : m) {
        lines.push_back({0, formatText("%f %f %f %f", static_cast<double>(row[0]), static_cast<double>(row[1]),
                                       static_cast<double>(row[2]), static_cast<double>(row[3]))});
    }
    return lines;
}

TextLines rectangleLines(const DrawCallRecord& call) {
    const IntRect& r = call.rect;
    const auto step = [](const char* label, std::int16_t value) {
        // The stored step is in 1/1024 units: 1024 prints "1024 (1.000000)". A negative step keeps
        // its sign in brackets only; -1024 appears as 4294966272 (-1.000000).
        return formatText("%s: %u (%0.6f)", label, static_cast<unsigned>(static_cast<int>(value)), value / 1024.0);
    };
    return {{0, ""},
            {0, formatText("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.left, r.top, r.right, r.bottom,
                           r.left * 0.25, r.top * 0.25, r.right * 0.25, r.bottom * 0.25)},
            {0, step("Dsdx", call.rectValues[0])},
            {0, step("Dtdy", call.rectValues[1])}};
}

TextLines loadOperationLines(const LoadOperation& load) {
    TextLines lines;
    lines.push_back({0, "Texture"});
    lines.push_back({1, formatText("Address: 0x%08X", load.textureImage.address)});
    lines.push_back({1, "Color format: " + imageFormatName(load.textureImage.format)});
    lines.push_back({1, "Pixel size: " + pixelSizeName(load.textureImage.size)});
    lines.push_back({1, formatText("Width: %u", load.textureImage.width)});
    lines.push_back({0, "Tile"});
    appendTileDescriptor(lines, 1, load.tile);
    lines.push_back({0, "Operation"});
    static constexpr const char* kinds[] = {"Type: Tile", "Type: Block", "Type: TLUT"};
    // A kind past the table prints a bare "Type:", and the check below then leaves out the
    // parameters, whose meaning depends on the kind.
    lines.push_back({1, load.kind < std::size(kinds) ? kinds[load.kind] : "Type:"});
    if (load.kind <= 2) {
        lines.push_back({1, formatText("Tile #%u", load.tileIndex)});
        lines.push_back({1, coordinate("Upper left S", load.uls)});
        lines.push_back({1, coordinate("Upper left T", load.ult)});
        lines.push_back({1, coordinate("Lower right S", load.lrs)});
        // For a block load, kind 1, this member carries the DXT step instead of a coordinate, so
        // it is printed without the conversion to texels.
        lines.push_back({1, load.kind == 1 ? formatText("DXT %u", load.lrt) : coordinate("Lower right T", load.lrt)});
    }
    return lines;
}

TextLines textureTileLines(const TextureRecord& tile) {
    TextLines lines;
    appendTileDescriptor(lines, 0, tile.tile);
    lines.push_back({0, formatText("Sample Width %u", tile.width)});
    lines.push_back({0, formatText("Sample Height %u", tile.height)});
    const IntRect& b = tile.texcoordBounds;  // minimum S and T, then maximum
    // Inverted bounds, with a maximum below the minimum, describe no range and print nothing.
    // Equal ones, a single point, are printed.
    if (b.right >= b.left && b.bottom >= b.top) {
        lines.push_back({0, formatText("Min Texcoord: %d %d", b.left, b.top)});
        lines.push_back({0, formatText("Max Texcoord: %d %d", b.right, b.bottom)});
    }
    return lines;
}

TextLines drawColorLines(const DrawCallRecord& call, std::uint32_t colorImageSize) {
    const auto d = [](float value) { return static_cast<double>(value); };
    // Size 3 is the 32-bit pixel size, where the fill word holds one colour. For other sizes the
    // cast keeps the low 16 bits, and that half is unpacked.
    const Vector4 fill = colorImageSize == 3 ? unpackFillColor32(call.fillColor)
                                             : unpackFillColor16(static_cast<std::uint16_t>(call.fillColor));
    const auto* k = call.convert;
    return {{0, colorText("Prim color", call.primColor)},
            {0, formatText("Prim LOD (Frac/Min): %f %f", d(call.primLOD[0]), d(call.primLOD[1]))},
            {0, formatText("Prim depth (Z/DZ): %f %f", d(call.primDepth[0]), d(call.primDepth[1]))},
            {0, colorText("Env color", call.envColor)},
            {0, colorText("Fog color", call.fogColor)},
            {0, colorText("Fill color", fill)},
            {0, colorText("Blend color", call.blendColor)},
            {0, formatText("Convert K: %d %d %d %d %d %d", k[0], k[1], k[2], k[3], k[4], k[5])},
            {0, formatText("Key center: %f %f %f", d(call.keyCenter[0]), d(call.keyCenter[1]), d(call.keyCenter[2]))},
            {0, formatText("Key scale: %f %f %f", d(call.keyScale[0]), d(call.keyScale[1]), d(call.keyScale[2]))},
            {0, rectText("Scissor", call.scissor)},
            {0, formatText("Scissor Mode: %u", call.scissorMode)}};
}

std::int32_t replacementShiftFor(std::uint32_t otherModeHigh) {
    // Copy mode, cycle type 2, or point filtering, filter 0, gives 0; the remaining combinations
    // give 2. High word 0x00002000 selects bilinear filtering in one-cycle mode and returns 2,
    // while 0x00202000 adds copy mode and returns 0.
    const bool copy = bits(otherModeHigh, 20, 2) == 2;
    const bool point = bits(otherModeHigh, 12, 2) == 0;
    return copy || point ? 0 : 2;
}

}  // namespace Kiln
