// The frame step of an unchanged main window (the shell's state as the last frame had it, no popup
// open, the home readout within its interval), drawing excluded, beside the snapshot comparison
// alone. Target: at most 0.3 ms.
#include <benchmark/benchmark.h>

#include "launcher/frontend/frontend.h"
#include "platform/window_messages.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zvk::launcher::ShellSnapshot;

ShellSnapshot Shell() {
    ShellSnapshot shell;
    shell.game_image_path = u"/roms/Korvanth (USA).z64";
    shell.runtime_text = u"/opt/zvk/zvk-native-boot";
    shell.status_text = u"Ready to play.";
    return shell;
}

/// The main window's presentation on SDL's dummy driver with a profile folder of its own.
struct MainWindow {
    bool opened = false;
    zvk::platform::WindowHandle window = 0;
    fs::path profile;
    zvk::launcher::FrontendPresentation* presentation = nullptr;
    double now = 0.0;

    MainWindow() {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        opened = zvk::platform::open_window_system();
        if (!opened) return;
        zvk::platform::WindowOptions options;
        options.width = 1280;
        options.height = 736;
        options.title = "zvk frontend frame bench";
        window = zvk::platform::create_window(options);
        profile = fs::temp_directory_path() / ("zvk-frontend-frame-bench-" + std::to_string(::getpid()));
        fs::create_directories(profile);
        zvk::launcher::PresentationSetup setup;
        setup.window = window;
        setup.profile_folder = profile;
        setup.command_callback = [](const std::string&) {};
        setup.animations_enabled = [] { return true; };
        setup.show_failure = [](const std::string&) {};
        if (window != 0 && zvk::launcher::StartPresentation(setup)) {
            presentation = zvk::launcher::GetFrontendPresentation();
            presentation->ui.clock = [this] { return now; };
            presentation->ui.toast_clock = [this] { return now; };
            zvk::launcher::FrontendFrame(Shell());
        }
    }
    ~MainWindow() {
        zvk::launcher::DestroyFrontend();
        if (window != 0) zvk::platform::destroy_window(window);
        if (opened) zvk::platform::close_window_system();
        std::error_code ignored;
        fs::remove_all(profile, ignored);
    }
};

void unchangedMainWindowFrame(benchmark::State& state) {
    MainWindow main;
    if (main.presentation == nullptr) {
        state.SkipWithError("no presentation (no Vulkan device?)");
        return;
    }
    const ShellSnapshot shell = Shell();
    for (auto _ : state) {
        // The clock stands still: the home readout is within its 0.14 s, nothing changes.
        zvk::launcher::FrontendDocumentStep(*main.presentation, shell);
    }
}
BENCHMARK(unchangedMainWindowFrame)->Unit(benchmark::kMicrosecond);

void snapshotComparison(benchmark::State& state) {
    const ShellSnapshot last = Shell();
    const ShellSnapshot shell = Shell();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&last);
        benchmark::DoNotOptimize(shell == last);
    }
}
BENCHMARK(snapshotComparison)->Unit(benchmark::kMicrosecond);

}  // namespace
