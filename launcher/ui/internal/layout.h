// Box layout: block flow, inline formatting with line breaking, inline-block, flex, relative,
// absolute and fixed positioning, overflow with scrolling, transforms; and what reads the result
// (the queries, hit testing and painting).
#pragma once

#include "launcher/ui/internal/font.h"
#include "launcher/ui/internal/properties.h"

#include <optional>

namespace Rml {

struct Edges {
    float top = 0.0f, right = 0.0f, bottom = 0.0f, left = 0.0f;
    float Horizontal() const { return left + right; }
    float Vertical() const { return top + bottom; }
};

struct Rectf {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    bool Contains(Vector2f p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

/// A run of a text node on one line, with collapsed white space.
struct TextFragment {
    String text;
    float x = 0.0f, baseline = 0.0f, width = 0.0f;  // from the origin's border-box corner
};

struct ElementLayoutState {
    bool displayed = false;       // laid out by the last layout of its document
    Element* origin = nullptr;    // `position` is from this element's border-box corner; null: the context's
    Vector2f position;            // the border box's top-left corner, before the origin's scroll
    Vector2f size;                // the content box
    Edges margin, border, padding;
    Vector2f overflow;            // the far corner of the border box and its unclipped content, from the border-box corner
    Vector2f scroll;              // kept across layouts
    bool clips = false;           // overflow other than visible
    bool scrollbar = false;       // overflow auto that overflows, or scroll
    bool is_inline = false;       // an inline element: its boxes are the fragments
    std::vector<Rectf> fragments; // border boxes of an inline element's lines, from the origin's corner
    std::vector<TextFragment> text;
    const detail::FontFace* font = nullptr;  // a text node's font and size
    float font_size = 0.0f;
    unsigned intrinsic_pass = 0;  // the min-content and max-content border-box widths of that pass
    float min_content = 0.0f, max_content = 0.0f;
    String image_path;            // an img's picture and its size in pixels, read once
    std::optional<Vector2i> image_size;

    Vector2f BorderSize() const { return {size.x + padding.Horizontal() + border.Horizontal(), size.y + padding.Vertical() + border.Vertical()}; }
};

namespace detail {

/// x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Vector2f Apply(Vector2f p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    Affine operator*(const Affine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    bool IsIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    std::optional<Affine> Inverse() const;
};

/// The thin scrollbar's thumb is this wide and at least this long, in dp.
inline constexpr float scrollbar_thumb_width_dp = 4.0f;
inline constexpr float scrollbar_thumb_min_length_dp = 16.0f;

/// The style, a new child, a removed one or a text changed: the document is laid out again.
void MarkLayoutDirty(Element& element);
/// Styles and lays out the element's document when it is out of date; false when the element is
/// in no document of a context.
bool EnsureLayout(Element& element);
/// Lays out a whole document in a context of these dimensions (pixels).
void LayoutDocument(ElementDocument& document, Vector2i dimensions, float dp_ratio);

/// The element's layout when the last layout displayed it, else null.
const ElementLayoutState* LayoutOf(const Element& element);
ElementLayoutState* MutableLayoutOf(Element& element);
/// Where the origin's border-box corner lies in the context, scrolling applied.
Vector2f OriginCorner(const ElementLayoutState& layout);
/// The element's border box in the context, before transforms.
Rectf AbsoluteBorderBox(const Element& element);
/// The transforms of the element and its ancestors: from the untransformed context space to the screen.
Affine AccumulatedTransform(const Element& element);
/// The vertical thumb of a scrolled element's thin scrollbar, in the context, when it shows one.
std::optional<Rectf> ScrollbarThumb(const Element& element);
/// The scroll offset a request leaves, clamped to what overflows.
float ClampScroll(const ElementLayoutState& layout, float offset, bool vertical);

/// The document's displayed elements in paint order, bottom first: stacking contexts by z-index,
/// in-flow content before positioned content, tree order otherwise.
void PaintOrder(ElementDocument& document, std::vector<Element*>& out);
/// The topmost element under the point in the document, or null.
Element* HitTest(ElementDocument& document, Vector2f point, const Element* ignore);

}  // namespace detail
}  // namespace Rml
