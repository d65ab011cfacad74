// The framebuffer renderer's recording on lavapipe under validation, with the stand-in raster
// pipelines: what a pair's instances record, and what a drawn pair leaves in its colour target.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/core/color_decode.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/texture_descs.h"
#include "render/core/testing/test_raster_pipelines.h"
#include "render/core/texture_cache.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {
namespace {

// Checks FramebufferRenderer on a real device by what it records and by the pixels it leaves. A
// test fills a one-pair Workload with draw records and hand-made vertex buffers that stand in for
// the vertex passes' outputs, then runs a frame in the order the renderer needs: begin, take the
// texture state, add the pair, upload, record the setup, record the pair, wait. In the fixture's
// own frame the pair is recorded through a forwarding command list whose notes are compared
// afterwards. The workload and both targets outlive a frame, so a test with several cases resets
// them before each one.
constexpr std::uint32_t width = 320;
constexpr std::uint32_t height = 240;
// Puts 3 into the two-bit field at bits 52 and 53 of the mode word. The cast comes first because a
// plain int cannot be shifted by 52. Draws with this mode are expected to become clears, those
// without it triangle draws.
constexpr std::uint64_t fillCycle = std::uint64_t{3} << 52;
constexpr std::uint32_t depthTestWrite = 0x30;
// Keeps bit 0x10 of depthTestWrite but not 0x20, so depth is tested and not written. The decal
// test relies on this mode to make the renderer switch to the read-only depth framebuffer.
constexpr std::uint32_t decal = 0xC00 | 0x10;

/// Forwards to the worker's list and notes the calls the renderer's choices show in.
class SpyCommandList final : public rhi::RenderCommandList {
public:
    // Holds a reference and owns nothing: the real list has to stay alive for as long as calls are
    // forwarded.
    explicit SpyCommandList(rhi::RenderCommandList& list) : m_list(list) {}

    // Dispatches, draws and clears in recording order. Barriers, binds and copies are left out, so
    // a test can compare the whole log with the work it expects.
    std::vector<std::string> log;
    std::vector<const rhi::RenderFramebuffer*> framebuffers;
    std::vector<rhi::RenderDescriptorSet*> depthSets;  // set index 3
    // One entry per draw: the pipeline bound at that moment, which lets a test tell composite
    // draws from the workload's own.
    std::vector<const rhi::RenderPipeline*> drawPipelines;
    // The last pipeline set, kept because a draw call does not name one; null until the first
    // bind.
    const rhi::RenderPipeline* pipeline = nullptr;
    int draws = 0;
    int vertexBufferBinds = 0;
    // Whole-texture copies only; region copies are forwarded without being counted.
    int copies = 0;
    // One entry per clear, colour and depth alike. A count of 0 means the clear was given no
    // rectangles and covers the whole attachment.
    std::vector<std::uint32_t> clearRectCounts;

    void begin() override { m_list.begin(); }
    void end() override { m_list.end(); }
    void barriers(std::uint32_t stages, const rhi::RenderBufferBarrier* b, std::uint32_t bc,
                  const rhi::RenderTextureBarrier* t, std::uint32_t tc) override {
        m_list.barriers(stages, b, bc, t, tc);
    }
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
        log.push_back("dispatch");
        m_list.dispatch(x, y, z);
    }
    void traceRays(std::uint32_t w, std::uint32_t h, std::uint32_t d, rhi::RenderBufferReference table,
                   const rhi::RenderShaderBindingGroupsInfo& info) override {
        m_list.traceRays(w, h, d, table, info);
    }
    void drawInstanced(std::uint32_t count, std::uint32_t instances, std::uint32_t start,
                       std::uint32_t startInstance) override {
        draws++;
        drawPipelines.push_back(pipeline);
        log.push_back("draw");
        m_list.drawInstanced(count, instances, start, startInstance);
    }
    void drawIndexedInstanced(std::uint32_t count, std::uint32_t instances, std::uint32_t start, std::int32_t base,
                              std::uint32_t startInstance) override {
        draws++;
        drawPipelines.push_back(pipeline);
        log.push_back("drawIndexed");
        m_list.drawIndexedInstanced(count, instances, start, base, startInstance);
    }
    void setPipeline(const rhi::RenderPipeline* p) override {
        pipeline = p;
        m_list.setPipeline(p);
    }
    void setComputePipelineLayout(const rhi::RenderPipelineLayout* l) override { m_list.setComputePipelineLayout(l); }
    void setComputePushConstants(std::uint32_t r, const void* d, std::uint32_t o, std::uint32_t s) override {
        m_list.setComputePushConstants(r, d, o, s);
    }
    void setComputeDescriptorSet(rhi::RenderDescriptorSet* set, std::uint32_t index) override {
        m_list.setComputeDescriptorSet(set, index);
    }
    void setGraphicsPipelineLayout(const rhi::RenderPipelineLayout* l) override {
        m_list.setGraphicsPipelineLayout(l);
    }
    void setGraphicsPushConstants(std::uint32_t r, const void* d, std::uint32_t o, std::uint32_t s) override {
        m_list.setGraphicsPushConstants(r, d, o, s);
    }
    void setGraphicsDescriptorSet(rhi::RenderDescriptorSet* set, std::uint32_t index) override {
        // Index 3 is where the pair's setA and setB are bound, so this sequence shows which depth
        // texture the shaders could sample at each step.
        if (index == 3) depthSets.push_back(set);
        m_list.setGraphicsDescriptorSet(set, index);
    }
    void setGraphicsRootDescriptor(rhi::RenderBufferReference b, std::uint32_t i) override {
        m_list.setGraphicsRootDescriptor(b, i);
    }
    void setRaytracingPipelineLayout(const rhi::RenderPipelineLayout* l) override {
        m_list.setRaytracingPipelineLayout(l);
    }
    void setRaytracingPushConstants(std::uint32_t r, const void* d, std::uint32_t o, std::uint32_t s) override {
        m_list.setRaytracingPushConstants(r, d, o, s);
    }
    void setRaytracingDescriptorSet(rhi::RenderDescriptorSet* set, std::uint32_t index) override {
        m_list.setRaytracingDescriptorSet(set, index);
    }
    void setIndexBuffer(const rhi::RenderIndexBufferView* view) override { m_list.setIndexBuffer(view); }
    void setVertexBuffers(std::uint32_t start, const rhi::RenderVertexBufferView* views, std::uint32_t count,
                          const rhi::RenderInputSlot* slots) override {
        // A call with no views binds nothing and is not counted.
        if (count > 0) vertexBufferBinds++;
        m_list.setVertexBuffers(start, views, count, slots);
    }
    void setViewports(const rhi::RenderViewport* v, std::uint32_t c) override { m_list.setViewports(v, c); }
    void setScissors(const rhi::RenderRect* r, std::uint32_t c) override { m_list.setScissors(r, c); }
    void setFramebuffer(const rhi::RenderFramebuffer* f) override {
        // Unbinding with null is forwarded but not noted, so expected sequences list real
        // framebuffers only.
        if (f != nullptr) framebuffers.push_back(f);
        m_list.setFramebuffer(f);
    }
    void setDepthBias(float a, float b, float c) override { m_list.setDepthBias(a, b, c); }
    void clearColor(std::uint32_t a, rhi::RenderColor v, const rhi::RenderRect* r, std::uint32_t c) override {
        clearRectCounts.push_back(c);
        log.push_back("clearColor");
        m_list.clearColor(a, v, r, c);
    }
    void clearDepth(bool d, bool s, float v, std::uint32_t sv, const rhi::RenderRect* r, std::uint32_t c) override {
        clearRectCounts.push_back(c);
        log.push_back("clearDepth");
        m_list.clearDepth(d, s, v, sv, r, c);
    }
    void copyBufferRegion(rhi::RenderBufferReference d, rhi::RenderBufferReference s, std::uint64_t n) override {
        m_list.copyBufferRegion(d, s, n);
    }
    void copyTextureRegion(const rhi::RenderTextureCopyLocation& d, const rhi::RenderTextureCopyLocation& s,
                           std::uint32_t x, std::uint32_t y, std::uint32_t z, const rhi::RenderBox* b) override {
        m_list.copyTextureRegion(d, s, x, y, z, b);
    }
    void copyBuffer(const rhi::RenderBuffer* d, const rhi::RenderBuffer* s) override { m_list.copyBuffer(d, s); }
    void copyTexture(const rhi::RenderTexture* d, const rhi::RenderTexture* s) override {
        copies++;
        m_list.copyTexture(d, s);
    }
    void resolveTexture(const rhi::RenderTexture* d, const rhi::RenderTexture* s) override {
        m_list.resolveTexture(d, s);
    }
    void resolveTextureRegion(const rhi::RenderTexture* d, std::uint32_t x, std::uint32_t y,
                              const rhi::RenderTexture* s, const rhi::RenderRect* r,
                              rhi::RenderResolveMode m) override {
        m_list.resolveTextureRegion(d, x, y, s, r, m);
    }
    void buildBLAS(const rhi::RenderAccelerationStructure* d, rhi::RenderBufferReference s,
                   const rhi::RenderBLASBuildInfo& i) override {
        m_list.buildBLAS(d, s, i);
    }
    void buildTLAS(const rhi::RenderAccelerationStructure* d, rhi::RenderBufferReference s,
                   rhi::RenderBufferReference n, const rhi::RenderTLASBuildInfo& i) override {
        m_list.buildTLAS(d, s, n, i);
    }
    void discardTexture(const rhi::RenderTexture* t) override { m_list.discardTexture(t); }
    void resetQueryPool(const rhi::RenderQueryPool* p, std::uint32_t f, std::uint32_t c) override {
        m_list.resetQueryPool(p, f, c);
    }
    void writeTimestamp(const rhi::RenderQueryPool* p, std::uint32_t i) override { m_list.writeTimestamp(p, i); }

private:
    rhi::RenderCommandList& m_list;
};

// Makes a one-triangle draw over the whole framebuffer. `firstIndex` counts indices, not
// triangles: 3 starts at the second triangle of the face index stream. `drawIndex` is the draw's
// position in the per-draw data, so hook values set for a draw must use the same number.
DrawCallRecord drawRecord(std::uint32_t drawIndex, std::uint64_t otherMode, std::uint32_t firstIndex = 0) {
    DrawCallRecord record{};
    record.initialize();
    record.drawIndex = drawIndex;
    record.triangleCount = 1;
    record.triangleIndexStart = firstIndex;
    // Rectangles are in quarter pixels: 320 x 240 becomes 1280 x 960. Vertex positions, in
    // contrast, are given in whole pixels.
    record.rect = IntRect(0, 0, width * 4, height * 4);
    record.scissor = IntRect(0, 0, width * 4, height * 4);
    record.otherMode = otherMode;
    // The mode is stored a second time here; both copies have to agree for the record to describe
    // one draw.
    record.renderParams = {0, otherMode, 0};
    return record;
}

class FramebufferRendererTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        // A fatal failure leaves SetUp at once, which matters because everything below needs the
        // device, the worker and the library.
        ASSERT_TRUE(openGpu("Test"));
        pipelines = std::make_unique<TestRasterPipelines>(*renderInterface, *device, *library, rhi::RenderMultisampling{});
        // Installed before any frame is drawn, so the cache already has pipelines to hand out when
        // the first pair is recorded.
        pipelines->install(cache);
        // The noise choice is passed explicitly, so the environment of the test process cannot
        // change what these tests record.
        renderer = std::make_unique<FramebufferRenderer>(*worker, *library, false);
        color.resize(*worker, width, height);
        depth.resize(*worker, width, height);
        FramebufferStorage::make(storage, *device, {}, &color, &depth);
        // Shares the depth target with `storage` but has no colour target, which is the case where
        // a fill has to clear depth instead.
        FramebufferStorage::make(depthOnly, *device, {1}, nullptr, &depth);
        // Last, because it records clears of the two targets and they must have been given their
        // size by then.
        resetWorkload();
    }

    /// One pair over the whole 320 x 240 framebuffer with one full-screen viewport; black colour, far depth.
    void resetWorkload() {
        // Counts up before use, so the first workload is number 1 and no two resets within a test
        // share a number.
        workload.reset(++workloadNumber);
        // The two addresses are those the colour and depth targets of the fixture were made with.
        workload.addFramebufferPair(0x100000, 0, 2, width, 0x200000);
        // Without a union the pair would cover nothing; every projection made below copies this
        // one.
        pair().scissorUnion = IntRect(0, 0, width * 4, height * 4);
        // Centre and half extent are both 160 x 120, so the viewport spans 0 to 320 across and 0
        // to 240 down.
        workload.drawData.viewports.push_back({{160, 120, 0}, {160, 120, 0}});
        workload.drawData.clipRatios.push_back({1, 1, -1, -1});
        workload.drawData.viewportOrigins.push_back(2048);
        const WorkerCommandScope scope(*worker);
        color.clearColor(*worker);
        depth.clearDepth(*worker);
    }

    // Destroys the renderer ahead of the fixture's members. Left to member order, the storages and
    // targets declared after it would go first, while its pair states still point to the storage.
    void TearDown() override { renderer.reset(); }

    FramebufferPair& pair() { return workload.currentPair(); }
    // Appends a projection and returns it with the pair's scissor union, since one with an empty
    // union gives no instances. The tests use kind 1 for triangles and kind 3 for fills.
    Projection& projection(std::uint32_t kind) {
        pair().addProjection(0, kind);
        // The count marks the last projection in use; the container's own size is not relied on.
        Projection& p = pair().projections[pair().projectionCount - 1];
        p.scissorUnion = pair().scissorUnion;
        return p;
    }
    // `drawCallCount` is the number of live records and the vector may be longer. It grows only
    // when the next slot does not exist: with count 2 and size 2 it becomes 3 and the record goes
    // to index 2.
    void add(Projection& p, const DrawCallRecord& record) {
        if (p.drawCalls.size() <= p.drawCallCount) p.drawCalls.resize(p.drawCallCount + 1);
        p.drawCalls[p.drawCallCount++] = record;
    }
    // Sets the draw's alpha and the group it is composited with. The group is stored as a float,
    // like the value.
    void setHook(std::uint32_t drawIndex, float value, float group) {
        auto& records = workload.drawData.drawParams;
        if (records.size() <= drawIndex) records.resize(drawIndex + 1);
        // The parameter block begins at DrawCall's `primColor`, so each field's place in it is its
        // offset in DrawCall less that of `primColor`. Changing the layout of DrawCall moves both
        // writes along with it.
        std::memcpy(records[drawIndex].data() + offsetof(DrawCall, hookValue) - offsetof(DrawCall, primColor), &value, 4);
        std::memcpy(records[drawIndex].data() + offsetof(DrawCall, hookIndex) - offsetof(DrawCall, primColor), &group, 4);
    }

    // Makes a device-local buffer holding `bytes`, filled through a temporary upload buffer, and
    // leaves it readable by the graphics stages. Storage and unordered access are added to the
    // caller's flags so that compute work can bind the same buffer, as the vertex test does with
    // its index buffer.
    std::unique_ptr<rhi::RenderBuffer> bufferWith(const void* bytes, std::uint64_t size, std::uint32_t flags) {
        rhi::RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = rhi::RenderHeapType::DEFAULT;
        desc.flags = flags | rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS;
        auto buffer = device->createBuffer(desc);
        // The same description is reused for the upload buffer, which needs the CPU-visible heap
        // and none of the usage flags.
        desc.heapType = rhi::RenderHeapType::UPLOAD;
        desc.flags = rhi::RenderBufferFlag::NONE;
        const auto upload = device->createBuffer(desc);
        std::memcpy(upload->map(), bytes, size);
        upload->unmap();
        // Declared after `upload`, so the scope closes first and the upload buffer still exists
        // when the recorded copy is handed over.
        const WorkerCommandScope scope(*worker);
        const rhi::RenderBufferBarrier toWrite{buffer.get(), rhi::RenderBufferAccess::WRITE};
        worker->commandList->barriers(rhi::RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        worker->commandList->copyBufferRegion({buffer.get(), 0}, {upload.get(), 0}, size);
        // The buffers are next read as vertex and index data in a later recording, so the copy's
        // write has to be made visible to the graphics stages here.
        const rhi::RenderBufferBarrier toRead{buffer.get(), rhi::RenderBufferAccess::READ};
        worker->commandList->barriers(rhi::RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
        return buffer;
    }

    /// The vertex passes' outputs for flat-coloured screen triangles (console pixels).
    void setVertices(const std::vector<Vector4>& positions, const std::vector<Vector4>& colors) {
        // The positions decide the vertex count. `colors` must hold at least as many entries,
        // since n * 16 bytes are read from it below.
        const std::size_t n = positions.size();
        workload.drawData.worldIndices.assign(n, 0);
        workload.drawData.faceIndices.clear();
        // Index i names vertex i, so triangle k uses vertices 3k to 3k + 2. Draws that all start
        // at index 0 therefore cover the same pixels.
        for (std::uint32_t i = 0; i < n; i++) workload.drawData.faceIndices.push_back(i);
        const std::vector<Float2> texcoords(n, Float2{0.0f, 0.0f});
        using Flag = rhi::RenderBufferFlag::Bits;
        workload.vertexOutputs[VertexOutput::positions].buffer = bufferWith(positions.data(), n * 16, Flag::VERTEX);
        workload.vertexOutputs[VertexOutput::texcoords].buffer = bufferWith(texcoords.data(), n * 8, Flag::VERTEX);
        workload.vertexOutputs[VertexOutput::colors].buffer = bufferWith(colors.data(), n * 16, Flag::VERTEX);
        // The draws fetch indices from this buffer, not from the CPU vector. A test that changes
        // `faceIndices` afterwards has to replace the buffer too.
        workload.streamBuffers[static_cast<std::size_t>(Stream::faceIndices)].defaultBuffer =
            bufferWith(workload.drawData.faceIndices.data(), n * 4, Flag::INDEX | Flag::STORAGE);
    }

    // Describes the workload's current pair drawn at native size: console and target dimensions
    // are equal, so a vertex at (60, 60) lands on target pixel (60, 60).
    FramebufferDrawParams drawParams(FramebufferStorage& target) {
        FramebufferDrawParams params;
        params.worker = worker.get();
        params.storage = &target;
        params.workload = &workload;
        params.pairIndex = static_cast<std::uint32_t>(workload.currentPairIndex());
        params.framebufferWidth = width;
        params.framebufferHeight = height;
        params.targetWidth = width;
        params.targetHeight = height;
        params.shaderCache = &cache;
        // Keeps the draws on the installed pipelines and off specialised ones, which this cache
        // has no workers to build.
        params.ubershadersOnly = true;
        return params;
    }

    /// One frame of one pair; the pair's recording goes through the spy.
    void drawFrame(FramebufferStorage& target, void (*beforeRecording)(FramebufferRenderer&) = nullptr) {
        // Resets the per-frame state, so the pair added next takes slot 0, the slot recorded
        // further down.
        renderer->beginFrame(*worker, false, 1.0f, {});
        renderer->takeTextureCacheState(textures);
        renderer->addFramebufferPair(drawParams(target));
        // The pair's instance lists and passes exist here but nothing has been uploaded or
        // recorded, so a test can still change them.
        if (beforeRecording != nullptr) beforeRecording(*renderer);
        renderer->uploadDrawData(*worker, workload);
        {
            const WorkerCommandScope scope(*worker);
            // Recorded into the real list, before the spy is in place, so setup work never appears
            // in the notes. A dispatch in the log therefore comes from the pair itself.
            renderer->recordSetup(*worker, {});
            // Moved out before the swap: resetting the pointer while it still owned the real list
            // would destroy the list in the middle of recording.
            std::unique_ptr<rhi::RenderCommandList> real = std::move(worker->commandList);
            spy = std::make_unique<SpyCommandList>(*real);
            // For the length of the pair's recording both `spy` and the worker hold the same
            // object. The release below ends that.
            worker->commandList.reset(spy.get());
            renderer->recordPair(*worker, 0);
            // Has to come before the real list is moved back, because the assignment would
            // otherwise delete the spy that the fixture still owns and the test is about to read.
            worker->commandList.release();
            worker->commandList = std::move(real);
        }
        // After the scope has closed, so the frame's upload work is finished before a test reads
        // results or starts the next frame.
        renderer->waitForUploads();
        renderer->advanceNoiseFrame();
    }

    std::vector<std::uint8_t> readColor() { return readRGBA8(color.texture.get(), width, height); }
    static std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t y) {
        // Four bytes per pixel in tightly packed rows: (60, 60) starts at (60 * 320 + 60) * 4 =
        // 77040. Coordinates must lie inside the target, as nothing checks them.
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
    }

    // Declared before the cache it is installed in, so it is destroyed after it.
    std::unique_ptr<TestRasterPipelines> pipelines;
    RasterShaderCache cache{0, 1};  // no specialisation workers: every draw takes the stand-ins
    TextureCache textures;
    std::unique_ptr<FramebufferRenderer> renderer;
    RenderTarget color{0x100000, RenderTarget::colorUsage, {}, false};
    RenderTarget depth{0x200000, RenderTarget::depthUsage, {}, false};
    // Declared after the targets, so the framebuffers are gone before the textures they refer to.
    FramebufferStorage storage;
    FramebufferStorage depthOnly;
    Workload workload;
    std::uint64_t workloadNumber = 0;
    // Stays alive after the frame for the test to inspect, and is replaced by the next frame.
    std::unique_ptr<SpyCommandList> spy;
};

TEST_F(FramebufferRendererTest, AFillAndAFlatTriangleReadBackFromTheColourTarget) {
    DrawCallRecord fill = drawRecord(0, fillCycle);
    fill.fillColor = 0x07C107C1;  // green, alpha set
    // The fill is draw 0 and the triangle draw 1, so the red must end up on top of the green.
    add(projection(3), fill);
    add(projection(1), drawRecord(1, 0));
    setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}}, {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
    drawFrame(storage);

    // The fill covers the whole target: cleared without rectangles.
    ASSERT_EQ(spy->clearRectCounts.size(), 1u);
    EXPECT_EQ(spy->clearRectCounts[0], 0u);
    // The fill is recorded as a clear, which leaves the triangle as the one draw.
    EXPECT_EQ(spy->draws, 1);
    const std::vector<std::uint8_t> bytes = readColor();
    // The triangle's long edge is x + y = 240. (60, 60) sums to 120 and lies inside, while (300,
    // 220) sums to 520 and shows the fill.
    EXPECT_EQ(pixel(bytes, 60, 60), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(bytes, 300, 220), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    // The fill gets an index record as well, although it does not draw.
    EXPECT_EQ(renderer->drawIndexRecords.size(), 2u);
}

TEST_F(FramebufferRendererTest, APartialFillClearsItsRectangle) {
    DrawCallRecord fill = drawRecord(0, fillCycle);
    // In quarter pixels: a rectangle of 100 x 50 pixels at the origin, smaller than the target, so
    // the clear has to carry a rectangle.
    fill.rect = IntRect(0, 0, 100 * 4, 50 * 4);
    // The same 16-bit pixel twice. 0xF801 has its top five bits set and its last one, which is
    // full red with alpha.
    fill.fillColor = 0xF801F801;
    add(projection(3), fill);
    // The fill reads no vertices; one vertex just gives the buffers a size above zero.
    setVertices({{0, 0, 0, 1}}, {{0, 0, 0, 0}});
    drawFrame(storage);
    ASSERT_EQ(spy->clearRectCounts.size(), 1u);
    EXPECT_EQ(spy->clearRectCounts[0], 1u);
    const std::vector<std::uint8_t> bytes = readColor();
    EXPECT_EQ(pixel(bytes, 10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(FramebufferRendererTest, WithoutColourTargetAFillClearsDepth) {
    DrawCallRecord fill = drawRecord(0, fillCycle);
    fill.fillColor = 0xFFFCFFFC;
    add(projection(3), fill);
    setVertices({{0, 0, 0, 1}}, {{0, 0, 0, 0}});
    drawFrame(depthOnly);
    ASSERT_EQ(spy->log.size(), 1u);
    EXPECT_EQ(spy->log[0], "clearDepth");
    // A depth clear carries its value in the first colour component, decoded from the 16-bit pixel
    // that the fill colour repeats.
    EXPECT_EQ(renderer->instances[0].clear.color[0], decodeDepth16(0xFFFC));
}

TEST_F(FramebufferRendererTest, DecalDrawsReadDepthAndEveryPassStartsWritable) {
    Projection& p = projection(1);
    add(p, drawRecord(0, depthTestWrite));
    add(p, drawRecord(1, decal));
    add(p, drawRecord(2, depthTestWrite));
    add(p, drawRecord(3, decal));
    setVertices({{40, 40, 0.5f, 1}, {200, 40, 0.5f, 1}, {40, 200, 0.5f, 1}}, std::vector<Vector4>(3, {1, 1, 1, 1}));
    // A second pass over the last decal draw: it must start from the depth-write state.
    drawFrame(storage, [](FramebufferRenderer& r) {
        // The pair's own list is number 0, so this one becomes list 1, which the pass added next
        // names. It holds instance 3, the last decal draw.
        r.pairStates[0].instanceLists.push_back({3});
        r.pairStates[0].passes.push_back({1, 0});
    });
    // The first pass alternates writable and read-only depth over its four draws. The added pass
    // binds the writable framebuffer again before switching for its decal, which makes six binds.
    const rhi::RenderFramebuffer* normal = storage.framebuffer.get();
    const rhi::RenderFramebuffer* readOnly = storage.readOnlyDepthFramebuffer.get();
    const std::vector<const rhi::RenderFramebuffer*> expected = {normal, readOnly, normal, readOnly,
                                                                 normal, readOnly};
    EXPECT_EQ(spy->framebuffers, expected);
    // Set A samples the real depth target and goes with the read-only framebuffer. Set B samples
    // the dummy, since the target cannot be sampled while draws may write it.
    rhi::RenderDescriptorSet* setA = renderer->pairStates[0].setA->get();
    rhi::RenderDescriptorSet* setB = renderer->pairStates[0].setB->get();
    // Bound with the raster state (B), then switched with the depth state.
    const std::vector<rhi::RenderDescriptorSet*> sets = {setB, setA, setB, setA, setB, setA};
    EXPECT_EQ(spy->depthSets, sets);
    // Four draws from the first pass and the decal once more from the second.
    EXPECT_EQ(spy->draws, 5);
}

TEST_F(FramebufferRendererTest, AVertexTestDrawsItsBatchOnlyWhereTheBackgroundLiesBehindTheTestedVertex) {
    // The far depth of the cleared target against a tested vertex in front of it and at it.
    for (const float testedDepth : {0.5f, 1.0f}) {
        SCOPED_TRACE(testedDepth);
        // Clears the colour left by the previous case; without it the red triangle of the first
        // depth would still be there in the second.
        resetWorkload();
        Projection& p = projection(1);
        DrawCallRecord begin = drawRecord(0, 0, 0);
        // Mode 1 opens a test on vertex 3 and mode 2, further down, closes it. The record between
        // them is the batch whose drawing depends on the result.
        begin.vertexTestMode = 1;
        begin.vertexTestIndex = 3;
        add(p, begin);
        // Index 3 is the start of the second triple of the face indices set below, which names the
        // visible triangle 0, 1, 2.
        add(p, drawRecord(1, 0, 3));
        DrawCallRecord end = drawRecord(2, 0, 6);
        end.vertexTestMode = 2;
        add(p, end);
        setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}, {100, 100, testedDepth, 1}},
                    std::vector<Vector4>(4, {1, 0, 0, 1}));
        // The markers' own triangles are the tested vertex thrice; the batch's triangle between.
        workload.drawData.faceIndices = {3, 3, 3, 0, 1, 2, 3, 3, 3};
        using Flag = rhi::RenderBufferFlag::Bits;
        // Replaces the buffer made by setVertices, whose four indices in plain order do not match
        // the nine the three records use.
        workload.streamBuffers[static_cast<std::size_t>(Stream::faceIndices)].defaultBuffer =
            bufferWith(workload.drawData.faceIndices.data(), 9 * 4, Flag::INDEX);
        // Three equal indices form a triangle without area, so the batch shows nothing unless the
        // dispatch has written real indices.
        const std::uint32_t unwritten[3] = {0, 0, 0};
        GPUBufferSlot& tested = workload.vertexOutputs[VertexOutput::vertexTestIndices];
        tested.buffer = bufferWith(unwritten, sizeof unwritten, Flag::INDEX);
        // In bytes: three 32-bit indices make 12, enough for the batch's one triangle.
        tested.capacity = sizeof unwritten;
        drawFrame(storage);

        // The depth comparison runs as compute work within the pair's recording, so the spy sees
        // it.
        EXPECT_NE(std::find(spy->log.begin(), spy->log.end(), "dispatch"), spy->log.end());
        // The cleared depth is the far value 1. A vertex at 0.5 lies in front of it and the batch
        // appears in red; at 1.0 the background is not behind it and the cleared black stays.
        const std::array<std::uint8_t, 4> expected =
            testedDepth < 1.0f ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 255};
        EXPECT_EQ(pixel(readColor(), 60, 60), expected);
    }
}

TEST_F(FramebufferRendererTest, AnEmptyScissorBindsStreamsButDrawsNothing) {
    DrawCallRecord record = drawRecord(0, 0);
    // Empties the scissor of the record alone. The projection keeps its union, so the instance is
    // still made and its streams are bound, but no draw follows.
    record.scissor = IntRect(0, 0, 0, 0);
    add(projection(1), record);
    setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}}, std::vector<Vector4>(3, {1, 1, 1, 1}));
    drawFrame(storage);
    EXPECT_EQ(spy->vertexBufferBinds, 1);
    EXPECT_EQ(spy->draws, 0);
}

TEST_F(FramebufferRendererTest, ProjectionsWithEmptyScissorsGiveNoListAndNoPass) {
    for (std::uint32_t kind : {1u, 3u}) {
        Projection& p = projection(kind);
        add(p, drawRecord(0, 0));
        // Here the projection's union is emptied while the record keeps its full scissor, so the
        // whole projection is left out before it gives any instance.
        p.scissorUnion = IntRect();
    }
    setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}}, std::vector<Vector4>(3, {1, 1, 1, 1}));
    drawFrame(storage);
    EXPECT_TRUE(renderer->pairStates[0].instanceLists.empty());
    EXPECT_TRUE(renderer->pairStates[0].passes.empty());
    EXPECT_TRUE(renderer->instances.empty());
    EXPECT_EQ(spy->draws, 0);
}

TEST_F(FramebufferRendererTest, AlphaRunsCompositeSeparatelyByGroup) {
    struct Case {
        // Each run of draws with the same alpha and group is drawn into a copy of the targets, and
        // the copy is blended back once. Red at half alpha over black gives 128; blending a second
        // run over that gives 128 / 2 + 255 / 2, about 191. Two draws in one run blend once and
        // stay at 128. Without alpha the draws go straight to the target and give 255.
        const char* name;
        std::array<float, 2> alpha;
        std::array<float, 2> group;
        int composites;
        std::uint8_t red;  // red over black, composited once per run
    };
    const Case cases[] = {
        {"equal alpha, two groups", {0.5f, 0.5f}, {1, 2}, 2, 191},
        {"one run", {0.5f, 0.5f}, {1, 1}, 1, 128},
        {"no alpha", {0.0f, 0.0f}, {0, 0}, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case blends over black, so the previous case's colour has to be cleared first.
        resetWorkload();
        Projection& p = projection(1);
        for (std::uint32_t d = 0; d < 2; d++) {
            add(p, drawRecord(d, depthTestWrite));
            setHook(d, c.alpha[d], c.group[d]);
        }
        setVertices({{40, 40, 0.5f, 1}, {200, 40, 0.5f, 1}, {40, 200, 0.5f, 1}}, std::vector<Vector4>(3, {1, 0, 0, 1}));
        drawFrame(storage);
        // Composites are recognised by the pipeline that was bound when they were drawn.
        const auto composites = std::count(spy->drawPipelines.begin(), spy->drawPipelines.end(),
                                           library->drawAlphaComposite.pipeline.get());
        EXPECT_EQ(composites, c.composites);
        EXPECT_EQ(spy->copies, 2 * c.composites);  // colour and depth into the copy targets
        // Without the composites just the workload's two triangles remain, so no draw is repeated
        // or lost by going through the copy.
        EXPECT_EQ(spy->draws - composites, 2);
        const std::vector<std::uint8_t> bytes = readColor();
        // One step of tolerance covers the rounding of 127.5 and 191.25 to eight bits.
        EXPECT_NEAR(pixel(bytes, 60, 60)[0], c.red, 1);
        // Outside the triangle the composite must leave the target black.
        EXPECT_EQ(pixel(bytes, 300, 220)[0], 0);
    }
}

TEST_F(FramebufferRendererTest, TheTextureArrayGrowsHalfAgainAndRewritesEverySlot) {
    // Runs on across calls, so each texture gets a hash of its own and thus a new slot.
    std::uint64_t added = 0;
    const auto addTextures = [&](std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++) {
            auto entry = std::make_unique<TextureEntry>();
            entry->texture = device->createTexture(texture2DDesc(4, 4, rhi::RenderFormat::R8G8B8A8_UNORM));
            textures.addTexture(1000 + added++, 0, std::move(entry));
        }
    };
    add(projection(1), drawRecord(0, 0));
    setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}}, std::vector<Vector4>(3, {1, 1, 1, 1}));
    addTextures(1);
    drawFrame(storage);
    ASSERT_NE(renderer->textureArray(), nullptr);
    // A count of 1 gives room for 3; growth comes when the count passes the capacity less one.
    EXPECT_EQ(renderer->textureArray()->capacity, 3u);  // (3 x 1 + 3) / 2
    EXPECT_EQ(renderer->textureSlotWrites, 1u);

    addTextures(1);  // 2 of 3: no new array, only the new slot
    drawFrame(storage);
    EXPECT_EQ(renderer->textureArray()->capacity, 3u);
    // One more than before: the slot already written is not written again while the array stays
    // the same.
    EXPECT_EQ(renderer->textureSlotWrites, 2u);

    addTextures(1);  // 3: past capacity - 1
    const TextureArrayDescriptorSet* before = renderer->textureArray();
    drawFrame(storage);
    EXPECT_NE(renderer->textureArray(), before);
    EXPECT_EQ(renderer->textureArray()->capacity, 6u);
    // The two earlier writes and three more, because a new array starts out empty.
    EXPECT_EQ(renderer->textureSlotWrites, 5u);  // every slot again

    // Past the count the device allows, the array stays at it.
    const std::uint32_t declared = renderer->textureArrayDeclared();
    // The count is now declared + 3, more than any array can hold, so the growth is cut off at the
    // limit.
    addTextures(declared);
    drawFrame(storage);
    EXPECT_EQ(renderer->textureArray()->capacity, declared);
    const TextureArrayDescriptorSet* clamped = renderer->textureArray();
    drawFrame(storage);
    // The count still exceeds the capacity, but an array already at the limit must not be made
    // anew in each frame.
    EXPECT_EQ(renderer->textureArray(), clamped);
}

// More textures than the array holds: draws whose slots lie past it get windows of the array,
// one per run of draws that fit together, bound before them with their base; a draw whose
// textures lie further apart than an array holds is told once in the support log.
TEST_F(FramebufferRendererTest, DrawsPastTheArrayGoThroughWindowsBoundBeforeThem) {
    // The process id keeps test processes that run side by side from sharing one log file.
    const std::string log = ::testing::TempDir() + "zvk_texture_windows_" + std::to_string(::getpid()) + ".log";
    // A file left by an earlier process with the same id would break the exact comparison at the
    // end.
    std::remove(log.c_str());
    ::setenv("ZVK_SUPPORT_LOG", log.c_str(), 1);
    // Holds no tile copies, so the textures of all these draws come from the cache.
    FramebufferManager manager;
    const std::uint32_t declared = renderer->textureArrayDeclared();
    // Texture i takes cache slot i and has hash 5000 + i, which is how the records below name a
    // slot. The ten past the declared count lie beyond the array.
    for (std::uint32_t i = 0; i < declared + 10; i++) {
        auto entry = std::make_unique<TextureEntry>();
        entry->texture = device->createTexture(texture2DDesc(4, 4, rhi::RenderFormat::R8G8B8A8_UNORM));
        textures.addTexture(5000 + i, 0, std::move(entry));
    }
    // Each draw's tiles, as texture cache slots.
    const std::vector<std::vector<std::uint32_t>> draws = {
        {0}, {declared + 2}, {declared + 5, declared + 6}, {1}, {declared + 9}, {2, declared + 9}, {3}};
    // Slots 0, 1 and 3 fit the array, whose base is 0. declared + 2 opens a window there, which
    // also holds declared + 5, + 6 and + 9. The pair {2, declared + 9} spans declared + 8 slots,
    // more than one array holds, and gets a window from its lower slot, 2.
    const std::vector<std::uint32_t> bases = {0, declared + 2, declared + 2, 0, declared + 2, 2, 0};
    Projection& p = projection(1);
    for (std::uint32_t d = 0; d < draws.size(); d++) {
        DrawCallRecord record = drawRecord(d, 0);
        // Taken before this draw's records are appended, so it is the index of the first of them.
        record.firstTile = static_cast<std::uint32_t>(workload.drawData.textureRecords.size());
        record.tileCount = static_cast<std::uint32_t>(draws[d].size());
        for (const std::uint32_t slot : draws[d]) {
            TextureRecord texture{};
            texture.inUse = 1;
            texture.hash = 5000 + slot;
            workload.drawData.textureRecords.push_back(texture);
        }
        add(p, record);
    }
    setVertices({{40, 40, 0, 1}, {200, 40, 0, 1}, {40, 200, 0, 1}}, std::vector<Vector4>(3, {1, 1, 1, 1}));

    // The second frame shows that the windows are found again with the same bases and that the
    // overflow is not reported twice.
    for (int frame = 0; frame < 2; frame++) {
        renderer->beginFrame(*worker, false, 1.0f, {});
        renderer->takeTextureCacheState(textures);
        renderer->addFramebufferPair(drawParams(storage));
        // Resolves the hashes to slots. It has to run before the upload, because the windows are
        // chosen from the slots each draw samples.
        renderer->prepareDrawTextures(workload, 0, static_cast<std::uint32_t>(workload.drawData.textureRecords.size()),
                                      manager, textures, 1);
        renderer->uploadDrawData(*worker, workload);
        {
            const WorkerCommandScope scope(*worker);
            renderer->recordSetup(*worker, {});
            renderer->recordPair(*worker, 0);
        }
        renderer->waitForUploads();
        ASSERT_EQ(renderer->instances.size(), draws.size());
        for (std::uint32_t d = 0; d < draws.size(); d++) {
            // Each record gives one instance here, so the instance number is the draw number.
            EXPECT_EQ(renderer->instanceTextureBase(d), bases[d]) << "draw " << d;
        }
        // The window at declared + 2 serves draws on both sides of the one that returned to the
        // array, so it counts once; the window at 2 is the other.
        EXPECT_EQ(renderer->textureWindowsUsed(), 2u);
    }
    std::ifstream written(log);
    // Compares the whole file, so a second line from the second frame would fail as well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "renderer_textures=window-overflow\n");
    ::unsetenv("ZVK_SUPPORT_LOG");
    std::remove(log.c_str());
}

TEST_F(FramebufferRendererTest, FixedNoiseRestartsTheCounterEveryFrame) {
    for (bool fixed : {true, false}) {
        // A renderer of its own for each setting, so both counts start from 0.
        FramebufferRenderer r(*worker, *library, fixed);
        for (int frame = 0; frame < 3; frame++) {
            r.beginFrame(*worker, false, 1.0f, {});
            // With fixed noise each beginFrame puts the counter back to 0, undoing the advance
            // below; otherwise the three frames see 0, 1 and 2.
            EXPECT_EQ(r.frameConstants.noiseFrame, fixed ? 0u : static_cast<std::uint32_t>(frame));
            r.advanceNoiseFrame();
        }
    }
}

TEST_F(FramebufferRendererTest, DrawTexturesFromTileCopiesAndTheCache) {
    FramebufferManager manager;
    // A record that comes from a framebuffer carries the copy's id in its hash, so 77 is both the
    // key here and the hash below.
    TileCopy& copy = manager.tileCopies[77];
    copy.id = 77;
    copy.width = 64;
    // The copy uses 16 of the texture's 32 rows, which lets the test tell a scale taken from the
    // copy from one taken from the texture.
    copy.height = 16;
    const rhi::RenderTextureDesc desc = texture2DDesc(64, 32, rhi::RenderFormat::R8G8B8A8_UNORM);
    copy.texture = device->createTexture(desc);
    auto entry = std::make_unique<TextureEntry>();
    entry->texture = device->createTexture(desc);
    textures.addTexture(0xABC, 0, std::move(entry));
    // The cache's first texture takes slot 0. Its size is set by hand for the record to pick up.
    textures.slotMap.textureSizes[0] = {16, 16, 1};

    TextureRecord framebufferRecord{};
    framebufferRecord.inUse = 1;
    framebufferRecord.fromFramebuffer = 1;
    framebufferRecord.hash = 77;
    framebufferRecord.width = 32;
    framebufferRecord.height = 8;
    TextureRecord missing = framebufferRecord;
    // No copy has id 78, so the lookup for this record fails.
    missing.hash = 78;
    TextureRecord cached{};
    cached.inUse = 1;
    cached.hash = 0xABC;
    workload.drawData.textureRecords = {framebufferRecord, missing, cached};

    renderer->takeTextureCacheState(textures);
    // Set after the cache's state has been taken, since that also supplies the list of free slots.
    renderer->freeSlots = {5, 9};
    renderer->prepareDrawTextures(workload, 0, 3, manager, textures, 1);
    const auto& records = workload.drawData.texturePatchRecords;
    ASSERT_EQ(records.size(), 3u);
    // The parameter records are plain byte arrays, so words are copied out at their byte offsets
    // instead of being read through a cast pointer.
    const auto read = [&](std::size_t r, std::size_t offset) {
        std::uint32_t word;
        std::memcpy(&word, records[r].data() + offset, 4);
        return word;
    };
    const auto readFloat = [&](std::size_t r, std::size_t offset) {
        float value;
        std::memcpy(&value, records[r].data() + offset, 4);
        return value;
    };
    EXPECT_EQ(read(0, 32), 9u);  // the last free slot
    EXPECT_EQ(renderer->freeSlots, std::vector<std::uint32_t>{5});
    // The copy is 64 x 16 and the record 32 x 8, so both scales are 2. Taken from the texture's
    // height of 32, the second would be 4.
    EXPECT_EQ(readFloat(0, 8), 2.0f);  // the copy's scales
    EXPECT_EQ(readFloat(0, 12), 2.0f);
    EXPECT_EQ(read(0, 48), 0x7u);
    // The missing copy and the cached texture add no bind; only the copy that was found needs a
    // slot outside the cache.
    ASSERT_EQ(renderer->framebufferTextureBinds.size(), 1u);
    EXPECT_EQ(renderer->framebufferTextureBinds[0].slot, 9u);
    EXPECT_EQ(records[1], (std::array<std::uint8_t, 52>{}));  // not found: nothing written
    EXPECT_EQ(read(2, 32), 0u);  // the cache's slot
    EXPECT_EQ(readFloat(2, 36), 16.0f);
    EXPECT_EQ(read(2, 48), 0u);

    // No free slot: the next one past the count, kept as it is past the largest array the device
    // allows (a window of the array over it draws it).
    const std::uint32_t declared = renderer->textureArrayDeclared();
    renderer->freeSlots.clear();
    // Pretends the cache holds four more textures than the array can, so the next slot handed out
    // is declared + 4 and the count moves on to declared + 5.
    renderer->textureCount = declared + 4;
    renderer->prepareDrawTextures(workload, 0, 1, manager, textures, 1);
    EXPECT_EQ(read(0, 32), declared + 4);
    EXPECT_EQ(renderer->textureCount, declared + 5);
    // Binds are appended and no new frame has begun, so the one from the first call is still in
    // front of this one.
    EXPECT_EQ(renderer->framebufferTextureBinds.back().slot, declared + 4);
}

}  // namespace
}  // namespace Kiln
