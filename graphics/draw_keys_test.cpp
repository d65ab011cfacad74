// The frame's draw keys and the worker's maps over hand-made vertex records: effect cameras and
// object transforms without ambiguous keys, the collapse of degenerate geometry, the tracer
// attachments and the collapse's clean-up of the calls.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/interpolation_worker.h"
#include "render/core/core.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

// Runs a State over 8 MiB of zeroed memory and a Context over that State. Members are initialised
// in declaration order, so words and mi must stay above state, which takes pointers to them, and
// state above context.
struct DrawKeysFixture : ::testing::Test {
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(0x800000 / 4, 0);
    std::uint32_t mi = 0;
    Kiln::WorkloadQueue queue;
    Kiln::State state{reinterpret_cast<std::uint8_t*>(words.data()), 0x800000, &mi, [] {}};
    Context context{state, true, GameHookSettings{}};
    std::shared_ptr<PresentationSceneIdentity> scene = std::make_shared<PresentationSceneIdentity>();

    DrawKeysFixture() {
        state.workloadQueue = &queue;
        context.interpolation = true;
        // The test and the context share one scene, so a tracer pushed into it later is seen
        // without another assignment.
        context.scene_identity = scene;
        context.vertex_records.reserve(64);  // the tests hold references to earlier slots
    }
    /// A keyed slot of the identity with the tag and matrix.
    VertexInterpolationRecord& slot(std::uint64_t identity, std::uint64_t tag, std::uint64_t object_key = 0) {
        VertexInterpolationRecord& r = context.vertex_records.emplace_back();
        r.header.identity = identity;
        r.header.tag = tag;
        r.header.object_key = object_key;
        r.header.matrix = Kiln::identityMatrix();
        r.header.keyed = 1;
        return r;
    }
    // Copies the headers in order, so draw_keys[i] belongs to vertex_records[i]. A slot added or a
    // header changed afterwards does not show in draw_keys until the next call.
    void keys() {
        context.draw_keys.clear();
        for (const VertexInterpolationRecord& r : context.vertex_records) context.draw_keys.push_back(r.header);
    }
};

Matrices3 matrices(float scale) {
    Matrices3 m{};
    for (Floats16& f : m) f = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
    return m;
}

// Of four identities one survives. Identity 1 names the same camera twice and keeps it, identity 2
// names two cameras with different matrices and loses both, identity 3 has a tag outside the
// effects and identity 4 is unkeyed. Letting the first or last camera win would leave identity 2
// in the map.
TEST_F(DrawKeysFixture, AnEffectCameraStaysOnceWhenEqualAndGoesWhenTwoDiffer) {
    const Matrices3 one = matrices(1.0f), two = matrices(2.0f);
    slot(1, vertex_tag::beam).camera = &one;
    slot(1, vertex_tag::beam).camera = &one;
    slot(2, vertex_tag::tracer).camera = &one;
    slot(2, vertex_tag::tracer).camera = &two;
    slot(3, vertex_tag::glass).camera = &one;  // not an effect
    VertexInterpolationRecord& unkeyed = slot(4, vertex_tag::shockwave);
    unkeyed.camera = &one;
    unkeyed.header.keyed = 0;
    keys();
    const WorkerMaps maps = build_worker_maps(context);
    ASSERT_EQ(maps.effect_cameras.size(), 1u);
    EXPECT_EQ(maps.effect_cameras.begin()->first, 1u);
    EXPECT_EQ(maps.effect_cameras.begin()->second.matrices[1], to_matrix(one[1]));
    context.interpolation = false;
    EXPECT_TRUE(build_worker_maps(context).effect_cameras.empty()) << "only with interpolation";
}

// A capture counts when its owner equals the slot's object key and explicit_second is set. The
// first two slots pass with the same capture, the third fails on the owner (11 against key 12) and
// the fourth on the flag, so one transform is left.
TEST_F(DrawKeysFixture, ObjectTransformsTakeTheirOwnersCapturesWithoutConflicts) {
    ModelMatrixCapture own, other, flagless, differing;
    own.owner = 10;
    own.viewport = 0x1'0000'0000;
    own.matrices = matrices(1.0f);
    own.explicit_second = 1;
    other = own;
    other.owner = 11;
    flagless = own;
    flagless.explicit_second = 0;
    differing = own;
    differing.viewport = 0x2'0000'0000;
    slot(1, 0, 10).capture = &own;
    slot(1, 0, 10).capture = &own;        // the same entry again
    slot(2, 0, 12).capture = &other;      // another owner's capture
    slot(3, 0, 10).capture = &flagless;   // flag clear: nothing, so no conflict either
    keys();
    WorkerMaps maps = build_worker_maps(context);
    ASSERT_EQ(maps.object_transforms.size(), 1u);
    EXPECT_EQ(maps.object_transforms.at(10).object_word, 0x1'0000'0000u);
    EXPECT_EQ(maps.object_transforms.at(10).matrix, Kiln::identityMatrix());
    // The owner fits, but the viewport word is 0x2'0000'0000 instead of 0x1'0000'0000. The
    // conflict removes key 10 altogether; neither capture wins. keys() has to run again because
    // draw_keys holds copies made before this slot existed.
    slot(4, 0, 10).capture = &differing;
    keys();
    maps = build_worker_maps(context);
    EXPECT_TRUE(maps.object_transforms.empty()) << "two entry words for one key";
}

/// Draw keys for collapse: stable, unkeyed, with an identity, at a position.
std::vector<DrawKeyRecord> stable_keys(std::size_t n) {
    std::vector<DrawKeyRecord> keys(n);
    for (DrawKeyRecord& k : keys) {
        k.identity = 7;
        k.attribute = 0x8040'0000ull << 32;
        k.stable = 1;
        k.position = {1, 2, 3};
    }
    return keys;
}

// With slot 1 unstable, triangle 0, 1, 2 stays whole and 3, 4, 5 collapses, giving 3. Index 6 lies
// past the six keys and four indices are not whole triangles; in both cases nothing collapses, not
// even the first triangle. With indices 0, 1, 2 the slots 3 to 5 belong to no triangle, yet they
// collapse too, giving 6.
TEST(CollapseDegenerateSlots, OnlyWholeDegenerateTrianglesCollapse) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        int change;  // -1 none; else the slot made unstable
        std::uint64_t collapsed;
    };
    for (const Case& t : {Case{"two degenerate triangles", {0, 1, 2, 3, 4, 5}, -1, 6},
                          Case{"one unstable corner frees its triangle", {0, 1, 2, 3, 4, 5}, 1, 3},
                          Case{"an index past the keys", {0, 1, 2, 3, 4, 6}, -1, 0},
                          Case{"not whole triangles", {0, 1, 2, 3}, -1, 0},
                          Case{"a slot no triangle uses", {0, 1, 2}, -1, 6}}) {
        SCOPED_TRACE(t.name);
        std::vector<DrawKeyRecord> keys = stable_keys(6);
        if (t.change >= 0) keys[static_cast<std::size_t>(t.change)].stable = 0;
        EXPECT_EQ(collapse_degenerate_slots(keys, t.indices), t.collapsed);
        std::uint64_t zeroed = 0;
        for (const DrawKeyRecord& k : keys) zeroed += k.identity == 0 && k.attribute == 0 ? 1 : 0;
        EXPECT_EQ(zeroed, t.collapsed);
        if (t.change == 1) {
            for (const std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(keys[i].identity, 7u) << i;
        }
    }
    std::vector<DrawKeyRecord> keys = stable_keys(3);
    keys[2].position[0] = 1.5f;  // not degenerate
    EXPECT_EQ(collapse_degenerate_slots(keys, std::vector<std::uint32_t>{0, 1, 2}), 0u);
    keys = stable_keys(3);
    for (DrawKeyRecord& k : keys) k.keyed = 1;
    EXPECT_EQ(collapse_degenerate_slots(keys, std::vector<std::uint32_t>{0, 1, 2}), 0u) << "no candidate";
    keys = stable_keys(3);
    keys[0].position[0] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(collapse_degenerate_slots(keys, std::vector<std::uint32_t>{0, 1, 2}), 0u)
        << "the infinite corner is no candidate and differs from the others";
}

// The capture belongs to a key when its zero equals the identity (0x31) and its object and control
// make up the attribute's high and low halves. The result is position plus offset: 10 + 1, 20 + 2
// and 30 + 3 give 11, 22, 33. The second slot has the same attribute under identity 0x32 and gets
// no transform.
TEST_F(DrawKeysFixture, ATracerKeyTakesItsCapturesOffsetUnlessAlreadyAnchored) {
    ObjectMatrixEntry tracer;
    tracer.zero = 0x31;
    tracer.object = 0x80500000;
    tracer.control = 0x80500100;
    tracer.dx = 1.0f;
    tracer.dy = 2.0f;
    tracer.dz = 3.0f;
    tracer.near_origin = 1;
    scene->tracers.push_back(tracer);
    VertexInterpolationRecord& r = slot(0x31, vertex_tag::tracer);
    r.header.attribute = std::uint64_t{tracer.object} << 32 | tracer.control;
    r.header.position = {10, 20, 30};
    r.header.extra = {0.5f, 0, 0, 1};
    VertexInterpolationRecord& stranger = slot(0x32, vertex_tag::tracer);
    stranger.header.attribute = r.header.attribute;
    keys();
    const AnchorTransforms anchors = build_anchor_transforms(context, true, true);
    ASSERT_EQ(anchors.size(), 1u) << "the other identity has no capture";
    const PreviousTransform& t = anchors.at(draw_key(context.draw_keys[0]));
    EXPECT_EQ(t.position, (std::array<float, 3>{11, 22, 33}));
    EXPECT_EQ(t.has_previous, 1);
    EXPECT_EQ(t.matrix_carried, 0);
    EXPECT_EQ(t.extra, r.header.extra);
    EXPECT_TRUE(build_anchor_transforms(context, true, false).empty()) << "not recent";
    EXPECT_TRUE(build_anchor_transforms(context, false, true).empty()) << "no scene";
    // The scene holds its own copy of the tracer, so the flag is cleared there and not on the
    // local variable. The offset values are still set; near_origin alone decides that they are not
    // used.
    scene->tracers[0].near_origin = 0;
    EXPECT_TRUE(build_anchor_transforms(context, true, true).empty()) << "no offset present";
}

// The entry at 0.05 must survive although the capture would place the same key at 5. Once the map
// is cleared, the same call gives 0 + 5 = 5, which shows that the capture did match and was passed
// over for the existing entry.
TEST_F(DrawKeysFixture, ATracerKeyTheAnchorPassHandledKeepsItsResult) {
    ObjectMatrixEntry tracer;
    tracer.zero = 0x31;
    tracer.near_origin = 1;
    tracer.dx = 5.0f;
    scene->tracers.push_back(tracer);
    slot(0x31, vertex_tag::tracer);
    keys();
    AnchorTransforms anchors;
    PreviousTransform anchored;
    anchored.position = {0.05f, 0, 0};
    anchored.has_previous = 1;
    anchors[draw_key(context.draw_keys[0])] = anchored;
    add_tracer_attachments(context, anchors, true, true);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors.begin()->second.position, anchored.position);
    anchors.clear();
    add_tracer_attachments(context, anchors, true, true);
    EXPECT_EQ(anchors.begin()->second.position, (std::array<float, 3>{5, 0, 0})) << "without it, the capture's offset";
}

TEST_F(DrawKeysFixture, TheCollapsedSlotsCallsAreNotInterpolated) {
    Kiln::DrawData& d = state.currentWorkload().drawData;
    // The slots form two triangles, one per call, and both have their corners on a single point.
    // The stable byte, 1 for call 0 and 0 for call 1, decides which may collapse, so the expected
    // count is 3.
    for (std::uint16_t call : {0, 0, 0, 1, 1, 1}) {
        d.worldIndices.push_back(call);
        VertexInterpolationRecord& r = slot(call == 0 ? 7 : 8, 0);
        r.header.keyed = 0;
        r.header.stable = call == 0 ? 1 : 0;
        r.header.position = {1, 2, 3};
        r.header.attribute = std::uint64_t{0x8060'0000} << 32;
    }
    d.faceIndices = {0, 1, 2, 3, 4, 5};
    const WorkloadView view{&state.currentWorkload()};
    copy_draw_keys(context, view);
    test_support::TempFolder folder;
    std::uint64_t collapsed = 0;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        collapsed = detect_collapse(context, view);
        trace.object().finish();
    }
    EXPECT_EQ(collapsed, 3u);
    // Tag, microseconds, frame, the object, 0, 0, its collapsed slots.
    const std::string text = test_support::read_file(folder.path() / "trace.tsv");
    EXPECT_NE(text.find("semantic-collapsed\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\t" + std::to_string(0x8060'0000u) + "\t0\t0\t3\t"), std::string::npos) << text;
    PresentationHistoryFrame record;
    record.callEntries.assign(2, CallHistoryEntry{});
    record.callEntries[0].interpolate = record.callEntries[1].interpolate = 1;
    apply_collapse(context, view, record, collapsed);
    EXPECT_EQ(record.callEntries[0].interpolate, 0);
    EXPECT_EQ(record.callEntries[1].interpolate, 1);
    // With the secondary list in use no key is stable, so nothing collapses.
    state.currentWorkload().secondaryMatrixAddresses.emplace(0x100, 0);
    // A fresh copy is needed, since the stable byte is settled when the keys are copied: the first
    // vertex record was set to stable 1, yet its key now reads 0.
    copy_draw_keys(context, view);
    EXPECT_EQ(context.draw_keys[0].stable, 0);
    EXPECT_EQ(detect_collapse(context, view), 0u);
}

// Slots 0 and 1 have equal key fields with the keyed byte clear, slot 2 is keyed. The pair is
// reported once, from its first slot at address 0x7000, and the keyed slot not at all. A report is
// one source line and four matrix lines, hence five lines after three calls.
TEST_F(DrawKeysFixture, AKeyWithoutItsKeyedByteIsReportedOnceWithItsModelMatrix) {
    for (int i = 0; i < 3; ++i) {
        VertexInterpolationRecord& r = slot(i < 2 ? 5 : 6, 0x1234);
        r.header.keyed = i == 2 ? 1 : 0;
        r.header.attribute = std::uint64_t{0x8070'0000} << 32 | 0x11;
        r.header.second_attribute = 0x22;
        r.binding_flags = binding_flag::w_not_one;
        r.address = 0x7000 + 10 * i;
        r.model = Kiln::identityMatrix();
    }
    keys();
    Kiln::DrawData& d = state.currentWorkload().drawData;
    d.worldIndices.assign(3, 0);
    const WorkloadView view{&state.currentWorkload()};
    test_support::TempFolder folder;
    InvalidSourceKeys seen;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        report_invalid_sources(context, view, seen, false);
        report_invalid_sources(context, view, seen, true);
        report_invalid_sources(context, view, seen, true);  // the same keys: nothing new
        trace.object().finish();
    }
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(folder.path() / "trace.tsv"));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("semantic-invalid")) continue;
        const std::size_t micros = line.find('\t');
        // Cuts out the second field, the microseconds, which differ from run to run: a line of
        // tag, time, frame and object becomes tag, frame and object and can be compared whole.
        lines.push_back(line.substr(0, micros) + line.substr(line.find('\t', micros + 1)));
    }
    // Tag, then (past the microseconds) frame, object, second attribute, tag, binding flags, 0,
    // vertex address, attribute's low half; a matrix line has the row and its two row words.
    const std::string object = std::to_string(0x8070'0000u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "semantic-invalid-source\t0\t" + object + "\t34\t4660\t4\t0\t28672\t17");
    // A matrix row is written as two 64-bit words of two floats, the first float in the high half.
    // Row 0 of the identity is 1, 0, 0, 0, and 1.0f has the bits 0x3F800000, so the words are
    // 0x3F800000 shifted up by 32, and 0.
    EXPECT_EQ(lines[1], "semantic-invalid-matrix\t0\t" + object + "\t4660\t0\t0\t0\t" +
                            std::to_string(std::uint64_t{0x3F80'0000} << 32) + "\t0");
    EXPECT_TRUE(lines[4].starts_with("semantic-invalid-matrix\t0\t" + object + "\t4660\t3\t")) << lines[4];

    InvalidSourceKeys full;
    for (std::uint64_t k = 0; k < InvalidSourceKeys::capacity; ++k) ASSERT_TRUE(full.add({k, 0, 0, 0}));
    EXPECT_FALSE(full.add({InvalidSourceKeys::capacity, 0, 0, 0})) << "the 2,049th new key";
}

}  // namespace
}  // namespace zvk::graphics
