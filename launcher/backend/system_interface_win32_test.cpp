// The system interface and the message translation over the window layer's dummy driver: the
// edge cases of characters, compositions, clicks, cursors, the wheel and the modifiers, and SDL's
// own events travelling through the layer into a document.
#include "launcher/backend/testing/window_context_test_support.h"

#include "platform/clipboard.h"
#include "platform/ime.h"

#include <SDL2/SDL.h>
#include <gmock/gmock.h>

#include <cstring>
#include <map>

namespace zvk::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace wm = platform::window_message;
namespace flag = platform::composition_flag;
using namespace Rml::Input;

// Adds the two steps that most tests here begin with, focusing the field and staging a
// composition, on top of the shared window and document.
class SystemInterfaceWin32 : public testing::WindowContextTest {
protected:
    // The point lies inside the field. Text and compositions need this first, because only a
    // focused field receives them.
    void Focus() {
        Click(60, 20);
        ASSERT_EQ(context->GetFocusElement(), field);
    }
    // The composition is stored in the dummy driver before the message goes out, since the handler
    // reads it back from there. The cursor counts UTF-16 units, and the result string is left
    // empty.
    void Compose(std::u16string composition, std::int32_t cursor, std::int64_t flags) {
        platform::dummy_windows::set_composition(window, {std::move(composition), cursor, {}});
        Send(wm::ime_composition, 0, flags);
    }
};

// Each case goes in as raw UTF-16 units, and both the events and the final value are checked.
TEST_F(SystemInterfaceWin32, CharacterMessagesBecomeTextOfWholeCodePoints) {
    Focus();
    const struct {
        std::vector<std::uint64_t> units;
        std::vector<Rml::String> texts;  // as the field's "textinput" events carry them
    } cases[] = {
        {{0xD83D, 0xDE00}, {"\U0001F600"}},  // a pair: one code point
        {{0xDE00}, {"\uFFFD"}},              // a lone low surrogate enters as U+FFFD
        {{0xD83D, u'a'}, {"a"}},             // a high one without its low one is dropped
        {{13}, {"\n"}},                      // Enter is a line feed
        {{9, 8, 127, 27, 1}, {}},            // Tab, Backspace, Delete and other controls are no text
        {{0xE9}, {"\u00e9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units.front());
        // Only the events are cleared between cases. The field keeps its text, so the value
        // checked after the loop is the sum of all cases.
        journal.texts.clear();
        // One message per unit, so a surrogate pair really arrives in two halves.
        for (const std::uint64_t unit : c.units) Send(wm::character, unit, 1);
        EXPECT_EQ(journal.texts, c.texts);
    }
    // The line feed shows up in the events but not in this value. The "a" proves that the orphaned
    // high surrogate before it left nothing behind.
    EXPECT_EQ(field->GetValue(), "\U0001F600\uFFFDa\u00e9") << "the field holds valid UTF-8 only";
    EXPECT_TRUE(Send(wm::character, 9, 1)) << "a dropped character goes unused";
    EXPECT_FALSE(Send(wm::character, u'x', 1)) << "the field used it";
}

TEST_F(SystemInterfaceWin32, CompositionsPlaceTheCaretOrSelectTheirRange) {
    Focus();
    // Two characters first, so the composition starts at 2 and its offsets cannot be confused with
    // the zeros that mean no range.
    Send(wm::character, u'a', 1);
    Send(wm::character, u'b', 1);
    // Both cases compose the same three characters after "ab"; only the flags differ. With a caret
    // flag the position is 2 + 1 = 3, without one the selection runs from 2 to 2 + 3 = 5.
    const struct {
        std::int64_t flags;
        int caret;
        std::pair<int, int> selection;
        std::pair<int, int> range;
    } cases[] = {
        // Three characters with the caret one code point in.
        {flag::composition_string | flag::cursor_position, 3, {3, 3}, {2, 5}},
        // No caret: the composition is selected, and no composition range is marked.
        {flag::composition_string | flag::no_move_caret, 5, {2, 5}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // False, because the editor claims the start for itself.
        EXPECT_FALSE(Send(wm::ime_start_composition, 0, 0));
        Compose(u"\u65E5\u672C\u8A9E", 1, c.flags);
        EXPECT_TRUE(editor.IsComposing());
        EXPECT_EQ(field->GetValue(), "ab\u65E5\u672C\u8A9E");
        EXPECT_EQ(Selection(), c.selection);
        // With a range selected the selection alone is the expectation, so the caret is compared
        // only when both ends meet.
        if (c.selection.first == c.selection.second) {
            EXPECT_EQ(field->GetCaret(), c.caret);
        }
        // Cancelled: the composition leaves the field and the caret stands where it began.
        EXPECT_TRUE(Send(wm::ime_composition, 0, 0));
        // The message without flags also closes the composition, which lets the next case begin
        // from the same "ab".
        EXPECT_FALSE(editor.IsComposing());
        EXPECT_EQ(field->GetValue(), "ab");
        EXPECT_EQ(field->GetCaret(), 2);
    }

    // A caret past a character outside the Basic Multilingual Plane counts it once.
    Compose(u"\U0001F600x", 2, flag::composition_string | flag::cursor_position);
    // No start message came before this one, so the handler opened the composition itself. Two
    // units of cursor are one code point here: 2 + 1 = 3.
    EXPECT_EQ(field->GetCaret(), 3);
    // A result and a new composition in one message: one ends, the next one's text follows it
    // at once, in a range of its own.
    platform::dummy_windows::set_composition(window, {u"y", 1, u"\U0001F600x"});
    // The open range covers 2 to 4. The result is confirmed there and the range reset, after which
    // "y" takes 4 to 5.
    Send(wm::ime_composition, 0, flag::result_string | flag::composition_string | flag::cursor_position);
    EXPECT_EQ(field->GetValue(), "ab\U0001F600xy");
    EXPECT_EQ(field->GetCaret(), 5);
    // Removes 4 to 5 only; the result confirmed by the message before is no longer part of any
    // range.
    Send(wm::ime_composition, 0, 0);
    EXPECT_EQ(field->GetValue(), "ab\U0001F600x") << "the cancel takes the new range only";
    // The end without a result takes back what was not committed.
    Send(wm::ime_start_composition, 0, 0);
    Compose(u"z", 1, flag::composition_string | flag::cursor_position);
    EXPECT_EQ(field->GetValue(), "ab\U0001F600xz");
    // No result was confirmed, so the editor is still composing and the end confirms an empty text
    // over "z".
    EXPECT_TRUE(Send(wm::ime_end_composition, 0, 0));
    EXPECT_FALSE(editor.IsComposing());
    EXPECT_EQ(field->GetValue(), "ab\U0001F600x");
    // The caret is back where "z" began, behind the four code points of "ab", the emoji and "x".
    EXPECT_EQ(field->GetCaret(), 4);
    EXPECT_FALSE(Send(wm::ime_char, 0, 0));
    EXPECT_FALSE(Send(wm::ime_request, 0, 0));
}

// Runs the same composition against each button, since the completion depends on a range of
// messages and not on the left button alone.
TEST_F(SystemInterfaceWin32, AClickOfAnyButtonCompletesTheCompositionFirst) {
    Focus();
    const std::uint32_t presses[] = {wm::left_button_down, wm::right_button_down, wm::middle_button_down};
    // Grows by one kana per press. As every composition is the same character, it does not matter
    // where the click leaves the caret.
    Rml::String expected;
    for (const std::uint32_t press : presses) {
        SCOPED_TRACE(press);
        Send(wm::ime_start_composition, 0, 0);
        Compose(u"\u304B", 1, flag::composition_string | flag::cursor_position);
        ASSERT_TRUE(editor.IsComposing());
        // The button messages pass no position to the context, so the pointer has to be moved over
        // the field beforehand.
        Send(wm::mouse_move, 0, platform::pack_point(60, 20));
        Send(press, 0, platform::pack_point(60, 20));
        // The release of a button is numbered directly after its press.
        Send(press + 1, 0, platform::pack_point(60, 20));
        expected += "\u304B";
        // The flag goes down only through a confirm or a cancel, and the kana still in the value
        // shows that it was a confirm.
        EXPECT_FALSE(editor.IsComposing()) << "committed before the click";
        EXPECT_EQ(field->GetValue(), expected);
    }
    EXPECT_EQ(platform::capture_window(), 0u) << "the left button's capture ends with its release";
    // Without a composition a click completes nothing.
    Send(wm::left_button_down, 0, platform::pack_point(60, 20));
    // Checked between press and release, the only time the capture exists.
    EXPECT_EQ(platform::capture_window(), window) << "the left button captures the mouse";
    Send(wm::left_button_up, 0, platform::pack_point(60, 20));
    EXPECT_EQ(field->GetValue(), expected);
}

TEST_F(SystemInterfaceWin32, CursorNamesChooseTheWindowsCursor) {
    using platform::SystemCursor;
    // The order of the rows counts: a name that is not known is expected to leave the shape of the
    // row above. "hand" therefore expects size, and "Arrow" expects unavailable.
    const struct {
        const char* name;
        std::optional<SystemCursor> cursor;
    } cases[] = {
        {"text", SystemCursor::text},         {"", SystemCursor::arrow},         {"move", SystemCursor::move},
        {"pointer", SystemCursor::hand},      {"rmlui-scroll-x", SystemCursor::move}, {"resize", SystemCursor::size},
        {"hand", SystemCursor::size},         // unknown: unchanged
        {"cross", SystemCursor::cross},       {"unavailable", SystemCursor::unavailable},
        {"Arrow", SystemCursor::unavailable},  // names compare exactly
        {"arrow", SystemCursor::arrow},       {"rmlui-scroll", SystemCursor::move},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.SetMouseCursor(c.name);
        // Asks the window layer for the shape, so the whole way from the name to the window is
        // covered.
        EXPECT_EQ(platform::window_cursor_shape(window), c.cursor);
    }
    // No window is ever set on this one. The shape expected below is what the last row of the
    // table left behind.
    SystemInterface_Win32 windowless;
    windowless.SetMouseCursor("text");
    EXPECT_EQ(platform::window_cursor_shape(window), SystemCursor::move) << "no window, no change";
}

TEST_F(SystemInterfaceWin32, TheWheelScrollsAgainstItsDelta) {
    // The wheel acts on the element under the pointer, so the pointer is put over the scrolling
    // part of the document first.
    EXPECT_FALSE(Send(wm::mouse_move, 0, platform::pack_point(20, 70)));
    // One notch of 120 is one step, and the sign turns round: 120 gives -1, -240 gives 2, and half
    // a notch gives -0.5.
    const struct {
        std::int32_t delta;
        float scroll;
    } cases[] = {{120, -1.0f}, {-240, 2.0f}, {60, -0.5f}};
    for (const auto& c : cases) {
        // Packs the delta as a real message does, in the upper 16 bits: -240 becomes 0xFF10 there,
        // and the handler must read it back with its sign.
        const std::uint64_t wparam = (static_cast<std::uint64_t>(c.delta) & 0xFFFFu) << 16;
        Send(wm::mouse_wheel, wparam, 0);
    }
    EXPECT_THAT(journal.wheel, ElementsAre(-1.0f, 2.0f, -0.5f));
    EXPECT_TRUE(Send(wm::mouse_leave, 0, 0));
    EXPECT_TRUE(Send(wm::timer, 1, 0)) << "not the context's";
    // True here means unused: without a context there is nobody to take even an ordinary letter.
    EXPECT_TRUE(ProcessContextMessage(nullptr, editor, window, wm::character, u'x', 1)) << "no context";
}

TEST_F(SystemInterfaceWin32, ModifiersComeFromTheKeysHeldAndTheLocksToggled) {
    // Pushing the event alone is not enough. The window layer has to take it out of the queue
    // before the key counts as held or released.
    const auto key = [&](SDL_Scancode scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        // The event names its window by SDL's own id, which is how the layer finds the window it
        // belongs to.
        e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(platform::sdl_window_of(window)));
        e.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        platform::WindowMessage m;
        ASSERT_TRUE(platform::next_window_message(m));
    };
    // The numbers are sums of the engine's bits: Shift 2 plus Caps Lock 16 is 18, Control 1 plus
    // Alt 4 is 5, and Num Lock is 32. Scroll Lock and the GUI key add nothing.
    const struct {
        std::vector<SDL_Scancode> held;
        SDL_Keymod locks;
        int modifiers;
    } cases[] = {
        {{SDL_SCANCODE_LSHIFT}, KMOD_CAPS, 18},
        {{SDL_SCANCODE_LCTRL, SDL_SCANCODE_RALT}, KMOD_NONE, 5},  // AltGr
        {{}, KMOD_NUM, 32},
        {{}, KMOD_SCROLL, 0},
        {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LGUI}, KMOD_NONE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers);
        for (const SDL_Scancode scancode : c.held) key(scancode, true);
        // Replaces the whole lock state, so no lock is carried over from the case before.
        SDL_SetModState(c.locks);
        EXPECT_EQ(GetKeyModifiers(), c.modifiers);
        // Releases what this case pressed; a key left held would add its bit to the next one.
        for (const SDL_Scancode scancode : c.held) key(scancode, false);
    }
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(GetKeyModifiers(), 0);
}

TEST(ConvertVirtualKey, TheWholeTable) {
    // Holds every code that should be known. Whatever is missing from it is expected to be
    // unknown, so an entry too many in the function fails as well.
    std::map<std::uint64_t, KeyIdentifier> table;
    // Fills a run by the same offset arithmetic as the function, which is why the ends of the runs
    // are also compared by name further down.
    const auto run = [&](std::uint64_t first, std::uint64_t last, KeyIdentifier key) {
        for (std::uint64_t code = first; code <= last; ++code)
            table[code] = static_cast<KeyIdentifier>(key + static_cast<int>(code - first));
    };
    // The punctuation keys 0xBA to 0xC0 are written out singly although the function treats them
    // as a run, so this also checks that their identifiers follow one another.
    const std::pair<std::uint64_t, KeyIdentifier> singles[] = {
        {0x08, KI_BACK},        {0x09, KI_TAB},          {0x0C, KI_CLEAR},       {0x0D, KI_RETURN},
        {0x10, KI_LSHIFT},      {0x11, KI_LCONTROL},     {0x12, KI_LMENU},       {0x13, KI_PAUSE},
        {0x14, KI_CAPITAL},     {0x15, KI_KANA},         {0x17, KI_JUNJA},       {0x18, KI_FINAL},
        {0x19, KI_HANJA},       {0x1B, KI_ESCAPE},       {0x1C, KI_CONVERT},     {0x1D, KI_NONCONVERT},
        {0x1E, KI_ACCEPT},      {0x1F, KI_MODECHANGE},   {0x20, KI_SPACE},       {0x5B, KI_LWIN},
        {0x5C, KI_RWIN},        {0x5D, KI_APPS},         {0x5F, KI_SLEEP},       {0x90, KI_NUMLOCK},
        {0x91, KI_SCROLL},      {0x92, KI_OEM_NEC_EQUAL}, {0x93, KI_OEM_FJ_MASSHOU}, {0x94, KI_OEM_FJ_TOUROKU},
        {0x95, KI_OEM_FJ_LOYA}, {0x96, KI_OEM_FJ_ROYA},  {0xBA, KI_OEM_1},       {0xBB, KI_OEM_PLUS},
        {0xBC, KI_OEM_COMMA},   {0xBD, KI_OEM_MINUS},    {0xBE, KI_OEM_PERIOD},  {0xBF, KI_OEM_2},
        {0xC0, KI_OEM_3},       {0xE1, KI_OEM_AX},       {0xE2, KI_OEM_102},     {0xE3, KI_ICO_HELP},
        {0xE4, KI_ICO_00},      {0xE5, KI_PROCESSKEY},   {0xE6, KI_ICO_CLEAR},   {0xF6, KI_ATTN},
        {0xF7, KI_CRSEL},       {0xF8, KI_EXSEL},        {0xF9, KI_EREOF},       {0xFA, KI_PLAY},
        {0xFB, KI_ZOOM},        {0xFD, KI_PA1},          {0xFE, KI_OEM_CLEAR},
    };
    for (const auto& [code, key] : singles) table[code] = key;
    run(0x21, 0x2F, KI_PRIOR);
    run(0x30, 0x39, KI_0);
    run(0x41, 0x5A, KI_A);
    run(0x60, 0x69, KI_NUMPAD0);
    run(0x6A, 0x6F, KI_MULTIPLY);
    run(0x70, 0x87, KI_F1);
    run(0xA6, 0xB7, KI_BROWSER_BACK);
    run(0xDB, 0xDF, KI_OEM_4);
    // The names at the ends of the runs, spelt out.
    EXPECT_EQ(table[0x2F], KI_HELP);
    // 0x87 lies 23 after 0x70, and F24 lies 23 after F1.
    EXPECT_EQ(table[0x87], KI_F24);
    EXPECT_EQ(table[0xB7], KI_LAUNCH_APP2);
    EXPECT_EQ(table[0xDF], KI_OEM_8);
    EXPECT_EQ(table[0x6F], KI_DIVIDE);
    // Goes on past 0xFF, so a code cut down to its low byte would be noticed: 0x141 must not come
    // out as the letter A.
    for (std::uint64_t code = 0; code < 0x200; ++code) {
        SCOPED_TRACE(code);
        const auto it = table.find(code);
        EXPECT_EQ(ConvertVirtualKey(code), it != table.end() ? it->second : KI_UNKNOWN);
    }
    // Spelt out because they are easy to add by mistake: the Shift, Control and Alt codes that
    // name a side, and two gaps in the switch.
    for (const std::uint64_t code : {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x16, 0x1A})
        EXPECT_EQ(ConvertVirtualKey(code), KI_UNKNOWN) << code;
}

TEST_F(SystemInterfaceWin32, KeysReachTheFocusedFieldWithTheirModifiers) {
    Focus();
    Send(wm::character, u'a', 1);
    Send(wm::character, u'b', 1);
    // 0x24 is the fourth code of the run from 0x21, so this tests the conversion by its effect in
    // the field.
    Send(wm::key_down, 0x24, 1);  // Home
    Send(wm::key_up, 0x24, 1);
    EXPECT_EQ(field->GetCaret(), 0);
    // With the caret at 0, Delete takes the character after it, the "a".
    Send(wm::key_down, 0x2E, 1);  // Delete
    EXPECT_EQ(field->GetValue(), "b");
}

TEST_F(SystemInterfaceWin32, TheClockTheClipboardAndTheKeyboardHook) {
    // The test owns the clock and moves it by hand, so the result is exact and nothing has to
    // wait.
    now += std::chrono::milliseconds(1500);
    EXPECT_DOUBLE_EQ(forwarding.GetElapsedTime(), 1.5);

    // The clipboard holds UTF-8 only; what is not leaves it and the output as they were.
    system.SetClipboardText("a\U0001F600");
    // A value of its own, so a read that does nothing cannot pass for one that worked.
    Rml::String pasted = "unchanged";
    system.GetClipboardText(pasted);
    EXPECT_EQ(pasted, "a\U0001F600");
    // 0xFF never occurs in UTF-8. The text is refused on the way in, and the read below still
    // finds the earlier one.
    system.SetClipboardText("bad \xFF");
    system.GetClipboardText(pasted);
    EXPECT_EQ(pasted, "a\U0001F600");
    // Goes round the interface straight to the window layer, because the interface would refuse
    // this text. That leaves the check on reading to be tested by itself.
    ASSERT_TRUE(platform::set_clipboard_text("other \xC0\xAF"));
    pasted = "unchanged";
    system.GetClipboardText(pasted);
    EXPECT_EQ(pasted, "unchanged");
    SystemInterface_Win32 windowless;
    windowless.SetClipboardText("nothing");
    windowless.GetClipboardText(pasted);
    EXPECT_EQ(pasted, "unchanged") << "no window, no clipboard";

    // Focusing the field asks the front end's system interface to activate the keyboard, which
    // hands it on: the input method's windows go to the field.
    Focus();
    // Counts from the click that focused the field; the empty field's caret stands at the origin
    // of its content box, which the positions below use.
    EXPECT_EQ(forwarding.activations, 1);
    std::optional<platform::InputMethodContext> ime = platform::InputMethodContext::of_window(window);
    ASSERT_TRUE(ime);
    const Rml::Vector2f origin = field->GetAbsoluteOffset(Rml::BoxArea::content);
    const int x = static_cast<int>(origin.x);
    const int y = static_cast<int>(origin.y);
    EXPECT_EQ(ime->composition_window().x, x);
    EXPECT_EQ(ime->composition_window().y, y);
    const int line = static_cast<int>(field->GetLineHeight());
    // One pixel wide and two taller than the line, from the truncated position.
    EXPECT_EQ(ime->candidate_exclusion(), (platform::WindowRect{x, y, x + 1, y + line + 2}));
    // Typing moves the caret, and the next frame takes the input method along.
    Send(wm::character, u'a', 1);
    Send(wm::character, u'b', 1);
    // The new caret position is passed on while the document is rendered, so typing alone is not
    // enough: the context has to be updated and a frame drawn.
    context->Update();
    render.SetViewport(300, 130);
    render.BeginFrame();
    context->Render();
    CpuImage frame(300, 130);
    render.EndFrame(frame);
    EXPECT_EQ(forwarding.activations, 2);
    // The sum is truncated as a whole; truncating the two parts separately could come out one
    // pixel short.
    EXPECT_EQ(ime->composition_window().x, static_cast<int>(origin.x + field->GetTextWidth("ab")));
    EXPECT_EQ(ime->composition_window().y, y);
    // A second frame with the caret unmoved, to show that activation is not repeated for every
    // frame.
    render.BeginFrame();
    context->Render();
    render.EndFrame(frame);
    EXPECT_EQ(forwarding.activations, 2) << "only a moved caret moves it";

    // Fractions in all three values: 7.9 and 3.2 become 7 and 3, and the bottom is 3 + 17 + 2 =
    // 22.
    system.ActivateKeyboard({7.9f, 3.2f}, 17.6f);
    EXPECT_EQ(ime->composition_window().x, 7) << "truncated";
    EXPECT_EQ(ime->candidate_exclusion(), (platform::WindowRect{7, 3, 8, 22}));
}

// SDL's events through the window layer's loop into the document, as a front-end window runs it.
TEST_F(SystemInterfaceWin32, SdlTextEditingAndLeaveEventsReachTheDocumentThroughTheWindowLoop) {
    Focus();
    const std::uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(platform::sdl_window_of(window)));
    // Only queues the event; nothing reaches the document until the loop is pumped.
    const auto text = [&](const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        std::strcpy(e.text.text, utf8);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    // The start is the caret inside the composition, counted in characters as SDL does.
    const auto edit = [&](const char* utf8, int start) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = id;
        std::strcpy(e.edit.text, utf8);
        e.edit.start = start;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    // Runs the loop until `count` messages have gone to the context.
    const auto pump = [&](int count) {
        platform::WindowMessage m;
        for (int i = 0; i < count && platform::next_window_message(m); ++i)
            ProcessContextMessage(context, editor, m.window, m.message, m.wparam, m.lparam);
    };
    text("\u00e9\U0001F600");
    // Three character messages from one event: one unit for the accented letter and two surrogates
    // for the emoji.
    pump(3);
    EXPECT_EQ(field->GetValue(), "\u00e9\U0001F600");
    edit("\u304B\u306A", 1);
    pump(2);
    EXPECT_EQ(field->GetValue(), "\u00e9\U0001F600\u304B\u306A");
    // Two code points stand before the composition and the caret is one into it: 2 + 1 = 3.
    EXPECT_EQ(field->GetCaret(), 3);
    edit("", 0);
    text("\u4EEE\u540D");
    pump(2);
    EXPECT_FALSE(editor.IsComposing());
    // The committed characters replace the composed ones in their range and are not added after
    // them.
    EXPECT_EQ(field->GetValue(), "\u00e9\U0001F600\u4EEE\u540D");
    EXPECT_EQ(field->GetCaret(), 4);
    // Only the characters typed singly raised text events; the committed composition reached the
    // field without one.
    EXPECT_THAT(journal.texts, ElementsAre("\u00e9", "\U0001F600"));

    // The pointer leaving the window leaves the document.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = 20;
    motion.motion.y = 70;
    ASSERT_EQ(SDL_PushEvent(&motion), 1);
    pump(1);
    // Makes sure something is hovered first, or the check after the leave would pass without
    // proving anything.
    EXPECT_EQ(context->GetHoverElement(), document->GetElementById("pane"));
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.windowID = id;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    ASSERT_EQ(SDL_PushEvent(&leave), 1);
    pump(1);
    EXPECT_EQ(context->GetHoverElement(), nullptr);
}

}  // namespace
}  // namespace zvk::launcher
