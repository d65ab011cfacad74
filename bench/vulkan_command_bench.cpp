// Recording cost of the Vulkan command list on lavapipe (no validation layer): one barriers call
// moving four textures between two layouts, and one draw with its push constants inside the
// implicit render pass. The list is ended and begun again every few thousand calls so that the
// driver's command memory stays small. Targets: at most 400 ns per barriers call of four
// textures, 150 ns per draw with push constants.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "render/rhi/vulkan/vulkan.h"
#include "shaders/benchTrianglePS.h"
#include "shaders/benchTriangleVS.h"

namespace {

// Times how long the CPU takes to record commands, not to run them: neither benchmark submits its
// list to the queue. Each opens a Device, gives up if that has no list, creates what it records
// with, begins the list once and ends it after the loop. Every callsPerList calls the list is
// renewed with the clock paused, and any state the commands rely on has to be recorded again at
// that point.
constexpr int callsPerList = 4096;

// A step that fails leaves the later members null, so callers need to test list alone.
struct Device {
    Device() {
        // The Vulkan loader reads this variable when the interface is created, so it has to be set
        // first. The last argument, 0, keeps a value the environment already holds, which lets a
        // run choose another driver.
        setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 0);
        renderInterface = rhi::CreateVulkanInterface();
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice();
        }
        if (device != nullptr) {
            queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
            list = queue->createCommandList();
        }
    }

    std::unique_ptr<rhi::RenderTexture> target() const {
        rhi::RenderTextureDesc desc;
        desc.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
        desc.width = 64;
        desc.height = 64;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = rhi::RenderFormat::R8G8B8A8_UNORM;
        desc.flags = rhi::RenderTextureFlag::RENDER_TARGET;
        return device->createTexture(desc);
    }

    // Ends and begins the list again every callsPerList calls, outside the timing.
    void recycle(benchmark::State& state, int& calls) {
        // The caller keeps the count. The first 4095 calls return here; the 4096th renews the list
        // and sets the count back to 0. Nothing is bound again after begin, which is enough for
        // barriers but not for draws.
        if (++calls < callsPerList) {
            return;
        }
        state.PauseTiming();
        list->end();
        list->begin();
        calls = 0;
        state.ResumeTiming();
    }

    // Members are destroyed in reverse order: the list, its queue, the device and last the
    // interface.
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<rhi::RenderCommandQueue> queue;
    std::unique_ptr<rhi::RenderCommandList> list;
};

void barriersOfFourTextures(benchmark::State& state) {
    Device d;
    if (d.list == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::array<std::unique_ptr<rhi::RenderTexture>, 4> textures;
    for (auto& texture : textures) {
        texture = d.target();
    }
    // Both sets are built once, so the loop times the call and not the filling of arrays. They
    // hold raw pointers, so textures must outlive the loop.
    std::array<rhi::RenderTextureBarrier, 4> toTarget;
    std::array<rhi::RenderTextureBarrier, 4> toRead;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        toTarget[i] = {textures[i].get(), rhi::RenderTextureLayout::COLOR_WRITE};
        toRead[i] = {textures[i].get(), rhi::RenderTextureLayout::SHADER_READ};
    }
    d.list->begin();
    int calls = 0;
    bool flip = false;
    for (auto _ : state) {
        // The first call asks for COLOR_WRITE, the second for SHADER_READ and so on, so each call
        // names another layout than the one before. A recycle leaves flip alone and the
        // alternation unbroken.
        flip = !flip;
        d.list->barriers(flip ? rhi::RenderBarrierStage::GRAPHICS : rhi::RenderBarrierStage::COMPUTE, nullptr, 0,
                         flip ? toTarget.data() : toRead.data(), 4);
        d.recycle(state, calls);
    }
    d.list->end();
}
BENCHMARK(barriersOfFourTextures);

void drawWithPushConstants(benchmark::State& state) {
    Device d;
    if (d.list == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto texture = d.target();
    const rhi::RenderTexture* colors[] = {texture.get()};
    rhi::RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = d.device->createFramebuffer(fbDesc);
    const rhi::RenderPushConstantRange push = {0, 0, 0, 16, rhi::RenderShaderStageFlag::PIXEL};
    const rhi::RenderPipelineLayoutDesc layoutDesc = {&push, 1, nullptr, 0, nullptr, 0, false, false};
    auto layout = d.device->createPipelineLayout(layoutDesc);
    auto vs = d.device->createShader(zvk::shaders::benchTriangleVS, zvk::shaders::benchTriangleVSSize, "VSMain",
                                     rhi::RenderShaderFormat::SPIRV);
    auto ps = d.device->createShader(zvk::shaders::benchTrianglePS, zvk::shaders::benchTrianglePSSize, "PSMain",
                                     rhi::RenderShaderFormat::SPIRV);
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs.get();
    desc.pixelShader = ps.get();
    desc.renderTargetCount = 1;
    // Has to match the format that target() gives the texture.
    desc.renderTargetFormat[0] = rhi::RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetBlend[0] = {false, rhi::RenderBlend::ONE, rhi::RenderBlend::ZERO, rhi::RenderBlendOperation::ADD,
                                 rhi::RenderBlend::ONE, rhi::RenderBlend::ZERO, rhi::RenderBlendOperation::ADD,
                                 rhi::RenderColorWriteEnable::ALL};
    auto pipeline = d.device->createGraphicsPipeline(desc);
    const rhi::RenderViewport viewport = {0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
    const rhi::RenderRect scissor = {0, 0, 64, 64};
    const rhi::RenderTextureBarrier toTarget = {texture.get(), rhi::RenderTextureLayout::COLOR_WRITE};

    // A list that has just begun has no pipeline, framebuffer, viewport or scissor bound, so this
    // has to follow each begin. The barrier comes first because the texture must be in COLOR_WRITE
    // before it is drawn to.
    auto prepare = [&] {
        d.list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        d.list->setFramebuffer(framebuffer.get());
        d.list->setPipeline(pipeline.get());
        d.list->setGraphicsPipelineLayout(layout.get());
        d.list->setViewports(&viewport, 1);
        d.list->setScissors(&scissor, 1);
    };
    d.list->begin();
    prepare();
    int calls = 0;
    rhi::RenderColor color = {0.0f, 0.5f, 1.0f, 1.0f};
    for (auto _ : state) {
        color.r += 1.0f / 1024.0f;
        d.list->setGraphicsPushConstants(0, &color, 0, 0);
        d.list->drawInstanced(3, 1, 0, 0);
        // The same interval as recycle, which does not fit here because prepare has to follow
        // begin while the clock is still paused. The test comes before the count, so calls is 4095
        // at the 4096th draw.
        if (calls + 1 == callsPerList) {
            state.PauseTiming();
            d.list->end();
            d.list->begin();
            prepare();
            calls = 0;
            state.ResumeTiming();
        } else {
            ++calls;
        }
    }
    d.list->end();
}
BENCHMARK(drawWithPushConstants);

}  // namespace
