// The filter and shader compilers and the blur's plan, shared by every back end.
#include "launcher/backend/internal/effects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zvk::launcher {
namespace {

using Rml::Get;

// The colour matrices act on premultiplied colour; their last row is always (0, 0, 0, 1).
using Rows = std::array<std::array<float, 4>, 3>;

// Turns three rows into the sixteen floats of a column-major matrix: an entry at (row, column)
// lands at column * 4 + row, so the constant part of the first row, rows[0][3], lands at index 12.
// The zero fill plus the single 1 at index 15 supply the last row, which passes alpha through.
std::array<float, 16> ColumnsOf(const Rows& rows) {
    std::array<float, 16> columns{};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 4; ++column) columns[column * 4 + row] = rows[row][column];
    }
    columns[15] = 1.0f;
    return columns;
}

// A name that matches no branch gets the saturate matrix, so IsColourMatrix must accept the name
// first. The fourth column is multiplied by the pixel's alpha, which makes an offset correct for
// premultiplied colour. For grayscale and sepia v is the strength: r keeps the rest of the
// original, so 0 gives the identity. For saturate the identity is at 1.
Rows ColourMatrix(const Rml::String& name, float v) {
    const float r = 1.0f - v;
    if (name == "brightness") return {{{v, 0, 0, 0}, {0, v, 0, 0}, {0, 0, v, 0}}};
    if (name == "contrast") {
        // The offset pivots the contrast about middle grey: v = 0 gives o = 0.5, so an opaque
        // pixel becomes 0.5 and one at half alpha becomes 0.25.
        const float o = 0.5f - 0.5f * v;
        return {{{v, 0, 0, o}, {0, v, 0, o}, {0, 0, v, o}}};
    }
    if (name == "invert") {
        // Blends between c at v = 0 and alpha - c at v = 1; a channel of 0.25 in an opaque pixel
        // becomes -0.25 + 1 = 0.75. At v = 0.5 the factor d is 0 and colour is lost.
        const float d = 1.0f - 2.0f * v;
        return {{{d, 0, 0, v}, {0, d, 0, v}, {0, 0, d, v}}};
    }
    if (name == "grayscale") {
        return {{{0.2126f * v + r, 0.7152f * v, 0.0722f * v, 0},
                 {0.2126f * v, 0.7152f * v + r, 0.0722f * v, 0},
                 {0.2126f * v, 0.7152f * v, 0.0722f * v + r, 0}}};
    }
    if (name == "sepia") {
        return {{{0.393f * v + r, 0.769f * v, 0.189f * v, 0},
                 {0.349f * v, 0.686f * v + r, 0.168f * v, 0},
                 {0.272f * v, 0.534f * v, 0.131f * v + r, 0}}};
    }
    if (name == "hue-rotate") {
        // v is in radians. In each row the plain terms add up to 1 while the sine and cosine terms
        // cancel out, so greys keep their value at any angle, and v = 0 gives the identity.
        const float s = std::sin(v), c = std::cos(v);
        return {{{0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s, 0},
                 {0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s, 0},
                 {0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s, 0}}};
    }
    // saturate
    return {{{0.213f + 0.787f * v, 0.715f - 0.715f * v, 0.072f - 0.072f * v, 0},
             {0.213f - 0.213f * v, 0.715f + 0.285f * v, 0.072f - 0.072f * v, 0},
             {0.213f - 0.213f * v, 0.715f - 0.715f * v, 0.072f + 0.928f * v, 0}}};
}

// This list must agree with the branches of ColourMatrix: a name added here without a branch there
// would silently be compiled as saturate.
bool IsColourMatrix(const Rml::String& name) {
    return name == "brightness" || name == "contrast" || name == "invert" || name == "grayscale" || name == "sepia" || name == "hue-rotate" ||
           name == "saturate";
}

// A value that is no finite number (a NaN or an infinity from code) counts as missing.
float Finite(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
// One bad component discards the pair, so (NaN, 5) becomes the whole fallback and not a mix of the
// two.
Rml::Vector2f Finite(Rml::Vector2f value, Rml::Vector2f fallback) {
    return std::isfinite(value.x) && std::isfinite(value.y) ? value : fallback;
}

}  // namespace

// The strings are not always the enumerators' spelling: colour gives "color" and colour_matrix
// gives "color_matrix". A value outside the enumeration leaves the switch and is named "none" too.
const char* ProgramName(Program program) {
    switch (program) {
    case Program::colour: return "color";
    case Program::texture: return "texture";
    case Program::gradient: return "gradient";
    case Program::creation: return "creation";
    case Program::passthrough: return "passthrough";
    case Program::colour_matrix: return "color_matrix";
    case Program::blend_mask: return "blend_mask";
    case Program::blur: return "blur";
    case Program::drop_shadow: return "drop_shadow";
    case Program::none: break;
    }
    return "none";
}

// The name picks the kind, and the fields of that kind are then filled from the parameters, with
// defaults for what is missing. The caller owns the record and must expect null for an unknown
// name, which is logged as a warning.
std::unique_ptr<FilterRecord> CompileFilterRecord(const Rml::String& name, const Rml::Dictionary& parameters) {
    auto filter = std::make_unique<FilterRecord>();
    if (name == "opacity") {
        filter->kind = FilterKind::passthrough;
        filter->blend_factor = Finite(Get(parameters, "value", 1.0f), 1.0f);
    } else if (name == "blur") {
        filter->kind = FilterKind::blur;
        // Any finite sigma is stored, even a negative one; PlanBlur does the limiting.
        filter->sigma = Finite(Get(parameters, "sigma", 1.0f), 1.0f);
    } else if (name == "drop-shadow") {
        filter->kind = FilterKind::drop_shadow;
        filter->sigma = Finite(Get(parameters, "sigma", 0.0f), 0.0f);
        const Rml::Colourb colour = Get(parameters, "color", Rml::Colourb{0, 0, 0, 255});
        // Premultiplies in integers, rounding down: green 128 at alpha 128 is 16384 / 255 = 64.
        // The products are computed as int, so they do not wrap at eight bits before the division.
        filter->colour = {static_cast<std::uint8_t>(colour.red * colour.alpha / 255), static_cast<std::uint8_t>(colour.green * colour.alpha / 255),
                          static_cast<std::uint8_t>(colour.blue * colour.alpha / 255), colour.alpha};
        filter->offset = Finite(Get(parameters, "offset", Rml::Vector2f{}), Rml::Vector2f{});
    } else if (IsColourMatrix(name)) {
        filter->kind = FilterKind::colour_matrix;
        float value = Finite(Get(parameters, "value", 1.0f), 1.0f);
        // Has to follow the Finite call, because clamp would let a NaN through. Beyond 0..1 the
        // result would no longer lie between the colour and its inverse.
        if (name == "invert") value = std::clamp(value, 0.0f, 1.0f);
        filter->colour_matrix = ColumnsOf(ColourMatrix(name, value));
    } else {
        Rml::Log::Message(Rml::Log::LT_WARNING, "Unsupported filter type '" + name + "'.");
        return nullptr;
    }
    return filter;
}

// Needs no parameters, so it cannot fail and returns the record by value, unlike
// CompileFilterRecord.
FilterRecord MaskImageRecord() {
    FilterRecord record;
    record.kind = FilterKind::mask_image;
    record.colour = {0, 0, 0, 255};
    return record;
}

// The meaning of p and v depends on the function chosen: start and direction for linear, centre
// and reciprocal radii for radial, centre and the cosine and sine of the start angle for conic.
// Whoever reads the record must look at function first. Null means an unsupported name, as with
// the filters.
std::unique_ptr<ShaderRecord> CompileShaderRecord(const Rml::String& name, const Rml::Dictionary& parameters) {
    auto shader = std::make_unique<ShaderRecord>();
    const bool repeating = Get(parameters, "repeating", false);
    if (name == "linear-gradient") {
        shader->kind = ShaderKind::gradient;
        shader->function = repeating ? GradientFunction::repeating_linear : GradientFunction::linear;
        shader->p = Finite(Get(parameters, "p0", Rml::Vector2f{}), {});
        const Rml::Vector2f p1 = Finite(Get(parameters, "p1", Rml::Vector2f{}), {});
        // Stored as a difference, not an end point: from (10, 20) to (110, 20) gives (100, 0).
        shader->v = {p1.x - shader->p.x, p1.y - shader->p.y};
    } else if (name == "radial-gradient") {
        shader->kind = ShaderKind::gradient;
        shader->function = repeating ? GradientFunction::repeating_radial : GradientFunction::radial;
        shader->p = Finite(Get(parameters, "center", Rml::Vector2f{}), {});
        const Rml::Vector2f radius = Finite(Get(parameters, "radius", Rml::Vector2f{1, 1}), {1, 1});
        // Reciprocals, so that a distance is scaled by multiplying: radii (2, 4) give (0.5, 0.25).
        shader->v = {1.0f / radius.x, 1.0f / radius.y};
    } else if (name == "conic-gradient") {
        shader->kind = ShaderKind::gradient;
        shader->function = repeating ? GradientFunction::repeating_conic : GradientFunction::conic;
        shader->p = Finite(Get(parameters, "center", Rml::Vector2f{}), {});
        const float angle = Finite(Get(parameters, "angle", 0.0f), 0.0f);
        shader->v = {std::cos(angle), std::sin(angle)};
    } else if (name == "shader" && Get(parameters, "value", Rml::String()) == "creation") {
        shader->kind = ShaderKind::creation;
        shader->dimensions = Finite(Get(parameters, "dimensions", Rml::Vector2f{}), {});
    }
    // The kind still being none is the sign that no branch matched. A "shader" whose value is not
    // "creation" ends here as well.
    if (shader->kind == ShaderKind::none) {
        Rml::Log::Message(Rml::Log::LT_WARNING, "Unsupported shader type '" + name + "'.");
        return nullptr;
    }
    if (shader->kind == ShaderKind::gradient) {
        const Rml::ColorStopList stops = Get(parameters, "color_stop_list", Rml::ColorStopList{});
        // Stops past the limit are cut off the end; those kept are not moved to cover the full
        // range.
        const std::size_t count = std::min<std::size_t>(stops.size(), max_gradient_stops);
        for (std::size_t i = 0; i < count; ++i) {
            const Rml::ColourbPremultiplied& c = stops[i].color;
            // The stop colours are already premultiplied, so the bytes are just scaled to 0..1.
            // Both lists grow together, because WriteGradientConstants reads them with one index.
            shader->stop_colours.push_back({c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f});
            shader->stop_positions.push_back(stops[i].position);
        }
    }
    return shader;
}

// Splits a blur into a number of halvings (level) and a smaller sigma for the reduced image, then
// computes one half of a symmetric seven-tap kernel. For sigma 6, two thirds is 4, whose logarithm
// gives level 2, and 6 / 4 leaves 1.5 per pass. A NaN or an infinity returns the default plan.
BlurPlan PlanBlur(float sigma) {
    BlurPlan plan;
    if (!std::isfinite(sigma)) return plan;
    // The level is the whole base-2 logarithm of the integer part of two thirds of sigma; a
    // part beyond any integer's range is simply the deepest level.
    const float scaled = sigma * 0.6666667f;
    // The range test must come before the cast, as converting a float beyond int's range is
    // undefined. Values below 1, negatives included, are caught first too, since bit_width(0) - 1
    // would be -1.
    const int level = scaled >= 2147483648.0f ? 31 : scaled < 1.0f ? 0 : std::bit_width(static_cast<unsigned>(static_cast<int>(scaled))) - 1;
    plan.level = std::clamp(level, 0, 10);
    // Below the deepest level the quotient stays within 3 by the choice of level, so the upper
    // bound matters at level 10: 5000 / 1024 is about 4.9 and becomes 3. A negative sigma becomes
    // 0.
    plan.sigma = std::clamp(sigma / static_cast<float>(1 << plan.level), 0.0f, 3.0f);
    // Leaves before the division by s, which may be 0 here; all the weight goes to the centre.
    if (std::fabs(plan.sigma) < 0.1f) {
        plan.weights = {1.0f, 0.0f, 0.0f, 0.0f};
        return plan;
    }
    const float s = plan.sigma;
    for (std::size_t i = 0; i < 4; ++i) {
        const float x = static_cast<float>(i);
        plan.weights[i] = std::exp(-x * x / (2.0f * s * s)) / (std::sqrt(2.0f * std::numbers::pi_v<float>) * s);
    }
    // The centre counts once and the other three twice, once for each side. Dividing by this total
    // makes up for the tails cut off after three texels, so the blur neither darkens nor
    // brightens.
    const float total = plan.weights[0] + 2.0f * (plan.weights[1] + plan.weights[2] + plan.weights[3]);
    for (float& weight : plan.weights) weight /= total;
    return plan;
}

// Moves the limits half a texel inwards, on to the centres of the outermost texels, where linear
// filtering gives no weight to texels outside the rectangle. Pixels 10 to 20 of a width of 100
// give 0.105 to 0.195. Width and height must not be zero.
void TexCoordLimits(int x0, int y0, int x1, int y1, int width, int height, float (&min)[2], float (&max)[2]) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    min[0] = (static_cast<float>(x0) + 0.5f) / w;
    min[1] = (static_cast<float>(y0) + 0.5f) / h;
    max[0] = (static_cast<float>(x1) - 0.5f) / w;
    max[1] = (static_cast<float>(y1) - 0.5f) / h;
}

void WriteGradientConstants(const ShaderRecord& shader, const Rml::Matrix4f& transform, Rml::Vector2f translation, GradientConstants& out) {
    // Clears what an earlier gradient left in the block, so the unused stop slots read as zero.
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.transform, transform.m, sizeof out.transform);
    out.translate[0] = translation.x;
    out.translate[1] = translation.y;
    out.function = static_cast<std::int32_t>(shader.function);
    // Limited again here, because a record can be filled without CompileShaderRecord and the
    // output arrays have fixed room. There must be at least as many colours as positions.
    out.stop_count = static_cast<std::int32_t>(std::min<std::size_t>(shader.stop_positions.size(), max_gradient_stops));
    out.p[0] = shader.p.x;
    out.p[1] = shader.p.y;
    out.v[0] = shader.v.x;
    out.v[1] = shader.v.y;
    for (std::size_t i = 0; i < static_cast<std::size_t>(out.stop_count); ++i) {
        std::memcpy(out.stop_colours[i], shader.stop_colours[i].data(), sizeof out.stop_colours[i]);
        out.stop_positions[i] = shader.stop_positions[i];
    }
}

// Both matrices are column-major. Each column of the result is a applied to that column of b, so
// with column vectors b acts first and the order of the arguments matters.
Rml::Matrix4f MultiplyMatrices(const Rml::Matrix4f& a, const Rml::Matrix4f& b) {
    Rml::Matrix4f r;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[column * 4 + k];
            r.m[column * 4 + row] = sum;
        }
    }
    return r;
}

Rml::Matrix4f ViewportProjection(int width, int height) {
    // A size of zero or less counts as 1 to keep the divisions below finite.
    const float w = width > 0 ? static_cast<float>(width) : 1.0f, h = height > 0 ? static_cast<float>(height) : 1.0f;
    // Written column by column, with the translation in the last four. It takes pixels with y
    // downwards to clip space with y upwards: (0, 0) goes to (-1, 1) and (width, height) to (1,
    // -1).
    return {{2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 0.0001f, 0, -1, 1, 0, 1}};
}

BottomUp HalveRect(const BottomUp& rect) {
    BottomUp half;
    half.x0 = (rect.x0 + 1) / 2;
    half.y0 = (rect.y0 + 1) / 2;
    half.x1 = std::max(rect.x1 / 2, half.x0);
    half.y1 = std::max(rect.y1 / 2, half.y0);
    return half;
}

// The corners are already in clip space. Texture coordinates are scaled first and then offset, so
// scale (1, -1) with offset (0, 1) flips the image vertically.
std::array<Rml::Vertex, 4> FullScreenQuad(Rml::Vector2f offset, Rml::Vector2f scale) {
    const Rml::ColourbPremultiplied black{0, 0, 0, 255};
    const auto uv = [&](float u, float v) { return Rml::Vector2f{u * scale.x + offset.x, v * scale.y + offset.y}; };
    return {{{{-1, -1}, black, uv(0, 0)}, {{1, -1}, black, uv(1, 0)}, {{1, 1}, black, uv(1, 1)}, {{-1, 1}, black, uv(0, 1)}}};
}

// Stretches one rectangle on to another; from and to are the full sizes in pixels of the surfaces
// the rectangles lie in, and must not be zero. Destination 0..400 in a width of 800 becomes -1..0,
// and the source edges become fractions of from. The corners run in the same order as in
// FullScreenQuad.
std::array<Rml::Vertex, 4> BlitQuad(const BottomUp& source, Rml::Vector2i from, const BottomUp& destination, Rml::Vector2i to) {
    const auto nx = [&](int x) { return 2.0f * static_cast<float>(x) / static_cast<float>(to.x) - 1.0f; };
    const auto ny = [&](int y) { return 2.0f * static_cast<float>(y) / static_cast<float>(to.y) - 1.0f; };
    const auto su = [&](int x) { return static_cast<float>(x) / static_cast<float>(from.x); };
    const auto sv = [&](int y) { return static_cast<float>(y) / static_cast<float>(from.y); };
    const Rml::ColourbPremultiplied black{0, 0, 0, 255};
    return {{{{nx(destination.x0), ny(destination.y0)}, black, {su(source.x0), sv(source.y0)}},
             {{nx(destination.x1), ny(destination.y0)}, black, {su(source.x1), sv(source.y0)}},
             {{nx(destination.x1), ny(destination.y1)}, black, {su(source.x1), sv(source.y1)}},
             {{nx(destination.x0), ny(destination.y1)}, black, {su(source.x0), sv(source.y1)}}}};
}

// set and set_inverse ignore current and give 1 and 0, while intersect builds on it: 2 gives 3. An
// operation outside the enumeration keeps current as it is.
ClipMaskStep ClipMaskStepOf(Rml::ClipMaskOperation operation, unsigned current) {
    switch (operation) {
    case Rml::ClipMaskOperation::set: return {true, true, 1};
    case Rml::ClipMaskOperation::set_inverse: return {true, true, 0};
    case Rml::ClipMaskOperation::intersect: return {false, false, current + 1};
    }
    return {true, true, current};
}

DropShadowConstants MakeDropShadowConstants(const FilterRecord& filter, Rml::Rectanglei scissor, int width, int height) {
    // Without a valid scissor the limits are those of the whole surface.
    const Rml::Rectanglei limits = scissor.Valid() ? scissor : Rml::Rectanglei{0, 0, width, height};
    DropShadowConstants constants{};
    TexCoordLimits(limits.left, limits.top, limits.right, limits.bottom, width, height, constants.texcoord_min, constants.texcoord_max);
    const Rml::ColourbPremultiplied c = filter.colour;
    constants.colour[0] = c.red / 255.0f;
    constants.colour[1] = c.green / 255.0f;
    constants.colour[2] = c.blue / 255.0f;
    constants.colour[3] = c.alpha / 255.0f;
    return constants;
}

// Just the weights of the plan are passed on; its level and sigma are not. The rectangle and the
// size must refer to the same texture, as the limits are fractions of that size.
BlurConstants MakeBlurConstants(const BlurPlan& plan, const BottomUp& rect, int width, int height) {
    BlurConstants constants{};
    std::copy(plan.weights.begin(), plan.weights.end(), constants.weights);
    TexCoordLimits(rect.x0, rect.y0, rect.x1, rect.y1, width, height, constants.texcoord_min, constants.texcoord_max);
    return constants;
}

}  // namespace zvk::launcher
