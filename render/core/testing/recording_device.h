/*
 * Lets upload code run from resource creation to recorded commands with host memory alone. The
 * device hands out textures and buffers that remember their descriptions, the code under test
 * writes through a buffer's mapping, and the command list notes which buffer and footprint went to
 * which texture and mip level. A test then joins the two ends by pointer: a recorded copy names
 * the buffer, and that buffer's bytes hold what was written. The other overrides return null, a
 * fixed value or nothing, so code run on these classes must not depend on their results.
 */
#pragma once
// A render device and command list that create nothing on a GPU: textures and buffers are plain
// records (buffers with host memory behind their mapping), and the list keeps the barriers and
// copies recorded on it. For tests and fuzzers of code that only creates resources and records
// uploads.

#include <cstdint>
#include <memory>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln {

// Holds a description and no texels, so a test can check how a texture was requested but not what
// a copy would have put in it.
class RecordingTexture final : public rhi::RenderTexture {
public:
    explicit RecordingTexture(const rhi::RenderTextureDesc& created) : desc(created) {}
    // Null, so code that needs a view of its texture cannot run on this class.
    std::unique_ptr<rhi::RenderTextureView> createTextureView(const rhi::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}

    // A copy of the description passed at creation. Pointers inside it, if there are any, are
    // copied as pointers.
    rhi::RenderTextureDesc desc;
};

// A buffer whose whole content is ordinary host memory. What is written through map() stays
// readable in bytes after unmap() and for as long as the buffer lives.
class RecordingBuffer final : public rhi::RenderBuffer {
public:
    // The vector starts with created.size zero bytes, so bytes the code under test never wrote
    // read as 0.
    explicit RecordingBuffer(const rhi::RenderBufferDesc& created) : desc(created), bytes(created.size) {}
    // Returns the start of the whole buffer whatever subresource or range is asked for, so an
    // offset is counted from byte 0. Nothing in this class resizes the vector, so repeated calls
    // give the same pointer, and mappings need no pairing with unmap().
    void* map(std::uint32_t, const rhi::RenderRange*) override { return bytes.data(); }
    void unmap(std::uint32_t, const rhi::RenderRange*) override {}
    std::unique_ptr<rhi::RenderBufferFormattedView> createBufferFormattedView(rhi::RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    // Every buffer answers 0, so addresses cannot tell buffers apart; compare pointers instead.
    std::uint64_t getDeviceAddress() const override { return 0; }

    rhi::RenderBufferDesc desc;
    // Public so that a test can compare the uploaded data directly, without mapping the buffer
    // again.
    std::vector<std::uint8_t> bytes;
};

// The factory at the start of the chain. It keeps no list of what it made: each object belongs to
// the caller through the returned pointer, and the device holds just the two counts. Creating a
// texture or a buffer does not look at the description for errors, so an odd size or format is
// recorded as given.
class RecordingDevice final : public rhi::RenderDevice {
public:
    std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetDesc&) override;
    std::unique_ptr<rhi::RenderShader> createShader(const void*, std::uint64_t, const char*,
                                                    rhi::RenderShaderFormat) override;
    std::unique_ptr<rhi::RenderSampler> createSampler(const rhi::RenderSamplerDesc&) override;
    std::unique_ptr<rhi::RenderPipeline> createComputePipeline(const rhi::RenderComputePipelineDesc&) override;
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc&) override;
    std::unique_ptr<rhi::RenderPipeline> createRaytracingPipeline(const rhi::RenderRaytracingPipelineDesc&,
                                                                  const rhi::RenderPipeline*) override;
    std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType) override;
    // Together with createTexture, one of the two create calls that give an object. The caller
    // gets it as a RenderBuffer and a test casts it to RecordingBuffer to reach desc and bytes.
    std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferDesc& desc) override;
    std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureDesc& desc) override;
    std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(
        const rhi::RenderAccelerationStructureDesc&) override;
    std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolDesc&) override;
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc&) override;
    std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferDesc&) override;
    std::unique_ptr<rhi::RenderQueryPool> createQueryPool(std::uint32_t) override;
    // The three build-info calls leave their output argument untouched, so the caller sees
    // whatever it held before the call.
    void setBLASBuildInfo(rhi::RenderBLASBuildInfo&, const rhi::RenderBLASMesh*, std::uint32_t, bool, bool) override {}
    void setTLASBuildInfo(rhi::RenderTLASBuildInfo&, const rhi::RenderTLASInstance*, std::uint32_t, bool,
                          bool) override {}
    void setShaderBindingTableInfo(rhi::RenderShaderBindingTableInfo&, const rhi::RenderShaderBindingGroups&,
                                   const rhi::RenderPipeline*, rhi::RenderDescriptorSet* const*,
                                   std::uint32_t) override {}
    // Refers to a member, so the reference is valid as long as the device. The values are the
    // defaults of the structure and nothing here changes them.
    const rhi::RenderDeviceCapabilities& getCapabilities() const override { return m_capabilities; }
    const rhi::RenderDeviceDescription& getDescription() const override { return m_description; }
    // The same answer for every format, so the code under test takes the same path whichever
    // format it asks about.
    std::uint32_t getSampleCountsSupported(rhi::RenderFormat) const override { return 1; }
    bool optionalQueryA() const override { return false; }
    bool optionalQueryB() const override { return false; }

    // Counts creations since the device was made. A test can compare the value before and after a
    // step to see whether a resource was reused or made anew.
    std::uint32_t texturesCreated = 0;
    std::uint32_t buffersCreated = 0;

private:
    rhi::RenderDeviceCapabilities m_capabilities{};
    rhi::RenderDeviceDescription m_description{};
};

// Keeps two kinds of command, texture barriers and texture region copies, and accepts the rest
// without a trace. The two kinds go to separate vectors, so the order within each is known, but
// not whether a given barrier came before or after a given copy.
class RecordingCommandList final : public rhi::RenderCommandList {
public:
    // One copy from a buffer to a texture, reduced to what identifies its two ends. The pointers
    // do not own anything: they can be followed only while the texture and buffer are alive, so a
    // test reads the records before it lets those go.
    struct Copy {
        const rhi::RenderTexture* texture = nullptr;
        std::uint32_t mipLevel = 0;
        const rhi::RenderBuffer* buffer = nullptr;
        // The source's layout in the buffer, copied by value, so it stays readable after the
        // buffer is gone.
        rhi::RenderPlacedFootprint footprint{};
    };

    // Does not clear the records. A list that is begun twice holds the commands of both
    // recordings, so a test that wants just the second clears the vectors itself or uses a new
    // list.
    void begin() override {}
    void end() override {}
    // Here the last array parameter has the name of the member that receives it. The definition
    // calls it barriers instead, because under this name it would hide the member.
    void barriers(std::uint32_t stages, const rhi::RenderBufferBarrier*, std::uint32_t,
                  const rhi::RenderTextureBarrier* textureBarriers, std::uint32_t count) override;
    void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void traceRays(std::uint32_t, std::uint32_t, std::uint32_t, rhi::RenderBufferReference,
                   const rhi::RenderShaderBindingGroupsInfo&) override {}
    void drawInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void drawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
    void setPipeline(const rhi::RenderPipeline*) override {}
    void setComputePipelineLayout(const rhi::RenderPipelineLayout*) override {}
    void setComputePushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override {}
    void setComputeDescriptorSet(rhi::RenderDescriptorSet*, std::uint32_t) override {}
    void setGraphicsPipelineLayout(const rhi::RenderPipelineLayout*) override {}
    void setGraphicsPushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override {}
    void setGraphicsDescriptorSet(rhi::RenderDescriptorSet*, std::uint32_t) override {}
    void setGraphicsRootDescriptor(rhi::RenderBufferReference, std::uint32_t) override {}
    void setRaytracingPipelineLayout(const rhi::RenderPipelineLayout*) override {}
    void setRaytracingPushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override {}
    void setRaytracingDescriptorSet(rhi::RenderDescriptorSet*, std::uint32_t) override {}
    void setIndexBuffer(const rhi::RenderIndexBufferView*) override {}
    void setVertexBuffers(std::uint32_t, const rhi::RenderVertexBufferView*, std::uint32_t,
                          const rhi::RenderInputSlot*) override {}
    void setViewports(const rhi::RenderViewport*, std::uint32_t) override {}
    void setScissors(const rhi::RenderRect*, std::uint32_t) override {}
    void setFramebuffer(const rhi::RenderFramebuffer*) override {}
    void setDepthBias(float, float, float) override {}
    void clearColor(std::uint32_t, rhi::RenderColor, const rhi::RenderRect*, std::uint32_t) override {}
    void clearDepth(bool, bool, float, std::uint32_t, const rhi::RenderRect*, std::uint32_t) override {}
    // Copies between buffers leave no record, unlike copyTextureRegion, and the destination's
    // bytes do not change.
    void copyBufferRegion(rhi::RenderBufferReference, rhi::RenderBufferReference, std::uint64_t) override {}
    void copyTextureRegion(const rhi::RenderTextureCopyLocation& dstLocation,
                           const rhi::RenderTextureCopyLocation& srcLocation, std::uint32_t, std::uint32_t,
                           std::uint32_t, const rhi::RenderBox*) override;
    void copyBuffer(const rhi::RenderBuffer*, const rhi::RenderBuffer*) override {}
    void copyTexture(const rhi::RenderTexture*, const rhi::RenderTexture*) override {}
    void resolveTexture(const rhi::RenderTexture*, const rhi::RenderTexture*) override {}
    void resolveTextureRegion(const rhi::RenderTexture*, std::uint32_t, std::uint32_t, const rhi::RenderTexture*,
                              const rhi::RenderRect*, rhi::RenderResolveMode) override {}
    void buildBLAS(const rhi::RenderAccelerationStructure*, rhi::RenderBufferReference,
                   const rhi::RenderBLASBuildInfo&) override {}
    void buildTLAS(const rhi::RenderAccelerationStructure*, rhi::RenderBufferReference, rhi::RenderBufferReference,
                   const rhi::RenderTLASBuildInfo&) override {}
    void discardTexture(const rhi::RenderTexture*) override {}
    void resetQueryPool(const rhi::RenderQueryPool*, std::uint32_t, std::uint32_t) override {}
    void writeTimestamp(const rhi::RenderQueryPool*, std::uint32_t) override {}

    // Flat over all calls: the limits between one barriers() call and the next are not kept.
    std::vector<rhi::RenderTextureBarrier> textureBarriers;
    std::vector<std::uint32_t> barrierStages;  // one per texture barrier
    std::vector<Copy> copies;
};

}  // namespace Kiln
