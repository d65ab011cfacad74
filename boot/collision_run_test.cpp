// End to end: the collision cartridge's main update runs the accessor of overlay 3 over its flat,
// nested and 16-entry records in budget-mode probe runs of zvk-native-boot with native spans, once
// with the native collision path (ZVK_DIAGNOSTIC_BSP_NATIVE=1) and once without. Both runs leave
// the same results block; only the first does native work, which its "bsp-execution" records count.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t result_words = 6;

struct CollisionRun {
    platform::ProcessExit exit;
    std::string trace;
    std::string capture;
};

CollisionRun run_collision(const test_support::TempFolder& folder, const char* bsp_native) {
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    CollisionRun run;
    run.exit = test_support::run_child(
        ZVK_NATIVE_BOOT_COLLISION_PATH,
        {"--rom", ZVK_TEST_CARTRIDGE_COLLISION_PATH, "--probe-retraces", "6", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
         {"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"},
         {"ZVK_DIAGNOSTIC_RESIDENT_MATH", "1"},
         {"ZVK_DIAGNOSTIC_BSP_NATIVE", bsp_native},
         {"ZVK_GAMEPLAY_TRACE", trace.string()},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"SDL_AUDIODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE",
         "ZVK_CONTROLLER_CONFIG", "ZVK_DIAGNOSTIC_CPU_COSTS"});
    run.trace = test_support::read_file(trace);
    run.capture = test_support::read_file(capture);
    return run;
}

std::vector<std::uint32_t> results_block(const CollisionRun& run) {
    const std::uint32_t at = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_COLLISION_ELF_PATH, "collision_results");
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < result_words; ++i) words.push_back(test_support::captured_word(run.capture, at + 4 * i));
    return words;
}

/// The sums of the run's "bsp-execution" records: attempts, native calls, native nodes, fallbacks,
/// limit and check fallbacks, then the native runs (the longest run is not summed).
std::vector<std::uint64_t> collision_work(const CollisionRun& run, std::size_t& records) {
    std::vector<std::uint64_t> sums(7, 0);
    const auto found = test_support::trace_records(run.trace, "bsp-execution");
    records = found.size();
    for (const auto& r : found) {
        EXPECT_EQ(r.size(), 10u);
        if (r.size() != 10u) continue;
        for (std::size_t k = 0; k < 6; ++k) sums[k] += std::stoull(r[2 + k], nullptr, 16);
        sums[6] += std::stoull(r[9], nullptr, 16);
    }
    return sums;
}

TEST(CollisionRun, TheNativeBodyLeavesTheResultsOfTheTranslatedAccessor) {
    test_support::TempFolder native_folder, guest_folder;
    const CollisionRun native = run_collision(native_folder, "1");
    ASSERT_EQ(native.exit.exit_code, 0) << native.exit.stdout_text << native.exit.stderr_text;
    const CollisionRun guest = run_collision(guest_folder, "0");
    ASSERT_EQ(guest.exit.exit_code, 0) << guest.exit.stdout_text << guest.exit.stderr_text;

    std::size_t records = 0;
    const std::vector<std::uint64_t> work = collision_work(native, records);
    EXPECT_GT(records, 0u) << native.trace;
    EXPECT_GT(work[0], 0u) << "runs attempted";
    EXPECT_GT(work[1], 0u) << "native entries";
    EXPECT_GT(work[2], 0u) << "registry entries charged";
    EXPECT_EQ(work[6], work[0]) << "every run had a native entry";
    EXPECT_EQ(work[3], 0u) << "no entry of these records is refused";
    EXPECT_GE(work[2], work[1] * 3) << "the records charge 3, 0, 4, 3 and 16 registry entries an entry";

    std::size_t guest_records = 0;
    collision_work(guest, guest_records);
    EXPECT_EQ(guest_records, 0u) << "the switch off: no native work and no record";

    const std::vector<std::uint32_t> block = results_block(native);
    EXPECT_EQ(block, results_block(guest)) << "the same results either way";
    EXPECT_NE(block[0], 0u) << "the flat record's hits";
    EXPECT_GT(block[2], block[0]) << "the nested record adds its parts' hits";
}

}  // namespace
}  // namespace zvk::boot::native
