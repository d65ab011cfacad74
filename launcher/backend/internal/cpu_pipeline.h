// The CPU reference back end's graphics pipeline: surfaces, the pipeline state the operations
// bind, and the draw that runs the nine programs over triangle lists. It computes what the
// programs compute on a graphics device: one sample at each pixel centre, the top-left fill
// rule, perspective-correct interpolation, a linear wrapping sampler over mip levels, blending
// on eight-bit targets.
#pragma once

#include "launcher/backend/internal/effects.h"

namespace zvk::launcher::cpu {

/// RGBA bytes, premultiplied, rows top first, with its mip levels (level 0 first).
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> levels;

    static Surface Make(int width, int height, bool mip_chain);
    std::uint8_t* Texel(int x, int y, std::size_t level = 0) {
        return levels[level].data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(LevelWidth(level)) + static_cast<std::size_t>(x)) * 4;
    }
    int LevelWidth(std::size_t level) const { return std::max(1, width >> level); }
    int LevelHeight(std::size_t level) const { return std::max(1, height >> level); }
    /// Every level below the first made again from the first, each texel the mean of four.
    void GenerateMips();
    /// Level 0 of a rectangle (left, top, right, bottom; clamped) set to transparent black.
    void Clear(Rml::Rectanglei rect);
    void ClearAll() { Clear({0, 0, width, height}); }
};

enum class Blend : std::uint8_t { off, normal, no_colour, factor };
enum class StencilState : std::uint8_t { off, set, intersect, test };

struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
};

/// What a draw runs with; pointers borrow.
struct Pipeline {
    Program program = Program::none;
    const Surface* t0 = nullptr;
    const Surface* t1 = nullptr;
    Blend blend = Blend::off;
    std::array<float, 4> blend_factor{1, 1, 1, 1};
    bool scissor_test = false;
    Rml::Rectanglei scissor;  // left, top, right, bottom in pixels
    StencilState stencil_state = StencilState::off;
    std::uint8_t stencil_reference = 0;
    Surface* target = nullptr;
    std::vector<std::uint8_t>* stencil = nullptr;  // the depth-stencil attachment, when one is bound
    Viewport viewport;
    // Register 0 of the vertex and pixel stages and register 1 of the pixel stage.
    const void* vertex_constants = nullptr;
    const void* pixel_constants = nullptr;
    const void* pixel_constants_1 = nullptr;
};

/// Draws a triangle list; indices outside the vertices are skipped.
void Draw(const Pipeline& pipeline, std::span<const Rml::Vertex> vertices, std::span<const int> indices);

/// The colour of a gradient at a texture coordinate, before the vertex colour.
std::array<float, 4> GradientColour(const GradientConstants& constants, Rml::Vector2f uv);

}  // namespace zvk::launcher::cpu
