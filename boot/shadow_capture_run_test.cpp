// The enhanced shadow footprint in a real run of the game program: with "shadow_quality=enhanced"
// the cartridge's shadow query over its skinned actor gets back the widened quad, which it copies
// where the RAM capture shows it; each widened call is traced, and the query's RAM is captured once
// beside the gameplay trace. With the original shadows the game's quad comes back as it was.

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
    }
    {
        test_support::TempFolder folder;
        const ShadowRun run = run_shadow_probe(folder, "version=1\nshadow_quality=original\n");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        EXPECT_EQ(captured_word(run.ram, result), bits(1.0f)) << "the game's own quad";
        EXPECT_EQ(captured_word(run.ram, result + 16), bits(-1.0f));
        EXPECT_TRUE(trace_records(run.trace, "enhanced-shadow-footprint").empty());
    }
}

}  // namespace
}  // namespace zvk::boot::native
