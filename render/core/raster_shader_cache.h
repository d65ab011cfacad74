#pragma once
// The raster pipelines draws are recorded with: the uber set that serves every draw at once, and
// the pipelines specialised per draw description that compile workers add as they finish. The
// pipelines are owned by whoever creates them; the cache only hands them out.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/hashing.h"
#include "render/rhi/rhi.h"

namespace Kiln {

inline constexpr const char* rasterPipelinesUnavailable =
    "raster pipeline unavailable: the uber raster pipelines are not built";
/// A draw is recorded with a raster pipeline or not at all: without one (no uber set installed, as
/// in a renderer built without the raster shaders) this throws std::runtime_error naming the gap.
rhi::RenderPipeline* requireRasterPipeline(rhi::RenderPipeline* pipeline);

struct UberRasterPipelines {
    rhi::RenderPipelineLayout* layout = nullptr;
    /// Number depth test + 2 x depth write + 4 x coverage wrap-or-save.
    std::array<rhi::RenderPipeline*, 8> pipelines{};
    rhi::RenderPipeline* noiseFirstPass = nullptr;
    rhi::RenderPipeline* noiseSecondPass = nullptr;
    rhi::RenderPipeline* noiseSinglePass = nullptr;
    std::vector<std::thread> creationThreads;
    bool created = false;

    rhi::RenderPipeline* select(bool depthTest, bool depthWrite, bool coverageWrapOrSave) const {
        return pipelines[static_cast<std::size_t>(depthTest) + 2 * static_cast<std::size_t>(depthWrite) +
                         4 * static_cast<std::size_t>(coverageWrapOrSave)];
    }
    /// Joins the creation threads the first time.
    void waitForCreation();
    /// Whether the layout and every pipeline are there.
    bool installed() const;
};

class RasterShaderCache {
public:
    ~RasterShaderCache();

    static std::uint64_t hashOf(const DrawRenderParams& params) {
        return xxh3Hash(&params, sizeof(DrawRenderParams));
    }
    /// Null while no specialised pipeline exists for the description.
    rhi::RenderPipeline* findSpecialized(const DrawRenderParams& params);
    /// Queues the description's compilation once, ahead of the older requests.
    void request(const DrawRenderParams& params);
    UberRasterPipelines& uberPipelines() { return m_uber; }

    /// A compile worker's result.
    void addSpecialized(const DrawRenderParams& params, rhi::RenderPipeline* pipeline);
    /// The oldest-first end of the queue is the back; false when it is empty.
    bool takeCompileRequest(DrawRenderParams& out);

    std::mutex compileQueueMutex;
    std::condition_variable compileQueueChanged;

private:
    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, rhi::RenderPipeline*, FnvHash> m_specialized;
    std::unordered_set<std::uint64_t, FnvHash> m_requested;
    std::deque<DrawRenderParams> m_compileQueue;  // guarded by compileQueueMutex
    UberRasterPipelines m_uber;
};

}  // namespace Kiln
