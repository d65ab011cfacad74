/*
 * Exercises the switch parsers, the enhanced-shadow JSON capture, the blur source audit, the
 * interpolation trace, the active observer slot and the GPU timing hook through their public
 * functions. The file-writing types share a life cycle: they get a path, collect data, and are
 * closed by an explicit finish or write, after which later data is ignored. Most checks compare
 * whole files or exact lines, so a change to a format must be matched here. The blur setting, the
 * observer slot and the timing hook are reached through global accessors, so the tests that use
 * them put them back or empty them before ending.
 */
#include "runtime/diagnostics/presentation_diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <sstream>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

// getline drops the newline and gives no extra empty entry for a final one, so back() is the last
// real line of a file that ends with a newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PresentationSwitches, BlurModeIsOneDigitOneToFive) {
    // Zero means no mode, which is why unset, empty and out-of-range values all share it. "05" and
    // "5 " show that the whole text must be the single digit: nothing is trimmed and no leading
    // zero is skipped.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 0}, {"", 0}, {"05", 0}, {"6", 0}, {"0", 0}, {"1", 1}, {"5", 5}, {"5 ", 0}};
    for (const auto& [value, mode] : cases) EXPECT_EQ(parse_blur_mode(value), mode) << value.value_or("(unset)");
}

TEST(PresentationSwitches, CapturePhaseNeedsTheInterpolationTrace) {
    const std::optional<std::string> trace = "/t/interp.tsv";
    struct Case {
        std::optional<std::string> phase, trace;
        int expected;
    };
    // Phase 0 is valid, so "none" has to be -1. The last phase is 63, and 64 already fails. "007"
    // is refused although its value would be in range, so the text's form counts as well as its
    // number. The last row's phases are good or unset, and an unset or empty trace path alone is
    // enough to refuse "5".
    const Case cases[] = {{"63", trace, 63},       {"0", trace, 0},  {"64", trace, -1}, {"7x", trace, -1},
                          {"", trace, -1},         {"-1", trace, -1}, {"007", trace, -1},
                          {"5", std::nullopt, -1}, {"5", "", -1},    {std::nullopt, trace, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_capture_phase(c.phase, c.trace), c.expected) << c.phase.value_or("(unset)");
}

TEST(PresentationSwitches, RainInterpolationIsOnUnsetOrExactlyOne) {
    // Unset and empty differ here: unset leaves interpolation on, while an empty value counts as
    // something other than "1" and turns it off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"1", true}, {"0", false}, {"11", false}, {"", false}, {"1 ", false}};
    for (const auto& [value, on] : cases) EXPECT_EQ(parse_rain_interpolation(value), on) << value.value_or("(unset)");
}

TEST(PresentationSwitches, OverlayBaselinesNeedExactlyOneAndACapturePhase) {
    // The second argument is a phase as parse_capture_phase answers it. Phase 0 must be accepted,
    // so a test for a nonzero phase would be wrong; only -1 stands for no capture.
    EXPECT_TRUE(parse_overlay_baseline("1", 0));
    EXPECT_TRUE(parse_overlay_baseline("1", 63));
    EXPECT_FALSE(parse_overlay_baseline("1", -1));
    EXPECT_FALSE(parse_overlay_baseline("true", 5));
    EXPECT_FALSE(parse_overlay_baseline(std::nullopt, 5));
}

TEST(EnhancedShadow, PathBesideTheGameplayTraceUnlessNamed) {
    // Only the part after the last separator is replaced. Both kinds of slash are recognised and
    // kept as written, and a bare file name gives a bare file name.
    EXPECT_EQ(enhanced_shadow_path(std::nullopt, "D/run/gameplay.tsv"), "D/run/enhanced-shadow.json");
    EXPECT_EQ(enhanced_shadow_path(std::nullopt, "D\\gameplay.tsv"), "D\\enhanced-shadow.json");
    EXPECT_EQ(enhanced_shadow_path(std::nullopt, "gameplay.tsv"), "enhanced-shadow.json");
    // An empty name counts as unset, so the path is still derived from the gameplay trace.
    EXPECT_EQ(enhanced_shadow_path("", "D/gameplay.tsv"), "D/enhanced-shadow.json");
    EXPECT_EQ(enhanced_shadow_path("/x/shadow.json", "D/gameplay.tsv"), "/x/shadow.json");
    // With neither a name nor a gameplay trace there is no folder to derive from, and the empty
    // result means no capture file.
    EXPECT_EQ(enhanced_shadow_path(std::nullopt, ""), "");
}

TEST(EnhancedShadow, FrameIsWrittenOnceAsCompactJson) {
    TempFolder folder;
    EnhancedShadowCapture capture(folder / "shadow.json");
    auto frame = std::make_shared<EnhancedShadowFrame>();
    ShadowActor actor;
    actor.object = 7;
    actor.caster_start = 1;
    actor.caster_count = 2;
    actor.receiver_start = 3;
    actor.receiver_count = 4;
    // 0.5 is exact in binary and prints short; 0.1f is not, and appears as 0.100000001 in the
    // expected text, which pins nine significant digits.
    actor.light = {0.5f, -1, 2, 0.1f};
    actor.bounds = {1, 2, 3, 4};
    frame->actors.push_back(actor);
    // The 99s mark fields that must stay out of the document: the expected vertex is
    // [0,1,2,4,5,6,7,8], without the fourth value and the trailing array.
    frame->vertices.push_back({0, 1, 2, 99, 4, 5, 6, 7, 8, {99, 99, 99}});
    // The leading 99 must not be written either, and the other three come out in reverse order, as
    // [30,20,10] under "draws".
    frame->receivers.push_back({99, 10, 20, 30});
    capture.store(frame, 42);
    capture.finish();
    EXPECT_EQ(read_file(folder / "shadow.json"),
              "{\"tick\":42,\"actors\":[{\"actor\":7,\"caster_start\":1,\"caster_count\":2,\"receiver_start\":3,"
              "\"receiver_count\":4,\"bounds\":[1,2,3,4],\"light\":[0.5,-1,2,0.100000001]}],"
              "\"vertices\":[[0,1,2,4,5,6,7,8]],\"draws\":[[30,20,10]]}");
    // With the file removed, a second finish that wrote again would be seen by the file coming
    // back.
    std::filesystem::remove(folder / "shadow.json");
    capture.finish();
    EXPECT_FALSE(std::filesystem::exists(folder / "shadow.json")) << "written once";
}

TEST(EnhancedShadow, NullFramesAndPathlessCapturesKeepNothing) {
    TempFolder folder;
    EnhancedShadowCapture capture(folder / "shadow.json");
    capture.store(std::make_shared<EnhancedShadowFrame>(), 1);
    capture.store(nullptr, 2);
    capture.finish();
    // Ten characters reach just past the comma after the tick, so a tick of 2, or one that merely
    // begins with 1, would fail.
    EXPECT_EQ(read_file(folder / "shadow.json").substr(0, 10), "{\"tick\":1,") << "a null frame replaces none";
    EnhancedShadowCapture pathless{std::filesystem::path{}};
    pathless.store(std::make_shared<EnhancedShadowFrame>(), 3);
    pathless.finish();
    EXPECT_TRUE(pathless.path().empty());
}

/// The video settings' blur for one test, restored after it.
class BlurSetting {
public:
    // exchange sets the new value and returns the old one in a single step. The destructor then
    // restores it even when a failed ASSERT leaves the test early.
    explicit BlurSetting(std::uint32_t value) : m_saved(blur_setting().exchange(value)) {}
    ~BlurSetting() { blur_setting().store(m_saved); }

private:
    std::uint32_t m_saved;
};

// Only tick, event and tiles are set. In the CSV they are the first, third and last columns, so
// row_at(0) reads "0,0,3,0,0,0,0,0,0,0,0,9".
BlurAuditRow row_at(std::uint64_t tick) {
    BlurAuditRow row;
    row.tick = tick;
    row.event = 3;
    row.tiles = 9;
    return row;
}

// The file lies in "performance" beside the video settings and holds the provisional header
// until the audit is written; rows past the table count but are not kept.
TEST(BlurAudit, AStartedAuditWritesItsRowsBesideTheVideoSettings) {
    TempFolder folder;
    const BlurSetting reduced(1);
    BlurSourceAudit audit;
    // The first three arguments come back in the header as cap=60, unlimited=0 and vsync=1, and
    // the last one becomes the number in the file name.
    audit.start(60, false, true, folder / "video.ini", 1234);
    const std::filesystem::path file = folder / "performance" / "blur-source-audit-1234.csv";
    EXPECT_EQ(audit.path(), file);
    EXPECT_EQ(read_file(file), "# private blur source audit v2; started render_mode=4 cap=60 unlimited=0 vsync=1\n"
                               "# incomplete: buffered rows are saved on explicit game exit\n");
    // One row more than the 262144 the table keeps, so exactly one is dropped.
    for (std::uint64_t i = 0; i < 262'145; ++i) audit.append(row_at(i));
    audit.write();
    audit.append(row_at(7));  // after the write: neither kept nor counted
    EXPECT_EQ(audit.total(), 262'145u);
    audit.write();
    const std::vector<std::string> lines = lines_of(read_file(file));
    // One title line, ten further lines, the column names, the kept rows and the closing line. The
    // column names are therefore at index 11 and the first row at index 12.
    ASSERT_EQ(lines.size(), 1 + 10 + 1 + 262'144 + 1u);
    EXPECT_EQ(lines[0], "# private blur source audit v2; render_mode=4 cap=60 unlimited=0 vsync=1");
    EXPECT_EQ(lines[11], "tick,id,event,source,target,source_width,source_height,target_width,target_height,flags,gpu_tiles,tiles");
    EXPECT_EQ(lines[12], "0,0,3,0,0,0,0,0,0,0,0,9");
    // The last kept row has tick 262143, so a full table refuses the newest row and does not
    // overwrite the oldest.
    EXPECT_EQ(lines[lines.size() - 2], "262143,0,3,0,0,0,0,0,0,0,0,9");
    EXPECT_EQ(lines.back(), "# complete total=262145 saved=262144 dropped=1");
}

// Without a video settings file, or where its "performance" folder cannot be made, the audit has
// no file; the rows still count.
TEST(BlurAudit, NoVideoSettingsOrNoFolderLeavesTheAuditWithoutAFile) {
    TempFolder folder;
    // A plain file that already has the folder's name makes creating the folder fail.
    test_support::write_file(folder / "performance", "a file where the folder would be");
    for (const std::filesystem::path& config : {std::filesystem::path(), folder / "video.ini"}) {
        SCOPED_TRACE(config.string());
        BlurSourceAudit audit;
        audit.start(0, true, false, config, 99);
        EXPECT_TRUE(audit.path().empty());
        audit.append(row_at(1));
        audit.write();
        EXPECT_EQ(audit.total(), 1u);
    }
    EXPECT_EQ(read_file(folder / "performance"), "a file where the folder would be");
}

// A second start (a new renderer host) writes the pending audit, then starts a file of its own
// from nothing; with the blur off the mode is 5.
TEST(BlurAudit, ASecondStartWritesTheFirstAuditAndStartsAnew) {
    TempFolder folder;
    const BlurSetting off(0);
    BlurSourceAudit audit;
    audit.start(0, true, false, folder / "video.ini", 1);
    audit.append(row_at(5));
    audit.start(30, false, false, folder / "video.ini", 2);
    const std::vector<std::string> first = lines_of(read_file(folder / "performance" / "blur-source-audit-1.csv"));
    // The title has lost the word "started", which tells a finished file from the provisional one
    // checked for the second audit below.
    EXPECT_EQ(first[0], "# private blur source audit v2; render_mode=5 cap=0 unlimited=1 vsync=0");
    EXPECT_EQ(first.back(), "# complete total=1 saved=1 dropped=0");
    EXPECT_EQ(lines_of(read_file(folder / "performance" / "blur-source-audit-2.csv"))[0],
              "# private blur source audit v2; started render_mode=5 cap=30 unlimited=0 vsync=0");
    EXPECT_EQ(audit.total(), 0u);
    audit.write();
    // An audit without rows is still completed: its provisional lines are replaced and the closing
    // line counts zero.
    EXPECT_EQ(lines_of(read_file(folder / "performance" / "blur-source-audit-2.csv")).back(),
              "# complete total=0 saved=0 dropped=0");
}

TEST(InterpolationTraceEnd, OneEndLineAfterTheRecords) {
    TempFolder folder;
    InterpolationTrace trace(folder / "interp.tsv");
    // The caller supplies the newline; write_line adds none, as the expected text shows.
    trace.write_line("frame\t1\n");
    trace.finish();
    trace.finish();
    trace.write_line("late\n");
    // The file is read while the trace object still exists, so finish itself must have brought the
    // text to disk. The second finish adds no second end line, and the late record is absent.
    EXPECT_EQ(read_file(folder / "interp.tsv"), "frame\t1\ntrace-end\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

TEST(InterpolationTraceEnd, WithoutAPathNothingIsWritten) {
    InterpolationTrace trace("");
    trace.write_line("frame\n");
    trace.finish();  // nothing to open, nothing to fail
}

struct CountingObserver final : FramePresentationObserver {
    int finished = 0;
    void on_frame_presented(std::uint64_t, std::uint32_t, std::uint8_t) override {}
    std::int32_t finish() override {
        ++finished;
        return 0;
    }
};

// The end paths take the active observer out of its slot: it is finished once, and a second end
// path finds nothing.
TEST(ActiveFrameDiagnostics, TheEndPathsFinishTheActiveObserverOnce) {
    CountingObserver observer;
    // The slot holds a plain pointer to a local object, so it must be empty again before the
    // observer goes out of scope. The first finish call sees to that.
    active_frame_diagnostics().store(&observer);
    finish_active_frame_diagnostics();
    finish_active_frame_diagnostics();
    EXPECT_EQ(observer.finished, 1);
    EXPECT_EQ(active_frame_diagnostics().load(), nullptr);
}

TEST(GpuTimingHook, TimingPointsReachOnlyTheAttachedHook) {
    struct Recorder {
        std::vector<std::uint32_t> types;
    } recorder;
    // The callback captures nothing and reaches its recorder through the owner pointer, which the
    // hook carries and hands back on each report.
    const GpuTimingHook hook{&recorder, [](void* owner, std::uint32_t type, const void*, void*) {
                                 static_cast<Recorder*>(owner)->types.push_back(type);
                             }};
    int source = 0;
    report_gpu_timing(0, &source, nullptr);  // nobody attached: dropped
    const GpuTimingHook* empty = nullptr;
    // Attaches only if the slot is empty. ASSERT ends the test here if another hook is present,
    // since the counts below would then mean nothing.
    ASSERT_TRUE(gpu_timing_hook().compare_exchange_strong(empty, &hook));
    report_gpu_timing(0, &source, &source);
    report_gpu_timing(2, &source, nullptr);
    // Detached before the hook and the recorder, both locals, go out of scope.
    gpu_timing_hook().store(nullptr);
    report_gpu_timing(1, &source, &source);
    // A single 0 proves that the report before attaching was dropped, and the missing 1 proves the
    // same for the report after detaching.
    EXPECT_EQ(recorder.types, (std::vector<std::uint32_t>{0, 2}));
}

}  // namespace
}  // namespace zvk::diagnostics
