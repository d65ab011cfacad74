// Play runs of the game program on a real X server (Xvfb in scripts/test.sh, SDL's x11 driver):
// the renderer's swap chain presents into the shown game window, and closing the window ends the
// run with the presenter's count of presents and the filter of its final draw in the support log;
// the presenter's frame captures and traces of such a run; the frame capture of a probe run, whose
// window is never shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/test_support/test_support.h"

// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include "tools/test_support/x11_windows.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* game_window_title = "Korvanth Zadezo";

std::uint64_t presents_in(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex("presenter_presents=([0-9]+)\n"))) return 0;
    return std::stoull(m[1].str());
}

/// "<present id>-<frame index>.ppm" of each display frame the presenter drew for present ids
/// `first` to `last`, from the "present" lines of an interpolation trace.
std::set<std::string> drawn_frames(const std::string& trace, std::uint64_t first,
                                   std::uint64_t last = std::numeric_limits<std::uint64_t>::max()) {
    std::set<std::string> names;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("present\t", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name, micros;
        std::uint64_t id = 0, source_rate = 0, rate = 0, frame = 0;
        fields >> name >> micros >> id >> source_rate >> rate >> frame;
        if (fields && id >= first && id <= last && frame < 16)
            names.insert(std::to_string(id) + "-" + std::to_string(frame) + ".ppm");
    }
    return names;
}

bool x11_available(Display*& display) {
    const char* video = std::getenv("SDL_VIDEODRIVER");
    display = XOpenDisplay(nullptr);
    if (display == nullptr || video == nullptr || std::strcmp(video, "x11") != 0) {
        if (display != nullptr) XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    // Windows of other tests' runs come and go while the tree is searched: a request about one
    // that has gone is no reason to end the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return true;
}

/// An X server with SDL's x11 driver for a probe run, whose window is never shown.
bool x11_for_probe() {
    Display* display = nullptr;
    if (!x11_available(display)) return false;
    XCloseDisplay(display);
    return true;
}

/// The game window of a standalone run of this test: other tests' runs show windows of the same
/// title on the server meanwhile.
Window find_standalone_window(Display* display) { return test_support::find_own_top_window(display, game_window_title); }

/// A play run of the test cartridge in its own window on `display`, with its support log in
/// `folder`; `extra` adds variables for the child, `args` arguments after the cartridge's. With
/// `host_area` its window is embedded there and looked for there. A cartridge variant comes with
/// the program built from it.
struct PlayRun {
    PlayRun(Display* x_display, const test_support::TempFolder& folder, test_support::Environment extra = {},
            Window host = 0, std::vector<std::string> args = {}, std::string program = ZVK_NATIVE_BOOT_PATH,
            std::string rom = cartridge::test_cartridge_path)
        : display(x_display), host_area(host), log(folder.path() / "support.log") {
        args.insert(args.begin(), {"--rom", rom, "--play"});
        if (host_area != 0) extra.push_back({"ZVK_FRONTEND_PARENT", std::to_string(host_area)});
        test_support::Environment env{{"ZVK_SUPPORT_LOG", log.string()},
                                      {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                      {"XDG_DATA_HOME", (folder.path() / "data").string()}};
        env.insert(env.end(), extra.begin(), extra.end());
        run = std::async(std::launch::async, [env, args, program] {
            return test_support::run_child(program, args, env,
                                           {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                            "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
                                            "ZVK_VIDEO_CONFIG", "ZVK_DIAGNOSTIC_HIDDEN_WINDOW"},
                                           std::chrono::seconds(180));
        });
    }

    /// Looks for the game window until `done` holds, bounded by two minutes.
    template <class Done>
    void wait_for(Done done) {
        for (int i = 0; i < 2400; i++) {
            if (window == 0)
                window = host_area != 0 ? test_support::find_window_named(display, host_area, game_window_title)
                                        : find_standalone_window(display);
            if (window != 0 && done()) return;
            std::this_thread::sleep_for(50ms);
        }
    }

    bool presented() const {
        return test_support::read_file(log).find("renderer_result=vulkan/present/0x00000000\n") != std::string::npos;
    }

    platform::ProcessExit close() {
        if (window != 0) test_support::ask_to_close(display, window);
        return run.get();
    }

    Display* display;
    Window host_area;
    fs::path log;
    std::future<platform::ProcessExit> run;
    Window window = 0;
};

TEST(GraphicsPresentWindow, APlayRunPresentsIntoTheShownGameWindow) {
    Display* display = nullptr;
    if (!x11_available(display))
        GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    test_support::Environment environment = graphics_run::validation_environment(folder);
    environment.push_back({"ZVK_KILN_INTERPOLATION_TRACE", trace.string()});
    PlayRun play(display, folder, environment);
    // The window comes up with the renderer; presents follow the game's VI fields, each a "present"
    // line of the interpolation trace.
    play.wait_for([&] { return play.presented() && drawn_frames(test_support::read_file(trace), 0).size() >= 2; });
    const Window window = play.window;
    const platform::ProcessExit exit = play.close();
    XCloseDisplay(display);
    ASSERT_NE(window, 0u) << "the game window was never shown";
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(exit.stderr_text.find("SDL_Vulkan_CreateSurface failed"), std::string::npos) << exit.stderr_text;
    EXPECT_EQ(graphics_run::validation_messages(folder), "") << "under the validation layer";
    const std::string text = test_support::read_file(play.log);
    EXPECT_NE(text.find("renderer_setup=ready\n"), std::string::npos) << text;
    // One line per operation while the results stay the same.
    EXPECT_NE(text.find("renderer_result=vulkan/resize/0x00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renderer_result=vulkan/acquire/0x00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renderer_result=vulkan/present/0x00000000\n"), std::string::npos) << text;
    EXPECT_GE(presents_in(text), 2u) << text;
    // The final draw into the window takes the user configuration's default filter.
    EXPECT_NE(text.find("presenter_filtering=anti-aliased-pixel-scaling\n"), std::string::npos) << text;
}

using Image = test_support::PpmImage;
using test_support::read_ppm;

/// Where the console's 320 x 240 image lies in a captured frame: scaled into its middle.
struct ConsoleArea {
    explicit ConsoleArea(const Image& image)
        : scale(std::min(image.width / 320.0, image.height / 240.0)), left((image.width - 320 * scale) / 2),
          top((image.height - 240 * scale) / 2) {}
    /// The middle of console pixel (x, y), away from the filter's reach into its neighbours.
    std::array<std::uint8_t, 3> shown(const Image& image, double x, double y) const {
        return image.at(static_cast<std::uint32_t>(left + (x + 0.5) * scale),
                        static_cast<std::uint32_t>(top + (y + 0.5) * scale));
    }
    double scale, left, top;
};

using test_support::lines_of;

// The presenter's own diagnostics in a real run: PPMs of the displayed frames of present ids 20 to
// 23, a motion line per displayed frame, and under Vulkan a display trace of its headers alone.
// Embedded in a 16:9 host area, the cartridge's 4:3 image leaves black bars at both sides.
TEST(GraphicsPresentWindow, FrameCapturesAndTracesOfAPlayRun) {
    Display* display = nullptr;
    if (!x11_available(display))
        GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    const test_support::LauncherWindows launcher = test_support::make_launcher_windows(display);
    test_support::TempFolder folder;
    const fs::path frames = folder.path() / "frames";
    fs::create_directory(frames);
    const fs::path motion = folder.path() / "motion.csv";
    const fs::path display_trace = folder.path() / "display.csv";
    const fs::path trace = folder.path() / "interpolation.tsv";
    PlayRun play(display, folder,
                 {{"ZVK_KILN_FRAME_SEQUENCE", frames.string()},
                  {"ZVK_KILN_CAPTURE_FROM", "20"},
                  {"ZVK_KILN_MOTION_TRACE", motion.string()},
                  {"ZVK_KILN_MOTION_FROM_VI", "0"},
                  {"ZVK_KILN_MOTION_TO_VI", "18446744073709551615"},
                  {"ZVK_KILN_DISPLAY_TRACE", display_trace.string()},
                  {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}},
                 launcher.host_area);
    // Under load the presenter may skip a slot a newer one replaced: the interpolation trace's
    // "present" lines say which display frames were drawn.
    play.wait_for([&] { return !drawn_frames(test_support::read_file(trace), 23).empty(); });
    XWindowAttributes attributes{};
    const bool sized = play.window != 0 && XGetWindowAttributes(display, play.window, &attributes) != 0;
    const platform::ProcessExit exit = play.close();
    XDestroyWindow(display, launcher.launcher);
    XCloseDisplay(display);
    ASSERT_TRUE(sized) << "the game window was never shown";
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    ASSERT_EQ(attributes.width * 9, attributes.height * 16);

    // The 320 x 240 image scaled by s into the middle of the window.
    const double scale = attributes.height / 240.0;
    const double left = (attributes.width - 320 * scale) / 2;
    const auto shown = [&](const Image& image, double x, double y) {
        return image.at(static_cast<std::uint32_t>(left + (x + 0.5) * scale),
                        static_cast<std::uint32_t>((y + 0.5) * scale));
    };
    // Every display frame drawn for present ids 20 to 23 was captured, and nothing else.
    const std::set<std::string> drawn = drawn_frames(test_support::read_file(trace), 20, 23);
    ASSERT_FALSE(drawn.empty());
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(frames)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, drawn);
    for (const std::string& name : drawn) {
        const fs::path path = frames / name;
        const Image image = read_ppm(path);
        ASSERT_EQ(image.width, static_cast<std::uint32_t>(attributes.width))
            << path << " of " << test_support::read_file(path).size() << " bytes: "
            << test_support::read_file(path).substr(0, 16);
        ASSERT_EQ(image.height, static_cast<std::uint32_t>(attributes.height)) << path;
        for (const cartridge::frame::Probe& probe : cartridge::frame::probes) {
            if (probe.color != cartridge::frame::fill || probe.edge) continue;
            const auto rgb = shown(image, probe.x, probe.y);
            EXPECT_EQ(rgb[0], 0) << path << " " << probe.what;
            EXPECT_GE(rgb[1], 248) << path << " " << probe.what;
            EXPECT_EQ(rgb[2], 0) << path << " " << probe.what;
        }
        const auto bar_width = static_cast<std::uint32_t>(left) - 2;
        for (std::uint32_t y = 0; y < image.height; y += 7) {
            for (std::uint32_t x = 0; x < bar_width; x += 3) {
                EXPECT_EQ(image.at(x, y), (std::array<std::uint8_t, 3>{0, 0, 0})) << path << " " << x << "," << y;
                EXPECT_EQ(image.at(image.width - 1 - x, y), (std::array<std::uint8_t, 3>{0, 0, 0}))
                    << path << " " << x << "," << y;
            }
        }
    }

    const std::uint64_t presents = presents_in(test_support::read_file(play.log));
    const auto motion_lines = lines_of(test_support::read_file(motion));
    ASSERT_FALSE(motion_lines.empty());
    EXPECT_EQ(motion_lines[0],
              "qpc_us,latest_vi,scene_vi,present_id,phase,sequence,alpha,mean_rgb,bright_fraction,white_fraction,"
              "mean_change");
    EXPECT_GE(presents, 4u);
    EXPECT_EQ(motion_lines.size() - 1, presents);
    EXPECT_EQ(test_support::read_file(display_trace),
              "# qpc_hz=1000000000\nqpc,vi,scene,phase,submitted,status,displayed,present_refresh,sync_refresh,"
              "sync_qpc\n");
}

// Another client destroys the game window under the running game: that is a close request, so
// the play run stops as when the window is closed, with its result line and the saves written.
TEST(GraphicsPresentWindow, AGameWindowDestroyedUnderThePlayRunEndsItAsAClose) {
    Display* display = nullptr;
    if (!x11_available(display))
        GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path save = folder.path() / "flash.sav";
    PlayRun play(display, folder, {}, 0, {"--save", save.string()});
    play.wait_for([&] { return play.presented(); });
    const Window window = play.window;
    if (window != 0) {
        XDestroyWindow(display, window);  // a window already gone is no error here (x11_available)
        XSync(display, False);
    }
    const platform::ProcessExit exit = play.run.get();
    XCloseDisplay(display);
    ASSERT_NE(window, 0u) << "the game window was never shown";
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":"), std::string::npos) << exit.stdout_text;
    EXPECT_TRUE(fs::exists(save)) << exit.stderr_text;
}

#ifdef ZVK_FAKE_SDL2_PATH
// A play run on a pad whose A comes and goes between controller updates (one update without it,
// two with it): the poll at the game's read start and the late sample before its fetch each
// update the pad, so now and then the poll sees no A and the late sample does. The ground timing
// trace then shows that fetch's "ground-readout" patched with A, after a "ground-pad" without it,
// each late sample after its "ground-read-budget" wait.
TEST(GraphicsPresentWindow, APadPressedBetweenTheReadStartAndTheFetchReachesTheGameThroughTheGroundReadout) {
    Display* display = nullptr;
    if (!x11_available(display))
        GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path program = folder.path() / "zvk-native-boot";
    fs::copy_file(ZVK_NATIVE_BOOT_PATH, program);
    fs::copy_file(ZVK_FAKE_SDL2_PATH, folder.path() / "libSDL2-2.0.so.0");
    std::string script;
    for (int i = 0; i < 4'000; ++i) script += "1 -\n2 a\n";
    const fs::path buttons = folder.path() / "buttons.txt";
    std::ofstream(buttons, std::ios::binary) << script;
    const fs::path ground = folder.path() / "ground.tsv";
    PlayRun play(display, folder,
                 {{"ZVK_GROUND_TIMING_TRACE", ground.string()},
                  {"ZVK_FAKE_SDL2_BUTTONS", "/dev/fake/pad0," + buttons.string()},
                  {"SDL_AUDIODRIVER", "dummy"}},
                 0, {}, program.string());
    // The pads are read only while the game window is in front: it is given the focus, again and
    // again since other tests' windows share the server, for three seconds of presented play.
    int focused = 0;
    play.wait_for([&] {
        if (!play.presented()) return false;
        XSetInputFocus(display, play.window, RevertToParent, CurrentTime);
        XSync(display, False);
        return ++focused >= 60;
    });
    const Window window = play.window;
    const platform::ProcessExit exit = play.close();
    XCloseDisplay(display);
    ASSERT_NE(window, 0u) << "the game window was never shown";
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    const std::string text = test_support::read_file(ground);
    std::size_t budgets = 0, readouts = 0, late_presses = 0;
    std::string pad_buttons;   // of the latest "ground-pad", the poll's
    for (const std::string& line : test_support::lines_of(text)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        if (fields.size() < 2) continue;
        if (fields[1] == "ground-pad" && fields.size() == 8) pad_buttons = fields[6];
        if (fields[1] == "ground-read-budget") ++budgets;
        if (fields[1] != "ground-readout") continue;
        ASSERT_EQ(fields.size(), 10u) << line;
        ++readouts;
        // retrace, retrace at the start, poll, patched, port 0's buttons, stick x and y, clock
        if (fields[5] == "1" && fields[6] == "8000" && pad_buttons == "0") ++late_presses;
    }
    EXPECT_GT(readouts, 0u) << text.substr(0, 4'000);
    EXPECT_EQ(budgets, readouts) << "each late sample waits for the read deadline first";
    EXPECT_GT(late_presses, 0u) << "no fetch got the A its read start missed\n" << text.substr(0, 4'000);
}
#endif

/// A channel of the swap chain's 8 bits that shows a 5-bit channel of 0 or 31.
bool channel_is(std::uint8_t value, bool full) { return full ? value >= 248 : value <= 7; }

::testing::AssertionResult shows_color(const std::array<std::uint8_t, 3>& rgb, std::uint16_t rgba5551) {
    const bool r = (rgba5551 >> 11) != 0, g = ((rgba5551 >> 6) & 31) != 0, b = ((rgba5551 >> 1) & 31) != 0;
    if (channel_is(rgb[0], r) && channel_is(rgb[1], g) && channel_is(rgb[2], b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << int{rgb[0]} << ", " << int{rgb[1]} << ", " << int{rgb[2]}
                                         << ") for 0x" << std::hex << rgba5551;
}

// A probe run's window is never shown, yet it presents: the capture of its last fields is the
// swap chain's image, the cartridge's frame scaled into it with the VI image's last source column
// and row painted black. On both OS paths.
TEST(GraphicsProbeCapture, AProbeRunCapturesTheFrameOfItsHiddenWindow) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        const fs::path frame = folder.path() / "frame.ppm";
        // Under the validation layer: the swap chain's copy-out and the repeated present are valid.
        const fs::path log = folder.path() / "validation.log";
        const fs::path settings = folder.path() / "vk_layer_settings.txt";
        {
            std::ofstream file(settings);
            file << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                 << "khronos_validation.report_flags = error\n"
                 << "khronos_validation.log_filename = " << log.string() << "\n";
        }
        const auto exit = graphics_run::run_probe(folder, native_os, {}, "10",
                                                  {{"ZVK_PHASE8_FRAME_CAPTURE", frame.string()},
                                                   {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                                                   {"VK_LAYER_SETTINGS_PATH", settings.string()}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        EXPECT_EQ(test_support::read_file(log).find("Validation Error"), std::string::npos)
            << test_support::read_file(log);
        // The own OS's probe line has no capture key; the native one's says the frame was written.
        if (native_os) {
            EXPECT_NE(exit.stdout_text.find("\"frame_captured\":true"), std::string::npos) << exit.stdout_text;
        }
        const Image image = read_ppm(frame);
        // The standalone window's size, which the swap chain takes.
        ASSERT_EQ(image.width, 640u) << test_support::read_file(frame).size();
        ASSERT_EQ(image.height, 480u);

        // VI 320 x 240 (vertical sync 0x20D: the pair is the image's own size) scaled into the middle.
        const ConsoleArea area(image);
        const auto shown = [&](double x, double y) { return area.shown(image, x, y); };
        for (const cartridge::frame::Probe& probe : cartridge::frame::probes) {
            if (probe.edge) continue;
            EXPECT_TRUE(shows_color(shown(probe.x, probe.y), probe.color)) << probe.what;
        }
        // The texture's four quadrants in both textured rectangles.
        constexpr std::uint16_t quadrants[2][2] = {{0xF801, 0x003F}, {0xFFFF, 0xFFC1}};
        for (const std::uint32_t rect_left : {136u, 160u}) {
            for (std::uint32_t t = 0; t < 2; t++) {
                for (std::uint32_t s = 0; s < 2; s++)
                    EXPECT_TRUE(shows_color(shown(rect_left + 8 * s + 4, 36 + 8 * t + 4), quadrants[t][s]))
                        << rect_left << " quadrant " << s << "," << t;
            }
        }
        // The last source column and row are black where the one before shows the fill.
        EXPECT_TRUE(shows_color(shown(318, 120), cartridge::frame::fill));
        EXPECT_TRUE(shows_color(shown(160, 238), cartridge::frame::fill));
        const std::array<std::uint8_t, 3> black{0, 0, 0};
        for (const std::uint32_t y : {10u, 120u, 239u}) EXPECT_EQ(shown(319, y), black) << "column 319, row " << y;
        for (const std::uint32_t x : {10u, 160u, 319u}) EXPECT_EQ(shown(x, 239), black) << "row 239, column " << x;
    }
}

// The cartridge variant whose frames store a 4 x 4 white block into the VI's framebuffer with the
// CPU after the frame's list, and stop drawing after a few frames: the presented image shows the
// block over what the GPU drew, on both OS paths, and the presenter traces its source and target.
TEST(GraphicsProbeCapture, ABlockTheCpuStoresAfterTheFramesListIsPresented) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        const fs::path frame = folder.path() / "frame.ppm";
        const fs::path trace = folder.path() / "interpolation.tsv";
        const auto exit = graphics_run::run_probe(
            folder, native_os, {}, "14",
            {{"ZVK_PHASE8_FRAME_CAPTURE", frame.string()}, {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}},
            ZVK_NATIVE_BOOT_CPU_BLOCK_PATH, ZVK_TEST_CARTRIDGE_CPU_BLOCK_PATH);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const Image image = read_ppm(frame);
        ASSERT_EQ(image.width, 640u);
        ASSERT_EQ(image.height, 480u);
        // 320 x 240 doubled. A filtered image's pixel 2x takes a quarter of source pixel x - 1,
        // pixel 2x + 1 a quarter of x + 1: each block pixel is looked at on its side towards the
        // block's middle, where the filter mixes in only the block.
        constexpr std::uint32_t left = 300, top = 220;  // the block, in tools/cartridge/test_cartridge_graphics.inc
        const auto inward = [](std::uint32_t v, std::uint32_t first) { return 2 * v + (v < first + 2 ? 1 : 0); };
        const auto shown = [&](std::uint32_t x, std::uint32_t y) { return image.at(2 * x + 1, 2 * y + 1); };
        for (std::uint32_t y = top; y < top + 4; y++) {
            for (std::uint32_t x = left; x < left + 4; x++)
                EXPECT_TRUE(shows_color(image.at(inward(x, left), inward(y, top)), 0xFFFF))
                    << "the block at " << x << ", " << y;
        }
        for (const auto& [x, y] : {std::pair{left - 2, top}, {left + 5, top + 3}, {left, top + 5}, {left + 3, top - 2}})
            EXPECT_TRUE(shows_color(shown(x, y), cartridge::frame::fill)) << "beside the block at " << x << ", " << y;
        EXPECT_TRUE(shows_color(shown(80, 50), cartridge::frame::red)) << "what the GPU drew";
        const std::string text = test_support::read_file(trace);
        EXPECT_NE(text.find("\npresent-source\t"), std::string::npos);
        EXPECT_NE(text.find("\npresent-output-target\t"), std::string::npos);
    }
}

// A play run of the CPU block variant at a custom rate (presentation in "Skip Buffering"): the
// block the CPU stores into the VI's framebuffer reaches the displayed frames through the
// presenter's compositing of the slot's CPU write, which the interpolation trace records, and the
// frame sequence's PPM of such a display frame shows it.
TEST(GraphicsPresentWindow, ThePresenterCompositesTheCpuBlockOfAPlayRun) {
    Display* display = nullptr;
    if (!x11_available(display))
        GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path frames = folder.path() / "frames";
    fs::create_directory(frames);
    const fs::path trace = folder.path() / "interpolation.tsv";
    const fs::path video = folder.path() / "video.ini";
    test_support::write_file(video, "version=1\nmode=custom\nfps=120\nvsync=0\n");
    // The composited display frames: present id and frame index of each "cpu-present-overlay".
    const auto composited = [&] {
        std::vector<std::string> names;
        std::istringstream lines(test_support::read_file(trace));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("cpu-present-overlay\t", 0) != 0) continue;
            const std::vector<std::string> fields = [&] {
                std::vector<std::string> out;
                std::istringstream in(line);
                for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
                return out;
            }();
            if (fields.size() >= 10) names.push_back(fields[8] + "-" + fields[5] + ".ppm");
        }
        return names;
    };
    const auto captured = [&] {
        for (const std::string& name : composited())
            if (read_ppm(frames / name).width != 0) return true;
        return false;
    };
    // The capture keeps the display frames of the block's game frames (history ids from 1), not the
    // first presents: a loaded machine presents the first game frame, which has no block yet, many times.
    PlayRun play(display, folder,
                 {{"ZVK_VIDEO_CONFIG", video.string()},
                  {"ZVK_KILN_FRAME_SEQUENCE", frames.string()},
                  {"ZVK_KILN_CAPTURE_SCENE_FROM", "1"},
                  {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}},
                 0, {}, ZVK_NATIVE_BOOT_CPU_BLOCK_PATH, ZVK_TEST_CARTRIDGE_CPU_BLOCK_PATH);
    play.wait_for(captured);
    const platform::ProcessExit exit = play.close();
    XCloseDisplay(display);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::vector<std::string> names = composited();
    ASSERT_FALSE(names.empty()) << "no CPU write was composited at presentation";
    std::size_t checked = 0;
    for (const std::string& name : names) {
        const Image image = read_ppm(frames / name);
        if (image.width == 0) continue;  // a display frame the capture did not keep
        checked += 1;
        const ConsoleArea area(image);
        const auto shown = [&](double x, double y) { return area.shown(image, x, y); };
        constexpr std::uint32_t block_left = 300, block_top = 220;  // tools/cartridge/test_cartridge_graphics.inc
        for (std::uint32_t y = block_top + 1; y < block_top + 3; y++)
            for (std::uint32_t x = block_left + 1; x < block_left + 3; x++)
                EXPECT_TRUE(shows_color(shown(x, y), 0xFFFF)) << name << " block at " << x << ", " << y;
        EXPECT_TRUE(shows_color(shown(80, 50), cartridge::frame::red)) << name << " what the GPU drew";
    }
    EXPECT_GE(checked, 1u);
}

/// The trace's lines of one name, as their columns.
std::vector<std::vector<std::string>> trace_rows(const std::string& text, std::string_view name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        if (columns.size() == 10 && columns[0] == name) rows.push_back(std::move(columns));
    }
    return rows;
}

// The CPU image variant: the VI shows a framebuffer the GPU filled once, and one frame's CPU writes
// a whole 320 x 240 image into it before that frame's first task, while the frame's list draws
// another framebuffer. Presenting in Skip Buffering (custom 60), that frame's flush retains the
// image once ("cpu-overlay-retained": frame, address, the VI's framebuffer, 320 x 240, published
// with a sequence number, from the VI), the presenter draws the retained overlay over the next
// display frames ("cpu-overlay-presented") and their captures show the CPU's image. The original
// mode retains nothing.
TEST(GraphicsProbeCapture, ACpuImageTheViShowsIsRetainedOnceAndPresented) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    namespace image = cartridge::frame::cpu_image;
    struct Case {
        bool native_os;
        const char* mode;
    };
    for (const Case& c : {Case{false, "custom"}, Case{true, "custom"}, Case{true, "original"}}) {
        SCOPED_TRACE(std::string(c.native_os ? "native OS, " : "the game's own OS, ") + c.mode);
        const bool retains = std::string_view(c.mode) == "custom";
        test_support::TempFolder folder;
        const fs::path frames = folder.path() / "frames";
        fs::create_directory(frames);
        const fs::path trace = folder.path() / "interpolation.tsv";
        const fs::path video = test_support::write_file(folder.path() / "video.ini",
                                                        std::string("version=1\nmode=") + c.mode + "\nfps=60\nvsync=1\n");
        const auto exit = graphics_run::run_probe(folder, c.native_os, {}, "14",
                                                  {{"ZVK_VIDEO_CONFIG", video.string()},
                                                   {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()},
                                                   {"ZVK_KILN_FRAME_SEQUENCE", frames.string()},
                                                   {"ZVK_KILN_CAPTURE_SCENE_FROM", std::to_string(image::frame)}},
                                                  ZVK_NATIVE_BOOT_CPU_IMAGE_PATH, ZVK_TEST_CARTRIDGE_CPU_IMAGE_PATH);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string text = test_support::read_file(trace);
        const auto retained = trace_rows(text, "cpu-overlay-retained");
        if (!retains) {
            EXPECT_TRUE(retained.empty()) << text.substr(0, 2000);
            EXPECT_TRUE(trace_rows(text, "cpu-overlay-presented").empty());
            continue;
        }
        ASSERT_EQ(retained.size(), 1u) << text.substr(0, 4000);
        const std::string address = std::to_string(image::address);
        EXPECT_EQ(retained[0], (std::vector<std::string>{"cpu-overlay-retained", retained[0][1],
                                                         std::to_string(image::frame), address, address, "320", "240",
                                                         "0", retained[0][8], "1"}));
        EXPECT_NE(retained[0][8], "0") << "published with a sequence number";

        // Each presented overlay's display frame: the next "present" line names its capture.
        std::vector<std::string> names;
        bool presented = false;
        for (const std::string& line : test_support::lines_of(text)) {
            if (const auto overlay = trace_rows(line, "cpu-overlay-presented"); !overlay.empty()) {
                const std::vector<std::string>& row = overlay.front();
                EXPECT_EQ(row[4], address) << line;
                EXPECT_EQ(row[8], std::to_string(image::frame)) << line;
                const std::uint64_t history = std::stoull(row[2]);
                EXPECT_TRUE(history >= image::frame && history <= image::frame + 2) << line;
                presented = true;
            } else if (const auto present = trace_rows(line, "present"); presented && !present.empty()) {
                names.push_back(present.front()[2] + "-" + present.front()[5] + ".ppm");
                presented = false;
            }
        }
        ASSERT_FALSE(names.empty()) << "the retained overlay was never presented\n" << text.substr(0, 4000);
        std::size_t checked = 0;
        for (const std::string& name : names) {
            const Image shot = read_ppm(frames / name);
            if (shot.width == 0) continue;  // a display frame the capture did not keep
            checked += 1;
            const ConsoleArea area(shot);
            const auto shown = [&](double x, double y) { return area.shown(shot, x, y); };
            const std::uint32_t right = image::left + image::rect_width, bottom = image::top + image::rect_height;
            for (const auto& [x, y] : {std::pair{image::left + 1, image::top + 1}, {right - 2, bottom - 2},
                                       {image::left + image::rect_width / 2, image::top + image::rect_height / 2}})
                EXPECT_TRUE(shows_color(shown(x, y), image::white)) << name << " the CPU's rectangle at " << x << ", " << y;
            for (const auto& [x, y] : {std::pair{image::left - 2, image::top + 1}, {right + 1, bottom - 2},
                                       std::pair{80u, 50u}, {10u, 10u}})
                EXPECT_TRUE(shows_color(shown(x, y), image::fill)) << name << " the image's fill at " << x << ", " << y;
        }
        EXPECT_GE(checked, 1u);
    }
}

// The performance capture of a probe run at a custom 60 Hz, with "performance.ini" beside the video
// settings: one segment whose rows number the presents it was told of from 1, ended by the
// completion line.
TEST(GraphicsProbeCapture, APerformanceCaptureWritesARowPerPresent) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path settings = folder.path() / "settings";
    fs::create_directories(settings);
    test_support::write_file(settings / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    test_support::write_file(settings / "performance.ini", "enabled=1\r\n");
    const auto exit = graphics_run::run_probe(folder, true, {}, "30",
                                              {{"ZVK_VIDEO_CONFIG", (settings / "video.ini").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    std::vector<fs::path> segments;
    for (const auto& entry : fs::directory_iterator(settings / "performance")) segments.push_back(entry.path());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(std::regex_match(segments[0].filename().string(), std::regex("frames-[0-9]{8}-[0-9]{6}-[0-9]+-0\\.csv")))
        << segments[0];
    const std::vector<std::string> lines = lines_of(test_support::read_file(segments[0]));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[3], "# mode=custom target=60 vsync=1 overlay=1 overlay_renderer=cached-texture");
    EXPECT_EQ(lines[6].rfind("# present_policy frame=1 target=60 vsync=", 0), 0u) << lines[6];
    EXPECT_EQ(lines.back(), "# completed queue_dropped=0 writer_failed=0");
    std::uint64_t rows = 0;
    for (std::size_t i = 7; i + 1 < lines.size(); i++) {
        if (lines[i].rfind("# present_policy", 0) == 0) continue;
        std::istringstream fields(lines[i]);
        std::string elapsed, frame;
        std::getline(fields, elapsed, ',');
        std::getline(fields, frame, ',');
        EXPECT_EQ(frame, std::to_string(++rows)) << lines[i];
    }
    const std::uint64_t presents = presents_in(test_support::read_file(folder.path() / "support.log"));
    EXPECT_GE(rows, 10u);
    EXPECT_LE(rows, presents) << "presents after the capture finished are not recorded";
}

// With logging on from "performance.ini" the captured frame carries the performance panel: at a
// 640-pixel output the double-size panel, 336 x 106 at x 296, y 8, its background (5, 8, 13) and the
// first line's text in (242, 242, 217).
TEST(GraphicsProbeCapture, ALoggingRunShowsThePerformancePanel) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    test_support::TempFolder folder;
    const fs::path settings = folder.path() / "settings";
    fs::create_directories(settings);
    test_support::write_file(settings / "video.ini", "version=1\nmode=original\nfps=60\nvsync=1\n");
    test_support::write_file(settings / "performance.ini", "enabled=1\n");
    const fs::path frame = folder.path() / "frame.ppm";
    const auto exit = graphics_run::run_probe(folder, true, {}, "10",
                                              {{"ZVK_VIDEO_CONFIG", (settings / "video.ini").string()},
                                               {"ZVK_PHASE8_FRAME_CAPTURE", frame.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const Image image = read_ppm(frame);
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    const std::array<std::uint8_t, 3> background{5, 8, 13}, text{242, 242, 217};
    for (const auto& [x, y] : {std::pair{297u, 9u}, std::pair{631u, 9u}, std::pair{297u, 113u}, std::pair{631u, 113u}})
        EXPECT_EQ(image.at(x, y), background) << x << "," << y;
    // 'O' of "OUTPUT": texel row 4 lights columns 5 to 7, two pixels each.
    EXPECT_EQ(image.at(296 + 10, 8 + 8), text);
    EXPECT_EQ(image.at(296 + 8, 8 + 8), background);
    // Outside the panel the game's picture (or the black around it) shows.
    EXPECT_NE(image.at(295, 20), background);
    EXPECT_NE(image.at(300, 116), background);
}

// With the interpolation trace the capture phase gates the copy: phase 0 (every present of the
// original mode) copies and traces "capture-copy"; phase 2, which no present shows, fails the capture.
TEST(GraphicsProbeCapture, TheCapturePhaseGatesTheCopy) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    for (const char* phase : {"0", "2"}) {
        SCOPED_TRACE(phase);
        test_support::TempFolder folder;
        const fs::path frame = folder.path() / "frame.ppm";
        const fs::path trace = folder.path() / "interpolation.tsv";
        const auto exit = graphics_run::run_probe(folder, true, {}, "10",
                                                  {{"ZVK_PHASE8_FRAME_CAPTURE", frame.string()},
                                                   {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()},
                                                   {"ZVK_DIAGNOSTIC_CAPTURE_PHASE", phase}});
        const std::string text = test_support::read_file(trace);
        if (phase[0] == '0') {
            ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
            EXPECT_NE(text.find("\ncapture-copy\t"), std::string::npos) << text.substr(0, 2000);
            EXPECT_TRUE(fs::exists(frame));
        } else {
            EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
            EXPECT_NE(exit.stdout_text.find("\"operation\":\"present-10-"), std::string::npos) << exit.stdout_text;
            EXPECT_EQ(text.find("capture-copy\t"), std::string::npos);
        }
    }
}

/// What a display frame showed: its game frame (the VI that drew it) and blend factor.
struct DisplayedFrame {
    std::uint64_t vi = 0;
    float blend = -1.0f;
};

/// The display frames of an interpolation trace by their PPM names ("<present id>-<frame
/// index>.ppm"): each "display" line is followed by the "present" line of the same frame, which
/// gives its index.
std::map<std::string, DisplayedFrame> displayed_frames(const std::string& trace) {
    std::map<std::string, DisplayedFrame> frames;
    std::string pending_present;  // the last "display" line's present id; empty: none
    DisplayedFrame pending;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        if (columns.size() != 10) continue;
        if (columns[0] == "display") {
            pending_present = columns[8];
            pending = {std::stoull(columns[2]), std::stof(columns[7])};
        } else if (columns[0] == "present" && !pending_present.empty() && pending_present == columns[2]) {
            frames[columns[2] + "-" + columns[5] + ".ppm"] = pending;
            pending_present.clear();
        }
    }
    return frames;
}

/// The first column of the swap chain's image, on the quad's top texel row, that shows more of the
/// quad's red than of the fill's green.
std::uint32_t quad_left_edge(const Image& image, const ConsoleArea& area) {
    namespace quad = cartridge::frame::quad;
    const auto y = static_cast<std::uint32_t>(area.top + (quad::y0 + 8 + 0.5) * area.scale);
    for (std::uint32_t x = static_cast<std::uint32_t>(area.left); x < image.width; ++x) {
        const std::array<std::uint8_t, 3> rgb = image.at(x, y);
        if (rgb[0] > rgb[1]) return x;
    }
    return image.width;
}

// With custom 60 the game's frames (one every second field) get a display frame between them: the
// presenter's copies of the displays of three game frames show the moving quad, which the frame
// matcher matched by its signature, at the blend of its two game positions. The original mode
// shows game positions only. (With custom 60 the fields between game frames present no
// interpolated workload and show the image last drawn, which this test leaves unchecked.)
TEST(GraphicsProbeCapture, AnInBetweenDisplayShowsTheQuadBetweenItsGamePositions) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    namespace quad = cartridge::frame::quad;
    for (const char* mode : {"custom", "original"}) {
        SCOPED_TRACE(mode);
        const bool custom = mode[0] == 'c';
        test_support::TempFolder folder;
        const fs::path frames = folder.path() / "frames";
        fs::create_directory(frames);
        const fs::path trace = folder.path() / "interpolation.tsv";
        const fs::path video = folder.path() / "video.ini";
        test_support::write_file(video, std::string("version=1\nmode=") + mode + "\nfps=60\nvsync=1\n");
        // The game frames drawn at VIs 7 to 12, or (without game frames to key on) present ids 8 to 11.
        const auto exit = graphics_run::run_probe(
            folder, true, {}, "24",
            {{"ZVK_VIDEO_CONFIG", video.string()},
             {"ZVK_KILN_FRAME_SEQUENCE", frames.string()},
             {custom ? "ZVK_KILN_CAPTURE_SCENE_FROM" : "ZVK_KILN_CAPTURE_FROM", custom ? "7" : "8"},
             {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string text = test_support::read_file(trace);
        if (custom) {
            EXPECT_NE(text.find("\nhistory-cost\t"), std::string::npos) << "the frame matcher ran at the full syncs";
        }
        const std::map<std::string, DisplayedFrame> displayed = displayed_frames(text);
        std::size_t checked = 0, between = 0;
        for (const auto& entry : fs::directory_iterator(frames)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            const auto shown = displayed.find(name);
            ASSERT_NE(shown, displayed.end()) << "every copy is of a traced display frame";
            const Image image = read_ppm(entry.path());
            ASSERT_EQ(image.width, 640u);
            ASSERT_EQ(image.height, 480u);
            const ConsoleArea area(image);
            const double scale = area.scale, left = area.left;
            const std::uint32_t edge = quad_left_edge(image, area);
            const DisplayedFrame frame = shown->second;
            ++checked;
            // The displayed game frame's VI: its game frame is (VI - 1) / 2, the one before drew the
            // quad 8 pixels to the left; the quad's jump back is not interpolated.
            const std::uint64_t game_frame = frame.vi >= 1 ? (frame.vi - 1) / 2 : 0;
            if (custom && frame.blend > 0.0f && frame.blend < 1.0f && game_frame % quad::positions != 0) {
                ++between;
                const double before = quad::x0 + quad::step * ((game_frame - 1) % quad::positions);
                const double expected = left + (before + frame.blend * quad::step) * scale;
                EXPECT_GT(edge, left + before * scale) << "past the earlier game position";
                EXPECT_LT(edge, left + (before + quad::step) * scale) << "short of the later one";
                EXPECT_NEAR(edge, expected, 1.0) << "VI " << frame.vi << ", blend " << frame.blend;
            } else if (!custom) {
                // A game position: the quad's left edge on a multiple of its step.
                const double at = (edge - left) / scale - quad::x0;
                EXPECT_NEAR(at / quad::step, std::round(at / quad::step), 0.5 / quad::step)
                    << edge << " VI " << frame.vi << ", blend " << frame.blend;
            }
        }
        EXPECT_GT(checked, 0u) << "the presenter copied displayed frames";
        if (custom) {
            EXPECT_GT(between, 0u) << "one of the three game frames was shown between its positions";
        } else {
            EXPECT_EQ(between, 0u);
        }
    }
}

}  // namespace
}  // namespace zvk::boot::native

namespace zvk::boot::native {
namespace {

/// A display frame the keyed displays cartridge's run copied: what it showed and where the game's
/// 320 x 240 image lies in it.
struct KeyedDisplay {
    DisplayedFrame frame;
    std::uint64_t game_frame = 0;  // of the displayed VI: (VI - 1) / 2
    Image image;
    double scale = 1.0, left = 0.0, top = 0.0;
};

/// Runs the keyed displays cartridge (or the variant of `program` and `rom`) at custom 60 with its
/// display frames from VI `from` on copied: its interpolation trace and the copies.
void run_keyed_displays(std::string& trace_text, std::vector<KeyedDisplay>& displays,
                        const char* program = ZVK_NATIVE_BOOT_KEYED_DISPLAYS_PATH,
                        const char* rom = ZVK_TEST_CARTRIDGE_KEYED_DISPLAYS_PATH, const char* from = "7") {
    test_support::TempFolder folder;
    const fs::path frames = folder.path() / "frames";
    fs::create_directory(frames);
    const fs::path trace = folder.path() / "interpolation.tsv";
    const fs::path video = test_support::write_file(folder.path() / "video.ini", "version=1\nmode=custom\nfps=60\nvsync=1\n");
    const auto exit = graphics_run::run_probe(folder, true, {}, "24",
                                              {{"ZVK_VIDEO_CONFIG", video.string()},
                                               {"ZVK_KILN_FRAME_SEQUENCE", frames.string()},
                                               {"ZVK_KILN_CAPTURE_SCENE_FROM", from},
                                               {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}},
                                              program, rom);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    trace_text = test_support::read_file(trace);
    const std::map<std::string, DisplayedFrame> displayed = displayed_frames(trace_text);
    for (const auto& entry : fs::directory_iterator(frames)) {
        const std::string name = entry.path().filename().string();
        const auto shown = displayed.find(name);
        ASSERT_NE(shown, displayed.end()) << name;
        KeyedDisplay d;
        d.frame = shown->second;
        d.game_frame = d.frame.vi >= 1 ? (d.frame.vi - 1) / 2 : 0;
        d.image = read_ppm(entry.path());
        ASSERT_EQ(d.image.width, 640u) << name;
        const ConsoleArea area(d.image);
        d.scale = area.scale;
        d.left = area.left;
        d.top = area.top;
        displays.push_back(std::move(d));
    }
}

// The swap chain shows the framebuffer's colours sRGB-encoded.
double linear_of(std::uint8_t c) {
    const double v = c / 255.0;
    return 255.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// A pulsing channel alternates between 0x40 and 0xC0 from game frame to game frame: a display
// between two game frames shows their blend by its factor, a game frame on its own field its own
// value. Counts the displays between two game frames into `between`.
void expect_pulse_blend(double value, std::uint64_t game_frame, const DisplayedFrame& frame, std::size_t& between) {
    const auto pulse = [](std::uint64_t f) { return f % 2 == 0 ? 64.0 : 192.0; };
    const double now = pulse(game_frame), was = pulse(game_frame - 1);
    if (frame.blend > 0.0f && frame.blend < 1.0f) {
        ++between;
        EXPECT_GT(value, std::min(now, was) + 8) << "blend " << frame.blend;
        EXPECT_LT(value, std::max(now, was) - 8) << "blend " << frame.blend;
        EXPECT_NEAR(value, was + frame.blend * (now - was), 8.0) << "blend " << frame.blend;
    } else if (frame.blend == 1.0f && frame.vi % 2 == 1) {
        // The game frame's own VI (the field after it shows the image last drawn).
        EXPECT_NEAR(value, now, 8.0);
    }
}

// The keyed displays cartridge shades its moving quad by its vertex colour, whose red alternates
// between 0x40 and 0xC0 from game frame to game frame: the frame matcher's colour history gives
// the quad's vertices colour deltas, so a display frame between two game frames shows the red of
// their blend, and a game frame shown on its own field its own red.
TEST(GraphicsProbeCapture, AnInBetweenDisplayBlendsThePulsingVertexColour) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    namespace quad = cartridge::frame::quad;
    std::string text;
    std::vector<KeyedDisplay> displays;
    ASSERT_NO_FATAL_FAILURE(run_keyed_displays(text, displays));
    // "color-vertex": frame, calls with reusable colours, vertices with a colour delta.
    const auto rows = trace_rows(text, "color-vertex");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return std::stoul(r[4]) >= 4; }))
        << "the quad's call reused its colours and its vertices got deltas";
    std::size_t between = 0;
    for (const KeyedDisplay& d : displays) {
        const DisplayedFrame& frame = d.frame;
        SCOPED_TRACE(frame.vi);
        if (d.game_frame == 0 || d.game_frame % quad::positions == 0) continue;  // no previous frame, or the jump back
        // Inside the red quadrant at both game positions and everywhere between them.
        const double before = quad::x0 + quad::step * ((d.game_frame - 1) % quad::positions);
        const std::array<std::uint8_t, 3> rgb = d.image.at(static_cast<std::uint32_t>(d.left + (before + 12.5) * d.scale),
                                                           static_cast<std::uint32_t>(d.top + (quad::y0 + 8.5) * d.scale));
        EXPECT_LT(rgb[1], 40) << "the red quadrant";
        expect_pulse_blend(linear_of(rgb[0]), d.game_frame, frame, between);
    }
    EXPECT_GT(between, 0u) << "a display frame between two game frames";
}

// The keyed displays cartridge's background is a rectangle of the primitive colour whose blue
// alternates between 0x40 and 0xC0 from game frame to game frame: the frame matcher's colour
// history keys the large rectangle and gives its draw the colours of the frame before, so the
// raster shaders draw a display frame between two game frames in the blend of the two.
TEST(GraphicsProbeCapture, AnInBetweenDisplayBlendsTheBackgroundsPrimitiveColour) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    std::string text;
    std::vector<KeyedDisplay> displays;
    ASSERT_NO_FATAL_FAILURE(run_keyed_displays(text, displays));
    // "color-blend": frame, keyed draws, blended draws.
    const auto rows = trace_rows(text, "color-blend");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return std::stoul(r[4]) >= 1; }))
        << "the background's draw took the colours of the frame before";
    std::size_t between = 0;
    for (const KeyedDisplay& d : displays) {
        const DisplayedFrame& frame = d.frame;
        SCOPED_TRACE(frame.vi);
        if (d.game_frame == 0) continue;
        // The image's top left corner, which nothing else covers.
        const std::array<std::uint8_t, 3> rgb =
            d.image.at(static_cast<std::uint32_t>(d.left + 10.5 * d.scale), static_cast<std::uint32_t>(d.top + 10.5 * d.scale));
        EXPECT_NEAR(linear_of(rgb[0]), 32.0, 8.0);
        expect_pulse_blend(linear_of(rgb[2]), d.game_frame, frame, between);
    }
    EXPECT_GT(between, 0u) << "a display frame between two game frames";
}

// The hud_list cartridge's HUD list scrolls up 16 pixels a game frame inside a scissor box whose
// bottom edge lies at 144 on odd game frames and at 128 on even ones, mid-way down the bottom
// slot's icon, which from an odd to an even game frame keeps its slot: the frame matcher records
// the box's move with the list, so a display frame between the two clips the icon at the blend of
// the two edges, 144 - 16 t.
TEST(GraphicsProbeCapture, AnInBetweenDisplayClipsTheHudListAtTheBlendOfItsBoxes) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    std::string text;
    std::vector<KeyedDisplay> displays;
    // From VI 11: the display between game frames 5 and 6 holds the blue icon in the bottom slot.
    ASSERT_NO_FATAL_FAILURE(run_keyed_displays(text, displays, ZVK_NATIVE_BOOT_HUD_LIST_PATH,
                                               ZVK_TEST_CARTRIDGE_HUD_LIST_PATH, "11"));
    // More of a red, blue or white icon than of the green fill behind the box (which the green
    // icon matches).
    const auto icon = [](const std::array<std::uint8_t, 3>& c) { return c[0] > 127 || c[2] > 127; };
    std::size_t clipped = 0;
    for (const KeyedDisplay& d : displays) {
        const DisplayedFrame& frame = d.frame;
        SCOPED_TRACE(frame.vi);
        if (!(frame.blend > 0.0f && frame.blend < 1.0f) || d.game_frame % 2 != 0) continue;
        const auto x = static_cast<std::uint32_t>(d.left + 32.5 * d.scale);
        std::uint32_t bottom = 0;  // below the bottom slot's last icon row, in the swap chain
        for (auto y = static_cast<std::uint32_t>(d.top + 121 * d.scale); y < d.top + 160 * d.scale; ++y)
            if (icon(d.image.at(x, y))) bottom = y + 1;
        if (bottom == 0) continue;  // the green icon
        ++clipped;
        EXPECT_NEAR(bottom, d.top + (144.0 - 16.0 * frame.blend) * d.scale, 1.0) << "blend " << frame.blend;
    }
    EXPECT_GT(clipped, 0u) << "a display frame between an odd and an even game frame";
}

// The keyed displays cartridge draws its actor's sprite in anchored vertex mode: from game frame g
// its corners stand k = g mod 8 steps on, 5 pixels right and 5 wider (10 on the right) and 3.75
// lower at the bottom, from (200, 45)-(220, 60) at k = 0, over the blue rectangle. Its call is
// matched by its billboard data though its geometry changes, and its corners move back by how far
// each moved, so a display frame between two game frames shows each edge at their blend.
TEST(GraphicsProbeCapture, AnInBetweenDisplayShowsTheGrowingSpriteBetweenItsGameCorners) {
    if (!x11_for_probe()) GTEST_SKIP() << "no X server with SDL's x11 driver (scripts/test.sh runs these under xvfb-run)";
    std::string text;
    std::vector<KeyedDisplay> displays;
    ASSERT_NO_FATAL_FAILURE(run_keyed_displays(text, displays));
    // "billboard-corners": frame, calls with corner records, calls whose corner deltas were written.
    const auto rows = trace_rows(text, "billboard-corners");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r[4] == "1"; }));
    const auto red = [](const std::array<std::uint8_t, 3>& c) { return c[0] > 150 && c[1] < 80 && c[2] < 80; };
    const auto yellow = [](const std::array<std::uint8_t, 3>& c) { return c[0] > 150 && c[1] > 150 && c[2] < 80; };
    std::size_t between = 0;
    for (const KeyedDisplay& d : displays) {
        const DisplayedFrame& frame = d.frame;
        SCOPED_TRACE(frame.vi);
        if (!(frame.blend > 0.0f && frame.blend < 1.0f) || d.game_frame % 8 == 0) continue;  // the jump back
        ++between;
        const double k = static_cast<double>((d.game_frame - 1) % 8) + frame.blend;
        const double x0 = 200 + 5 * k, x1 = 220 + 10 * k, y1 = 60 + 3.75 * k;
        const auto px = [&](double x) { return static_cast<std::uint32_t>(d.left + x * d.scale); };
        const auto py = [&](double y) { return static_cast<std::uint32_t>(d.top + y * d.scale); };
        // The red quadrant's left edge on a row near the top, the yellow one's right and bottom edges.
        std::uint32_t first_red = d.image.width, last_yellow = 0, bottom = 0;
        for (std::uint32_t x = px(190); x < px(280); ++x)
            if (red(d.image.at(x, py(48)))) first_red = std::min(first_red, x);
        for (std::uint32_t x = px(190); x < px(280); ++x)
            if (yellow(d.image.at(x, py(y1 - 2)))) last_yellow = x + 1;
        for (std::uint32_t y = py(40); y < py(100); ++y)
            if (yellow(d.image.at(px(x1 - 3), y))) bottom = y + 1;
        EXPECT_NEAR(first_red, d.left + x0 * d.scale, 1.0) << "blend " << frame.blend;
        EXPECT_NEAR(last_yellow, d.left + x1 * d.scale, 1.0) << "blend " << frame.blend;
        EXPECT_NEAR(bottom, d.top + y1 * d.scale, 1.0) << "blend " << frame.blend;
    }
    EXPECT_GT(between, 0u) << "a display frame between two game frames";
}

}  // namespace
}  // namespace zvk::boot::native
