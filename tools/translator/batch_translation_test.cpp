/*
 * Runs translated guest routines against a recording timing hook and checks that registers and
 * memory end as the guest would leave them and that instructions are accounted once, in program
 * order. A test sets the hook's answers, puts arguments into guest registers or memory, calls a
 * routine, then reads the events back from a recorder shared by all tests. A refused block is
 * accounted by single steps instead, so the accounted addresses must match whichever answer was
 * given. The LoopIterations tests run no guest code: they compare a computed iteration count with
 * a branch-by-branch reference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest_programs/guest_fixtures.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/recording_timing.h"
#include "tools/translator/support/translated_code.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

// Both have bit 31 set, so a register holds them sign-extended: sx(data) is 0xFFFF'FFFF'8010'0000,
// while the rdram helpers take the plain 32-bit address.
constexpr std::uint32_t data = 0x8010'0000, out = 0x8010'0100;

std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

// Addresses of consecutive instructions, four bytes apart: pcs(0x1000, 3) gives 0x1000, 0x1004,
// 0x1008.
std::vector<std::uint32_t> pcs(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < count; ++i) v.push_back(first + 4 * i);
    return v;
}
void append(std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

class BatchTranslation : public ::testing::Test {
protected:
    // The recorder outlives the fixture, which is built anew for each test, so events of the test
    // before have to go first.
    void SetUp() override { recording_timing().reset(); }
    /// Both hook answers: every instruction is accounted once, in program order, either way.
    void answer(int value) {
        recording_timing().reset();
        recording_timing().integer_block_answer = value;
        recording_timing().cached_block_answer = value;
    }
    // Memory and registers carry over from one round to the next within a test. Only the recorder
    // is reset by answer(), which is why each round sets its inputs again.
    GuestHarness guest{program::program_sections()};
};

TEST_F(BatchTranslation, EightIntegerInstructionsGoToTheIntegerHook) {
    for (int accepted : {0, 1}) {
        answer(accepted);
        guest.ctx().gpr[4] = 7;
        guest.ctx().gpr[5] = 3;
        guest.call(sym::hook_alu);
        // The sum wraps in 64 bits: 36 plus 0xFFFF'FFFF'FFFF'FFFC is 32.
        EXPECT_EQ(guest.ctx().gpr[2], 8u + 28 + sx(static_cast<std::uint32_t>(-4)) + 0) << accepted;
        EXPECT_EQ(guest.ctx().gpr[3], 4u + 7);
        const auto batches = recording_timing().batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].call, TimingCall::integer_block);
        EXPECT_EQ(batches[0].pc, sym::hook_alu);
        EXPECT_EQ(batches[0].count, 8u);
        EXPECT_EQ(batches[0].word, guest.word(sym::hook_alu + 28)) << "the word of the block's last instruction";
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::hook_alu, 11));
        // Accepted, the block's eight instructions count as one batch and three steps remain.
        // Refused, the batch is still recorded as an offer, and the same eight are stepped one by
        // one: 8 + 3 = 11.
        EXPECT_EQ(recording_timing().steps().size(), accepted ? 3u : 11u);
    }
}

TEST_F(BatchTranslation, BlockWithExtraCyclesGoesToTheCachedHookWithoutAccesses) {
    for (int accepted : {0, 1}) {
        answer(accepted);
        guest.ctx().gpr[4] = 0xFFFF;
        guest.ctx().gpr[5] = 0xFFFF;
        guest.call(sym::hook_mult);
        // 0xFFFF * 0xFFFF is 0xFFFE'0001. Bit 31 is set, so reading the low word back fills the
        // upper half with ones before 1 is added.
        EXPECT_EQ(guest.ctx().gpr[2], 0xFFFF'FFFF'FFFE'0002ull) << "sign-extended low word, plus 1";
        const auto batches = recording_timing().batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].call, TimingCall::cached_block);
        EXPECT_EQ(batches[0].count, 5u);
        EXPECT_EQ(batches[0].extra_cycles, 4u) << "MULTU";
        EXPECT_EQ(batches[0].has_fpu, 0);
        EXPECT_TRUE(batches[0].addresses.empty());
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::hook_mult, 7));
    }
}

TEST_F(BatchTranslation, CachedHookReceivesEveryAccessInOrder) {
    for (int accepted : {0, 1}) {
        answer(accepted);
        // Guest memory is big-endian, so byte 3 of this word is 0x44. The halfword 0xFFFE is read
        // as -2, which makes the result 0x1122'3342 + 0x44 = 0x1122'3386.
        execution::store_u32(guest.rdram(), data, 0x1122'3344u);
        execution::store_u16(guest.rdram(), data + 6, 0xFFFEu);
        execution::store_u64(guest.rdram(), data + 8, 0x0102'0304'0506'0708ull);
        guest.ctx().gpr[4] = sx(data);
        guest.ctx().gpr[5] = sx(out);
        guest.call(sym::hook_access);
        EXPECT_EQ(guest.ctx().gpr[2], 0x1122'3342u + 0x44) << "word - 2 + byte 3";
        EXPECT_EQ(guest.word(out), 0x1122'3342u);
        EXPECT_EQ(execution::load_u8(guest.rdram(), out + 5), 0x44u);
        EXPECT_EQ(guest.doubleword(out + 8), 0x0102'0304'0506'0708ull);
        const auto batches = recording_timing().batches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].call, TimingCall::cached_block);
        EXPECT_EQ(batches[0].count, 8u);
        EXPECT_EQ(batches[0].word, guest.word(sym::hook_access + 28));
        EXPECT_EQ(batches[0].addresses, (std::vector<std::uint64_t>{sx(data), sx(data + 6), sx(out), sx(out + 5), sx(data + 3),
                                                                    sx(data + 8), sx(out + 8)}));
        // One descriptor per address above, in the same order. The low digit matches the access
        // size in bytes and 0x10 is present on the stores: the word stored at out is 0x14, the
        // byte stored at out + 5 is 0x11, the byte loaded from data + 3 is 0x01.
        EXPECT_EQ(batches[0].descriptors, (std::vector<std::uint32_t>{0x04, 0x02, 0x14, 0x11, 0x01, 0x08, 0x18}));
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::hook_access, 10));
        // Clears the stored word so that the second round cannot pass on what the first one left
        // behind.
        execution::store_u32(guest.rdram(), out, 0);
    }
}

// A block hands over all its addresses in one call, worked out from the registers as the block
// starts. An access whose base changes on the way has to open a new block: here the second one
// starts four instructions in, at hook_cut + 16, and reports data + 8. The loaded words 40 and 2
// add up to 42 only if both accesses used the right base.
TEST_F(BatchTranslation, RunIsCutWhereAnAccessBaseMoves) {
    for (int accepted : {0, 1}) {
        answer(accepted);
        execution::store_u32(guest.rdram(), data, 40);
        execution::store_u32(guest.rdram(), data + 8, 2);
        guest.ctx().gpr[4] = sx(data);
        guest.call(sym::hook_cut);
        EXPECT_EQ(guest.ctx().gpr[2], 42u);
        EXPECT_EQ(guest.ctx().gpr[3], 5u);
        const auto batches = recording_timing().batches();
        ASSERT_EQ(batches.size(), 2u);
        EXPECT_EQ(batches[0].pc, sym::hook_cut);
        EXPECT_EQ(batches[0].addresses, std::vector<std::uint64_t>{sx(data)});
        EXPECT_EQ(batches[1].pc, sym::hook_cut + 16);
        EXPECT_EQ(batches[1].addresses, std::vector<std::uint64_t>{sx(data + 8)}) << "the base as the second block starts";
        EXPECT_EQ(recording_timing().accounted_pcs(), pcs(sym::hook_cut, 10));
    }
}

// One loop shape and what the hook should be told about it. Of the iterations run, the last ends
// with its branch not taken, so wanted is iterations - 1 in each case. a1 and a2 go to registers 5
// and 6; register 4 always starts at data.
struct LoopCase {
    const char* name;
    std::uint32_t function;
    std::uint32_t prologue, body, iterations;   // instructions before the head; body length; iterations run
    std::uint64_t a1, a2;
    std::uint64_t wanted;                        // at the first ask
    std::uint32_t descriptor;
    std::uint32_t stride;
};

TEST_F(BatchTranslation, LoopShapesAskForTheIterationsCertainToBeTaken) {
    const LoopCase cases[] = {
        {"base compared with its end", sym::loop_to_end, 1, 6, 6, sx(data + 24), 0, 5, 0x04, 4},
        {"SLT counting up", sym::loop_fill, 1, 6, 5, 5, 0xAB, 4, 0x11, 1},
        {"SLTIU tested before the delay-slot step", sym::loop_halves, 1, 6, 5, 0, 0, 4, 0x02, 2},
        {"BEQ on SLT counting down", sym::loop_down, 1, 7, 5, 7, 3, 4, 0x01, 1},
        {"BGEZ stepping by -2", sym::loop_bgez, 0, 6, 3, 5, 0x77, 2, 0x14, 4},
    };
    for (const LoopCase& c : cases) {
        for (int accepted : {0, 1}) {
            answer(accepted);
            for (std::uint32_t i = 0; i < 8; ++i) execution::store_u32(guest.rdram(), data + 4 * i, 0x0101'0101u * (i + 1));
            // One grant of two iterations, so a run mixes granted iterations with ones accounted
            // by steps.
            recording_timing().loop_grants = {2};
            guest.ctx().gpr[4] = sx(data);
            guest.ctx().gpr[5] = c.a1;
            guest.ctx().gpr[6] = c.a2;
            guest.call(c.function);
            // The whole run as the guest executes it: prologue, the body once per iteration, then
            // the two instructions after the loop. For the first case that is 1 + 6 * 6 + 2 = 39
            // addresses, however many of them were granted.
            std::vector<std::uint32_t> expected = pcs(c.function, c.prologue);
            const std::uint32_t head = c.function + 4 * c.prologue;
            for (std::uint32_t i = 0; i < c.iterations; ++i) append(expected, pcs(head, c.body));
            append(expected, pcs(head + 4 * c.body, 2));
            EXPECT_EQ(recording_timing().accounted_pcs(), expected) << c.name;
            std::vector<TimingEvent> loops;
            for (const TimingEvent& e : recording_timing().batches())
                if (e.call == TimingCall::loop) loops.push_back(e);
            // With wanted at 5 the asks are for 5, then 3 after the two granted iterations, then 2
            // and 1: four asks. With wanted at 2 the grant uses up everything and there is one
            // ask, hence the size check before loops[1] is read.
            ASSERT_EQ(loops.size(), c.wanted - 1) << c.name << ": asks at wanted, then after each further iteration";
            EXPECT_EQ(loops[0].wanted, c.wanted) << c.name;
            EXPECT_EQ(loops[0].accepted, 2u);
            EXPECT_EQ(loops[0].pc, head);
            EXPECT_EQ(loops[0].count, c.body);
            EXPECT_EQ(loops[0].word, guest.word(head + 4 * c.body - 4));
            EXPECT_EQ(loops[0].base, sx(data));
            EXPECT_EQ(loops[0].stride, c.stride);
            EXPECT_EQ(loops[0].descriptors, std::vector<std::uint32_t>{c.descriptor});
            if (loops.size() > 1) {
                EXPECT_EQ(loops[1].wanted, c.wanted - 2) << c.name;
                EXPECT_EQ(loops[1].base, sx(data + 2 * c.stride));
            }
            EXPECT_EQ(guest.ctx().gpr[4], sx(data + c.iterations * c.stride)) << c.name;
        }
    }
}

TEST_F(BatchTranslation, GrantedLoopIterationsComputeWhatTheGuestWould) {
    recording_timing().loop_grants = {3};
    // Each word is a different power of two, so a word skipped or added twice would show in the
    // sum: 1 + 2 + 4 + 8 + 16 + 32 = 63.
    for (std::uint32_t i = 0; i < 6; ++i) execution::store_u32(guest.rdram(), data + 4 * i, 1u << i);
    EXPECT_EQ(guest.call(sym::loop_to_end, sx(data), sx(data + 24)), 63u);

    recording_timing().loop_grants = {3};
    EXPECT_EQ(guest.call(sym::loop_fill, sx(out), 5, 0xAB), 5u);
    // The sixth byte has to stay zero: a granted run must not store past the end of the loop.
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(execution::load_u8(guest.rdram(), out + i), i < 5 ? 0xABu : 0u) << i;

    recording_timing().loop_grants = {3};
    // The fourth halfword is 0x8000, so the sum is 0x1'0000 only if loads zero-extend; with sign
    // extension it would come out as 0. The sixth halfword lies past the end and must not be
    // added.
    for (std::uint32_t i = 0; i < 6; ++i) execution::store_u16(guest.rdram(), data + 2 * i, static_cast<std::uint16_t>(0x1000u << (i % 4)));
    EXPECT_EQ(guest.call(sym::loop_halves, sx(data), 0), 0x1000u + 0x2000 + 0x4000 + 0x8000 + 0x1000);
    EXPECT_EQ(guest.ctx().gpr[5], 15u);

    recording_timing().loop_grants = {3};
    for (std::uint32_t i = 0; i < 6; ++i) execution::store_u8(guest.rdram(), data + i, static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(guest.call(sym::loop_down, sx(data), 7, 3), 1u + 2 + 3 + 4 + 5);
    EXPECT_EQ(guest.ctx().gpr[5], 2u);

    recording_timing().loop_grants = {2};
    // The counter is stepped before it is tested: 5 becomes 3, 1, then -1, which ends the loop
    // after three stores. The pointer thus ends 12 bytes on, and the fourth word stays zero.
    EXPECT_EQ(guest.call(sym::loop_bgez, sx(out + 16), 5, 0x77), sx(out + 28));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(guest.word(out + 16 + 4 * i), i < 3 ? 0x77u : 0u) << i;
    EXPECT_EQ(guest.ctx().gpr[5], sx(static_cast<std::uint32_t>(-1)));
}

TEST_F(BatchTranslation, LoopsOutsideTheTakenShapesNeverAskTheLoopHook) {
    for (std::uint32_t i = 0; i < 4; ++i) execution::store_u32(guest.rdram(), data + 4 * i, i + 1);
    // Grants are on offer, so a loop wrongly put to the hook would be recorded and repeated.
    recording_timing().loop_grants = {2, 2, 2};
    EXPECT_EQ(guest.call(sym::loop_mult, sx(data), 4), 1u + 4 + 9 + 16);
    EXPECT_EQ(guest.call(sym::loop_moving_bound, sx(data), 6, 0), 3u);
    for (const TimingEvent& e : recording_timing().events) EXPECT_NE(e.call, TimingCall::loop);
    // Both calls share one record, so the expected addresses follow call order: 1 + 4 * 8 + 2 for
    // the first loop and 3 * 6 + 2 for the second, 55 in all.
    std::vector<std::uint32_t> expected = pcs(sym::loop_mult, 1);
    for (int i = 0; i < 4; ++i) append(expected, pcs(sym::loop_mult + 4, 8));
    append(expected, pcs(sym::loop_mult + 36, 2));
    for (int i = 0; i < 3; ++i) append(expected, pcs(sym::loop_moving_bound, 6));
    append(expected, pcs(sym::loop_moving_bound + 24, 2));
    EXPECT_EQ(recording_timing().accounted_pcs(), expected);
}

/// The session's timing record for the poll tests: the poll form reads its fast-path count.
class PublishedState {
public:
    // Publishes the address of a member, so the object has to stay alive and in place for as long
    // as guest code runs. The destructor withdraws the pointer before the record goes away.
    PublishedState() { session_timing_pointer = &m_state; }
    ~PublishedState() { session_timing_pointer = nullptr; }
    // A copy's destructor would clear the shared pointer while the first object is still in use.
    PublishedState(const PublishedState&) = delete;
    PublishedState& operator=(const PublishedState&) = delete;

private:
    execution::CpuTimingState m_state{};
};

TEST_F(BatchTranslation, PollLoopRepeatsAnIterationThatRanOnFastPathsAlone) {
    const PublishedState state;
    RecordingTiming& r = recording_timing();
    r.step_slices = true;
    // Steps are numbered from 0: the branch is the second instruction, so its delay slot is step
    // 2.
    r.slow_steps = {2};   // the first iteration's first delay slot went the slow way
    r.loop_grants = {7};
    // The message arrives with the event that ends the granted repeats.
    r.after_event = [this](const TimingEvent& e) {
        if (e.call == TimingCall::loop) execution::store_u32(guest.rdram(), data + 8, 0x55);
    };
    execution::store_u32(guest.rdram(), data + 8, 0);
    EXPECT_EQ(guest.call(sym::poll_word, sx(data), 0, 1), 0x55u);

    const auto batches = r.batches();
    ASSERT_EQ(batches.size(), 1u) << "asked once: after the second iteration, the first had a slow step";
    EXPECT_EQ(batches[0].call, TimingCall::loop);
    EXPECT_EQ(batches[0].pc, sym::poll_word);
    EXPECT_EQ(batches[0].count, 5u);
    EXPECT_EQ(batches[0].word, guest.word(sym::poll_word + 16));
    EXPECT_EQ(batches[0].base, sx(data));
    EXPECT_EQ(batches[0].stride, 0u) << "the same word every iteration";
    EXPECT_EQ(batches[0].wanted, 0x7FFF'FFFFu) << "as many as the deadline allows";
    // The upper half matches the polled word's offset of 8 from the base, the lower half the
    // four-byte load seen in the other tests.
    EXPECT_EQ(batches[0].descriptors, std::vector<std::uint32_t>{0x0008'0004});
    // Two iterations by steps, seven repeats, then the third finds the word and leaves.
    std::vector<std::uint32_t> expected;
    // Nine iterations of five instructions, then three up to the delay slot of the branch that
    // leaves, then two at the exit: 50 addresses.
    for (int i = 0; i < 2 + 7; ++i) append(expected, pcs(sym::poll_word, 5));
    append(expected, pcs(sym::poll_word, 3));
    append(expected, pcs(sym::poll_word + 28, 2));
    EXPECT_EQ(r.accounted_pcs(), expected);
}

// Each round changes a register, so a round is not an exact repeat of the one before and the hook
// must not be asked, even with a grant waiting.
TEST_F(BatchTranslation, WaitThatCountsItsRoundsIsNoPollLoop) {
    const PublishedState state;
    RecordingTiming& r = recording_timing();
    r.step_slices = true;
    r.loop_grants = {7};
    // The word arrives after the third round's last step.
    r.after_event = [this](const TimingEvent&) {
        // One instruction before the loop plus three rounds of five make 16 steps. The fourth
        // round is the first to see the word, so the routine returns 4.
        if (recording_timing().steps().size() == 1 + 3 * 5) execution::store_u32(guest.rdram(), data + 8, 1);
    };
    execution::store_u32(guest.rdram(), data + 8, 0);
    EXPECT_EQ(guest.call(sym::poll_counting, sx(data), 0, 1), 4u);
    EXPECT_TRUE(r.batches().empty());
}

/// The branch decisions of a loop, one by one, exactly as the guest compares: 64-bit values,
/// the counter stepped by ADDIU.
std::uint64_t taken_branches(std::uint64_t counter, std::int32_t step, std::uint64_t bound, translated::LoopTest test,
                             bool unsigned_compare, bool step_first, std::uint64_t limit) {
    using translated::LoopTest;
    std::uint64_t c = counter, taken = 0;
    // The addition wraps in 32 bits and the result is sign-extended: 0x7FFF'FFFF plus 1 becomes
    // 0xFFFF'FFFF'8000'0000. Unsigned operands keep the wrap well defined in C++.
    const auto addiu = [&] { c = sx(static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(step)); };
    for (; taken < limit; ++taken) {
        if (step_first) addiu();
        const auto sc = static_cast<std::int64_t>(c), sb = static_cast<std::int64_t>(bound);
        bool branch = false;
        switch (test) {
        case LoopTest::not_equal: branch = c != bound; break;
        case LoopTest::less: branch = unsigned_compare ? c < bound : sc < sb; break;
        case LoopTest::less_equal: branch = unsigned_compare ? c <= bound : sc <= sb; break;
        case LoopTest::greater: branch = unsigned_compare ? c > bound : sc > sb; break;
        case LoopTest::greater_equal: branch = unsigned_compare ? c >= bound : sc >= sb; break;
        }
        if (!branch) break;
        // Models a step in the delay slot: the branch has already compared the old value. Leaving
        // the loop skips this step, which does not alter the count.
        if (!step_first) addiu();
    }
    return taken;
}

TEST(LoopIterations, NeverMoreThanTheGuestTakesAndExactWithoutWrap) {
    using translated::LoopTest;
    // Small numbers, both ends of the signed 32-bit range and two nearby addresses. Every pair is
    // tried as counter and bound, so many loops wrap or run past the limit.
    const std::uint64_t values[] = {0, 1, 2, 3, 5, 6, 7, 9, 10, 16, sx(0xFFFF'FFFFu), sx(0xFFFF'FFFDu), sx(0x8000'0000u),
                                    sx(0x8000'0004u), 0x7FFF'FFFEu, 0x7FFF'FFFFu, sx(0x8010'0000u), sx(0x8010'0018u)};
    const std::int32_t steps[] = {1, -1, 2, -2, 3, -3, 4, 16, -16};
    const LoopTest tests[] = {LoopTest::not_equal, LoopTest::less, LoopTest::less_equal, LoopTest::greater,
                              LoopTest::greater_equal};
    constexpr std::uint64_t limit = 64;
    int exact = 0;
    for (std::uint64_t counter : values)
        for (std::uint64_t bound : values)
            for (std::int32_t step : steps)
                for (LoopTest test : tests)
                    for (bool uns : {false, true})
                        for (bool first : {false, true}) {
                            if (uns && test == LoopTest::not_equal) continue;
                            const std::uint64_t got = translated::loop_iterations(counter, step, bound, test, uns, first);
                            const std::uint64_t guest = taken_branches(counter, step, bound, test, uns, first, limit);
                            // Too many would account for iterations the guest never runs; too few
                            // only means more asking. A reference that stopped at 64 does not know
                            // the real count, so any answer passes then.
                            ASSERT_LE(got, guest == limit ? ~0ull : guest)
                                << counter << " " << step << " " << bound << " " << static_cast<int>(test) << uns << first;
                            if (guest < limit && got == guest) ++exact;
                            // Within the range the counter does not wrap, the count is exact.
                            const std::uint64_t c0 = static_cast<std::uint32_t>(counter) + (first ? static_cast<std::uint32_t>(step) : 0u);
                            const std::int64_t s0 = uns ? std::int64_t{static_cast<std::uint32_t>(c0)}
                                                        : std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(c0))};
                            // The value at the test that fails, without wrapping. Counter 5, step
                            // -1, bound 0, stepping first: 4 + 4 * -1 = 0, in range, so the count
                            // must be exact. From 0x7FFF'FFFF in steps of 1 with a signed compare,
                            // one taken branch already gives 0x8000'0000, above INT32_MAX, and
                            // only the upper limit applies.
                            const std::int64_t end = s0 + static_cast<std::int64_t>(guest) * step;
                            const bool no_wrap = uns ? end >= 0 && end <= 0xFFFF'FFFFll : end >= INT32_MIN && end <= INT32_MAX;
                            if (guest < limit && no_wrap) {
                                ASSERT_EQ(got, guest) << counter << " " << step << " " << bound;
                            }
                        }
    // An implementation that answered 0 every time would satisfy the upper limit, so a good number
    // of exact answers is required as well.
    EXPECT_GT(exact, 1000);
}

TEST(LoopIterations, ValuesThatAreNotSignExtendedAskForNone) {
    using translated::LoopTest;
    // The upper half is 1 although bit 31 is clear, so this is no sign-extended word. Zero means
    // no request, and the loop runs by steps.
    EXPECT_EQ(translated::loop_iterations(0x1'0000'0005ull, -1, 0, LoopTest::not_equal, false, true), 0u);
    EXPECT_EQ(translated::loop_iterations(5, -1, 0x1'0000'0000ull, LoopTest::not_equal, false, true), 0u);
    EXPECT_EQ(translated::loop_iterations(5, -1, 0, LoopTest::not_equal, false, true), 4u);
    // Tested before each step, the values 0 to 0x7FFF'FFFE all take the branch, which is
    // 0x7FFF'FFFF branches.
    EXPECT_EQ(translated::loop_iterations(0, 1, 0x7FFF'FFFFu, LoopTest::not_equal, false, false), 0x7FFF'FFFFu)
        << "capped at the hook's largest request";
}

}  // namespace
}  // namespace zvk::translator_test
