/*
 * Exercises the Vulkan backend on Mesa's CPU driver, checking both the objects it hands out and
 * the native handles behind them. Tests on the shared fixture record through its run helper or
 * build their own queues, lists and fences, then look at the results from the CPU side. The fault
 * tests build an interface from replaced seams instead, so that a submission or an image
 * allocation fails on demand, and compare captured stderr, the support log and the device's stored
 * fault. Environment variables and stderr capture are process-wide, so the tests that touch them
 * depend on running one after another.
 */
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/rhi/vulkan/faulting_seams.h"
#include "render/rhi/vulkan/vulkan.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"
#include "render/rhi/vulkan/internal/vulkan_gpu_fixture.h"
#include "render/rhi/vulkan/internal/vulkan_interface.h"
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {
namespace {

using ::testing::HasSubstr;

// Pins down what this driver reports, because other tests rest on it: no ray tracing, a single
// native queue and no NONE load and store operations decide which branches they reach.
TEST_F(VulkanDeviceTest, LavapipeDescriptionAndCapabilities) {
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    ASSERT_FALSE(renderInterface->getDeviceNames().empty());
    // Mesa adds version details to the device name, so a substring is matched. The assertion
    // before it keeps the index in range.
    EXPECT_THAT(renderInterface->getDeviceNames()[0], HasSubstr("llvmpipe"));
    const RenderDeviceDescription& description = device->getDescription();
    EXPECT_EQ(description.name, renderInterface->getDeviceNames()[0]);
    EXPECT_EQ(static_cast<int>(description.type), 4);
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    EXPECT_TRUE(caps.geometryShader);
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.descriptorIndexing);
    EXPECT_FALSE(caps.presentWait);
    EXPECT_FALSE(caps.sampleLocations);
    EXPECT_EQ(caps.maxTextureSize, 16384u);
    EXPECT_TRUE(caps.preferHDR);
    EXPECT_FALSE(caps.uma);
    EXPECT_FALSE(caps.gpuUploadHeap);
    // 0x5 is 0x1 | 0x4, which in Vulkan's sample count bits means one and four samples, the same
    // two counts the render pass test uses.
    EXPECT_EQ(device->getSampleCountsSupported(static_cast<RenderFormat>(20)), 0x5u);
    EXPECT_EQ(device->getSampleCountsSupported(static_cast<RenderFormat>(44)), 0x5u);
    // robustness2 with null descriptors: no placeholder vertex buffer.
    EXPECT_TRUE(vulkan->nullDescriptorSupported);
    EXPECT_EQ(vulkan->nullBuffer, nullptr);
    // With this false, depthAttachmentOps returns its default operations even for a read-only
    // depth attachment, so framebuffers on this driver do not take the NONE branch.
    EXPECT_FALSE(vulkan->loadStoreOpNoneSupported);
    // One family serves graphics, compute and copy.
    EXPECT_EQ(vulkan->queueFamilyIndices[0], 0u);
    EXPECT_EQ(vulkan->queueFamilyIndices[2], 0u);
    // Command queues of different types therefore land on the same VkQueue, which the threaded
    // submission test and the virtual queue count rely on.
    EXPECT_EQ(vulkan->queueFamilies[0]->queues.size(), 1u);
    // A name that matches nothing still gets the best adapter.
    EXPECT_NE(renderInterface->createDevice("no such adapter"), nullptr);
}

// Sends a byte pattern through upload, default and readback buffers. The second copy shifts it by
// 16 bytes, so a copy that ignored its offsets would show as well as one that lost data.
TEST_F(VulkanDeviceTest, UploadDefaultReadbackCopiesReturnTheBytes) {
    constexpr std::uint64_t size = 4096;
    auto make = [&](RenderHeapType heap, std::uint32_t flags, bool committed) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        desc.committed = committed;
        return device->createBuffer(desc);
    };
    auto upload = make(RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false);
    auto gpu = make(RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX, true);
    auto readback = make(RenderHeapType::READBACK, RenderBufferFlag::NONE, false);
    auto* bytes = static_cast<std::uint8_t*>(upload->map());
    ASSERT_NE(bytes, nullptr);
    for (std::uint64_t i = 0; i < size; ++i) {
        // The cast keeps the low eight bits: i = 36 gives 255, while i = 37 gives 262 and is
        // stored as 6. Because 7 is odd the pattern repeats after 256 bytes and no sooner, so data
        // displaced by 16 bytes cannot pass as correct.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // A range is a begin and an end, not an offset and a length; here it spans the whole buffer.
    const RenderRange written = {0, size};
    upload->unmap(0, &written);
    run([&](RenderCommandList& list) {
        list.copyBuffer(gpu.get(), upload.get());
        // Both copies sit in one list, and Vulkan does not make one command's writes visible to
        // the next by itself. Without this barrier the second copy could read the default buffer
        // before the pattern has arrived.
        const RenderBufferBarrier toCopy[] = {{gpu.get(), RenderBufferAccess::READ}};
        list.barriers(RenderBarrierStage::COPY, toCopy, 1, nullptr, 0);
        // 4080 bytes written from offset 16 end exactly at 4096, the end of the readback buffer.
        // Copying the full size would run 16 bytes past it.
        list.copyBufferRegion({readback.get(), 16}, {gpu.get(), 0}, size - 16);
        const RenderBufferBarrier toHost[] = {{readback.get(), RenderBufferAccess::READ}};
        list.barriers(RenderBarrierStage::COPY, toHost, 1, nullptr, 0);
    });
    const RenderRange read = {0, size};
    const auto* back = static_cast<const std::uint8_t*>(readback->map(0, &read));
    ASSERT_NE(back, nullptr);
    // Bytes 0 to 15 received no copy, so checking starts where the source's first byte lands:
    // back[16] is 3 and back[17] is 10. ASSERT stops at the first mismatch instead of printing
    // thousands.
    for (std::uint64_t i = 16; i < size; ++i) {
        ASSERT_EQ(back[i], static_cast<std::uint8_t>((i - 16) * 7 + 3)) << i;
    }
    readback->unmap(0, nullptr);

    // lavapipe's one memory type is device-local and host-visible.
    auto shared = make(RenderHeapType::GPU_UPLOAD, RenderBufferFlag::VERTEX, false);
    // Mapping works although the capabilities report no GPU upload heap, so gpuUploadHeap being
    // false does not mean that this heap type is refused.
    EXPECT_NE(shared->map(), nullptr);
    shared->unmap();

    // A formatted view reads the buffer as typed texels: at four bytes per R32_FLOAT, 256 bytes
    // hold 64 of them. Vulkan fixes a buffer's usage at creation, so the FORMATTED flag has to be
    // given here and not when the view is made.
    RenderBufferDesc texel;
    texel.size = 256;
    texel.heapType = RenderHeapType::DEFAULT;
    texel.flags = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
    auto formatted = device->createBuffer(texel);
    auto view = formatted->createBufferFormattedView(RenderFormat::R32_FLOAT);
    EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
}

/// A square RGBA8 colour target.
RenderTextureDesc colorTarget(std::uint32_t size, std::uint32_t mipLevels) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = size;
    desc.height = size;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    return desc;
}

// Takes one description through colour, cube and depth textures by changing fields in place. What
// a step does not reset carries over, such as the 64 by 64 size.
TEST_F(VulkanDeviceTest, TexturesViewsAndSamplers) {
    RenderTextureDesc desc = colorTarget(64, 5);
    auto texture = device->createTexture(desc);
    auto* vkTexture = static_cast<VulkanTexture*>(texture.get());
    ASSERT_NE(vkTexture->vk, VK_NULL_HANDLE);
    EXPECT_NE(vkTexture->defaultView, VK_NULL_HANDLE);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipSlice = 2;
    // 0xFFFFFFFF equals VK_REMAINING_MIP_LEVELS. The five levels are 64, 32, 16, 8 and 4 texels
    // wide, so a view from level 2 covers the last three.
    viewDesc.mipLevels = 0xFFFFFFFF;
    viewDesc.arraySize = 1;
    auto view = texture->createTextureView(viewDesc);
    EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);

    desc.mipLevels = 1;
    // A cube needs six layers, one per face, and square faces, which the size carried over from
    // the colour target provides.
    desc.arraySize = 6;
    desc.flags = RenderTextureFlag::CUBE;
    auto cube = device->createTexture(desc);
    // Clearing drops the mipSlice of 2, a level that the one-level cube texture does not have.
    viewDesc = {};
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 6;
    auto cubeView = cube->createTextureView(viewDesc);
    EXPECT_NE(static_cast<VulkanTextureView*>(cubeView.get())->vk, VK_NULL_HANDLE);

    desc.arraySize = 1;
    desc.format = RenderFormat::D32_FLOAT_S8_UINT;
    desc.flags = RenderTextureFlag::DEPTH_TARGET;
    auto depth = device->createTexture(desc);
    // The default view names depth alone so that it can be sampled. VulkanFramebuffer makes a
    // second view with the stencil aspect when this format is attached.
    EXPECT_EQ(static_cast<VulkanTexture*>(depth.get())->wholeRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_NE(static_cast<VulkanTexture*>(depth.get())->defaultView, VK_NULL_HANDLE);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier barriers[] = {{depth.get(), RenderTextureLayout::DEPTH_WRITE},
                                                 {texture.get(), RenderTextureLayout::SHADER_READ}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    });
    // The texture object carries its layout from one barrier to the next, so after the run it must
    // hold the layout the barrier moved it to.
    EXPECT_EQ(static_cast<VulkanTexture*>(depth.get())->trackedLayout, RenderTextureLayout::DEPTH_WRITE);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::WRAP;
    samplerDesc.anisotropyEnabled = true;
    samplerDesc.maxAnisotropy = 16;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    samplerDesc.comparisonFunc = RenderComparisonFunction::LESS;
    samplerDesc.maxLOD = 16.0f;
    auto sampler = device->createSampler(samplerDesc);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);
}

// Two buffers from a pool limited to one block must share its memory, which shows as the same
// memory handle at rising offsets.
TEST_F(VulkanDeviceTest, PoolsGiveTheirOwnMemory) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    // With minimum and maximum both one, the pool cannot grow, so the second buffer has to fit
    // beside the first.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    auto pool = device->createPool(poolDesc);
    auto* vkPool = static_cast<VulkanPool*>(pool.get());
    ASSERT_NE(vkPool->vmaPool, nullptr);
    RenderBufferDesc desc;
    desc.size = 1024;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = RenderBufferFlag::CONSTANT;
    auto a = pool->createBuffer(desc);
    auto b = pool->createBuffer(desc);
    const auto& infoA = static_cast<VulkanBuffer*>(a.get())->allocationInfo;
    const auto& infoB = static_cast<VulkanBuffer*>(b.get())->allocationInfo;
    // Offsets can be compared only within one memory object, so this equality gives the ordering
    // check below its meaning.
    EXPECT_EQ(infoA.memory, infoB.memory);
    EXPECT_LT(infoA.offset, infoB.offset);  // stacked in the one block
    EXPECT_EQ(vulkan->allocator->blockCount(vkPool->vmaPool), 1u);
    EXPECT_NE(a->map(), nullptr);
    a->unmap();
    // An address may be asked for only where the device offers buffer device addresses; elsewhere
    // this check is skipped.
    if (device->getCapabilities().bufferDeviceAddress) {
        EXPECT_NE(a->getDeviceAddress(), 0u);
    }
}

// The queries are reset in the list before they are written, as Vulkan requires, and a slot needs
// another reset before it can be written again.
TEST_F(VulkanDeviceTest, TimestampQueries) {
    auto queries = device->createQueryPool(2);
    run([&](RenderCommandList& list) {
        list.resetQueryPool(queries.get(), 0, 2);
        list.writeTimestamp(queries.get(), 0);
        list.writeTimestamp(queries.get(), 1);
    });
    ::testing::internal::CaptureStderr();
    // The outcome is read from stderr: an empty capture means that the results were ready and
    // fetched.
    queries->queryResults();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(queries->getCount(), 2u);
    // Copied into a vector because getResults returns a pointer, and the second queryResults below
    // must be compared with the values as they were at this point.
    const std::vector<std::uint64_t> written(queries->getResults(), queries->getResults() + 2);
    // Equal values are allowed, since two timestamps written in a row can fall into the same tick.
    EXPECT_LE(written[0], written[1]);
    EXPECT_NE(written[1], 0u);

    // Reset but not written again: not ready, and the last values stay.
    run([&](RenderCommandList& list) { list.resetQueryPool(queries.get(), 0, 2); });
    ::testing::internal::CaptureStderr();
    queries->queryResults();
    // 0x1 is VK_NOT_READY, a positive status and not an error in Vulkan's terms, yet it is printed
    // through the same failure line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkGetQueryPoolResults failed with error code 0x1.\n");
    EXPECT_EQ(std::vector<std::uint64_t>(queries->getResults(), queries->getResults() + 2), written);
}

// Each frame submits two lists joined by a semaphore: the first submission signals it, the second
// waits on it and signals the fence. Waiting for that fence therefore covers both, and the lists
// can be begun again.
TEST_F(VulkanDeviceTest, SemaphoresOrderSubmissions) {
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto first = queue->createCommandList();
    auto second = queue->createCommandList();
    auto semaphore = device->createCommandSemaphore();
    auto fence = device->createCommandFence();
    ASSERT_NE(static_cast<VulkanCommandSemaphore*>(semaphore.get())->vk, VK_NULL_HANDLE);
    for (int frame = 0; frame < 3; ++frame) {
        first->begin();
        first->end();
        second->begin();
        second->end();
        const RenderCommandList* firstLists[] = {first.get()};
        const RenderCommandList* secondLists[] = {second.get()};
        RenderCommandSemaphore* semaphores[] = {semaphore.get()};
        // One semaphore serves the three frames because each signal is matched by one wait.
        // Signalling it again with no wait in between would be invalid.
        queue->executeCommandLists(firstLists, 1, nullptr, 0, semaphores, 1, nullptr);
        queue->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());  // reset, ready for the next frame
    }
}

TEST_F(VulkanDeviceTest, CommandQueuesSharingANativeQueueSubmitFromThreads) {
    // lavapipe has one queue, so both command queues submit to it; the validation layer reports
    // any two submissions that overlap on it.
    auto first = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto second = device->createCommandQueue(RenderCommandListType::COMPUTE);
    // With different handles the threads would not meet on a queue and the test would prove
    // nothing. Asserting before the thread starts also matters, because returning with a joinable
    // std::thread terminates the process.
    ASSERT_EQ(static_cast<VulkanCommandQueue*>(first.get())->queue,
              static_cast<VulkanCommandQueue*>(second.get())->queue);
    auto submitMany = [&](RenderCommandQueue* queue) {
        // The list and fence belong to one thread each, so the contention is on the native queue:
        // 50 submissions from either side, 100 in all.
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        for (int i = 0; i < 50; ++i) {
            list->begin();
            list->end();
            const RenderCommandList* lists[] = {list.get()};
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
        }
    };
    std::thread other(submitMany, second.get());
    submitMany(first.get());
    // The thread uses second and the fixture's device by pointer and reference, so it has to
    // finish before they are destroyed.
    other.join();
}

// Creation calls return an object even when Vulkan gives nothing: the failure goes to stderr and
// the object holds a null handle, which the later calls have to accept.
TEST_F(VulkanDeviceTest, FaultsAnswerInsteadOfHangingOrCrashing) {
    // Without ray tracing the entry point is absent: the failure line, no call.
    RenderAccelerationStructureDesc asDesc;
    asDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    asDesc.size = 256;
    ::testing::internal::CaptureStderr();
    auto structure = device->createAccelerationStructure(asDesc);
    // 0xFFFFFFF8 is -8 as an unsigned value, VK_ERROR_FEATURE_NOT_PRESENT. Comparing the whole
    // text also shows that the line appears once.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateAccelerationStructureKHR failed with error code 0xFFFFFFF8.\n");
    EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);

    // The ray tracing pipeline and table say so too; the command list records nothing.
    ::testing::internal::CaptureStderr();
    auto pipeline = device->createRaytracingPipeline(RenderRaytracingPipelineDesc{}, nullptr);
    RenderShaderBindingTableInfo table;
    device->setShaderBindingTableInfo(table, RenderShaderBindingGroups{}, pipeline.get(), nullptr, 0);
    RenderBLASMesh mesh;
    // Nine vertices make three triangles, the primitiveCount checked below. That number comes from
    // the mesh alone, while the scratch size needs an answer from the driver and stays 0.
    mesh.vertexCount = 9;
    RenderBLASBuildInfo blas;
    device->setBLASBuildInfo(blas, &mesh, 1, true, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateRayTracingPipelinesKHR failed with error code 0xFFFFFFF8.\n"
              "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0xFFFFFFF8.\n"
              "vkGetAccelerationStructureBuildSizesKHR failed with error code 0xFFFFFFF8.\n");
    EXPECT_EQ(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(table.tableBufferData.empty());
    EXPECT_EQ(blas.primitiveCount, 3u);
    EXPECT_EQ(blas.scratchSize, 0u);
    {
        // This list is recorded but not submitted; what counts is that recording with a null
        // pipeline and a null structure returns.
        auto rtQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
        auto rtList = rtQueue->createCommandList();
        rtList->begin();
        rtList->setPipeline(pipeline.get());
        rtList->traceRays(8, 8, 1, {}, table.groups);
        rtList->buildBLAS(structure.get(), {}, blas);
        rtList->buildTLAS(structure.get(), {}, {}, RenderTLASBuildInfo{});
        rtList->end();
    }

    // A swap chain without a window has no surface: the line, an empty chain, no resize.
    {
        auto presentQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
        RenderSwapChainDesc chainDesc;
        chainDesc.format = RenderFormat::B8G8R8A8_UNORM;
        chainDesc.textureCount = 2;
        ::testing::internal::CaptureStderr();
        auto chain = presentQueue->createSwapChain(chainDesc);
        // 0xFFFFFFFD is -3, VK_ERROR_INITIALIZATION_FAILED. The capture ends here, so the calls
        // that follow are judged by their answers alone.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "SDL_Vulkan_CreateSurface failed with error code 0xFFFFFFFD.\n");
        EXPECT_FALSE(chain->resize());
        EXPECT_TRUE(chain->isEmpty());
        std::uint32_t index = 0;
        EXPECT_FALSE(chain->acquireTexture(nullptr, &index));
        EXPECT_FALSE(chain->present(0, nullptr, 0));
        // Must return even though no frame was presented.
        chain->wait();
        EXPECT_EQ(chain->getRefreshRate(), 0u);
    }

    // A fence whose submission failed is never signalled: the wait returns, and the fence serves
    // the next submission.
    auto queue = device->createCommandQueue(RenderCommandListType::COPY);
    auto fence = device->createCommandFence();
    // Setting the flag by hand imitates a failed submission. No work was submitted with this
    // fence, so a wait on the native fence would not end.
    static_cast<VulkanCommandFence*>(fence.get())->submissionFailed = true;
    queue->waitForCommandFence(fence.get());
    auto list = queue->createCommandList();
    list->begin();
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    // Two command queues share the one native queue.
    auto other = device->createCommandQueue(RenderCommandListType::DIRECT);
    // The ray tracing and presentation queues left their scopes above and no longer count, so
    // queue and other remain: 2, not 4.
    EXPECT_EQ(vulkan->queueFamilies[0]->queues[0].virtualQueues.size(), 2u);
}

/// The native queue calls, counted, with submissions from `loseAt` on finding the device lost.
struct QueueCalls {
    // Atomic because submissions may come from several threads. The structure is held by shared
    // pointer in both the test and the backend, so the counts outlive the device.
    std::atomic<int> submits{0};
    std::atomic<int> idleWaits{0};
    // Zero-based index of the first submission to fail. The test sets it before the device exists
    // and it is just read afterwards, so a plain int is enough.
    int loseAt = 1000;
};

class CountingQueues final : public ForwardingQueueBackend {
public:
    explicit CountingQueues(std::shared_ptr<QueueCalls> calls) : m_calls(std::move(calls)) {}
    VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) override {
        // The count before the increment is compared, and a lost submission is counted too. With
        // loseAt = 1, submission 0 is forwarded and submission 1 returns the error, leaving
        // submits at 2. The lost one does not reach the driver, so nothing will signal its fence.
        if (m_calls->submits++ >= m_calls->loseAt) return VK_ERROR_DEVICE_LOST;
        return ForwardingQueueBackend::submit(queue, submit, fence);
    }
    VkResult waitIdle(VkDevice device) override {
        m_calls->idleWaits++;
        return ForwardingQueueBackend::waitIdle(device);
    }

private:
    std::shared_ptr<QueueCalls> m_calls;
};

// Points ZVK_SUPPORT_LOG at a private file for as long as the object lives, so it has to be
// created before the code that logs a fault. The process id in the name keeps test processes that
// run at once apart.
class SupportLogFile {
public:
    SupportLogFile() : m_path(::testing::TempDir() + "zvk_device_faults_" + std::to_string(::getpid()) + ".log") {
        // A file left behind by an earlier process with the same id would mix its lines into
        // text().
        std::remove(m_path.c_str());
        ::setenv("ZVK_SUPPORT_LOG", m_path.c_str(), 1);
    }
    ~SupportLogFile() {
        ::unsetenv("ZVK_SUPPORT_LOG");
        std::remove(m_path.c_str());
    }
    std::string text() const {
        // Opened anew on each call, so it shows what has been written up to then. A file that does
        // not exist gives an empty string.
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_path;
};

// A submission that finds the device lost is told once and stops the device: nothing more is
// submitted, a fence wait returns at once, and the device still waits for its queues before it
// goes.
TEST(VulkanDeviceFaults, ALostDeviceStopsItsQueuesAndStillWaitsForThemAtTheEnd) {
    const SupportLogFile log;
    auto calls = std::make_shared<QueueCalls>();
    // Frame 0 makes submission 0 and passes, frame 1 makes submission 1 and loses the device, and
    // frame 2 must not reach the backend at all.
    calls->loseAt = 1;
    VulkanDeviceSeams seams;
    // The factory copies the shared pointer, so the backend counts into the same object that the
    // test reads.
    seams.queues = [calls] { return std::make_unique<CountingQueues>(calls); };
    auto renderInterface = CreateVulkanInterface(std::move(seams));
    ASSERT_NE(renderInterface, nullptr);
    auto device = renderInterface->createDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->getFault());
    {
        // The scope closes before device.reset(), so the fence, list and queue are gone when the
        // device is destroyed.
        auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        const RenderCommandList* lists[] = {list.get()};
        for (int frame = 0; frame < 3; ++frame) {
            list->begin();
            list->end();
            ::testing::internal::CaptureStderr();
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            // In frames 1 and 2 nothing will signal the fence, so it is part of the test that this
            // call returns.
            queue->waitForCommandFence(fence.get());
            const std::string errors = ::testing::internal::GetCapturedStderr();
            // Capturing per frame shows when the line appears: frame 1 prints it, while frames 0
            // and 2 stay silent.
            EXPECT_EQ(errors, frame == 1 ? "vkQueueSubmit failed with error code 0xFFFFFFFC.\n" : "") << frame;
        }
        EXPECT_EQ(calls->submits.load(), 2) << "nothing reaches the queue after the loss";
    }
    const RenderDeviceFault fault = device->getFault();
    EXPECT_EQ(fault.kind, RenderFaultKind::DEVICE_LOST);
    EXPECT_STREQ(fault.operation, "submit");
    // -4 as an unsigned value, VK_ERROR_DEVICE_LOST: the result that CountingQueues returned
    // arrives unchanged.
    EXPECT_EQ(fault.resultCode, 0xFFFFFFFCu);
    // Equality with a single line means that the loss was logged once, although frame 2 tried to
    // submit as well.
    EXPECT_EQ(log.text(), "renderer_result=vulkan/submit/0xfffffffc\n");
    device.reset();
    // Read after the device is gone; the test's own shared pointer keeps the counters alive.
    EXPECT_EQ(calls->idleWaits.load(), 1);
}

// A texture without memory has no image and no view: its views, framebuffer and descriptor
// writes stay without handles, the lists record nothing once the device has stopped, and the
// validation layer sees no call with a missing handle.
TEST(VulkanDeviceFaults, ATextureWithoutMemoryLeavesNothingBehindThatReachesTheDriver) {
    const SupportLogFile log;
    // The replaced seams make image allocation fail but leave buffers alone, which the buffer
    // check below confirms before a texture is tried.
    auto renderInterface =
        CreateVulkanInterface(faultingSeams(std::make_shared<FaultSwitch>(InjectedFault::texture, true)));
    ASSERT_NE(renderInterface, nullptr);
    auto device = renderInterface->createDevice();
    ASSERT_NE(device, nullptr);

    RenderBufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    auto buffer = device->createBuffer(bufferDesc);
    EXPECT_NE(buffer->map(), nullptr) << "buffers still get memory";
    buffer->unmap();
    // Checked before the texture is created, so that the fault found later can be put down to it.
    EXPECT_FALSE(device->getFault());

    ::testing::internal::CaptureStderr();
    auto texture = device->createTexture(colorTarget(16, 1));
    // 0xFFFFFFFE is -2, VK_ERROR_OUT_OF_DEVICE_MEMORY, which the device keeps as the OUT_OF_MEMORY
    // kind.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vmaCreateImage failed with error code 0xFFFFFFFE.\n");
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture.get());
    EXPECT_EQ(vulkanTexture->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanTexture->defaultView, VK_NULL_HANDLE);
    EXPECT_EQ(device->getFault().kind, RenderFaultKind::OUT_OF_MEMORY);
    EXPECT_STREQ(device->getFault().operation, "texture");

    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 1;
    auto view = texture->createTextureView(viewDesc);
    EXPECT_EQ(static_cast<const VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);
    // No view is passed, so VulkanFramebuffer takes the texture's default view. That handle is
    // null, and its constructor returns after making the render pass, before it reaches
    // vkCreateFramebuffer.
    const RenderTexture* attachments[] = {texture.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    EXPECT_EQ(static_cast<const VulkanFramebuffer*>(framebuffer.get())->vk, VK_NULL_HANDLE);

    const RenderDescriptorRange range = {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &range;
    setDesc.descriptorRangesCount = 1;
    auto set = device->createDescriptorSet(setDesc);
    set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ, view.get());

    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    list->begin();
    // These calls keep the order of a normal frame: barrier, target, clear, submit, wait. They
    // meet the missing image and framebuffer the way a renderer unaware of the failure would.
    const RenderTextureBarrier toTarget[] = {{texture.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {}, nullptr, 0);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // One line in total: the view, framebuffer, recording and submission after the failed texture
    // add no second entry.
    EXPECT_EQ(log.text(), "renderer_result=vulkan/texture/0xfffffffe\n");
}

TEST_F(VulkanDeviceTest, RenderPassesAndDescriptorPools) {
    const VkFormat colors[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    // Two depth choices times two sample counts give four passes. VK_FORMAT_UNDEFINED asks for a
    // pass without a depth attachment.
    for (const VkFormat depth : {VK_FORMAT_UNDEFINED, VK_FORMAT_D32_SFLOAT_S8_UINT}) {
        for (const VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT}) {
            VkRenderPass pass = vulkan->createRenderPass(colors, 2, depth, samples);
            EXPECT_NE(pass, VK_NULL_HANDLE);
            // createRenderPass returns a bare handle with no owning object, so the test destroys
            // it itself while the device still exists.
            vkDestroyRenderPass(vulkan->vk, pass, nullptr);
        }
    }
    // With a count of zero the colour formats may be null, which leaves depth as the one
    // attachment.
    VkRenderPass depthOnly = vulkan->createRenderPass(nullptr, 0, VK_FORMAT_D16_UNORM, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_NE(depthOnly, VK_NULL_HANDLE);
    vkDestroyRenderPass(vulkan->vk, depthOnly, nullptr);
    VkDescriptorPool pool = vulkan->createDescriptorPool(
        {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}, {VK_DESCRIPTOR_TYPE_SAMPLER, 2}}, false);
    EXPECT_NE(pool, VK_NULL_HANDLE);
    vkDestroyDescriptorPool(vulkan->vk, pool, nullptr);
}

// Forwards to the device and records what was flushed and invalidated.
class RecordingBackend final : public DeviceMemoryBackend {
public:
    // Owns the real backend but borrows the log, so flushes and invalidates must happen while the
    // test's vector is alive.
    RecordingBackend(std::unique_ptr<DeviceMemoryBackend> real, std::vector<std::string>& log)
        : m_real(std::move(real)), m_log(log) {}
    VkResult allocate(std::uint32_t type, VkDeviceSize size, bool address, VkDeviceMemory* memory) override {
        return m_real->allocate(type, size, address, memory);
    }
    void free(VkDeviceMemory memory) override { m_real->free(memory); }
    VkResult map(VkDeviceMemory memory, void** data) override { return m_real->map(memory, data); }
    void unmap(VkDeviceMemory memory) override { m_real->unmap(memory); }
    VkResult flush(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        // Written as offset and size, before forwarding, so the entry is there whatever the driver
        // returns.
        m_log.push_back("flush " + std::to_string(offset) + " " + std::to_string(size));
        return m_real->flush(memory, offset, size);
    }
    VkResult invalidate(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size) override {
        m_log.push_back("invalidate " + std::to_string(offset) + " " + std::to_string(size));
        return m_real->invalidate(memory, offset, size);
    }

private:
    std::unique_ptr<DeviceMemoryBackend> m_real;
    std::vector<std::string>& m_log;
};

TEST_F(VulkanDeviceTest, UnmapFlushesWhatWasWrittenToNonCoherentMemory) {
    // The device's memory is coherent; the layer is told otherwise so that the flushes show.
    MemoryLimits limits;
    vkGetPhysicalDeviceMemoryProperties(vulkan->physicalDevice, &limits.properties);
    for (std::uint32_t i = 0; i < limits.properties.memoryTypeCount; ++i) {
        limits.properties.memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    // Ranges are widened to multiples of this value: the start rounds down and the end rounds up.
    limits.nonCoherentAtomSize = 256;
    std::vector<std::string> log;
    // Has to come before createBuffer, so that the buffer's memory belongs to this allocator and
    // its calls go through the recorder.
    vulkan->allocator = std::make_unique<VulkanMemory>(
        limits, std::make_unique<RecordingBackend>(createDeviceMemoryBackend(vulkan->vk), log));
    RenderBufferDesc desc;
    desc.size = 4096;
    desc.heapType = RenderHeapType::UPLOAD;
    desc.committed = true;  // offset 0, so the rounded ranges are plain to read
    auto buffer = device->createBuffer(desc);

    const RenderRange empty = {8, 8};
    // Begin equals end, so there is nothing to read and no invalidate is logged.
    ASSERT_NE(buffer->map(0, &empty), nullptr);
    // 300 rounds down to 256 and 700 up to 768, so 512 bytes are flushed from offset 256.
    const RenderRange written = {300, 700};
    buffer->unmap(0, &written);
    // Mapping this upload buffer without a range logs no invalidate, and unmapping it with the
    // empty range logs no flush.
    ASSERT_NE(buffer->map(), nullptr);
    buffer->unmap(0, &empty);
    // 10 rounds down to 0 and 20 up to 256, which gives the invalidate of 256 bytes at offset 0.
    const RenderRange read = {10, 20};
    ASSERT_NE(buffer->map(0, &read), nullptr);
    // Without a range the whole buffer counts as written, so all 4096 bytes are flushed.
    buffer->unmap();
    // Three entries for six map and unmap calls: the exact comparison also shows that the other
    // three logged nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"flush 256 512", "invalidate 0 256", "flush 0 4096"}));
}

/// The rasterising threads of Mesa's CPU device alive in this process ("llvmpipe-<n>").
int softwareRasterizerThreadCount() {
    int count = 0;
    // Linux lists the threads of a process in this directory, and the comm file in each entry
    // holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        // Fresh for each thread, so one that ended before its file could be read leaves an empty
        // name and is not counted.
        std::string name;
        std::getline(comm, name);
        // Searching from position 0 backwards tests just the start of the name: llvmpipe-3 counts,
        // a name with that text further along does not.
        if (name.rfind("llvmpipe-", 0) == 0) count++;
    }
    return count;
}

TEST(VulkanInterface, TheCpuDeviceRasterisesOnFourThreadsUnlessACountWasChosen) {
    const char* before = getenv(softwareRasterizerThreadsVariable);
    // Copied because the pointer from getenv may stop being valid once setenv changes the
    // variable.
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char* chosen;
        int threads;
    };
    for (const Case& c : {Case{"2", 2}, Case{nullptr, softwareRasterizerThreads}}) {
        SCOPED_TRACE(c.chosen != nullptr ? c.chosen : "unset");
        if (c.chosen != nullptr) {
            setenv(softwareRasterizerThreadsVariable, c.chosen, 1);
        } else {
            unsetenv(softwareRasterizerThreadsVariable);
        }
        // The interface and device live inside the loop body, so the first case's device is
        // destroyed before the second case counts threads.
        auto renderInterface = CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        auto device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(softwareRasterizerThreadCount(), c.threads);
    }
    // The old pointer is tested for null and not read; the text to restore comes from the copy.
    if (before != nullptr) setenv(softwareRasterizerThreadsVariable, saved.c_str(), 1);
}

// With no driver to load, the Vulkan loader has no surface extensions to offer, and creation must
// answer with null and a message.
TEST(VulkanInterface, MissingSurfaceExtensionsRefuseTheInterface) {
    const std::string saved = getenv("VK_ICD_FILENAMES") != nullptr ? getenv("VK_ICD_FILENAMES") : "";
    setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    ::testing::internal::CaptureStderr();
    auto renderInterface = CreateVulkanInterface();
    const std::string text = ::testing::internal::GetCapturedStderr();
    setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
    EXPECT_EQ(renderInterface, nullptr);
    // Both extensions are looked for in the text, so the search must not stop at the first one
    // missing.
    EXPECT_THAT(text, HasSubstr("Missing required extension: VK_KHR_surface.\n"));
    EXPECT_THAT(text, HasSubstr("Missing required extension: VK_KHR_xlib_surface.\n"));
    EXPECT_THAT(text, HasSubstr("Unable to create instance. Required extensions are missing.\n"));
}

}  // namespace
}  // namespace rhi
