#pragma once
// Builds a pipeline-layout description from push-constant ranges and descriptor-set holders'
// descriptions. The description points into the builder, which must outlive its use.

#include <cstdint>
#include <list>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln {

class DescriptorSetBuilder;

class PipelineLayoutBuilder {
public:
    PipelineLayoutBuilder() = default;
    ~PipelineLayoutBuilder();
    PipelineLayoutBuilder(const PipelineLayoutBuilder&) = delete;
    PipelineLayoutBuilder& operator=(const PipelineLayoutBuilder&) = delete;

    /// Empties the builder and opens it; both options are false for every layout of this renderer.
    void begin(bool isLocal = false, bool allowInputLayout = false);
    /// The range's index: the number of ranges before it.
    std::uint32_t addPushConstant(std::uint32_t binding, std::uint32_t set, std::uint32_t size,
                                  std::uint32_t stages, std::uint32_t offset = 0);
    /// The next set index takes the holder's layout (its ranges are copied).
    void addDescriptorSet(const DescriptorSetBuilder& holder);
    void end();
    bool isOpen() const { return m_open; }
    const rhi::RenderPipelineLayoutDesc& description() const { return m_description; }
    std::unique_ptr<rhi::RenderPipelineLayout> create(rhi::RenderDevice& device) const;

private:
    std::vector<rhi::RenderPushConstantRange> m_pushConstantRanges;
    std::list<std::vector<const rhi::RenderSampler*>> m_samplerArrays;
    std::vector<rhi::RenderDescriptorSetDesc> m_setDescriptions;
    std::vector<std::vector<rhi::RenderDescriptorRange>> m_setRanges;
    rhi::RenderPipelineLayoutDesc m_description;
    bool m_open = false;
};

}  // namespace Kiln
