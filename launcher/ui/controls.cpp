// The form controls: what an input holds; a range's value, its pointer and its drawing; a text
// field's editing, its input-method context and its drawing.
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/controls.h"
#include "launcher/ui/internal/font.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/paint.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace Rml {
namespace {

// A range's track shows its colour at this alpha; the thumb is opaque.
constexpr float range_track_alpha = 0.4f;

// A missing attribute and one that does not parse as a number both give the fallback.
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

// The maximum is raised to the minimum if it lies below: min 10 with max 5 gives 10 to 10.
// std::clamp in Normalised needs its bounds in this order.
RangeLimits LimitsOf(const Element& element) {
    const double min = NumberAttribute(element, "min", 0.0);
    return {min, std::max(min, NumberAttribute(element, "max", 100.0)), NumberAttribute(element, "step", 1.0)};
}

// Indices continue from the vertices already in the mesh, so several rectangles can share one: the
// second uses 4, 5, 6 and 4, 6, 7.
void AddRect(Mesh& mesh, float x, float y, float width, float height, ColourbPremultiplied colour) {
    const int first = static_cast<int>(mesh.vertices.size());
    mesh.vertices.push_back({{x, y}, colour, {0, 0}});
    mesh.vertices.push_back({{x + width, y}, colour, {1, 0}});
    mesh.vertices.push_back({{x + width, y + height}, colour, {1, 1}});
    mesh.vertices.push_back({{x, y + height}, colour, {0, 1}});
    for (const int i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(first + i);
}

// A text field's selection shows its colour at this alpha.
constexpr float selection_alpha = 0.3f;

// DecodeUtf8 moves i past each character, which is why the loop has no step of its own. Positions
// in the result count code points: "é" in its single-code-point form takes two bytes but one
// position.
std::u32string Decode(std::string_view utf8) {
    std::u32string text;
    for (std::size_t i = 0; i < utf8.size();) text.push_back(static_cast<char32_t>(detail::DecodeUtf8(utf8, i)));
    return text;
}

String Encode(std::u32string_view text) {
    String utf8;
    for (const char32_t c : text) detail::AppendUtf8(utf8, c);
    return utf8;
}

// The context's own handler goes first, then the global one. The result may still be null, so
// callers test it.
TextInputHandler* HandlerOf(const Element& element) {
    const Context* context = element.GetContext();
    TextInputHandler* handler = context != nullptr ? context->GetTextInputHandler() : nullptr;
    return handler != nullptr ? handler : GetTextInputHandler();
}

// Draws a mesh at `origin` under the current clipping and transform; the geometry is kept
// until the next frame's drawing.
void DrawMesh(RenderManager& manager, Mesh&& mesh, Vector2f origin, TextureHandle texture, std::vector<Geometry>& kept) {
    Geometry geometry = manager.MakeGeometry(std::move(mesh));
    // A mesh that yields no geometry is neither drawn nor kept.
    if (!geometry) return;
    manager.GetRenderInterface().RenderGeometry(RenderManagerInternals::Handle(geometry), origin, texture);
    kept.push_back(std::move(geometry));
}

const detail::FontFace* FaceOf(const detail::ComputedValues& v) { return detail::MatchFontFace(v.font_family, v.font_weight, v.font_style); }

// Where the baseline of a line of the element's text lies below the line's top.
float BaselineOf(const detail::FontFace& face, const detail::ComputedValues& v) {
    const detail::FontMetrics metrics = detail::MetricsOf(face, v.font_size);
    // Centres the text's height in the line and then goes down by the ascent: line height 20,
    // ascent 12 and descent 4 give (20 - 16) / 2 + 12 = 14. Rounding puts the baseline on a whole
    // pixel.
    return std::round((v.LineHeightPx() - (metrics.ascent + metrics.descent)) / 2.0f + metrics.ascent);
}

// A line of text with its pen starting at `pen` (on the baseline), relative to `origin`.
void DrawText(RenderManager& manager, const detail::FontFace& face, float size, const String& utf8, Vector2f origin, Vector2f pen,
              ColourbPremultiplied colour, std::vector<Geometry>& kept) {
    std::vector<detail::ShapedGlyph> glyphs;
    detail::ShapeText(face, size, utf8, &glyphs);
    std::vector<detail::TextMesh> meshes;
    detail::AppendTextQuads(face, size, glyphs, pen, colour, meshes);
    // The glyphs arrive as one mesh per atlas page, since a draw call takes one texture. A page
    // without a texture is passed over and the others are still drawn.
    for (detail::TextMesh& text : meshes) {
        const TextureHandle texture = detail::AtlasPageTexture(text.page, manager.GetRenderInterface());
        if (texture != 0) DrawMesh(manager, Mesh{std::move(text.vertices), std::move(text.indices)}, origin, texture, kept);
    }
}

}  // namespace

/// The text of a field in code points, with its caret, the other end of its selection and the
/// range its input method is composing; the input method edits it through its context.
struct ElementFormControlInput::TextField final : TextInputContext {
    explicit TextField(ElementFormControlInput& owner_) : owner(owner_) {}
    ~TextField() override {
        // A handler that was activated knows this context by its address, so it has to hear of the
        // end; with no active handler there is nobody to tell.
        if (TextInputHandler* handler = active) handler->OnDestroy(this);
    }

    ElementFormControlInput& owner;
    std::u32string text;
    // Both are code point positions from 0 to Size(). The anchor stays put while a selection
    // grows, and equal values mean that nothing is selected.
    int caret = 0, anchor = 0;
    // Equal ends mean that nothing is being composed.
    int composition_start = 0, composition_end = 0;
    bool synced = false;    // text holds the value attribute
    bool writing = false;   // the field is setting its own value attribute
    // The handler told of the focus, kept so that blur and destruction reach that same one even if
    // HandlerOf would now choose another. Null while the field is not active.
    TextInputHandler* active = nullptr;
    float scroll = 0.0f;    // how far the text is moved left to keep the caret in view
    std::optional<Vector2f> keyboard;  // where the system's keyboard was last told the caret is
    std::vector<Geometry> geometry;

    int Size() const { return static_cast<int>(text.size()); }
    int Clamp(int position) const { return std::clamp(position, 0, Size()); }
    int Start() const { return std::min(caret, anchor); }
    int End() const { return std::max(caret, anchor); }

    // Replaces [start, end) with the characters a line can hold, the caret after them.
    void Replace(int start, int end, std::u32string_view inserted) {
        start = Clamp(start);
        end = std::max(start, Clamp(end));
        std::u32string kept;
        for (const char32_t c : inserted) {
            // Control characters, line breaks and tabs among them, are dropped: pasting "a", a
            // newline and "b" inserts "ab".
            if (c >= 32 && c != 127) kept.push_back(c);
        }
        text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), kept);
        caret = anchor = start + static_cast<int>(kept.size());
        // The old range counted positions in the text before the edit, so it cannot be kept.
        composition_start = composition_end = 0;
        Changed();
    }
    void ReplaceSelection(std::u32string_view inserted) { Replace(Start(), End(), inserted); }

    // The value attribute follows the text, and "change" tells of it.
    void Changed() {
        const String value = Encode(text);
        // Without this flag OnAttributeChange would take the field's own write for one by code,
        // and the next Field() would read the text back and throw the caret to the end. It is
        // lowered before the event, so a value set by a change handler is read again.
        writing = true;
        owner.SetAttribute("value", value);
        writing = false;
        owner.DispatchEvent("change", Dictionary{{"value", value}});
    }

    void GetSelectionRange(int& start, int& end) const override {
        start = Start();
        end = End();
    }
    // The end becomes the caret and the start the anchor. Each is clamped on its own and they may
    // come in either order; Start() and End() sort them.
    void SetSelectionRange(int start, int end) override {
        anchor = Clamp(start);
        caret = Clamp(end);
    }
    void SetCursorPosition(int position) override { caret = anchor = Clamp(position); }
    void SetText(const String& utf8, int start, int end) override { Replace(start, end, Decode(utf8)); }
    // Marks the range for the underline and for the commit; the text stays as it is and no change
    // event is sent.
    void SetCompositionRange(int start, int end) override {
        composition_start = Clamp(start);
        composition_end = std::max(composition_start, Clamp(end));
    }
    // The final text takes the place of the composed range, or of the selection when nothing is
    // being composed.
    void CommitComposition(const String& utf8) override {
        const bool composing = composition_end > composition_start;
        Replace(composing ? composition_start : Start(), composing ? composition_end : End(), Decode(utf8));
    }
};

String ElementFormControl::GetValue() const {
    const String* value = GetAttribute("value");
    return value != nullptr ? *value : String();
}

void ElementFormControl::SetValue(const String& value) { SetAttribute("value", value); }

// The presence of the attribute is what disables, whatever its value, so enabling has to remove
// it.
void ElementFormControl::SetDisabled(bool disable) {
    if (disable) {
        SetAttribute("disabled", "");
    } else {
        RemoveAttribute("disabled");
    }
}

ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {}

// A text field's editing and drawing, beside the class whose state it works on.
struct TextFieldInternals {
    using TextField = ElementFormControlInput::TextField;
    static void Handle(ElementFormControlInput& input, TextField& field, Event& event);
    static void Render(ElementFormControlInput& input, TextField& field, RenderManager& manager);
    static int CaretAt(ElementFormControlInput& input, const TextField& field, const Event& event);
    static void PlaceKeyboard(ElementFormControlInput& input, TextField& field);
    // Width of the first count code points, measured from the start on each call. Without a font
    // face it is 0, which puts all caret positions at the same place.
    static float Advance(const detail::FontFace* face, const detail::ComputedValues& v, const TextField& field, int count) {
        return face != nullptr ? detail::TextWidth(*face, v.font_size, Encode(std::u32string_view(field.text).substr(0, static_cast<std::size_t>(count)))) : 0.0f;
    }
};

// Defined here, after TextField, because destroying the held field needs its complete type.
ElementFormControlInput::~ElementFormControlInput() = default;

// The type must be given and be exactly "text"; an input without a type is no text field.
bool ElementFormControlInput::IsTextField() const {
    const String* type = GetAttribute("type");
    return type != nullptr && *type == "text";
}

// Creates the editing state on first use, even from const getters, which is why the owner is
// stored through a const_cast. Callers check IsTextField first.
ElementFormControlInput::TextField& ElementFormControlInput::Field() const {
    if (!m_field) m_field = std::make_unique<TextField>(const_cast<ElementFormControlInput&>(*this));
    TextField& field = *m_field;
    // After code has set the value, the text is read from the attribute again and the caret goes
    // to its end with nothing selected.
    if (!field.synced) {
        const String* value = GetAttribute("value");
        field.text = Decode(value != nullptr ? *value : String());
        field.caret = field.anchor = field.Size();
        field.synced = true;
    }
    return field;
}

int ElementFormControlInput::GetCaret() const { return IsTextField() ? Field().caret : 0; }

void ElementFormControlInput::GetSelection(int& start, int& end) const {
    start = end = 0;
    if (IsTextField()) Field().GetSelectionRange(start, end);
}

bool ElementFormControlInput::IsRange() const {
    const String* type = GetAttribute("type");
    return type != nullptr && *type == "range";
}

// Brings text to a value the range can hold: text that is no number becomes the minimum, then the
// value is clamped and snapped. Steps count from the minimum, so min 1 and step 2 allow 1, 3, 5. A
// step of zero or less turns snapping off.
String ElementFormControlInput::Normalised(const String& text) const {
    const RangeLimits limits = LimitsOf(*this);
    double value = limits.min;
    if (!detail::ParseNumber(text, value)) value = limits.min;
    value = std::clamp(value, limits.min, limits.max);
    if (limits.step > 0.0) {
        // With min 0, max 10 and step 4, a value of 10 is 2.5 steps, rounds to 3 and gives 12; the
        // test below takes it back to 8.
        value = limits.min + std::round((value - limits.min) / limits.step) * limits.step;
        // The last step that fits: a max off the step grid is not reached.
        if (value > limits.max) value -= limits.step;
        // Keeps floating-point error in the step arithmetic from leaving a value just outside the
        // limits.
        value = std::clamp(value, limits.min, limits.max);
    }
    return Shortest(value);
}

// Before any attribute change has been seen, the value is worked out afresh on each call and not
// stored, so reading does not mark it as known.
String ElementFormControlInput::GetValue() const {
    if (!IsRange()) return ElementFormControl::GetValue();
    if (m_known) return m_value;
    const String* value = GetAttribute("value");
    return Normalised(value != nullptr ? *value : String());
}

// Writes the attribute alone; for a range OnAttributeChange then updates the held value and sends
// the event.
void ElementFormControlInput::SetValue(const String& value) {
    SetAttribute("value", IsRange() ? Normalised(value) : value);
}

// For a range, a change of its limits or step can move the value as well: with a value of 50,
// setting max to 20 rewrites the attribute as 20 and sends one change event.
void ElementFormControlInput::OnAttributeChange(const String& name, const String* old_value, const String*) {
    if (name == "value" && m_field && !m_field->writing) m_field->synced = false;  // code set it: read again
    if (!IsRange() || (name != "value" && name != "min" && name != "max" && name != "step")) return;
    const String* raw = GetAttribute("value");
    const String current = Normalised(raw != nullptr ? *raw : String());
    String previous = current;  // a value never read before changes nothing anyone saw
    if (m_known) {
        previous = m_value;
    } else if (name == "value") {
        // The first time a value is set there is no held one to compare with, so the former
        // attribute is normalised in its place.
        previous = Normalised(old_value != nullptr ? *old_value : String());
    }
    // Stored before the attribute is written: the nested call then finds equal values and sends
    // nothing, which leaves the single event to this call.
    m_value = current;
    m_known = true;
    // The attribute shows the value as held; setting it comes back here with nothing new.
    if (raw == nullptr || *raw != current) SetAttribute("value", current);
    if (current != previous) DispatchEvent("change", Dictionary{{"value", current}});
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    const String& type = event.GetType();
    // A field disabled while it had the focus still lets go of the input method.
    if (IsDisabled() && type != "blur") return;
    if (IsTextField()) {
        TextFieldInternals::Handle(*this, Field(), event);
        return;
    }
    if (!IsRange()) return;
    // The default of -1 keeps an event without a button from passing for the left one.
    if (type == "mousedown" && event.GetParameter("button", -1) == 0) {
        SetFromPointer(event);
    } else if (type == "mousemove" && IsPseudoClassSet("active")) {
        // Pressed here: the drag goes on wherever the pointer is.
        SetFromPointer(event);
    }
}

// Turns the pointer's place across the content box into a value, held at the ends when outside.
// With the box starting at 100 and 200 wide, a pointer at 150 gives 0.25, or 25 on a range of 0 to
// 100. SetValue then snaps it to a step.
void ElementFormControlInput::SetFromPointer(const Event& event) {
    Vector2f point{static_cast<float>(event.GetParameter("mouse_x", 0)), static_cast<float>(event.GetParameter("mouse_y", 0))};
    // Brings the point into the element's own coordinates, so that it can be compared with the box
    // below.
    Project(point);
    const Vector2f origin = GetAbsoluteOffset(BoxArea::content);
    const float width = GetBoxSize(BoxArea::content).x;
    const double fraction = width > 0.0f ? std::clamp((point.x - origin.x) / width, 0.0f, 1.0f) : 0.0;
    const RangeLimits limits = LimitsOf(*this);
    SetValue(Shortest(limits.min + fraction * (limits.max - limits.min)));
}

void ElementFormControlInput::OnRender() {
    RenderManager* manager = GetRenderManager();
    if (manager == nullptr) return;
    if (IsTextField()) {
        TextFieldInternals::Render(*this, Field(), *manager);
        return;
    }
    if (!IsRange()) return;
    const Vector2f origin = GetAbsoluteOffset(BoxArea::content);
    const Vector2f size = GetBoxSize(BoxArea::content);
    if (size.x <= 0.0f || size.y <= 0.0f) return;
    const RangeLimits limits = LimitsOf(*this);
    double value = limits.min;
    detail::ParseNumber(GetValue(), value);
    // Equal limits would divide by zero; the thumb then rests at the left.
    const float fraction = limits.max > limits.min ? static_cast<float>((value - limits.min) / (limits.max - limits.min)) : 0.0f;
    const detail::Colour colour = detail::CurrentComputed(*this).color;
    const float opacity = detail::EffectiveOpacity(*this);
    // The sizes follow the box's height: at 16 high and 100 wide the track is 4 high and the thumb
    // 8 wide. The thumb travels over the width less its own, so at half way it starts at 46 and at
    // the maximum it ends at the box's edge.
    const float track_height = std::max(1.0f, std::round(size.y / 4.0f));
    const float thumb_width = std::min(size.x, std::max(4.0f, std::round(size.y / 2.0f)));
    Mesh mesh;
    AddRect(mesh, 0.0f, std::round((size.y - track_height) / 2.0f), size.x, track_height, detail::Premultiply(colour, opacity * range_track_alpha));
    AddRect(mesh, std::round(fraction * (size.x - thumb_width)), 0.0f, thumb_width, size.y, detail::Premultiply(colour, opacity));
    // Held in a member so that the geometry outlives this call; the next drawing replaces it.
    m_geometry = manager->MakeGeometry(std::move(mesh));
    m_geometry.Render(origin);
}

int TextFieldInternals::CaretAt(ElementFormControlInput& input, const TextField& field, const Event& event) {
    Vector2f point{static_cast<float>(event.GetParameter("mouse_x", 0)), static_cast<float>(event.GetParameter("mouse_y", 0))};
    input.Project(point);
    // The text is drawn moved left by the scroll, so adding it gives the distance from the start
    // of the text.
    const float x = point.x - input.GetAbsoluteOffset(BoxArea::content).x + field.scroll;
    const detail::ComputedValues& v = detail::CurrentComputed(input);
    const detail::FontFace* face = FaceOf(v);
    // The nearest boundary between characters.
    int best = 0;
    float best_distance = std::abs(x);
    for (int i = 1; i <= field.Size(); ++i) {
        const float distance = std::abs(Advance(face, v, field, i) - x);
        // The strict comparison leaves a tie with the earlier boundary. With boundaries at 0, 8
        // and 16, a point at 11 is 11, 3 and 5 away, so the caret goes to 1.
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void TextFieldInternals::Handle(ElementFormControlInput& input, TextField& field, Event& event) {
    const String& type = event.GetType();
    if (type == "focus") {
        if (TextInputHandler* handler = HandlerOf(input)) {
            field.active = handler;
            handler->OnActivate(&field);
        }
        // Forgetting the last place makes PlaceKeyboard call the system even if the caret is where
        // it was at the last focus.
        field.keyboard.reset();
        PlaceKeyboard(input, field);
    } else if (type == "blur") {
        // The member is emptied before the handler is called, so a destruction during or after
        // that call does not notify it a second time.
        if (TextInputHandler* handler = std::exchange(field.active, nullptr)) handler->OnDeactivate(&field);
        // The composed characters stay in the text as they are; just the mark on them goes.
        field.composition_start = field.composition_end = 0;
        field.keyboard.reset();
        detail::System().DeactivateKeyboard();
    } else if (type == "textinput") {
        field.ReplaceSelection(Decode(event.GetParameter<String>("text", "")));
    } else if (type == "mousedown" && event.GetParameter("button", -1) == 0) {
        field.caret = CaretAt(input, field, event);
        // A click with Shift leaves the anchor, so the selection reaches from there to the clicked
        // place.
        if (!event.GetParameter("shift_key", false)) field.anchor = field.caret;
    } else if (type == "mousemove" && input.IsPseudoClassSet("active")) {
        field.caret = CaretAt(input, field, event);  // a drag selects
    } else if (type == "keydown") {
        const auto key = static_cast<Input::KeyIdentifier>(event.GetParameter("key_identifier", 0));
        const bool shift = event.GetParameter("shift_key", false), ctrl = event.GetParameter("ctrl_key", false);
        // Shared by the movement keys: clamping lets Left at 0 and Right at the end stay put, and
        // Shift leaves the anchor behind to extend the selection.
        const auto move_to = [&](int position) {
            field.caret = field.Clamp(position);
            if (!shift) field.anchor = field.caret;
        };
        const bool selected = field.caret != field.anchor;
        switch (key) {
            case Input::KI_LEFT:
                // Without Shift, a selection collapses to its edge rather than moving by one: with
                // 1 to 3 selected, Left goes to 1 and Right to 3.
                move_to(selected && !shift ? field.Start() : field.caret - 1);
                break;
            case Input::KI_RIGHT:
                move_to(selected && !shift ? field.End() : field.caret + 1);
                break;
            case Input::KI_HOME:
                move_to(0);
                break;
            case Input::KI_END:
                move_to(field.Size());
                break;
            case Input::KI_BACK:
                if (selected) {
                    field.ReplaceSelection({});
                } else if (field.caret > 0) {
                    field.Replace(field.caret - 1, field.caret, {});
                }
                break;
            case Input::KI_DELETE:
                if (selected) {
                    field.ReplaceSelection({});
                } else if (field.caret < field.Size()) {
                    field.Replace(field.caret, field.caret + 1, {});
                }
                break;
            case Input::KI_A:
                if (ctrl) field.SetSelectionRange(0, field.Size());
                break;
            case Input::KI_C:
            case Input::KI_X:
                // With nothing selected, copy and cut leave the clipboard as it is. Cut copies
                // before it removes, since the removal also ends the selection.
                if (ctrl && selected) {
                    detail::System().SetClipboardText(Encode(std::u32string_view(field.text).substr(static_cast<std::size_t>(field.Start()),
                                                                                                     static_cast<std::size_t>(field.End() - field.Start()))));
                    if (key == Input::KI_X) field.ReplaceSelection({});
                }
                break;
            case Input::KI_V:
                if (ctrl) {
                    String pasted;
                    detail::System().GetClipboardText(pasted);
                    // An empty clipboard must not replace the selection, which would delete it.
                    if (!pasted.empty()) field.ReplaceSelection(Decode(pasted));
                }
                break;
            default:
                break;
        }
    }
}

// The system's keyboard (its input method's windows) follows the caret of the focused field.
void TextFieldInternals::PlaceKeyboard(ElementFormControlInput& input, TextField& field) {
    const Vector2f origin = input.GetAbsoluteOffset(BoxArea::content);
    const detail::ComputedValues& v = detail::CurrentComputed(input);
    const Vector2f caret{origin.x + Advance(FaceOf(v), v, field, field.caret) - field.scroll, origin.y};
    // Drawing calls this each frame while the field has the focus, so the system is told only when
    // the caret has moved. After a reset the empty optional equals no position and the call goes
    // through.
    if (field.keyboard == caret) return;
    field.keyboard = caret;
    detail::System().ActivateKeyboard(caret, input.GetLineHeight());
}

void TextFieldInternals::Render(ElementFormControlInput& input, TextField& field, RenderManager& manager) {
    const Vector2f origin = input.GetAbsoluteOffset(BoxArea::content);
    const Vector2f size = input.GetBoxSize(BoxArea::content);
    const detail::ComputedValues& v = detail::CurrentComputed(input);
    const detail::FontFace* face = FaceOf(v);
    if (face == nullptr || size.x <= 0.0f) return;
    const float opacity = detail::EffectiveOpacity(input);
    const ColourbPremultiplied colour = detail::Premultiply(v.color, opacity);
    const auto x_of = [&](int count) { return Advance(face, v, field, count); };
    // The caret stays in view: the text moves left as far as it reaches past the box.
    const float caret_x = x_of(field.caret);
    // The bounds keep the caret inside the box, with one pixel for its own width. In a box 100
    // wide, a caret at 150 moves a scroll of 0 to 51 and is drawn at 99; going back to 30 brings
    // the scroll to 30 and the caret to the left edge. The inner min keeps the bounds in order for
    // a box narrower than a pixel.
    field.scroll = std::clamp(field.scroll, std::min(caret_x, std::max(0.0f, caret_x - size.x + 1.0f)), caret_x);
    const float line = v.LineHeightPx();
    const float baseline = BaselineOf(*face, v);
    const float left = -field.scroll;

    // The last frame's geometry is let go here; what follows is drawn in order, with the selection
    // under the text and the underline and caret over it.
    field.geometry.clear();
    if (field.caret != field.anchor) {
        Mesh selection;
        const float from = x_of(field.Start()), to = x_of(field.End());
        AddRect(selection, left + from, 0.0f, to - from, line, detail::Premultiply(v.color, opacity * selection_alpha));
        DrawMesh(manager, std::move(selection), origin, 0, field.geometry);
    }
    DrawText(manager, *face, v.font_size, Encode(field.text), origin, {left, baseline}, colour, field.geometry);

    Mesh overlay;
    // The composed range gets a line one pixel high, just below the baseline.
    if (field.composition_end > field.composition_start) {
        const float from = x_of(field.composition_start), to = x_of(field.composition_end);
        AddRect(overlay, left + from, baseline + 1.0f, to - from, 1.0f, colour);
    }
    if (input.IsPseudoClassSet("focus")) AddRect(overlay, left + caret_x, 0.0f, 1.0f, line, colour);
    if (!overlay.vertices.empty()) DrawMesh(manager, std::move(overlay), origin, 0, field.geometry);
    // Done after the scroll is settled, because the caret's place on screen depends on it.
    if (input.IsPseudoClassSet("focus")) PlaceKeyboard(input, field);
}

// --- select ------------------------------------------------------------------------------

namespace {

// A disabled option is drawn at this share of its alpha.
constexpr float disabled_option_alpha = 0.5f;

// Other children of a select are passed over, so option indices can differ from child indices.
bool IsOption(const Element& element) { return !element.IsText() && element.GetTagName() == "option"; }

// Joins the option's direct text children and trims the ends; text inside nested elements is not
// gathered.
String OptionText(const Element& option) {
    String text;
    for (int i = 0; i < option.GetNumChildren(); ++i) {
        if (const auto* piece = dynamic_cast<const ElementText*>(option.GetChild(i))) text += piece->GetText();
    }
    return String(detail::Trim(text));
}

// The attribute counts even when it is empty; the shown text stands in only when there is no
// attribute.
String OptionValue(const Element& option) {
    const String* value = option.GetAttribute("value");
    return value != nullptr ? *value : OptionText(option);
}

}  // namespace

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : ElementFormControl(tag) {}

ElementFormControlSelect::~ElementFormControlSelect() = default;

int ElementFormControlSelect::GetNumOptions() const {
    int count = 0;
    for (int i = 0; i < GetNumChildren(); ++i) count += IsOption(*GetChild(i)) ? 1 : 0;
    return count;
}

Element* ElementFormControlSelect::GetOption(int index) const {
    for (int i = 0; i < GetNumChildren(); ++i) {
        Element* child = GetChild(i);
        // The index counts down on options alone, because && skips the decrement for other
        // children. A negative or too large index ends in null.
        if (IsOption(*child) && index-- == 0) return child;
    }
    return nullptr;
}

int ElementFormControlSelect::GetSelection() const {
    const int count = GetNumOptions();
    // An index outside the options, as after some were removed, is chosen anew: the first option
    // marked selected, else the first one, else -1 with no options. An index still within bounds
    // is kept, and -1 counts as a valid choice of nothing.
    if (m_selection < -1 || m_selection >= count) {
        m_selection = count > 0 ? 0 : -1;
        for (int i = 0; i < count; ++i) {
            if (GetOption(i)->HasAttribute("selected")) {
                m_selection = i;
                break;
            }
        }
    }
    return m_selection;
}

void ElementFormControlSelect::SetSelection(int index) {
    const Element* option = GetOption(index);
    // A missing or disabled option and the one already chosen change nothing and send no event.
    if (option == nullptr || option->HasAttribute("disabled") || index == GetSelection()) return;
    // Set before the event, whose value is read through the new selection.
    m_selection = index;
    DispatchEvent("change", Dictionary{{"value", GetValue()}});
}

String ElementFormControlSelect::GetValue() const {
    const Element* option = GetOption(GetSelection());
    return option != nullptr ? OptionValue(*option) : String();
}

// Takes the first option with this value and stops there, even if SetSelection refuses it as
// disabled. With no match the selection stays.
void ElementFormControlSelect::SetValue(const String& value) {
    for (int i = 0, count = GetNumOptions(); i < count; ++i) {
        if (OptionValue(*GetOption(i)) == value) {
            SetSelection(i);
            return;
        }
    }
}

void ElementFormControlSelect::ShowSelectBox() {
    Context* context = GetContext();
    // A select that is open, disabled, without options or outside a context does not open.
    if (m_open || context == nullptr || IsDisabled() || GetNumOptions() == 0) return;
    ContextInternals::SetOpenSelect(*context, this);
    m_open = true;
}

void ElementFormControlSelect::HideSelectBox() {
    if (!m_open) return;
    // Lowered first, so a call that comes back here ends at once. The context's entry is cleared
    // only while it names this select, so another open one is left alone.
    m_open = false;
    m_list_geometry.clear();
    if (Context* context = GetContext(); context != nullptr && ContextInternals::OpenSelect(*context) == this) {
        ContextInternals::SetOpenSelect(*context, nullptr);
    }
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
    const String& type = event.GetType();
    // Handled before the disabled test, so that a select disabled while open still closes when it
    // loses the focus.
    if (type == "blur") {
        HideSelectBox();
    } else if (IsDisabled()) {
        return;
    } else if (type == "mousedown" && event.GetParameter("button", -1) == 0) {
        // The same press opens and closes the list, depending on its state.
        if (m_open) {
            HideSelectBox();
        } else {
            ShowSelectBox();
        }
    } else if (type == "keydown" && event.GetParameter("key_identifier", 0) == Input::KI_ESCAPE) {
        HideSelectBox();
    }
}

void ElementFormControlSelect::OnRender() {
    // Cleared before the early returns, so a select that has lost its options keeps no geometry of
    // the old text.
    m_geometry.clear();
    RenderManager* manager = GetRenderManager();
    const Element* option = GetOption(GetSelection());
    if (manager == nullptr || option == nullptr) return;
    const detail::ComputedValues& v = detail::CurrentComputed(*this);
    const detail::FontFace* face = FaceOf(v);
    if (face == nullptr) return;
    DrawText(*manager, *face, v.font_size, OptionText(*option), GetAbsoluteOffset(BoxArea::content), {0.0f, BaselineOf(*face, v)},
             detail::Premultiply(v.color, detail::EffectiveOpacity(*this)), m_geometry);
}

// Places the list under the select, or above it when it would pass the context's bottom and has
// room there. In a context 600 high, a select at 560 and 24 high with 5 rows of 20 would end at
// 684, so the list starts at 460. If neither side fits, it stays below.
Rectf SelectInternals::ListRect(ElementFormControlSelect& select) {
    const Vector2f corner = select.GetAbsoluteOffset(BoxArea::border);
    const Vector2f size = select.GetBoxSize(BoxArea::border);
    const float height = select.GetLineHeight() * static_cast<float>(select.GetNumOptions());
    float top = corner.y + size.y;
    const Context* context = select.GetContext();
    if (context != nullptr && top + height > static_cast<float>(context->GetDimensions().y) && corner.y - height >= 0.0f) top = corner.y - height;
    return {corner.x, top, size.x, height};
}

int SelectInternals::RowAt(ElementFormControlSelect& select, Vector2f point) {
    const Rectf list = ListRect(select);
    const float row = select.GetLineHeight();
    if (!list.Contains(point) || row <= 0.0f) return -1;
    // Rows are counted from the list's top: 45 below it with rows of 20 gives row 2. The limit
    // keeps a point on the very bottom edge in the last row. A point outside the list has already
    // given -1.
    return std::min(static_cast<int>((point.y - list.y) / row), select.GetNumOptions() - 1);
}

void SelectInternals::RenderList(ElementFormControlSelect& select, RenderManager& manager) {
    select.m_list_geometry.clear();
    const detail::ComputedValues& v = detail::CurrentComputed(select);
    const detail::FontFace* face = FaceOf(v);
    const Rectf list = ListRect(select);
    if (face == nullptr || list.height <= 0.0f) return;
    const float row = select.GetLineHeight();
    // The distance from the border to the content box, so that the options' text lines up with the
    // text in the closed select.
    const float padding = select.GetAbsoluteOffset(BoxArea::content).x - select.GetAbsoluteOffset(BoxArea::border).x;
    // The list is opaque whatever the select's own background: it lies over other content.
    detail::Colour background = v.background_color;
    background.a = 255;
    Mesh boxes;
    AddRect(boxes, 0.0f, 0.0f, list.width, list.height, detail::Premultiply(background, 1.0f));
    const int chosen = select.GetSelection();
    if (chosen >= 0) AddRect(boxes, 0.0f, row * static_cast<float>(chosen), list.width, row, detail::Premultiply(v.color, selection_alpha));
    const Vector2f origin{list.x, list.y};
    // The background and the highlight of the chosen row are drawn before any text, which would
    // otherwise be covered.
    DrawMesh(manager, std::move(boxes), origin, 0, select.m_list_geometry);
    const float baseline = BaselineOf(*face, v);
    for (int i = 0, count = select.GetNumOptions(); i < count; ++i) {
        const Element& option = *select.GetOption(i);
        const float alpha = option.HasAttribute("disabled") ? disabled_option_alpha : 1.0f;
        // Each baseline is its row's top plus the offset within a line: with rows of 20 and an
        // offset of 14, the third option's text stands at 54.
        DrawText(manager, *face, v.font_size, OptionText(option), origin, {padding, row * static_cast<float>(i) + baseline},
                 detail::Premultiply(v.color, alpha), select.m_list_geometry);
    }
}

}  // namespace Rml
