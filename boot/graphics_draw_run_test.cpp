// The default cartridge's drawn shapes in a real run of the game program: the frame list calls a
// list that loads vertices and draws shaded triangles, a fill rectangle and a one-cycle rectangle
// over the frame's fill, and the raster pipelines' result comes back into guest RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "game/bindings/bindings.h"
#include "runtime/execution/guest_memory.h"
#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::captured_word;
using test_support::read_file;
using graphics_run::run_probe;

constexpr std::uint32_t frame_list_bytes = 64;
constexpr std::uint32_t width = 320;
constexpr std::uint16_t fill = 0x07C1;
constexpr std::uint16_t red = 0xF801;
constexpr std::uint16_t blue = 0x003F;
constexpr std::uint16_t yellow = 0xFFC1;
constexpr std::uint16_t magenta = 0xF83F;

// On both OS paths: the triangles' and rectangles' insides hold their colours, their edges'
// pixels are drawn or not as the RDP's coverage rules say, and what lies between them keeps the
// fill.
TEST(GraphicsDrawRun, TrianglesAndRectanglesAreDrawnIntoTheFramebuffer) {
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        platform::ProcessExit exit;
        std::string capture;
        ASSERT_NO_FATAL_FAILURE(graphics_run::run_capturing_probe(folder, native_os, exit, capture));
        const std::uint32_t list = graphics_run::frame_list_address(capture, frame_list_bytes);
        const std::uint32_t image = captured_word(capture, list + 4) & 0x00FF'FFFFu;
        ASSERT_LE(image + width * 240 * 2, execution::rdram_size);
        const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
            return graphics_run::captured_half(capture, image + (y * width + x) * 2);
        };
        struct Probe {
            std::uint32_t x, y;
            std::uint16_t color;
            const char* what;
        };
        const Probe probes[] = {
            {80, 50, red, "triangle inside"},
            {41, 31, red, "triangle's top-left corner"},
            {80, 88, red, "triangle's bottom tip"},
            {45, 85, fill, "beside the triangle"},
            {240, 60, blue, "square inside"},
            {200, 30, blue, "square's top-left pixel"},
            {279, 89, blue, "square's bottom-right pixel"},
            {280, 90, fill, "past the square's corner"},
            {160, 60, fill, "between the triangles"},
            {80, 175, yellow, "fill rectangle inside"},
            {119, 199, yellow, "fill rectangle's inclusive corner"},
            {120, 175, fill, "right of the fill rectangle"},
            {240, 175, magenta, "one-cycle rectangle inside"},
            {279, 199, magenta, "one-cycle rectangle's last pixel"},
            {280, 175, fill, "the one-cycle rectangle's exclusive edge"},
            {160, 175, fill, "between the rectangles"},
            {10, 10, fill, "corner of the image"},
        };
        for (const Probe& p : probes) {
            EXPECT_EQ(pixel(p.x, p.y), p.color) << p.what << " (" << p.x << ", " << p.y << ")";
        }
    }
}

}  // namespace
}  // namespace zvk::boot::native
