// The main window's presentation on a real window of the X server (Xvfb in scripts/test.sh):
// its document goes through Vulkan into the window's swap chain, and the frame read back matches
// the CPU reference; with a child window covering the document as the game's does, an open menu
// shows in the fallback overlay window above it.
#include "launcher/backend/testing/paint_fixtures.h"
#include "launcher/frontend/testing/frontend_test_support.h"

#include <SDL.h>

#include <chrono>
#include <thread>

// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xutil.h>

#include "tools/test_support/x11_windows.h"

// SDL's video start-up keeps a D-Bus connection for the life of the process. Its x11 driver drops
// the reply of the tree query it makes at a configure notification of a window with children (the
// launcher's window with the game's in it); the fast unwinder loses SDL's frames below Xlib.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:XQueryTree\n"; }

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
    // The home scene's hairlines are thinner than a pixel: four samples a pixel catch parts of
    // them that the reference's one sample misses, so the scene (its own reference is the CPU's)
    // is left out of both frames.
    const auto without_scene = [](Rml::ElementDocument& document) {
        document.GetElementById("home-scene")->SetProperty("display", "none");
    };
    without_scene(*p->document);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(PresentFrontendFrame(), 0u) << i;
    const CpuImage frame = p->surface->ReadLastFrame();
    ASSERT_EQ(frame.width, 1024);
    const float ratio = p->context->GetDensityIndependentPixelRatio();
    const CpuImage reference = testing::DrawOnCpu(cpu, "main.rml", {1024, 640}, ratio, {}, without_scene);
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

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

/// The X window's pixels against the frame's rectangle: the largest channel difference.
int LargestDifference(Display* display, Window window, const CpuImage& frame, const platform::WindowRect& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return 256;
    int largest = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const std::array<std::uint8_t, 4> expected = frame.At(rect.left + x, rect.top + y);
            const int shown[3] = {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                                  static_cast<int>(pixel & 0xFF)};
            for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(shown[c] - expected[static_cast<std::size_t>(c)]));
        }
    }
    XDestroyImage(image);
    return largest;
}

TEST_F(PresentationWindowTest, AMenuOverTheGamesWindowShowsInTheFallbackOverlay) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    ASSERT_TRUE(connection);
    Display* display = connection.get();
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    for (int i = 0; i < 500 && (p->client_width != 1024 || p->client_height != 640); ++i) {
        SDL_PumpEvents();
        ResizeFrontendSurface();
        SDL_Delay(10);
    }
    ASSERT_EQ(p->client_width, 1024);
    // The game's window covers the whole document, as an embedded game does.
    platform::WindowOptions options;
    options.parent = window;
    options.title = "zvk overlay test game";
    const platform::WindowHandle game = platform::create_window(options);
    ASSERT_NE(game, 0u);
    ASSERT_TRUE(platform::place_child_window(game, {0, 0, 1024, 640}));

    ShellSnapshot shell;
    shell.game_running = true;
    Window overlay = 0;
    platform::WindowRect rect;
    // Frames until the overlay shows the element's rectangle of the UI frame: the X server shows
    // what was presented once the presentation engine has handed it over. The largest channel
    // difference.
    const auto show = [&](const char* element) {
        int difference = 256;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < end && difference > 8;) {
            SDL_PumpEvents();
            FrontendFrame(shell);
            overlay = static_cast<Window>(p->fallback_overlay.window);
            if (overlay == 0) break;
            Rml::Element* popup = p->ui.FindElement(element);
            // Where it is drawn: the dialog is centred by a transform.
            Rml::Vector2f pos = popup->GetAbsoluteOffset(Rml::BoxArea::border);
            const Rml::Vector2f size = popup->GetBoxSize(Rml::BoxArea::border);
            const Rml::Vector2f centre{pos.x + size.x / 2, pos.y + size.y / 2};
            Rml::Vector2f projected = centre;
            if (popup->Project(projected)) pos = {pos.x + centre.x - projected.x, pos.y + centre.y - projected.y};
            // Clipped to the client area.
            rect = {std::max(0, static_cast<int>(std::floor(pos.x))), std::max(0, static_cast<int>(std::floor(pos.y))),
                    std::min(1024, static_cast<int>(std::ceil(pos.x + size.x))),
                    std::min(640, static_cast<int>(std::ceil(pos.y + size.y)))};
            XSync(display, False);
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, overlay, &attributes) != 0 && attributes.map_state == IsViewable &&
                attributes.width == rect.right - rect.left && attributes.height == rect.bottom - rect.top)
                difference = LargestDifference(display, overlay, p->surface->ReadLastFrame(), rect);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return difference;
    };
    p->ui.OpenPopup("menu-game");
    const int difference = show("game-popup");
    ASSERT_NE(overlay, 0u) << testing::ReadText(UiLog());
    EXPECT_LE(difference, 8) << "the overlay shows the menu's part of the UI frame";
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, overlay, &attributes), 0);
    EXPECT_TRUE(attributes.override_redirect) << "a pop-up the window manager leaves alone";
    EXPECT_TRUE(test_support::stacks_above(display, overlay, static_cast<Window>(window)))
        << "above the launcher's window and the game's inside it";
    platform::WindowPoint origin{};
    ASSERT_TRUE(platform::client_to_screen(window, origin));
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, overlay, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, origin.x + rect.left);
    EXPECT_EQ(y, origin.y + rect.top);

    p->ui.ClosePopup();
    bool hidden = false;
    for (int i = 0; i < 500 && !hidden; ++i) {
        SDL_PumpEvents();
        FrontendFrame(shell);
        XSync(display, False);
        hidden = XGetWindowAttributes(display, overlay, &attributes) != 0 && attributes.map_state != IsViewable;
        if (!hidden) SDL_Delay(10);
    }
    EXPECT_TRUE(hidden) << "closing the menu hides the overlay";

    // A dialog of the in-game overlay: a child of the launcher's window above the game's.
    p->ui.overlay_shown = true;
    p->ui.OpenPopup("video");
    EXPECT_LE(show("dialog"), 8) << "the overlay shows the dialog's part of the UI frame";
    XWindowAttributes child_attributes{};
    ASSERT_NE(XGetWindowAttributes(display, overlay, &child_attributes), 0);
    EXPECT_EQ(child_attributes.x, rect.left) << "at the dialog's place in the launcher's window";
    EXPECT_EQ(child_attributes.y, rect.top);
    ASSERT_TRUE(p->fallback_overlay.child);
    EXPECT_EQ(platform::window_parent(p->fallback_overlay.window), window);
    EXPECT_TRUE(test_support::stacks_above(display, overlay, static_cast<Window>(game), static_cast<Window>(window)));
    EXPECT_EQ(testing::LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
    DestroyFrontend();
    platform::destroy_window(game);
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
