#pragma once
// The performance panel: while the performance capture logs, five lines of its statistics in the
// top right corner of every presented image, rasterised on the CPU with a 5 x 7 font into a small
// texture that is uploaded again only when the text changes. F8 switches logging, and with it the
// panel, on and off.

#include <array>
#include <cstdint>
#include <span>

namespace rhi {
class RenderCommandList;
class RenderDevice;
}
namespace Kiln {
struct OverlayPipeline;
}

namespace zvk::graphics {

class FrameDiagnostics;

inline constexpr std::uint32_t overlay_panel_width = 168;
inline constexpr std::uint32_t overlay_panel_height = 53;
inline constexpr std::uint32_t overlay_row_pixels = 192;  // the upload buffer's row length
inline constexpr std::uint32_t overlay_upload_bytes = overlay_row_pixels * overlay_panel_height * 4;
inline constexpr std::uint32_t overlay_background = 0xFF0D0805;  // bytes R, G, B, A in memory
inline constexpr std::uint32_t overlay_text_colour = 0xFFD9F2F2;

using OverlayText = std::array<std::array<char, 64>, 5>;

/// The seven rows of a character's glyph, top first; bit 16 is the leftmost column. Blank for a
/// character the font lacks.
std::array<std::uint8_t, 7> overlay_glyph(char c) noexcept;

/// What the panel shows.
struct OverlayFigures {
    double output_fps = 0, scene_fps = 0, mean_ms = 0, max_ms = 0;
    bool enhanced_presentation = false;
    bool writer_failed = false;
    std::uint64_t dropped = 0;
};
OverlayFigures overlay_figures(const FrameDiagnostics& diagnostics) noexcept;

/// The panel's five lines, each NUL-terminated in its zeroed 64 bytes.
OverlayText format_overlay_text(const OverlayFigures& figures) noexcept;

/// Fills the upload image (53 rows of 192 pixels) with the panel of `text`.
void rasterise_overlay_text(const OverlayText& text, std::span<std::uint32_t, overlay_row_pixels * overlay_panel_height> pixels) noexcept;

/// Once per present, inside the present's open command list, under the diagnostics' callback
/// mutex: the F8 key, then the panel when logging.
void draw_performance_overlay(FrameDiagnostics& diagnostics, rhi::RenderCommandList* list, std::uint32_t width,
                              std::uint32_t height, rhi::RenderDevice* device, const Kiln::OverlayPipeline* pipeline);

/// Destroys the descriptor set, the upload buffer and the texture, and forgets the text.
void release_overlay_objects(FrameDiagnostics& diagnostics) noexcept;

}  // namespace zvk::graphics
