// The font engine: faces loaded through FreeType, matched by family, weight and style, measured
// linearly in font units (so every size, whole or fractional, scales the same outlines), and
// glyphs rasterised on demand into atlas pages that become textures of a render interface.
#pragma once

#include "launcher/ui/internal/properties.h"

#include <string_view>

namespace Rml::detail {

struct FontFace;

/// The face that serves a family, weight and style: the family's face nearest in weight (the
/// CSS rule), or the first face loaded when no family matches; null when no face is loaded.
const FontFace* MatchFontFace(std::string_view family, int weight, FontStyle style);
/// Bumped by every face that is loaded: layouts measured before are out of date.
unsigned FontGeneration();
/// Drops every face and atlas; each texture goes back to the render interface that made it.
void ReleaseFonts();

struct FontMetrics {
    float ascent = 0.0f;   // above the baseline, pixels
    float descent = 0.0f;  // below it, positive
    float line_gap = 0.0f;
};
FontMetrics MetricsOf(const FontFace& face, float size);

/// One glyph of a shaped text: its glyph index and pen position in pixels from the text's start.
struct ShapedGlyph {
    std::uint32_t glyph;
    float x;
};
/// Decodes UTF-8 (an invalid byte is U+FFFD), maps characters to glyphs (a missing one to the
/// face's missing glyph, 0) and places them with kerning; returns the advance width.
float ShapeText(const FontFace& face, float size, std::string_view utf8, std::vector<ShapedGlyph>* out = nullptr);
inline float TextWidth(const FontFace& face, float size, std::string_view utf8) { return ShapeText(face, size, utf8); }
std::uint32_t GlyphOf(const FontFace& face, std::uint32_t code_point);

/// A text measured in whole font units, with its first and last glyph, so that pieces of one
/// text laid out apart add up to exactly what the whole measures.
struct TextUnits {
    std::int64_t units = 0;
    std::uint32_t first_glyph = 0, last_glyph = 0;
    bool empty = true;
};
TextUnits MeasureUnits(const FontFace& face, std::string_view utf8);
int KerningUnits(const FontFace& face, std::uint32_t left, std::uint32_t right);
/// Pixels per font unit at a size.
float UnitScale(const FontFace& face, float size);

/// A glyph in an atlas page: its cell in page pixels and its bitmap's offset from the pen
/// position on the baseline (y down).
struct AtlasGlyph {
    int page = -1;  // -1: the glyph has no pixels (a space)
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, top = 0;
};
inline constexpr int atlas_page_size = 512;
/// Rasterises on first use; sizes are kept to 1/64 pixel.
const AtlasGlyph& GlyphInAtlas(const FontFace& face, float size, std::uint32_t glyph);
/// The page's pixels: premultiplied white RGBA, rows top first.
std::span<const std::uint8_t> AtlasPagePixels(int page);
/// The page as a texture of `render`, made with GenerateTexture, and made again after glyphs were
/// added to the page since. 0 when the render interface could not make it.
TextureHandle AtlasPageTexture(int page, RenderInterface& render);

/// Appends the quads of a shaped text, one mesh per atlas page; `origin` is the pen position of
/// the first glyph on the baseline.
struct TextMesh {
    int page;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
};
void AppendTextQuads(const FontFace& face, float size, std::span<const ShapedGlyph> glyphs, Vector2f origin, ColourbPremultiplied colour,
                     std::vector<TextMesh>& meshes);

}  // namespace Rml::detail
