// What the display-list thread hands to the present ring: the present-ready scene of a full
// sync, the mode-2 overlay, the screen update, and the presentation log they read.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/full_sync.h"
#include "render/core/gbi.h"
#include "render/core/interpreter_session.h"
#include "render/core/present_queue.h"
#include "render/core/present_scene.h"
#include "render/core/presentation_history.h"
#include "render/core/presentation_log.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

constexpr std::uint32_t ramSize = 1 << 20;
// The image would end 0x15800 bytes past the end of the 1 MiB RDRAM.
constexpr std::uint32_t nearEnd = 0xF0000;

/// A visible 320 x 240 16-bit VI showing `address`.
VI viShowing(std::uint32_t address) {
    VI vi;
    vi.registers[0] = 2;
    // One line is 320 pixels of 2 bytes, so 640 bytes. `fbAddress()` is expected to take this off
    // again: an origin of 0x80280 has to come back as 0x80000.
    vi.registers[1] = address + 640;  // the origin is one line in
    vi.registers[2] = 320;
    vi.registers[9] = 0x006C02EC;
    vi.registers[10] = 0x002501FF;
    vi.registers[12] = 0x200;
    vi.registers[13] = 0x400;
    return vi;
}

// The log is one object shared by the whole process, so records left by one test would be seen by
// the next. Tests that write to it empty it before they start and when they end or are torn down.
void clearLog() {
    zvk::PresentationLog& log = zvk::presentation_log();
    std::lock_guard lock(log.mutex);
    log.presented.fill(zvk::PresentedViRecord{});
}

// Writes a record straight into slot `index`, past the rules of `record_presented_vi`, so that a
// test can choose the slot and the frame number freely.
void logPresented(std::size_t index, const VI& vi, std::uint64_t frame) {
    zvk::PresentationLog& log = zvk::presentation_log();
    std::lock_guard lock(log.mutex);
    log.presented[index] = {vi, vi.fbDimensions()[0], 0, frame};
}

class PresentSceneTest : public ::testing::Test {
protected:
public:
    // The session works directly on the fixture's `ram`, and the state is given pointers to the
    // fixture's own configurations and present ring. A test can therefore change a setting or the
    // RDRAM after construction and the next call sees it.
    PresentSceneTest() : ram(ramSize, 0), session(ram.data(), ram.size()) {
        state().userConfiguration = &user;
        state().emulatorConfig = &emulator;
        state().enhancementConfig = &enhancements;
        state().presentQueue = &present;
        state().switches.presentReadyScene = true;
        emulator.renderToRAM = 0;
        clearLog();
        // Console byte i of the image at `nearEnd` holds i's low byte; the image holds host words.
        for (std::uint32_t a = nearEnd; a < ramSize; a++) ram[a ^ 3] = static_cast<std::uint8_t>(a - nearEnd);
    }
    // The history registry outlives the test and is keyed by address. A record left behind could
    // be found by a later test whose workload happens to lie at the same address.
    ~PresentSceneTest() override {
        zvk::presentation_history_registry().erase(key());
        clearLog();
    }

    State& state() { return session.state; }
    Workload& workload() { return state().currentWorkload(); }
    // The registry key is the address of the current workload, the same value
    // `Workload::applyHistoryWorlds` looks itself up by. It is worked out anew on each call, so it
    // follows the state when another workload becomes current.
    std::uint64_t key() { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload())); }

    /// A traced frame that drew the 320 x 240 image at `address`, which the VI shows and the
    /// presenter showed two submissions ago.
    void prepareScene(std::uint32_t address) {
        workload().addFramebufferPair(address, 0, 2, 320, 0);
        // Drawn rectangles count quarter pixels: 1280 x 960 is 320 x 240 pixels.
        workload().framebufferPairs[0].drawnRect = IntRect(0, 0, 1280, 960);
        workload().framebufferPairs[0].drawCount = 2;  // not empty, and no single rectangle to test
        Framebuffer& framebuffer = state().framebufferManager.get(address, 2, 320, 240);
        framebuffer.lastDrawUsage = 1;
        state().viHistory.recordSnapshot(viShowing(address), 320);
        // The record below carries frame 3, so the image was shown 5 - 3 = 2 submissions ago, well
        // inside the window of 12. The full sync then stamps its own submission as 6.
        state().submissionCounter = 5;
        logPresented(0, viShowing(address), 3);
        auto record = std::make_shared<zvk::PresentationHistoryFrame>();
        record->scene = true;
        record->previousColorAddress = address;
        record->currentColorAddress = address;
        zvk::presentation_history_registry().publish(key(), std::shared_ptr(record));
    }

    // Declared before `session`, because members are built in this order and the session's
    // constructor takes the pointer to these bytes.
    std::vector<std::uint8_t> ram;
    InterpreterSession session;
    UserConfiguration user;
    EmulatorConfig emulator;
    EnhancementConfiguration enhancements;
    PresentQueue present;
};

TEST_F(PresentSceneTest, ConsoleBytesStopAtTheImageEnd) {
    const auto inside = copyConsoleBytes(state(), nearEnd, 4);
    EXPECT_EQ(inside, (std::vector<std::uint8_t>{0, 1, 2, 3}));
    // The last two bytes of the RDRAM lie 0xFFFE and 0xFFFF after `nearEnd`, which gives 0xFE and
    // 0xFF. The other four are past the end and read 0.
    const auto across = copyConsoleBytes(state(), ramSize - 2, 6);
    EXPECT_EQ(across, (std::vector<std::uint8_t>{0xFE, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(copyConsoleBytes(state(), 0xFFFFFFF0u, 32), std::vector<std::uint8_t>(32, 0)) << "no wrap";
}

TEST_F(PresentSceneTest, ConsoleBytesAreTheConsoleOrderAtEveryAlignment) {
    // Every start and end alignment, words between or none, and runs over the image end.
    const std::uint32_t starts[] = {nearEnd, nearEnd + 1, nearEnd + 2, nearEnd + 3, ramSize - 7, ramSize - 1};
    const std::uint32_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 64};
    for (const std::uint32_t start : starts) {
        for (const std::uint32_t count : counts) {
            // The expected bytes start as zeros and are filled one at a time up to the end of the
            // RDRAM. For 13 bytes from `ramSize - 7` that is 0xF9 to 0xFF followed by six zeros.
            std::vector<std::uint8_t> expected(count, 0);
            for (std::uint32_t i = 0; i < count && start + i < ramSize; i++)
                expected[i] = static_cast<std::uint8_t>(start + i - nearEnd);
            EXPECT_EQ(copyConsoleBytes(state(), start, count), expected) << start << " " << count;
        }
    }
}

TEST_F(PresentSceneTest, APresentReadySceneNearTheImageEndCopiesOnlyRDRAMBytes) {
    // The process id in the name keeps test processes that run at the same time from writing to
    // one trace file.
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / ("kiln-scene-" + std::to_string(getpid()) + ".tsv");
    zvk::diagnostics::ScopedInterpolationTrace traceFile(trace);
    zvk::current_frame_trace_id().store(4242);
    prepareScene(nearEnd);
    state().fullSync();
    // The trace has to be finished before it is read back, or the line looked for might not be in
    // the file yet.
    traceFile.object().finish();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string lines = text.str();
    // The id is searched for between this event's name and the end of its line, so a 4242 on
    // another event's line does not satisfy the test.
    const std::size_t at = lines.find("scene-ready-present\t");
    ASSERT_NE(at, std::string::npos) << lines;
    EXPECT_NE(lines.substr(at, lines.find('\n', at) - at).find("4242"), std::string::npos) << lines;
    std::filesystem::remove(trace);
    EXPECT_EQ(present.writeSlot, 1);
    const PresentSlot& slot = present.slots[0];
    EXPECT_EQ(slot.vi, viShowing(nearEnd));
    ASSERT_EQ(slot.rdramImage.size(), sceneImageBytes);
    // 0x10000 bytes of the image lie inside the RDRAM and the remaining 0x15800 must be 0. The
    // copy starts at the framebuffer's address and not at the VI origin one line further on; from
    // there byte 0 would be 0x80.
    const std::uint32_t inside = ramSize - nearEnd;
    for (std::uint32_t i = 0; i < sceneImageBytes; i++) {
        const std::uint8_t expected = i < inside ? static_cast<std::uint8_t>(i) : 0;
        ASSERT_EQ(slot.rdramImage[i], expected) << "byte " << i;
    }
    EXPECT_EQ(slot.sceneId, 1u);
    EXPECT_EQ(state().sceneCounter, 1u);
    EXPECT_EQ(slot.workloadId, 6u) << "the submission just stamped";
    EXPECT_EQ(slot.presentId, 1u);
    EXPECT_EQ(slot.presented, 0);
    EXPECT_EQ(slot.fieldPhaseNonNegative, 1);
}

TEST_F(PresentSceneTest, TheSceneIsOfferedOnlyWhenEverythingAgrees) {
    // Each case spoils one condition of a scene that would otherwise be offered, so a scene that
    // still gets through points to the one check that failed.
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer. They reach the fixture through the
        // reference, which needs its members to be public.
        void (*change)(PresentSceneTest&);
    };
    const Case cases[] = {
        {"switch off", [](PresentSceneTest& t) { t.state().switches.presentReadyScene = false; }},
        {"inspector open", [](PresentSceneTest& t) { t.present.inspectorOpen = 1; }},
        {"lists paused", [](PresentSceneTest& t) { t.state().displayListsPaused = 1; }},
        {"presentation mode 2", [](PresentSceneTest& t) { t.enhancements.presentationMode = PresentationMode::PresentEarly; }},
        {"presented 13 submissions before", [](PresentSceneTest& t) { t.state().submissionCounter = 16; }},
        {"untraced frame",
         [](PresentSceneTest& t) { zvk::presentation_history_registry().erase(t.key()); }},
        {"drawn as depth last",
         [](PresentSceneTest& t) { t.state().framebufferManager.find(0x80000)->lastDrawUsage = 2; }},
        {"a 200-line framebuffer",
         [](PresentSceneTest& t) {
             // The pair's close registers the framebuffer with the rows it drew.
             t.workload().framebufferPairs[0].drawnRect = IntRect(0, 0, 1280, 800);
             // The height is changed here as well as in the pair, so that the framebuffer and the
             // rows drawn into it agree on 200 lines: 800 quarter pixels are 200 rows.
             Framebuffer& framebuffer = *t.state().framebufferManager.find(0x80000);
             framebuffer.height = framebuffer.workloadHeight = 200;
         }},
        {"the image is another pair's depth",
         [](PresentSceneTest& t) {
             // This second pair draws its colour to 0x40000 and names 0x80000 as its depth image,
             // so the address of the scene is no longer used for colour alone.
             t.workload().addFramebufferPair(0x40000, 0, 2, 320, 0x80000);
             t.workload().currentPair().drawCount = 2;
         }},
        {"the presenter shows two images",
         [](PresentSceneTest&) { logPresented(1, viShowing(0x40000), 4); }},
    };
    // The cases share one fixture. `prepareScene` sets up the pair, the counter, the log and the
    // history record again, and the lines after the check put back the switches and the mode that
    // a case may have changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepareScene(0x80000);
        c.change(*this);
        // Starting from 0 makes the check independent of earlier cases; an offered scene would
        // raise the counter to 1, as the test above shows.
        state().sceneCounter = 0;
        state().fullSync();
        EXPECT_EQ(state().sceneCounter, 0u) << "no scene offered";
        zvk::presentation_history_registry().erase(key());
        clearLog();
        state().presentQueue->inspectorOpen = 0;
        state().switches.presentReadyScene = true;
        state().displayListsPaused = 0;
        enhancements.presentationMode = PresentationMode::SkipBuffering;
    }
}

TEST(PresentationLog, BuildSceneSnapshotWindowAndGeometry) {
    clearLog();
    Framebuffer framebuffer;
    framebuffer.address = 0x80000;
    framebuffer.width = 320;
    framebuffer.siz = 2;
    framebuffer.lastDrawUsage = 1;
    const VI vi = viShowing(0x80000);
    logPresented(1, vi, 100);
    // The window includes its end: 112 - 100 = 12 still counts, and 113 - 100 = 13 does not.
    EXPECT_TRUE(buildSceneSnapshot(framebuffer, vi, 112).valid);
    EXPECT_FALSE(buildSceneSnapshot(framebuffer, vi, 113).valid);
    EXPECT_FALSE(buildSceneSnapshot(framebuffer, vi, 99).valid) << "a record from the future";
    VI moved = vi;
    // The start of the horizontal range moves by one, from 0x6C to 0x6D. Even that makes it a
    // different display, and the logged record no longer matches.
    moved.registers[9] = 0x006D02EC;
    EXPECT_FALSE(buildSceneSnapshot(framebuffer, moved, 105).valid);
    VI otherOrigin = vi;
    // Unlike the range and the status, the origin may differ from the logged one, as long as the
    // record shows the framebuffer's image.
    otherOrigin.registers[1] += 0x100;
    EXPECT_TRUE(buildSceneSnapshot(framebuffer, otherOrigin, 105).valid) << "the presenter showed it just now";
    VI otherStatus = vi;
    otherStatus.registers[0] |= 0x40;
    EXPECT_FALSE(buildSceneSnapshot(framebuffer, otherStatus, 105).valid);
    // The framebuffer's width has to equal the width stored with the record, which is 320.
    framebuffer.width = 640;
    EXPECT_FALSE(buildSceneSnapshot(framebuffer, vi, 105).valid);
    clearLog();
}

TEST(PresentationLog, RecordPresentedViKeepsRecentImagesOfTheSameDisplay) {
    clearLog();
    zvk::PresentationLog& log = zvk::presentation_log();
    zvk::record_presented_vi(viShowing(0x100000), 100);
    zvk::record_presented_vi(viShowing(0x200000), 112);
    EXPECT_EQ(log.presented[0].frameNumber, 100u) << "frame 112 is within 12 of 100";
    EXPECT_EQ(log.presented[1].frameNumber, 112u);
    // The first image went to slot 0 and the second to slot 1, since their addresses differ. A
    // repeated address goes back to the slot that already holds it, as the next call shows.
    zvk::record_presented_vi(viShowing(0x200000), 113);
    EXPECT_EQ(log.presented[0].frameNumber, 0u) << "frame 113 is not";
    EXPECT_EQ(log.presented[1].frameNumber, 113u) << "the same address overwrites its record";
    EXPECT_EQ(log.presented[1].framebufferWidth, 320u);
    VI wide = viShowing(0x100000);
    // A change of width empties the log of the 320-wide records, and the VI that brought the
    // change is not kept either.
    wide.registers[2] = 640;
    zvk::record_presented_vi(wide, 114);
    for (const auto& record : log.presented) EXPECT_TRUE(record.empty());
    // 0x7DA808 plus the 153600 bytes of a 320 x 240 image is 0x800008, eight bytes past 8 MiB. The
    // limit here is not the fixture's 1 MiB, as this test has no session.
    zvk::record_presented_vi(viShowing(0x7DA808), 115);
    for (const auto& record : log.presented) EXPECT_TRUE(record.empty()) << "the image would leave RDRAM";
}

TEST_F(PresentSceneTest, PresentationModeTwoHandsTheLastBlendedPairToTheScreenUpdate) {
    enhancements.presentationMode = PresentationMode::PresentEarly;
    // The last pair drawn is 0x40000, which no VI snapshot shows, so the search has to go back
    // past it to 0x80000. The newest snapshot shows 0xC0000, which nothing drew, so older
    // snapshots count too.
    for (const std::uint32_t address : {0x40000u, 0x80000u, 0x40000u}) {
        workload().addFramebufferPair(address, 0, 2, 320, 0);
        workload().currentPair().drawnRect = IntRect(0, 0, 1280, 960);
        workload().currentPair().drawCount = 2;
    }
    state().viHistory.recordSnapshot(viShowing(0x80000), 320);
    state().viHistory.recordSnapshot(viShowing(0xC0000), 320);
    state().fullSync();
    ASSERT_EQ(present.writeSlot, 1) << "0x40000 is not shown; 0x80000 is";
    EXPECT_EQ(present.slots[0].vi.fbAddress(), 0x80000u);
    EXPECT_EQ(present.slots[0].presentId, 1u);
    EXPECT_EQ(present.slots[0].rdramImage.size(), sceneImageBytes);

    // The same image is drawn and shown again, and only the mode differs. No history record is
    // published in this test, so the present-ready scene cannot fill a slot instead.
    enhancements.presentationMode = PresentationMode::SkipBuffering;
    workload().addFramebufferPair(0x80000, 0, 2, 320, 0);
    workload().currentPair().drawnRect = IntRect(0, 0, 1280, 960);
    workload().currentPair().drawCount = 2;
    state().fullSync();
    EXPECT_EQ(present.writeSlot, 1) << "only in mode 2";
}

TEST_F(PresentSceneTest, TheScreenUpdateQueuesChangesOnly) {
    const VI vi = viShowing(0x80000);
    state().queueScreenUpdate(vi, false);
    EXPECT_EQ(present.writeSlot, 1) << "a new VI";
    EXPECT_EQ(state().viHistory.current().vi, vi);
    state().queueScreenUpdate(vi, false);
    EXPECT_EQ(present.writeSlot, 1) << "nothing changed";
    state().queueScreenUpdate(vi, true);
    EXPECT_EQ(present.writeSlot, 2) << "forced";

    // The CPU writes over an image the GPU drew.
    Framebuffer& framebuffer = state().framebufferManager.get(0x80000, 2, 320, 240);
    // A count above 0 marks the image as drawn by the GPU. The hash of the RDRAM at this moment is
    // what later updates compare with to notice a write by the CPU.
    framebuffer.gpuWrittenBytes = sceneImageBytes;
    framebuffer.ramHash = hashFramebufferRAM(ram.data(), ram.size(), framebuffer);
    state().queueScreenUpdate(vi, false);
    EXPECT_EQ(present.writeSlot, 2);
    // This writes a host byte. The slot holds console order, where the byte at offset 8 within its
    // word-swapped image is number 8 ^ 3 = 11.
    ram[0x80000 + 8] = 0x55;
    state().queueScreenUpdate(vi, false);
    EXPECT_EQ(present.writeSlot, 3);
    // The stored hash has moved on to the new contents, so the same write does not count as a
    // change a second time.
    EXPECT_EQ(framebuffer.ramHash, hashFramebufferRAM(ram.data(), ram.size(), framebuffer));
    EXPECT_EQ(present.slots[2].rdramImage[8 ^ 3], 0x55);
    EXPECT_EQ(present.slots[2].presentId, 3u);
}

// With the repeat switch set, a screen update shows the last written slot again: the last written
// workload is stamped afresh as a re-presentation, the slot takes its id and a new present id.
TEST_F(PresentSceneTest, TheRepeatPathReStampsTheLastWorkloadAndShowsTheLastSlotAgain) {
    const VI vi = viShowing(0x80000);
    state().submissionCounter = 7;
    state().queueScreenUpdate(vi, false);
    ASSERT_EQ(present.writeSlot, 1);
    EXPECT_EQ(present.slots[0].workloadId, 7u);
    state().repeatRequest = 1;
    present.presentPosition = 1;  // the presenter has taken slot 0 and shown it
    present.presentedId = 1;
    // The last written workload is looked up before the update, because it is the one expected to
    // be stamped again.
    WorkloadQueue& workloads = *state().workloadQueue;
    Workload& last = workloads.workloads[static_cast<std::size_t>(workloads.lastWrittenIndex())];
    state().queueScreenUpdate(viShowing(0x40000), false);
    EXPECT_EQ(present.writeSlot, 1) << "nothing new is written";
    EXPECT_EQ(present.presentPosition, 0) << "the last written slot is shown again";
    const PresentSlot& slot = present.slots[0];
    EXPECT_EQ(slot.repeatRequest, 1);
    EXPECT_EQ(slot.presentId, 2u);
    EXPECT_EQ(slot.workloadId, 8u);
    EXPECT_EQ(slot.vi, vi);
    EXPECT_EQ(last.submissionId, 8u);
    EXPECT_EQ(last.presentId, 1u) << "the present id when it was stamped";
    EXPECT_EQ(last.presentFlag, 1) << "a re-presentation";
    // The switch cleared, updates queue new slots again.
    state().repeatRequest = 0;
    // The VI that was passed over during the repeat is queued now. It gets present id 3, since the
    // repeat used up id 2.
    state().queueScreenUpdate(viShowing(0x40000), false);
    EXPECT_EQ(present.writeSlot, 2);
    EXPECT_EQ(present.slots[1].repeatRequest, 0);
    EXPECT_EQ(present.slots[1].presentId, 3u);
}

TEST_F(PresentSceneTest, TheFullSyncClearsTheGameHooksPerFrameFlag) {
    // The record lives on the test's stack while the session lasts until the fixture is destroyed,
    // so the interpreter has to let go of it before the test returns.
    GBI record;
    record.perFrameHookFlag = 1;
    session.interpreter.setActiveGBI(&record);
    state().fullSync();
    EXPECT_EQ(record.perFrameHookFlag, 0);
    session.interpreter.setActiveGBI(nullptr);
}

}  // namespace
}  // namespace Kiln
