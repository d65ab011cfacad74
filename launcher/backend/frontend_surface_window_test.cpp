// The surface on a real window of the X server (Xvfb in scripts/test.sh): a document shown for
// 30 frames, the window resized, its read-back frame against the CPU reference.
#include "launcher/backend/testing/paint_fixtures.h"
#include "platform/window_messages.h"

#include <SDL.h>

#include <cstdlib>

// SDL's video start-up keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::launcher {
namespace {

class FrontendSurfaceWindowTest : public Rml::testing::UiTest {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!platform::open_window_system()) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        UiTest::SetUp();
        ASSERT_TRUE(Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        platform::WindowOptions options;
        options.width = 640;
        options.height = 400;
        options.title = "zvk";
        options.vulkan = true;
        window = platform::create_window(options);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(platform::show_window(window));
    }
    void TearDown() override {
        if (window == 0 && !Rml::GetSystemInterface()) return;
        UiTest::TearDown();
        surface.reset();
        if (window != 0) platform::destroy_window(window);
        platform::close_window_system();
    }

    // Sets the client size and waits, bounded, until the window has it.
    bool ResizeWindow(int width, int height) {
        if (!platform::set_window_client_size(window, width, height)) return false;
        for (int i = 0; i < 500; ++i) {
            SDL_PumpEvents();
            std::int32_t w = 0, h = 0;
            if (platform::window_client_size(window, w, h) && w == width && h == height) return true;
            SDL_Delay(10);
        }
        return false;
    }

    // The document drawn on the CPU at a size.
    CpuImage Reference(const std::string& rml, Rml::Vector2i size) {
        Rml::Context* reference = Rml::CreateContext("reference", size, &cpu);
        reference->LoadDocumentFromMemory(rml)->Show();
        reference->Update();
        cpu.SetViewport(size.x, size.y);
        cpu.BeginFrame();
        reference->Render();
        CpuImage image(size.x, size.y);
        cpu.EndFrame(image);
        Rml::RemoveContext("reference");
        return image;
    }

    platform::WindowHandle window = 0;
    std::unique_ptr<FrontendSurface> surface;
    RenderInterface_Cpu cpu;  // outlives the engine, which gives its textures back at Shutdown
};

TEST_F(FrontendSurfaceWindowTest, AWindowShowsADocumentThroughResizesAndReadsItBack) {
    std::uint32_t error = 0;
    surface = FrontendSurface::Create(platform::sdl_window_of(window), error);
    ASSERT_NE(surface, nullptr) << UiGraphicsError(error);
    EXPECT_EQ(surface->GetWidth(), 640);
    EXPECT_EQ(surface->GetHeight(), 400);
    const std::string rml = "<rml><head><style>body { margin: 0; font-family: Barlow; background-color: #0b0f18; color: #d8dde8; }"
                            "#card { position: absolute; left: 10%; top: 10%; width: 50%; height: 30%; background-color: #2b2418;"
                            " border: 3px #ffb23e; border-radius: 8px; }"
                            "#bar { position: absolute; left: 5%; bottom: 5%; width: 90%; height: 8%; background-color: #3060c0; }"
                            "</style></head><body><div id='card'/><div id='bar'/></body></rml>";
    Rml::Context* shown = Rml::CreateContext("window", {640, 400}, &surface->GetRenderInterface());
    ASSERT_NE(shown, nullptr);
    shown->LoadDocumentFromMemory(rml)->Show();
    const auto frame = [&] {
        shown->Update();
        surface->BeginFrame();
        shown->Render();
        return surface->Present();
    };
    for (int i = 0; i < 30; ++i) ASSERT_EQ(frame(), 0u) << i;
    const CpuImage first = surface->ReadLastFrame();
    EXPECT_EQ(testing::CompareWithReference(first, Reference(rml, {640, 400})), "");

    for (const Rml::Vector2i size : {Rml::Vector2i{800, 600}, Rml::Vector2i{1, 1}}) {
        ASSERT_TRUE(ResizeWindow(size.x, size.y)) << size.x;
        ASSERT_EQ(surface->Resize(size.x, size.y), 0u);
        shown->SetDimensions(size);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(), 0u);
        const CpuImage read = surface->ReadLastFrame();
        ASSERT_EQ(read.width, size.x);
        ASSERT_EQ(read.height, size.y);
        if (size.x > 1) {
            EXPECT_EQ(testing::CompareWithReference(read, Reference(rml, size)), "") << size.x;
        } else {
            // One pixel is all edge: the 4 samples see some of the bar the reference's one misses.
            EXPECT_EQ(read.At(0, 0)[3], 255);
        }
    }
    Rml::RemoveContext("window");
}

}  // namespace
}  // namespace zvk::launcher
