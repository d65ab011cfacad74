// The renderer host on lavapipe under validation: created once per process, a second one refused,
// one task's frame drawn into the host's RAM image and written back into guest RAM, a frame with
// more textures than the raster array holds, and a device that fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/frame_blend_fixture.h"
#include "graphics/cpu_overlay.h"
#include "graphics/game_hooks.h"
#include "graphics/host_operations.h"
#include "graphics/presentation_overlay.h"
#include "graphics/vi_image.h"
#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "render/core/presentation_log.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "runtime/presentation_capture/presentation_capture.h"
#include "render/rhi/vulkan/faulting_seams.h"
#include "render/rhi/vulkan/vulkan.h"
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
    params.target_rate = 60;  // Skip Buffering: a frame with a scene identity keeps its clean image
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
    EXPECT_EQ(diagnostics::active_frame_diagnostics().load(), host->diagnostics.get())
        << "the first host's capture is still the one the presenter reports to";

    std::vector<std::uint8_t> task = fill_task_image();
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    const std::uint32_t high = renderer_ram_size;
    EXPECT_EQ(submit_frame(host.get(), {high - 4088, 0, list_address, 1}), 11u) << "a microcode 4,088 bytes below 8 MiB";
    EXPECT_EQ(submit_frame(host.get(), {0, high - 2047, list_address, 1}), 11u);
    EXPECT_EQ(submit_frame(host.get(), {0, 0, high - 7, 1}), 11u);
    EXPECT_EQ(host->ranges_armed, false);
    ASSERT_EQ(submit_frame(host.get(), {high - 4096, high - 2048, list_address, 1}, {},
                           std::make_shared<const PresentationSceneIdentity>()),
              0u);
    {
        // The frame's colour image as the renderer's RAM image holds it after the frame's list: the
        // clean image of the frame that the presentation captures compare with.
        PresentationCaptureStore& store = presentation_capture_store();
        std::lock_guard lock(store.mutex);
        const FrameImageSlot* clean = find_clean_image(store, image_address, 1);
        ASSERT_NE(clean, nullptr);
        EXPECT_EQ(std::memcmp(clean->image.data(), host->ram_image.data() + image_address, capture_image_bytes), 0);
        EXPECT_EQ(find_clean_image(store, image_address, 10), nullptr) << "nine frames later";
    }
    EXPECT_EQ(submit_frame(host.get(), {0, 0, list_address, 2}), 16u) << "the write-back is pending";
    ASSERT_EQ(host->recorded_ranges.size(), 1u);
    EXPECT_EQ(host->recorded_ranges[0], (ByteRange{image_address, image_address + 320 * 240 * 2}));

    std::vector<std::uint8_t> guest(task.begin(), task.begin() + guest_ram_size);
    ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
    for (std::uint32_t i = 0; i < 320 * 240; i += 61) ASSERT_EQ(pixel(guest, i), 0x07C1) << i;
    EXPECT_EQ(pixel(guest, 320 * 240 - 1), 0x07C1);
    EXPECT_EQ(pixel(guest, 320 * 240), 0);
    EXPECT_FALSE(host->ranges_armed);
    EXPECT_EQ(read_presentation_counters(host.get()).hook.color_image, image_address) << "the frame's colour image";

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

    // A capture requested and never read ends with its host.
    request_frame_capture(*host);
    EXPECT_EQ(capture_pending.load(), 1u);
    host.reset();
    EXPECT_EQ(capture_pending.load(), 0u);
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

// With GPU timing attached the renderer times the state's command list of a frame on lavapipe:
// one timed list, whose end is not before its begin. The host's end detaches the timing.
TEST_F(HostFixture, GpuTimingCountsTheFramesTimedList) {
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(attach_gpu_timing(host.get()));
    EXPECT_EQ(diagnostics::gpu_timing_hook().load(), &host->diagnostics->gpu_timing_hook_record);
    std::vector<std::uint8_t> task = fill_task_image();
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, 1}), 0u);
    const GpuTimingTotals totals = read_gpu_timing(host.get());
    EXPECT_EQ(totals.failed, 0) << "error " << host->diagnostics->state_timing_error();
    EXPECT_EQ(totals.count, 1u);
    EXPECT_EQ(totals.total, totals.last);
    EXPECT_EQ(totals.maximum, totals.last);
    host.reset();
    EXPECT_EQ(diagnostics::gpu_timing_hook().load(), nullptr);
}

/// Every application made while it lives gets a Vulkan device through the faulting seams.
class FaultingBackEnd {
public:
    explicit FaultingBackEnd(rhi::InjectedFault fault) : faults(std::make_shared<rhi::FaultSwitch>(fault, false)) {
        Kiln::RenderInterfaceFactories factories;
        factories.vulkan = [switched = faults] { return rhi::CreateVulkanInterface(rhi::faultingSeams(switched)); };
        Kiln::replaceRenderInterfaceFactories(std::move(factories));
    }
    ~FaultingBackEnd() { Kiln::replaceRenderInterfaceFactories({}); }
    FaultingBackEnd(const FaultingBackEnd&) = delete;
    FaultingBackEnd& operator=(const FaultingBackEnd&) = delete;

    std::shared_ptr<rhi::FaultSwitch> faults;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

// The host's device fails as a player's GPU can, through the seams where a real run makes it and
// after set-up: a resource of one kind gets no memory, a mapping fails, a submission or a fence
// wait finds the device lost. Every frame from then on is refused with the fault's result, the
// support log has the fault's line once, the renderer says once why it stopped, and the host
// still tears down.
TEST_F(HostFixture, EachDeviceFaultRefusesEveryFrameFromThenOnWithItsLineAndMessageOnce) {
    using rhi::InjectedFault;
    struct Case {
        InjectedFault fault;
        std::uint32_t result;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {InjectedFault::upload_buffer, host_result::out_of_memory, "renderer_result=vulkan/buffer/0xfffffffe",
         "ran out of memory (buffer, result 0xFFFFFFFE)"},
        {InjectedFault::readback_buffer, host_result::out_of_memory, "renderer_result=vulkan/buffer/0xfffffffe",
         "ran out of memory (buffer, result 0xFFFFFFFE)"},
        {InjectedFault::device_buffer, host_result::out_of_memory, "renderer_result=vulkan/buffer/0xfffffffe",
         "ran out of memory (buffer, result 0xFFFFFFFE)"},
        {InjectedFault::texture, host_result::out_of_memory, "renderer_result=vulkan/texture/0xfffffffe",
         "ran out of memory (texture, result 0xFFFFFFFE)"},
        {InjectedFault::map, host_result::out_of_memory, "renderer_result=vulkan/map/0xfffffffb",
         "ran out of memory (map, result 0xFFFFFFFB)"},
        {InjectedFault::submit_lost, host_result::device_lost, "renderer_result=vulkan/submit/0xfffffffc",
         "was lost (submit, result 0xFFFFFFFC)"},
        {InjectedFault::wait_lost, host_result::device_lost, "renderer_result=vulkan/wait/0xfffffffc",
         "was lost (wait, result 0xFFFFFFFC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test_support::write_file(log, "");
        const FaultingBackEnd backEnd(c.fault);
        std::uint32_t code = 99;
        RendererHostHandle host = create_renderer_host(params, code);
        ASSERT_EQ(code, 0u);
        ASSERT_NE(host, nullptr);
        backEnd.faults->armed = true;

        std::vector<std::uint8_t> task = fill_task_image();
        ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(submit_frame(host.get(), {0, 0, list_address, 1}), c.result);
        EXPECT_GT(backEnd.faults->injected.load(), 0);
        EXPECT_FALSE(host->ranges_armed) << "nothing of the refused frame is written back";
        // The next frame is refused at once, without another line or message.
        EXPECT_EQ(submit_frame(host.get(), {0, 0, list_address, 2}), c.result);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(errors, "The Kiln renderer stopped:"), 1u) << errors;
        EXPECT_EQ(occurrences(errors, c.message), 1u) << errors;
        host.reset();
        const std::string lines = test_support::read_file(log);
        EXPECT_EQ(occurrences(lines, "renderer_result="), 1u) << lines;
        EXPECT_EQ(occurrences(lines, c.line), 1u) << lines;
    }
}

/// One 4 x 4 texture of one 16-bit colour per rectangle, each loaded into TMEM and drawn as a
/// 4 x 4 texture rectangle in a row of 40, eight pixels apart, over a black fill.
std::vector<std::uint8_t> textured_task_image(std::uint32_t textures, std::vector<std::uint16_t>& colors) {
    constexpr std::uint32_t texture_address = 0x20000;
    std::vector<std::uint8_t> image(renderer_ram_size);
    std::vector<std::uint32_t> list = {
        0xFF10013F, image_address,  // SETCIMG: RGBA, 16 bits, 320 wide
        0xED000000, 0x005003C0,     // SETSCISSOR (0, 0)-(320, 240)
        0xBA001402, 0x00300000,     // SETOTHERMODE_H: fill
        0xF7000000, 0x00010001,     // SETFILLCOLOR: black, alpha 1
        0xF64FC3BC, 0,              // FILLRECT the whole image
        0xE7000000, 0,              // PIPESYNC
        0xBA001402, 0x00000000,     // SETOTHERMODE_H: one cycle
        0xBA000C02, 0x00000000,     // point sampling
        0xBA000602, 0x000000C0,     // no colour dither
        0xBA000402, 0x00000030,     // no alpha dither
        0xB900031D, 0x0F0A4000,     // SETOTHERMODE_L: opaque surface, no depth
        0xFCFFFFFF, 0xFFFCF279,     // SETCOMBINE: texel 0
    };
    colors.clear();
    for (std::uint32_t i = 0; i < textures; i++) {
        const auto color = static_cast<std::uint16_t>(((i + 1) * 0x0842u + 0x1000u * (i % 3)) | 1u);
        colors.push_back(color);
        const std::uint32_t texels = texture_address + i * 32;
        for (std::uint32_t word = 0; word < 8; word++) {
            const std::uint32_t two = std::uint32_t{color} << 16 | color;
            std::memcpy(image.data() + texels + word * 4, &two, 4);
        }
        const std::uint32_t x = (i % 40) * 8 * 4, y = (8 + (i / 40) * 8) * 4;  // 10.2
        const std::uint32_t commands[] = {
            0xFD100000, texels,                                  // SETTIMG: RGBA, 16 bits
            0xF5100000, 0x07000000,                              // SETTILE 7
            0xE6000000, 0,                                       // LOADSYNC
            0xF3000000, 0x0700F800,                              // LOADBLOCK 7: 16 texels, a word a row
            0xE7000000, 0,                                       // PIPESYNC
            0xF5100200, 0x00000000,                              // SETTILE 0: line 1
            0xF2000000, 0x0000C00C,                              // SETTILESIZE 0: (0, 0)-(3, 3)
            0xE4000000 | (x + 16) << 12 | (y + 16), x << 12 | y,  // TEXRECT tile 0
            0xB4000000, 0,                                       // S, T 0
            0xB3000000, 0x04000400,                              // one texel per pixel
        };
        list.insert(list.end(), std::begin(commands), std::end(commands));
    }
    list.insert(list.end(), {0xE9000000, 0, 0xB8000000, 0});  // FULLSYNC, ENDDL
    std::memcpy(image.data() + list_address, list.data(), list.size() * 4);
    return image;
}

// Without descriptor indexing the raster shaders' texture array holds fewer textures than this
// frame draws (38 on lavapipe): the draws past it go through windows of the array, so every
// rectangle, the last included, shows its own texture and none the dummy texture.
TEST_F(HostFixture, AFrameWithMoreTexturesThanTheArrayHoldsDrawsThemAll) {
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    const std::uint32_t declared = Kiln::rasterTextureArrayDeclared(*host->application->device);
    const std::uint32_t textures = declared + 7;
    ASSERT_LE(textures, 80u) << "two rows of rectangles";
    std::vector<std::uint16_t> colors;
    std::vector<std::uint8_t> task = textured_task_image(textures, colors);
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, 1}), 0u);
    std::vector<std::uint8_t> guest(task.begin(), task.begin() + guest_ram_size);
    ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
    EXPECT_GT(host->application->state->framebufferRenderer->textureWindowsUsed(), 0u);
    for (std::uint32_t i = 0; i < textures; i++) {
        const std::uint32_t left = (i % 40) * 8, top = 8 + (i / 40) * 8;
        for (std::uint32_t y = top; y < top + 4; y++) {
            for (std::uint32_t x = left; x < left + 4; x++) {
                ASSERT_EQ(pixel(guest, y * 320 + x), colors[i]) << "texture " << i << " at " << x << ", " << y;
            }
        }
        EXPECT_EQ(pixel(guest, top * 320 + left + 4), 0x0001) << "the fill beside texture " << i;
    }
}

// The game's command table: an unsupported presentation clock fails creation, a frame whose list
// holds a command the table rejects ends there with 13 and the command recorded, and the next
// frame runs again.
TEST_F(HostFixture, TheGamesTableRejectsAFramesCommandWithThirteen) {
    params.hook_settings.hooks_enabled = true;
    params.hook_settings.bindings.presentation_vi_rate = 45;
    std::uint32_t code = 99;
    EXPECT_EQ(create_renderer_host(params, code), nullptr);
    EXPECT_EQ(code, 15u);
    EXPECT_EQ(test_support::read_file(log),
              "renderer_requested=auto\nrenderer_host=standalone\nrenderer_selected=vulkan\nrenderer_setup=exception\n");
    EXPECT_THROW(create_game_hook_context(nullptr, false, params.hook_settings), std::invalid_argument)
        << "Unsupported presentation VI clock";

    params.hook_settings.bindings.presentation_vi_rate = 50;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    ASSERT_NE(host->hook_cell, nullptr);
    EXPECT_EQ(host->hook_cell->context->shape_histories[0].vi_rate, 50u);
    EXPECT_EQ(read_hook_command_count(host.get()), 0u);
    std::vector<std::uint8_t> task = fill_task_image();
    const std::uint32_t rejected[] = {0xE7000000, 0, 0xF1000000, 0x12345678, 0xB8000000, 0};
    std::memcpy(task.data() + list_address + 0x400, rejected, sizeof rejected);
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    EXPECT_EQ(submit_frame(host.get(), {0, 0, list_address + 0x400, 1}), 13u);
    const HookCounters counters = read_presentation_counters(host.get()).hook;
    EXPECT_EQ(counters.fault.code, 0);
    EXPECT_EQ(counters.fault.w0, 0xF1000000u);
    EXPECT_EQ(counters.fault.w1, 0x12345678u);
    EXPECT_EQ(counters.fault.offset, static_cast<std::int32_t>(list_address + 0x408));
    EXPECT_EQ(read_hook_command_count(host.get()), 2u);
    EXPECT_FALSE(host->ranges_armed);

    zvk::newestGameFrameVi.store(0);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, 2}), 0u);
    EXPECT_EQ(zvk::hookFrameNumber.load(), 2u);
    EXPECT_EQ(zvk::newestGameFrameVi.load(), 2u) << "the frame drew a 320-pixel 16-bit image";
    EXPECT_EQ(read_hook_command_count(host.get()), 6u) << "the fill list's commands";
    EXPECT_EQ(read_presentation_counters(host.get()).hook.fault.w0, 0u) << "cleared for the frame";
    EXPECT_EQ(read_presentation_counters(host.get()).hook.triangles_drawn, 0u)
        << "the game's triangle hook counts its triangles; a fill rectangle is none";
    EXPECT_EQ(host->application->interpreter->activeGBI(), &host->hook_cell->context->game_gbi);
}

// A frame whose display list has a black screen and the skip prompt half done deposited: at its
// full sync the game's fill goes under the black, the button sits in the bottom right corner and
// only the right half of the ring around it is drawn.
TEST_F(HostFixture, ADepositedBlackScreenWithHalfTheSkipLeavesTheFrameBlackWithAHalfRing) {
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    std::vector<std::uint8_t> task = fill_task_image();
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    PresentationOverlayDeposits deposits;
    PresentationOverlayState overlay;
    overlay.black_screen = 1;
    overlay.prompt_visible = 1;
    overlay.skip_progress = 0.5f;
    deposits.deposit(0x80000000u | list_address, overlay);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, 1}, deposits.take(list_address)), 0u);
    std::vector<std::uint8_t> guest(task.begin(), task.begin() + guest_ram_size);
    ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);

    const auto at = [&](std::uint32_t x, std::uint32_t y) { return pixel(guest, y * 320 + x); };
    const auto brightness = [](std::uint16_t p) { return ((p >> 11) & 31) + ((p >> 6) & 31) + ((p >> 1) & 31); };
    std::uint32_t black = 0;
    for (std::uint32_t i = 0; i < 320 * 240; i++) {
        ASSERT_NE(pixel(guest, i), 0x07C1) << "the fill shows at " << i;
        if (brightness(pixel(guest, i)) == 0) black++;
    }
    EXPECT_GT(black, 320u * 240u - 40u * 20u) << "all but the prompt's corner is black";
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{319u, 0u}, std::pair{0u, 239u}, std::pair{160u, 120u}})
        EXPECT_EQ(brightness(at(x, y)), 0) << x << "," << y;
    // The ring's circle, 5.25 pixels around (271, 226): bright on the right, dark on the left.
    std::uint32_t right = 0, left = 0;
    for (std::uint32_t y = 223; y <= 229; y++) {
        right = std::max<std::uint32_t>(right, brightness(at(276, y)));
        left = std::max<std::uint32_t>(left, brightness(at(265, y)));
    }
    EXPECT_GT(right, 40u) << "the ring's right half";
    EXPECT_EQ(left, 0u) << "the ring's left half is not drawn yet";
    const std::uint16_t button = at(267, 225);
    EXPECT_GT((button >> 1) & 31, (button >> 11) & 31) << "the button is blue: " << std::hex << button;
}

// At the host's rate a CPU-written image the VI shows is retained for presentation after the
// frame's flush: published with the next sequence number and traced once. With all three overlays
// held by presentation nothing is retained; a VI record of the image 12 frames old still counts,
// one 13 frames old no longer.
TEST_F(HostFixture, ACpuWrittenImageTheViShowsIsRetainedForPresentation) {
    params.target_rate = 60;
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    const std::filesystem::path trace = folder / "trace.tsv";
    diagnostics::ScopedInterpolationTrace trace_file(trace);
    // The fill is transparent black, so the renderer's first look at the CPU's writes finds the
    // band alone changed (a mostly new image would make it drop the framebuffer instead).
    std::vector<std::uint8_t> task = fill_task_image();
    const std::uint32_t clear = 0;
    std::memcpy(task.data() + list_address + 20, &clear, 4);
    std::vector<std::uint8_t> guest(guest_ram_size);
    std::uint32_t colour = 0xF801F801;
    // The frame's fill, then the CPU's writes over it for the next frame's flush to find.
    const auto frame = [&](std::uint64_t number) {
        const ByteRange band{image_address + 320 * 200 * 2, image_address + 320 * 230 * 2};
        ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, host->generation, {&band, 1}), 0u);
        ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, number}), 0u);
        std::copy(task.begin(), task.begin() + guest_ram_size, guest.begin());
        ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
        std::copy(guest.begin(), guest.end(), task.begin());
        colour += 0x00020002;
        // A band of the image, as a CPU overlay draws it.
        for (std::uint32_t at = image_address + 320 * 200 * 2; at < image_address + 320 * 230 * 2; at += 4)
            std::memcpy(task.data() + at, &colour, 4);
    };
    const auto retained = [] {
        PresentationLog& presented = presentation_log();
        std::lock_guard lock(presented.mutex);
        std::vector<std::shared_ptr<CpuOverlayFrame>> held;
        for (const auto& overlay : presented.overlays)
            if (overlay != nullptr) held.push_back(overlay);
        return held;
    };
    const std::uint64_t sequence = presentation_log().sequence;
    const auto published = [&] { return presentation_log().sequence - sequence; };
    frame(1);
    // The renderer counts a framebuffer's CPU writes against its last RAM upload; without one
    // every pixel counts and it drops the framebuffer. The image's bytes are uploaded once here.
    {
        Kiln::State& state = *host->application->state;
        Kiln::Framebuffer* fb = state.framebufferManager.find(image_address);
        ASSERT_NE(fb, nullptr);
        Kiln::TemporaryTexturePool pool;
        const Kiln::WorkerCommandScope scope(*state.renderWorker);
        Kiln::TemporaryTexture& texture = pool.acquire(*state.renderWorker, Kiln::TemporaryTexture::color, 320, 240,
                                                       state.shaderLibrary->usesHDR != 0);
        fb->uploadRAMChanges(*state.renderWorker, texture, std::span(guest).subspan(image_address), 240, fb->fmt, true,
                             *state.shaderLibrary);
    }
    vi[1] = image_address + 640;
    ASSERT_EQ(import_vi_image(host.get(), false, guest, false, {1, 781'250, guest_clock_rate}), 0u);
    frame(2);
    std::vector<std::shared_ptr<CpuOverlayFrame>> held = retained();
    ASSERT_EQ(held.size(), 1u) << test_support::read_file(trace).substr(0, 3000);
    EXPECT_TRUE(held[0]->published);
    EXPECT_TRUE(held[0]->fromVi);
    EXPECT_EQ(held[0]->presentationSequence, sequence + 1);
    EXPECT_EQ(held[0]->frameNumber, 2u);
    EXPECT_EQ(held[0]->address, image_address);
    EXPECT_EQ(held[0]->width, 320u);
    EXPECT_EQ(held[0]->height, 240u);
    ASSERT_NE(held[0]->texture, nullptr);
    EXPECT_EQ(published(), 1u);

    frame(3);
    frame(4);
    held = retained();
    ASSERT_EQ(held.size(), 3u) << "each frame took an empty slot";
    frame(5);
    EXPECT_EQ(retained().size(), 3u);
    EXPECT_EQ(published(), 3u) << "presentation holds all three: nothing retained";
    held.clear();

    // The VI no longer shows the image; the presented record of it counts for 12 frames.
    Kiln::VIHistory& history = host->application->state->viHistory;
    Kiln::VI elsewhere = history.current().vi;
    elsewhere.registers[1] = 0x200000 + 640;
    const Kiln::VI shown = history.current().vi;
    for (Kiln::VIHistory::Snapshot& snapshot : history.snapshots) snapshot = {elsewhere, 320};
    vi[1] = 0x200000 + 640;
    host->application->captureViRegisters();
    record_presented_vi(shown, 6);
    frame(18);
    EXPECT_EQ(published(), 4u) << "shown 12 frames ago";
    record_presented_vi(shown, 6);
    frame(19);
    EXPECT_EQ(published(), 4u) << "shown 13 frames ago";

    // Inside a submit the flush's copy waits in the context until the submit publishes it.
    {
        Kiln::State& state = *host->application->state;
        Kiln::TemporaryTexturePool pool;
        SubmitContextScope submit(20);
        EXPECT_EQ(current_submit_context(), &submit.context);
        {
            const Kiln::WorkerCommandScope scope(*state.renderWorker);
            Kiln::TemporaryTexture& source = pool.acquire(*state.renderWorker, Kiln::TemporaryTexture::color, 320, 240,
                                                          state.shaderLibrary->usesHDR != 0);
            // A width or height the source's pooled texture does not have is refused before any copy.
            for (const auto& [w, h] : {std::pair{0u, 240u}, std::pair{352u, 240u}, std::pair{320u, 100u}})
                retain_cpu_overlay_frame(state, source, image_address, w, h, 20, "cpu-overlay-retained",
                                         &submit.context.slots, true);
            EXPECT_EQ(submit.context.slots[0], nullptr);
            retain_cpu_overlay_frame(state, source, image_address, 320, 240, 20, "cpu-overlay-retained",
                                     &submit.context.slots, true);
        }
        ASSERT_NE(submit.context.slots[0], nullptr);
        EXPECT_TRUE(submit.context.retained);
        EXPECT_FALSE(submit.context.slots[0]->published) << "not shown before the submit publishes it";
        EXPECT_EQ(published(), 4u);
        const std::shared_ptr<CpuOverlayFrame> overlay = submit.context.slots[0];
        publish_retained_overlays(state, submit.context);
        EXPECT_TRUE(overlay->published);
        EXPECT_EQ(overlay->presentationSequence, sequence + 5);
        EXPECT_EQ(submit.context.slots[0], nullptr);
    }
    EXPECT_EQ(current_submit_context(), nullptr);
    host.reset();
    EXPECT_TRUE(retained().empty()) << "the device's release empties the slots";
    trace_file.object().finish();
    const std::string text = test_support::read_file(trace);
    std::size_t lines = 0;
    for (std::size_t at = text.find("\ncpu-overlay-retained\t"); at != std::string::npos;
         at = text.find("\ncpu-overlay-retained\t", at + 1))
        lines++;
    EXPECT_EQ(lines, 5u) << "one line per published overlay";
}

// The game's frame-blend list: with the video settings' blur on (blur mode 4) its frame copies the
// previous image on the GPU; any other list keeps the copies on the CPU side.
TEST_F(HostFixture, TheGamesBlendListCopiesOnTheGpu) {
    params.hook_settings.hooks_enabled = true;
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    std::vector<std::uint8_t> task = fill_task_image();
    const std::uint32_t end_list[] = {0xB8000000, 0};  // the bindings' set-up lists, both at 0
    std::memcpy(task.data(), end_list, sizeof end_list);
    constexpr std::uint32_t blend_address = 0x20000;
    testing::write_frame_blend_list(task.data(), blend_address, {});
    ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, 0, {}), 0u);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, blend_address, 1}), 0u);
    EXPECT_TRUE(host->application->emulatorConfiguration.copyWithGPU);
    EXPECT_TRUE(host->hook_cell->context->frame_blend.recognised);
    std::vector<std::uint8_t> guest(task.begin(), task.begin() + guest_ram_size);
    ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
    ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, 2}), 0u);
    EXPECT_FALSE(host->application->emulatorConfiguration.copyWithGPU);
    EXPECT_FALSE(host->hook_cell->context->frame_blend.recognised);
}

/// A byte at guest address `at` of a host-order word image.
void put8(std::vector<std::uint8_t>& image, std::uint32_t at, std::uint8_t value) { image[at ^ 3] = value; }
void put16(std::vector<std::uint8_t>& image, std::uint32_t at, std::uint16_t value) {
    put8(image, at, static_cast<std::uint8_t>(value >> 8));
    put8(image, at + 1, static_cast<std::uint8_t>(value));
}

/// The game's quad as its frame list draws it, its model moved `x` to the right: a camera in slot
/// 0, the model multiplied onto it in slot 1, four 10-byte vertices and two triangles, then the
/// full sync at which the frame matcher runs.
std::vector<std::uint8_t> quad_task_image(std::int16_t x) {
    std::vector<std::uint8_t> image(renderer_ram_size);
    constexpr std::uint32_t camera = 0x6E00, model = 0x6E40, vertices = 0x7000, triangles = 0x7800;
    const std::array<std::int16_t, 16> camera_values = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 480};
    const std::array<std::int16_t, 16> model_values = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    for (std::uint32_t i = 0; i < 16; ++i) {
        put16(image, camera + 2 * i, static_cast<std::uint16_t>(camera_values[i]));
        put16(image, model + 2 * i, static_cast<std::uint16_t>(model_values[i]));
    }
    const std::array<std::array<std::int16_t, 2>, 4> corners = {{{-152, -84}, {-120, -84}, {-120, -116}, {-152, -116}}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        put16(image, vertices + 10 * i, static_cast<std::uint16_t>(corners[i][0]));
        put16(image, vertices + 10 * i + 2, static_cast<std::uint16_t>(corners[i][1]));
        for (std::uint32_t b = 6; b < 10; ++b) put8(image, vertices + 10 * i + b, 0xFF);
    }
    const std::array<std::array<std::uint8_t, 3>, 2> faces = {{{0, 1, 2}, {0, 2, 3}}};
    for (std::uint32_t t = 0; t < 2; ++t) {
        put8(image, triangles + 16 * t, 0x40);
        for (std::uint32_t k = 0; k < 3; ++k) put8(image, triangles + 16 * t + 1 + k, faces[t][k]);
    }
    const std::uint32_t list[] = {0xFF10013F, image_address, 0xED000000, 0x005003C0, 0x01000040, camera,
                                  0x01810040, model,         0x04200000, vertices,   0x05100000, triangles,
                                  0xE9000000, 0,             0xB8000000, 0};
    std::memcpy(image.data() + list_address, list, sizeof list);
    return image;
}

// The quad's vertex records keyed by hand through the frame's scene identity (its camera a
// tracked group, its model a part's one-bone palette): in the second frame every keyed draw has
// a previous transform, where it stood in the first (a corner two triangles share is two draws of
// one key with equal data, its copy carrying the vertex's record).
TEST_F(HostFixture, TheQuadsKeyedDrawsFindWhereTheyStoodAFrameBefore) {
    params.target_rate = 60;  // custom 60: interpolation on
    std::uint32_t code = 99;
    RendererHostHandle host = create_renderer_host(params, code);
    ASSERT_EQ(code, 0u);
    auto scene = std::make_shared<PresentationSceneIdentity>();
    TrackedDrawGroup group;
    group.key = 0x6E00;
    group.key_word = 0x4000'0001;
    scene->tracked_groups.push_back(group);
    IdentityPart part;
    part.identity = 9;
    part.object = 0x8010'0000;
    part.palette0 = 0x6E40;
    part.bone_count = 1;
    part.vertices = 0x7000;
    part.vertex_count = 4;
    scene->parts.push_back(part);
    std::vector<std::uint8_t> guest(guest_ram_size);
    std::vector<std::array<float, 3>> first;
    for (const std::uint64_t frame : {1u, 2u}) {
        SCOPED_TRACE(frame);
        std::vector<std::uint8_t> task = quad_task_image(frame == 1 ? 24 : 32);
        const ByteRange model{0x6E40, 0x6E80};  // what the game changed since the frame before
        ASSERT_EQ(upload_task_ram_image(host.get(), task, 1, host->generation, {&model, 1}), 0u);
        ASSERT_EQ(submit_frame(host.get(), {0, 0, list_address, frame}, {}, scene), 0u);
        ASSERT_EQ(write_back_rendered_ranges(host.get(), task, guest), 0u);
        const Context& c = *host->hook_cell->context;
        // One draw key a renderer vertex: the four loaded vertices and the copies of the two
        // corners the second triangle shares, which its texture coordinates made.
        ASSERT_EQ(c.draw_keys.size(), 6u);
        ASSERT_EQ(c.previous_transforms.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const DrawKeyRecord& key = c.draw_keys[i];
            const PreviousTransform& previous = c.previous_transforms[i];
            EXPECT_EQ(key.keyed, 1);
            EXPECT_EQ(key.identity, 9u);
            if (frame == 1) {
                EXPECT_EQ(previous.has_previous, 0) << "the first frame has no history";
                first.resize(6);
                first[i] = key.position;
            } else {
                EXPECT_EQ(previous.has_previous, 1);
                EXPECT_EQ(previous.position, first[i]) << "last frame's position";
                EXPECT_EQ(key.position[0], first[i][0] + 8.0f) << "the model moved 8 to the right";
            }
        }
        EXPECT_EQ(c.draw_histories[0].last_frame, frame);
    }
}

}  // namespace
}  // namespace zvk::graphics
