#pragma once
// What the tests of the back end on a real Direct3D 12 runtime (Wine's, in CI) share: a fresh
// device for every test, buffers filled and read back, one submission waited from the CPU, a
// gate that holds a queue until the test opens it, and a look at the bytes of a descriptor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/rhi/d3d12/d3d12_backend.h"
#include "render/rhi/d3d12/d3d12_command_win.h"
#include "render/rhi/d3d12/d3d12_device_win.h"

namespace rhi::d3d12::testing {

/// Bytes that differ from their neighbours and from the zero a fresh resource may hold.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 29 + (i >> 8)) % 251 + 1);
    }
    return bytes;
}

/// "" when the bytes are equal, else where they first differ: byte vectors print too long.
inline std::string differences(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < actual.size(); i++) {
        if (actual[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
        }
    }
    return "";
}

inline RenderTextureDesc texture2D(std::uint32_t width, std::uint32_t height, RenderFormat format,
                                   std::uint32_t flags = RenderTextureFlag::NONE) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

/// A 2D view of `mipLevels` levels from `mipSlice` on; the back end clamps what the texture lacks.
inline RenderTextureViewDesc textureView2D(RenderFormat format, std::uint32_t mipSlice, std::uint32_t mipLevels) {
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    desc.mipSlice = mipSlice;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    return desc;
}

inline RenderPipelineLayoutDesc pipelineLayoutDesc(std::span<const RenderPushConstantRange> pushConstants,
                                                   std::span<const RenderDescriptorSetDesc> sets,
                                                   std::span<const RenderRootDescriptorDesc> rootDescriptors) {
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = pushConstants.data();
    desc.pushConstantRangesCount = static_cast<std::uint32_t>(pushConstants.size());
    desc.descriptorSetDescs = sets.data();
    desc.descriptorSetDescsCount = static_cast<std::uint32_t>(sets.size());
    desc.rootDescriptorDescs = rootDescriptors.data();
    desc.rootDescriptorDescsCount = static_cast<std::uint32_t>(rootDescriptors.size());
    return desc;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = CreateD3D12Interface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice();
        ASSERT_NE(device, nullptr);
        native = static_cast<D3D12Device*>(device.get());
    }

    std::unique_ptr<RenderBuffer> createBuffer(std::uint64_t size, RenderHeapType heapType,
                                               std::uint32_t flags = RenderBufferFlag::NONE, bool committed = false) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heapType;
        desc.flags = flags;
        desc.committed = committed;
        return device->createBuffer(desc);
    }

    /// An UPLOAD buffer holding `bytes`.
    std::unique_ptr<RenderBuffer> uploadBuffer(std::span<const std::uint8_t> bytes) {
        std::unique_ptr<RenderBuffer> buffer = createBuffer(bytes.size(), RenderHeapType::UPLOAD);
        write(*buffer, bytes);
        return buffer;
    }

    static void write(RenderBuffer& buffer, std::span<const std::uint8_t> bytes) {
        void* mapped = buffer.map();
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, bytes.data(), bytes.size());
        buffer.unmap();
    }

    /// The first `size` bytes of a buffer the CPU may read.
    static std::vector<std::uint8_t> read(RenderBuffer& buffer, std::uint64_t size) {
        std::vector<std::uint8_t> bytes(size);
        const RenderRange whole = {0, size};
        const void* mapped = buffer.map(0, &whole);
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            std::memcpy(bytes.data(), mapped, size);
        }
        const RenderRange nothingWritten = {0, 0};
        buffer.unmap(0, &nothingWritten);
        return bytes;
    }

    /// Runs `list` on `queue` and waits for it from the CPU.
    void submitAndWait(RenderCommandQueue& queue, const RenderCommandList& list) {
        std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
        const RenderCommandList* lists[] = {&list};
        queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue.waitForCommandFence(fence.get());
    }

    /// Moves `dst` to be written and `src` to be read by a copy. Upload buffers stay readable.
    static void copyBarriers(RenderCommandList& list, RenderBuffer& dst, RenderBuffer& src) {
        const RenderBufferBarrier write[] = {{&dst, RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, write, 1, nullptr, 0);
        if (static_cast<D3D12Buffer&>(src).desc.heapType != RenderHeapType::UPLOAD) {
            const RenderBufferBarrier read[] = {{&src, RenderBufferAccess::READ}};
            list.barriers(RenderBarrierStage::COPY, read, 1, nullptr, 0);
        }
    }

    /// Copies `size` bytes between two buffers with the barriers a copy needs, and waits.
    void copyAndWait(RenderCommandQueue& queue, RenderBuffer& dst, std::uint64_t dstOffset, RenderBuffer& src,
                     std::uint64_t srcOffset, std::uint64_t size) {
        std::unique_ptr<RenderCommandList> list = queue.createCommandList();
        list->begin();
        copyBarriers(*list, dst, src);
        list->copyBufferRegion({&dst, dstOffset}, {&src, srcOffset}, size);
        list->end();
        submitAndWait(queue, *list);
    }

    // Declared in this order so the device goes before its interface.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    D3D12Device* native = nullptr;
};

inline std::uint64_t completedValue(RenderCommandFence& fence) {
    return static_cast<D3D12CommandFence&>(fence).d3d->GetCompletedValue();
}

/// Holds every submission that waits on it until the test opens it from the CPU: its next wait
/// is for a value no queue signals. Opens itself when it goes, so no queue is left waiting.
class QueueGate {
public:
    explicit QueueGate(RenderDevice& device) : m_semaphore(device.createCommandSemaphore()) {
        native().semaphoreValue++;
    }
    QueueGate(const QueueGate&) = delete;
    QueueGate& operator=(const QueueGate&) = delete;
    ~QueueGate() { open(); }

    RenderCommandSemaphore* semaphore() { return m_semaphore.get(); }
    void open() { native().d3d->Signal(native().semaphoreValue); }

private:
    D3D12CommandSemaphore& native() { return static_cast<D3D12CommandSemaphore&>(*m_semaphore); }
    std::unique_ptr<RenderCommandSemaphore> m_semaphore;
};

/// The bytes of the descriptor at `slot` of a device heap. Wine's runtime keeps each descriptor
/// in process memory at its CPU handle, zero until written, so a write shows where it landed.
inline std::vector<std::uint8_t> descriptorBytes(const D3D12DescriptorHeapAllocator& heap, std::uint32_t slot) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(heap.getCPUHandleAt(slot).ptr);
    return {at, at + heap.descriptorHandleIncrement};
}

inline bool descriptorWritten(const D3D12DescriptorHeapAllocator& heap, std::uint32_t slot) {
    for (const std::uint8_t byte : descriptorBytes(heap, slot)) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

/// What the back end printed to standard error while `action` ran.
template <typename Action>
std::string standardErrorOf(Action action) {
    ::testing::internal::CaptureStderr();
    action();
    std::fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace rhi::d3d12::testing
