#pragma once
// The PC-side overlays drawn into the game's own framebuffer at the frame's full sync, so that
// they are presented like the game's pixels: a black screen, the skip prompt (a blue A button, the
// word SKIP and a ring of the skip's progress) and the weapon shortcut HUD (a D-pad with up to four
// weapon icons). They are drawn with the renderer's RDP operations, whose state is kept.

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/presentation_overlay.h"

namespace Kiln {
class State;
}

namespace zvk::graphics {

struct Context;

inline constexpr std::uint32_t button_image_size = 32;  // 32 x 32 RGBA5551
inline constexpr std::uint32_t word_image_width = 64;   // 64 x 24 RGBA5551
inline constexpr std::uint32_t word_image_height = 24;
inline constexpr std::uint32_t ring_image_size = 64;    // 64 x 64 IA8
inline constexpr std::uint32_t dpad_image_size = 40;    // 40 x 40 RGBA5551

const std::array<std::uint16_t, button_image_size * button_image_size>& button_image() noexcept;
const std::array<std::uint16_t, word_image_width * word_image_height>& word_image() noexcept;
/// The ring of the skip's progress: IA8 texels (intensity 15 high, alpha low), transparent for
/// progress 0 or less, closed from 1 on.
std::array<std::uint8_t, ring_image_size * ring_image_size> make_progress_ring(float progress);
/// The grey D-pad, RGBA5551.
std::array<std::uint16_t, dpad_image_size * dpad_image_size> make_dpad_image();

/// The fill commands (host-order word pairs) the overlay state asks for before its images.
std::vector<std::uint32_t> frame_end_commands(const PresentationOverlayState& overlay);

/// The overlay's frame in pixels, which its images are scissored to.
struct OverlayFrame {
    std::uint32_t width = 320, height = 240;
};
/// One image into the current colour image over the rectangle (x, y, w, h in quarter pixels):
/// its texels through TMEM and tile 7, both restored afterwards. 16-bit texels for `size` 2,
/// 8-bit for 1; an image TMEM cannot hold is not drawn.
void draw_overlay_image(Kiln::State& state, const OverlayFrame& frame, const void* texels, std::uint32_t width,
                        std::uint32_t height, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::uint8_t format, std::uint8_t size, std::uint8_t alpha);

/// At the full sync, once per submitted frame: the context's overlay state into the framebuffer.
void draw_frame_end_overlay(Context& context, Kiln::State& state);

}  // namespace zvk::graphics
