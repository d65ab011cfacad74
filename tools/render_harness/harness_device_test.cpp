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

/// The RAM after the frame list was drawn into it twice by one device and State, the second time
/// after the first frame's descriptions were specialised when `specialize` is set.
std::vector<std::uint8_t> drawTwice(std::vector<std::uint8_t> ram, std::uint32_t list, bool specialize,
                                    std::uint32_t& specialized) {
    const std::unique_ptr<HarnessDevice> device = HarnessDevice::create(specialize);
    if (device == nullptr) {
        ADD_FAILURE() << "no Vulkan device";
        return {};
    }
    RamFrameDrawer drawer(*device, ram.data(), ram.size());
    const auto frame = [&] { drawer.draw(list); };
    frame();
    if (specialize) device->waitForSpecialization();
    specialized = device->specializedShaderCount();
    frame();
    return ram;
}

TEST(HarnessDevice, SpecialisedPipelinesDrawTheCartridgeFrameAsTheUberPipelines) {
    test_support::TempFolder folder;
    const fs::path capture = folder / "rdram.bin";
    const std::string listAddress =
        captureCartridge(folder, capture, "render.frameDisplayList", cartridge::frame::list_bytes,
                         {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_FALSE(listAddress.empty());
    const fs::path log = folder / "validation.log";
    for (const auto& [name, value] : vulkanEnvironment(folder, log)) setenv(name.c_str(), value.c_str(), 1);
    const std::string bytes = test_support::read_file(capture);
    const std::uint32_t list = std::stoul(listAddress, nullptr, 16) & 0x00FF'FFFFu;
    const std::uint32_t image = test_support::captured_word(bytes, list + 4) & 0x00FF'FFFFu;
    auto read = readCapture(capture);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(read));
    std::vector<std::uint8_t> ram = std::move(std::get<std::vector<std::uint8_t>>(read));
    // The run left its own frame in the image: cleared, what it holds afterwards these frames drew.
    const std::size_t imageBytes = std::size_t{cartridge::frame::width} * cartridge::frame::height * 2;
    ASSERT_LE(image + imageBytes, ram.size());
    std::memset(ram.data() + image, 0, imageBytes);

    std::uint32_t uberShaders = 0;
    std::uint32_t specializedShaders = 0;
    const std::vector<std::uint8_t> uber = drawTwice(ram, list, false, uberShaders);
    const std::vector<std::uint8_t> specialized = drawTwice(ram, list, true, specializedShaders);
    ASSERT_EQ(uber.size(), ram.size());
    ASSERT_EQ(specialized.size(), ram.size());
    EXPECT_EQ(uberShaders, 0u);
    EXPECT_GE(specializedShaders, 2u);
    EXPECT_TRUE(uber == specialized) << "the frames differ";
    // Drawn over the cleared image (the plain F3D table leaves the game's own commands out, so
    // not the game's colours): most of it holds the frame's fill or shapes.
    const auto drawn = std::count_if(specialized.begin() + image, specialized.begin() + image + imageBytes,
                                     [](std::uint8_t byte) { return byte != 0; });
    EXPECT_GT(static_cast<std::size_t>(drawn), imageBytes / 2);
    EXPECT_EQ(test_support::read_file(log), "");
}

}  // namespace
}  // namespace zvk::render_harness
