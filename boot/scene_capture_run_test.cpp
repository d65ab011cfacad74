// The scene capture in a real run of the game program: with the video mode at a custom 60 frames
// a second (interpolation on), the cartridge's actor's matrix, sprite and projection are captured
// each frame and traced into the gameplay trace; in the original mode with the enhanced shadows off
// nothing is captured.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::trace_records;

// Takes the digits with or without a 0x prefix; text that starts with no hex digit throws, which
// fails the test.
std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

struct SceneRun {
    platform::ProcessExit exit;
    std::string trace;
};

// Writes the given video settings into the folder, points the run at them and at a trace file
// through the environment, and reads the trace once the run is over. The trace comes back as a
// string, so it needs the folder no longer.
SceneRun run_scene_probe(const test_support::TempFolder& folder, const char* video) {
    const fs::path settings = test_support::write_file(folder.path() / "video.ini", video);
    const fs::path gameplay = folder.path() / "gameplay.tsv";
    SceneRun run;
    run.exit = graphics_run::run_probe(folder, false, {}, "10",
                                       {{"ZVK_VIDEO_CONFIG", settings.string()},
                                        {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                        {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"},
                                        {"SDL_AUDIODRIVER", "dummy"}});
    run.trace = read_file(gameplay);
    return run;
}

TEST(SceneCaptureRun, ACustomVideoModeCapturesTheActorsMatrixSpriteAndProjectionEachFrame) {
    // The expected addresses are looked up in the cartridge's ELF, so they stay right when a
    // rebuild moves the symbols.
    const std::uint32_t actor = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_actor");
    const std::uint32_t matrices = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_matrix_stack");
    const std::uint32_t vertices = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_sprite_vertices");
    const std::uint32_t slots = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_projection_slots");
    const std::uint32_t asset = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_asset");
    {
        test_support::TempFolder folder;
        const SceneRun run = run_scene_probe(folder, "version=1\nmode=custom\nfps=60\nvsync=1\n");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        const auto models = trace_records(run.trace, "scene-model-instance");
        const auto sprites = trace_records(run.trace, "scene-sprite");
        const auto projections = trace_records(run.trace, "scene-projection");
        // The loops below pass on empty lists, so this count, with the two equalities after it,
        // shows that there is something to check.
        ASSERT_GE(models.size(), 2u) << "one a frame";
        EXPECT_EQ(sprites.size(), models.size());
        EXPECT_EQ(projections.size(), models.size());
        for (const auto& values : models) {
            // Must stop the test: a shorter record would be indexed past its end below.
            ASSERT_EQ(values.size(), 3u);
            EXPECT_EQ(hex(values[1]), actor);
            EXPECT_EQ(hex(values[2]), matrices);
        }
        for (const auto& values : sprites) {
            ASSERT_EQ(values.size(), 5u);
            EXPECT_EQ(hex(values[1]), actor);
            EXPECT_EQ(hex(values[2]), vertices);
            EXPECT_EQ(hex(values[3]), asset);
            EXPECT_EQ(hex(values[4]), 0u) << "a generic sprite";
        }
        for (const auto& values : projections) {
            ASSERT_EQ(values.size(), 5u);
            EXPECT_EQ(hex(values[1]), slots);
            EXPECT_EQ(hex(values[2]), 1u) << "viewport selector 0";
            // The projection as the game wrote it: 1/128 on the diagonal, S15.16.
            EXPECT_EQ(hex(values[3]), 0u) << "the whole parts of its first row's first two";
            // 1/128 in S15.16 is 0x10000 / 128 = 0x0200, with a whole part of 0. Each word holds
            // two 16-bit halves: the diagonal's 0x0200 in the upper, its zero neighbour in the
            // lower.
            EXPECT_EQ(hex(values[4]), 0x0200'0000u) << "their fractions";
        }
    }
    {
        // A new folder, so the first run's trace cannot be read as this one's.
        test_support::TempFolder folder;
        // Only the mode differs from the first run; fps=60 stays, so the frame rate setting alone
        // must not start the capture.
        const SceneRun run = run_scene_probe(folder, "version=1\nmode=original\nfps=60\nvsync=1\n");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        // Shows that the trace was written at all; without it the empty lists below would also
        // pass on a missing or blank file.
        ASSERT_NE(run.trace.find("zvk-gameplay-trace-v1"), std::string::npos);
        for (const char* event : {"scene-model-instance", "scene-sprite", "scene-projection"})
            EXPECT_TRUE(trace_records(run.trace, event).empty()) << event;
    }
}

}  // namespace
}  // namespace zvk::boot::native
