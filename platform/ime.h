#pragma once
// The input method of a window of the window thread (platform/window_messages.h): the strings of
// the composition it is making and where its windows stand. A window hears of a composition
// through `ime_start_composition`, `ime_composition` (lParam: the flags below) and
// `ime_end_composition`; while it handles one of them, its context answers with the strings as
// that message left them.
//
// Over SDL2: its editing events make the composition string and the caret, its text events while
// composing the result string; a composition that ends without text is cancelled (lParam 0).
// Under SDL's dummy driver `dummy_windows::set_composition` plays the input method.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace zvk::platform {

/// lParam bits of `ime_composition`.
namespace composition_flag {
inline constexpr std::int64_t composition_string = 0x0008;  // the composition string changed
inline constexpr std::int64_t cursor_position = 0x0080;     // the caret moved
inline constexpr std::int64_t result_string = 0x0800;       // text was committed
inline constexpr std::int64_t no_move_caret = 0x4000;       // the composition has no caret
}  // namespace composition_flag

/// What a context is asked for.
enum class CompositionPart : std::uint32_t {
    composition_string = 0x0008,
    cursor_position = 0x0080,
    result_string = 0x0800,
};

/// A composition as the input method holds it.
struct CompositionStrings {
    std::u16string composition;
    std::int32_t cursor = 0;  // in UTF-16 units of the composition
    std::u16string result;
    bool operator==(const CompositionStrings&) const = default;
};

class InputMethodContext {
public:
    /// The context of a window of the calling window thread; nothing for any other window.
    static std::optional<InputMethodContext> of_window(WindowHandle window);

    /// For the two strings their size in bytes of UTF-16, for the cursor position the caret in
    /// UTF-16 units of the composition string.
    std::int32_t size_of(CompositionPart part) const;
    /// Copies at most `out.size()` units of a string; returns the bytes copied.
    std::int32_t read(CompositionPart part, std::span<char16_t> out) const;

    /// Commits the composition in progress as it stands. The input method tells the window at
    /// once: the returned messages (the composition with its result string, then its end) are
    /// for the caller to handle before it goes on, and the context answers for them meanwhile.
    /// None when nothing is being composed.
    std::vector<WindowMessage> complete();

    /// Where the composition is drawn: at the point, in client pixels.
    void set_composition_window(WindowPoint position);
    /// Where the candidate list goes: beside the point, never over `exclude`.
    void set_candidate_window(WindowPoint position, const WindowRect& exclude);
    /// As last set; (0, 0) and an empty rectangle before.
    WindowPoint composition_window() const;
    WindowRect candidate_exclusion() const;

    WindowHandle window() const { return m_window; }

private:
    explicit InputMethodContext(WindowHandle window) : m_window(window) {}
    WindowHandle m_window;
};

namespace dummy_windows {
/// Makes the window's input method hold these strings, as if it had just sent a composition.
void set_composition(WindowHandle window, const CompositionStrings& strings);
}  // namespace dummy_windows

}  // namespace zvk::platform
