// End to end: the collision cartridge's main update runs the accessor of overlay 3 over its flat,
// nested and 16-entry records in budget-mode probe runs of zvk-native-boot with native spans, once
// with the native collision path (ZVK_DIAGNOSTIC_BSP_NATIVE=1) and once without. Both runs leave
// the same results block; only the first does native work, which its "bsp-execution" records count.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/native_run_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

constexpr std::uint32_t result_words = 6;

using CollisionRun = native_run::NativeRun;

CollisionRun run_collision(const test_support::TempFolder& folder, const char* bsp_native) {
    return native_run::run_budget_probe(ZVK_NATIVE_BOOT_COLLISION_PATH, ZVK_TEST_CARTRIDGE_COLLISION_PATH, folder,
                                        {{"ZVK_DIAGNOSTIC_RESIDENT_MATH", "1"}, {"ZVK_DIAGNOSTIC_BSP_NATIVE", bsp_native}});
}

std::vector<std::uint32_t> results_block(const CollisionRun& run) {
    return native_run::captured_block(run, ZVK_TEST_CARTRIDGE_COLLISION_ELF_PATH, "collision_results", result_words);
}

/// One update's "bsp-execution" record: the differences over game.mainUpdate.
struct UpdateWork {
    std::uint64_t attempts, native_calls, native_nodes, fallbacks, limit_fallbacks, check_fallbacks, runs;
};

std::vector<UpdateWork> collision_work(const CollisionRun& run) {
    std::vector<UpdateWork> updates;
    for (const auto& r : test_support::trace_records(run.trace, "bsp-execution")) {
        EXPECT_EQ(r.size(), 10u);
        if (r.size() != 10u) continue;
        const auto field = [&r](std::size_t k) { return std::stoull(r[k], nullptr, 16); };
        updates.push_back({field(2), field(3), field(4), field(5), field(6), field(7), field(9)});
    }
    return updates;
}

TEST(CollisionRun, TheNativeBodyLeavesTheResultsOfTheTranslatedAccessor) {
    test_support::TempFolder native_folder, guest_folder;
    const CollisionRun native = run_collision(native_folder, "1");
    ASSERT_EQ(native.exit.exit_code, 0) << native.exit.stdout_text << native.exit.stderr_text;
    const CollisionRun guest = run_collision(guest_folder, "0");
    ASSERT_EQ(guest.exit.exit_code, 0) << guest.exit.stdout_text << guest.exit.stderr_text;

    // Each update calls the accessor for the flat (1 entry, 3 registry entries), nested (4 entries:
    // itself, the flat, the inner with 4 and its nested flat) and 16-entry records. Two refusals
    // come before any run and take a whole call to the translation: the very first call (the first
    // update's flat record) finds overlay 3 not yet resident, and the linked-overlay path publishes
    // it and runs the translation itself; and the budget gate refuses a call when the slow path
    // found an event due and granted no budget (guest time follows host time, so that depends on
    // the machine's load). A run started is counted; its entries are then native, or fall back at
    // the 50 us deadline only: these records pass every check and stay within every other limit.
    struct Call {
        std::uint64_t entries, nodes;
    };
    constexpr Call calls[] = {{1, 3}, {4, 10}, {1, 16}};
    const std::vector<UpdateWork> updates = collision_work(native);
    ASSERT_GE(updates.size(), 2u) << native.trace;
    std::uint64_t attempts = 0;
    for (std::size_t u = 0; u < updates.size(); ++u) {
        SCOPED_TRACE("update " + std::to_string(u + 1));
        const UpdateWork& w = updates[u];
        attempts += w.attempts;
        EXPECT_EQ(w.runs, w.attempts) << "each run's first entry runs natively";
        EXPECT_EQ(w.check_fallbacks, 0u);
        EXPECT_EQ(w.fallbacks, w.limit_fallbacks);
        // The counters are those of the calls that started a run: some set of the update's calls.
        bool matched = false;
        for (unsigned set = 0; set < 8; ++set) {
            if (u == 0 && (set & 1u) != 0) continue;   // the publishing call runs no native path
            Call sum{0, 0};
            std::uint64_t count = 0;
            for (unsigned k = 0; k < 3; ++k)
                if ((set >> k) & 1u) sum = {sum.entries + calls[k].entries, sum.nodes + calls[k].nodes}, ++count;
            if (count != w.attempts) continue;
            matched = matched || (w.limit_fallbacks == 0 ? w.native_calls == sum.entries && w.native_nodes == sum.nodes
                                                         : w.native_calls < sum.entries);
        }
        EXPECT_TRUE(matched) << w.attempts << " runs, " << w.native_calls << " native entries, " << w.native_nodes
                             << " registry entries";
    }
    EXPECT_GT(attempts, updates.size()) << "most calls start a run";

    EXPECT_TRUE(collision_work(guest).empty()) << "the switch off: no native work and no record";

    const std::vector<std::uint32_t> block = results_block(native);
    EXPECT_EQ(block, results_block(guest)) << "the same results either way";
    EXPECT_NE(block[0], 0u) << "the flat record's hits";
    EXPECT_GT(block[2], block[0]) << "the nested record adds its parts' hits";
}

}  // namespace
}  // namespace zvk::boot::native
