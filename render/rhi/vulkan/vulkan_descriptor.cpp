/*
 * Turns render-side descriptions of descriptor sets and pipeline layouts into Vulkan objects and
 * writes resources into the sets. A single planning step flattens the ranges of a description into
 * bindings, pool counts and lookup tables. The set layout is created from that plan and keeps it;
 * the descriptor set then reads the same plan to size its pool, to allocate, and to translate the
 * flat descriptor index of each later write into a binding and array element. Pipeline layouts run
 * their set descriptions through the same plan, so equal descriptions on one device give matching
 * layouts. A Vulkan create or allocate call that fails here is reported and leaves a null handle,
 * which the destructors and the write path test for.
 */
#include "render/rhi/vulkan/internal/vulkan_descriptor.h"

#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

// Structured and byte address buffers, read-only or writable, all share the storage buffer type,
// so their pool counts add up under one key. A type outside the list yields the MAX_ENUM sentinel,
// which is not a usable descriptor type.
VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    }
}

// Tests each table entry independently, so a combined mask such as VERTEX | PIXEL becomes the
// vertex and fragment bits together. Bits with no entry are dropped, and a mask of 0 gives 0.
VkShaderStageFlags toVkShaderStages(std::uint32_t stageFlags) {
    static constexpr struct {
        std::uint32_t render;
        VkShaderStageFlags vk;
    } table[] = {
        {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
        {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
        {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
        {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
        {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
        {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
    };
    VkShaderStageFlags result = 0;
    for (const auto& entry : table) {
        if ((stageFlags & entry.render) != 0) {
            result |= entry.vk;
        }
    }
    return result;
}

// Descriptors are numbered flat across the ranges in order. With ranges of 3 and 2 descriptors,
// baseIndexOf becomes {0,0,0,3,3} and bindingIndexOf {0,0,0,1,1}. The returned bindings may point
// into the samplers vector, so the caller must keep it alive and unchanged until the layout has
// been created.
DescriptorSetPlan planDescriptorSet(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                    std::vector<VkSampler>& samplers) {
    samplers.clear();
    DescriptorSetPlan plan;
    // All sampler handles are gathered before any binding takes a pointer to them. Growing the
    // vector can move its storage, so mixing the two steps in one loop could leave earlier
    // bindings with dangling pointers.
    for (std::uint32_t r = 0; r < desc.descriptorRangesCount; ++r) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        if (range.immutableSampler != nullptr) {
            for (std::uint32_t s = 0; s < range.count; ++s) {
                samplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[s])->vk);
            }
        }
    }
    // Without descriptor indexing on the device, a range marked boundless is treated as an
    // ordinary array of range.count descriptors.
    plan.boundless = desc.lastRangeIsBoundless && descriptorIndexing && desc.descriptorRangesCount > 0;
    if (plan.boundless) {
        // A requested size of 0 becomes 1, so the pool and the allocation still have one
        // descriptor for the last range.
        plan.variableCount = desc.boundlessRangeSize == 0 ? 1 : desc.boundlessRangeSize;
    }
    std::size_t samplerCursor = 0;
    for (std::uint32_t r = 0; r < desc.descriptorRangesCount; ++r) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        // Taken before this range adds its entries, so it is the flat index of the range's first
        // descriptor.
        const auto first = static_cast<std::uint32_t>(plan.baseIndexOf.size());
        const auto bindingIndex = static_cast<std::uint32_t>(plan.bindings.size());
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVkDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            // Walks the gathered handles in the same range order as the first pass. If two ranges
            // hold 2 and 3 immutable samplers, the first points at element 0 and the second at
            // element 2.
            binding.pImmutableSamplers = samplers.data() + samplerCursor;
            samplerCursor += range.count;
        }
        plan.bindings.push_back(binding);
        // One entry is added per descriptor, which makes the table size the upper limit for a
        // valid flat index. A range with a count of 0 still produces a binding but takes up no
        // index.
        plan.baseIndexOf.insert(plan.baseIndexOf.end(), range.count, first);
        plan.bindingIndexOf.insert(plan.bindingIndexOf.end(), range.count, bindingIndex);
        const bool unbounded = plan.boundless && r + 1 == desc.descriptorRangesCount;
        // Ranges of the same type accumulate: 3 textures and 2 more ask the pool for 5 sampled
        // images. The boundless range counts with variableCount, the amount the set later requests
        // at allocation.
        plan.poolCounts[binding.descriptorType] += unbounded ? plan.variableCount : range.count;
    }
    if (plan.boundless) {
        // Vulkan expects one flags entry per binding, so the fixed ranges get 0. It allows a
        // variable count only on the highest binding number, so the last range of a boundless
        // description must also carry the highest number.
        plan.bindingFlags.assign(desc.descriptorRangesCount, 0);
        plan.bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                   VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                   VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        // Required as soon as one binding uses update-after-bind. The set's pool has to match,
        // which is why plan.boundless is also passed to createDescriptorPool.
        plan.layoutFlags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    return plan;
}

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* owner, const RenderDescriptorSetDesc& desc)
    : device(owner) {
    // Reused between layouts built on the same thread to save allocations, and separate per thread
    // so that parallel creation does not share it.
    thread_local std::vector<VkSampler> samplers;
    plan = planDescriptorSet(desc, device->capabilities.descriptorIndexing, samplers);
    VkDescriptorSetLayoutCreateInfo info =
        vkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.flags = plan.layoutFlags;
    info.bindingCount = static_cast<std::uint32_t>(plan.bindings.size());
    info.pBindings = plan.bindings.data();
    // Declared outside the branch because info.pNext holds its address until the create call.
    VkDescriptorSetLayoutBindingFlagsCreateInfo flags = vkStruct<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    if (plan.boundless) {
        flags.bindingCount = static_cast<std::uint32_t>(plan.bindingFlags.size());
        flags.pBindingFlags = plan.bindingFlags.data();
        info.pNext = &flags;
    }
    const VkResult result = vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorSetLayout", result);
        vk = VK_NULL_HANDLE;
    }
    // The sampler handles live in the scratch vector only for the creation.
    for (VkDescriptorSetLayoutBinding& binding : plan.bindings) {
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// Each set owns its layout and a pool sized for that set alone. The layout must come first, since
// the pool counts, the boundless flag and the allocation all read its plan.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* owner, const RenderDescriptorSetDesc& desc) : device(owner) {
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    const DescriptorSetPlan& plan = setLayout->plan;
    descriptorPool = device->createDescriptorPool(plan.poolCounts, plan.boundless);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }
    VkDescriptorSetAllocateInfo info = vkStruct<VkDescriptorSetAllocateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo variable =
        vkStruct<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
    // The actual length of the last binding is fixed here, per set, rather than by the layout.
    if (plan.boundless) {
        variable.descriptorSetCount = 1;
        variable.pDescriptorCounts = &plan.variableCount;
        info.pNext = &variable;
    }
    const VkResult result = vkAllocateDescriptorSets(device->vk, &info, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkAllocateDescriptorSets", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        // Destroying the pool also frees the set allocated from it, so the set needs no call of
        // its own.
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
}

// Fills in everything except the resource pointer, which the caller adds. With ranges of 3 and 2
// descriptors, index 4 finds bindingIndexOf 1 and baseIndexOf 3, so it addresses element 1 of the
// second range. On a null set or an index past the tables it returns false and leaves write
// untouched.
bool VulkanDescriptorSet::prepareWrite(std::uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    const DescriptorSetPlan& plan = setLayout->plan;
    if (vk == VK_NULL_HANDLE || descriptorIndex >= plan.bindingIndexOf.size()) {
        return false;
    }
    const VkDescriptorSetLayoutBinding& binding = plan.bindings[plan.bindingIndexOf[descriptorIndex]];
    write = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = vk;
    // The shader-visible number from the range, which need not equal the position in
    // plan.bindings.
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - plan.baseIndexOf[descriptorIndex];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return true;
}

// Gives the byte offset of a structured view: firstElement 4 with a stride of 16 starts at 64. A
// formatted view takes precedence and gives 0, because such a buffer is bound through its texel
// view.
VkDeviceSize descriptorBufferOffset(const RenderBufferStructuredView* structuredView,
                                    const RenderBufferFormattedView* formattedView) {
    if (structuredView == nullptr || formattedView != nullptr) {
        return 0;
    }
    return structuredView->firstElement * structuredView->structureByteStride;  // a 32-bit product
}

void VulkanDescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer,
                                    std::uint64_t bufferSize, const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    VkWriteDescriptorSet write;
    if (buffer == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    // A resource without memory (the device has said so) is never written: the slot keeps what
    // it held.
    if (vulkanBuffer->vk == VK_NULL_HANDLE) {
        return;
    }
    // A bufferSize of 0 selects the size from the buffer's own description.
    const VkDescriptorBufferInfo info = {vulkanBuffer->vk,
                                         descriptorBufferOffset(bufferStructuredView, bufferFormattedView),
                                         bufferSize == 0 ? vulkanBuffer->desc.size : bufferSize};
    // Both the buffer info and the texel view may end up set; Vulkan reads the one that fits
    // write.descriptorType.
    write.pBufferInfo = &info;
    VkBufferView texelView = VK_NULL_HANDLE;
    if (bufferFormattedView != nullptr) {
        texelView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
        if (texelView == VK_NULL_HANDLE) {
            return;
        }
        write.pTexelBufferView = &texelView;
    }
    // Vulkan reads the pointed-to structures before this call returns, so they can live on the
    // stack.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// An explicit view wins over the texture's default view, but the texture must be non-null in
// either case. If the chosen view has no handle, the slot keeps its previous content. The layout
// passed in must be the one the image is in when shaders access it.
void VulkanDescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    VkWriteDescriptorSet write;
    if (texture == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo info = {};
    info.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                            : static_cast<const VulkanTexture*>(texture)->defaultView;
    if (info.imageView == VK_NULL_HANDLE) {
        return;
    }
    info.imageLayout = toVkImageLayout(textureLayout);
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// Meant for ranges without immutable samplers, since Vulkan does not allow writes to a sampler
// binding whose samplers are fixed in the layout.
void VulkanDescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    VkWriteDescriptorSet write;
    if (sampler == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo info = {};
    info.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    info.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    VkWriteDescriptorSet write;
    if (accelerationStructure == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    // Acceleration structures have no pointer field in the write itself and travel through pNext.
    // The count here must equal write.descriptorCount, which prepareWrite sets to 1.
    VkWriteDescriptorSetAccelerationStructureKHR structures =
        vkStruct<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    structures.accelerationStructureCount = 1;
    structures.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    write.pNext = &structures;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// The position of a description in desc.descriptorSetDescs becomes its set number in shaders, so
// the order matters.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* owner, const RenderPipelineLayoutDesc& desc)
    : device(owner) {
    for (std::uint32_t i = 0; i < desc.pushConstantRangesCount; ++i) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }
    // Scratch space for the create call only; the layouts themselves are owned by setLayouts. It
    // is a different vector from the sampler scratch that the nested layout constructors clear.
    thread_local std::vector<VkDescriptorSetLayout> handles;
    handles.clear();
    for (std::uint32_t i = 0; i < desc.descriptorSetDescsCount; ++i) {
        setLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        handles.push_back(setLayouts.back()->vk);
    }
    VkPipelineLayoutCreateInfo info = vkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<std::uint32_t>(handles.size());
    info.pSetLayouts = handles.data();
    info.pushConstantRangeCount = static_cast<std::uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreatePipelineLayout", result);
        vk = VK_NULL_HANDLE;
    }
}

// The body runs before the members are destroyed, so the pipeline layout goes first and its set
// layouts follow.
VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
}

}  // namespace rhi
