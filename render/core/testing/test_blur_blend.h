#pragma once
// A blur blend pipeline for tests, with its layout and its two-texture set, until the
// presentation side makes the real one.

#include <memory>

#include "render/core/core.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class ShaderLibrary;

class TestBlurBlend {
public:
    TestBlurBlend(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                  const ShaderLibrary& shaderLibrary);
    ~TestBlurBlend();
    TestBlurBlend(const TestBlurBlend&) = delete;
    TestBlurBlend& operator=(const TestBlurBlend&) = delete;

    /// Fills the recording thread's pass with this pipeline.
    void install(BlurBlendPass& pass) const;

    struct TextureSet : DescriptorSetBuilder {
        explicit TextureSet(rhi::RenderDevice* device = nullptr);
        std::uint32_t first = 0;   // binding 0
        std::uint32_t second = 0;  // binding 1
    };

private:
    std::unique_ptr<rhi::RenderPipelineLayout> m_layout;
    std::unique_ptr<rhi::RenderPipeline> m_pipeline;
    std::unique_ptr<TextureSet> m_set;
};

}  // namespace Kiln
