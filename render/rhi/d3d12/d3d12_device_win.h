/*
 * Declares the native side of the portable render interfaces. A D3D12Interface makes the
 * D3D12Device, whose create methods return the buffers, textures, descriptor sets, layouts and
 * other objects. Objects that keep a D3D12Device pointer do not own it, so the device must outlive
 * them. Descriptors come from four heaps shared by the whole device: descriptor sets carve the
 * view and sampler heaps, framebuffers the color and depth target heaps, and both give their slots
 * back when destroyed. Buffers and textures are either placed in shared native heaps, recorded in
 * `allocation`, or committed on their own with `allocation` left empty.
 */
#pragma once
// The Direct3D 12 interface, device, descriptor heaps, samplers, descriptor sets and pipeline
// layouts. Windows only; the decisions they take live in the portable files beside them.

#include <memory>
#include <string>
#include <vector>

#include "render/rhi/d3d12/d3d12_native_win.h"
#include "render/rhi/d3d12/d3d12_resource_tables.h"
#include "render/rhi/d3d12/descriptor_range_allocator.h"
#include "render/rhi/d3d12/descriptor_set_slots.h"
#include "render/rhi/d3d12/placed_memory.h"
#include "render/rhi/d3d12/root_signature_plan.h"
#include "render/rhi/rhi.h"

namespace rhi {

class D3D12Device;
class D3D12Pool;

/// The wide form of a UTF-8 name, as Direct3D names objects and exports.
std::wstring wideName(const std::string& name);

/// Native heaps for the memory layer: a handle is the ID3D12Heap pointer.
class D3D12HeapBackend final : public d3d12::HeapBackend {
public:
    // The constructor must do no more than store the pointer: D3D12Device passes `this` from a
    // member initializer, while its own construction is still under way.
    explicit D3D12HeapBackend(D3D12Device* device) : m_device(device) {}
    // Heap type and flags cross this interface as plain integers, and the heap as a 64-bit handle,
    // so its signature names no Direct3D type.
    std::optional<std::uint64_t> createHeap(std::uint64_t size, std::uint32_t heapType, std::uint32_t heapFlags,
                                            std::uint32_t& result) override;
    void destroyHeap(std::uint64_t heap) override;

private:
    D3D12Device* m_device;
};

class D3D12Buffer final : public RenderBuffer {
public:
    D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);
    ~D3D12Buffer() override;
    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    std::uint64_t getDeviceAddress() const override;

    d3d12::ComRef<ID3D12Resource> d3d;
    // Holds D3D12_RESOURCE_STATES bits. An upload buffer starts in GENERIC_READ and a readback
    // buffer in COPY_DEST, the states Direct3D 12 requires for those heap types.
    std::uint32_t resourceState = 0;
    D3D12Device* device;
    // Empty for a committed buffer, which has a heap of its own. That happens on request and also
    // for large sizes, such as 40 MiB, so code must test it before reading the heap or offset.
    std::optional<d3d12::Placement> allocation;
    // Not owned. A GPU-upload buffer made through the device carries the device's customUploadPool
    // here.
    D3D12Pool* pool;
    // Keeps the size the caller asked for, which can be less than the native width: a 100-byte
    // constant buffer stays 100 here while its resource is 256 wide.
    RenderBufferDesc desc;
    void* mappedMemory = nullptr;
};

class D3D12BufferFormattedView final : public RenderBufferFormattedView {
public:
    // Nothing native is made: the view only pairs a buffer with a format. The buffer is held by
    // plain pointer, so it must outlive the view.
    D3D12BufferFormattedView(D3D12Buffer* viewed, RenderFormat viewFormat) : format(viewFormat), buffer(viewed) {}
    RenderFormat format;
    D3D12Buffer* buffer;
};

class D3D12Texture final : public RenderTexture {
public:
    D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc);
    /// A swap chain's buffer: no resource until the swap chain fetches one into `d3d`, and no
    /// allocation.
    struct SwapChainBuffer {};
    // The unnamed tag argument carries no data and only selects this overload.
    D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc, SwapChainBuffer);
    ~D3D12Texture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;

    d3d12::ComRef<ID3D12Resource> d3d;
    std::uint32_t resourceState = 0;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device* device;
    // Empty for committed textures, which include the depth targets, and for swap chain buffers.
    std::optional<d3d12::Placement> allocation;
    D3D12Pool* pool = nullptr;
    RenderTextureDesc desc;
};

class D3D12TextureView final : public RenderTextureView {
public:
    D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);
    // The format a shader reads through, not a plain translation of the requested one: D32_FLOAT
    // becomes R32_FLOAT, since a shader resource view cannot have a depth format.
    DXGI_FORMAT format;
    D3D12Texture* texture;
    RenderTextureViewDesc desc;
    RenderTextureViewDimension dimension;
    // Clamped to the levels that remain after mipSlice. On a four-level texture, asking for ten
    // levels from level 1 gives 3.
    std::uint32_t mipLevels;
    std::uint32_t arraySize;
    std::uint32_t mipSlice;
    std::uint32_t arrayIndex;
    std::uint32_t componentMapping;
};

class D3D12Framebuffer final : public RenderFramebuffer {
public:
    D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);
    ~D3D12Framebuffer() override;
    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }

    D3D12Device* device;
    // The size follows the color targets when there are some, otherwise the depth target. A 32x16
    // color target with an 8x4 depth target gives 32x16.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<const D3D12Texture*> colorTargets;
    // Runs parallel to colorHandleIndices: entry i is the CPU address of the slot whose number is
    // stored there. The numbers are kept because slots are given back by index.
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<std::uint32_t> colorHandleIndices;
    const D3D12Texture* depthTarget = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
    // Slot 0 is a valid slot, so the initial value lies far outside the heap instead of being
    // zero.
    std::uint32_t depthHandleIndex = 0xFFFFFFFF;
};

/// It owns no native object; builds write into the buffer.
class D3D12AccelerationStructure final : public RenderAccelerationStructure {
public:
    // Copies the buffer reference, offset and size from the description. The buffer stays the
    // caller's and must live as long as this object is used.
    D3D12AccelerationStructure(D3D12Device* owner, const RenderAccelerationStructureDesc& desc)
        : device(owner), buffer(desc.buffer.ref), offset(desc.buffer.offset), size(desc.size), type(desc.type) {}
    D3D12Device* device;
    const RenderBuffer* buffer;
    std::uint64_t offset;
    std::uint64_t size;
    RenderAccelerationStructureType type;
};

/// A custom pool; it holds buffers only.
class D3D12Pool final : public RenderPool {
public:
    D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool gpuUploadHeapFallback);
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    // Present because RenderPool demands it. It prints a line to standard error and returns null,
    // so callers must check the result.
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    // Placements made from this pool point back at it, so the pool has to outlive its buffers.
    std::unique_ptr<d3d12::HeapPool> d3d;
    D3D12Device* device;
    RenderPoolDesc desc;
};

class D3D12Interface final : public RenderInterface {
public:
    D3D12Interface();
    ~D3D12Interface() override = default;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    d3d12::ComRef<IDXGIFactory4> dxgiFactory;
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    bool tearingSupported = false;
};

/// One device-wide descriptor heap, handed out in ranges.
class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(D3D12Device* device, std::uint32_t descriptorCount,
                                 D3D12_DESCRIPTOR_HEAP_TYPE heapType);

    // Works on slot numbers alone and touches no native descriptor. The caller keeps both offset
    // and count, because free needs the two together.
    std::uint32_t allocate(std::uint32_t count) { return ranges.allocate(count); }
    void free(std::uint32_t offset, std::uint32_t count) { ranges.free(offset, count); }
    // The address is the heap start plus index times descriptorHandleIncrement. With an increment
    // of 32, slot 11 lies 352 bytes past the start.
    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(std::uint32_t index) const;
    // Meaningful only for shader-visible heaps, here the view and sampler heaps; Direct3D 12 gives
    // render and depth target heaps no GPU addresses.
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(std::uint32_t index) const;

    d3d12::ComRef<ID3D12DescriptorHeap> heap;
    D3D12Device* device;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuDescriptorHandle = {};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuDescriptorHandle = {};
    std::uint32_t descriptorHandleIncrement = 0;
    d3d12::DescriptorRangeAllocator ranges;  // capacity 0 when the heap could not be made
};

// Holds a description only. Direct3D 12 has no sampler object: the description turns into a
// descriptor when a set writes it, or into a static sampler inside a root signature.
class D3D12Sampler final : public RenderSampler {
public:
    explicit D3D12Sampler(const RenderSamplerDesc& desc);
    D3D12_SAMPLER_DESC samplerDesc = {};
    // Kept beside samplerDesc because a static sampler takes an enumerated border color and a
    // shader visibility, while D3D12_SAMPLER_DESC holds the color as floats and has no visibility.
    RenderBorderColor borderColor;
    RenderShaderVisibility shaderVisibility;
};

class D3D12DescriptorSet final : public RenderDescriptorSet {
public:
    D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);
    ~D3D12DescriptorSet() override;
    // descriptorIndex counts descriptors across the set's ranges in declaration order, not shader
    // bindings. With ranges of 2 and 3 descriptors, index 2 is the first of the second range.
    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    // A null texture writes a null view into a read-only texture slot but leaves a read-write slot
    // as it was.
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    // Writes nothing when the index names a view descriptor, since samplers live in another heap.
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    D3D12Device* device;
    d3d12::DescriptorSetSlots slots;
    // Holds one range in the view heap and one in the sampler heap. A count of 0 means nothing was
    // carved, and its offset of 0 must then not be taken for slot 0.
    d3d12::DescriptorSetAllocation allocation;
};

class D3D12PipelineLayout final : public RenderPipelineLayout {
public:
    D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
    d3d12::ComRef<ID3D12RootSignature> rootSignature;
    D3D12Device* device;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // One entry per set, here and in setSamplerRootIndices. A set without a view table still gets
    // an entry, holding the index the next table took, so an entry alone does not prove that the
    // table exists.
    std::vector<std::uint32_t> setViewRootIndices;
    std::vector<std::uint32_t> setSamplerRootIndices;
    std::vector<d3d12::RootDescriptorSlot> rootDescriptorRootIndicesAndTypes;
    std::uint32_t setCount = 0;
    // Counts root parameters: push constant ranges first, then the tables of each set, then root
    // descriptors. Static samplers add none.
    std::uint32_t rootCount = 0;
};

class D3D12Device final : public RenderDevice {
public:
    D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
    ~D3D12Device() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) override;
    void setBLASBuildInfo(RenderBLASBuildInfo& buildInfo, const RenderBLASMesh* meshes, std::uint32_t meshCount,
                          bool preferFastBuild, bool preferFastTrace) override;
    void setTLASBuildInfo(RenderTLASBuildInfo& buildInfo, const RenderTLASInstance* instances,
                          std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets,
                                   std::uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    // Returns a bit mask in which each supported count is its own bit, so support for 1 and 4
    // samples gives 5.
    std::uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool optionalQueryA() const override { return false; }
    bool optionalQueryB() const override { return false; }
    RenderDeviceFault getFault() const override { return fault.get(); }
    /// Keeps the first failed call as the device's fault (see d3d12::faultKindOf).
    void raiseFault(const char* operation, HRESULT result, bool writeLine = true);

    // The first device interface, which every runtime offers; every call that needs no later
    // one goes through it. The later ones the back end calls are null where the runtime lacks
    // them (Wine's offers none), and their operations refuse.
    d3d12::ComRef<ID3D12Device> d3d;
    d3d12::ComRef<ID3D12Device5> d3d5;  // state objects and acceleration-structure sizes
    d3d12::ComRef<ID3D12Device7> d3d7;  // additions to a state object
    std::uint32_t deviceInterface = 0;  // the newest ID3D12Device<n> offered; 0: the first only
    std::uint32_t featureLevel = 0;     // the highest D3D_FEATURE_LEVEL the device reports
    D3D12Interface* renderInterface;
    d3d12::ComRef<IDXGIAdapter1> adapter;
    // Must stay declared before `allocator`: members are destroyed in reverse order, so the
    // backend is still there when the memory layer goes.
    D3D12HeapBackend heapBackend{this};
    std::unique_ptr<d3d12::PlacedMemory> allocator;
    std::uint32_t shaderModel = 0;
    // Both dummy layouts stay null when the runtime does not offer ID3D12Device5.
    std::unique_ptr<D3D12PipelineLayout> rtDummyGlobalPipelineLayout;
    std::unique_ptr<D3D12PipelineLayout> rtDummyLocalPipelineLayout;
    // One heap of each shader-visible type serves all sets, because a command list can bind only
    // one view heap and one sampler heap at a time.
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    // Made on unified memory only and null elsewhere; buffers of the GPU_UPLOAD heap type are
    // placed in it.
    std::unique_ptr<D3D12Pool> customUploadPool;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Ticks per second of the direct queue. The initial 1 keeps a division by it defined.
    std::uint64_t timestampFrequency = 1;
    bool gpuUploadHeapFallback = false;
    RenderFaultLatch fault;

private:
    /// Records the newest device interface offered and takes the later ones the back end calls.
    void takeLaterInterfaces();
    // Without ID3D12Device5 there is nothing to ask, and the build infos filled from this report
    // sizes of 0.
    void prebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO& info) const;
};

}  // namespace rhi
