// Selectors, shared by the element queries and the style sheets: type, *, #id, .class, [attr],
// [attr=value], the pseudo-classes below, descendant and child combinators, comma lists.
#pragma once

#include "launcher/ui/ui.h"

#include <string_view>

namespace Rml::detail {

enum PseudoClassBit : std::uint32_t {
    pseudo_hover = 1u << 0,
    pseudo_active = 1u << 1,
    pseudo_focus = 1u << 2,
    pseudo_focus_visible = 1u << 3,
    pseudo_disabled = 1u << 4,
    pseudo_checked = 1u << 5,
};
/// The bit of a pseudo-class that selectors know, 0 for any other name.
std::uint32_t PseudoClassOf(std::string_view name);

struct AttributeTest {
    String name;
    bool has_value = false;
    String value;
};

struct CompoundSelector {
    String tag;  // empty: any element
    String id;
    std::vector<String> classes;
    std::vector<AttributeTest> attributes;
    std::uint32_t pseudo_classes = 0;
    /// How this compound relates to the one on its left: its child (>) or its descendant.
    bool child_of_left = false;
};

struct ComplexSelector {
    std::vector<CompoundSelector> compounds;  // left to right
    /// (ids << 16) | (classes, attributes and pseudo-classes << 8) | types, each at most 255.
    std::uint32_t specificity = 0;
};

struct SelectorList {
    std::vector<ComplexSelector> selectors;
};

/// The longest chain of compounds a selector may have.
inline constexpr std::size_t max_compounds = 32;

/// False with a description of the fault for a selector list that does not parse.
bool ParseSelectorList(std::string_view text, SelectorList& out, String& error);
bool Matches(const ComplexSelector& selector, const Element& element);
bool MatchesAny(const SelectorList& selectors, const Element& element);
bool MatchesCompound(const CompoundSelector& compound, const Element& element);

}  // namespace Rml::detail
