/*
 * Builds the graphics pipelines for raster draws and hands them out by draw description. Setting
 * up the cache starts threads that create eight general "uber" pipelines, differing in depth test,
 * depth write and alpha accumulation, and makes three noise pipelines over the same layout.
 * Submitted descriptions are filtered by hash, queued and taken by worker threads, which build a
 * pipeline specialised for one description and store it under that hash for later lookups. The
 * specialised pipelines borrow the uber set's layout, so that set has to exist before they are
 * built and has to outlive them. Separate mutexes guard the queue, the submitted hashes and the
 * finished shaders.
 */
#include "render/core/raster_shader_cache.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "render/core/descriptor_sets.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/render_target.h"
#include "render/core/shader_library.h"
#include "render/core/thread_utilities.h"
#include "render/resources/shader_description.h"
#include "shaders/ditherNoiseAddPS.h"
#include "shaders/ditherNoiseSubtractNegatedPS.h"
#include "shaders/ditherNoiseSubtractPS.h"
#include "shaders/rasterSpecFlatMSPS.h"
#include "shaders/rasterSpecFlatPS.h"
#include "shaders/rasterSpecFlatVS.h"
#include "shaders/rasterSpecMSPS.h"
#include "shaders/rasterSpecPS.h"
#include "shaders/rasterSpecVS.h"
#include "shaders/rasterUberMSPS.h"
#include "shaders/rasterUberPS.h"
#include "shaders/rasterUberVS.h"

namespace Kiln {

namespace {

// Cycle types as they stand in bits 20 and 21 of the mode's high word.
constexpr std::uint32_t copyCycleType = 2;
constexpr std::uint32_t fillCycleType = 3;
// As a blend factor this selection contributes nothing, so a memory input paired with it does not
// count as a read.
constexpr std::uint32_t zeroSelection = 3;
constexpr std::uint32_t memorySelection = 1;

// Extracts count bits starting at first; bits(0x00300000, 20, 2) is 3. Count must stay below 32,
// since shifting a 32-bit one by 32 is undefined.
std::uint32_t bits(std::uint32_t word, std::uint32_t first, std::uint32_t count) {
    return (word >> first) & ((1u << count) - 1);
}

std::uint32_t otherModeLowOf(const RasterDescription& d) { return static_cast<std::uint32_t>(d.otherMode); }
std::uint32_t otherModeHighOf(const RasterDescription& d) { return static_cast<std::uint32_t>(d.otherMode >> 32); }

// Three separate vertex streams. Each stride is the size of its one element: four floats, two
// floats, four floats.
const rhi::RenderInputSlot rasterInputSlots[3] = {
    {0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
};
const rhi::RenderInputElement rasterInputElements[3] = {
    {"POSITION", 0, 0, rhi::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, rhi::RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, rhi::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

// The description stores pointers to the arrays above, which is why they live at file scope and
// not on the stack.
void setRasterVertexInput(rhi::RenderGraphicsPipelineDesc& desc) {
    desc.inputSlots = rasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = rasterInputElements;
    desc.inputElementsCount = 3;
}

}  // namespace

// Turns a missing pipeline into an exception at the point of choice, so that a null pointer does
// not travel on into the recorded draws.
rhi::RenderPipeline* requireRasterPipeline(rhi::RenderPipeline* pipeline) {
    if (pipeline == nullptr) {
        throw std::runtime_error(rasterPipelinesUnavailable);
    }
    return pipeline;
}

// Splits the two 64-bit words into halves, low before high. Both the hash and the specialisation
// constants are derived from this form, so they cannot disagree about what a description contains.
ShaderDescription shaderDescriptionOf(const RasterDescription& d) {
    return {static_cast<std::uint32_t>(d.combine), static_cast<std::uint32_t>(d.combine >> 32), otherModeLowOf(d),
            otherModeHighOf(d), d.drawStatusFlags};
}

// The submitted set and the shader map use this value as their whole key. Whatever must tell two
// pipelines apart therefore has to be part of shaderDescriptionOf.
std::uint64_t hashRasterDescription(const RasterDescription& description) {
    return hashShaderDescription(shaderDescriptionOf(description));
}

// Needs bit 4, any value but 3 in bits 10 and 11, and a cycle type other than copy. For example, a
// low word of 0x30 tests depth, while 0xC30 does not, although it still writes depth.
bool rasterDepthTest(std::uint32_t otherModeLow, std::uint32_t otherModeHigh) {
    return bits(otherModeHigh, 20, 2) != copyCycleType && (otherModeLow & 0x10) != 0 &&
           bits(otherModeLow, 10, 2) != 3;
}

// Independent of the depth test: a draw may write depth without comparing it, which
// rasterPipelineDesc handles with an always-passing comparison.
bool rasterDepthWrite(std::uint32_t otherModeLow, std::uint32_t otherModeHigh) {
    return bits(otherModeHigh, 20, 2) != copyCycleType && (otherModeLow & 0x20) != 0;
}

// True for the values 1 and 3 of bits 8 and 9, which amounts to bit 8 being set.
bool rasterAlphaAccumulate(std::uint32_t otherModeLow) {
    const std::uint32_t coverage = bits(otherModeLow, 8, 2);
    return coverage == 1 || coverage == 3;
}

// Derives the fixed pipeline state from a description. The main question is whether the blend
// reads the framebuffer, as that decides on dual-source blending; the rest are single bits or the
// depth helpers above.
RasterPipelineSwitches rasterPipelineSwitches(const RasterDescription& description) {
    const std::uint32_t L = otherModeLowOf(description);
    const std::uint32_t H = otherModeHighOf(description);
    const std::uint32_t flags = description.drawStatusFlags;
    const std::uint32_t cycle = bits(H, 20, 2);
    // The first blend step's selectors take the upper pair of bits in each nibble and the second
    // step's the lower pair, so each is two bits below its counterpart.
    const std::uint32_t p1 = bits(L, 30, 2), a1 = bits(L, 26, 2), m1 = bits(L, 22, 2), b1 = bits(L, 18, 2);
    const std::uint32_t p2 = bits(L, 28, 2), a2 = bits(L, 24, 2), m2 = bits(L, 20, 2), b2 = bits(L, 16, 2);
    const bool forced = (L & (1u << 14)) != 0;
    // Memory can enter through either input of the first step, and counts only if the factor
    // beside it is not zero.
    const bool firstReadsMemory =
        (p1 == memorySelection && a1 != zeroSelection) || (m1 == memorySelection && b1 != zeroSelection);

    RasterPipelineSwitches s;
    if (cycle == copyCycleType || cycle == fillCycleType) {
        s.dualSourceBlend = false;
    } else if (cycle == 1) {
        // In the two-step cycle a memory read in the first step reaches the output through the
        // second, so both are examined.
        s.dualSourceBlend = forced ? (p2 == memorySelection && a2 != zeroSelection) ||
                                         (m2 == memorySelection && b2 != zeroSelection) || firstReadsMemory
                                   : p2 == memorySelection || firstReadsMemory;
    } else {
        // Example with a low word of 0x4C000000: p1 is memory and a1 is the zero factor. Without
        // bit 14 only p1 is looked at, so blending is on; with it, 0x4C004000, the zero factor
        // rules the read out and blending is off.
        s.dualSourceBlend = forced ? firstReadsMemory : p1 == memorySelection;
    }
    s.cullFront = cycle != copyCycleType && (flags & (1u << 2)) != 0;
    s.depthClipDisabled = (flags & (1u << 1)) != 0;
    s.depthTest = rasterDepthTest(L, H);
    s.depthWrite = rasterDepthWrite(L, H);
    s.alphaAccumulate = rasterAlphaAccumulate(L);
    s.usesHDR = (flags & (1u << 29)) != 0;
    return s;
}

// Translates the options into a pipeline description. The result borrows the shaders, the layout
// and the constants' storage from the options, so it has to be used while they are still alive.
rhi::RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineOptions& o) {
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = o.pipelineLayout;
    desc.vertexShader = o.vertexShader;
    desc.pixelShader = o.pixelShader;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorTargetFormat(o.switches.usesHDR);
    rhi::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend = opaqueBlend;
    // The blend factor is the alpha of the pixel shader's second output: colour becomes source x a
    // + destination x (1 - a).
    if (o.switches.dualSourceBlend) {
        blend.blendEnabled = true;
        blend.srcBlend = rhi::RenderBlend::SRC1_ALPHA;
        blend.dstBlend = rhi::RenderBlend::INV_SRC1_ALPHA;
    }
    // Comes after the dual-source settings and changes just the destination alpha factor, so the
    // colour factors chosen before stay in force.
    if (o.switches.alphaAccumulate) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = rhi::RenderBlend::ONE;
    }
    desc.cullMode = o.switches.cullFront ? rhi::RenderCullMode::FRONT : rhi::RenderCullMode::NONE;
    desc.depthClipEnabled = !o.switches.depthClipDisabled;
    // Depth writes need the depth stage switched on even when nothing is compared. A write without
    // a test therefore enables it with ALWAYS, which lets every fragment through.
    desc.depthEnabled = o.switches.depthTest || o.switches.depthWrite;
    desc.depthFunction = o.switches.depthTest ? rhi::RenderComparisonFunction::LESS : rhi::RenderComparisonFunction::ALWAYS;
    desc.depthWriteEnabled = o.switches.depthWrite;
    desc.depthTargetFormat = rhi::RenderFormat::D32_FLOAT;
    desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    setRasterVertexInput(desc);
    desc.specConstants = o.specConstants.empty() ? nullptr : o.specConstants.data();
    desc.specConstantsCount = static_cast<std::uint32_t>(o.specConstants.size());
    desc.multisampling = o.multisampling;
    return desc;
}

std::unique_ptr<rhi::RenderPipeline> createRasterPipeline(const RasterPipelineOptions& options) {
    return options.device->createGraphicsPipeline(rasterPipelineDesc(options));
}

// Adds the sets in the order draw, textures, TMEM, constant. A layout numbers its sets by
// position, so reordering these calls would bind shaders to the wrong resources.
void addRasterDescriptorSets(PipelineLayoutBuilder& builder, rhi::RenderDevice& device,
                             const ShaderLibrary& shaderLibrary) {
    // Both arrays get the same length, and rasterArraySizeConstants passes that very number to the
    // shaders. Layout and shader have to agree on it.
    const std::uint32_t declared = rasterTextureArrayDeclared(device);
    builder.addDescriptorSet(RasterDrawDescriptorSet(shaderLibrary.linearSamplers, shaderLibrary.nearestSamplers,
                                                     device.getCapabilities().raytracing));
    builder.addDescriptorSet(TextureArrayDescriptorSet(nullptr, 1, declared));  // gTextures
    builder.addDescriptorSet(TextureArrayDescriptorSet(nullptr, 1, declared));  // gTMEM
    builder.addDescriptorSet(ConstantTwoTextureDescriptorSet());
}

// Creates the one layout shared by the uber, noise and specialised pipelines. Its 32 bytes of push
// constants are visible to both the vertex and the pixel stage.
std::unique_ptr<rhi::RenderPipelineLayout> createRasterPipelineLayout(rhi::RenderDevice& device,
                                                                      const ShaderLibrary& shaderLibrary) {
    using Stage = rhi::RenderShaderStageFlag::Bits;
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 32, Stage::VERTEX | Stage::PIXEL);
    addRasterDescriptorSets(builder, device, shaderLibrary);
    builder.end();
    return builder.create(device);
}

std::vector<rhi::RenderSpecConstant> rasterArraySizeConstants(const rhi::RenderDevice& device) {
    return {{textureArraySizeConstant, rasterTextureArrayDeclared(device)}};
}

// Deals the eight pipeline numbers round-robin: three threads get {0, 3, 6}, {1, 4, 7} and {2, 5}.
// Number 0 is thus at the head of the first list whatever the thread count, and createJobs depends
// on that to avoid waiting forever.
std::vector<std::vector<std::uint32_t>> dealUberJobs(std::int32_t threadCount) {
    // The lower bound prevents a modulo by zero, and the upper one keeps any list from being
    // empty.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(threadCount, 1, 8));
    std::vector<std::vector<std::uint32_t>> lists(n);
    for (std::uint32_t j = 0; j < 8; j++) lists[j % n].push_back(j);
    return lists;
}

// Returns null pointers for any format but SPIR-V, which the uber constructor takes as the sign to
// build nothing. Multisampling changes the pixel shader only.
RasterShaderChoice uberRasterShaders(rhi::RenderShaderFormat format, std::uint32_t sampleCount) {
    namespace S = zvk::shaders;
    // Both back ends read the one embedded form this build makes; Direct3D 12 is not built here.
    if (format != rhi::RenderShaderFormat::SPIRV) return {};
    const bool multisampled = sampleCount > 1;
    return {S::rasterUberVS, S::rasterUberVSSize, multisampled ? S::rasterUberMSPS : S::rasterUberPS,
            multisampled ? S::rasterUberMSPSSize : S::rasterUberPSSize};
}

namespace {

// Vertex and pixel choice both go through this bit, so the smooth or flat forms of the two stages
// always match.
bool smoothShadeOnly(std::uint32_t flags) { return (flags & (1u << 3)) != 0; }

}  // namespace

SpirvRasterModules::Source SpirvRasterModules::embedded(Index index) {
    namespace S = zvk::shaders;
    // Indexed directly by Index, so the rows have to stay in the order of that enumeration.
    static const Source modules[count] = {
        {S::rasterSpecVS, S::rasterSpecVSSize, "rasterSpecVS"},
        {S::rasterSpecFlatVS, S::rasterSpecFlatVSSize, "rasterSpecFlatVS"},
        {S::rasterSpecPS, S::rasterSpecPSSize, "rasterSpecPS"},
        {S::rasterSpecMSPS, S::rasterSpecMSPSSize, "rasterSpecMSPS"},
        {S::rasterSpecFlatPS, S::rasterSpecFlatPSSize, "rasterSpecFlatPS"},
        {S::rasterSpecFlatMSPS, S::rasterSpecFlatMSPSSize, "rasterSpecFlatMSPS"},
    };
    return modules[index];
}

SpirvRasterModules::SpirvRasterModules() {
    for (std::uint32_t i = 0; i < count; i++) sources[i] = embedded(static_cast<Index>(i));
}

SpirvRasterModules::Index SpirvRasterModules::vertexIndex(std::uint32_t flags) {
    return smoothShadeOnly(flags) ? smoothVertex : flatVertex;
}

SpirvRasterModules::Index SpirvRasterModules::pixelIndex(std::uint32_t flags, std::uint32_t sampleCount) {
    const bool multisampled = sampleCount >= 2;
    if (smoothShadeOnly(flags)) return multisampled ? smoothPixelMS : smoothPixel;
    return multisampled ? flatPixelMS : flatPixel;
}

// Parses each embedded module once. A failure is not fatal: the module is marked unusable, and
// RasterShader then hands it to the driver unmodified together with the constants.
void SpirvRasterModules::parse() {
    for (std::uint32_t i = 0; i < count; i++) {
        std::string reason;
        usable[i] = modules[i].parse(sources[i].words, sources[i].size, &reason);
        if (!usable[i]) {
            // The message below ends its own line, so a trailing newline in the reason is dropped.
            if (!reason.empty() && reason.back() == '\n') reason.pop_back();
            std::fprintf(stderr, "raster shader module %s is left to the driver's specialisation: %s\n",
                         sources[i].name, reason.c_str());
        }
    }
}

RasterShaderChoice specializableRasterShaders(std::uint32_t flags, std::uint32_t sampleCount) {
    const SpirvRasterModules::Source vertex = SpirvRasterModules::embedded(SpirvRasterModules::vertexIndex(flags));
    const SpirvRasterModules::Source pixel =
        SpirvRasterModules::embedded(SpirvRasterModules::pixelIndex(flags, sampleCount));
    return {vertex.words, vertex.size, pixel.words, pixel.size};
}

// Returns while the eight uber pipelines may still be under construction on the threads;
// waitForCreation has to be called before they are relied upon. The layout and the noise pipelines
// are made on the calling thread and are ready on return.
UberRasterPipelines::UberRasterPipelines(rhi::RenderDevice* device, rhi::RenderShaderFormat format,
                                         const rhi::RenderMultisampling& multisampling,
                                         const ShaderLibrary& shaderLibrary, std::int32_t threadCount) {
    const RasterShaderChoice choice = uberRasterShaders(format, multisampling.sampleCount);
    // With no shaders for the format, the layout and all pipelines stay null. RasterShader refuses
    // a null layout, and uberPipelinesComplete reports false.
    if (choice.vertexShader == nullptr) return;
    vertexShader = device->createShader(choice.vertexShader, choice.vertexShaderSize, "VSMain", format);
    pixelShader = device->createShader(choice.pixelShader, choice.pixelShaderSize, "PSMain", format);
    pipelineLayout = createRasterPipelineLayout(*device, shaderLibrary);
    const std::vector<rhi::RenderSpecConstant> arraySize = rasterArraySizeConstants(*device);

    for (const std::vector<std::uint32_t>& jobs : dealUberJobs(threadCount)) {
        // All lists are completed before the first thread starts. The threads read jobLists
        // without a lock, so it must not grow or move while they run.
        std::vector<RasterPipelineOptions>& list = jobLists.emplace_back();
        for (const std::uint32_t j : jobs) {
            RasterPipelineOptions& o = list.emplace_back();
            o.device = device;
            o.pipelineLayout = pipelineLayout.get();
            o.vertexShader = vertexShader.get();
            o.pixelShader = pixelShader.get();
            // Blending, culling and depth clipping are the same in all eight; the bits of j give
            // the three switches that vary. For j = 3 that is depth test and depth write without
            // alpha accumulation.
            o.switches.dualSourceBlend = true;
            o.switches.cullFront = false;
            o.switches.depthClipDisabled = true;
            o.switches.depthTest = (j & 1) != 0;
            o.switches.depthWrite = (j & 2) != 0;
            o.switches.alphaAccumulate = (j & 4) != 0;
            o.switches.usesHDR = shaderLibrary.usesHDR;
            o.specConstants = arraySize;
            o.multisampling = multisampling;
        }
    }
    for (std::uint32_t k = 0; k < jobLists.size(); k++) {
        creationThreads.emplace_back([this, k] { createJobs(k); });
    }

    namespace S = zvk::shaders;
    struct Noise {
        const void* code;
        std::uint64_t size;
        rhi::RenderBlendOperation operation;
        std::unique_ptr<rhi::RenderPipeline>* target;
    };
    const Noise noises[3] = {
        {S::ditherNoiseAddPS, S::ditherNoiseAddPSSize, rhi::RenderBlendOperation::ADD, &ditherNoiseAdd},
        {S::ditherNoiseSubtractPS, S::ditherNoiseSubtractPSSize, rhi::RenderBlendOperation::REV_SUBTRACT,
         &ditherNoiseSubtract},
        {S::ditherNoiseSubtractNegatedPS, S::ditherNoiseSubtractNegatedPSSize, rhi::RenderBlendOperation::REV_SUBTRACT,
         &ditherNoiseSubtractNegated},
    };
    // Made here, beside the running threads, with the uber vertex shader and layout. Each noise
    // pixel shader lives for one round of the loop, as it is needed only while its pipeline is
    // created.
    for (const Noise& noise : noises) {
        const std::unique_ptr<rhi::RenderShader> shader = device->createShader(noise.code, noise.size, "PSMain", format);
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = pipelineLayout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = shader.get();
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorTargetFormat(shaderLibrary.usesHDR);
        // Colour is destination plus source for ADD and destination minus source for REV_SUBTRACT.
        // The alpha factors ZERO and ONE keep the destination's alpha as it was.
        desc.renderTargetBlend[0] = {true,
                                     rhi::RenderBlend::ONE,
                                     rhi::RenderBlend::ONE,
                                     noise.operation,
                                     rhi::RenderBlend::ZERO,
                                     rhi::RenderBlend::ONE,
                                     rhi::RenderBlendOperation::ADD,
                                     rhi::RenderColorWriteEnable::ALL};
        desc.cullMode = rhi::RenderCullMode::NONE;
        desc.depthEnabled = false;
        desc.depthWriteEnabled = false;
        // Depth is neither tested nor written, but the format still matches the one in
        // rasterPipelineDesc, so these pipelines fit the same targets as the draws.
        desc.depthTargetFormat = rhi::RenderFormat::D32_FLOAT;
        desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
        setRasterVertexInput(desc);
        // Just a pointer to the local vector, which lives until the constructor ends and so
        // outlasts the creation call.
        desc.specConstants = arraySize.data();
        desc.specConstantsCount = static_cast<std::uint32_t>(arraySize.size());
        desc.multisampling = multisampling;
        *noise.target = device->createGraphicsPipeline(desc);
    }
}

// Runs on each creation thread. All but the first hold back until pipeline 0 exists; thread 0
// cannot block, since it has that job at the front of its list.
void UberRasterPipelines::createJobs(std::uint32_t thread) {
    if (thread > 0) {
        std::unique_lock lock(firstPipelineMutex);
        // The predicate covers both a spurious wake-up and a notification sent before this thread
        // began to wait.
        firstPipelineCreated.wait(lock, [this] { return firstPipelineDone; });
    }
    for (const RasterPipelineOptions& job : jobLists[thread]) {
        // Recovers the pipeline number from the switches, the reverse of the constructor's bit
        // tests: test and write give 1 + 2 = 3. Change the two together.
        const std::size_t j = std::size_t{job.switches.depthTest} + 2 * std::size_t{job.switches.depthWrite} +
                              4 * std::size_t{job.switches.alphaAccumulate};
        if (j == 0) {
            {
                std::lock_guard lock(firstPipelineMutex);
                pipelines[0] = createRasterPipeline(job);
                // Set under the mutex, so a waiting thread sees either the finished pipeline 0 or
                // a false flag followed by the notification.
                firstPipelineDone = true;
            }
            firstPipelineCreated.notify_all();
        } else {
            // No lock is needed, because each number is dealt to one thread and each thread writes
            // only its own slots.
            pipelines[j] = createRasterPipeline(job);
        }
    }
}

// Joins the creation threads and then frees what only they needed; calling it again does nothing.
// The joins come first because the threads still read the job lists and shaders. The layout is
// kept for the specialised pipelines. There is no lock here, so two threads must not enter it at
// once.
void UberRasterPipelines::waitForCreation() {
    if (created) return;
    for (std::thread& thread : creationThreads) thread.join();
    creationThreads.clear();
    jobLists.clear();
    vertexShader.reset();
    pixelShader.reset();
    created = true;
}

UberRasterPipelines::~UberRasterPipelines() {
    // Destroying a joinable std::thread ends the program, and the threads write into this object,
    // so they are joined before anything is released.
    if (!created) waitForCreation();
    pipelineLayout.reset();
    ditherNoiseAdd.reset();
    ditherNoiseSubtract.reset();
    ditherNoiseSubtractNegated.reset();
    for (std::unique_ptr<rhi::RenderPipeline>& pipeline : pipelines) pipeline.reset();
}

// The full list for a driver that specialises by itself: the array length first, then one constant
// for each word of the description, numbered from 0.
std::vector<rhi::RenderSpecConstant> rasterDescriptionConstants(const RasterDescription& description,
                                                                const rhi::RenderDevice& device) {
    std::vector<rhi::RenderSpecConstant> constants = rasterArraySizeConstants(device);
    const ShaderDescription words = shaderDescriptionOf(description);
    for (std::uint32_t id = 0; id < rasterSpecConstantCount; id++)
        constants.push_back({id, rasterSpecConstantValue(words, id)});
    return constants;
}

// The same values in the form the module specialiser takes, without the array length. Resizing and
// reassigning the caller's vector lets it keep its memory from one description to the next.
void rasterSpecConstants(const RasterDescription& description, std::vector<SpecConstant>& constants) {
    const ShaderDescription words = shaderDescriptionOf(description);
    constants.resize(rasterSpecConstantCount);
    for (std::uint32_t id = 0; id < rasterSpecConstantCount; id++) {
        constants[id].specId = id;
        constants[id].values.assign(1, rasterSpecConstantValue(words, id));
    }
}

// Builds the pipeline for one description on the calling thread. Each stage is specialised in
// memory if its module was parsed, and otherwise passed to the driver unmodified. Any failure is
// thrown; in the cache's worker loop it is caught, and the draw stays on the uber pipelines.
RasterShader::RasterShader(rhi::RenderDevice* device_, const RasterDescription& description_,
                           const rhi::RenderPipelineLayout* pipelineLayout, rhi::RenderShaderFormat format,
                           const rhi::RenderMultisampling& multisampling, const SpirvRasterModules* modules)
    : description(description_), device(device_) {
    // The layout is null when there is no uber set or when the set was made for a format without
    // shaders.
    if (format != rhi::RenderShaderFormat::SPIRV || pipelineLayout == nullptr) {
        throw std::runtime_error(rasterSpecializationUnavailable);
    }
    // Kept per worker thread, so that the steady state allocates nothing.
    thread_local std::vector<SpecConstant> constants;
    thread_local std::array<std::vector<std::uint8_t>, 2> specialized;
    rasterSpecConstants(description, constants);
    const SpirvRasterModules::Index indices[2] = {
        SpirvRasterModules::vertexIndex(description.drawStatusFlags),
        SpirvRasterModules::pixelIndex(description.drawStatusFlags, multisampling.sampleCount)};
    const char* entryPoints[2] = {"VSMain", "PSMain"};
    std::array<std::unique_ptr<rhi::RenderShader>, 2> shaders;
    bool driverSpecializes = false;
    for (std::size_t stage = 0; stage < 2; stage++) {
        const SpirvRasterModules::Index index = indices[stage];
        const SpirvRasterModules::Source source =
            modules != nullptr ? modules->sources[index] : SpirvRasterModules::embedded(index);
        // One unparsed stage is enough to send the description's constants along with the
        // pipeline, since that stage still carries its unspecialised code.
        if (modules == nullptr || !modules->usable[index]) {
            driverSpecializes = true;
            shaders[stage] = device->createShader(source.words, source.size, entryPoints[stage], format);
            continue;
        }
        std::string reason;
        // Unlike a failed parse, a failure here does not fall back to the driver: it ends the
        // construction with the module's name and the reason.
        if (!SpirvSpecializer::specialize(modules->modules[index], constants.data(),
                                          static_cast<std::uint32_t>(constants.size()), specialized[stage], true,
                                          &reason)) {
            if (!reason.empty() && reason.back() == '\n') reason.pop_back();
            throw std::runtime_error(rasterSpecializationFailed + std::string(source.name) + ": " + reason);
        }
        shaders[stage] =
            device->createShader(specialized[stage].data(), specialized[stage].size(), entryPoints[stage], format);
        specializedStages++;
    }

    RasterPipelineOptions options;
    options.device = device;
    options.pipelineLayout = pipelineLayout;
    options.vertexShader = shaders[0].get();
    options.pixelShader = shaders[1].get();
    options.switches = rasterPipelineSwitches(description);
    // The texture arrays' length stays a pipeline constant: it is the layout's, not the description's.
    options.specConstants =
        driverSpecializes ? rasterDescriptionConstants(description, *device) : rasterArraySizeConstants(*device);
    options.multisampling = multisampling;
    pipeline = createRasterPipeline(options);
}

// Adopts a finished pipeline without a device. The description still matters, because storeShader
// derives the key from it.
RasterShader::RasterShader(const RasterDescription& description_, std::unique_ptr<rhi::RenderPipeline> pipeline_)
    : description(description_), pipeline(std::move(pipeline_)) {}

RasterShader::~RasterShader() { pipeline.reset(); }

// All workers count as active from the start, and each takes itself off on first reaching its
// wait. Without this, waitUntilIdle could report idle before the threads had even started.
RasterShaderCache::RasterShaderCache(std::uint32_t workerCount_, std::int32_t uberThreadCount_)
    : activeWorkers(static_cast<std::int32_t>(workerCount_)),
      workerCount(workerCount_),
      uberThreadCount(uberThreadCount_) {
    for (std::uint32_t i = 0; i < workerCount; i++) {
        auto& worker = workers.emplace_back(std::make_unique<ShaderWorker>());
        worker->cache = this;
        // Set before the thread starts, since workerLoop tests it first and would otherwise return
        // at once.
        worker->running = true;
        // The lambda keeps the address of the heap object. The reference into the vector would
        // dangle once a later emplace_back moved its elements.
        ShaderWorker* w = worker.get();
        worker->thread = std::make_unique<std::thread>([this, w] { workerLoop(*w); });
    }
}

// Stops the workers one after another. A worker told to stop builds at most one more description,
// and whatever is still queued after the last join is dropped.
RasterShaderCache::~RasterShaderCache() {
    for (std::unique_ptr<ShaderWorker>& worker : workers) {
        {
            // Under the lock, so a worker between its test and its wait cannot miss the wake-up.
            std::lock_guard lock(queueMutex);
            worker->running = false;
        }
        queueChanged.notify_all();
        worker->thread->join();
        worker->thread.reset();
    }
    workers.clear();
    // Specialised pipelines go before the uber set, whose layout they were created with.
    shaders.clear();
    submitted.clear();
    queue.clear();
    uberPipelines.reset();
}

// Takes descriptions one at a time and builds them outside the queue lock, so submitting is not
// held up by a compile. The count of active workers falls before each wait and rises after it,
// always under queueMutex.
void RasterShaderCache::workerLoop(ShaderWorker& worker) {
    setCurrentThreadName("Kiln Shader");
    setCurrentThreadPriority(0);
    while (worker.running) {
        RasterDescription description{};
        bool taken = false;
        {
            std::unique_lock lock(queueMutex);
            // Balances the constructor's initial count in the first round and the increment below
            // in each later one.
            activeWorkers--;
            workerIdle.notify_all();
            queueChanged.wait(lock, [&] { return !worker.running || !queue.empty(); });
            // Raised under the same lock that removes the description. A waiter therefore cannot
            // see an empty queue and no active worker while a description is in hand.
            activeWorkers++;
            if (!queue.empty()) {
                description = queue.front();
                queue.pop_front();
                taken = true;
            }
        }
        // Woken with nothing to take, which means the worker is being stopped; the loop condition
        // then ends it.
        if (!taken) continue;
        // A description the build cannot specialise stays on the uber pipelines.
        try {
            storeShader(shaderBuilder ? shaderBuilder(description) : buildShader(description));
        } catch (const std::exception& error) {
            // Once per cache: every later description fails the same way.
            if (!failureLogged.exchange(true)) std::fprintf(stderr, "%s\n", error.what());
        }
    }
}

// Reads the uber set and the device settings without a lock. They should be changed only while the
// workers are idle, a state discardQueue brings about. The layout is ready as soon as the set is
// constructed, so there is no need to wait for its pipelines.
std::unique_ptr<RasterShader> RasterShaderCache::buildShader(const RasterDescription& description) {
    const UberRasterPipelines* uber = uberPipelines.get();
    return std::make_unique<RasterShader>(device, description, uber != nullptr ? uber->pipelineLayout.get() : nullptr,
                                          shaderFormat, multisampling, spirvRasterModules.get());
}

// Takes over the device settings, decides whether specialised pipelines can be used at all and
// replaces the uber set. It may run again, for example when the multisampling changes.
void RasterShaderCache::setup(rhi::RenderDevice* device_, rhi::RenderShaderFormat format,
                              const ShaderLibrary& shaderLibrary, const rhi::RenderMultisampling& multisampling_) {
    device = device_;
    shaderFormat = format;
    multisampling = multisampling_;
    const bool fit = device == nullptr || specialisedRasterFormsFit(device->getCapabilities());
    // Reported only on the change from specialising to not, so repeated set-ups on the same device
    // do not repeat the message.
    if (!fit && specialising) {
        std::fprintf(stderr, "raster shaders stay on the uber pipelines: the device passes %u interpolant components, the "
                             "specialised forms need %u\n",
                     device->getCapabilities().maxInterstageComponents, specialisedRasterInterstageComponents);
    }
    specialising = fit;
    // The new set is constructed before the old one is released, so both exist for a moment; the
    // old one's destructor waits for its own threads.
    uberPipelines = std::make_unique<UberRasterPipelines>(device, format, multisampling, shaderLibrary, uberThreadCount);
    // The embedded modules do not change with the multisampling: one parse serves every set-up.
    if (format == rhi::RenderShaderFormat::SPIRV && spirvRasterModules == nullptr) {
        spirvRasterModules = std::make_unique<SpirvRasterModules>();
        spirvRasterModules->parse();
    }
}

bool specialisedRasterFormsFit(const rhi::RenderDeviceCapabilities& capabilities) {
    return capabilities.maxInterstageComponents >= specialisedRasterInterstageComponents;
}

// Queues a description the first time its hash is seen and ignores it afterwards, even if its
// build failed, until reset clears the record. The two locks are taken one after the other and
// never nested.
void RasterShaderCache::submit(const RasterDescription& description) {
    if (!specialising) return;
    const std::uint64_t hash = hashRasterDescription(description);
    {
        std::lock_guard lock(submittedMutex);
        if (!submitted.emplace(hash, true).second) return;
    }
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(description);
    }
    // Wakes every waiting worker; one takes the entry, and the others find the queue empty and go
    // back to waiting.
    queueChanged.notify_all();
}

// Null means the description is not built yet, has failed or was never submitted. The cache keeps
// ownership: the pointer lasts until reset, or until another shader is stored under the same hash.
RasterShader* RasterShaderCache::getGPUShader(const RasterDescription& description) {
    const std::uint64_t hash = hashRasterDescription(description);
    std::lock_guard lock(shadersMutex);
    const auto found = shaders.find(hash);
    return found == shaders.end() ? nullptr : found->second.get();
}

std::uint32_t RasterShaderCache::shaderCount() {
    std::lock_guard lock(shadersMutex);
    return static_cast<std::uint32_t>(shaders.size());
}

// Counts the distinct hashes since the last reset, including those that failed or were discarded
// from the queue.
std::size_t RasterShaderCache::submittedCount() {
    std::lock_guard lock(submittedMutex);
    return submitted.size();
}

// Drops what is waiting and blocks until the builds in progress are done. The dropped descriptions
// remain recorded as submitted, so they are not queued again until reset.
void RasterShaderCache::discardQueue() {
    std::unique_lock lock(queueMutex);
    queue.clear();
    workerIdle.wait(lock, [this] { return activeWorkers <= 0; });
}

void RasterShaderCache::waitUntilIdle() {
    if (workers.empty()) return;  // nothing would ever empty the queue
    std::unique_lock lock(queueMutex);
    // Both conditions are needed: the last description leaves the queue before its build begins,
    // so an empty queue alone would report idle too early.
    workerIdle.wait(lock, [this] { return queue.empty() && activeWorkers <= 0; });
}

// Forgets the finished shaders and the submitted hashes, so every description can be built again.
// A build still running would store its shader after the clearing, so call discardQueue first.
// Pointers from getGPUShader are invalid afterwards.
void RasterShaderCache::reset() {
    {
        std::lock_guard lock(shadersMutex);
        shaders.clear();
    }
    std::lock_guard lock(submittedMutex);
    submitted.clear();
}

// Blocks until the creation threads have finished, then requires the layout, all uber pipelines
// and the three noise pipelines. It answers false without an uber set or after a format that had
// no shaders.
bool RasterShaderCache::uberPipelinesComplete() {
    if (uberPipelines == nullptr) return false;
    UberRasterPipelines& uber = *uberPipelines;
    uber.waitForCreation();
    const auto present = [](const std::unique_ptr<rhi::RenderPipeline>& pipeline) { return pipeline != nullptr; };
    return uber.pipelineLayout != nullptr && std::all_of(uber.pipelines.begin(), uber.pipelines.end(), present) &&
           present(uber.ditherNoiseAdd) && present(uber.ditherNoiseSubtract) && present(uber.ditherNoiseSubtractNegated);
}

// Destroys the previous set, which first waits for its creation threads. Null is allowed and
// leaves the cache without uber pipelines.
void RasterShaderCache::replaceUberPipelines(std::unique_ptr<UberRasterPipelines> pipelines) {
    uberPipelines = std::move(pipelines);
}

void RasterShaderCache::storeShader(std::unique_ptr<RasterShader> shader) {
    const std::uint64_t hash = hashRasterDescription(shader->description);
    // Declared before the lock so that it is destroyed after the lock is released: a replaced
    // pipeline is then torn down without holding up lookups.
    std::unique_ptr<RasterShader> replaced;
    std::lock_guard lock(shadersMutex);
    // Indexing creates an empty entry for a new hash, so the swap yields null the first time and
    // the old shader on a replacement.
    std::swap(replaced, shaders[hash]);
    shaders[hash] = std::move(shader);
}

// Counts waiting descriptions only; one that a worker has already taken is no longer included.
std::size_t RasterShaderCache::queuedCount() {
    std::lock_guard lock(queueMutex);
    return queue.size();
}

}  // namespace Kiln
