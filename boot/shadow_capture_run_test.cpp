// The enhanced shadow footprint in a real run of the game program: with "shadow_quality=enhanced"
// the cartridge's shadow query over its skinned actor gets back the widened quad, which it copies
// where the RAM capture shows it; each widened call is traced, and the query's RAM is captured once
// beside the gameplay trace, and the flat shadow the cartridge draws under its scene actor is
// clipped and emitted as the shadow-motion trace shows. With the original shadows the game's quad
// comes back as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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
using test_support::captured_word;
using test_support::read_file;
using test_support::trace_records;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

struct ShadowRun {
    platform::ProcessExit exit;
    std::string trace;
    std::string ram;
};

ShadowRun run_shadow_probe(const test_support::TempFolder& folder, const char* shadows) {
    const fs::path video = test_support::write_file(folder / "video.ini", "version=1\nmode=original\nfps=60\nvsync=1\n");
    test_support::write_file(folder / "shadows.ini", shadows);
    const fs::path gameplay = folder / "gameplay.tsv";
    ShadowRun run;
    run.exit = graphics_run::run_probe(folder, false, folder / "ram.bin", "10",
                                       {{"ZVK_VIDEO_CONFIG", video.string()},
                                        {"ZVK_GAMEPLAY_TRACE", gameplay.string()},
                                        {"ZVK_DIAGNOSTIC_SHADOW_MOTION", "1"},
                                        {"SDL_AUDIODRIVER", "dummy"}});
    run.trace = read_file(gameplay);
    run.ram = read_file(folder / "ram.bin");
    return run;
}

TEST(ShadowCaptureRun, TheEnhancedFootprintWidensTheQueryQuadAndTracesEachCall) {
    const std::uint32_t actor = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "shadow_actor");
    const std::uint32_t model = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "shadow_model");
    const std::uint32_t result = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "shadow_query_result");
    const std::uint32_t calls = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "shadow_query_calls");
    {
        test_support::TempFolder folder;
        const ShadowRun run = run_shadow_probe(folder, "version=1\nshadow_quality=enhanced\n");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        // The six vertices span -50..50: the square of R = 128 with a margin of 3.
        const float widened[8] = {53, 53, -53, 53, -53, -53, 53, -53};
        for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(captured_word(run.ram, result + 4 * i), bits(widened[i])) << i;
        const std::uint32_t queries = captured_word(run.ram, calls);
        const auto footprints = trace_records(run.trace, "enhanced-shadow-footprint");
        ASSERT_GE(queries, 2u);
        EXPECT_EQ(footprints.size(), queries) << "one record per widened call";
        for (const auto& values : footprints) {
            ASSERT_EQ(values.size(), 7u);
            EXPECT_EQ(hex(values[1]), actor);
            EXPECT_EQ(hex(values[2]), 6u) << "every vertex projected once";
            EXPECT_EQ(hex(values[3]), bits(53.0f));
            EXPECT_EQ(hex(values[6]), bits(-53.0f));
        }
        // The query capture: one pair of files for the model's widened footprint.
        const fs::path queries_folder = folder / "shadow-queries";
        const std::string stem = std::to_string(model) + "-2";
        std::vector<std::string> names = test_support::folder_names(queries_folder);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{stem + ".bin", stem + ".txt"}));
        EXPECT_EQ(fs::file_size(queries_folder / (stem + ".bin")), 4u << 20);
        const std::string line = read_file(queries_folder / (stem + ".txt"));
        EXPECT_NE(line.find(" " + std::to_string(actor) + " " + std::to_string(model) + " "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 3), " 2\n");
        EXPECT_EQ(trace_records(run.trace, "enhanced-shadow-query").size(), 1u);

        // The flat shadow under the scene actor: its caster clipped each frame, then the three
        // vertex records of its one polygon.
        const auto clips = trace_records(run.trace, "shadow-clip");
        const auto emitted = trace_records(run.trace, "shadow-vertex");
        ASSERT_GE(clips.size(), 2u);
        EXPECT_EQ(emitted.size(), 3 * clips.size());
        EXPECT_EQ(trace_records(run.trace, "shadow-generated").size(), clips.size());
        const auto bound = trace_records(run.trace, "shadow-binding");
        EXPECT_EQ(bound.size(), clips.size());
        for (const auto& values : bound) {
            ASSERT_EQ(values.size(), 4u);
            EXPECT_EQ(hex(values[2]), 1u) << "the actor's one receiver, captured for this draw";
            EXPECT_EQ(hex(values[3]), 1u) << "under its one clip polygon";
        }
        for (const auto& values : clips) {
            ASSERT_EQ(values.size(), 5u);
            EXPECT_EQ(values[1], "1") << "a valid caster";
            EXPECT_EQ(hex(values[3]), 3u) << "three points";
            EXPECT_NE(hex(values[4]), 0u) << "its identity";
        }
        const std::uint32_t scene_actor = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_actor");
        const std::uint32_t array = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "shadow_vertex_array");
        const std::uint64_t corners[3][3] = {{0xFFFE, 0, 0xFFF6}, {18, 0, 0xFFF6}, {8, 0, 10}};
        for (const auto& values : emitted) {
            ASSERT_EQ(values.size(), 7u);
            const std::uint64_t t = hex(values[2]);
            ASSERT_LT(t, 3u);
            EXPECT_EQ(hex(values[1]), scene_actor);
            EXPECT_EQ(hex(values[3]), array + 10 * t);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(hex(values[4 + k]), corners[t][k]);
        }
    }
    {
        test_support::TempFolder folder;
        const ShadowRun run = run_shadow_probe(folder, "version=1\nshadow_quality=original\n");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        EXPECT_EQ(captured_word(run.ram, result), bits(1.0f)) << "the game's own quad";
        EXPECT_EQ(captured_word(run.ram, result + 16), bits(-1.0f));
        EXPECT_TRUE(trace_records(run.trace, "enhanced-shadow-footprint").empty());
        // Without a capture the clip is traced with no caster.
        const auto clips = trace_records(run.trace, "shadow-clip");
        ASSERT_FALSE(clips.empty());
        for (const auto& values : clips) EXPECT_EQ(values[1], "0");
    }
}

}  // namespace
}  // namespace zvk::boot::native
