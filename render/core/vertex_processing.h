#pragma once
// The two compute passes that transform a workload's vertices on the GPU. The first writes each
// vertex's screen position, texture coordinate and colour (and then applies the screen-position
// overrides); the second, for interpolated frames, world-space positions, normals and motion.
// Each pass processes only the vertices added since its outputs were last written.

#include <array>
#include <cstdint>

#include "render/core/descriptor_sets.h"
#include "render/core/workload_buffers.h"

namespace Kiln {

struct DrawData;
struct RenderWorker;
class ShaderLibrary;

struct VertexProcessingParams {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    std::array<UploadTarget, uploadTargetCount>* streamBuffers = nullptr;
    OwnedGpuObjects* vertexOutputs = nullptr;
    std::uint32_t value = 0;  // pushed as the previous frame's weight in the first pass
    float weight = 1.0f;      // the current frame's weight in the first pass
};

class VertexProcessingPass {
public:
    struct Constants {
        std::uint32_t firstVertex = 0;
        std::uint32_t vertexCount = 0;
        std::uint32_t values[2] = {};
    };
    static_assert(sizeof(Constants) == 16);

    /// Binds into the owner's sets: `processing` for the first pass, `world` for the second (either
    /// null when the pass runs only the other).
    VertexProcessingPass(RSPProcessingSets* processing, RSPWorldSets* world);

    /// Binds the vertices the first pass has not processed yet and counts them as written.
    void bindWorkload(const VertexProcessingParams& params);
    void recordDispatch(RenderWorker& worker, const ShaderLibrary& shaderLibrary, OwnedGpuObjects& vertexOutputs);
    void bindSecondPass(const VertexProcessingParams& params);
    void recordSecondDispatch(RenderWorker& worker, const ShaderLibrary& shaderLibrary, OwnedGpuObjects& vertexOutputs);

    const Constants& constants() const { return m_constants; }
    const Constants& secondConstants() const { return m_secondConstants; }
    std::uint32_t overrideCount() const { return m_overrideConstants[0]; }

private:
    RSPProcessingSets* m_processing;
    RSPWorldSets* m_world;
    Constants m_constants;
    Constants m_secondConstants;
    std::array<std::uint32_t, 4> m_overrideConstants{};  // the count first
    bool m_bound = false;                                // every buffer of the first pass exists
    bool m_secondBound = false;                          // every buffer of the second pass exists
};

}  // namespace Kiln
