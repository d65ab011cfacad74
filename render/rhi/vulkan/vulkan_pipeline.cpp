/*
 * Turns the renderer's pipeline and shader descriptions into Vulkan objects. Small converters map
 * enumerators through tables, and helpers derive specialization data, viewport counts, depth bias
 * and sample positions. The pipeline constructors gather these into create-info structures that
 * point into per-thread scratch storage, then make a single Vulkan call. Failures are reported,
 * not thrown: the handle stays null, and the destructors skip null handles. A graphics pipeline
 * also owns the render pass it was created against.
 */
#include "render/rhi/vulkan/internal/vulkan_pipeline.h"

#include "render/rhi/vulkan/internal/vulkan_descriptor.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_resources.h"

namespace rhi {

namespace {

// Equals the MAX_ENUM value of Vulkan's enums, so it never coincides with a real enumerator.
constexpr auto invalid = 0x7FFFFFFF;

// The bound N is deduced from the array, so lengthening a table widens the accepted range by
// itself. With the three cull modes, 1 selects the first entry and 3 the last, while 0 and 4 give
// the invalid value.
template <typename Vk, std::size_t N>
Vk fromTable(std::uint32_t value, const Vk (&table)[N]) {
    // Index 0 is the UNKNOWN enumerator, which no table maps.
    return value >= 1 && value <= N ? table[value - 1] : static_cast<Vk>(invalid);
}

}  // namespace

// As in the other table converters, entry order must follow the numeric order of the render enum
// from 1 upwards. An enumerator inserted in the middle without a matching entry would shift all
// later ones silently.
VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology) {
    static constexpr VkPrimitiveTopology table[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST,     VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
    };
    return fromTable(static_cast<std::uint32_t>(topology), table);
}

VkCullModeFlags toVkCullMode(RenderCullMode mode) {
    static constexpr VkCullModeFlags table[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT};
    return fromTable(static_cast<std::uint32_t>(mode), table);
}

// Uses no table: anything that is not COUNTER_CLOCKWISE, even an unknown value, becomes clockwise.
VkFrontFace toVkFrontFace(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

// The order differs from Vulkan's own, so a cast with an offset could not replace the table: value
// 5 yields VK_BLEND_FACTOR_SRC_ALPHA, which Vulkan numbers 6.
VkBlendFactor toVkBlendFactor(RenderBlend blend) {
    static constexpr VkBlendFactor table[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    return fromTable(static_cast<std::uint32_t>(blend), table);
}

VkBlendOp toVkBlendOp(RenderBlendOperation operation) {
    static constexpr VkBlendOp table[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                          VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
    return fromTable(static_cast<std::uint32_t>(operation), table);
}

// Also ordered differently from Vulkan: value 2 yields VK_LOGIC_OP_SET, the last of Vulkan's
// sixteen operations.
VkLogicOp toVkLogicOp(RenderLogicOperation operation) {
    static constexpr VkLogicOp table[] = {
        VK_LOGIC_OP_CLEAR,        VK_LOGIC_OP_SET,        VK_LOGIC_OP_COPY,          VK_LOGIC_OP_COPY_INVERTED,
        VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_INVERT,     VK_LOGIC_OP_AND,           VK_LOGIC_OP_NAND,
        VK_LOGIC_OP_OR,           VK_LOGIC_OP_NOR,        VK_LOGIC_OP_XOR,           VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE,  VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,  VK_LOGIC_OP_OR_INVERTED,
    };
    return fromTable(static_cast<std::uint32_t>(operation), table);
}

VkStencilOp toVkStencilOp(RenderStencilOp operation) {
    static constexpr VkStencilOp table[] = {
        VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO,   VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INCREMENT_AND_CLAMP,
        VK_STENCIL_OP_DECREMENT_AND_CLAMP, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
        VK_STENCIL_OP_DECREMENT_AND_WRAP,
    };
    return fromTable(static_cast<std::uint32_t>(operation), table);
}

// Returns null when there are no constants, which Vulkan takes as no specialization. Otherwise the
// result points into this block and its vectors, so it holds only until the block is refilled or
// destroyed.
const VkSpecializationInfo* SpecializationBlock::get() {
    if (entries.empty()) {
        return nullptr;
    }
    info.mapEntryCount = static_cast<std::uint32_t>(entries.size());
    info.pMapEntries = entries.data();
    info.dataSize = data.size() * sizeof(std::uint32_t);
    info.pData = data.data();
    return &info;
}

// Packs the values as consecutive 32-bit words. Constants with index 7 and value 1, then index 2
// and value 5, give entries at byte offsets 0 and 4 and the data {1, 5}. The index is the shader's
// constant id and need not follow the array order.
void fillSpecializationBlock(const RenderSpecConstant* constants, std::uint32_t count, SpecializationBlock& block) {
    // Callers reuse one block per thread, so the constants of the previous pipeline must go first.
    block.entries.clear();
    block.data.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
        block.entries.push_back({constants[k].index, 4 * k, sizeof(std::uint32_t)});
        block.data.push_back(constants[k].value);
    }
}

// Restart applies to strips only. Lists are left out because Vulkan does not allow it for them
// without an extra feature; fans get none here either.
bool primitiveRestart(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP;
}

// One viewport for each colour target: three targets give 3. A depth-only pipeline gets 1, and one
// without any target gets 0.
std::uint32_t pipelineViewportCount(const RenderGraphicsPipelineDesc& desc) {
    if (desc.renderTargetCount > 0) {
        return desc.renderTargetCount;
    }
    return desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1 : 0;
}

// The dynamic case wins over the fixed values in the description. Otherwise one nonzero value is
// enough to enable the bias: a slope of 1.5 with the rest zero gives {true, 0, 0, 1.5}. The fields
// are filled by position as enabled, constant, clamp, slope.
DepthBiasState pipelineDepthBias(const RenderGraphicsPipelineDesc& desc) {
    if (desc.dynamicDepthBiasEnabled) {
        return {true, 0.0f, 0.0f, 0.0f};  // setDepthBias supplies the factors
    }
    const bool enabled = desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f;
    if (!enabled) {
        return {};
    }
    return {true, static_cast<float>(desc.depthBias), desc.depthBiasClamp, desc.slopeScaledDepthBias};
}

// Viewports and scissors are always dynamic, so the pipeline fixes only their number and the
// command list must set the rectangles before drawing.
void pipelineDynamicStates(const RenderGraphicsPipelineDesc& desc, std::vector<VkDynamicState>& states) {
    states.clear();
    states.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    states.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        states.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
}

// Maps grid steps from -8 to 7 linearly onto the device's coordinate range, the same one for both
// axes. With a range of 0 to 0.9375, -8 gives 0, 0 gives 8 * 0.9375 / 15 = 0.5, and 7 gives
// 0.9375.
VkSampleLocationEXT sampleLocation(RenderMultisamplingLocation location, const float range[2]) {
    const float span = range[1] - range[0];
    return {(location.x + 8) * span / 15.0f + range[0], (location.y + 8) * span / 15.0f + range[0]};
}

// The size counts bytes although the code is passed as 32-bit words, so the data must be aligned
// for words and its size a multiple of four. A null entry point is stored as an empty string.
// Failure leaves a null handle, which the destructor skips.
VulkanShader::VulkanShader(VulkanDevice* owner, const void* data, std::uint64_t size, const char* entryPoint,
                           RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(owner), format(shaderFormat) {
    VkShaderModuleCreateInfo info = vkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = size;
    info.pCode = static_cast<const std::uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateShaderModule", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

VulkanPipeline::VulkanPipeline(VulkanDevice* owner, RenderPipelineType type) : device(owner), pipelineType(type) {}

// Covers pipelines whose derived destructor has not already released the handle.
VulkanPipeline::~VulkanPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

namespace {

// The record borrows the shader's entry point string and the specialization data, so both must
// live until the pipeline is created. The shader must not be null, and the static cast relies on
// it being a VulkanShader.
VkPipelineShaderStageCreateInfo stageRecord(VkShaderStageFlagBits stage, const RenderShader* shader,
                                            const VkSpecializationInfo* specialization) {
    const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info =
        vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

}  // namespace

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* owner, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(owner, RenderPipelineType::COMPUTE) {
    // Kept per thread so its vectors retain their capacity from one pipeline to the next without
    // any locking.
    thread_local SpecializationBlock specialization;
    fillSpecializationBlock(desc.specConstants, desc.specConstantsCount, specialization);
    VkComputePipelineCreateInfo info = vkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = stageRecord(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader, specialization.get());
    info.layout = layoutHandle(desc.pipelineLayout);
    // No base pipeline: -1 marks the index as unused.
    info.basePipelineIndex = -1;
    const VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateComputePipelines", result);
        vk = VK_NULL_HANDLE;
    }
}

// Builds each state block from the description, then the render pass, then the pipeline. The state
// blocks are locals linked by pointer, so they have to stay alive until the final Vulkan call.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* owner, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(owner, RenderPipelineType::GRAPHICS) {
    // Scratch storage reused by each construction on the same thread. Old contents must be
    // cleared, or the previous pipeline's stages and attachments would leak into this one; the
    // specialization block and the dynamic states are cleared by the helpers that fill them.
    thread_local SpecializationBlock specialization;
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> bindings;
    thread_local std::vector<VkVertexInputAttributeDescription> attributes;
    thread_local std::vector<VkSampleLocationEXT> locations;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blends;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkFormat> targetFormats;
    stages.clear();
    bindings.clear();
    attributes.clear();
    locations.clear();
    blends.clear();
    targetFormats.clear();

    fillSpecializationBlock(desc.specConstants, desc.specConstantsCount, specialization);
    // All stages share one set of constants. Vulkan ignores an entry whose id a given shader does
    // not declare.
    const VkSpecializationInfo* specializationInfo = specialization.get();
    if (desc.vertexShader != nullptr) {
        stages.push_back(stageRecord(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specializationInfo));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(stageRecord(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specializationInfo));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(stageRecord(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specializationInfo));
    }

    for (std::uint32_t i = 0; i < desc.inputSlotsCount; ++i) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // An unrecognised classification becomes the invalid value instead of quietly counting as
        // per-vertex.
        const VkVertexInputRate rate = slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA
                                           ? VK_VERTEX_INPUT_RATE_INSTANCE
                                           : slot.classification == RenderInputSlotClassification::PER_VERTEX_DATA
                                                 ? VK_VERTEX_INPUT_RATE_VERTEX
                                                 : static_cast<VkVertexInputRate>(invalid);
        bindings.push_back({slot.index, slot.stride, rate});
    }
    for (std::uint32_t i = 0; i < desc.inputElementsCount; ++i) {
        const RenderInputElement& element = desc.inputElements[i];
        // The slot index must equal the index of one of the bindings above, since that is how
        // Vulkan pairs an attribute with its buffer.
        attributes.push_back({element.location, element.slotIndex, toVkFormat(element.format),
                              element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = vkStruct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    // Sizes and data pointers are taken only once the vectors are complete, because a later
    // push_back could move their storage.
    vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = vkStruct<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    inputAssembly.topology = toVkPrimitiveTopology(desc.primitiveTopology);
    inputAssembly.primitiveRestartEnable = primitiveRestart(desc.primitiveTopology) ? VK_TRUE : VK_FALSE;

    VkPipelineViewportStateCreateInfo viewport = vkStruct<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = pipelineViewportCount(desc);
    // Vulkan requires equal viewport and scissor counts here. The rectangles stay unset because
    // both are dynamic.
    viewport.scissorCount = viewport.viewportCount;

    const DepthBiasState bias = pipelineDepthBias(desc);
    VkPipelineRasterizationStateCreateInfo raster = vkStruct<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    // Inverted on purpose: in Vulkan, turning depth clamping on turns clipping against the near
    // and far planes off.
    raster.depthClampEnable = desc.depthClipEnabled ? VK_FALSE : VK_TRUE;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = toVkCullMode(desc.cullMode);
    raster.frontFace = toVkFrontFace(desc.frontFace);
    raster.depthBiasEnable = bias.enabled ? VK_TRUE : VK_FALSE;
    raster.depthBiasConstantFactor = bias.constantFactor;
    raster.depthBiasClamp = bias.clamp;
    raster.depthBiasSlopeFactor = bias.slopeFactor;
    raster.lineWidth = 1.0f;

    // Works as a plain cast because Vulkan's sample bits equal the counts, for example 4 samples
    // and VK_SAMPLE_COUNT_4_BIT. The render pass below gets the same value, as the two must agree.
    const VkSampleCountFlagBits samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    VkPipelineMultisampleStateCreateInfo multisample = vkStruct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = samples;
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled ? VK_TRUE : VK_FALSE;
    // Declared outside the condition because multisample may point to it until the pipeline is
    // created.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations = vkStruct<VkPipelineSampleLocationsStateCreateInfoEXT>(
        VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT);
    // The structure belongs to the extension: without it the chain would be invalid.
    if (desc.multisampling.sampleLocationsEnabled && device->capabilities.sampleLocations) {
        for (std::uint32_t k = 0; k < desc.multisampling.sampleCount && k < 16; ++k) {
            locations.push_back(sampleLocation(desc.multisampling.sampleLocations[k],
                                               device->sampleLocationProperties.sampleLocationCoordinateRange));
        }
        sampleLocations.sampleLocationsEnable = VK_TRUE;
        sampleLocations.sampleLocationsInfo =
            vkStruct<VkSampleLocationsInfoEXT>(VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
        sampleLocations.sampleLocationsInfo.sampleLocationsPerPixel = samples;
        sampleLocations.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        // Vulkan expects samples per pixel times the grid area. With a 1 by 1 grid that is the
        // sample count, so 4 samples need 4 locations.
        sampleLocations.sampleLocationsInfo.sampleLocationsCount = static_cast<std::uint32_t>(locations.size());
        sampleLocations.sampleLocationsInfo.pSampleLocations = locations.data();
        multisample.pNext = &sampleLocations;
    }

    // Blend state and format are pushed in the same pass, which keeps entry i of both vectors tied
    // to render target i.
    for (std::uint32_t i = 0; i < desc.renderTargetCount; ++i) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled ? VK_TRUE : VK_FALSE;
        state.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
        state.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
        state.colorBlendOp = toVkBlendOp(blend.blendOp);
        state.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
        state.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
        // Passed on unconverted, so the mask's bits must already be laid out as Vulkan's: red 1,
        // green 2, blue 4, alpha 8.
        state.colorWriteMask = blend.renderTargetWriteMask;
        blends.push_back(state);
        targetFormats.push_back(toVkFormat(desc.renderTargetFormat[i]));
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = vkStruct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    colorBlend.logicOpEnable = desc.logicOpEnabled ? VK_TRUE : VK_FALSE;
    // Converted even when logic operations are off; Vulkan looks at the value only if they are
    // enabled.
    colorBlend.logicOp = toVkLogicOp(desc.logicOp);
    colorBlend.attachmentCount = static_cast<std::uint32_t>(blends.size());
    colorBlend.pAttachments = blends.data();

    // Filled by position in the order of VkStencilOpState, where pass comes before depth fail.
    // Both faces share the masks and the reference value; only the operations and the comparison
    // differ.
    auto face = [&desc](const RenderStencilFaceDesc& f) {
        return VkStencilOpState{toVkStencilOp(f.failOp),        toVkStencilOp(f.passOp),
                                toVkStencilOp(f.depthFailOp),   toVkCompareOp(f.compareFunction),
                                desc.stencilReadMask,           desc.stencilWriteMask,
                                desc.stencilReference};
    };
    VkPipelineDepthStencilStateCreateInfo depthStencil = vkStruct<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depthStencil.depthTestEnable = desc.depthEnabled ? VK_TRUE : VK_FALSE;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled ? VK_TRUE : VK_FALSE;
    depthStencil.depthCompareOp = toVkCompareOp(desc.depthFunction);
    depthStencil.stencilTestEnable = desc.stencilEnabled ? VK_TRUE : VK_FALSE;
    depthStencil.front = face(desc.stencilFrontFace);
    depthStencil.back = face(desc.stencilBackFace);
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;

    pipelineDynamicStates(desc, dynamicStates);
    VkPipelineDynamicStateCreateInfo dynamic = vkStruct<VkPipelineDynamicStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamicStates.size());
    dynamic.pDynamicStates = dynamicStates.data();

    // Made from the formats collected above, so its attachments match the blend states in number
    // and order. It belongs to this object and is destroyed with it.
    renderPass = device->createRenderPass(targetFormats.data(), static_cast<std::uint32_t>(targetFormats.size()),
                                          toVkFormat(desc.depthTargetFormat), samples);
    // Without a render pass no pipeline can be made, so construction ends here and the create call
    // is never reached.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }
    VkGraphicsPipelineCreateInfo info = vkStruct<VkGraphicsPipelineCreateInfo>(
        VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamic;
    info.layout = layoutHandle(desc.pipelineLayout);
    info.renderPass = renderPass;
    info.subpass = 0;
    info.basePipelineIndex = -1;
    const VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    // The render pass is kept even on failure; the destructor releases it separately from the
    // pipeline handle.
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateGraphicsPipelines", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    // The pipeline goes before the render pass it was made against.
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
        // The base destructor runs next and destroys any handle that is not null, so without this
        // reset the pipeline would be destroyed twice.
        vk = VK_NULL_HANDLE;
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

}  // namespace rhi
