// The frame diagnostics with clocks, folders, process id and counters of the test's own: the
// performance capture's segments byte for byte, its switches, rotation and failures; the producer
// against a slowed writer (also under ThreadSanitizer); and the GPU timing over a fake device.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/frame_diagnostics.h"
#include "graphics/host_operations.h"
#include "render/core/host_device_fixture.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

constexpr unsigned long pid = 4242;
// The name joins the fake UTC time of 2026-12-28 12:34:56 and the pid above. A world's first
// capture uses it bare, and the next one adds a number, so changing either fake value means
// changing this string too.
constexpr const char* base_name = "frames-20261228-123456-4242";

/// What one test decides for its captures: the folder, the start counter and scene counters, a
/// clock that reads `now`.
struct CaptureWorld {
    test_support::TempFolder folder;
    std::atomic<std::uint32_t> starts{0};
    diagnostics::SceneCounters scene;
    // Elapsed times count from this reading, taken at start: with 1000 here, a present at 2000
    // gives elapsed_us 1000. Presents bring their own time as an argument, so the tests never need
    // to move this clock.
    std::atomic<std::uint64_t> now{1000};

    // The returned environment holds pointers to this world's counters and a clock that captures
    // the world itself, so the world must outlive every capture made from it. Tests therefore
    // declare the world first.
    FrameDiagnosticsEnvironment environment(fs::path base = {}) {
        FrameDiagnosticsEnvironment e;
        e.steady_us = [this] { return now.load(); };
        e.utc_now = [] { return UtcTime{2026, 12, 28, 12, 34, 56}; };
        e.base_directory = base.empty() ? folder.path() : base;
        e.process_id = pid;
        e.starts = &starts;
        e.scene = &scene;
        return e;
    }
    std::unique_ptr<FrameDiagnostics> start(std::uint32_t target = 144, bool unlimited = false, bool vsync = true,
                                            FrameDiagnosticsEnvironment e = {}) {
        // An environment without a clock counts as not given and is replaced by the default. A
        // test that changes one setting must begin from environment() and edit the result,
        // otherwise its change is lost here.
        if (!e.steady_us) e = environment();
        auto d = std::make_unique<FrameDiagnostics>(std::move(e));
        d->start(nullptr, target, unlimited, vsync);
        return d;
    }
    fs::path segment(int k, const std::string& name = base_name) const {
        return folder.path() / "performance" / (name + "-" + std::to_string(k) + ".csv");
    }
};

/// Waits, bounded, until the writer took every record.
void drain(const FrameDiagnostics& d) {
    // At most 4000 pauses of 5 ms, about 20 seconds. The assertion below returns only from this
    // helper, so a timeout marks the test as failed while the caller still runs on.
    for (int i = 0; i < 4000 && d.queued() != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(d.queued(), 0u);
}

// Only the mode line depends on the arguments of start. This text fits the defaults of
// CaptureWorld::start, so only tests that keep target 144, vsync on and the overlay on can compare
// a whole header with it.
constexpr const char* header =
    "# ZVK frame diagnostics schema 3; successful present-return intervals, not monitor scanout\n"
    "# SCENES counts distinct screen-scene VI ticks; extra passes share one tick; excludes 64x64 shadows\n"
    "# output_vi identifies the displayed scene; output_phase is zero based; zero output_count means unavailable\n"
    "# mode=custom target=144 vsync=1 overlay=1 overlay_renderer=cached-texture\n"
    "# Four rotating 16 MiB segments; queue overflow counted, never blocks rendering\n"
    "elapsed_us,render_frame,interval_us,scene_frames,scene_age_us,vi,queue_dropped,output_vi,output_phase,output_count\n";

TEST(PerformanceCapture, SyntheticPresentsGiveTheSegmentByteForByte) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "# capture\r\nenabled=1\r\n");
    auto d = world.start();
    EXPECT_EQ(d->base_name(), base_name);
    EXPECT_TRUE(d->logging());
    EXPECT_TRUE(d->enhanced_presentation());
    EXPECT_EQ(diagnostics::active_frame_diagnostics().load(), d.get());

    *diagnostics::thread_frame_record() = {7, 60, 1, 2, 0.5f};
    // These three counters supply the scene_frames, scene_age_us and vi columns. The age is the
    // present time minus the last scene time: 2000 - 1500 = 500 in the first row.
    world.scene.scene_frame_count = 3;
    world.scene.last_scene_time_us = 1500;
    world.scene.last_scene_sequence = 9;
    d->on_frame_presented(2000, 144, 1);
    // The subtraction is unsigned, so 3000 - 9000 would wrap to a huge age. The row must show 0
    // instead.
    world.scene.last_scene_time_us = 9000;  // later than the present: no age
    d->on_frame_presented(3000, 144, 1);
    *diagnostics::thread_frame_record() = {};
    // The target and vsync both change here, which must put a new policy line in front of row 3.
    // The output record was cleared just before, so the last three columns fall to 0 while the vi
    // column keeps 9.
    d->on_frame_presented(4500, 60, 0);
    // The file may be read only after this call, because finish lets the writer drain and joins
    // it. Before that, rows and the completion line could still be outstanding.
    d->finish();
    EXPECT_EQ(diagnostics::active_frame_diagnostics().load(), nullptr);

    // Rows 1 and 2 share one policy line because their target and vsync agree. The first row's
    // interval is 0, then 3000 - 2000 = 1000 and 4500 - 3000 = 1500.
    EXPECT_EQ(read_file(world.segment(0)), std::string(header) +
                                               "# present_policy frame=1 target=144 vsync=1\n"
                                               "1000,1,0,3,500,9,0,7,1,2\n"
                                               "2000,2,1000,3,0,9,0,7,1,2\n"
                                               "# present_policy frame=3 target=60 vsync=0\n"
                                               "3500,3,1500,3,0,9,0,0,0,0\n"
                                               "# completed queue_dropped=0 writer_failed=0\n");
    EXPECT_FALSE(fs::exists(world.segment(1)));
}

TEST(PerformanceCapture, OnlyTheExactLinesOfPerformanceIniCount) {
    // At most one carriage return before the line feed is forgiven, and a last line needs no line
    // feed. A trailing space, another letter case or a second carriage return makes the line count
    // for nothing, leaving the defaults of logging off and overlay on.
    struct Case {
        const char* ini;  // nullptr: no file
        bool logging;
        bool overlay;
    } cases[] = {
        {nullptr, false, true},
        {"enabled=1\n", true, true},
        {"enabled=1\r\n", true, true},
        {"enabled=1", true, true},
        {"enabled=1 \n", false, true},
        {"Enabled=1\n", false, true},
        {"enabled=1\r\r\n", false, true},
        {"overlay=0\r\nenabled=1\n", true, false},
        {"overlay=0 \n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini != nullptr ? c.ini : "(no file)");
        CaptureWorld world;
        if (c.ini != nullptr) write_file(world.folder.path() / "performance.ini", c.ini);
        // Target 0 with the unlimited flag gives mode=unlimited. The same target without the flag
        // gives mode=original, which the toggle test below checks.
        auto d = world.start(0, true, false);
        EXPECT_EQ(d->logging(), c.logging);
        EXPECT_EQ(d->overlay(), c.overlay);
        EXPECT_EQ(d->description(), std::string("mode=unlimited target=0 vsync=0 overlay=") + (c.overlay ? "1" : "0") +
                                        " overlay_renderer=cached-texture");
        // This present is what separates the cases: with logging on it becomes a record and a
        // file, with logging off it must leave nothing behind.
        d->on_frame_presented(5000, 0, 0);
        d->finish();
        // Without logging the writer runs but makes no file.
        EXPECT_EQ(fs::exists(world.segment(0)), c.logging);
    }
}

// The first record after start and after an F8 toggle has interval 0; while off nothing is
// recorded, and the open segment goes on.
TEST(PerformanceCapture, AToggleStartsTheIntervalsAgain) {
    CaptureWorld world;
    // There is no performance.ini in this world, so logging starts off and the first toggle turns
    // it on.
    auto d = world.start(0, false, true);
    d->on_frame_presented(1100, 60, 1);  // logging off: nothing
    d->toggle_logging();
    d->on_frame_presented(1200, 60, 1);
    d->on_frame_presented(1300, 60, 1);
    drain(*d);
    d->toggle_logging();
    d->on_frame_presented(1400, 60, 1);
    d->toggle_logging();
    d->on_frame_presented(1600, 60, 1);
    d->finish();
    const std::string text = read_file(world.segment(0));
    EXPECT_NE(text.find("# mode=original target=0 vsync=1 overlay=1"), std::string::npos);
    // Elapsed time still counts from start, 1200 - 1000 = 200, but the frame number is 1: the
    // present at 1100 came while logging was off and was not numbered.
    EXPECT_NE(text.find("\n200,1,0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\n300,2,100,"), std::string::npos) << text;
    // The present at 1600 is frame 3 with interval 0. Measuring from the last record would have
    // given 300, and from the unrecorded present at 1400 it would have given 200.
    EXPECT_NE(text.find("\n600,3,0,"), std::string::npos) << text;
    // Had either present made while logging was off been numbered, a frame 4 would appear.
    EXPECT_EQ(text.find(",4,"), std::string::npos) << text;
}

// Half a second of presents 10 ms apart, two scenes each 20 ms: 100 presents and 50 scenes a second.
TEST(PerformanceCapture, TheStatisticsWindowPublishesEveryHalfSecond) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "enabled=1\n");
    auto d = world.start();
    // The present at 1,000,000 opens the window and the one at 1,500,000 closes it, so 51 presents
    // are spread over exactly 500,000 µs.
    for (std::uint64_t k = 0; k <= 50; k++) {
        world.scene.scene_frame_count = k / 2;
        d->on_frame_presented(1'000'000 + k * 10'000, 144, 1);
        // The extra present splits one 10 ms interval into two of 5 ms. It raises the count to 51
        // and lowers the mean, while the maximum stays at 10 ms.
        if (k == 30) d->on_frame_presented(1'000'000 + k * 10'000 + 5000, 144, 1);  // one extra, 5 ms after
    }
    // The 51 are the 50 regular presents after the opening one, plus the extra: 102 a second. The
    // opening present is not counted, since its interval lies outside the window.
    EXPECT_DOUBLE_EQ(d->output_fps(), 51 / 0.5);
    // The scene counter goes from 0 to 50 / 2 = 25 within the window. The rate comes from that
    // difference, not from the number of presents.
    EXPECT_DOUBLE_EQ(d->scene_fps(), 25 / 0.5);
    EXPECT_DOUBLE_EQ(d->mean_ms(), 500.0 / 51);
    EXPECT_DOUBLE_EQ(d->max_ms(), 10.0);
    d->finish();
}

// The counted size passes the limit: the next record opens segment 1 with its own header and
// policy line; the completion line stands only in the segment open at the end.
TEST(PerformanceCapture, Segment1OpensPast16MiB) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "enabled=1\n");
    auto d = world.start();
    std::uint64_t now = 2000;
    // The loop ends as soon as the second file appears. The limit of 700,000 presents only keeps a
    // capture that never rotates from running forever.
    for (int i = 0; i < 700'000 && !fs::exists(world.segment(1)); i++) {
        // The ring holds 8,191 waiting records and drops the next. Pausing above 8,000 keeps this
        // fast producer from overrunning it, which the zero drop count below relies on.
        if (d->queued() > 8000) drain(*d);
        d->on_frame_presented(now += 16'666, 144, 1);
    }
    d->finish();
    EXPECT_EQ(d->dropped(), 0u);
    const std::string first = read_file(world.segment(0));
    const std::string second = read_file(world.segment(1));
    // Rotation follows the counted size, which allows fixed amounts of 512 for the header and 64
    // for a policy line. The real file can therefore end a little to either side of 16 MiB, and
    // the bounds leave room for that.
    EXPECT_GE(first.size(), 16'777'216u - 512u - 64u);
    EXPECT_LT(first.size(), 16'777'216u + 256u);
    EXPECT_EQ(first.find("# completed"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the segment begins with the full header.
    ASSERT_EQ(second.rfind(header, 0), 0u);
    // The policy has not changed since segment 0, yet it is stated again directly after the
    // header, so that each segment can be read by itself.
    EXPECT_EQ(second.find("# present_policy frame="), std::string(header).size());
    EXPECT_NE(second.find("# completed queue_dropped=0 writer_failed=0\n"), std::string::npos);
}

// Four segments at most: the fifth truncates and reuses segment 0's file.
TEST(PerformanceCapture, TheFifthSegmentReusesTheFirstFile) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "enabled=1\n");
    FrameDiagnosticsEnvironment e = world.environment();
    e.segment_bytes = 1024;  // 512 + 64 counted, then about twenty rows a segment
    auto d = world.start(144, false, true, std::move(e));
    std::uint64_t now = 2000;
    std::uint64_t presents = 0;
    const auto segments_seen = [&] {
        int seen = 0;
        for (int k = 0; k < 4; k++) seen += fs::exists(world.segment(k)) ? 1 : 0;
        return seen;
    };
    // Past the fourth segment, then well into the fifth.
    while (segments_seen() < 4 && presents < 10'000) {
        d->on_frame_presented(now += 1000, 144, 1);
        presents++;
        // Draining after every present lets the writer keep pace, so the loop stops soon after the
        // fourth file appears and not with many records still queued.
        drain(*d);
    }
    // About sixteen rows fill a segment: these end segment 3 and open the fifth.
    for (int i = 0; i < 25; i++) d->on_frame_presented(now += 1000, 144, 1);
    d->finish();
    const std::string reused = read_file(world.segment(0));
    ASSERT_EQ(reused.rfind(header, 0), 0u);
    std::istringstream lines(reused.substr(std::string(header).size()));
    std::string policy;
    std::getline(lines, policy);
    // The first use of the file began with frame 1. Any other frame number after the header shows
    // that the old contents were replaced and not appended to.
    EXPECT_NE(policy, "# present_policy frame=1 target=144 vsync=1") << "segment 0 was not reused";
    EXPECT_NE(reused.find("# completed queue_dropped=0 writer_failed=0\n"), std::string::npos);
    for (int k = 1; k < 4; k++) EXPECT_EQ(read_file(world.segment(k)).find("# completed"), std::string::npos) << k;
}

// A host rebuilt in the same process starts a second capture: its files carry "-1".
TEST(PerformanceCapture, ASecondCaptureEndsItsNameWithItsNumber) {
    CaptureWorld world;
    auto first = world.start();
    first->finish();
    // Time and pid are the same for both captures, so only the shared start counter keeps their
    // names apart. The first start found 0 and added nothing, the second finds 1 and adds "-1".
    auto second = world.start();
    EXPECT_EQ(second->base_name(), std::string(base_name) + "-1");
    EXPECT_EQ(world.starts.load(), 2u);
}

// A folder that cannot be made: the writer fails and ends; the ring then fills and the records
// after the 8,191 waiting ones are dropped, the presenter never waiting.
TEST(PerformanceCapture, AnUnopenableFolderFailsTheWriterAndFillsTheRing) {
    CaptureWorld world;
    // A plain file stands where the base directory should be, so no "performance" folder can be
    // created beneath it.
    const fs::path blocked = write_file(world.folder.path() / "not-a-folder", "x");
    FrameDiagnosticsEnvironment e = world.environment(blocked);
    auto d = world.start(144, false, true, std::move(e));
    // No "performance.ini" inside a file: logging is switched on as F8 would.
    d->toggle_logging();
    // This record gives the writer its reason to open a segment, and so to fail. The loop after it
    // waits up to about 20 seconds for the failure flag.
    d->on_frame_presented(2000, 144, 1);
    for (int i = 0; i < 4000 && !d->writer_failed(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(d->writer_failed());
    // All 8,191 fit, so the record that met the failure no longer takes up a place. One of the
    // 8,192 entries stays unused, which is why the next five presents are all dropped.
    for (int i = 0; i < 8191; i++) d->on_frame_presented(3000 + i, 144, 1);
    EXPECT_EQ(d->dropped(), 0u);
    for (int i = 0; i < 5; i++) d->on_frame_presented(20'000 + i, 144, 1);
    EXPECT_EQ(d->dropped(), 5u);
    d->finish();
    // The writer must not fall back to a neighbouring folder when its own cannot be made.
    EXPECT_FALSE(fs::exists(blocked.parent_path() / "performance"));
}

TEST(PerformanceCapture, FinishTwiceAndTheDestructorJoinOnce) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "enabled=1\n");
    auto d = world.start();
    d->on_frame_presented(2000, 144, 1);
    EXPECT_EQ(d->finish(), 0);
    EXPECT_EQ(d->finish(), 0);
    d->on_frame_presented(3000, 144, 1);  // no longer accepting
    // The destructor does the work of finish again, so this checks that a third call neither joins
    // the thread twice nor writes more.
    d.reset();
    const std::string text = read_file(world.segment(0));
    // The present at 3000 would have had elapsed time 2000. It came after finish and must leave no
    // row.
    EXPECT_EQ(text.find("2000,"), std::string::npos);
    EXPECT_NE(text.find("\n1000,1,0,"), std::string::npos);
    // The first and last match coincide only when there is no second completion line, so repeated
    // finishing did not add one.
    EXPECT_EQ(text.find("\n# completed"), text.rfind("\n# completed"));
}

// Concurrency: a producer flat out beside a writer held up until the producer is done never waits
// for room; every record is either written or counted as dropped.
TEST(PerformanceCaptureConcurrency, AProducerFlatOutNeverWaitsOnASlowWriter) {
    CaptureWorld world;
    write_file(world.folder.path() / "performance.ini", "enabled=1\n");
    FrameDiagnosticsEnvironment e = world.environment();
    // The writer's wait holds a reference to this flag, so it is declared before the capture and
    // outlives the writer thread.
    std::atomic<bool> released{false};
    e.writer_wait = [&released] {
        while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto d = world.start(144, false, true, std::move(e));
    // This is more than seven times the ring's 8,192 entries, so a held-up writer must cause
    // drops. The rows still fit well within one 16 MiB segment, so reading segment 0 finds them
    // all.
    constexpr std::uint64_t presents = 60'000;
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= presents; i++) {
            world.scene.scene_frame_count.store(i / 2);
            d->on_frame_presented(1000 + i, 144, 1);
        }
    });
    // The writer is released only after this join. A producer that waited for room would never
    // return, and the test would hang here.
    producer.join();
    // This must come before finish, which joins the writer and would otherwise wait forever on its
    // pause.
    released = true;
    d->finish();
    EXPECT_GT(d->dropped(), 0u);
    const std::string text = read_file(world.segment(0));
    std::uint64_t rows = 0;
    // Each line feed is followed by a new line, which counts as a row unless it begins with '#'
    // for a comment or 'e' for the column names. The file's first line is a comment, so starting
    // after it loses nothing.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        rows += at + 1 < text.size() && text[at + 1] != '#' && text[at + 1] != 'e' ? 1 : 0;
    // Nothing may vanish uncounted: written rows and dropped records together make exactly the
    // 60,000 presents.
    EXPECT_EQ(rows + d->dropped(), presents);
    EXPECT_NE(text.find("# completed queue_dropped=" + std::to_string(d->dropped()) + " writer_failed=0\n"),
              std::string::npos);
}

// ---- GPU timing -------------------------------------------------------------------------------

/// Two timestamps the test sets, or no results.
struct FakePool final : rhi::RenderQueryPool {
    std::uint64_t results[2] = {0, 0};
    bool none = false;
    void queryResults() override {}
    const std::uint64_t* getResults() const override { return none ? nullptr : results; }
    std::uint32_t getCount() const override { return 2; }
};
struct TimingDevice final : Kiln::test::HostDevice {
    bool refuse = false;
    // This does not own the pool. It is valid only while the diagnostics object keeps the pool it
    // received, and it goes stale when that object is replaced, until the next creation sets it
    // again.
    FakePool* pool = nullptr;
    std::unique_ptr<rhi::RenderQueryPool> createQueryPool(std::uint32_t) override {
        if (refuse) return nullptr;
        auto made = std::make_unique<FakePool>();
        pool = made.get();
        return made;
    }
};

struct GpuTiming : ::testing::Test {
    void SetUp() override {
        // The object is never started, so these tests have no writer thread and no files. Events
        // reach it by direct calls, without claiming the process's hook.
        d = std::make_unique<FrameDiagnostics>(world.environment());
        d->device = &device;
        d->state_source = &state;
        d->workload_queue = &queue;
    }
    // Types 0, 1 and 2 are the begin, end and completion of a command list, and type 3 carries a
    // workload's pair of timestamps. Without a source, the event counts as coming from the timed
    // state.
    void event(std::uint32_t type, void* argument, const void* source = nullptr) {
        FrameDiagnostics::gpu_timing_event(d.get(), type, source != nullptr ? source : &state, argument);
    }
    /// Begin, end and completion of one list whose timestamps read t0 and t1.
    void timed_list(std::uint64_t t0, std::uint64_t t1) {
        event(0, &list);
        // The values can be set only after the begin event, which creates the pool on first use.
        // The check covers a refused creation, which leaves no pool.
        if (device.pool != nullptr) device.pool->results[0] = t0, device.pool->results[1] = t1;
        event(1, &list);
        event(2, nullptr);
    }

    CaptureWorld world;
    TimingDevice device;
    Kiln::test::HostCommandList list;
    // Only the addresses of these two matter. They serve as the identities that events are matched
    // against.
    int state = 0, queue = 0;
    // Declared last, so it is destroyed first, while the device, the sources and the world it
    // points to still exist.
    std::unique_ptr<FrameDiagnostics> d;
};

TEST_F(GpuTiming, ValidListsAccumulate) {
    timed_list(100, 150);
    timed_list(200, 290);
    // The lists last 150 - 100 = 50 and 290 - 200 = 90, which gives a total of 140 with 90 as both
    // last and maximum.
    const GpuTimingTotals totals = d->read_gpu_timing();
    EXPECT_EQ(totals.count, 2u);
    EXPECT_EQ(totals.total, 140u);
    EXPECT_EQ(totals.last, 90u);
    EXPECT_EQ(totals.maximum, 90u);
    EXPECT_EQ(totals.failed, 0);
    // Another source's points are not the state's.
    int other = 0;
    event(0, &list, &other);
    EXPECT_EQ(d->read_gpu_timing().count, 2u);
    EXPECT_EQ(d->state_timing_error(), 0u);
}

// Each invalid timing point freezes state timing for good, with its code.
TEST_F(GpuTiming, EachErrorFreezesStateTiming) {
    // The code tells which step failed: 4 at a begin, 7 at an end, 16 at a completion without an
    // end, 1 for a missing pool, 13 for unusable timestamps and 10 for a total beyond 64 bits.
    struct Case {
        const char* what;
        std::uint32_t code;
        std::function<void(GpuTiming&)> run;
    } cases[] = {
        {"begin without device", 4, [](GpuTiming& t) { t.d->device = nullptr, t.event(0, &t.list); }},
        {"begin without list", 4, [](GpuTiming& t) { t.event(0, nullptr); }},
        {"two begins", 4, [](GpuTiming& t) { t.event(0, &t.list), t.event(0, &t.list); }},
        {"end without begin", 7, [](GpuTiming& t) { t.event(1, &t.list); }},
        {"end without list", 7, [](GpuTiming& t) { t.event(0, &t.list), t.event(1, nullptr); }},
        {"completion without end", 16, [](GpuTiming& t) { t.event(0, &t.list), t.event(2, nullptr); }},
        {"no pool", 1,
         [](GpuTiming& t) {
             // The good list before each case has already made a pool, which would be reused. It
             // must go, so that the next begin asks the device again and is refused.
             t.d->timestamp_pool.reset();
             t.device.pool = nullptr;
             t.device.refuse = true;
             t.event(0, &t.list);
         }},
        {"t1 below t0", 13, [](GpuTiming& t) { t.timed_list(500, 400); }},
        {"t0 zero", 13, [](GpuTiming& t) { t.timed_list(0, 400); }},
        {"no results", 13,
         [](GpuTiming& t) {
             t.event(0, &t.list), t.event(1, &t.list);
             t.device.pool->none = true;
             t.event(2, nullptr);
         }},
        {"overflow", 10,
         [](GpuTiming& t) {
             // This list lasts 2^64 - 2 units. Added to the 5 already counted from the good list,
             // it passes the 64-bit range.
             t.timed_list(1, std::numeric_limits<std::uint64_t>::max());
             t.timed_list(10, 20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new object, because a frozen one never counts again.
        SetUp();
        timed_list(10, 15);  // one good list first
        c.run(*this);
        const GpuTimingTotals frozen = d->read_gpu_timing();
        EXPECT_EQ(frozen.failed, 1);
        EXPECT_EQ(d->state_timing_error(), c.code);
        // Whatever the case broke is repaired, so the list of 100 units that follows would count
        // if timing were not frozen. The repair also lets the next case create its pool.
        d->device = &device;
        device.refuse = false;
        if (device.pool != nullptr) device.pool->none = false;
        timed_list(100, 200);
        const GpuTimingTotals after = d->read_gpu_timing();
        EXPECT_EQ(after.count, frozen.count);
        EXPECT_EQ(after.total, frozen.total);
    }
}

TEST_F(GpuTiming, AWorkloadEndBeforeItsBeginSetsOnlyTheOverflowByte) {
    // The pair is begin then end. Subtracting 500 from 400 unsigned would wrap to a huge duration,
    // so the sample is flagged and left out of the count.
    std::uint64_t backwards[2] = {500, 400};
    event(3, backwards, &queue);
    WorkloadTimingTotals totals = d->read_frame_timing();
    EXPECT_EQ(totals.overflow, 1);
    EXPECT_EQ(totals.count, 0u);
    std::uint64_t good[2] = {500, 800};
    // Unlike state timing, workload timing goes on after an invalid sample: 800 - 500 = 300 is
    // counted, while the overflow byte stays set.
    event(3, good, &queue);
    int other = 0;
    event(3, good, &other);  // not the workload queue
    // An event without timestamps is ignored, and so is the foreign source above, so the count
    // stays at 1.
    event(3, nullptr, &queue);
    totals = d->read_frame_timing();
    EXPECT_EQ(totals.count, 1u);
    EXPECT_EQ(totals.total, 300u);
    EXPECT_EQ(totals.maximum, 300u);
    EXPECT_EQ(totals.overflow, 1);
    EXPECT_EQ(d->read_gpu_timing().failed, 0) << "workload errors leave state timing alone";
}

TEST_F(GpuTiming, AttachNeedsADeviceAndAFreeHook) {
    EXPECT_FALSE(attach_gpu_timing(nullptr));
    FrameDiagnostics without(world.environment());
    EXPECT_FALSE(without.attach_gpu_timing());
    EXPECT_EQ(diagnostics::gpu_timing_hook().load(), nullptr);

    ASSERT_TRUE(d->attach_gpu_timing());
    FrameDiagnostics second(world.environment());
    // With a device of its own, the second object can be refused only because the hook is taken.
    second.device = &device;
    EXPECT_FALSE(second.attach_gpu_timing()) << "the first record holds the hook";
    std::uint64_t stamps[2] = {1, 4};
    // This goes through the process's hook and not through a direct call, so the count below shows
    // that the hook leads to the first object.
    diagnostics::report_gpu_timing(3, &queue, stamps);
    EXPECT_EQ(d->read_frame_timing().count, 1u);
    // Releasing the device detaches only its own record.
    second.release_device_objects();
    EXPECT_EQ(diagnostics::gpu_timing_hook().load(), &d->gpu_timing_hook_record);
    // The holder's release empties the hook as well as its device and pool, so later reports
    // cannot reach an object without a device.
    d->release_device_objects();
    EXPECT_EQ(diagnostics::gpu_timing_hook().load(), nullptr);
    EXPECT_EQ(d->device, nullptr);
    EXPECT_EQ(d->timestamp_pool, nullptr);
}

}  // namespace
}  // namespace zvk::graphics
