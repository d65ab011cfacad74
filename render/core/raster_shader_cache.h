#pragma once
// The raster pipelines draws are recorded with. The eight uber pipelines read a draw's whole
// combiner and other-mode state at run time, so they draw anything; pipelines specialised per
// draw description are built in the background by the "Kiln Shader" workers, and a draw whose
// specialised pipeline is not ready yet takes the uber pipeline of its three switches. On the
// SPIR-V path the workers fix a description's words into the specialisable modules themselves
// (SpirvSpecializer), so the driver gets modules with the description's state folded away.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/core/draw_data.h"
#include "render/resources/spirv_specializer.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class PipelineLayoutBuilder;
class ShaderLibrary;

/// A draw's shader description: the five words ccL, ccH, omL, omH and flags, as the core's
/// 20-byte render parameters hold them.
using RasterDescription = DrawRenderParams;

inline constexpr const char* rasterPipelinesUnavailable =
    "raster pipeline unavailable: the uber raster pipelines are not built";
/// A draw is recorded with a raster pipeline or not at all: without one (no uber pipelines, as
/// with a shader format that has none) this throws std::runtime_error naming the gap.
rhi::RenderPipeline* requireRasterPipeline(rhi::RenderPipeline* pipeline);

/// The XXH3-64 hash (seed 0) of the description's 20 bytes; both cache tables are keyed by it.
std::uint64_t hashRasterDescription(const RasterDescription& description);

/// Interpolant components the specialised raster stages pass: four locations of their own and the
/// 26 words of four of a draw's records (`drawWordCount` of the raster shaders).
inline constexpr std::uint32_t specialisedRasterInterstageComponents = 30 * 4;
/// Whether a device takes the specialised raster pipelines; the uber ones need 16 components.
bool specialisedRasterFormsFit(const rhi::RenderDeviceCapabilities& capabilities);

/// The fixed-function switches a description's pipeline is built with.
struct RasterPipelineSwitches {
    bool dualSourceBlend = false;
    bool cullFront = false;
    bool depthClipDisabled = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool alphaAccumulate = false;
    bool usesHDR = false;

    bool operator==(const RasterPipelineSwitches&) const = default;
};
RasterPipelineSwitches rasterPipelineSwitches(const RasterDescription& description);
/// The three switches that pick a description's uber pipeline.
bool rasterDepthTest(std::uint32_t otherModeLow, std::uint32_t otherModeHigh);
bool rasterDepthWrite(std::uint32_t otherModeLow, std::uint32_t otherModeHigh);
bool rasterAlphaAccumulate(std::uint32_t otherModeLow);

struct RasterPipelineOptions {
    rhi::RenderDevice* device = nullptr;
    const rhi::RenderPipelineLayout* pipelineLayout = nullptr;
    const rhi::RenderShader* vertexShader = nullptr;
    const rhi::RenderShader* pixelShader = nullptr;
    RasterPipelineSwitches switches;
    std::vector<rhi::RenderSpecConstant> specConstants;  // the array length, and a description's words
    rhi::RenderMultisampling multisampling;
};

/// The graphics-pipeline description of the options (pointers into `options` and static data).
rhi::RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineOptions& options);
std::unique_ptr<rhi::RenderPipeline> createRasterPipeline(const RasterPipelineOptions& options);
/// Adds the raster layout's four sets to an open builder: the draw set, the two texture-array sets
/// and the framebuffer set.
void addRasterDescriptorSets(PipelineLayoutBuilder& builder, rhi::RenderDevice& device,
                             const ShaderLibrary& shaderLibrary);
/// The layout every uber and specialised raster pipeline shares: the 32-byte `RasterParams` push
/// block and the raster layout's sets.
std::unique_ptr<rhi::RenderPipelineLayout> createRasterPipelineLayout(rhi::RenderDevice& device,
                                                                      const ShaderLibrary& shaderLibrary);

/// The raster shaders declare both texture arrays with the length of specialisation constant 5,
/// which every raster pipeline sets to the layout's declared count.
inline constexpr std::uint32_t textureArraySizeConstant = 5;
std::vector<rhi::RenderSpecConstant> rasterArraySizeConstants(const rhi::RenderDevice& device);

/// The uber job numbers each of min(threads, 8) creation threads makes, in order: job j goes to
/// thread j mod n.
std::vector<std::vector<std::uint32_t>> dealUberJobs(std::int32_t threadCount);

/// Which of the embedded shaders a build uses.
struct RasterShaderChoice {
    const void* vertexShader = nullptr;
    std::uint64_t vertexShaderSize = 0;
    const void* pixelShader = nullptr;
    std::uint64_t pixelShaderSize = 0;
};
/// The uber shaders of a format for a sample count; empty for a format without them.
RasterShaderChoice uberRasterShaders(rhi::RenderShaderFormat format, std::uint32_t sampleCount);

/// The six specialisable SPIR-V raster modules, parsed once per cache: the vertex modules without
/// and with the flat colour, then the smooth and the flat pixel modules, each with a single-sample
/// and a multisampled background depth.
struct SpirvRasterModules {
    enum Index : std::uint32_t { smoothVertex, flatVertex, smoothPixel, smoothPixelMS, flatPixel, flatPixelMS, count };
    /// The module of a description's flags (bit 3: smooth shade only) and sample count.
    static Index vertexIndex(std::uint32_t flags);
    static Index pixelIndex(std::uint32_t flags, std::uint32_t sampleCount);

    struct Source {
        const std::uint32_t* words = nullptr;
        std::uint64_t size = 0;  // bytes
        const char* name = "";
    };
    /// The module the build embeds.
    static Source embedded(Index index);

    SpirvRasterModules();
    /// Parses every source; a module the specialiser refuses is left to the driver's
    /// specialisation, with one line on standard error saying why.
    void parse();

    std::array<Source, count> sources;  // the embedded modules unless a test replaced one
    std::array<SpirvSpecializer, count> modules;
    std::array<bool, count> usable{};  // parsed: specialised by the specialiser
};

/// The specialisable SPIR-V shaders of a description's flags (bit 3: smooth shade only) and
/// sample count.
RasterShaderChoice specializableRasterShaders(std::uint32_t flags, std::uint32_t sampleCount);

/// The pipeline specialisation constants of a description whose modules the driver specialises:
/// the texture arrays' length, then the five words as constants 0 to 4 (omL, omH, ccL, ccH, flags).
std::vector<rhi::RenderSpecConstant> rasterDescriptionConstants(const RasterDescription& description,
                                                                const rhi::RenderDevice& device);
/// The five words as the specialiser takes them, SpecIds 0 to 4.
void rasterSpecConstants(const RasterDescription& description, std::vector<SpecConstant>& constants);

class UberRasterPipelines {
public:
    /// Starts the creation threads and returns without waiting for them; a shader format without
    /// uber shaders leaves every pipeline empty and starts no thread.
    UberRasterPipelines(rhi::RenderDevice* device, rhi::RenderShaderFormat format,
                        const rhi::RenderMultisampling& multisampling, const ShaderLibrary& shaderLibrary,
                        std::int32_t threadCount);
    ~UberRasterPipelines();
    UberRasterPipelines(const UberRasterPipelines&) = delete;
    UberRasterPipelines& operator=(const UberRasterPipelines&) = delete;

    /// Returns when all eight pipelines exist; the first call joins the threads and releases the
    /// uber shaders. Called by the one thread that records draws, or while none records.
    void waitForCreation();
    /// Element depthTest + 2 x depthWrite + 4 x alphaAccumulate; no lock, no wait: valid once
    /// `waitForCreation` has returned.
    rhi::RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool alphaAccumulate) const {
        return pipelines[static_cast<std::size_t>(depthTest) + 2 * static_cast<std::size_t>(depthWrite) +
                         4 * static_cast<std::size_t>(alphaAccumulate)]
            .get();
    }
    bool isCreated() const { return created; }
    /// The number of creation threads started (0 once joined).
    std::size_t creationThreadCount() const { return creationThreads.size(); }
    bool holdsUberShaders() const { return vertexShader != nullptr || pixelShader != nullptr; }

    std::array<std::unique_ptr<rhi::RenderPipeline>, 8> pipelines;
    std::unique_ptr<rhi::RenderPipeline> ditherNoiseAdd;
    std::unique_ptr<rhi::RenderPipeline> ditherNoiseSubtract;
    std::unique_ptr<rhi::RenderPipeline> ditherNoiseSubtractNegated;
    std::unique_ptr<rhi::RenderPipelineLayout> pipelineLayout;

protected:
    /// Pipelines made elsewhere (the tests' stand-ins), complete at once.
    UberRasterPipelines() { created = true; }

private:
    void createJobs(std::uint32_t thread);

    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCreated;
    // Set once pipeline 0 was made, even when the device gave none: the other threads must not
    // wait for a pipeline that never comes.
    bool firstPipelineDone = false;
    bool created = false;
    std::vector<std::vector<RasterPipelineOptions>> jobLists;
    std::vector<std::thread> creationThreads;
    std::unique_ptr<rhi::RenderShader> vertexShader;
    std::unique_ptr<rhi::RenderShader> pixelShader;
};

/// One specialised pipeline and the description it was built for.
class RasterShader {
public:
    /// Builds the description's pipeline from the specialisable shaders of its flags and sample
    /// count: each module that `modules` holds as usable is specialised with the five words, the
    /// others (all of them without `modules`) get the words as pipeline constants. Only the texture
    /// arrays' length is always a pipeline constant. Throws std::runtime_error when a module cannot
    /// be specialised and for a format without that path in this build.
    RasterShader(rhi::RenderDevice* device, const RasterDescription& description,
                 const rhi::RenderPipelineLayout* pipelineLayout, rhi::RenderShaderFormat format,
                 const rhi::RenderMultisampling& multisampling, const SpirvRasterModules* modules = nullptr);
    /// A pipeline made elsewhere, for the description.
    RasterShader(const RasterDescription& description, std::unique_ptr<rhi::RenderPipeline> pipeline);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    RasterDescription description{};
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<rhi::RenderPipeline> pipeline;
    std::uint32_t specializedStages = 0;  // of the two, those the SPIR-V specialiser built
};

inline constexpr const char* rasterSpecializationUnavailable =
    "raster shader specialisation unavailable: this build has no DXIL raster shader path";
inline constexpr const char* rasterSpecializationFailed = "raster shader specialisation failed: ";

class RasterShaderCache {
public:
    /// Starts `workerCount` "Kiln Shader" workers at idle priority, waiting on an empty queue.
    RasterShaderCache(std::uint32_t workerCount, std::int32_t uberThreadCount);
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    /// (Re)builds the uber pipelines, and at the first SPIR-V set-up parses the specialisable
    /// modules; from the application's thread while no workload records and no worker builds.
    void setup(rhi::RenderDevice* device, rhi::RenderShaderFormat format, const ShaderLibrary& shaderLibrary,
               const rhi::RenderMultisampling& multisampling);
    /// Queues the description for specialisation unless it was queued since the last `reset`, or
    /// the set-up's device cannot take the specialised forms.
    void submit(const RasterDescription& description);
    /// The finished specialised shader of the description, or null.
    RasterShader* getGPUShader(const RasterDescription& description);
    std::uint32_t shaderCount();
    /// The descriptions submitted since the last `reset`.
    std::size_t submittedCount();
    /// Drops every queued description and returns when no worker is busy.
    void discardQueue();
    /// Returns once the queue is empty and no worker is busy: every submitted description is
    /// specialised or was refused.
    void waitUntilIdle();
    /// Destroys every specialised shader and forgets every submitted description.
    void reset();
    /// Null before the first `setup`.
    UberRasterPipelines* getUberPipelines() { return uberPipelines.get(); }
    /// Waits for the uber pipelines' creation; whether the layout and all eleven pipelines exist.
    bool uberPipelinesComplete();

    /// Puts pipelines made elsewhere in place of the uber pipelines (the tests' stand-ins).
    void replaceUberPipelines(std::unique_ptr<UberRasterPipelines> pipelines);
    /// Stores a finished shader under its description, as a worker does.
    void storeShader(std::unique_ptr<RasterShader> shader);
    /// A `RasterShader` of the cache's device, layout, format, multisampling and modules: what the
    /// workers build by default.
    std::unique_ptr<RasterShader> buildShader(const RasterDescription& description);
    /// What the workers build a description's shader with instead. Set before the first `submit`.
    using ShaderBuilder = std::function<std::unique_ptr<RasterShader>(const RasterDescription&)>;
    void setShaderBuilder(ShaderBuilder builder) { shaderBuilder = std::move(builder); }
    /// Null before the first SPIR-V set-up.
    const SpirvRasterModules* spirvModules() const { return spirvRasterModules.get(); }
    /// Modules parsed elsewhere (the tests'), in place of those the first SPIR-V set-up parses.
    void replaceSpirvModules(std::unique_ptr<SpirvRasterModules> modules) { spirvRasterModules = std::move(modules); }
    /// The number of descriptions waiting for a worker.
    std::size_t queuedCount();

private:
    struct ShaderWorker {
        RasterShaderCache* cache = nullptr;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> running{false};
    };
    void workerLoop(ShaderWorker& worker);

    rhi::RenderDevice* device = nullptr;
    std::atomic<bool> specialising{true};  // the device takes the specialised forms
    std::unique_ptr<UberRasterPipelines> uberPipelines;
    std::mutex submittedMutex;
    std::deque<RasterDescription> queue;
    std::mutex queueMutex;
    std::int32_t activeWorkers = 0;
    std::condition_variable queueChanged;
    std::condition_variable workerIdle;  // a worker went back to waiting
    std::unordered_map<std::uint64_t, bool> submitted;
    std::unordered_map<std::uint64_t, std::unique_ptr<RasterShader>> shaders;
    std::mutex shadersMutex;
    std::vector<std::unique_ptr<ShaderWorker>> workers;
    std::uint32_t workerCount = 0;
    std::int32_t uberThreadCount = 0;
    rhi::RenderShaderFormat shaderFormat = rhi::RenderShaderFormat::UNKNOWN;
    rhi::RenderMultisampling multisampling;
    std::unique_ptr<SpirvRasterModules> spirvRasterModules;  // read by the workers without a lock
    std::atomic<bool> failureLogged{false};
    ShaderBuilder shaderBuilder;
};

}  // namespace Kiln
