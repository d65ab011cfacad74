/*
 * A test hands HostDevice to the code under test as its rhi::RenderDevice and a HostCommandList as
 * the list to record on, then reads their public fields. What the code writes through
 * HostBuffer::map lands in the buffer's own vector, while a texture holds nothing but its
 * description. Recording a copy notes its source, footprint and target level and moves no pixels;
 * copiesStayInside later compares these notes with the buffers and textures they point to. The
 * list owns none of those objects, so they must still be alive when it is asked.
 */
#pragma once
// A device whose buffers live in host memory and whose textures are plain records, and a command
// list that keeps the barriers and copies recorded on it: for tests and fuzzers of code that only
// makes, maps and fills buffers and records uploads (the buffer uploader and its callers, the
// replacement images), and on request descriptor sets that keep their texture; everything else
// the device makes is null.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln::test {

// Buffers in host memory; everything else the uploader never asks for.
class HostBuffer : public rhi::RenderBuffer {
public:
    // Without memory the vector stays empty, while flags and heap still come from the description.
    // A copy recorded from such a buffer then fails copiesStayInside, since its size is 0.
    explicit HostBuffer(const rhi::RenderBufferDesc& desc, bool withMemory = true)
        : bytes(withMemory ? desc.size : 0), flags(desc.flags), heap(desc.heapType), memory(withMemory) {}
    // Returns the start of the whole buffer, whatever subresource or range is asked for, so
    // callers add their own offsets. The pointer stays good until the buffer is destroyed or bytes
    // is resized. Writes go directly to bytes, which is why unmap has nothing to do.
    void* map(std::uint32_t, const rhi::RenderRange*) override { return memory ? bytes.data() : nullptr; }
    void unmap(std::uint32_t, const rhi::RenderRange*) override {}
    // A bare base object: callers get a view that is not null, but it remembers neither the buffer
    // nor the format.
    std::unique_ptr<rhi::RenderBufferFormattedView> createBufferFormattedView(rhi::RenderFormat) override {
        return std::make_unique<rhi::RenderBufferFormattedView>();
    }
    void setName(const std::string&) override {}
    // The same 0 for each buffer, so an address cannot tell two buffers apart.
    std::uint64_t getDeviceAddress() const override { return 0; }

    // The storage behind map; its size is the limit that copiesStayInside holds copies to.
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags;
    rhi::RenderHeapType heap;
    bool memory;  // without it (a stopped device's buffer) it maps to nothing
};

// Has no pixel storage, so tests can check where an upload was aimed but must read its contents
// from the source buffer.
class HostTexture : public rhi::RenderTexture {
public:
    explicit HostTexture(const rhi::RenderTextureDesc& created) : desc(created) {}
    // Code run on this texture has to cope with a null view.
    std::unique_ptr<rhi::RenderTextureView> createTextureView(const rhi::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}

    // Its mipLevels decides which levels a recorded copy may name: with 3 levels, 0 to 2 pass.
    rhi::RenderTextureDesc desc;
};

/// Keeps the last texture bound; nothing else.
class HostDescriptorSet final : public rhi::RenderDescriptorSet {
public:
    void setBuffer(std::uint32_t, const rhi::RenderBuffer*, std::uint64_t, const rhi::RenderBufferStructuredView*,
                   const rhi::RenderBufferFormattedView*) override {}
    // The binding index is ignored, so a texture set at one index replaces the one set at another.
    void setTexture(std::uint32_t, const rhi::RenderTexture* t, rhi::RenderTextureLayout,
                    const rhi::RenderTextureView*) override {
        texture = t;
    }
    void setSampler(std::uint32_t, const rhi::RenderSampler*) override {}
    void setAccelerationStructure(std::uint32_t, const rhi::RenderAccelerationStructure*) override {}
    // Not owned, and null until the first setTexture.
    const rhi::RenderTexture* texture = nullptr;
};

// Submitting runs nothing and signals nothing, and waiting on a fence returns at once, so code
// that submits and then waits goes through without blocking. It makes no command lists; a test
// creates its HostCommandList directly.
class HostQueue : public rhi::RenderCommandQueue {
public:
    std::unique_ptr<rhi::RenderCommandList> createCommandList() override { return nullptr; }
    std::unique_ptr<rhi::RenderSwapChain> createSwapChain(const rhi::RenderSwapChainDesc&) override { return nullptr; }
    void executeCommandLists(const rhi::RenderCommandList* const*, std::uint32_t, rhi::RenderCommandSemaphore* const*,
                             std::uint32_t, rhi::RenderCommandSemaphore* const*, std::uint32_t,
                             rhi::RenderCommandFence*) override {}
    void waitForCommandFence(rhi::RenderCommandFence*) override {}
};

class HostDevice : public rhi::RenderDevice {
public:
    // The switch is read at each call, so sets can be turned on between two calls. With it off,
    // the caller gets null.
    std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetDesc&) override {
        return descriptorSets ? std::make_unique<HostDescriptorSet>() : nullptr;
    }
    std::unique_ptr<rhi::RenderShader> createShader(const void*, std::uint64_t, const char*,
                                                    rhi::RenderShaderFormat) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderSampler> createSampler(const rhi::RenderSamplerDesc&) override { return nullptr; }
    std::unique_ptr<rhi::RenderPipeline> createComputePipeline(const rhi::RenderComputePipelineDesc&) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc&) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderPipeline> createRaytracingPipeline(const rhi::RenderRaytracingPipelineDesc&,
                                                                  const rhi::RenderPipeline*) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType) override {
        return std::make_unique<HostQueue>();
    }
    // Counts calls, including those that give a buffer without memory. The switch is read here
    // once per buffer: changing it later leaves earlier buffers as they were.
    std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferDesc& desc) override {
        created++;
        return std::make_unique<HostBuffer>(desc, !buffersWithoutMemory);
    }
    std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureDesc& desc) override {
        texturesCreated++;
        return std::make_unique<HostTexture>(desc);
    }
    std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(
        const rhi::RenderAccelerationStructureDesc&) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolDesc&) override { return nullptr; }
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc&) override {
        return nullptr;
    }
    // A plain base object with no state of its own here; HostQueue never signals it and never
    // waits for it.
    std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override {
        return std::make_unique<rhi::RenderCommandFence>();
    }
    std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
    std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferDesc&) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderQueryPool> createQueryPool(std::uint32_t) override { return nullptr; }
    void setBLASBuildInfo(rhi::RenderBLASBuildInfo&, const rhi::RenderBLASMesh*, std::uint32_t, bool, bool) override {}
    void setTLASBuildInfo(rhi::RenderTLASBuildInfo&, const rhi::RenderTLASInstance*, std::uint32_t, bool,
                          bool) override {}
    void setShaderBindingTableInfo(rhi::RenderShaderBindingTableInfo&, const rhi::RenderShaderBindingGroups&,
                                   const rhi::RenderPipeline*, rhi::RenderDescriptorSet* const*,
                                   std::uint32_t) override {}
    // Gives a reference to the public field, so a test can fill in capabilities, and a later
    // change shows through references already handed out.
    const rhi::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const rhi::RenderDeviceDescription& getDescription() const override { return description; }
    std::uint32_t getSampleCountsSupported(rhi::RenderFormat) const override { return 1; }
    bool optionalQueryA() const override { return false; }
    bool optionalQueryB() const override { return false; }
    rhi::RenderDeviceFault getFault() const override { return {}; }

    rhi::RenderDeviceCapabilities capabilities;
    rhi::RenderDeviceDescription description;
    int created = 0;  // buffers; touched only on the submitting thread
    int texturesCreated = 0;
    bool buffersWithoutMemory = false;  // as a device that has stopped makes them
    bool descriptorSets = false;        // record-only sets instead of none
};

/// Records texture barriers, copies into textures and the state and draws of graphics commands;
/// every other command does nothing.
class HostCommandList final : public rhi::RenderCommandList {
public:
    // One buffer-to-texture copy as it was recorded. The pointers are borrowed, and the footprint
    // is a copy, so later changes to the caller's location do not reach it.
    struct Copy {
        const rhi::RenderTexture* texture = nullptr;
        std::uint32_t mipLevel = 0;
        const rhi::RenderBuffer* buffer = nullptr;
        rhi::RenderPlacedFootprint footprint{};
    };

    // Does not clear the records: a list that is begun again goes on adding to what it already
    // holds.
    void begin() override {}
    void end() override {}
    // Stores one entry per texture barrier and repeats the call's stages for each, so the same
    // index in both vectors belongs to the same barrier. A call with 3 barriers adds 3 entries to
    // each vector. Buffer barriers are dropped.
    void barriers(std::uint32_t stages, const rhi::RenderBufferBarrier*, std::uint32_t,
                  const rhi::RenderTextureBarrier* barriers, std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; i++) {
            textureBarriers.push_back(barriers[i]);
            barrierStages.push_back(stages);
        }
    }
    void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void traceRays(std::uint32_t, std::uint32_t, std::uint32_t, rhi::RenderBufferReference,
                   const rhi::RenderShaderBindingGroupsInfo&) override {}
    // Keeps the two counts and drops the other two arguments. Indexed draws leave no record, so
    // the size of draws counts plain instanced draws alone.
    void drawInstanced(std::uint32_t vertices, std::uint32_t instances, std::uint32_t, std::uint32_t) override {
        draws.push_back({vertices, instances});
    }
    void drawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
    void setPipeline(const rhi::RenderPipeline*) override {}
    void setComputePipelineLayout(const rhi::RenderPipelineLayout*) override {}
    void setComputePushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override {}
    void setComputeDescriptorSet(rhi::RenderDescriptorSet*, std::uint32_t) override {}
    void setGraphicsPipelineLayout(const rhi::RenderPipelineLayout*) override {}
    // Copies the bytes, so the caller's data may go away after the call. Each call replaces the
    // former contents, and the two unnamed numbers are ignored: 16 bytes followed by 4 leaves only
    // the last 4.
    void setGraphicsPushConstants(std::uint32_t, const void* data, std::uint32_t, std::uint32_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        pushConstants.assign(bytes, bytes + size);
    }
    // Keeps the last set whatever its index, without owning it.
    void setGraphicsDescriptorSet(rhi::RenderDescriptorSet* set, std::uint32_t) override { descriptorSet = set; }
    void setGraphicsRootDescriptor(rhi::RenderBufferReference, std::uint32_t) override {}
    void setRaytracingPipelineLayout(const rhi::RenderPipelineLayout*) override {}
    void setRaytracingPushConstants(std::uint32_t, const void*, std::uint32_t, std::uint32_t) override {}
    void setRaytracingDescriptorSet(rhi::RenderDescriptorSet*, std::uint32_t) override {}
    void setIndexBuffer(const rhi::RenderIndexBufferView*) override {}
    void setVertexBuffers(std::uint32_t, const rhi::RenderVertexBufferView*, std::uint32_t,
                          const rhi::RenderInputSlot*) override {}
    // Only the first viewport is kept; a count of 0 leaves the earlier one in place.
    void setViewports(const rhi::RenderViewport* viewports, std::uint32_t count) override {
        if (count != 0) viewport = viewports[0];
    }
    void setScissors(const rhi::RenderRect* rects, std::uint32_t count) override {
        if (count != 0) scissor = rects[0];
    }
    void setFramebuffer(const rhi::RenderFramebuffer*) override {}
    void setDepthBias(float, float, float) override {}
    void clearColor(std::uint32_t, rhi::RenderColor, const rhi::RenderRect*, std::uint32_t) override {}
    void clearDepth(bool, bool, float, std::uint32_t, const rhi::RenderRect*, std::uint32_t) override {}
    void copyBufferRegion(rhi::RenderBufferReference, rhi::RenderBufferReference, std::uint64_t) override {}
    // Takes the texture and level from the destination, the buffer and footprint from the source.
    // The destination position and the source box are not kept, so a copy into part of a level
    // looks the same as one at its origin.
    void copyTextureRegion(const rhi::RenderTextureCopyLocation& dst, const rhi::RenderTextureCopyLocation& src,
                           std::uint32_t, std::uint32_t, std::uint32_t, const rhi::RenderBox*) override {
        copies.push_back({dst.texture, dst.subresource.mipLevel, src.buffer, src.placedFootprint});
    }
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

    /// False when a recorded copy would read past its buffer, names a level its texture lacks or
    /// has rows narrower than the level: what an upload must keep to, whatever file it came from.
    bool copiesStayInside() const {
        // A list without copies passes, so a test that expects uploads should also check that
        // copies is not empty.
        for (const Copy& copy : copies) {
            // The casts give null both for a null pointer and for an object of another class, so
            // only buffers and textures of this fixture can pass.
            const auto* buffer = dynamic_cast<const HostBuffer*>(copy.buffer);
            const auto* texture = dynamic_cast<const HostTexture*>(copy.texture);
            if (buffer == nullptr || texture == nullptr || copy.mipLevel >= texture->desc.mipLevels) return false;
            const rhi::RenderPlacedFootprint& f = copy.footprint;
            // Treats each format numbered from BC1_TYPELESS to BC7_UNORM_SRGB as block-compressed.
            // This rests on the enum keeping those formats together, with no uncompressed one
            // between them.
            const auto value = static_cast<std::uint32_t>(f.format);
            const bool blocks = value >= static_cast<std::uint32_t>(rhi::RenderFormat::BC1_TYPELESS) &&
                                value <= static_cast<std::uint32_t>(rhi::RenderFormat::BC7_UNORM_SRGB);
            // The side of a block in texels. The element below is then the bytes of one 4 by 4
            // block, or of a single texel for other formats.
            const std::uint64_t block = blocks ? 4 : 1;
            const std::uint64_t element = rhi::renderFormatSize(f.format);
            // Empty footprints must be turned away here: a height of 0 would give 0 rows, and rows
            // - 1 below would wrap to a huge unsigned number. The offset also has to fall on a
            // whole element.
            if (f.width == 0 || f.height == 0 || f.rowWidth < f.width || f.offset % element != 0) return false;
            // Sizes are rounded up to whole blocks. With 8-byte blocks, a 10 by 10 footprint whose
            // row width is 16 has a pitch of 19 / 4 * 8 = 32 bytes, 13 / 4 = 3 block rows and 13 /
            // 4 * 8 = 24 bytes used in each row.
            const std::uint64_t pitch = (f.rowWidth + block - 1) / block * element;
            const std::uint64_t rows = (f.height + block - 1) / block;
            const std::uint64_t rowBytes = (f.width + block - 1) / block * element;
            // The last row needs only its used bytes, not the full pitch. In the example above, at
            // offset 0, that is 2 * 32 + 24 = 88 bytes, so a buffer of 88 passes and one of 87
            // fails.
            if (f.offset + (rows - 1) * pitch + rowBytes > buffer->bytes.size()) return false;
        }
        return true;
    }

    // In the order they were recorded, which lets a test check the sequence of layout changes.
    std::vector<rhi::RenderTextureBarrier> textureBarriers;
    std::vector<std::uint32_t> barrierStages;  // one per texture barrier
    std::vector<Copy> copies;
    struct Draw {
        std::uint32_t vertices = 0, instances = 0;
    };
    // Instanced draws in the order they were recorded.
    std::vector<Draw> draws;
    rhi::RenderViewport viewport;  // the last set of each
    rhi::RenderRect scissor;
    std::vector<std::uint8_t> pushConstants;
    // Borrowed from the caller; null until a set is bound.
    rhi::RenderDescriptorSet* descriptorSet = nullptr;
};

}  // namespace Kiln::test
