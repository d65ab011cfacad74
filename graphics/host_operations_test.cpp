// Creating the renderer host: the checks that refuse a request before any renderer part exists,
// each with its support-log lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/host_operations.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

// Sends create_renderer_host a table of requests that must all be refused, and compares the null
// handle, the result code and the whole support log for each. The first request is wrong in every
// field, which pins the API check ahead of the others; the rest each break one field. Further
// tests check what submit_frame and active_graphics_api answer for a host that never became ready,
// and the exact text built from a hook fault.
struct Request {
    const char* name;
    std::uint32_t api;
    std::uint32_t rate;
    bool window;
    std::size_t image;
    std::size_t ram;
    bool vi;
    std::uint32_t code;
    const char* lines;
};

TEST(RendererHostCreation, RefusedRequestsLogTheirTags) {
    test_support::TempFolder folder;
    const std::string log = (folder / "support.log").string();
    ::setenv("ZVK_SUPPORT_LOG", log.c_str(), 1);
    // The short image is one byte under the 64 the table uses as a sufficient size, so the
    // boundary itself is tested.
    std::vector<std::uint8_t> image(64), short_image(63), ram(renderer_ram_size), half_ram(guest_ram_size);
    ViRegisterBlock vi = ntsc_vi_defaults();
    int window = 0;
    const Request cases[] = {
        {"an API request above 2 before anything else", 3, 59, false, 63, 4, false, 5,
         "renderer_requested=invalid\nrenderer_host=standalone\nrenderer_setup=invalid-api\n"},
        {"a rate of 59", 0, 59, true, 64, 8, true, 2, "renderer_requested=auto\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"a rate of 1", 1, 1, true, 64, 8, true, 2, "renderer_requested=d3d12\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"a rate of 1001", 2, 1001, true, 64, 8, true, 2, "renderer_requested=vulkan\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"no window", 0, 60, false, 64, 8, true, 1, "renderer_requested=auto\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"a game image under 64 bytes", 0, 1000, true, 63, 8, true, 3, "renderer_requested=auto\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"a RAM image of 4 MiB", 0, 0, true, 64, 4, true, 3, "renderer_requested=auto\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
        {"no VI registers", 0, 0, true, 64, 8, false, 3, "renderer_requested=auto\nrenderer_host=standalone\nrenderer_setup=invalid-config\n"},
    };
    for (const Request& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is compared whole below, so it is emptied first to keep an earlier request's
        // lines out of the comparison.
        test_support::write_file(log, "");
        RendererHostParams params;
        params.graphics_api = c.api;
        params.target_rate = c.rate;
        params.window = c.window ? &window : nullptr;
        // The table's sizes only select a buffer: 64 takes the full image and 8 the full RAM, and
        // another value takes the short one.
        params.game_image = c.image == 64 ? std::span<const std::uint8_t>(image) : std::span<const std::uint8_t>(short_image);
        params.renderer_ram = c.ram == 8 ? std::span<std::uint8_t>(ram) : std::span<std::uint8_t>(half_ram);
        params.vi_registers = c.vi ? vi.data() : nullptr;
        // No case expects 99, so a refusal that left the code unwritten would fail the comparison.
        std::uint32_t code = 99;
        const RendererHostHandle host = create_renderer_host(params, code);
        EXPECT_EQ(host, nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(test_support::read_file(log), c.lines);
    }
    ::unsetenv("ZVK_SUPPORT_LOG");
}

TEST(RendererHostCreation, FrameSubmissionNeedsAReadyHost) {
    EXPECT_EQ(submit_frame(nullptr, {}), 14u);
    // A default-constructed host has not been through create_renderer_host, and both calls must
    // answer for it as they do for null.
    RendererHost host;
    EXPECT_EQ(submit_frame(&host, {}), 14u) << "not ready";
    EXPECT_EQ(active_graphics_api(nullptr), 0u);
    EXPECT_EQ(active_graphics_api(&host), 0u);
}

}  // namespace
}  // namespace zvk::graphics

namespace zvk::graphics {
namespace {

TEST(SubmissionFailure, TheDetailCarriesTheHookFault) {
    HookFault fault;
    fault.offset = 0x2008;
    fault.w0 = 0x08123456;
    fault.w1 = 0xCAFEF00D;
    fault.value = 0x80;
    fault.detail = 0x40;
    fault.triangle = 3;
    fault.loaded_mask_low = 0xF;
    fault.loaded_mask_high = 0x1;
    // The submission code prints in decimal, 13 as "13", while the count beside it prints in
    // unpadded hexadecimal, 0x40 as "n40". The loaded mask is padded to 16 digits for its low part
    // and 4 for its high part.
    EXPECT_EQ(submission_failure_detail(13, 0x80123450, 0x40, fault),
              "submit-13-c80123450-n40-r00002008-w08123456-cafef00d-q0-d00000080-s00000040-t3-l000000000000000f-0001");
    // An empty fault still prints every field at its fixed width, so the text keeps the same
    // shape.
    EXPECT_EQ(submission_failure_detail(14, 0, 0, {}),
              "submit-14-c00000000-n0-r00000000-w00000000-00000000-q0-d00000000-s00000000-t0-l0000000000000000-0000");
}

}  // namespace
}  // namespace zvk::graphics
