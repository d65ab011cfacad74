/*
 * Makes the choices needed to set up a Vulkan device from data already queried, without calling
 * the driver. Adapter type and name pick the device, queue flags pick families for graphics,
 * compute and copy, and the families in use decide how resources are shared. Extension and feature
 * checks produce results that deviceCapabilities later combines with limits and the memory
 * summary. The functions keep no state between calls, so the order in which results are passed on
 * is up to the caller.
 */
#include "render/rhi/vulkan/internal/vulkan_selection.h"

#include <algorithm>
#include <bit>

namespace rhi {

const std::vector<std::string> requiredDeviceExtensions = {"VK_KHR_swapchain"};

// deviceCapabilities looks up some of these by exact spelling, so a name dropped from the list
// passed to checkExtensions turns its capability off even where the driver offers it. Vulkan
// requires VK_KHR_portability_subset to be enabled on a device that offers it.
const std::vector<std::string> optionalDeviceExtensions = {
    "VK_EXT_descriptor_indexing", "VK_EXT_scalar_block_layout",       "VK_EXT_robustness2",
    "VK_KHR_buffer_device_address", "VK_KHR_sampler_mirror_clamp_to_edge", "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline", "VK_KHR_pipeline_library",          "VK_KHR_deferred_host_operations",
    "VK_EXT_sample_locations",     "VK_EXT_load_store_op_none",        "VK_KHR_present_id",
    "VK_KHR_present_wait",         "VK_GOOGLE_display_timing",         "VK_KHR_portability_subset",
};

// Higher is better. A negative score marks a type this code does not know, which chooseAdapter
// skips even when its name matches.
int adapterScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return -1;
    }
}

// Returns an index into adapters, or -1 if none is acceptable. A name match beats any score and
// ends the search: with a discrete adapter first and an integrated one named, the result is 1.
// Without a match the highest score wins, and the earlier adapter wins a tie.
int chooseAdapter(std::span<const AdapterCandidate> adapters, const std::string& preferredName) {
    int chosen = -1;
    // Scores must exceed this, so an adapter of type OTHER, which scores 0, can be chosen by name
    // but not by rank.
    int best = 0;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const int score = adapterScore(adapters[i].type);
        if (score < 0) {
            continue;
        }
        const bool named = adapters[i].name == preferredName;
        if (score > best || named) {
            chosen = static_cast<int>(i);
            best = score;
            if (named) {
                break;
            }
        }
    }
    return chosen;
}

// Finds the family that has all required flags and the fewest flags overall, which favours
// specialised families over general ones. The result is 0 when no family qualifies.
std::uint32_t pickQueueFamily(std::span<const VkQueueFamilyProperties> families, VkQueueFlags required,
                              const std::vector<bool>& used) {
    // Indices beyond the end count as unused, so a shorter or empty list is accepted.
    auto isUsed = [&used](std::size_t i) { return i < used.size() && used[i]; };
    int best = -1;
    for (std::size_t i = 0; i < families.size(); ++i) {
        const VkQueueFamilyProperties& family = families[i];
        if ((family.queueFlags & required) != required) {
            continue;
        }
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const VkQueueFamilyProperties& current = families[static_cast<std::size_t>(best)];
        const int bits = std::popcount(family.queueFlags);
        const int currentBits = std::popcount(current.queueFlags);
        // With equal flag counts, a candidate replaces the current best if it has more queues, or
        // if the best is already taken and the candidate is not. The second case applies even when
        // the candidate has fewer queues.
        if (bits < currentBits ||
            (bits == currentBits && (family.queueCount > current.queueCount ||
                                     (isUsed(static_cast<std::size_t>(best)) && !isUsed(i))))) {
            best = static_cast<int>(i);
        }
    }
    return best < 0 ? 0 : static_cast<std::uint32_t>(best);
}

// Each pick marks its family in used, which steers later ties to a free family. Families offering
// graphics, compute and transfer, then compute and transfer, then transfer alone give 0, 1 and 2.
// With one general family the three roles all get 0.
QueueFamilyChoice chooseQueueFamilies(std::span<const VkQueueFamilyProperties> families) {
    QueueFamilyChoice choice;
    choice.used.assign(families.size(), false);
    auto take = [&](VkQueueFlags required) {
        const std::uint32_t index = pickQueueFamily(families, required, choice.used);
        // With no families the pick is still 0, and writing to the empty list would be out of
        // bounds.
        if (index < choice.used.size()) {
            choice.used[index] = true;
        }
        return index;
    };
    choice.graphics = take(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.compute = take(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.copy = take(VK_QUEUE_TRANSFER_BIT);
    return choice;
}

// Reading the flags instead of the three roles gives ascending indices without duplicates, as
// Vulkan demands of a concurrent sharing list.
std::vector<std::uint32_t> sharedQueueFamilies(const QueueFamilyChoice& choice) {
    std::vector<std::uint32_t> families;
    for (std::uint32_t i = 0; i < choice.used.size(); ++i) {
        if (choice.used[i]) {
            families.push_back(i);
        }
    }
    return families;
}

// Concurrent sharing needs at least two distinct families, so a shorter list gets the default
// result. Otherwise the result refers to the storage of families, which must stay alive and
// unchanged while the result is in use.
ResourceSharing resourceSharing(const std::vector<std::uint32_t>& families) {
    if (families.size() < 2) {
        return {};
    }
    return {VK_SHARING_MODE_CONCURRENT, static_cast<std::uint32_t>(families.size()), families.data()};
}

// Builds the mask of pipeline stages a family can take part in, so that stages it does not support
// can be kept out of its barriers. The mask comes from queue flags alone; whether ray tracing or
// geometry shaders are enabled is not considered.
VkPipelineStageFlags familyStages(VkQueueFlags flags) {
    VkPipelineStageFlags stages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                  VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // Every family that offers graphics or compute also transfers, whether or not it says so.
    if ((flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)) != 0) {
        stages |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    }
    if ((flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) != 0) {
        // Draw-indirect belongs to compute families too, because an indirect dispatch reads its
        // arguments in that stage.
        stages |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                  VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                  VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
    if ((flags & VK_QUEUE_GRAPHICS_BIT) != 0) {
        stages |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                  VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                  VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
    }
    return stages;
}

// Takes at most four queues: a family with 16 gives 4, one with 2 gives 2.
std::uint32_t requestedQueueCount(const VkQueueFamilyProperties& family) {
    return std::min<std::uint32_t>(family.queueCount, 4);
}

// The lowest index wins a tie, so loads of 3, 1, 1 give 1. An empty list gives 0, which the caller
// must not use as an index.
std::uint32_t leastLoadedQueue(std::span<const std::size_t> loads) {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < loads.size(); ++i) {
        if (loads[i] < loads[best]) {
            best = i;
        }
    }
    return best;
}

// Knows just the optional names that were found; a required extension is reported as unsupported
// here even when offered.
bool ExtensionCheck::supports(const std::string& name) const {
    return std::find(supportedOptional.begin(), supportedOptional.end(), name) != supportedOptional.end();
}

// A non-empty missing list means the device lacks something required. Both result lists keep the
// order of the lists asked for, and offered names found in neither are ignored.
ExtensionCheck checkExtensions(std::span<const std::string> offered, std::span<const std::string> required,
                               std::span<const std::string> optional) {
    auto isOffered = [&offered](const std::string& name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    ExtensionCheck check;
    for (const std::string& name : required) {
        if (!isOffered(name)) {
            check.missing.push_back(name);
        }
    }
    for (const std::string& name : optional) {
        if (isOffered(name)) {
            check.supportedOptional.push_back(name);
        }
    }
    return check;
}

FeatureDecisions decideFeatures(const QueriedFeatures& f) {
    FeatureDecisions d;
    // A pipeline traces rays against acceleration structures, so either feature alone is of no
    // use.
    d.raytracing = f.rayTracingPipeline && f.accelerationStructure;
    d.descriptorIndexing = f.descriptorBindingPartiallyBound && f.descriptorBindingVariableDescriptorCount &&
                           f.runtimeDescriptorArray;
    d.scalarBlockLayout = f.scalarBlockLayout;
    // Waiting for a present identifies it by the id that the presentId feature attaches.
    d.presentWait = f.presentId && f.presentWait;
    d.nullDescriptor = f.nullDescriptor;
    d.bufferDeviceAddress = f.bufferDeviceAddress;
    return d;
}

RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// Groups driver results by how a caller can react. Exhausted pools, failed mappings and object
// limits count as running out of memory. Anything unlisted is REFUSED, including non-error codes
// such as VK_TIMEOUT and VK_NOT_READY, so a caller that expects those must handle them first.
RenderFaultKind faultKindOf(VkResult result) {
    switch (result) {
    case VK_SUCCESS: return RenderFaultKind::NONE;
    case VK_ERROR_DEVICE_LOST: return RenderFaultKind::DEVICE_LOST;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_FRAGMENTED_POOL:
    case VK_ERROR_FRAGMENTATION:
    case VK_ERROR_OUT_OF_POOL_MEMORY:
    case VK_ERROR_MEMORY_MAP_FAILED:
    case VK_ERROR_TOO_MANY_OBJECTS: return RenderFaultKind::OUT_OF_MEMORY;
    default: return RenderFaultKind::REFUSED;
    }
}

// Video memory is the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB report 8
// GiB. The loops also stop at the fixed array sizes, whatever the counts say.
MemorySummary summarizeMemory(const VkPhysicalDeviceMemoryProperties& memory) {
    MemorySummary summary;
    for (std::uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
            summary.dedicatedVideoMemory = std::max<std::uint64_t>(summary.dedicatedVideoMemory,
                                                                   memory.memoryHeaps[i].size);
        }
    }
    constexpr VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        // Both bits must be on the same type; one device-local type and a separate host-visible
        // one do not qualify.
        if ((memory.memoryTypes[i].propertyFlags & both) == both) {
            summary.hostVisibleDeviceLocal = true;
        }
    }
    return summary;
}

RenderDeviceCapabilities deviceCapabilities(const CapabilityInputs& in) {
    // Without an extension check, extension-based capabilities come out false instead of
    // dereferencing null.
    auto has = [&in](const char* name) { return in.extensions != nullptr && in.extensions->supports(name); };
    RenderDeviceCapabilities c;
    c.geometryShader = in.geometryShader;
    c.raytracing = in.decisions.raytracing;
    c.raytracingStateUpdate = false;
    // The extension alone is not enough: the device must also list at least one sample count it
    // works with.
    c.sampleLocations = has("VK_EXT_sample_locations") && in.sampleLocationSampleCounts != 0;
    c.samplePositionsQuery = true;
    c.programmableSamplePositions = false;
    c.descriptorIndexing = in.decisions.descriptorIndexing;
    c.scalarBlockLayout = in.decisions.scalarBlockLayout;
    c.bufferDeviceAddress = in.decisions.bufferDeviceAddress;
    c.samplerMirrorClampToEdge = has("VK_KHR_sampler_mirror_clamp_to_edge");
    c.presentWait = in.decisions.presentWait;
    c.displayTiming = has("VK_GOOGLE_display_timing");
    c.maxTextureSize = in.maxImageDimension2D;
    // The comparison is strict, so a largest heap of exactly 512 MiB does not prefer HDR.
    c.preferHDR = in.memory.dedicatedVideoMemory > (std::uint64_t{512} << 20);
    c.triangleFan = true;
    c.dynamicDepthBias = true;
    // A discrete adapter can also expose device-local memory to the host, so the type is tested as
    // well. As gpuUploadHeap copies this value, such an adapter reports no upload heap either.
    c.uma = in.type == RenderDeviceType::INTEGRATED && in.memory.hostVisibleDeviceLocal;
    c.gpuUploadHeap = c.uma;
    c.alwaysSupported = true;
    c.maxPerStageSampledImages = in.maxPerStageSampledImages;
    c.maxSetSampledImages = in.maxSetSampledImages;
    c.maxPerStageResources = in.maxPerStageResources;
    c.maxInterstageComponents = in.maxInterstageComponents;
    return c;
}

}  // namespace rhi
