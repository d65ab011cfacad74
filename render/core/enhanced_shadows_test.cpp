// The enhanced shadows' decisions that need no GPU: which workloads draw, which draws are
// receivers, the failure routine's count, and its strictness in child processes.

#include "render/core/enhanced_shadows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "render/core/host_device_fixture.h"
#include "render/core/render_worker.h"
#include "render/core/testing/enhanced_shadow_frames.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

using test::proxyShadowFrame;
using test::PublishedShadowFrame;
using test::receiverDraw;

// The counter belongs to the whole process and is not reset between tests, so each test compares
// it with a value taken beforehand.
std::uint64_t failures() { return zvk::diagnostics::unresolved_shadow_suppressions.load(); }

// The workload here has no screen-position buffer, so a frame with receivers ends in the failure
// routine. The worker holds the device's address and is therefore declared after it, which also
// makes it go first.
class EnhancedShadowsTest : public ::testing::Test {
protected:
    test::HostDevice device;
    RenderWorker worker{&device, "Shadows", rhi::RenderCommandListType::DIRECT};
    Workload workload;
    EnhancedShadowRenderer renderer;
};

// Having no shadows is an ordinary state, whether the history has no record or has a record
// without a shadow frame; neither may count as a failure.
TEST_F(EnhancedShadowsTest, WorkloadWithoutShadowFrameDrawsNothingAndRegistersNoReceiver) {
    const std::uint64_t before = failures();
    renderer.render(worker, false, workload, 0.5f);  // no history record at all
    {
        // The record exists this time, but its shadow frame is null.
        const PublishedShadowFrame published(workload, nullptr);
        renderer.render(worker, false, workload, 0.5f);
    }
    EXPECT_EQ(renderer.currentFrame(), nullptr);
    EXPECT_TRUE(renderer.receiverMap().empty());
    EXPECT_TRUE(renderer.suppressedReceivers().empty());
    EXPECT_EQ(renderer.actorMaskCount(), 0u);
    EXPECT_FALSE(renderer.isReceiverDraw(receiverDraw(0, 2)));
    EXPECT_EQ(failures(), before);
}

// When the screen positions are missing, the frame is dropped, but its receiver keys are still
// remembered as suppressed. Otherwise the game's own shadow draws would no longer be recognised
// and would appear in place of the missing ones.
TEST_F(EnhancedShadowsTest, WithoutScreenPositionsEveryReceiverIsSuppressed) {
    test::ProxyFrameShape shape;
    shape.receiverIds = {0, 12};
    auto frame = proxyShadowFrame(shape);
    // Unresolved ranges are suppressed together with the receivers, here as the key {30, 3}.
    frame->unresolved_ranges.push_back({30, 3});
    const PublishedShadowFrame published(workload, frame);
    const std::uint64_t before = failures();
    renderer.render(worker, false, workload, 0.5f);
    // The frame counts as one failure, however many receivers it loses.
    EXPECT_EQ(failures(), before + 1);
    EXPECT_EQ(renderer.currentFrame(), nullptr);
    EXPECT_TRUE(renderer.receiverMap().empty());
    using Key = EnhancedShadowRenderer::ReceiverKey;
    EXPECT_EQ(renderer.suppressedReceivers(), (std::set<Key>{{0, 6}, {12, 6}, {30, 3}}));
    // A suppressed draw is handled without drawing or counting.
    EXPECT_TRUE(renderer.isReceiverDraw(receiverDraw(12, 2)));
    // All targets are null, yet no missing depth target is counted: the suppressed key is settled
    // before the targets matter.
    EXPECT_TRUE(renderer.drawReceiver(worker, nullptr, nullptr, nullptr, nullptr, {}, receiverDraw(12, 2)));
    EXPECT_EQ(failures(), before + 1);
    // The next display frame starts from nothing.
    {
        // The newer publication takes the place of the outer one for this render.
        const PublishedShadowFrame none(workload, nullptr);
        renderer.render(worker, false, workload, 0.5f);
    }
    EXPECT_TRUE(renderer.suppressedReceivers().empty());
}

// An unresolved count is reported once per frame, not once per unresolved item: a count of 2 adds
// one failure.
TEST_F(EnhancedShadowsTest, UnresolvedFrameCountsOnceAndGoesOn) {
    auto frame = proxyShadowFrame();
    frame->unresolved_count = 2;
    // Without receivers the missing screen positions are no second reason to fail, which leaves
    // the unresolved count as the only one.
    frame->receivers.clear();
    frame->unresolved_ranges.push_back({9, 3});
    const PublishedShadowFrame published(workload, frame);
    const std::uint64_t before = failures();
    renderer.render(worker, false, workload, 1.0f);
    EXPECT_EQ(failures(), before + 1);
    // One triangle from index 9 gives the key {9, 3}, which is suppressed although no receiver
    // ever had it.
    EXPECT_TRUE(renderer.isReceiverDraw(receiverDraw(9, 1)));
}

// Each case breaks one range of a receiver whose fields are first index, index count, first vertex
// and actor. The frame has a single actor, so actor 1 is already out of range, and six vertices
// from vertex 3 would end at 9.
TEST_F(EnhancedShadowsTest, ReceiverRangesPastTheFrameAreInvalid) {
    struct Case {
        const char* name;
        zvk::diagnostics::ShadowReceiver receiver;
    };
    // In the last case 0xFFFFFFFF + 6 wraps to 5 in 32 bits, which a plain check of the end
    // against the vertex count would let through.
    const Case cases[] = {
        {"actor out of range", {0, 6, 0, 1}},
        {"vertices past the end", {0, 6, 3, 0}},
        {"vertex start wraps", {0, 6, 0xFFFFFFFFu, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = proxyShadowFrame();
        frame->receivers = {c.receiver};
        const PublishedShadowFrame published(workload, frame);
        // A screen-position buffer is there: only the ranges are wrong.
        rhi::RenderBufferDesc desc;
        // Six positions of four floats, 6 * 16 = 96 bytes, enough for the frame's receiver.
        desc.size = 96;
        workload.vertexOutputs[VertexOutput::positions].buffer = device.createBuffer(desc);
        workload.vertexOutputs[VertexOutput::positions].capacity = 96;
        const std::uint64_t before = failures();
        renderer.render(worker, false, workload, 1.0f);
        EXPECT_EQ(failures(), before + 1);
        // The key {0, 6} is suppressed, so the game's draw is still taken over and stays
        // invisible.
        EXPECT_TRUE(renderer.isReceiverDraw(receiverDraw(0, 2)));
        EXPECT_EQ(renderer.currentFrame(), nullptr);
    }
}

// No frame was rendered, so no key is known. drawReceiver still reports such draws as handled and
// counts one failure for each, while isReceiverDraw, which callers can ask first, says no.
TEST_F(EnhancedShadowsTest, UnregisteredOrNonTriangleReceiverDrawsAreUnexpected) {
    const std::uint64_t before = failures();
    RasterInstance rectangles = receiverDraw(0, 2);
    // The indices alone would make a receiver key; the kind is what rules this draw out.
    rectangles.kind = RasterInstanceKind::rectangles;
    EXPECT_FALSE(renderer.isReceiverDraw(rectangles));
    EXPECT_TRUE(renderer.drawReceiver(worker, nullptr, nullptr, nullptr, nullptr, {}, rectangles));
    EXPECT_TRUE(renderer.drawReceiver(worker, nullptr, nullptr, nullptr, nullptr, {}, receiverDraw(3, 1)));
    EXPECT_EQ(failures(), before + 2);
}

// The whole recording on a host device: what it draws and registers.
class EnhancedShadowsRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recording list replaces the worker's own before anything is rendered, and the cast
        // in list() relies on that.
        worker.commandList = std::make_unique<test::HostCommandList>();
        rhi::RenderBufferDesc desc;
        desc.size = 96;
        // With this buffer present a proxy frame passes validation, unlike in the fixture above.
        workload.vertexOutputs[VertexOutput::positions].buffer = device.createBuffer(desc);
        workload.vertexOutputs[VertexOutput::positions].capacity = 96;
        color.texture = device.createTexture({});
        // The formats are set by hand because the targets are not set up through the worker; they
        // become part of the receiver pipeline's key.
        color.format = rhi::RenderFormat::R8G8B8A8_UNORM;
        depth.texture = device.createTexture({});
        depth.format = rhi::RenderFormat::D32_FLOAT;
    }
    test::HostCommandList& list() { return static_cast<test::HostCommandList&>(*worker.commandList); }
    // The tests vary only the instance and the depth target. The null parameter buffer and the
    // empty viewport are enough for a device that merely records.
    bool draw(const RasterInstance& instance, const RenderTarget* depthTarget) {
        return renderer.drawReceiver(worker, &color, depthTarget, &framebuffer, nullptr, {}, instance);
    }

    // The device comes first because the worker keeps its address, and it outlives the members
    // that hold resources made from it.
    test::ShadowRecordingDevice device;
    RenderWorker worker{&device, "Shadows", rhi::RenderCommandListType::DIRECT};
    Workload workload;
    EnhancedShadowRenderer renderer;
    RenderTarget color{0x100, RenderTarget::colorUsage, {}, false};
    RenderTarget depth{0x200, RenderTarget::depthUsage, {}, false};
    test::ShadowRecordingDevice::Framebuffer framebuffer;
};

// A proxy is drawn as a quad of six vertices whatever its caster range says, while other actors
// draw exactly their casters. A caster range that leaves the vertices gives no draw: 3 + 3 = 6
// just fits, 3 + 6 = 9 does not.
TEST_F(EnhancedShadowsRecordingTest, ProxyActorsAlwaysDrawSixVertices) {
    struct Case {
        const char* name;
        std::uint8_t proxy;
        std::uint32_t casterStart, casterCount;
        std::uint32_t drawn;  // 0: no draw
    };
    const Case cases[] = {
        {"proxy without casters", 1, 0, 0, 6},
        {"proxy with casters", 1, 0, 6, 6},
        {"casters", 0, 0, 6, 6},
        {"three casters", 0, 3, 3, 3},
        {"casters past the vertices", 0, 3, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = proxyShadowFrame();
        // This flag is what makes the actor a proxy for the mask pass.
        frame->actors[0].has_producer = c.proxy;
        frame->actors[0].caster_start = c.casterStart;
        frame->actors[0].caster_count = c.casterCount;
        const PublishedShadowFrame published(workload, frame);
        // The list gathers draws across the cases, so each case starts it empty.
        list().draws.clear();
        renderer.render(worker, false, workload, 0.25f);
        // Fatal on purpose, because the next check indexes the first draw.
        ASSERT_EQ(list().draws.size(), c.drawn != 0 ? 1u : 0u);
        if (c.drawn != 0) {
            EXPECT_EQ(list().draws[0].vertices, c.drawn);
        }
        // An actor without a mask draw does not drop the frame; it stays current with its
        // receivers.
        EXPECT_EQ(renderer.currentFrame(), frame);
        EXPECT_FLOAT_EQ(renderer.alpha(), 0.25f);
    }
}

// Receivers 0 and 1 both have the key {4, 6}, and the map keeps index 1, the later one. The key
// {9, 6} maps to index 2.
TEST_F(EnhancedShadowsRecordingTest, ReceiverDrawsOfOneKeyMapToTheLaterIndex) {
    test::ProxyFrameShape shape;
    shape.actors = 2;
    shape.receiverIds = {4, 4, 9};
    const PublishedShadowFrame published(workload, proxyShadowFrame(shape));
    renderer.render(worker, false, workload, 3.0f);
    using Key = EnhancedShadowRenderer::ReceiverKey;
    EXPECT_EQ(renderer.receiverMap(), (std::map<Key, std::uint32_t>{{{4, 6}, 1}, {{9, 6}, 2}}));
    // The weight is clamped to the range 0 to 1: 3.0 becomes 1 here, and -1.0 becomes 0 below.
    EXPECT_FLOAT_EQ(renderer.alpha(), 1.0f);
    EXPECT_TRUE(renderer.isReceiverDraw(receiverDraw(9, 2)));
    // The same first index with three indices instead of six is a different key.
    EXPECT_FALSE(renderer.isReceiverDraw(receiverDraw(9, 1)));
    // Masks only grow.
    EXPECT_EQ(renderer.actorMaskCount(), 2u);
    const PublishedShadowFrame fewer(workload, proxyShadowFrame());
    renderer.render(worker, false, workload, -1.0f);
    // The second frame has one actor, yet both masks remain, so this count must not be taken for
    // the number of actors in the current frame.
    EXPECT_EQ(renderer.actorMaskCount(), 2u);
    EXPECT_FLOAT_EQ(renderer.alpha(), 0.0f);
}

// A faulty draw counts one failure and draws nothing, but does not suppress its key: the same
// receiver draws normally once its state is right.
TEST_F(EnhancedShadowsRecordingTest, RegisteredReceiverDrawsItsVerticesOrNothingOnAFault) {
    test::ProxyFrameShape shape;
    shape.receiverIds = {12};
    auto frame = proxyShadowFrame(shape);
    // Fixes the start of the receiver's vertices, so that the pushed value can be checked below.
    frame->receivers[0].vertex_start = 0;
    const PublishedShadowFrame published(workload, frame);
    renderer.render(worker, false, workload, 1.0f);
    // Taken after the render, so only failures of the receiver draws are compared.
    const std::uint64_t before = failures();

    RasterInstance vertexTest = receiverDraw(12, 2);
    vertexTest.flags = RasterInstanceFlag::vertexTestIndices;
    // Drops the mask draw that the render recorded.
    list().draws.clear();
    EXPECT_TRUE(draw(vertexTest, &depth));
    EXPECT_TRUE(draw(receiverDraw(12, 2), nullptr));
    EXPECT_EQ(failures(), before + 2);
    EXPECT_TRUE(list().draws.empty());

    EXPECT_TRUE(draw(receiverDraw(12, 2), &depth));
    ASSERT_EQ(list().draws.size(), 1u);
    EXPECT_EQ(list().draws[0].vertices, 6u);
    EXPECT_EQ(color.needsResolve, 1);
    EnhancedShadowConstants pushed;
    // The size has to match before the bytes are copied into the struct.
    ASSERT_EQ(list().pushConstants.size(), sizeof pushed);
    std::memcpy(&pushed, list().pushConstants.data(), sizeof pushed);
    EXPECT_EQ(pushed.first, 0u);
    EXPECT_EQ(pushed.receiverCount, 6u);
    // The actor is a proxy, but the proxy flag matters only to the mask pass; a receiver pushes 0.
    EXPECT_EQ(pushed.proxyShape[2], 0.0f);
    EXPECT_EQ(failures(), before + 2);
}

// An empty scissor is no failure. The draw still leaves its line in the trace, with 0 in the
// scissor column, so that a trace accounts for receivers that covered nothing.
TEST_F(EnhancedShadowsRecordingTest, EmptyScissorWritesItsTraceLineAndDrawsNothing) {
    zvk::test_support::TempFolder dir;
    {
        // The trace has to be active before the render, which writes the line for the frame
        // itself.
        zvk::diagnostics::ScopedInterpolationTrace trace(dir / "trace.tsv");
        // The last argument is the game frame number that the trace lines repeat.
        const PublishedShadowFrame published(workload, proxyShadowFrame(), 41);
        renderer.render(worker, false, workload, 1.0f);
        list().draws.clear();
        RasterInstance empty = receiverDraw(0, 2);
        empty.scissor[2] = 0;
        EXPECT_TRUE(draw(empty, &depth));
        EXPECT_TRUE(list().draws.empty());
        // Finished inside the scope so that the file is complete when it is read below.
        trace.object().finish();
    }
    const std::string text = zvk::test_support::read_file(dir / "trace.tsv");
    const auto rows = zvk::test_support::tsv_rows(text, 0, "enhanced-shadow-draw");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "41");  // the game frame
    EXPECT_EQ(rows[0][3], "0");   // receiver id
    EXPECT_EQ(rows[0][4], "6");   // vertices
    EXPECT_EQ(rows[0][5], "0");   // the scissor is empty
    const auto render = zvk::test_support::tsv_rows(text, 0, "enhanced-shadow-render");
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0][3], "1");    // actors
    EXPECT_EQ(render[0][4], "1");    // receiver draws
    EXPECT_EQ(render[0][5], "512");  // mask size
}

TEST_F(EnhancedShadowsRecordingTest, ReceiverPipelinesAreCachedPerTargetFormats) {
    const PublishedShadowFrame published(workload, proxyShadowFrame());
    renderer.render(worker, false, workload, 1.0f);
    // The render has made the mask pipeline by now, so the difference taken at the end counts
    // receiver pipelines alone.
    const int masks = device.graphicsPipelines;
    EXPECT_TRUE(draw(receiverDraw(0, 2), &depth));
    EXPECT_TRUE(draw(receiverDraw(0, 2), &depth));
    // The colour target's state is read at each draw. Four samples make the second pipeline, and
    // the new format with four samples makes the third.
    color.multisampling.sampleCount = 4;
    EXPECT_TRUE(draw(receiverDraw(0, 2), &depth));
    color.format = rhi::RenderFormat::R16G16B16A16_UNORM;
    EXPECT_TRUE(draw(receiverDraw(0, 2), &depth));
    EXPECT_EQ(renderer.receiverPipelineCount(), 3u);
    // As many pipelines were created as are cached, so the repeated draw did not build one just to
    // discard it.
    EXPECT_EQ(device.graphicsPipelines - masks, 3);
}

// Strict, each failure of the recording stops the child with its own message.
TEST_F(EnhancedShadowsRecordingTest, StrictFailuresStopWithTheirMessages) {
    // In this style the child starts the program anew and runs the test up to its own death check,
    // so each check begins with a fresh fixture and an undecided strict switch.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Strictness is decided once per process, so the variable has to be set before the first
    // failure. The path runs on its own thread because an exception that leaves a thread function
    // terminates the process. If nothing is thrown, the exit with 0 is not a death and the check
    // fails.
    const auto strictly = [](auto&& path) {
        (void)zvk::platform::set_environment("ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT", "1");
        std::thread(path).join();
        std::exit(0);
    };
    // The publication ends with this lambda, but the renderer shares ownership of the frame, so
    // its receivers stay registered for the draw that follows.
    const auto registered = [this] {
        const PublishedShadowFrame published(workload, proxyShadowFrame());
        renderer.render(worker, false, workload, 1.0f);
    };
    EXPECT_DEATH(strictly([this] {
                     auto frame = proxyShadowFrame();
                     frame->unresolved_count = 1;
                     const PublishedShadowFrame published(workload, frame);
                     renderer.render(worker, false, workload, 1.0f);
                 }),
                 "Enhanced shadows: unresolved caster/receiver geometry; qualification blocked");
    EXPECT_DEATH(strictly([this] {
                     // Removes the screen positions that SetUp provided, which leaves the frame
                     // without valid resources.
                     workload.vertexOutputs.release();
                     const PublishedShadowFrame published(workload, proxyShadowFrame());
                     renderer.render(worker, false, workload, 1.0f);
                 }),
                 "Enhanced shadows: invalid presentation resources");
    // Nothing was rendered before, so the key is unknown.
    EXPECT_DEATH(strictly([this] { draw(receiverDraw(0, 2), &depth); }), "Enhanced shadows: unexpected receiver draw");
    EXPECT_DEATH(strictly([&, this] {
                     // Without a registered frame the draw would already stop as an unexpected
                     // receiver, before its depth test or depth target is looked at.
                     registered();
                     RasterInstance tested = receiverDraw(0, 2);
                     tested.flags = RasterInstanceFlag::vertexTestIndices;
                     draw(tested, &depth);
                 }),
                 "Enhanced shadows: unexpected vertex-depth-test receiver");
    EXPECT_DEATH(strictly([&, this] {
                     registered();
                     draw(receiverDraw(0, 2), nullptr);
                 }),
                 "Enhanced shadows: receiver is missing its depth target");
}

// A lost update between the threads would leave the total below 2 * 200 = 400.
TEST(EnhancedShadowsFailure, CountsEveryFailureOfTwoRenderThreads) {
    // Each thread has its own renderer; only the counter is shared.
    constexpr int perThread = 200;
    const std::uint64_t before = failures();
    const auto run = [] {
        test::HostDevice device;
        RenderWorker worker{&device, "Shadows", rhi::RenderCommandListType::DIRECT};
        Workload workload;
        // The workload has no screen positions, so each render fails exactly once.
        const PublishedShadowFrame published(workload, proxyShadowFrame());
        for (int i = 0; i < perThread; ++i) enhancedShadowRenderer().render(worker, false, workload, 1.0f);
        // The accessor returns the same renderer on each call from one thread, so the key
        // suppressed by the last render is still there.
        EXPECT_TRUE(enhancedShadowRenderer().isReceiverDraw(receiverDraw(0, 2)));
    };
    std::thread first(run), second(run);
    first.join();
    second.join();
    EXPECT_EQ(failures(), before + 2 * perThread);
}

// "1" is strict and "0" is not, with or without the trace; any other value, an empty or unset one
// included, follows the trace. "10" shows that the whole string is compared and not just its first
// character.
TEST(EnhancedShadowsFailure, StrictSwitchParsing) {
    using zvk::diagnostics::parse_enhanced_shadows_strict;
    struct Case {
        std::optional<std::string> value;
        bool trace;
        bool strict;
    };
    const Case cases[] = {
        {"1", false, true},       {"1", true, true},         {"0", true, false},  {"0", false, false},
        {std::nullopt, true, true}, {std::nullopt, false, false}, {"", true, true},  {"10", true, true},
        {"10", false, false},     {"yes", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>") + (c.trace ? " with trace" : " without trace"));
        EXPECT_EQ(parse_enhanced_shadows_strict(c.value, c.trace), c.strict);
    }
}

// The switch is read once per process: each case runs in a child of its own.
class EnhancedShadowsStrictness : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A child runs the test again from the start: it takes the parent's trace file.
        if (const auto inherited = zvk::platform::get_environment(traceVariable)) {
            trace = *inherited;
        } else {
            trace = dir / "interpolation.tsv";
            (void)zvk::platform::set_environment(traceVariable, trace.string());
        }
    }
    // Unset so that the next test in this process picks a path in its own folder instead of taking
    // this one for an inherited path.
    void TearDown() override { (void)zvk::platform::unset_environment(traceVariable); }

    static constexpr const char* traceVariable = "ZVK_TEST_ENHANCED_SHADOW_TRACE";
    zvk::test_support::TempFolder dir;
    std::filesystem::path trace;

    // Runs in the child and does not return. A strict failure ends the process inside the thread;
    // otherwise the exit code is 0 only if exactly one failure was counted.
    static void fail(const char* strict, const char* tracePath) {
        // Null removes the variable instead of setting it to an empty string, since unset and
        // empty are separate cases here.
        const auto decide = [](const char* name, const char* value) {
            (void)(value != nullptr ? zvk::platform::set_environment(name, value)
                                    : zvk::platform::unset_environment(name));
        };
        // Both variables are settled before the first failure, because that is when strictness is
        // decided for the rest of the process.
        decide("ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT", strict);
        decide("ZVK_KILN_INTERPOLATION_TRACE", tracePath);
        const std::uint64_t before = failures();
        // As on the render thread, nothing catches what a strict failure raises.
        std::thread([] { enhancedShadowsFailure(EnhancedShadowMessage::unexpectedReceiver); }).join();
        std::exit(failures() == before + 1 ? 0 : 1);
    }

    // Read by the parent once the child has ended, through the path they share.
    std::string traceText() const { return zvk::test_support::read_file(trace); }
};

// The empty pattern accepts whatever is on standard error; what counts is the exit code, which
// also confirms the counted failure.
TEST_F(EnhancedShadowsStrictness, ZeroNeverStopsEvenWithTheTrace) {
    EXPECT_EXIT(fail("0", trace.c_str()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(fail("0", nullptr), ::testing::ExitedWithCode(0), "");
}

TEST_F(EnhancedShadowsStrictness, OneStopsWithTheMessageAndTheFinishedTrace) {
    EXPECT_DEATH(fail("1", trace.c_str()), "Enhanced shadows: unexpected receiver draw");
    // The end line shows that the child finished its diagnostics before the exception ended it.
    EXPECT_NE(traceText().find("trace-end\t"), std::string::npos);
    // Without a trace there is nothing to finish, but "1" stops the program all the same.
    EXPECT_DEATH(fail("1", nullptr), "Enhanced shadows: unexpected receiver draw");
}

TEST_F(EnhancedShadowsStrictness, UnsetAndLongerValuesFollowTheTrace) {
    // The cast gives the list one element type; a bare null pointer next to string literals would
    // leave it undeduced.
    for (const char* value : {static_cast<const char*>(nullptr), "10", ""}) {
        SCOPED_TRACE(value != nullptr ? value : "<unset>");
        // The same value stops the program with the trace on and only counts with it off.
        EXPECT_DEATH(fail(value, trace.c_str()), "Enhanced shadows: unexpected receiver draw");
        EXPECT_EXIT(fail(value, nullptr), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace Kiln
