// Events and their dispatch through the capture, target and bubble phases.
#include "launcher/ui/ui.h"

#include <algorithm>

namespace Rml {
namespace {

// Events that reach only their target, as focus changes do on the web.
bool Bubbles(const String& type) {
    // Only the bubble phase depends on this. Ancestors registered for the capture phase still
    // receive these types, and any type not named here bubbles.
    return type != "focus" && type != "blur" && type != "load" && type != "unload" && type != "show" && type != "hide";
}

}  // namespace

EventListener::~EventListener() = default;
void EventListener::OnAttach(Element*) {}
void EventListener::OnDetach(Element*) {}

Event::Event(Element* target, String type, Dictionary parameters, bool interruptible)
    : m_target(target), m_type(std::move(type)), m_parameters(std::move(parameters)), m_interruptible(interruptible) {}

template <typename T>
T Event::GetParameter(const String& name, const T& default_value) const {
    const Variant* value = m_parameters.Get(name);
    return value ? value->Get<T>(default_value) : default_value;
}
template bool Event::GetParameter<bool>(const String&, const bool&) const;
template int Event::GetParameter<int>(const String&, const int&) const;
template float Event::GetParameter<float>(const String&, const float&) const;
template double Event::GetParameter<double>(const String&, const double&) const;
template String Event::GetParameter<String>(const String&, const String&) const;

void Event::StopPropagation() {
    // An event that is not interruptible ignores both stop calls without notice.
    if (m_interruptible) m_propagating = false;
}

void Event::StopImmediatePropagation() {
    if (!m_interruptible) return;
    // The first flag ends the walk to further elements, and the second also drops the remaining
    // listeners of the current one.
    m_propagating = false;
    m_immediate = false;
}

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    if (listener == nullptr) return;
    for (const ListenerEntry& entry : m_listeners) {
        // Listener, phase and type together identify a registration. Adding it again is ignored
        // and OnAttach is not called.
        if (entry.listener == listener && entry.capture == in_capture_phase && entry.event == event) return;
    }
    m_listeners.push_back({event, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->listener == listener && it->capture == in_capture_phase && it->event == event) {
            // The entry is gone before the listener is told, so OnDetach may change the list. The
            // loop must end here because `it` is no longer valid.
            m_listeners.erase(it);
            listener->OnDetach(this);
            return;
        }
    }
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
    Event event(this, type, parameters, true);
    // The path is fixed when the dispatch starts and its elements are held, so handlers may
    // rebuild the tree (and drop these very elements) while the event travels.
    std::vector<Element*> path;
    std::vector<ElementPtr> held;
    for (Element* element = this; element != nullptr; element = element->m_parent) {
        path.push_back(element);
        // An element that no shared pointer owns yields nothing to hold. It is still on the path,
        // and its owner must keep it alive.
        if (ElementPtr strong = element->weak_from_this().lock()) held.push_back(std::move(strong));
    }

    const auto invoke = [&event](Element* element, bool capture) {
        event.m_current = element;
        // The matching listeners are copied first, so one added during the run waits for the next
        // event and changes to the list cannot upset the loop.
        std::vector<EventListener*> listeners;
        for (const ListenerEntry& entry : element->m_listeners) {
            if (entry.capture == capture && entry.event == event.m_type) listeners.push_back(entry.listener);
        }
        for (EventListener* listener : listeners) {
            if (!event.m_immediate) return;
            // A listener removed by an earlier one gets nothing more.
            const bool registered = std::any_of(element->m_listeners.begin(), element->m_listeners.end(), [&](const ListenerEntry& entry) {
                return entry.listener == listener && entry.capture == capture && entry.event == event.m_type;
            });
            if (registered) listener->ProcessEvent(event);
        }
    };

    event.m_phase = EventPhase::capture;
    // The target is at index 0 and the root is last. With four elements, i runs 3, 2, 1, from the
    // root down to the target's parent.
    for (std::size_t i = path.size(); i-- > 1 && event.m_propagating;) invoke(path[i], true);
    if (event.m_propagating) {
        event.m_phase = EventPhase::target;
        invoke(this, true);
        // This tests the immediate flag, not propagation: after a plain StopPropagation in a
        // capture listener on the target, the target's other listeners still run.
        if (event.m_immediate) invoke(this, false);
    }
    if (Bubbles(type)) {
        event.m_phase = EventPhase::bubble;
        for (std::size_t i = 1; i < path.size() && event.m_propagating; ++i) invoke(path[i], false);
    }
    event.m_current = nullptr;
    // False tells the caller that some listener stopped the event.
    return event.m_propagating;
}

}  // namespace Rml
