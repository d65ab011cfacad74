#pragma once
// Stand-in raster pipelines with the raster layout (sets 0 to 3, the 32-byte push block) that
// draw the shade colour; they fill a raster shader cache's uber set. Tests and the harness only.

#include <array>
#include <memory>

#include "render/rhi/rhi.h"

namespace Kiln {

class RasterShaderCache;
class ShaderLibrary;

class TestRasterPipelines {
public:
    /// Pipelines for targets of the shader library's colour format and D32_FLOAT depth.
    TestRasterPipelines(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                        const ShaderLibrary& shaderLibrary, const rhi::RenderMultisampling& multisampling);
    ~TestRasterPipelines();
    TestRasterPipelines(const TestRasterPipelines&) = delete;
    TestRasterPipelines& operator=(const TestRasterPipelines&) = delete;

    /// Hands the pipelines to the cache as its uber pipelines, numbered depth test + 2 x depth
    /// write + 4 x alpha accumulation; once.
    void install(RasterShaderCache& cache);

private:
    std::unique_ptr<rhi::RenderPipelineLayout> m_layout;
    std::array<std::unique_ptr<rhi::RenderPipeline>, 8> m_pipelines;
    std::array<std::unique_ptr<rhi::RenderPipeline>, 3> m_noise;
};

}  // namespace Kiln
