// The raster shaders on lavapipe under validation: small quads drawn with the uber shaders (and
// the specialisable ones where the forms must differ) over a tiny target, through the raster
// layout the renderer binds, with the records laid out as the renderer core uploads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "render/core/descriptor_sets.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/full_sync.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/raster_instances.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/testing/shader_reference.h"
#include "render/core/texture_descs.h"
#include "render/shaders/shader_bytecode.h"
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

using rhi::RenderTextureLayout;

// A tile's texture parameters as the renderer core uploads them (52 bytes).
struct GpuTileRecord {
    // The two-element members hold the horizontal and the vertical value, in that order.
    float ulScale[2] = {1.0f, 1.0f};
    float tcScale[2] = {1.0f, 1.0f};
    std::uint32_t texelShift[2] = {0, 0};
    std::uint32_t texelMask[2] = {0xFFFF, 0xFFFF};
    std::uint32_t textureIndex = 0;
    float textureDimensions[3] = {1.0f, 1.0f, 1.0f};
    std::uint32_t flags = 0;
};
// Thirteen four-byte values without padding. The size is also the stride of binding 4, so a new
// member has to match the shader's record.
static_assert(sizeof(GpuTileRecord) == 52);

// One combiner cycle's selectors; every input zero by default.
struct Cycle {
    // Defaults are all ones in their field: four bits for a and b, five for c, three for d and for
    // the alpha selectors. A test sets just the inputs it needs; a times c plus d gives the
    // result, so an untouched cycle yields zero.
    std::uint32_t a = 15, b = 15, c = 31, d = 7;
    std::uint32_t aa = 7, ab = 7, ac = 7, ad = 7;
};
// Numbers as selected by a or d; the same number can mean something else as c.
constexpr std::uint32_t combinedInput = 0, texel0Input = 1, primInput = 3, oneInput = 6;
// Selectors for c alone: 6 is the key scale here but the constant one in a and d, and 15 is K5
// here but zero in a.
constexpr std::uint32_t keyScaleInput = 6, k5Input = 15;

// Packs both cycles into the two combiner words. The fields are not masked, so a selector must fit
// its width. Two default cycles give 0x00FFFFFF and 0xFFFFFFFF; selecting primInput as d and ad of
// the second cycle clears bits 8 and 2 of the high word, giving 0xFFFFFEFB.
std::array<std::uint32_t, 2> combineWords(const Cycle& c0, const Cycle& c1) {
    const std::uint32_t low = c0.a << 20 | c0.c << 15 | c0.aa << 12 | c0.ac << 9 | c1.a << 5 | c1.c;
    const std::uint32_t high = c0.b << 28 | c1.b << 24 | c1.aa << 21 | c1.ac << 18 | c0.d << 15 | c0.ab << 12 |
                               c0.ad << 9 | c1.d << 6 | c1.ab << 3 | c1.ad;
    return {low, high};
}

// flags bits
constexpr std::uint32_t smoothOnly = 1u << 3, tileModes = 1u << 7, texel0Sampled = 1u << 17, texel1Sampled = 1u << 18,
                        unsnapped = 1u << 27;
// Already in place for the high mode word, so they can be combined with other bits and assigned to
// omH directly.
constexpr std::uint32_t oneCycle = 0, twoCycle = 1u << 20, copyCycle = 2u << 20, fillCycle = 3u << 20;
// These two also belong to omH, not to flags.
constexpr std::uint32_t perspective = 1u << 19, textureLOD = 1u << 16;

// The whole input of one draw: words, records, geometry, texture and clear values. The defaults
// describe a 4 x 4 target, one white texel and zeroed mode words, and tests change what they
// examine.
struct Scene {
    // The combiner and mode words are split into 32-bit halves, L low and H high; draw() joins
    // them into 64-bit values.
    std::uint32_t ccL = 0, ccH = 0, omL = 0, omH = 0, flags = smoothOnly;
    DrawCall rdp{};
    TileRecord tile{};
    GpuTileRecord gpuTile;
    TileRecord tile1{};  // the draw's second tile, read when tileCount is 2
    GpuTileRecord gpuTile1;
    std::uint32_t tileCount = 1;
    FrameConstants frame;
    std::uint32_t width = 4, height = 4;
    // Equal to the depth clear value, so under the LESS test a quad left at this depth is
    // rejected.
    float z = 0.5f;
    float u0 = 0.0f, u1 = 0.0f, v0 = 0.0f, v1 = 0.0f;  // uv at the left/right and top/bottom edges
    std::uint32_t textureWidth = 1, textureHeight = 1;
    // Needs textureWidth x textureHeight entries, because the upload in draw() copies that many.
    std::vector<std::uint32_t> texels{0xFFFFFFFFu};  // RGBA8, red in the low byte
    std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 0.0f};
    // Goes into the index record and multiplies the noise seed, so at 0 all pixels get the same
    // noise.
    std::uint32_t instance = 0;
    std::uint32_t renderIndex = 0;          // 0 or 1
    // The upload in draw() reads 4096 bytes, so the size must stay as it is.
    std::vector<std::uint8_t> tmem = std::vector<std::uint8_t>(4096, 0);

    // In one-cycle mode the shader takes the second cycle's selectors, which is why one-cycle
    // tests pass an empty first cycle and their real one second.
    void combine(const Cycle& c0, const Cycle& c1) {
        const auto words = combineWords(c0, c1);
        ccL = words[0];
        ccH = words[1];
    }
};

// The values index m_pipelines, whose length has to follow the number of entries here.
enum class Output {
    color,        // the colour target, no blending
    blendFactor,  // the target cleared to white receives the dual-source factor alone
    depthLess,    // the colour target behind a LESS depth test against depth 0.5
    specialized,  // the specialisable modules with the scene's words as constants
};

// SetUp builds one pipeline layout and the shaders shared by the tests. makePipeline joins them to
// an output's fixed state, and draw() uploads a Scene, renders one quad and returns the pixels.
// Pipelines that depend on no scene are kept in m_pipelines; specialised ones belong to the test
// that makes them.
class RasterShadingTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(openGpu("Test"));
        using Stage = rhi::RenderShaderStageFlag::Bits;
        // Comes first because the layout below and the patching in shader() both use this length,
        // and the two have to agree.
        m_declared = rasterTextureArrayDeclared(*device);
        PipelineLayoutBuilder builder;
        builder.begin();
        // The 32 bytes are those of RasterParams.
        builder.addPushConstant(0, 0, 32, Stage::VERTEX | Stage::PIXEL);
        // Sets are numbered in the order they are added: draw records 0, textures 1, TMEM 2,
        // background pair 3. draw() binds by these numbers, so the order here must not change
        // alone.
        builder.addDescriptorSet(RasterDrawDescriptorSet(library->linearSamplers, library->nearestSamplers,
                                                         device->getCapabilities().raytracing));
        builder.addDescriptorSet(TextureArrayDescriptorSet(nullptr, 1, m_declared));
        builder.addDescriptorSet(TextureArrayDescriptorSet(nullptr, 1, m_declared));
        builder.addDescriptorSet(ConstantTwoTextureDescriptorSet());
        builder.end();
        m_layout = builder.create(*device);
        m_uberVS = shader(zvk::shaders::rasterUberVS, zvk::shaders::rasterUberVSSize, "VSMain");
        m_uberPS = shader(zvk::shaders::rasterUberPS, zvk::shaders::rasterUberPSSize, "PSMain");
        m_specVS = shader(zvk::shaders::rasterSpecVS, zvk::shaders::rasterSpecVSSize, "VSMain");
        m_specPS = shader(zvk::shaders::rasterSpecPS, zvk::shaders::rasterSpecPSSize, "PSMain");
    }

    /// A shader whose texture arrays have the layout's declared length.
    std::unique_ptr<rhi::RenderShader> shader(const std::uint32_t* words, std::size_t size, const char* entry) {
        const std::vector<std::uint32_t> code = withTextureArrayLength(words, size, m_declared);
        // The patched code is counted in words, while createShader takes bytes.
        return device->createShader(code.data(), code.size() * 4, entry,
                                    renderInterface->getCapabilities().shaderFormat);
    }

    void TearDown() override {
        // Pipelines are released ahead of the shaders and the layout they were created from.
        m_pipelines = {};
        m_specVS.reset();
        m_specPS.reset();
        m_uberVS.reset();
        m_uberPS.reset();
        m_layout.reset();
    }

    /// `scene` gives a specialised pipeline its words; other shaders than the rig's may be given.
    std::unique_ptr<rhi::RenderPipeline> makePipeline(Output output, const Scene* scene,
                                                      const rhi::RenderShader* vertexShader = nullptr,
                                                      const rhi::RenderShader* pixelShader = nullptr) {
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = m_layout.get();
        // The output chooses a matching pair of stages, and either stage can then be replaced on
        // its own.
        desc.vertexShader = output == Output::specialized ? m_specVS.get() : m_uberVS.get();
        desc.pixelShader = output == Output::specialized ? m_specPS.get() : m_uberPS.get();
        if (vertexShader != nullptr) desc.vertexShader = vertexShader;
        if (pixelShader != nullptr) desc.pixelShader = pixelShader;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorTargetFormat(false);
        desc.renderTargetBlend[0] = opaqueBlend;
        if (output == Output::blendFactor) {
            // Colour becomes 0 x source + target x factor. With the target cleared to white, a
            // colour channel therefore reads back as the factor itself: 255 for 1 and 0 for 0.
            // Alpha keeps its cleared value.
            desc.renderTargetBlend[0] = {true,
                                         rhi::RenderBlend::ZERO,
                                         rhi::RenderBlend::SRC1_ALPHA,
                                         rhi::RenderBlendOperation::ADD,
                                         rhi::RenderBlend::ZERO,
                                         rhi::RenderBlend::ONE,
                                         rhi::RenderBlendOperation::ADD,
                                         rhi::RenderColorWriteEnable::ALL};
        }
        // The format is given even when depth is disabled, because draw() attaches a depth target
        // in all cases.
        desc.depthTargetFormat = rhi::RenderFormat::D32_FLOAT;
        desc.depthEnabled = output == Output::depthLess;
        desc.depthFunction = rhi::RenderComparisonFunction::LESS;
        desc.depthClipEnabled = true;
        const auto perVertex = rhi::RenderInputSlotClassification::PER_VERTEX_DATA;
        // Strides match the float4, float2 and float4 arrays that draw() uploads. The arrays are
        // static because the description keeps pointers to them.
        static const rhi::RenderInputSlot slots[3] = {{0, 16, perVertex}, {1, 8, perVertex}, {2, 16, perVertex}};
        static const rhi::RenderInputElement elements[3] = {
            {"POSITION", 0, 0, rhi::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
            {"TEXCOORD", 0, 1, rhi::RenderFormat::R32G32_FLOAT, 1, 0},
            {"COLOR", 0, 2, rhi::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
        };
        desc.inputSlots = slots;
        desc.inputSlotsCount = 3;
        desc.inputElements = elements;
        desc.inputElementsCount = 3;
        // Declared outside the branch so that it is still alive when the pipeline is created from
        // the pointer in desc.
        std::array<rhi::RenderSpecConstant, 5> constants{};
        if (scene != nullptr) {
            // The position in this list is the specialisation constant's id: 0 and 1 for the mode
            // words, 2 and 3 for the combiner words, 4 for the flags. Without a scene the modules
            // keep their own defaults, which suits the uber shaders and modules already folded.
            const std::uint32_t words[5] = {scene->omL, scene->omH, scene->ccL, scene->ccH, scene->flags};
            for (std::uint32_t i = 0; i < 5; i++) constants[i] = {i, words[i]};
            desc.specConstants = constants.data();
            desc.specConstantsCount = 5;
        }
        return device->createGraphicsPipeline(desc);
    }

    // Creates an output's pipeline on first use and keeps it for the rest of the test. It has no
    // scene to take words from, so the tests hand draw() a pipeline of their own for
    // Output::specialized. A failed creation leaves the slot empty and draw() reports it.
    rhi::RenderPipeline* pipeline(Output output) {
        auto& made = m_pipelines[static_cast<std::size_t>(output)];
        if (!made) made = makePipeline(output, nullptr);
        return made.get();
    }

    std::unique_ptr<rhi::RenderBuffer> hostBuffer(const void* data, std::size_t size, std::uint32_t flags) {
        rhi::RenderBufferDesc desc;
        // Small records are rounded up to 256 bytes; only the given size is copied in.
        desc.size = std::max<std::size_t>(size, 256);
        desc.heapType = rhi::RenderHeapType::UPLOAD;
        desc.flags = flags;
        auto buffer = device->createBuffer(desc);
        std::memcpy(buffer->map(), data, size);
        buffer->unmap();
        return buffer;
    }

    std::unique_ptr<rhi::RenderTexture> texture2D(std::uint32_t width, std::uint32_t height, rhi::RenderFormat format,
                                                  std::uint32_t flags) {
        return device->createTexture(texture2DDesc(width, height, format, flags));
    }

    /// The target's RGBA8 pixels after one quad over all of it. `pipelineOverride` replaces the
    /// pipeline of `output` (a specialised one).
    std::vector<std::uint8_t> draw(const Scene& s, Output output, rhi::RenderPipeline* pipelineOverride = nullptr) {
        using Flag = rhi::RenderBufferFlag::Bits;
        // An override wins, and output then matters just for the clear colour.
        rhi::RenderPipeline* chosen = pipelineOverride != nullptr ? pipelineOverride : pipeline(output);
        if (chosen == nullptr) {
            ADD_FAILURE() << "no pipeline";
            return {};
        }

        // Two instances, so that instance 1 has records of its own.
        const DrawRenderParams params{std::uint64_t{s.ccH} << 32 | s.ccL, std::uint64_t{s.omH} << 32 | s.omL, s.flags};
        // The records are identical, so renderIndex 1 draws the same scene as 0 while exercising
        // the second slot.
        const DrawRenderParams paramsPair[2] = {params, params};
        std::array<std::uint8_t, 2 * drawParamsSize> rdpPair{};
        // The shader's parameter record is the stretch of DrawCall that starts at primColor, so it
        // is copied as raw bytes and depends on that member order.
        std::memcpy(rdpPair.data(), &s.rdp.primColor, drawParamsSize);
        std::memcpy(rdpPair.data() + drawParamsSize, &s.rdp.primColor, drawParamsSize);
        const DrawIndexRecord indices[2] = {{s.instance, 0, 0, s.tileCount, 0}, {s.instance, 0, 0, s.tileCount, 0}};
        const TileRecord tiles[2] = {s.tile, s.tile1};
        const GpuTileRecord gpuTiles[2] = {s.gpuTile, s.gpuTile1};
        // The target size, with the pair's remaining values neutral for these scenes.
        const PairConstants pair{static_cast<float>(s.width), static_cast<float>(s.height), 1.0f, 1.0f, 0.0f};
        const auto frameBuffer = hostBuffer(&s.frame, sizeof(s.frame), Flag::CONSTANT);
        const auto rdpBuffer = hostBuffer(rdpPair.data(), rdpPair.size(), Flag::STORAGE);
        const auto tileBuffer = hostBuffer(tiles, sizeof(tiles), Flag::STORAGE);
        const auto gpuTileBuffer = hostBuffer(gpuTiles, sizeof(gpuTiles), Flag::STORAGE);
        const auto indexBuffer = hostBuffer(indices, sizeof(indices), Flag::STORAGE);
        const auto paramsBuffer = hostBuffer(paramsPair, sizeof(paramsPair), Flag::STORAGE);
        const auto pairBuffer = hostBuffer(&pair, sizeof(pair), Flag::CONSTANT);

        // The quad in framebuffer pixels, uv along the edges.
        const float w = static_cast<float>(s.width), h = static_cast<float>(s.height);
        // Two triangles covering the target. Positions are in pixels, so the vertex shader has to
        // turn them into clip space.
        const float positions[6][4] = {{0, 0, s.z, 1}, {w, 0, s.z, 1}, {0, h, s.z, 1},
                                       {w, 0, s.z, 1}, {w, h, s.z, 1}, {0, h, s.z, 1}};
        // Listed in the same vertex order as the positions. Pixel i samples at its centre, u0 +
        // (u1 - u0) x (i + 0.5) / width, so 4 to 12 across eight pixels gives 4.5 for the first.
        const float uvs[6][2] = {{s.u0, s.v0}, {s.u1, s.v0}, {s.u0, s.v1}, {s.u1, s.v0}, {s.u1, s.v1}, {s.u0, s.v1}};
        float colors[6][4];
        // The vertices all carry the primitive colour, so a combiner that selects shade shows the
        // same colour as one that selects primitive.
        for (auto& color : colors) std::memcpy(color, &s.rdp.primColor, sizeof(color));
        const auto positionBuffer = hostBuffer(positions, sizeof(positions), Flag::VERTEX);
        const auto uvBuffer = hostBuffer(uvs, sizeof(uvs), Flag::VERTEX);
        const auto colorBuffer = hostBuffer(colors, sizeof(colors), Flag::VERTEX);

        const auto target = texture2D(s.width, s.height, colorTargetFormat(false), rhi::RenderTextureFlag::RENDER_TARGET);
        const auto depth = texture2D(s.width, s.height, rhi::RenderFormat::D32_FLOAT, rhi::RenderTextureFlag::DEPTH_TARGET);
        const auto background = texture2D(s.width, s.height, rhi::RenderFormat::R32_FLOAT, rhi::RenderTextureFlag::NONE);
        const auto texture = texture2D(s.textureWidth, s.textureHeight, rhi::RenderFormat::R8G8B8A8_UNORM,
                                       rhi::RenderTextureFlag::NONE);
        const auto texels = hostBuffer(s.texels.data(), s.texels.size() * 4, Flag::NONE);
        const rhi::RenderTexture* attachments[1] = {target.get()};
        rhi::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depth.get();
        const auto framebuffer = device->createFramebuffer(framebufferDesc);

        // Built from the same samplers and ray tracing flag as the layout in SetUp, since a set
        // must match the layout it is bound to.
        RasterDrawDescriptorSet drawSet(library->linearSamplers, library->nearestSamplers,
                                        device->getCapabilities().raytracing, device.get());
        // Takes a binding number as the shaders use it and looks up the descriptor's index in the
        // set; the stride must equal the size of the C++ record.
        const auto structured = [&](std::uint32_t binding, const rhi::RenderBuffer* buffer, std::uint32_t stride) {
            const rhi::RenderBufferStructuredView view{stride, 0};
            drawSet.get()->setBuffer(drawSet.indexOf(binding), buffer, 0, &view);
        };
        drawSet.get()->setBuffer(drawSet.indexOf(1), frameBuffer.get(), sizeof(FrameConstants));
        structured(2, rdpBuffer.get(), drawParamsSize);
        structured(3, tileBuffer.get(), sizeof(TileRecord));
        structured(4, gpuTileBuffer.get(), sizeof(GpuTileRecord));
        structured(5, indexBuffer.get(), sizeof(DrawIndexRecord));
        structured(6, paramsBuffer.get(), sizeof(DrawRenderParams));
        // Without descriptor indexing the arrays are bound whole: every slot holds a texture.
        const auto tmemTexture = device->createTexture(byteTexture1DDesc(tmemSize));
        const auto tmemBytes = hostBuffer(s.tmem.data(), s.tmem.size(), Flag::NONE);
        TextureArrayDescriptorSet textures(device.get(), m_declared, m_declared);
        TextureArrayDescriptorSet tmem(device.get(), m_declared, m_declared);
        for (std::uint32_t slot = 0; slot < m_declared; slot++) {
            textures.get()->setTexture(textures.textures + slot, texture.get(), RenderTextureLayout::SHADER_READ);
            tmem.get()->setTexture(tmem.textures + slot, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        }
        ConstantTwoTextureDescriptorSet pairSet(device.get());
        pairSet.get()->setBuffer(pairSet.constants, pairBuffer.get(), sizeof(PairConstants));
        pairSet.get()->setTexture(pairSet.textures[1], background.get(), RenderTextureLayout::SHADER_READ);

        {
            // The scope ends with this block, ahead of the read-back that follows it.
            const WorkerCommandScope scope(*worker);
            rhi::RenderCommandList& list = *worker->commandList;
            // An image must be in the copy layout before it is written; the later barrier moves it
            // on for sampling.
            const rhi::RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
            list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            rhi::RenderTextureCopyLocation dst;
            dst.texture = texture.get();
            dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
            dst.subresource = {0, 0};
            rhi::RenderTextureCopyLocation src;
            src.buffer = texels.get();
            src.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
            // Rows are tightly packed: the row length equals the texture's width and the data
            // starts at offset 0.
            src.placedFootprint = {rhi::RenderFormat::R8G8B8A8_UNORM, s.textureWidth, s.textureHeight, 1,
                                   s.textureWidth, 0};
            list.copyTextureRegion(dst, src);
            const rhi::RenderTextureBarrier tmemToCopy{tmemTexture.get(), RenderTextureLayout::COPY_DEST};
            list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &tmemToCopy, 1);
            // Both locations are reused, so type and subresource keep the values set for the first
            // copy.
            dst.texture = tmemTexture.get();
            src.buffer = tmemBytes.get();
            src.placedFootprint = {rhi::RenderFormat::R8_UINT, 4096, 1, 1, 4096, 0};
            list.copyTextureRegion(dst, src);
            // Leaves the copy layouts and prepares the attachments in one step; it must follow
            // both copies and precede the clears.
            const rhi::RenderTextureBarrier before[5] = {{texture.get(), RenderTextureLayout::SHADER_READ},
                                                         {tmemTexture.get(), RenderTextureLayout::SHADER_READ},
                                                         {background.get(), RenderTextureLayout::SHADER_READ},
                                                         {target.get(), RenderTextureLayout::COLOR_WRITE},
                                                         {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
            list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, before, 5);
            list.setFramebuffer(framebuffer.get());
            const rhi::RenderViewport viewport{0, 0, w, h, 0, 1};
            const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)};
            list.setViewports(&viewport);
            list.setScissors(&scissor);
            // The factor output works only from white, so it overrides the scene's clear colour.
            const std::array<float, 4> clear = output == Output::blendFactor ? std::array<float, 4>{1, 1, 1, 1} : s.clear;
            list.clearColor(0, {clear[0], clear[1], clear[2], clear[3]});
            // The fixed reference for Output::depthLess: 0.25 passes the LESS test, 0.5 and 0.75
            // do not.
            list.clearDepth(true, false, 0.5f);
            list.setPipeline(chosen);
            list.setGraphicsPipelineLayout(m_layout.get());
            list.setGraphicsDescriptorSet(drawSet.get(), 0);
            list.setGraphicsDescriptorSet(textures.get(), 1);
            list.setGraphicsDescriptorSet(tmem.get(), 2);
            list.setGraphicsDescriptorSet(pairSet.get(), 3);
            // The screen scale stays 1 and the offset 0, so positions map to the target unchanged.
            RasterParams constants{};
            constants.renderIndex = s.renderIndex;
            list.setGraphicsPushConstants(0, &constants);
            const rhi::RenderVertexBufferView views[3] = {{{positionBuffer.get(), 0}, sizeof(positions)},
                                                          {{uvBuffer.get(), 0}, sizeof(uvs)},
                                                          {{colorBuffer.get(), 0}, sizeof(colors)}};
            list.setVertexBuffers(0, views, 3, slotsForDraw());
            // A single instance starting at 0; which records the draw reads is chosen by the
            // pushed renderIndex.
            list.drawInstanced(6, 1, 0, 0);
        }
        return readRGBA8(target.get(), s.width, s.height);
    }

    // Has to repeat the slots given in makePipeline, because the buffers are bound with the
    // strides the pipeline was created for.
    static const rhi::RenderInputSlot* slotsForDraw() {
        const auto perVertex = rhi::RenderInputSlotClassification::PER_VERTEX_DATA;
        static const rhi::RenderInputSlot slots[3] = {{0, 16, perVertex}, {1, 8, perVertex}, {2, 16, perVertex}};
        return slots;
    }

    // The push block: renderIndex, padding, screen scale and offset.
    struct RasterParams {
        std::uint32_t renderIndex = 0;
        // Three words of padding put screenScale at byte 16.
        std::uint32_t padding[3] = {};
        float screenScale[2] = {1.0f, 1.0f};
        float screenOffset[2] = {0.0f, 0.0f};
    };
    // Equals the push constant range declared in SetUp.
    static_assert(sizeof(RasterParams) == 32);

    std::uint32_t m_declared = 0;
    std::unique_ptr<rhi::RenderPipelineLayout> m_layout;
    std::unique_ptr<rhi::RenderShader> m_uberVS, m_uberPS, m_specVS, m_specPS;
    // One slot for each value of Output.
    std::array<std::unique_ptr<rhi::RenderPipeline>, 4> m_pipelines;
};

void setColor(Vector4& target, float r, float g, float b, float a) { target = {r, g, b, a}; }

// The combined primitive colour and alpha of one cycle.
Cycle primitiveCycle() {
    Cycle c;
    c.d = primInput;
    c.ad = primInput;
    return c;
}

// Draws each case twice, first for the colour and then for the blend factor, because the factor
// goes to the second shader output and cannot be read directly.
TEST_F(RasterShadingTest, FillModeWritesTheCombinedColourWithCoverageAlphaAndAFullBlendFactor) {
    Scene s;
    s.combine(Cycle{}, primitiveCycle());
    setColor(s.rdp.primColor, 0.2f, 0.4f, 0.6f, 0.3f);
    s.omL = 1u << 30;  // the first blender cycle's P reads memory; fill mode ignores it
    const struct {
        std::uint32_t cycle;
        std::array<std::uint8_t, 4> color;
        std::uint8_t factor;
    } cases[] = {
        // Clamped coverage: min(8 / 255, 7 / 255).
        {fillCycle, {51, 102, 153, 7}, 255},
        // One-cycle without force blending and P = memory: colour 0 with factor 0.
        {oneCycle, {0, 0, 0, 7}, 0},
    };
    for (const auto& c : cases) {
        s.omH = c.cycle;
        const auto color = draw(s, Output::color);
        ASSERT_EQ(color.size(), 4u * 16);
        for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(color[i], c.color[i]) << c.cycle << " channel " << i;
        const auto factor = draw(s, Output::blendFactor);
        // Any colour channel would do, as the blend multiplies them all by the same factor.
        EXPECT_EQ(factor[0], c.factor) << c.cycle;
    }
}

// The first cycle leaves 1.2 in the combined value. How the second cycle sees that value depends
// on its C selector, so the two cases differ in that selector alone.
TEST_F(RasterShadingTest, TheSecondCycleWrapsTheFirstByWhetherColourCSelectsCombined) {
    Scene s;
    s.omH = twoCycle;
    for (float& k : s.rdp.keyScale) k = 1.2f;
    // K5 reaches the combiner as 128/255, about 0.502.
    s.rdp.convert[5] = 128;
    setColor(s.rdp.primColor, 0, 0, 0, 1);
    Cycle first;  // 1 x key scale = 1.2: above 256/255, below 383.5/255
    first.a = oneInput;
    first.c = keyScaleInput;
    first.ad = primInput;
    const struct {
        std::uint32_t c;
        // In the first case both factors are wrapped to about -0.808, and the square 0.653 reads
        // as 166. Left unwrapped, 1.2 squared would saturate to 255. In the second case 1.2 x
        // 0.502 = 0.602 reads as 154.
        std::uint8_t red;
    } cases[] = {
        {combinedInput, 166},  // (1.2 - 512/255)^2
        {k5Input, 154},        // 1.2 x 128/255, unwrapped
    };
    for (const auto& c : cases) {
        Cycle second;
        second.a = combinedInput;
        second.c = c.c;
        second.ad = primInput;
        s.combine(first, second);
        const auto color = draw(s, Output::color);
        ASSERT_FALSE(color.empty());
        EXPECT_EQ(color[0], c.red) << "colour C " << c.c;
    }
}

using reference::randomWord;  // the TEA rounds of the noise seed

// Recomputes the shader's noise on the CPU and compares the kept pixels one by one, then compares
// whole masks between frames.
TEST_F(RasterShadingTest, DitherAlphaCompareRepeatsPerFrameAndVariesWithIt) {
    Scene s;
    s.width = 8;
    s.height = 8;
    // At instance 0 the seed product below would be 0 for all pixels and the mask would be
    // uniform.
    s.instance = 1;
    Cycle white;
    white.d = oneInput;
    white.ad = primInput;
    s.combine(Cycle{}, white);
    setColor(s.rdp.primColor, 0, 0, 0, 0.5f);
    s.omL = 3;  // dither alpha compare
    std::vector<std::vector<bool>> masks;
    // The repeated 5 shows that equal frames give equal masks, and 6 shows that the mask changes
    // with the frame.
    for (const std::uint32_t frame : {5u, 5u, 6u}) {
        s.frame.noiseFrame = frame;
        const auto color = draw(s, Output::color);
        ASSERT_EQ(color.size(), 4u * 64);
        std::vector<bool> written;
        for (std::uint32_t y = 0; y < 8; y++) {
            for (std::uint32_t x = 0; x < 8; x++) {
                // The seed product is 0 along the first row and the first column, so those pixels
                // share one value.
                std::uint32_t state = randomWord(frame, s.instance * y * x);
                state = 1664525u * state + 1013904223u;  // the combiner's noise
                // A second step of the generator yields the threshold; the first step's value is
                // already taken, so leaving one out would shift the sequence.
                state = 1664525u * state + 1013904223u;
                // The low 24 bits over 2^24 give a value in [0, 1) that a float holds exactly. The
                // pixel survives unless its alpha of 0.5 is below it.
                const bool kept = !(0.5f < static_cast<float>(state & 0xFFFFFF) / 16777216.0f);
                // The combiner outputs white over a target cleared to 0, so red alone tells
                // whether the pixel was written.
                const bool drawn = color[4 * (8 * y + x)] == 255;
                EXPECT_EQ(drawn, kept) << "frame " << frame << " at " << x << ", " << y;
                written.push_back(drawn);
            }
        }
        masks.push_back(written);
    }
    EXPECT_EQ(masks[0], masks[1]);
    EXPECT_NE(masks[0], masks[2]);
}

// The limit is 1/8 = 0.125, so alpha 0.1 is dropped and 0.2 kept. The third case repeats 0.1 with
// the threshold compare on, to show that the compare does not replace this discard.
TEST_F(RasterShadingTest, CoverageTimesAlphaDiscardsAlphaBelowAnEighth) {
    Scene s;
    Cycle white;
    white.d = oneInput;
    white.ad = primInput;
    s.combine(Cycle{}, white);
    const struct {
        float alpha;
        std::uint32_t alphaCompare;
        bool drawn;
    } cases[] = {{0.1f, 0, false}, {0.2f, 0, true}, {0.1f, 1, false}};
    for (const auto& c : cases) {
        setColor(s.rdp.primColor, 0, 0, 0, c.alpha);
        setColor(s.rdp.blendColor, 0, 0, 0, 0);  // the threshold compare alone keeps everything
        s.omL = 1u << 12 | c.alphaCompare;
        const auto color = draw(s, Output::color);
        ASSERT_FALSE(color.empty());
        // The target is cleared to 0, so a discarded pixel keeps red at 0.
        EXPECT_EQ(color[0] == 255, c.drawn) << c.alpha << " compare " << c.alphaCompare;
    }
}

// Texel 0 of a point-addressed tile whose texture coordinates are the tile's texel coordinates.
Scene texelScene(std::uint32_t omH) {
    Scene s;
    Cycle texel;
    // Colour and alpha both come from texel 0, so the target shows the sampled texel without
    // further arithmetic.
    texel.d = texel0Input;
    texel.ad = texel0Input;
    s.combine(Cycle{}, texel);
    s.omH = omH | perspective;
    // The draw must be flagged as sampling texel 0 as well as select it in the combiner; tileModes
    // lets the tile's own mask and mirror settings apply.
    s.flags = smoothOnly | tileModes | texel0Sampled | unsnapped;
    // A shift scale of 1 leaves the coordinates as given by the scene's uv values.
    s.tile.shiftScaleS = 1.0f;
    s.tile.shiftScaleT = 1.0f;
    s.gpuTile.flags = 2;  // coordinates as they are
    return s;
}

// The three-point filter starts from t0 while the two fractions sum to less than 1 and from t3
// otherwise. At (0.5, 0.49) the sum is 0.99, so the result is 59.6 from t0; at (0.5, 0.5) it
// starts from t3.
TEST_F(RasterShadingTest, AverageFilterTakesTheMeanOnlyAtTheTexelCentre) {
    // Red of texels (0, 0), (1, 0), (0, 1), (1, 1): t0 = 0, t2 = 80, t1 = 40, t3 = 200.
    const struct {
        std::uint32_t filter;
        float u, v;
        std::uint8_t red;
    } cases[] = {
        {3, 0.5f, 0.5f, 80},   // the mean of the four taps
        {3, 0.5f, 0.49f, 60},  // three-point: 80 x 0.5 + 40 x 0.49
        {2, 0.5f, 0.5f, 60},   // three-point from t3: 200 - 160 x 0.5 - 120 x 0.5
    };
    for (const auto& c : cases) {
        // The filter field occupies bits 12 and 13 of the high mode word.
        Scene s = texelScene(c.filter << 12);
        s.textureWidth = 2;
        s.textureHeight = 2;
        s.texels = {0xFF000000u, 0xFF000050u, 0xFF000028u, 0xFF0000C8u};
        s.gpuTile.textureDimensions[0] = 2;
        s.gpuTile.textureDimensions[1] = 2;
        // Equal coordinates at both edges make the whole quad sample one exact point, so the first
        // pixel is enough to check.
        s.u0 = s.u1 = c.u;
        s.v0 = s.v1 = c.v;
        const auto color = draw(s, Output::color);
        ASSERT_FALSE(color.empty());
        EXPECT_EQ(color[0], c.red) << "filter " << c.filter << " at " << c.u << ", " << c.v;
    }
}

TEST_F(RasterShadingTest, MirrorMaskReflectsEveryOtherSpanOfTheMask) {
    Scene s = texelScene(0);
    s.width = 8;
    s.height = 1;
    s.textureWidth = 8;
    s.textureHeight = 1;
    s.texels.clear();
    // Red is 20 x (x + 1), so even texel 0 differs from the cleared target, and texels 4 to 7
    // would show as 100 or more if the mask were not applied.
    for (std::uint32_t x = 0; x < 8; x++) s.texels.push_back(0xFF000000u | 20 * (x + 1));
    s.gpuTile.textureDimensions[0] = 8;
    // The mask is a length in texels. Coordinate 5 lies one texel into the second span, so it is
    // mirrored to texel 3 - 1 = 2, whose red is 60.
    s.tile.maskS = 4;
    s.tile.cms = 1;  // mirror
    s.u0 = 4.0f;     // pixel i samples x = 4 + i
    s.u1 = 12.0f;
    s.v0 = s.v1 = 0.5f;
    const auto color = draw(s, Output::color);
    ASSERT_EQ(color.size(), 4u * 8);
    // x = 4 to 7 read texels 3 to 0, x = 8 to 11 texels 0 to 3.
    const std::uint8_t expected[8] = {80, 60, 40, 20, 20, 40, 60, 80};
    for (std::size_t i = 0; i < 8; i++) EXPECT_EQ(color[4 * i], expected[i]) << "x = " << 4 + i;
}

// The vertex depth fails the test and the primitive depth passes it, so a drawn pixel proves which
// one was used.
TEST_F(RasterShadingTest, PrimitiveDepthReplacesTheVertexDepthExceptInCopyMode) {
    Scene s;
    Cycle black;
    black.ad = oneInput;
    s.combine(Cycle{}, black);
    // White behind a black quad: red 0 means the quad was drawn.
    s.clear = {1, 1, 1, 1};
    s.z = 0.75f;  // behind the cleared depth of 0.5
    // In front of the cleared 0.5, so it passes the LESS test when bit 2 of the low mode word
    // selects it.
    s.rdp.primDepth[0] = 0.25f;
    const struct {
        // Copy mode sets the same bit but keeps the vertex depth of 0.75 and is rejected, as is
        // one-cycle mode without the bit.
        std::uint32_t cycle;
        std::uint32_t omL;
        bool drawn;
    } cases[] = {{oneCycle, 1u << 2, true}, {copyCycle, 1u << 2, false}, {oneCycle, 0, false}};
    for (const auto& c : cases) {
        s.omH = c.cycle;
        s.omL = c.omL;
        const auto color = draw(s, Output::depthLess);
        ASSERT_FALSE(color.empty());
        EXPECT_EQ(color[0] == 0, c.drawn) << "cycle " << (c.cycle >> 20) << " omL " << c.omL;
    }
}

TEST_F(RasterShadingTest, OnlyTheUberShaderTintsForViewUbershaders) {
    Scene s;
    s.combine(Cycle{}, primitiveCycle());
    setColor(s.rdp.primColor, 0, 0, 1, 1);
    s.omL = 2u << 8;  // full coverage
    // Made after the combiner and mode words are set, because they are baked in as constants; a
    // later change to them would not reach this pipeline.
    const auto specialized = makePipeline(Output::specialized, &s);
    ASSERT_NE(specialized, nullptr);
    const struct {
        std::uint32_t view;
        bool uber;
        std::array<std::uint8_t, 3> rgb;
    } cases[] = {
        {1, true, {128, 0, 128}},
        {0, true, {0, 0, 255}},
        {1, false, {0, 0, 255}},
    };
    for (const auto& c : cases) {
        // The view flag lives in the frame constants and not in the words, so one specialised
        // pipeline serves both values.
        s.frame.frameFlag = c.view;
        const auto color = c.uber ? draw(s, Output::color) : draw(s, Output::specialized, specialized.get());
        ASSERT_EQ(color.size(), 4u * 16);
        for (std::size_t p = 0; p < 16; p++) {
            for (std::size_t i = 0; i < 3; i++) {
                EXPECT_EQ(color[4 * p + i], c.rgb[i]) << (c.uber ? "uber" : "specialised") << " view " << c.view;
            }
        }
    }
}

// A draw that the frame matcher gave the colours of the frame before is combined with the blend
// of the two by the frame's colour weight (a display frame's blend factor; 1 or more for the game
// frame itself), in the uber and the specialised forms alike; without them the weight is ignored.
TEST_F(RasterShadingTest, APreviousPrimitiveColourBlendsByTheFramesColourWeight) {
    Scene s;
    s.combine(Cycle{}, primitiveCycle());
    s.omL = 2u << 8;  // full coverage
    // One pipeline covers all cases, since the colours and their weight are data read from
    // buffers.
    const auto specialized = makePipeline(Output::specialized, &s);
    ASSERT_NE(specialized, nullptr);
    const struct {
        bool previous;
        float weight;
        std::array<int, 3> rgb;
    } cases[] = {
        {true, 0.25f, {191, 0, 64}},
        {true, 0.0f, {255, 0, 0}},
        {true, 1.5f, {0, 0, 255}},
        {false, 0.25f, {0, 0, 255}},
    };
    for (const auto& c : cases) {
        DrawCallRecord call{};
        call.initialize();
        setColor(call.primColor, 0, 0, 1, 1);
        call.previousColors = {Vector4{1, 0, 0, 1}, Vector4{}};
        // Marks whether earlier colours exist at all; the blend position itself comes from the
        // frame constants.
        call.previousColorWeight = c.previous ? 1.0f : 0.0f;
        std::array<std::uint8_t, drawParamsSize> record{};
        // Builds the record in the order that matters: the current parameters first, then the
        // earlier colours written into it, then the bytes go back into the scene's DrawCall, from
        // which draw() uploads the same stretch.
        std::memcpy(record.data(), &call.primColor, drawParamsSize);
        writePreviousColors(record, call);
        std::memcpy(&s.rdp.primColor, record.data(), drawParamsSize);
        s.frame.presentValue = c.weight;
        for (const bool uber : {true, false}) {
            const auto color = uber ? draw(s, Output::color) : draw(s, Output::specialized, specialized.get());
            ASSERT_EQ(color.size(), 4u * 16);
            for (std::size_t i = 0; i < 3; i++) {
                // One step of tolerance covers rounding of the blended values.
                EXPECT_NEAR(color[i], c.rgb[i], 1) << (uber ? "uber" : "specialised") << " weight " << c.weight
                                                   << (c.previous ? "" : " without previous colours");
            }
        }
    }
}

// Places four 16-bit texels straight into TMEM, so the expected colours do not involve the RGBA8
// texture.
TEST_F(RasterShadingTest, DecodedTilesReadTMEMWithTheOddRowWordSwap) {
    Scene s = texelScene(0);
    s.width = 2;
    s.height = 2;
    // Coordinates 0 to 2 across two pixels put the samples at 0.5 and 1.5, one pixel for each
    // texel.
    s.u1 = 2.0f;
    s.v1 = 2.0f;
    s.flags |= 1u << 8;      // decode marked tiles from TMEM
    // Both marks are needed: the draw's flag enables decoding, and this bit selects it for the
    // tile.
    s.gpuTile.flags |= 1u << 3;
    s.tile.format = 0;       // 16-bit RGBA, 8-byte rows
    s.tile.size = 2;
    s.tile.stride = 8;
    // Row 0 at bytes 0 and 2; row 1 (words swapped) at bytes 12 and 14.
    const std::pair<std::size_t, std::uint16_t> texels[4] = {{0, 0xF801}, {2, 0x07C1}, {12, 0x003F}, {14, 0xFFFF}};
    for (const auto& [offset, value] : texels) {
        // TMEM is big-endian, so the high byte comes first.
        s.tmem[offset] = static_cast<std::uint8_t>(value >> 8);
        s.tmem[offset + 1] = static_cast<std::uint8_t>(value);
    }
    const auto color = draw(s, Output::color);
    ASSERT_EQ(color.size(), 4u * 4);
    // Alpha is the clamped coverage, 7 / 255.
    const std::array<std::uint8_t, 4> expected[4] = {{255, 0, 0, 7}, {0, 255, 0, 7}, {0, 0, 255, 7}, {255, 255, 255, 7}};
    for (std::size_t p = 0; p < 4; p++) {
        for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(color[4 * p + i], expected[p][i]) << "pixel " << p;
    }
}

// The shaders draw signed noise into a target that holds no negative values, so adding and
// subtracting are separate shaders with results clamped at 0.
TEST_F(RasterShadingTest, DitherNoiseShadersMoveEachChannelByHalfTheStrengthEitherWay) {
    Scene s;
    // The renderIndex multiplies the seed below; at 0 all pixels would get the same noise.
    s.renderIndex = 1;
    s.frame.noiseFrame = 9;
    s.frame.frameValue = 36.0f;  // s = 252 / 255
    const float strength = 36.0f * 7.0f / 255.0f;
    const struct {
        const std::uint32_t* words;
        std::size_t size;
        int mode;  // 0 add, 1 subtract, 2 subtract negated
    } cases[] = {
        {zvk::shaders::ditherNoiseAddPS, zvk::shaders::ditherNoiseAddPSSize, 0},
        {zvk::shaders::ditherNoiseSubtractPS, zvk::shaders::ditherNoiseSubtractPSSize, 1},
        {zvk::shaders::ditherNoiseSubtractNegatedPS, zvk::shaders::ditherNoiseSubtractNegatedPSSize, 2},
    };
    for (const auto& c : cases) {
        const auto pixelShader = shader(c.words, c.size, "PSMain");
        // The uber vertex shader stays in place, and the color output leaves the shader's result
        // unblended.
        const auto noise = makePipeline(Output::color, nullptr, nullptr, pixelShader.get());
        ASSERT_NE(noise, nullptr);
        const auto color = draw(s, Output::color, noise.get());
        ASSERT_EQ(color.size(), 4u * 16);
        for (std::uint32_t y = 0; y < 4; y++) {
            for (std::uint32_t x = 0; x < 4; x++) {
                // The row is weighted by 65536, so each pixel of the target has a seed of its own.
                std::uint32_t state = randomWord(9, 1 * (y * 65536 + x));
                for (std::size_t i = 0; i < 3; i++) {
                    // One generator step per channel, so red, green and blue get different values
                    // in that order.
                    state = 1664525u * state + 1013904223u;
                    const float r = static_cast<float>(state & 0xFFFFFF) / 16777216.0f;
                    // With strength 0.988 and r = 0.75, adding gives 0.741 - 0.494 = 0.247,
                    // subtracting clamps to 0, and the negated form gives 0.25 x 0.988 = 0.247.
                    const float value = c.mode == 0   ? std::max(r * strength - strength / 2, 0.0f)
                                        : c.mode == 1 ? std::max(strength / 2 - r * strength, 0.0f)
                                                      : std::max((1 - r) * strength, 0.0f);
                    // Half a step for rounding to eight bits, plus a little for float error.
                    EXPECT_NEAR(color[4 * (4 * y + x) + i], value * 255.0f, 0.51f) << c.mode << " at " << x << ", " << y;
                }
                EXPECT_EQ(color[4 * (4 * y + x) + 3], 0);
            }
        }
    }
}

TEST_F(RasterShadingTest, EveryFormMakesAPipelineAndTheFlatFormsShadeWithTheFlatColour) {
    Scene s;
    Cycle shade;
    shade.d = 4;  // shade colour
    shade.ad = 4;
    s.combine(Cycle{}, shade);
    // Clearing smoothOnly switches the uber shader to the flat colour, so it can serve as the
    // reference for the flat modules.
    s.flags = 0;  // flat colour
    s.omL = 2u << 8;
    setColor(s.rdp.primColor, 0.2f, 0.6f, 1.0f, 1.0f);  // every vertex's colour
    const auto flatVS = shader(zvk::shaders::rasterSpecFlatVS, zvk::shaders::rasterSpecFlatVSSize, "VSMain");
    const auto flatPS = shader(zvk::shaders::rasterSpecFlatPS, zvk::shaders::rasterSpecFlatPSSize, "PSMain");
    // Both stages are replaced together, so that the flat pixel form receives its inputs from the
    // flat vertex form.
    const auto flat = makePipeline(Output::specialized, &s, flatVS.get(), flatPS.get());
    ASSERT_NE(flat, nullptr);
    const auto expected = draw(s, Output::color);
    ASSERT_FALSE(expected.empty());
    // 0.2 x 255 = 51 and 0.6 x 255 = 153. These fix the reference itself, so two forms that are
    // wrong in the same way do not pass.
    EXPECT_EQ(expected[0], 51);
    EXPECT_EQ(expected[1], 153);
    EXPECT_EQ(draw(s, Output::specialized, flat.get()), expected);

    // The multisampled-depth forms differ only in how the decal test reads the background depth.
    const struct {
        const std::uint32_t* words;
        std::size_t size;
        bool uber;
        const rhi::RenderShader* vertex;
    } multisampled[] = {
        {zvk::shaders::rasterUberMSPS, zvk::shaders::rasterUberMSPSSize, true, nullptr},
        {zvk::shaders::rasterSpecMSPS, zvk::shaders::rasterSpecMSPSSize, false, nullptr},
        {zvk::shaders::rasterSpecFlatMSPS, zvk::shaders::rasterSpecFlatMSPSSize, false, flatVS.get()},
    };
    // Creation alone is checked here; nothing is drawn with these pipelines.
    for (const auto& c : multisampled) {
        const auto pixelShader = shader(c.words, c.size, "PSMain");
        const auto made = makePipeline(c.uber ? Output::color : Output::specialized, c.uber ? nullptr : &s, c.vertex,
                                       pixelShader.get());
        EXPECT_NE(made, nullptr);
    }
}

// Over a table of descriptions, three forms draw the same pixels: the uber shaders reading the
// words, the specialisable modules given the words as pipeline constants (the driver folds them),
// and the modules the SPIR-V specialiser folded the words into, which the cache builds.
TEST_F(RasterShadingTest, TheSpecialisedFormsComputeWhatTheUberFormsComputeForTheSameWords) {
    std::vector<Scene> scenes;
    {
        Scene s;  // fill
        s.combine(Cycle{}, primitiveCycle());
        setColor(s.rdp.primColor, 0.2f, 0.4f, 0.6f, 0.3f);
        s.omH = fillCycle;
        scenes.push_back(s);
    }
    {
        Scene s;  // two cycles, the second multiplying the wrapped first by itself, blending with fog
        s.omH = twoCycle;
        s.omL = 1u << 14 | 3u << 28 | 1u << 24 | 1u << 20;  // forced: P fog, A fog alpha, M memory
        for (float& k : s.rdp.keyScale) k = 1.2f;
        setColor(s.rdp.fogColor, 0.5f, 0.25f, 0.75f, 0.5f);
        Cycle first;
        first.a = oneInput;
        first.c = keyScaleInput;
        first.ad = primInput;
        Cycle second;
        second.c = combinedInput;
        second.ad = primInput;
        s.combine(first, second);
        setColor(s.rdp.primColor, 0, 0, 0, 1);
        scenes.push_back(s);
    }
    {
        Scene s = texelScene(3u << 12);  // average filter over a 2 x 2 texture, varying uv
        s.textureWidth = 2;
        s.textureHeight = 2;
        s.texels = {0xFF000000u, 0xFF000050u, 0xFF000028u, 0xFF0000C8u};
        s.gpuTile.textureDimensions[0] = 2;
        s.gpuTile.textureDimensions[1] = 2;
        // Pixel centres fall at 0.125, 0.375, 0.625 and 0.875, so both halves of the three-point
        // filter are used within one draw.
        s.u1 = 1.0f;
        s.v1 = 1.0f;
        scenes.push_back(s);
    }
    for (const std::uint32_t lod : {0u, textureLOD}) {
        // Two cycles adding half a texel of the second tile, one texel along, to a texel of the
        // first; with the level of detail the fragment picks its tiles.
        Scene s = texelScene(twoCycle | lod);
        s.flags |= texel1Sampled;
        Cycle first;
        first.d = texel0Input;
        first.ad = texel0Input;
        Cycle second;
        second.a = texel0Input;  // texel 1 in the second cycle
        second.c = primInput;
        second.d = combinedInput;
        second.ad = texel0Input;
        s.combine(first, second);
        setColor(s.rdp.primColor, 0.5f, 0.5f, 0.5f, 1.0f);
        s.textureWidth = 2;
        s.textureHeight = 2;
        s.texels = {0xFF000030u, 0xFF000050u, 0xFF0000A0u, 0xFF0000C8u};
        s.tile1 = s.tile;
        // Four units of the tile's origin make one texel, so the second tile reads one texel
        // beside the first.
        s.tile1.uls = 4.0f;
        for (GpuTileRecord* g : {&s.gpuTile, &s.gpuTile1}) {
            g->textureDimensions[0] = 2;
            g->textureDimensions[1] = 2;
        }
        s.gpuTile1.flags = s.gpuTile.flags;
        // Without this the second tile's records would not be read.
        s.tileCount = 2;
        s.u1 = 4.0f;
        s.v1 = 4.0f;
        scenes.push_back(s);
    }
    {
        Scene s;  // dither alpha compare at instance 1
        s.instance = 1;
        s.frame.noiseFrame = 3;
        Cycle noise;
        noise.a = 7;  // noise
        noise.c = k5Input;
        noise.ad = primInput;
        s.combine(Cycle{}, noise);
        // K5 becomes 255/255 = 1, so the noise reaches the target unscaled and any difference in
        // it shows in the pixels.
        s.rdp.convert[5] = 255;
        setColor(s.rdp.primColor, 0, 0, 0, 0.5f);
        s.omL = 3;
        scenes.push_back(s);
    }
    {
        Scene s;  // flat shade
        Cycle shade;
        shade.d = 4;
        shade.ad = 4;
        s.combine(Cycle{}, shade);
        // Zero flags also make vertexIndex and pixelIndex below choose the flat modules.
        s.flags = 0;
        s.omL = 2u << 8;
        setColor(s.rdp.primColor, 0.2f, 0.6f, 1.0f, 1.0f);
        scenes.push_back(s);
    }
    SpirvRasterModules modules;
    modules.parse();
    std::vector<SpecConstant> constants;
    // Overwritten for each stage, which works because shader() copies the words before the next
    // specialisation.
    std::vector<std::uint8_t> folded;
    for (std::size_t i = 0; i < scenes.size(); i++) {
        SCOPED_TRACE(testing::Message() << "scene " << i);
        const Scene& scene = scenes[i];
        // Packed just as draw() packs its parameter record, so the folded words equal those the
        // uber shader reads.
        const RasterDescription description{std::uint64_t{scene.ccH} << 32 | scene.ccL,
                                            std::uint64_t{scene.omH} << 32 | scene.omL, scene.flags};
        rasterSpecConstants(description, constants);
        std::array<std::unique_ptr<rhi::RenderShader>, 2> driverShaders;
        std::array<std::unique_ptr<rhi::RenderShader>, 2> foldedShaders;
        const SpirvRasterModules::Index indices[2] = {SpirvRasterModules::vertexIndex(scene.flags),
                                                      SpirvRasterModules::pixelIndex(scene.flags, 1)};
        for (std::size_t stage = 0; stage < 2; stage++) {
            const SpirvRasterModules::Index index = indices[stage];
            const char* entry = stage == 0 ? "VSMain" : "PSMain";
            // The unfolded module; its words arrive later as pipeline constants through
            // makePipeline.
            driverShaders[stage] = shader(modules.sources[index].words, modules.sources[index].size, entry);
            ASSERT_TRUE(SpirvSpecializer::specialize(modules.modules[index], constants.data(),
                                                     static_cast<std::uint32_t>(constants.size()), folded, true));
            // Folding leaves the texture array length as a constant, so shader() can still set it
            // here.
            foldedShaders[stage] = shader(reinterpret_cast<const std::uint32_t*>(folded.data()), folded.size(), entry);
        }
        const auto driver = makePipeline(Output::specialized, &scene, driverShaders[0].get(), driverShaders[1].get());
        // No scene is passed, because the words are already part of the code.
        const auto specialized =
            makePipeline(Output::specialized, nullptr, foldedShaders[0].get(), foldedShaders[1].get());
        ASSERT_NE(driver, nullptr);
        ASSERT_NE(specialized, nullptr);
        const auto uber = draw(scene, Output::color);
        ASSERT_FALSE(uber.empty());
        // Exact equality over all pixels, with no tolerance: the forms must agree bit for bit.
        EXPECT_EQ(draw(scene, Output::specialized, driver.get()), uber);
        EXPECT_EQ(draw(scene, Output::specialized, specialized.get()), uber);
    }
}

TEST(RasterShaderCode, TheTextureArrayLengthDefaultIsReplacedOnlyWhereTheConstantExists) {
    const std::vector<std::uint32_t> pixel =
        withTextureArrayLength(zvk::shaders::rasterUberPS, zvk::shaders::rasterUberPSSize, 38);
    // Equal sizes are required before the comparison below can pair words by position.
    ASSERT_EQ(pixel.size() * 4, zvk::shaders::rasterUberPSSize);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < pixel.size(); i++) {
        // Each differing word must be the default 8192 turned into 38, and there must be exactly
        // one, so no other word that happens to hold 8192 was touched.
        if (pixel[i] != zvk::shaders::rasterUberPS[i]) {
            changed++;
            EXPECT_EQ(pixel[i], 38u);
            EXPECT_EQ(zvk::shaders::rasterUberPS[i], 8192u);
        }
    }
    EXPECT_EQ(changed, 1u);
    // The vertex module has no such constant and must come back unchanged.
    const std::vector<std::uint32_t> vertex =
        withTextureArrayLength(zvk::shaders::rasterUberVS, zvk::shaders::rasterUberVSSize, 38);
    EXPECT_EQ(std::memcmp(vertex.data(), zvk::shaders::rasterUberVS, zvk::shaders::rasterUberVSSize), 0);
}

}  // namespace
}  // namespace Kiln
