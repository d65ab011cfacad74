#pragma once
// The decisions the Vulkan device makes from what an adapter reports: which adapter, which queue
// families, which queue a command queue joins, which optional features are switched on and what
// the renderer is told. Pure functions over plain records, so several-adapter cases run on fakes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/render_fault.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"

namespace rhi {

struct AdapterCandidate {
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    std::string name;
};

/// other 0, integrated 3, discrete 4, virtual 2, CPU 1; -1 outside the defined types.
int adapterScore(VkPhysicalDeviceType type);

/// Index of the adapter to use, or -1. The highest type wins (the first on ties); a preferred name
/// matching exactly wins at once, whatever its type.
int chooseAdapter(std::span<const AdapterCandidate> adapters, const std::string& preferredName);

/// The first family with all `required` flags whose flags have the fewest bits; on equal bits the
/// one with more queues, or an unused one over a used one. Family 0 when none qualifies.
std::uint32_t pickQueueFamily(std::span<const VkQueueFamilyProperties> families, VkQueueFlags required,
                              const std::vector<bool>& used);

struct QueueFamilyChoice {
    std::uint32_t graphics = 0;
    std::uint32_t compute = 0;
    std::uint32_t copy = 0;
    std::vector<bool> used;  // by family index
};

/// Graphics (graphics, compute and transfer), then compute (compute and transfer), then copy
/// (transfer), each marking its family used.
QueueFamilyChoice chooseQueueFamilies(std::span<const VkQueueFamilyProperties> families);

/// The families every buffer and image is shared across: the distinct chosen ones in index order.
/// With fewer than two, resources stay exclusive to the one family; with more they are concurrent,
/// so a texture copied on a transfer family and decoded on the graphics family needs no
/// ownership transfer.
std::vector<std::uint32_t> sharedQueueFamilies(const QueueFamilyChoice& choice);

/// The sharing fields of a buffer's or image's create information over these families.
struct ResourceSharing {
    VkSharingMode mode = VK_SHARING_MODE_EXCLUSIVE;
    std::uint32_t familyCount = 0;
    const std::uint32_t* families = nullptr;
};
ResourceSharing resourceSharing(const std::vector<std::uint32_t>& families);

/// The pipeline stages a family with these flags runs; a barrier recorded on it names no others.
VkPipelineStageFlags familyStages(VkQueueFlags flags);

/// Queues requested from a used family: at most four.
std::uint32_t requestedQueueCount(const VkQueueFamilyProperties& family);

/// The first of the least loaded queues (loads: command queues attached to each).
std::uint32_t leastLoadedQueue(std::span<const std::size_t> loads);

/// Optional device extensions, in the order they are enabled.
extern const std::vector<std::string> optionalDeviceExtensions;
extern const std::vector<std::string> requiredDeviceExtensions;

/// Offered extension names split into the missing required ones and the offered optional ones,
/// both in declaration order.
struct ExtensionCheck {
    std::vector<std::string> missing;
    std::vector<std::string> supportedOptional;
    bool supports(const std::string& name) const;
};
ExtensionCheck checkExtensions(std::span<const std::string> offered, std::span<const std::string> required,
                               std::span<const std::string> optional);

/// Feature values as queried (false where the structure was not chained).
struct QueriedFeatures {
    bool rayTracingPipeline = false;
    bool accelerationStructure = false;
    bool descriptorBindingPartiallyBound = false;
    bool descriptorBindingVariableDescriptorCount = false;
    bool runtimeDescriptorArray = false;
    bool scalarBlockLayout = false;
    bool presentId = false;
    bool presentWait = false;
    bool nullDescriptor = false;
    bool bufferDeviceAddress = false;
};

struct FeatureDecisions {
    bool raytracing = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool presentWait = false;
    bool nullDescriptor = false;
    bool bufferDeviceAddress = false;
};
FeatureDecisions decideFeatures(const QueriedFeatures& features);

RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type);

/// What a failed native call leaves the device with.
RenderFaultKind faultKindOf(VkResult result);

struct MemorySummary {
    std::uint64_t dedicatedVideoMemory = 0;  // largest device-local heap
    bool hostVisibleDeviceLocal = false;
};
MemorySummary summarizeMemory(const VkPhysicalDeviceMemoryProperties& memory);

struct CapabilityInputs {
    bool geometryShader = false;
    FeatureDecisions decisions;
    const ExtensionCheck* extensions = nullptr;
    VkSampleCountFlags sampleLocationSampleCounts = 0;
    std::uint32_t maxImageDimension2D = 0;
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    MemorySummary memory;
    std::uint32_t maxPerStageSampledImages = 0;
    std::uint32_t maxSetSampledImages = 0;
    std::uint32_t maxPerStageResources = 0;
    std::uint32_t maxInterstageComponents = 0;
};
RenderDeviceCapabilities deviceCapabilities(const CapabilityInputs& inputs);

}  // namespace rhi
