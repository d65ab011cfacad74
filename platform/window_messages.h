#pragma once
// The windows of the game window: windows named by 64-bit handles, standalone or a child filling a
// parent; integer properties on any window; messages {message, wParam, lParam} posted to any
// window; the window thread's message loop with its timers; foreground and focus; the cursor clip,
// position, visibility and capture; relative mouse motion; a key table any thread may read.
//
// Over SDL2, whose video calls all run on the window thread (the thread that called
// `open_window_system`). On SDL's x11 driver a handle is an X11 window id, a property is an X11
// window property, a message posted to a window of another program is a client message of our own
// atom, and the foreground is the top-level window holding the input focus. Under SDL's dummy
// driver every window, property, message, focus and cursor stays inside the process; there the
// `dummy_windows` functions play the other programs.
//
// Typed text arrives as `character` messages of UTF-16 units (a pair for a character outside the
// Basic Multilingual Plane), Enter, Backspace, Tab and Escape as 13, 8, 9 and 27 after their key;
// the input method's compositions as `ime_start_composition`, `ime_composition` and
// `ime_end_composition` (platform/ime.h answers what they carry).
//
// Messages SDL has no events for never arrive: size-move begin and end, activation and cursor hit
// tests (`mouse_activate`, `set_cursor`), application activation, capture changes and raw input
// received in the background. Their numbers are listed so that a window procedure keeps its cases.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {

/// 0 names no window.
using WindowHandle = std::uint64_t;

/// Message numbers, as the launcher's window system numbers them.
namespace window_message {
inline constexpr std::uint32_t set_focus = 0x0007;
inline constexpr std::uint32_t kill_focus = 0x0008;
inline constexpr std::uint32_t size = 0x0005;
inline constexpr std::uint32_t close = 0x0010;
inline constexpr std::uint32_t quit = 0x0012;
inline constexpr std::uint32_t copy_data = 0x004A;            // sent only: `read_copied_data` has its bytes
inline constexpr std::uint32_t activate_app = 0x001C;        // never from SDL
inline constexpr std::uint32_t set_cursor = 0x0020;          // never from SDL
inline constexpr std::uint32_t mouse_activate = 0x0021;      // never from SDL
inline constexpr std::uint32_t nc_create = 0x0081;           // never delivered: creation passes the data
inline constexpr std::uint32_t input = 0x00FF;
inline constexpr std::uint32_t key_down = 0x0100;
inline constexpr std::uint32_t key_up = 0x0101;
inline constexpr std::uint32_t character = 0x0102;           // wParam: one UTF-16 unit
inline constexpr std::uint32_t sys_key_down = 0x0104;
inline constexpr std::uint32_t sys_key_up = 0x0105;
inline constexpr std::uint32_t ime_start_composition = 0x010D;
inline constexpr std::uint32_t ime_end_composition = 0x010E;
inline constexpr std::uint32_t ime_composition = 0x010F;  // lParam: platform/ime.h's flags
inline constexpr std::uint32_t timer = 0x0113;
inline constexpr std::uint32_t mouse_move = 0x0200;
inline constexpr std::uint32_t left_button_down = 0x0201;
inline constexpr std::uint32_t left_button_up = 0x0202;
inline constexpr std::uint32_t right_button_down = 0x0204;
inline constexpr std::uint32_t right_button_up = 0x0205;
inline constexpr std::uint32_t middle_button_down = 0x0207;
inline constexpr std::uint32_t middle_button_up = 0x0208;
inline constexpr std::uint32_t mouse_wheel = 0x020A;
inline constexpr std::uint32_t extra_button_down = 0x020B;
inline constexpr std::uint32_t extra_button_up = 0x020C;
inline constexpr std::uint32_t capture_changed = 0x0215;    // never from SDL
inline constexpr std::uint32_t enter_size_move = 0x0231;    // never from SDL
inline constexpr std::uint32_t exit_size_move = 0x0232;     // never from SDL
inline constexpr std::uint32_t ime_char = 0x0286;          // never from SDL
inline constexpr std::uint32_t ime_request = 0x0288;       // never from SDL
inline constexpr std::uint32_t mouse_leave = 0x02A3;
inline constexpr std::uint32_t hot_key = 0x0312;           // wParam: the id; lParam: modifiers | key << 16
inline constexpr std::uint32_t app = 0x8000;
}  // namespace window_message

/// Hit test of `mouse_activate` and `set_cursor` (low word of lParam): the client area.
inline constexpr std::uint32_t hit_client = 1;
/// Answers to `mouse_activate`.
inline constexpr std::int64_t activate_only = 1;
inline constexpr std::int64_t activate_and_eat = 2;
/// High word of wParam of the extra-button messages.
inline constexpr std::uint32_t extra_button_1 = 1;
inline constexpr std::uint32_t extra_button_2 = 2;
/// Bit 30 of lParam of a key message: the key was down before (a repeat).
inline constexpr std::int64_t key_was_down = std::int64_t{1} << 30;
/// Low byte of wParam of `input`: received in the foreground or in the background.
inline constexpr std::uint64_t raw_input_foreground = 0;
inline constexpr std::uint64_t raw_input_background = 1;
/// One notch of the wheel.
inline constexpr std::int32_t wheel_notch = 120;

/// Virtual-key codes of keys and mouse buttons (0 for an SDL scancode without one).
namespace virtual_key {
inline constexpr std::uint32_t left_button = 0x01, right_button = 0x02, middle_button = 0x04,
                               extra_button_1 = 0x05, extra_button_2 = 0x06;
inline constexpr std::uint32_t back = 0x08, tab = 0x09, enter = 0x0D;
inline constexpr std::uint32_t shift = 0x10, control = 0x11, menu = 0x12, capital = 0x14;
inline constexpr std::uint32_t num_lock = 0x90, scroll_lock = 0x91;
inline constexpr std::uint32_t escape = 0x1B, space = 0x20, left = 0x25, f4 = 0x73, f11 = 0x7A;
}  // namespace virtual_key
/// The virtual-key code of an SDL scancode: the fixed table the controls files store codes by.
std::uint32_t virtual_key_of_scancode(std::uint32_t scancode) noexcept;

struct WindowMessage {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    /// Non-zero for a message another program sent and waits on: `answer_window_message`.
    std::uint64_t request = 0;
};

struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

struct WindowPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

/// lParam of the mouse messages and of `size`: the signed low and high 16-bit words.
constexpr std::int64_t pack_point(std::int32_t x, std::int32_t y) noexcept {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16 |
                                     (static_cast<std::uint32_t>(x) & 0xFFFFu));
}
constexpr std::int32_t low_word_signed(std::uint64_t value) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}
constexpr std::int32_t high_word_signed(std::uint64_t value) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((value >> 16) & 0xFFFFu));
}

enum class WindowDriver { none, dummy, x11, other };

// ---- The window thread ------------------------------------------------------------------------

/// Starts SDL's video on the calling thread, which becomes the window thread. False when no
/// video driver starts (no display, for example); SDL's data of the thread is dropped then.
bool open_window_system();
/// Ends SDL's video and drops SDL's data of the calling thread; every window of the process must
/// be destroyed first.
void close_window_system();
/// The driver of the open window system (none when closed).
WindowDriver window_driver() noexcept;

struct WindowOptions {
    /// 0: a standalone, resizable, hidden top-level window; else a visible child of this window.
    WindowHandle parent = 0;
    std::int32_t width = 640;     // client size
    std::int32_t height = 480;
    std::string title;
    /// Handed to nothing: found again through `window_user_data`.
    void* user_data = nullptr;
    /// A window a Vulkan swap chain can present into, where the driver offers Vulkan; elsewhere
    /// the window is made without.
    bool vulkan = false;
    /// A top-level window without a frame that the window manager never places, stacks or
    /// focuses (override-redirect on x11), for a panel shown over other windows; hidden at first.
    /// Ignored for a child.
    bool popup = false;
};
/// A window of the window thread; 0 on failure.
WindowHandle create_window(const WindowOptions& options);
bool destroy_window(WindowHandle window);
bool show_window(WindowHandle window);
bool hide_window(WindowHandle window);
/// The `user_data` the window was created with; null for windows of other programs.
void* window_user_data(WindowHandle window);

/// The next message for the window thread's windows, waiting for it: posted messages, input
/// translated from SDL's events and due timers. False once `post_quit_message` was called.
bool next_window_message(WindowMessage& out);
/// Ends the loop of the calling window thread at its next `next_window_message`.
void post_quit_message();
/// A `timer` message with wParam = id every `interval` on the window.
bool set_window_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds interval);
bool kill_window_timer(WindowHandle window, std::uint64_t id);
/// The default answer to a message the window procedure does not handle.
std::int64_t default_window_answer(const WindowMessage& message) noexcept;

// ---- Any thread -------------------------------------------------------------------------------

bool is_window(WindowHandle window);
/// The top-level ancestor of the window (itself when it has no parent); 0 for no window.
WindowHandle window_root(WindowHandle window);
/// True when the window was created by the calling thread.
bool window_of_this_thread(WindowHandle window);
bool window_client_size(WindowHandle window, std::int32_t& width, std::int32_t& height);
/// Resizes the client area of a standalone window (without moving or activating it).
bool set_window_client_size(WindowHandle window, std::int32_t width, std::int32_t height);
bool window_visible(WindowHandle window);
/// The SDL window behind a window of this process (an `SDL_Window*`, for a render window); null
/// for other programs' windows and for none.
void* sdl_window_of(WindowHandle window);
/// The window of this process has the keyboard focus, as the window thread last saw it.
bool window_has_focus(WindowHandle window);
/// Also another program's window that its window manager keeps iconic.
bool window_minimised(WindowHandle window);
bool window_maximised(WindowHandle window);
bool set_window_property(WindowHandle window, std::string_view name, std::int64_t value);
std::optional<std::int64_t> window_property(WindowHandle window, std::string_view name);
bool remove_window_property(WindowHandle window, std::string_view name);
/// Queues a message for the window; false when it names no window that can take one.
bool post_window_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
/// Hands the top-level windows of every program to `visit`, from the top of the stacking order
/// down, until it returns false. On x11 the client window inside a window manager's frame stands
/// for the frame; under the dummy driver they are this process's windows without a parent.
void enumerate_windows(const std::function<bool(WindowHandle)>& visit);
/// The id of the process that made the window (its _NET_WM_PID on x11); nothing when unknown.
std::optional<std::uint32_t> window_process_id(WindowHandle window);
/// The window's parent (0 for a top-level window or none). On x11 a window manager's frame is no
/// parent: a window whose parent is the root or a frame is top-level.
WindowHandle window_parent(WindowHandle window);
/// Moves and sizes a child window (of this process or of another) inside its parent, client
/// coordinates of the parent; false for no such child or an empty rectangle.
bool place_child_window(WindowHandle window, const WindowRect& rect);
/// Moves and sizes a top-level window of this process, screen coordinates of its client area;
/// false for a child, another program's window or an empty rectangle.
bool place_window(WindowHandle window, const WindowRect& rect);
/// Puts a window of this process above its siblings (a child above the other children of its
/// parent, a top-level window above the other top-level windows) without focusing it.
bool raise_window(WindowHandle window);
/// The child's position in its parent's client area, as last placed (0, 0 until then).
WindowPoint child_window_position(WindowHandle window);
/// Fills the screen the window is on without a border (true) or gives it back its standalone
/// size and border (false); a standalone window of this process only.
bool set_window_fullscreen(WindowHandle window, bool fullscreen);
/// The window that owns the window (its WM_TRANSIENT_FOR on x11); 0 for none.
WindowHandle window_owner(WindowHandle window);
/// Shows a minimised window again.
bool restore_window(WindowHandle window);
/// The dots per inch the desktop scales the window's contents by (96: unscaled): on x11 the
/// server's "Xft.dpi" resource, 96 without one; under the dummy driver what `dummy_windows::set_dpi`
/// gave it (96 at first). 96 for no window.
std::uint32_t window_dpi(WindowHandle window);
/// The window's icon from RGBA bytes (straight alpha, top row first, width x height x 4 of them);
/// false for no window of this process or bytes of another size.
bool set_window_icon(WindowHandle window, std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height);
/// The width and height of the icon last set on the window; 0 x 0 for none.
WindowPoint window_icon_size(WindowHandle window);
/// Raises the window and gives it the input focus (through the window manager where one runs).
bool set_foreground_window(WindowHandle window);

// ---- Focus, cursor and mouse (window thread) --------------------------------------------------

WindowHandle foreground_window();
/// The window of the process holding the keyboard focus.
WindowHandle focus_window();
/// Gives the window the keyboard focus; on x11 also a window of another program (a shown one).
bool set_focus_window(WindowHandle window);
bool client_to_screen(WindowHandle window, WindowPoint& point);
/// Confines the cursor to `rect` (hidden, relative motion), or frees it (null).
bool clip_cursor(const WindowRect* rect);
/// The current confinement; the whole screen when the cursor is free.
bool cursor_clip(WindowRect& out);
bool cursor_position(WindowPoint& out);
void show_cursor(bool shown);
/// The window that holds the mouse capture (0 for none).
WindowHandle capture_window();
bool set_capture(WindowHandle window);
bool release_capture();
/// Asks for `input` messages of relative mouse motion on the window.
bool register_relative_motion(WindowHandle window);

struct RawMouseInput {
    static constexpr std::uint32_t type_mouse = 0;
    static constexpr std::uint16_t move_absolute = 1;
    std::uint32_t type = type_mouse;
    std::uint16_t flags = 0;
    std::int32_t last_x = 0;
    std::int32_t last_y = 0;
};
/// The raw packet of an `input` message (its lParam); false when it names none.
bool read_raw_input(std::int64_t lparam, RawMouseInput& out);
/// lParam of an `input` message carrying a relative packet.
std::int64_t pack_raw_motion(std::int32_t dx, std::int32_t dy) noexcept;

/// Whether the key is held, as last seen by the window thread; any thread may ask.
bool async_key_down(std::uint32_t virtual_key) noexcept;
/// Whether a lock key (capital, num_lock, scroll_lock) is toggled on, as the window thread's
/// keyboard state has it; false for other keys.
bool key_toggled(std::uint32_t virtual_key) noexcept;

/// The system's pointer shapes (not named CursorShape: Xlib takes that name for a macro).
enum class SystemCursor : std::uint8_t { arrow, move, hand, size, cross, text, unavailable };
/// Shows the shape now and makes it the window's cursor, shown again whenever the pointer enters
/// the window (window thread). False for no window of this process.
bool set_cursor_shape(WindowHandle window, SystemCursor shape);
/// The window's cursor; nothing until one is set.
std::optional<SystemCursor> window_cursor_shape(WindowHandle window);

// ---- System hot keys (window thread) ----------------------------------------------------------
//
// A hot key is one key with exact modifiers held for a window of this process whichever window has
// the focus, also another program's window inside it: its presses come to the window as `hot_key`
// messages and reach no window as key messages. Caps Lock and Num Lock do not matter. On x11 it is
// a passive grab of the key on the root window, which the server refuses while another client
// holds it. Under the dummy driver the keys of this process's windows are held, and
// `dummy_windows::hold_hot_key` plays another program holding one.

namespace hot_key_modifier {
inline constexpr std::uint32_t alt = 0x0001, control = 0x0002, shift = 0x0004;
/// A held key gives one message, not one per auto-repeat.
inline constexpr std::uint32_t no_repeat = 0x4000;
}  // namespace hot_key_modifier
/// Holds the key (a letter, a digit or F1 to F24) with `modifiers` for the window as hot key `id`.
/// False when another program or window already holds it, the window already has a hot key
/// `id`, the key is of another kind or the window is not one of this process.
bool register_hot_key(WindowHandle window, std::uint64_t id, std::uint32_t modifiers, std::uint32_t virtual_key);
/// Lets the window's hot key `id` go; false when it has none. Destroying the window lets all of its
/// hot keys go.
bool unregister_hot_key(WindowHandle window, std::uint64_t id);

// ---- Tool windows -----------------------------------------------------------------------------

/// Makes `owner` the owner of a top-level window of this process (WM_TRANSIENT_FOR on x11), so
/// the window manager keeps it above the owner; 0 clears it.
bool set_window_owner(WindowHandle window, WindowHandle owner);
/// The smallest client size the user can give a top-level window of this process.
bool set_window_minimum_size(WindowHandle window, std::int32_t width, std::int32_t height);
/// The screen rectangle of any window's client area (also another program's); nothing for none.
std::optional<WindowRect> window_screen_rect(WindowHandle window);
/// The usable bounds (less panels and docks) of the display nearest the window: the one holding
/// most of it, else the one nearest its centre; the first display for no window. Nothing when the
/// window system cannot say.
std::optional<WindowRect> work_area_near(WindowHandle window);
/// The enable property: a disabled window is modal to a window of another process. It is kept as
/// the window property "ZvkWindowDisabled" so that any program can set and read it.
inline constexpr std::string_view window_disabled_property = "ZvkWindowDisabled";
bool set_window_enabled(WindowHandle window, bool enabled);
bool window_enabled(WindowHandle window);

// ---- Sent messages ----------------------------------------------------------------------------
//
// A sent message waits for the answer of the receiving window's procedure. On x11 the request
// travels as a property of a hidden window of the sender plus a client message naming it, and the
// answer comes back as a client message to that window; the receiver's loop hands it out as a
// message whose `request` is set. A request the procedure leaves unanswered is answered 0 when
// the loop takes its next message.

/// The bytes a `copy_data` message carries.
struct CopiedData {
    std::uint64_t code = 0;
    std::vector<std::uint8_t> bytes;
};
/// The largest `copy_data` payload.
inline constexpr std::size_t max_copied_bytes = 1u << 20;
/// Waits as long as the receiving window exists.
inline constexpr std::chrono::milliseconds no_send_timeout = std::chrono::milliseconds::max();

/// Sends the message to a window of another program and waits up to `timeout` for its answer
/// (the window thread keeps its own messages queued meanwhile). Nothing when the handle names no
/// such window, the window went away or the wait ran out: the receiver counts as hung then.
std::optional<std::int64_t> send_window_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                                std::int64_t lparam, std::chrono::milliseconds timeout);
/// Sends `copy_data` with the code and bytes (wParam: `sender`) the same way.
std::optional<std::int64_t> send_window_data(WindowHandle window, WindowHandle sender, std::uint64_t code,
                                             std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
/// The code and bytes of the `copy_data` message being handled; false for any other message.
bool read_copied_data(const WindowMessage& message, CopiedData& out);
/// Gives the sender of the message its answer; nothing for a message that was posted.
void answer_window_message(const WindowMessage& message, std::int64_t answer);

// ---- Dummy driver: the other programs ---------------------------------------------------------

namespace dummy_windows {
/// A window of another program: no window procedure; messages posted to it queue up.
WindowHandle create_foreign_window(WindowHandle parent, std::int32_t width, std::int32_t height);
/// Removes a foreign window.
void destroy_foreign_window(WindowHandle window);
/// Takes the oldest message posted to a foreign window, waiting up to `wait` for one.
bool take_posted_message(WindowHandle window, WindowMessage& out, std::chrono::milliseconds wait);
void set_foreground(WindowHandle window);
void set_cursor_position(WindowPoint point);
void set_minimised(WindowHandle window, bool minimised);
void set_visible(WindowHandle window, bool visible);
/// The process a foreign window belongs to (none until set).
void set_process_id(WindowHandle window, std::uint32_t process_id);
/// The window that owns a foreign window (`window_owner`).
void set_owner(WindowHandle window, WindowHandle owner);
/// The window's dots per inch (`window_dpi`).
void set_dpi(WindowHandle window, std::uint32_t dpi);
/// Another program holds the hot key (true) or lets it go (false).
void hold_hot_key(std::uint32_t modifiers, std::uint32_t virtual_key, bool held);
/// Whether the cursor is shown (the count of shows and hides is not negative).
bool cursor_shown();
/// Answers what is sent to a foreign window (the data is null but for `copy_data`); without an
/// answerer a send to it fails.
void set_answerer(WindowHandle window,
                  std::function<std::int64_t(const WindowMessage& message, const CopiedData* data)> answerer);
}  // namespace dummy_windows

}  // namespace zvk::platform
