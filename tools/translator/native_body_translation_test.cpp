/*
 * Runs a small recursive tree sum through the instrumented translation and through the linked
 * native body, and requires both to leave the same RAM, general registers, HI, LO and FCSR. Before
 * each test the fixture writes three nodes into guest RAM; a test then sets the entry registers
 * with prepare() and enters the body directly with run_native(). Further tests cover float
 * truncation, address wrapping, nested calls of the root and a zero divisor. The collision-call
 * step and the host rounding mode outlive a test, so the fixture resets both on the way in and
 * out.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cfenv>
#include <cstdint>
#include <vector>

#include "guest_programs/guest_native_body.h"
#include "runtime/execution/fast_paths.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_native_body;
namespace sym = program::symbols;

constexpr std::uint32_t root = 0x8010'0000, left = 0x8010'0040, right = 0x8010'0080;
constexpr std::uint32_t stack = 0x803F'FF00;

std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

// The five input words of a node, at offsets 0 to 16. The guest writes its results just behind
// them: the quotient value / divisor at +20, the truncated real at +24 and the weighted sum of the
// subtree at +28.
struct Node {
    std::int32_t value;
    std::uint32_t left, right;
    float real;
    std::int32_t divisor;
};

class NativeBodyTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        recording_timing().reset();
        std::fesetround(FE_TONEAREST);
        // These inputs separate truncation from rounding: -2.75 becomes -2, where rounding to
        // nearest gives -3, and 1048576.5 becomes 1048576, where rounding up gives 1048577.
        put_node(root, {7, left, right, -2.75f, 2});
        put_node(left, {-0x4000'0000, 0, 0, 2.75f, -3});
        put_node(right, {100, 0, 0, 1048576.5f, 7});
        execution::set_collision_call_step(nullptr, nullptr);
    }
    void TearDown() override {
        execution::set_collision_call_step(nullptr, nullptr);
        std::fesetround(FE_TONEAREST);
    }
    void put_node(std::uint32_t at, const Node& n) {
        const std::uint32_t words[] = {static_cast<std::uint32_t>(n.value), n.left, n.right, std::bit_cast<std::uint32_t>(n.real),
                                       static_cast<std::uint32_t>(n.divisor)};
        for (std::uint32_t i = 0; i < 5; ++i) execution::store_u32(guest.rdram(), at + 4 * i, words[i]);
    }
    void prepare(std::uint64_t a0) {
        guest.ctx().gpr[4] = a0;
        guest.ctx().gpr[29] = sx(stack);
        guest.ctx().gpr[31] = sx(0x8000'0400u);
    }
    void run_native() { execution::linked_collision_body()(guest.rdram(), &guest.ctx()); }
    std::vector<std::uint8_t> ram() const { return {guest_ram(), guest_ram() + execution::rdram_size}; }
    const std::uint8_t* guest_ram() const { return const_cast<GuestHarness&>(guest).rdram(); }

    GuestHarness guest{program::program_sections()};
};

TEST_F(NativeBodyTranslation, LeavesTheRegistersAndRamTheTranslationLeavesWithoutATimingCall) {
    const std::vector<std::uint8_t> before = ram();
    prepare(sx(root));
    guest.call(sym::tree_sum);
    const zadezo_context translated = guest.ctx();
    const std::vector<std::uint8_t> translated_ram = ram();
    ASSERT_FALSE(recording_timing().events.empty()) << "the instrumented form accounts";

    // Both RAM and context go back to the starting state. Without the RAM copy, the first run's
    // results would still be in place and the comparison would pass even if the native body stored
    // nothing.
    std::memcpy(guest.rdram(), before.data(), before.size());
    guest.ctx() = zadezo_context{};
    // Clearing the context also cleared its FPU setup, so the status bits are set again first and
    // the float register mode is then applied to that context.
    guest.ctx().status = execution::status_fr_bit | execution::status_cu1_bit;
    execution::apply_float_register_mode(guest.ctx());
    prepare(sx(root));
    recording_timing().reset();
    run_native();
    EXPECT_TRUE(recording_timing().events.empty());
    EXPECT_TRUE(recording_timing().rounding_modes.empty());
    EXPECT_EQ(ram(), translated_ram);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(guest.ctx().gpr[r], translated.gpr[r]) << "r" << r;
    EXPECT_EQ(guest.ctx().hi, translated.hi);
    EXPECT_EQ(guest.ctx().lo, translated.lo);
    EXPECT_EQ(guest.ctx().fcsr, translated.fcsr);

    // The sum of weights (left's product wraps in the low word), quotients and truncations.
    const std::uint32_t left_weight = static_cast<std::uint32_t>(-0x4000'0000) * 3u;
    // In numbers: 0xC0000000 x 3 keeps 0x40000000 in its low word, and with 21 and 300 the sum is
    // 0x40000141.
    EXPECT_EQ(guest.ctx().gpr[2], sx(21u + left_weight + 300u));
    EXPECT_EQ(guest.word(left + 28), left_weight);
    // Left's product has a nonzero high word, so zero here also shows that the right child was
    // multiplied last.
    EXPECT_EQ(guest.ctx().gpr[3], sx(0)) << "the high word of the last product, 100 x 3";
    EXPECT_EQ(guest.word(root + 20), 3u);
    EXPECT_EQ(static_cast<std::int32_t>(guest.word(left + 20)), -0x4000'0000 / -3);
    EXPECT_EQ(guest.ctx().gpr[29], sx(stack));
}

TEST_F(NativeBodyTranslation, FloatToIntegerTruncatesTowardZeroInAnyHostMode) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD}) {
        std::fesetround(mode);
        prepare(sx(root));
        run_native();
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(root + 24)), -2) << mode;
        EXPECT_EQ(static_cast<std::int32_t>(guest.word(left + 24)), 2) << mode;
        EXPECT_EQ(guest.word(right + 24), 1048576u) << mode;
        // The conversion must not leave its own rounding mode behind in the host.
        EXPECT_EQ(std::fegetround(), mode);
    }
}

TEST_F(NativeBodyTranslation, AddressesWrapAt32Bits) {
    // Bits above the low word of a base register do not reach past guest RAM.
    prepare(0x0000'0001'0000'0000ull | root);
    run_native();
    EXPECT_EQ(guest.word(root + 28), 21u + static_cast<std::uint32_t>(-0x4000'0000) * 3u + 300u);
    EXPECT_EQ(guest.word(right + 20), 14u);
}

// Counts the calls handed to the collision step. The step takes the place of the call, so it has
// to run the body itself or the child's sum would be missing.
struct Entries {
    int count = 0;
    static void step(void* data, std::uint8_t* rdram, zadezo_context* ctx) {
        ++static_cast<Entries*>(data)->count;
        execution::linked_collision_body()(rdram, ctx);
    }
};

TEST_F(NativeBodyTranslation, NestedCallsOfTheRootGoThroughCollisionCall) {
    Entries entries;
    execution::set_collision_call_step(&Entries::step, &entries);
    prepare(sx(root));
    run_native();
    // The outer entry from run_native() bypasses the step, and the children's null links cause no
    // further root calls, which leaves two.
    EXPECT_EQ(entries.count, 2) << "both children; the leaf is called directly";
    EXPECT_TRUE(guest.calls.empty()) << "no guest call through the dispatcher";
}

TEST_F(NativeBodyTranslation, DivisionByZeroEndsInTheGuestBreak) {
    put_node(right, {100, 0, 0, 1.0f, 0});
    prepare(sx(root));
    // The death test runs the statement in a child process and looks for this text in its error
    // output.
    EXPECT_DEATH(run_native(), "do_break");
}

}  // namespace
}  // namespace zvk::translator_test
