// The draw transform history over hand-made draw lists: continuity, duplicate keys, the outlier
// pass of unchanged objects, screen stability, carried matrices and the index's growth.

#include "graphics/draw_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zvk::graphics {
namespace {

// Feeds small hand-made draw lists to the history and compares the resulting transforms and reject
// counters with worked values. A record builder fixes most of the key, and an update helper runs
// one frame and returns its transforms with fresh counters. The usual pattern is one update that
// fills the history and a second that asks about it, so the frame numbers and the order of the
// updates decide the result. This object key is written into the records and also indexes the
// object map, which is how a draw finds its object.
constexpr std::uint64_t object = 0x77;

// Two of these draws share a key when identity and sixth agree, since the other key words are
// fixed here. Position and matrix are data outside the key, so a test can move a draw without
// losing its match.
DrawKeyRecord draw(std::uint64_t identity, std::uint64_t sixth, std::array<float, 3> position,
                   const Kiln::Matrix& matrix = Kiln::identityMatrix()) {
    DrawKeyRecord r;
    r.identity = identity;
    r.attribute = std::uint64_t{0x8010'0000} << 32;
    r.object_key = object;
    r.tag = 1;
    r.sixth = sixth;
    r.position = position;
    r.matrix = matrix;
    r.keyed = 1;
    return r;
}

struct Outcome {
    std::vector<PreviousTransform> out;
    SemanticRejectCounterMap counters;
};

// The inputs are taken by value and their counters pointed at the local result, so counting starts
// from empty on each call and counters set by a caller are replaced. Continuity is passed as true,
// which leaves the frame number to break it.
Outcome update(DrawTransformHistory& h, const std::vector<DrawKeyRecord>& draws, std::uint64_t frame,
           DrawHistoryInputs inputs = {}, bool run = true) {
    Outcome r;
    inputs.counters = &r.counters;
    update_draw_transform_history(h, draws, frame, run, true, r.out, inputs);
    return r;
}

TEST(DrawTransformHistory, WithTheRunFlagOffEveryOutputIsTheDefaultAndTheHistoryStays) {
    DrawTransformHistory h;
    update(h, {draw(1, 0, {1, 0, 0})}, 10);
    const Outcome off = update(h, {draw(1, 0, {1.1f, 0, 0})}, 11, {}, false);
    ASSERT_EQ(off.out.size(), 1u);
    EXPECT_EQ(off.out[0].has_previous, 0);
    EXPECT_EQ(off.out[0].extra, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_TRUE(off.counters.empty());
    EXPECT_EQ(h.last_frame, 10u);
    // Frame 12 is two past frame 10, so the match still holds. Had the skipped frame been stored,
    // the previous x would be 1.1 and not 1.
    const Outcome later = update(h, {draw(1, 0, {1.2f, 0, 0})}, 12);
    ASSERT_EQ(later.out[0].has_previous, 1) << "the history of frame 10 is still there";
    EXPECT_EQ(later.out[0].position, (std::array<float, 3>{1, 0, 0}));
}

TEST(DrawTransformHistory, ContinuityHoldsForSixFramesOnly) {
    struct Case {
        std::uint64_t frame;
        bool previous;
    };
    // The history stands at frame 10. Gaps of 1 and 6 continue it; a gap of 7 does not, and
    // neither does the same frame number again.
    for (const Case t : {Case{11, true}, Case{16, true}, Case{17, false}, Case{10, false}}) {
        SCOPED_TRACE(t.frame);
        DrawTransformHistory h;
        update(h, {draw(1, 0, {0, 0, 0}), draw(2, 0, {0, 0, 0}), draw(3, 0, {0, 0, 0})}, 10);
        // Identity 2 brings a second key, with sixth 1, that frame 10 did not have. Its first draw
        // has an entry of its own and is still refused, while identities 1 and 3 are not affected.
        const Outcome r = update(h,
                                 {draw(1, 0, {0.1f, 0, 0}), draw(2, 0, {0.1f, 0, 0}), draw(2, 1, {0, 0, 0}),
                                  draw(3, 0, {0, 0, 0})},
                                 t.frame);
        EXPECT_EQ(r.out[0].has_previous, t.previous ? 1 : 0);
        EXPECT_EQ(r.out[3].has_previous, t.previous ? 1 : 0);
        EXPECT_EQ(r.out[1].has_previous, 0) << "an identity with a new key moves with none of its draws";
        EXPECT_EQ(r.out[2].has_previous, 0);
        EXPECT_EQ(r.counters.at(1).c[1], t.previous ? 0u : 1u);
        EXPECT_EQ(r.counters.at(2).c[1], t.previous ? 0u : 2u) << "every draw of the identity";
        // The missing key is counted whether or not continuity holds, so c3 is 1 in all four
        // cases.
        EXPECT_EQ(r.counters.at(2).c[3], 1u);
    }
}

TEST(DrawTransformHistory, TwoDrawsOfOneKeyShareEqualDataAndClearTheirIdentityOtherwise) {
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same);
        DrawTransformHistory h;
        update(h, {draw(1, 0, {0, 0, 0}), draw(1, 1, {0, 0, 0}), draw(2, 0, {0, 0, 0})}, 1);
        // The third draw repeats the key of the first. With x 0.1 in both, the two share one
        // match. With 0.1 against 0.2 the key no longer names one state, and the whole identity
        // loses its match, including the draw with sixth 1 that has no duplicate.
        const Outcome r = update(h,
                             {draw(1, 0, {0.1f, 0, 0}), draw(1, 1, {0, 0, 0}), draw(1, 0, {same ? 0.1f : 0.2f, 0, 0}),
                              draw(2, 0, {0, 0, 0})},
                             2);
        for (const std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(r.out[i].has_previous, same ? 1 : 0) << i;
        EXPECT_EQ(r.out[2].position, same ? r.out[0].position : (std::array<float, 3>{}));
        EXPECT_EQ(r.out[3].has_previous, 1) << "another identity keeps its match";
        // The clash is counted once, not for each of the three draws it clears.
        EXPECT_EQ(r.counters.at(1).c[2], same ? 0u : 1u);
        // Next frame the cleared identity's entries are not found, even with equal data.
        const Outcome next = update(h, {draw(1, 1, {0, 0, 0}), draw(2, 0, {0, 0, 0})}, 3);
        EXPECT_EQ(next.out[0].has_previous, same ? 1 : 0);
        EXPECT_EQ(next.counters.at(1).c[3], same ? 0u : 1u);
        EXPECT_EQ(next.out[1].has_previous, 1);
    }
}

/// Inputs of an unchanged object (same word, same camera in both frames).
struct UnchangedObject {
    ObjectTransforms objects;
    UnchangedObject() {
        ObjectTransform t;
        t.object_word = 0x1234;
        t.camera = {{Kiln::identityMatrix(), Kiln::identityMatrix(), Kiln::identityMatrix()}};
        t.matrix = Kiln::identityMatrix();
        // Stored under the key that the record builder writes as object_key; under another key the
        // draws would not find their object.
        objects[object] = t;
    }
    // The result points into this object, so the object has to outlive the update that reads it.
    DrawHistoryInputs inputs(const MoveThresholds* thresholds = nullptr) const {
        DrawHistoryInputs in;
        in.object_transforms = &objects;
        in.thresholds = thresholds;
        return in;
    }
};

TEST(DrawTransformHistory, AnUnchangedObjectsFarMovePassesWhenItsIdentityMovedLittle) {
    struct Case {
        const char* name;
        float spread;            // the previous frame's x of the last three draws
        std::vector<float> moves;  // each draw's move along y
        float threshold;         // the object's own move, NaN: none
        bool accepted;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Sorted, the moves 1, 1, 1, 200 have the median 1 and the moves 1, 150, 150, 200 the median
    // 150. At median 1 the box decides: 500 wide accepts the move of 200, 5 wide does not. At
    // median 150 the wide box is not enough. An object's own move of 100 then lets the identity
    // pass, while 129 lies past the limit of 128 and does not.
    for (const Case& t : {Case{"a wide box", 500, {1, 1, 1, 200}, none, true},
                          Case{"a narrow box", 5, {1, 1, 1, 200}, none, false},
                          Case{"a far median", 500, {150, 150, 1, 200}, none, false},
                          Case{"a far median the object's threshold allows", 500, {150, 150, 1, 200}, 100, true},
                          Case{"a threshold past 128", 500, {150, 150, 1, 200}, 129, false}}) {
        SCOPED_TRACE(t.name);
        const UnchangedObject o;
        MoveThresholds thresholds;
        // NaN means no entry and needs isnan, because NaN compares unequal even to itself. The
        // address is the upper half of the attribute word that the record builder writes.
        if (!std::isnan(t.threshold)) thresholds[0x8010'0000] = t.threshold;
        DrawTransformHistory h;
        std::vector<DrawKeyRecord> before, after;
        for (std::size_t i = 0; i < t.moves.size(); ++i) {
            // A spread of 500 puts the four draws at x 0, 166.7, 333.3 and 500. The x stays the
            // same in both frames, so the distance of a draw is its move along y.
            const float x = i == 0 ? 0.0f : t.spread * static_cast<float>(i) / 3.0f;
            before.push_back(draw(5, i, {x, 0, 0}));
            after.push_back(draw(5, i, {x, t.moves[i], 0}));
        }
        // Both updates pass the objects, because an object counts as unchanged by comparison with
        // the word and camera stored from the frame before.
        update(h, before, 1, o.inputs(&thresholds));
        const Outcome r = update(h, after, 2, o.inputs(&thresholds));
        for (std::size_t i = 0; i < r.out.size(); ++i) {
            EXPECT_EQ(r.out[i].has_previous, t.accepted ? 1 : 0) << "all draws of the identity or none: " << i;
            if (t.accepted) {
                EXPECT_EQ(r.out[i].position, before[i].position);
            }
        }
        const SemanticRejectCounters& k = r.counters.at(5);
        if (t.accepted) {
            EXPECT_EQ(k.c[5], t.moves.size());
            EXPECT_EQ(k.c[4], 0u);
        } else {
            EXPECT_GE(k.c[4], 1u);
            EXPECT_EQ(k.c[8], 200u) << "the largest rejected move";
        }
    }
}

TEST(DrawTransformHistory, ScreenStabilityBehindTheEyeAndOnScreen) {
    struct Case {
        const char* name;
        float previous_w, current_w, current_x;
        bool stable;
    };
    // The previous x is 0, so current_x is the move itself: 0.35 is tolerated and 0.5 is not. The
    // depth may double from 1 to 2, but 2.5 is too far.
    for (const Case& t : {Case{"behind the eye twice", -1.0f, 0.0005f, 0.0f, true},
                          Case{"behind, then in front", -1.0f, 1.0f, 0.0f, false},
                          Case{"in front, then behind", 1.0f, 0.001f, 0.0f, false},
                          Case{"a small move", 1.0f, 1.0f, 0.35f, true},
                          Case{"a large move", 1.0f, 1.0f, 0.5f, false},
                          Case{"twice as far", 1.0f, 2.0f, 0.0f, true},
                          Case{"past twice as far", 1.0f, 2.5f, 0.0f, false},
                          Case{"not finite", 1.0f, std::numeric_limits<float>::infinity(), 0.0f, false}}) {
        SCOPED_TRACE(t.name);
        // w is the translation row's fourth lane: the position (0, 0, 0) projects to it.
        Kiln::Matrix a = Kiln::identityMatrix(), b = Kiln::identityMatrix();
        a[3][3] = t.previous_w;
        b[3][3] = t.current_w;
        // Multiplied by w so that the perspective division gives current_x back. In the infinite
        // case 0 times infinity is NaN, so x is not finite either.
        b[3][0] = t.current_x * t.current_w;
        EXPECT_EQ(screen_position_stable(draw(1, 0, {0, 0, 0}, a), draw(1, 0, {0, 0, 0}, b)), t.stable);
    }
}

TEST(DrawTransformHistory, AnUnchangedObjectWithoutHistoryIsCarried) {
    const UnchangedObject o;
    DrawTransformHistory h;
    ObjectTransforms earlier = o.objects;
    earlier[object].matrix[3][0] = 4.0f;  // where the slot's matrix stood
    DrawHistoryInputs first;
    first.object_transforms = &earlier;
    // An empty draw list still stores the object transforms, which leaves a history that knows the
    // object but has no draw entry.
    update(h, {}, 1, first);
    // The object's word and camera agree with frame 1 although its matrix went from x 4 to x 0, so
    // the matrix does not have to match for the object to count as unchanged.
    const Outcome r = update(h, {draw(9, 0, {3, 2, 1})}, 2, o.inputs());
    const PreviousTransform& t = r.out[0];
    EXPECT_EQ(t.matrix_carried, 1);
    EXPECT_EQ(t.has_previous, 0);
    EXPECT_EQ(t.position, (std::array<float, 3>{3, 2, 1})) << "its own position";
    EXPECT_EQ(t.matrix, earlier[object].matrix) << "the object's previous matrix";
    EXPECT_EQ(t.extra, (std::array<float, 4>{0, 0, 0, 1}));
    // Carrying the matrix does not hide the failed lookup, which is still counted.
    EXPECT_EQ(r.counters.at(9).c[3], 1u);

    // Without the objects nothing is carried.
    DrawTransformHistory bare;
    update(bare, {}, 1);
    EXPECT_EQ(update(bare, {draw(9, 0, {3, 2, 1})}, 2).out[0].matrix_carried, 0);
}

TEST(HistoryTable, TheIndexIsAtLeastTwiceTheEntriesAndNeverShrinks) {
    struct Case {
        std::uint64_t entries;
        std::size_t slots;
    };
    HistoryTable table;
    // One table runs through the cases in this order. 8 entries need 16 slots, 9 need 18 and round
    // up to 32, 2 keep the 32 already there, and 100 need 200 and round up to 256.
    for (const Case t : {Case{0, 16}, Case{8, 16}, Case{9, 32}, Case{2, 32}, Case{100, 256}}) {
        reset_history_table(table, t.entries);
        EXPECT_EQ(table.index.size(), t.slots) << t.entries;
        for (std::uint64_t i = 0; i < t.entries; ++i) {
            const auto [entry, inserted] = insert_history_entry(table, draw(1, i, {0, 0, 0}), i);
            ASSERT_TRUE(inserted);
            EXPECT_EQ(entry->index, i);
        }
        EXPECT_EQ(table.index.size(), t.slots) << "the reserved entries fit";
        if (t.entries > 0) {
            // The other position makes no difference, since it is not part of the key, and the
            // existing entry is returned.
            EXPECT_FALSE(insert_history_entry(table, draw(1, 0, {5, 5, 5}), 99).second) << "the key is there";
            EXPECT_NE(find_keyed_history_entry(table, draw(1, t.entries - 1, {0, 0, 0})), nullptr);
        }
        EXPECT_EQ(find_keyed_history_entry(table, draw(2, 0, {0, 0, 0})), nullptr);
    }
    DrawKeyRecord unkeyed = draw(3, 0, {0, 0, 0});
    unkeyed.keyed = 0;
    insert_history_entry(table, unkeyed, 0);
    EXPECT_EQ(find_keyed_history_entry(table, unkeyed), nullptr) << "present but not keyed";
    // 2^62 is one past the largest count allowed. The index keeps its 256 slots, so the throw
    // comes before it is resized.
    EXPECT_THROW(reset_history_table(table, std::uint64_t{1} << 62), std::length_error);
    EXPECT_EQ(table.index.size(), 256u);
}

TEST(DrawTransformHistory, CamerasAreSimilarUnderASmallUniformZoom) {
    CameraRecord a{{Kiln::identityMatrix(), Kiln::identityMatrix(), Kiln::identityMatrix()}};
    CameraRecord b = a;
    // Matrix 2 is the projection and these two diagonal terms are its zoom, here 1.9 % in both
    // directions.
    b.matrices[2][0][0] = b.matrices[2][1][1] = 1.019f;
    EXPECT_TRUE(camera_records_similar(a, b));
    b.matrices[2][1][1] = 1.018f;
    EXPECT_FALSE(camera_records_similar(a, b)) << "not uniform";
    b = a;
    b.matrices[2][0][0] = b.matrices[2][1][1] = 1.03f;
    EXPECT_FALSE(camera_records_similar(a, b)) << "past 2 %";
    b = a;
    // Row 3 of matrix 1 holds the translation. The limit lies between the 127 accepted here and
    // the 129 refused below.
    b.matrices[1][3][0] = 127.0f;  // the eye moved 127 units
    EXPECT_TRUE(camera_records_similar(a, b));
    b.matrices[1][3][0] = 129.0f;
    EXPECT_FALSE(camera_records_similar(a, b));
}

}  // namespace
}  // namespace zvk::graphics
