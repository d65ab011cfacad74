// The renderer host on lavapipe under validation: created once per process, a second one refused,
// and one task's frame drawn into the host's RAM image and written back into guest RAM.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/host_operations.h"
#include "graphics/vi_image.h"
#include "render/app/app.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

constexpr std::uint32_t list_address = 0x1000;
constexpr std::uint32_t image_address = 0x100000;

struct HostFixture : ::testing::Test {
    HostFixture() : ram(renderer_ram_size), game(64, 0x37) {
        ::setenv("ZVK_SUPPORT_LOG", log.c_str(), 1);
        params.window = &window;
        params.game_image = game;
        params.renderer_ram = ram;
        params.vi_registers = vi.data();
    }
    ~HostFixture() override { ::unsetenv("ZVK_SUPPORT_LOG"); }

    test_support::TempFolder folder;
    std::string log = (folder / "support.log").string();
    std::vector<std::uint8_t> ram;
    std::vector<std::uint8_t> game;
    ViRegisterBlock vi = ntsc_vi_defaults();
    int window = 0;
    RendererHostParams params;
};

/// A task image whose list fills a 320 x 240 16-bit image at 1 MiB with one colour.
std::vector<std::uint8_t> fill_task_image() {
    std::vector<std::uint8_t> image(renderer_ram_size);
    const std::uint32_t list[] = {0xFF10013F, image_address, 0xBA001402, 0x00300000, 0xF7000000, 0x07C107C1,
                                  0xF64FC3BC, 0,             0xE9000000, 0,          0xB8000000, 0};
    std::memcpy(image.data() + list_address, list, sizeof list);
    return image;
}

std::uint16_t pixel(const std::vector<std::uint8_t>& ram, std::uint32_t index) {
    const std::uint32_t at = image_address + index * 2;
    std::uint32_t word;
    std::memcpy(&word, ram.data() + (at & ~3u), 4);
    return static_cast<std::uint16_t>((at & 2) != 0 ? word : word >> 16);
}

TEST_F(HostFixture, OneHostDrawsATasksFrameIntoGuestRam) {
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(active_graphics_api(host.get()), 2u);
    EXPECT_EQ(test_support::read_file(log),
              "renderer_requested=auto\nrenderer_host=standalone\nrenderer_selected=vulkan\nrenderer_setup=ready\n");

    // Only one host at a time holds the renderer's callbacks.
    std::uint32_t second_code = 99;
    EXPECT_EQ(create_renderer_host(params, second_code), nullptr);
    EXPECT_EQ(second_code, 8u);

    std::vector<std::uint8_t> task = fill_task_image();
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    const std::uint32_t high = renderer_ram_size;
    EXPECT_EQ(submit_frame(host.get(), {high - 4088, 0, list_address, 1}), 11u) << "a microcode 4,088 bytes below 8 MiB";
    EXPECT_EQ(submit_frame(host.get(), {0, high - 2047, list_address, 1}), 11u);
    EXPECT_EQ(submit_frame(host.get(), {0, 0, high - 7, 1}), 11u);
    EXPECT_EQ(host->ranges_armed, false);
    ASSERT_EQ(submit_frame(host.get(), {high - 4096, high - 2048, list_address, 1}), 0u);
    EXPECT_EQ(submit_frame(host.get(), {0, 0, list_address, 2}), 16u) << "the write-back is pending";
    ASSERT_EQ(host->recorded_ranges.size(), 1u);
    EXPECT_EQ(host->recorded_ranges[0], (ByteRange{image_address, image_address + 320 * 240 * 2}));

    std::vector<std::uint8_t> guest(task.begin(), task.begin() + guest_ram_size);
    ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
    for (std::uint32_t i = 0; i < 320 * 240; i += 61) ASSERT_EQ(pixel(guest, i), 0x07C1) << i;
    EXPECT_EQ(pixel(guest, 320 * 240 - 1), 0x07C1);
    EXPECT_EQ(pixel(guest, 320 * 240), 0);
    EXPECT_FALSE(host->ranges_armed);
    EXPECT_EQ(host->last_color_image, image_address);

    // The VI shows the drawn image: only its bytes are imported, and recorded for the next upload.
    EXPECT_TRUE(is_tracked_framebuffer(host.get(), image_address));
    EXPECT_FALSE(is_tracked_framebuffer(host.get(), 0x200000));
    EXPECT_FALSE(is_tracked_framebuffer(host.get(), high + image_address));
    vi[1] = image_address + 640;
    const std::uint64_t generation = host->generation;
    const ByteRange shown{image_address, image_address + 320 * 240 * 2};
    ASSERT_EQ(import_vi_image(host.get(), false, guest, false, {1, 781'250, guest_clock_rate}), 0u);
    EXPECT_EQ(host->vi_image_range, (ViImageRange{image_address, 320, 240, 2}));
    EXPECT_EQ(host->generation, generation);
    ASSERT_FALSE(host->written_back_ranges.empty());
    EXPECT_EQ(host->written_back_ranges.back(), shown);
    EXPECT_EQ(host->application->state->presentCounter, 1u) << "the screen update took the new VI";

    // A framebuffer the renderer does not know: the whole span, and a new RAM-image generation.
    vi[1] = 0x200000 + 640;
    ASSERT_EQ(import_vi_image(host.get(), false, guest, false, {2, 1'562'500, guest_clock_rate}), 0u);
    EXPECT_EQ(host->written_back_ranges, (std::vector<ByteRange>{{0, guest_ram_size}}));
    EXPECT_NE(host->generation, generation);

    // Without a presenter no swap-chain image is captured; a blank VI has no image at all.
    EXPECT_EQ(import_vi_image(host.get(), true, guest, false, {3, 2'343'750, guest_clock_rate}), 10u);
    EXPECT_EQ(capture_pending.load(), 0u);
    vi[0] = 0x3200;
    EXPECT_EQ(import_vi_image(host.get(), false, guest, false, {4, 3'125'000, guest_clock_rate}), 9u);
    EXPECT_EQ(host->vi_image_range, ViImageRange{});

    host.reset();
    // The first host gone, the next may be made; an explicit Direct3D 12 request has no back end
    // on this platform.
    test_support::write_file(log, "");
    params.graphics_api = 1;
    EXPECT_EQ(create_renderer_host(params, code), nullptr);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(test_support::read_file(log),
              "renderer_requested=d3d12\nrenderer_host=standalone\nrenderer_setup=api-unavailable\n");
    params.graphics_api = 2;
    host = create_renderer_host(params, code);
    EXPECT_EQ(code, 0u);
    EXPECT_NE(host, nullptr);
}

}  // namespace
}  // namespace zvk::graphics
