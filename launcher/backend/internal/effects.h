// What every back end of the document engine shares: the handle values with a fixed meaning,
// the records filters and shaders compile into, the blur's levels and weights, and the layout
// of the programs' constant buffers.
#pragma once

#include "launcher/ui/ui.h"

#include <array>
#include <cstddef>
#include <memory>
#include <unordered_map>

namespace zvk::launcher {

/// Texture values inside a back end, never handed to the engine: draw with the colour program;
/// the texture program with what the caller bound; keep program and textures; only draw.
inline constexpr Rml::TextureHandle texture_none = 0;
inline constexpr Rml::TextureHandle texture_bound = static_cast<Rml::TextureHandle>(-1);
inline constexpr Rml::TextureHandle texture_keep = static_cast<Rml::TextureHandle>(-2);
inline constexpr Rml::TextureHandle texture_draw_only = static_cast<Rml::TextureHandle>(-3);

/// The programs, by the ids their pipelines are selected with (0: none selected).
enum class Program : int {
    none = 0, colour = 1, texture = 2, gradient = 3, creation = 4, passthrough = 5,
    colour_matrix = 6, blend_mask = 7, blur = 8, drop_shadow = 9,
};
inline constexpr int program_count = 9;
/// "color", "texture" ... as the program-creation message names them.
const char* ProgramName(Program program);

enum class FilterKind : int { none = 0, passthrough = 1, blur = 2, drop_shadow = 3, colour_matrix = 4, mask_image = 5 };

struct FilterRecord {
    FilterKind kind = FilterKind::none;
    float blend_factor = 0.0f;
    float sigma = 0.0f;
    Rml::Vector2f offset;
    Rml::ColourbPremultiplied colour;
    std::array<float, 16> colour_matrix{};  // column by column
};

/// Logs "Unsupported filter type '<name>'." and gives null for a name no kind has.
std::unique_ptr<FilterRecord> CompileFilterRecord(const Rml::String& name, const Rml::Dictionary& parameters);
/// The record of a layer stored as a mask image.
FilterRecord MaskImageRecord();

enum class ShaderKind : int { none = 0, gradient = 1, creation = 2 };
enum class GradientFunction : int { linear = 0, radial = 1, conic = 2, repeating_linear = 3, repeating_radial = 4, repeating_conic = 5 };
inline constexpr int max_gradient_stops = 16;

struct ShaderRecord {
    ShaderKind kind = ShaderKind::none;
    GradientFunction function = GradientFunction::linear;
    Rml::Vector2f p, v;
    std::vector<float> stop_positions;
    std::vector<std::array<float, 4>> stop_colours;  // premultiplied
    Rml::Vector2f dimensions;
};

/// Logs "Unsupported shader type '<name>'." and gives null for what compiles to no kind.
std::unique_ptr<ShaderRecord> CompileShaderRecord(const Rml::String& name, const Rml::Dictionary& parameters);

/// How a blur of a sigma runs: halved `level` times (0 to 10), then a seven-tap Gaussian of
/// `sigma` (at most 3) with the weights of taps 0 to 3 away, normalised over all seven.
struct BlurPlan {
    int level = 0;
    float sigma = 0.0f;
    std::array<float, 4> weights{};
};
BlurPlan PlanBlur(float sigma);

// The constant buffers, byte for byte as the programs read them. Every program that transforms
// reads `transform` and `translate` at the start of its register-0 buffer.
struct TransformConstants {
    float transform[16];  // column by column
    float translate[2];
};
struct GradientConstants {
    float transform[16];
    float translate[2];
    std::int32_t function;
    std::int32_t stop_count;
    float p[2];
    float v[2];
    float stop_colours[max_gradient_stops][4];
    float stop_positions[max_gradient_stops];  // four to a row
};
static_assert(sizeof(GradientConstants) == 416 && offsetof(GradientConstants, function) == 72 &&
              offsetof(GradientConstants, stop_colours) == 96 && offsetof(GradientConstants, stop_positions) == 352);
struct CreationConstants {
    float transform[16];
    float translate[2];
    float dimensions[2];
    float value;  // seconds
};
static_assert(offsetof(CreationConstants, dimensions) == 72 && offsetof(CreationConstants, value) == 80);
struct BlurConstants {
    float transform[16];
    float translate[2];
    float texel_offset[2];
    float weights[4];
    float texcoord_min[2];
    float texcoord_max[2];
};
static_assert(sizeof(BlurConstants) == 112 && offsetof(BlurConstants, weights) == 80);
struct DropShadowConstants {
    float texcoord_min[2];
    float texcoord_max[2];
    float colour[4];
};
static_assert(sizeof(DropShadowConstants) == 32);
struct ColourMatrixConstants {
    float matrix[16];  // column by column
};
static_assert(sizeof(ColourMatrixConstants) == 64);
inline constexpr std::size_t shared_constants_size = sizeof(GradientConstants);

/// The texture coordinates of the centres of a rectangle's outermost pixels (x0, y0 inclusive,
/// x1, y1 exclusive) in a target of a size: the limits the blur and the drop shadow sample within.
void TexCoordLimits(int x0, int y0, int x1, int y1, int width, int height, float (&min)[2], float (&max)[2]);

/// Fills the gradient constants of a record (stops beyond its count are zero).
void WriteGradientConstants(const ShaderRecord& shader, const Rml::Matrix4f& transform, Rml::Vector2f translation, GradientConstants& out);

/// a x b, both column by column.
Rml::Matrix4f MultiplyMatrices(const Rml::Matrix4f& a, const Rml::Matrix4f& b);
/// Pixel (0, 0) of a viewport at the top-left corner: x to 2x / width - 1, y to 1 - 2y / height.
Rml::Matrix4f ViewportProjection(int width, int height);

/// A rectangle of whole pixels measured from the bottom-left corner, as the blur and the blit
/// measure them (x0, y0 inclusive; x1, y1 exclusive).
struct BottomUp {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const BottomUp&) const = default;
};
/// The blur's halving of a rectangle.
BottomUp HalveRect(const BottomUp& rect);

/// The indices of the quads below.
inline constexpr std::array<int, 6> quad_indices = {0, 3, 1, 1, 3, 2};
/// The full-screen quad at (-1, -1) of size (2, 2), texture coordinates (0, 0) at that corner,
/// each scaled by `scale`, then moved by `offset`.
std::array<Rml::Vertex, 4> FullScreenQuad(Rml::Vector2f offset = {}, Rml::Vector2f scale = {1, 1});
/// The quad that draws `source` of a target of size `from` stretched onto `destination` of a
/// target of size `to`.
std::array<Rml::Vertex, 4> BlitQuad(const BottomUp& source, Rml::Vector2i from, const BottomUp& destination, Rml::Vector2i to);

/// What drawing into the clip mask does for an operation: with the set state (else the
/// intersect one), clearing the stencil first or not, and the test value afterwards.
struct ClipMaskStep {
    bool set = true;
    bool clear = true;
    unsigned value = 0;
};
ClipMaskStep ClipMaskStepOf(Rml::ClipMaskOperation operation, unsigned current);

/// The drop shadow's constants: its colour, and the limits of the scissor rectangle (left, top,
/// right, bottom; the whole target when invalid) in a target of a size.
DropShadowConstants MakeDropShadowConstants(const FilterRecord& filter, Rml::Rectanglei scissor, int width, int height);
/// The blur's constants for the rectangle its passes run in, before the texel offset.
BlurConstants MakeBlurConstants(const BlurPlan& plan, const BottomUp& rect, int width, int height);

/// The records a back end hands out as handles: a handle is the record's address.
template <typename T>
class RecordTable {
public:
    std::uintptr_t Add(std::unique_ptr<T> record) {
        if (!record) return 0;
        const auto handle = reinterpret_cast<std::uintptr_t>(record.get());
        m_records.emplace(handle, std::move(record));
        return handle;
    }
    /// Null for a handle this table did not hand out, or released.
    T* Find(std::uintptr_t handle) const {
        const auto found = m_records.find(handle);
        return found == m_records.end() ? nullptr : found->second.get();
    }
    bool Release(std::uintptr_t handle) { return m_records.erase(handle) != 0; }
    std::size_t Size() const { return m_records.size(); }

private:
    std::unordered_map<std::uintptr_t, std::unique_ptr<T>> m_records;
};

}  // namespace zvk::launcher
