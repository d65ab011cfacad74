#include "render/core/raster_shader_cache.h"

#include <algorithm>
#include <stdexcept>

namespace Kiln {

rhi::RenderPipeline* requireRasterPipeline(rhi::RenderPipeline* pipeline) {
    if (pipeline == nullptr) {
        throw std::runtime_error(rasterPipelinesUnavailable);
    }
    return pipeline;
}

void UberRasterPipelines::waitForCreation() {
    if (created) return;
    for (std::thread& thread : creationThreads) {
        if (thread.joinable()) thread.join();
    }
    creationThreads.clear();
    created = true;
}

bool UberRasterPipelines::installed() const {
    const auto present = [](const rhi::RenderPipeline* pipeline) { return pipeline != nullptr; };
    return layout != nullptr && std::all_of(pipelines.begin(), pipelines.end(), present) && present(noiseFirstPass) &&
           present(noiseSecondPass) && present(noiseSinglePass);
}

RasterShaderCache::~RasterShaderCache() { m_uber.waitForCreation(); }

rhi::RenderPipeline* RasterShaderCache::findSpecialized(const DrawRenderParams& params) {
    const std::uint64_t hash = hashOf(params);
    std::lock_guard lock(m_mutex);
    auto found = m_specialized.find(hash);
    return found == m_specialized.end() ? nullptr : found->second;
}

void RasterShaderCache::request(const DrawRenderParams& params) {
    const std::uint64_t hash = hashOf(params);
    {
        std::lock_guard lock(m_mutex);
        if (!m_requested.insert(hash).second) return;
    }
    {
        std::lock_guard lock(compileQueueMutex);
        m_compileQueue.push_front(params);
    }
    compileQueueChanged.notify_all();
}

void RasterShaderCache::addSpecialized(const DrawRenderParams& params, rhi::RenderPipeline* pipeline) {
    std::lock_guard lock(m_mutex);
    m_specialized[hashOf(params)] = pipeline;
}

bool RasterShaderCache::takeCompileRequest(DrawRenderParams& out) {
    std::lock_guard lock(compileQueueMutex);
    if (m_compileQueue.empty()) return false;
    out = m_compileQueue.front();
    m_compileQueue.pop_front();
    return true;
}

}  // namespace Kiln
