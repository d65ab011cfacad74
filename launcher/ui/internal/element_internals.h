// What the engine's own parts do to elements that the public interface does not offer.
#pragma once

#include "launcher/ui/ui.h"

namespace Rml {

struct ElementInternals {
    /// Appends a freshly made child that has no parent, without the bookkeeping of AppendChild:
    /// the parser sets the markup of the parse root itself.
    static void AppendParsed(Element& parent, ElementPtr child) {
        child->m_parent = &parent;
        parent.m_children.push_back(std::move(child));
    }
    /// Gives a freshly made element the attributes of its start tag (names unique) at once.
    static void SetParsedAttributes(Element& element, std::vector<std::pair<String, String>> attributes);
    static const std::vector<ElementPtr>& Children(const Element& element) { return element.m_children; }
    /// Empties the element's child list and hands the children over, still pointing at it as
    /// their parent: the caller attaches them elsewhere.
    static std::vector<ElementPtr> TakeChildren(Element& element) {
        std::vector<ElementPtr> children = std::move(element.m_children);
        element.m_children.clear();
        return children;
    }
    static bool InnerMarkupValid(const Element& element) { return element.m_inner_rml_valid; }
    static const String& InnerMarkup(const Element& element) { return element.m_inner_rml; }
    /// Levels between the element and the root of its tree.
    static int Depth(const Element& element) {
        int depth = 0;
        for (const Element* e = element.m_parent; e != nullptr; e = e->m_parent) ++depth;
        return depth;
    }
    static std::unique_ptr<ElementStyleState>& Style(Element& element) { return element.m_style; }
    static std::unique_ptr<ElementLayoutState>& Layout(Element& element) { return element.m_layout; }
    static ElementLayoutState* LayoutStateOf(const Element& element) { return element.m_layout.get(); }
    static ElementStyleState* StyleOf(const Element& element) { return element.m_style.get(); }
    static std::unique_ptr<detail::DocumentStyle>& DocumentStyleOf(ElementDocument& document) { return document.m_document_style; }
    static std::uint32_t PseudoClasses(const Element& element) {
        return element.m_pseudo_classes | element.m_derived_pseudo_classes;
    }
};

}  // namespace Rml
