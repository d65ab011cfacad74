// The main window's presentation on a real window of the X server (Xvfb in scripts/test.sh):
// its document goes through Vulkan into the window's swap chain, and the frame read back matches
// the CPU reference.
#include "launcher/backend/testing/paint_fixtures.h"
#include "launcher/frontend/testing/frontend_test_support.h"

#include <SDL.h>

// SDL's video start-up keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::launcher {
namespace {

class PresentationWindowTest : public testing::PresentationTest {
protected:
    PresentationWindowTest() : PresentationTest("x11", 1024, 640) {}
    RenderInterface_Cpu cpu;  // outlives the engine, which gives its textures back at shutdown
};

TEST_F(PresentationWindowTest, TheMainWindowPresentsThroughVulkan) {
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(testing::ReadText(profile / "frontend-presentation.log"), "backend=window\ncomposition_hresult=0x80004001\n");
    // The window manager may not have given the window its size yet: follow it until it has.
    for (int i = 0; i < 500 && (p->client_width != 1024 || p->client_height != 640); ++i) {
        SDL_PumpEvents();
        ResizeFrontendSurface();
        SDL_Delay(10);
    }
    ASSERT_EQ(p->client_width, 1024);
    ASSERT_EQ(p->client_height, 640);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(PresentFrontendFrame(), 0u) << i;
    const CpuImage frame = p->surface->ReadLastFrame();
    ASSERT_EQ(frame.width, 1024);
    const float ratio = p->context->GetDensityIndependentPixelRatio();
    const CpuImage reference = testing::DrawOnCpu(cpu, "main.rml", {1024, 640}, ratio);
    const std::string difference = testing::CompareWithReference(frame, reference);
    EXPECT_EQ(difference, "");
    if (!difference.empty()) {
        const char* folder = std::getenv("ZVK_TEST_BINARY_DIR");
        const std::filesystem::path out = folder != nullptr ? folder : ".";
        testing::WritePpm(frame, out / "main-window-vulkan.ppm");
        testing::WritePpm(reference, out / "main-window-cpu.ppm");
    }
    EXPECT_EQ(testing::LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
}

TEST_F(PresentationWindowTest, AWindowWithoutASurfaceFailsWithTheGraphicsError) {
    platform::WindowOptions options;
    options.title = "no surface";
    const platform::WindowHandle plain = platform::create_window(options);   // not made for Vulkan
    ASSERT_NE(plain, 0u);
    setup.window = plain;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(StartPresentation(setup));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, std::vector<std::string>{"UI graphics error 2147500037"}) << printed;
    EXPECT_EQ(GetFrontendPresentation(), nullptr);
    platform::destroy_window(plain);
}

}  // namespace
}  // namespace zvk::launcher
