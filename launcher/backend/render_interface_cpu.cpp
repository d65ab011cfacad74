// The CPU reference back end: the render interface's operations over the CPU pipeline, step for
// step as a graphics back end performs them (the same binds, constant writes, targets, resolves
// and blits), so that what it draws is what they draw.
#include "launcher/backend/backend.h"
#include "launcher/backend/internal/cpu_pipeline.h"
#include "launcher/backend/internal/render_sequence.h"
#include "launcher/backend/internal/tga.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace zvk::launcher {
namespace {

using cpu::Blend;
using cpu::StencilState;
using cpu::Surface;

// Carries out the render interface in software: calls set up a pipeline state as a graphics back
// end would bind it, and draws run with that state into surfaces in memory. The hidden state holds
// the pipeline, the layer stack with its one stencil buffer, constant buffers, and tables that
// turn handles into records; longer operations run in shared sequences that work on this state.
// BeginFrame sets defaults, fits the layers and pushes the base layer, drawing then goes to the
// bound layer, and EndFrame draws the result into the caller's image. The viewport must be set
// before BeginFrame.
struct GeometryRecord {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
};

// The full-screen quad as geometry.
GeometryRecord QuadGeometry(Rml::Vector2f offset = {}, Rml::Vector2f scale = {1, 1}) {
    const auto vertices = FullScreenQuad(offset, scale);
    return {{vertices.begin(), vertices.end()}, {quad_indices.begin(), quad_indices.end()}};
}

}  // namespace

// The shared sequences take this struct itself and reach the pipeline through its members, so
// member names and signatures are a contract with them. The aliases let the pipeline's types be
// named through the state.
struct RenderInterface_Cpu::Impl {
    using Blend = cpu::Blend;
    using StencilState = cpu::StencilState;

    // Frame state.
    int width = 0, height = 0;
    Rml::Matrix4f projection;
    Rml::Matrix4f transform;
    Rml::Vector2f translation;
    // Render sets this when the translation differs and clears it after writing the constants, so
    // repeated draws at one position cost one write.
    bool constants_dirty = true;
    Program program = Program::none;
    Rml::Rectanglei scissor{0, 0, -1, -1};
    bool clip_mask_enabled = false;
    unsigned stencil_value = 0;
    Blend blend = Blend::off;
    std::array<float, 4> blend_factor{1, 1, 1, 1};
    bool blend_set = false;
    cpu::Pipeline pipeline;
    cpu::Pipeline saved;

    // The constant buffers.
    std::array<std::byte, shared_constants_size> shared{};
    std::array<std::byte, sizeof(ColourMatrixConstants)> colour_matrix{};
    std::array<std::byte, sizeof(BlurConstants)> blur{};
    std::array<std::byte, sizeof(DropShadowConstants)> drop_shadow{};

    // The layer stack and the post-process targets, all of the layers' size.
    int layer_width = 0, layer_height = 0;
    std::vector<std::unique_ptr<Surface>> layers;
    // Can be less than layers.size(): PushLayer makes a surface only when the two are equal and
    // otherwise takes up an idle one. The entries below this index are the stack.
    int layers_in_use = 0;
    std::vector<std::uint8_t> stencil;  // shared by every layer
    std::unique_ptr<Surface> primary, secondary, tertiary, blend_mask, blit;

    RecordTable<GeometryRecord> geometries;
    RecordTable<Surface> textures;
    RecordTable<FilterRecord> filters;
    RecordTable<ShaderRecord> shader_records;
    const GeometryRecord quad = QuadGeometry();
    CpuRenderCounters counters;

    // --- binding ---------------------------------------------------------------------------

    void UseProgram(Program next) {
        pipeline.program = next;
        if (next == program) return;
        program = next;
        ++counters.program_binds;
    }

    void BindBlend(Blend state, std::array<float, 4> factor = {1, 1, 1, 1}) {
        pipeline.blend = state;
        pipeline.blend_factor = factor;
        ++counters.blend_binds;
    }
    // The blend state the operations come back to.
    void SetBlendState(Blend state, std::array<float, 4> factor = {1, 1, 1, 1}) {
        blend = state;
        blend_factor = factor;
        blend_set = true;
        BindBlend(state, factor);
    }
    // BindBlend leaves the remembered state alone, so an operation can bind a blend for itself and
    // come back here to the one last set, or to off when none was set since EndFrame.
    void RestoreBlend() { BindBlend(blend_set ? blend : Blend::off, blend_factor); }

    void BindTarget(Surface* target, bool with_stencil) {
        pipeline.target = target;
        pipeline.stencil = with_stencil && !stencil.empty() ? &stencil : nullptr;
    }
    Surface* TopLayer() { return layers_in_use > 0 ? layers[static_cast<std::size_t>(layers_in_use - 1)].get() : nullptr; }
    void BindTopLayer() { BindTarget(TopLayer(), true); }
    void FullViewport() { pipeline.viewport = {0, 0, width, height}; }

    void ApplyScissor(Rml::Rectanglei r) {
        const bool valid = r.Valid();
        // Only a change between valid and not valid switches the test, and only a new valid
        // rectangle is stored. On a viewport 160 wide, a region from 150 to 200 is clamped to 150
        // to 160 in the pipeline.
        if (valid != scissor.Valid()) {
            pipeline.scissor_test = valid;
            ++counters.rasterizer_binds;
        }
        if (valid && r != scissor) {
            pipeline.scissor = {std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width),
                                std::clamp(r.bottom, 0, height)};
            ++counters.scissor_sets;
        }
        // Kept as asked for, not clamped: the next comparison and the size in SaveLayerAsTexture
        // both go by it.
        scissor = r;
    }
    // The layer operations measure from the bottom-left corner.
    void ApplyScissor(const BottomUp& r) { ApplyScissor(Rml::Rectanglei{r.x0, layer_height - r.y1, r.x1, layer_height - r.y0}); }

    void WriteShared(const void* data, std::size_t size) {
        std::memcpy(shared.data(), data, size);
        ++counters.shared_constant_writes;
    }
    template <typename T>
    void WriteEffect(std::array<std::byte, sizeof(T)>& buffer, const T& value) {
        std::memcpy(buffer.data(), &value, sizeof value);
        ++counters.effect_constant_writes;
    }

    // What the shared sequences bind through.
    static bool Recording() { return true; }
    void BindPost(Surface& target) { BindTarget(&target, false); }
    void BindLayer(Surface* layer) { BindTarget(layer, true); }
    void SampleT0(const Surface* texture) { pipeline.t0 = texture; }
    void SampleT1(const Surface* texture) { pipeline.t1 = texture; }
    void SetFactorBlend(float f) { SetBlendState(Blend::factor, {f, f, f, f}); }
    void UseEffectConstants(const DropShadowConstants& constants) {
        WriteEffect(drop_shadow, constants);
        pipeline.pixel_constants_1 = drop_shadow.data();
    }
    void UseEffectConstants(const ColourMatrixConstants& constants) {
        WriteEffect(colour_matrix, constants);
        pipeline.pixel_constants_1 = colour_matrix.data();
    }
    void DropEffectConstants() { pipeline.pixel_constants_1 = nullptr; }
    void SetStencil(StencilState state, std::uint8_t reference) {
        pipeline.stencil_state = state;
        pipeline.stencil_reference = reference;
    }
    void ClearStencil() { std::fill(stencil.begin(), stencil.end(), std::uint8_t{0}); }
    void UseSharedConstants(const void* data, std::size_t size) {
        WriteShared(data, size);
        pipeline.vertex_constants = pipeline.pixel_constants = shared.data();
    }

    // --- drawing -----------------------------------------------------------------------------

    void Draw(const GeometryRecord& geometry) {
        cpu::Draw(pipeline, geometry.vertices, geometry.indices);
        ++counters.draws;
        // The texture is dropped after each draw, so a draw that samples one has to bind it anew
        // just before.
        pipeline.t0 = nullptr;
    }

    void Render(const GeometryRecord& geometry, Rml::Vector2f at, Rml::TextureHandle texture) {
        if (!(at == translation)) {
            translation = at;
            constants_dirty = true;
        }
        // The special texture values choose how much is set up: texture_draw_only takes program
        // and constants as they stand, texture_none picks the colour program, texture_keep leaves
        // the program alone, and texture_bound picks the texture program with t0 already set. Any
        // other value is a handle to look up.
        if (texture != texture_draw_only) {
            if (texture == texture_none) {
                UseProgram(Program::colour);
            } else if (texture != texture_keep) {
                UseProgram(Program::texture);
                if (texture != texture_bound) {
                    pipeline.t0 = textures.Find(texture);
                    ++counters.texture_binds;
                }
            }
            if (constants_dirty) {
                TransformConstants constants{};
                std::memcpy(constants.transform, transform.m, sizeof constants.transform);
                constants.translate[0] = translation.x;
                constants.translate[1] = translation.y;
                WriteShared(&constants, sizeof constants);
                constants_dirty = false;
            }
            // Set on each such draw, because a blur pass may have left the pointers at its own
            // buffer.
            pipeline.vertex_constants = pipeline.pixel_constants = shared.data();
        }
        Draw(geometry);
    }

    void FullScreen(Rml::Vector2f offset = {}, Rml::Vector2f scale = {1, 1}) {
        if (offset == Rml::Vector2f{} && scale == Rml::Vector2f{1, 1}) {
            Render(quad, {}, texture_keep);
            return;
        }
        Render(QuadGeometry(offset, scale), {}, texture_keep);
    }

    // --- targets ---------------------------------------------------------------------------

    Surface& Post(std::unique_ptr<Surface>& slot) {
        // Made on first use at the layers' size. After a change of that size ReleaseTargets has to
        // run first, or an old target would be handed out with its old dimensions.
        if (!slot) {
            slot = std::make_unique<Surface>(Surface::Make(layer_width, layer_height, false));
            ++counters.post_targets_created;
        }
        return *slot;
    }
    static void Copy(const Surface& from, Surface& to) {
        if (from.width == to.width && from.height == to.height) to.levels[0] = from.levels[0];
    }
    void ResolveTop(Surface& to) {
        if (const Surface* top = TopLayer()) Copy(*top, to);
    }

    void ReleaseTargets() {
        layers.clear();
        layers_in_use = 0;
        stencil.clear();
        for (auto* slot : {&primary, &secondary, &tertiary, &blend_mask, &blit}) slot->reset();
    }

    // What the blit binds through.
    std::pair<Surface*, std::vector<std::uint8_t>*> SaveTarget() const { return {pipeline.target, pipeline.stencil}; }
    void RestoreTarget(std::pair<Surface*, std::vector<std::uint8_t>*> bound) {
        pipeline.target = bound.first;
        pipeline.stencil = bound.second;
    }
    void RenderOnce(std::span<const Rml::Vertex> vertices) {
        const GeometryRecord stretched{{vertices.begin(), vertices.end()}, {quad_indices.begin(), quad_indices.end()}};
        Render(stretched, {}, texture_keep);
    }

    // What the blur binds through.
    void BindViewport(int x, int y, int w, int h) { pipeline.viewport = {x, y, w, h}; }
    static void ClearRect(Surface& target, Rml::Rectanglei rect) { target.Clear(rect); }
    void DrawBlurPass(const BlurConstants& constants) {
        pipeline.vertex_constants = pipeline.pixel_constants = blur.data();
        WriteEffect(blur, constants);
        // texture_draw_only keeps Render from choosing a program or pointing back at the shared
        // constants, so the pass runs with the blur constants set here.
        Render(quad, {}, texture_draw_only);
    }

    // Only the owners change places, not the pixels: a reference taken from Post before the swap
    // still means the same surface, now under the other name.
    void SwapPrimary() { std::swap(primary, secondary); }
};

RenderInterface_Cpu::RenderInterface_Cpu() : m_impl(std::make_unique<Impl>()) {}
RenderInterface_Cpu::~RenderInterface_Cpu() = default;

void RenderInterface_Cpu::SetViewport(int width, int height) { sequence::SetViewport(*m_impl, width, height); }

void RenderInterface_Cpu::BeginFrame() {
    Impl& s = *m_impl;
    s.saved = s.pipeline;
    s.FullViewport();
    s.SetBlendState(Blend::normal);
    if (s.pipeline.scissor_test) ++s.counters.rasterizer_binds;
    s.pipeline.scissor_test = false;
    s.stencil_value = 0;
    s.pipeline.stencil_state = StencilState::off;
    s.pipeline.stencil_reference = 0;
    s.clip_mask_enabled = false;
    SetTransform(nullptr);
    // The layers are fitted before the push, since PushLayer allocates at layer_width by
    // layer_height.
    sequence::FitLayers(s);
    PushLayer();
    s.program = Program::none;
    s.pipeline.program = Program::none;
    // Has to agree with scissor_test being off: ApplyScissor switches the test only when validity
    // changes, and a valid rectangle left here would keep the first region of the frame from
    // turning it on.
    s.scissor = {0, 0, -1, -1};
}

void RenderInterface_Cpu::EndFrame(CpuImage& target) {
    Impl& s = *m_impl;
    // The top layer is copied while it is still on the stack; the pop comes after the drawing.
    Surface& primary = s.Post(s.primary);
    s.ResolveTop(primary);
    Surface output = Surface::Make(target.width, target.height, false);
    // The caller's pixels are the ground the frame is drawn on. When there are any, they must fill
    // width by height at 4 bytes each.
    if (!target.pixels.empty()) output.levels[0] = target.pixels;
    s.BindTarget(&output, false);
    s.pipeline.t0 = &primary;
    s.UseProgram(Program::passthrough);
    s.FullScreen();
    target.pixels = std::move(output.levels[0]);
    PopLayer();
    s.blend_set = false;
    // Also takes the pointer to output, a local, out of the pipeline.
    s.pipeline = s.saved;
}

Rml::CompiledGeometryHandle RenderInterface_Cpu::CompileGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices) {
    // An empty mesh gets handle 0 and no record, and RenderGeometry draws nothing for a handle it
    // cannot find.
    if (vertices.empty() || indices.empty()) return 0;
    auto record = std::make_unique<GeometryRecord>();
    record->vertices.assign(vertices.begin(), vertices.end());
    record->indices.assign(indices.begin(), indices.end());
    ++m_impl->counters.geometries_compiled;
    return m_impl->geometries.Add(std::move(record));
}

void RenderInterface_Cpu::RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) {
    if (const GeometryRecord* record = m_impl->geometries.Find(geometry)) m_impl->Render(*record, translation, texture);
}

void RenderInterface_Cpu::ReleaseGeometry(Rml::CompiledGeometryHandle geometry) { m_impl->geometries.Release(geometry); }

Rml::TextureHandle RenderInterface_Cpu::LoadTexture(Rml::Vector2i& dimensions, const Rml::String& source) {
    return LoadTgaTexture(*this, dimensions, source);
}

Rml::TextureHandle RenderInterface_Cpu::GenerateTexture(std::span<const std::uint8_t> source, Rml::Vector2i dimensions) {
    // The limit also keeps the byte count in range: 16384 by 16384 at 4 bytes is 1,073,741,824.
    if (dimensions.x <= 0 || dimensions.y <= 0 || dimensions.x > max_texture_size || dimensions.y > max_texture_size) return 0;
    const std::size_t bytes = static_cast<std::size_t>(dimensions.x) * static_cast<std::size_t>(dimensions.y) * 4;
    // An empty source is allowed and gives a texture with no pixels copied into it, as
    // SaveLayerAsTexture needs; a source of any other wrong length is refused.
    if (!source.empty() && source.size() != bytes) return 0;
    auto texture = std::make_unique<Surface>(Surface::Make(dimensions.x, dimensions.y, true));
    if (!source.empty()) {
        std::copy(source.begin(), source.end(), texture->levels[0].begin());
        texture->GenerateMips();
    }
    ++m_impl->counters.textures_generated;
    return m_impl->textures.Add(std::move(texture));
}

void RenderInterface_Cpu::ReleaseTexture(Rml::TextureHandle texture) {
    Impl& s = *m_impl;
    const Surface* surface = s.textures.Find(texture);
    if (surface == nullptr) return;
    // A bound texture is unbound before its record goes, or the pipeline would keep a pointer to a
    // freed surface.
    if (s.pipeline.t0 == surface) s.pipeline.t0 = nullptr;
    s.textures.Release(texture);
}

void RenderInterface_Cpu::EnableScissorRegion(bool enable) {
    // Enabling alone does nothing; the test comes on when SetScissorRegion gives a valid region.
    if (!enable) m_impl->ApplyScissor(Rml::Rectanglei{0, 0, -1, -1});
}

void RenderInterface_Cpu::SetScissorRegion(Rml::Rectanglei region) { m_impl->ApplyScissor(region); }

void RenderInterface_Cpu::EnableClipMask(bool enable) {
    Impl& s = *m_impl;
    s.clip_mask_enabled = enable;
    // stencil_value is kept while the mask is off, so enabling again tests against the value it
    // has by then.
    s.pipeline.stencil_state = enable ? StencilState::test : StencilState::off;
    s.pipeline.stencil_reference = enable ? static_cast<std::uint8_t>(s.stencil_value) : 0;
}

void RenderInterface_Cpu::RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation) {
    sequence::RenderToClipMask(*m_impl, operation, m_impl->geometries.Find(geometry), translation);
}

void RenderInterface_Cpu::SetTransform(const Rml::Matrix4f* transform) { sequence::SetTransform(*m_impl, transform); }

Rml::LayerHandle RenderInterface_Cpu::PushLayer() {
    Impl& s = *m_impl;
    // With one layer allocated and in use, a push makes a second and returns handle 1. When that
    // one is idle again, the next push reuses its surface, returns 1 again and counts no creation.
    if (s.layers_in_use == static_cast<int>(s.layers.size())) {
        s.layers.push_back(std::make_unique<Surface>(Surface::Make(s.layer_width, s.layer_height, false)));
        // The first layer makes the depth-stencil attachment every later one shares.
        if (s.stencil.empty()) s.stencil.assign(static_cast<std::size_t>(s.layer_width) * static_cast<std::size_t>(s.layer_height), 0);
        ++s.counters.layers_created;
    }
    const int handle = s.layers_in_use++;
    s.BindTopLayer();
    s.TopLayer()->ClearAll();
    return static_cast<Rml::LayerHandle>(handle);
}

void RenderInterface_Cpu::CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                                          std::span<const Rml::CompiledFilterHandle> filters) {
    sequence::CompositeLayers(*m_impl, source, destination, blend_mode, filters);
}

void RenderInterface_Cpu::PopLayer() { sequence::PopLayer(*m_impl); }

Rml::TextureHandle RenderInterface_Cpu::SaveLayerAsTexture() {
    Impl& s = *m_impl;
    // Copied by value, because switching the scissor off below overwrites it. With no scissor set
    // the size is -1 by -1, GenerateTexture refuses it and the result is 0.
    const Rml::Rectanglei region = s.scissor;
    const Rml::TextureHandle handle = GenerateTexture({}, {region.right - region.left, region.bottom - region.top});
    if (handle == 0 || s.TopLayer() == nullptr) return handle;
    Surface& primary = s.Post(s.primary);
    s.ResolveTop(primary);
    EnableScissorRegion(false);
    // Through the secondary target: the region's top-left pixel lands at the texture's origin.
    Surface& secondary = s.Post(s.secondary);
    const int w = region.right - region.left, h = region.bottom - region.top, H = s.layer_height;
    // Rows count from the bottom here. With H = 100 and a region from (20, 10) to (60, 40), w is
    // 40 and h is 30: the source is rows 60 to 90 and the destination rows 70 to 100, which are
    // the top 30 rows of the target.
    sequence::BlitRect(s, primary, secondary, {region.left, H - region.bottom, region.right, H - region.top}, {0, H - h, w, H});
    Surface& texture = *s.textures.Find(handle);
    // Both bounds are needed, as the region is not clamped and may be larger than the layers; what
    // lies beyond keeps the texture's initial pixels.
    for (int y = 0; y < h && y < secondary.height; ++y) {
        const int columns = std::min(w, secondary.width);
        std::copy_n(secondary.Texel(0, y), static_cast<std::size_t>(columns) * 4, texture.Texel(0, y));
    }
    texture.GenerateMips();
    s.ApplyScissor(region);
    s.BindTopLayer();
    return handle;
}

Rml::CompiledFilterHandle RenderInterface_Cpu::SaveLayerAsMaskImage() { return sequence::SaveLayerAsMaskImage(*m_impl); }

Rml::CompiledFilterHandle RenderInterface_Cpu::CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) {
    return m_impl->filters.Add(CompileFilterRecord(name, parameters));
}

void RenderInterface_Cpu::ReleaseFilter(Rml::CompiledFilterHandle filter) { m_impl->filters.Release(filter); }

Rml::CompiledShaderHandle RenderInterface_Cpu::CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) {
    return m_impl->shader_records.Add(CompileShaderRecord(name, parameters));
}

void RenderInterface_Cpu::RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                                       Rml::TextureHandle) {
    sequence::RenderShader(*m_impl, m_impl->shader_records.Find(shader), m_impl->geometries.Find(geometry), translation);
}

void RenderInterface_Cpu::ReleaseShader(Rml::CompiledShaderHandle shader) { m_impl->shader_records.Release(shader); }

const CpuRenderCounters& RenderInterface_Cpu::GetCounters() const { return m_impl->counters; }
void RenderInterface_Cpu::ResetCounters() { m_impl->counters = {}; }

CpuImage RenderInterface_Cpu::ReadTexture(Rml::TextureHandle texture) const {
    const Surface* surface = m_impl->textures.Find(texture);
    if (surface == nullptr) return {};
    CpuImage image(surface->width, surface->height);
    image.pixels = surface->levels[0];
    return image;
}

std::optional<Rml::Rectanglei> RenderInterface_Cpu::GetAppliedScissor() const {
    if (!m_impl->pipeline.scissor_test) return std::nullopt;
    // The rectangle after clamping to the viewport, which can be smaller than the region asked
    // for.
    return m_impl->pipeline.scissor;
}

unsigned RenderInterface_Cpu::GetStencilTestValue() const { return m_impl->stencil_value; }
bool RenderInterface_Cpu::IsStencilTestOn() const { return m_impl->pipeline.stencil_state == StencilState::test; }

std::uint8_t RenderInterface_Cpu::GetStencil(int x, int y) const {
    const Impl& s = *m_impl;
    // Outside the layer the answer is 0, as it is before the first layer is made. Inside, rows
    // follow one another: at width 160, (3, 2) is byte 323.
    if (s.stencil.empty() || x < 0 || y < 0 || x >= s.layer_width || y >= s.layer_height) return 0;
    return s.stencil[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.layer_width) + static_cast<std::size_t>(x)];
}

int RenderInterface_Cpu::GetAllocatedLayers() const { return static_cast<int>(m_impl->layers.size()); }
int RenderInterface_Cpu::GetLayersInUse() const { return m_impl->layers_in_use; }

std::size_t RenderInterface_Cpu::GetLiveHandles() const {
    // Layers and post-process targets are not counted, as they live in no handle table.
    return m_impl->geometries.Size() + m_impl->textures.Size() + m_impl->filters.Size() + m_impl->shader_records.Size();
}

}  // namespace zvk::launcher
