/*
 * Builds the objects a workload queue renders with, owns them, and lends them to the queue as raw
 * pointers. Creation runs from the device to the worker and shader library, then to the pipelines,
 * renderer, uploaders and vertex passes that depend on them. It can also upload a recorded
 * workload directly and read a finished target back as bytes.
 */
#include "render/core/testing/presentation_rig.h"

#include <cstring>

#include "render/core/testing/gpu_rig.h"

namespace Kiln {

std::unique_ptr<PresentationRig> PresentationRig::create(rhi::RenderInterface& renderInterface) {
    std::unique_ptr<rhi::RenderDevice> device = renderInterface.createDevice();
    if (device == nullptr) return nullptr;
    // The other overload only borrows the device; ownership is added afterwards. Moving the
    // unique_ptr leaves the device at its address, so the pointers taken during set-up stay valid.
    std::unique_ptr<PresentationRig> rig = create(renderInterface, *device);
    rig->ownDevice = std::move(device);
    return rig;
}

std::unique_ptr<PresentationRig> PresentationRig::create(rhi::RenderInterface& renderInterface,
                                                         rhi::RenderDevice& device) {
    auto rig = std::make_unique<PresentationRig>();
    rig->device = &device;
    rig->worker = std::make_unique<RenderWorker>(&device, "Present", rhi::RenderCommandListType::DIRECT);
    rig->library = std::make_unique<ShaderLibrary>(false, false);
    rig->library->setupCommonShaders(renderInterface, device);
    rig->library->setupMultisamplingShaders(renderInterface, device, {});
    // The pipelines are built from the library, so its shaders must be set up first.
    rig->pipelines = std::make_unique<TestRasterPipelines>(renderInterface, device, *rig->library,
                                                           rhi::RenderMultisampling{});
    rig->pipelines->install(rig->rasterShaderCache);
    rig->renderer = std::make_unique<FramebufferRenderer>(*rig->worker, *rig->library, false);
    rig->storageCache = std::make_unique<FramebufferStorageCache>(&device);
    rig->textureParameterUploader = std::make_unique<BufferUploader>(&device);
    rig->drawDataUploader = std::make_unique<BufferUploader>(&device);
    rig->matrixUploader = std::make_unique<BufferUploader>(&device);
    for (auto& uploader : rig->transformUploaders) uploader = std::make_unique<BufferUploader>(&device);
    rig->rspProcessingSets = std::make_unique<RSPProcessingSets>(&device);
    rig->rspWorldSets = std::make_unique<RSPWorldSets>(&device);
    // Each pass gets just one of the two descriptor set groups: this one the processing sets, the
    // next one the world sets.
    rig->vertexProcessing = std::make_unique<VertexProcessingPass>(rig->rspProcessingSets.get(), nullptr);
    rig->secondVertexProcessing = std::make_unique<VertexProcessingPass>(nullptr, rig->rspWorldSets.get());
    return rig;
}

// Every recording waits for its own work, so nothing is in flight here.
PresentationRig::~PresentationRig() { renderer.reset(); }

// Ownership stays with the rig, so it must outlive the queue's use of these pointers.
void PresentationRig::attach(WorkloadQueue& queue) {
    queue.renderWorker = worker.get();
    queue.textureParameterUploader = textureParameterUploader.get();
    queue.firstUploader = drawDataUploader.get();
    queue.secondUploader = matrixUploader.get();
    queue.sharedRenderState = &shared;
    queue.rasterShaderCache = &rasterShaderCache;
    queue.textureCache = &textureCache;
    queue.shaderLibrary = library.get();
    queue.ubershadersOnly = 1;
    queue.framebufferRenderer = renderer.get();
    queue.framebufferStorageCache = storageCache.get();
    for (std::size_t i = 0; i < transformUploaders.size(); ++i) {
        queue.transformUploadSlots[i].uploader = transformUploaders[i].get();
    }
    queue.vertexProcessing = vertexProcessing.get();
    queue.secondVertexProcessing = secondVertexProcessing.get();
}

// Stream ranges are updated before the GPU buffers grow, and the buffers grow before anything is
// copied into them. Both uploaders are waited for before the streams are marked as uploaded.
void PresentationRig::uploadRecorded(Workload& workload) {
    workload.updateStreamRanges();
    workload.growGPUBuffers(*worker);
    workload.uploadDrawData(*worker, *drawDataUploader, false);
    matrixUploader->submit(*worker, workload.matrixUploads());
    drawDataUploader->wait();
    matrixUploader->wait();
    workload.markStreamsUploaded();
}

std::vector<std::uint8_t> PresentationRig::readTarget(RenderTarget& target) {
    // An empty target or one in another format gives an empty vector, since the read below assumes
    // four bytes a texel.
    if (target.isEmpty() || target.format != rhi::RenderFormat::R8G8B8A8_UNORM) return {};
    return readTextureRGBA8(*device, *worker, target.getResolvedTexture(), target.width, target.height);
}

}  // namespace Kiln
