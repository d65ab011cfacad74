// The context: its documents, the focus, key input with Tab navigation, and pointer input with
// the hover and the pressed element.
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/controls.h"
#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/paint.h"
#include "launcher/ui/internal/selector.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <cmath>

namespace Rml {

struct Context::Impl {
    String name;
    Vector2i dimensions;
    float dp_ratio = 1.0f;
    RenderInterface* render_interface;
    std::unique_ptr<RenderManager> render_manager;
    TextInputHandler* text_input_handler;
    std::vector<std::shared_ptr<ElementDocument>> documents;
    Element* focus = nullptr;
    Vector2i mouse_position;
    std::weak_ptr<Element> press_target;
    int press_button = -1;
    unsigned held_buttons = 0;  // one bit a button
    // The hovered and the pressed element, each followed by its ancestors.
    std::vector<std::weak_ptr<Element>> hover_chain;
    std::vector<std::weak_ptr<Element>> active_chain;
    std::weak_ptr<Element> open_select;  // an ElementFormControlSelect with its list open
    std::weak_ptr<Element> last_click;
    double last_click_time = 0.0;
    int last_styled = 0;

    /// The element a held button keeps the pointer on, or null.
    ElementPtr Captured(const Context& self) const;
    ElementPtr Hovered() const { return hover_chain.empty() ? nullptr : hover_chain.front().lock(); }
    /// Moves the hover to `element` (null for none) with its events.
    void UpdateHover(Context& self, Element* element, int key_modifiers);
    /// The focus on a press of the main button over `target`.
    void FocusOnPress(Element& target);
};

namespace {

bool IsInside(const Element* element, const Element& subtree) {
    for (; element != nullptr; element = element->GetParentNode()) {
        if (element == &subtree) return true;
    }
    return false;
}

// The document that takes key input when nothing has the focus: the last shown one.
ElementDocument* FrontDocument(const std::vector<std::shared_ptr<ElementDocument>>& documents) {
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
        for (int i = element->GetNumChildren(); i-- > 0;) stack.push_back(element->GetChild(i));
    }
}

// The elements Tab visits, in document order: tab-index auto, displayed, visible, enabled.
// The document's styles must be up to date.
void CollectTabStops(Element& root, std::vector<Element*>& out) {
    ForEachDisplayed(root, [&](Element& element, const detail::ComputedValues& values) {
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

ElementPtr Hold(Element* element) { return element ? element->weak_from_this().lock() : nullptr; }

// The pointer's position and the modifiers; with the button that changed, where one did.
Dictionary PointerParameters(Vector2i mouse_position, int button, int modifiers) {
    Dictionary parameters = KeyParameters(Input::KI_UNKNOWN, modifiers);
    parameters.Remove("key_identifier");
    if (button >= 0) parameters.Set("button", button);
    parameters.Set("mouse_x", mouse_position.x);
    parameters.Set("mouse_y", mouse_position.y);
    return parameters;
}

using Chain = std::vector<std::weak_ptr<Element>>;

// The element and its ancestors, innermost first.
Chain ChainOf(Element* element) {
    Chain chain;
    for (; element != nullptr; element = element->GetParentNode()) chain.push_back(element->weak_from_this());
    return chain;
}

bool Contains(const Chain& chain, const Element* element) {
    return std::any_of(chain.begin(), chain.end(), [&](const auto& held) { return held.lock().get() == element; });
}

// Moves a pseudo-class from the elements of one chain onto those of another.
void MovePseudoClass(const Chain& from, const Chain& to, const char* name) {
    for (const auto& held : from) {
        if (const ElementPtr element = held.lock(); element && !Contains(to, element.get())) element->SetPseudoClass(name, false);
    }
    for (const auto& held : to) {
        if (const ElementPtr element = held.lock()) element->SetPseudoClass(name, true);
    }
}

constexpr unsigned ButtonBit(int button) { return button >= 0 && button < 32 ? 1u << button : 0u; }

}  // namespace

Context::Context(String name, Vector2i dimensions, RenderInterface* render_interface, TextInputHandler* text_input_handler)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->name = std::move(name);
    m_impl->dimensions = dimensions;
    m_impl->render_interface = render_interface;
    if (render_interface != nullptr) m_impl->render_manager = std::make_unique<RenderManager>(*render_interface);
    m_impl->text_input_handler = text_input_handler;
}

Context::~Context() { UnloadAllDocuments(); }

const String& Context::GetName() const { return m_impl->name; }
void Context::SetDimensions(Vector2i dimensions) { m_impl->dimensions = dimensions; }
Vector2i Context::GetDimensions() const { return m_impl->dimensions; }
void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (ratio > 0.0f) m_impl->dp_ratio = ratio;
}
float Context::GetDensityIndependentPixelRatio() const { return m_impl->dp_ratio; }
RenderInterface* Context::GetRenderInterface() const { return m_impl->render_interface; }
RenderManager* Context::GetRenderManager() const { return m_impl->render_manager.get(); }
TextInputHandler* Context::GetTextInputHandler() const { return m_impl->text_input_handler; }

ElementDocument* Context::LoadDocument(const String& path) {
    String rml;
    if (!detail::LoadTextFile(path, rml)) {
        detail::LogMessage(Log::LT_ERROR, "Cannot read document '" + path + "'.");
        return nullptr;
    }
    return LoadDocumentFromMemory(rml, path);
}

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

void Context::UnloadDocument(ElementDocument* document) {
    auto& documents = m_impl->documents;
    const auto it = std::find_if(documents.begin(), documents.end(), [&](const auto& held) { return held.get() == document; });
    if (it == documents.end()) return;
    ContextInternals::OnDetach(*this, *document, false);
    // Kept alive here until erased: an event dispatch inside it may still hold it after that.
    const std::shared_ptr<ElementDocument> held = *it;
    documents.erase(it);
    // Its geometry goes back now: the document may be held beyond the render interface's life.
    detail::ReleasePaint(*held);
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

ElementDocument* Context::GetDocument(const String& id) const {
    for (const auto& document : m_impl->documents) {
        if (document->GetId() == id) return document.get();
    }
    return nullptr;
}

Element* Context::GetFocusElement() const { return m_impl->focus; }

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
        if (Element* hit = detail::HitTest(document, point, ignore)) return hit;
    }
    return nullptr;
}

bool Context::Render() {
    // Copied: a render hook may not change the documents, but a copy keeps them alive regardless.
    const std::vector<std::shared_ptr<ElementDocument>> documents = m_impl->documents;
    RenderManager* manager = m_impl->render_manager.get();
    if (manager != nullptr) detail::ResetRenderState(*manager);
    for (const auto& document : documents) {
        if (!document->IsShown() || !detail::EnsureLayout(*document)) continue;
        detail::PaintDocument(*document, manager);
    }
    // An open list lies over every document.
    ElementFormControlSelect* open = ContextInternals::OpenSelect(*this);
    if (manager != nullptr && open != nullptr && open->GetOwnerDocument()->IsShown()) {
        const ElementPtr held = Hold(open);
        detail::ResetRenderState(*manager);
        SelectInternals::RenderList(*open, *manager);
    }
    if (manager != nullptr) detail::ResetRenderState(*manager);
    return true;
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int key_modifiers) {
    Element* target = m_impl->focus ? m_impl->focus : FrontDocument(m_impl->documents);
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    const bool propagated = target->DispatchEvent("keydown", KeyParameters(key, key_modifiers));
    if (key != Input::KI_TAB || !propagated) return propagated;
    Element* scope = m_impl->focus ? static_cast<Element*>(m_impl->focus->GetOwnerDocument()) : FrontDocument(m_impl->documents);
    if (scope == nullptr) return true;
    detail::UpdateDocumentStyle(*scope->GetOwnerDocument(), m_impl->dimensions, m_impl->dp_ratio);
    std::vector<Element*> stops;
    CollectTabStops(*scope, stops);
    if (stops.empty()) return true;
    const auto current = std::find(stops.begin(), stops.end(), m_impl->focus);
    const std::size_t count = stops.size();
    std::size_t next = 0;
    const bool backwards = (key_modifiers & Input::KM_SHIFT) != 0;
    if (current == stops.end()) {
        next = backwards ? count - 1 : 0;
    } else {
        const std::size_t index = static_cast<std::size_t>(current - stops.begin());
        next = backwards ? (index + count - 1) % count : (index + 1) % count;
    }
    stops[next]->Focus(true);
    return false;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int key_modifiers) {
    Element* target = m_impl->focus ? m_impl->focus : FrontDocument(m_impl->documents);
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    return target->DispatchEvent("keyup", KeyParameters(key, key_modifiers));
}

bool ContextInternals::Focus(Context& context, Element& element, bool focus_visible) {
    Context::Impl& impl = *context.m_impl;
    if (element.IsText() || element.IsPseudoClassSet("disabled") || !detail::IsShownByStyle(element)) return false;
    const ElementPtr held = Hold(&element);
    if (impl.focus == &element) {
        element.SetPseudoClass("focus-visible", focus_visible);
        return true;
    }
    const ElementPtr old = Hold(impl.focus);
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

void ContextInternals::Blur(Context& context, Element& element) {
    Context::Impl& impl = *context.m_impl;
    if (impl.focus != &element) return;
    const ElementPtr held = Hold(&element);
    impl.focus = nullptr;
    element.SetPseudoClass("focus", false);
    element.SetPseudoClass("focus-visible", false);
    element.DispatchEvent("blur", Dictionary{});
}

void ContextInternals::OnDetach(Context& context, const Element& subtree, bool children_only) {
    Context::Impl& impl = *context.m_impl;
    if (impl.focus != nullptr && IsInside(impl.focus, subtree) && !(children_only && impl.focus == &subtree)) {
        impl.focus->SetPseudoClass("focus", false);
        impl.focus->SetPseudoClass("focus-visible", false);
        impl.focus = nullptr;
    }
    const auto leaving = [&](const Element* element) { return IsInside(element, subtree) && !(children_only && element == &subtree); };
    for (const auto& entry : {std::pair{&impl.hover_chain, "hover"}, std::pair{&impl.active_chain, "active"}}) {
        const char* name = entry.second;
        std::erase_if(*entry.first, [&](const std::weak_ptr<Element>& held) {
            const ElementPtr element = held.lock();
            if (element && !leaving(element.get())) return false;
            if (element) element->SetPseudoClass(name, false);
            return true;
        });
    }
    if (const ElementPtr pressed = impl.press_target.lock(); pressed && leaving(pressed.get())) impl.press_target.reset();
    if (const ElementPtr open = impl.open_select.lock(); open && leaving(open.get())) {
        impl.open_select.reset();
        static_cast<ElementFormControlSelect&>(*open).HideSelectBox();
    }
}

void ContextInternals::SetMousePosition(Context& context, Vector2i position) { context.m_impl->mouse_position = position; }

void ContextInternals::SetOpenSelect(Context& context, ElementFormControlSelect* select) {
    Context::Impl& impl = *context.m_impl;
    ElementFormControlSelect* open = OpenSelect(context);
    if (open == select) return;
    impl.open_select.reset();
    if (open != nullptr) open->HideSelectBox();
    if (select != nullptr) impl.open_select = select->weak_from_this();
}

ElementFormControlSelect* ContextInternals::OpenSelect(const Context& context) {
    auto* open = static_cast<ElementFormControlSelect*>(context.m_impl->open_select.lock().get());
    return open != nullptr && open->GetContext() == &context ? open : nullptr;
}

int ContextInternals::LastStyledCount(const Context& context) { return context.m_impl->last_styled; }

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
    if (button == impl.press_button) {
        impl.press_target.reset();
        impl.press_button = -1;
    }
    if (target == nullptr) return true;
    const ElementPtr held = Hold(target);
    const Dictionary parameters = PointerParameters(impl.mouse_position, button, key_modifiers);
    bool unused = target->DispatchEvent("mouseup", parameters);
    if (button != 0 || !pressed || pressed.get() != target) return unused;
    unused = target->DispatchEvent("click", parameters) && unused;
    const double now = detail::System().GetElapsedTime();
    if (impl.last_click.lock().get() == target && now - impl.last_click_time <= double_click_time) {
        impl.last_click.reset();
        unused = target->DispatchEvent("dblclick", parameters) && unused;
    } else {
        impl.last_click = held;
        impl.last_click_time = now;
    }
    return unused;
}

ElementPtr Context::Impl::Captured(const Context& self) const {
    if (held_buttons == 0) return nullptr;
    ElementPtr pressed = press_target.lock();
    return pressed && pressed->GetContext() == &self ? pressed : nullptr;
}

void Context::Impl::UpdateHover(Context& self, Element* element, int key_modifiers) {
    const ElementPtr old = Hovered();
    if (old.get() == element && (element != nullptr || hover_chain.empty())) return;
    const ElementPtr held = Hold(element);
    Chain chain = ChainOf(element);
    MovePseudoClass(hover_chain, chain, "hover");
    hover_chain = std::move(chain);
    const Dictionary parameters = PointerParameters(mouse_position, -1, key_modifiers);
    if (old && old->GetContext() == &self) old->DispatchEvent("mouseout", parameters);
    if (held) held->DispatchEvent("mouseover", parameters);
}

void Context::Impl::FocusOnPress(Element& target) {
    for (Element* element = &target; element != nullptr; element = element->GetParentNode()) {
        if (element->IsText() || detail::CurrentComputed(*element).tab_index != detail::TabIndex::auto_) continue;
        if (element->Focus(false)) return;
    }
    if (focus != nullptr) focus->Blur();
}

Element* Context::GetHoverElement() const { return m_impl->Hovered().get(); }

bool Context::ProcessMouseMove(int x, int y, int key_modifiers) {
    Impl& impl = *m_impl;
    impl.mouse_position = {x, y};
    const Dictionary parameters = PointerParameters(impl.mouse_position, -1, key_modifiers);
    if (const ElementPtr captured = impl.Captured(*this)) {
        captured->DispatchEvent("mousemove", parameters);
        return false;
    }
    const ElementPtr hit = Hold(GetElementAtPoint(Vector2f{static_cast<float>(x), static_cast<float>(y)}));
    impl.UpdateHover(*this, hit.get(), key_modifiers);
    if (!hit) return true;
    hit->DispatchEvent("mousemove", parameters);
    return false;
}

bool Context::ProcessMouseButtonDown(int button_index, int key_modifiers) {
    Impl& impl = *m_impl;
    ElementPtr target = impl.Captured(*this);
    if (!target) {
        target = Hold(GetElementAtPoint(Vector2f{static_cast<float>(impl.mouse_position.x), static_cast<float>(impl.mouse_position.y)}));
        impl.UpdateHover(*this, target.get(), key_modifiers);
    }
    // A press on an open list chooses there and goes nowhere else; one anywhere but on its
    // select closes it.
    if (ElementFormControlSelect* open = ContextInternals::OpenSelect(*this)) {
        const ElementPtr held_open = Hold(open);
        const Vector2f point{static_cast<float>(impl.mouse_position.x), static_cast<float>(impl.mouse_position.y)};
        const int row = SelectInternals::RowAt(*open, point);
        if (row >= 0) {
            const Element* option = open->GetOption(row);
            if (button_index == 0 && option != nullptr && !option->HasAttribute("disabled")) {
                open->SetSelection(row);
                open->HideSelectBox();
            }
            return false;
        }
        if (target.get() != open) open->HideSelectBox();
    }
    impl.held_buttons |= ButtonBit(button_index);
    if (!target) return true;
    if (button_index == 0) {
        Chain chain = ChainOf(target.get());
        MovePseudoClass(impl.active_chain, chain, "active");
        impl.active_chain = std::move(chain);
        impl.FocusOnPress(*target);
    }
    ContextInternals::PointerDown(*this, target.get(), button_index, key_modifiers);
    return false;
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifiers) {
    Impl& impl = *m_impl;
    const bool captured = impl.Captured(*this) != nullptr;
    const ElementPtr hit = Hold(GetElementAtPoint(Vector2f{static_cast<float>(impl.mouse_position.x), static_cast<float>(impl.mouse_position.y)}));
    impl.held_buttons &= ~ButtonBit(button_index);
    if (button_index == 0) {
        MovePseudoClass(impl.active_chain, {}, "active");
        impl.active_chain.clear();
    }
    ContextInternals::PointerUp(*this, hit.get(), button_index, key_modifiers);
    if (impl.held_buttons == 0) impl.UpdateHover(*this, hit.get(), key_modifiers);
    return !hit && !captured;
}

bool Context::ProcessMouseWheel(float wheel_delta, int key_modifiers) {
    Impl& impl = *m_impl;
    ElementPtr target = impl.Captured(*this);
    if (!target) target = impl.Hovered();
    if (!target || target->GetContext() != this) return true;
    Dictionary parameters = PointerParameters(impl.mouse_position, -1, key_modifiers);
    parameters.Set("wheel_delta_x", 0.0f);
    parameters.Set("wheel_delta_y", wheel_delta);
    if (!target->DispatchEvent("mousescroll", parameters) || !std::isfinite(wheel_delta) || wheel_delta == 0.0f) return false;
    for (Element* element = target.get(); element != nullptr; element = element->GetParentNode()) {
        if (element->IsText()) continue;
        const detail::Overflow overflow = detail::CurrentComputed(*element).overflow_y;
        if (overflow != detail::Overflow::auto_ && overflow != detail::Overflow::scroll) continue;
        const float top = element->GetScrollTop();
        const float room = element->GetScrollHeight() - element->GetClientHeight();
        if (wheel_delta > 0.0f ? top < room : top > 0.0f) {
            element->SetScrollTop(top + wheel_delta * wheel_scroll_lines * element->GetLineHeight());
            break;
        }
    }
    return false;
}

bool Context::ProcessTextInput(Character character) {
    String text;
    detail::AppendUtf8(text, static_cast<std::uint32_t>(character));
    return ProcessTextInput(text);
}

bool Context::ProcessTextInput(const String& text) {
    const ElementPtr focus = Hold(m_impl->focus);
    if (!focus) return true;
    // A field holds valid UTF-8 only: what is not becomes U+FFFD.
    String valid;
    for (std::size_t i = 0; i < text.size();) detail::AppendUtf8(valid, detail::DecodeUtf8(text, i));
    focus->DispatchEvent("textinput", Dictionary{{"text", valid}});
    const auto* field = dynamic_cast<const ElementFormControlInput*>(focus.get());
    return field == nullptr || !field->IsTextField();
}

bool Context::ProcessMouseLeave() {
    if (m_impl->Captured(*this)) return false;
    m_impl->UpdateHover(*this, nullptr, 0);
    return true;
}

ElementDocument::ElementDocument(Context* context, String source_url)
    : Element("body"), m_context(context), m_source_url(std::move(source_url)) {}

ElementDocument::~ElementDocument() = default;

void ElementDocument::Show() { m_shown = true; }

void ElementDocument::Hide() {
    m_shown = false;
    if (m_context != nullptr) ContextInternals::OnDetach(*m_context, *this, false);
}

void ElementDocument::Close() {
    if (m_context != nullptr) m_context->UnloadDocument(this);
}

ElementPtr ElementDocument::CreateElement(const String& tag) { return Factory::InstanceElement(tag); }

ElementPtr ElementDocument::CreateTextNode(const String& text) { return std::make_shared<ElementText>(text); }

}  // namespace Rml
