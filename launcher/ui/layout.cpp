// Box layout of a document. Positions are kept relative to each box's origin element, so that
// scrolling moves a subtree without laying it out again.
#include "launcher/ui/internal/layout.h"

#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/style_sheet.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <cmath>

namespace Rml::detail {
namespace {

// Boxes nest at most this deep below the document; deeper ones (built by code) are not laid out.
constexpr int max_layout_depth = 512;
// Lengths beyond this are input faults: they are cut to it so no offset becomes infinite.
constexpr float max_length = 1.0e7f;

// NaN and the infinities become 0, and other values are cut to max_length either way. Sizes and
// positions pass through here so that one bad length cannot spread through the sums that follow.
float Sane(float value) { return std::isfinite(value) ? std::clamp(value, -max_length, max_length) : 0.0f; }

// Makes the state on first use. It lives on the heap and belongs to its element, so a reference
// taken here stays good while states are made for other elements, which the layout functions rely
// on when they hold a parent's state across its children.
ElementLayoutState& State(Element& element) {
    std::unique_ptr<ElementLayoutState>& state = ElementInternals::Layout(element);
    if (!state) state = std::make_unique<ElementLayoutState>();
    return *state;
}

// Reads the styles as they stand. EnsureLayout brings them up to date before a pass, so nothing
// here starts a restyle halfway through.
const ComputedValues& Values(const Element& element) { return CurrentComputed(element); }

// A length in pixels against a base (negative: indefinite); nothing for auto, none or a
// percentage of an indefinite base.
std::optional<float> Px(const Length& length, float base) {
    switch (length.unit) {
    case Unit::px: return Sane(length.value);
    case Unit::percent:
        // A base of 0 is definite: 50% of 0 is 0, while 50% of an indefinite base of -1 is nothing
        // and the caller treats the property as unset.
        if (base < 0) return std::nullopt;
        return Sane(length.value * base / 100.0f);
    default: return std::nullopt;
    }
}
// Auto counts as 0, so an auto margin takes no space by itself. Box is where two auto side margins
// share out the free width.
float PxOr0(const Length& length, float base) { return Px(length, base).value_or(0.0f); }

bool IsPositioned(const ComputedValues& v) { return v.position != Position::static_; }
bool IsOutOfFlow(const ComputedValues& v) { return v.position == Position::absolute || v.position == Position::fixed; }
bool IsBlockLevel(const ComputedValues& v) { return v.display == Display::block || v.display == Display::flex; }
// An empty text counts as white space too.
bool IsWhiteSpaceOnly(const String& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return IsSpace(c); });
}

// Indices run top, right, bottom, left. Percentages on all four sides, top and bottom included,
// are taken of the containing block's width, and an indefinite width counts as 0. Margins may be
// negative; padding and border may not.
void ComputeEdges(const ComputedValues& v, float cb_width, ElementLayoutState& s) {
    const float base = std::max(cb_width, 0.0f);
    s.margin = {PxOr0(v.margin[0], base), PxOr0(v.margin[1], base), PxOr0(v.margin[2], base), PxOr0(v.margin[3], base)};
    s.padding = {std::max(0.0f, PxOr0(v.padding[0], base)), std::max(0.0f, PxOr0(v.padding[1], base)),
                 std::max(0.0f, PxOr0(v.padding[2], base)), std::max(0.0f, PxOr0(v.padding[3], base))};
    s.border = {std::max(0.0f, Sane(v.border_width[0])), std::max(0.0f, Sane(v.border_width[1])), std::max(0.0f, Sane(v.border_width[2])),
                std::max(0.0f, Sane(v.border_width[3]))};
}

// `value` is a content size. For border-box sizing the limits include the frame, so it is taken
// off them first. The minimum is applied last and wins: value 200, max 100, min 150 and a frame of
// 20 give 80, then 130.
float ClampMinMax(float value, const Length& min, const Length& max, float base, float frame, bool border_box) {
    const float adjust = border_box ? frame : 0.0f;
    if (const auto upper = Px(max, base)) value = std::min(value, *upper - adjust);
    if (const auto lower = Px(min, base)) value = std::max(value, *lower - adjust);
    return std::max(0.0f, value);
}

// Extends the origin's overflow, measured from its border-box corner, by a placed child. A child
// that clips adds its border box, another one all that sticks out of it. The child's position must
// be final, which is why callers apply Relative first.
void Grow(ElementLayoutState& origin, const ElementLayoutState& child) {
    const Vector2f extent = child.clips ? child.BorderSize() : child.overflow;
    origin.overflow.x = std::max(origin.overflow.x, child.position.x + extent.x);
    origin.overflow.y = std::max(origin.overflow.y, child.position.y + extent.y);
}
void GrowRect(ElementLayoutState& origin, float right, float bottom) {
    origin.overflow.x = std::max(origin.overflow.x, right);
    origin.overflow.y = std::max(origin.overflow.y, bottom);
}

void Hide(Element& element) {
    if (ElementLayoutState* state = ElementInternals::LayoutStateOf(element)) {
        // A hidden leaf has nothing left to clear. A hidden element with children is still walked,
        // because each node below carries its own flag.
        if (!state->displayed && element.GetNumChildren() == 0) return;
        state->displayed = false;
    }
    for (const ElementPtr& child : ElementInternals::Children(element)) Hide(*child);
}

// May be null when no face matches, so callers use zero metrics and skip measuring in that case.
const FontFace* FontOf(const ComputedValues& v) { return MatchFontFace(v.font_family, v.font_weight, v.font_style); }

// An inline formatting context's content as a line of items.
struct Item {
    // A word holds no white space and is never split. Open and close bracket an inline element and
    // carry its edges. An atomic box moves along the line as one piece.
    enum class Kind : std::uint8_t { word, space, newline, open, close, atomic };
    Kind kind;
    Element* node;  // the text node, the inline element or the atomic box
    String text;
    TextUnits units;
    const FontFace* face = nullptr;
    float size = 0.0f;
    FontMetrics metrics;
    float line_height = 0.0f;
    float edge = 0.0f;            // open and close: margin, border and padding; atomic: its margin box width
    float atomic_height = 0.0f;   // its margin box height
    float atomic_min = 0.0f;      // for measuring only: its min-content margin box width
    // Set for spaces of normal, nowrap and pre-line text. Inline drops such a space at the start
    // of a line, right after another space and at the end of a line.
    bool collapsible = false;
    // Whether a line may break at this item; false under nowrap and pre.
    bool wrap = true;
};

// The pen along a line: text of one face and size is added up in font units, as a whole text is
// measured, so pieces end exactly where the whole would.
struct Pen {
    // Where the current run began, in pixels. Units add up in run_units as integers and X() scales
    // the sum once, so rounding does not build up from word to word.
    float run_x = 0.0f;
    std::int64_t run_units = 0;
    const FontFace* face = nullptr;
    float size = 0.0f;
    std::uint32_t last_glyph = 0;
    bool has_last = false;

    float X() const { return face ? run_x + static_cast<float>(run_units) * UnitScale(*face, size) : run_x; }
    // Dropping the face ends the run: the next text starts a new one at x and is not kerned
    // against the glyph before it.
    void Restart(float x) {
        run_x = x;
        run_units = 0;
        face = nullptr;
        has_last = false;
    }
    // Returns where the item starts and leaves the pen at its end.
    float Add(const Item& item) {
        if (item.kind == Item::Kind::word || item.kind == Item::Kind::space) {
            if (item.units.empty) return X();
            if (face == item.face && size == item.size && has_last) {
                // Kerning between the pieces is added before the start is read, so it moves the
                // start of this piece and not just its end.
                run_units += KerningUnits(*face, last_glyph, item.units.first_glyph);
            } else {
                // X() has to be read first: it uses the old run's units, face and size, which the
                // next lines replace.
                run_x = X();
                run_units = 0;
                face = item.face;
                size = item.size;
            }
            const float start = X();
            run_units += item.units.units;
            last_glyph = item.units.last_glyph;
            has_last = true;
            return start;
        }
        const float start = X();
        // An inline element without edges leaves the run going, so text is kerned straight across
        // its tag. A real edge or an atomic box ends the run.
        if (item.kind == Item::Kind::atomic || item.edge != 0.0f) Restart(start + item.edge);
        return start;
    }
};

// One layout pass. Document calls Box on the root; Box settles a box's width, has Content or Flex
// lay out its children, which come back to Box, and then settles its height. Box does not know
// where its box goes, so the caller sets origin and position afterwards. Absolutely positioned
// boxes wait in a queue until the box they are placed against has its size, and fixed ones wait
// until the whole tree is done.
struct Engine {
    Vector2f viewport;
    float dp_ratio = 1.0f;
    unsigned pass = 0;
    struct Pending {
        Element* element;
        Element* static_parent;  // the static position is from this element's border-box corner
        Vector2f static_offset;
    };
    // The queue of the nearest enclosing box that contains absolutes. Box puts its own queue here
    // while it lays out its content and restores the outer one afterwards.
    std::vector<Pending>* scope = nullptr;
    // Boxes placed after the tree is done: the fixed ones, and absolutes deferred while `scope`
    // was null.
    std::vector<Pending> fixed;

    // --- intrinsic widths (border boxes, margins excluded) -----------------------------------

    std::pair<float, float> Intrinsic(Element& element, int depth) {
        ElementLayoutState& s = State(element);
        // Shrink-to-fit boxes and flex containers ask for the same widths again at several levels.
        // Keeping the answer for the pass avoids measuring a subtree once per ancestor.
        if (s.intrinsic_pass == pass) return {s.min_content, s.max_content};
        const ComputedValues& v = Values(element);
        ElementLayoutState edges;
        // Measured into a local state with a base of 0, so percentage padding counts as nothing
        // and the edges of a box already laid out are not overwritten.
        ComputeEdges(v, 0.0f, edges);
        const float frame = edges.padding.Horizontal() + edges.border.Horizontal();
        const bool border_box = v.box_sizing == BoxSizing::border_box;
        float min_width = 0.0f, max_width = 0.0f;
        // The base is indefinite, so a percentage width counts as unset and the content decides.
        if (const auto width = Px(v.width, -1.0f)) {
            min_width = max_width = std::max(0.0f, border_box ? *width - frame : *width);
        } else if (const auto image = ImageContentSize(element, v)) {
            min_width = max_width = image->x;
        } else if (depth < max_layout_depth) {
            ContentIntrinsic(element, v, depth, min_width, max_width);
        }
        min_width = ClampMinMax(min_width, v.min_width, v.max_width, -1.0f, frame, border_box);
        max_width = ClampMinMax(max_width, v.min_width, v.max_width, -1.0f, frame, border_box);
        s.intrinsic_pass = pass;
        s.min_content = min_width + frame;
        // A line's maximum can come out below its minimum, for instance with negative margins, so
        // the larger of the two is reported as the maximum.
        s.max_content = std::max(max_width, min_width) + frame;
        return {s.min_content, s.max_content};
    }

    std::pair<float, float> OuterIntrinsic(Element& element, int depth) {
        const ComputedValues& v = Values(element);
        const auto [min_width, max_width] = Intrinsic(element, depth + 1);
        // Auto and percentage margins count as 0. Negative ones can bring the width down to 0 but
        // not below: a box of 30 with margins of -20 on both sides gives 0, not -10.
        const float margins = PxOr0(v.margin[1], -1.0f) + PxOr0(v.margin[3], -1.0f);
        return {std::max(0.0f, min_width + margins), std::max(0.0f, max_width + margins)};
    }

    // Widens min_width and max_width, which the caller starts at 0. Items and runs are grouped the
    // way Flex and Content group them; a box measured in other groups than it is laid out in would
    // get a width that does not fit.
    void ContentIntrinsic(Element& element, const ComputedValues& v, int depth, float& min_width, float& max_width) {
        const auto& children = ElementInternals::Children(element);
        if (v.display == Display::flex) {
            const bool row = v.flex_direction == FlexDirection::row || v.flex_direction == FlexDirection::row_reverse;
            const float gap = PxOr0(row ? v.column_gap : v.row_gap, -1.0f);
            int count = 0;
            std::vector<Element*> texts;
            const auto add = [&](float item_min, float item_max) {
                if (row) {
                    max_width += item_max + (count > 0 ? gap : 0.0f);
                    // A row that cannot wrap needs all its items side by side even at its
                    // narrowest, while one that wraps needs its widest item. Items of 40 and 60
                    // with a gap of 10 give 110 without wrapping and 60 with it.
                    min_width = v.flex_wrap == FlexWrap::nowrap ? min_width + item_min + (count > 0 ? gap : 0.0f) : std::max(min_width, item_min);
                } else {
                    max_width = std::max(max_width, item_max);
                    min_width = std::max(min_width, item_min);
                }
                ++count;
            };
            // Neighbouring texts become one anonymous item. Hidden and out-of-flow children do not
            // end such a group, here as in Flex.
            const auto flush_texts = [&] {
                if (texts.empty()) return;
                float item_min = 0.0f, item_max = 0.0f;
                InlineIntrinsic(element, texts, depth, item_min, item_max);
                add(item_min, item_max);
                texts.clear();
            };
            for (const ElementPtr& child : children) {
                if (child->IsText()) {
                    if (!IsWhiteSpaceOnly(static_cast<const ElementText&>(*child).GetText())) texts.push_back(child.get());
                    continue;
                }
                const ComputedValues& cv = Values(*child);
                if (cv.display == Display::none || IsOutOfFlow(cv)) continue;
                flush_texts();
                const auto [item_min, item_max] = OuterIntrinsic(*child, depth);
                add(item_min, item_max);
            }
            flush_texts();
            return;
        }
        std::vector<Element*> run;
        // Inline nodes between two blocks are measured as one piece of inline content. Blocks and
        // runs lie below one another, so the widest one decides.
        const auto flush = [&] {
            if (run.empty()) return;
            float run_min = 0.0f, run_max = 0.0f;
            InlineIntrinsic(element, run, depth, run_min, run_max);
            min_width = std::max(min_width, run_min);
            max_width = std::max(max_width, run_max);
            run.clear();
        };
        for (const ElementPtr& child : children) {
            if (!child->IsText()) {
                const ComputedValues& cv = Values(*child);
                if (cv.display == Display::none || IsOutOfFlow(cv)) continue;
                if (IsBlockLevel(cv)) {
                    flush();
                    const auto [child_min, child_max] = OuterIntrinsic(*child, depth);
                    min_width = std::max(min_width, child_min);
                    max_width = std::max(max_width, child_max);
                    continue;
                }
            }
            run.push_back(child.get());
        }
        flush();
    }

    // Runs the pen along an endless line. The maximum is the furthest point it reaches between
    // forced breaks, the minimum the widest stretch between two places where a line may break.
    // Items are flattened in measuring mode, with percentage edges counting as 0.
    void InlineIntrinsic(Element& container, const std::vector<Element*>& nodes, int depth, float& min_width, float& max_width) {
        std::vector<Item> items;
        for (Element* node : nodes) Flatten(container, *node, items, -1.0f, depth, true);
        Pen pen;
        float unit_start = 0.0f;
        // Ends the unbreakable stretch that began at unit_start and starts the next one at the
        // same point.
        const auto opportunity = [&](float at) {
            min_width = std::max(min_width, at - unit_start);
            unit_start = at;
        };
        for (const Item& item : items) {
            switch (item.kind) {
            case Item::Kind::newline:
                opportunity(pen.X());
                max_width = std::max(max_width, pen.X());
                pen.Restart(0.0f);
                unit_start = 0.0f;
                break;
            case Item::Kind::space: {
                const float start = pen.Add(item);
                if (item.wrap) {
                    // The stretch ends before the space and the next one starts after it, so the
                    // space is in no stretch. Pieces of 20, 5 and 30 give a minimum of 30 and a
                    // maximum of 55.
                    opportunity(start);
                    unit_start = pen.X();
                }
                break;
            }
            case Item::Kind::atomic: {
                const float start = pen.X();
                if (item.wrap) opportunity(start);
                // The pen moves on by the box's widest width, but a narrow line could still
                // squeeze the box, so its own minimum is what counts here.
                min_width = std::max(min_width, item.atomic_min);
                pen.Add(item);
                if (item.wrap) unit_start = pen.X();
                break;
            }
            default: pen.Add(item); break;
            }
            max_width = std::max(max_width, pen.X());
        }
        opportunity(pen.X());
    }

    // --- inline content ------------------------------------------------------------------------

    // Appends the items of a node of an inline formatting context. With `measure_only` atomic
    // boxes are measured, not laid out.
    void Flatten(Element& container, Element& node, std::vector<Item>& items, float width, int depth, bool measure_only) {
        if (node.IsText()) {
            Element* parent = node.GetParentNode();
            // A text node is styled by its parent: font, white space and line height come from
            // there.
            const ComputedValues& v = Values(parent ? *parent : node);
            AppendText(static_cast<ElementText&>(node), v, items);
            // Measuring must not touch the flags, edges and runs of a node, since it may come
            // after the node was laid out.
            if (!measure_only) {
                ElementLayoutState& s = State(node);
                s.displayed = true;
                s.origin = &container;
                s.text.clear();
                s.font = FontOf(v);
                s.font_size = v.font_size;
            }
            return;
        }
        const ComputedValues& v = Values(node);
        if (v.display == Display::none) {
            if (!measure_only) Hide(node);
            return;
        }
        if (IsOutOfFlow(v)) {
            // Reached for boxes nested in an inline element, as the container's direct children
            // are sorted out earlier. Their static position is the container's border-box corner,
            // not the point in the line.
            if (!measure_only) Defer(node, container, {0.0f, 0.0f});
            return;
        }
        // Whether a line may break beside an atomic box is decided by the container's white-space,
        // not by that of the box.
        const bool wrap = Values(container).white_space != WhiteSpace::nowrap && Values(container).white_space != WhiteSpace::pre;
        if (node.GetTagName() == "br") {
            if (!measure_only) {
                ElementLayoutState& s = State(node);
                s.displayed = true;
                s.is_inline = false;
                s.origin = &container;
                s.size = {};
            }
            Item item{Item::Kind::newline, &node, {}, {}, nullptr, 0.0f, {}, 0.0f};
            items.push_back(std::move(item));
            return;
        }
        // An image has a size of its own, so even with inline display it goes on to the atomic
        // path below.
        if (v.display == Display::inline_ && !ImageContentSize(node, v)) {
            ElementLayoutState edges;
            ComputeEdges(v, std::max(width, 0.0f), edges);
            const FontFace* face = FontOf(v);
            Item open{Item::Kind::open, &node, {}, {}, face, v.font_size, face ? MetricsOf(*face, v.font_size) : FontMetrics{}, v.LineHeightPx()};
            // The left edges travel with the opening item and the right ones with the closing
            // item. An element broken over several lines thus has its left edge on the first line
            // and its right edge on the last.
            open.edge = edges.margin.left + edges.border.left + edges.padding.left;
            open.wrap = wrap;
            if (!measure_only) {
                ElementLayoutState& s = State(node);
                s.margin = edges.margin;
                s.border = edges.border;
                s.padding = edges.padding;
                s.displayed = true;
                s.is_inline = true;
                s.clips = false;
                s.scrollbar = false;
                s.origin = &container;
                // Inline adds one fragment per line, so those of an earlier layout have to go
                // first.
                s.fragments.clear();
                s.text.clear();
            }
            Item close = open;
            close.kind = Item::Kind::close;
            close.edge = edges.margin.right + edges.border.right + edges.padding.right;
            items.push_back(std::move(open));
            for (const ElementPtr& child : ElementInternals::Children(node)) Flatten(container, *child, items, width, depth + 1, measure_only);
            items.push_back(std::move(close));
            return;
        }
        // An atomic box: inline-block, an image, or a block inside inline content.
        Item item{Item::Kind::atomic, &node, {}, {}, nullptr, 0.0f, {}, 0.0f};
        item.wrap = wrap;
        if (measure_only) {
            // The pen later moves by `edge`, so in measuring it holds the widest width, and the
            // narrowest goes to atomic_min.
            const auto [outer_min, outer_max] = OuterIntrinsic(node, depth);
            item.atomic_min = outer_min;
            item.edge = outer_max;
        } else {
            ElementLayoutState& s = State(node);
            // Laid out before the line is known, because its width decides where the line breaks.
            // Its height is indefinite and its width shrinks to fit the container's. finish()
            // gives it a position once the baseline is settled.
            Box(node, width, -1.0f, std::nullopt, std::nullopt, depth + 1, true, width);
            item.edge = s.BorderSize().x + s.margin.Horizontal();
            item.atomic_height = s.BorderSize().y + s.margin.Vertical();
        }
        items.push_back(std::move(item));
    }

    void AppendText(const ElementText& node, const ComputedValues& v, std::vector<Item>& items) {
        const String& text = node.GetText();
        const FontFace* face = FontOf(v);
        const FontMetrics metrics = face ? MetricsOf(*face, v.font_size) : FontMetrics{};
        const WhiteSpace ws = v.white_space;
        const bool collapse = ws == WhiteSpace::normal || ws == WhiteSpace::nowrap || ws == WhiteSpace::pre_line;
        const bool newlines = ws == WhiteSpace::pre || ws == WhiteSpace::pre_wrap || ws == WhiteSpace::pre_line;
        const bool wrap = ws == WhiteSpace::normal || ws == WhiteSpace::pre_wrap || ws == WhiteSpace::pre_line;
        // Measures each piece once, when it is made; InlineIntrinsic and Inline then add up the
        // stored units. Without a face the units stay as they were initialised.
        const auto push = [&](Item::Kind kind, String piece) {
            Item item{kind, const_cast<ElementText*>(&node), std::move(piece), {}, face, v.font_size, metrics, v.LineHeightPx()};
            if (face && !item.text.empty()) item.units = MeasureUnits(*face, item.text);
            item.collapsible = kind == Item::Kind::space && collapse;
            item.wrap = wrap;
            items.push_back(std::move(item));
        };
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // A newline breaks the line under pre, pre-wrap and pre-line. Elsewhere it falls
            // through to the next branch and is a space like any other.
            if (c == '\n' && newlines) {
                push(Item::Kind::newline, {});
                ++i;
            } else if (IsSpace(c)) {
                std::size_t end = i;
                while (end < text.size() && IsSpace(text[end]) && !(text[end] == '\n' && newlines)) ++end;
                // Collapsed text turns a whole stretch of white space into one space. Otherwise
                // each character in it becomes a space, tabs included: a space, a tab and a space
                // give one space under normal and three under pre-wrap.
                push(Item::Kind::space, collapse ? String(" ") : String(end - i, ' '));
                i = end;
            } else {
                std::size_t end = i;
                while (end < text.size() && !IsSpace(text[end])) ++end;
                push(Item::Kind::word, text.substr(i, end - i));
                i = end;
            }
        }
    }

    // An item set on the current line. x0 and x1 count from the start of the line; finish() adds
    // the content box's left side and the shift for alignment, which are not known to the pen.
    struct Placed {
        std::size_t item;
        float x0, x1;
    };

    // Lays out inline content in lines from `top` (from the container's border-box corner) in a
    // content box `width` wide at `left`; returns the bottom of the last line.
    float Inline(Element& container, const std::vector<Element*>& nodes, float left, float top, float width, int depth) {
        std::vector<Item> items;
        // Atomic boxes get their layout here, out-of-flow nodes are deferred and hidden ones
        // dropped, so the loops below deal with items alone.
        for (Element* node : nodes) Flatten(container, *node, items, width, depth, false);
        const ComputedValues& cv = Values(container);
        const FontFace* strut_face = FontOf(cv);
        // The container's own font and line height take part in each line, so a line holding just
        // small text or a low image is still at least that tall.
        const FontMetrics strut = strut_face ? MetricsOf(*strut_face, cv.font_size) : FontMetrics{};
        const float strut_line = cv.LineHeightPx();
        ElementLayoutState& container_state = State(container);

        // Kept between lines: an element opened on one line and closed on a later one gets a
        // fragment on each line in between.
        std::vector<Element*> open;  // inline elements open at the current point, outermost first
        float y = top;
        std::vector<Placed> line;
        Pen pen;
        bool has_content = false;

        // Ends the current line: trims it, works out its height and baseline, aligns it, writes
        // text runs and fragments and moves y down. `forced` is set for a newline, where even an
        // empty line takes up its height.
        const auto finish = [&](bool forced) {
            // Spaces that collapse hang at the line's end.
            while (!line.empty() && items[line.back().item].kind == Item::Kind::space && items[line.back().item].collapsible) line.pop_back();
            // A line of nothing but empty inline elements without edges makes no line box.
            const bool content = std::any_of(line.begin(), line.end(), [&](const Placed& placed) {
                const Item& item = items[placed.item];
                return item.kind == Item::Kind::word || item.kind == Item::Kind::atomic || item.kind == Item::Kind::space || item.edge != 0.0f;
            });
            // y stays where it is, and by that Content sees that no line was made.
            if (!content && !forced) {
                line.clear();
                pen.Restart(0.0f);
                has_content = false;
                return;
            }
            float above = 0.0f, below = 0.0f;
            const auto contribute = [&](const FontMetrics& m, float line_height) {
                // The line height beyond ascent and descent is split evenly above and below.
                // Ascent 12, descent 4 and a line height of 20 give 14 above the baseline and 6
                // below. With a smaller line height the half is negative and the text sticks out
                // of its line.
                const float half = (line_height - (m.ascent + m.descent)) / 2.0f;
                above = std::max(above, m.ascent + half);
                below = std::max(below, m.descent + half);
            };
            contribute(strut, strut_line);
            for (const Placed& placed : line) {
                const Item& item = items[placed.item];
                if (item.kind == Item::Kind::atomic) {
                    // An atomic box stands with the bottom of its margin box on the baseline, so
                    // it adds height above it and none below.
                    above = std::max(above, item.atomic_height);
                } else if (item.kind != Item::Kind::newline && item.kind != Item::Kind::close) {
                    contribute(item.metrics, item.line_height);
                }
            }
            const float line_width = line.empty() ? 0.0f : line.back().x1;
            float shift = 0.0f;
            // The shift is never negative: a line wider than its box starts at the left side and
            // runs over on the right. In a width of 200, a line of 150 moves by 25 when centred
            // and by 50 to the right.
            if (cv.text_align == TextAlign::center) shift = std::max(0.0f, (width - line_width) / 2.0f);
            if (cv.text_align == TextAlign::right) shift = std::max(0.0f, width - line_width);
            const float x_base = left + shift;
            const float baseline = y + above;
            // Inline elements open from an earlier line start at this line's start.
            std::vector<float> starts(open.size(), x_base);
            // Records the border box of an inline element on this line. Its height comes from the
            // element's own font, padding and border and not from the line, so a padded element
            // can reach over its neighbours without pushing lines apart.
            const auto fragment = [&](Element& element, float x0, float x1) {
                ElementLayoutState& s = State(element);
                const ComputedValues& ev = Values(element);
                const FontFace* face = FontOf(ev);
                const FontMetrics m = face ? MetricsOf(*face, ev.font_size) : FontMetrics{};
                Rectf rect{x0, baseline - m.ascent - s.padding.top - s.border.top, std::max(0.0f, x1 - x0),
                           m.ascent + m.descent + s.padding.Vertical() + s.border.Vertical()};
                s.fragments.push_back(rect);
                GrowRect(container_state, rect.x + rect.width, rect.y + rect.height);
            };
            for (const Placed& placed : line) {
                const Item& item = items[placed.item];
                switch (item.kind) {
                case Item::Kind::word:
                case Item::Kind::space: {
                    ElementLayoutState& s = State(*item.node);
                    // Pieces of one node that touch on the same baseline become one run, so a
                    // plain line of text is one entry instead of one per word. The half pixel
                    // allows for rounding in the positions.
                    if (!s.text.empty() && s.text.back().baseline == baseline &&
                        std::fabs(s.text.back().x + s.text.back().width - (x_base + placed.x0)) < 0.5f) {
                        s.text.back().text += item.text;
                        s.text.back().width = x_base + placed.x1 - s.text.back().x;
                    } else {
                        s.text.push_back({item.text, x_base + placed.x0, baseline, placed.x1 - placed.x0});
                    }
                    GrowRect(container_state, x_base + placed.x1, baseline + item.metrics.descent);
                    break;
                }
                case Item::Kind::open:
                    open.push_back(item.node);
                    // The fragment begins at the border, so the left margin is skipped.
                    starts.push_back(x_base + placed.x0 + State(*item.node).margin.left);
                    break;
                case Item::Kind::close:
                    if (!open.empty()) {
                        // `edge` covers padding, border and margin on the right, and the margin is
                        // taken off again. With padding 5, border 1 and margin 3, the fragment
                        // ends 9 - 3 = 6 beyond the text.
                        fragment(*open.back(), starts.back(), x_base + placed.x0 + item.edge - State(*item.node).margin.right);
                        open.pop_back();
                        starts.pop_back();
                    }
                    break;
                case Item::Kind::atomic: {
                    ElementLayoutState& s = State(*item.node);
                    s.origin = &container;
                    // atomic_height is that of the margin box, so subtracting it from the baseline
                    // gives the margin edge, and the top margin leads on to the border. Relative
                    // must follow this and come before Grow, which reads the final position.
                    s.position = {x_base + placed.x0 + s.margin.left, baseline - item.atomic_height + s.margin.top};
                    Relative(*item.node, width, -1.0f);
                    Grow(container_state, s);
                    break;
                }
                case Item::Kind::newline: break;
                }
            }
            const float line_end = x_base + line_width;
            // Elements still open get a fragment up to the end of this line. They stay in `open`,
            // and the next line starts them again at its own left side.
            for (std::size_t k = 0; k < open.size(); ++k) fragment(*open[k], starts[k], line_end);
            y += above + below;
            line.clear();
            pen.Restart(0.0f);
            has_content = false;
        };

        std::size_t i = 0;
        bool space_before = false;  // the last placed item is a space where lines may break
        bool atomic_before = false;
        while (i < items.size()) {
            const Item& item = items[i];
            if (item.kind == Item::Kind::newline) {
                line.push_back({i, pen.X(), pen.X()});
                finish(true);
                space_before = atomic_before = false;
                ++i;
                continue;
            }
            if (item.kind == Item::Kind::space) {
                const bool after_space = !line.empty() && items[line.back().item].kind == Item::Kind::space;
                // has_content is set by words and atomic boxes alone, so a space right after an
                // opening tag at the start of a line is dropped as well.
                if (item.collapsible && (!has_content || after_space)) {
                    ++i;
                    continue;
                }
                const float start = pen.Add(item);
                line.push_back({i, start, pen.X()});
                space_before = item.wrap;
                atomic_before = false;
                ++i;
                continue;
            }
            // A unit: the words and inline edges up to the next place a line may break, or one atomic box.
            std::size_t end = i + 1;
            if (item.kind != Item::Kind::atomic) {
                while (end < items.size() && (items[end].kind == Item::Kind::word || items[end].kind == Item::Kind::open ||
                                              items[end].kind == Item::Kind::close))
                    ++end;
            }
            const bool is_atomic = item.kind == Item::Kind::atomic;
            // A break needs something on the line already; a unit too wide for any line is placed
            // alone and runs over, and no empty line is made before it. Lines break after a space
            // that wraps and on either side of an atomic box.
            const bool may_break = has_content && (space_before || ((is_atomic || atomic_before) && item.wrap));
            if (may_break) {
                // The unit is tried on a copy of the pen, so its width includes kerning and edges.
                // With a width of 100 and the pen at 80, a unit of 30 would end at 110, so the
                // line is finished first and the unit starts the next one at 0.
                Pen trial = pen;
                for (std::size_t k = i; k < end; ++k) trial.Add(items[k]);
                if (trial.X() > width) finish(false);
            }
            for (std::size_t k = i; k < end; ++k) {
                const float start = pen.Add(items[k]);
                line.push_back({k, start, pen.X()});
                if (items[k].kind == Item::Kind::word || items[k].kind == Item::Kind::atomic) has_content = true;
            }
            space_before = false;
            atomic_before = is_atomic;
            i = end;
        }
        finish(false);
        // An inline element's box is the bounding box of its fragments.
        for (const Item& item : items) {
            if (item.kind != Item::Kind::open) continue;
            ElementLayoutState& s = State(*item.node);
            if (s.fragments.empty()) continue;
            float x0 = s.fragments[0].x, y0 = s.fragments[0].y, x1 = x0, y1 = y0;
            for (const Rectf& r : s.fragments) {
                x0 = std::min(x0, r.x);
                y0 = std::min(y0, r.y);
                x1 = std::max(x1, r.x + r.width);
                y1 = std::max(y1, r.y + r.height);
            }
            s.position = {x0, y0};
            // The bounding box is a border box, while `size` holds content sizes, so padding and
            // border come off. Code that adds them back gets the bounding box again.
            s.size = {std::max(0.0f, x1 - x0 - s.padding.Horizontal() - s.border.Horizontal()),
                      std::max(0.0f, y1 - y0 - s.padding.Vertical() - s.border.Vertical())};
            s.overflow = {x1 - x0, y1 - y0};
        }
        return y;
    }

    // --- boxes ---------------------------------------------------------------------------------

    std::optional<Vector2f> ImageContentSize(Element& element, const ComputedValues& v) {
        if (element.GetTagName() != "img") return std::nullopt;
        ElementLayoutState& s = State(element);
        const ImageSource source = ImageSourceOf(element);
        Vector2f pixels;
        if (source.has_rect) {
            pixels = {source.rect[2], source.rect[3]};
        } else {
            // The header is read again when the path changes. A failed read is kept as 0 by 0, so
            // a missing picture is not opened again on each layout.
            if (s.image_path != source.path || !s.image_size) {
                s.image_path = source.path;
                s.image_size = source.path.empty() ? std::nullopt : ReadImageSize(source.path);
                if (!s.image_size) s.image_size = Vector2i{0, 0};
            }
            pixels = {static_cast<float>(s.image_size->x), static_cast<float>(s.image_size->y)};
        }
        // Image pixels are dp; a set width or height scales the other side in proportion.
        Vector2f size{pixels.x * dp_ratio, pixels.y * dp_ratio};
        // Percentages count as unset here, since the base is indefinite. A 200 by 100 picture at a
        // ratio of 1.5 is 300 by 150 pixels, and a set width of 150 then gives a height of 75. A
        // picture of size 0 scales to 0 and is not divided by.
        const auto width = Px(v.width, -1.0f), height = Px(v.height, -1.0f);
        if (width && height) return Vector2f{*width, *height};
        if (width) return Vector2f{*width, size.x > 0 ? size.y * *width / size.x : 0.0f};
        if (height) return Vector2f{size.y > 0 ? size.x * *height / size.y : 0.0f, *height};
        return size;
    }

    // The static parent has no final position yet, so just the offset from its corner is kept, and
    // Absolute adds up the rest when the queue is worked off.
    void Defer(Element& element, Element& static_parent, Vector2f offset) {
        const ComputedValues& v = Values(element);
        Pending pending{&element, &static_parent, offset};
        if (v.position == Position::fixed || scope == nullptr) {
            fixed.push_back(pending);
        } else {
            scope->push_back(pending);
        }
    }

    // A child that takes no place in its parent's flow: hidden, or deferred to its containing block.
    bool OutOfFlow(Element& child, Element& parent, Vector2f static_offset) {
        const ComputedValues& v = Values(child);
        if (v.display == Display::none) {
            Hide(child);
            return true;
        }
        if (!IsOutOfFlow(v)) return false;
        Defer(child, parent, static_offset);
        return true;
    }

    // White space that makes no line: displayed, with no runs.
    static void BlankText(Element& node, Element& container) {
        ElementLayoutState& t = State(node);
        t.displayed = true;
        t.origin = &container;
        t.text.clear();
    }

    // Moves a box after the flow has placed it, so its neighbours stay where they are. Left wins
    // over right and top over bottom; a percentage of an indefinite height counts as unset. The
    // offset is added to the position, so call it once each time the position is set.
    void Relative(Element& element, float cb_width, float cb_height) {
        const ComputedValues& v = Values(element);
        if (v.position != Position::relative) return;
        ElementLayoutState& s = State(element);
        float dx = 0.0f, dy = 0.0f;
        if (const auto left = Px(v.left, cb_width)) {
            dx = *left;
        } else if (const auto right = Px(v.right, cb_width)) {
            dx = -*right;
        }
        if (const auto top = Px(v.top, cb_height)) {
            dy = *top;
        } else if (const auto bottom = Px(v.bottom, cb_height)) {
            dy = -*bottom;
        }
        s.position.x = Sane(s.position.x + dx);
        s.position.y = Sane(s.position.y + dy);
    }

    // Lays out an element's box and its content; the caller places it. `cb_width` and
    // `cb_height` are the containing block's (negative: indefinite), `available` the width a
    // block fills or a shrink-to-fit box shrinks within; forced sizes are content-box sizes.
    void Box(Element& element, float cb_width, float cb_height, std::optional<float> forced_width, std::optional<float> forced_height,
             int depth, bool shrink_to_fit, float available) {
        ElementLayoutState& s = State(element);
        if (depth > max_layout_depth) {
            // Hiding the subtree clears what an earlier pass may have left displayed there.
            Hide(element);
            return;
        }
        const ComputedValues& v = Values(element);
        ComputeEdges(v, cb_width, s);
        s.displayed = true;
        s.is_inline = false;
        s.fragments.clear();
        s.text.clear();
        // Clipping on one axis clips the box as a whole.
        s.clips = v.overflow_x != Overflow::visible || v.overflow_y != Overflow::visible;
        const float frame_x = s.padding.Horizontal() + s.border.Horizontal();
        const float frame_y = s.padding.Vertical() + s.border.Vertical();
        const bool border_box = v.box_sizing == BoxSizing::border_box;
        const auto image = ImageContentSize(element, v);

        float width = 0.0f;
        const auto specified_width = Px(v.width, cb_width);
        // In order: the size the caller forces, the width property, the picture's own width,
        // shrink to fit, and last filling the available width.
        if (forced_width) {
            width = *forced_width;
        } else if (specified_width) {
            width = border_box ? *specified_width - frame_x : *specified_width;
        } else if (image) {
            width = image->x;
        } else if (shrink_to_fit) {
            const auto [min_content, max_content] = Intrinsic(element, depth);
            // Works in border-box widths. With a minimum of 50 and a maximum of 300, an available
            // 200 gives 200, 20 gives 50 and 400 gives 300.
            const float fit = std::min(std::max(min_content, available - s.margin.Horizontal()), max_content);
            width = fit - frame_x;
        } else {
            width = available - s.margin.Horizontal() - frame_x;
        }
        if (!forced_width) width = ClampMinMax(width, v.min_width, v.max_width, cb_width, frame_x, border_box);
        width = std::max(0.0f, Sane(width));
        // A block of a set width with both side margins auto is centred.
        if (!forced_width && !shrink_to_fit && specified_width && v.margin[1].unit == Unit::auto_ && v.margin[3].unit == Unit::auto_) {
            // An available width of 500, a content width of 300 and a frame of 20 leave 180 free,
            // which is 90 for each margin. A box too wide gets margins of 0.
            const float free = std::max(0.0f, available - width - frame_x);
            s.margin.left = s.margin.right = free / 2.0f;
        }

        // Still empty here when the content decides the height. The content is then laid out with
        // -1, against which percentage heights count as unset.
        std::optional<float> height = forced_height;
        if (!height) {
            if (const auto specified = Px(v.height, cb_height)) {
                height = ClampMinMax(border_box ? *specified - frame_y : *specified, v.min_height, v.max_height, cb_height, frame_y, border_box);
            } else if (image) {
                height = image->y;
            }
        }
        s.size.x = width;

        // Absolutely positioned descendants of a positioned box are placed against it.
        std::vector<Pending> own_scope;
        // own_scope is local to this call, so the outer queue has to be back in place before
        // returning.
        std::vector<Pending>* outer_scope = scope;
        const bool contains_absolutes = IsPositioned(v) || element.GetParentNode() == nullptr;
        if (contains_absolutes) scope = &own_scope;

        // Children only ever grow the overflow, so it starts again from nothing before they are
        // laid out.
        s.overflow = {0.0f, 0.0f};
        const float content_height = Content(element, v, width, height ? *height : -1.0f, depth);
        float final_height = height ? *height : ClampMinMax(content_height, v.min_height, v.max_height, cb_height, frame_y, border_box);
        // Must be set before PlaceAbsolutes, as bottom offsets and percentages of absolute boxes
        // refer to the final height.
        s.size.y = std::max(0.0f, Sane(final_height));

        if (contains_absolutes) {
            scope = outer_scope;
            // By now the outer queue is active again. Each absolute box opens a queue of its own
            // in Box, so what is nested in it is placed against it.
            PlaceAbsolutes(element, own_scope, depth);
        }
        const Vector2f border_size = s.BorderSize();
        s.overflow.x = std::max(s.overflow.x, border_size.x);
        s.overflow.y = std::max(s.overflow.y, border_size.y);
        const float client_height = s.size.y + s.padding.Vertical();
        const float scroll_height = s.overflow.y - s.border.top + s.padding.bottom;
        s.scrollbar = v.overflow_y == Overflow::scroll || (v.overflow_y == Overflow::auto_ && scroll_height > client_height + 0.01f);
        // Scroll offsets are kept from one layout to the next. They are cut to the new range here,
        // after the size and the overflow they depend on are final.
        s.scroll.x = ClampScroll(s, s.scroll.x, false);
        s.scroll.y = ClampScroll(s, s.scroll.y, true);
    }

    // The element's content; returns its height.
    float Content(Element& element, const ComputedValues& v, float width, float height, int depth) {
        ElementLayoutState& s = State(element);
        const float left = s.border.left + s.padding.left;
        const float top = s.border.top + s.padding.top;
        if (v.display == Display::flex) return Flex(element, v, width, height, depth);
        float cursor = 0.0f;           // below the last box, its bottom margin included
        float previous_margin = 0.0f;  // the bottom margin of the block above, when one is
        bool block_above = false;
        std::vector<Element*> run;
        // Lays out the inline nodes collected so far as lines below the last block. White space
        // between two blocks makes no line, but its nodes still need a displayed state without
        // runs.
        const auto flush = [&] {
            if (run.empty()) return;
            const bool visible = std::any_of(run.begin(), run.end(), [](Element* node) {
                return !node->IsText() || !IsWhiteSpaceOnly(static_cast<ElementText*>(node)->GetText());
            });
            if (!visible) {
                for (Element* node : run) BlankText(*node, element);
                run.clear();
                return;
            }
            const float bottom = Inline(element, run, left, top + cursor, width, depth);
            // A line that takes up height separates the blocks around it, so their margins no
            // longer collapse. If nothing was made, the next block still meets the margin of the
            // one above.
            if (bottom > top + cursor) {
                cursor = bottom - top;
                block_above = false;
            }
            run.clear();
        };
        for (const ElementPtr& child_ptr : ElementInternals::Children(element)) {
            Element& child = *child_ptr;
            if (child.IsText()) {
                run.push_back(&child);
                continue;
            }
            // Such a child does not end the run of inline nodes around it. Its static position is
            // just below what has been laid out so far, which leaves out a run still being
            // collected.
            if (OutOfFlow(child, element, {left, top + cursor})) continue;
            const ComputedValues& cv = Values(child);
            if (!IsBlockLevel(cv)) {
                run.push_back(&child);
                continue;
            }
            flush();
            ElementLayoutState& c = State(child);
            // Box comes before placing: it works out the margins, centring ones among them, and
            // the height by which the cursor moves on.
            Box(child, width, height, std::nullopt, std::nullopt, depth + 1, false, width);
            float y = cursor + c.margin.top;
            if (block_above) {
                // Adjacent vertical margins collapse.
                const float a = previous_margin, b = c.margin.top;
                // Two positive margins give the larger, two negative ones the more negative, mixed
                // ones their sum: 20 and 10 give 20, -5 and -10 give -10, 20 and -5 give 15. The
                // cursor already includes the margin above, so it comes off first: a cursor of 120
                // with a margin of 20 and a next margin of 30 gives 130.
                const float collapsed = (a >= 0 && b >= 0) ? std::max(a, b) : (a < 0 && b < 0) ? std::min(a, b) : a + b;
                y = cursor - a + collapsed;
            }
            c.origin = &element;
            c.position = {left + c.margin.left, top + y};
            Relative(child, width, height);
            Grow(s, c);
            // Counts from the place in the flow, not from the position Relative may have changed.
            cursor = y + c.BorderSize().y + c.margin.bottom;
            previous_margin = c.margin.bottom;
            block_above = true;
        }
        flush();
        // The first child's top margin and the last child's bottom margin are part of the height;
        // they do not collapse through the parent.
        return cursor;
    }

    // --- flex ----------------------------------------------------------------------------------

    struct FlexItem {
        Element* element = nullptr;      // null: anonymous text
        std::vector<Element*> texts;
        // Content sizes along the main axis: before flexing, the same held within minimum and
        // maximum, and the one finally used.
        float base = 0.0f, hypothetical = 0.0f, target = 0.0f;
        float min_main = 0.0f, max_main = max_length;
        float margin_main = 0.0f, frame_main = 0.0f;  // both sides
        float grow = 0.0f, shrink = 1.0f;
        // Set once ResolveFlexible has settled the target; later rounds leave it alone.
        bool frozen = false;
        float cross = 0.0f;  // outer cross size
        float main_position = 0.0f, cross_position = 0.0f;
        Align align = Align::flex_start;
        // Stretch alignment takes effect just when the cross size property is auto; otherwise the
        // item keeps its own size.
        bool stretch_cross = false;
        float text_width = 0.0f;  // anonymous text: the width it was broken into lines at
        float OuterMain() const { return target + frame_main + margin_main; }
    };

    // Collects the items, finds their base sizes, splits them into lines, shares out the main
    // space, lays the items out to learn their cross sizes, then aligns and places them. An item
    // may go through Box several times on the way, and the last call stands. Returns the height of
    // the content.
    float Flex(Element& container, const ComputedValues& v, float width, float height, int depth) {
        ElementLayoutState& s = State(container);
        const float left = s.border.left + s.padding.left;
        const float top = s.border.top + s.padding.top;
        const bool row = v.flex_direction == FlexDirection::row || v.flex_direction == FlexDirection::row_reverse;
        const bool reverse = v.flex_direction == FlexDirection::row_reverse || v.flex_direction == FlexDirection::column_reverse;
        // Negative for a column whose height is left to its content. Such a column has one line
        // and its items are neither grown nor shrunk.
        const float main_size = row ? width : height;  // negative: indefinite
        const float cross_size = row ? height : width;
        const float main_gap = std::max(0.0f, PxOr0(row ? v.column_gap : v.row_gap, std::max(main_size, 0.0f)));
        const float cross_gap = std::max(0.0f, PxOr0(row ? v.row_gap : v.column_gap, std::max(cross_size, 0.0f)));

        std::vector<FlexItem> items;
        std::vector<Element*> texts;
        const auto flush_texts = [&] {
            if (texts.empty()) return;
            FlexItem item;
            item.texts = texts;
            items.push_back(std::move(item));
            texts.clear();
        };
        for (const ElementPtr& child_ptr : ElementInternals::Children(container)) {
            Element& child = *child_ptr;
            if (child.IsText()) {
                if (IsWhiteSpaceOnly(static_cast<ElementText&>(child).GetText())) {
                    BlankText(child, container);
                } else {
                    texts.push_back(&child);
                }
                continue;
            }
            // Its static position is the corner of the content box, whatever the alignment
            // properties say.
            if (OutOfFlow(child, container, {left, top})) continue;
            flush_texts();
            FlexItem item;
            item.element = &child;
            items.push_back(std::move(item));
        }
        flush_texts();

        // Base sizes.
        for (FlexItem& item : items) {
            if (!item.element) {
                float text_min = 0.0f, text_max = 0.0f;
                InlineIntrinsic(container, item.texts, depth, text_min, text_max);
                if (row) {
                    item.base = text_max;
                } else {
                    // The main size of text in a column is the height of its lines at the
                    // container's width. The positions do not matter yet: PlaceFlexItem lays the
                    // text out again where it belongs.
                    item.base = Inline(container, item.texts, 0.0f, 0.0f, width, depth);
                }
                item.hypothetical = item.base;
                item.grow = 0.0f;
                item.shrink = 1.0f;
                item.align = v.align_items == Align::auto_ ? Align::stretch : v.align_items;
                continue;
            }
            Element& child = *item.element;
            const ComputedValues& cv = Values(child);
            ElementLayoutState& c = State(child);
            // Row items have not been through Box in this pass, so their edges must be worked out
            // before the frame and margins are read.
            ComputeEdges(cv, width, c);
            const bool border_box = cv.box_sizing == BoxSizing::border_box;
            item.frame_main = row ? c.padding.Horizontal() + c.border.Horizontal() : c.padding.Vertical() + c.border.Vertical();
            item.margin_main = row ? c.margin.Horizontal() : c.margin.Vertical();
            const float frame_cross = row ? c.padding.Vertical() + c.border.Vertical() : c.padding.Horizontal() + c.border.Horizontal();
            item.grow = cv.flex_grow;
            item.shrink = cv.flex_shrink;
            item.align = cv.align_self == Align::auto_ ? (v.align_items == Align::auto_ ? Align::stretch : v.align_items) : cv.align_self;
            const Length& main_property = row ? cv.width : cv.height;
            const Length& cross_property = row ? cv.height : cv.width;
            item.stretch_cross = item.align == Align::stretch && cross_property.unit == Unit::auto_;
            const auto subtract = [&](float size) { return border_box ? size - item.frame_main : size; };
            // The base comes from flex-basis, else from the width or height property, else from
            // the content. A percentage of an indefinite main size counts as unset and falls
            // through to the next.
            if (const auto basis = Px(cv.flex_basis, main_size)) {
                item.base = subtract(*basis);
            } else if (const auto main = Px(main_property, main_size)) {
                item.base = subtract(*main);
            } else if (row) {
                item.base = Intrinsic(child, depth + 1).second - item.frame_main;
            } else {
                // A column item's content height at its cross size.
                std::optional<float> forced_width;
                // Text breaks differently at each width, so an item that will be stretched is
                // measured at the width it is going to have.
                if (item.stretch_cross && cross_size >= 0) forced_width = std::max(0.0f, cross_size - c.margin.Horizontal() - frame_cross);
                Box(child, width, height, forced_width, std::nullopt, depth + 1, !forced_width && !Px(cv.width, width), width);
                item.base = c.size.y;
            }
            item.base = std::max(0.0f, Sane(item.base));
            const Length& min_property = row ? cv.min_width : cv.min_height;
            const Length& max_property = row ? cv.max_width : cv.max_height;
            // Without a minimum property the limit stays 0 and not the content's minimum, so an
            // item can shrink to less than its content.
            if (const auto min = Px(min_property, main_size)) item.min_main = std::max(0.0f, subtract(*min));
            // Never below the minimum, both to let the minimum win and because std::clamp needs
            // its limits in order.
            if (const auto max = Px(max_property, main_size)) item.max_main = std::max(item.min_main, subtract(*max));
            item.hypothetical = std::clamp(item.base, item.min_main, item.max_main);
        }

        // Lines.
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        if (v.flex_wrap == FlexWrap::nowrap || main_size < 0) {
            lines.emplace_back(0, items.size());
        } else {
            std::size_t start = 0;
            float used = 0.0f;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const float outer = items[i].hypothetical + items[i].frame_main + items[i].margin_main;
                // A line keeps at least one item, however wide. With a main size of 300, a gap of
                // 10 and items of 140, the first two use 290; the third would bring that to 440
                // and starts a new line.
                if (i > start && used + main_gap + outer > main_size) {
                    lines.emplace_back(start, i);
                    start = i;
                    used = 0.0f;
                }
                used += (i > start ? main_gap : 0.0f) + outer;
            }
            // Without any items this is one empty line, so the code below finds at least one line.
            lines.emplace_back(start, items.size());
        }

        // Flexible lengths.
        for (const auto& [first, last] : lines) {
            if (main_size < 0) {
                for (std::size_t i = first; i < last; ++i) items[i].target = items[i].hypothetical;
                continue;
            }
            // The gaps between the items are not there to share, so they come off first.
            ResolveFlexible(items, first, last, main_size - main_gap * static_cast<float>(last - first > 0 ? last - first - 1 : 0));
        }

        // Cross sizes at the resolved main sizes; a stretched column item takes the width at once.
        for (FlexItem& item : items) {
            std::optional<float> stretched;
            if (!row && item.element && item.stretch_cross && cross_size >= 0) {
                const ElementLayoutState& c = State(*item.element);
                stretched = std::max(0.0f, cross_size - c.margin.Horizontal() - c.padding.Horizontal() - c.border.Horizontal());
            }
            LayoutFlexItem(container, item, row, width, height, stretched, depth);
        }
        std::vector<float> line_cross(lines.size(), 0.0f);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            for (std::size_t i = lines[l].first; i < lines[l].second; ++i) line_cross[l] = std::max(line_cross[l], items[i].cross);
        }
        // A single line takes the whole cross size when that is definite, so items are centred or
        // stretched against the container and not against the tallest item.
        if (lines.size() == 1 && cross_size >= 0) line_cross[0] = cross_size;
        float lines_total = cross_gap * static_cast<float>(lines.size() > 0 ? lines.size() - 1 : 0);
        for (const float c : line_cross) lines_total += c;

        // Lines along the cross axis.
        std::vector<float> line_offset(lines.size(), 0.0f);
        {
            float free = cross_size >= 0 && lines.size() > 1 ? cross_size - lines_total : 0.0f;
            float start = 0.0f, between = 0.0f;
            if (free > 0) {
                switch (v.align_content) {
                case Align::flex_end: start = free; break;
                case Align::center: start = free / 2.0f; break;
                case Align::space_between: between = lines.size() > 1 ? free / static_cast<float>(lines.size() - 1) : 0.0f; break;
                case Align::space_around:
                    between = free / static_cast<float>(lines.size());
                    start = between / 2.0f;
                    break;
                case Align::stretch:
                case Align::auto_:
                    // The lines grow before the items are placed, so stretched items below take
                    // the larger size.
                    for (float& c : line_cross) c += free / static_cast<float>(lines.size());
                    break;
                default: break;
                }
            }
            float at = start;
            for (std::size_t l = 0; l < lines.size(); ++l) {
                line_offset[l] = at;
                at += line_cross[l] + cross_gap + between;
            }
        }
        const float content_cross = cross_size >= 0 ? cross_size : lines_total;

        float main_extent = 0.0f;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto [first, last] = lines[l];
            const std::size_t count = last - first;
            float used = main_gap * static_cast<float>(count > 0 ? count - 1 : 0);
            for (std::size_t i = first; i < last; ++i) used += items[i].OuterMain();
            const float line_main = main_size >= 0 ? main_size : used;
            main_extent = std::max(main_extent, used);
            // Negative when the items run over. flex-end and center then move them out past the
            // start, while the space-sharing values leave them at the start.
            const float free = line_main - used;
            float start = 0.0f, between = 0.0f;
            switch (v.justify_content) {
            case JustifyContent::flex_end: start = free; break;
            case JustifyContent::center: start = free / 2.0f; break;
            case JustifyContent::space_between:
                if (free > 0 && count > 1) between = free / static_cast<float>(count - 1);
                break;
            case JustifyContent::space_around:
                if (free > 0 && count > 0) {
                    // With 90 free and three items, space-around puts 30 between them and 15 at
                    // each end; space-evenly makes four equal parts of 22.5.
                    between = free / static_cast<float>(count);
                    start = between / 2.0f;
                }
                break;
            case JustifyContent::space_evenly:
                if (free > 0) {
                    between = free / static_cast<float>(count + 1);
                    start = between;
                }
                break;
            default: break;
            }
            float at = start;
            for (std::size_t i = first; i < last; ++i) {
                FlexItem& item = items[i];
                // Stretched items take the line's cross size, laid out again at it.
                if (item.element && item.stretch_cross) {
                    ElementLayoutState& c = State(*item.element);
                    const float frame_cross = row ? c.padding.Vertical() + c.border.Vertical() : c.padding.Horizontal() + c.border.Horizontal();
                    const float margins_cross = row ? c.margin.Vertical() : c.margin.Horizontal();
                    const ComputedValues& cv = Values(*item.element);
                    float stretched = std::max(0.0f, line_cross[l] - margins_cross - frame_cross);
                    stretched = ClampMinMax(stretched, row ? cv.min_height : cv.min_width, row ? cv.max_height : cv.max_width,
                                            row ? height : width, frame_cross, cv.box_sizing == BoxSizing::border_box);
                    const float current = row ? c.size.y : c.size.x;
                    // An item that already has the size is not laid out again; the tolerance
                    // covers rounding.
                    if (std::fabs(stretched - current) > 0.0001f) {
                        if (row && !DependsOnHeight(*item.element)) {
                            // Nothing inside reads the height: taking it needs no second layout.
                            c.size.y = stretched;
                            c.overflow.y = std::max(c.overflow.y, c.BorderSize().y);
                            item.cross = c.BorderSize().y + c.margin.Vertical();
                        } else {
                            LayoutFlexItem(container, item, row, width, height, stretched, depth);
                        }
                    }
                }
                float cross_at = 0.0f;
                switch (item.align) {
                case Align::flex_end: cross_at = line_cross[l] - item.cross; break;
                case Align::center: cross_at = (line_cross[l] - item.cross) / 2.0f; break;
                default: break;
                }
                float main_at = at;
                // Mirrors the place along the main axis. On a line of 300, an item of 100 at 0
                // goes to 300 - 0 - 100 = 200, and the item after it ends up to its left or above
                // it.
                if (reverse) main_at = line_main - at - item.OuterMain();
                float cross_position = line_offset[l] + cross_at;
                // Mirrors the lines within the content box, so the first line comes last; the
                // offset inside the line is kept.
                if (v.flex_wrap == FlexWrap::wrap_reverse) cross_position = content_cross - line_offset[l] - line_cross[l] + cross_at;
                item.main_position = main_at;
                item.cross_position = cross_position;
                at += item.OuterMain() + main_gap + between;
                PlaceFlexItem(container, item, row, left, top, width, height);
            }
        }
        if (row) return height >= 0 ? height : lines_total;
        return main_size >= 0 ? main_size : main_extent;
    }

    // Whether a box's content is placed by its height: then stretching it means laying it out again.
    static bool DependsOnHeight(const Element& element) {
        const ComputedValues& v = Values(element);
        // A flex container aligns its items by its height, and a box that clips has its scrollbar
        // and scroll range set by it.
        if (v.display == Display::flex || v.overflow_y != Overflow::visible) return true;
        for (const ElementPtr& child : ElementInternals::Children(element)) {
            if (child->IsText()) continue;
            const ComputedValues& cv = Values(*child);
            if (cv.display == Display::none) continue;
            if (cv.height.unit == Unit::percent || cv.min_height.unit == Unit::percent || cv.max_height.unit == Unit::percent) return true;
            // An out-of-flow child may be placed from the bottom edge, and a relative one by a
            // percentage of the height.
            if (IsOutOfFlow(cv) || cv.position == Position::relative) return true;
        }
        return false;
    }

    // An item's size with its share of the free space.
    static float Share(const FlexItem& item, bool growing, float free, double factors, double scaled) {
        // Growing shares the space by factor: 90 over factors 1 and 2 adds 30 and 60. Shrinking
        // also weighs by base size, so large items give up more: a lack of 40 over bases of 100
        // and 300 with equal factors takes 10 and 30. A sum of 0 leaves the base size.
        if (growing) return factors > 0 ? static_cast<float>(item.base + free * static_cast<double>(item.grow) / factors) : item.base;
        return scaled > 0 ? static_cast<float>(item.base + free * static_cast<double>(item.shrink) * item.base / scaled) : item.base;
    }

    // Settles the targets of the items from first up to last within `space`, which excludes the
    // gaps. Whether they grow or shrink is decided once, from the hypothetical sizes, and holds
    // for all rounds.
    static void ResolveFlexible(std::vector<FlexItem>& items, std::size_t first, std::size_t last, float space) {
        float outer_hypothetical = 0.0f;
        for (std::size_t i = first; i < last; ++i) outer_hypothetical += items[i].hypothetical + items[i].frame_main + items[i].margin_main;
        const bool growing = outer_hypothetical < space;
        for (std::size_t i = first; i < last; ++i) {
            FlexItem& item = items[i];
            const float factor = growing ? item.grow : item.shrink;
            // Settled from the start: an item that cannot flex, and one whose limit already moved
            // it against the direction the line is going.
            item.frozen = factor == 0.0f || (growing && item.base > item.hypothetical) || (!growing && item.base < item.hypothetical);
            item.target = item.frozen ? item.hypothetical : item.base;
        }
        const auto free_space = [&] {
            float used = 0.0f;
            for (std::size_t i = first; i < last; ++i) used += items[i].target + items[i].frame_main + items[i].margin_main;
            return space - used;
        };
        const float initial_free = free_space();
        // A round with unsettled items settles at least one of them, so one round more than there
        // are items is enough.
        for (std::size_t round = 0; round <= last - first; ++round) {
            // In double: a factor such as 2.4 is not exact in float, and shares should still add up.
            double factors = 0.0, scaled = 0.0;
            bool any = false;
            for (std::size_t i = first; i < last; ++i) {
                if (items[i].frozen) continue;
                any = true;
                factors += growing ? items[i].grow : items[i].shrink;
                scaled += items[i].shrink * items[i].base;
            }
            if (!any) break;
            // Back to the base sizes, so that the free space is counted afresh without last
            // round's shares.
            for (std::size_t i = first; i < last; ++i) {
                if (!items[i].frozen) items[i].target = items[i].base;
            }
            float free = free_space();
            // Factors that add up to less than 1 hand out just that part of the space: a lone item
            // with a grow factor of 0.5 and 100 free takes 50.
            if (factors < 1.0) {
                const float limited = static_cast<float>(initial_free * factors);
                if (std::fabs(limited) < std::fabs(free)) free = limited;
            }
            float violation = 0.0f;
            for (std::size_t i = first; i < last; ++i) {
                FlexItem& item = items[i];
                if (item.frozen) continue;
                const float target = Share(item, growing, free, factors, scaled);
                const float clamped = std::clamp(target, item.min_main, item.max_main);
                // The sum tells whether the limits cost or gave space overall. Take two items with
                // base 0 and equal grow factors in 100, the first limited to 30: the shares are 50
                // and 50, the sum is -20, the first is frozen at 30, and the next round gives the
                // second 70.
                violation += clamped - target;
                item.target = clamped;
            }
            // Freeze what was clamped in the direction of the total violation, or everything.
            for (std::size_t i = first; i < last; ++i) {
                FlexItem& item = items[i];
                if (item.frozen) continue;
                // Repeats the share from before clamping, with the same arguments, to see which
                // way the limit moved the item.
                const float unclamped = Share(item, growing, free, factors, scaled);
                if (violation == 0.0f || (violation > 0 && item.target > unclamped) || (violation < 0 && item.target < unclamped)) item.frozen = true;
            }
        }
        for (std::size_t i = first; i < last; ++i) items[i].target = std::max(0.0f, Sane(items[i].target));
    }

    void LayoutFlexItem(Element& container, FlexItem& item, bool row, float width, float height, std::optional<float> stretched, int depth) {
        if (!item.element) {
            // In a row the text takes its resolved main size as width; in a column it takes the
            // container's. The width is stored so that PlaceFlexItem breaks the lines at the same
            // places.
            const float text_width = row ? item.target : (stretched ? *stretched : width);
            const float bottom = Inline(container, item.texts, 0.0f, 0.0f, text_width, depth);
            item.cross = row ? bottom : text_width;
            item.text_width = text_width;
            return;
        }
        Element& child = *item.element;
        const ComputedValues& cv = Values(child);
        ElementLayoutState& c = State(child);
        std::optional<float> forced_width, forced_height;
        bool shrink = false;
        if (row) {
            forced_width = item.target;
            // Empty on the first call for a row item, which lets the content set the height. It is
            // given once the line's cross size is known.
            if (stretched) forced_height = *stretched;
        } else {
            forced_height = item.target;
            if (stretched) {
                forced_width = *stretched;
            } else if (!Px(cv.width, width)) {
                // A column item that neither stretches nor has a width takes the width of its
                // content instead of filling the container.
                shrink = true;
            }
        }
        Box(child, width, height, forced_width, forced_height, depth + 1, shrink, width);
        item.cross = row ? c.BorderSize().y + c.margin.Vertical() : c.BorderSize().x + c.margin.Horizontal();
    }

    void PlaceFlexItem(Element& container, FlexItem& item, bool row, float left, float top, float width, float height) {
        ElementLayoutState& s = State(container);
        // Turns main and cross back into x and y. Both are places of the margin box, counted from
        // the content box.
        const float x = row ? item.main_position : item.cross_position;
        const float y = row ? item.cross_position : item.main_position;
        if (!item.element) {
            // Anonymous text: laid out again where it lands.
            const float text_width = item.text_width;
            for (Element* node : item.texts) State(*node).text.clear();
            Inline(container, item.texts, left + x, top + y, text_width, 0);
            return;
        }
        ElementLayoutState& c = State(*item.element);
        c.origin = &container;
        // Adds the margins to get from the margin box to the border box. Relative then shifts it,
        // and Grow needs the shifted position.
        c.position = {left + x + c.margin.left, top + y + c.margin.top};
        Relative(*item.element, width, height);
        Grow(s, c);
    }

    // --- absolute and fixed --------------------------------------------------------------------

    void PlaceAbsolutes(Element& containing, std::vector<Pending>& pending, int depth) {
        // A box laid out twice (a stretched flex item) deferred its absolutes twice: the last stands.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const bool later = std::any_of(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end(),
                                           [&](const Pending& p) { return p.element == pending[i].element; });
            if (!later) Absolute(pending[i], &containing, depth);
        }
    }

    // Sizes and places one deferred box against the padding box of `containing`, or against the
    // viewport when that is null. Coordinates count from the containing box's border-box corner,
    // hence the border widths in `block`.
    void Absolute(const Pending& pending, Element* containing, int depth) {
        Element& element = *pending.element;
        const ComputedValues& v = Values(element);
        ElementLayoutState& s = State(element);
        Rectf block{0.0f, 0.0f, viewport.x, viewport.y};
        if (containing != nullptr) {
            const ElementLayoutState& c = State(*containing);
            block = {c.border.left, c.border.top, c.size.x + c.padding.Horizontal(), c.size.y + c.padding.Vertical()};
        }
        ComputeEdges(v, block.width, s);
        const float frame_x = s.padding.Horizontal() + s.border.Horizontal();
        const float frame_y = s.padding.Vertical() + s.border.Vertical();
        const bool border_box = v.box_sizing == BoxSizing::border_box;
        const auto left = Px(v.left, block.width), right = Px(v.right, block.width);
        const auto top = Px(v.top, block.height), bottom = Px(v.bottom, block.height);
        std::optional<float> width, height;
        float available = block.width - left.value_or(0.0f) - right.value_or(0.0f);
        if (const auto w = Px(v.width, block.width)) {
            width = ClampMinMax(border_box ? *w - frame_x : *w, v.min_width, v.max_width, block.width, frame_x, border_box);
        } else if (left && right) {
            // With both sides given, the width is what is left between them: a block of 400 with
            // left 10, right 20, no margins and a frame of 10 gives 360.
            width = ClampMinMax(block.width - *left - *right - s.margin.Horizontal() - frame_x, v.min_width, v.max_width, block.width, frame_x,
                                border_box);
        }
        if (const auto h = Px(v.height, block.height)) {
            height = ClampMinMax(border_box ? *h - frame_y : *h, v.min_height, v.max_height, block.height, frame_y, border_box);
        } else if (top && bottom) {
            height = ClampMinMax(block.height - *top - *bottom - s.margin.Vertical() - frame_y, v.min_height, v.max_height, block.height,
                                 frame_y, border_box);
        }
        // The height passed on as base is definite here, unlike in the flow, so percentages inside
        // resolve. Without a width from above, the box shrinks to fit between its side offsets.
        Box(element, block.width, block.height, width, height, depth + 1, !width, std::max(0.0f, available));
        const Vector2f size = s.BorderSize();
        // Where the box would have been in the flow, from the containing block's corner.
        Vector2f static_position = pending.static_offset;
        // Adds up positions along the origins until the containing box is reached, which turns the
        // offset from the static parent into its coordinates. It works because the boxes in
        // between have been placed by now.
        for (Element* e = pending.static_parent; e != nullptr && e != containing;) {
            const ElementLayoutState* state = ElementInternals::LayoutStateOf(*e);
            if (state == nullptr) break;
            static_position.x += state->position.x;
            static_position.y += state->position.y;
            e = state->origin;
        }
        float x = static_position.x + s.margin.left, y = static_position.y + s.margin.top;
        // Left wins over right and top over bottom; with neither, the static position stands.
        // Right and bottom need the final size, which is why this comes after Box.
        if (left) {
            x = block.x + *left + s.margin.left;
        } else if (right) {
            x = block.x + block.width - *right - s.margin.right - size.x;
        }
        if (top) {
            y = block.y + *top + s.margin.top;
        } else if (bottom) {
            y = block.y + block.height - *bottom - s.margin.bottom - size.y;
        }
        s.origin = containing;
        s.position = {Sane(x), Sane(y)};
        // An absolute box counts towards the overflow of the box that contains it, and so towards
        // how far that can scroll. A box placed against the viewport adds to none.
        if (containing != nullptr) Grow(State(*containing), s);
    }

    void Document(ElementDocument& document) {
        ElementLayoutState& s = State(document);
        const ComputedValues& v = Values(document);
        if (v.display == Display::none) {
            Hide(document);
            return;
        }
        ComputeEdges(v, viewport.x, s);
        const float frame_x = s.padding.Horizontal() + s.border.Horizontal();
        const float frame_y = s.padding.Vertical() + s.border.Vertical();
        const bool border_box = v.box_sizing == BoxSizing::border_box;
        // The document fills the context unless it is given a size.
        float width = viewport.x - s.margin.Horizontal() - frame_x;
        if (const auto w = Px(v.width, viewport.x)) width = border_box ? *w - frame_x : *w;
        float height = viewport.y - s.margin.Vertical() - frame_y;
        if (const auto h = Px(v.height, viewport.y)) height = border_box ? *h - frame_y : *h;
        width = ClampMinMax(width, v.min_width, v.max_width, viewport.x, frame_x, border_box);
        height = ClampMinMax(height, v.min_height, v.max_height, viewport.y, frame_y, border_box);
        scope = nullptr;
        // Both sizes are forced and already held within their limits, since Box does not apply the
        // limits to forced sizes.
        Box(document, viewport.x, viewport.y, width, height, 0, false, viewport.x);
        s.origin = nullptr;
        s.position = {s.margin.left, s.margin.top};
        Relative(document, viewport.x, viewport.y);
        // Fixed boxes last: laying one out may defer more.
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            // A copy, and a loop by index: Absolute may add to `fixed`, which can move its
            // elements in memory. Boxes added meanwhile are reached as well, because the size is
            // read again each time.
            const Pending pending = fixed[i];
            const bool later = std::any_of(fixed.begin() + static_cast<std::ptrdiff_t>(i) + 1, fixed.end(),
                                           [&](const Pending& p) { return p.element == pending.element; });
            // An absolute box that was queued here for want of a scope is placed against the
            // document, a fixed one against the viewport.
            if (!later) Absolute(pending, Values(*pending.element).position == Position::fixed ? nullptr : &document, 1);
        }
        fixed.clear();
    }
};

}  // namespace

// Nothing when the determinant is close to 0 or not finite, as the transform then squeezes the
// plane to a line and cannot be undone. The offsets are the old ones put through the inverted
// matrix and negated: moving by 10 inverts to moving by -10.
std::optional<Affine> Affine::Inverse() const {
    const float determinant = a * d - b * c;
    if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-12f) return std::nullopt;
    const float inv = 1.0f / determinant;
    Affine r{d * inv, -b * inv, -c * inv, a * inv, 0.0f, 0.0f};
    r.e = -(r.a * e + r.c * f);
    r.f = -(r.b * e + r.d * f);
    return r;
}

// Sets a flag and does no layout; the next EnsureLayout does the work, so many changes in a row
// cost one pass. Elements outside a document, and documents without a style yet, need no mark.
void MarkLayoutDirty(Element& element) {
    ElementDocument* document = element.GetOwnerDocument();
    if (document == nullptr) return;
    if (auto& style = ElementInternals::DocumentStyleOf(*document)) style->layout_dirty = true;
}

void LayoutDocument(ElementDocument& document, Vector2i dimensions, float dp_ratio) {
    static unsigned passes = 0;
    Engine engine;
    engine.viewport = {static_cast<float>(std::max(dimensions.x, 0)), static_cast<float>(std::max(dimensions.y, 0))};
    engine.dp_ratio = dp_ratio;
    // Each pass gets a new number, which makes the intrinsic widths cached by earlier passes
    // stale. When the counter wraps round, 0 is skipped.
    engine.pass = ++passes == 0 ? ++passes : passes;
    engine.Document(document);
}

// Call this before reading positions or sizes. It does nothing but compare when all is up to date,
// and returns false for an element without a document or context, which cannot be laid out.
bool EnsureLayout(Element& element) {
    ElementDocument* document = element.GetOwnerDocument();
    if (document == nullptr) return false;
    Context* context = document->GetContext();
    if (context == nullptr) return false;
    const Vector2i dimensions = context->GetDimensions();
    const float dp_ratio = context->GetDensityIndependentPixelRatio();
    // Styles come first: the layout reads computed values, and a restyle can itself mark the
    // layout out of date, which the test below has to see.
    UpdateDocumentStyle(*document, dimensions, dp_ratio);
    DocumentStyle& style = *ElementInternals::DocumentStyleOf(*document);
    // Besides the flag, each outside input of the last pass is compared: the context's size, the
    // pixel ratio and the fonts. A change in one of them needs no call to MarkLayoutDirty.
    const bool stale = style.layout_dirty || style.laid_out_dimensions.x != dimensions.x || style.laid_out_dimensions.y != dimensions.y ||
                       style.laid_out_dp_ratio != dp_ratio || style.laid_out_fonts != FontGeneration();
    if (stale) {
        LayoutDocument(*document, dimensions, dp_ratio);
        style.layout_dirty = false;
        style.laid_out_dimensions = dimensions;
        style.laid_out_dp_ratio = dp_ratio;
        style.laid_out_fonts = FontGeneration();
    }
    return true;
}

// Null for an element that was never laid out or is hidden. It gives the result of the last pass
// and starts none.
const ElementLayoutState* LayoutOf(const Element& element) {
    const ElementLayoutState* state = ElementInternals::LayoutStateOf(element);
    return state != nullptr && state->displayed ? state : nullptr;
}

ElementLayoutState* MutableLayoutOf(Element& element) {
    ElementLayoutState* state = ElementInternals::LayoutStateOf(element);
    return state != nullptr && state->displayed ? state : nullptr;
}

// Adds up position less scroll offset of each origin, without the element's own position. An
// origin at (10, 20) scrolled down by 30 in a document at (0, 0) gives (10, -10). Scroll offsets
// enter here and not in the stored positions, so scrolling needs no new layout. A box without an
// origin gets (0, 0).
Vector2f OriginCorner(const ElementLayoutState& layout) {
    Vector2f corner;
    for (const Element* origin = layout.origin; origin != nullptr;) {
        const ElementLayoutState* state = ElementInternals::LayoutStateOf(*origin);
        if (state == nullptr) break;
        corner.x += state->position.x - state->scroll.x;
        corner.y += state->position.y - state->scroll.y;
        origin = state->origin;
    }
    return corner;
}

// In the context's pixels, with scrolling but without transforms. An element that is not displayed
// gives an empty rectangle.
Rectf AbsoluteBorderBox(const Element& element) {
    const ElementLayoutState* s = LayoutOf(element);
    if (s == nullptr) return {};
    const Vector2f corner = OriginCorner(*s);
    const Vector2f size = s->BorderSize();
    return {corner.x + s->position.x, corner.y + s->position.y, size.x, size.y};
}

namespace {

// The element's own transform in the context's untransformed space.
Affine LocalTransform(const Element& element) {
    const ComputedValues& v = CurrentComputed(element);
    if (v.transform.empty() || element.IsText()) return {};
    const Rectf box = AbsoluteBorderBox(element);
    const float ox = box.x + PxOr0(v.transform_origin_x, box.width);
    const float oy = box.y + PxOr0(v.transform_origin_y, box.height);
    // Moves the transform origin to zero, applies the operations and moves it back. The product is
    // built from left to right, so the operation listed last acts on a point first. Percentages
    // refer to the element's own border box.
    Affine m{1, 0, 0, 1, ox, oy};
    for (const TransformOp& op : v.transform) {
        if (op.kind == TransformOp::Kind::translate) {
            m = m * Affine{1, 0, 0, 1, PxOr0(op.x, box.width), PxOr0(op.y, box.height)};
        } else {
            const float cos = std::cos(op.angle), sin = std::sin(op.angle);
            m = m * Affine{cos, sin, -sin, cos, 0, 0};
        }
    }
    return m * Affine{1, 0, 0, 1, -ox, -oy};
}

}  // namespace

Affine AccumulatedTransform(const Element& element) {
    std::vector<const Element*> chain;
    for (const Element* e = &element; e != nullptr; e = e->GetParentNode()) chain.push_back(e);
    Affine m;
    // Goes from the root down, so an ancestor's transform acts on the result of its descendants'.
    // The chain follows parents and not layout origins: a box placed against a distant ancestor
    // still turns with the parents in between.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!CurrentComputed(**it).transform.empty()) m = m * LocalTransform(**it);
    }
    return m;
}

float ClampScroll(const ElementLayoutState& s, float offset, bool vertical) {
    // A box that does not clip cannot scroll. NaN is caught here because std::clamp would hand it
    // back unchanged.
    if (!s.clips || !std::isfinite(offset)) return 0.0f;
    const float client = vertical ? s.size.y + s.padding.Vertical() : s.size.x + s.padding.Horizontal();
    const float extent = vertical ? s.overflow.y - s.border.top + s.padding.bottom : s.overflow.x - s.border.left + s.padding.right;
    return std::clamp(offset, 0.0f, std::max(0.0f, extent - client));
}

std::optional<Rectf> ScrollbarThumb(const Element& element) {
    const ElementLayoutState* s = LayoutOf(element);
    if (s == nullptr || !s->scrollbar) return std::nullopt;
    const Context* context = element.GetContext();
    const float dp = context ? context->GetDensityIndependentPixelRatio() : 1.0f;
    const Rectf box = AbsoluteBorderBox(element);
    const float client = s->size.y + s->padding.Vertical();
    const float extent = std::max(client, s->overflow.y - s->border.top + s->padding.bottom);
    if (client <= 0.0f) return std::nullopt;
    const float width = scrollbar_thumb_width_dp * dp;
    // The thumb takes the same share of the track as the visible part of the content, but no less
    // than its minimum length and no more than the track. A track of 200 over a content of 800
    // gives 50, if the minimum is smaller.
    const float length = std::min(client, std::max(scrollbar_thumb_min_length_dp * dp, client * client / extent));
    const float range = extent - client;
    // Moves the thumb over the rest of the track in step with the scroll offset. With a thumb of
    // 50 on a track of 200 and a range of 600, an offset of 300 gives 150 * 300 / 600 = 75, the
    // middle.
    const float travel = range > 0.0f ? (client - length) * s->scroll.y / range : 0.0f;
    return Rectf{box.x + box.width - s->border.right - width, box.y + s->border.top + travel, width, length};
}

namespace {

bool CreatesStackingContext(const ComputedValues& v) {
    return (IsPositioned(v) && !v.z_index_auto) || v.opacity < 1.0f || !v.transform.empty();
}

// Appends the subtree in paint order: the root, layers with a negative z-index, the boxes in the
// flow, then the layers at 0 and above. Each layer is stacked by its own call, so its descendants
// stay together and cannot slip between boxes outside it.
void Stack(Element& root, std::vector<Element*>& out) {
    out.push_back(&root);
    std::vector<std::pair<int, Element*>> layers;
    std::vector<Element*> flow;
    // Depth first in tree order, without recursion: in-flow boxes join this context's flow.
    std::vector<std::pair<Element*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [element, index] = stack.back();
        const auto& children = ElementInternals::Children(*element);
        if (index >= children.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: emplace_back below may move the stack in
        // memory and leave `element` and `index` dangling.
        Element& child = *children[index++];
        if (child.IsText() || LayoutOf(child) == nullptr) continue;
        const ComputedValues& v = CurrentComputed(child);
        if (IsPositioned(v) || CreatesStackingContext(v)) {
            // A positioned box without a z-index goes to layer 0, as does one that is here for its
            // opacity or transform, so they come after the boxes in the flow.
            layers.emplace_back(IsPositioned(v) && !v.z_index_auto ? v.z_index : 0, &child);
        } else {
            flow.push_back(&child);
            stack.emplace_back(&child, 0);
        }
    }
    // Stable, so layers with the same z-index stay in tree order and the later one is painted on
    // top.
    std::stable_sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto layer = layers.begin();
    for (; layer != layers.end() && layer->first < 0; ++layer) Stack(*layer->second, out);
    out.insert(out.end(), flow.begin(), flow.end());
    for (; layer != layers.end(); ++layer) Stack(*layer->second, out);
}

bool IsInside(const Element* element, const Element* subtree) {
    for (; element != nullptr; element = element->GetParentNode()) {
        if (element == subtree) return true;
    }
    return false;
}

// The element must have a displayed layout state, as the result of LayoutOf is used without a
// test; HitTest sees to that. The point is carried back into untransformed space, where the boxes
// are upright rectangles.
bool Contains(const Element& element, Vector2f point, bool padding_box) {
    const std::optional<Affine> inverse = AccumulatedTransform(element).Inverse();
    // A box squeezed flat by its transform has no area to hit.
    if (!inverse) return false;
    const Vector2f p = inverse->Apply(point);
    const ElementLayoutState& s = *LayoutOf(element);
    // A wrapped inline element is hit on its fragments, since its bounding box would also take in
    // the empty parts of its first and last line. For clipping the box is used instead, inside the
    // borders.
    if (s.is_inline && !padding_box) {
        const Vector2f corner = OriginCorner(s);
        return std::any_of(s.fragments.begin(), s.fragments.end(), [&](const Rectf& r) {
            return Rectf{corner.x + r.x, corner.y + r.y, r.width, r.height}.Contains(p);
        });
    }
    Rectf box = AbsoluteBorderBox(element);
    if (padding_box) box = {box.x + s.border.left, box.y + s.border.top, box.width - s.border.Horizontal(), box.height - s.border.Vertical()};
    return box.Contains(p);
}

}  // namespace

// Appends to `out` without clearing it, and adds nothing when the document is not displayed.
void PaintOrder(ElementDocument& document, std::vector<Element*>& out) {
    if (LayoutOf(document) != nullptr) Stack(document, out);
}

Element* HitTest(ElementDocument& document, Vector2f point, const Element* ignore) {
    std::vector<Element*> order;
    PaintOrder(document, order);
    // Goes backwards through the paint order, so the first element that passes all tests is the
    // one on top.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Element& element = **it;
        const ComputedValues& v = CurrentComputed(element);
        // Skips just this element. Its descendants have their own entries in the list and are
        // tested by their own values.
        if (v.visibility == Visibility::hidden || v.pointer_events == PointerEvents::none) continue;
        if (ignore != nullptr && IsInside(&element, ignore)) continue;
        if (!Contains(element, point, false)) continue;
        // Every clipping box the element is laid out in must hold the point too.
        bool clipped = false;
        // Follows the layout origins rather than the parents, so a box placed against an outer
        // ancestor is not cut off by a clipping parent in between, and one placed against the
        // viewport is not clipped at all.
        for (Element* origin = LayoutOf(element)->origin; origin != nullptr && !clipped;) {
            const ElementLayoutState* state = LayoutOf(*origin);
            if (state == nullptr) break;
            if (state->clips && !Contains(*origin, point, true)) clipped = true;
            origin = state->origin;
        }
        if (!clipped) return &element;
    }
    return nullptr;
}

}  // namespace Rml::detail
