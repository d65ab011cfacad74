// The form controls: what an input holds, and a range's value, its pointer and its drawing.
#include "launcher/ui/internal/paint.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Rml {
namespace {

// A range's track shows its colour at this alpha; the thumb is opaque.
constexpr float range_track_alpha = 0.4f;

double NumberAttribute(const Element& element, const char* name, double fallback) {
    const String* text = element.GetAttribute(name);
    double value = 0.0;
    return text != nullptr && detail::ParseNumber(*text, value) ? value : fallback;
}

// Ten significant digits: a value on a step of 0.1 reads "0.3", not its binary neighbour.
String Shortest(double value) {
    if (value == 0.0) value = 0.0;  // no "-0"
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

struct RangeLimits {
    double min, max, step;
};

RangeLimits LimitsOf(const Element& element) {
    const double min = NumberAttribute(element, "min", 0.0);
    return {min, std::max(min, NumberAttribute(element, "max", 100.0)), NumberAttribute(element, "step", 1.0)};
}

void AddRect(Mesh& mesh, float x, float y, float width, float height, ColourbPremultiplied colour) {
    const int first = static_cast<int>(mesh.vertices.size());
    mesh.vertices.push_back({{x, y}, colour, {0, 0}});
    mesh.vertices.push_back({{x + width, y}, colour, {1, 0}});
    mesh.vertices.push_back({{x + width, y + height}, colour, {1, 1}});
    mesh.vertices.push_back({{x, y + height}, colour, {0, 1}});
    for (const int i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(first + i);
}

}  // namespace

String ElementFormControl::GetValue() const {
    const String* value = GetAttribute("value");
    return value != nullptr ? *value : String();
}

void ElementFormControl::SetValue(const String& value) { SetAttribute("value", value); }

void ElementFormControl::SetDisabled(bool disable) {
    if (disable) {
        SetAttribute("disabled", "");
    } else {
        RemoveAttribute("disabled");
    }
}

ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {}

ElementFormControlInput::~ElementFormControlInput() = default;

bool ElementFormControlInput::IsRange() const {
    const String* type = GetAttribute("type");
    return type != nullptr && *type == "range";
}

String ElementFormControlInput::Normalised(const String& text) const {
    const RangeLimits limits = LimitsOf(*this);
    double value = limits.min;
    if (!detail::ParseNumber(text, value)) value = limits.min;
    value = std::clamp(value, limits.min, limits.max);
    if (limits.step > 0.0) {
        value = limits.min + std::round((value - limits.min) / limits.step) * limits.step;
        // The last step that fits: a max off the step grid is not reached.
        if (value > limits.max) value -= limits.step;
        value = std::clamp(value, limits.min, limits.max);
    }
    return Shortest(value);
}

String ElementFormControlInput::GetValue() const {
    if (!IsRange()) return ElementFormControl::GetValue();
    if (m_known) return m_value;
    const String* value = GetAttribute("value");
    return Normalised(value != nullptr ? *value : String());
}

void ElementFormControlInput::SetValue(const String& value) {
    SetAttribute("value", IsRange() ? Normalised(value) : value);
}

void ElementFormControlInput::OnAttributeChange(const String& name, const String* old_value, const String*) {
    if (!IsRange() || (name != "value" && name != "min" && name != "max" && name != "step")) return;
    const String* raw = GetAttribute("value");
    const String current = Normalised(raw != nullptr ? *raw : String());
    String previous = current;  // a value never read before changes nothing anyone saw
    if (m_known) {
        previous = m_value;
    } else if (name == "value") {
        previous = Normalised(old_value != nullptr ? *old_value : String());
    }
    m_value = current;
    m_known = true;
    // The attribute shows the value as held; setting it comes back here with nothing new.
    if (raw == nullptr || *raw != current) SetAttribute("value", current);
    if (current != previous) DispatchEvent("change", Dictionary{{"value", current}});
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    if (!IsRange() || IsDisabled()) return;
    const String& type = event.GetType();
    if (type == "mousedown" && event.GetParameter("button", -1) == 0) {
        SetFromPointer(event);
    } else if (type == "mousemove" && IsPseudoClassSet("active")) {
        // Pressed here: the drag goes on wherever the pointer is.
        SetFromPointer(event);
    }
}

void ElementFormControlInput::SetFromPointer(const Event& event) {
    Vector2f point{static_cast<float>(event.GetParameter("mouse_x", 0)), static_cast<float>(event.GetParameter("mouse_y", 0))};
    Project(point);
    const Vector2f origin = GetAbsoluteOffset(BoxArea::content);
    const float width = GetBoxSize(BoxArea::content).x;
    const double fraction = width > 0.0f ? std::clamp((point.x - origin.x) / width, 0.0f, 1.0f) : 0.0;
    const RangeLimits limits = LimitsOf(*this);
    SetValue(Shortest(limits.min + fraction * (limits.max - limits.min)));
}

void ElementFormControlInput::OnRender() {
    RenderManager* manager = GetRenderManager();
    if (!IsRange() || manager == nullptr) return;
    const Vector2f origin = GetAbsoluteOffset(BoxArea::content);
    const Vector2f size = GetBoxSize(BoxArea::content);
    if (size.x <= 0.0f || size.y <= 0.0f) return;
    const RangeLimits limits = LimitsOf(*this);
    double value = limits.min;
    detail::ParseNumber(GetValue(), value);
    const float fraction = limits.max > limits.min ? static_cast<float>((value - limits.min) / (limits.max - limits.min)) : 0.0f;
    const detail::Colour colour = detail::CurrentComputed(*this).color;
    const float opacity = detail::EffectiveOpacity(*this);
    const float track_height = std::max(1.0f, std::round(size.y / 4.0f));
    const float thumb_width = std::min(size.x, std::max(4.0f, std::round(size.y / 2.0f)));
    Mesh mesh;
    AddRect(mesh, 0.0f, std::round((size.y - track_height) / 2.0f), size.x, track_height, detail::Premultiply(colour, opacity * range_track_alpha));
    AddRect(mesh, std::round(fraction * (size.x - thumb_width)), 0.0f, thumb_width, size.y, detail::Premultiply(colour, opacity));
    m_geometry = manager->MakeGeometry(std::move(mesh));
    m_geometry.Render(origin);
}

}  // namespace Rml
