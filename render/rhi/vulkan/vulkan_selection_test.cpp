#include "render/rhi/vulkan/internal/vulkan_selection.h"

#include <gtest/gtest.h>

#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"

namespace rhi {
namespace {

constexpr auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto other = VK_PHYSICAL_DEVICE_TYPE_OTHER;

TEST(VulkanSelection, AdapterChoice) {
    struct Case {
        std::vector<AdapterCandidate> adapters;
        std::string preferred;
        int chosen;
    };
    const Case cases[] = {
        {{{integrated, "iGPU"}, {discrete, "dGPU"}}, "", 1},             // discrete beats integrated
        {{{discrete, "dGPU"}, {integrated, "iGPU"}}, "", 0},
        {{{integrated, "iGPU"}, {discrete, "dGPU"}}, "iGPU", 0},         // a preferred name wins first...
        {{{discrete, "dGPU"}, {integrated, "iGPU"}}, "iGPU", 1},         // ...or last
        {{{discrete, "A"}, {discrete, "B"}}, "", 0},                     // of two discrete the first
        {{{discrete, "A"}, {discrete, "B"}}, "B", 1},
        {{{discrete, "A"}, {discrete, "B"}}, "no such adapter", 0},     // an unmatched name only ranks
        {{{other, "odd"}}, "", -1},                                      // type other only by name
        {{{other, "odd"}}, "odd", 0},
        {{{static_cast<VkPhysicalDeviceType>(9), "future"}, {cpu, "llvmpipe"}}, "future", 1},
        {{}, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseAdapter(c.adapters, c.preferred), c.chosen) << c.preferred;
    }
}

VkQueueFamilyProperties family(VkQueueFlags flags, std::uint32_t count) {
    VkQueueFamilyProperties properties = {};
    properties.queueFlags = flags;
    properties.queueCount = count;
    return properties;
}

constexpr VkQueueFlags universal = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;

TEST(VulkanSelection, QueueFamilies) {
    // A SPARSE family loses to a plain one; a TRANSFER-only one takes copy.
    const std::vector<VkQueueFamilyProperties> families = {
        family(universal | VK_QUEUE_SPARSE_BINDING_BIT, 16), family(universal, 1),
        family(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 8), family(VK_QUEUE_TRANSFER_BIT, 2)};
    const QueueFamilyChoice choice = chooseQueueFamilies(families);
    EXPECT_EQ(choice.graphics, 1u);
    EXPECT_EQ(choice.compute, 2u);
    EXPECT_EQ(choice.copy, 3u);
    EXPECT_EQ(choice.used, (std::vector<bool>{false, true, true, true}));

    // One universal family serves all three, with at most four queues asked of it.
    const std::vector<VkQueueFamilyProperties> single = {family(universal, 16)};
    const QueueFamilyChoice one = chooseQueueFamilies(single);
    EXPECT_EQ(one.graphics, 0u);
    EXPECT_EQ(one.compute, 0u);
    EXPECT_EQ(one.copy, 0u);
    EXPECT_EQ(requestedQueueCount(single[0]), 4u);
    EXPECT_EQ(requestedQueueCount(family(universal, 1)), 1u);

    // Equal bits: more queues wins, then an unused family over a used one.
    const std::vector<VkQueueFamilyProperties> twins = {family(universal, 1), family(universal, 1)};
    EXPECT_EQ(pickQueueFamily(twins, universal, {true, false}), 1u);
    EXPECT_EQ(pickQueueFamily(twins, universal, {false, false}), 0u);
    EXPECT_EQ(pickQueueFamily(twins, VK_QUEUE_VIDEO_DECODE_BIT_KHR, {}), 0u);  // none qualifies
}

// A texture's bytes copied on the copy family and decoded on the graphics family, as the texture
// cache's worker hands them over: the copy list moves the texture to the copy destination, the
// decode list, which waits for the copy's semaphore, moves it to shader reads for its dispatch.
// Ordered: the semaphore's wait holds back the stage the decode's barrier starts from, so the
// dispatch reads only once the copy is done. Owned: with two families the texture is shared by
// both, so neither needs the other to give it up.
TEST(VulkanSelection, CopyThenDecodeHandOffsAcrossFamilies) {
    struct Case {
        const char* adapter;
        std::vector<VkQueueFamilyProperties> families;
        std::uint32_t graphics, compute, copy;
        std::vector<std::uint32_t> shared;
    };
    const Case cases[] = {
        {"one universal family", {family(universal, 1)}, 0, 0, 0, {0}},
        {"graphics, compute and transfer families",
         {family(universal, 16), family(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 4),
          family(VK_QUEUE_TRANSFER_BIT, 2)},
         0, 1, 2, {0, 1, 2}},
        {"a universal family and a transfer family", {family(universal, 16), family(VK_QUEUE_TRANSFER_BIT, 2)}, 0, 0, 1,
         {0, 1}},
    };
    RenderDeviceCapabilities capabilities;
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_1D;
    desc.format = RenderFormat::R8_UINT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        const QueueFamilyChoice choice = chooseQueueFamilies(c.families);
        EXPECT_EQ(choice.graphics, c.graphics);
        EXPECT_EQ(choice.compute, c.compute);
        EXPECT_EQ(choice.copy, c.copy);
        const std::vector<std::uint32_t> shared = sharedQueueFamilies(choice);
        EXPECT_EQ(shared, c.shared);
        const ResourceSharing sharing = resourceSharing(shared);
        if (c.shared.size() > 1) {
            EXPECT_EQ(sharing.mode, VK_SHARING_MODE_CONCURRENT);
            ASSERT_EQ(sharing.familyCount, c.shared.size());
            EXPECT_EQ(std::vector<std::uint32_t>(sharing.families, sharing.families + sharing.familyCount), c.shared);
        } else {
            EXPECT_EQ(sharing.mode, VK_SHARING_MODE_EXCLUSIVE);
            EXPECT_EQ(sharing.familyCount, 0u);
        }

        RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
        std::uint32_t stages = RenderBarrierStage::NONE;
        const VkPipelineStageFlags copyFamily = familyStages(c.families[choice.copy].queueFlags);
        VkPipelineStageFlags copySource = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        const VkImageMemoryBarrier toCopy =
            textureTransition(VK_NULL_HANDLE, desc, layout, stages, RenderTextureLayout::COPY_DEST,
                              RenderBarrierStage::COPY, capabilities, copyFamily, copySource);
        EXPECT_EQ(toCopy.dstAccessMask, VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT});
        EXPECT_EQ(copySource & ~copyFamily, 0u) << "the copy family runs every stage its barrier names";

        const VkPipelineStageFlags graphicsFamily = familyStages(c.families[choice.graphics].queueFlags);
        VkPipelineStageFlags decodeSource = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        const VkImageMemoryBarrier toDecode =
            textureTransition(VK_NULL_HANDLE, desc, layout, stages, RenderTextureLayout::SHADER_READ,
                              RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, capabilities,
                              graphicsFamily, decodeSource);
        EXPECT_EQ(toDecode.srcAccessMask, VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT});
        EXPECT_EQ(toDecode.dstAccessMask, VkAccessFlags{VK_ACCESS_SHADER_READ_BIT});
        EXPECT_NE(decodeSource & VK_PIPELINE_STAGE_TRANSFER_BIT, 0u);
        // The semaphore's wait and the barrier chain: the wait holds back the stage the barrier
        // waits on, and the dispatch's own (a wait at colour output alone would do neither, and
        // the dispatch could read early).
        const VkPipelineStageFlags wait = submitWaitStages(c.families[choice.graphics].queueFlags, capabilities);
        EXPECT_NE(wait & decodeSource & VK_PIPELINE_STAGE_TRANSFER_BIT, 0u);
        EXPECT_NE(wait & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u);
        EXPECT_EQ(wait & VK_PIPELINE_STAGE_HOST_BIT, 0u);
        EXPECT_EQ(submitWaitStages(c.families[choice.copy].queueFlags, capabilities) & ~copyFamily, 0u);
        EXPECT_EQ(toDecode.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
        EXPECT_EQ(toDecode.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    }

    // A barrier recorded on a transfer-only family never names the stages of work done elsewhere.
    RenderTextureLayout layout = RenderTextureLayout::SHADER_READ;
    std::uint32_t stages = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE;
    VkPipelineStageFlags source = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkPipelineStageFlags transfer = familyStages(VK_QUEUE_TRANSFER_BIT);
    const VkImageMemoryBarrier again = textureTransition(VK_NULL_HANDLE, desc, layout, stages,
                                                         RenderTextureLayout::COPY_DEST, RenderBarrierStage::COPY,
                                                         capabilities, transfer, source);
    EXPECT_EQ(source, VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT});
    EXPECT_EQ(again.srcAccessMask, 0u);
    EXPECT_EQ(again.dstAccessMask, VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT});
}

TEST(VulkanSelection, QueueSpreading) {
    // Five command queues over four native queues, then one leaves queue 2.
    VulkanQueueFamily queues;
    queues.queues.resize(4);
    // Only the identities of the command queues matter here.
    const char tokens[8] = {};
    auto fake = [&tokens](int i) { return reinterpret_cast<const VulkanCommandQueue*>(&tokens[i]); };
    std::vector<std::uint32_t> landed;
    for (int i = 0; i < 5; ++i) {
        landed.push_back(queues.attach(fake(i)));
    }
    EXPECT_EQ(landed, (std::vector<std::uint32_t>{0, 1, 2, 3, 0}));
    EXPECT_TRUE(queues.queues[0].mutex && queues.queues[3].mutex);
    queues.detach(2, fake(2));
    EXPECT_EQ(queues.attach(fake(5)), 2u);
}

TEST(VulkanSelection, FeatureDecisions) {
    QueriedFeatures features;
    features.rayTracingPipeline = true;  // without acceleration structures
    features.descriptorBindingPartiallyBound = true;
    features.runtimeDescriptorArray = true;  // variable counts missing
    features.presentId = true;
    features.presentWait = true;
    features.nullDescriptor = false;  // robustness2 offered without null descriptors
    features.bufferDeviceAddress = true;
    const FeatureDecisions d = decideFeatures(features);
    EXPECT_FALSE(d.raytracing);
    EXPECT_FALSE(d.descriptorIndexing);
    EXPECT_TRUE(d.presentWait);
    EXPECT_FALSE(d.nullDescriptor);
    EXPECT_TRUE(d.bufferDeviceAddress);
    features.accelerationStructure = true;
    features.descriptorBindingVariableDescriptorCount = true;
    EXPECT_TRUE(decideFeatures(features).raytracing);
    EXPECT_TRUE(decideFeatures(features).descriptorIndexing);

    const std::string offered[] = {"VK_KHR_swapchain", "VK_EXT_robustness2", "VK_KHR_present_wait", "VK_X_unknown"};
    const ExtensionCheck check = checkExtensions(offered, requiredDeviceExtensions, optionalDeviceExtensions);
    EXPECT_TRUE(check.missing.empty());
    EXPECT_EQ(check.supportedOptional, (std::vector<std::string>{"VK_EXT_robustness2", "VK_KHR_present_wait"}));
    const ExtensionCheck none = checkExtensions({}, requiredDeviceExtensions, optionalDeviceExtensions);
    EXPECT_EQ(none.missing, (std::vector<std::string>{"VK_KHR_swapchain"}));
}

VkPhysicalDeviceMemoryProperties memoryWith(VkMemoryPropertyFlags typeFlags, VkDeviceSize heapSize) {
    VkPhysicalDeviceMemoryProperties memory = {};
    memory.memoryHeapCount = 2;
    memory.memoryHeaps[0] = {heapSize, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    memory.memoryHeaps[1] = {heapSize * 4, 0};
    memory.memoryTypeCount = 2;
    memory.memoryTypes[0] = {typeFlags, 0};
    memory.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    return memory;
}

TEST(VulkanSelection, Capabilities) {
    constexpr VkMemoryPropertyFlags shared = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    const std::string offered[] = {"VK_KHR_sampler_mirror_clamp_to_edge", "VK_EXT_sample_locations"};
    const ExtensionCheck extensions = checkExtensions(offered, {}, optionalDeviceExtensions);
    struct Case {
        RenderDeviceType type;
        VkMemoryPropertyFlags typeFlags;
        VkDeviceSize heap;
        bool uma;
        bool preferHDR;
    };
    const Case cases[] = {
        {RenderDeviceType::INTEGRATED, shared, 256u << 20, true, false},
        {RenderDeviceType::INTEGRATED, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 256u << 20, false, false},
        {RenderDeviceType::DISCRETE, shared, VkDeviceSize{8} << 30, false, true},
        {RenderDeviceType::DISCRETE, shared, 512u << 20, false, false},  // exactly 512 MiB is not more
    };
    for (const Case& c : cases) {
        CapabilityInputs inputs;
        inputs.type = c.type;
        inputs.memory = summarizeMemory(memoryWith(c.typeFlags, c.heap));
        inputs.extensions = &extensions;
        inputs.sampleLocationSampleCounts = 0;
        inputs.maxImageDimension2D = 16384;
        const RenderDeviceCapabilities caps = deviceCapabilities(inputs);
        EXPECT_EQ(caps.uma, c.uma);
        EXPECT_EQ(caps.gpuUploadHeap, c.uma);
        EXPECT_EQ(caps.preferHDR, c.preferHDR);
        EXPECT_EQ(inputs.memory.dedicatedVideoMemory, c.heap);
        EXPECT_TRUE(caps.samplerMirrorClampToEdge);
        EXPECT_FALSE(caps.sampleLocations);  // offered, but for no sample count
        EXPECT_EQ(caps.maxTextureSize, 16384u);
        EXPECT_TRUE(caps.triangleFan && caps.dynamicDepthBias && caps.samplePositionsQuery && caps.alwaysSupported);
    }
}

}  // namespace
}  // namespace rhi
