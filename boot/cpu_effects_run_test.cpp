// End to end: the cartridge whose main update draws a moving two-line reticle with the CPU and
// calls the game's CPU effects and weather routines. With the video mode at a custom rate the
// reticle capture publishes each output with its lines, their successors and their changes against
// the frame's clean image, and hands each target's matrix to the scene capture; the three
// diagnostic switches trace the line queue and output, the weather calls and, in a replay run with
// a capture phase, the target draw's forced byte. The original mode captures nothing.
//
// The same cartridge builds the game's CPU-effects display list each frame, with a simple fade on
// frames 30 to 39 and a wipe on 50 to 59, and draws eight rain strokes unless the game's fade check
// says a fade is on. At a custom rate every rain draw outside a fade is published with its strokes,
// during a fade the game's check is turned off so rain is drawn as the fade shows it, and the draw
// only marks the fade ring; the original mode leaves the game as it is.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::trace_records;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

constexpr std::uint64_t framebuffer = 0x0030'0000;
constexpr std::uint64_t main_cpu_effects = 0x8004'5A44, fade_on = 0x8006'B978, do_weather = 0x8005'B3CC;

std::string effects_run(const test_support::TempFolder& folder, const char* mode, test_support::Environment extra = {}) {
    const fs::path settings =
        test_support::write_file(folder.path() / "video.ini", std::string("version=1\nmode=") + mode + "\nfps=60\nvsync=1\n");
    const fs::path gameplay = folder.path() / "gameplay.tsv";
    test_support::Environment env{{"ZVK_VIDEO_CONFIG", settings.string()},
                                  {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                  {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"},
                                  {"ZVK_DIAGNOSTIC_RETICLE_LINES", "1"},
                                  {"ZVK_DIAGNOSTIC_WEATHER", "1"},
                                  {"ZVK_DIAGNOSTIC_SHURIKEN_DRAW", "1"},
                                  {"SDL_AUDIODRIVER", "dummy"}};
    env.insert(env.end(), extra.begin(), extra.end());
    const platform::ProcessExit exit = graphics_run::run_probe(folder, false, {}, "16", env, ZVK_NATIVE_BOOT_CPU_EFFECTS_PATH,
                                                               ZVK_TEST_CARTRIDGE_CPU_EFFECTS_PATH);
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    return test_support::read_file(gameplay);
}

TEST(CpuEffectsRun, ACustomVideoModePublishesEachOutputWithItsLinesSuccessorsAndCleanChanges) {
    test_support::TempFolder folder;
    const std::string trace = effects_run(folder, "custom");

    // One history per output with lines: the two lines and their 18 pixels.
    const auto history = trace_records(trace, "reticle-history");
    ASSERT_GE(history.size(), 8u) << trace.substr(0, 2000);
    for (const auto& v : history) {
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(hex(v[1]), framebuffer);
        EXPECT_EQ(hex(v[2]), 2u);
        EXPECT_EQ(hex(v[3]), 18u);
    }
    // What the payload slots got: every output with lines found its frame's clean image, both lines
    // carry their successor, and the pixels the frame's task repainted match that image.
    std::size_t whole = 0;
    for (const auto& v : trace_records(trace, "reticle-published")) {
        ASSERT_EQ(v.size(), 6u);
        if (hex(v[2]) == 0) continue;  // outputs before the first queued lines
        EXPECT_EQ(hex(v[2]), 2u);
        EXPECT_EQ(hex(v[3]), 2u) << "successors";
        EXPECT_GE(hex(v[4]), 9u) << "the vertical line moves onto fresh pixels";
        EXPECT_GE(hex(v[5]), 9u);
        EXPECT_LE(hex(v[5]), hex(v[4]));
        if (hex(v[5]) == hex(v[4])) ++whole;
    }
    EXPECT_GE(whole, 4u) << "frames whose every change was drawn over the clean image";

    // The line trace: the queue of each output and the pixels it changed.
    const auto queues = trace_records(trace, "reticle-line-queue");
    const auto outputs = trace_records(trace, "reticle-line-output");
    ASSERT_GE(queues.size(), history.size());
    EXPECT_EQ(queues.size(), outputs.size());
    for (const auto& v : queues) EXPECT_EQ(hex(v[1]), 0x8000'0000u | framebuffer);
    for (const auto& v : outputs) EXPECT_LE(hex(v[2]), 18u);

    // The weather: the CPU effects with the fade and the weather inside them; the fade the main
    // update calls itself is not traced.
    std::size_t effects = 0, fades = 0, weather = 0;
    for (const auto& v : trace_records(trace, "weather-call")) {
        ASSERT_EQ(v.size(), 10u);
        if (hex(v[1]) == main_cpu_effects) ++effects;
        if (hex(v[1]) == do_weather) ++weather;
        if (hex(v[1]) == fade_on) {
            ++fades;
            EXPECT_EQ(hex(v[2]), 2u) << "only the fade inside the CPU effects";
        }
    }
    EXPECT_GE(effects, 8u);
    EXPECT_EQ(fades, effects);
    EXPECT_EQ(weather, effects);
    EXPECT_EQ(trace_records(trace, "weather-state").size(), 2 * effects) << "at the CPU effects and the weather";
    // Each target draw's matrix with its one vertex and triangle pair went to the scene capture.
    const auto matrices = trace_records(trace, "scene-display-matrix");
    EXPECT_GE(matrices.size(), history.size());
    for (const auto& v : matrices) {
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(hex(v[1]), 0x8013'3040u) << "the matrix";
        EXPECT_EQ(hex(v[2]), 0x8013'3200u) << "the vertices";
        EXPECT_EQ(hex(v[3]), 0x102u) << "the triangle word";
        EXPECT_EQ(hex(v[4]), 0x8013'2000u) << "the target";
    }
    // Not a replay run: the target draw keeps its byte.
    EXPECT_TRUE(trace_records(trace, "reticle-draw-fixture").empty());
}

// ---- The CPU-effects list and the rain ------------------------------------------------------------

constexpr std::uint32_t witness = 0x8013'B000;    // the pixel at drop 0's top, a word a frame
constexpr std::uint32_t stroke_colour = 0x9CB4'E000;
constexpr std::uint32_t fade_first = 30, wipe_first = 50;

std::uint16_t pixel_of(std::uint32_t c) {
    return static_cast<std::uint16_t>((c >> 27) << 11 | ((c >> 19) & 0x1Fu) << 6 | ((c >> 11) & 0x1Fu) << 1 | 1u);
}
/// The stroke colour under the simple fade towards black at `alpha`.
std::uint16_t faded(std::uint32_t alpha) {
    std::uint32_t c = 0;
    for (const unsigned shift : {24u, 16u, 8u}) c |= (((stroke_colour >> shift & 0xFFu) * (255 - alpha) + 127) / 255) << shift;
    return pixel_of(c);
}

struct RainRun {
    std::string trace;
    std::string ram;
    std::uint16_t at(std::uint32_t frame) const {
        return static_cast<std::uint16_t>(test_support::captured_word(ram, witness + 4 * frame));
    }
};

RainRun rain_run(const test_support::TempFolder& folder, const char* mode, test_support::Environment extra = {},
                 const char* retraces = "80") {
    const fs::path settings =
        test_support::write_file(folder.path() / "video.ini", std::string("version=1\nmode=") + mode + "\nfps=60\nvsync=1\n");
    const fs::path gameplay = folder.path() / "gameplay.tsv", capture = folder.path() / "rdram.bin";
    test_support::Environment env{{"ZVK_VIDEO_CONFIG", settings.string()},
                                  {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                  {"SDL_AUDIODRIVER", "dummy"}};
    env.insert(env.end(), extra.begin(), extra.end());
    const platform::ProcessExit exit = graphics_run::run_probe(folder, false, capture, retraces, env,
                                                               ZVK_NATIVE_BOOT_CPU_EFFECTS_PATH,
                                                               ZVK_TEST_CARTRIDGE_CPU_EFFECTS_PATH);
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    return {test_support::read_file(gameplay), test_support::read_file(capture)};
}

TEST(CpuEffectsRun, RainIsPublishedPerDrawAndDrawnAsTheFadesShowIt) {
    test_support::TempFolder folder;
    const RainRun run = rain_run(folder, "custom");
    ASSERT_NE(run.at(62), 0u) << "the run reached the frames after the wipe";

    // Every draw outside a fade: eight drops, a stroke each, its changes against the clean image.
    const auto history = trace_records(run.trace, "rain-history");
    ASSERT_GE(history.size(), 20u) << run.trace.substr(0, 2000);
    std::size_t whole = 0;
    std::set<std::uint64_t> drawn;
    for (const auto& v : history) {
        ASSERT_EQ(v.size(), 8u);
        EXPECT_EQ(hex(v[1]), framebuffer);
        EXPECT_EQ(hex(v[2]), 0x8013'4000u) << "the drop table";
        EXPECT_EQ(hex(v[3]), 8u);
        EXPECT_EQ(hex(v[4]), 8u) << "one stroke a drop";
        if (hex(v[7]) == 0) continue;  // a draw before the first clean image
        EXPECT_GE(hex(v[5]), 32u) << "each stroke moved 4 of its 7 rows onto fresh pixels";
        EXPECT_LE(hex(v[6]), hex(v[5]));
        if (hex(v[6]) == hex(v[5])) ++whole;
        drawn.insert(hex(v[0]));
    }
    EXPECT_GE(whole, 10u) << "draws whose every change was made over the clean image";

    // In the fades the game's check was turned off, and those draws only marked the fade ring.
    const auto gates = trace_records(run.trace, "rain-fade-gate");
    ASSERT_GE(gates.size(), 15u);
    for (const auto& v : gates) {
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(hex(v[1]), fade_on);
        EXPECT_EQ(hex(v[2]), 1u);
        EXPECT_EQ(hex(v[3]), 0u);
        EXPECT_EQ(drawn.count(hex(v[0])), 0u) << "a rain draw published in a fade frame";
    }

    // Each CPU-effects call drawn over a submitted list's image records the fade it is lent: the
    // simple fade's kind and alpha, then the wipe's flags and the observer's counts.
    const auto fades = trace_records(run.trace, "rain-fade-frame");
    const auto spatial = trace_records(run.trace, "rain-fade-spatial-frame");
    ASSERT_EQ(fades.size(), spatial.size());
    bool simple = false, wipe = false;
    for (std::size_t i = 0; i < fades.size(); ++i) {
        ASSERT_EQ(fades[i].size(), 7u);
        ASSERT_EQ(spatial[i].size(), 12u);
        EXPECT_EQ(hex(fades[i][1]), framebuffer);
        EXPECT_EQ(spatial[i][0], fades[i][0]);
        EXPECT_EQ(spatial[i][4], fades[i][6]) << "one clear sequence";
        simple = simple || (hex(fades[i][3]) == 1 && hex(fades[i][4]) > 0);
        wipe = wipe || hex(spatial[i][2]) == 1;
    }
    EXPECT_TRUE(simple) << "a simple fade was lent";
    EXPECT_TRUE(wipe) << "a valid wipe was lent";

    // What the frames show: strokes in their colour outside the fades, under the simple fade the
    // colour blended by the fade the frame before submitted, under the wipe darker as it closes.
    for (const std::uint32_t f : {28u, 45u, 62u}) EXPECT_EQ(run.at(f), pixel_of(stroke_colour)) << f;
    for (std::uint32_t f = fade_first + 1; f <= fade_first + 10; ++f)
        EXPECT_EQ(run.at(f), faded(40 + 20 * (f - 1 - fade_first))) << f;
    EXPECT_EQ(run.at(wipe_first + 1), pixel_of(stroke_colour)) << "the wipe open";
    EXPECT_EQ(run.at(wipe_first + 10), 0x0001) << "the wipe closed over the stroke";
    std::set<std::uint16_t> shades;
    for (std::uint32_t f = wipe_first + 1; f <= wipe_first + 10; ++f) {
        const std::uint16_t p = run.at(f), full = pixel_of(stroke_colour);
        for (const unsigned shift : {11u, 6u, 1u}) EXPECT_LE((p >> shift) & 0x1Fu, (full >> shift) & 0x1Fu) << f;
        shades.insert(p);
    }
    EXPECT_GE(shades.size(), 3u) << "the strokes follow the wipe's alpha";
}

TEST(CpuEffectsRun, TheOriginalModeLeavesTheRainAndTheFadesToTheGame) {
    test_support::TempFolder folder;
    const RainRun run = rain_run(folder, "original");
    EXPECT_TRUE(trace_records(run.trace, "rain-history").empty());
    EXPECT_TRUE(trace_records(run.trace, "rain-fade-gate").empty());
    for (const std::uint32_t f : {28u, 40u, 45u, 62u}) EXPECT_EQ(run.at(f), pixel_of(stroke_colour)) << f;
    for (const std::uint32_t f : {35u, 55u}) EXPECT_NE(run.at(f), pixel_of(stroke_colour)) << "no rain in a fade";
}

TEST(CpuEffectsRun, TheRainSwitchAt0CapturesNoRain) {
    test_support::TempFolder folder;
    const RainRun run = rain_run(folder, "custom", {{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", "0"}}, "40");
    EXPECT_TRUE(trace_records(run.trace, "rain-history").empty());
    EXPECT_FALSE(trace_records(run.trace, "rain-fade-gate").empty()) << "the fades are still drawn as they show";
}

TEST(CpuEffectsRun, TheOriginalModeCapturesNothing) {
    test_support::TempFolder folder;
    const std::string trace = effects_run(folder, "original");
    EXPECT_FALSE(trace_records(trace, "reticle-line-output").empty()) << "the game drew its reticle";
    EXPECT_TRUE(trace_records(trace, "reticle-history").empty());
    EXPECT_TRUE(trace_records(trace, "reticle-published").empty());
    EXPECT_TRUE(trace_records(trace, "scene-display-matrix").empty());
}

TEST(CpuEffectsRun, AReplayRunWithACapturePhaseForcesTheTargetsDrawByte) {
    test_support::TempFolder folder;
    const fs::path script = folder.path() / "script.txt";
    test_support::write_file(script, "zvk-phase8-input-v9\n"
                                     "0,1,1,0,0,0,0,0,0,0,0,0,0,0\n");
    const std::string trace =
        effects_run(folder, "custom",
                    {{"ZVK_PHASE8_INPUT_REPLAY", script.string()},
                     {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
                     {"ZVK_DIAGNOSTIC_CAPTURE_PHASE", "0"},
                     {"ZVK_KILN_INTERPOLATION_TRACE", (folder.path() / "interpolation.tsv").string()}});
    const auto fixtures = trace_records(trace, "reticle-draw-fixture");
    ASSERT_GE(fixtures.size(), 8u) << trace.substr(0, 2000);
    for (const auto& v : fixtures) {
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(hex(v[1]), 0x8013'2000u) << "the cartridge's target";
        EXPECT_EQ(hex(v[4]), 9u);
        EXPECT_EQ(hex(v[3]), hex(fixtures.front()[3])) << "the byte is written back after each draw";
    }
}

}  // namespace
}  // namespace zvk::boot::native
