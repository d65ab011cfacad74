// The harness device in this process, over the RAM of a real game-program run: with the
// specialisation workers its frames move to the specialised pipelines and draw what the uber
// pipelines draw (the cartridge frame bench compares the two).

#include "tools/render_harness/harness_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/render_harness/harness_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::render_harness {
namespace {

namespace fs = std::filesystem;

using testing::captureCartridge;
using testing::vulkanEnvironment;

/// The RAM after the frame lists were drawn into it twice by one device and State, the second
/// time after the first frame's descriptions were specialised when `specialize` is set.
std::vector<std::uint8_t> drawTwice(std::vector<std::uint8_t> ram, const std::vector<std::uint32_t>& lists,
                                    bool specialize, std::uint32_t& specialized) {
    const std::unique_ptr<HarnessDevice> device = HarnessDevice::create(specialize);
    if (device == nullptr) {
        ADD_FAILURE() << "no Vulkan device";
        return {};
    }
    RamFrameDrawer drawer(*device, ram.data(), ram.size());
    const auto frame = [&] {
        for (const std::uint32_t list : lists) drawer.draw(list);
    };
    frame();
    if (specialize) device->waitForSpecialization();
    specialized = device->specializedShaderCount();
    frame();
    return ram;
}

// The cartridge's frame and the motion blur's frame-blend list, whose strips sample a texture
// and blend every pixel.
TEST(HarnessDevice, SpecialisedPipelinesDrawTheCartridgeFramesAsTheUberPipelines) {
    namespace blur = cartridge::frame::motion_blur;
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string listAddress =
        captureCartridge(folder, capture, "render.frameDisplayList", cartridge::frame::list_bytes,
                         {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}}, blur::probe_retraces);
    ASSERT_FALSE(listAddress.empty());
    const fs::path log = folder / "validation.log";
    for (const auto& [name, value] : vulkanEnvironment(folder, log)) setenv(name.c_str(), value.c_str(), 1);
    const std::string bytes = test_support::read_file(capture);
    const std::uint32_t list = std::stoul(listAddress, nullptr, 16) & 0x00FF'FFFFu;
    const std::uint32_t image = test_support::captured_word(bytes, list + 4) & 0x00FF'FFFFu;
    ASSERT_EQ(test_support::captured_word(bytes, blur::list), blur::head) << "the run built no frame-blend list";
    auto read = readCapture(capture);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(read));
    std::vector<std::uint8_t> ram = std::move(std::get<std::vector<std::uint8_t>>(read));
    // The run left its own frames in the images: cleared, what they hold afterwards these frames drew.
    const std::size_t imageBytes = std::size_t{cartridge::frame::width} * cartridge::frame::height * 2;
    ASSERT_LE(std::max(image, blur::target) + imageBytes, ram.size());
    std::memset(ram.data() + image, 0, imageBytes);
    std::memset(ram.data() + blur::target, 0, imageBytes);

    std::uint32_t uberShaders = 0;
    std::uint32_t specializedShaders = 0;
    const std::vector<std::uint8_t> uber = drawTwice(ram, {list, blur::list}, false, uberShaders);
    const std::vector<std::uint8_t> specialized = drawTwice(ram, {list, blur::list}, true, specializedShaders);
    ASSERT_EQ(uber.size(), ram.size());
    ASSERT_EQ(specialized.size(), ram.size());
    EXPECT_EQ(uberShaders, 0u);
    EXPECT_GE(specializedShaders, 3u);
    EXPECT_TRUE(uber == specialized) << "the frames differ";
    // Drawn over the cleared images (the plain F3D table leaves the game's own commands out, so
    // not the game's colours): most of each holds the frame's fill or shapes, or the blend.
    for (const std::uint32_t drawnImage : {image, blur::target}) {
        std::size_t drawn = 0;
        for (std::size_t at = drawnImage; at < drawnImage + imageBytes; at += 2)
            drawn += specialized[at] != 0 || specialized[at + 1] != 0 ? 1 : 0;
        EXPECT_GT(drawn, imageBytes / 4) << std::hex << drawnImage;  // of imageBytes / 2 pixels
    }
    EXPECT_EQ(test_support::read_file(log), "");
}

}  // namespace
}  // namespace zvk::render_harness
