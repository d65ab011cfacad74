/*
 * Steps one record through written-out poll times and checks confirmations, progress and flags on
 * both sides of the 1,000 ms hold and the 2,500 ms prompt limit.
 */
#include "host/cutscene_skip.h"

#include <gtest/gtest.h>

namespace zvk::host {
namespace {

// It must differ from the 0 of a fresh record, so that the first poll counts as a new cutscene.
constexpr std::uint64_t scene = 0x0001'0002'8010'0000ull;

struct Poll {
    std::uint64_t now;
    bool a;
    bool b_or_start = false;
};

// Steps a record through polls over one skippable cutscene; the count of confirmations.
int confirmations(CutsceneSkipRecord& r, std::initializer_list<Poll> polls) {
    int n = 0;
    for (const Poll& p : polls) n += confirm_cutscene_skip(r, scene, true, p.a, true, p.now, p.b_or_start) ? 1 : 0;
    return n;
}

TEST(CutsceneSkip, AHeldAWholeSecondConfirmsOnceAndNineHundredNinetyNineMillisecondsDoNot) {
    CutsceneSkipRecord r;
    // The poll at 0 with A up arms the record and the press at 100 starts the hold. At 1,099 it
    // has lasted 999 ms, giving a progress of 1 + 999 = 1,000.
    EXPECT_EQ(confirmations(r, {{0, false}, {100, true}, {600, true}, {1'099, true}}), 0);
    EXPECT_EQ(cutscene_skip_progress(r, 1'099), 1'000u);
    EXPECT_EQ(confirmations(r, {{1'100, true}}), 1);
    EXPECT_EQ(cutscene_skip_progress(r, 1'100), 1'001u);
    // The last press is held for 1,100 ms, long enough by itself, but the record is already
    // confirmed.
    EXPECT_EQ(confirmations(r, {{1'200, true}, {3'000, true}, {3'100, false}, {3'200, true}, {4'300, true}}), 0)
        << "one confirmation per cutscene";
}

TEST(CutsceneSkip, AHeldFromBeforeTheCutsceneMustBeLetGoFirst) {
    CutsceneSkipRecord r;
    EXPECT_EQ(confirmations(r, {{0, true}, {500, true}, {2'000, true}}), 0);
    EXPECT_EQ(confirmations(r, {{2'100, false}, {2'200, true}, {3'200, true}}), 1);
}

TEST(CutsceneSkip, ReleasingABeforeTheSecondStartsTheHoldOver) {
    CutsceneSkipRecord r;
    // The release at 950 discards 850 ms of holding; counted from the new press at 1,000, the poll
    // at 1,999 is 1 ms short.
    EXPECT_EQ(confirmations(r, {{0, false}, {100, true}, {900, true}, {950, false}, {1'000, true}, {1'999, true}}), 0);
    EXPECT_EQ(confirmations(r, {{2'000, true}}), 1);
}

TEST(CutsceneSkip, AnyPressShowsThePromptAndItHidesAfterTwoAndAHalfSecondsWithoutInput) {
    CutsceneSkipRecord r;
    EXPECT_EQ(confirmations(r, {{0, false}, {100, false, true}}), 0);
    EXPECT_EQ(cutscene_skip_progress(r, 100), 1u);
    // The last input was at 100, so the prompt is due to hide at 2,600 and must still show at
    // 2,599.
    EXPECT_EQ(confirmations(r, {{200, false}, {2'599, false}}), 0);
    EXPECT_TRUE(r.shown);
    EXPECT_EQ(confirmations(r, {{2'600, false}}), 0);
    EXPECT_EQ(cutscene_skip_progress(r, 2'600), 0u);
}

TEST(CutsceneSkip, ANewCutsceneOrSkippingNotAllowedStartsTheRecordOver) {
    CutsceneSkipRecord r;
    EXPECT_EQ(confirmations(r, {{0, false}, {100, true}}), 0);
    // A is still down while skipping is refused, so the record starts over unarmed.
    EXPECT_FALSE(confirm_cutscene_skip(r, scene, true, true, false, 600, false));
    EXPECT_FALSE(r.holding || r.shown || r.armed);
    EXPECT_FALSE(confirm_cutscene_skip(r, scene + 1, true, false, true, 700, false));
    EXPECT_EQ(r.cutscene, scene + 1);
    EXPECT_TRUE(r.armed);
    EXPECT_FALSE(confirm_cutscene_skip(r, scene + 1, false, true, true, 800, false));
    EXPECT_FALSE(r.armed) << "no cutscene: A held there must be let go";
}

}  // namespace
}  // namespace zvk::host
