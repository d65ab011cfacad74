#pragma once
// Keyboard, mouse-button, cursor, wheel and raw mouse-motion input of the game window, collected
// by the window thread and emptied by the guest thread through snapshots; and the capture of the
// cursor for mouse aiming, held only while the game window really owns foreground and focus.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "host/mouse_diagnostics.h"
#include "host/internal/rumble_envelope.h"
#include "platform/window_messages.h"

namespace zvk::host {

inline constexpr std::int32_t raw_motion_limit = 4'096;
inline constexpr std::int32_t wheel_limit = 3'840;
/// Last errors of the capture: an empty client area, and a cursor found outside the clip.
inline constexpr std::uint32_t capture_error_empty_client = 1'400;
inline constexpr std::uint32_t capture_error_cursor_outside = 5'023;
/// The launcher's root-window property while its settings are open.
inline constexpr const char* settings_open_property = "ZvkSettingsOpen";

using KeyTable = std::array<std::uint8_t, 256>;

struct WindowInputSnapshot {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t wheel = 0;
    bool reset = false;
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    std::int32_t client_width = 0;
    std::int32_t client_height = 0;
    bool cursor_inside = false;
    bool moved = false;
    bool left_click = false;
    bool right_click = false;
    std::int32_t click_x = 0;
    std::int32_t click_y = 0;
};

class WindowInputState {
public:
    /// A key or extra-button transition; `repeat` is a key-down the window system repeats.
    void set_key(std::uint32_t virtual_key, bool down, bool repeat);
    /// The cursor position with the left (1) or right (2) button, or a move (button 0).
    void set_mouse(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t button,
                   bool down);
    /// The middle or an extra button (4, 5, 6).
    void set_button(std::uint32_t virtual_key, bool down);
    /// The cursor left the window or the window changed size.
    void clear_cursor();
    void add_wheel(std::int32_t delta);
    void add_raw_motion(std::int32_t dx, std::int32_t dy);
    /// The mouse capture went elsewhere: no button is held.
    void release_buttons();
    /// The window lost the focus: motion, cursor and keys start again from nothing.
    void reset_after_focus_loss();
    /// The user asked to close the window; never cleared.
    void request_close();

    friend void take_window_input_snapshot(WindowInputState& input, WindowInputSnapshot& out, KeyTable& keys,
                                           KeyTable& pressed, bool& stop, bool clear_clicks);

private:
    void clear_cursor_locked();

    std::mutex m_mutex;
    KeyTable m_key_down{};
    KeyTable m_key_pressed{};
    bool m_close_requested = false;
    /// What the next snapshot takes: motion and wheel since the last one, the cursor as it is.
    WindowInputSnapshot m_pending;
};

/// Empties the input into a snapshot: `keys` gets the held keys, `pressed` adds the keys pressed
/// since the last snapshot (starting empty after a focus loss), `stop` adds a close request.
void take_window_input_snapshot(WindowInputState& input, WindowInputSnapshot& out, KeyTable& keys, KeyTable& pressed,
                                bool& stop, bool clear_clicks);

/// The pointer part of a snapshot, kept by the session for the menu pointer.
struct PointerSample {
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    std::int32_t client_width = 0;
    std::int32_t client_height = 0;
    bool cursor_inside = false;
    bool moved = false;
    bool left_click = false;
    bool right_click = false;
    std::int32_t click_x = 0;
    std::int32_t click_y = 0;
};
PointerSample pointer_sample_of(const WindowInputSnapshot& snapshot) noexcept;

/// The menu the pointer last saw: its type and the two words of its selection context.
struct MenuPointerState {
    std::uint32_t type = 0;
    std::array<std::uint32_t, 2> context{};
};

inline constexpr double mouse_look_limit = 4'096.0;
inline constexpr std::int32_t wheel_notch_limit = 32;

/// Mouse motion and wheel notches the session gathers between the game's reads of them.
struct MouseLook {
    double x = 0.0;
    double y = 0.0;
    std::int32_t wheel_remainder = 0;   // below one notch
    std::int32_t wheel_notches = 0;     // -32..32
    bool wheel_pressed = false;
};

/// What a snapshot folds into: the session's records, each owned where it lives.
struct SnapshotFold {
    MenuPointerState& menu_pointer;
    std::array<RumbleEnvelope, 4>& rumble;
    MouseLook& look;
    bool& input_suspended;
    bool& controls_changed;
};

/// Folds one snapshot into the session, the same for every taker of snapshots: a focus loss
/// clears the pointer menu, rumble and mouse state and holds input back until released; motion
/// counts only while the cursor is captured; the wheel adds whole notches.
void fold_window_snapshot(const WindowInputSnapshot& snapshot, bool capture_active, const SnapshotFold& into,
                          MouseDiagnostics& diagnostics) noexcept;

/// The cursor confinement of the mouse capture.
struct CursorClip {
    using ClipFunction = bool (*)(const platform::WindowRect*);
    ClipFunction clip = platform::clip_cursor;
    platform::WindowRect rect{};
    bool clipped = false;
    bool hidden = false;
    ClipDiagnostics diagnostics{};

    /// Drops the clip and shows the cursor; the capture is no longer wanted.
    void release();
};

/// Captures the cursor (confined to the client centre, hidden) when `wanted` and the window owns
/// the foreground, the focus and is visible with the launcher's settings closed; else frees it.
bool update_mouse_capture(CursorClip& clip, platform::WindowHandle window, bool wanted);

}  // namespace zvk::host
