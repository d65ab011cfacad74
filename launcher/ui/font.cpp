// Font faces through FreeType, their matching, measuring and the glyph atlas.
#include "launcher/ui/internal/font.h"

#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/kerning.h"
#include "launcher/ui/internal/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Rml {
namespace detail {

// One loaded face: the FreeType handle, what was read from it at load, and caches that fill on
// demand. The caches are mutable because measuring and drawing take the face as const. The caches
// carry no lock, so calls on one face must not overlap.
struct FontFace {
    std::vector<std::uint8_t> bytes;  // FreeType reads the face from here for its whole life
    FT_Face face = nullptr;
    String family;  // lower case
    String alias;   // the family without a trailing weight name ("barlow semibold" -> "barlow"), or empty
    int weight = 400;
    FontStyle style = FontStyle::normal;
    float units_per_em = 1000.0f;
    bool kern_table = false;
    // Pair adjustments from the GPOS table; KerningUnits asks them when the kern table gives
    // nothing.
    PairKerning gpos;
    // Size last handed to FreeType, in 1/64 pixel. SetSize never asks for less than 1, so -1
    // matches no request and the first call always sets the size.
    FT_F26Dot6 current_size = -1;
    mutable std::unordered_map<std::uint32_t, std::uint32_t> glyphs;
    mutable std::vector<std::int32_t> advances;  // font units; INT32_MIN until read
    // Keyed by size in the upper 32 bits and glyph index in the lower, as GlyphInAtlas builds it.
    mutable std::unordered_map<std::uint64_t, AtlasGlyph> atlas;

    // The body runs before the members are destroyed, so bytes still exists while FreeType closes
    // the face. The handle is null when loading failed before a face was opened.
    ~FontFace() {
        if (face != nullptr) FT_Done_Face(face);
    }
};

namespace {

constexpr std::int32_t unknown_advance = INT32_MIN;

// One square sheet of glyph bitmaps, four bytes per pixel, filled in rows called shelves. Cells
// are only ever added: nothing is moved or evicted, so a cell's position holds until ReleaseFonts.
struct AtlasPage {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{atlas_page_size} * atlas_page_size * 4, 0);
    int shelf_y = 0, shelf_height = 0, cursor_x = 0;
    // Counts the bitmaps drawn into the page; a texture made at an older count is stale.
    unsigned generation = 0;
    struct Texture {
        // Not owned. ReleaseFonts calls through this pointer, so a render interface must outlive
        // its textures here.
        RenderInterface* render;
        TextureHandle handle;
        unsigned generation;
    };
    std::vector<Texture> textures;
};

struct FontState {
    FT_Library library = nullptr;
    std::vector<std::unique_ptr<FontFace>> faces;
    std::vector<AtlasPage> pages;
    // Rises with each face loaded and each release, so that results kept from earlier matching or
    // measuring can be told to be out of date.
    unsigned generation = 0;
};

FontState& Fonts() {
    static FontState state;
    return state;
}

String Lower(std::string_view text) {
    String lower(text);
    for (char& c : lower) {
        // Only ASCII letters change. Bytes of longer UTF-8 sequences are 0x80 or above and pass
        // through, and the locale plays no part.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Faces cut from a family for the web often name the weight in the family ("Barlow SemiBold");
// the style sheets name the family ("Barlow") and the weight apart.
String AliasOf(const String& family, int weight) {
    struct Suffix {
        std::string_view name;
        int weight;
    };
    // The leading space keeps " bold" from matching the end of "barlow semibold".
    static constexpr Suffix suffixes[] = {{" thin", 100}, {" extralight", 200}, {" light", 300}, {" medium", 500},
                                          {" semibold", 600}, {" bold", 700}, {" extrabold", 800}, {" black", 900}};
    for (const Suffix& suffix : suffixes) {
        // Name and weight must agree, and something must remain in front of the suffix. "barlow
        // semibold" at 600 gives "barlow"; the same family loaded with weight 400 gets no alias.
        if (suffix.weight == weight && family.size() > suffix.name.size() && family.ends_with(suffix.name)) {
            return family.substr(0, family.size() - suffix.name.size());
        }
    }
    return {};
}

// The CSS order of preference for a wanted weight: smaller is better.
int WeightDistance(int wanted, int available) {
    if (available == wanted) return 0;
    // Three tiers, set 1000 apart: heavier up to 500, then lighter, then above 500. For a wanted
    // 400, an available 500 scores 100, 300 scores 1100 and 700 scores 2300.
    if (wanted >= 400 && wanted <= 500) {
        if (available > wanted && available <= 500) return available - wanted;
        if (available < wanted) return 1000 + (wanted - available);
        return 2000 + (available - wanted);
    }
    // Light weights look lighter first: for 300, an available 200 scores 100 and 400 scores 1100.
    if (wanted < 400) return available < wanted ? wanted - available : 1000 + (available - wanted);
    // Heavy weights look heavier first: for 600, an available 700 scores 100 and 400 scores 1200.
    return available > wanted ? available - wanted : 1000 + (wanted - available);
}

void SetSize(FontFace& face, float size) {
    // FreeType counts in 1/64 pixel: 14 px becomes 896. The floor of 1 keeps a zero or negative
    // size from reaching it.
    const FT_F26Dot6 size_26_6 = std::max<FT_F26Dot6>(1, std::lround(size * 64.0f));
    if (face.current_size == size_26_6) return;
    // A width of 0 means the same as the height, and at 72 dpi one point is one pixel.
    FT_Set_Char_Size(face.face, 0, size_26_6, 72, 72);
    face.current_size = size_26_6;
}

std::int32_t AdvanceUnits(const FontFace& face, std::uint32_t glyph) {
    // The cache has one slot per glyph of the face, so an index past it belongs to no glyph and
    // has no width.
    if (glyph >= face.advances.size()) return 0;
    std::int32_t& advance = face.advances[glyph];
    if (advance == unknown_advance) {
        FT_Fixed units = 0;
        // A failed read is stored as 0, which differs from the unknown mark, so it is not tried
        // again.
        advance = FT_Get_Advance(face.face, glyph, FT_LOAD_NO_SCALE, &units) == 0 ? static_cast<std::int32_t>(units) : 0;
    }
    return advance;
}

}  // namespace

int KerningUnits(const FontFace& face, std::uint32_t left, std::uint32_t right) {
    // The kern table goes first. A failure or a zero there falls through to GPOS, so a pair
    // missing from one table can still be adjusted by the other.
    if (face.kern_table) {
        FT_Vector delta{};
        if (FT_Get_Kerning(face.face, left, right, FT_KERNING_UNSCALED, &delta) == 0 && delta.x != 0) return static_cast<int>(delta.x);
    }
    // GPOS glyph indices have 16 bits. Without this test the cast would turn 0x10005 into 5 and
    // kern the wrong pair.
    if (left > 0xFFFF || right > 0xFFFF) return 0;
    return face.gpos.Adjust(static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(right));
}

namespace {

// A cell in a page with room, on a shelf of rows; a new page when none has room.
std::pair<int, std::pair<int, int>> Allocate(int width, int height) {
    auto& pages = Fonts().pages;
    // The extra column and row stay blank and keep neighbouring glyphs apart.
    const int padded_width = width + 1, padded_height = height + 1;
    const auto place = [&](AtlasPage& page) -> std::optional<std::pair<int, int>> {
        // When the row is full, the next shelf starts below the tallest cell of this one. On a 512
        // pixel page with the cursor at 505, a glyph 10 wide needs 11 and moves down.
        if (page.cursor_x + padded_width > atlas_page_size) {
            page.shelf_y += page.shelf_height;
            page.shelf_height = 0;
            page.cursor_x = 0;
        }
        if (page.shelf_y + padded_height > atlas_page_size || padded_width > atlas_page_size) return std::nullopt;
        const std::pair<int, int> at{page.cursor_x, page.shelf_y};
        page.cursor_x += padded_width;
        page.shelf_height = std::max(page.shelf_height, padded_height);
        return at;
    };
    // Only the last page is tried; gaps left in earlier pages are not looked at again.
    if (!pages.empty()) {
        if (const auto at = place(pages.back())) return {static_cast<int>(pages.size()) - 1, *at};
    }
    // Growing the vector can move the pages, which is why the result is an index and not a
    // pointer.
    pages.emplace_back();
    if (const auto at = place(pages.back())) return {static_cast<int>(pages.size()) - 1, *at};
    // Reached when the bitmap does not fit even an empty page; the caller tests for the negative
    // index.
    return {-1, {0, 0}};
}

}  // namespace

const FontFace* MatchFontFace(std::string_view family, int weight, FontStyle style) {
    const auto& faces = Fonts().faces;
    if (faces.empty()) return nullptr;
    const String wanted = Lower(family);
    const FontFace* best = nullptr;
    int best_score = INT_MAX;
    for (const auto& face : faces) {
        if (face->family != wanted && face->alias != wanted) continue;
        // The style penalty is larger than the distance between usual weights, so an italic face
        // of the wrong weight beats an upright one of the right weight when italic is wanted.
        const int score = WeightDistance(weight, face->weight) + (face->style == style ? 0 : 10000);
        // Strictly smaller: of two equal faces the one loaded first wins.
        if (score < best_score) {
            best_score = score;
            best = face.get();
        }
    }
    // An unknown family takes the first face loaded, so the result is null only while no face is
    // loaded.
    return best ? best : faces.front().get();
}

unsigned FontGeneration() { return Fonts().generation; }

// The order matters: textures go back while the pages still list them, and faces close before the
// library that owns them. Pointers to faces and references to their atlas glyphs are dead
// afterwards.
void ReleaseFonts() {
    FontState& state = Fonts();
    for (AtlasPage& page : state.pages) {
        for (const AtlasPage::Texture& texture : page.textures) {
            if (texture.handle != 0) texture.render->ReleaseTexture(texture.handle);
        }
    }
    state.pages.clear();
    state.faces.clear();
    if (state.library != nullptr) FT_Done_FreeType(state.library);
    state.library = nullptr;
    ++state.generation;
}

FontMetrics MetricsOf(const FontFace& face, float size) {
    const float scale = size / face.units_per_em;
    FontMetrics metrics;
    metrics.ascent = static_cast<float>(face.face->ascender) * scale;
    // FreeType gives the descender as a negative number below the baseline; here it becomes a
    // positive depth.
    metrics.descent = static_cast<float>(-face.face->descender) * scale;
    // Height is the distance between baselines, so the gap is what ascent and descent leave of it:
    // 1250 - 1000 - 200 = 50 units. A face whose height is smaller than both together gets 0.
    metrics.line_gap = std::max(0.0f, static_cast<float>(face.face->height - face.face->ascender + face.face->descender) * scale);
    return metrics;
}

std::uint32_t GlyphOf(const FontFace& face, std::uint32_t code_point) {
    if (const auto found = face.glyphs.find(code_point); found != face.glyphs.end()) return found->second;
    // FreeType answers 0, the missing glyph, for a character the face lacks. That answer is cached
    // like the others.
    const std::uint32_t glyph = FT_Get_Char_Index(face.face, code_point);
    face.glyphs.emplace(code_point, glyph);
    return glyph;
}

float UnitScale(const FontFace& face, float size) { return size / face.units_per_em; }

// Sums advances and kerning as whole font units. The first and last glyph are returned too, so two
// adjoining pieces can be joined exactly by adding the kerning between them.
TextUnits MeasureUnits(const FontFace& face, std::string_view utf8) {
    TextUnits result;
    // DecodeUtf8 moves i past what it read, so the loop has no step of its own.
    for (std::size_t i = 0; i < utf8.size();) {
        const std::uint32_t glyph = GlyphOf(face, DecodeUtf8(utf8, i));
        if (result.empty) {
            result.first_glyph = glyph;
            result.empty = false;
        } else {
            result.units += KerningUnits(face, result.last_glyph, glyph);
        }
        result.units += AdvanceUnits(face, glyph);
        result.last_glyph = glyph;
    }
    return result;
}

// Without an output list it only measures. Glyphs are appended, so a list that is not empty keeps
// what it had.
float ShapeText(const FontFace& face, float size, std::string_view utf8, std::vector<ShapedGlyph>* out) {
    // The pen moves in whole font units and is scaled once per glyph, so long texts do not drift.
    const float scale = size / face.units_per_em;
    std::int64_t pen = 0;
    std::uint32_t previous = 0;
    bool has_previous = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::uint32_t glyph = GlyphOf(face, DecodeUtf8(utf8, i));
        if (has_previous) pen += KerningUnits(face, previous, glyph);
        // The position is taken after kerning and before the advance. At 14 px and 1000 units per
        // em, an advance of 600 and a kerning of -20 put the second glyph at 580 units, or 8.12
        // px.
        if (out != nullptr) out->push_back({glyph, static_cast<float>(pen) * scale});
        pen += AdvanceUnits(face, glyph);
        previous = glyph;
        has_previous = true;
    }
    return static_cast<float>(pen) * scale;
}

// Draws a glyph the first time it is asked for at a size. The reference points into a node of the
// map, so it survives later insertions and lasts as long as the face.
const AtlasGlyph& GlyphInAtlas(const FontFace& face, float size, std::uint32_t glyph) {
    const std::uint64_t size_26_6 = static_cast<std::uint64_t>(std::max<long>(1, std::lround(size * 64.0f)));
    const std::uint64_t key = size_26_6 << 32 | glyph;
    if (const auto found = face.atlas.find(key); found != face.atlas.end()) return found->second;
    AtlasGlyph result;
    // Rendering changes the size and glyph slot inside the FreeType face, though the caller sees a
    // const one.
    FontFace& mutable_face = const_cast<FontFace&>(face);
    SetSize(mutable_face, size);
    // Hinting is off so that shapes agree with the unhinted advances, and embedded bitmaps are
    // ignored so that the outline is what gets drawn.
    if (FT_Load_Glyph(face.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bitmap = face.face->glyph->bitmap;
        const int width = static_cast<int>(bitmap.width), height = static_cast<int>(bitmap.rows);
        // A space has no pixels. It keeps the default result, as a failed glyph does, and is
        // cached below so the work is not repeated.
        if (width > 0 && height > 0 && bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const auto [page, at] = Allocate(width, height);
            if (page >= 0) {
                AtlasPage& target = Fonts().pages[static_cast<std::size_t>(page)];
                for (int row = 0; row < height; ++row) {
                    // Rows are pitch bytes apart, which need not equal the width.
                    const std::uint8_t* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
                    std::uint8_t* line = target.pixels.data() + (static_cast<std::size_t>(at.second + row) * atlas_page_size + at.first) * 4;
                    // Coverage goes into all four channels, making premultiplied white that can be
                    // tinted by a premultiplied vertex colour.
                    for (int column = 0; column < width; ++column) std::fill_n(line + column * 4, 4, source[column]);
                }
                // Marks the textures made from this page as stale; AtlasPageTexture renews them
                // when next asked.
                ++target.generation;
                result = {page, at.first, at.second, width, height, face.face->glyph->bitmap_left, face.face->glyph->bitmap_top};
            }
        }
    }
    return face.atlas.emplace(key, result).first->second;
}

std::span<const std::uint8_t> AtlasPagePixels(int page) {
    const auto& pages = Fonts().pages;
    if (page < 0 || static_cast<std::size_t>(page) >= pages.size()) return {};
    return pages[static_cast<std::size_t>(page)].pixels;
}

// Gives the page's texture for one render interface, making it again if glyphs were added since.
// Ask after the glyphs are drawn and do not keep the handle: a later call may release it.
TextureHandle AtlasPageTexture(int page, RenderInterface& render) {
    auto& pages = Fonts().pages;
    if (page < 0 || static_cast<std::size_t>(page) >= pages.size()) return 0;
    AtlasPage& atlas = pages[static_cast<std::size_t>(page)];
    auto it = std::find_if(atlas.textures.begin(), atlas.textures.end(), [&](const AtlasPage::Texture& t) { return t.render == &render; });
    // A zero handle never counts as current, so a texture that could not be made is tried again.
    if (it != atlas.textures.end() && it->generation == atlas.generation && it->handle != 0) return it->handle;
    if (it == atlas.textures.end()) {
        atlas.textures.push_back({&render, 0, 0});
        it = atlas.textures.end() - 1;
    }
    if (it->handle != 0) render.ReleaseTexture(it->handle);
    it->handle = render.GenerateTexture(atlas.pixels, {atlas_page_size, atlas_page_size});
    it->generation = atlas.generation;
    return it->handle;
}

void AppendTextQuads(const FontFace& face, float size, std::span<const ShapedGlyph> glyphs, Vector2f origin, ColourbPremultiplied colour,
                     std::vector<TextMesh>& meshes) {
    constexpr float texel = 1.0f / atlas_page_size;
    for (const ShapedGlyph& shaped : glyphs) {
        const AtlasGlyph& glyph = GlyphInAtlas(face, size, shaped.glyph);
        // Glyphs without pixels get no quad; their advance is already in the positions of those
        // after them.
        if (glyph.page < 0) continue;
        // One mesh per atlas page, since a mesh is drawn with one texture. Meshes already in the
        // list are extended, so several runs can share them.
        auto mesh = std::find_if(meshes.begin(), meshes.end(), [&](const TextMesh& m) { return m.page == glyph.page; });
        if (mesh == meshes.end()) {
            meshes.push_back({glyph.page, {}, {}});
            mesh = meshes.end() - 1;
        }
        // Bitmaps are rasterised at whole pixels: the quad starts on the pixel grid.
        const float x0 = std::round(origin.x + shaped.x) + static_cast<float>(glyph.left);
        // The glyph's top is measured upwards from the baseline while y grows downwards: a
        // baseline at 30 and a top of 15 start the quad at 15.
        const float y0 = std::round(origin.y) - static_cast<float>(glyph.top);
        const float x1 = x0 + static_cast<float>(glyph.width), y1 = y0 + static_cast<float>(glyph.height);
        const float u0 = static_cast<float>(glyph.x) * texel, v0 = static_cast<float>(glyph.y) * texel;
        const float u1 = static_cast<float>(glyph.x + glyph.width) * texel, v1 = static_cast<float>(glyph.y + glyph.height) * texel;
        const int base = static_cast<int>(mesh->vertices.size());
        mesh->vertices.push_back({{x0, y0}, colour, {u0, v0}});
        mesh->vertices.push_back({{x1, y0}, colour, {u1, v0}});
        mesh->vertices.push_back({{x1, y1}, colour, {u1, v1}});
        mesh->vertices.push_back({{x0, y1}, colour, {u0, v1}});
        // Two triangles share the diagonal from corner 0 to corner 2. The second quad has base 4
        // and gives 4, 5, 6 and 4, 6, 7.
        for (const int index : {0, 1, 2, 0, 2, 3}) mesh->indices.push_back(base + index);
    }
}

}  // namespace detail

// Checks everything before the face joins the list, so a failure logs one error and leaves the
// loaded faces and the generation as they were.
bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight, int face_index) {
    using namespace detail;
    const auto fail = [&](const String& why) {
        LogMessage(Log::LT_ERROR, "Failed to load font face from '" + file_path + "': " + why + ".");
        return false;
    };
    if (fallback_face) return fail("fallback faces are not supported");
    // FreeType takes a negative index as a question about the file and not as a face to open.
    if (face_index < 0) return fail("the face index is negative");
    String data;
    if (!LoadTextFile(file_path, data)) return fail("the file cannot be read");
    FontState& state = Fonts();
    if (state.library == nullptr && FT_Init_FreeType(&state.library) != 0) {
        state.library = nullptr;
        return fail("FreeType cannot start");
    }
    auto face = std::make_unique<FontFace>();
    face->bytes.assign(data.begin(), data.end());
    // FreeType keeps the pointer without copying, so bytes must not change from here on. Moving
    // the unique_ptr into the list later leaves the buffer where it is.
    if (FT_New_Memory_Face(state.library, face->bytes.data(), static_cast<FT_Long>(face->bytes.size()), face_index, &face->face) != 0) {
        face->face = nullptr;
        return fail("it is not a font face FreeType reads");
    }
    FT_Face ft = face->face;
    if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0 || ft->family_name == nullptr) return fail("it has no scalable outlines");
    face->family = Lower(ft->family_name);
    face->units_per_em = static_cast<float>(ft->units_per_EM);
    face->style = (ft->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::italic : FontStyle::normal;
    // The caller's weight wins, then the OS/2 table if its value is in range, then the bold flag.
    if (weight != Style::FontWeight::Auto) {
        face->weight = std::clamp(static_cast<int>(weight), 1, 1000);
    } else if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 != nullptr && os2->usWeightClass >= 1 &&
                                                                                              os2->usWeightClass <= 1000) {
        face->weight = os2->usWeightClass;
    } else {
        face->weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    }
    // Needs the final weight, because the suffix is removed only when both agree.
    face->alias = AliasOf(face->family, face->weight);
    face->kern_table = FT_HAS_KERNING(ft);
    FT_ULong length = 0;
    // With no buffer the call only reports the table's length; the second call reads it. A face
    // without GPOS keeps an empty PairKerning.
    if (FT_Load_Sfnt_Table(ft, TTAG_GPOS, 0, nullptr, &length) == 0 && length > 0) {
        std::vector<std::uint8_t> gpos(length);
        if (FT_Load_Sfnt_Table(ft, TTAG_GPOS, 0, gpos.data(), &length) == 0) face->gpos.Parse(gpos);
    }
    face->advances.assign(static_cast<std::size_t>(std::max<FT_Long>(ft->num_glyphs, 0)), unknown_advance);
    state.faces.push_back(std::move(face));
    ++state.generation;
    return true;
}

}  // namespace Rml
