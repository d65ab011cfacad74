// The CPU back end's rasteriser and its nine programs.
#include "launcher/backend/internal/cpu_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zvk::launcher::cpu {
namespace {

using Float4 = std::array<float, 4>;

// Copies a constant block out of an untyped pointer, which avoids any demand on its alignment. The
// pointer must not be null and must lead to at least sizeof(T) bytes; Draw checks for null through
// NeedsConstants before any program runs.
template <typename T>
T Read(const void* constants) {
    T value;
    std::memcpy(&value, constants, sizeof value);
    return value;
}

// std::clamp would pass a NaN through, and rounding that to an integer has no defined result, so
// NaN becomes 0. Infinities go to the nearer end.
float Saturate(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

// Rounds down rather than towards zero, so negative coordinates wrap as well: -0.25 gives 0.75.
float Fraction(float x) { return x - std::floor(x); }

// With equal edges the division gives an infinity or NaN and Saturate makes a hard step of it: 0
// up to and at the edge, 1 above it.
float SmoothStep(float edge0, float edge1, float x) {
    const float t = Saturate((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

Float4 Multiply(const Float4& a, const Float4& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}; }
Float4 Scale(const Float4& a, float s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }
// The factor is not clamped here; callers pass one between 0 and 1.
Float4 Lerp(const Float4& a, const Float4& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

// --- the sampler: linear filtering in and between levels, wrapping ---------------------------

Float4 SampleLevel(const Surface& surface, std::size_t level, float u, float v) {
    // Converting a non-finite float to int is undefined, so such coordinates read as transparent
    // black.
    if (!std::isfinite(u) || !std::isfinite(v)) return {};
    const int width = surface.LevelWidth(level), height = surface.LevelHeight(level);
    // Texel centres lie at half positions, hence the shift by 0.5. With width 4 and u = 0, x is
    // -0.5, so x0 is -1 and fx is 0.5: the result is half of the last texel and half of the first.
    const float x = Fraction(u) * static_cast<float>(width) - 0.5f;
    const float y = Fraction(v) * static_cast<float>(height) - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float fx = x - x0, fy = y - y0;
    // The % operator keeps the sign of its left side, so the size is added and the remainder taken
    // again: -1 in a width of 4 becomes 3.
    const auto wrap = [](int i, int size) { return ((i % size) + size) % size; };
    const int ix0 = wrap(static_cast<int>(x0), width), ix1 = wrap(static_cast<int>(x0) + 1, width);
    const int iy0 = wrap(static_cast<int>(y0), height), iy1 = wrap(static_cast<int>(y0) + 1, height);
    const std::vector<std::uint8_t>& texels = surface.levels[level];
    // Rows follow each other without padding, four bytes to a texel: (1, 2) in a width of 4 starts
    // at byte (2 * 4 + 1) * 4 = 36.
    const auto texel = [&](int tx, int ty, int channel) {
        return static_cast<float>(texels[(static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)) * 4 +
                                         static_cast<std::size_t>(channel)]) /
               255.0f;
    };
    Float4 result{};
    for (int c = 0; c < 4; ++c) {
        const float top = texel(ix0, iy0, c) + (texel(ix1, iy0, c) - texel(ix0, iy0, c)) * fx;
        const float bottom = texel(ix0, iy1, c) + (texel(ix1, iy1, c) - texel(ix0, iy1, c)) * fx;
        result[static_cast<std::size_t>(c)] = top + (bottom - top) * fy;
    }
    return result;
}

// An unbound texture reads as transparent black.
Float4 Sample(const Surface* surface, float u, float v, float lod = 0.0f) {
    if (surface == nullptr || surface->levels.empty()) return {};
    const float last = static_cast<float>(surface->levels.size() - 1);
    // Written as a negated comparison so that a NaN also takes level 0, as do magnified textures
    // with a negative lod.
    if (!(lod > 0.0f) || last == 0.0f) return SampleLevel(*surface, 0, u, v);
    // Limits the lod to the last level. A lod of 9 with four levels becomes 3, which equals its
    // base and returns early below, so level + 1 is not read past the end.
    lod = std::min(lod, last);
    const float base = std::floor(lod);
    const auto level = static_cast<std::size_t>(base);
    const Float4 near = SampleLevel(*surface, level, u, v);
    if (lod == base) return near;
    return Lerp(near, SampleLevel(*surface, level + 1, u, v), lod - base);
}

// --- the programs --------------------------------------------------------------------------

struct Shaded {
    float x = 0, y = 0, z = 0, w = 0;  // clip space
    Float4 colour{};
    float u = 0, v = 0;
};

// Decides both which programs read the transform in RunVertex and which ones NeedsConstants asks
// to have it bound. A new program that uses the transform belongs here.
bool UsesMainVertexShader(Program program) {
    return program == Program::colour || program == Program::texture || program == Program::gradient || program == Program::creation;
}

Shaded RunVertex(const Pipeline& pipeline, const Rml::Vertex& in) {
    Shaded out;
    if (UsesMainVertexShader(pipeline.program)) {
        const auto constants = Read<TransformConstants>(pipeline.vertex_constants);
        // The translation is added before the matrix is applied, so the transform acts on the
        // moved position.
        const float p[4] = {in.position.x + constants.translate[0], in.position.y + constants.translate[1], 0.0f, 1.0f};
        float r[4] = {};
        for (int row = 0; row < 4; ++row) {
            // The matrix is stored column by column: row 1 of column 3 is element 13.
            for (int column = 0; column < 4; ++column) r[row] += constants.transform[column * 4 + row] * p[column];
        }
        out = {r[0], r[1], r[2], r[3], {in.colour.red / 255.0f, in.colour.green / 255.0f, in.colour.blue / 255.0f, in.colour.alpha / 255.0f},
               in.tex_coord.x, in.tex_coord.y};
    } else if (pipeline.program == Program::blur) {
        // Texture coordinates stay unturned here, because RunPixel compares them with the blur's
        // limits first and turns v only when it samples.
        out = {in.position.x, in.position.y, 0.0f, 1.0f, {}, in.tex_coord.x, in.tex_coord.y};
    } else {
        // The passthrough vertex shader turns the texture upright.
        out = {in.position.x, in.position.y, 0.0f, 1.0f, {}, in.tex_coord.x, 1.0f - in.tex_coord.y};
    }
    return out;
}

// Works out each channel with the same formula at a phase 0.07 further on, which sets the colours
// apart. Results may be far above 1 and are clamped in WritePixel.
Float4 CreationColour(const CreationConstants& constants, float u, float v, float alpha) {
    Float4 colour{};
    float l = 0.0f;
    for (int i = 0; i < 3; ++i) {
        float px = u - 0.5f, py = v - 0.5f;
        // Corrects for the aspect ratio, so that equal distances from the centre form circles on
        // the screen.
        px *= constants.dimensions[0] / constants.dimensions[1];
        const float z = constants.value + 0.07f * static_cast<float>(i);
        // The distance does not depend on i, so the value left after the loop serves all three
        // channels in the return. Exactly at the centre it is 0 and the quotients are NaN, which
        // Saturate later turns into 0.
        l = std::sqrt(px * px + py * py);
        const float reach = (std::sin(z) + 1.0f) * std::fabs(std::sin(9.0f * l - 2.0f * z));
        // Fraction folds the displaced point into a repeating unit cell and the 0.5 centres it.
        // The brightness below falls with the distance from the cell's centre: 0.1 away gives 0.1.
        const float mx = Fraction(u + px / l * reach) - 0.5f, my = Fraction(v + py / l * reach) - 0.5f;
        colour[static_cast<std::size_t>(i)] = 0.01f / std::sqrt(mx * mx + my * my);
    }
    return {colour[0] / l, colour[1] / l, colour[2] / l, alpha};
}

// Gives 1 in the rectangle, edges included, and 0 outside, so callers can multiply by it instead
// of branching. A NaN coordinate fails the comparisons and gives 0.
float Inside(float u, float v, const float (&min)[2], const float (&max)[2]) {
    return (u >= min[0] ? 1.0f : 0.0f) * (v >= min[1] ? 1.0f : 0.0f) * (max[0] >= u ? 1.0f : 0.0f) * (max[1] >= v ? 1.0f : 0.0f);
}

// Returns the colour before clamping and blending, both of which are left to WritePixel. Only the
// texture program uses lod; the others sample level 0.
Float4 RunPixel(const Pipeline& pipeline, const Float4& colour, float u, float v, float lod) {
    switch (pipeline.program) {
    case Program::colour: return colour;
    case Program::texture: return Multiply(colour, Sample(pipeline.t0, u, v, lod));
    case Program::gradient: return Multiply(GradientColour(Read<GradientConstants>(pipeline.pixel_constants), {u, v}), colour);
    case Program::creation: return CreationColour(Read<CreationConstants>(pipeline.pixel_constants), u, v, colour[3]);
    case Program::passthrough: return Sample(pipeline.t0, u, v);
    case Program::colour_matrix: {
        const Float4 sampled = Sample(pipeline.t0, u, v);
        const auto m = Read<ColourMatrixConstants>(pipeline.pixel_constants_1);
        Float4 out{};
        for (int row = 0; row < 3; ++row) {
            // Only the three colour rows are computed. Column 3 multiplies the sampled alpha, so
            // an offset in the matrix scales with coverage, and alpha itself passes through
            // unchanged.
            for (int column = 0; column < 4; ++column) out[static_cast<std::size_t>(row)] += m.matrix[column * 4 + row] * sampled[static_cast<std::size_t>(column)];
        }
        out[3] = sampled[3];
        return out;
    }
    // Only the alpha of the mask in t1 counts, and it scales all four channels. An unbound mask
    // therefore gives transparent black.
    case Program::blend_mask: return Scale(Sample(pipeline.t0, u, v), Sample(pipeline.t1, u, v)[3]);
    case Program::blur: {
        const auto c = Read<BlurConstants>(pipeline.pixel_constants);
        Float4 sum{};
        // Seven taps from -3 to 3 texel offsets. The weights are symmetric, so four are stored and
        // looked up by distance: taps 0 and 6 both use weights[3].
        for (int i = 0; i < 7; ++i) {
            const float tu = u - static_cast<float>(i - 3) * c.texel_offset[0], tv = v - static_cast<float>(i - 3) * c.texel_offset[1];
            // A tap outside the limits adds nothing, and the sum is not scaled up to make good for
            // it.
            const float weight = c.weights[std::abs(i - 3)] * Inside(tu, tv, c.texcoord_min, c.texcoord_max);
            const Float4 sampled = Sample(pipeline.t0, tu, 1.0f - tv);
            for (std::size_t k = 0; k < 4; ++k) sum[k] += sampled[k] * weight;
        }
        return sum;
    }
    case Program::drop_shadow: {
        const auto c = Read<DropShadowConstants>(pipeline.pixel_constants_1);
        // Takes only the shape from the texture; the shadow's own colour fills it. All four
        // channels are scaled alike, so an alpha of 0.5 over a coverage of 0.4 gives 0.2.
        const float alpha = Sample(pipeline.t0, u, v)[3] * Inside(u, v, c.texcoord_min, c.texcoord_max);
        return {c.colour[0] * alpha, c.colour[1] * alpha, c.colour[2] * alpha, c.colour[3] * alpha};
    }
    case Program::none: break;
    }
    return {};
}

// True when every constant block the program reads is bound. Draw skips the call otherwise, since
// Read would copy from null. A program that starts to read another block must be added here as
// well.
bool NeedsConstants(Program program, const Pipeline& pipeline) {
    if (UsesMainVertexShader(program) && pipeline.vertex_constants == nullptr) return false;
    if ((program == Program::gradient || program == Program::creation || program == Program::blur) && pipeline.pixel_constants == nullptr) return false;
    if ((program == Program::colour_matrix || program == Program::drop_shadow) && pipeline.pixel_constants_1 == nullptr) return false;
    return true;
}

// --- rasterisation -------------------------------------------------------------------------

struct ScreenVertex {
    double x, y;
    float inverse_w;
    const Shaded* shaded;
};

// Twice the signed area of the triangle a, b, p. With y downwards it is positive when a, b, p turn
// clockwise on the screen and 0 when p lies on the line.
double Edge(const ScreenVertex& a, const ScreenVertex& b, double px, double py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels on an edge belong to the triangle when the edge is a top or a left one.
bool TopLeft(const ScreenVertex& a, const ScreenVertex& b) {
    // Relies on the winding Rasterise has set: clockwise, a top edge runs to the right and a left
    // edge runs upwards. Two triangles that share an edge walk it in opposite directions, so one
    // of them owns its pixels, and blended shapes show neither gaps nor double coverage.
    const double dx = b.x - a.x, dy = b.y - a.y;
    return (dy == 0.0 && dx > 0.0) || dy < 0.0;
}

// Rounds to the nearest byte rather than down: 0.4 gives 102, and 0.5, at 127.5, gives 128.
std::uint8_t Unorm(float value) { return static_cast<std::uint8_t>(std::lround(Saturate(value) * 255.0f)); }

// Clamps before blending, so an overshooting program cannot add more than full intensity.
void WritePixel(const Pipeline& pipeline, int x, int y, Float4 source) {
    for (float& channel : source) channel = Saturate(channel);
    // Comes after the stencil has been updated by the caller, so shapes can be drawn into the
    // stencil alone.
    if (pipeline.blend == Blend::no_colour) return;
    std::uint8_t* texel = pipeline.target->Texel(x, y);
    Float4 result = source;
    if (pipeline.blend == Blend::normal) {
        // The source is taken as already multiplied by its alpha: red 0.4 at alpha 0.4 over a full
        // red of 1 gives 0.4 + 1 x 0.6 = 1.
        for (std::size_t c = 0; c < 4; ++c) result[c] = source[c] + static_cast<float>(texel[c]) / 255.0f * (1.0f - source[3]);
    } else if (pipeline.blend == Blend::factor) {
        // Scales the source without reading the target. A blend mode not named here stores the
        // source as it is.
        result = Multiply(source, pipeline.blend_factor);
    }
    for (std::size_t c = 0; c < 4; ++c) texel[c] = Unorm(result[c]);
}

// Not a pure test: set and intersect write to the stencil. Rasterise must call it once for each
// covered pixel, and not for pixels outside the triangle.
bool StencilPasses(const Pipeline& pipeline, std::size_t index) {
    if (pipeline.stencil == nullptr) return true;
    std::uint8_t& value = (*pipeline.stencil)[index];
    switch (pipeline.stencil_state) {
    case StencilState::off: return true;
    case StencilState::set: value = pipeline.stencil_reference; return true;
    // Counts up without looking at the old value, and 255 wraps to 0. From a clear stencil, set 1
    // for one shape and intersect with a second: the overlap holds 2, either shape alone holds 1,
    // and a test against 2 keeps just the overlap.
    case StencilState::intersect: value = static_cast<std::uint8_t>(value + 1); return true;
    case StencilState::test: return value == pipeline.stencil_reference;
    }
    return true;
}

// Takes the vertices by value because it may swap them. The bounds must lie within the target, as
// the pixel index is not checked again.
void Rasterise(const Pipeline& pipeline, ScreenVertex a, ScreenVertex b, ScreenVertex c, const Rml::Rectanglei& bounds) {
    double area = Edge(a, b, c.x, c.y);
    if (!(area != 0.0) || !std::isfinite(area)) return;
    // Both windings are drawn. Swapping two corners makes the area positive, so inside means "not
    // negative" for all three edges and TopLeft sees the direction it expects.
    if (area < 0.0) {
        std::swap(b, c);
        area = -area;
    }
    const double min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
    const double min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
    const int x0 = std::max(bounds.left, static_cast<int>(std::max(std::floor(min_x), -1.0e9)));
    const int x1 = std::min(bounds.right, static_cast<int>(std::min(std::ceil(max_x), 1.0e9)));
    const int y0 = std::max(bounds.top, static_cast<int>(std::max(std::floor(min_y), -1.0e9)));
    const int y1 = std::min(bounds.bottom, static_cast<int>(std::min(std::ceil(max_y), 1.0e9)));
    // Entry k belongs to the edge opposite corner k, in the same order as e0, e1 and e2 below.
    const bool top_left[3] = {TopLeft(b, c), TopLeft(c, a), TopLeft(a, b)};
    const bool mipmapped = pipeline.program == Program::texture && pipeline.t0 != nullptr && pipeline.t0->levels.size() > 1;
    // Attributes over w, interpolated linearly on the screen and divided back per pixel.
    const auto attributes = [&](double w0, double w1, double w2, Float4* colour, float& u, float& v) {
        // The edge values serve as weights without being normalised, as the sum divides them out.
        // With equal weights and 1/w of 1, 1 and 0.5, the shares are 0.4, 0.4 and 0.2: the more
        // distant corner counts for less.
        const double p0 = w0 * a.inverse_w, p1 = w1 * b.inverse_w, p2 = w2 * c.inverse_w;
        const double sum = p0 + p1 + p2;
        const double k0 = p0 / sum, k1 = p1 / sum, k2 = p2 / sum;
        u = static_cast<float>(k0 * a.shaded->u + k1 * b.shaded->u + k2 * c.shaded->u);
        v = static_cast<float>(k0 * a.shaded->v + k1 * b.shaded->v + k2 * c.shaded->v);
        if (colour != nullptr) {
            for (std::size_t i = 0; i < 4; ++i) {
                (*colour)[i] = static_cast<float>(k0 * a.shaded->colour[i] + k1 * b.shaded->colour[i] + k2 * c.shaded->colour[i]);
            }
        }
    };
    for (int y = y0; y < y1; ++y) {
        // Coverage and attributes are taken at the pixel's centre.
        const double py = y + 0.5;
        for (int x = x0; x < x1; ++x) {
            const double px = x + 0.5;
            const double e0 = Edge(b, c, px, py), e1 = Edge(c, a, px, py), e2 = Edge(a, b, px, py);
            if (e0 < 0.0 || e1 < 0.0 || e2 < 0.0) continue;
            if ((e0 == 0.0 && !top_left[0]) || (e1 == 0.0 && !top_left[1]) || (e2 == 0.0 && !top_left[2])) continue;
            const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(pipeline.target->width) + static_cast<std::size_t>(x);
            // Runs before shading, so pixels that fail the stencil test cost no program run.
            if (!StencilPasses(pipeline, index)) continue;
            Float4 colour{};
            float u = 0.0f, v = 0.0f;
            attributes(e0, e1, e2, &colour, u, v);
            float lod = 0.0f;
            if (mipmapped) {
                // The level of detail from how far the coordinate moves to the next pixel across and down.
                float ux = 0, vx = 0, uy = 0, vy = 0;
                // The neighbouring points may lie outside the triangle; the edge functions carry
                // on past it, so the slope is still right at its border.
                attributes(Edge(b, c, px + 1, py), Edge(c, a, px + 1, py), Edge(a, b, px + 1, py), nullptr, ux, vx);
                attributes(Edge(b, c, px, py + 1), Edge(c, a, px, py + 1), Edge(a, b, px, py + 1), nullptr, uy, vy);
                const float w = static_cast<float>(pipeline.t0->width), h = static_cast<float>(pipeline.t0->height);
                // Measured in texels of level 0. A step of 2 texels per pixel gives log2(2) = 1,
                // the half-size level; the larger of the two directions decides.
                const float across = std::hypot((ux - u) * w, (vx - v) * h), down = std::hypot((uy - u) * w, (vy - v) * h);
                const float rho = std::max(across, down);
                lod = rho > 0.0f && std::isfinite(rho) ? std::log2(rho) : 0.0f;
            }
            WritePixel(pipeline, x, y, RunPixel(pipeline, colour, u, v, lod));
        }
    }
}

}  // namespace

// Makes all levels at once, filled with zero bytes, which is transparent black.
Surface Surface::Make(int width, int height, bool mip_chain) {
    Surface surface;
    surface.width = width;
    surface.height = height;
    std::size_t count = 1;
    if (mip_chain) {
        // One level for each halving of the longer side down to 1: 300 gives 300, 150, 75, 37, 18,
        // 9, 4, 2, 1, so nine levels.
        for (int size = std::max(width, height); size > 1; size >>= 1) ++count;
    }
    for (std::size_t level = 0; level < count; ++level) {
        surface.levels.emplace_back(static_cast<std::size_t>(surface.LevelWidth(level)) * static_cast<std::size_t>(surface.LevelHeight(level)) * 4, 0);
    }
    return surface;
}

// Each level averages 2 x 2 texels of the one before, so the levels must be built in rising order.
// Call it again after level 0 changes; with a single level it does nothing.
void Surface::GenerateMips() {
    for (std::size_t level = 1; level < levels.size(); ++level) {
        const int w = LevelWidth(level), h = LevelHeight(level);
        const int pw = LevelWidth(level - 1), ph = LevelHeight(level - 1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Keeps the second column within the level above: when that is only one texel
                // wide, both samples take column 0.
                const int sx0 = std::min(2 * x, pw - 1), sx1 = std::min(2 * x + 1, pw - 1);
                const int sy0 = std::min(2 * y, ph - 1), sy1 = std::min(2 * y + 1, ph - 1);
                std::uint8_t* out = Texel(x, y, level);
                for (int c = 0; c < 4; ++c) {
                    const int sum = Texel(sx0, sy0, level - 1)[c] + Texel(sx1, sy0, level - 1)[c] + Texel(sx0, sy1, level - 1)[c] +
                                    Texel(sx1, sy1, level - 1)[c];
                    // Adding 2 rounds to the nearest: a sum of 10 gives 3, a sum of 9 gives 2.
                    out[c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
        }
    }
}

// Right and bottom are exclusive. Parts outside the surface are cut off, so any rectangle may be
// given.
void Surface::Clear(Rml::Rectanglei rect) {
    rect = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width), std::min(rect.bottom, height)};
    for (int y = rect.top; y < rect.bottom; ++y) {
        // Clipping can leave right below left, and the negative width would turn into a huge
        // unsigned count.
        if (rect.right > rect.left) std::fill_n(Texel(rect.left, y), static_cast<std::size_t>(rect.right - rect.left) * 4, 0);
    }
}

// Runs the indexed triangles in order, each through RunVertex, the mapping to pixels and
// Rasterise, so later ones blend over earlier ones. Without a target, a program or its constants
// it draws nothing and reports nothing.
void Draw(const Pipeline& pipeline, std::span<const Rml::Vertex> vertices, std::span<const int> indices) {
    if (pipeline.target == nullptr || pipeline.program == Program::none || !NeedsConstants(pipeline.program, pipeline)) return;
    const Viewport& vp = pipeline.viewport;
    // Cutting the viewport to the target here is what keeps every pixel index in range. The
    // mapping of vertices below still uses the full viewport, so a clipped picture is not
    // squeezed.
    Rml::Rectanglei bounds{std::max(vp.x, 0), std::max(vp.y, 0), std::min(vp.x + vp.width, pipeline.target->width),
                           std::min(vp.y + vp.height, pipeline.target->height)};
    if (pipeline.scissor_test) {
        bounds = {std::max(bounds.left, pipeline.scissor.left), std::max(bounds.top, pipeline.scissor.top),
                  std::min(bounds.right, pipeline.scissor.right), std::min(bounds.bottom, pipeline.scissor.bottom)};
    }
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return;
    // Signed and wider than int, so comparing it with an index involves no unsigned conversion.
    const auto count = static_cast<long long>(vertices.size());
    // One or two indices left over at the end are ignored. The test is written as i + 2 because
    // size() - 2 would wrap on a short list.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        Shaded shaded[3];
        ScreenVertex screen[3];
        bool usable = true;
        for (std::size_t k = 0; k < 3 && usable; ++k) {
            const int index = indices[i + k];
            if (index < 0 || index >= count) {
                // A bad index drops this triangle only; the following ones are still drawn.
                usable = false;
                break;
            }
            shaded[k] = RunVertex(pipeline, vertices[static_cast<std::size_t>(index)]);
            const Shaded& s = shaded[k];
            // Nothing here draws behind the eye: such a triangle is dropped rather than clipped.
            if (!(s.w > 0.0f) || !std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.w)) usable = false;
            // Clip space from -1 to 1 spans the viewport: in a width of 300, 0 lands at 150. The y
            // axis is turned, as clip space points up and rows count down.
            const double x = vp.x + (static_cast<double>(s.x) / s.w + 1.0) * 0.5 * vp.width;
            const double y = vp.y + (1.0 - static_cast<double>(s.y) / s.w) * 0.5 * vp.height;
            screen[k] = {x, y, 1.0f / s.w, &shaded[k]};
        }
        if (usable) Rasterise(pipeline, screen[0], screen[1], screen[2], bounds);
    }
}

// Finds the position t along the gradient, folds it into the stops' range if the gradient repeats,
// then blends the stops.
std::array<float, 4> GradientColour(const GradientConstants& c, Rml::Vector2f uv) {
    const float dx = uv.x - c.p[0], dy = uv.y - c.p[1];
    const auto function = static_cast<GradientFunction>(c.function);
    float t = 0.0f;
    switch (function) {
    case GradientFunction::linear:
    // Projects the point on v, so t is 0 at p and 1 at p + v: with v = (100, 0), a point 25 to the
    // right gives 2500 / 10000 = 0.25.
    case GradientFunction::repeating_linear: t = (c.v[0] * dx + c.v[1] * dy) / (c.v[0] * c.v[0] + c.v[1] * c.v[1]); break;
    case GradientFunction::radial:
    // Here v holds reciprocal radii: 0.02 stands for a radius of 50, and 25 to the right gives
    // 0.5.
    case GradientFunction::repeating_radial: t = std::hypot(c.v[0] * dx, c.v[1] * dy); break;
    case GradientFunction::conic:
    case GradientFunction::repeating_conic: {
        // Turns the point back by the angle of v. With v = (1, 0), t is 0 straight up and grows
        // clockwise, 0.25 to the right. The length of v does not matter, as atan2 looks only at
        // the ratio.
        const float qx = dx * c.v[0] + dy * c.v[1], qy = dy * c.v[0] - dx * c.v[1];
        t = 0.5f + std::atan2(-qx, qy) / (2.0f * 3.14159265f);
        break;
    }
    }
    // Limits the loop below to the size of the stop arrays.
    const int count = std::clamp(c.stop_count, 0, max_gradient_stops);
    // The comparison needs the repeating functions to stand together after the plain ones in the
    // enum.
    if (c.function >= static_cast<int>(GradientFunction::repeating_linear) && count > 0) {
        const float t0 = c.stop_positions[0], t1 = c.stop_positions[count - 1];
        const float x = t - t0, y = t1 - t0;
        // A remainder rounded down, which also works before the first stop: with stops from 0.25
        // to 0.75, both t = 1 and t = 0 fold to 0.5.
        t = t0 + (x - y * std::floor(x / y));
    }
    Float4 colour{c.stop_colours[0][0], c.stop_colours[0][1], c.stop_colours[0][2], c.stop_colours[0][3]};
    // Needs ascending positions. A stop that t has passed replaces the colour fully and one not
    // yet reached leaves it alone, so only the segment around t mixes. With no stop or one stop,
    // the first colour is returned.
    for (int i = 1; i < count; ++i) {
        const Float4 stop{c.stop_colours[i][0], c.stop_colours[i][1], c.stop_colours[i][2], c.stop_colours[i][3]};
        colour = Lerp(colour, stop, SmoothStep(c.stop_positions[i - 1], c.stop_positions[i], t));
    }
    return colour;
}

}  // namespace zvk::launcher::cpu
