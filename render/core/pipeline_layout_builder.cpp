/*
 * Gathers push-constant ranges and copies of descriptor-set layouts between `begin` and `end`,
 * then hands the device a single description. That description holds raw pointers into the
 * builder's vectors, so `end` fills them in after the last addition, when no vector can grow and
 * move its elements any more; `create` therefore needs `end` to have run. Entry i of `m_setRanges`
 * belongs to entry i of `m_setDescriptions`.
 */
#include "render/core/pipeline_layout_builder.h"

#include "render/core/descriptor_sets.h"

namespace Kiln {

PipelineLayoutBuilder::~PipelineLayoutBuilder() {
    m_setRanges.clear();
    m_setDescriptions.clear();
    m_samplerArrays.clear();
    m_pushConstantRanges.clear();
}

void PipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    m_pushConstantRanges.clear();
    m_samplerArrays.clear();
    m_setDescriptions.clear();
    m_setRanges.clear();
    m_description = {};
    m_description.isLocal = isLocal;
    m_description.allowInputLayout = allowInputLayout;
    m_open = true;
}

std::uint32_t PipelineLayoutBuilder::addPushConstant(std::uint32_t binding, std::uint32_t set, std::uint32_t size,
                                                     std::uint32_t stages, std::uint32_t offset) {
    const auto index = static_cast<std::uint32_t>(m_pushConstantRanges.size());
    // The range takes the offset before the size, the reverse of the parameter order.
    m_pushConstantRanges.push_back({binding, set, offset, size, stages});
    return index;
}

void PipelineLayoutBuilder::addDescriptorSet(const DescriptorSetBuilder& holder) {
    auto& ranges = m_setRanges.emplace_back(holder.ranges());
    for (rhi::RenderDescriptorRange& range : ranges) {
        if (range.immutableSampler != nullptr) {
            // The samplers are copied too, so the range no longer points at the array the holder's
            // range used. List elements stay in place as more are added, which keeps `copy.data()`
            // valid.
            auto& copy = m_samplerArrays.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = copy.data();
        }
    }
    // The range pointer and count taken over here are replaced in `end`.
    rhi::RenderDescriptorSetDesc set = holder.description();
    m_setDescriptions.push_back(set);
}

void PipelineLayoutBuilder::end() {
    for (std::size_t i = 0; i < m_setDescriptions.size(); ++i) {
        m_setDescriptions[i].descriptorRanges = m_setRanges[i].data();
        m_setDescriptions[i].descriptorRangesCount = static_cast<std::uint32_t>(m_setRanges[i].size());
    }
    m_description.pushConstantRanges = m_pushConstantRanges.data();
    m_description.pushConstantRangesCount = static_cast<std::uint32_t>(m_pushConstantRanges.size());
    m_description.descriptorSetDescs = m_setDescriptions.data();
    m_description.descriptorSetDescsCount = static_cast<std::uint32_t>(m_setDescriptions.size());
    m_open = false;
}

std::unique_ptr<rhi::RenderPipelineLayout> PipelineLayoutBuilder::create(rhi::RenderDevice& device) const {
    return device.createPipelineLayout(m_description);
}

}  // namespace Kiln
