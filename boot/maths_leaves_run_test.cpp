// End to end: the cartridge's maths frame (its camera routines and the sweeps of game.Sinf,
// game.Cosf, game.Arctanf and game.mathDiffAngle) in budget-mode probe runs of zvk-native-boot
// with native spans, once with the native maths leaves and once without. Both runs leave the same
// results block; only the first does native work ("resident-math"); with the original-game bug
// fixes on (the launcher's default) the camera sites hold the interpolated sine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "boot/native_run_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

constexpr std::uint32_t result_words = 80;
constexpr std::uint32_t sine_table = 0x800A'7D94;

using MathsRun = native_run::NativeRun;

MathsRun run_maths(const test_support::TempFolder& folder, const char* resident_math) {
    return native_run::run_budget_probe(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, folder,
                                        {{"ZVK_DIAGNOSTIC_RESIDENT_MATH", resident_math}});
}

std::vector<std::uint32_t> results_block(const MathsRun& run) {
    return native_run::captured_block(run, ZVK_TEST_CARTRIDGE_ELF_PATH, "maths_results", result_words);
}

/// The native leaf calls the run's "resident-math" records count: arctan, sine and cosine, diff.
std::vector<std::uint64_t> native_leaf_calls(const MathsRun& run) {
    std::vector<std::uint64_t> sums(3, 0);
    for (const auto& r : test_support::trace_records(run.trace, "resident-math")) {
        EXPECT_EQ(r.size(), 5u);
        for (std::size_t k = 0; k < 3 && 2 + k < r.size(); ++k) sums[k] += std::stoull(r[2 + k], nullptr, 16);
    }
    return sums;
}

float as_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

/// The interpolated sine of `angle` over the run's own table, as the camera sites get it.
std::uint32_t interpolated(const MathsRun& run, std::uint32_t angle) {
    std::uint32_t q = angle & 0x3FFF;
    if (angle & 0x4000) q = 0x4000 - q;
    const auto entry = [&](std::uint32_t k) { return as_float(test_support::captured_word(run.capture, sine_table + 4 * k)); };
    float result = entry(q >> 4);
    if ((q & 0xF) != 0) result = result + (entry((q >> 4) + 1) - result) * (static_cast<float>(q & 0xF) * 0.0625f);
    if (angle & 0x8000) result = -result;
    std::uint32_t bits;
    std::memcpy(&bits, &result, 4);
    return bits;
}

TEST(MathsLeavesRun, NativeLeavesLeaveTheResultsOfTheGamesRoutinesAndTheCameraSitesTheirPreciseSine) {
    test_support::TempFolder native_folder, guest_folder;
    const MathsRun native = run_maths(native_folder, "1");
    ASSERT_EQ(native.exit.exit_code, 0) << native.exit.stdout_text << native.exit.stderr_text;
    const MathsRun guest = run_maths(guest_folder, "0");
    ASSERT_EQ(guest.exit.exit_code, 0) << guest.exit.stdout_text << guest.exit.stderr_text;

    const std::vector<std::uint64_t> leaves = native_leaf_calls(native);
    EXPECT_GT(leaves[0], 0u) << "arctan leaves\n" << native.trace;
    EXPECT_GT(leaves[1], 0u) << "sine and cosine leaves";
    EXPECT_GT(leaves[2], 0u) << "diff-angle leaves";
    EXPECT_EQ(native_leaf_calls(guest), (std::vector<std::uint64_t>{0, 0, 0})) << "the leaves off: no native work";

    const std::vector<std::uint32_t> block = results_block(native);
    EXPECT_EQ(block, results_block(guest)) << "the same results either way";

    // The camera angles: three for the first record, three for the second; sine, then cosine.
    const std::uint32_t angles[6] = {0x1234, 0x5678, 0x9ABC, 0xC3D5, 0x2001, 0x7FF7};
    const auto table_value = [&](std::uint32_t a) {
        const std::uint32_t index = (a & 0x4000) ? 1023 - ((a >> 4) & 0x3FF) + ((a & 0xF) == 0 ? 1 : 0) : (a >> 4) & 0x3FF;
        const std::uint32_t word = test_support::captured_word(native.capture, sine_table + 4 * index);
        return (a & 0x8000) ? word ^ 0x8000'0000u : word;
    };
    for (std::uint32_t k = 0; k < 12; ++k) {
        const std::uint32_t angle = (angles[k / 2] + ((k & 1) ? 0x4000u : 0u)) & 0xFFFF;
        EXPECT_EQ(block[k], interpolated(native, angle)) << "camera site " << k << " with the camera value";
        EXPECT_NE(block[k], table_value(angle)) << "interpolated, not the table's, at site " << k;
        EXPECT_EQ(block[12 + k], table_value(angle)) << "another a2 keeps the table value at site " << k;
    }
    EXPECT_EQ(block[24 + 5], test_support::captured_word(native.capture, sine_table + 4 * 1024)) << "Sinf(0x4000)";
    EXPECT_EQ(block[56 + 10], 0u) << "Arctanf(0, 0)";
    EXPECT_EQ(block[72], 0xFFFF'8000u) << "mathDiffAngle(0, 0x8000)";
    EXPECT_EQ(block[73], 0x8000u) << "mathDiffAngle(0x8000, 0)";
}

}  // namespace
}  // namespace zvk::boot::native
