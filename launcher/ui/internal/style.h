// The cascade: which rules an element matches, what its declarations compute to, and which
// elements must be styled again after a change.
#pragma once

#include "launcher/ui/internal/properties.h"
#include "launcher/ui/internal/style_sheet.h"

namespace Rml {

struct ElementStyleState {
    bool rematch = true;           // this element and its whole subtree match their rules again
    bool recompute = true;         // its values are computed again from the same rules
    bool descendant_dirty = false; // something below must be styled
    bool inline_parsed = false;    // the style attribute has been read into inline_declarations
    std::vector<detail::Declaration> inline_declarations;
    std::vector<detail::Declaration> code_declarations;
    std::vector<const detail::StyleRule*> matched;
    detail::ComputedValues computed;
};

namespace detail {

/// What a document styles itself with, and the media results and dp ratio it was styled at.
struct DocumentStyle {
    std::shared_ptr<const StyleSheetSet> sheets;
    std::vector<bool> media_active;
    float dp_ratio = 0.0f;
    // The layout: out of date after a restyle or a change of the tree, the context or the fonts.
    bool layout_dirty = true;
    Vector2i laid_out_dimensions;
    float laid_out_dp_ratio = 0.0f;
    unsigned laid_out_fonts = ~0u;
};

/// A class, id, attribute or pseudo-class changed: the element and its subtree match again.
void MarkRematch(Element& element);
/// A code-set property changed: its values are computed again.
void MarkRecompute(Element& element);
/// Its style attribute changed: it is read again and the values computed again.
void MarkInlineStyleChanged(Element& element);
/// New children without a style arrived below `parent`.
void MarkChildrenAdded(Element& parent);

bool SetCodeProperty(Element& element, const String& name, const String& value);
void RemoveCodeProperty(Element& element, const String& name);

/// Styles what is out of date in the document; returns how many elements were computed.
int UpdateDocumentStyle(ElementDocument& document, Vector2i dimensions, float dp_ratio);

/// The element's computed values, with its document's styles brought up to date first. An
/// element outside any document has the initial values.
const ComputedValues& ComputedOf(Element& element);
/// The element's computed values as they are now (the initial ones before its first styling).
const ComputedValues& CurrentComputed(const Element& element);
/// Whether the element and all its ancestors are displayed and the element is not hidden.
bool IsShownByStyle(Element& element);

/// The picture of an <img>: its src resolved against its document, and its rect attribute
/// ("x y width height" in image pixels) when it has a valid one.
struct ImageSource {
    String path;
    bool has_rect = false;
    std::array<float, 4> rect{};
};
ImageSource ImageSourceOf(const Element& image);

}  // namespace detail
}  // namespace Rml
