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

class FrontendWindowTest : public Rml::testing::UiTest {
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
        RenderInterface_Cpu cpu;
        Rml::Context* context = Rml::CreateContext("reference", size, &cpu);
        context->LoadDocumentFromMemory(rml)->Show();
        context->Update();
        cpu.SetViewport(size.x, size.y);
        cpu.BeginFrame();
        context->Render();
        CpuImage image(size.x, size.y);
        cpu.EndFrame(image);
        Rml::RemoveContext("reference");
        return image;
    }

    platform::WindowHandle window = 0;
    std::unique_ptr<FrontendSurface> surface;
};

TEST_F(FrontendWindowTest, AWindowShowsADocumentThroughResizesAndReadsItBack) {
    std::uint32_t error = 0;
    surface = FrontendSurface::Create(platform::sdl_window_of(window), error);
    ASSERT_NE(surface, nullptr) << UiGraphicsError(error);
    EXPECT_EQ(surface->GetWidth(), 640);
    EXPECT_EQ(surface->GetHeight(), 400);
    const std::string rml = "<rml><head><style>body { margin: 0; font-family: Barlow; background-color: #0b0f18; color: #d8dde8; }"
                            "#card { position: absolute; left: 10%; top: 10%; width: 50%; height: 30%; background-color: #2b2418;"
                            " border: 3px #ffb23e; border-radius: 8px; font-size: 20px; }</style></head>"
                            "<body><div id='card'>Play</div></body></rml>";
    Rml::Context* context = Rml::CreateContext("window", {640, 400}, &surface->GetRenderInterface());
    ASSERT_NE(context, nullptr);
    context->LoadDocumentFromMemory(rml)->Show();
    const auto frame = [&] {
        context->Update();
        surface->BeginFrame();
        context->Render();
        return surface->Present();
    };
    for (int i = 0; i < 30; ++i) ASSERT_EQ(frame(), 0u) << i;
    const CpuImage first = surface->ReadLastFrame();
    EXPECT_EQ(testing::CompareWithReference(first, Reference(rml, {640, 400})), "");

    for (const Rml::Vector2i size : {Rml::Vector2i{800, 600}, Rml::Vector2i{1, 1}}) {
        ASSERT_TRUE(ResizeWindow(size.x, size.y)) << size.x;
        ASSERT_EQ(surface->Resize(size.x, size.y), 0u);
        context->SetDimensions(size);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(), 0u);
        const CpuImage shown = surface->ReadLastFrame();
        ASSERT_EQ(shown.width, size.x);
        EXPECT_EQ(testing::CompareWithReference(shown, Reference(rml, size)), "") << size.x;
    }
    Rml::RemoveContext("window");
}

}  // namespace
}  // namespace zvk::launcher
