// The interpolation worker over a game hook context without a device: its launch rule, the
// floating-point flags it hands back, and its trace lines and blur audit rows. Also run under
// ThreadSanitizer, where the matcher's thread works beside the asynchronous job.

#include "graphics/interpolation_worker.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

namespace fs = std::filesystem;

// Runs interpolation jobs over a hook Context built on plain memory, with no device behind it. A
// test fills the draw keys with draws(), takes a job from job(), starts it and waits before it
// reads the previous transforms or the main history, since an asynchronous job writes them from
// another thread. Tests that need a previous transform or a rejected move run two consecutive
// frames on the same Context. The trace and audit tests read the written files back and compare
// columns or whole rows.
struct WorkerFixture : ::testing::Test {
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(0x800000 / 4, 0);
    std::uint32_t mi = 0;
    // Members are built in declaration order: the state takes pointers to the words and mi above
    // it, and the context takes the state, so this order has to stay.
    Kiln::State state{reinterpret_cast<std::uint8_t*>(words.data()), 0x800000, &mi, [] {}};
    Context context{state, true, GameHookSettings{}};

    /// `count` keyed draws of identity 1 spread along x; the first `unkeyed` of them are identity
    /// 2's and not keyed.
    void draws(std::size_t count, std::size_t unkeyed = 0) {
        // Replaces every record, so a position a test changed by hand does not carry into the next
        // call.
        context.draw_keys.assign(count, DrawKeyRecord{});
        for (std::size_t i = 0; i < count; ++i) {
            DrawKeyRecord& r = context.draw_keys[i];
            r.identity = i < unkeyed ? 2 : 1;
            r.attribute = std::uint64_t{0x8020'0000} << 32;
            // Apart from position, this is what tells the draws of one identity apart.
            r.sixth = i;
            // Positions depend only on the index, so calling draws() again for the next frame
            // gives draws that have not moved.
            r.position = {0.001f * static_cast<float>(i), 0, 0};
            r.matrix = Kiln::identityMatrix();
            r.keyed = i < unkeyed ? 0 : 1;
        }
    }
    InterpolationJob job(std::uint64_t frame, bool scene = true) {
        InterpolationJob j;
        j.context = &context;
        j.frame = frame;
        j.scene_frame = scene;
        // The async member is left alone because start_interpolation_job sets it itself.
        j.history_recent = true;
        return j;
    }
};

TEST_F(WorkerFixture, ALargeSceneFrameRunsAsynchronouslyAndTheRestDeferred) {
    struct Case {
        std::size_t draws;
        bool scene;
        bool async;
    };
    // The first two cases sit on either side of the 128-key limit; the third has enough keys but
    // no scene, and the last has no keys at all.
    for (const Case t : {Case{127, true, false}, Case{128, true, true}, Case{128, false, false}, Case{0, true, false}}) {
        SCOPED_TRACE(testing::Message() << t.draws << " draws, scene " << t.scene);
        draws(t.draws);
        InterpolationTask task = start_interpolation_job(job(5, t.scene));
        EXPECT_EQ(task.async, t.async);
        if (!t.async) {
            // A zero wait on a deferred future reports its status without running it.
            EXPECT_EQ(task.result.wait_for(std::chrono::seconds(0)), std::future_status::deferred)
                << "it runs at the wait, on this thread";
        }
        wait_interpolation_job(task);
        EXPECT_EQ(context.previous_transforms.size(), t.draws);
        EXPECT_EQ(context.draw_histories[0].last_frame, t.scene ? 5u : 0u) << "a frame without a scene leaves it";
        // Without this reset the frame number 5 left by the second case would still be there in
        // the third, which expects 0.
        context.draw_histories[0] = {};
    }
}

void divide_by_zero_first(InterpolationJob& job) {
    // Volatile keeps the division at run time; one folded by the compiler would raise no flag.
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    (void)quotient;
    update_main_draw_history(job);
}

TEST_F(WorkerFixture, TheWorkersDivisionByZeroIsRaisedOnTheMatchersThread) {
    // 128 draws take the thread and 4 the deferred path, and the flag must appear only after the
    // wait on both.
    for (const std::size_t count : {128u, 4u}) {
        SCOPED_TRACE(count);
        draws(count);
        // Must come before the start, which captures the raised flags with the environment; a
        // leftover flag would also spoil the zero check below.
        std::feclearexcept(FE_ALL_EXCEPT);
        InterpolationTask task = start_interpolation_job(job(3), divide_by_zero_first);
        EXPECT_EQ(task.async, count >= 128);
        // The matcher's own work beside the job: the flag is not this thread's until the wait.
        EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO), 0);
        wait_interpolation_job(task);
        EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
}

TEST_F(WorkerFixture, TheWorkerRunsInTheMatchersRoundingMode) {
    draws(128);
    const int before = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
    // The work is a plain function pointer, so the lambda cannot capture and reports through a
    // static. The -1 shows up if the work never ran.
    static int seen = -1;
    InterpolationTask task = start_interpolation_job(job(3), [](InterpolationJob& j) {
        seen = std::fegetround();
        update_main_draw_history(j);
    });
    // Put back before the wait, so the downward mode the job sees can only come from the
    // environment captured at the start.
    std::fesetround(before);
    wait_interpolation_job(task);
    EXPECT_TRUE(task.async);
    EXPECT_EQ(seen, FE_DOWNWARD);
}

TEST_F(WorkerFixture, TheMatchersThreadWorksBesideTheJobOverTwoFrames) {
    // The matcher's own data while the job runs: the shape histories and the call shapes.
    for (const std::uint64_t frame : {1u, 2u}) {
        draws(300);
        InterpolationTask task = start_interpolation_job(job(frame));
        // A deferred job would run inside the wait, and nothing would overlap.
        ASSERT_TRUE(task.async);
        // From here to the wait this thread touches only the call shapes and the shape history.
        // The draw keys, the previous transforms and draw_histories[0] belong to the job.
        context.call_shape_list.resize(16);
        for (CallShape& shape : context.call_shape_list) shape.signature.assign(64, static_cast<std::uint32_t>(frame));
        context.shape_histories[0].last_frame = frame;
        wait_interpolation_job(task);
        ASSERT_EQ(context.previous_transforms.size(), 300u);
        // Frame 1 finds an empty history; frame 2 repeats the same draws in the same places, so
        // the last of them finds its predecessor.
        EXPECT_EQ(context.previous_transforms[299].has_previous, frame == 2 ? 1 : 0);
    }
}

// Returns the tab-separated columns of the lines whose first column equals the tag, in file order.
// An unreadable file gives an empty list.
std::vector<std::vector<std::string>> lines_of(const fs::path& path, const std::string& tag) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> found;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        // A blank line yields no columns, so the size is tested before the first one is read.
        if (!columns.empty() && columns[0] == tag) found.push_back(columns);
    }
    return found;
}

TEST_F(WorkerFixture, TheTraceWritesEachIdentitysRejectsAndALargeRejectedMoveSaturates) {
    test_support::TempFolder folder;
    const fs::path path = folder.path() / "interpolation.tsv";
    {
        diagnostics::ScopedInterpolationTrace trace(path);
        // Draw 0 is the unkeyed one of identity 2; draws 1 and 2 are keyed and belong to identity
        // 1.
        draws(3, 1);
        InterpolationTask first = start_interpolation_job(job(1));
        wait_interpolation_job(first);
        // Draw 2 jumps 2^32 and more: rejected, the identity cleared.
        context.draw_keys[2].position[0] = 5.0e9f;
        InterpolationTask second = start_interpolation_job(job(2));
        wait_interpolation_job(second);
        // The file is read back only after the trace is finished and its scope has closed.
        trace.object().finish();
    }
    const auto rejects = lines_of(path, "semantic-reject");
    ASSERT_EQ(rejects.size(), 4u) << "two identities, two frames";
    // Tag, microseconds, frame, object, c0 unkeyed, c1 no continuity, c2, 0, c3 no history, c4.
    struct Line {
        const char* frame;
        const char* unkeyed;
        const char* no_continuity;
        const char* no_history;
        const char* rejected;
    };
    // In frame 1 identity 1 has two keyed draws without history, giving 2 and 2, while identity 2
    // has one unkeyed draw. In frame 2 draw 1 matches and draw 2 is rejected, so identity 1 shows
    // only the one reject.
    const Line expected[] = {{"1", "0", "2", "2", "0"}, {"1", "1", "1", "0", "0"}, {"2", "0", "0", "0", "1"},
                             {"2", "1", "0", "0", "0"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Stops before the fixed column indices below could run past a short line.
        ASSERT_EQ(rejects[i].size(), 10u);
        EXPECT_EQ(rejects[i][2], expected[i].frame);
        EXPECT_EQ(rejects[i][3], std::to_string(0x8020'0000u));
        EXPECT_EQ(rejects[i][4], expected[i].unkeyed);
        EXPECT_EQ(rejects[i][5], expected[i].no_continuity);
        EXPECT_EQ(rejects[i][8], expected[i].no_history);
        EXPECT_EQ(rejects[i][9], expected[i].rejected);
    }
    const auto details = lines_of(path, "semantic-motion-detail");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0][4], "1") << "one rejected draw";
    EXPECT_EQ(details[0][5], "4294967295") << "c8 past 32 bits";
    // Draw 1 did not move, yet it loses its previous transform as well, because one rejected draw
    // clears its whole identity.
    for (const PreviousTransform& t : context.previous_transforms) EXPECT_EQ(t.has_previous, 0);
}

TEST_F(WorkerFixture, TheBlurAuditRowsCountEachIdentityAndTheTrackedGroups) {
    test_support::TempFolder folder;
    auto scene = std::make_shared<PresentationSceneIdentity>();
    IdentityPart part;
    // No draw carries 0x55, so its row, 85 in decimal, can come only from the scene part.
    part.identity = 0x55;
    part.object = 0x80300000;
    part.model = 0x80310000;
    scene->parts.push_back(part);
    TrackedDrawGroup group;
    group.key = 0x1234;
    group.key_word = 0x99;
    group.sequence = 7;
    // Read back as bits: 1.0f appears in the row as 1065353216.
    group.block_a[1][0] = 1.0f;
    group.flag_a = 1;
    scene->tracked_groups.push_back(group);
    context.scene_identity = scene;
    diagnostics::ScopedBlurSourceAudit scoped;
    diagnostics::BlurSourceAudit& audit = scoped.object();
    // Started ahead of the job, which asks whether the audit is on when it runs.
    audit.start(0, false, false, folder.path() / "video.ini", 1);
    draws(2);
    InterpolationTask task = start_interpolation_job(job(4));
    wait_interpolation_job(task);
    audit.write();
    std::ifstream in(folder.path() / "performance" / "blur-source-audit-1.csv");
    std::stringstream text;
    text << in.rdbuf();
    // Frame, identity, 9, object, model, c0..c4, with a previous transform, draws.
    EXPECT_NE(text.str().find("\n4,1,9,2149580800,0,0,2,0,2,0,0,2\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\n4,85,9,2150629376,2150694912,0,0,0,0,0,0,0\n"), std::string::npos)
        << "an identity of the scene alone: zero counts";
    EXPECT_NE(text.str().find("\n4,153,10,4660,7,1065353216,0,0,0,1,0,0\n"), std::string::npos) << text.str();
    // Two kind 9 rows, for identities 1 and 85, and one kind 10 row for the group.
    EXPECT_EQ(audit.total(), 3u) << "no kind 11 row without c6";
}

TEST_F(WorkerFixture, WithoutTraceOrAuditNoRowIsWritten) {
    if (diagnostics::interpolation_trace_enabled() || diagnostics::blur_audit_enabled())
        GTEST_SKIP() << "the process's environment switches a diagnostic on";
    // This instance is shared by the process and may already hold rows, so the test compares with
    // its earlier total instead of 0.
    const std::uint64_t before = diagnostics::BlurSourceAudit::instance().total();
    context.scene_identity = std::make_shared<PresentationSceneIdentity>();
    draws(4);
    InterpolationTask first = start_interpolation_job(job(1));
    wait_interpolation_job(first);
    context.draw_keys[3].position[0] = 1000.0f;  // a reject, which the counters would count
    InterpolationTask second = start_interpolation_job(job(2));
    wait_interpolation_job(second);
    EXPECT_EQ(diagnostics::BlurSourceAudit::instance().total(), before);
    // Draw 0 kept its place; it is draw 3's jump from 0.003 to 1000 that clears it.
    EXPECT_EQ(context.previous_transforms[0].has_previous, 0) << "the identity moved with a rejected draw";
}

}  // namespace
}  // namespace zvk::graphics
