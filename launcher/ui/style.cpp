// The cascade and the restyle of what changed.
#include "launcher/ui/internal/style.h"

#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>

namespace Rml::detail {
namespace {

// Stands in when an element has no style state or no document, so CurrentComputed and ComputedOf
// can return a reference without a null case.
const ComputedValues initial_values{};

// Creates the state on first use. The Mark functions look it up with StyleOf instead and leave an
// element without state as it is.
ElementStyleState& Ensure(Element& element) {
    std::unique_ptr<ElementStyleState>& state = ElementInternals::Style(element);
    if (!state) state = std::make_unique<ElementStyleState>();
    return *state;
}

// Keeps the path from the root to a dirty element flagged, so the restyle finds it without
// walking clean branches. An ancestor already flagged has its own path flagged.
void MarkAncestors(const Element& element) {
    for (Element* ancestor = element.GetParentNode(); ancestor != nullptr; ancestor = ancestor->GetParentNode()) {
        ElementStyleState* state = ElementInternals::StyleOf(*ancestor);
        // An ancestor without state cannot hold the flag, but one above it may, so the walk goes
        // on.
        if (state == nullptr) continue;
        if (state->descendant_dirty) return;
        state->descendant_dirty = true;
    }
}

String BasePath(const Element& element) {
    const ElementDocument* document = element.GetOwnerDocument();
    return document ? document->GetSourceURL() : String();
}

void LogFaults(const std::vector<DeclarationFault>& faults) {
    for (const DeclarationFault& fault : faults) {
        LogMessage(Log::LT_WARNING, "RCSS parse error at line " + std::to_string(fault.line) + ": " + fault.what);
    }
}

// One pass over a document's tree. The sheets and media flags are borrowed and must outlive the
// pass; `candidates` is a scratch list that Match clears for each element, and `computed` counts
// the elements whose values were worked out again.
struct Restyler {
    const StyleSheetSet& sheets;
    const std::vector<bool>& media_active;
    float dp_ratio;
    String base_path;
    std::vector<const StyleRule*> candidates;
    int computed = 0;

    void Candidates(const std::unordered_map<String, std::vector<const StyleRule*>>& index, const String& key) {
        if (key.empty()) return;
        if (const auto found = index.find(key); found != index.end()) candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    }

    // Index files a rule once, under the id, first class or tag of its last compound, so looking
    // up the element's own id, classes and tag finds the rules that could apply. The full selector
    // is tested afterwards, because the lookup says nothing about the rest of it.
    void Match(const Element& element, ElementStyleState& state) {
        candidates.clear();
        Candidates(sheets.by_id, element.GetId());
        for (const String& name : element.GetClassList()) Candidates(sheets.by_class, name);
        Candidates(sheets.by_tag, element.GetTagName());
        candidates.insert(candidates.end(), sheets.universal.begin(), sheets.universal.end());
        state.matched.clear();
        for (const StyleRule* rule : candidates) {
            // A negative index marks a rule outside @media, which must not be used to index the
            // flags.
            if (rule->media >= 0 && !media_active[static_cast<std::size_t>(rule->media)]) continue;
            if (Matches(rule->selector, element)) state.matched.push_back(rule);
        }
        // Later wins: the engine's defaults, then by specificity, then by source order.
        std::sort(state.matched.begin(), state.matched.end(), [](const StyleRule* a, const StyleRule* b) {
            // Origin is compared first, so a default rule of specificity 20 sorts before a
            // document rule of specificity 1 and loses to it in Compute.
            if (a->origin != b->origin) return a->origin < b->origin;
            if (a->selector.specificity != b->selector.specificity) return a->selector.specificity < b->selector.specificity;
            return a->order < b->order;
        });
    }

    // Returns whether the values the element passes to its children changed.
    bool Compute(ElementStyleState& state, const ComputedValues* parent) {
        // One slot per property, filled from weakest to strongest so that a later write replaces
        // an earlier one. The slots point into the declaration lists, which must not change until
        // ComputeValues has read them.
        Winners winners{};
        for (const StyleRule* rule : state.matched) {
            for (const Declaration& declaration : *rule->declarations) winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
        }
        // The inline style beats the sheets, and code-set properties beat the inline style.
        for (const Declaration& declaration : state.inline_declarations) winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
        for (const Declaration& declaration : state.code_declarations) winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
        ComputedValues values;
        ComputeValues(winners, parent, dp_ratio, sheets.sheet.sprites, values);
        // Compared before the move below, while the state still holds the previous values.
        const bool changed = InheritedDiffer(values, state.computed);
        state.computed = std::move(values);
        ++computed;
        return changed;
    }

    // A rematch is passed down the whole subtree, since a selector may depend on ancestors. A
    // change of inherited values only makes the children recompute, and it stops spreading at the
    // first element whose own inherited values come out the same.
    void Restyle(Element& element, const ComputedValues* parent, bool parent_changed, bool force_rematch) {
        if (element.IsText()) return;
        ElementStyleState& state = Ensure(element);
        const bool rematch = force_rematch || state.rematch;
        if (rematch) Match(element, state);
        bool recompute = rematch || state.recompute || parent_changed;
        // The parsed attribute is kept between passes; MarkInlineStyleChanged clears this flag to
        // have it read again.
        if (!state.inline_parsed) {
            state.inline_declarations.clear();
            if (const String* style = element.GetAttribute("style")) {
                std::vector<DeclarationFault> faults;
                ParseDeclarationBlock(*style, base_path, 1, state.inline_declarations, faults);
                LogFaults(faults);
            }
            state.inline_parsed = true;
            recompute = true;
        }
        const bool changed = recompute && Compute(state, parent);
        // A dirty descendant is reason enough to go down, even when this element itself had
        // nothing to do.
        const bool descend = rematch || changed || state.descendant_dirty;
        state.rematch = false;
        state.recompute = false;
        // Must be cleared here: MarkAncestors stops at a flagged ancestor, so a stale flag would
        // keep later changes from reaching the root.
        state.descendant_dirty = false;
        if (!descend) return;
        // The children read this element's new values, so Compute has to run before the loop.
        for (const ElementPtr& child : ElementInternals::Children(element)) Restyle(*child, &state.computed, changed, rematch);
    }
};

}  // namespace

// Restyle carries the rematch to all descendants, so marking the top of a changed subtree is
// enough.
void MarkRematch(Element& element) {
    if (ElementStyleState* state = ElementInternals::StyleOf(element)) state->rematch = true;
    MarkAncestors(element);
}

// Keeps the list of matched rules and only runs the cascade over it again.
void MarkRecompute(Element& element) {
    if (ElementStyleState* state = ElementInternals::StyleOf(element)) state->recompute = true;
    MarkAncestors(element);
}

void MarkInlineStyleChanged(Element& element) {
    if (ElementStyleState* state = ElementInternals::StyleOf(element)) {
        state->inline_parsed = false;
        state->recompute = true;
    }
    MarkAncestors(element);
}

// The parent is flagged here because MarkAncestors starts one level above the element it is given.
void MarkChildrenAdded(Element& parent) {
    if (ElementStyleState* state = ElementInternals::StyleOf(parent)) state->descendant_dirty = true;
    MarkAncestors(parent);
}

// One name may parse into several declarations. Each replaces the stored one with the same id or
// is appended, so the list holds one entry per property. A value that fails to parse leaves the
// list untouched.
bool SetCodeProperty(Element& element, const String& name, const String& value) {
    std::vector<Declaration> parsed;
    String error;
    if (!ParseDeclaration(name, value, BasePath(element), parsed, error)) {
        LogMessage(Log::LT_WARNING, "Invalid property declaration '" + name + ": " + value + "': " + error + ".");
        return false;
    }
    ElementStyleState& state = Ensure(element);
    auto& code = state.code_declarations;
    for (const Declaration& declaration : parsed) {
        const auto same = std::find_if(code.begin(), code.end(), [&](const Declaration& d) { return d.id == declaration.id; });
        if (same == code.end()) {
            code.push_back(declaration);
        } else if (!(same->value == declaration.value)) {
            same->value = declaration.value;
        } else {
            // Setting the value already stored asks for no recompute, so repeated calls cost no
            // restyle.
            continue;
        }
        state.recompute = true;
    }
    if (state.recompute) MarkAncestors(element);
    return true;
}

void RemoveCodeProperty(Element& element, const String& name) {
    ElementStyleState* state = ElementInternals::StyleOf(element);
    if (state == nullptr) return;
    const std::vector<PropertyId> ids = PropertiesOf(name);
    // Erases all the properties the name stands for; a restyle is requested only if one of them
    // had been set.
    const std::size_t removed = std::erase_if(state->code_declarations, [&](const Declaration& d) {
        return std::find(ids.begin(), ids.end(), d.id) != ids.end();
    });
    if (removed > 0) MarkRecompute(element);
}

// Returns how many elements were recomputed; 0 means the document was already up to date.
int UpdateDocumentStyle(ElementDocument& document, Vector2i dimensions, float dp_ratio) {
    std::unique_ptr<DocumentStyle>& style = ElementInternals::DocumentStyleOf(document);
    if (!style) {
        style = std::make_unique<DocumentStyle>();
        // With no sources the set holds just the default sheet.
        style->sheets = BuildDocumentStyle({}, document.GetSourceURL());
    }
    std::vector<bool> media_active;
    for (const MediaQuery& query : style->sheets->sheet.media) media_active.push_back(MediaMatches(query, dimensions, dp_ratio));
    // A new size or pixel ratio changes which media rules hold and what every dp is.
    if (media_active != style->media_active || dp_ratio != style->dp_ratio) {
        // Stored before the Restyler is built, which refers to this vector. Marking the document
        // rematches the whole tree.
        style->media_active = std::move(media_active);
        style->dp_ratio = dp_ratio;
        MarkRematch(document);
    }
    Restyler restyler{*style->sheets, style->media_active, dp_ratio, document.GetSourceURL(), {}, 0};
    restyler.Restyle(document, nullptr, false, false);
    if (restyler.computed > 0) style->layout_dirty = true;
    return restyler.computed;
}

// Reads what the last restyle left and runs none itself, so the values may be out of date.
const ComputedValues& CurrentComputed(const Element& element) {
    const ElementStyleState* state = ElementInternals::StyleOf(element);
    return state ? state->computed : initial_values;
}

// Restyles the whole document first. Without a context there is no size or pixel ratio to restyle
// with, so the last values are returned.
const ComputedValues& ComputedOf(Element& element) {
    ElementDocument* document = element.GetOwnerDocument();
    if (document == nullptr) return initial_values;
    if (const Context* context = document->GetContext()) {
        UpdateDocumentStyle(*document, context->GetDimensions(), context->GetDensityIndependentPixelRatio());
    }
    return CurrentComputed(element);
}

bool IsShownByStyle(Element& element) {
    // This call also brings the ancestors up to date, which lets the loop below use the cheaper
    // CurrentComputed.
    if (ComputedOf(element).visibility == Visibility::hidden) return false;
    for (const Element* e = &element; e != nullptr; e = e->GetParentNode()) {
        if (CurrentComputed(*e).display == Display::none) return false;
    }
    return true;
}

ImageSource ImageSourceOf(const Element& image) {
    ImageSource source;
    if (const String* src = image.GetAttribute("src")) System().JoinPath(source.path, BasePath(image), *src);
    if (const String* rect = image.GetAttribute("rect")) {
        const std::vector<String> words = SplitWords(*rect);
        bool ok = words.size() == 4;
        for (std::size_t i = 0; ok && i < 4; ++i) {
            double number = 0.0;
            // The first two numbers may be 0, the last two must be above it: "0 0 64 32" passes,
            // "0 0 0 32" fails at the third word.
            ok = ParseNumber(words[i], number) && number >= 0 && number <= 65536 && (i < 2 || number > 0);
            source.rect[i] = static_cast<float>(number);
        }
        source.has_rect = ok;
        // Numbers accepted before the bad one are already stored, so the rectangle is reset.
        if (!ok) source.rect = {};
    }
    return source;
}

}  // namespace Rml::detail
