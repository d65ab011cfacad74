// The renderer host on lavapipe whose device fails as a player's GPU can: a resource of one kind
// gets no memory, a mapping fails, a submission or a fence wait finds the device lost. The fault
// reaches the device through the seams where a real run makes it, after set-up; every frame from
// then on is refused with the fault's host result, the support log has the fault's line once, the
// renderer says once why it stopped, and the host still tears down.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/host_operations.h"
#include "render/app/app.h"
#include "render/rhi/vulkan/faulting_seams.h"
#include "render/rhi/vulkan/vulkan.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

constexpr std::uint32_t list_address = 0x1000;
constexpr std::uint32_t image_address = 0x100000;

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

/// A task image whose list fills a 320 x 240 16-bit image at 1 MiB with one colour: uploads, a
/// render target, a submission and the RDRAM write-back.
std::vector<std::uint8_t> fill_task_image() {
    std::vector<std::uint8_t> image(renderer_ram_size);
    const std::uint32_t list[] = {0xFF10013F, image_address, 0xBA001402, 0x00300000, 0xF7000000, 0x07C107C1,
                                  0xF64FC3BC, 0,             0xE9000000, 0,          0xB8000000, 0};
    std::memcpy(image.data() + list_address, list, sizeof list);
    return image;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

TEST(RendererFault, EachFaultRefusesEveryFrameFromThenOnWithItsLineAndMessageOnce) {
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
        test_support::TempFolder folder;
        const std::string log = (folder / "support.log").string();
        ::setenv("ZVK_SUPPORT_LOG", log.c_str(), 1);
        std::vector<std::uint8_t> ram(renderer_ram_size);
        std::vector<std::uint8_t> game(64, 0x37);
        ViRegisterBlock vi = ntsc_vi_defaults();
        int window = 0;
        RendererHostParams params;
        params.window = &window;
        params.game_image = game;
        params.renderer_ram = ram;
        params.vi_registers = vi.data();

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
        ::unsetenv("ZVK_SUPPORT_LOG");
    }
}

}  // namespace
}  // namespace zvk::graphics
