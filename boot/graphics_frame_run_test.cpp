// The default cartridge's frame graphics in a real run of the game program: each frame starts one
// graphics task whose display list fills the video framebuffer with one colour, and the renderer's
// result comes back into guest RAM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/execution/guest_memory.h"
#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::captured_word;
using test_support::read_file;
using graphics_run::captured_half;
using graphics_run::json_count;
using graphics_run::run_probe;

constexpr std::uint32_t frame_list_bytes = 48;
constexpr std::uint32_t fill_color = 0x07C1;

// A 5-retrace probe, on the game's own OS and on the native one: the frame list at
// "render.frameDisplayList" names a 320-wide 16-bit colour image, every pixel of which outside the
// drawn shapes' bands the capture at the run's end holds in the fill colour, and at least two of the tasks the cartridge
// started were submitted through the renderer host built at set-up.
TEST(GraphicsFrameRun, EachFrameFillsTheFramebufferThroughTheRenderer) {
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        platform::ProcessExit exit;
        std::string capture;
        ASSERT_NO_FATAL_FAILURE(graphics_run::run_capturing_probe(folder, native_os, exit, capture));
        const std::string& line = exit.stdout_text;
        EXPECT_EQ(line.rfind(native_os ? "{\"kind\":\"zvk-phase8-native-probe\"" : "{\"kind\":\"zvk-phase9-original-os-probe\"", 0),
                  0u)
            << line;
        const std::uint64_t submitted = json_count(line, "graphics_tasks");
        EXPECT_GE(submitted, 2u) << line;
        const std::string log = read_file(folder.path() / "support.log");
        EXPECT_NE(log.find("native=rom-ready\nrenderer_requested=auto\nrenderer_host=standalone\n"
                           "renderer_selected=vulkan\nrenderer_setup=ready\nnative=renderer-ready\n"),
                  std::string::npos)
            << log;
        // The enhanced-shadow pass runs in every display frame; without shadow frames it fails nothing.
        EXPECT_EQ(log.find("failure=enhanced-shadows"), std::string::npos) << log;

        const std::uint32_t started = captured_word(
            capture, test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "frame_graphics_tasks_started"));
        EXPECT_LE(submitted, started) << "no task is submitted that the cartridge did not start";

        const std::uint32_t list = graphics_run::frame_list_address(capture, frame_list_bytes);
        const std::uint32_t set_color_image = captured_word(capture, list);
        ASSERT_EQ(set_color_image >> 24, 0xFFu) << "the list starts with its colour image";
        ASSERT_EQ(set_color_image & 0x00FF'F000u, 0x0010'0000u) << "RGBA, 16 bits";
        const std::uint32_t width = (set_color_image & 0xFFFu) + 1;
        ASSERT_EQ(width, 320u);
        const std::uint32_t image = captured_word(capture, list + 4) & 0x00FF'FFFFu;
        ASSERT_LE(image + width * 240 * 2, execution::rdram_size);
        // The bands the list's drawn shapes lie in are checked by the draw test.
        const auto drawn = [](std::uint32_t y) {
            return (y >= 30 && y < 90) || (y >= 104 && y < 120) || (y >= 150 && y < 200) ||
                   (y >= 204 && y < 236);
        };
        for (std::uint32_t y = 0; y < 240; ++y) {
            if (drawn(y)) continue;
            for (std::uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(captured_half(capture, image + (y * width + x) * 2), fill_color) << x << ", " << y;
        }
    }
}

// Twenty retraces on both OS paths: each frame's auxiliary task (data size 27, drawn as soon as it
// is prepared on the native OS) clears its off-screen 64 x 64 8-bit image, which the cartridge
// filled with other bytes first, and the renderer's clear comes back into guest RAM; every 8th
// frame's blend task runs the game's frame-blend list, which is recognised: one "native-blur"
// line for each blend task submitted, naming its two images.
TEST(GraphicsFrameRun, TheAuxiliaryImageIsClearedAndEachBlendListIsRecognised) {
    const std::uint32_t aux_list = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "aux_display_list");
    const std::uint32_t blend_task = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "blend_graphics_task");
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        const fs::path capture_path = folder.path() / "rdram.bin";
        const fs::path trace = folder.path() / "interpolation.tsv";
        const fs::path gameplay = folder.path() / "gameplay.tsv";
        const auto exit = run_probe(folder, native_os, capture_path, "20",
                                    {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()},
                                     {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                     {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"},
                                     {"ZVK_PHASE8_PROGRESS", (folder.path() / "progress.json").string()}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string capture = read_file(capture_path);
        ASSERT_EQ(capture.size(), execution::rdram_size);

        const std::uint32_t image = captured_word(capture, aux_list + 12);
        ASSERT_EQ(image, captured_word(capture, aux_list + 28)) << "the clear names its image twice";
        ASSERT_LE(image + 4096, execution::rdram_size);
        for (std::uint32_t at = image; at < image + 4096; at += 4) ASSERT_EQ(captured_word(capture, at), 0u) << at;

        const std::uint32_t blend_list = captured_word(capture, blend_task + 48);
        std::uint64_t blend_submits = 0, aux_submits = 0;
        for (const std::vector<std::string>& values : test_support::trace_records(read_file(gameplay), "submit")) {
            ASSERT_EQ(values.size(), 9u);
            const auto pointer = static_cast<std::uint32_t>(std::stoul(values[4], nullptr, 16));
            if (pointer == blend_list) blend_submits++;
            if (pointer == aux_list) {
                aux_submits++;
                EXPECT_EQ(std::stoul(values[8], nullptr, 16), image) << "the auxiliary frame's colour image";
            }
        }
        EXPECT_GE(blend_submits, 1u);
        EXPECT_GE(aux_submits, 10u);
        std::istringstream lines(read_file(trace));
        std::uint64_t blurs = 0;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> columns;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
            if (columns.empty() || columns[0] != "native-blur") continue;
            blurs++;
            ASSERT_EQ(columns.size(), 10u) << line;
            EXPECT_EQ(columns[3], std::to_string(0x380000)) << "the blend source";
            EXPECT_EQ(columns[4], std::to_string(0x350000)) << "the colour image";
        }
        EXPECT_EQ(blurs, blend_submits);

        // The timing file's "submit" lines end with the full-sync time and each task's colour image.
        std::set<std::string> images;
        std::istringstream timing(read_file(folder.path() / "progress.json.timing.tsv"));
        for (std::string line; std::getline(timing, line);) {
            if (line.rfind("submit\t", 0) != 0) continue;
            std::vector<std::string> columns;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
            ASSERT_EQ(columns.size(), 9u) << line;
            EXPECT_NO_THROW(static_cast<void>(std::stoull(columns[7]))) << line;
            images.insert(columns[8]);
        }
        EXPECT_EQ(images, (std::set<std::string>{"300000", "344000", "350000"}));
    }
}

// Video settings the renderer cannot be built from stop the set-up before the game runs.
TEST(GraphicsFrameRun, InvalidVideoSettingsStopTheSetUp) {
    test_support::TempFolder folder;
    const fs::path settings = test_support::write_file(folder.path() / "video.ini", "version=1\nmode=custom\nfps=59\nvsync=1\n");
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_VIDEO_CONFIG", settings.string()},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG", "ZVK_EXPERIMENTAL_RENDER_FPS", "ZVK_RENDER_VSYNC"});
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_EQ(exit.stdout_text, "");
    EXPECT_EQ(exit.stderr_text,
              "Invalid video settings. Check frame rate, VSync and graphics API in ZVK_VIDEO_CONFIG.\n"
              "native boot setup failed: Kiln renderer\nnative boot child rejected: exit=0x00000003\n");
    EXPECT_NE(read_file(folder.path() / "support.log").find("native=rom-ready\ncapture_monitor=wer\nrenderer_setup=invalid-config\nnative_exit=0x00000003\n"),
              std::string::npos)
        << read_file(folder.path() / "support.log");
}

// The same probe with the interpolation trace on: the render thread takes the queued frames in
// order, one "workload-wait" per workload id from 1 on, and records each one's framebuffer pairs,
// the last the fill image, into the presentation targets. Frames still queued at the run's end may be
// left when the renderer stops (the last one taken, too, when the stop came during its wait),
// never one more than the display-list side queued.
TEST(GraphicsFrameRun, TheRenderThreadRecordsEachQueuedFrameIntoThePresentationTargets) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit =
        run_probe(folder, false, folder.path() / "rdram.bin", "5",
                  {{"ZVK_KILN_INTERPOLATION_TRACE", trace.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::istringstream lines(read_file(trace));
    std::uint64_t queued = 0;
    std::uint64_t taken = 0;
    std::uint64_t recorded = 0;
    // The frame's image of its own and its depth image come first; the fill image is the last pair.
    // The auxiliary task's workload records its 8-bit image, the blend task's its target.
    const std::string vi_framebuffer = std::to_string(0x0030'0000);
    const auto frame_end = [&](const std::string& pair) {
        return pair == vi_framebuffer || pair == std::to_string(0x0034'4000) || pair == std::to_string(0x0035'0000);
    };
    std::string last_pair = vi_framebuffer;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        ASSERT_EQ(columns.size(), 10u) << line;
        if (columns[0] == "sync-queue-wait") {
            queued++;
            EXPECT_EQ(columns[3], std::to_string(queued)) << line;  // the workload id
            EXPECT_EQ(columns[9], "0") << line;  // no history frame: not one that is no scene
        }
        // Without history frames nothing is interpolated.
        EXPECT_NE(columns[0], "source-interval") << line;
        if (columns[0] == "workload-wait") {
            EXPECT_EQ(recorded, taken) << "the workload before was recorded first";
            EXPECT_TRUE(frame_end(last_pair)) << "the workload before ended with its task's image: " << last_pair;
            taken++;
            last_pair.clear();
            EXPECT_EQ(columns[4], std::to_string(taken)) << line;  // the workload id
        }
        if (columns[0] == "fbpair-record") {
            if (last_pair.empty()) recorded++;
            last_pair = columns[3];
            EXPECT_EQ(recorded, taken) << line;
            EXPECT_EQ(columns[9], std::to_string(taken)) << line;
        }
    }
    EXPECT_TRUE(last_pair.empty() || frame_end(last_pair)) << last_pair;
    EXPECT_GE(recorded, 2u);
    EXPECT_LE(taken, queued);
    EXPECT_LE(taken - recorded, 1u);
    EXPECT_GE(json_count(exit.stdout_text, "graphics_tasks"), queued);
}

/// A 5-retrace probe with the gameplay trace at `trace` and function profiling over the whole
/// run; `extra` adds variables.
platform::ProcessExit profiled_probe(const test_support::TempFolder& folder, const fs::path& trace,
                                     test_support::Environment extra = {}, bool native_os = false) {
    test_support::Environment env{{"ZVK_GAMEPLAY_TRACE", trace.string()},
                                  {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"},
                                  {"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "1"},
                                  {"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", "0"},
                                  {"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", "100"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return run_probe(folder, native_os, {}, "5", std::move(env));
}

std::size_t lines_starting(const std::string& text, const std::string& prefix) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// With function profiling each submitted frame's renderer waits are measured on the guest
// thread (one queue wait per frame, and the frame's own uploads and fence waits), and each
// submission traces its thread's samples, its steps' times and the matcher's words, each
// preparation its stages; the scene timing trace takes each task's graphics work and each
// preparation's buffer records. Both OS paths.
TEST(GraphicsFrameRun, FunctionProfilingTracesTheRendererWaitsOfEachSubmittedFrame) {
    for (const bool native_os : {false, true}) {
        SCOPED_TRACE(native_os ? "native OS" : "the game's own OS");
        test_support::TempFolder folder;
        const fs::path trace = folder.path() / "gameplay.tsv";
        const fs::path scene = folder.path() / "scene.tsv";
        const fs::path interpolation = folder.path() / "interpolation.tsv";
        const auto exit = profiled_probe(folder, trace,
                                         {{"ZVK_SCENE_TIMING_TRACE", scene.string()},
                                          {"ZVK_KILN_INTERPOLATION_TRACE", interpolation.string()}},
                                         native_os);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const std::string text = read_file(trace);
        // VI retraces, polls, ticks, six wait times, six wait counts (hexadecimal).
        const auto records = test_support::trace_records(text, "submit-sync");
        std::uint64_t texture_waits = 0;
        for (const std::vector<std::string>& values : records) {
            ASSERT_EQ(values.size(), 15u);
            EXPECT_EQ(std::stoull(values[14], nullptr, 16), 1u) << "one queue wait";
            EXPECT_GE(std::stoull(values[9], nullptr, 16), 1u) << "draw uploads waited for";
            EXPECT_GE(std::stoull(values[12], nullptr, 16), 1u) << "the fence waited for";
            texture_waits += std::stoull(values[13], nullptr, 16);
        }
        const std::uint64_t frames = records.size();
        ASSERT_GE(frames, 1u);
        EXPECT_EQ(frames, json_count(exit.stdout_text, "graphics_tasks"));
        EXPECT_EQ(texture_waits, lines_starting(read_file(interpolation), "sync-texture-wait\t"));

        // Prefix, the first sample's thread, valid, three cycle and three CPU-time deltas.
        const auto thread = test_support::trace_records(text, "submit-thread");
        ASSERT_EQ(thread.size(), frames);
        for (const auto& values : thread) {
            ASSERT_EQ(values.size(), 11u);
            EXPECT_EQ(values[4], "1") << "four samples of one thread";
            EXPECT_GT(std::stoull(values[6], nullptr, 16), 0u) << "the frame's submission took processor time";
        }
        // Prefix and the steps' three steady-clock times; the frame's step takes time.
        const auto host = test_support::trace_records(text, "submit-host");
        ASSERT_EQ(host.size(), frames);
        for (const auto& values : host) {
            ASSERT_EQ(values.size(), 6u);
            EXPECT_GT(std::stoull(values[4], nullptr, 16), 0u);
        }
        // Prefix, matcher time, renderer full sync, five matcher counters, vertices, triangles.
        const auto detail = test_support::trace_records(text, "submit-detail");
        ASSERT_EQ(detail.size(), frames);
        for (const auto& values : detail) ASSERT_EQ(values.size(), 12u);
        EXPECT_TRUE(std::any_of(detail.begin(), detail.end(), [](const auto& v) { return v[11] == "8"; }))
            << "a frame task draws its eight triangles";
        // VI retraces, polls, data size, capture, materialize and identity nanoseconds: one per
        // task prepared, submitted or still queued at the end.
        const auto prepared = test_support::trace_records(text, "graphics-prepare-stages");
        EXPECT_GE(prepared.size(), frames);
        EXPECT_LE(prepared.size(), frames + 1);
        for (const auto& values : prepared) {
            ASSERT_EQ(values.size(), 6u);
            EXPECT_GT(std::stoull(values[3], nullptr, 16), 0u) << "the RAM copy";
        }

        const std::string scene_text = read_file(scene);
        const auto work = test_support::trace_records(scene_text, "scene-graphics-work");
        EXPECT_EQ(work.size(), frames);
        for (const auto& values : work) ASSERT_EQ(values.size(), 10u);
        const auto intent = test_support::trace_records(scene_text, "scene-buffer-intent");
        const auto ready = test_support::trace_records(scene_text, "scene-snapshot-ready");
        EXPECT_EQ(intent.size(), prepared.size());
        EXPECT_EQ(ready.size(), prepared.size());
        for (std::size_t i = 0; i < intent.size() && i < ready.size(); ++i) {
            ASSERT_EQ(intent[i].size(), 7u);
            ASSERT_EQ(ready[i].size(), 5u);
            EXPECT_EQ(intent[i][1], ready[i][2]) << "one display list";
        }
    }
}

// With the blur audit on and video settings, the renderer host starts an audit file beside them
// and its teardown completes it; the diagnostic blur mode names the audit's mode.
TEST(GraphicsFrameRun, TheBlurAuditIsWrittenBesideTheVideoSettings) {
    for (const char* mode : {"", "3"}) {
        SCOPED_TRACE(mode);
        test_support::TempFolder folder;
        const fs::path settings = test_support::write_file(folder.path() / "video.ini", "version=1\nmode=original\nfps=60\nvsync=1\n");
        test_support::Environment env{{"ZVK_VIDEO_CONFIG", settings.string()}, {"ZVK_DIAGNOSTIC_BLUR_AUDIT", "1"}};
        if (*mode != '\0') env.push_back({"ZVK_DIAGNOSTIC_BLUR", mode});
        const auto exit = run_probe(folder, false, {}, "3", env);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::vector<fs::path> audits;
        for (const auto& entry : fs::directory_iterator(folder.path() / "performance")) audits.push_back(entry.path());
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0].filename().string().rfind("blur-source-audit-", 0), 0u);
        const std::string text = read_file(audits[0]);
        EXPECT_EQ(text.rfind(std::string("# private blur source audit v2; render_mode=") + (*mode != '\0' ? mode : "4") +
                                 " cap=0 unlimited=0 vsync=1\n",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("\n# complete total="), std::string::npos) << text;
    }
}

// With GPU costs the renderer reports its command lists' timestamps to the host's diagnostics:
// each submitted frame traces the totals so far, which count the timed lists of the run.
TEST(GraphicsFrameRun, GpuCostsTraceTheRenderersTimingTotals) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "gameplay.tsv";
    const auto exit = profiled_probe(folder, trace, {{"ZVK_DIAGNOSTIC_GPU_COSTS", "1"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    // VI retraces, polls, count, total, last, maximum, failed (hexadecimal).
    const std::string text = read_file(trace);
    const auto state = test_support::trace_records(text, "gpu-framebuffer-time");
    const auto workload = test_support::trace_records(text, "gpu-workload-time");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.size(), workload.size());
    EXPECT_EQ(state.size(), json_count(exit.stdout_text, "graphics_tasks"));
    const std::vector<std::string>& last = state.back();
    ASSERT_EQ(last.size(), 7u);
    const auto value = [&last](std::size_t i) { return std::stoull(last[i], nullptr, 16); };
    EXPECT_GT(value(2), 0u) << "timed lists";
    EXPECT_GE(value(3), value(4)) << "the total holds the last";
    EXPECT_GE(value(5), value(4)) << "the maximum is at least the last";
    EXPECT_EQ(value(6), 0u) << "state timing failed";
    for (std::size_t i = 1; i < state.size(); i++)
        EXPECT_GE(std::stoull(state[i][2], nullptr, 16), std::stoull(state[i - 1][2], nullptr, 16));
}

}  // namespace
}  // namespace zvk::boot::native
