// Painting a laid-out document through the render manager: box shadows, backgrounds, borders,
// pictures, text and scrollbar thumbs in paint order, each element under its clipping and
// transform, with the opacity of its ancestors multiplied into its colours.
#include "launcher/ui/internal/paint.h"

#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace Rml::detail {
namespace {

// A shadow reaches this many standard deviations of its blur beyond its shape.
constexpr float shadow_reach_sigmas = 3.0f;
// The thumb of a thin scrollbar shows the element's text colour at this alpha.
constexpr float thumb_alpha = 0.4f;

}  // namespace

// Scales the alpha by the opacity and multiplies the channels by the result. With red 200, alpha
// 255 and opacity 0.5 the alpha becomes 128 and the red 200 * 128 / 255 = 100. The division rounds
// down, so no channel can exceed the alpha.
ColourbPremultiplied Premultiply(const Colour& c, float opacity) {
    const int alpha = std::clamp(static_cast<int>(std::lround(c.a * opacity)), 0, 255);
    return {static_cast<std::uint8_t>(c.r * alpha / 255), static_cast<std::uint8_t>(c.g * alpha / 255),
            static_cast<std::uint8_t>(c.b * alpha / 255), static_cast<std::uint8_t>(alpha)};
}

namespace {

CompiledGeometryHandle Handle(const Geometry& geometry) { return RenderManagerInternals::Handle(geometry); }

// Compares exactly: under a plain shift an upright rectangle stays upright on the screen, so a
// scissor rectangle can do the clipping. The slightest rotation or scaling needs the mask.
bool IsTranslation(const Affine& m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1; }

// The shift e, f goes into the last group of four values, and z passes through unchanged.
Matrix4f ToMatrix(const Affine& m) { return {{m.a, m.b, 0, 0, m.c, m.d, 0, 0, 0, 0, 1, 0, m.e, m.f, 0, 1}}; }

// --- shapes ------------------------------------------------------------------------------------

// A rectangle with elliptic corners: top-left, top-right, bottom-right, bottom-left radii.
struct RoundedBox {
    Rectf rect;
    // Separate horizontal and vertical radii, since insetting by unequal borders turns a round
    // corner into an ellipse. Zero means a square corner.
    std::array<Vector2f, 4> radii{};
};

// Radii that overlap are scaled down together, as style sheets define it.
RoundedBox Rounded(Rectf rect, const std::array<float, 4>& radii) {
    RoundedBox box{rect, {}};
    for (int i = 0; i < 4; ++i) {
        const float r = std::max(0.0f, radii[static_cast<std::size_t>(i)]);
        box.radii[static_cast<std::size_t>(i)] = {r, r};
    }
    // One factor for all four corners keeps their proportions. With two radii of 80 along a side
    // of 100 it is 100 / 160 = 0.625, which makes both 50.
    float scale = 1.0f;
    const auto limit = [&](float length, float a, float b) {
        // The second test prevents a division by zero when both corners are square.
        if (a + b > length && a + b > 0.0f) scale = std::min(scale, std::max(0.0f, length) / (a + b));
    };
    limit(rect.width, box.radii[0].x, box.radii[1].x);
    limit(rect.width, box.radii[3].x, box.radii[2].x);
    limit(rect.height, box.radii[0].y, box.radii[3].y);
    limit(rect.height, box.radii[1].y, box.radii[2].y);
    for (Vector2f& r : box.radii) r = {r.x * scale, r.y * scale};
    return box;
}

// The box moved in by `inset` on each side (top, right, bottom, left), its radii shrinking with it.
RoundedBox Inset(const RoundedBox& box, const Edges& inset) {
    RoundedBox inner;
    // A box smaller than its insets ends up with no width or height, never a negative one.
    inner.rect = {box.rect.x + inset.left, box.rect.y + inset.top, std::max(0.0f, box.rect.width - inset.Horizontal()),
                  std::max(0.0f, box.rect.height - inset.Vertical())};
    // In corner order, each corner shrinks by the two sides that meet there. A radius of 10
    // between a left border of 4 and a top border of 2 becomes 6 wide and 8 high.
    const float horizontal[4] = {inset.left, inset.right, inset.right, inset.left};
    const float vertical[4] = {inset.top, inset.top, inset.bottom, inset.bottom};
    for (std::size_t i = 0; i < 4; ++i) {
        inner.radii[i] = {std::max(0.0f, box.radii[i].x - horizontal[i]), std::max(0.0f, box.radii[i].y - vertical[i])};
    }
    return inner;
}

// A negative inset moves the sides outwards and enlarges the radii by the same amount; a negative
// value of by shrinks the box.
RoundedBox Grown(const RoundedBox& box, float by) {
    RoundedBox grown = Inset(box, {-by, -by, -by, -by});
    // Growing keeps square corners square.
    for (std::size_t i = 0; i < 4; ++i) {
        if (box.radii[i].x <= 0.0f || box.radii[i].y <= 0.0f) grown.radii[i] = {};
    }
    return grown;
}

// About one segment a pixel of radius, so that the chords stay within a tenth of a pixel.
int CornerSegments(Vector2f radius) {
    // Zero tells Outline() to emit a single point for a square corner.
    if (radius.x <= 0.0f || radius.y <= 0.0f) return 0;
    return std::clamp(static_cast<int>(std::ceil(std::max(radius.x, radius.y))), 2, 24);
}

using Segments = std::array<int, 4>;

// For a shape that stands alone. Shapes that touch along an outline use the overload for two
// boxes.
Segments SegmentsOf(const RoundedBox& box) {
    Segments segments{};
    for (std::size_t i = 0; i < 4; ++i) segments[i] = CornerSegments(box.radii[i]);
    return segments;
}

// A band and what it surrounds share their inner outline, point for point, or pixels fall
// between them.
Segments SegmentsOf(const RoundedBox& outer, const RoundedBox& inner) {
    Segments segments{};
    // The finer of the two wins: radii of 10 and 6 both get 10 segments. If the inner corner is
    // square, its points fall together on the corner, but their number still matches.
    for (std::size_t i = 0; i < 4; ++i) segments[i] = std::max(CornerSegments(outer.radii[i]), CornerSegments(inner.radii[i]));
    return segments;
}

// The outline clockwise from the top-left corner's left end; each corner gets `segments[i] + 1`
// points (one for a square corner).
std::vector<Vector2f> Outline(const RoundedBox& box, const std::array<int, 4>& segments) {
    const Rectf& r = box.rect;
    // In the same order as the radii: clockwise from the top left.
    const Vector2f corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    const float toward_x[4] = {1, -1, -1, 1}, toward_y[4] = {1, 1, -1, -1};
    std::vector<Vector2f> points;
    for (std::size_t i = 0; i < 4; ++i) {
        const Vector2f radius = box.radii[i];
        // The centre of a corner's ellipse lies one radius inside the box along both axes.
        const Vector2f centre{corners[i].x + toward_x[i] * radius.x, corners[i].y + toward_y[i] * radius.y};
        const int n = segments[i];
        if (n == 0) {
            points.push_back(corners[i]);
            continue;
        }
        // The first corner starts at half a turn, its left end, and each following one a quarter
        // turn later. As y points down, growing angles run clockwise on the screen.
        const float start = std::numbers::pi_v<float> * (1.0f + 0.5f * static_cast<float>(i));
        for (int j = 0; j <= n; ++j) {
            const float angle = start + std::numbers::pi_v<float> * 0.5f * static_cast<float>(j) / static_cast<float>(n);
            points.push_back({centre.x + radius.x * std::cos(angle), centre.y + radius.y * std::sin(angle)});
        }
    }
    return points;
}

// Adds vertices of its own rather than sharing them, so neighbouring triangles can differ in
// colour.
void AddTriangle(Mesh& mesh, Vector2f a, Vector2f b, Vector2f c, ColourbPremultiplied colour) {
    const int base = static_cast<int>(mesh.vertices.size());
    for (const Vector2f p : {a, b, c}) mesh.vertices.push_back({p, colour, {}});
    for (int i = 0; i < 3; ++i) mesh.indices.push_back(base + i);
}

// Takes the corners in clockwise order: uv0 belongs to the first and uv1 to the third, opposite
// it. With the defaults the coordinates are all zero, as for plain colour.
void AddQuad(Mesh& mesh, Vector2f p0, Vector2f p1, Vector2f p2, Vector2f p3, ColourbPremultiplied colour, Vector2f uv0 = {},
             Vector2f uv1 = {}) {
    const int base = static_cast<int>(mesh.vertices.size());
    mesh.vertices.push_back({p0, colour, uv0});
    mesh.vertices.push_back({p1, colour, {uv1.x, uv0.y}});
    mesh.vertices.push_back({p2, colour, uv1});
    mesh.vertices.push_back({p3, colour, {uv0.x, uv1.y}});
    for (const int index : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(base + index);
}

void AddRect(Mesh& mesh, const Rectf& r, ColourbPremultiplied colour, Vector2f uv0 = {}, Vector2f uv1 = {}) {
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    AddQuad(mesh, {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}, colour, uv0, uv1);
}

// Draws a fan of triangles around the centre, which works because a rounded box is convex. The
// segments come from the caller so that the edge can match a neighbouring band.
void AddFill(Mesh& mesh, const RoundedBox& box, ColourbPremultiplied colour, const Segments& segments) {
    if (colour.alpha == 0 || box.rect.width <= 0.0f || box.rect.height <= 0.0f) return;
    const std::vector<Vector2f> points = Outline(box, segments);
    const Vector2f centre{box.rect.x + box.rect.width / 2.0f, box.rect.y + box.rect.height / 2.0f};
    for (std::size_t i = 0; i < points.size(); ++i) AddTriangle(mesh, centre, points[i], points[(i + 1) % points.size()], colour);
}

// The band between an outer and an inner box, each side in its colour (top, right, bottom,
// left); a corner's first half takes the side before it, its second half the side after it.
void AddFill(Mesh& mesh, const RoundedBox& box, ColourbPremultiplied colour) { AddFill(mesh, box, colour, SegmentsOf(box)); }

// Joins two outlines with the same number of points by two triangles per step. The shared segment
// counts make point k of one outline correspond to point k of the other.
void AddRing(Mesh& mesh, const RoundedBox& outer, const RoundedBox& inner, const std::array<ColourbPremultiplied, 4>& colours) {
    const Segments segments = SegmentsOf(outer, inner);
    const std::vector<Vector2f> out = Outline(outer, segments), in = Outline(inner, segments);
    std::size_t point = 0;
    for (std::size_t corner = 0; corner < 4; ++corner) {
        const int n = segments[corner];
        // Corner i is followed by side i, so the side before the top-left corner, number 0, is
        // number 3, the left one.
        const std::size_t before = (corner + 3) % 4;
        for (int j = 0; j <= n; ++j, ++point) {
            // The band from this point to the next: inside the corner's arc or along the side after it.
            const std::size_t side = j == n ? corner : (j < n / 2 ? before : corner);
            const ColourbPremultiplied colour = colours[side];
            // A transparent side is skipped, but the loop header still advances the point, so
            // later sides stay aligned.
            if (colour.alpha == 0) continue;
            // The last step wraps round to the first point and closes the band.
            const std::size_t next = (point + 1) % out.size();
            AddTriangle(mesh, out[point], out[next], in[next], colour);
            AddTriangle(mesh, out[point], in[next], in[point], colour);
        }
    }
}

Rectf Moved(const Rectf& r, Vector2f by) { return {r.x + by.x, r.y + by.y, r.width, r.height}; }

// The smallest rectangle around both, including any gap between them.
Rectf Union(const Rectf& a, const Rectf& b) {
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// The whole pixels a rectangle covers after a transform.
Rectanglei ScreenBounds(const Rectf& r, const Affine& transform) {
    // Starting from an inverted, infinite box lets the first corner set all four limits. All
    // corners are needed because a rotation can make any of them the outermost.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Vector2f corner : {Vector2f{r.x, r.y}, Vector2f{r.x + r.width, r.y}, Vector2f{r.x, r.y + r.height},
                                  Vector2f{r.x + r.width, r.y + r.height}}) {
        const Vector2f p = transform.Apply(corner);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    constexpr float limit = 1.0e7f;
    // Clamped before the cast, because converting a float outside the range of int is undefined.
    const auto pixel = [&](float v) { return static_cast<int>(std::clamp(v, -limit, limit)); };
    // Rounds outwards, so that partly covered pixels are included: 10.2 to 20.1 becomes 10 to 21.
    return {pixel(std::floor(x0)), pixel(std::floor(y0)), pixel(std::ceil(x1)), pixel(std::ceil(y1))};
}

Rectanglei Intersect(const Rectanglei& a, const Rectanglei& b) {
    Rectanglei r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Nothing left: a valid rectangle of no area, so that nothing is drawn rather than everything.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

bool IsEmpty(const Rectanglei& r) { return r.right <= r.left || r.bottom <= r.top; }

// --- the painter -------------------------------------------------------------------------------

// Where an element's drawing is cut: nothing, a scissor rectangle, or (when a clipping box is
// transformed) the clip mask of its clipping boxes.
struct Clip {
    // Outermost first. ApplyClip() also compares this list with the mask last drawn.
    std::vector<const Element*> boxes;
    bool masked = false;
    // Without a value, and with no mask, drawing is not cut at all.
    std::optional<Rectanglei> scissor;
};

// The border box less its borders, in layout coordinates before any transform.
Rectf PaddingBox(const Element& element, const ElementLayoutState& s) {
    const Rectf box = AbsoluteBorderBox(element);
    return {box.x + s.border.left, box.y + s.border.top, box.width - s.border.Horizontal(), box.height - s.border.Vertical()};
}

// The clipping boxes a box laid out from `origin` is inside: the origin itself and its origins.
Clip ClipFrom(const Element* origin) {
    Clip clip;
    // Follows the chain of layout origins, not of parents, so a box laid out from further up is
    // not cut by a clipping parent that it skips.
    for (const Element* e = origin; e != nullptr;) {
        const ElementLayoutState* state = LayoutOf(*e);
        if (state == nullptr) break;
        if (state->clips) clip.boxes.push_back(e);
        e = state->origin;
    }
    std::reverse(clip.boxes.begin(), clip.boxes.end());  // outermost first
    for (const Element* box : clip.boxes) {
        const Affine transform = AccumulatedTransform(*box);
        // A single box that is more than shifted turns the whole chain over to the mask, so the
        // scissor gathered so far is dropped.
        if (!IsTranslation(transform)) {
            clip.masked = true;
            clip.scissor.reset();
            return clip;
        }
        const Rectf r = Moved(PaddingBox(*box, *LayoutOf(*box)), {transform.e, transform.f});
        constexpr float limit = 1.0e7f;
        const auto pixel = [&](float v) { return static_cast<int>(std::lround(std::clamp(v, -limit, limit))); };
        // Rounds the edges, not the size, so boxes that share an edge also share its pixel: x 10.4
        // with width 20.3 gives 10 to 31.
        const Rectanglei rect{pixel(r.x), pixel(r.y), pixel(r.x + r.width), pixel(r.y + r.height)};
        // Intersecting the first rectangle with itself changes nothing unless its size is
        // negative, which becomes zero.
        clip.scissor = clip.scissor ? Intersect(*clip.scissor, rect) : Intersect(rect, rect);
    }
    return clip;
}

}  // namespace

// Multiplies the opacities up to the root: 0.5 inside 0.5 gives 0.25. The product goes into the
// colours when geometry is built, so no layer is needed for it.
float EffectiveOpacity(const Element& element) {
    float opacity = 1.0f;
    for (const Element* e = &element; e != nullptr; e = e->GetParentNode()) opacity *= std::clamp(CurrentComputed(*e).opacity, 0.0f, 1.0f);
    return opacity;
}

namespace {

// The element itself counts, and a null element gives false.
bool IsAncestorOrSelf(const Element* ancestor, const Element* element) {
    for (; element != nullptr; element = element->GetParentNode()) {
        if (element == ancestor) return true;
    }
    return false;
}

// Creates the state on first use, which lets ReleasePaint() simply drop it: the next paint builds
// it again.
ElementPaintState& PaintStateOf(Element& element) {
    std::unique_ptr<ElementPaintState>& state = ElementInternals::Paint(element);
    if (!state) state = std::make_unique<ElementPaintState>();
    return *state;
}

// Paints one document for one layout pass. It keeps little itself: compiled geometry lives with
// the elements, and the record of the interface's settings lives with the manager, so both outlast
// this object.
class Painter {
public:
    Painter(RenderManager& manager, unsigned pass)
        : m_manager(manager), m_render(manager.GetRenderInterface()), m_state(RenderManagerInternals::StateOf(manager)), m_pass(pass) {}

    void Paint(ElementDocument& document) {
        std::vector<Element*> order;
        PaintOrder(document, order);
        // A thin scrollbar is drawn over everything its element's subtree paints in this order.
        std::vector<Element*> scrolling;
        for (Element* element : order) {
            // The scrolling elements form a stack. Once the next element lies outside the
            // innermost one's subtree, that subtree is finished and its thumb can go on top.
            // Several may end at the same time.
            while (!scrolling.empty() && !IsAncestorOrSelf(scrolling.back(), element)) {
                PaintThumb(*scrolling.back());
                scrolling.pop_back();
            }
            PaintElement(*element);
            if (ScrollbarThumb(*element)) scrolling.push_back(element);
        }
        // What is left scrolled up to the end of the order; inner thumbs go before outer ones.
        for (auto it = scrolling.rbegin(); it != scrolling.rend(); ++it) PaintThumb(**it);
    }

private:
    // --- the render interface's state, set only when it changes --------------------------------

    void SetScissor(const std::optional<Rectanglei>& scissor) {
        // Skipping the call is right only while the record matches the interface. Code that
        // changes the interface directly must update the record too, or go through
        // ResetRenderState().
        if (m_state.scissor == scissor) return;
        m_state.scissor = scissor;
        if (scissor) {
            m_render.EnableScissorRegion(true);
            m_render.SetScissorRegion(*scissor);
        } else {
            m_render.EnableScissorRegion(false);
        }
    }

    void SetTransform(const Affine& transform) {
        // The identity is passed as no transform at all.
        const std::optional<Affine> wanted = transform.IsIdentity() ? std::nullopt : std::optional(transform);
        const auto same = [](const std::optional<Affine>& a, const std::optional<Affine>& b) {
            if (a.has_value() != b.has_value()) return false;
            return !a || (a->a == b->a && a->b == b->b && a->c == b->c && a->d == b->d && a->e == b->e && a->f == b->f);
        };
        if (same(m_state.transform, wanted)) return;
        m_state.transform = wanted;
        if (wanted) {
            const Matrix4f matrix = ToMatrix(*wanted);
            // The matrix is a local, so the pointer is good only during this call.
            m_render.SetTransform(&matrix);
        } else {
            m_render.SetTransform(nullptr);
        }
    }

    // Leaves the record of what the mask holds, so ApplyClip() can switch the same mask on again
    // without drawing it.
    void DisableClipMask() {
        if (!m_state.clip_mask_enabled) return;
        m_render.EnableClipMask(false);
        m_state.clip_mask_enabled = false;
    }

    // Sets up either the scissor or the mask and turns the other off. Drawing the mask changes the
    // transform, so callers have to set their own transform after this call, not before.
    void ApplyClip(const Clip& clip) {
        if (!clip.masked) {
            DisableClipMask();
            SetScissor(clip.scissor);
            return;
        }
        // The mask must be drawn whole, so a scissor left from earlier drawing has to go first.
        SetScissor(std::nullopt);
        // The mask already holds these boxes, as happens between siblings, and needs at most
        // switching on.
        if (m_state.clip_mask == clip.boxes) {
            if (!m_state.clip_mask_enabled) m_render.EnableClipMask(true);
            m_state.clip_mask_enabled = true;
            return;
        }
        m_render.EnableClipMask(true);
        for (std::size_t i = 0; i < clip.boxes.size(); ++i) {
            Element& box = const_cast<Element&>(*clip.boxes[i]);
            const ElementPaintState& paint = Refreshed(box);
            SetTransform(AccumulatedTransform(box));
            // The first box replaces the old mask and each further one narrows it, leaving the
            // area common to all.
            m_render.RenderToClipMask(i == 0 ? ClipMaskOperation::set : ClipMaskOperation::intersect, Handle(paint.clip), paint.anchor);
        }
        m_state.clip_mask = clip.boxes;
        m_state.clip_mask_enabled = true;
    }

    // --- geometry ----------------------------------------------------------------------------

    Geometry Compile(Mesh& mesh) { return m_manager.MakeGeometry(std::move(mesh)); }

    // Returns the element's compiled geometry, rebuilding it when the layout pass or the origin
    // corner differs from the last build. A change that alters neither would not show. The element
    // must have a layout state, which callers make sure of.
    ElementPaintState& Refreshed(Element& element) {
        ElementPaintState& paint = PaintStateOf(element);
        const ElementLayoutState& s = *LayoutOf(element);
        const Vector2f corner = OriginCorner(s);
        if (paint.pass == m_pass && paint.corner == corner) return paint;
        paint.pass = m_pass;
        paint.corner = corner;
        // Geometry is placed at a whole pixel and its vertices carry the remainder: a corner at
        // 10.4 gives an anchor of 10 and an offset of 0.4.
        paint.anchor = {std::round(corner.x), std::round(corner.y)};
        // The thumb is stored relative to the anchor, so it is dropped here and built anew by
        // PaintThumb().
        paint.thumb = {};
        if (element.IsText()) {
            BuildText(static_cast<ElementText&>(element), s, paint);
        } else {
            BuildBox(element, s, paint);
        }
        return paint;
    }

    // Builds the background, border, clip shape, picture and shadow relative to the anchor.
    // Opacity is worked into the colours here, so painting needs no further blending for it.
    void BuildBox(Element& element, const ElementLayoutState& s, ElementPaintState& paint) {
        const ComputedValues& v = CurrentComputed(element);
        const float opacity = EffectiveOpacity(element);
        const Vector2f offset{paint.corner.x - paint.anchor.x, paint.corner.y - paint.anchor.y};
        const Vector2f size = s.BorderSize();
        const Rectf border_box{offset.x + s.position.x, offset.y + s.position.y, size.x, size.y};
        const ColourbPremultiplied background = Premultiply(v.background_color, opacity);
        std::array<ColourbPremultiplied, 4> borders{};
        for (std::size_t i = 0; i < 4; ++i) borders[i] = Premultiply(v.border_color[i], opacity);
        const Edges widths = s.border;

        Mesh box;
        if (s.is_inline) {
            // Each line's piece: the first has the left border, the last the right one.
            for (std::size_t i = 0; i < s.fragments.size(); ++i) {
                Edges edges = widths;
                if (i != 0) edges.left = 0.0f;
                if (i + 1 != s.fragments.size()) edges.right = 0.0f;
                // Pieces of an inline box are drawn with square corners, so the fill below is
                // given no segments.
                const RoundedBox outer{Moved(s.fragments[i], offset), {}};
                const RoundedBox inner = Inset(outer, edges);
                AddFill(box, inner, background, {});
                AddRing(box, outer, inner, borders);
            }
        } else {
            const RoundedBox outer = Rounded(border_box, v.border_radius);
            const RoundedBox inner = Inset(outer, widths);
            // The background covers only the area inside the border, so it doesn't show through a
            // translucent border. Taking the segments from both boxes makes its edge meet the band
            // exactly.
            AddFill(box, inner, background, SegmentsOf(outer, inner));
            if (widths.top > 0 || widths.right > 0 || widths.bottom > 0 || widths.left > 0) AddRing(box, outer, inner, borders);
        }
        paint.box = Compile(box);

        // Worked out for inline boxes as well, since the picture and the shadow need both boxes.
        const RoundedBox outer = Rounded(border_box, v.border_radius);
        const RoundedBox padding = Inset(outer, widths);
        paint.padding_box = padding.rect;
        Mesh clip;
        // The clip shape is the plain rectangle of the padding box, without its radii, like the
        // scissor it takes the place of.
        if (s.clips) AddRect(clip, padding.rect, {255, 255, 255, 255});
        paint.clip = Compile(clip);

        BuildPicture(element, v, s, padding.rect, opacity, paint);
        BuildShadow(v, outer, padding, opacity, paint);
    }

    void BuildPicture(Element& element, const ComputedValues& v, const ElementLayoutState& s, const Rectf& padding_box, float opacity,
                      ElementPaintState& paint) {
        String path;
        bool has_rect = false;
        std::array<float, 4> rect{};
        Rectf area;
        // An image element shows its source over the content area; another element shows its
        // decorator over the padding box, unless it is inline. An image's own decorator is not
        // looked at.
        if (element.GetTagName() == "img") {
            const ImageSource source = ImageSourceOf(element);
            path = source.path;
            has_rect = source.has_rect;
            rect = source.rect;
            area = {padding_box.x + s.padding.left, padding_box.y + s.padding.top, s.size.x, s.size.y};
        } else if (!v.decorator.none && !s.is_inline) {
            path = v.decorator.path;
            has_rect = v.decorator.has_rect;
            rect = v.decorator.rect;
            area = padding_box;
        }
        // Kept because painting looks the texture up again by path.
        paint.image_path = path;
        Mesh mesh;
        const RenderManagerInternals::State::FileTexture& texture = path.empty() ? m_no_texture : Texture(path);
        // With no usable texture the mesh stays empty. This also guards the divisions by the
        // dimensions below.
        if (texture.handle != 0 && texture.dimensions.x > 0 && texture.dimensions.y > 0) {
            const float w = static_cast<float>(texture.dimensions.x), h = static_cast<float>(texture.dimensions.y);
            // The rectangle is x, y, width and height in pixels of the picture. With 88 0 88 88 in
            // a picture of 176 by 88, u runs from 0.5 to 1 and v from 0 to 1.
            const Vector2f uv0 = has_rect ? Vector2f{rect[0] / w, rect[1] / h} : Vector2f{0, 0};
            const Vector2f uv1 = has_rect ? Vector2f{(rect[0] + rect[2]) / w, (rect[1] + rect[3]) / h} : Vector2f{1, 1};
            const auto alpha = static_cast<std::uint8_t>(std::clamp(std::lround(255.0f * opacity), 0l, 255l));
            // White times the opacity, already premultiplied, so the picture keeps its own colours
            // and only fades.
            AddRect(mesh, area, {alpha, alpha, alpha, alpha}, uv0, uv1);
        }
        paint.image = Compile(mesh);
    }

    void BuildShadow(const ComputedValues& v, const RoundedBox& border_box, const RoundedBox& padding_box, float opacity,
                     ElementPaintState& paint) {
        // The old filter and shapes go before the early returns, so an element that loses its
        // shadow keeps nothing of it. PaintShadow() takes an empty shape to mean no shadow.
        paint.ReleaseFilter();
        paint.shadow_shape = {};
        paint.shadow_cutout = {};
        const Shadow& shadow = v.box_shadow;
        if (shadow.none) return;
        const ColourbPremultiplied colour = Premultiply(shadow.colour, opacity);
        if (colour.alpha == 0) return;
        const Vector2f offset{shadow.x.value, shadow.y.value};
        const float spread = shadow.spread.value;
        // The standard deviation is half the blur radius: a blur of 8 gives 4 and a reach of 3 * 4
        // + 1 = 13 pixels.
        const float sigma = std::max(0.0f, shadow.blur.value) / 2.0f;
        const float reach = shadow_reach_sigmas * sigma + 1.0f;
        Mesh shape, cutout;
        if (!shadow.inset) {
            // Drawn where the box is, in the shadow's colour; the filter puts its shadow at the
            // offset, and the clip mask keeps the box itself (and what it covers) out.
            const RoundedBox casting = Grown(border_box, spread);
            // A negative spread can shrink the shape to nothing, and then there is no shadow.
            if (casting.rect.width <= 0.0f || casting.rect.height <= 0.0f) return;
            AddFill(shape, casting, colour);
            // Uses the same segments as the border band, so the cut-out follows the box's edge
            // point for point.
            AddFill(cutout, border_box, {255, 255, 255, 255}, SegmentsOf(border_box, padding_box));
            // The bounds must hold both the shape as drawn and its shadow at the offset. The
            // filter works from the shape, so cutting that would cut the shadow as well.
            const Rectf reached = Union(casting.rect, Moved(casting.rect, offset));
            paint.shadow_bounds = {reached.x - reach, reached.y - reach, reached.width + 2 * reach, reached.height + 2 * reach};
            // The shape carries the shadow's alpha, the filter its opaque colour: the shadow gets
            // the alpha once.
            Dictionary parameters{{"sigma", sigma}, {"color", Colourb{shadow.colour.r, shadow.colour.g, shadow.colour.b, 255}}, {"offset", offset}};
            paint.shadow_filter = m_render.CompileFilter("drop-shadow", parameters);
        } else {
            // The frame around the inner shape, blurred, inside the padding box only.
            RoundedBox inner = Inset(padding_box, {spread, spread, spread, spread});
            inner.rect = Moved(inner.rect, offset);
            // Wide enough that the frame's outer edge stays beyond the reach of the blur at any
            // offset, so that edge can't fade into view.
            const float margin = reach + std::fabs(offset.x) + std::fabs(offset.y) + std::max(spread, 0.0f) + 1.0f;
            const RoundedBox frame{{padding_box.rect.x - margin, padding_box.rect.y - margin, padding_box.rect.width + 2 * margin,
                                    padding_box.rect.height + 2 * margin},
                                   {}};
            // The spread has closed the hole, so the shadow covers the whole padding box.
            if (inner.rect.width <= 0.0f || inner.rect.height <= 0.0f) {
                AddFill(shape, frame, colour);
            } else {
                AddRing(shape, frame, inner, {colour, colour, colour, colour});
            }
            AddFill(cutout, padding_box, {255, 255, 255, 255}, SegmentsOf(border_box, padding_box));
            // Blurred over the frame just outside the padding box too, so its edge is not lighter.
            paint.shadow_bounds = {padding_box.rect.x - reach, padding_box.rect.y - reach, padding_box.rect.width + 2 * reach,
                                   padding_box.rect.height + 2 * reach};
            // Without blur the frame is composited as it is, with no filter.
            if (sigma > 0.0f) paint.shadow_filter = m_render.CompileFilter("blur", Dictionary{{"sigma", sigma}});
        }
        // Remembers which interface made the filter, for its later release.
        if (paint.shadow_filter != 0) paint.filter_render = &m_render;
        paint.shadow_shape = Compile(shape);
        paint.shadow_cutout = Compile(cutout);
    }

    // Shapes the laid-out lines and compiles their quads, one mesh for each atlas page, since a
    // draw call uses one texture.
    void BuildText(ElementText& text, const ElementLayoutState& s, ElementPaintState& paint) {
        // Cleared before the early returns, so text that has turned transparent or lost its font
        // does not leave old glyphs behind.
        paint.text.clear();
        const Element* parent = text.GetParentNode();
        if (s.font == nullptr || parent == nullptr) return;
        // Text has no colour or opacity of its own here; both come from its parent.
        const ColourbPremultiplied colour = Premultiply(CurrentComputed(*parent).color, EffectiveOpacity(*parent));
        if (colour.alpha == 0) return;
        const Vector2f offset{paint.corner.x - paint.anchor.x, paint.corner.y - paint.anchor.y};
        std::vector<TextMesh> meshes;
        std::vector<ShapedGlyph> glyphs;
        for (const TextFragment& fragment : s.text) {
            glyphs.clear();
            // The list is emptied for each fragment, so only this fragment's glyphs are added
            // below.
            ShapeText(*s.font, s.font_size, fragment.text, &glyphs);
            AppendTextQuads(*s.font, s.font_size, glyphs, {offset.x + fragment.x, offset.y + fragment.baseline}, colour, meshes);
        }
        for (TextMesh& mesh : meshes) {
            Mesh compiled{std::move(mesh.vertices), std::move(mesh.indices)};
            paint.text.emplace_back(mesh.page, Compile(compiled));
        }
    }

    const RenderManagerInternals::State::FileTexture& Texture(const String& path) {
        auto found = m_state.textures.find(path);
        if (found == m_state.textures.end()) {
            // Asked once: a picture that cannot be read is not read again every frame.
            RenderManagerInternals::State::FileTexture texture;
            // Loading also fills in the dimensions, which BuildPicture() needs to turn pixels into
            // texture coordinates.
            texture.handle = m_render.LoadTexture(texture.dimensions, path);
            found = m_state.textures.emplace(path, texture).first;
        }
        return found->second;
    }

    // --- painting ----------------------------------------------------------------------------

    void PaintElement(Element& element) {
        // Paints in a fixed order: outer shadow, background and border, inset shadow, picture,
        // text and then the element's own rendering. Elements without a layout or not visible are
        // left out, OnRender() included.
        const ElementLayoutState* s = LayoutOf(element);
        if (s == nullptr) return;
        const ComputedValues& v = CurrentComputed(element);
        if (v.visibility != Visibility::visible) return;
        // Starts at the origin, not at the element, so an element's own clipping does not cut its
        // background and border.
        const Clip clip = ClipFrom(s->origin);
        const Affine transform = AccumulatedTransform(element);
        ElementPaintState& paint = Refreshed(element);
        // An empty scissor skips the drawing only; OnRender() below is still called.
        const bool hidden = clip.scissor && IsEmpty(*clip.scissor);
        if (!hidden) {
            if (!v.box_shadow.none && !v.box_shadow.inset) PaintShadow(paint, clip, transform, false);
            // The shadow has changed the scissor, the mask and the transform, so these are set
            // after it. The same happens again after an inset shadow.
            ApplyClip(clip);
            SetTransform(transform);
            paint.box.Render(paint.anchor);
            if (!v.box_shadow.none && v.box_shadow.inset) {
                PaintShadow(paint, clip, transform, true);
                ApplyClip(clip);
                SetTransform(transform);
            }
            if (paint.image) {
                const TextureHandle texture = Texture(paint.image_path).handle;
                m_render.RenderGeometry(Handle(paint.image), paint.anchor, texture);
            }
            for (const ElementPtr& child : ElementInternals::Children(element)) {
                // Text is painted here with its parent, under the parent's transform.
                if (child->IsText() && LayoutOf(*child) != nullptr) PaintText(static_cast<ElementText&>(*child), transform);
            }
        }
        // Text may have been cut by another clip than the element's, so both are restored before
        // custom drawing starts.
        ApplyClip(clip);
        SetTransform(transform);
        element.OnRender();
    }

    void PaintText(ElementText& text, const Affine& transform) {
        ElementPaintState& paint = Refreshed(text);
        if (paint.text.empty()) return;
        // The text's own origin decides its clip; if that is an element that clips, its box cuts
        // the text though not its own border.
        const Clip clip = ClipFrom(LayoutOf(text)->origin);
        if (clip.scissor && IsEmpty(*clip.scissor)) return;
        ApplyClip(clip);
        SetTransform(transform);
        for (const auto& [page, geometry] : paint.text) {
            if (const TextureHandle texture = AtlasPageTexture(page, m_render)) m_render.RenderGeometry(Handle(geometry), paint.anchor, texture);
        }
    }

    // An outer shadow is drawn into a layer and composited through the drop-shadow filter, with
    // the border box cut out by the clip mask; an inset one is its frame blurred inside the
    // padding box. Under a clip mask of transformed ancestors, that mask cuts instead.
    void PaintShadow(ElementPaintState& paint, const Clip& clip, const Affine& transform, bool inset) {
        if (!paint.shadow_shape) return;
        // Without the cut-out only the padding box keeps an inset shadow inside.
        const Rectf area = inset && clip.masked ? paint.padding_box : paint.shadow_bounds;
        // Stored bounds are relative to the anchor, so they are moved there before the transform
        // is applied.
        Rectanglei bounds = ScreenBounds(Moved(area, paint.anchor), transform);
        // The scissor set below replaces the clip's own, so that one has to be worked in here.
        if (!clip.masked && clip.scissor) bounds = Intersect(bounds, *clip.scissor);
        if (IsEmpty(bounds)) return;
        if (clip.masked) {
            ApplyClip(clip);
        } else {
            DisableClipMask();
        }
        SetScissor(bounds);
        SetTransform(transform);
        // Remembered so that the shadow is composited onto the layer that was current before, and
        // the record can be put back at the end.
        const int below = m_state.layer;
        const auto layer = static_cast<int>(m_render.PushLayer());
        m_state.layer = layer;
        const bool mask_was_on = m_state.clip_mask_enabled;
        // The shape is drawn uncut into its layer, because the filter needs all of it. Under a
        // mask of ancestors, the mask is switched on again before compositing.
        if (mask_was_on) m_render.EnableClipMask(false);
        m_render.RenderGeometry(Handle(paint.shadow_shape), paint.anchor, 0);
        if (!clip.masked) {
            m_render.RenderToClipMask(inset ? ClipMaskOperation::set : ClipMaskOperation::set_inverse, Handle(paint.shadow_cutout),
                                      paint.anchor);
            // The stencil now holds the cut-out, not any box's clip.
            m_state.clip_mask.clear();
            m_state.clip_mask_enabled = true;
        } else if (mask_was_on) {
            m_render.EnableClipMask(true);
        }
        const CompiledFilterHandle filters[] = {paint.shadow_filter};
        // An inset shadow without blur has no filter and passes an empty list.
        m_render.CompositeLayers(static_cast<LayerHandle>(layer), static_cast<LayerHandle>(below), BlendMode::blend,
                                 std::span(filters, paint.shadow_filter != 0 ? 1 : 0));
        m_render.PopLayer();
        m_state.layer = below;
    }

    // Draws the thumb with the clip of the element's origin, like its border. The compiled
    // rectangle is kept until it moves, changes size or the element's geometry is rebuilt.
    void PaintThumb(Element& element) {
        const std::optional<Rectf> thumb = ScrollbarThumb(element);
        const ElementLayoutState* s = LayoutOf(element);
        if (!thumb || s == nullptr || CurrentComputed(element).visibility != Visibility::visible) return;
        ElementPaintState& paint = Refreshed(element);
        // The thumb moves with the element's own scrolling, which lays nothing out again.
        const Rectf rect = Moved(*thumb, {-paint.anchor.x, -paint.anchor.y});
        if (!paint.thumb || rect.x != paint.thumb_rect.x || rect.y != paint.thumb_rect.y || rect.width != paint.thumb_rect.width ||
            rect.height != paint.thumb_rect.height) {
            Colour colour = CurrentComputed(element).color;
            // An opaque text colour comes to 255 * 0.4 = 102. The opacity is multiplied in
            // afterwards.
            colour.a = static_cast<std::uint8_t>(std::lround(colour.a * thumb_alpha));
            Mesh mesh;
            AddRect(mesh, rect, Premultiply(colour, EffectiveOpacity(element)));
            paint.thumb = Compile(mesh);
            paint.thumb_rect = rect;
        }
        ApplyClip(ClipFrom(s->origin));
        SetTransform(AccumulatedTransform(element));
        paint.thumb.Render(paint.anchor);
    }

    RenderManager& m_manager;
    RenderInterface& m_render;
    RenderManagerInternals::State& m_state;
    unsigned m_pass;
    // BuildPicture() binds a reference to this when there is no path, so an empty path is never
    // looked up or loaded.
    const RenderManagerInternals::State::FileTexture m_no_texture{};
};

}  // namespace

// Without a manager nothing is drawn, but visible elements still get their OnRender() call, in the
// same paint order.
void PaintDocument(ElementDocument& document, RenderManager* manager) {
    if (manager == nullptr) {
        std::vector<Element*> order;
        PaintOrder(document, order);
        for (Element* element : order) {
            if (CurrentComputed(*element).visibility == Visibility::visible) element->OnRender();
        }
        return;
    }
    Painter(*manager, LayoutPassOf(document)).Paint(document);
}

// Puts the interface and the manager's record of it into the same known state. The painter skips
// calls that the record says are unnecessary, so resetting only one of them would leave later
// drawing with wrong settings.
void ResetRenderState(RenderManager& manager) {
    RenderManagerInternals::State& state = RenderManagerInternals::StateOf(manager);
    RenderInterface& render = manager.GetRenderInterface();
    render.EnableScissorRegion(false);
    render.EnableClipMask(false);
    render.SetTransform(nullptr);
    state.scissor.reset();
    state.transform.reset();
    state.clip_mask.clear();
    state.clip_mask_enabled = false;
    state.layer = 0;
}

// Drops the compiled state of the element and of everything below it, text included. It walks with
// its own stack, so a deep tree does not cost deep recursion.
void ReleasePaint(Element& subtree) {
    std::vector<Element*> stack{&subtree};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        ElementInternals::Paint(*element).reset();
        for (const ElementPtr& child : ElementInternals::Children(*element)) stack.push_back(child.get());
    }
}

// The number that Refreshed() compares to find out whether geometry is out of date; 0 for a
// document without style data.
unsigned LayoutPassOf(ElementDocument& document) {
    const auto& style = ElementInternals::DocumentStyleOf(document);
    return style ? style->layout_pass : 0;
}

}  // namespace Rml::detail
