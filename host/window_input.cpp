/*
 * Collects window events under a mutex, hands them over as snapshots and folds those into the
 * mouse-look state; a separate part confines and hides the cursor during capture. Event methods
 * add to m_pending and the key tables, and take_window_input_snapshot copies them out and clears
 * what must be delivered once. fold_window_snapshot then works on the copy without the lock.
 * Losing focus travels the same way, as a reset flag that the reader acts on before it uses newer
 * input.
 */
#include "host/window_input.h"

#include <algorithm>

namespace zvk::host {

namespace {

namespace vk = platform::virtual_key;

// The delta is limited before it is added, so one huge event cannot cross the whole range: with a
// limit of 3,840, a total of -3,840 plus 10,000 gives 0, not 3,840. The 64-bit sum cannot
// overflow.
std::int32_t add_limited(std::int32_t total, std::int32_t delta, std::int32_t limit) {
    const std::int64_t sum = std::int64_t{total} + std::clamp(delta, -limit, limit);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, -limit, limit));
}

}  // namespace

// A press is recorded on the change from up to down, so further down events for a held key add
// none. The press flag outlives the release, which lets a tap between two snapshots still be seen.
void WindowInputState::set_key(std::uint32_t virtual_key, bool down, bool repeat) {
    if (virtual_key >= 256) return;
    std::lock_guard lock(m_mutex);
    if (down && m_key_down[virtual_key] == 0) {
        // A repeat of a key not seen going down (held across a focus loss) waits for a new press.
        if (repeat) return;
        m_key_pressed[virtual_key] = 1;
    }
    m_key_down[virtual_key] = down ? 1 : 0;
}

void WindowInputState::set_mouse(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                 std::uint32_t button, bool down) {
    std::lock_guard lock(m_mutex);
    // The position counts as unchanged only if the cursor was already inside, so the first event
    // after clear_cursor is a move even at the old coordinates. A change of client size is a move
    // too.
    const bool same = m_pending.cursor_inside && x == m_pending.cursor_x && y == m_pending.cursor_y && width == m_pending.client_width &&
                      height == m_pending.client_height;
    m_pending.moved = m_pending.moved || !same;
    m_pending.cursor_x = x;
    m_pending.cursor_y = y;
    m_pending.client_width = width;
    m_pending.client_height = height;
    // The far edges are outside: at a width of 640, x = 639 is inside and 640 is not. An empty
    // client area contains nothing.
    m_pending.cursor_inside = width >= 1 && height >= 1 && x >= 0 && x < width && y >= 0 && y < height;
    if (button != vk::left_button && button != vk::right_button) return;
    // The place of the press is kept apart from the cursor, which may move on before the snapshot.
    // Both buttons share it, so the later press sets it.
    if (down && m_key_down[button] == 0) {
        m_key_pressed[button] = 1;
        m_pending.click_x = x;
        m_pending.click_y = y;
        (button == vk::left_button ? m_pending.left_click : m_pending.right_click) = true;
    }
    m_key_down[button] = down ? 1 : 0;
}

// Updates the key tables alone; it records neither a click position nor a click flag, as set_mouse
// does for the left and right buttons.
void WindowInputState::set_button(std::uint32_t virtual_key, bool down) {
    if (virtual_key >= 256) return;
    std::lock_guard lock(m_mutex);
    if (down && m_key_down[virtual_key] == 0) m_key_pressed[virtual_key] = 1;
    m_key_down[virtual_key] = down ? 1 : 0;
}

// The caller must already hold m_mutex; it is split off so that reset_after_focus_loss can use it
// within its own lock.
void WindowInputState::clear_cursor_locked() {
    m_pending.cursor_x = m_pending.cursor_y = m_pending.client_width = m_pending.client_height = 0;
    m_pending.cursor_inside = m_pending.moved = m_pending.left_click = m_pending.right_click = false;
    m_pending.click_x = m_pending.click_y = 0;
}

void WindowInputState::clear_cursor() {
    std::lock_guard lock(m_mutex);
    clear_cursor_locked();
}

void WindowInputState::add_wheel(std::int32_t delta) {
    std::lock_guard lock(m_mutex);
    m_pending.wheel = add_limited(m_pending.wheel, delta, wheel_limit);
}

void WindowInputState::add_raw_motion(std::int32_t dx, std::int32_t dy) {
    std::lock_guard lock(m_mutex);
    m_pending.dx = add_limited(m_pending.dx, dx, raw_motion_limit);
    m_pending.dy = add_limited(m_pending.dy, dy, raw_motion_limit);
}

// Presses not yet taken stay in m_key_pressed, so the next snapshot still reports them.
void WindowInputState::release_buttons() {
    std::lock_guard lock(m_mutex);
    for (const std::uint32_t button :
         {vk::left_button, vk::right_button, vk::middle_button, vk::extra_button_1, vk::extra_button_2})
        m_key_down[button] = 0;
}

// With the keys marked up, repeats of a key still held are ignored by set_key until it is pressed
// anew. A close request is kept.
void WindowInputState::reset_after_focus_loss() {
    std::lock_guard lock(m_mutex);
    m_pending.dx = m_pending.dy = m_pending.wheel = 0;
    clear_cursor_locked();
    m_pending.reset = true;
    m_key_down.fill(0);
    m_key_pressed.fill(0);
}

void WindowInputState::request_close() {
    std::lock_guard lock(m_mutex);
    m_close_requested = true;
}

// Replaces keys with the current state but merges into pressed and stop, which the caller clears
// when it has used them.
void take_window_input_snapshot(WindowInputState& input, WindowInputSnapshot& out, KeyTable& keys, KeyTable& pressed,
                                bool& stop, bool clear_clicks) {
    std::lock_guard lock(input.m_mutex);
    keys = input.m_key_down;
    // Old presses go before the new ones are merged, so a press made after the focus loss survives
    // the reset.
    if (input.m_pending.reset) pressed.fill(0);
    for (std::size_t i = 0; i < pressed.size(); ++i) pressed[i] |= input.m_key_pressed[i];
    input.m_key_pressed.fill(0);
    stop = stop || input.m_close_requested;
    out = input.m_pending;
    // Without clear_clicks the move and click flags remain for a later snapshot. Motion and wheel
    // are emptied either way, so no amount is counted twice.
    if (clear_clicks) input.m_pending.moved = input.m_pending.left_click = input.m_pending.right_click = false;
    input.m_pending.dx = input.m_pending.dy = input.m_pending.wheel = 0;
    input.m_pending.reset = false;
}

PointerSample pointer_sample_of(const WindowInputSnapshot& s) noexcept {
    return {s.cursor_x,      s.cursor_y, s.client_width, s.client_height, s.cursor_inside,
            s.moved,         s.left_click, s.right_click, s.click_x,      s.click_y};
}

// The reset comes first, so motion from after the focus loss starts from an empty look. Raw motion
// counts only during capture; the wheel counts regardless.
void fold_window_snapshot(const WindowInputSnapshot& snapshot, bool capture_active, const SnapshotFold& into,
                          MouseDiagnostics& diagnostics) noexcept {
    MouseLook& look = into.look;
    if (snapshot.reset) {
        into.menu_pointer = {};
        into.rumble.fill({});
        look = {};
        into.input_suspended = true;
        into.controls_changed = true;
    }
    if (capture_active) {
        look.x = std::clamp(look.x + snapshot.dx, -mouse_look_limit, mouse_look_limit);
        look.y = std::clamp(look.y + snapshot.dy, -mouse_look_limit, mouse_look_limit);
        if (snapshot.dx != 0 || snapshot.dy != 0) diagnostics.count(mouse_counter::captured_integrations);
    }
    // Both parts stay within ±3,840 + 119, so the sum cannot overflow.
    const std::int32_t wheel = std::clamp(snapshot.wheel, -wheel_limit, wheel_limit) + look.wheel_remainder;
    // Division rounds toward zero, so the remainder keeps its sign. With a notch of 120, a sum of
    // 150 gives one notch and leaves 30; -150 gives -1 and leaves -30.
    const std::int32_t notches = wheel / platform::wheel_notch;
    look.wheel_notches = std::clamp(look.wheel_notches + notches, -wheel_notch_limit, wheel_notch_limit);
    look.wheel_remainder = wheel - notches * platform::wheel_notch;
}

// ---- Cursor capture ---------------------------------------------------------------------------

namespace {

namespace cd = clip_diagnostic;

// The clip is lifted only if it is still the rectangle set here, so one set since by other code
// stays. The hidden flag pairs each hide with one show.
void release_clip(CursorClip& clip) {
    platform::WindowRect current;
    if (clip.clipped && platform::cursor_clip(current) && current == clip.rect) clip.clip(nullptr);
    clip.clipped = false;
    if (clip.hidden) {
        platform::show_cursor(true);
        clip.hidden = false;
    }
    clip.diagnostics[cd::captured] = 0;
}

// Leaves the wanted entry as it is, so the diagnostics show a capture that was asked for but
// failed.
bool fail_capture(CursorClip& clip, std::uint32_t error) {
    clip.diagnostics[cd::last_error] = error;
    release_clip(clip);
    return false;
}

// The window needs the keyboard focus itself, while the foreground, minimised and settings checks
// apply to its root window.
bool may_capture(platform::WindowHandle window) {
    if (window == 0 || !platform::window_of_this_thread(window)) return false;
    const platform::WindowHandle root = platform::window_root(window);
    return root != 0 && platform::foreground_window() == root && platform::focus_window() == window &&
           platform::window_visible(window) && !platform::window_minimised(root) &&
           !platform::window_property(root, settings_open_property);
}

}  // namespace

void CursorClip::release() {
    release_clip(*this);
    diagnostics[cd::wanted] = 0;
}

bool update_mouse_capture(CursorClip& clip, platform::WindowHandle window, bool wanted) {
    ClipDiagnostics& d = clip.diagnostics;
    d[cd::wanted] = wanted ? 1 : 0;
    // These entries describe one call and start at zero each time; clip_calls is left out because
    // it counts across calls.
    d[cd::last_error] = d[cd::target_found] = d[cd::clip_applied] = d[cd::clip_verified] = d[cd::cursor_inside] = 0;
    if (!wanted || !may_capture(window)) {
        release_clip(clip);
        return false;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!platform::window_client_size(window, width, height) || width <= 0 || height <= 0)
        return fail_capture(clip, capture_error_empty_client);
    platform::WindowPoint centre{width / 2, height / 2};
    if (!platform::client_to_screen(window, centre)) return fail_capture(clip, capture_error_empty_client);
    d[cd::target_found] = 1;
    // One pixel, since right and bottom are exclusive: a centre at (420, 290) on the screen gives
    // 420 to 421 and 290 to 291.
    const platform::WindowRect target{centre.x, centre.y, centre.x + 1, centre.y + 1};

    platform::WindowRect current;
    // Sets the clip again when it was lost or replaced, or when the window moved; otherwise the
    // call is skipped.
    if (!clip.clipped || !platform::cursor_clip(current) || current != target) {
        if (d[cd::clip_calls] != 0xFFFF'FFFFu) ++d[cd::clip_calls];
        // The window system gives no error number of its own; any nonzero one marks the failure.
        if (!clip.clip(&target)) return fail_capture(clip, 1);
        clip.rect = target;
        clip.clipped = true;
    }
    d[cd::clip_applied] = 1;
    // The clip is read back and the cursor located before the cursor is hidden, so a failed
    // capture does not newly hide it. Either check failing ends in the same error below.
    if (platform::cursor_clip(current) && current == target) {
        d[cd::clip_verified] = 1;
        platform::WindowPoint cursor;
        if (platform::cursor_position(cursor) && cursor.x >= target.left && cursor.x < target.right &&
            cursor.y >= target.top && cursor.y < target.bottom) {
            d[cd::cursor_inside] = 1;
            if (!clip.hidden) {
                platform::show_cursor(false);
                clip.hidden = true;
            }
            d[cd::captured] = 1;
            return true;
        }
        d[cd::cursor_inside] = 0;
    }
    return fail_capture(clip, capture_error_cursor_outside);
}

}  // namespace zvk::host
