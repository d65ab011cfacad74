/*
 * Turns selector text into lists of compounds and tests elements against them. Parsing descends
 * from Run, which splits at commas, through Complex, which links compounds by their combinators,
 * to Compound, which reads the tests for one element and adds up specificity. Those steps share
 * one cursor and one error text. Matching goes the other way: Matches starts at the rightmost
 * compound and MatchFrom climbs the parents to satisfy the ones to its left. Matching keeps no
 * state between calls.
 */
#include "launcher/ui/internal/selector.h"

#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>

namespace Rml::detail {
namespace {

// Serves a single Run, because the cursor is not rewound. It holds a view, so the caller's text
// must stay alive while it parses.
class SelectorParser {
public:
    explicit SelectorParser(std::string_view text) : m_text(text) {}

    // The list is built aside and moved to `out` only at the end, so a failure leaves `out` as it
    // was. After a comma the loop demands another selector, which makes "a," and "a,,b" fail in
    // Compound as empty.
    bool Run(SelectorList& out, String& error) {
        SelectorList list;
        while (true) {
            SkipSpace();
            ComplexSelector selector;
            if (!Complex(selector)) {
                error = m_error;
                return false;
            }
            list.selectors.push_back(std::move(selector));
            SkipSpace();
            if (m_pos >= m_text.size()) break;
            if (m_text[m_pos] != ',') {
                error = "unexpected character in selector";
                return false;
            }
            ++m_pos;
        }
        out = std::move(list);
        return true;
    }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    }

    bool Fail(const char* what) {
        m_error = what;
        return false;
    }

    // A leading digit is refused, so ".1x" has no class name. At the end of the text the result is
    // empty and false is returned.
    bool Identifier(String& out) {
        const std::size_t start = m_pos;
        if (m_pos < m_text.size() && (IsDigit(m_text[m_pos]) || !IsNameChar(m_text[m_pos]))) return false;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
        out.assign(m_text.substr(start, m_pos - start));
        return m_pos > start;
    }

    // A quoted value runs to the next quote of the same kind, with no escapes, and may be empty. A
    // bare value needs at least one name character but, unlike Identifier, has no check for a
    // leading digit.
    bool AttributeValue(String& out) {
        if (m_pos < m_text.size() && (m_text[m_pos] == '"' || m_text[m_pos] == '\'')) {
            const char quote = m_text[m_pos++];
            const std::size_t end = m_text.find(quote, m_pos);
            if (end == std::string_view::npos) return Fail("unterminated attribute value in selector");
            out.assign(m_text.substr(m_pos, end - m_pos));
            m_pos = end + 1;
            return true;
        }
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return Fail("missing attribute value in selector");
        out.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    bool Compound(CompoundSelector& compound, std::uint32_t& specificity) {
        std::uint32_t ids = 0, classes = 0, types = 0;
        bool any = false;
        if (m_pos < m_text.size() && m_text[m_pos] == '*') {
            // The tag stays empty, which MatchesCompound takes as any tag, and nothing is added to
            // the specificity.
            ++m_pos;
            any = true;
        } else if (m_pos < m_text.size() && IsAsciiLetter(m_text[m_pos])) {
            Identifier(compound.tag);
            any = true;
            ++types;
        }
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '#' || c == '.') {
                ++m_pos;
                String name;
                if (!Identifier(name)) return Fail(c == '#' ? "missing id in selector" : "missing class in selector");
                if (c == '#') {
                    compound.id = std::move(name);
                    ++ids;
                } else {
                    compound.classes.push_back(std::move(name));
                    ++classes;
                }
            } else if (c == '[') {
                ++m_pos;
                SkipSpace();
                AttributeTest test;
                if (!Identifier(test.name)) return Fail("missing attribute name in selector");
                SkipSpace();
                if (m_pos < m_text.size() && m_text[m_pos] == '=') {
                    ++m_pos;
                    SkipSpace();
                    if (!AttributeValue(test.value)) return false;
                    test.has_value = true;
                    SkipSpace();
                }
                if (m_pos >= m_text.size() || m_text[m_pos] != ']') return Fail("unclosed attribute test in selector");
                ++m_pos;
                compound.attributes.push_back(std::move(test));
                ++classes;
            } else if (c == ':') {
                ++m_pos;
                String name;
                if (!Identifier(name)) return Fail("missing pseudo-class in selector");
                const std::uint32_t bit = PseudoClassOf(name);
                // Zero must be refused here: or-ing it in would add no test, and the selector
                // would match as if the pseudo-class were not written.
                if (bit == 0) return Fail("unknown pseudo-class in selector");
                compound.pseudo_classes |= bit;
                ++classes;
            } else {
                break;
            }
            any = true;
        }
        if (!any) return Fail("empty selector");
        // Ids, classes and types take one byte each, from high to low, with attribute tests and
        // pseudo-classes counted as classes. "#overlay-confirm.open" gives 0x010100. The cap keeps
        // 256 classes in a compound from carrying into the id byte. Complex passes the same total
        // for each compound, so the parts of a chain add up.
        specificity += (std::min(ids, 255u) << 16) + (std::min(classes, 255u) << 8) + std::min(types, 255u);
        return true;
    }

    // The combinator read after one compound is stored on the next: "a > b" gives a without
    // child_of_left and b with it. The first compound has it false, as nothing stands to its left.
    bool Complex(ComplexSelector& selector) {
        bool child = false;
        while (true) {
            CompoundSelector compound;
            compound.child_of_left = child;
            if (!Compound(compound, selector.specificity)) return false;
            selector.compounds.push_back(std::move(compound));
            // The limit also bounds how deep MatchFrom can recurse, since it goes one compound
            // further left per call.
            if (selector.compounds.size() > max_compounds) return Fail("selector too long");
            // Whether any space was skipped decides between a descendant combinator and a stray
            // character: "a b" goes on, "a!" fails.
            const std::size_t before = m_pos;
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] == ',') return true;
            if (m_text[m_pos] == '>') {
                ++m_pos;
                SkipSpace();
                child = true;
            } else if (m_pos > before) {
                child = false;
            } else {
                return Fail("unexpected character in selector");
            }
            // Only a selector ending in '>' gets here at the end or at a comma; trailing space
            // alone already returned true above.
            if (m_pos >= m_text.size() || m_text[m_pos] == ',') return Fail("selector ends in a combinator");
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    String m_error;
};

bool HasClass(const Element& element, const String& name) {
    const auto& classes = element.GetClassList();
    return std::find(classes.begin(), classes.end(), name) != classes.end();
}

// Whether compounds[0..index] match with compounds[index] at `element`.
bool MatchFrom(const ComplexSelector& selector, std::size_t index, const Element& element) {
    const CompoundSelector& compound = selector.compounds[index];
    if (!MatchesCompound(compound, element)) return false;
    if (index == 0) return true;
    const Element* parent = element.GetParentNode();
    // A child combinator allows one candidate, the parent, so there is nothing to search.
    if (compound.child_of_left) return parent != nullptr && MatchFrom(selector, index - 1, *parent);
    // When only descendant combinators lie further left, the nearest ancestor that matches is
    // the best choice (it leaves the most ancestors for the rest), so no other need be tried;
    // this keeps long chains on deep trees linear.
    bool greedy = true;
    // Looks at the combinators left of index - 1. In "a > b c" the one before b is '>', so the
    // nearest b may lack an a as parent while a higher b has one, and the search must go on past
    // the first b.
    for (std::size_t j = 1; j < index; ++j) greedy = greedy && !selector.compounds[j].child_of_left;
    for (const Element* ancestor = parent; ancestor != nullptr; ancestor = ancestor->GetParentNode()) {
        if (greedy) {
            if (MatchesCompound(selector.compounds[index - 1], *ancestor)) return MatchFrom(selector, index - 1, *ancestor);
        } else if (MatchFrom(selector, index - 1, *ancestor)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Zero means the name cannot be used in a selector; callers must test for it before using the bit.
std::uint32_t PseudoClassOf(std::string_view name) {
    if (name == "hover") return pseudo_hover;
    if (name == "active") return pseudo_active;
    if (name == "focus") return pseudo_focus;
    if (name == "focus-visible") return pseudo_focus_visible;
    if (name == "disabled") return pseudo_disabled;
    if (name == "checked") return pseudo_checked;
    return 0;
}

bool ParseSelectorList(std::string_view text, SelectorList& out, String& error) {
    return SelectorParser(text).Run(out, error);
}

// An empty tag or id in the compound means no demand. Text nodes never match, not even "*".
bool MatchesCompound(const CompoundSelector& compound, const Element& element) {
    if (element.IsText()) return false;
    if (!compound.tag.empty() && compound.tag != element.GetTagName()) return false;
    if (!compound.id.empty() && compound.id != element.GetId()) return false;
    // All the bits asked for must be set; further states on the element do not matter.
    if ((ElementInternals::PseudoClasses(element) & compound.pseudo_classes) != compound.pseudo_classes) return false;
    for (const String& name : compound.classes) {
        if (!HasClass(element, name)) return false;
    }
    for (const AttributeTest& test : compound.attributes) {
        const String* value = element.GetAttribute(test.name);
        // Without a value the test asks only that the attribute exists, so "[data-help]" accepts
        // an empty one too.
        if (value == nullptr || (test.has_value && *value != test.value)) return false;
    }
    return true;
}

// The last compound describes the element itself. The empty check comes first because size() - 1
// would wrap around on an empty selector.
bool Matches(const ComplexSelector& selector, const Element& element) {
    return !selector.compounds.empty() && MatchFrom(selector, selector.compounds.size() - 1, element);
}

bool MatchesAny(const SelectorList& selectors, const Element& element) {
    for (const ComplexSelector& selector : selectors.selectors) {
        if (Matches(selector, element)) return true;
    }
    return false;
}

}  // namespace Rml::detail
