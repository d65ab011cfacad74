// The frame matcher's trace lines over a synthetic two-frame workload: their order and values,
// their switches and bounds, and that they change nothing the matcher publishes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "graphics/interpolation_worker.h"
#include "graphics/matcher_fixture.h"
#include "render/core/core.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

// Switches not named here keep their defaults, so shot matching stays off unless a test turns it
// on itself.
MatcherSwitches compare_on(bool colors = false) {
    MatcherSwitches s;
    s.compare_matching = true;
    s.color_sources = colors;
    return s;
}

/// The switches a test decides, given back at its end.
struct ScopedSwitches {
    // The member initialiser runs before the constructor body, so it reads the switches while the
    // old ones are still in force. Nested or successive scopes therefore unwind in the right
    // order.
    MatcherSwitches saved = matcher_switches();
    explicit ScopedSwitches(const MatcherSwitches& s) { set_matcher_switches(s); }
    ~ScopedSwitches() { set_matcher_switches(saved); }
};

/// A trace's lines without their microseconds column; "history-stage" lines also without their
/// stage time.
std::vector<std::string> trace_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    for (const std::string& line : test_support::lines_of(test_support::read_file(path))) {
        std::vector<std::string> fields = test_support::tab_fields(line);
        // A line with another number of columns fails the test but is skipped, so the indexing
        // below never runs past the end.
        EXPECT_EQ(fields.size(), 10u) << line;
        if (fields.size() != 10) continue;
        // Column 8 holds a measured time that differs from run to run, so a fixed word takes its
        // place and whole lines can be compared as text.
        if (fields[0] == "history-stage") fields[8] = "us";
        std::string joined = fields[0];
        // Column 1, the microseconds, is left out. Every later column therefore moves down by one:
        // a ten-column line comes back with nine, and the frame number usually stands at index 1.
        for (std::size_t i = 2; i < fields.size(); ++i) joined += "\t" + fields[i];
        lines.push_back(joined);
    }
    return lines;
}

constexpr std::array<std::uint64_t, 4> billboard_data{0x11, 0x22, 0x33, 0x44};
// The second word carries two values, 0x52 in its upper half and 0x53 in its lower. With 0x54
// after it, they appear in the rigid lines as 82, 83 and 84.
constexpr std::array<std::uint64_t, 4> rigid_key{0x51, 0x5200000053, 0x54, 0x55};

// A rigid camera whose product is not the call's transform.
const Matrices3 failing_camera = [] {
    Matrices3 m{};
    for (Floats16& f : m) f = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The first two matrices are identities, so this one alone decides the product. Its third row
    // ends in 1 and its last row is all zero, so the product cannot equal the plain translations
    // that the frame's calls use.
    m[2] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    return m;
}();

// The trace bounds and the invalid-source keys belong to the fixture, so each test starts with
// fresh counters. The context keeps plain pointers to both, so the fixture must stay in place
// while the matcher runs.
struct DiagnosticsFixture : MatcherFixture {
    std::shared_ptr<PresentationSceneIdentity> scene = std::make_shared<PresentationSceneIdentity>();
    MatcherTraceBounds bounds;
    InvalidSourceKeys invalid_sources;

    DiagnosticsFixture() {
        context.invalid_sources = &invalid_sources;
        // The first value, 0x104, comes back as 260 in the aim-sight line. The addresses 0x1000
        // and 0x2000 are the ones that the sight's vertex records are built around in frame().
        scene->sights.push_back({0x104, 0x1000, 0x2000, {7, 8, 9}});
        ObjectMatrixEntry tracer;
        // 0x77 is the 119 seen in the tracer lines.
        tracer.object = 0x77;
        tracer.position = 0x9000;  // its vertex base
        scene->tracers.push_back(tracer);
        context.scene_identity = scene;
        context.trace_bounds = &bounds;
    }

    /// A frame of a billboard, a rigid call, two shadow slots and a tracer, drawn in one
    /// perspective projection, and a large fill rectangle. `moved` shifts the calls.
    void frame(std::uint64_t number, float moved) {
        new_frame(number);
        add_pair(0x100000);
        // Calls 0 to 3 take four vertices each, so call n owns slots 4n to 4n + 3. The shift grows
        // with the call: for a `moved` of 0.01 the calls move by 0.01, 0.02, 0.03 and 0.04, so no
        // two share a transform. With 0 they all have the identity.
        for (std::uint32_t call = 0; call < 4; ++call) {
            Kiln::Matrix world = Kiln::identityMatrix();
            world[3][0] = moved * static_cast<float>(call + 1);
            add_call(world, 4, 0.25f * static_cast<float>(call));
        }
        // The aim sight: twelve corners in four triangles of its own call.
        add_call(Kiln::identityMatrix(), 12, -0.5f);
        Kiln::DrawData& d = workload().drawData;
        // Nine more indices, 19 to 27, complete the sight's twelve corners. They are appended at
        // the end of the index list, so the sight must be the last call added.
        for (std::uint32_t k = 3; k < 12; ++k) d.faceIndices.push_back(16 + k);
        // Taken after the last call, so the per-vertex arrays cover all 28 slots: sixteen for the
        // first four calls and twelve for the sight.
        const std::size_t slots = d.positions.size();
        d.velocities.assign(slots, {});
        d.texcoords.assign(slots, {});
        d.extraPerVertex.assign(slots, {});
        d.colors.assign(slots, {0x80, 0x40, 0x20, 0xFF});
        // One corner of the billboard gets another alpha, so the call's vertex colours are not
        // uniform.
        d.colors[1][3] = 0x10;
        context.vertex_records.assign(slots, {});
        for (std::size_t j = 0; j < 4; ++j) context.vertex_records[j].billboard = billboard_data;
        for (std::size_t j = 4; j < 8; ++j) {
            context.vertex_records[j].rigid_key = rigid_key;
            // The records hold only the address of the camera, which is why the matrix has static
            // storage.
            context.vertex_records[j].camera = &failing_camera;
        }
        // Only the first two of call 2's four slots become shadows. They have different identities
        // but share one object, 0x80700000, the upper half of the attribute, which prints as
        // 2154823680. Their addresses are 0x7000 + 80 and 0x7000 + 90, that is 28752 and 28762.
        for (std::size_t j = 8; j < 10; ++j) {
            IdentityHeader& h = context.vertex_records[j].header;
            h.identity = 0x7E57'0000 + j;
            h.attribute = std::uint64_t{0x8070'0000} << 32 | 0x11;
            h.tag = vertex_tag::shadow;
            h.position = {1.5f, 2.0f, 3.0f};
            context.vertex_records[j].address = static_cast<std::int32_t>(0x7000 + 10 * j);
            context.vertex_records[j].model = Kiln::identityMatrix();
        }
        // The addresses start at the tracer's vertex base, 0x9000, and go up by 10 a vertex. This
        // ties the four slots to the captured tracer; another base would break the match.
        for (std::size_t j = 12; j < 16; ++j) {
            context.vertex_records[j].header.tag = vertex_tag::tracer;
            context.vertex_records[j].address = static_cast<std::int32_t>(0x9000 + 10 * (j - 12));
        }
        for (std::uint32_t i = 0; i < 12; ++i) {
            // The twelve addresses run from 0x1000 to 0x106E, starting at the first address of the
            // sight entry in the scene, and the texture coordinate address lies just past the
            // second.
            context.vertex_records[16 + i].address = static_cast<std::int32_t>(0x1000 + 10 * i);
            context.vertex_records[16 + i].texcoord_address = 0x2004;
        }

        Kiln::FramebufferPair& pair = workload().framebufferPairs[0];
        pair.projections.resize(2);
        pair.projectionCount = 2;
        Kiln::Projection& triangles = pair.projections[0];
        triangles.reset();
        triangles.kind = 1;
        // Four draw calls stand for calls 0 to 3; the sight's call gets none of its own.
        for (std::uint32_t call = 0; call < 4; ++call) {
            Kiln::DrawCall draw;
            draw.initialize();
            draw.triangleCount = 1;
            draw.primColor = {1, 0.5f, 0, 1};
            triangles.addDrawCall(draw);
        }
        Kiln::Projection& rectangles = pair.projections[1];
        rectangles.reset();
        rectangles.kind = 3;
        Kiln::DrawCall fill;
        fill.initialize();
        // Rectangle coordinates count quarters of a pixel, hence the factor 4 for 320 x 240.
        fill.rect = {0, 0, 4 * 320, 4 * 240};
        fill.fillColor = 0x00010001;
        rectangles.addDrawCall(fill);
    }

    /// The lines of one frame's run under its own trace; `adjust` changes the frame first.
    template <class Adjust>
    std::vector<std::string> traced_frame(std::uint64_t number, Adjust adjust) {
        // The bounds and the matcher's state live in the fixture and carry over from one call of
        // this function to the next. A test that loops over cases must set the counters it checks
        // before each call.
        test_support::TempFolder folder;
        {
            diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
            frame(number, 0.0f);
            // The adjustment has to come after frame(), which assigns every vertex record anew,
            // and before the matcher reads them.
            adjust();
            prepare_interpolation(context, state, 4);
            // The trace is finished and its scope closed before the file is read, so the lines are
            // complete.
            trace.object().finish();
        }
        return trace_lines(folder.path() / "trace.tsv");
    }
    std::vector<std::string> traced_frame(std::uint64_t number) {
        return traced_frame(number, [] {});
    }

    void run_two_frames() {
        frame(20, 0.0f);
        prepare_interpolation(context, state, 4);
        // The numbers are two apart, which gives the 30 steps in the expected lines, and the shift
        // gives the second frame motion against the first.
        frame(22, 0.01f);
        prepare_interpolation(context, state, 4);
    }
};

/// The lines of one frame: its number is the first value, or the second in the colour-source
/// lines.
std::vector<std::string> lines_of_frame(const std::vector<std::string>& lines, const std::string& frame) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = test_support::tab_fields(line);
        // The size check keeps index 2 valid. "color-rect" with the fields 4 and 22 belongs to
        // frame 22 by its second value, while "color-blend" with 22 and 3 belongs to it by its
        // first. The closing "trace-end" line carries 0 and so falls out of every frame asked for.
        if (f.size() > 2 && f[f[0].starts_with("color-") && f[0] != "color-blend" && f[0] != "color-vertex" ? 2 : 1] == frame)
            out.push_back(line);
    }
    return out;
}

TEST_F(DiagnosticsFixture, TwoFramesWriteEveryStagesLinesInStageOrder) {
    const ScopedSwitches switches(compare_on(true));
    test_support::TempFolder folder;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        run_two_frames();
        trace.object().finish();
    }
    const std::vector<std::string> lines = trace_lines(folder.path() / "trace.tsv");
    ASSERT_FALSE(lines.empty());
    // The end line must come last, so a trace that is cut short or goes on after its end fails
    // here.
    EXPECT_EQ(lines.back(), "trace-end\t0\t0\t0\t0\t0\t0\t0\t0");

    // The first frame reports each shadow slot's key once, before the stages' first mark; the
    // second frame's keys are no longer new.
    const std::string object = std::to_string(0x8070'0000u), shad = std::to_string(vertex_tag::shadow);
    const std::vector<std::string> first = lines_of_frame(lines, "20");
    // Each of the two shadow slots writes one source line and four matrix rows, which makes ten
    // lines; the first stage mark is the eleventh. The assertion keeps the indices below in range.
    ASSERT_GE(first.size(), 11u);
    EXPECT_EQ(first[0], "semantic-invalid-source\t20\t" + object + "\t0\t" + shad + "\t0\t0\t28752\t17");
    // A matrix row is printed as two 64-bit values of two floats each, the first float in the
    // upper half. Row 0 of the identity is 1, 0, 0, 0, so its first value is 0x3F800000 shifted up
    // by 32 bits. Row 3 ends in 1, so there 1065353216 stands alone in the lower half of the
    // second value.
    EXPECT_EQ(first[1], "semantic-invalid-matrix\t20\t" + object + "\t" + shad + "\t0\t0\t0\t4575657221408423936\t0");
    EXPECT_EQ(first[4], "semantic-invalid-matrix\t20\t" + object + "\t" + shad + "\t3\t0\t0\t0\t1065353216");
    EXPECT_EQ(first[5], "semantic-invalid-source\t20\t" + object + "\t0\t" + shad + "\t0\t0\t28762\t17");
    EXPECT_EQ(first[10], "history-stage\t20\t1\t1\t0\t28\t0\tus\t5");

    // Steps 30 (two VI fields at 60 Hz); 28 vertices in 5 calls; the billboard is call 0, the
    // rigid call 1, the shadows call 2, the tracer call 3, the aim sight call 4 (identifier
    // 0x104); one fill rectangle of 320 x 240.
    std::vector<std::string> expected{
        "history-stage\t22\t1\t1\t0\t28\t0\tus\t5",
        "color-billboard\t17\t22\t0\t1\t2151686399\t16\t18410716371907248128\t0",
        "color-rect\t4\t22\t65535\t20971520\t0\t-1\t0\t0",
        "color-rect-fill\t4\t22\t65537\t0\t0\t0\t0\t0",
        "aim-sight-history\t22\t260\t4\t1\t2\t1\t0\t0",
        "camera-identity\t22\t30\t0\t0\t28\t0\t0\t0",
        "camera-history\t22\t30\t0\t0\t0\t0\t0\t0",
        "matrix-sharing\t22\t30\t0\t0\t28\t0\t0\t0",
        "history-stage\t22\t2\t1\t0\t28\t0\tus\t5",
        "rigid-pose\t22\t30\t0\t0\t1\t0\t0\t0",
        "rigid\t22\t82\t83\t84\t4\t0\t1\t1",
        "rigid-owned\t22\t82\t83\t84\t4\t0\t1\t0",
        "billboard\t22\t30\t0\t0\t1\t0\t1\t0",
        "semantic-reject\t22\t2154823680\t1\t0\t0\t0\t0\t0",
        "semantic-reject\t22\t2154823680\t1\t0\t0\t0\t0\t0",
        "history-stage\t22\t3\t1\t0\t28\t0\tus\t5",
        "billboard-corners\t22\t1\t1\t0\t0\t0\t0\t0",
        "color-blend\t22\t3\t0\t0\t0\t0\t0\t0",
        "color-vertex\t22\t4\t0\t0\t0\t0\t0\t0",
        "shadow-history\t22\t2154823680\t2\t0\t0\t0\t0\t0",
        "tracers",
        "shadow-precision\t22\t2\t2\t0\t0\t0\t0\t0",
        "shadow-uv\t22\t2\t0\t0\t0\t0\t0\t0",
        "history-stage\t22\t4\t1\t0\t28\t0\tus\t5",
        "semantic\t22\t30\t0\t0\t2\t0\t0\t0",
        "geometry-conflict\t22\t30\t0\t0\t0\t0\t0\t0",
        "coverage\t22\t30\t0\t0\t28\t0\t0\t24",
        "history-stage\t22\t5\t1\t0\t28\t0\tus\t5",
    };
    // The tracer capture (object 0x77) and the four vertices from its vertex base, slots 12 to 15
    // of call 3.
    std::vector<std::string> tracers;
    // Each vertex writes its three lines together before the next vertex starts. The addresses run
    // 36864, 36874, 36884, 36894.
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::string slot = std::to_string(12 + k);
        tracers.push_back("tracer-history\t22\t119\t0\t0\t3\t0\t" + std::to_string(0x9000 + 10 * k) + "\t1");
        tracers.push_back("tracer-world\t22\t119\t" + slot + "\t0\t0\t0\t0\t0");
        tracers.push_back("tracer-vertex\t22\t119\t" + slot + "\t0\t0\t0\t0\t0");
    }
    const auto at = std::find(expected.begin(), expected.end(), "tracers");
    // The placeholder entry gives way to the twelve tracer lines. The iterator that erase returns
    // is the place right after it, so the lines land between "shadow-history" and
    // "shadow-precision". The placeholder must be in the list, since erasing at the end is
    // undefined.
    expected.insert(expected.erase(at), tracers.begin(), tracers.end());
    // The whole list is compared, so an extra, missing or moved line fails too. In the billboard's
    // colour line, 2151686399 is the vertex colour 0x804020FF, and the large value holds the draw
    // colour 1, 0.5, 0, 1 as 0xFF8000FF in its upper half. In the fill line, 65537 is the fill
    // colour 0x00010001.
    EXPECT_EQ(lines_of_frame(lines, "22"), expected);
}

TEST_F(DiagnosticsFixture, WithTheTraceOffNothingIsWrittenAndNoBoundMoves) {
    const ScopedSwitches switches(compare_on(true));
    // An empty path leaves the trace off for this scope.
    diagnostics::ScopedInterpolationTrace trace{std::filesystem::path{}};
    // From frame 3300 on, reject and hold lines can be written, as other tests here show. The
    // counters below therefore stay at zero because of the trace and not because the frames are
    // too early.
    for (const std::uint64_t number : {3300u, 3302u}) {
        frame(number, 0.01f * static_cast<float>(number - 3300));
        prepare_interpolation(context, state, 4);
    }
    EXPECT_EQ(bounds.rigid_rejects.load(), 0u);
    EXPECT_EQ(bounds.billboard_probes.load(), 0u);
    EXPECT_EQ(bounds.camera_holds.load(), 0u);
    EXPECT_TRUE(context.rigid_product_rejects.empty()) << "the rejects are kept only for their lines";
}

TEST_F(DiagnosticsFixture, RigidRejectsNeedFrame3300AndStopAt512) {
    const ScopedSwitches switches(compare_on());
    struct Case {
        std::uint64_t frame;
        std::uint64_t rejects_before;
        std::size_t lines;
    };
    // The bound counts rejects, not lines. At 511 one more reject is allowed and still writes all
    // its 16 lines, which brings the counter to 512; at 512 nothing is written. Frame 3298 writes
    // nothing although the counter is at zero.
    for (const Case& t : {Case{3298, 0, 0}, Case{3300, 0, 16}, Case{3300, 511, 16}, Case{3300, 512, 0}}) {
        SCOPED_TRACE(t.frame);
        SCOPED_TRACE(t.rejects_before);
        bounds.rigid_rejects = t.rejects_before;
        std::vector<std::string> rejects;
        for (const std::string& line : traced_frame(t.frame))
            if (line.starts_with("rigid-reject\t")) rejects.push_back(line);
        ASSERT_EQ(rejects.size(), t.lines);
        // One reject adds 1 whatever its number of lines, and a case without lines leaves the
        // counter where it was.
        EXPECT_EQ(bounds.rigid_rejects.load(), std::min<std::uint64_t>(t.rejects_before + (t.lines != 0), 512));
        if (t.lines == 0) continue;
        // The key's upper half 0x52, the camera's three matrices then the call transform, four
        // rows each, the reject's number.
        const std::string number = std::to_string(t.rejects_before);
        // After the frame come the key's 82, matrix 0, row 0 and the reject's number. Row 0 of the
        // first camera matrix is 1, 0, 0, 0, packed in pairs as in the other matrix lines.
        EXPECT_EQ(rejects[0], "rigid-reject\t" + std::to_string(t.frame) + "\t82\t0\t0\t" + number + "\t0\t" +
                                  std::to_string(0x3F800000ull << 32) + "\t0");
        // The sixteenth line is row 3 of matrix 3, the call transform. Only its prefix is checked,
        // up to the reject's number.
        EXPECT_TRUE(rejects[15].starts_with("rigid-reject\t" + std::to_string(t.frame) + "\t82\t3\t3\t" + number))
            << rejects[15];
    }
}

TEST_F(DiagnosticsFixture, BillboardProbesAreThreeAFrameAndNinetySixInAll) {
    const ScopedSwitches switches(compare_on());
    struct Case {
        std::uint64_t frame;
        std::uint64_t probes_before;
        std::uint64_t written;
    };
    // In frame 31 a counter of 94 leaves room for two of the three probes. At 96 nothing is left,
    // and frame 32 writes none even with the counter at zero.
    for (const Case& t : {Case{30, 0, 3}, Case{31, 94, 2}, Case{60, 96, 0}, Case{32, 0, 0}}) {
        SCOPED_TRACE(t.frame);
        bounds.billboard_probes = t.probes_before;
        // Five billboard calls, each with its own data and an attachment.
        const auto billboards = [&] {
            for (std::size_t j = 0; j < context.vertex_records.size(); ++j) {
                VertexInterpolationRecord& r = context.vertex_records[j];
                // Dividing the slot by 4 gives each of the first four calls one value of its own.
                // The sight's twelve slots get the values 0x104 to 0x106.
                r.billboard = {0x100 + j / 4, 1, 2, 3};
                r.billboard_attachment = {1, 2, 3, 1};
                r.billboard_present = 1;
                // Call 1 would otherwise still carry its rigid key beside the billboard data.
                r.rigid_key = {};
            }
        };
        std::set<std::string> probes;
        for (const std::string& line : traced_frame(t.frame, billboards)) {
            if (!line.starts_with("billboard-probe-")) continue;
            // The set holds the distinct values of this field, so several lines that share one
            // value count as one probe.
            probes.insert(test_support::tab_fields(line)[3]);
        }
        EXPECT_EQ(probes.size(), t.written);
        EXPECT_EQ(bounds.billboard_probes.load(), std::min<std::uint64_t>(t.probes_before + t.written, 96));
    }
}

TEST_F(DiagnosticsFixture, TracerAndLightVertexLinesStopAtTheirProcessBounds) {
    struct Case {
        std::uint64_t tracers_before, lights_before;
        std::size_t tracer_lines, light_lines;
    };
    // The three cases are a fresh counter, one with a single place left and one that is full. The
    // frame offers four tracer vertices and two light vertices, so the second case cuts both down
    // to one.
    for (const Case& t : {Case{0, 0, 4, 2}, Case{MatcherTraceBounds::tracer_vertex_limit - 1,
                                                  MatcherTraceBounds::ship_light_limit - 1, 1, 1},
                          Case{MatcherTraceBounds::tracer_vertex_limit, MatcherTraceBounds::ship_light_limit, 0, 0}}) {
        SCOPED_TRACE(t.tracers_before);
        bounds.tracer_vertices = t.tracers_before;
        bounds.ship_lights = t.lights_before;
        const auto beams = [&] {
            // The two shadow slots become beam vertices. They keep their shared object, so both
            // are summed up in a single "beam-owned" line with a count of 2.
            for (std::size_t j = 8; j < 10; ++j) context.vertex_records[j].header.tag = vertex_tag::beam;
        };
        std::size_t tracer_lines = 0, light_lines = 0, beam_owned = 0;
        for (const std::string& line : traced_frame(50, beams)) {
            // Only the history line is counted, because a tracer vertex also writes a world line
            // and a vertex line.
            tracer_lines += line.starts_with("tracer-history\t") ? 1 : 0;
            light_lines += line.starts_with("ship-light-vertex\t") ? 1 : 0;
            beam_owned += line.starts_with("beam-owned\t50\t2154823680\t0\t0\t2\t") ? 1 : 0;
        }
        EXPECT_EQ(tracer_lines, t.tracer_lines);
        EXPECT_EQ(light_lines, t.light_lines);
        EXPECT_EQ(beam_owned, 1u) << "the per-object lines have no bound";
        EXPECT_EQ(bounds.tracer_vertices.load(),
                  std::min(t.tracers_before + t.tracer_lines, MatcherTraceBounds::tracer_vertex_limit));
    }
}

TEST_F(DiagnosticsFixture, EffectMatricesNeedShotMatchingAndCameraHoldsStopAt2048) {
    // The shadow call's transform is a keyed draw's matrix, and the call is not interpolated.
    const auto keyed_shadow = [&] {
        std::vector<Kiln::Matrix>& worlds = workload().drawData.worldMatrices;
        // Each call gets its own height, 0 to 0.5 in steps of 0.125, so that the matrix copied
        // below equals the transform of call 2 alone. The copy must come after this loop, or it
        // would hold the old transform.
        for (std::size_t j = 0; j < worlds.size(); ++j) worlds[j][3][1] = 0.125f * static_cast<float>(j);
        IdentityHeader& h = context.vertex_records[8].header;
        h.keyed = 1;
        h.matrix = worlds[2];
    };
    struct Case {
        bool shots;
        std::uint64_t frame, holds_before;
        std::size_t effects, holds;
    };
    // Effect lines depend on the shot switch and not on the frame: frame 3298 has them as well.
    // Camera holds are the other way round: they need frame 3300 and a counter below its limit,
    // and come with the switch off too.
    for (const Case& t : {Case{false, 3300, 0, 0, 1}, Case{true, 3300, 0, 5, 1}, Case{true, 3298, 0, 5, 0},
                          Case{true, 3300, MatcherTraceBounds::camera_hold_limit, 5, 0}}) {
        SCOPED_TRACE(t.frame);
        SCOPED_TRACE(t.shots);
        MatcherSwitches s = compare_on();
        s.shot_matching = t.shots;
        // Built inside the loop, so each case gives its switches back before the next one sets its
        // own.
        const ScopedSwitches switches(s);
        bounds.camera_holds = t.holds_before;
        std::size_t effects = 0, holds = 0, hold_matrices = 0;
        for (const std::string& line : traced_frame(t.frame, keyed_shadow)) {
            effects += line.starts_with("effect-matrix\t") ? 1 : 0;
            holds += line.starts_with("camera-hold\t") ? 1 : 0;
            hold_matrices += line.starts_with("camera-matrix\t") ? 1 : 0;
        }
        EXPECT_EQ(effects, t.effects) << "every call of 1 to 32 positions without a tracked key or rigid camera";
        EXPECT_EQ(holds, t.holds);
        // A hold writes eight matrix lines along with its own line, and no matrix line may appear
        // without a hold.
        EXPECT_EQ(hold_matrices, 8 * t.holds);
    }
}

TEST_F(DiagnosticsFixture, HudListSlotsAreTheCallsWithAQuadBlock) {
    test_support::TempFolder folder;
    {
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        frame(40, 0.0f);
        const WorkloadView view{&workload()};
        // The call shapes must exist before the signatures below can be extended by call index.
        build_call_shapes(context, view);
        for (const std::uint32_t call : {1u, 2u})
            for (const std::uint32_t w : {signature_hud_quad, call, 0xABCu, 0u})
                context.call_shape_list[call].signature.push_back(w);
        context.call_shape_list[3].signature.insert(context.call_shape_list[3].signature.end(),
                                                    {signature_hud_quad, 3u, 0xABCu});  // too short
        // The list names calls 1, 2 and 3, each with the value 0xABC, which prints as 2748. Call 3
        // differs only in its block, which has three words instead of four, so its missing line
        // shows that a short block is passed over.
        const std::vector<HudListRecord> lists{{{}, {1, 2, 3}, {0xABC, 0xABC, 0xABC}}};
        run_main_history(context, true, lists, &view);
        trace.object().finish();
    }
    std::vector<std::string> slots;
    for (const std::string& line : trace_lines(folder.path() / "trace.tsv"))
        if (line.starts_with("hud-list-slot\t")) slots.push_back(line);
    EXPECT_EQ(slots, (std::vector<std::string>{"hud-list-slot\t40\t2748\t1\t1\t0\t0\t0\t0",
                                               "hud-list-slot\t40\t2748\t2\t2\t0\t0\t0\t0"}));
}

/// What one run of the two frames publishes and leaves in the workload.
struct Published {
    std::vector<std::uint8_t> entries;
    std::vector<std::uint32_t> steps;
    std::vector<float> deltas;
    // The comparison goes member by member. Floats compare by value, so a NaN in either run would
    // make the two unequal.
    bool operator==(const Published&) const = default;
};

struct TwoFrameRun : DiagnosticsFixture {
    // An empty body makes the fixture a concrete class, so a plain test can create it as a local
    // object. gtest does not run SetUp on such an object, so whatever it needs must come from the
    // constructors.
    void TestBody() override {}
    Published run() {
        Published out;
        for (const std::uint64_t number : {20u, 22u}) {
            frame(number, 0.01f * static_cast<float>(number - 20));
            prepare_interpolation(context, state, 4);
            const auto record = published();
            for (const CallHistoryEntry& e : record->callEntries) {
                // Entries are taken as raw bytes, so a field added to the entry later is compared
                // without a change here.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&e);
                out.entries.insert(out.entries.end(), bytes, bytes + sizeof e);
            }
            out.steps.push_back(state.interpolationStepOverride);
            const Kiln::DrawData& d = workload().drawData;
            // The values are collected inside the loop because the next frame() clears the
            // velocities and the extra per-vertex values.
            for (const Kiln::Float3& v : d.velocities) out.deltas.insert(out.deltas.end(), v.begin(), v.end());
            for (const Kiln::Float2& v : d.extraPerVertex) out.deltas.insert(out.deltas.end(), v.begin(), v.end());
            for (const Kiln::Vector4& v : d.vertexScratch) out.deltas.insert(out.deltas.end(), v.begin(), v.end());
        }
        return out;
    }
};

TEST(MatcherDiagnostics, TheSwitchesAreTheSessionsAndStrictFallsBackToTheCallersDefault) {
    // This scope also covers the direct calls in the loop below: whatever they set, the switches
    // from before the test return at its end.
    const ScopedSwitches none(MatcherSwitches{});
    EXPECT_FALSE(compare_matching_enabled());
    EXPECT_FALSE(color_sources_enabled());
    EXPECT_FALSE(shot_matching_enabled());
    EXPECT_FALSE(function_profile_enabled());
    // With the strict switch unset, the caller's argument comes back unchanged, whichever value it
    // has.
    EXPECT_TRUE(enhanced_shadows_strict(true));
    EXPECT_FALSE(enhanced_shadows_strict(false));
    for (const bool strict : {false, true}) {
        MatcherSwitches s;
        s.shadows_strict = strict;
        s.shot_matching = true;
        set_matcher_switches(s);
        // The argument is the opposite of the switch, so an answer that merely echoed the caller's
        // default would fail.
        EXPECT_EQ(enhanced_shadows_strict(!strict), strict);
        EXPECT_TRUE(shot_matching_enabled());
        EXPECT_FALSE(compare_matching_enabled());
    }
}

TEST(MatcherDiagnostics, TheTraceAndCompareMatchingChangeNothingPublished) {
    // Each run happens in its own lambda with a new fixture, so neither switches, history nor
    // counters from the plain run reach the traced one.
    const Published plain = [] {
        const ScopedSwitches switches(MatcherSwitches{});
        TwoFrameRun r;
        return r.run();
    }();
    test_support::TempFolder folder;
    const Published traced = [&] {
        const ScopedSwitches switches(compare_on(true));
        diagnostics::ScopedInterpolationTrace trace(folder.path() / "trace.tsv");
        TwoFrameRun r;
        return r.run();
    }();
    // Two empty runs would also be equal, so the plain run must have published something for the
    // comparison to mean anything.
    EXPECT_FALSE(plain.entries.empty());
    EXPECT_EQ(plain, traced);
}

}  // namespace
}  // namespace zvk::graphics
