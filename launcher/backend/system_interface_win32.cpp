// The document engine's host on a window of the window layer: time, cursors, the clipboard, the
// input method, and the translation of window messages into the context's input.
#include "launcher/backend/backend.h"

#include <cmath>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/ime.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {

namespace {

namespace wm = platform::window_message;
namespace flag = platform::composition_flag;
using namespace Rml::Input;

// Shared by every window of the process, as the system's own are: a character message's high
// surrogate waiting for its low one, and whether the pointer's leaving was asked to be told.
char16_t g_pending_surrogate = 0;
bool g_tracking_mouse_leave = false;

// The button messages run from the left button's press to the middle button's double click.
constexpr std::uint32_t last_button_message = 0x0209;

// The cast cuts toward zero and does not round: 7.9 becomes 7, and -0.5 becomes 0.
int ToInt(float value) { return static_cast<int>(value); }

// Offsets into the field count code points, not bytes or UTF-16 units, so the end of a composition
// has to be measured with this: one kana is three bytes of UTF-8 but moves the end by one.
int CodePoints(const Rml::String& text) { return static_cast<int>(platform::code_point_count(text)); }

// A composition string as the input method holds it, in UTF-8.
Rml::String CompositionString(const platform::InputMethodContext& ime, platform::CompositionPart part) {
    // The size is in bytes, two to a UTF-16 unit. Zero means there is no such string and a
    // negative size is an error; both give an empty text.
    const std::int32_t bytes = ime.size_of(part);
    if (bytes <= 0) return {};
    // One unit more than the text needs: 6 bytes make room for 4 units, 3 of them text.
    std::vector<char16_t> units(static_cast<std::size_t>(bytes) / 2 + 1);
    const std::int32_t read = ime.read(part, units);
    // The smaller of the two byte counts decides the length, so a read that reports more than the
    // first size cannot stretch the text. With 6 bytes both times, 3 units stay and the spare one
    // goes.
    units.resize(static_cast<std::size_t>(std::min(read, bytes)) / 2);
    return platform::utf8_of_utf16({units.data(), units.size()});
}

}  // namespace

// ---- SystemInterface_Win32 --------------------------------------------------------------------

SystemInterface_Win32::SystemInterface_Win32(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), m_start(m_clock()) {}

SystemInterface_Win32::~SystemInterface_Win32() = default;

// While the handle is 0, the cursor, clipboard and keyboard calls return without doing anything;
// the elapsed time needs no window.
void SystemInterface_Win32::SetWindow(platform::WindowHandle window) { m_window = window; }

// A plain duration of double counts in seconds, so 1500 ms on the clock since construction reads
// as 1.5. The start was taken from the same clock, so a clock passed in by the caller stays
// consistent with it.
double SystemInterface_Win32::GetElapsedTime() { return std::chrono::duration<double>(m_clock() - m_start).count(); }

// An exact name in the table wins, then the scroll prefix is tried. A name that matches neither
// leaves the window's present cursor alone.
void SystemInterface_Win32::SetMouseCursor(const Rml::String& cursor_name) {
    if (m_window == 0) return;
    using platform::SystemCursor;
    static const std::pair<const char*, SystemCursor> names[] = {
        {"", SystemCursor::arrow},          {"arrow", SystemCursor::arrow}, {"move", SystemCursor::move},
        {"pointer", SystemCursor::hand},    {"resize", SystemCursor::size}, {"cross", SystemCursor::cross},
        {"text", SystemCursor::text},       {"unavailable", SystemCursor::unavailable},
    };
    // Stays empty when nothing matches, which keeps "unknown name" apart from "arrow".
    std::optional<SystemCursor> cursor;
    for (const auto& [name, shape] : names)
        if (cursor_name == name) cursor = shape;
    // The engine's autoscroll cursors carry a direction after the prefix, as in "rmlui-scroll-x";
    // all of them share the move shape.
    if (!cursor && cursor_name.starts_with("rmlui-scroll")) cursor = SystemCursor::move;
    if (cursor) platform::set_cursor_shape(m_window, *cursor);
}

// Text that is not valid UTF-8 is refused whole, so what the clipboard held before stays there.
void SystemInterface_Win32::SetClipboardText(const Rml::String& text) {
    if (m_window == 0 || !platform::valid_utf8(text)) return;
    platform::set_clipboard_text(text);
}

void SystemInterface_Win32::GetClipboardText(Rml::String& text) {
    if (m_window == 0) return;
    // Read into a local first: when the read fails or the text is not valid UTF-8, the caller's
    // string keeps its old content.
    Rml::String pasted;
    if (platform::clipboard_text(pasted) && platform::valid_utf8(pasted)) text = std::move(pasted);
}

// Brings the input method's own windows to the caret. The engine calls it again when the caret has
// moved, so it has to be cheap to repeat and keeps no state.
void SystemInterface_Win32::ActivateKeyboard(Rml::Vector2f caret_position, float line_height) {
    if (m_window == 0) return;
    std::optional<platform::InputMethodContext> ime = platform::InputMethodContext::of_window(m_window);
    if (!ime) return;
    const int x = ToInt(caret_position.x);
    const int y = ToInt(caret_position.y);
    const int height = ToInt(line_height);
    ime->set_composition_window({x, y});
    // The second argument is the area the candidate list should not cover: one pixel wide at the
    // caret and two pixels taller than the line. A caret at (7.9, 3.2) with a line height of 17.6
    // gives left 7, top 3, right 8, bottom 3 + 17 + 2 = 22.
    ime->set_candidate_window({x, y}, {x, y, x + 1, y + height + 2});
}

// Nothing is taken back here; the input method's windows stay where the last activation put them.
void SystemInterface_Win32::DeactivateKeyboard() {}

// ---- TextInputMethodEditor_Win32 --------------------------------------------------------------

TextInputMethodEditor_Win32::TextInputMethodEditor_Win32() = default;
TextInputMethodEditor_Win32::~TextInputMethodEditor_Win32() = default;

// The pointer is borrowed, not owned. It must be dropped in OnDeactivate or OnDestroy before the
// field goes away.
void TextInputMethodEditor_Win32::OnActivate(Rml::TextInputContext* input_context) { m_input_context = input_context; }

// The comparison matters when focus moves between fields: if the new field is activated before the
// old one is deactivated, clearing without it would drop the new field's context.
void TextInputMethodEditor_Win32::OnDeactivate(Rml::TextInputContext* input_context) {
    if (m_input_context == input_context) m_input_context = nullptr;
}

// Same rule as for deactivation. Without it the editor would go on writing through a dangling
// pointer.
void TextInputMethodEditor_Win32::OnDestroy(Rml::TextInputContext* input_context) {
    if (m_input_context == input_context) m_input_context = nullptr;
}

// Only raises the flag. The range is taken later, by the first WriteText, from whatever is
// selected at that time.
void TextInputMethodEditor_Win32::StartComposition() { m_composing = true; }

// Confirming an empty text removes what is still uncommitted. After a result has been confirmed
// the flag is already down, so the end message that follows leaves the committed text in place.
void TextInputMethodEditor_Win32::EndComposition() {
    if (m_composing) ConfirmComposition({});
}

void TextInputMethodEditor_Win32::CancelComposition() {
    if (m_input_context != nullptr) {
        // Takes the composed characters out of the field. With "ab" before a composition over 2 to
        // 5, "ab" remains and the caret goes back to 2.
        m_input_context->SetText({}, m_composition_start, m_composition_end);
        m_input_context->SetCursorPosition(m_composition_start);
        m_input_context->SetCompositionRange(0, 0);
    }
    // Runs without a field too, so a composition cannot stay open after its field has gone.
    EndCompositionState();
}

// The text has to be written before the caret is placed, because WriteText sets the range that
// PlaceCaret measures from.
void TextInputMethodEditor_Win32::SetComposition(const Rml::String& composition) {
    WriteText(composition);
    PlaceCaret();
    // A cursor position of -1 means the whole composition is shown selected, and then no
    // composition range is marked on top of the selection.
    if (m_cursor_position != -1 && m_input_context != nullptr)
        m_input_context->SetCompositionRange(m_composition_start, m_composition_end);
}

void TextInputMethodEditor_Win32::ConfirmComposition(const Rml::String& composition) {
    WriteText(composition);
    if (m_input_context != nullptr) {
        // The range is set before the commit and cleared only after it, so it covers exactly the
        // confirmed text while the commit runs.
        m_input_context->SetCompositionRange(m_composition_start, m_composition_end);
        m_input_context->CommitComposition(composition);
    }
    // The caret stands after the committed text.
    m_cursor_position = m_composition_end - m_composition_start;
    // Has to come before EndCompositionState, which zeroes the start that the caret is counted
    // from.
    PlaceCaret();
    if (m_input_context != nullptr) m_input_context->SetCompositionRange(0, 0);
    EndCompositionState();
}

// The position counts code points from the start of the composition; -1 asks for the whole range
// to be selected. Without `place` it is only stored, for the next PlaceCaret to use.
void TextInputMethodEditor_Win32::SetCursorPosition(int cursor_position, bool place) {
    m_cursor_position = cursor_position;
    if (place) PlaceCaret();
}

void TextInputMethodEditor_Win32::WriteText(const Rml::String& text) {
    if (m_input_context == nullptr) return;
    // The first text of a composition replaces the field's selection.
    if (m_composition_start == 0 && m_composition_end == 0)
        m_input_context->GetSelectionRange(m_composition_start, m_composition_end);
    // Each new text replaces the previous one in place. With the caret at 2, three characters
    // replace 2 to 2 and the end becomes 5; the next text then replaces 2 to 5.
    m_input_context->SetText(text, m_composition_start, m_composition_end);
    m_composition_end = m_composition_start + CodePoints(text);
}

void TextInputMethodEditor_Win32::PlaceCaret() {
    // Both offsets at zero stand for "no range yet", so a position that arrives ahead of the first
    // text moves nothing.
    if (m_input_context == nullptr || (m_composition_start == 0 && m_composition_end == 0)) return;
    if (m_cursor_position == -1) m_input_context->SetSelectionRange(m_composition_start, m_composition_end);
    else m_input_context->SetCursorPosition(m_composition_start + m_cursor_position);
}

// Zero offsets make the next WriteText ask the field for its selection again, which is how a new
// composition gets a range of its own. The field itself is not touched.
void TextInputMethodEditor_Win32::EndCompositionState() {
    m_composing = false;
    m_composition_start = 0;
    m_composition_end = 0;
}

// ---- Message translation ----------------------------------------------------------------------

namespace {

// The result follows the engine's convention: true means the character was not used.
bool ProcessCharacter(Rml::Context& context, char16_t unit) {
    // Half a character cannot be entered, so it is kept for the next message. A second high
    // surrogate replaces the first.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        g_pending_surrogate = unit;
        return true;
    }
    char32_t character = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF && g_pending_surrogate != 0) {
        // Each half carries ten bits. For 0xD83D and 0xDE00: 0x3D shifted by ten is 0xF400, plus
        // 0x200, plus 0x10000, gives 0x1F600.
        character = 0x10000 + ((static_cast<char32_t>(g_pending_surrogate) - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00);
    }
    // A lone low surrogate goes on as its own code: the engine enters it as U+FFFD.
    g_pending_surrogate = 0;
    // Must stand before the control filter, which would otherwise drop the carriage return of the
    // Enter key.
    if (unit == 13) return context.ProcessTextInput(U'\n');
    // Tab, Backspace and Delete act through their key messages; let through here, they would also
    // be typed as text.
    if ((character < 32 && character != 10) || character == 127) return true;
    return context.ProcessTextInput(character);
}

// The flags are handled in a fixed order: caret, result, then new composition. Without an input
// method context the text flags still apply, with empty strings.
void ProcessComposition(TextInputMethodEditor_Win32& editor, platform::WindowHandle window, std::int64_t lparam) {
    std::optional<platform::InputMethodContext> ime = platform::InputMethodContext::of_window(window);
    // Not every input method announces its start.
    if (!editor.IsComposing()) editor.StartComposition();
    if ((lparam & flag::cursor_position) != 0 && ime) {
        // For this part the value is a position in UTF-16 units, not a size in bytes.
        const std::int32_t units = ime->size_of(platform::CompositionPart::cursor_position);
        const std::u16string composition = platform::utf16_of_utf8(CompositionString(*ime, platform::CompositionPart::composition_string));
        // Keeps the cut inside the string: a negative position becomes 0 and one past the end
        // becomes the length.
        const std::size_t cut = std::min<std::size_t>(static_cast<std::size_t>(std::max(units, 0)), composition.size());
        // Turns units into code points. Position 2 in an emoji followed by "x" covers the two
        // surrogates of the emoji, so the caret goes to 1.
        editor.SetCursorPosition(CodePoints(platform::utf8_of_utf16(std::u16string_view(composition).substr(0, cut))), true);
    }
    // Comes after the caret flag and overrides it. It is not placed yet, since SetComposition does
    // that once the text is written.
    if ((lparam & flag::no_move_caret) != 0) editor.SetCursorPosition(-1, false);
    // The result goes first because one message can end a composition and open the next:
    // confirming resets the range, and the new text then starts behind the committed one.
    if ((lparam & flag::result_string) != 0)
        editor.ConfirmComposition(ime ? CompositionString(*ime, platform::CompositionPart::result_string) : Rml::String());
    if ((lparam & flag::composition_string) != 0)
        editor.SetComposition(ime ? CompositionString(*ime, platform::CompositionPart::composition_string) : Rml::String());
    // A composition message without any flag is a cancelled composition.
    if (lparam == 0) editor.CancelComposition();
}

}  // namespace

// Returns true when the message was left unused and false when it was consumed.
bool ProcessContextMessage(Rml::Context* context, TextInputMethodEditor_Win32& editor, platform::WindowHandle window,
                           std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    if (context == nullptr) return true;
    // A click ends a composition first: what it shows is committed before the click lands.
    if (editor.IsComposing() && message >= wm::left_button_down && message <= last_button_message) {
        // Completing the composition yields messages of its own. They go through this same
        // function, so the text is confirmed before the switch below sees the click.
        if (std::optional<platform::InputMethodContext> ime = platform::InputMethodContext::of_window(window))
            for (const platform::WindowMessage& sent : ime->complete())
                ProcessContextMessage(context, editor, window, sent.message, sent.wparam, sent.lparam);
    }
    // The halves are read as signed because a captured mouse can be left of or above the window,
    // where coordinates are negative.
    const auto x = [&] { return platform::low_word_signed(static_cast<std::uint64_t>(lparam)); };
    const auto y = [&] { return platform::high_word_signed(static_cast<std::uint64_t>(lparam)); };
    switch (message) {
    case wm::key_down: return context->ProcessKeyDown(ConvertVirtualKey(wparam), GetKeyModifiers());
    case wm::key_up: return context->ProcessKeyUp(ConvertVirtualKey(wparam), GetKeyModifiers());
    // Each message carries one UTF-16 unit, so a character outside the Basic Multilingual Plane
    // takes two of them.
    case wm::character: return ProcessCharacter(*context, static_cast<char16_t>(wparam & 0xFFFF));
    case wm::ime_start_composition: editor.StartComposition(); return false;
    case wm::ime_char:
    case wm::ime_request: return false;
    case wm::ime_end_composition: editor.EndComposition(); return true;
    case wm::ime_composition: ProcessComposition(editor, window, lparam); return true;
    case wm::mouse_move: {
        const bool unused = context->ProcessMouseMove(x(), y(), GetKeyModifiers());
        // The window layer tells of every leave by itself.
        if (!g_tracking_mouse_leave) g_tracking_mouse_leave = true;
        return unused;
    }
    case wm::left_button_down: {
        const bool unused = context->ProcessMouseButtonDown(0, GetKeyModifiers());
        // With the mouse captured, a drag that leaves the window still delivers its moves and its
        // release here.
        platform::set_capture(window);
        return unused;
    }
    case wm::left_button_up:
        platform::release_capture();
        return context->ProcessMouseButtonUp(0, GetKeyModifiers());
    case wm::right_button_down: return context->ProcessMouseButtonDown(1, GetKeyModifiers());
    case wm::right_button_up: return context->ProcessMouseButtonUp(1, GetKeyModifiers());
    case wm::middle_button_down: return context->ProcessMouseButtonDown(2, GetKeyModifiers());
    case wm::middle_button_up: return context->ProcessMouseButtonUp(2, GetKeyModifiers());
    case wm::mouse_wheel:
        // A notch is 120 and the engine scrolls down for positive values, hence the sign: -240
        // gives 2. Dividing as double keeps partial notches, so 60 gives -0.5.
        return context->ProcessMouseWheel(static_cast<float>(platform::high_word_signed(wparam) / -120.0), GetKeyModifiers());
    case wm::mouse_leave:
        g_tracking_mouse_leave = false;
        return context->ProcessMouseLeave();
    default: return true;
    }
}

// Reads the keyboard at the time of the call, not at the time the message was queued.
int GetKeyModifiers() {
    namespace vk = platform::virtual_key;
    int modifiers = 0;
    if (platform::async_key_down(vk::control)) modifiers |= KM_CTRL;
    if (platform::async_key_down(vk::shift)) modifiers |= KM_SHIFT;
    if (platform::async_key_down(vk::menu)) modifiers |= KM_ALT;
    // The locks count by their toggled state; holding the Caps Lock key down is not what sets the
    // bit.
    if (platform::key_toggled(vk::capital)) modifiers |= KM_CAPSLOCK;
    if (platform::key_toggled(vk::num_lock)) modifiers |= KM_NUMLOCK;
    return modifiers;
}

// The runs do not overlap, so their order has no effect; codes outside them go to the switch.
KeyIdentifier ConvertVirtualKey(std::uint64_t virtual_key) {
    const auto in = [&](std::uint64_t first, std::uint64_t last) { return virtual_key >= first && virtual_key <= last; };
    // Relies on the engine's identifiers being in the same order as the key codes within a run:
    // 0x43 is KI_A plus 2, which is KI_C.
    const auto from = [&](KeyIdentifier base, std::uint64_t first) {
        return static_cast<KeyIdentifier>(static_cast<int>(base) + static_cast<int>(virtual_key - first));
    };
    if (in(0x30, 0x39)) return from(KI_0, 0x30);
    if (in(0x41, 0x5A)) return from(KI_A, 0x41);
    if (in(0x60, 0x69)) return from(KI_NUMPAD0, 0x60);
    if (in(0x70, 0x87)) return from(KI_F1, 0x70);
    if (in(0x21, 0x2F)) return from(KI_PRIOR, 0x21);
    if (in(0xA6, 0xB7)) return from(KI_BROWSER_BACK, 0xA6);
    if (in(0xDB, 0xDF)) return from(KI_OEM_4, 0xDB);
    if (in(0xBA, 0xC0)) return from(KI_OEM_1, 0xBA);
    if (in(0x6A, 0x6F)) return from(KI_MULTIPLY, 0x6A);
    switch (virtual_key) {
    case 0x08: return KI_BACK;
    case 0x09: return KI_TAB;
    case 0x0C: return KI_CLEAR;
    case 0x0D: return KI_RETURN;
    // The codes for Shift, Control and Alt name no side and are reported as the left key. The
    // codes that do name a side, 0xA0 to 0xA5, end up as unknown.
    case 0x10: return KI_LSHIFT;
    case 0x11: return KI_LCONTROL;
    case 0x12: return KI_LMENU;
    case 0x13: return KI_PAUSE;
    case 0x14: return KI_CAPITAL;
    case 0x15: return KI_KANA;
    case 0x17: return KI_JUNJA;
    case 0x18: return KI_FINAL;
    case 0x19: return KI_HANJA;
    case 0x1B: return KI_ESCAPE;
    case 0x1C: return KI_CONVERT;
    case 0x1D: return KI_NONCONVERT;
    case 0x1E: return KI_ACCEPT;
    case 0x1F: return KI_MODECHANGE;
    case 0x20: return KI_SPACE;
    case 0x5B: return KI_LWIN;
    case 0x5C: return KI_RWIN;
    case 0x5D: return KI_APPS;
    case 0x5F: return KI_SLEEP;
    case 0x90: return KI_NUMLOCK;
    case 0x91: return KI_SCROLL;
    case 0x92: return KI_OEM_NEC_EQUAL;
    case 0x93: return KI_OEM_FJ_MASSHOU;
    case 0x94: return KI_OEM_FJ_TOUROKU;
    case 0x95: return KI_OEM_FJ_LOYA;
    case 0x96: return KI_OEM_FJ_ROYA;
    case 0xE1: return KI_OEM_AX;
    case 0xE2: return KI_OEM_102;
    case 0xE3: return KI_ICO_HELP;
    case 0xE4: return KI_ICO_00;
    case 0xE5: return KI_PROCESSKEY;
    case 0xE6: return KI_ICO_CLEAR;
    case 0xF6: return KI_ATTN;
    case 0xF7: return KI_CRSEL;
    case 0xF8: return KI_EXSEL;
    case 0xF9: return KI_EREOF;
    case 0xFA: return KI_PLAY;
    case 0xFB: return KI_ZOOM;
    case 0xFD: return KI_PA1;
    case 0xFE: return KI_OEM_CLEAR;
    default: return KI_UNKNOWN;
    }
}

}  // namespace zvk::launcher
