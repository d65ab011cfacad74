/*
 * Flattens a pipeline layout into an ordered list of root parameters plus the descriptor ranges
 * its tables refer to. Tables don't own their ranges: each names a run, by first index and count,
 * in one of two lists shared by all sets. Since a parameter's position is its root index, the
 * index lists are filled from the current parameter count just before the matching parameter is
 * added, and reordering the steps would change them. The set's number serves as register space for
 * its ranges and static samplers.
 */
#include "render/rhi/d3d12/root_signature_plan.h"

namespace rhi::d3d12 {

std::uint32_t toRangeKind(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return rangeConstantBuffer;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return rangeUnorderedAccess;
    case RenderDescriptorRangeType::SAMPLER: return rangeSampler;
    // Every other type, including UNKNOWN, is treated as a shader resource.
    default: return rangeShaderResource;
    }
}

void planRootSignature(const RenderPipelineLayoutDesc& desc, RootSignaturePlan& plan) {
    plan.parameters.clear();
    plan.viewRanges.clear();
    plan.samplerRanges.clear();
    plan.staticSamplers.clear();
    plan.setViewRootIndices.clear();
    plan.setSamplerRootIndices.clear();
    plan.rootDescriptors.clear();

    const std::uint32_t pushCount = desc.pushConstantRanges != nullptr ? desc.pushConstantRangesCount : 0;
    for (std::uint32_t p = 0; p < pushCount; p++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[p];
        RootParameterPlan parameter;
        parameter.type = parameterConstants;
        parameter.shaderRegister = range.binding;
        parameter.space = range.set;
        // Rounds bytes up to whole 32-bit values: 13 bytes give (13 + 3) / 4 = 4.
        parameter.valueCount = (range.size + 3) / 4;
        plan.parameters.push_back(parameter);
    }

    const std::uint32_t setCount = desc.descriptorSetDescs != nullptr ? desc.descriptorSetDescsCount : 0;
    for (std::uint32_t l = 0; l < setCount; l++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[l];
        const std::uint32_t rangeCount = set.descriptorRanges != nullptr ? set.descriptorRangesCount : 0;
        // The lists already hold earlier sets' ranges, so these sizes mark where this set's runs
        // begin.
        const auto firstView = static_cast<std::uint32_t>(plan.viewRanges.size());
        const auto firstSampler = static_cast<std::uint32_t>(plan.samplerRanges.size());
        std::uint32_t viewOffset = 0;
        std::uint32_t samplerOffset = 0;
        for (std::uint32_t r = 0; r < rangeCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            // Only the set's last range can be unbounded; the flag has no effect on the ranges
            // before it.
            const bool unbounded = r + 1 == rangeCount && set.lastRangeIsBoundless;
            if (range.immutableSampler != nullptr) {
                for (std::uint32_t k = 0; k < range.count; k++) {
                    // Each immutable sampler gets its own register, counting up from the range's
                    // binding: binding 4 with 3 samplers fills registers 4, 5 and 6.
                    plan.staticSamplers.push_back({range.immutableSampler[k], range.binding + k, l});
                }
                // Static samplers use no table space, so neither offset moves, which agrees with
                // buildDescriptorSetSlots giving them no heap slot.
                continue;
            }
            RootTableRange tableRange;
            tableRange.kind = toRangeKind(range.type);
            tableRange.count = unbounded ? unboundedRange : range.count;
            tableRange.baseRegister = range.binding;
            tableRange.space = l;
            if (range.type == RenderDescriptorRangeType::SAMPLER) {
                // Views and samplers are counted apart because they sit in different heaps. Ranges
                // of 2 textures, 3 samplers and 1 texture get offsets 0, 0 and 2, the same
                // positions the set's heap slots have.
                tableRange.offsetInTable = samplerOffset;
                samplerOffset += range.count;
                plan.samplerRanges.push_back(tableRange);
            } else {
                tableRange.offsetInTable = viewOffset;
                viewOffset += range.count;
                plan.viewRanges.push_back(tableRange);
            }
        }
        const auto addTable = [&plan](bool sampler, std::uint32_t first, std::uint32_t end) {
            if (end > first) {
                RootParameterPlan parameter;
                parameter.type = parameterTable;
                parameter.samplerTable = sampler;
                parameter.firstRange = first;
                parameter.rangeCount = end - first;
                plan.parameters.push_back(parameter);
            }
        };
        // Both indices are recorded even when a table is empty, to keep one entry per set. With
        // one push range, set 0 holding both kinds, set 1 only views, and one root descriptor, the
        // view indices are 1 and 3 and the sampler indices 2 and 4; that 4 is the root
        // descriptor's parameter, so an index alone doesn't show that a table exists.
        plan.setViewRootIndices.push_back(static_cast<std::uint32_t>(plan.parameters.size()));
        addTable(false, firstView, static_cast<std::uint32_t>(plan.viewRanges.size()));
        plan.setSamplerRootIndices.push_back(static_cast<std::uint32_t>(plan.parameters.size()));
        addTable(true, firstSampler, static_cast<std::uint32_t>(plan.samplerRanges.size()));
    }

    const std::uint32_t rootCount = desc.rootDescriptorDescs != nullptr ? desc.rootDescriptorDescsCount : 0;
    for (std::uint32_t d = 0; d < rootCount; d++) {
        const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[d];
        // Must come before the push below, while the parameter count still equals this
        // descriptor's index.
        plan.rootDescriptors.push_back({static_cast<std::uint32_t>(plan.parameters.size()), root.type});
        RootParameterPlan parameter;
        switch (root.type) {
        case RenderRootDescriptorType::SHADER_RESOURCE: parameter.type = parameterShaderResource; break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: parameter.type = parameterUnorderedAccess; break;
        default: parameter.type = parameterConstantBuffer; break;
        }
        parameter.shaderRegister = root.shaderRegister;
        parameter.space = root.registerSpace;
        plan.parameters.push_back(parameter);
    }

    plan.flags = (desc.isLocal ? rootFlagLocal : 0) | (desc.allowInputLayout ? rootFlagAllowInputLayout : 0);
    plan.rootCount = static_cast<std::uint32_t>(plan.parameters.size());
    plan.setCount = desc.descriptorSetDescsCount;
}

}  // namespace rhi::d3d12
