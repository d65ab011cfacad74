// The operation sequences both render-interface back ends run, written once over a back end's
// Impl: the Impl supplies the binds, targets, constants and draws; these say in which order they
// come, so that the two back ends cannot drift apart. Besides the members they share by name
// (Post, Copy, ResolveTop, BindTopLayer, UseProgram, BindBlend, RestoreBlend, FullScreen ...),
// an Impl provides:
//   Blend, StencilState    its blend states (off, normal, no_colour, factor) and stencil states
//   SetStencil(state, reference), ClearStencil()    the layers' stencil test; the stencil cleared
//   Recording()            whether an operation may record now
//   BindPost(t)            a post-process target as the render target
//   BindLayer(t)           a layer as the render target, with the shared stencil
//   SampleT0(t), SampleT1(t)    what the next draw samples (null: nothing)
//   SetFactorBlend(f)      the blend the operations come back to: colour scaled by `f`
//   UseEffectConstants(c), DropEffectConstants()    the filter program's constant buffer
//   UseSharedConstants(data, size)    the shader program's constants, for the next draw
//   BindViewport(x, y, w, h), ClearRect(t, r)    a viewport; a rectangle of the bound target cleared
//   DrawBlurPass(c)        one blur pass with constants `c` over the full-screen quad
//   SaveTarget(), RestoreTarget(bound)    the render target around a blit
//   RenderOnce(vertices)   a quad of these vertices drawn once, program and textures kept
#pragma once

#include "launcher/backend/internal/effects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace zvk::launcher::sequence {

// A filter's pass: from the primary into the secondary, blending off.
template <typename S>
void BeginPostPass(S& s, Program next) {
    s.UseProgram(next);
    s.BindBlend(S::Blend::off);
    s.BindPost(s.Post(s.secondary));
    s.SampleT0(&s.Post(s.primary));
}

// The current scissor measured from the bottom; without a scissor, the whole target.
template <typename S>
BottomUp ScissorWindow(const S& s) {
    if (!s.scissor.Valid()) return {0, 0, s.layer_width, s.layer_height};
    return {s.scissor.left, s.layer_height - s.scissor.bottom, s.scissor.right, s.layer_height - s.scissor.top};
}

// Copies a rectangle of one target onto another, stretched; rectangles from the bottom left.
template <typename S, typename Target>
void BlitRect(S& s, Target& from, Target& to, const BottomUp& source, const BottomUp& destination) {
    const bool same_size = source.x1 - source.x0 == destination.x1 - destination.x0 && source.y1 - source.y0 == destination.y1 - destination.y0;
    const bool at_origin = source.x0 == 0 && source.y0 == 0 && destination.x0 == 0 && destination.y0 == 0;
    const bool upright = source.x1 > source.x0 && source.y1 > source.y0;
    if (same_size && at_origin && upright) {
        s.Copy(from, to);
        return;
    }
    const auto bound = s.SaveTarget();
    Target& staging = s.Post(s.blit);
    s.Copy(from, staging);
    s.SampleT0(nullptr);
    s.SampleT1(nullptr);
    s.BindBlend(S::Blend::off);
    s.BindPost(to);
    s.BindViewport(0, 0, to.width, to.height);
    s.UseProgram(Program::passthrough);
    s.SampleT0(&staging);
    s.RenderOnce(BlitQuad(source, {from.width, from.height}, destination, {to.width, to.height}));
    s.RestoreTarget(bound);
    s.RestoreBlend();
    s.FullViewport();
    s.SampleT0(nullptr);
    s.SampleT1(nullptr);
}

// A Gaussian blur of `target` within `window`, halving the image while sigma is large and
// using `temporary` for the passes; the result lands in `target`.
template <typename S, typename Target>
void Blur(S& s, float sigma, Target& target, Target& temporary, const BottomUp& window) {
    if (window.x1 - window.x0 <= 0 || window.y1 - window.y0 <= 0) return;
    const BlurPlan plan = PlanBlur(sigma);
    if (plan.sigma == 0.0f) return;
    const Rml::Rectanglei remembered = s.scissor;
    s.UseProgram(Program::passthrough);
    s.ApplyScissor(window);
    // The bottom-left quarter: the rows nearest the bottom, which the bottom-up rectangles count from.
    const int w = target.width, h = target.height;
    s.BindViewport(0, h - h / 2, w / 2, h / 2);
    const Rml::Vector2f scale{w % 2 != 0 ? 1.0f - 1.0f / static_cast<float>(w) : 1.0f, h % 2 != 0 ? 1.0f - 1.0f / static_cast<float>(h) : 1.0f};
    BottomUp rect = window;
    for (int i = 0; i < plan.level; ++i) {
        rect = HalveRect(rect);
        s.ApplyScissor(rect);
        Target& from = i % 2 == 0 ? target : temporary;
        Target& to = i % 2 == 0 ? temporary : target;
        s.BindPost(to);
        s.SampleT0(&from);
        s.FullScreen({}, scale);
    }
    s.FullViewport();
    if (plan.level % 2 == 0) {
        s.BindPost(temporary);
        s.SampleT0(&target);
        s.FullScreen();
    }
    s.UseProgram(Program::blur);
    BlurConstants constants = MakeBlurConstants(plan, rect, w, h);
    // Down the columns, from the temporary into the target.
    constants.texel_offset[0] = 0.0f;
    constants.texel_offset[1] = 1.0f / static_cast<float>(temporary.height);
    s.BindPost(target);
    s.SampleT0(&temporary);
    s.DrawBlurPass(constants);
    // Along the rows, back into the temporary, cleared around the rectangle first.
    s.BindPost(temporary);
    s.ClearRect(temporary, {std::max(rect.x0 - 1, 0), std::max(h - rect.y1 - 1, 0), std::min(rect.x1 + 1, w), std::min(h - rect.y0 + 1, h)});
    s.ApplyScissor(rect);
    constants.texel_offset[0] = 1.0f / static_cast<float>(target.width);
    constants.texel_offset[1] = 0.0f;
    s.SampleT0(&target);
    s.DrawBlurPass(constants);
    // Back to full size.
    s.ApplyScissor(window);
    s.UseProgram(Program::passthrough);
    BlitRect(s, temporary, target, rect, window);
    const BottomUp scaled{rect.x0 << plan.level, rect.y0 << plan.level, rect.x1 << plan.level, rect.y1 << plan.level};
    if (!(scaled == window)) BlitRect(s, temporary, target, rect, scaled);
    s.ApplyScissor(remembered);
    s.SampleT0(nullptr);
}

// The filters in order over the primary target; each leaves its result in the primary.
template <typename S>
void RunFilters(S& s, std::span<const Rml::CompiledFilterHandle> handles) {
    using Blend = typename S::Blend;
    for (const Rml::CompiledFilterHandle handle : handles) {
        const FilterRecord* filter = s.filters.Find(handle);
        if (filter == nullptr) continue;
        switch (filter->kind) {
        case FilterKind::none: Rml::Log::Message(Rml::Log::LT_WARNING, "Unhandled render filter 0."); break;
        case FilterKind::passthrough:
            s.UseProgram(Program::passthrough);
            s.SetFactorBlend(filter->blend_factor);
            s.BindPost(s.Post(s.secondary));
            s.SampleT0(&s.Post(s.primary));
            s.FullScreen();
            s.SwapPrimary();
            s.SetBlendState(Blend::normal);
            break;
        case FilterKind::blur:
            s.BindBlend(Blend::off);
            Blur(s, filter->sigma, s.Post(s.primary), s.Post(s.secondary), ScissorWindow(s));
            s.RestoreBlend();
            break;
        case FilterKind::drop_shadow:
            BeginPostPass(s, Program::drop_shadow);
            s.UseEffectConstants(MakeDropShadowConstants(*filter, s.scissor, s.layer_width, s.layer_height));
            s.FullScreen({-filter->offset.x / static_cast<float>(s.width), filter->offset.y / static_cast<float>(s.height)});
            s.DropEffectConstants();
            if (filter->sigma >= 0.5f) Blur(s, filter->sigma, s.Post(s.secondary), s.Post(s.tertiary), ScissorWindow(s));
            // The element over its shadow.
            s.UseProgram(Program::passthrough);
            s.BindPost(s.Post(s.secondary));
            s.SampleT0(&s.Post(s.primary));
            s.RestoreBlend();
            s.FullScreen();
            s.SwapPrimary();
            s.SampleT1(nullptr);
            break;
        case FilterKind::colour_matrix: {
            BeginPostPass(s, Program::colour_matrix);
            ColourMatrixConstants constants{};
            std::copy(filter->colour_matrix.begin(), filter->colour_matrix.end(), constants.matrix);
            s.UseEffectConstants(constants);
            s.FullScreen();
            s.DropEffectConstants();
            s.SwapPrimary();
            s.RestoreBlend();
            break;
        }
        case FilterKind::mask_image:
            BeginPostPass(s, Program::blend_mask);
            s.SampleT1(&s.Post(s.blend_mask));
            s.FullScreen();
            s.SampleT1(nullptr);
            s.SwapPrimary();
            s.RestoreBlend();
            break;
        }
        s.SampleT0(nullptr);
    }
}

// The source layer through the filters onto the destination layer.
template <typename S>
void CompositeLayers(S& s, Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                     std::span<const Rml::CompiledFilterHandle> filters) {
    const auto in_use = static_cast<Rml::LayerHandle>(s.layers_in_use);
    if (source >= in_use || destination >= in_use || !s.Recording()) return;
    s.Copy(*s.layers[source], s.Post(s.primary));
    RunFilters(s, filters);
    s.BindLayer(s.layers[destination].get());
    s.SampleT0(&s.Post(s.primary));
    s.UseProgram(Program::passthrough);
    if (blend_mode == Rml::BlendMode::replace) s.BindBlend(S::Blend::off);
    s.FullScreen();
    if (blend_mode == Rml::BlendMode::replace) s.RestoreBlend();
    s.SampleT0(nullptr);
    if (destination + 1 != in_use) s.BindTopLayer();
}

// The top layer as the mask image filters multiply by.
template <typename S>
Rml::CompiledFilterHandle SaveLayerAsMaskImage(S& s) {
    if (!s.Recording()) return 0;
    auto& primary = s.Post(s.primary);
    s.ResolveTop(primary);
    s.BindPost(s.Post(s.blend_mask));
    s.SampleT0(&primary);
    s.UseProgram(Program::passthrough);
    s.BindBlend(S::Blend::off);
    s.FullScreen();
    s.SampleT0(nullptr);
    s.RestoreBlend();
    s.BindTopLayer();
    return s.filters.Add(std::make_unique<FilterRecord>(MaskImageRecord()));
}

template <typename S, typename Geometry>
void RenderShader(S& s, const ShaderRecord* record, const Geometry* mesh, Rml::Vector2f translation) {
    if (record == nullptr || mesh == nullptr || !s.Recording()) return;
    switch (record->kind) {
    case ShaderKind::none: Rml::Log::Message(Rml::Log::LT_WARNING, "Unhandled render shader 0."); return;
    case ShaderKind::gradient: {
        s.UseProgram(Program::gradient);
        GradientConstants constants;
        WriteGradientConstants(*record, s.transform, translation, constants);
        s.UseSharedConstants(&constants, sizeof constants);
        break;
    }
    case ShaderKind::creation: {
        s.UseProgram(Program::creation);
        CreationConstants constants{};
        std::memcpy(constants.transform, s.transform.m, sizeof constants.transform);
        constants.translate[0] = translation.x;
        constants.translate[1] = translation.y;
        constants.dimensions[0] = record->dimensions.x;
        constants.dimensions[1] = record->dimensions.y;
        constants.value = static_cast<float>(Rml::GetSystemInterface()->GetElapsedTime());
        s.UseSharedConstants(&constants, sizeof constants);
        break;
    }
    }
    s.Draw(*mesh);
    // The shared buffer now holds this draw's translation: the next geometry writes its own.
    s.constants_dirty = true;
}

// The geometry into the stencil of the top layer; then the test against the new value.
template <typename S, typename Geometry>
void RenderToClipMask(S& s, Rml::ClipMaskOperation operation, const Geometry* record, Rml::Vector2f translation) {
    using StencilState = typename S::StencilState;
    if (record == nullptr || s.TopLayer() == nullptr || !s.Recording()) return;
    const ClipMaskStep step = ClipMaskStepOf(operation, s.stencil_value);
    s.BindBlend(S::Blend::no_colour);
    s.BindTopLayer();
    s.SetStencil(step.set ? StencilState::set : StencilState::intersect, 1);
    if (step.clear) s.ClearStencil();
    s.Render(*record, translation, texture_none);
    s.RestoreBlend();
    s.stencil_value = step.value;
    s.SetStencil(StencilState::test, static_cast<std::uint8_t>(step.value));
}

template <typename S>
void SetViewport(S& s, int width, int height) {
    s.width = std::max(width, 0);
    s.height = std::max(height, 0);
    s.projection = ViewportProjection(s.width, s.height);
}

template <typename S>
void SetTransform(S& s, const Rml::Matrix4f* transform) {
    s.transform = transform != nullptr ? MultiplyMatrices(s.projection, *transform) : s.projection;
    s.constants_dirty = true;
}

// The layers and post-process targets follow the viewport's size: made again when it changed.
template <typename S>
void FitLayers(S& s) {
    if (s.layer_width == s.width && s.layer_height == s.height) return;
    s.ReleaseTargets();
    s.layer_width = s.width;
    s.layer_height = s.height;
}

template <typename S>
void PopLayer(S& s) {
    if (s.layers_in_use == 0) return;
    --s.layers_in_use;
    s.BindTopLayer();
}

}  // namespace zvk::launcher::sequence
