// Painting: what each element keeps of its last painted frame, the render manager's view of the
// render interface's state, and the walk that paints a document.
#pragma once

#include "launcher/ui/internal/layout.h"

#include <map>
#include <optional>

namespace Rml {

/// The geometry an element painted last, valid while its document keeps the layout pass and the
/// element's origin stays where it was (scrolling moves it).
struct ElementPaintState {
    unsigned pass = 0;
    Vector2f corner;
    Vector2f anchor;    // whole pixels; every geometry below is relative to it
    Geometry box;       // background and border
    Geometry image;     // the decorator's or the img's picture
    String image_path;
    Geometry clip;      // the padding box, drawn into the clip mask of what it clips
    Rectf padding_box;
    Geometry shadow_shape;
    Geometry shadow_cutout;  // the border box (outer shadow) or the padding box (inset), for the clip mask
    Rectf shadow_bounds;     // where the shadow may paint, before the transform, relative to the anchor
    CompiledFilterHandle shadow_filter = 0;
    RenderInterface* filter_render = nullptr;
    std::vector<std::pair<int, Geometry>> text;  // a text node's glyphs, one geometry per atlas page
    Geometry thumb;      // the scrollbar's thumb where it was, relative to the anchor
    Rectf thumb_rect;

    ElementPaintState() = default;
    ElementPaintState(const ElementPaintState&) = delete;
    ElementPaintState& operator=(const ElementPaintState&) = delete;
    ~ElementPaintState() { ReleaseFilter(); }
    void ReleaseFilter() {
        if (shadow_filter != 0) filter_render->ReleaseFilter(shadow_filter);
        shadow_filter = 0;
    }
};

/// What the render manager knows of the render interface: the state it last set, so that
/// nothing is set twice, and the textures it loaded from files.
struct RenderManager::State {
    struct FileTexture {
        TextureHandle handle = 0;
        Vector2i dimensions;
    };
    std::map<String, FileTexture, std::less<>> textures;
    std::optional<Rectanglei> scissor;
    std::optional<detail::Affine> transform;
    std::vector<const Element*> clip_mask;  // the boxes whose intersection the stencil holds
    bool clip_mask_enabled = false;
    int layer = 0;  // the top layer's handle while painting
};

struct RenderManagerInternals {
    using State = RenderManager::State;
    static RenderManager::State& StateOf(RenderManager& manager) { return *manager.m_state; }
    static CompiledGeometryHandle Handle(const Geometry& geometry) { return geometry.m_handle; }
};

namespace detail {

/// Paints a laid-out document; without a manager only the render hooks run.
void PaintDocument(ElementDocument& document, RenderManager* manager);
/// Puts the render interface into the state painting starts from and leaves it in: no scissor,
/// no clip mask, no transform.
void ResetRenderState(RenderManager& manager);
/// Drops what the subtree painted, returning its geometry and filters to the render interface.
void ReleasePaint(Element& subtree);
/// A straight colour at an opacity, premultiplied.
ColourbPremultiplied Premultiply(const Colour& c, float opacity);
/// The element's opacity times that of its ancestors: what its colours are drawn at.
float EffectiveOpacity(const Element& element);
/// The layout pass of the document's last layout; a new pass makes every painted geometry stale.
unsigned LayoutPassOf(ElementDocument& document);

}  // namespace detail
}  // namespace Rml
