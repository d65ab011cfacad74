// The context: its documents, the focus, key input with Tab navigation, and clicks.
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/selector.h"
#include "launcher/ui/internal/style.h"

#include <algorithm>

namespace Rml {

// Holds the documents of a context in load order and turns keys and pointer presses into events on
// their elements. Update styles and lays out the documents, then Render draws the shown ones from
// first to last, while hit tests search them from last to first. Keys go to the focused element,
// or to the last shown document when there is none. Focus, blur and detaching share one raw focus
// pointer, so a subtree must pass through OnDetach before its elements go away. Event dispatch may
// run handlers that change the tree, so targets are held by a shared pointer across it.
struct Context::Impl {
    String name;
    Vector2i dimensions;
    float dp_ratio = 1.0f;
    RenderInterface* render_interface;
    TextInputHandler* text_input_handler;
    std::vector<std::shared_ptr<ElementDocument>> documents;
    // Not owned and not checked for expiry: OnDetach has to clear it before the element can be
    // destroyed.
    Element* focus = nullptr;
    Vector2i mouse_position;
    // Weak, because the pressed element may be destroyed before the button comes up; the release
    // then finds nothing and makes no click.
    std::weak_ptr<Element> press_target;
    // -1 means that no press is waiting for its release.
    int press_button = -1;
    std::weak_ptr<Element> last_click;
    double last_click_time = 0.0;
    int last_styled = 0;
};

namespace {

// Climbs from the element to the root. The subtree's own root counts as inside, and a null element
// is inside nothing.
bool IsInside(const Element* element, const Element& subtree) {
    for (; element != nullptr; element = element->GetParentNode()) {
        if (element == &subtree) return true;
    }
    return false;
}

// The document that takes key input when nothing has the focus: the last shown one.
ElementDocument* FrontDocument(const std::vector<std::shared_ptr<ElementDocument>>& documents) {
    // The list is in load order, not in the order of Show calls: with A loaded before B and both
    // shown, B is taken even if A was shown later.
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        if ((*it)->IsShown()) return it->get();
    }
    return nullptr;
}

// Visits the displayed elements of a tree in document order, as last styled: an element with
// display none and its subtree are left out.
template <typename Visit>
void ForEachDisplayed(Element& root, Visit&& visit) {
    std::vector<Element*> stack{&root};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        if (element->IsText()) continue;
        const detail::ComputedValues& values = detail::CurrentComputed(*element);
        if (values.display == detail::Display::none) continue;
        visit(*element, values);
        // Children go on the stack last to first, so that the first is popped next: a, b, c are
        // pushed as c, b, a and visited as a, b, c, each with its whole subtree before the next.
        for (int i = element->GetNumChildren(); i-- > 0;) stack.push_back(element->GetChild(i));
    }
}

// The elements Tab visits, in document order: tab-index auto, displayed, visible, enabled.
// The document's styles must be up to date.
void CollectTabStops(Element& root, std::vector<Element*>& out) {
    ForEachDisplayed(root, [&](Element& element, const detail::ComputedValues& values) {
        // A hidden element is left out here but its children are still visited, so a visible child
        // of a hidden parent remains a tab stop.
        if (values.tab_index == detail::TabIndex::auto_ && values.visibility == detail::Visibility::visible &&
            !element.IsPseudoClassSet("disabled")) {
            out.push_back(&element);
        }
    });
}

Dictionary KeyParameters(Input::KeyIdentifier key, int modifiers) {
    return Dictionary{{"key_identifier", static_cast<int>(key)},
                      {"ctrl_key", (modifiers & Input::KM_CTRL) != 0},
                      {"shift_key", (modifiers & Input::KM_SHIFT) != 0},
                      {"alt_key", (modifiers & Input::KM_ALT) != 0},
                      {"meta_key", (modifiers & Input::KM_META) != 0},
                      {"caps_lock_key", (modifiers & Input::KM_CAPSLOCK) != 0},
                      {"num_lock_key", (modifiers & Input::KM_NUMLOCK) != 0},
                      {"scroll_lock_key", (modifiers & Input::KM_SCROLLLOCK) != 0}};
}

// Gives shared ownership for the length of a dispatch, so that a handler removing the element does
// not destroy it under the caller. Null in gives null out, and so does an element that no shared
// pointer owns.
ElementPtr Hold(Element* element) { return element ? element->weak_from_this().lock() : nullptr; }

}  // namespace

Context::Context(String name, Vector2i dimensions, RenderInterface* render_interface, TextInputHandler* text_input_handler)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->name = std::move(name);
    m_impl->dimensions = dimensions;
    m_impl->render_interface = render_interface;
    m_impl->text_input_handler = text_input_handler;
}

// Unloading here, while m_impl still exists, lets OnDetach reach the focus and clears the back
// pointer of documents that someone else still holds.
Context::~Context() { UnloadAllDocuments(); }

const String& Context::GetName() const { return m_impl->name; }
void Context::SetDimensions(Vector2i dimensions) { m_impl->dimensions = dimensions; }
Vector2i Context::GetDimensions() const { return m_impl->dimensions; }
void Context::SetDensityIndependentPixelRatio(float ratio) {
    // Zero, negative and NaN ratios fail this test and leave the former ratio in place.
    if (ratio > 0.0f) m_impl->dp_ratio = ratio;
}
float Context::GetDensityIndependentPixelRatio() const { return m_impl->dp_ratio; }
RenderInterface* Context::GetRenderInterface() const { return m_impl->render_interface; }
TextInputHandler* Context::GetTextInputHandler() const { return m_impl->text_input_handler; }

ElementDocument* Context::LoadDocument(const String& path) {
    String rml;
    if (!detail::LoadTextFile(path, rml)) {
        detail::LogMessage(Log::LT_ERROR, "Cannot read document '" + path + "'.");
        return nullptr;
    }
    return LoadDocumentFromMemory(rml, path);
}

// A markup error is logged but does not stop the load: the document is built from what was parsed.
// The context owns the result, and the returned pointer lasts until the document is unloaded
// unless a shared pointer is held elsewhere.
ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    detail::ParsedDocument parsed = detail::ParseDocument(rml);
    detail::LogMarkupError(parsed.error);
    auto document = std::make_shared<ElementDocument>(this, source_url);
    document->m_title = std::move(parsed.title);
    document->m_document_style = std::make_unique<detail::DocumentStyle>();
    document->m_document_style->sheets = detail::BuildDocumentStyle(parsed.sheets, source_url);
    for (const auto& [name, value] : parsed.body_attributes) document->SetAttribute(name, value);
    for (ElementPtr& child : parsed.body_children) ElementInternals::AppendParsed(*document, std::move(child));
    m_impl->documents.push_back(document);
    return document.get();
}

// The pointer is only compared with the held ones before it is used, so null or a document
// unloaded earlier does nothing. The focus is dropped first, while the document is still in the
// list, and without a blur event.
void Context::UnloadDocument(ElementDocument* document) {
    auto& documents = m_impl->documents;
    const auto it = std::find_if(documents.begin(), documents.end(), [&](const auto& held) { return held.get() == document; });
    if (it == documents.end()) return;
    ContextInternals::OnDetach(*this, *document, false);
    // Kept alive here until erased: an event dispatch inside it may still hold it after that.
    const std::shared_ptr<ElementDocument> held = *it;
    documents.erase(it);
    // With no context, a later Hide or Close on a document still held elsewhere does not reach
    // back into this one.
    held->m_context = nullptr;
    held->m_shown = false;
}

void Context::UnloadAllDocuments() {
    while (!m_impl->documents.empty()) UnloadDocument(m_impl->documents.back().get());
}

int Context::GetNumDocuments() const { return static_cast<int>(m_impl->documents.size()); }

ElementDocument* Context::GetDocument(int index) const {
    if (index < 0 || index >= GetNumDocuments()) return nullptr;
    return m_impl->documents[static_cast<std::size_t>(index)].get();
}

// With duplicate ids the document loaded first wins; null when none matches.
ElementDocument* Context::GetDocument(const String& id) const {
    for (const auto& document : m_impl->documents) {
        if (document->GetId() == id) return document.get();
    }
    return nullptr;
}

Element* Context::GetFocusElement() const { return m_impl->focus; }

// Goes through hidden documents too. Styles come before layout for each document, and the counts
// add up to what LastStyledCount reports until the next call.
bool Context::Update() {
    m_impl->last_styled = 0;
    for (const auto& document : m_impl->documents) {
        m_impl->last_styled += detail::UpdateDocumentStyle(*document, m_impl->dimensions, m_impl->dp_ratio);
        detail::EnsureLayout(*document);
    }
    return true;
}

Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) {
    // Later documents lie above earlier ones.
    for (auto it = m_impl->documents.rbegin(); it != m_impl->documents.rend(); ++it) {
        ElementDocument& document = **it;
        if (!document.IsShown() || !detail::EnsureLayout(document)) continue;
        // A shown document that is not hit at this point lets the search go on to the one below
        // it.
        if (Element* hit = detail::HitTest(document, point, ignore)) return hit;
    }
    return nullptr;
}

bool Context::Render() {
    // Copied: a render hook may not change the documents, but a copy keeps them alive regardless.
    const std::vector<std::shared_ptr<ElementDocument>> documents = m_impl->documents;
    for (const auto& document : documents) {
        if (!document->IsShown()) continue;
        ForEachDisplayed(*document, [](Element& element, const detail::ComputedValues& values) {
            // Visibility is tested per element, so a visible child inside a hidden parent is still
            // drawn. Parents are visited before their children, which puts the children on top.
            if (values.visibility == detail::Visibility::visible) element.OnRender();
        });
    }
    return true;
}

// Returns true when the key was left unused. Tab moves the focus only if no handler stopped the
// keydown, and then counts as used.
bool Context::ProcessKeyDown(Input::KeyIdentifier key, int key_modifiers) {
    Element* target = m_impl->focus ? m_impl->focus : FrontDocument(m_impl->documents);
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    const bool propagated = target->DispatchEvent("keydown", KeyParameters(key, key_modifiers));
    if (key != Input::KI_TAB || !propagated) return propagated;
    // Worked out again rather than taken from the target, since a keydown handler may have moved
    // the focus or unloaded the document.
    Element* scope = m_impl->focus ? static_cast<Element*>(m_impl->focus->GetOwnerDocument()) : FrontDocument(m_impl->documents);
    if (scope == nullptr) return true;
    // The handler may also have changed classes or attributes, and CollectTabStops reads computed
    // styles, so they are brought up to date first.
    detail::UpdateDocumentStyle(*scope->GetOwnerDocument(), m_impl->dimensions, m_impl->dp_ratio);
    std::vector<Element*> stops;
    CollectTabStops(*scope, stops);
    if (stops.empty()) return true;
    const auto current = std::find(stops.begin(), stops.end(), m_impl->focus);
    const std::size_t count = stops.size();
    std::size_t next = 0;
    const bool backwards = (key_modifiers & Input::KM_SHIFT) != 0;
    // With no focus, or with the focus on an element that is no tab stop, Tab starts at the first
    // stop and Shift+Tab at the last.
    if (current == stops.end()) {
        next = backwards ? count - 1 : 0;
    } else {
        const std::size_t index = static_cast<std::size_t>(current - stops.begin());
        // Wraps at both ends. Adding count - 1 avoids going below zero in an unsigned type: with 3
        // stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (index + count - 1) % count : (index + 1) % count;
    }
    stops[next]->Focus(true);
    return false;
}

// The target is looked up at the release, so after Tab has moved the focus its keyup goes to the
// newly focused element.
bool Context::ProcessKeyUp(Input::KeyIdentifier key, int key_modifiers) {
    Element* target = m_impl->focus ? m_impl->focus : FrontDocument(m_impl->documents);
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    return target->DispatchEvent("keyup", KeyParameters(key, key_modifiers));
}

// Refuses text nodes, disabled elements and elements not shown by their style. True means that the
// focus was given, though a focus handler may have moved it on since.
bool ContextInternals::Focus(Context& context, Element& element, bool focus_visible) {
    Context::Impl& impl = *context.m_impl;
    if (element.IsText() || element.IsPseudoClassSet("disabled") || !detail::IsShownByStyle(element)) return false;
    const ElementPtr held = Hold(&element);
    // Focusing the focused element again sends no events; only the focus-visible state follows the
    // new request.
    if (impl.focus == &element) {
        element.SetPseudoClass("focus-visible", focus_visible);
        return true;
    }
    const ElementPtr old = Hold(impl.focus);
    // Set before the blur event, so that its handlers already see the new focus and a further
    // change made by them can be noticed below.
    impl.focus = &element;
    if (old) {
        old->SetPseudoClass("focus", false);
        old->SetPseudoClass("focus-visible", false);
        old->DispatchEvent("blur", Dictionary{});
    }
    // A blur handler may have moved the focus on; then that choice stands.
    if (impl.focus != &element) return false;
    element.SetPseudoClass("focus", true);
    element.SetPseudoClass("focus-visible", focus_visible);
    element.DispatchEvent("focus", Dictionary{});
    return true;
}

// Does nothing unless the element has the focus. The pointer is cleared before the event, so a
// blur handler may give the focus elsewhere without having it overwritten here.
void ContextInternals::Blur(Context& context, Element& element) {
    Context::Impl& impl = *context.m_impl;
    if (impl.focus != &element) return;
    const ElementPtr held = Hold(&element);
    impl.focus = nullptr;
    element.SetPseudoClass("focus", false);
    element.SetPseudoClass("focus-visible", false);
    element.DispatchEvent("blur", Dictionary{});
}

// Drops a focus that lies inside the subtree, without sending blur. With children_only the
// subtree's root stays, so a focus on the root itself is kept while one on a descendant is
// cleared.
void ContextInternals::OnDetach(Context& context, const Element& subtree, bool children_only) {
    Context::Impl& impl = *context.m_impl;
    if (impl.focus != nullptr && IsInside(impl.focus, subtree) && !(children_only && impl.focus == &subtree)) {
        impl.focus->SetPseudoClass("focus", false);
        impl.focus->SetPseudoClass("focus-visible", false);
        impl.focus = nullptr;
    }
}

void ContextInternals::SetMousePosition(Context& context, Vector2i position) { context.m_impl->mouse_position = position; }

int ContextInternals::LastStyledCount(const Context& context) { return context.m_impl->last_styled; }

namespace {

// Borrows the modifier flags from KeyParameters and takes out the key, which a pointer event does
// not have.
Dictionary PointerParameters(Vector2i mouse_position, int button, int modifiers) {
    Dictionary parameters = KeyParameters(Input::KI_UNKNOWN, modifiers);
    parameters.Remove("key_identifier");
    parameters.Set("button", button);
    parameters.Set("mouse_x", mouse_position.x);
    parameters.Set("mouse_y", mouse_position.y);
    return parameters;
}

}  // namespace

// The press is recorded before the dispatch, for PointerUp to compare with. A null target reports
// the press as unused.
bool ContextInternals::PointerDown(Context& context, Element* target, int button, int key_modifiers) {
    Context::Impl& impl = *context.m_impl;
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    impl.press_target = held;
    impl.press_button = button;
    return target->DispatchEvent("mousedown", PointerParameters(impl.mouse_position, button, key_modifiers));
}

bool ContextInternals::PointerUp(Context& context, Element* target, int button, int key_modifiers) {
    Context::Impl& impl = *context.m_impl;
    const ElementPtr pressed = button == impl.press_button ? impl.press_target.lock() : nullptr;
    // The press is used up even when the release lands elsewhere or on nothing; releasing another
    // button than the recorded one leaves it waiting.
    if (button == impl.press_button) {
        impl.press_target.reset();
        impl.press_button = -1;
    }
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    const Dictionary parameters = PointerParameters(impl.mouse_position, button, key_modifiers);
    bool unused = target->DispatchEvent("mouseup", parameters);
    // A click needs the left button, and the release on the very element that was pressed and
    // still exists.
    if (button != 0 || !pressed || pressed.get() != target) return unused;
    // The dispatch stands before && so that it runs even when mouseup was already used.
    unused = target->DispatchEvent("click", parameters) && unused;
    const double now = detail::System().GetElapsedTime();
    // Locking the weak pointer gives null for a destroyed element, so a new element at the same
    // address cannot pass for the one clicked before.
    if (impl.last_click.lock().get() == target && now - impl.last_click_time <= double_click_time) {
        // Forgetting the click makes a quick third one start a new pair: three fast clicks give
        // click, click with dblclick, click.
        impl.last_click.reset();
        unused = target->DispatchEvent("dblclick", parameters) && unused;
    } else {
        impl.last_click = held;
        impl.last_click_time = now;
    }
    return unused;
}

ElementDocument::ElementDocument(Context* context, String source_url)
    : Element("body"), m_context(context), m_source_url(std::move(source_url)) {}

ElementDocument::~ElementDocument() = default;

void ElementDocument::Show() { m_shown = true; }

// The document stays loaded and in its place in the order; just its focus is given up, without a
// blur event.
void ElementDocument::Hide() {
    m_shown = false;
    if (m_context != nullptr) ContextInternals::OnDetach(*m_context, *this, false);
}

// The context may have held the last reference, so the document can be gone when this returns:
// touch no member after the call. Once unloaded, closing again does nothing.
void ElementDocument::Close() {
    if (m_context != nullptr) m_context->UnloadDocument(this);
}

ElementPtr ElementDocument::CreateElement(const String& tag) { return Factory::InstanceElement(tag); }

ElementPtr ElementDocument::CreateTextNode(const String& text) { return std::make_shared<ElementText>(text); }

}  // namespace Rml
