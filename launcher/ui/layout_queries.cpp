// The element and context queries over the layout, and hit testing.
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/font.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/style.h"

#include <cmath>

namespace Rml {
namespace {

// Brings the layout up to date before handing out the state, so a query made after a style or tree
// change reads current boxes. Null means there is no layout to read, which the callers answer with
// zeros, false or no action.
const ElementLayoutState* Laid(Element& element) {
    if (!detail::EnsureLayout(element)) return nullptr;
    return detail::LayoutOf(element);
}

// Derives each box from the absolute border box: margins are added outwards, borders and padding
// taken off inwards. The stored size is the content size, so the content case returns it
// unchanged.
Rectf BoxOf(Element& element, BoxArea area) {
    const ElementLayoutState* s = Laid(element);
    if (s == nullptr) return {};
    Rectf box = detail::AbsoluteBorderBox(element);
    switch (area) {
    case BoxArea::margin:
        return {box.x - s->margin.left, box.y - s->margin.top, box.width + s->margin.Horizontal(), box.height + s->margin.Vertical()};
    case BoxArea::border: return box;
    case BoxArea::padding:
        return {box.x + s->border.left, box.y + s->border.top, box.width - s->border.Horizontal(), box.height - s->border.Vertical()};
    case BoxArea::content:
        return {box.x + s->border.left + s->padding.left, box.y + s->border.top + s->padding.top, s->size.x, s->size.y};
    }
    return box;
}

// The scroll extent of a clipping box beyond its padding box.
Vector2f ScrollExtent(const ElementLayoutState& s) {
    // Taking off the leading border measures the overflow from the padding edge, and the trailing
    // padding is added after it. The maximum keeps the extent from falling below the padding box
    // when the content is small.
    return {std::max(s.size.x + s.padding.Horizontal(), s.overflow.x - s.border.left + s.padding.right),
            std::max(s.size.y + s.padding.Vertical(), s.overflow.y - s.border.top + s.padding.bottom)};
}

// How far a span [low, high] must move to show in the view [view_low, view_high].
float Delta(float low, float high, float view_low, float view_high, ScrollAlignment alignment) {
    // The three fixed alignments ask for a move even when the span is already in view; a positive
    // result means scrolling further right or down.
    switch (alignment) {
    case ScrollAlignment::start: return low - view_low;
    case ScrollAlignment::end: return high - view_high;
    case ScrollAlignment::center: return (low + high) / 2.0f - (view_low + view_high) / 2.0f;
    case ScrollAlignment::nearest: break;
    }
    const bool before = low < view_low, after = high > view_high;
    const bool larger = high - low > view_high - view_low;
    // Nearest stays put when the span fits inside the view or covers it on both sides.
    if ((before && after) || (!before && !after)) return 0.0f;
    // Picks the edge that needs the smaller move. With a view of [0, 100], [110, 140] gives 140 -
    // 100 = 40, while the larger [50, 250] gives 50 - 0 = 50 and so fills the view from its start.
    if ((before && !larger) || (after && larger)) return low - view_low;
    return high - view_high;
}

}  // namespace

Vector2f Element::GetAbsoluteOffset(BoxArea area) {
    const Rectf box = BoxOf(*this, area);
    return {box.x, box.y};
}

Vector2f Element::GetBoxSize(BoxArea area) {
    const Rectf box = BoxOf(*this, area);
    return {box.width, box.height};
}

bool Element::IsVisible(bool include_ancestors) {
    const ElementDocument* document = GetOwnerDocument();
    if (document == nullptr) return false;
    const detail::ComputedValues& own = detail::ComputedOf(*this);
    // The element's own style decides first, whether or not ancestors are asked about. Without
    // ancestors, a hidden document does not count either.
    if (own.display == detail::Display::none || own.visibility == detail::Visibility::hidden) return false;
    if (!include_ancestors) return true;
    if (!document->IsShown()) return false;
    for (const Element* e = GetParentNode(); e != nullptr; e = e->GetParentNode()) {
        const detail::ComputedValues& v = detail::CurrentComputed(*e);
        if (v.display == detail::Display::none || v.visibility == detail::Visibility::hidden) return false;
    }
    return true;
}

float Element::GetScrollLeft() {
    const ElementLayoutState* s = Laid(*this);
    return s ? s->scroll.x : 0.0f;
}

float Element::GetScrollTop() {
    const ElementLayoutState* s = Laid(*this);
    return s ? s->scroll.y : 0.0f;
}

void Element::SetScrollLeft(float scroll_left) {
    if (Laid(*this) == nullptr) return;
    // The mutable state is fetched only after Laid has succeeded, so the clamp works with the
    // extents of the current layout.
    ElementLayoutState& s = *detail::MutableLayoutOf(*this);
    s.scroll.x = detail::ClampScroll(s, scroll_left, false);
}

void Element::SetScrollTop(float scroll_top) {
    if (Laid(*this) == nullptr) return;
    ElementLayoutState& s = *detail::MutableLayoutOf(*this);
    s.scroll.y = detail::ClampScroll(s, scroll_top, true);
}

float Element::GetScrollWidth() {
    const ElementLayoutState* s = Laid(*this);
    // Overflow counts only for a box that clips; otherwise the width is that of the padding box.
    return s ? (s->clips ? ScrollExtent(*s).x : s->size.x + s->padding.Horizontal()) : 0.0f;
}

float Element::GetScrollHeight() {
    const ElementLayoutState* s = Laid(*this);
    return s ? (s->clips ? ScrollExtent(*s).y : s->size.y + s->padding.Vertical()) : 0.0f;
}

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
    const ElementLayoutState* own = Laid(*this);
    if (own == nullptr) return;
    Rectf target = detail::AbsoluteBorderBox(*this);
    // Walks outwards along the origin links, starting past the element itself, so its own scroll
    // offset is left alone.
    for (Element* origin = own->origin; origin != nullptr;) {
        ElementLayoutState* s = detail::MutableLayoutOf(*origin);
        if (s == nullptr) break;
        if (s->clips) {
            const Rectf view = BoxOf(*origin, BoxArea::padding);
            const Vector2f before = s->scroll;
            // The clamp may grant less than Delta asks for. The target is therefore moved below by
            // the real change in scroll, not by the requested one.
            s->scroll.x = detail::ClampScroll(*s, s->scroll.x + Delta(target.x, target.x + target.width, view.x, view.x + view.width, options.horizontal), false);
            s->scroll.y = detail::ClampScroll(*s, s->scroll.y + Delta(target.y, target.y + target.height, view.y, view.y + view.height, options.vertical), true);
            // What scrolled moved the target with it, for the views further out.
            target.x -= s->scroll.x - before.x;
            target.y -= s->scroll.y - before.y;
        }
        origin = s->origin;
    }
}

void Element::ScrollIntoView(bool align_with_top) {
    ScrollIntoView(ScrollIntoViewOptions{align_with_top ? ScrollAlignment::start : ScrollAlignment::end, ScrollAlignment::nearest});
}

bool Element::Project(Vector2f& point) {
    if (Laid(*this) == nullptr) return false;
    // Points arrive where things are drawn and leave where they were laid out, hence the inverse.
    // A transform that cannot be inverted returns false and leaves the point untouched.
    const std::optional<detail::Affine> inverse = detail::AccumulatedTransform(*this).Inverse();
    if (!inverse) return false;
    point = inverse->Apply(point);
    return true;
}

float Element::GetLineHeight() { return detail::ComputedOf(*this).LineHeightPx(); }

float Element::GetTextWidth(const String& text) {
    const detail::ComputedValues& v = detail::ComputedOf(*this);
    const detail::FontFace* face = detail::MatchFontFace(v.font_family, v.font_weight, v.font_style);
    // Text measures zero when no font face matches the family, weight and style.
    return face ? detail::TextWidth(*face, v.font_size, text) : 0.0f;
}

}  // namespace Rml
