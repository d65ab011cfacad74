#pragma once
// The render interface: abstract classes through which the renderer creates GPU objects and
// records GPU work without knowing the graphics API underneath. Every create operation hands the
// caller an object it owns outright; created objects keep a plain pointer to their creator, which
// must outlive them. The classes carry no data and no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/rhi/render_fault.h"
#include "render/rhi/render_types.h"

namespace rhi {

class RenderCommandFence;
class RenderCommandList;
class RenderCommandQueue;
class RenderCommandSemaphore;
class RenderDevice;
class RenderFramebuffer;
class RenderPool;
class RenderQueryPool;
class RenderSwapChain;

class RenderShader {
public:
    virtual ~RenderShader() = default;
    // Has no effect in either back end and is never called.
    virtual void reserved() = 0;
};

class RenderTextureView {
public:
    virtual ~RenderTextureView() = default;
};

class RenderBufferFormattedView {
public:
    virtual ~RenderBufferFormattedView() = default;
};

class RenderSampler {
public:
    virtual ~RenderSampler() = default;
};

class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() = default;
};

class RenderCommandFence {
public:
    virtual ~RenderCommandFence() = default;
};

class RenderCommandSemaphore {
public:
    virtual ~RenderCommandSemaphore() = default;
};

class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() = default;
};

class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;
    virtual void* map(std::uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    virtual void unmap(std::uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual std::uint64_t getDeviceAddress() const = 0;
};

class RenderTexture {
public:
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

/// Descriptor indices count through the set's ranges in order; an index at or past the start of
/// an unbounded last range addresses that range linearly.
class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() = default;
    /// bufferSize 0 means the whole buffer.
    virtual void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    /// A null view means the whole texture.
    virtual void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                            RenderTextureLayout textureLayout, const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(std::uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderPool {
public:
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

/// Timestamp queries.
class RenderQueryPool {
public:
    virtual ~RenderQueryPool() = default;
    /// Reads the finished queries back and converts them to nanoseconds.
    virtual void queryResults() = 0;
    /// getCount() values.
    virtual const std::uint64_t* getResults() const = 0;
    virtual std::uint32_t getCount() const = 0;
};

class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() = default;
    /// The first colour attachment's size, or the depth attachment's when there is no colour.
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;
    virtual void setName(const std::string& name) const = 0;
    /// Program index 0 for compute and graphics pipelines.
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

/// Recorded between begin and end; a closed list may be executed, and is begun again only after
/// the work it last recorded has finished.
class RenderCommandList {
public:
    virtual ~RenderCommandList() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    /// `stages` are the RenderBarrierStage bits the resources are used by next; the back end
    /// supplies each texture's old layout.
    virtual void barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                          std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                          std::uint32_t textureBarriersCount) = 0;
    virtual void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                          std::uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                           RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                               std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) = 0;
    virtual void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                      std::uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    /// size 0 writes the whole range.
    virtual void setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                         std::uint32_t size = 0) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                          std::uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                           std::uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                            std::uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    /// Null unbinds.
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    /// Each view's stride comes from the input slot whose index equals its slot number.
    virtual void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                  std::uint32_t viewCount, const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, std::uint32_t count = 1) = 0;
    virtual void setScissors(const RenderRect* rects, std::uint32_t count = 1) = 0;
    /// Null unbinds.
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    /// No rectangles clear the whole target.
    virtual void clearColor(std::uint32_t attachmentIndex = 0, RenderColor colorValue = {},
                            const RenderRect* clearRects = nullptr, std::uint32_t clearRectsCount = 0) = 0;
    virtual void clearDepth(bool clearDepth = true, bool clearStencil = false, float depthValue = 1.0f,
                            std::uint32_t stencilValue = 0, const RenderRect* clearRects = nullptr,
                            std::uint32_t clearRectsCount = 0) = 0;
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  std::uint64_t size) = 0;
    /// A null source box copies everything.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX = 0,
                                   std::uint32_t dstY = 0, std::uint32_t dstZ = 0,
                                   const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect = nullptr,
                                      RenderResolveMode resolveMode = RenderResolveMode::AVERAGE) = 0;
    virtual void buildBLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                           RenderBufferReference scratchBuffer, const RenderBLASBuildInfo& buildInfo) = 0;
    virtual void buildTLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                           RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                           const RenderTLASBuildInfo& buildInfo) = 0;
    virtual void discardTexture(const RenderTexture* texture) = 0;
    virtual void resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                std::uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) = 0;
};

class RenderSwapChain {
public:
    virtual ~RenderSwapChain() = default;
    /// True when the present was accepted.
    virtual bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         std::uint32_t waitSemaphoreCount) = 0;
    /// Blocks until the swap chain is ready for the next frame.
    virtual void wait() = 0;
    /// True when the textures were recreated at the window's current client size.
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    /// Owned by the swap chain.
    virtual RenderTexture* getTexture(std::uint32_t textureIndex) = 0;
    virtual std::uint32_t getTextureCount() const = 0;
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    /// True when no swap chain exists or the window has no area.
    virtual bool isEmpty() const = 0;
    /// Hertz as the API reports it; 0 when unknown.
    virtual std::uint32_t getRefreshRate() const = 0;
    /// The display statistics of the latest presents, where the swap chain keeps them (DXGI's
    /// frame statistics); false where it keeps none, as under Vulkan.
    virtual bool getPresentStatistics(RenderPresentStatistics& statistics) {
        static_cast<void>(statistics);
        return false;
    }
};

class RenderCommandQueue {
public:
    virtual ~RenderCommandQueue() = default;
    /// Created closed: begin before recording.
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    /// Waits for every wait semaphore, runs the lists in order, signals every signal semaphore,
    /// then the fence.
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores = nullptr,
                                     std::uint32_t waitSemaphoreCount = 0,
                                     RenderCommandSemaphore* const* signalSemaphores = nullptr,
                                     std::uint32_t signalSemaphoreCount = 0,
                                     RenderCommandFence* signalFence = nullptr) = 0;
    /// Blocks until the work last submitted with the fence has finished.
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

/// Create and destroy operations are safe to call from several threads.
class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    /// The bytes are copied or consumed during the call.
    virtual std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size,
                                                       const char* entryPointName, RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    /// With stateUpdateEnabled and a previous pipeline the new one extends it.
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline* previousPipeline = nullptr) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) = 0;
    /// Scratch and structure sizes are rounded up to 256 bytes.
    virtual void setBLASBuildInfo(RenderBLASBuildInfo& buildInfo, const RenderBLASMesh* meshes,
                                  std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setTLASBuildInfo(RenderTLASBuildInfo& buildInfo, const RenderTLASInstance* instances,
                                  std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet* const* descriptorSets,
                                           std::uint32_t descriptorSetCount) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    /// RenderSampleCount bits of the counts from 1 to 64 the format supports.
    virtual std::uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
    // Both back ends answer false and nothing calls them.
    virtual bool optionalQueryA() const = 0;
    virtual bool optionalQueryB() const = 0;
    /// The first fault the device met, or none. After one the device records and submits nothing
    /// more, and its fence waits return at once.
    virtual RenderDeviceFault getFault() const = 0;
};

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    /// The device named preferredDeviceName when present, else the back end's choice; empty when
    /// no usable device exists.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = {}) = 0;
    /// In enumeration order.
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

}  // namespace rhi

#include "render/rhi/block_suballocator.h"
#include "render/rhi/renderer_result.h"
