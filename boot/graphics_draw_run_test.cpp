// The default cartridge's drawn shapes in a real run of the game program: the frame list calls
// lists that load vertices and draw shaded triangles, a fill rectangle and one-cycle rectangles
// over the frame's fill, and an image of its own with depth, and the raster pipelines' result
// comes back into guest RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "game/bindings/bindings.h"
#include "runtime/execution/guest_memory.h"
#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::captured_word;
using test_support::read_file;
using graphics_run::run_probe;

/// The frame's 320 x 240 image: the triangles' and rectangles' insides hold their colours, their
/// edges' pixels are drawn or not as the RDP's coverage rules say, and what lies between them
/// keeps the fill.
void check_frame_image(std::string& capture) {
    const std::uint32_t list = graphics_run::frame_list_address(capture, cartridge::frame::list_bytes);
    const std::uint32_t image = captured_word(capture, list + 4) & 0x00FF'FFFFu;
    ASSERT_LE(image + cartridge::frame::width * cartridge::frame::height * 2, execution::rdram_size);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return graphics_run::captured_half(capture, image + (y * cartridge::frame::width + x) * 2);
    };
    const auto check = [&](const auto& table) {
        for (const cartridge::frame::Probe& p : table)
            EXPECT_EQ(pixel(p.x, p.y), p.color) << p.what << " (" << p.x << ", " << p.y << ")";
    };
    check(cartridge::frame::probes);
    check(cartridge::frame::scene_probes);
    // The red triangle's slanted edges, row by row: the first and last pixels drawn, the fill beside.
    namespace red = cartridge::frame::red_triangle;
    for (std::uint32_t y = red::top; y <= red::bottom; y++) {
        EXPECT_EQ(pixel(red::first(y), y), cartridge::frame::red) << "left edge, row " << y;
        EXPECT_EQ(pixel(red::first(y) - 1, y), cartridge::frame::fill) << "left of the left edge, row " << y;
        EXPECT_EQ(pixel(red::last(y), y), cartridge::frame::red) << "right edge, row " << y;
        EXPECT_EQ(pixel(red::last(y) + 1, y), cartridge::frame::fill) << "right of the right edge, row " << y;
    }
    EXPECT_EQ(pixel(80, red::bottom + 1), cartridge::frame::fill) << "below the tip";
    // The CI4 texture through its palette, every texel, and the fill on each side.
    namespace ci4 = cartridge::frame::ci4;
    for (std::uint32_t y = 0; y < ci4::size; y++) {
        for (std::uint32_t x = 0; x < ci4::size; x++)
            EXPECT_EQ(pixel(ci4::left + x, ci4::top + y), ci4::texel(x, y)) << "CI4 texel " << x << ", " << y;
        EXPECT_EQ(pixel(ci4::left - 1, ci4::top + y), cartridge::frame::fill) << "left of the CI4 texture";
        EXPECT_EQ(pixel(ci4::left + ci4::size, ci4::top + y), cartridge::frame::fill) << "right of the CI4 texture";
    }
    // The image of its own, drawn earlier in the frame, as a texture: its top rows one texel a pixel.
    namespace scene = cartridge::frame::depth_scene;
    for (std::uint32_t y = 0; y < scene::texture_rows; y++) {
        for (std::uint32_t x = 0; x < scene::width; x++)
            EXPECT_EQ(pixel(scene::texture_left + x, scene::texture_top + y),
                      graphics_run::captured_half(capture, scene::color_image + (y * scene::width + x) * 2))
                << "the earlier image as a texture, " << x << ", " << y;
    }
}

/// The frame's image of its own: the depth image cleared through a colour fill, two triangles
/// drawn with Z compare and update, the nearer one first, and a mid-tone rectangle with the
/// magic-square dither, both images checked.
void check_depth_scene(const std::string& capture) {
    namespace scene = cartridge::frame::depth_scene;
    const auto color = [&](std::uint32_t x, std::uint32_t y) {
        return graphics_run::captured_half(capture, scene::color_image + (y * scene::width + x) * 2);
    };
    const auto depth = [&](std::uint32_t x, std::uint32_t y) {
        return graphics_run::captured_half(capture, scene::depth_image + (y * scene::width + x) * 2);
    };
    for (const scene::DepthProbe& p : scene::probes) {
        EXPECT_EQ(color(p.x, p.y), p.color) << p.what << " (" << p.x << ", " << p.y << ")";
        EXPECT_EQ(depth(p.x, p.y), p.depth) << p.what << " (" << p.x << ", " << p.y << ")";
    }
    for (std::uint32_t y = scene::dither_top; y < scene::height; y++) {
        for (std::uint32_t x = 0; x < scene::width; x++) {
            EXPECT_EQ(color(x, y), scene::dithered(x, y)) << x << ", " << y;
            EXPECT_EQ(depth(x, y), scene::far_depth) << x << ", " << y;
        }
    }
}

/// The moving quad of the last submitted frame: 8 pixels right of the start for each game frame
/// (one every second field) that had passed when its task was prepared, its four texel quadrants
/// two pixels a texel, the fill around it. Returns the game frames it shows.
std::uint32_t check_moving_quad(std::string& capture) {
    namespace quad = cartridge::frame::quad;
    const std::uint32_t list = graphics_run::frame_list_address(capture, cartridge::frame::list_bytes);
    const std::uint32_t image = captured_word(capture, list + 4) & 0x00FF'FFFFu;
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        return graphics_run::captured_half(capture, image + (y * cartridge::frame::width + x) * 2);
    };
    // The game frames the cartridge counted for the task it started last; the frame task reads
    // the model matrix it wrote for them.
    const std::uint32_t game_frames =
        captured_word(capture, test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "quad_game_frames"));
    const std::uint32_t x = quad::x0 + quad::step * (game_frames % quad::positions), y = quad::y0;
    struct Texel {
        std::uint32_t dx, dy;
        std::uint16_t colour;
        const char* what;
    };
    for (const Texel& t : {Texel{8, 8, quad::red, "top left"}, Texel{24, 8, quad::blue, "top right"},
                           Texel{8, 24, quad::white, "bottom left"}, Texel{24, 24, quad::yellow, "bottom right"},
                           Texel{0, 0, quad::red, "first pixel"}, Texel{31, 31, quad::yellow, "last pixel"},
                           Texel{15, 15, quad::red, "the first texel quadrant's last pixel"},
                           Texel{16, 16, quad::yellow, "the last quadrant's first pixel"}})
        EXPECT_EQ(pixel(x + t.dx, y + t.dy), t.colour) << t.what << " at game frame " << game_frames;
    for (const auto& [px, py] : {std::pair{x - 1, y + 16}, std::pair{x + quad::size, y + 16},
                                 std::pair{x + 16, y - 1}, std::pair{x + 16, y + quad::size}})
        EXPECT_EQ(pixel(px, py), cartridge::frame::fill) << px << ", " << py << " beside the quad";
    return game_frames;
}

// On both OS paths, under the validation layer: what the frame list draws, checked in the RAM of
// the run's end.
TEST(GraphicsDrawRun, TheFramesShapesAndDepthAreDrawnIntoGuestRam) {
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        platform::ProcessExit exit;
        std::string capture;
        ASSERT_NO_FATAL_FAILURE(graphics_run::run_capturing_probe(folder, native_os, exit, capture));
        check_frame_image(capture);
        check_depth_scene(capture);
        const std::uint32_t game_frames = check_moving_quad(capture);
        EXPECT_GE(game_frames, 1u) << "5 fields make at least two game frames";
        // Each frame task draws 8 triangles through the game's triangle hook, the quad's two
        // among them; the auxiliary tasks draw none. The native OS's probe line counts them.
        if (!native_os) continue;
        const std::uint64_t triangles = graphics_run::json_count(exit.stdout_text, "graphics_triangles");
        const std::uint32_t started = captured_word(
            capture, test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "frame_graphics_tasks_started"));
        EXPECT_EQ(triangles % 8, 0u) << exit.stdout_text;
        EXPECT_GE(triangles, 8u) << exit.stdout_text;
        EXPECT_LE(triangles / 8, started / 2) << exit.stdout_text;
    }
}

}  // namespace
}  // namespace zvk::boot::native
