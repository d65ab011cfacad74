// Elements: attributes, classes, pseudo-classes, the tree, markup and queries.
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/selector.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <unordered_set>

namespace Rml {
namespace {

// On a bad selector this logs a warning and returns false, and the callers then answer as if
// nothing matched: null, false or an empty list. `out` is read only after a true result.
bool ParseSelectorsOrLog(const String& text, detail::SelectorList& out) {
    String error;
    if (detail::ParseSelectorList(text, out, error)) return true;
    detail::LogMessage(Log::LT_WARNING, "Invalid selector '" + text + "': " + error + ".");
    return false;
}

// Visits the descendants of `root` in document order; the visitor returns true to stop.
template <typename Visitor>
void VisitDescendants(Element& root, Visitor&& visit) {
    // An explicit stack replaces recursion, so a deep tree uses no call stack. Children are pushed
    // last to first so that the first is popped first: for a root holding A (with child A1) and B,
    // the visits run A, A1, B. The root itself is not visited. The stack holds raw pointers, so a
    // visitor must not change the tree.
    std::vector<Element*> stack;
    for (int i = root.GetNumChildren(); i-- > 0;) stack.push_back(root.GetChild(i));
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        // Text elements are skipped here, so no query built on this walk can return one.
        if (element->IsText()) continue;
        if (visit(*element)) return;
        for (int i = element->GetNumChildren(); i-- > 0;) stack.push_back(element->GetChild(i));
    }
}

String JoinClasses(const std::vector<String>& classes) {
    String joined;
    for (const String& name : classes) {
        if (!joined.empty()) joined.push_back(' ');
        joined += name;
    }
    return joined;
}

// Keeps the first occurrence of each word in its original order, so "b a b" gives b, a.
std::vector<String> UniqueWords(const String& text) {
    std::vector<String> words = detail::SplitWords(text);
    std::vector<String> unique;
    std::unordered_set<String> seen;
    for (String& word : words) {
        // A set only for long lists, so a hostile class attribute costs no quadratic time.
        const bool repeated = words.size() <= 16 ? std::find(unique.begin(), unique.end(), word) != unique.end()
                                                 : !seen.insert(word).second;
        // The word is moved only after both comparisons are done with it. Moving it leaves the
        // length of `words` unchanged, so the choice between the two searches stays the same
        // through the loop.
        if (!repeated) unique.push_back(std::move(word));
    }
    return unique;
}

}  // namespace

Element::Element(const String& tag) : m_tag(tag) {}
Element::Element(const String& tag, bool is_text) : m_tag(tag), m_is_text(is_text) {}

Element::~Element() {
    ReleaseChildren();
    // Copied first: a listener may remove other registrations while it is told.
    const std::vector<ListenerEntry> listeners = std::move(m_listeners);
    // With the member list empty, a listener that calls RemoveEventListener from OnDetach finds no
    // entry, so it is not told twice of one registration.
    m_listeners.clear();
    for (const ListenerEntry& entry : listeners) entry.listener->OnDetach(this);
}

void Element::ReleaseChildren() {
    // A child held elsewhere (by an event dispatch) outlives this element: it must not point back.
    std::vector<ElementPtr> children = std::move(m_children);
    m_children.clear();
    // The parent pointers are cleared while `children` still holds every child. A child with no
    // other owner is destroyed when that vector goes out of scope.
    for (const ElementPtr& child : children) child->m_parent = nullptr;
}

void Element::InvalidateMarkupUpwards() {
    // The stored inner markup of an element covers its whole subtree, so a change here makes it
    // stale for this element and for each ancestor up to the root.
    for (Element* element = this; element != nullptr; element = element->m_parent) element->m_inner_rml_valid = false;
}

// Takes over a whole attribute list at once and refreshes the copies kept in the id and class
// members. Unlike SetAttribute, it marks nothing for rematching and leaves the stored markup flags
// alone.
void ElementInternals::SetParsedAttributes(Element& element, std::vector<std::pair<String, String>> attributes) {
    element.m_attributes = std::move(attributes);
    for (const auto& [name, value] : element.m_attributes) {
        if (name == "id") {
            element.m_id = value;
        } else if (name == "class") {
            element.m_classes = UniqueWords(value);
        }
    }
    // The derived bits are read from the stored attributes, so this must follow the assignment
    // above.
    element.SetDerivedPseudoClasses();
}

void Element::SetId(const String& id) { SetAttribute("id", id); }

void Element::SetAttribute(const String& name, int value) { SetAttribute(name, std::to_string(value)); }

void Element::SetAttribute(const String& name, const String& value) {
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(), [&](const auto& attribute) { return attribute.first == name; });
    if (it != m_attributes.end()) {
        // Writing the same value again causes no rematch and keeps the stored markup valid.
        if (it->second == value) return;
        it->second = value;
    } else {
        m_attributes.emplace_back(name, value);
    }
    OnAttributeChanged(name, &value);
}

// Runs after the attribute list has changed, because the derived pseudo-classes are computed from
// that list. A null value means the attribute was removed.
void Element::OnAttributeChanged(const String& name, const String* value) {
    if (name == "id") {
        m_id = value ? *value : String();
    } else if (name == "class") {
        m_classes = value ? UniqueWords(*value) : std::vector<String>();
    } else if (name == "disabled" || name == "checked") {
        SetDerivedPseudoClasses();
    }
    if (name == "style") {
        detail::MarkInlineStyleChanged(*this);
    } else {
        // Any attribute may be what an attribute selector tests.
        detail::MarkRematch(*this);
    }
    // An element's own attributes are part of its parent's inner markup, not of its own, so the
    // invalidation starts at the parent.
    if (m_parent != nullptr) m_parent->InvalidateMarkupUpwards();
}

void Element::RemoveAttribute(const String& name) {
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(), [&](const auto& attribute) { return attribute.first == name; });
    if (it == m_attributes.end()) return;
    m_attributes.erase(it);
    OnAttributeChanged(name, nullptr);
}

bool Element::HasAttribute(const String& name) const { return GetAttribute(name) != nullptr; }

// The result points into the attribute list, so it must not be kept across a change of attributes.
const String* Element::GetAttribute(const String& name) const {
    for (const auto& attribute : m_attributes) {
        if (attribute.first == name) return &attribute.second;
    }
    return nullptr;
}

template <typename T>
T Element::GetAttribute(const String& name, const T& default_value) const {
    // A present value is converted from its text by Variant. The default serves for an absent
    // attribute and is also handed to the conversion.
    const String* value = GetAttribute(name);
    return value ? Variant(*value).Get<T>(default_value) : default_value;
}
// The template body is visible only in this file, so these are the types other files can link
// against. A further type needs its own line here.
template bool Element::GetAttribute<bool>(const String&, const bool&) const;
template int Element::GetAttribute<int>(const String&, const int&) const;
template float Element::GetAttribute<float>(const String&, const float&) const;
template double Element::GetAttribute<double>(const String&, const double&) const;
template String Element::GetAttribute<String>(const String&, const String&) const;

void Element::SetClass(const String& name, bool activate) {
    // Names are joined with spaces into the class attribute and split again from there, so a name
    // holding whitespace could not come back as one class.
    if (name.empty() || name.find_first_of(" \t\n\r\f") != String::npos) return;
    const auto it = std::find(m_classes.begin(), m_classes.end(), name);
    // Nothing to do when the class is already in the wanted state. Past this line, a removal can
    // rely on `it` pointing at a real entry.
    if (activate == (it != m_classes.end())) return;
    // The change is made on a copy and written through the attribute, whose change handler then
    // rebuilds m_classes. With classes a and b, removing a ends in SetAttribute("class", "b").
    std::vector<String> classes = m_classes;
    if (activate) {
        classes.push_back(name);
    } else {
        // `it` belongs to m_classes, so its offset is carried over to the copy.
        classes.erase(classes.begin() + (it - m_classes.begin()));
    }
    // Removing the last class drops the attribute instead of leaving an empty one, which an
    // attribute selector could still see.
    if (classes.empty()) {
        RemoveAttribute("class");
    } else {
        SetAttribute("class", JoinClasses(classes));
    }
}

bool Element::IsClassSet(const String& name) const { return std::find(m_classes.begin(), m_classes.end(), name) != m_classes.end(); }

void Element::SetClassNames(const String& names) {
    if (UniqueWords(names).empty()) {
        RemoveAttribute("class");
    } else {
        // The attribute keeps the text as given, while m_classes drops repeats: after "a b a",
        // GetAttribute returns "a b a" and GetClassNames returns "a b".
        SetAttribute("class", names);
    }
}

String Element::GetClassNames() const { return JoinClasses(m_classes); }

void Element::SetPseudoClass(const String& name, bool activate) {
    // Names with a bit take part in rematching. Other names go to a separate list, and changing
    // that list marks nothing.
    if (const std::uint32_t bit = detail::PseudoClassOf(name)) {
        const std::uint32_t before = m_pseudo_classes;
        // Only the explicitly set bits change here. The bits derived from attributes are kept in
        // another member, so clearing a name here cannot undo what an attribute causes.
        m_pseudo_classes = activate ? (m_pseudo_classes | bit) : (m_pseudo_classes & ~bit);
        if (before == m_pseudo_classes) return;
        detail::MarkRematch(*this);
    } else {
        const auto it = std::find(m_named_pseudo_classes.begin(), m_named_pseudo_classes.end(), name);
        if (activate == (it != m_named_pseudo_classes.end())) return;
        if (activate) {
            m_named_pseudo_classes.push_back(name);
        } else {
            m_named_pseudo_classes.erase(it);
        }
    }
}

bool Element::IsPseudoClassSet(const String& name) const {
    // A pseudo-class counts as set when either code or an attribute turned it on.
    if (const std::uint32_t bit = detail::PseudoClassOf(name)) return ((m_pseudo_classes | m_derived_pseudo_classes) & bit) != 0;
    return std::find(m_named_pseudo_classes.begin(), m_named_pseudo_classes.end(), name) != m_named_pseudo_classes.end();
}

bool Element::IsFormControl() const {
    return m_tag == "button" || m_tag == "input" || m_tag == "select" || m_tag == "textarea" || m_tag == "option";
}

void Element::SetDerivedPseudoClasses() {
    // Starting from zero makes a removed attribute clear its bit. Presence is what counts,
    // whatever the value, and only on form controls: a div with a disabled attribute gets no bit.
    std::uint32_t derived = 0;
    if (IsFormControl()) {
        if (HasAttribute("disabled")) derived |= detail::pseudo_disabled;
        if (HasAttribute("checked")) derived |= detail::pseudo_checked;
    }
    m_derived_pseudo_classes = derived;
}

ElementDocument* Element::GetOwnerDocument() const {
    const Element* root = this;
    while (root->m_parent != nullptr) root = root->m_parent;
    // The topmost ancestor is a document only while the element is in a document's tree. For a
    // detached subtree the cast gives null, and GetContext then returns null too.
    return dynamic_cast<ElementDocument*>(const_cast<Element*>(root));
}

Context* Element::GetContext() const {
    const ElementDocument* document = GetOwnerDocument();
    return document ? document->GetContext() : nullptr;
}

Element* Element::GetChild(int index) const {
    if (index < 0 || index >= GetNumChildren()) return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

Element* Element::GetNextSibling() const {
    if (m_parent == nullptr) return nullptr;
    const auto& siblings = m_parent->m_children;
    // The last sibling has no successor, so the loop ends one short of it. Writing the test as i +
    // 1 also avoids an unsigned wrap on an empty list.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
        if (siblings[i].get() == this) return siblings[i + 1].get();
    }
    return nullptr;
}

Element* Element::GetPreviousSibling() const {
    if (m_parent == nullptr) return nullptr;
    const auto& siblings = m_parent->m_children;
    for (std::size_t i = 1; i < siblings.size(); ++i) {
        if (siblings[i].get() == this) return siblings[i - 1].get();
    }
    return nullptr;
}

// A null `adjacent` equals no child, so InsertBefore falls back to the end position.
Element* Element::AppendChild(ElementPtr child) { return InsertBefore(std::move(child), nullptr); }

Element* Element::InsertBefore(ElementPtr child, Element* adjacent) {
    // Documents can only be roots, so they are refused as children, as is a null pointer.
    if (!child || dynamic_cast<ElementDocument*>(child.get()) != nullptr) return nullptr;
    // An element cannot become its own descendant.
    for (const Element* ancestor = this; ancestor != nullptr; ancestor = ancestor->m_parent) {
        if (ancestor == child.get()) return nullptr;
    }
    // This must come before the position is looked up, since the child may already sit under this
    // same parent. Moving A before C in A, B, C first leaves B, C, where C is at 1, and gives B,
    // A, C. A position taken earlier would be 2 and put A last.
    if (Element* old_parent = child->m_parent) old_parent->RemoveChild(child.get());
    std::size_t position = m_children.size();
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == adjacent) position = i;
    }
    Element* raw = child.get();
    AttachChild(std::move(child), position);
    return raw;
}

ElementPtr Element::RemoveChild(Element* child) {
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == child) {
            // This copy keeps the child alive through DetachChild, which erases the parent's own
            // pointer.
            ElementPtr removed = m_children[i];
            DetachChild(i);
            return removed;
        }
    }
    return nullptr;
}

// The child must have no parent by now, and `position` may be at most the number of children.
void Element::AttachChild(ElementPtr child, std::size_t position) {
    child->m_parent = this;
    // Taken before the pointer is moved into the list, as `child` is empty afterwards.
    Element& attached = *child;
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    // Its matches were made in another place of a tree, if anywhere.
    detail::MarkRematch(attached);
    detail::MarkLayoutDirty(*this);
    InvalidateMarkupUpwards();
}

void Element::DetachChild(std::size_t position) {
    Element& child = *m_children[position];
    // The context is told while the child is still linked, so it can drop state such as the focus.
    // Here the child itself leaves, hence false. SetInnerRML passes true with an element that
    // stays while its children go.
    if (Context* context = GetContext()) ContextInternals::OnDetach(*context, child, false);
    child.m_parent = nullptr;
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    detail::MarkLayoutDirty(*this);
    InvalidateMarkupUpwards();
}

void Element::SetInnerRML(const String& rml) {
    // This comes before the children are released, because afterwards the context could no longer
    // trace them up to this element.
    if (Context* context = GetContext()) ContextInternals::OnDetach(*context, *this, true);
    ReleaseChildren();
    detail::LogMarkupError(detail::ParseMarkupInto(*this, rml, ElementInternals::Depth(*this)));
    detail::MarkChildrenAdded(*this);
    detail::MarkLayoutDirty(*this);
    // This clears the flag on this element as well, so the new text must be stored and marked
    // valid after it.
    InvalidateMarkupUpwards();
    m_inner_rml = rml;
    m_inner_rml_valid = true;
}

String Element::GetInnerRML() const {
    String rml;
    detail::WriteChildren(*this, rml);
    return rml;
}

Element* Element::GetElementById(const String& id) {
    // The three special names are tested before any id, so an element whose id is literally
    // "#self" cannot be found this way.
    if (id == "#self") return this;
    if (id == "#document") return GetOwnerDocument();
    if (id == "#parent") return m_parent;
    // Elements without an id hold an empty string, so an empty search would otherwise match the
    // first of them.
    if (id.empty()) return nullptr;
    // The element itself may be the answer here, whereas QuerySelector looks at descendants only.
    if (m_id == id) return this;
    Element* found = nullptr;
    VisitDescendants(*this, [&](Element& element) {
        if (element.m_id != id) return false;
        found = &element;
        return true;
    });
    return found;
}

Element* Element::QuerySelector(const String& selectors) {
    detail::SelectorList list;
    if (!ParseSelectorsOrLog(selectors, list)) return nullptr;
    Element* found = nullptr;
    VisitDescendants(*this, [&](Element& element) {
        if (!detail::MatchesAny(list, element)) return false;
        found = &element;
        return true;
    });
    return found;
}

void Element::QuerySelectorAll(ElementList& elements, const String& selectors) {
    // Cleared before parsing, so an invalid selector leaves an empty list and not the caller's old
    // contents.
    elements.clear();
    detail::SelectorList list;
    if (!ParseSelectorsOrLog(selectors, list)) return;
    VisitDescendants(*this, [&](Element& element) {
        if (detail::MatchesAny(list, element)) elements.push_back(&element);
        return false;
    });
}

Element* Element::Closest(const String& selectors) const {
    detail::SelectorList list;
    if (!ParseSelectorsOrLog(selectors, list)) return nullptr;
    // The search starts at the parent, so the element itself is not a candidate.
    for (Element* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent) {
        if (detail::MatchesAny(list, *ancestor)) return ancestor;
    }
    return nullptr;
}

bool Element::Matches(const String& selectors) const {
    detail::SelectorList list;
    return ParseSelectorsOrLog(selectors, list) && detail::MatchesAny(list, *this);
}

void Element::GetElementsByTagName(ElementList& elements, const String& tag) {
    elements.clear();
    VisitDescendants(*this, [&](Element& element) {
        if (element.m_tag == tag) elements.push_back(&element);
        return false;
    });
}

void Element::GetElementsByClassName(ElementList& elements, const String& class_name) {
    elements.clear();
    VisitDescendants(*this, [&](Element& element) {
        if (element.IsClassSet(class_name)) elements.push_back(&element);
        return false;
    });
}

bool Element::Focus(bool focus_visible) {
    Context* context = GetContext();
    // False when the element is in no context, or when the context refuses the focus, as it does
    // for a disabled button.
    return context != nullptr && ContextInternals::Focus(*context, *this, focus_visible);
}

void Element::Blur() {
    if (Context* context = GetContext()) ContextInternals::Blur(*context, *this);
}

// Sends the click event alone, with no parameters and no mouse events around it.
void Element::Click() { DispatchEvent("click", Dictionary{}); }

bool Element::SetProperty(const String& name, const String& value) { return detail::SetCodeProperty(*this, name, value); }

void Element::RemoveProperty(const String& name) { detail::RemoveCodeProperty(*this, name); }

void Element::OnRender() {}

ElementText::ElementText(const String& text) : Element("#text", true), m_text(text) {}

void ElementText::SetText(const String& text) {
    // Unchanged text returns early and so costs no new layout.
    if (text == m_text) return;
    m_text = text;
    detail::MarkLayoutDirty(*this);
    InvalidateMarkupUpwards();
}

}  // namespace Rml
