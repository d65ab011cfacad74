// The Vulkan back end: the render interface's operations over `rhi`, step for step as the CPU
// reference performs them (the same binds, constant writes, targets, resolves and blits), so that
// what it draws is what the reference draws. One frame is one command list; resources released
// while it may still run are kept until it finished.
#include "launcher/backend/backend.h"
#include "launcher/backend/internal/cpu_pipeline.h"
#include "launcher/backend/internal/render_sequence.h"
#include "launcher/backend/internal/tga.h"
#include "render/rhi/rhi.h"

#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "shaders/uiBlendMaskPS.h"
#include "shaders/uiBlendMaskVS.h"
#include "shaders/uiBlurPS.h"
#include "shaders/uiBlurVS.h"
#include "shaders/uiColorMatrixPS.h"
#include "shaders/uiColorMatrixVS.h"
#include "shaders/uiColorPS.h"
#include "shaders/uiColorVS.h"
#include "shaders/uiCreationPS.h"
#include "shaders/uiCreationVS.h"
#include "shaders/uiDropShadowPS.h"
#include "shaders/uiDropShadowVS.h"
#include "shaders/uiGradientPS.h"
#include "shaders/uiGradientVS.h"
#include "shaders/uiPassthroughPS.h"
#include "shaders/uiPassthroughVS.h"
#include "shaders/uiTexturePS.h"
#include "shaders/uiTextureVS.h"

namespace zvk::launcher {

// Records the interface's draw calls into one command list per frame. The public methods change
// the state held in Impl, and Draw compares that state with what the list has bound and records
// the differences before the indexed draw. A frame runs from BeginFrame, through drawing into a
// stack of multisampled layers, to EndFrame, which resolves the top layer and draws it to the
// caller's target, and then Submit. The next BeginFrame waits on the fence before it reuses
// constant slots and descriptor sets. Texture uploads take a separate list and block until the
// queue has finished them.
std::array<ProgramBinary, 9> BuiltInPrograms() {
    using namespace zvk::shaders;
    return {{{uiColorVS, uiColorVSSize, uiColorPS, uiColorPSSize},
             {uiTextureVS, uiTextureVSSize, uiTexturePS, uiTexturePSSize},
             {uiGradientVS, uiGradientVSSize, uiGradientPS, uiGradientPSSize},
             {uiCreationVS, uiCreationVSSize, uiCreationPS, uiCreationPSSize},
             {uiPassthroughVS, uiPassthroughVSSize, uiPassthroughPS, uiPassthroughPSSize},
             {uiColorMatrixVS, uiColorMatrixVSSize, uiColorMatrixPS, uiColorMatrixPSSize},
             {uiBlendMaskVS, uiBlendMaskVSSize, uiBlendMaskPS, uiBlendMaskPSSize},
             {uiBlurVS, uiBlurVSSize, uiBlurPS, uiBlurPSSize},
             {uiDropShadowVS, uiDropShadowVSSize, uiDropShadowPS, uiDropShadowPSSize}}};
}

namespace {

using rhi::RenderFormat;
using rhi::RenderTextureLayout;

// Layers, post-process targets and uploaded textures share this format, because resolves and plain
// copies between them do not convert.
constexpr RenderFormat colour_format = RenderFormat::R8G8B8A8_UNORM;
// Pipelines for the frame's output are built for this format, so the texture handed to EndFrame
// has to have it.
constexpr RenderFormat frame_format = RenderFormat::B8G8R8A8_UNORM;
constexpr RenderFormat depth_format = RenderFormat::D32_FLOAT_S8_UINT;
// The layer textures, the shared depth-stencil texture and the layer pipelines all take their
// sample count from here; attachments and pipeline have to agree on it.
constexpr std::uint32_t layer_samples = 4;
// A constant region: the largest buffer (416 bytes) rounded to an offset every device accepts.
constexpr std::uint32_t constant_slot = 512;
// One block is 256 * 512 = 131072 bytes, enough for 256 constant writes before another buffer is
// needed.
constexpr std::uint32_t constant_slots_per_block = 256;

// no_colour keeps the pipeline running with colour writes masked out, for draws that are to change
// just the stencil. factor differs from off in the push constant, not in the pipeline.
enum class Blend : std::uint8_t { off, normal, no_colour, factor };
// set writes 1 into the stencil, intersect adds 1 to what is there, and test draws where the
// stencil equals the reference.
enum class StencilState : std::uint8_t { off, set, intersect, test };
// What a pipeline renders into: a layer (4 samples, the depth-stencil attachment), a post-process
// target, or the frame's output.
enum class TargetKind : std::uint8_t { layer, post, frame };

// The byte sizes are kept beside the buffers because the vertex and index views built in Draw need
// them.
struct GeometryRecord {
    std::unique_ptr<rhi::RenderBuffer> vertices;
    std::unique_ptr<rhi::RenderBuffer> indices;
    std::uint32_t vertex_bytes = 0;
    std::uint32_t index_bytes = 0;
    std::uint32_t index_count = 0;
};

struct TextureRecord {
    std::unique_ptr<rhi::RenderTexture> texture;
    int width = 0;
    int height = 0;
};

// A colour target with its framebuffer.
struct Target {
    // Null for the frame's target, where external is set instead.
    std::unique_ptr<rhi::RenderTexture> texture;
    rhi::RenderTexture* external = nullptr;  // the frame's target, which the caller owns
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    int width = 0;
    int height = 0;
    TargetKind kind = TargetKind::post;
    // Code that binds, samples or copies a target goes through this, so it need not know who owns
    // the texture.
    rhi::RenderTexture* Colour() const { return external != nullptr ? external : texture.get(); }
};

// The element counts slots of 512 bytes, not bytes. A null buffer stands for no constants, and
// Draw then binds the zero buffer.
struct ConstantRef {
    const rhi::RenderBuffer* buffer = nullptr;
    std::uint32_t element = 0;
    bool operator==(const ConstantRef&) const = default;
};

// The casts turn a negative size into a huge one, so the caller has to pass positive sizes.
rhi::RenderTextureDesc Texture2D(int width, int height, RenderFormat format, std::uint32_t flags, std::uint32_t mips, std::uint32_t samples) {
    rhi::RenderTextureDesc desc;
    desc.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    desc.width = static_cast<std::uint32_t>(width);
    desc.height = static_cast<std::uint32_t>(height);
    desc.depth = 1;
    desc.mipLevels = mips;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    desc.multisampling.sampleCount = samples;
    return desc;
}

rhi::RenderBufferDesc BufferDesc(std::uint64_t size, rhi::RenderHeapType heap, std::uint32_t flags) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return desc;
}

// The buffer stays in the upload heap and is read from there, so geometry needs no copy command
// and can be made outside a frame. Null comes back when either creation or mapping fails.
std::unique_ptr<rhi::RenderBuffer> FilledBuffer(rhi::RenderDevice& device, const void* data, std::size_t size, std::uint32_t flags) {
    auto buffer = device.createBuffer(BufferDesc(size, rhi::RenderHeapType::UPLOAD, flags));
    if (!buffer) return nullptr;
    void* mapped = buffer->map();
    if (mapped == nullptr) return nullptr;
    std::memcpy(mapped, data, size);
    buffer->unmap();
    return buffer;
}

// What every program binds: constant buffers b0 and b1, textures t0 and t1, the sampler s0.
rhi::RenderDescriptorSetDesc ProgramSet() {
    // Static because the returned description keeps a pointer to this array. The third number of
    // each entry is the binding that Draw writes: 0 and 1 for constants, 2 and 3 for textures, 4
    // for the sampler.
    static const rhi::RenderDescriptorRange ranges[] = {{rhi::RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                                        {rhi::RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 1, nullptr},
                                                        {rhi::RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr},
                                                        {rhi::RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr},
                                                        {rhi::RenderDescriptorRangeType::SAMPLER, 1, 4, nullptr}};
    return {ranges, 5, false, 0};
}

void LogProgramFailure(Program program) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "Could not create shader program: '" + std::string(ProgramName(program)) + "'.");
}

// A module the validator refuses would reach the driver as undefined behaviour.
bool ValidSpirv(const void* data, std::size_t size) {
    // SPIR-V is a stream of 32-bit words, so a size such as 10 bytes cannot be a module and is
    // refused before the cast below.
    if (data == nullptr || size == 0 || size % 4 != 0) return false;
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    // The validator's messages are dropped; Create logs the name of the program that failed
    // instead.
    tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    return tools.Validate(static_cast<const std::uint32_t*>(data), size / 4);
}

}  // namespace

// The sequence functions take this struct itself as their back end, so a change to a binding
// helper or a state field here can change what they do as well.
struct RenderInterface_Vulkan::Impl {
    using Blend = launcher::Blend;
    using StencilState = launcher::StencilState;

    // Device and queue are borrowed. Both must outlive this object, since its destructor still
    // waits on the queue and then frees device resources.
    rhi::RenderDevice& device;
    rhi::RenderCommandQueue& queue;
    // Stays false when creation failed; BeginFrame, CompileGeometry and GenerateTexture then
    // refuse to work.
    bool ready = false;

    // Objects made once.
    std::unique_ptr<rhi::RenderPipelineLayout> layout;
    // Two entries for each program, vertex stage first: program number n uses (n - 1) * 2 and the
    // entry after it, so program 3 uses 4 and 5.
    std::array<std::unique_ptr<rhi::RenderShader>, 18> shaders;
    std::unordered_map<std::uint32_t, std::unique_ptr<rhi::RenderPipeline>> pipelines;
    std::unique_ptr<rhi::RenderSampler> sampler;
    // One full slot of zeros, bound wherever a draw has no constants or a constant block could not
    // be made.
    std::unique_ptr<rhi::RenderBuffer> zero_constants;
    // A single transparent pixel, bound in place of a missing t0 or t1 so that both texture
    // bindings hold something valid.
    std::unique_ptr<rhi::RenderTexture> empty_texture;
    GeometryRecord quad;
    std::unique_ptr<rhi::RenderCommandList> list;
    std::unique_ptr<rhi::RenderCommandFence> fence;
    // Uploads have their own list and fence, so a texture can be created while the frame's list is
    // still being recorded.
    std::unique_ptr<rhi::RenderCommandList> upload_list;
    std::unique_ptr<rhi::RenderCommandFence> upload_fence;
    // Open lasts from BeginFrame to Submit, pending from Submit until the fence was waited for.
    // While either holds, released geometry and textures are kept alive.
    bool frame_open = false;
    bool frame_pending = false;

    // Frame state.
    int width = 0, height = 0;
    Rml::Matrix4f projection;
    Rml::Matrix4f transform;
    Rml::Vector2f translation;
    bool constants_dirty = true;
    Program program = Program::none;
    // A right edge below the left one makes the rectangle invalid, which is how the absence of a
    // scissor region is stored.
    Rml::Rectanglei scissor{0, 0, -1, -1};
    bool scissor_test = false;
    // The region clamped to the viewport, which Draw clips with; the field above keeps the
    // rectangle as it was given.
    Rml::Rectanglei applied_scissor;
    unsigned stencil_value = 0;
    // The remembered blend, which RestoreBlend goes back to. bound_blend further down is what the
    // next draw uses and may differ for a while.
    Blend blend = Blend::off;
    float blend_factor = 1.0f;
    bool blend_set = false;

    // What the next draw binds.
    Blend bound_blend = Blend::off;
    float bound_factor = 1.0f;
    StencilState stencil_state = StencilState::off;
    std::uint8_t stencil_reference = 0;
    Target* target = nullptr;
    // Render clears t0 after each draw, so it has to be set again for the next one; t1 stays until
    // it is replaced.
    const rhi::RenderTexture* t0 = nullptr;
    const rhi::RenderTexture* t1 = nullptr;
    ConstantRef b0, b1;
    rhi::RenderViewport viewport;

    // What the list has bound.
    const rhi::RenderFramebuffer* list_framebuffer = nullptr;
    const rhi::RenderPipeline* list_pipeline = nullptr;
    rhi::RenderDescriptorSet* list_set = nullptr;
    struct SetContents {
        ConstantRef b0, b1;
        const rhi::RenderTexture* t0 = nullptr;
        const rhi::RenderTexture* t1 = nullptr;
        bool operator==(const SetContents&) const = default;
    } list_set_contents;
    // The value -1 means that no factor was pushed since the pipeline last changed.
    float list_factor = -1.0f;
    bool list_viewport_set = false;
    rhi::RenderViewport list_viewport;
    bool list_scissor_set = false;
    rhi::RenderRect list_scissor;
    // The layout each texture will have once the commands recorded so far have run, not the one it
    // has at this moment. Transition relies on it to leave out barriers that would change nothing.
    std::unordered_map<const rhi::RenderTexture*, RenderTextureLayout> layouts;

    // Per-frame resources, reused after the frame finished.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> constant_blocks;
    // The mapped address of the block with the same index in constant_blocks. The blocks stay
    // mapped, so a constant write is a plain copy.
    std::vector<std::byte*> constant_memory;
    std::uint32_t constant_next = 0;
    std::vector<std::unique_ptr<rhi::RenderDescriptorSet>> sets;
    // Sets below this index are referred to by the list being recorded and must not be rewritten
    // before the frame has finished.
    std::size_t sets_used = 0;
    std::vector<std::unique_ptr<GeometryRecord>> released_geometry;
    std::vector<std::unique_ptr<rhi::RenderTexture>> released_textures;
    std::vector<std::unique_ptr<rhi::RenderFramebuffer>> released_framebuffers;
    std::vector<std::unique_ptr<Target>> released_targets;
    std::vector<GeometryRecord> temporary_geometry;

    // The layer stack and the post-process targets, all of the layers' size.
    int layer_width = 0, layer_height = 0;
    std::unique_ptr<rhi::RenderTexture> depth_stencil;  // shared by every layer, outlives them
    // The first layers_in_use entries form the stack. Entries beyond them are idle, and PushLayer
    // takes those again before it makes a new one.
    std::vector<std::unique_ptr<Target>> layers;
    int layers_in_use = 0;
    std::unique_ptr<Target> primary, secondary, tertiary, blend_mask, blit;
    std::unique_ptr<Target> frame_target;  // the EndFrame target's framebuffer
    // The texture frame_target was built for, compared by address in EndFrame. A new texture could
    // get an old address, so ForgetFrameTarget clears this.
    const rhi::RenderTexture* frame_texture = nullptr;

    RecordTable<GeometryRecord> geometries;
    RecordTable<TextureRecord> textures;
    RecordTable<FilterRecord> filters;
    RecordTable<ShaderRecord> shader_records;
    VulkanRenderCounters counters;

    Impl(rhi::RenderDevice& d, rhi::RenderCommandQueue& q) : device(d), queue(q) {}

    // --- creation ------------------------------------------------------------------------------

    bool Create(std::span<const ProgramBinary> programs) {
        // Kept in a local of the whole function because the span may point at it until creation
        // ends.
        const auto built_in = BuiltInPrograms();
        if (programs.empty()) programs = built_in;
        if (programs.size() != static_cast<std::size_t>(program_count)) return false;

        const rhi::RenderDescriptorSetDesc set_desc = ProgramSet();
        // Sixteen bytes for the pixel stage: the four floats that Draw pushes for the passthrough
        // program.
        const rhi::RenderPushConstantRange push = {0, 0, 0, 16, rhi::RenderShaderStageFlag::PIXEL};
        const rhi::RenderPipelineLayoutDesc layout_desc = {&push, 1, &set_desc, 1, nullptr, 0, false, true};
        // Every program's stages, then every program's pipeline: the first that fails ends creation.
        for (int i = 0; i < program_count; ++i) {
            const ProgramBinary& binary = programs[static_cast<std::size_t>(i)];
            if (!ValidSpirv(binary.vertex, binary.vertex_size) || !ValidSpirv(binary.pixel, binary.pixel_size)) {
                // Program numbers start at one, so entry 0 of the list is program 1.
                LogProgramFailure(static_cast<Program>(i + 1));
                return false;
            }
        }
        layout = device.createPipelineLayout(layout_desc);
        if (!layout) return false;
        for (int i = 0; i < program_count; ++i) {
            const ProgramBinary& binary = programs[static_cast<std::size_t>(i)];
            shaders[static_cast<std::size_t>(i) * 2] = device.createShader(binary.vertex, binary.vertex_size, "VSMain", rhi::RenderShaderFormat::SPIRV);
            shaders[static_cast<std::size_t>(i) * 2 + 1] = device.createShader(binary.pixel, binary.pixel_size, "PSMain", rhi::RenderShaderFormat::SPIRV);
        }
        for (int i = 0; i < program_count; ++i) {
            const auto which = static_cast<Program>(i + 1);
            // Programs up to passthrough are built here for layers with normal blending, later
            // ones for post-process targets without blending. Building them now makes a broken
            // program fail at creation; other combinations are built by the first draw that needs
            // them.
            const bool layered = which <= Program::passthrough;
            if (Pipeline(which, layered ? TargetKind::layer : TargetKind::post, layered ? Blend::normal : Blend::off, StencilState::off, 0) == nullptr) {
                LogProgramFailure(which);
                return false;
            }
        }

        rhi::RenderSamplerDesc sampler_desc;
        sampler_desc.minFilter = sampler_desc.magFilter = rhi::RenderFilter::LINEAR;
        sampler_desc.mipmapMode = rhi::RenderMipmapMode::LINEAR;
        sampler_desc.addressU = sampler_desc.addressV = sampler_desc.addressW = rhi::RenderTextureAddressMode::WRAP;
        sampler_desc.maxAnisotropy = 1;
        sampler_desc.comparisonFunc = rhi::RenderComparisonFunction::ALWAYS;
        sampler_desc.borderColor = rhi::RenderBorderColor::TRANSPARENT_BLACK;
        sampler_desc.minLOD = 0.0f;
        // The high limit leaves the whole mip chain reachable for textures that have one.
        sampler_desc.maxLOD = 1000.0f;
        sampler = device.createSampler(sampler_desc);
        const std::array<std::byte, constant_slot> zeros{};
        // The buffer has to fill a whole slot because Draw binds constant_slot bytes whatever the
        // program reads.
        zero_constants = FilledBuffer(device, zeros.data(), zeros.size(), rhi::RenderBufferFlag::CONSTANT);
        list = queue.createCommandList();
        fence = device.createCommandFence();
        upload_list = queue.createCommandList();
        upload_fence = device.createCommandFence();
        if (!sampler || !zero_constants || !list || !fence || !upload_list || !upload_fence) return false;

        if (!MakeGeometry(FullScreenQuad(), quad_indices, quad)) return false;
        const std::uint8_t transparent[4] = {0, 0, 0, 0};
        // This comes after the lists and fences because UploadTexture records into upload_list and
        // waits on upload_fence.
        empty_texture = UploadTexture(transparent, 1, 1, false);
        return empty_texture != nullptr;
    }

    bool MakeGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices, GeometryRecord& out) {
        // The input elements in Pipeline depend on this layout: position at 0 (8 bytes), colour at
        // 8 (4 bytes), texture coordinates at 12 (8 bytes), 20 in all.
        static_assert(sizeof(Rml::Vertex) == 20);
        out.vertex_bytes = static_cast<std::uint32_t>(vertices.size_bytes());
        out.index_bytes = static_cast<std::uint32_t>(indices.size_bytes());
        out.index_count = static_cast<std::uint32_t>(indices.size());
        out.vertices = FilledBuffer(device, vertices.data(), vertices.size_bytes(), rhi::RenderBufferFlag::VERTEX);
        // A failure can leave the record half filled, so callers have to discard it when this
        // returns false. Indices are not checked here; CompileGeometry does that for geometry from
        // outside.
        if (!out.vertices) return false;
        out.indices = FilledBuffer(device, indices.data(), indices.size_bytes(), rhi::RenderBufferFlag::INDEX);
        return out.indices != nullptr;
    }

    // Packs the state into separate bit fields: program in bits 0 to 3, target kind from 4, blend
    // from 8, stencil from 12, reference from 16. Program number 2 on a layer with normal blend,
    // stencil test and reference 1 gives 0x13102. A program number above 15 would run into the
    // target kind.
    static std::uint32_t PipelineKey(Program program, TargetKind kind, Blend blend, StencilState stencil, std::uint8_t reference) {
        return static_cast<std::uint32_t>(program) | static_cast<std::uint32_t>(kind) << 4 | static_cast<std::uint32_t>(blend) << 8 |
               static_cast<std::uint32_t>(stencil) << 12 | static_cast<std::uint32_t>(reference) << 16;
    }

    // The pipeline of a program for a target, blend and stencil state: made the first time it is
    // asked for and kept. The factor blend is blending off with the factor in the program.
    const rhi::RenderPipeline* Pipeline(Program which, TargetKind kind, Blend mode, StencilState stencil, std::uint8_t reference) {
        // Requests that need the same pipeline are reduced to the same values before the key is
        // made, so that they share one cache entry.
        if (mode == Blend::factor) mode = Blend::off;
        // Post-process and frame targets have no stencil attachment, so a clip mask left enabled
        // has no effect on them.
        if (kind != TargetKind::layer) stencil = StencilState::off;
        // Only the test keeps the caller's reference; set and intersect use 1, off uses 0. The
        // reference is part of the pipeline, so testing against 1 and later against 2 takes two
        // pipelines.
        if (stencil != StencilState::test) reference = stencil == StencilState::off ? 0 : 1;
        const std::uint32_t key = PipelineKey(which, kind, mode, stencil, reference);
        if (auto found = pipelines.find(key); found != pipelines.end()) return found->second.get();

        static constexpr rhi::RenderInputSlot slot = {0, sizeof(Rml::Vertex), rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
        static constexpr rhi::RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                                               {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
                                                               {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12}};
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        const auto index = static_cast<std::size_t>(which) - 1;
        desc.vertexShader = shaders[index * 2].get();
        desc.pixelShader = shaders[index * 2 + 1].get();
        desc.depthClipEnabled = true;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = elements;
        desc.inputElementsCount = 3;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = kind == TargetKind::frame ? frame_format : colour_format;
        desc.multisampling.sampleCount = kind == TargetKind::layer ? layer_samples : 1;
        rhi::RenderBlendDesc& b = desc.renderTargetBlend[0];
        b = {false, rhi::RenderBlend::ONE, rhi::RenderBlend::ZERO, rhi::RenderBlendOperation::ADD,
             rhi::RenderBlend::ONE, rhi::RenderBlend::ZERO, rhi::RenderBlendOperation::ADD, rhi::RenderColorWriteEnable::ALL};
        if (mode == Blend::normal) {
            b.blendEnabled = true;
            // Source colour counts in full and the destination by one minus the source alpha, so
            // sources must be premultiplied. A source of 0.25 with alpha 0.25 over a destination
            // of 1.0 gives 0.25 + 0.75 = 1.0.
            b.dstBlend = b.dstBlendAlpha = rhi::RenderBlend::INV_SRC_ALPHA;
        } else if (mode == Blend::no_colour) {
            b.renderTargetWriteMask = rhi::RenderColorWriteEnable::NONE;
        }
        if (kind == TargetKind::layer) {
            desc.depthTargetFormat = depth_format;
            // Stencil stays enabled on layers even when it is not in use; a write mask of 0 then
            // keeps the clip mask unchanged through ordinary draws.
            desc.stencilEnabled = true;
            desc.stencilReadMask = 0xFF;
            rhi::RenderStencilFaceDesc face;
            switch (stencil) {
            case StencilState::off: desc.stencilWriteMask = 0; break;
            case StencilState::set: face.passOp = rhi::RenderStencilOp::REPLACE; desc.stencilWriteMask = 0xFF; break;
            // A pixel already at 1 that the new shape covers becomes 2, so a later test against 2
            // passes just where both shapes overlap.
            case StencilState::intersect: face.passOp = rhi::RenderStencilOp::INCREMENT_AND_WRAP; desc.stencilWriteMask = 0xFF; break;
            case StencilState::test: face.compareFunction = rhi::RenderComparisonFunction::EQUAL; desc.stencilWriteMask = 0; break;
            }
            desc.stencilReference = reference;
            // Both faces get the same operations, so the winding of the triangles does not matter
            // to the clip mask.
            desc.stencilFrontFace = desc.stencilBackFace = face;
        }
        auto pipeline = device.createGraphicsPipeline(desc);
        // A failure is not cached: the draw that asked is dropped and the next request tries
        // again.
        if (!pipeline) return nullptr;
        ++counters.pipelines_created;
        return pipelines.emplace(key, std::move(pipeline)).first->second.get();
    }

    // A texture with its level 0 from `rgba` (null: transparent) and, with `mips`, every level
    // below made the way the reference makes them, uploaded at once.
    std::unique_ptr<rhi::RenderTexture> UploadTexture(const std::uint8_t* rgba, int w, int h, bool mips) {
        cpu::Surface surface = cpu::Surface::Make(w, h, mips);
        // The number of bytes copied comes from the surface, so rgba must hold all of level 0;
        // GenerateTexture checks that for data from outside.
        if (rgba != nullptr) std::memcpy(surface.levels[0].data(), rgba, surface.levels[0].size());
        surface.GenerateMips();
        auto texture = device.createTexture(Texture2D(w, h, colour_format, rhi::RenderTextureFlag::RENDER_TARGET,
                                                      static_cast<std::uint32_t>(surface.levels.size()), 1));
        if (!texture) return nullptr;
        std::size_t total = 0;
        // All levels go into one staging buffer, one directly after the other. A 4x4 texture with
        // mips takes 64 + 16 + 4 = 84 bytes, with its levels at offsets 0, 64 and 80.
        for (const auto& level : surface.levels) total += level.size();
        auto staging = device.createBuffer(BufferDesc(total, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE));
        if (!staging) return nullptr;
        auto* mapped = static_cast<std::uint8_t*>(staging->map());
        if (mapped == nullptr) return nullptr;
        std::size_t offset = 0;
        for (const auto& level : surface.levels) {
            std::memcpy(mapped + offset, level.data(), level.size());
            offset += level.size();
        }
        staging->unmap();
        upload_list->begin();
        // Recorded by hand because Transition writes into the frame's list, which may not be open
        // and would run later than this upload.
        const rhi::RenderTextureBarrier to_copy = {texture.get(), RenderTextureLayout::COPY_DEST};
        upload_list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
        offset = 0;
        for (std::size_t level = 0; level < surface.levels.size(); ++level) {
            const auto lw = static_cast<std::uint32_t>(surface.LevelWidth(level)), lh = static_cast<std::uint32_t>(surface.LevelHeight(level));
            rhi::RenderTextureCopyLocation dst;
            dst.texture = texture.get();
            dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
            dst.subresource = {static_cast<std::uint32_t>(level), 0};
            rhi::RenderTextureCopyLocation src;
            src.buffer = staging.get();
            src.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
            // The row length equals the level's width, as the rows are packed without padding, and
            // the offset walks through the levels in the order they were written above.
            src.placedFootprint = {colour_format, lw, lh, 1, lw, offset};
            upload_list->copyTextureRegion(dst, src);
            offset += surface.levels[level].size();
        }
        const rhi::RenderTextureBarrier to_read = {texture.get(), RenderTextureLayout::SHADER_READ};
        upload_list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        upload_list->end();
        const rhi::RenderCommandList* lists[] = {upload_list.get()};
        queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, upload_fence.get());
        // The staging buffer is freed on return and the upload list is used again by the next
        // call, so the queue must be done with both. The frame's list is submitted later, so its
        // draws find the texture filled.
        queue.waitForCommandFence(upload_fence.get());
        // Tells Transition the state the upload left behind, so the first draw that samples the
        // texture needs no barrier.
        layouts[texture.get()] = RenderTextureLayout::SHADER_READ;
        return texture;
    }

    // --- the frame's list ------------------------------------------------------------------------

    // The list the operations record into; outside a frame nothing is recorded.
    rhi::RenderCommandList* Frame() { return frame_open ? list.get() : nullptr; }

    // Records into the frame's list, so the frame must be open. The map is updated in recording
    // order, which matches the order in which the barriers run.
    void Transition(const rhi::RenderTexture* texture, RenderTextureLayout next, std::uint32_t stage) {
        auto& known = layouts[texture];
        if (known == next) return;
        known = next;
        const rhi::RenderTextureBarrier barrier = {const_cast<rhi::RenderTexture*>(texture), next};
        list->barriers(stage, nullptr, 0, &barrier, 1);
    }

    // Returns at once when nothing was submitted. BeginFrame calls this before it opens the list,
    // so an open frame is not pending as well, and the clearing below cannot free what the list
    // being recorded still uses.
    void WaitForFrame() {
        if (!frame_pending) return;
        queue.waitForCommandFence(fence.get());
        frame_pending = false;
        // Framebuffers before the attachments they view.
        released_targets.clear();
        released_framebuffers.clear();
        released_textures.clear();
        released_geometry.clear();
    }

    // A list that has just begun has nothing bound, so what is remembered from the previous frame
    // must go or needed binds would be skipped. The old set contents can stay, because a null
    // list_set already forces a new set.
    void ResetListState() {
        list_framebuffer = nullptr;
        list_pipeline = nullptr;
        list_set = nullptr;
        list_factor = -1.0f;
        list_viewport_set = false;
        list_scissor_set = false;
    }

    ConstantRef WriteConstants(const void* data, std::size_t size) {
        // Slots are handed out in order: with constant_next at 300, the write goes to block 1,
        // element 44, which begins at byte 22528. The data must not be longer than one slot, or it
        // would run into the next.
        const std::uint32_t block = constant_next / constant_slots_per_block, element = constant_next % constant_slots_per_block;
        if (block == constant_blocks.size()) {
            auto buffer = device.createBuffer(BufferDesc(std::uint64_t{constant_slot} * constant_slots_per_block, rhi::RenderHeapType::UPLOAD,
                                                         rhi::RenderBufferFlag::CONSTANT));
            void* mapped = buffer ? buffer->map() : nullptr;
            // On failure the draw goes on with zero constants, and the slot counter does not move,
            // so the next write tries to make the block again.
            if (mapped == nullptr) return {zero_constants.get(), 0};
            constant_blocks.push_back(std::move(buffer));
            constant_memory.push_back(static_cast<std::byte*>(mapped));
        }
        // A slot is not written twice in a frame, since earlier draws in the list read it when the
        // list runs, long after it was recorded.
        ++constant_next;
        std::memcpy(constant_memory[block] + std::size_t{element} * constant_slot, data, size);
        ++counters.constant_writes;
        return {constant_blocks[block].get(), element};
    }

    // --- binding ---------------------------------------------------------------------------

    void UseProgram(Program next) { program = next; }

    // Changes the blend of the coming draws without touching the remembered one, so that
    // RestoreBlend can undo it.
    void BindBlend(Blend state, float factor = 1.0f) {
        bound_blend = state;
        bound_factor = factor;
    }
    void SetBlendState(Blend state, float factor = 1.0f) {
        blend = state;
        blend_factor = factor;
        blend_set = true;
        BindBlend(state, factor);
    }
    // Before a blend was set, or after EndFrame cleared the mark, this falls back to no blending.
    void RestoreBlend() { BindBlend(blend_set ? blend : Blend::off, blend_factor); }

    void BindTarget(Target* next) { target = next; }
    // What the shared sequences bind through.
    bool Recording() { return Frame() != nullptr; }
    void BindPost(Target& next) { BindTarget(&next); }
    void BindLayer(Target* next) { BindTarget(next); }
    void SampleT0(const Target* texture) { t0 = texture != nullptr ? texture->Colour() : nullptr; }
    void SampleT1(const Target* texture) { t1 = texture != nullptr ? texture->Colour() : nullptr; }
    void SetFactorBlend(float f) { SetBlendState(Blend::factor, f); }
    template <typename Constants>
    void UseEffectConstants(const Constants& constants) { b1 = WriteConstants(&constants, sizeof constants); }
    // Draw binds zeros at b1 from here on, so a later program does not read constants of an
    // earlier effect.
    void DropEffectConstants() { b1 = {}; }
    void SetStencil(StencilState state, std::uint8_t reference) {
        stencil_state = state;
        stencil_reference = reference;
    }
    void ClearStencil() {
        // The clear acts on the bound framebuffer, so the target has to be prepared first. This
        // needs an open frame with a layer as target.
        PrepareTarget(*list);
        list->clearDepth(false, true, 1.0f, 0, nullptr, 0);
    }
    void UseSharedConstants(const void* data, std::size_t size) { b0 = WriteConstants(data, size); }
    Target* TopLayer() { return layers_in_use > 0 ? layers[static_cast<std::size_t>(layers_in_use - 1)].get() : nullptr; }
    void BindTopLayer() { BindTarget(TopLayer()); }
    void FullViewport() { viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1}; }

    void ApplyScissor(Rml::Rectanglei r) {
        const bool valid = r.Valid();
        // The test is switched only when the region turns valid or invalid, so scissor and
        // scissor_test have to be reset together, as BeginFrame does.
        if (valid != scissor.Valid()) scissor_test = valid;
        if (valid && r != scissor) {
            // With a viewport 800 wide, a region from -10 to 900 is applied as 0 to 800.
            applied_scissor = {std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width), std::clamp(r.bottom, 0, height)};
        }
        scissor = r;
    }
    // Turns a rectangle counted from the bottom edge into one counted from the top. At a layer
    // height of 600, y0 = 100 and y1 = 250 become top 350 and bottom 500.
    void ApplyScissor(const BottomUp& r) { ApplyScissor(Rml::Rectanglei{r.x0, layer_height - r.y1, r.x1, layer_height - r.y0}); }

    // Puts the target in the colour-write layout and the textures in the shader-read one, and
    // binds the target's framebuffer.
    void PrepareTarget(rhi::RenderCommandList& commands) {
        // Barriers are recorded before the framebuffer is bound, so the attachments are in the
        // right layout when drawing starts. The depth-stencil texture is shared between layers, so
        // switching layers seldom needs a barrier for it.
        Transition(target->Colour(), RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
        if (target->kind == TargetKind::layer) Transition(depth_stencil.get(), RenderTextureLayout::DEPTH_WRITE, rhi::RenderBarrierStage::GRAPHICS);
        if (list_framebuffer != target->framebuffer.get()) {
            commands.setFramebuffer(target->framebuffer.get());
            list_framebuffer = target->framebuffer.get();
        }
    }

    // Brings the list up to date with the wanted state and records one draw. Pipeline, set,
    // factor, viewport and scissor are recorded when they differ from what is bound; the
    // geometry's buffers are bound each time.
    void Draw(const GeometryRecord& geometry) {
        rhi::RenderCommandList* commands = Frame();
        // Draws outside a frame, without a target or before a program was chosen are dropped
        // silently.
        if (commands == nullptr || target == nullptr || program == Program::none) return;
        const rhi::RenderPipeline* pipeline = Pipeline(program, target->kind, bound_blend, stencil_state, stencil_reference);
        if (pipeline == nullptr) return;
        // A texture that was drawn to or copied to earlier, such as a post-process target, becomes
        // readable here, before the framebuffer is bound.
        for (const rhi::RenderTexture* texture : {t0, t1}) {
            if (texture != nullptr) Transition(texture, RenderTextureLayout::SHADER_READ, rhi::RenderBarrierStage::GRAPHICS);
        }
        PrepareTarget(*commands);
        if (list_pipeline != pipeline) {
            commands->setPipeline(pipeline);
            commands->setGraphicsPipelineLayout(layout.get());
            list_pipeline = pipeline;
            // Descriptor set and push constant are treated as lost when the pipeline changes, so
            // both are recorded again below.
            list_set = nullptr;
            list_factor = -1.0f;
        }
        const SetContents contents{b0, b1, t0, t1};
        if (list_set == nullptr || !(contents == list_set_contents)) {
            if (sets_used == sets.size()) {
                auto set = device.createDescriptorSet(ProgramSet());
                if (!set) return;
                // The sampler is the same for all draws, so it is written once and stays when the
                // set is reused in later frames.
                set->setSampler(4, sampler.get());
                sets.push_back(std::move(set));
            }
            // Changed contents take a fresh set instead of an update, because draws already in the
            // list still refer to the older one and a bound set may not be rewritten before the
            // list has run.
            rhi::RenderDescriptorSet* set = sets[sets_used++].get();
            const auto bind_constants = [&](std::uint32_t index, ConstantRef ref) {
                if (ref.buffer == nullptr) ref = {zero_constants.get(), 0};
                // The view picks a slot by its index: element 3 starts at byte 3 * 512 = 1536.
                const rhi::RenderBufferStructuredView at = {constant_slot, ref.element};
                set->setBuffer(index, ref.buffer, constant_slot, &at);
            };
            bind_constants(0, b0);
            bind_constants(1, b1);
            set->setTexture(2, t0 != nullptr ? t0 : empty_texture.get(), RenderTextureLayout::SHADER_READ);
            set->setTexture(3, t1 != nullptr ? t1 : empty_texture.get(), RenderTextureLayout::SHADER_READ);
            commands->setGraphicsDescriptorSet(set, 0);
            list_set = set;
            list_set_contents = contents;
        }
        if (program == Program::passthrough) {
            // Only the factor blend scales the output; with any other blend the passthrough
            // program gets 1 and leaves colours unchanged.
            const float factor = bound_blend == Blend::factor ? bound_factor : 1.0f;
            if (factor != list_factor) {
                const float values[4] = {factor, factor, factor, factor};
                commands->setGraphicsPushConstants(0, values, 0, sizeof values);
                list_factor = factor;
            }
        }
        const rhi::RenderViewport vp = viewport;
        if (!list_viewport_set || std::memcmp(&vp, &list_viewport, sizeof vp) != 0) {
            commands->setViewports(&vp, 1);
            list_viewport = vp;
            list_viewport_set = true;
        }
        // The scissor the draw is clipped to: the viewport's area within the target, and the
        // scissor rectangle while the test is on.
        rhi::RenderRect rect = {std::max(static_cast<int>(vp.x), 0), std::max(static_cast<int>(vp.y), 0),
                                std::min(static_cast<int>(vp.x + vp.width), target->width), std::min(static_cast<int>(vp.y + vp.height), target->height)};
        if (scissor_test) {
            rect = {std::max(rect.left, applied_scissor.left), std::max(rect.top, applied_scissor.top), std::min(rect.right, applied_scissor.right),
                    std::min(rect.bottom, applied_scissor.bottom)};
        }
        // The intersection can be empty or even inverted, for instance with a region outside the
        // viewport. Nothing would be visible, and a negative extent must not reach the list.
        if (rect.right <= rect.left || rect.bottom <= rect.top) return;
        if (!list_scissor_set || std::memcmp(&rect, &list_scissor, sizeof rect) != 0) {
            commands->setScissors(&rect, 1);
            list_scissor = rect;
            list_scissor_set = true;
        }
        const rhi::RenderVertexBufferView vertices = {{geometry.vertices.get(), 0}, geometry.vertex_bytes};
        const rhi::RenderInputSlot slot = {0, sizeof(Rml::Vertex), rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
        commands->setVertexBuffers(0, &vertices, 1, &slot);
        const rhi::RenderIndexBufferView indices = {{geometry.indices.get(), 0}, geometry.index_bytes, RenderFormat::R32_UINT};
        commands->setIndexBuffer(&indices);
        commands->drawIndexedInstanced(geometry.index_count, 1, 0, 0, 0);
        ++counters.draws;
    }

    // Chooses program, texture and transform constants for a draw. texture_draw_only leaves all of
    // them alone, texture_keep leaves the program and t0, and texture_bound picks the texture
    // program but samples what t0 already holds.
    void Render(const GeometryRecord& geometry, Rml::Vector2f at, Rml::TextureHandle texture) {
        if (!(at == translation)) {
            translation = at;
            constants_dirty = true;
        }
        if (texture != texture_draw_only) {
            if (texture == texture_none) {
                UseProgram(Program::colour);
            } else if (texture != texture_keep) {
                UseProgram(Program::texture);
                if (texture != texture_bound) {
                    const TextureRecord* record = textures.Find(texture);
                    // An unknown handle gives null, and the draw then samples the transparent
                    // pixel.
                    t0 = record != nullptr ? record->texture.get() : nullptr;
                }
            }
            // Outside a frame the flag stays set, so the constants are still written by the first
            // draw that is recorded.
            if (constants_dirty && Frame() != nullptr) {
                TransformConstants constants{};
                std::memcpy(constants.transform, transform.m, sizeof constants.transform);
                constants.translate[0] = translation.x;
                constants.translate[1] = translation.y;
                b0 = WriteConstants(&constants, sizeof constants);
                constants_dirty = false;
            }
        }
        Draw(geometry);
        // Keeps this draw's texture from leaking into the next one, which may not set a texture of
        // its own.
        t0 = nullptr;
    }

    // The full-screen quad, its texture coordinates moved and scaled.
    void FullScreen(Rml::Vector2f offset = {}, Rml::Vector2f scale = {1, 1}) {
        // The usual case reuses the quad made at creation; any other offset or scale needs
        // vertices of its own.
        if (offset == Rml::Vector2f{} && scale == Rml::Vector2f{1, 1}) {
            Render(quad, {}, texture_keep);
            return;
        }
        RenderTemporary(FullScreenQuad(offset, scale), quad_indices);
    }

    // Geometry drawn once in this frame: kept until the frame finished.
    void RenderTemporary(std::span<const Rml::Vertex> vertices, std::span<const int> indices) {
        auto record = std::make_unique<GeometryRecord>();
        if (!MakeGeometry(vertices, indices, *record)) return;
        // The caller chooses program and textures beforehand, and texture_keep leaves them as they
        // are.
        Render(*record, {}, texture_keep);
        released_geometry.push_back(std::move(record));
    }

    // --- targets ---------------------------------------------------------------------------

    std::unique_ptr<Target> MakeTarget(int w, int h, TargetKind kind) {
        // Returns null when the texture or its framebuffer cannot be made. For a layer,
        // depth_stencil has to exist already and have the same size, since the framebuffer refers
        // to it.
        auto made = std::make_unique<Target>();
        made->width = w;
        made->height = h;
        made->kind = kind;
        made->texture = device.createTexture(Texture2D(w, h, colour_format, rhi::RenderTextureFlag::RENDER_TARGET, 1, kind == TargetKind::layer ? layer_samples : 1));
        if (!made->texture) return nullptr;
        const rhi::RenderTexture* colours[] = {made->texture.get()};
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = colours;
        desc.colorAttachmentsCount = 1;
        if (kind == TargetKind::layer) desc.depthAttachment = depth_stencil.get();
        made->framebuffer = device.createFramebuffer(desc);
        if (!made->framebuffer) return nullptr;
        return made;
    }

    // Targets are made on first use at the layers' size and then kept across frames until
    // ReleaseTargets gives them up.
    Target& Post(std::unique_ptr<Target>& slot) {
        if (!slot) {
            slot = MakeTarget(layer_width, layer_height, TargetKind::post);
            ++counters.post_targets_created;
        }
        return *slot;
    }

    // Hands everything of the old size to the released lists instead of freeing it, since a
    // submitted frame may still be reading it. The slots are left empty, so PushLayer and Post
    // make new targets at the current layer size.
    void ReleaseTargets() {
        for (auto& layer : layers) released_targets.push_back(std::move(layer));
        layers.clear();
        layers_in_use = 0;
        if (depth_stencil) released_textures.push_back(std::move(depth_stencil));
        for (auto* slot : {&primary, &secondary, &tertiary, &blend_mask, &blit}) {
            if (*slot) released_targets.push_back(std::move(*slot));
        }
        list_framebuffer = nullptr;
    }

    // The whole of one target into another of its size: resolved from a layer, else copied.
    void Copy(Target& from, Target& to) {
        rhi::RenderCommandList* commands = Frame();
        if (commands == nullptr || from.width != to.width || from.height != to.height) return;
        // A plain copy needs equal sample counts on both sides; a resolve averages a layer's four
        // samples down to one.
        if (from.kind == TargetKind::layer) {
            Transition(from.Colour(), RenderTextureLayout::RESOLVE_SOURCE, rhi::RenderBarrierStage::COPY);
            Transition(to.Colour(), RenderTextureLayout::RESOLVE_DEST, rhi::RenderBarrierStage::COPY);
            commands->resolveTexture(to.Colour(), from.Colour());
        } else {
            Transition(from.Colour(), RenderTextureLayout::COPY_SOURCE, rhi::RenderBarrierStage::COPY);
            Transition(to.Colour(), RenderTextureLayout::COPY_DEST, rhi::RenderBarrierStage::COPY);
            commands->copyTexture(to.Colour(), from.Colour());
        }
        // The transfer does not happen within a framebuffer, so the next draw has to bind its own
        // again.
        list_framebuffer = nullptr;
    }
    void ResolveTop(Target& to) {
        if (Target* top = TopLayer()) Copy(*top, to);
    }

    // A null rectangle clears the whole target; the scissor state kept here is not consulted.
    void ClearTarget(const rhi::RenderRect* rect) {
        rhi::RenderCommandList* commands = Frame();
        if (commands == nullptr || target == nullptr) return;
        PrepareTarget(*commands);
        commands->clearColor(0, {0, 0, 0, 0}, rect, rect != nullptr ? 1 : 0);
    }

    // What the blit binds through.
    Target* SaveTarget() const { return target; }
    void RestoreTarget(Target* bound) { target = bound; }
    void RenderOnce(std::span<const Rml::Vertex> vertices) { RenderTemporary(vertices, quad_indices); }

    // What the blur binds through.
    void BindViewport(int x, int y, int w, int h) {
        viewport = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), 0, 1};
    }
    // `target` is the bound one.
    void ClearRect(Target&, Rml::Rectanglei rect) {
        const rhi::RenderRect around = {rect.left, rect.top, rect.right, rect.bottom};
        // An empty rectangle is skipped here and not passed on.
        if (around.right > around.left && around.bottom > around.top) ClearTarget(&around);
    }
    void DrawBlurPass(const BlurConstants& constants) {
        // Borrows b0 for the blur's constants and puts the old reference back. Render writes the
        // transform again only when it is marked dirty, so without this the next ordinary draw
        // would read blur constants as its transform.
        const ConstantRef saved_b0 = b0;
        b0 = WriteConstants(&constants, sizeof constants);
        // Draw is called directly and not through Render, so t0 stays bound after the pass and the
        // transform is not written over b0.
        Draw(quad);
        b0 = saved_b0;
    }

    void SwapPrimary() { std::swap(primary, secondary); }

    void Release() {
        // An open list is closed but not submitted, so its commands do not run. The wait below
        // then covers a frame that was submitted earlier.
        if (frame_open) {
            list->end();
            frame_open = false;
        }
        WaitForFrame();
    }
};

RenderInterface_Vulkan::RenderInterface_Vulkan(rhi::RenderDevice& device, rhi::RenderCommandQueue& queue, std::span<const ProgramBinary> programs)
    : m_impl(std::make_unique<Impl>(device, queue)) {
    m_impl->ready = m_impl->Create(programs);
}

// Waits for the submitted frame before the members are freed. After a failed creation no frame was
// opened, so there is nothing to wait for.
RenderInterface_Vulkan::~RenderInterface_Vulkan() { m_impl->Release(); }

bool RenderInterface_Vulkan::IsReady() const { return m_impl->ready; }

void RenderInterface_Vulkan::SetViewport(int width, int height) { sequence::SetViewport(*m_impl, width, height); }

void RenderInterface_Vulkan::BeginFrame() {
    Impl& s = *m_impl;
    // A call before SetViewport gave a size, or while a frame is still open, does nothing.
    if (!s.ready || s.frame_open || s.width == 0 || s.height == 0) return;
    s.WaitForFrame();
    // Slots and sets are handed out from the start again, which is allowed because the wait above
    // proved that the last frame no longer reads them.
    s.constant_next = 0;
    s.sets_used = 0;
    s.list->begin();
    s.frame_open = true;
    s.ResetListState();
    s.FullViewport();
    s.SetBlendState(Blend::normal);
    s.scissor_test = false;
    s.stencil_value = 0;
    s.stencil_state = StencilState::off;
    s.stencil_reference = 0;
    SetTransform(nullptr);
    // The layers' size must be settled before PushLayer, which creates the attachments with it.
    sequence::FitLayers(s);
    PushLayer();
    s.program = Program::none;
    // Matches scissor_test being false above; were the old region kept, setting a valid one would
    // not turn the test on.
    s.scissor = {0, 0, -1, -1};
}

void RenderInterface_Vulkan::EndFrame(rhi::RenderTexture& target) {
    Impl& s = *m_impl;
    if (s.Frame() == nullptr) return;
    Target& primary = s.Post(s.primary);
    // Layers are multisampled and the programs sample ordinary textures, so the final image is
    // resolved into a single-sample target first.
    s.ResolveTop(primary);
    if (s.frame_texture != &target || !s.frame_target) {
        if (s.frame_target) s.released_targets.push_back(std::move(s.frame_target));
        auto made = std::make_unique<Target>();
        const rhi::RenderTexture* colours[] = {&target};
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = colours;
        desc.colorAttachmentsCount = 1;
        made->framebuffer = s.device.createFramebuffer(desc);
        // A framebuffer that could not be made leaves a size of 0, and the drawing below is
        // skipped, though the base layer is still popped.
        made->width = static_cast<int>(made->framebuffer ? made->framebuffer->getWidth() : 0);
        made->height = static_cast<int>(made->framebuffer ? made->framebuffer->getHeight() : 0);
        made->kind = TargetKind::frame;
        made->external = &target;
        s.frame_target = std::move(made);
        s.frame_texture = &target;
    }
    // The target is not the back end's: its layout may have changed since the last frame.
    s.layouts.erase(&target);
    if (s.frame_target->framebuffer) {
        // A frame target is drawn through a texture the Target does not own.
        Target& output = *s.frame_target;
        s.BindTarget(&output);
        s.Transition(&target, RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
        if (s.list_framebuffer != output.framebuffer.get()) {
            s.list->setFramebuffer(output.framebuffer.get());
            s.list_framebuffer = output.framebuffer.get();
        }
        s.list->clearColor(0, {0, 0, 0, 0}, nullptr, 0);
        // Render keeps this texture because FullScreen passes texture_keep, and clears it once the
        // quad was drawn.
        s.t0 = primary.Colour();
        s.UseProgram(Program::passthrough);
        s.FullScreen();
    }
    // The caller may move the texture to another layout after this, for presenting it for example,
    // so the tracked one must not be trusted in the next frame.
    s.layouts.erase(&target);
    PopLayer();
    s.blend_set = false;
    // Draws between EndFrame and Submit are dropped until a target is bound again.
    s.target = nullptr;
}

void RenderInterface_Vulkan::ForgetFrameTarget() {
    // To be called before the caller destroys or replaces the texture, since the kept framebuffer
    // still refers to it.
    Impl& s = *m_impl;
    s.WaitForFrame();
    if (s.frame_texture != nullptr) s.layouts.erase(s.frame_texture);
    if (s.frame_open) {
        // Commands already in the open list may use this framebuffer, so it lives until that frame
        // has finished.
        s.released_targets.push_back(std::move(s.frame_target));
    } else {
        s.frame_target.reset();
    }
    s.frame_texture = nullptr;
    s.list_framebuffer = nullptr;
}

rhi::RenderCommandList* RenderInterface_Vulkan::FrameCommands() {
    // The caller may bind a framebuffer of its own on this list, so the tracked one is forgotten.
    // The result is null outside a frame.
    m_impl->list_framebuffer = nullptr;
    return m_impl->Frame();
}

void RenderInterface_Vulkan::Submit(rhi::RenderCommandSemaphore* wait, rhi::RenderCommandSemaphore* signal) {
    Impl& s = *m_impl;
    if (!s.frame_open) return;
    s.list->end();
    // Closed before the submission is marked as pending, so later operations find no list to
    // record into until the next BeginFrame.
    s.frame_open = false;
    const rhi::RenderCommandList* lists[] = {s.list.get()};
    // Both semaphores are optional; a null one is passed as an empty array. The fence is what
    // WaitForFrame waits on.
    s.queue.executeCommandLists(lists, 1, wait != nullptr ? &wait : nullptr, wait != nullptr ? 1 : 0, signal != nullptr ? &signal : nullptr,
                                signal != nullptr ? 1 : 0, s.fence.get());
    s.frame_pending = true;
    ++s.counters.submissions;
}

void RenderInterface_Vulkan::WaitForFrame() { m_impl->WaitForFrame(); }

Rml::CompiledGeometryHandle RenderInterface_Vulkan::CompileGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices) {
    // Handle 0 stands for no geometry, and drawing with it finds no record and does nothing.
    if (vertices.empty() || indices.empty() || !m_impl->ready) return 0;
    // Indices outside the vertices would read past the buffer: such geometry draws nothing.
    const auto count = static_cast<long long>(vertices.size());
    if (std::any_of(indices.begin(), indices.end(), [&](int i) { return i < 0 || i >= count; })) return 0;
    auto record = std::make_unique<GeometryRecord>();
    if (!m_impl->MakeGeometry(vertices, indices, *record)) return 0;
    return m_impl->geometries.Add(std::move(record));
}

void RenderInterface_Vulkan::RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) {
    if (const GeometryRecord* record = m_impl->geometries.Find(geometry)) m_impl->Render(*record, translation, texture);
}

void RenderInterface_Vulkan::ReleaseGeometry(Rml::CompiledGeometryHandle geometry) {
    Impl& s = *m_impl;
    GeometryRecord* record = s.geometries.Find(geometry);
    if (record == nullptr) return;
    // The buffers move into a record of their own, so the handle can be given up at once while the
    // frame may still read them. With no frame open or pending they are freed when this function
    // returns.
    auto kept = std::make_unique<GeometryRecord>(std::move(*record));
    s.geometries.Release(geometry);
    if (s.frame_open || s.frame_pending) s.released_geometry.push_back(std::move(kept));
}

Rml::TextureHandle RenderInterface_Vulkan::LoadTexture(Rml::Vector2i& dimensions, const Rml::String& source) {
    return LoadTgaTexture(*this, dimensions, source);
}

Rml::TextureHandle RenderInterface_Vulkan::GenerateTexture(std::span<const std::uint8_t> source, Rml::Vector2i dimensions) {
    Impl& s = *m_impl;
    if (!s.ready || dimensions.x <= 0 || dimensions.y <= 0 || dimensions.x > max_texture_size || dimensions.y > max_texture_size) return 0;
    // The factors are widened before they are multiplied, so the product is not computed in int. A
    // 3x2 texture needs 24 bytes.
    const std::size_t bytes = static_cast<std::size_t>(dimensions.x) * static_cast<std::size_t>(dimensions.y) * 4;
    // An empty source is allowed and gives a transparent texture; any other size than the exact
    // one is refused.
    if (!source.empty() && source.size() != bytes) return 0;
    auto record = std::make_unique<TextureRecord>();
    record->width = dimensions.x;
    record->height = dimensions.y;
    record->texture = s.UploadTexture(source.empty() ? nullptr : source.data(), dimensions.x, dimensions.y, true);
    if (!record->texture) return 0;
    return s.textures.Add(std::move(record));
}

void RenderInterface_Vulkan::ReleaseTexture(Rml::TextureHandle texture) {
    Impl& s = *m_impl;
    TextureRecord* record = s.textures.Find(texture);
    if (record == nullptr) return;
    // The map is keyed by address, and a texture made later could get the same one and inherit a
    // layout it does not have.
    s.layouts.erase(record->texture.get());
    if (s.t0 == record->texture.get()) s.t0 = nullptr;
    // The texture is moved out before the record is released; when no frame needs it, releasing
    // the record frees it.
    if (s.frame_open || s.frame_pending) s.released_textures.push_back(std::move(record->texture));
    s.textures.Release(texture);
}

void RenderInterface_Vulkan::EnableScissorRegion(bool enable) {
    // Enabling does nothing by itself: clipping starts when SetScissorRegion gives a valid region.
    if (!enable) m_impl->ApplyScissor(Rml::Rectanglei{0, 0, -1, -1});
}

void RenderInterface_Vulkan::SetScissorRegion(Rml::Rectanglei region) { m_impl->ApplyScissor(region); }

void RenderInterface_Vulkan::EnableClipMask(bool enable) {
    Impl& s = *m_impl;
    s.stencil_state = enable ? StencilState::test : StencilState::off;
    // The test compares with the stencil value in force at this moment, so it has to be enabled
    // again when that value changes.
    s.stencil_reference = enable ? static_cast<std::uint8_t>(s.stencil_value) : 0;
}

void RenderInterface_Vulkan::RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation) {
    sequence::RenderToClipMask(*m_impl, operation, m_impl->geometries.Find(geometry), translation);
}

void RenderInterface_Vulkan::SetTransform(const Rml::Matrix4f* transform) { sequence::SetTransform(*m_impl, transform); }

Rml::LayerHandle RenderInterface_Vulkan::PushLayer() {
    Impl& s = *m_impl;
    if (s.Frame() == nullptr) return 0;
    // True when all allocated layers are taken; otherwise an idle one from an earlier push is used
    // again.
    if (s.layers_in_use == static_cast<int>(s.layers.size())) {
        // The first layer makes the depth-stencil attachment every later one shares.
        if (!s.depth_stencil) {
            s.depth_stencil = s.device.createTexture(
                Texture2D(s.layer_width, s.layer_height, depth_format, rhi::RenderTextureFlag::DEPTH_TARGET, 1, layer_samples));
        }
        auto layer = s.depth_stencil ? s.MakeTarget(s.layer_width, s.layer_height, TargetKind::layer) : nullptr;
        if (!layer) return 0;
        s.layers.push_back(std::move(layer));
        ++s.counters.layers_created;
    }
    // The handle is the layer's index in the stack, so the first layer of a frame has handle 0.
    const int handle = s.layers_in_use++;
    s.BindTopLayer();
    // A reused layer still holds what was drawn into it before, so it has to be emptied.
    s.ClearTarget(nullptr);
    // All layers share one stencil, so it is cleared with the first layer only; later pushes keep
    // the clip mask in force. ClearTarget has just bound the framebuffer that this clear needs.
    if (handle == 0) s.list->clearDepth(false, true, 1.0f, 0, nullptr, 0);
    return static_cast<Rml::LayerHandle>(handle);
}

void RenderInterface_Vulkan::CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                                             std::span<const Rml::CompiledFilterHandle> filters) {
    sequence::CompositeLayers(*m_impl, source, destination, blend_mode, filters);
}

void RenderInterface_Vulkan::PopLayer() { sequence::PopLayer(*m_impl); }

Rml::TextureHandle RenderInterface_Vulkan::SaveLayerAsTexture() {
    Impl& s = *m_impl;
    // The region to save is the current scissor, copied because it is switched off below and put
    // back at the end. Without a region the width is -1 and the call returns 0.
    const Rml::Rectanglei region = s.scissor;
    const int w = region.right - region.left, h = region.bottom - region.top;
    if (s.Frame() == nullptr || s.TopLayer() == nullptr || w <= 0 || h <= 0 || w > max_texture_size || h > max_texture_size) return 0;
    auto record = std::make_unique<TextureRecord>();
    record->width = w;
    record->height = h;
    record->texture = s.device.createTexture(Texture2D(w, h, colour_format, rhi::RenderTextureFlag::RENDER_TARGET, 1, 1));
    if (!record->texture) return 0;
    Target& primary = s.Post(s.primary);
    s.ResolveTop(primary);
    // The blit writes to another place than the region, and the scissor would cut it off there.
    EnableScissorRegion(false);
    // Through the secondary target: the region's top-left pixel lands at the texture's origin.
    Target& secondary = s.Post(s.secondary);
    // The blit counts rows from the bottom. With H = 600, left 20, right 60, top 100 and bottom
    // 150, the source is {20, 450, 60, 500} and the destination {0, 550, 40, 600}, which is the
    // top-left corner of the secondary target.
    const int H = s.layer_height;
    sequence::BlitRect(s, primary, secondary, {region.left, H - region.bottom, region.right, H - region.top}, {0, H - h, w, H});
    s.Transition(secondary.Colour(), RenderTextureLayout::COPY_SOURCE, rhi::RenderBarrierStage::COPY);
    s.Transition(record->texture.get(), RenderTextureLayout::COPY_DEST, rhi::RenderBarrierStage::COPY);
    rhi::RenderTextureCopyLocation dst;
    dst.texture = record->texture.get();
    dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    dst.subresource = {0, 0};
    rhi::RenderTextureCopyLocation src;
    src.texture = secondary.Colour();
    src.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    src.subresource = {0, 0};
    // The region may be larger than the layers, and a copy must not read beyond the source
    // texture.
    const rhi::RenderBox box = {0, 0, 0, std::min(w, secondary.width), std::min(h, secondary.height), 1};
    s.list->copyTextureRegion(dst, src, 0, 0, 0, &box);
    s.list_framebuffer = nullptr;
    s.ApplyScissor(region);
    s.BindTopLayer();
    // The new texture is still in the copy layout; the first draw that samples it moves it to the
    // readable one.
    return s.textures.Add(std::move(record));
}

Rml::CompiledFilterHandle RenderInterface_Vulkan::SaveLayerAsMaskImage() { return sequence::SaveLayerAsMaskImage(*m_impl); }

Rml::CompiledFilterHandle RenderInterface_Vulkan::CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) {
    return m_impl->filters.Add(CompileFilterRecord(name, parameters));
}

void RenderInterface_Vulkan::ReleaseFilter(Rml::CompiledFilterHandle filter) { m_impl->filters.Release(filter); }

Rml::CompiledShaderHandle RenderInterface_Vulkan::CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) {
    return m_impl->shader_records.Add(CompileShaderRecord(name, parameters));
}

void RenderInterface_Vulkan::RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                                          Rml::TextureHandle) {
    // The texture argument is ignored: the shader record and the geometry determine the draw.
    sequence::RenderShader(*m_impl, m_impl->shader_records.Find(shader), m_impl->geometries.Find(geometry), translation);
}

void RenderInterface_Vulkan::ReleaseShader(Rml::CompiledShaderHandle shader) { m_impl->shader_records.Release(shader); }

const VulkanRenderCounters& RenderInterface_Vulkan::GetCounters() const { return m_impl->counters; }
// Counts idle layers kept for reuse as well, so it can be larger than the number in use.
int RenderInterface_Vulkan::GetAllocatedLayers() const { return static_cast<int>(m_impl->layers.size()); }
int RenderInterface_Vulkan::GetLayersInUse() const { return m_impl->layers_in_use; }

std::size_t RenderInterface_Vulkan::GetLiveHandles() const {
    // Counts handles not yet released. Buffers and textures waiting for a frame to finish are left
    // out, as their handles are already gone.
    return m_impl->geometries.Size() + m_impl->textures.Size() + m_impl->filters.Size() + m_impl->shader_records.Size();
}

}  // namespace zvk::launcher
