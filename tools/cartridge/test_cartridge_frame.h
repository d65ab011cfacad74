#pragma once
// Test support: what the test cartridge's frame list ("render.frameDisplayList") draws into its
// 320 x 240 16-bit image, as probe points with the colour each must hold.

#include <array>
#include <cstdint>

namespace zvk::cartridge::frame {

inline constexpr std::uint32_t list_bytes = 80;
inline constexpr std::uint32_t width = 320;
inline constexpr std::uint32_t height = 240;
inline constexpr std::uint16_t fill = 0x07C1;
inline constexpr std::uint16_t red = 0xF801;
inline constexpr std::uint16_t blue = 0x003F;
inline constexpr std::uint16_t yellow = 0xFFC1;
inline constexpr std::uint16_t magenta = 0xF83F;

struct Probe {
    std::uint32_t x, y;
    std::uint16_t color;
    const char* what;
    bool edge;  // on or beside a shape's edge, where the RDP's coverage rules decide
};

/// The triangles' and rectangles' insides, their edges' pixels drawn or not as the RDP's coverage
/// rules say, and what lies between them keeping the fill.
inline constexpr std::array<Probe, 17> probes = {{
    {80, 50, red, "triangle inside", false},
    {41, 31, red, "triangle's top-left corner", true},
    {80, 88, red, "triangle's bottom tip", true},
    {45, 85, fill, "beside the triangle", false},
    {240, 60, blue, "square inside", false},
    {200, 30, blue, "square's top-left pixel", true},
    {279, 89, blue, "square's bottom-right pixel", true},
    {280, 90, fill, "past the square's corner", true},
    {160, 60, fill, "between the triangles", false},
    {80, 175, yellow, "fill rectangle inside", false},
    {119, 199, yellow, "fill rectangle's inclusive corner", true},
    {120, 175, fill, "right of the fill rectangle", true},
    {240, 175, magenta, "one-cycle rectangle inside", false},
    {279, 199, magenta, "one-cycle rectangle's last pixel", true},
    {280, 175, fill, "the one-cycle rectangle's exclusive edge", true},
    {160, 175, fill, "between the rectangles", false},
    {10, 10, fill, "corner of the image", false},
}};

/// The red triangle's rows, both slanted edges. Its corners lie at (40, 30), (120, 30) and (80, 90)
/// (x = 160 + 1.25 x, y = 120 - 0.9375 y of its vertices). A triangle's viewport lies half a pixel
/// right of and below the image's, so pixel (x, y) takes the triangle's colour when its top-left
/// corner (x, y) lies inside: on the left edge inside, on the right edge outside (the GPU's
/// top-left rule, exact here as every corner lies on a half pixel). Row y then runs from
/// 40 + ceil(2 (y - 30) / 3) to 119 - floor(2 (y - 30) / 3), one pixel further right on two rows
/// of three than pixel centres would give.
namespace red_triangle {
inline constexpr std::uint32_t top = 30;
inline constexpr std::uint32_t bottom = 89;
inline constexpr std::uint32_t first(std::uint32_t y) { return 40 + (2 * (y - top) + 2) / 3; }
inline constexpr std::uint32_t last(std::uint32_t y) { return 119 - 2 * (y - top) / 3; }
static_assert(first(top) == 40 && last(top) == 119 && first(31) == 41 && last(31) == 119);
static_assert(first(bottom) == 80 && last(bottom) == 80);
}  // namespace red_triangle

/// What tools/cartridge/test_cartridge_scene.inc draws into the frame's image: a mid-tone
/// primitive colour without dither (each channel's 8 bits truncated to 5), a rectangle drawn with
/// the colour pushed and popped around the extended-command marker list, a two-cycle one, and a
/// lit triangle.
inline constexpr std::uint8_t mid_tone[3] = {132, 75, 166};
inline constexpr std::uint16_t mid_tone_undithered = (132 >> 3) << 11 | (75 >> 3) << 6 | (166 >> 3) << 1 | 1;
inline constexpr std::uint16_t cyan = 0x07FF;
/// The two-cycle rectangle: (255, 255, 0) x (200, 100, 255) / 255 is (200, 100, 0); the fog
/// (0, 0, 255) at alpha 100 / 255 over it gives (121.6, 60.8, 100), cut to 5 bits (15, 7, 12). Each
/// channel lies 1.6 or more from its 8-unit step, so the blender's alpha precision cannot move it.
inline constexpr std::uint16_t fogged = 15 << 11 | 7 << 6 | 12 << 1 | 1;
/// The lit triangle: the ambient light (180, 100, 60) alone, cut to (22, 12, 7).
inline constexpr std::uint16_t lit = 22 << 11 | 12 << 6 | 7 << 1 | 1;
inline constexpr std::array<Probe, 18> scene_probes = {{
    {20, 110, mid_tone_undithered, "undithered mid-tone inside", false},
    {10, 104, mid_tone_undithered, "undithered mid-tone's first pixel", true},
    {41, 119, mid_tone_undithered, "undithered mid-tone's last pixel", true},
    {42, 110, fill, "right of the mid-tone rectangle", true},
    {9, 110, fill, "left of the mid-tone rectangle", true},
    {60, 110, cyan, "the colour and combiner popped after the marker list", false},
    {50, 104, cyan, "popped rectangle's first pixel", true},
    {81, 119, cyan, "popped rectangle's last pixel", true},
    {82, 110, fill, "right of the popped rectangle", true},
    {100, 110, fogged, "two-cycle combine with the environment colour, then fog", false},
    {90, 104, fogged, "two-cycle rectangle's first pixel", true},
    {121, 119, fogged, "two-cycle rectangle's last pixel", true},
    {122, 110, fill, "right of the two-cycle rectangle", true},
    {215, 213, lit, "lit triangle inside", false},
    {210, 215, lit, "lit triangle's left column", true},
    {209, 215, fill, "left of the lit triangle", true},
    {220, 210, lit, "lit triangle's top row", true},
    {220, 209, fill, "above the lit triangle", true},
}};

/// The CI4 texture drawn one texel per pixel at (180, 104)-(196, 120): texel (x, y) is palette
/// index (y / 4) x 4 + x / 4, and entry i of the RGBA16 palette is (2i, 31 - 2i, 5i mod 32) with
/// alpha 1, which the undithered 16-bit image holds unchanged.
namespace ci4 {
inline constexpr std::uint32_t left = 180;
inline constexpr std::uint32_t top = 104;
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint16_t texel(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t i = (y / 4) * 4 + x / 4;
    return static_cast<std::uint16_t>((i * 2) << 11 | (31 - i * 2) << 6 | ((i * 5) & 31) << 1 | 1);
}
}  // namespace ci4
/// The moving quad: 32 x 32 at (x0 + 8 x (game frames mod 16), y0), four pixels a texel of an
/// 8 x 8 image of its own with the textured rectangles' four quadrant colours, 16 pixels each.
namespace quad {
inline constexpr std::uint32_t x0 = 8;
inline constexpr std::uint32_t y0 = 204;
inline constexpr std::uint32_t size = 32;
inline constexpr std::uint32_t step = 8;
inline constexpr std::uint32_t positions = 16;
inline constexpr std::uint16_t red = 0xF801, blue = 0x003F, white = 0xFFFF, yellow = 0xFFC1;
}  // namespace quad

/// The image the scene draws with depth, 32 x 24 16-bit, and its depth image of the same width.
namespace depth_scene {
/// Its top 16 rows (only 0 and 255 a channel, which no dither moves) are drawn as a texture into
/// the frame's image at (240, 104), one texel per pixel.
inline constexpr std::uint32_t texture_left = 240;
inline constexpr std::uint32_t texture_top = 104;
inline constexpr std::uint32_t texture_rows = 16;
inline constexpr std::uint32_t color_image = 0x340000;
inline constexpr std::uint32_t depth_image = 0x340800;
inline constexpr std::uint32_t width = 32;
inline constexpr std::uint32_t height = 24;
inline constexpr std::uint16_t clear = 0x0001;
inline constexpr std::uint16_t far_depth = 0xFFFC;
/// Object z -40 and 40 through the 1/128 projection and the viewport's z of 511/1024 +/- 511/1024:
/// 0.343079 and 0.654968, as 18-bit depths 89936 and 171695 in the 3-bit exponent and 11-bit
/// mantissa of the depth format (exponent 0, mantissa 1405; exponent 1, mantissa 1269).
inline constexpr std::uint16_t red_depth = 0x15F4;
inline constexpr std::uint16_t blue_depth = 0x33D4;

struct DepthProbe {
    std::uint32_t x, y;
    std::uint16_t color, depth;
    const char* what;
};
/// The pixels either side of the triangles' axis-aligned edges, which lie on whole pixels; their
/// slanted edges are not probed here (the frame's red triangle shows the rule for those).
inline constexpr std::array<DepthProbe, 11> probes = {{
    {16, 3, red, red_depth, "the overlap keeps the nearer triangle drawn first"},
    {6, 4, red, red_depth, "the red triangle alone"},
    {26, 4, blue, blue_depth, "the blue triangle alone"},
    {4, 8, red, red_depth, "the red triangle's left column"},
    {3, 8, clear, far_depth, "left of the red triangle"},
    {8, 2, red, red_depth, "the red triangle's top row"},
    {8, 1, clear, far_depth, "above the red triangle"},
    {27, 8, blue, blue_depth, "the blue triangle's right column"},
    {28, 8, clear, far_depth, "right of the blue triangle"},
    {2, 12, clear, far_depth, "below the red triangle"},
    {22, 12, clear, far_depth, "between the triangles' slanted edges"},
}};
/// The dithered rectangle's rows (their depth stays as cleared): every pixel holds the mid-tone
/// with the magic-square dither value of its cell added before each channel is cut to 5 bits.
inline constexpr std::uint32_t dither_top = 16;
inline constexpr std::uint8_t magic_square[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
inline constexpr std::uint16_t dithered(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t d = magic_square[(y & 3) * 4 + (x & 3)];
    const auto channel = [d](std::uint32_t c) { return (c + d > 255 ? 255 : c + d) >> 3; };
    return static_cast<std::uint16_t>(channel(mid_tone[0]) << 11 | channel(mid_tone[1]) << 6 |
                                      channel(mid_tone[2]) << 1 | 1);
}
}  // namespace depth_scene

/// The CPU image variant (tools/cartridge/test_cartridge_cpu_image.s): the VI shows a framebuffer
/// of its own, which the GPU fills on the first frame and the CPU writes whole on `frame`: the
/// fill with a white rectangle.
namespace cpu_image {
inline constexpr std::uint32_t address = 0x0028'0000;
inline constexpr std::uint32_t frame = 5;
inline constexpr std::uint16_t fill = 0x003F;
inline constexpr std::uint16_t white = 0xFFFF;
inline constexpr std::uint32_t left = 120, top = 90, rect_width = 80, rect_height = 60;
}  // namespace cpu_image

/// The motion blur's frame-blend list (tools/cartridge/test_cartridge_graphics.inc), built every
/// eighth game frame, the first some 16 retraces in: 60 textured strips of the previous frame's
/// image blended into an off-screen 320 x 240 16-bit target.
namespace motion_blur {
inline constexpr std::uint32_t list = 0x003B'0000;
inline constexpr std::uint32_t head = 0xBC00'0006;  // the list's first word once it is built
inline constexpr std::uint32_t target = 0x0035'0000;
inline constexpr const char* probe_retraces = "24";  // a probe run that has built it
}  // namespace motion_blur

}  // namespace zvk::cartridge::frame
