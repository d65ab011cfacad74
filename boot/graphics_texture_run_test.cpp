// The default cartridge's textured rectangle in a real run of the game program: the frame's list
// calls a sub-list that loads a 16 x 16 texture into TMEM and draws it; the renderer's texture
// cache uploads and decodes that TMEM image on the GPU, and the draw samples it.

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
using graphics_run::captured_half;
using graphics_run::run_probe;

constexpr std::uint32_t frame_list_bytes = 64;
constexpr std::uint32_t fill_color = 0x07C1;
constexpr std::uint32_t rect_top = 36, rect_size = 16;
// The rectangle through the loaded tile, and the one through a tile larger than TMEM that the draw
// decodes from TMEM itself.
constexpr std::uint32_t rect_lefts[] = {136, 160};

// The texel the cartridge's texture holds at (s, t): four 8 x 8 quadrants.
std::uint16_t texel(std::uint32_t s, std::uint32_t t) {
    if (t < 8) return s < 8 ? 0xF801 : 0x003F;
    return s < 8 ? 0xFFFF : 0xFFC1;
}

// A 5-retrace probe on both OS paths: the frame list calls the texture sub-list, and the capture
// at the run's end holds the texture's texels one per pixel inside both rectangles (the second
// reads the TMEM image the upload worker made for its slot) and the fill colour around them.
TEST(GraphicsTextureRun, TheFramesTexturedRectangleSamplesTheUploadedTexture) {
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        platform::ProcessExit exit;
        std::string capture;
        ASSERT_NO_FATAL_FAILURE(graphics_run::run_capturing_probe(folder, native_os, exit, capture));
        const std::uint32_t list = graphics_run::frame_list_address(capture, frame_list_bytes);
        const std::uint32_t sub_list = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "texture_display_list");
        bool calls_sub_list = false;
        for (std::uint32_t at = list; at < list + frame_list_bytes; at += 8) {
            calls_sub_list |= captured_word(capture, at) == 0x0600'0000u && captured_word(capture, at + 4) == sub_list;
        }
        ASSERT_TRUE(calls_sub_list) << "the frame's list calls the texture sub-list";

        const std::uint32_t image = captured_word(capture, list + 4) & 0x00FF'FFFFu;
        constexpr std::uint32_t width = 320;
        // Each rectangle and the one-pixel frame around it, which keeps the frame's fill.
        for (const std::uint32_t rect_left : rect_lefts) {
            for (std::uint32_t y = rect_top - 1; y <= rect_top + rect_size; ++y) {
                for (std::uint32_t x = rect_left - 1; x <= rect_left + rect_size; ++x) {
                    const bool inside = x >= rect_left && x < rect_left + rect_size && y >= rect_top &&
                                        y < rect_top + rect_size;
                    const std::uint16_t expected = inside ? texel(x - rect_left, y - rect_top) : fill_color;
                    ASSERT_EQ(captured_half(capture, image + (y * width + x) * 2), expected)
                        << x << ", " << y << " (rectangle at " << rect_left << ")";
                }
            }
        }
    }
}

}  // namespace
}  // namespace zvk::boot::native
