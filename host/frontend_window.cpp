/*
 * Runs the game window on its own thread and turns window messages into input state, live settings
 * and notices to the launcher. open_frontend_window resets the shared FrontendWindow, starts the
 * thread and waits on a promise that the thread fulfils once it has a window or has given up. The
 * thread then feeds messages to frontend_window_proc, which finds the FrontendWindow through the
 * window's user data and passes the work to the helpers. A 16 ms timer keeps the cursor capture in
 * step with the request flag. close_frontend_window posts game_quit, which ends the message loop,
 * and joins the thread before it clears the handle.
 */
#include "host/frontend_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace zvk::host {

namespace {

namespace wm = platform::window_message;
namespace vk = platform::virtual_key;
namespace msg = frontend_message;
using platform::WindowHandle;
using platform::WindowMessage;

// The launcher's text of a window handle fits a buffer of 32 characters with its terminator.
constexpr std::size_t parent_text_limit = 32;

/// The launcher window named by ZVK_FRONTEND_PARENT: nothing when it is absent or empty, 0 when
/// it names no usable window.
std::optional<WindowHandle> frontend_parent() {
    const std::optional<std::string> text = platform::get_environment(frontend_parent_variable);
    if (!text || text->empty()) return std::nullopt;
    // With the terminator counted, the longest accepted text has 31 characters; 32 or more is an
    // unusable parent, not an absent one.
    if (text->size() >= parent_text_limit) return WindowHandle{0};
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
    // strtoull stops at the first character it cannot use, so "12ab" leaves `end` after two of
    // four characters and is refused. ERANGE catches digits that overflow. A minus sign does
    // parse, and "-1" wraps to the largest value, which is left to the is_window check.
    if (end != text->c_str() + text->size() || errno == ERANGE) return WindowHandle{0};
    const WindowHandle parent = value;
    if (!platform::is_window(parent)) return WindowHandle{0};
    const WindowHandle root = platform::window_root(parent);
    // The property is looked up on the root, not on the named window, because the launcher names a
    // child area of its own top-level window.
    if (root == 0 || !platform::window_property(root, frontend_property)) return WindowHandle{0};
    return parent;
}

// Body of the window thread, from creation to destruction of the window. The promise is fulfilled
// once on each path, since the opener blocks until then; its value means nothing, and the opener
// judges success by `hwnd`.
void frontend_window_thread(FrontendWindow& window, bool show, std::promise<int> created) {
    window.thread_id = std::this_thread::get_id();
    if (!platform::open_window_system()) {
        created.set_value(1);
        return;
    }
    const std::optional<WindowHandle> parent = frontend_parent();
    // A parent that was named but is unusable ends the thread without a window; it does not fall
    // back to a standalone one.
    if (parent && *parent == 0) {
        created.set_value(1);
        platform::close_window_system();
        return;
    }
    platform::WindowOptions options;
    options.title = frontend_window_title;
    // This pointer is how frontend_window_proc gets back from a message to its FrontendWindow, so
    // the object must stay at the same address while the thread runs.
    options.user_data = &window;
    options.vulkan = true;  // the renderer's swap chain presents into it
    if (parent) {
        options.parent = *parent;
        if (!platform::window_client_size(*parent, options.width, options.height)) options.width = 0;
    } else {
        options.width = standalone_width;
        options.height = standalone_height;
    }
    window.embedded = parent.has_value();
    window.hwnd = platform::create_window(options);
    if (window.hwnd != 0) {
        platform::set_window_property(window.hwnd, live_video_property, 1);
        platform::set_window_timer(window.hwnd, cursor_timer_id, std::chrono::milliseconds(16));
        window.raw_input_registered = platform::register_relative_motion(window.hwnd);
        window.mouse_diagnostics->raw_input_registered.store(window.raw_input_registered ? 1 : 0);
        if (!window.raw_input_registered) window.mouse_diagnostics->raw_input_registration_error.store(1);
        // The announcement goes to the launcher's root, not to the host area the window sits in.
        if (window.embedded)
            platform::post_window_message(platform::window_root(*parent), msg::game_window, window.hwnd, 0);
        if (show) platform::show_window(window.hwnd);
    }
    // Fulfilled only after `hwnd`, the properties, the timer and the raw input state are set, so
    // the opener sees them all once its wait returns. With `show` set, show_window has been called
    // by then too.
    created.set_value(1);
    if (window.hwnd == 0) {
        platform::close_window_system();
        return;
    }
    WindowMessage message;
    while (platform::next_window_message(message)) frontend_window_proc(message);
    // The request is withdrawn and the clip released while the window still exists, and the active
    // flag drops only after the release. `hwnd` keeps its value here; close_frontend_window clears
    // it after the join.
    window.pointer_capture_request->store(0);
    window.cursor_clip.release();
    window.pointer_capture_active->store(0);
    window.mouse_diagnostics->copy_capture(window.cursor_clip.diagnostics);
    platform::kill_window_timer(window.hwnd, cursor_timer_id);
    platform::destroy_window(window.hwnd);
    platform::close_window_system();
}

// Launcher messages carry the root's handle in lParam as proof that they are meant for this window
// tree. A root of 0 matches nothing, so an lParam of 0 cannot pass.
bool is_root_of(WindowHandle window, std::int64_t lparam) {
    const WindowHandle root = platform::window_root(window);
    return root != 0 && static_cast<WindowHandle>(lparam) == root;
}

// Drops everything held when the window loses focus. Both kill_focus and a deactivating
// activate_app lead here, so it may run twice for one loss; the second run finds the state already
// cleared and only raises the counter again.
void lose_focus(FrontendWindow& w) {
    w.mouse_diagnostics->count(mouse_counter::focus_losses);
    // Clearing the request as well as the active flag keeps the next timer tick from capturing the
    // cursor again; a new request has to be made.
    w.pointer_capture_request->exchange(0);
    w.pointer_capture_active->exchange(0);
    w.cursor_clip.release();
    w.mouse_diagnostics->copy_capture(w.cursor_clip.diagnostics);
    w.mouse_buttons.fill(0);
    if (platform::capture_window() == w.hwnd) platform::release_capture();
    w.input->reset_after_focus_loss();
}

// Tells mouse_button whether capture is still needed; only the five button codes of the table are
// looked at.
bool any_button_held(const FrontendWindow& w) {
    for (const std::uint32_t button :
         {vk::left_button, vk::right_button, vk::middle_button, vk::extra_button_1, vk::extra_button_2})
        if (w.mouse_buttons[button] != 0) return true;
    return false;
}

// Handles a press or release of one of the five buttons. The answer is 1 for the extra buttons and
// 0 for the others, on every path, including a click that is swallowed.
std::int64_t mouse_button(FrontendWindow& w, const WindowMessage& m, std::uint32_t button, bool down) {
    const bool extra = m.message == wm::extra_button_down || m.message == wm::extra_button_up;
    const std::int64_t answer = extra ? 1 : 0;
    if (down) {
        if (platform::focus_window() != w.hwnd) {
            const WindowHandle root = platform::window_root(w.hwnd);
            // The foreground window is read before focus is taken, since taking focus may change
            // it. If the root was already in front, as when another child of the launcher had the
            // focus, the click goes on and counts as a press.
            const WindowHandle foreground = platform::foreground_window();
            platform::set_focus_window(w.hwnd);
            // The click only activated the window.
            if (root != foreground) return answer;
        }
        // Capture makes the release reach this window even when the pointer has left it; without
        // it a button could stay recorded as held.
        if (platform::capture_window() != w.hwnd) platform::set_capture(w.hwnd);
    }
    w.mouse_buttons[button] = down ? 1 : 0;
    // Left and right clicks carry their position and the client size into the input state; the
    // middle and extra buttons are passed on as state alone. The coordinates are signed because a
    // captured pointer can be left of or above the client area.
    if (button == vk::left_button || button == vk::right_button) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        platform::window_client_size(w.hwnd, width, height);
        w.input->set_mouse(platform::low_word_signed(static_cast<std::uint64_t>(m.lparam)),
                           platform::high_word_signed(static_cast<std::uint64_t>(m.lparam)), width, height, button,
                           down);
    } else {
        w.input->set_button(button, down);
    }
    // The table was updated above, so this sees the state after the release. With left and right
    // both down, letting go of left keeps the capture and letting go of right ends it.
    if (!down && platform::capture_window() == w.hwnd && !any_button_held(w)) platform::release_capture();
    return answer;
}

// Passes relative mouse motion to the input state after a chain of checks. Each stage has its own
// counter, so the diagnostics show where packets stop: unread, not from a mouse, absolute, or
// relative but not captured.
void raw_input(FrontendWindow& w, const WindowMessage& m) {
    MouseDiagnostics& d = *w.mouse_diagnostics;
    d.count(mouse_counter::raw_messages);
    d.count((m.wparam & 0xFF) == platform::raw_input_background ? mouse_counter::background_messages
                                                                 : mouse_counter::foreground_messages);
    platform::RawMouseInput packet;
    if (!platform::read_raw_input(m.lparam, packet)) {
        d.count(mouse_counter::failed_reads);
        d.raw_input_read_error.store(1);
        return;
    }
    if (packet.type != platform::RawMouseInput::type_mouse) {
        d.count(mouse_counter::not_mouse);
        return;
    }
    // Absolute packets hold positions, not distances, so adding them as motion would make the view
    // jump.
    if ((packet.flags & platform::RawMouseInput::move_absolute) != 0) {
        d.count(mouse_counter::absolute_packets);
        return;
    }
    d.count(mouse_counter::relative_packets);
    const bool motion = packet.last_x != 0 || packet.last_y != 0;
    if (motion) d.count(mouse_counter::relative_with_motion);
    if (w.pointer_capture_active->load() == 0) {
        d.count(mouse_counter::relative_not_captured);
        return;
    }
    d.count(mouse_counter::relative_captured);
    if (motion) d.count(mouse_counter::captured_with_motion);
    // The capture flag is only as fresh as the last refresh, so the foreground is checked again
    // for each packet. Motion is also held back while the root carries the settings-open property.
    const WindowHandle root = platform::window_root(w.hwnd);
    if (root != 0 && platform::foreground_window() == root && !platform::window_property(root, settings_open_property))
        w.input->add_raw_motion(packet.last_x, packet.last_y);
}

void game_canvas(FrontendWindow& w, const WindowMessage& m) {
    const std::uint64_t width = m.wparam;
    const std::int64_t height = m.lparam;
    // Only 320×180 and 320×240 are published as an aspect. The height property is written after
    // the width, so a reader that sees the new height finds the matching width.
    if (width == 320 && (height == 180 || height == 240)) {
        platform::set_window_property(w.hwnd, aspect_width_property, static_cast<std::int64_t>(width));
        platform::set_window_property(w.hwnd, aspect_height_property, height);
        if (w.embedded) platform::post_window_message(platform::window_root(w.hwnd), msg::game_aspect, w.hwnd, 0);
    }
    // An embedded window is sized by the launcher, and a maximised or minimised one keeps its
    // size; the aspect above has been published either way.
    if (w.embedded || platform::window_maximised(w.hwnd) || platform::window_minimised(w.hwnd)) return;
    // Holding both values to 31 bits keeps the product of width and client height below within 64
    // bits.
    if (width == 0 || width > 0x7FFF'FFFFu || height <= 0 || height > 0x7FFF'FFFF) return;
    std::int32_t client_width = 0;
    std::int32_t client_height = 0;
    if (!platform::window_client_size(w.hwnd, client_width, client_height) || client_height <= 0) return;
    // Height kept, width rounded to the nearest pixel.
    const std::uint64_t new_width = (width * static_cast<std::uint64_t>(client_height) +
                                     static_cast<std::uint64_t>(height) / 2) / static_cast<std::uint64_t>(height);
    // For 320×180 in a client area 480 high the sum is (320 × 480 + 90) / 180, which gives 853. A
    // very tall canvas can round down to 0: width 1 and height 2000 give (480 + 1000) / 2000 = 0,
    // and the window is then left as it is.
    if (new_width == 0 || new_width > 0x7FFF'FFFFu) return;
    platform::set_window_client_size(w.hwnd, static_cast<std::int32_t>(new_width), client_height);
}

// Applies one launcher setting and answers 1. A wrong root or a value out of range changes nothing
// and gets the default answer, which lets a sender tell the two apart when the default differs
// from 1.
std::int64_t live_setting(FrontendWindow& w, const WindowMessage& m) {
    LiveGameSettings& s = live_game_settings();
    if (!is_root_of(w.hwnd, m.lparam)) return platform::default_window_answer(m);
    if (m.message == msg::fog) {
        // The full 64-bit value is compared before the cast, so a large number cannot be cut down
        // to one that looks valid.
        if (m.wparam > 100) return platform::default_window_answer(m);
        s.fog_percent.store(static_cast<std::uint32_t>(m.wparam));
        return 1;
    }
    if (m.wparam > 1) return platform::default_window_answer(m);
    const bool on = m.wparam != 0;
    switch (m.message) {
    case msg::actor_detail: s.high_actor_detail.store(on ? 1 : 0); return 1;
    case msg::shadow_quality: s.enhanced_shadows.store(on ? 1 : 0); return 1;
    case msg::weapon_shortcuts: s.weapon_shortcuts.exchange(on ? 1 : 0); return 1;
    case msg::native_bug_fixes:
        // A standalone window has no launcher to send this, so the setting is refused there even
        // when the root matches.
        if (!w.embedded) return platform::default_window_answer(m);
        s.original_game_bug_fixes.exchange(on ? 1 : 0);
        return 1;
    default: return platform::default_window_answer(m);
    }
}

std::int64_t key_message(FrontendWindow& w, const WindowMessage& m) {
    if (m.wparam >= 256) return platform::default_window_answer(m);
    const bool system_key = m.message == wm::sys_key_down || m.message == wm::sys_key_up;
    // F4 as a system key, that is Alt+F4, is left to the default handling and never reaches the
    // input state.
    if (system_key && m.wparam == vk::f4) return platform::default_window_answer(m);
    const bool down = m.message == wm::key_down || m.message == wm::sys_key_down;
    const auto key = static_cast<std::uint32_t>(m.wparam);
    // Only presses are diverted to the launcher, so the game does not see them. A standalone
    // window has nobody to forward to and records both keys like any other.
    if (w.embedded && down && (key == vk::f11 || key == vk::escape)) {
        platform::post_window_message(platform::window_root(w.hwnd), msg::game_key, key, 0);
        return 0;
    }
    // The previous-state bit of lParam marks auto-repeat, so set_key can tell a held key from a
    // new press.
    w.input->set_key(key, down, (m.lparam & platform::key_was_down) != 0);
    return 0;
}

}  // namespace

// Unpacks the fields and checks their ranges. The request must fit 32 bits because the window
// stores it in a 32-bit atomic. Ten bits can hold up to 1023, hence the separate limit of 1000.
// For example 3132 is 60 + (3 << 10): the frame rate of 60 passes, mode 3 does not. Bit 12 may
// have either value.
bool valid_live_video_request(std::uint64_t request) noexcept {
    if (request > 0xFFFF'FFFFu) return false;
    const std::uint64_t frame_rate = request & 0x3FF;
    const std::uint64_t mode = (request >> 10) & 3;
    const std::uint64_t blur = (request >> 13) & 3;
    const std::uint64_t api = (request >> 15) & 3;
    return frame_rate >= 60 && frame_rate <= 1000 && mode <= 2 && blur <= 2 && api <= 2;
}

// A function-local static is built once, on first use, even if several threads arrive together.
LiveGameSettings& live_game_settings() noexcept {
    static LiveGameSettings settings;
    return settings;
}

// A thread cannot join itself, so the close is skipped when the destructor runs on the window
// thread.
FrontendWindow::~FrontendWindow() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) close_frontend_window(*this);
}

// The active flag takes the result of the capture attempt, not the wish, so a capture that did not
// succeed reads as 0. It runs on the window thread, from the timer, the size-move messages and the
// close request.
void FrontendWindow::refresh_mouse_capture() {
    const bool wanted = pointer_capture_request->load() != 0 && !suppress_capture;
    pointer_capture_active->exchange(update_mouse_capture(cursor_clip, hwnd, wanted) ? 1 : 0);
    mouse_diagnostics->copy_capture(cursor_clip.diagnostics);
}

void open_frontend_window(FrontendWindow& window, WindowInputState& input,
                          std::atomic<std::uint8_t>& pointer_capture_active,
                          std::atomic<std::uint8_t>& pointer_capture_request, MouseDiagnostics& mouse_diagnostics,
                          bool show) {
    // All fields are reset before the thread starts, as the window thread uses them without a
    // lock. The input state, both flags and the diagnostics are kept by address and must outlive
    // the thread.
    window.pending_live_video_request.store(0);
    window.input = &input;
    window.pointer_capture_active = &pointer_capture_active;
    window.pointer_capture_request = &pointer_capture_request;
    window.mouse_diagnostics = &mouse_diagnostics;
    window.cursor_clip = CursorClip{};
    window.cursor_clip.clip = platform::clip_cursor;
    window.suppress_capture = false;
    window.mouse_buttons.fill(0);
    window.raw_input_registered = false;
    window.embedded = false;
    window.hwnd = 0;
    std::promise<int> created;
    std::future<int> result = created.get_future();
    // `window.thread` must not be joinable here: assigning over a running std::thread terminates
    // the program. A window opened before has to be closed first.
    window.thread = std::thread(frontend_window_thread, std::ref(window), show, std::move(created));
    result.wait();
}

// The message wakes the loop even if the window is hidden, and the window thread destroys its own
// window. Without a window the thread has already given up and the join only collects it. A second
// call finds no handle and no thread.
void close_frontend_window(FrontendWindow& window) {
    if (window.hwnd != 0) platform::post_window_message(window.hwnd, msg::game_quit, 0, 0);
    if (window.thread.joinable()) window.thread.join();
    window.hwnd = 0;
    window.cursor_clip.release();
}

std::int64_t frontend_window_proc(const WindowMessage& m) {
    auto* found = static_cast<FrontendWindow*>(platform::window_user_data(m.window));
    if (found == nullptr) return platform::default_window_answer(m);
    FrontendWindow& w = *found;
    switch (m.message) {
    case wm::timer:
        if (m.wparam != cursor_timer_id) return platform::default_window_answer(m);
        w.refresh_mouse_capture();
        return 0;
    case wm::enter_size_move:
    case wm::exit_size_move:
        // Capture is suspended while the user moves or resizes the window and allowed again
        // afterwards, so the clip does not hinder the drag.
        w.suppress_capture = m.message == wm::enter_size_move;
        w.refresh_mouse_capture();
        return platform::default_window_answer(m);
    case wm::close:
        // Suppression and the cleared request come first, so the refresh frees the cursor. The
        // window is not destroyed here; request_close records the wish, and the window lives until
        // game_quit.
        w.suppress_capture = true;
        w.pointer_capture_request->store(0);
        w.refresh_mouse_capture();
        w.input->request_close();
        return 0;
    case wm::mouse_activate:
        if ((m.lparam & 0xFFFF) != platform::hit_client) return platform::default_window_answer(m);
        // A click that brings the window to the front is eaten and does not fire in the game; if
        // the root is already in front, the click is delivered.
        return platform::window_root(w.hwnd) == platform::foreground_window() ? platform::activate_only
                                                                              : platform::activate_and_eat;
    case wm::set_cursor:
        if ((m.lparam & 0xFFFF) != platform::hit_client) return platform::default_window_answer(m);
        // The cursor is hidden by the capture itself and shown again by its release.
        return 1;
    case wm::key_down:
    case wm::key_up:
    case wm::sys_key_down:
    case wm::sys_key_up: return key_message(w, m);
    case wm::mouse_move: {
        std::int32_t width = 0;
        std::int32_t height = 0;
        platform::window_client_size(w.hwnd, width, height);
        // Button 0 means that only the position changes.
        w.input->set_mouse(platform::low_word_signed(static_cast<std::uint64_t>(m.lparam)),
                           platform::high_word_signed(static_cast<std::uint64_t>(m.lparam)), width, height, 0, false);
        return platform::default_window_answer(m);
    }
    case wm::mouse_leave:
    case wm::size:
        w.input->clear_cursor();
        return platform::default_window_answer(m);
    case wm::left_button_down: return mouse_button(w, m, vk::left_button, true);
    case wm::left_button_up: return mouse_button(w, m, vk::left_button, false);
    case wm::right_button_down: return mouse_button(w, m, vk::right_button, true);
    case wm::right_button_up: return mouse_button(w, m, vk::right_button, false);
    case wm::middle_button_down: return mouse_button(w, m, vk::middle_button, true);
    case wm::middle_button_up: return mouse_button(w, m, vk::middle_button, false);
    case wm::extra_button_down:
    case wm::extra_button_up: {
        const bool first = ((m.wparam >> 16) & 0xFFFF) == platform::extra_button_1;
        return mouse_button(w, m, first ? vk::extra_button_1 : vk::extra_button_2, m.message == wm::extra_button_down);
    }
    case wm::mouse_wheel:
        w.input->add_wheel(std::clamp(platform::high_word_signed(m.wparam), -wheel_limit, wheel_limit));
        return platform::default_window_answer(m);
    case wm::capture_changed:
        // Once capture is lost the releases may go elsewhere, so all buttons count as up, here and
        // in the input state.
        for (const std::uint32_t button :
             {vk::left_button, vk::right_button, vk::middle_button, vk::extra_button_1, vk::extra_button_2})
            w.mouse_buttons[button] = 0;
        w.input->release_buttons();
        return platform::default_window_answer(m);
    case wm::activate_app:
        if (m.wparam != 0) return platform::default_window_answer(m);
        lose_focus(w);
        return 0;
    case wm::kill_focus:
        lose_focus(w);
        return 0;
    case wm::input:
        raw_input(w, m);
        return platform::default_window_answer(m);
    case msg::game_canvas:
        game_canvas(w, m);
        return 0;
    case msg::game_quit:
        platform::post_quit_message();
        return 0;
    case msg::fog:
    case msg::actor_detail:
    case msg::shadow_quality:
    case msg::weapon_shortcuts:
    case msg::native_bug_fixes: return live_setting(w, m);
    case msg::live_video: {
        const WindowHandle root = platform::window_root(w.hwnd);
        if (!w.embedded || !is_root_of(w.hwnd, m.lparam) || !platform::window_property(root, frontend_property) ||
            !valid_live_video_request(m.wparam))
            return platform::default_window_answer(m);
        // A request that the renderer has not yet taken is overwritten, so the newest one wins.
        w.pending_live_video_request.store(static_cast<std::uint32_t>(m.wparam));
        return 1;
    }
    default: return platform::default_window_answer(m);
    }
}

}  // namespace zvk::host
