// The frame submission on lavapipe under validation: raw RDP streams end in a full sync that
// renders their pairs into RDRAM in batches, or hands the frame on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/full_sync.h"
#include "render/core/interpreter_session.h"
#include "render/core/presentation_history.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/testing/test_raster_pipelines.h"
#include "render/core/texture_cache.h"
#include "render/rhi/vulkan/vulkan.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

// 4 MiB of RDRAM holds the stream and both test images: ten rows of 320 16-bit pixels are 6,400
// bytes, far less than the 0x40000 between the images.
constexpr std::size_t ramSize = 4 << 20;
constexpr std::uint32_t streamAddress = 0x1000;

// Gives an interpreter session a real device. SetUp wires pipelines, uploaders and caches into its
// State, tests queue words with command(), and run() feeds them to the RDP interpreter. What a
// test sets on the State between two runs is in place when the second stream is processed.
class FullSyncGpuTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(openGpu("Test"));
        pipelines = std::make_unique<TestRasterPipelines>(*renderInterface, *device, *library, rhi::RenderMultisampling{});
        pipelines->install(cache);
        drawData = std::make_unique<BufferUploader>(device.get());
        matrices = std::make_unique<BufferUploader>(device.get());
        textureParams = std::make_unique<BufferUploader>(device.get());
        session = std::make_unique<InterpreterSession>(ram.data(), ram.size());
        State& s = state();
        emulator.copyWithGPU = 0;
        s.emulatorConfig = &emulator;
        s.setupRendering(*worker, *library, {}, false);
        // Raw pointers from here on: the fixture owns the uploaders and caches, and they have to
        // outlive the session.
        s.drawDataUploader = drawData.get();
        s.matrixUploader = matrices.get();
        s.textureParamUploader = textureParams.get();
        s.rasterShaderCache = &cache;
        s.textureCache = &textures;
    }
    // The session goes first, while the objects its State points at still exist.
    void TearDown() override { session.reset(); }

    State& state() { return session->state; }

    /// Commands of a raw RDP stream, as the host-order words of the RAM image hold them.
    void command(std::uint32_t w0, std::uint32_t w1) {
        stream.push_back(w0);
        stream.push_back(w1);
    }
    // The low word selects 16-bit pixels and holds the width less one: 0x13F is 319, so 320
    // pixels.
    void colorImage(std::uint32_t address) { command(0xFF10013F, address); }
    // Fills whole rows from the top left corner. rows has to be at least 1, since the subtraction
    // below is unsigned and would wrap into the opcode bits.
    void fill(std::uint32_t color, std::uint32_t rows) {
        command(0xEF3000C0, 0);  // fill mode, no RGB dither
        command(0xF7000000, color);
        // Corners are in quarter pixels and the lower right one is inclusive: x is 0x4FC = 1276 =
        // 319 * 4, and ten rows give y = 36, which is row 9.
        command(0xF6000000 | 0x4FC000 | ((rows - 1) * 4), 0);
    }
    // Copies the queued words into RDRAM and interprets them from there. Clearing the queue
    // afterwards lets a test split one frame over several runs without sending a command twice.
    void run() {
        std::memcpy(ram.data() + streamAddress, stream.data(), stream.size() * 4);
        session->interpreter.processRDPLists(streamAddress, ram.data() + streamAddress,
                                             ram.data() + streamAddress + stream.size() * 4);
        stream.clear();
    }
    std::uint16_t pixel(std::uint32_t image, std::uint32_t index) const {
        // Two bytes a pixel. Index 37 of the image at 0x100000 is at 0x10004A, so the word at
        // 0x100048 is read and its lower half returned.
        const std::uint32_t at = image + index * 2;
        // Host-order words: the console's half at `at` is in the word's upper or lower half.
        std::uint32_t word;
        std::memcpy(&word, ram.data() + (at & ~3u), 4);
        return static_cast<std::uint16_t>((at & 2) != 0 ? word : word >> 16);
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ramSize, 0);
    std::unique_ptr<TestRasterPipelines> pipelines;
    RasterShaderCache cache{0, 1};  // no specialisation workers: every draw takes the stand-ins
    TextureCache textures;
    std::unique_ptr<BufferUploader> drawData;
    std::unique_ptr<BufferUploader> matrices;
    std::unique_ptr<BufferUploader> textureParams;
    EmulatorConfig emulator;
    std::unique_ptr<InterpreterSession> session;
    std::vector<std::uint32_t> stream;
};

// Two fills of two images: two batches, each written back into RDRAM; the "native-pair-textures"
// line only for the batch that ends at pair 1.
TEST_F(FullSyncGpuTest, TwoPairsRenderIntoRDRAMInTwoBatches) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-full-sync-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path trace = folder / "interp.tsv";
    zvk::diagnostics::ScopedInterpolationTrace traceFile(trace);
    // Taken before the run, because the full sync moves on to another Workload and this one's
    // address and submission id are needed later.
    const Workload& workload = state().currentWorkload();
    auto record = std::make_shared<zvk::PresentationHistoryFrame>();
    record->frame = 77;
    record->scene = true;
    // The registry is keyed by the Workload's address, which is how the submission finds this
    // record and its frame id 77.
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
    zvk::presentation_history_registry().publish(key, std::shared_ptr(record));

    colorImage(0x100000);
    fill(0x07C107C1, 10);
    colorImage(0x140000);
    fill(0xF801F801, 10);
    command(0xE9000000, 0);
    run();
    // The key is an address that a later Workload could reuse, so the record must not stay behind.
    zvk::presentation_history_registry().erase(key);
    // The trace has to be finished before the file is read back.
    traceFile.object().finish();

    EXPECT_EQ(state().submissionCounter, 1u);
    // An odd step samples both halves of the RDRAM words and shifts the column from row to row.
    // Each fill colour repeats one 16-bit value, so both halves expect the same pixel.
    for (std::uint32_t i = 0; i < 320 * 10; i += 37) {
        ASSERT_EQ(pixel(0x100000, i), 0x07C1) << i;
        ASSERT_EQ(pixel(0x140000, i), 0xF801) << i;
    }
    // Index 3,200 is the first pixel of row 10, just below the fill, and must keep its initial
    // zero.
    EXPECT_EQ(pixel(0x100000, 320 * 10), 0);
    EXPECT_EQ(pixel(0x140000, 320 * 10), 0);

    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string lines = text.str();
    std::size_t textureLines = 0;
    for (std::size_t at = lines.find("native-pair-textures\t"); at != std::string::npos;
         at = lines.find("native-pair-textures\t", at + 1)) {
        textureLines++;
    }
    EXPECT_EQ(textureLines, 1u) << lines;
    EXPECT_NE(lines.find("native-pair-batch\t"), std::string::npos) << lines;
    EXPECT_NE(lines.find("native-rdram-color\t"), std::string::npos) << lines;
    for (const char* wait : {"sync-draw-wait\t", "sync-render-wait\t", "sync-fence-wait\t", "sync-queue-wait\t"}) {
        EXPECT_NE(lines.find(wait), std::string::npos) << wait << "\n" << lines;
    }
    // name, time, the frame's id, the workload's id, 0, 0, 0, 0.0, the wait in us, not a scene.
    const std::size_t queueLine = lines.find("sync-queue-wait\t");
    ASSERT_NE(queueLine, std::string::npos);
    std::vector<std::string> fields;
    std::stringstream line(lines.substr(queueLine, lines.find('\n', queueLine) - queueLine));
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 10u) << lines;
    EXPECT_EQ(fields[2], "77");
    EXPECT_EQ(fields[3], std::to_string(workload.submissionId));
    EXPECT_EQ(fields[7], "0");
    EXPECT_EQ(fields[9], "0");
    std::filesystem::remove_all(folder);
}

// With no target pairs and an end of 0 there is nothing to draw, yet the command list still has to
// be closed, submitted and waited for.
TEST_F(FullSyncGpuTest, AnEmptyBatchStillExecutesAndWaits) {
    std::set<RenderTarget*> resized;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> pairs;
    NativePairContext context;
    context.workload = &state().currentWorkload();
    context.resizedTargets = &resized;
    context.targetPairs = &pairs;
    beginPairCommands(state(), context);
    recordNativePairs(state(), context, 0);
    EXPECT_EQ(context.nextPair, 0u);
    // The list was closed and its work finished: it can be opened again at once.
    const WorkerCommandScope scope(*worker);
}

TEST_F(FullSyncGpuTest, RenderToRAMOffHandsTheFrameOnWithoutTargets) {
    colorImage(0x100000);
    fill(0x07C107C1, 10);
    run();
    // Set after the fill but before the full sync, which is where the switch is read. The same
    // sync puts it back to 0xFF, as the last check shows.
    state().setExtendedSwitch(0);
    command(0xE9000000, 0);
    run();
    EXPECT_EQ(state().submissionCounter, 1u);
    EXPECT_TRUE(state().renderTargetManager->targets.empty());
    EXPECT_EQ(pixel(0x100000, 0), 0);
    // The draw data reached the GPU buffers.
    const Workload& submitted = session->queue.workloads[static_cast<std::size_t>(state().submittedWriteCursor)];
    EXPECT_NE(submitted.streamBuffers[static_cast<std::size_t>(Stream::drawParams)].defaultBuffer, nullptr);
    EXPECT_EQ(state().extendedSwitch, 0xFF);
}

/// Keeps the GPU timing points in order.
struct TimingRecorder {
    struct Event {
        std::uint32_t type;
        const void* source;
        void* list;
    };
    std::vector<Event> events;
    // The lambda captures nothing, so it converts to a plain function pointer, and the recorder
    // travels as the owner argument. The recorder must outlive the attached hook, hence its
    // earlier declaration in the test.
    zvk::diagnostics::GpuTimingHook hook() {
        return {this, [](void* owner, std::uint32_t type, const void* source, void* argument) {
                    static_cast<TimingRecorder*>(owner)->events.push_back({type, source, argument});
                }};
    }
};

TEST_F(FullSyncGpuTest, EveryCommandListReportsBeginEndAndCompletionToTheTimingHook) {
    TimingRecorder recorder;
    const zvk::diagnostics::ScopedGpuTimingHook attached(recorder.hook());
    ASSERT_TRUE(attached.attached());
    colorImage(0x100000);
    fill(0x07C107C1, 10);
    colorImage(0x140000);
    fill(0xF801F801, 10);
    command(0xE9000000, 0);
    run();
    // Each list reports types 0, 1 and 2 in that order. Two batches must therefore read 0 1 2 0 1
    // 2, which also shows that the first completes before the second begins.
    const auto expectBatches = [&](std::size_t batches) {
        ASSERT_EQ(recorder.events.size(), 3 * batches);
        for (std::size_t i = 0; i < recorder.events.size(); i++) {
            const TimingRecorder::Event& event = recorder.events[i];
            EXPECT_EQ(event.type, i % 3) << i;
            EXPECT_EQ(event.source, &state()) << i;
            EXPECT_EQ(event.list == nullptr, event.type == 2) << "completion carries no list, " << i;
        }
    };
    expectBatches(2);

    // Handing the frame on is one list.
    recorder.events.clear();
    fill(0x07C107C1, 10);
    run();
    state().setExtendedSwitch(0);
    command(0xE9000000, 0);
    run();
    expectBatches(1);
}

}  // namespace
}  // namespace Kiln
