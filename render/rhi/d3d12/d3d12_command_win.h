/*
 * Records GPU work into Direct3D 12 command lists, submits it to a queue and synchronizes it with
 * other queues and the CPU. A list is created by a queue, recorded between begin and end, then
 * handed to executeCommandLists with the semaphores to wait on and signal and, optionally, a fence
 * the CPU can wait for. Lists remember the bound layouts, pipeline, framebuffer and heaps, and
 * that memory must match what the native list has bound. Native objects are held by ComRef, while
 * device and queue are plain pointers that must stay valid for as long as they are used.
 */
#pragma once
// Direct3D 12 command queues, command lists, fences, semaphores and timestamp query pools.
// Windows only; what they decide is in d3d12_command_tables.h.

#include <memory>
#include <vector>

#include "render/rhi/d3d12/d3d12_command_tables.h"
#include "render/rhi/d3d12/d3d12_device_win.h"
#include "render/rhi/d3d12/d3d12_pipeline_win.h"

namespace rhi {

class D3D12CommandQueue final : public RenderCommandQueue {
public:
    D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // The lists run after the waited semaphores and before the signalled ones. Semaphore arrays
    // may be null when their count is 0, and the fence may be null when no CPU wait is needed.
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // Blocks the calling thread until the last submission made with this fence has finished. It
    // returns at once when nothing was submitted with it or that work is already done.
    void waitForCommandFence(RenderCommandFence* fence) override;

    d3d12::ComRef<ID3D12CommandQueue> d3d;
    D3D12Device* device;
    RenderCommandListType type;
};

class D3D12CommandList final : public RenderCommandList {
public:
    explicit D3D12CommandList(D3D12CommandQueue* queue);
    void begin() override;
    void end() override;
    // The new state is remembered in the buffer or texture object while recording, not when the
    // GPU runs the list. Lists that share a resource must therefore be recorded in the order they
    // will run.
    void barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers, std::uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, std::uint32_t textureBarriersCount) override;
    void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                  std::uint32_t threadGroupCountZ) override;
    // Needs d3d4. Without that interface the call reports E_NOINTERFACE on standard error and the
    // list can still be ended and submitted.
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    // With no graphics pipeline bound the draw is skipped, so it cannot run under state left in
    // the list.
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                              std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                              std::uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                 std::uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                  std::uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, std::uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                    std::uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, std::uint32_t count) override;
    void setScissors(const RenderRect* rects, std::uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    // Empty because the bias is part of the pipeline state here: setting it on a list needs a
    // later list interface than the ones held below.
    void setDepthBias(float, float, float) override {}
    void clearColor(std::uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    std::uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                    const RenderRect* clearRects, std::uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           std::uint32_t dstX, std::uint32_t dstY, std::uint32_t dstZ,
                           const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBLAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                   const RenderBLASBuildInfo& buildInfo) override;
    void buildTLAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                   RenderBufferReference instancesBuffer, const RenderTLASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    // Empty because Direct3D 12 queries can be written again without a reset.
    void resetQueryPool(const RenderQueryPool*, std::uint32_t, std::uint32_t) override {}
    // An index at or past the pool's count records nothing.
    void writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) override;

    /// Binds the device's view and sampler heaps once per recording.
    void setDescriptorHeaps();

    d3d12::ComRef<ID3D12GraphicsCommandList> d3d;
    // Null when the runtime does not offer the interface, so its users have to test it first. The
    // same holds for d3d4.
    d3d12::ComRef<ID3D12GraphicsCommandList1> d3d1;
    d3d12::ComRef<ID3D12GraphicsCommandList4> d3d4;
    // Backs the memory of the recorded commands. Direct3D 12 forbids resetting it while the GPU
    // still runs them, so a submission has to finish before the list is recorded again.
    d3d12::ComRef<ID3D12CommandAllocator> commandAllocator;
    D3D12CommandQueue* queue;
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    bool targetFramebufferSamplePositionsSet = false;
    bool open = false;
    // Compute and graphics have separate root signatures in Direct3D 12, so binding one layout
    // leaves the other in place and each needs its own pointer.
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;  // only one with native state
    bool computePipelineReady = false;  // a compute pipeline with native state is bound
    // False after begin and again after end, and true once a descriptor set has been bound. A
    // native list starts each recording with no heaps bound, so a flag kept from the last
    // recording would skip a bind that is needed.
    bool descriptorHeapsSet = false;
    d3d12::DrawStateCache drawState;  // activeTopology and activeStencilRef
    bool activeSamplePositions = false;

private:
    void applySamplePositions(const D3D12Texture* texture);
    void resetSamplePositions();
    void applyFramebufferSamplePositions();
    bool prepareDraw();
    void pushConstants(const D3D12PipelineLayout* layout, bool graphics, std::uint32_t rangeIndex, const void* data,
                       std::uint32_t offset, std::uint32_t size);
    void bindDescriptorSet(const D3D12PipelineLayout* layout, bool graphics, RenderDescriptorSet* descriptorSet,
                           std::uint32_t setIndex);
};

class D3D12CommandFence final : public RenderCommandFence {
public:
    explicit D3D12CommandFence(D3D12Device* device);
    ~D3D12CommandFence() override;

    d3d12::ComRef<ID3D12Fence> d3d;
    D3D12Device* device;
    // A Win32 handle, which ComRef does not manage as it does the fence above.
    HANDLE fenceEvent = nullptr;
    d3d12::FenceTimeline timeline;  // fenceValue: the value the next submission signals
};

// Direct3D 12 has no semaphore object, so a fence with a rising value orders work between queues.
class D3D12CommandSemaphore final : public RenderCommandSemaphore {
public:
    explicit D3D12CommandSemaphore(D3D12Device* device);

    d3d12::ComRef<ID3D12Fence> d3d;
    D3D12Device* device;
    // Starts above 0 because a wait for 0 on a fence that starts at 0 would pass at once. One
    // signal and its matching wait together move it from 1 to 2.
    std::uint64_t semaphoreValue = 1;
};

class D3D12QueryPool final : public RenderQueryPool {
public:
    D3D12QueryPool(D3D12Device* device, std::uint32_t queryCount);
    // Call it once the list that wrote the timestamps has finished on the GPU. The results are in
    // nanoseconds, not device ticks.
    void queryResults() override;
    // Points into the pool's own vector, so it must not be used after the pool is gone.
    const std::uint64_t* getResults() const override { return results.data(); }
    std::uint32_t getCount() const override { return static_cast<std::uint32_t>(results.size()); }

    D3D12Device* device;
    d3d12::ComRef<ID3D12QueryHeap> queryHeap;
    std::vector<std::uint64_t> results;
    // The CPU cannot read a query heap directly, so the values reach it through this buffer.
    std::unique_ptr<RenderBuffer> readbackBuffer;
};

}  // namespace rhi
