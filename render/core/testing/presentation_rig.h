#pragma once
// Everything the presentation side's pair recording needs on one device, wired into a
// WorkloadQueue, with the stand-in raster pipelines: for GPU tests and the render harness.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/core.h"
#include "render/core/testing/test_raster_pipelines.h"
#include "render/rhi/rhi.h"

namespace Kiln {

struct PresentationRig {
    /// Null when the interface gives no device.
    static std::unique_ptr<PresentationRig> create(rhi::RenderInterface& renderInterface);
    /// On a device the caller keeps alive longer than the rig.
    static std::unique_ptr<PresentationRig> create(rhi::RenderInterface& renderInterface, rhi::RenderDevice& device);
    PresentationRig() = default;
    ~PresentationRig();
    PresentationRig(const PresentationRig&) = delete;
    PresentationRig& operator=(const PresentationRig&) = delete;

    /// Points the queue's recording members at the rig's objects.
    void attach(WorkloadQueue& queue);
    /// What the frame submission sends for a recorded workload: its streams and matrices, through
    /// the queue's first and second uploaders (uploader flags B and A bring their copies into the
    /// next recording's set-up).
    void uploadRecorded(Workload& workload);
    /// The colour target's pixels as RGBA8, row by row; empty without storage.
    std::vector<std::uint8_t> readTarget(RenderTarget& target);

    std::unique_ptr<rhi::RenderDevice> ownDevice;
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<TestRasterPipelines> pipelines;
    RasterShaderCache rasterShaderCache{0, 1};  // no specialisation workers: every draw takes the stand-ins
    TextureCache textureCache;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<FramebufferStorageCache> storageCache;
    SharedRenderState shared;
    std::unique_ptr<BufferUploader> textureParameterUploader;
    std::unique_ptr<BufferUploader> drawDataUploader;
    std::unique_ptr<BufferUploader> matrixUploader;
    std::array<std::unique_ptr<BufferUploader>, 4> transformUploaders;
    std::unique_ptr<RSPProcessingSets> rspProcessingSets;
    std::unique_ptr<RSPWorldSets> rspWorldSets;
    std::unique_ptr<VertexProcessingPass> vertexProcessing;
    std::unique_ptr<VertexProcessingPass> secondVertexProcessing;
};

}  // namespace Kiln
