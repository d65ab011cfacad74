#pragma once
// A device whose buffers live in host memory, for tests of code that only makes, maps and fills
// buffers (the buffer uploader and its callers); everything else it makes is null.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln::test {

// Buffers in host memory; everything else the uploader never asks for.
class HostBuffer : public rhi::RenderBuffer {
public:
    explicit HostBuffer(const rhi::RenderBufferDesc& desc) : bytes(desc.size), flags(desc.flags), heap(desc.heapType) {}
    void* map(std::uint32_t, const rhi::RenderRange*) override { return bytes.data(); }
    void unmap(std::uint32_t, const rhi::RenderRange*) override {}
    std::unique_ptr<rhi::RenderBufferFormattedView> createBufferFormattedView(rhi::RenderFormat) override {
        return std::make_unique<rhi::RenderBufferFormattedView>();
    }
    void setName(const std::string&) override {}
    std::uint64_t getDeviceAddress() const override { return 0; }

    std::vector<std::uint8_t> bytes;
    std::uint32_t flags;
    rhi::RenderHeapType heap;
};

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
    std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetDesc&) override {
        return nullptr;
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
    std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferDesc& desc) override {
        created++;
        return std::make_unique<HostBuffer>(desc);
    }
    std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureDesc&) override { return nullptr; }
    std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(
        const rhi::RenderAccelerationStructureDesc&) override {
        return nullptr;
    }
    std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolDesc&) override { return nullptr; }
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc&) override {
        return nullptr;
    }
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
    const rhi::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const rhi::RenderDeviceDescription& getDescription() const override { return description; }
    std::uint32_t getSampleCountsSupported(rhi::RenderFormat) const override { return 1; }
    bool optionalQueryA() const override { return false; }
    bool optionalQueryB() const override { return false; }
    rhi::RenderDeviceFault getFault() const override { return {}; }

    rhi::RenderDeviceCapabilities capabilities;
    rhi::RenderDeviceDescription description;
    int created = 0;  // touched only on the submitting thread
};

}  // namespace Kiln::test
