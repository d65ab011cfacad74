/*
 * Brings up a Vulkan logical device, tears it down and creates the render objects that live on it.
 * Construction runs as one sequence: pick an adapter, check its extensions, query features, decide
 * which to enable, create the device with its queues, then set up the allocator, queue backend and
 * capabilities. Each step feeds the next, and a failed one prints its reason and returns early,
 * leaving the later members unset. Teardown waits for the queues and then destroys things in
 * reverse order of dependency. The queue families track which command queues share a native queue,
 * and teardown relies on the mutexes they create.
 */
#include "render/rhi/vulkan/internal/vulkan_device.h"

#include <algorithm>
#include <cstdio>

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_framebuffer.h"
#include "render/rhi/vulkan/internal/vulkan_interface.h"
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_raytracing.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"
#include "render/rhi/vulkan/internal/vulkan_selection.h"

namespace rhi {

// The cast prints negative error codes as 32-bit two's complement: VK_ERROR_DEVICE_LOST, which is
// -4, appears as 0xFFFFFFFC.
void reportFailure(const char* call, VkResult result) {
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
}

// Chooses a native queue from the number of command queues already on each one and returns its
// index, which the caller needs again for detach. The lock spans both the count and the insert, so
// two simultaneous calls can't decide on the same stale loads. The family must have queues: one
// the device did not request any for has an empty list and nothing to index.
std::uint32_t VulkanQueueFamily::attach(const VulkanCommandQueue* commandQueue) {
    std::lock_guard lock(m_mutex);
    std::vector<std::size_t> loads;
    loads.reserve(queues.size());
    for (const VulkanQueue& queue : queues) {
        loads.push_back(queue.virtualQueues.size());
    }
    const std::uint32_t index = leastLoadedQueue(loads);
    VulkanQueue& queue = queues[index];
    // The mutex is created on first use and kept after detach. A queue without one has therefore
    // never had a command queue attached, which release uses to decide what to lock.
    if (!queue.mutex) {
        queue.mutex = std::make_unique<std::mutex>();
    }
    queue.virtualQueues.insert(commandQueue);
    return index;
}

// Takes the index that attach returned; an index beyond the list is ignored.
void VulkanQueueFamily::detach(std::uint32_t queueIndex, const VulkanCommandQueue* commandQueue) {
    std::lock_guard lock(m_mutex);
    if (queueIndex < queues.size()) {
        queues[queueIndex].virtualQueues.erase(commandQueue);
    }
}

// A failed construct is not signalled by an exception of its own. The object then exists without a
// logical device.
VulkanDevice::VulkanDevice(VulkanInterface* owner, const std::string& preferredDeviceName,
                           const VulkanDeviceSeams& seams)
    : renderInterface(owner) {
    construct(preferredDeviceName, seams);
}

namespace {

// Pushes a structure onto the front of a pNext list: chaining A and then B onto an empty head
// gives B -> A -> null. The old pNext of the new structure is overwritten, so a structure can be
// in one list at a time, and one left over from an earlier list can be linked again without being
// reset.
void chain(void*& head, void* next) {
    // Every feature structure starts with sType and pNext.
    static_cast<VkBaseOutStructure*>(next)->pNext = static_cast<VkBaseOutStructure*>(head);
    head = next;
}

}  // namespace

void VulkanDevice::construct(const std::string& preferredDeviceName, const VulkanDeviceSeams& seams) {
    // Defaults go in first, so that an early return still leaves a readable description and
    // capabilities.
    description.name = "Unknown";
    capabilities = RenderDeviceCapabilities{};
    capabilities.alwaysSupported = true;
    VkInstance instance = renderInterface->vk;

    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // The second call writes back how many entries it filled, which can be fewer than the first
    // call announced; the surplus is cut off.
    devices.resize(count);
    if (devices.empty()) {
        std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }
    // Candidates, adapterProperties and devices share one index, which lets the chosen position
    // select from all three.
    std::vector<AdapterCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> adapterProperties(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        vkGetPhysicalDeviceProperties(devices[i], &adapterProperties[i]);
        candidates.push_back({adapterProperties[i].deviceType, adapterProperties[i].deviceName});
    }
    const int chosen = chooseAdapter(candidates, preferredDeviceName);
    // A negative index means that no candidate was acceptable.
    if (chosen < 0) {
        std::fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = devices[static_cast<std::size_t>(chosen)];
    const VkPhysicalDeviceProperties& picked = adapterProperties[static_cast<std::size_t>(chosen)];
    description.name = picked.deviceName;
    description.type = toRenderDeviceType(picked.deviceType);
    description.vendor = picked.vendorID;
    description.driverVersion = picked.driverVersion;

    count = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, available.data());
    available.resize(count);
    std::vector<std::string> offered;
    for (const VkExtensionProperties& e : available) {
        offered.emplace_back(e.extensionName);
    }
    const ExtensionCheck extensions = checkExtensions(offered, requiredDeviceExtensions, optionalDeviceExtensions);
    if (!extensions.missing.empty()) {
        // Names every missing extension before giving up, not just the first.
        for (const std::string& name : extensions.missing) {
            std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    // Kept in a member because the memory limits, the capabilities and getSampleCountsSupported
    // read it later.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // An offered extension only permits asking for its features. Whether the features are there is
    // known after the query below. Present wait and ray tracing each need a pair of extensions,
    // and half a pair counts as none.
    const bool hasIndexing = extensions.supports("VK_EXT_descriptor_indexing");
    const bool hasScalar = extensions.supports("VK_EXT_scalar_block_layout");
    const bool hasPresentWait = extensions.supports("VK_KHR_present_id") && extensions.supports("VK_KHR_present_wait");
    const bool hasRobustness = extensions.supports("VK_EXT_robustness2");
    const bool hasAddress = extensions.supports("VK_KHR_buffer_device_address");
    const bool hasPortability = extensions.supports("VK_KHR_portability_subset");
    const bool hasRaytracing = extensions.supports("VK_KHR_ray_tracing_pipeline") &&
                               extensions.supports("VK_KHR_acceleration_structure");
    const bool hasSampleLocations = extensions.supports("VK_EXT_sample_locations");

    // These structures are used twice: the driver fills them in during the query, and the same
    // objects are then relinked to tell vkCreateDevice what to enable. They must stay alive until
    // that call returns.
    VkPhysicalDeviceDescriptorIndexingFeatures indexing = vkStruct<VkPhysicalDeviceDescriptorIndexingFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    VkPhysicalDeviceScalarBlockLayoutFeatures scalar = vkStruct<VkPhysicalDeviceScalarBlockLayoutFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    VkPhysicalDevicePresentIdFeaturesKHR presentId = vkStruct<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = vkStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    VkPhysicalDeviceRobustness2FeaturesEXT robustness = vkStruct<VkPhysicalDeviceRobustness2FeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    VkPhysicalDeviceBufferDeviceAddressFeatures address = vkStruct<VkPhysicalDeviceBufferDeviceAddressFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portability = vkStruct<VkPhysicalDevicePortabilitySubsetFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR);
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline = vkStruct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure = vkStruct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);

    // Structures of extensions that are not offered stay out of the list, since the driver is not
    // bound to know them.
    void* query = nullptr;
    if (hasIndexing) chain(query, &indexing);
    if (hasScalar) chain(query, &scalar);
    if (hasPresentWait) {
        chain(query, &presentId);
        chain(query, &presentWait);
    }
    if (hasRobustness) chain(query, &robustness);
    if (hasAddress) chain(query, &address);
    if (hasPortability) chain(query, &portability);
    if (hasRaytracing) {
        chain(query, &rtPipeline);
        chain(query, &accelerationStructure);
    }
    VkPhysicalDeviceFeatures2 features = vkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features.pNext = query;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
    if (hasRaytracing || hasSampleLocations) {
        void* properties = nullptr;
        if (hasRaytracing) chain(properties, &rtPipelineProperties);
        if (hasSampleLocations) chain(properties, &sampleLocationProperties);
        VkPhysicalDeviceProperties2 properties2 = vkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = properties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // These two are members and outlive the query. Cutting the links keeps them from pointing
        // at each other or at stale data later.
        rtPipelineProperties.pNext = nullptr;
        sampleLocationProperties.pNext = nullptr;
    }

    // Gathers the answers in a plain structure, so that the decision works on values alone and
    // needs no Vulkan handle.
    QueriedFeatures queried;
    queried.rayTracingPipeline = rtPipeline.rayTracingPipeline;
    queried.accelerationStructure = accelerationStructure.accelerationStructure;
    queried.descriptorBindingPartiallyBound = indexing.descriptorBindingPartiallyBound;
    queried.descriptorBindingVariableDescriptorCount = indexing.descriptorBindingVariableDescriptorCount;
    queried.runtimeDescriptorArray = indexing.runtimeDescriptorArray;
    queried.scalarBlockLayout = scalar.scalarBlockLayout;
    queried.presentId = presentId.presentId;
    queried.presentWait = presentWait.presentWait;
    queried.nullDescriptor = robustness.nullDescriptor;
    queried.bufferDeviceAddress = address.bufferDeviceAddress;
    const FeatureDecisions decisions = decideFeatures(queried);

    // Builds a second list from the decisions, starting empty. A feature that was queried but
    // turned down is simply not linked, and chain overwrites the links left by the query. Each
    // linked structure still holds what the driver reported, so everything it supports there is
    // enabled, not just the fields copied into queried.
    void* enabled = nullptr;
    if (decisions.descriptorIndexing) chain(enabled, &indexing);
    if (decisions.scalarBlockLayout) chain(enabled, &scalar);
    if (decisions.presentWait) {
        chain(enabled, &presentId);
        chain(enabled, &presentWait);
    }
    if (decisions.nullDescriptor) chain(enabled, &robustness);
    if (decisions.bufferDeviceAddress) chain(enabled, &address);
    // Portability has no decision of its own: if the extension exists, the reported features are
    // handed back as they are.
    if (hasPortability) chain(enabled, &portability);
    if (decisions.raytracing) {
        chain(enabled, &rtPipeline);
        chain(enabled, &accelerationStructure);
    }
    nullDescriptorSupported = decisions.nullDescriptor;

    count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    families.resize(count);
    const QueueFamilyChoice choice = chooseQueueFamilies(families);
    // familyFor depends on this order: graphics at 0, compute at 1, copy at 2.
    queueFamilyIndices[0] = choice.graphics;
    queueFamilyIndices[1] = choice.compute;
    queueFamilyIndices[2] = choice.copy;
    sharedFamilies = sharedQueueFamilies(choice);
    queueFamilyFlags.clear();
    for (const VkQueueFamilyProperties& family : families) {
        queueFamilyFlags.push_back(family.queueFlags);
    }
    // Vulkan reads queueCount floats from this array for each family, so requestedQueueCount must
    // not return more than 4. All queues get equal priority.
    static constexpr float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    queueFamilies.clear();
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        // An entry is added even for a family that is not used, so that a position in
        // queueFamilies equals the Vulkan family index. Unused families keep an empty queue list.
        queueFamilies.push_back(std::make_unique<VulkanQueueFamily>());
        if (choice.used[i]) {
            const std::uint32_t queueCount = requestedQueueCount(families[i]);
            VkDeviceQueueCreateInfo info = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
            info.queueFamilyIndex = i;
            info.queueCount = queueCount;
            info.pQueuePriorities = priorities;
            queueInfos.push_back(info);
            queueFamilies.back()->queues.resize(queueCount);
        }
    }

    // The array borrows the character pointers, so the strings behind them must survive until
    // vkCreateDevice returns.
    std::vector<const char*> names;
    for (const std::string& name : requiredDeviceExtensions) {
        names.push_back(name.c_str());
    }
    // Supported optional extensions are all enabled, including those whose features were turned
    // down above.
    for (const std::string& name : extensions.supportedOptional) {
        names.push_back(name.c_str());
    }
    VkDeviceCreateInfo info = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.pNext = enabled;
    info.queueCreateInfoCount = static_cast<std::uint32_t>(queueInfos.size());
    info.pQueueCreateInfos = queueInfos.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    info.ppEnabledExtensionNames = names.data();
    // Enables every core feature the adapter reported. Vulkan forbids combining this pointer with
    // a VkPhysicalDeviceFeatures2 in the pNext list, which is why just the inner structure is
    // passed.
    info.pEnabledFeatures = &features.features;
    const VkResult result = vkCreateDevice(physicalDevice, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDevice", result);
        // Reset so that release sees there is no device to wait for or destroy.
        vk = VK_NULL_HANDLE;
        return;
    }
    // Handles can be fetched only now that the device exists. For unused families the inner loop
    // has nothing to do.
    for (std::uint32_t family = 0; family < queueFamilies.size(); ++family) {
        auto& queues = queueFamilies[family]->queues;
        for (std::uint32_t q = 0; q < queues.size(); ++q) {
            vkGetDeviceQueue(vk, family, q, &queues[q].vk);
        }
    }

    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    MemoryLimits limits;
    limits.properties = memory;
    limits.bufferImageGranularity = physicalDeviceProperties.limits.bufferImageGranularity;
    limits.nonCoherentAtomSize = physicalDeviceProperties.limits.nonCoherentAtomSize;
    limits.bufferDeviceAddress = decisions.bufferDeviceAddress;
    // A seam, when set, replaces the default backend. The memory backend receives the device
    // handle, so this has to follow vkCreateDevice.
    allocator = std::make_unique<VulkanMemory>(limits, seams.memory ? seams.memory(vk) : createDeviceMemoryBackend(vk));
    queueBackend = seams.queues ? seams.queues() : createNativeQueueBackend();

    const MemorySummary summary = summarizeMemory(memory);
    description.dedicatedVideoMemory = summary.dedicatedVideoMemory;
    CapabilityInputs inputs;
    inputs.geometryShader = features.features.geometryShader;
    inputs.decisions = decisions;
    // A pointer to a local, valid just until construct returns; inputs must not be kept beyond the
    // deviceCapabilities call.
    inputs.extensions = &extensions;
    inputs.sampleLocationSampleCounts = sampleLocationProperties.sampleLocationSampleCounts;
    inputs.maxImageDimension2D = physicalDeviceProperties.limits.maxImageDimension2D;
    inputs.type = description.type;
    inputs.memory = summary;
    inputs.maxPerStageSampledImages = physicalDeviceProperties.limits.maxPerStageDescriptorSampledImages;
    inputs.maxSetSampledImages = physicalDeviceProperties.limits.maxDescriptorSetSampledImages;
    inputs.maxPerStageResources = physicalDeviceProperties.limits.maxPerStageResources;
    // A value passed between stages has to fit both the vertex output and the fragment input, so
    // the smaller limit counts: 128 and 112 would give 112.
    inputs.maxInterstageComponents = std::min(physicalDeviceProperties.limits.maxVertexOutputComponents,
                                              physicalDeviceProperties.limits.maxFragmentInputComponents);
    capabilities = deviceCapabilities(inputs);
    // This extension has no feature structure to query, so its presence alone decides.
    loadStoreOpNoneSupported = extensions.supports("VK_EXT_load_store_op_none");

    // Without null descriptors, a 16-byte buffer is kept as a placeholder. It is built last
    // because it is given this device, whose handle and allocator must be in place by then.
    if (!nullDescriptorSupported) {
        RenderBufferDesc placeholder;
        placeholder.size = 16;
        placeholder.heapType = RenderHeapType::DEFAULT;
        placeholder.flags = RenderBufferFlag::VERTEX;
        nullBuffer = std::make_unique<VulkanBuffer>(this, nullptr, placeholder);
    }
}

VulkanDevice::~VulkanDevice() { release(); }

// Runs from the destructor and can also be called earlier: handles and pointers are cleared on the
// way, so a second call finds nothing left to do.
void VulkanDevice::release() {
    // The queue backend is set after the device is created, so a construction that failed before
    // that point skips the wait.
    if (vk != VK_NULL_HANDLE && queueBackend != nullptr) {
        // The device waits for work on every queue, which no submission may touch meanwhile.
        std::vector<std::unique_lock<std::mutex>> locks;
        for (const auto& family : queueFamilies) {
            for (VulkanQueue& queue : family->queues) {
                // Queues without a mutex were never attached to a command queue and need no lock.
                // The locks are held through waitIdle and let go at the end of this block.
                if (queue.mutex) locks.emplace_back(*queue.mutex);
            }
        }
        const VkResult result = queueBackend->waitIdle(vk);
        // A failed wait, for example on a lost device, is reported but doesn't stop the teardown.
        if (result != VK_SUCCESS) {
            reportFailure("vkDeviceWaitIdle", result);
        }
    }
    // The order matters: the placeholder buffer depends on the allocator, and the allocator's
    // backend was made from the device handle, so the device goes last.
    nullBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Builds a render pass with one subpass, in which color attachments take indices 0 to
// colorFormatCount - 1 and depth, if present, comes next. Framebuffers used with it must list
// their views in that order. The caller owns the returned handle; a failure is reported and yields
// VK_NULL_HANDLE.
VkRenderPass VulkanDevice::createRenderPass(const VkFormat* colorFormats, std::uint32_t colorFormatCount,
                                            VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    // Reused between calls to save allocations and separate for each thread. They keep the
    // contents of the previous call, hence the clearing.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (std::uint32_t i = 0; i < colorFormatCount; ++i) {
        VkAttachmentDescription attachment = {};
        attachment.format = colorFormats[i];
        attachment.samples = sampleCount;
        // Existing contents are loaded and kept, so the pass itself never clears.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Color formats have no stencil part, so these ops have no effect here; the depth
        // attachment below does preserve its stencil.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Initial and final layouts are equal, so the pass makes no layout change. The image must
        // already be in this layout when the pass begins.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Depth follows the colors: with two color formats its index is 2. The reference is handed to
    // the subpass only if there is a depth format.
    VkAttachmentReference depthReference = {colorFormatCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription attachment = {};
        attachment.format = depthFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
    }
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorFormatCount;
    // A depth-only pass has no color references and passes null with a count of 0.
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthFormat != VK_FORMAT_UNDEFINED ? &depthReference : nullptr;
    auto info = vkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.empty() ? nullptr : attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(vk, &info, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

// Makes a pool with room for exactly the descriptors in counts. The map holds each type once, so
// there is one size entry per type. The caller owns the pool, and a failure gives VK_NULL_HANDLE.
VkDescriptorPool VulkanDevice::createDescriptorPool(const std::map<VkDescriptorType, std::uint32_t>& counts,
                                                    bool updateAfterBind) {
    thread_local std::vector<VkDescriptorPoolSize> sizes;
    sizes.clear();
    for (const auto& [type, count] : counts) {
        sizes.push_back({type, count});
    }
    auto info = vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Vulkan demands this flag when the set's layout was created for update after bind, so it has
    // to agree with the layout flags.
    info.flags = updateAfterBind ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    // The pool serves a single set; a second allocation from it would exceed the limit.
    info.maxSets = 1;
    info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    info.pPoolSizes = sizes.empty() ? nullptr : sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(vk, &info, nullptr, &pool);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// Stores the failure in the device's fault state, with both the kind derived from the result and
// the raw code. writeLine is passed through unchanged.
void VulkanDevice::raiseFault(const char* operation, VkResult result, bool writeLine) {
    fault.raise(faultKindOf(result), RendererResultApi::VULKAN, operation, static_cast<std::uint32_t>(result),
                writeLine);
}

// Types other than compute and copy fall back to the graphics family.
std::uint32_t VulkanDevice::familyFor(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType::COMPUTE: return queueFamilyIndices[1];
    case RenderCommandListType::COPY: return queueFamilyIndices[2];
    default: return queueFamilyIndices[0];
    }
}

// Returns a Vulkan bit mask, not a count: each bit's value is a sample count, so 0x5 means 1 and 4
// samples. The depth formats listed here use the depth limit and all others the color limit.
std::uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
        format == RenderFormat::D16_UNORM) {
        return limits.framebufferDepthSampleCounts;
    }
    return limits.framebufferColorSampleCounts;
}

// This and the following create methods pass the raw device pointer and hand ownership to the
// caller. Vulkan requires objects made from a device to be destroyed before it, so they must be
// gone before release runs. make_unique never returns null, which means a failed Vulkan call
// inside a constructor doesn't show up as a null result.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, std::uint64_t size,
                                                         const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// The unnamed parameter makes null and an existing pipeline equivalent: the whole pipeline is
// built from desc, which must therefore be complete.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    // State update is not offered: the previous pipeline is not used.
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(std::uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

}  // namespace rhi
