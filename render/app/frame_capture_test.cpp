/*
 * Tests which presented frames are chosen for capture, how they are written as PPM files, and what
 * the motion and display traces put into their CSV files. The decision tests go through one helper
 * and pass a CaptureState that carries the capture count and the trigger from call to call, so the
 * order of calls within a test matters. The writer and trace tests work in a temporary folder and
 * compare what they read back. Where a trace's file is read, the trace has first been destroyed at
 * the end of an inner scope. The display trace takes its figures from a stub swap chain whose
 * statistics a test sets or leaves empty.
 */
#include "render/app/frame_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

namespace fs = std::filesystem;
using zvk::test_support::read_file;
using zvk::test_support::TempFolder;

/// A swap chain that presents nothing; with `statistics` set it reports them as DXGI's would.
class StatisticsSwapChain final : public rhi::RenderSwapChain {
public:
    bool present(std::uint32_t, rhi::RenderCommandSemaphore**, std::uint32_t) override { return true; }
    void wait() override {}
    bool resize() override { return true; }
    bool needsResize() const override { return false; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    std::uint32_t getWidth() const override { return 0; }
    std::uint32_t getHeight() const override { return 0; }
    rhi::RenderTexture* getTexture(std::uint32_t) override { return nullptr; }
    std::uint32_t getTextureCount() const override { return 0; }
    bool acquireTexture(rhi::RenderCommandSemaphore*, std::uint32_t*) override { return false; }
    rhi::RenderWindow getWindow() const override { return {}; }
    bool isEmpty() const override { return false; }
    std::uint32_t getRefreshRate() const override { return 0; }
    // With no statistics set it returns false and leaves `out` untouched, so a caller must check
    // the result before it reads the struct.
    bool getPresentStatistics(rhi::RenderPresentStatistics& out) override {
        if (!statistics) return false;
        out = *statistics;
        return true;
    }

    std::optional<rhi::RenderPresentStatistics> statistics;
};

// Asks decideCapture with the motion argument false, so the result depends on the PPM rules alone.
// The state is changed by the call: a repeated question counts as another capture. The default
// size of 640 by 480 is within the limits, which leaves the ids to decide.
bool captured(const CaptureSettings& settings, CaptureState& state, std::uint64_t presentId,
              std::uint32_t frameIndex = 0, std::uint64_t historyId = 0, std::uint32_t width = 640,
              std::uint32_t height = 480) {
    return decideCapture(settings, state, false, width, height, presentId, frameIndex, historyId).capture;
}

// std::getline drops the newline, and a final newline does not produce an empty last line. A
// header and two records therefore give exactly three entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// An empty field between two commas is kept, but one after a trailing comma is lost, because
// getline finds no more characters there. The size checks in the tests rely on this split.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) result.push_back(field);
    return result;
}

TEST(FrameCaptureDecision, TheFolderAloneCapturesPresentIdsOneToThreeWithSixteenFrameIndicesEach) {
    CaptureSettings settings;
    settings.frameSequence = "frames";
    CaptureState state;
    // Both loops run one past the limit, to id 4 and to index 16, so the upper edges are checked
    // as well. The accepted questions number 3 ids times 16 indices, which is the 48 expected
    // below.
    for (std::uint64_t id = 1; id <= 4; id++) {
        for (std::uint32_t index = 0; index <= 16; index++) {
            EXPECT_EQ(captured(settings, state, id, index), id <= 3 && index < 16) << id << "-" << index;
        }
    }
    EXPECT_EQ(state.captures, 48u);
    // Without a folder nothing is captured whatever the ids.
    CaptureState none;
    EXPECT_FALSE(captured(CaptureSettings{}, none, 1));
}

// Present id 2 is inside the default window, so only the cap can refuse here. The loops ask 160
// times and four rounds of 16 use up the 64. Asking again for the same id and index counts again.
TEST(FrameCaptureDecision, NoMoreThanSixtyFourCapturesAreTaken) {
    CaptureSettings settings;
    settings.frameSequence = "frames";
    CaptureState state;
    std::uint32_t taken = 0;
    for (int repeat = 0; repeat < 10; repeat++)
        for (std::uint32_t index = 0; index < 16; index++) taken += captured(settings, state, 2, index) ? 1 : 0;
    EXPECT_EQ(taken, 64u);
}

// Each case gets a fresh state and asks once with frame index 0. A first present id of 10 accepts
// ids 10 to 13, which is four ids, and a first scene of 50 accepts history ids 50 to 55, which is
// six. When both are set the scene decides: present id 1 matches its own start in the last case,
// but history id 0 is below 50 and the frame is refused.
TEST(FrameCaptureDecision, TheFirstPresentIdAndTheFirstSceneChooseTheirWindows) {
    struct Case {
        const char* name;
        std::uint64_t from;
        std::uint64_t sceneFrom;
        std::uint64_t presentId;
        std::uint64_t historyId;
        bool wanted;
    };
    const Case cases[] = {
        {"before the first id", 10, 0, 9, 0, false},   {"the first id", 10, 0, 10, 0, true},
        {"the fourth id", 10, 0, 13, 0, true},         {"the fifth id", 10, 0, 14, 0, false},
        {"before the scene", 0, 50, 1, 49, false},     {"the first scene", 0, 50, 1, 50, true},
        {"the sixth scene", 0, 50, 1, 55, true},       {"the seventh scene", 0, 50, 1, 56, false},
        {"a scene id wins over the present id", 1, 50, 1, 0, false},
    };
    for (const Case& c : cases) {
        CaptureSettings settings;
        settings.frameSequence = "frames";
        settings.captureFrom = c.from;
        settings.captureSceneFrom = c.sceneFrom;
        CaptureState state;
        EXPECT_EQ(captured(settings, state, c.presentId, 0, c.historyId), c.wanted) << c.name;
    }
}

// The sixteenth call with a non-zero history id looks for the file and finds nothing, so the next
// look comes at the thirty-second. The history id current at that moment, 100, is left out, and
// the following six ids, 101 to 106, are captured. Two frame indices for each of them make the 12
// captures checked at the end.
TEST(FrameCaptureDecision, ATriggerFileStartsSixDistinctHistoryIdsAndIsLookedForEverySixteenthCall) {
    TempFolder folder;
    CaptureSettings settings;
    settings.frameSequence = "frames";
    settings.captureTrigger = (folder / "trigger").string();
    CaptureState state;
    // Before the file exists nothing is captured, present ids 1 to 3 included.
    for (std::uint64_t call = 1; call <= 16; call++) EXPECT_FALSE(captured(settings, state, 1, 0, 100)) << call;
    EXPECT_FALSE(state.triggered);
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // next call can look for it.
    std::ofstream(folder / "trigger").put('x');
    // Calls with history id 0 do not count towards the sixteen; the file is seen on the 32nd.
    for (int call = 0; call < 20; call++) EXPECT_FALSE(captured(settings, state, 1, 0, 0));
    for (std::uint64_t call = 17; call <= 31; call++) EXPECT_FALSE(captured(settings, state, 1, 0, 100)) << call;
    EXPECT_FALSE(state.triggered);
    EXPECT_FALSE(captured(settings, state, 1, 0, 100));  // the 32nd: triggers, not itself captured
    EXPECT_TRUE(state.triggered);
    EXPECT_FALSE(captured(settings, state, 1, 1, 100));  // still the frame that saw the trigger
    for (std::uint64_t history = 101; history <= 106; history++) {
        // Present id 9 lies outside the default window of 1 to 3, which shows that after the
        // trigger the history id decides and the present id does not.
        EXPECT_TRUE(captured(settings, state, 9, 0, history)) << history;
        EXPECT_TRUE(captured(settings, state, 9, 1, history)) << history;  // every frame of it
    }
    EXPECT_FALSE(captured(settings, state, 9, 0, 107));
    EXPECT_EQ(state.captures, 12u);
}

TEST(FrameCaptureDecision, AnythingAtTheTriggerPathCounts) {
    TempFolder folder;
    fs::create_directory(folder / "folder");
    // The link's target is not created, so a check that follows links would report that nothing is
    // there. The look must examine the entry itself.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    for (const char* name : {"folder", "dangling"}) {
        CaptureSettings settings;
        settings.frameSequence = "frames";
        settings.captureTrigger = (folder / name).string();
        CaptureState state;
        // Sixteen calls with a non-zero history id reach the first look for the path. Their
        // results are ignored because only the trigger matters here.
        for (int call = 0; call < 16; call++) captured(settings, state, 1, 0, 7);
        EXPECT_TRUE(state.triggered) << name;
    }
}

TEST(FrameCaptureDecision, ImagesWiderOrTallerThan8192AreNeverCapturedNorCounted) {
    CaptureSettings settings;
    settings.frameSequence = "frames";
    CaptureState state;
    // Each refused question breaks one limit and keeps the other dimension valid, so a missing
    // check on either side would show. A zero width is refused too, while 8192 by 8192 is still
    // accepted further down.
    EXPECT_FALSE(captured(settings, state, 1, 0, 0, 8193, 480));
    EXPECT_FALSE(captured(settings, state, 1, 0, 0, 640, 8193));
    EXPECT_FALSE(captured(settings, state, 1, 0, 0, 0, 480));
    // The size limit also holds for the motion copy, even though the motion argument asks for one.
    EXPECT_FALSE(decideCapture(settings, state, true, 8193, 480, 1, 0, 0).motion);
    EXPECT_EQ(state.captures, 0u);
    EXPECT_TRUE(captured(settings, state, 1, 0, 0, 8192, 8192));
    // The motion trace alone asks for a copy without a PPM.
    const CaptureDecision motion = decideCapture(CaptureSettings{}, state, true, 640, 480, 1, 0, 0);
    EXPECT_TRUE(motion.motion);
    EXPECT_FALSE(motion.capture);
}

TEST(FrameCapturePPM, OnePixelHasARowOf256BytesAndThreeDataBytesInRedGreenBlueOrder) {
    // A row is four bytes per pixel rounded up to a multiple of 256. So 64 pixels fill 256 bytes
    // exactly, 65 pixels need 260 and take 512, and 640 pixels need 2560, which is already a
    // multiple.
    EXPECT_EQ(captureRowPitch(1), 256u);
    EXPECT_EQ(captureRowPitch(64), 256u);
    EXPECT_EQ(captureRowPitch(65), 512u);
    EXPECT_EQ(captureRowPitch(640), 2560u);
    TempFolder folder;
    // The filler makes a stray alpha or padding byte visible in the file.
    std::vector<std::uint8_t> pixels(256, 0xEE);
    pixels[0] = 10;  // blue
    pixels[1] = 20;  // green
    pixels[2] = 30;  // red
    ASSERT_TRUE(writePPM((folder / "1-0.ppm").string(), pixels.data(), 1, 1, 256));
    // The length is given because the data may hold zero bytes: 11 bytes of header and 3 of pixel
    // data. The stored order 10, 20, 30 comes out reversed as 30, 20, 10.
    EXPECT_EQ(read_file(folder / "1-0.ppm"), std::string("P6\n1 1\n255\n\x1e\x14\x0a", 14));
    // Two rows of two pixels: the padding of each row is skipped, and a second write replaces.
    std::vector<std::uint8_t> two(512, 0);
    // Only the red byte, at offset 2 of each pixel, is set, and the pixels get 1, 2, 3 and 4 in
    // reading order. The second row starts at byte 256, so a writer that ignored the pitch would
    // find zeros there.
    for (std::uint32_t i = 0; i < 2; i++)
        for (std::uint32_t x = 0; x < 2; x++) two[i * 256 + x * 4 + 2] = static_cast<std::uint8_t>(1 + i * 2 + x);
    ASSERT_TRUE(writePPM((folder / "1-0.ppm").string(), two.data(), 2, 2, 256));
    EXPECT_EQ(read_file(folder / "1-0.ppm"),
              std::string("P6\n2 2\n255\n\x01\0\0\x02\0\0\x03\0\0\x04\0\0", 23));
    // A folder that does not exist is silently no file.
    EXPECT_FALSE(writePPM((folder / "missing" / "1-0.ppm").string(), pixels.data(), 1, 1, 256));
}

TEST(MotionTrace, TheHeaderThenOneLinePerFrameWithBrightnessAndChange) {
    TempFolder folder;
    CaptureSettings settings;
    settings.motionTrace = (folder / "motion.csv").string();
    settings.motionFromVi = 5;
    settings.motionToVi = 9;
    {
        // The trace lives in this scope so that its destructor has closed the file before the
        // lines are read below.
        MotionTrace trace(settings);
        ASSERT_TRUE(trace.isOpen());
        EXPECT_FALSE(trace.covers(4));
        EXPECT_TRUE(trace.covers(5));
        EXPECT_TRUE(trace.covers(9));
        EXPECT_FALSE(trace.covers(10));
        // The 100 pixels take 400 bytes and the row 512, so 112 bytes of each row are padding that
        // must not enter the averages.
        constexpr std::uint32_t width = 100, height = 50, pitch = captureRowPitch(width);
        std::vector<std::uint8_t> white(pitch * height, 0xFF);
        trace.record(white.data(), width, height, pitch, 7, 3, 11, 1, 2, 0.5f);
        // Colour bytes are zero and alpha is full, so a mean that included alpha would not come
        // out as 0.
        std::vector<std::uint8_t> black(pitch * height, 0);
        for (std::uint32_t y = 0; y < height; y++)
            for (std::uint32_t x = 0; x < width; x++) black[y * pitch + x * 4 + 3] = 0xFF;  // alpha only
        trace.record(black.data(), width, height, pitch, 8, 4, 12, 0, 2, 1.0f);
    }
    const auto text = lines(read_file(folder / "motion.csv"));
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0] + "\n", MotionTrace::header);
    EXPECT_EQ(text[0] + "\n",
              "qpc_us,latest_vi,scene_vi,present_id,phase,sequence,alpha,mean_rgb,bright_fraction,white_fraction,"
              "mean_change\n");
    const auto first = fields(text[1]);
    ASSERT_EQ(first.size(), 11u);
    // The first field is a clock reading that differs from run to run, so it is skipped here and
    // only its order is checked later. The change is 0 because there is no earlier frame to
    // compare with. The second record, black after white, has a change of 255.
    EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.end()),
              (std::vector<std::string>{"7", "3", "11", "1", "2", "0.5", "255", "1", "1", "0"}));
    const auto second = fields(text[2]);
    ASSERT_EQ(second.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(second.begin() + 1, second.end()),
              (std::vector<std::string>{"8", "4", "12", "0", "2", "1", "0", "0", "0", "255"}));
    EXPECT_LE(std::stoull(first[0]), std::stoull(second[0]));
}

TEST(MotionTrace, AnEmptyOrReversedVIRangeLeavesTheTraceClosed) {
    TempFolder folder;
    struct Case {
        std::uint64_t from, to;
        bool open;
    };
    // The trace opens only when the end is not zero and not below the start. The range 4 to 4 is a
    // valid range of one, and 0 to 1 shows that a start of zero is allowed.
    for (const Case c : {Case{5, 4, false}, Case{0, 0, false}, Case{3, 0, false}, Case{0, 1, true}, Case{4, 4, true}}) {
        const fs::path path = folder / "motion.csv";
        // The path is shared by the cases, so a file left by an earlier one would spoil the
        // existence check.
        fs::remove(path);
        CaptureSettings settings;
        settings.motionTrace = path.string();
        settings.motionFromVi = c.from;
        settings.motionToVi = c.to;
        const MotionTrace trace(settings);
        EXPECT_EQ(trace.isOpen(), c.open) << c.from << ".." << c.to;
        EXPECT_EQ(fs::exists(path), c.open) << c.from << ".." << c.to;
    }
    EXPECT_FALSE(MotionTrace(CaptureSettings{}).isOpen());
}

TEST(DisplayTrace, WithoutSwapChainStatisticsOnlyTheTwoHeaderLines) {
    TempFolder folder;
    StatisticsSwapChain chain;
    {
        DisplayTrace trace((folder / "display.csv").string());
        EXPECT_FALSE(fs::exists(folder / "display.csv"));  // opened with its first line
        // The first append creates the file and writes both header lines. The second must not
        // repeat them, and without statistics neither adds a record.
        trace.append(chain, 4, {});
        trace.append(chain, 5, {});
    }
    EXPECT_EQ(read_file(folder / "display.csv"),
              "# qpc_hz=1000000000\nqpc,vi,scene,phase,submitted,status,displayed,present_refresh,sync_refresh,"
              "sync_qpc\n");
}

TEST(DisplayTrace, WithStatisticsOneLinePerPresent) {
    TempFolder folder;
    StatisticsSwapChain chain;
    // The second value is above the range of a signed 32-bit integer. It is expected as
    // 2289696773, so the column has to be written unsigned.
    chain.statistics = rhi::RenderPresentStatistics{0, 0x887A0005u, 41, 90, 91, 123456789};
    {
        DisplayTrace trace((folder / "display.csv").string());
        InterpolatedFrameRecord fr;
        fr.historyFrameId = 17;
        fr.displayIndex = 2;
        trace.append(chain, 33, fr);
    }
    const auto text = lines(read_file(folder / "display.csv"));
    ASSERT_EQ(text.size(), 3u);
    // Entries 0 and 1 are the header lines. The record's first field is a clock reading and is
    // left out of the comparison.
    const auto values = fields(text[2]);
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(values.begin() + 1, values.end()),
              (std::vector<std::string>{"33", "17", "2", "0", "2289696773", "41", "90", "91", "123456789"}));
    // A trace that cannot be opened writes nothing and says nothing.
    DisplayTrace missing((folder / "missing" / "display.csv").string());
    missing.append(chain, 1, {});
    // The parent folder must not be created on the way either.
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

}  // namespace
}  // namespace Kiln
