/*
 * Turns SDL events, X client messages, timers and hot keys into one queue of window messages, and
 * answers questions about windows from any thread. next_window_message runs the loop: it hands SDL
 * events to translate, which looks up the window's record and appends to the queue, and returns
 * the queue's front one message at a time. The state sits in one process-wide WindowSystem under
 * one mutex, so SDL and the procedures that receive messages need not be asked while another
 * thread reads a record. On x11 a second connection carries this layer's own requests, and windows
 * without a record are asked of the server; under the dummy driver the records alone answer, and
 * dummy_windows plays the part of other programs. open_window_system must come before the first
 * window, and close_window_system answers what is still held and lets go of the grabs, cursors and
 * connection.
 */
#include "platform/window_messages.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sdl/sdl_input_method.h"

namespace zvk::platform {

namespace {

using Clock = std::chrono::steady_clock;
namespace wm = window_message;

// The client message type of messages posted to windows of other programs.
constexpr const char* message_atom_name = "ZVK_WINDOW_MESSAGE";
// Sent messages: the request names the sender's reply window and the request's id, the property
// of that window holds the message, the answer goes back to it.
constexpr const char* request_atom_name = "ZVK_WINDOW_REQUEST";
constexpr const char* answer_atom_name = "ZVK_WINDOW_ANSWER";
constexpr const char* request_property_name = "ZVK_WINDOW_REQUEST_DATA";
// The request property: id, message, wParam, lParam, copied-data code (little-endian), then the bytes.
constexpr std::size_t request_header_bytes = 4 + 4 + 8 + 8 + 8;
// How often a waiting send_request asks whether the receiver still exists. Even a request without
// a time limit therefore ends about a quarter of a second after its receiver has gone.
constexpr std::chrono::milliseconds receiver_check_period{250};
// The longest wait of the loop between looks at its timers.
constexpr int loop_wait_ms = 50;
// Spacing of the regular look at our windows in next_window_message. A look costs a round trip to
// the server for each window not yet known to be lost, so it is not made on every turn of the
// loop.
constexpr std::chrono::milliseconds loss_check_period{250};
// Right and bottom lie just outside the screen, so the size is right minus left by bottom minus
// top, 1920 by 1080. It gives the full-screen size and the unclipped cursor area under the dummy
// driver.
constexpr WindowRect dummy_screen{0, 0, 1920, 1080};

// What this layer knows of one window. A window of this process has `sdl` set and `foreign` false;
// one made by dummy_windows has `foreign` true and no SDL window. Fields are read and written with
// the system's mutex held, so a thread other than the window's own can be answered from here.
struct WindowRecord {
    // 0 for a top-level window. Placing, full screen, ownership and client size depend on it: a
    // child is refused where only a top-level window is allowed.
    WindowHandle parent = 0;
    // Owned by the record's window: destroy_window erases the record first and destroys this
    // after, so a pointer taken from a record is good only while the window's own thread has not
    // destroyed it.
    SDL_Window* sdl = nullptr;
    // SDL's events name their window by this number; handle_of_sdl_id finds the record from it,
    // and post_window_message writes it into the events it pushes.
    std::uint32_t sdl_id = 0;
    // The thread that ran create_window, which window_of_this_thread compares with its caller.
    std::thread::id owner;
    void* user_data = nullptr;
    bool foreign = false;
    // Set by register_relative_motion. Mouse motion then gives an input message with the relative
    // step ahead of the usual mouse_move.
    bool relative_motion = false;
    // Kept here under the dummy driver only; on x11 the server keeps them.
    std::map<std::string, std::int64_t, std::less<>> properties;
    // As SDL last reported them (for windows of other programs under the dummy driver, as set).
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Written by show and hide calls at once and by SDL's events afterwards, so a caller sees its
    // own change without waiting for the event.
    bool visible = false;
    bool minimised = false;
    bool maximised = false;
    bool focused = false;                // as SDL's focus events last said
    // Filled by post_window_message and emptied by take_posted_message. Windows of this process do
    // not use it: their posted messages travel through SDL's event queue.
    std::deque<WindowMessage> posted;    // foreign windows
    std::uint32_t process_id = 0;        // foreign windows under the dummy driver; 0: unknown
    std::optional<SystemCursor> cursor;  // the window's own, shown whenever the pointer enters it
    bool lost = false;                   // destroyed by another client: its close request is posted
    std::uint32_t dpi = 96;              // under the dummy driver
    WindowPoint icon_size{};
    WindowPoint position{};              // a child's place in its parent, as last placed
    // The state last asked for. set_window_fullscreen answers a repeated request from it and does
    // not call SDL again.
    bool fullscreen = false;
    WindowPoint windowed_size{};         // the client size to go back to from full screen
    WindowHandle owner_window = 0;       // foreign windows under the dummy driver
    std::function<std::int64_t(const WindowMessage&, const CopiedData*)> answerer;  // foreign, dummy
};

// A sent message handed to the loop and not yet answered.
struct HeldRequest {
    // Window of the sender on which the request property lies and to which the answer is
    // addressed.
    Window reply = 0;
    // Sent back with the answer, so that the sender can tell it from a late answer to an earlier
    // request.
    std::uint32_t id = 0;
    // Set for copy_data messages and null for others; read_copied_data copies it out while the
    // request is still held.
    std::shared_ptr<const CopiedData> data;
};

// A message waiting for the window thread, with the composition strings it carries.
struct PendingMessage : WindowMessage {
    // Lets the queue be filled with {window, message, wparam, lparam}. `request` is not a
    // parameter: receive_request sets it afterwards, and messages from elsewhere keep its initial
    // value.
    PendingMessage(WindowHandle window_, std::uint32_t message_, std::uint64_t wparam_, std::int64_t lparam_,
                   std::shared_ptr<const CompositionStrings> strings_ = nullptr)
        : WindowMessage{window_, message_, wparam_, lparam_}, strings(std::move(strings_)) {}
    // Null unless the message came from the input method. The strings do not reach the caller
    // inside the message: the loop passes them to sdl_input_method::delivered as it hands the
    // message out.
    std::shared_ptr<const CompositionStrings> strings;
};

// A hot key of one of our windows; on x11 `code` and `mask` are what the server grabs.
struct HotKey {
    WindowHandle window = 0;
    // Unique within its window and returned as wParam of the hot_key message, which is how the
    // receiver tells its hot keys apart.
    std::uint64_t id = 0;
    std::uint32_t modifiers = 0;  // without no_repeat
    std::uint32_t virtual_key = 0;
    bool no_repeat = false;
    // Keycode and modifier mask are filled by x_grab. They stay 0 under the dummy driver, where
    // virtual_key and modifiers are compared instead.
    unsigned code = 0;
    unsigned mask = 0;
    bool down = false;            // pressed and not yet let go
};

// A repeating timer, identified by window and id together; setting the same pair again replaces
// it.
struct WindowTimer {
    WindowHandle window = 0;
    std::uint64_t id = 0;
    Clock::duration interval{};
    // Moved to the current time plus the interval when the timer fires, so missed intervals are
    // not made up. With 10 ms due at 100 and noticed at 135, one message is queued and the next is
    // due at 145.
    Clock::time_point due{};
};

struct WindowSystem {
    // Guards the members below except the atomics. It is not recursive, so a function that locks
    // it must not be called by one that already holds it; the helpers taking a WindowSystem& rely
    // on the caller's lock.
    std::mutex mutex;
    // Wakes take_posted_message after a message to a window of another program was queued in its
    // record.
    std::condition_variable posted;
    // Map nodes do not move, so a pointer to a record stays good when other windows are added or
    // removed, until that record itself is erased.
    std::map<WindowHandle, WindowRecord> windows;
    WindowDriver driver = WindowDriver::none;
    // The SDL event type that carries messages posted to our own windows. It is 0 before the first
    // opening, and post_window_message refuses while it is.
    std::uint32_t user_event = 0;
    // Handles for windows that have no server id. The counter only goes up, so a destroyed
    // window's handle is not given to a later one.
    WindowHandle next_dummy = 0x0001'0000;
    // The window thread's own.
    std::vector<WindowTimer> timers;
    // Messages ready to hand out, oldest first. One event can add several, for example a key press
    // and its character.
    std::deque<PendingMessage> pending;
    // Raised by post_quit_message and lowered by next_window_message as it returns false, so one
    // quit ends one loop.
    bool quit = false;
    // The system cursors, made when first shown (x11 only; the dummy driver has none).
    std::array<SDL_Cursor*, 7> cursors{};
    // Focus, capture and cursor as the dummy driver keeps them; the clip on every driver.
    WindowHandle foreground = 0;
    WindowHandle focus = 0;
    WindowHandle capture = 0;
    std::optional<WindowRect> clip;
    WindowPoint cursor{};
    // Goes up by one for each show and down by one for each hide; cursor_shown reads 0 or more as
    // shown. Two hides and one show leave -1, still hidden.
    int cursor_count = 0;
    // Our own X connection, under the mutex, apart from SDL's.
    Display* display = nullptr;
    Atom message_atom = 0;
    Atom request_atom = 0;
    Atom answer_atom = 0;
    Atom request_property = 0;
    // Made by the first send_request that needs it and kept until the system closes.
    Window reply_window = 0;         // ours, on our connection: the answers to our requests
    // Number of the last request this process sent; it is raised before use, so the first request
    // is 1.
    std::uint32_t next_request_id = 0;
    std::uint64_t next_request_token = 0;
    // An entry lives from receive_request until the message is answered, by the procedure, by the
    // next turn of the loop or at closing.
    std::map<std::uint64_t, HeldRequest> requests;  // received, by the token of their message
    // Token of the message last returned by next_window_message, 0 when it was no sent message.
    // The next call uses it to answer in the procedure's place.
    std::uint64_t handed_request = 0;               // the one the loop handed out last
    // Raised by x_error_handler for errors on our own connection. x_call lowers it before a
    // request and reads it after.
    bool x_error = false;
    // The handler found at opening. Errors this layer does not know what to do with are passed to
    // it, and closing puts it back.
    int (*previous_error_handler)(Display*, XErrorEvent*) = nullptr;
    // Set from Xlib's handlers, on whichever thread met the error: a window of ours may be gone,
    // or a connection to the server is.
    std::atomic<bool> window_lost{false};
    std::atomic<bool> connection_lost{false};
    Display* sdl_display = nullptr;  // SDL's connection, once its first window exists
    std::chrono::steady_clock::time_point next_loss_check{};
    // Last known state by virtual key code, 1 for down. Atomic, so that async_key_down can read it
    // without the mutex.
    std::array<std::atomic<std::uint8_t>, 256> keys{};
    // In order of registration; a key is listed once its grab has succeeded.
    std::vector<HotKey> hot_keys;
    // Under the dummy driver: the hot keys other programs hold, {modifiers, key}.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> foreign_hot_keys;
};

// Never destroyed: a window thread may still wait in it while the process exits.
WindowSystem& system() {
    static WindowSystem* const instance = new WindowSystem;
    return *instance;
}

// Xlib has one error handler for the whole process, so errors of both connections arrive here and
// the display tells them apart. The mutex must not be taken: an error on our connection is met
// inside x_call, whose caller holds it already.
int x_error_handler(Display* display, XErrorEvent* event) {
    WindowSystem& s = system();
    if (display == s.display) {
        s.x_error = true;
        return 0;
    }
    // SDL's connection, on a window another client destroyed: Xlib's default handler would end
    // the process; the window loop turns the lost window into a close request instead.
    if (event->error_code == BadWindow || event->error_code == BadDrawable) {
        // Which window failed is not noted. The loop clears the flag and then looks at every
        // window of ours.
        s.window_lost.store(true);
        return 0;
    }
    return s.previous_error_handler != nullptr ? s.previous_error_handler(display, event) : 0;
}

// A connection the server dropped. Xlib calls the exit handler after this one, which returns
// instead of ending the process; every window of the connection is then a close request.
int x_io_error_handler(Display*) {
    system().connection_lost.store(true);
    return 0;
}

void x_io_error_exit(Display*, void*) { system().connection_lost.store(true); }

// The caller holds the mutex and must not keep the pointer past unlocking, as another thread may
// erase the record in between. Null means the window has no record, which on x11 can still be a
// window of another program.
WindowRecord* find(WindowSystem& s, WindowHandle window) {
    const auto it = s.windows.find(window);
    return it == s.windows.end() ? nullptr : &it->second;
}

// Chooses between the server and the records. It is also false before opening and after closing,
// so no request is made on a missing connection.
bool on_x11(const WindowSystem& s) { return s.driver == WindowDriver::x11 && s.display != nullptr; }

// Runs `call` on our X connection and reports whether the server refused it.
template <class Call>
bool x_call(WindowSystem& s, Call call) {
    // Forgets an error left by an earlier request, which would otherwise count against this one.
    s.x_error = false;
    const bool ok = call();
    // Xlib sends many requests without waiting for a reply, and their errors arrive later. The
    // sync makes the server work through them first, so x_error speaks of this call and not of a
    // later one.
    XSync(s.display, False);
    return ok && !s.x_error;
}

bool x_attributes(WindowSystem& s, WindowHandle window, XWindowAttributes& out) {
    // X ids fit in 32 bits, so 0 and anything wider is refused before the server is asked. The
    // same check stands in front of the other calls that turn a handle into a Window.
    if (window == 0 || window > 0xFFFF'FFFFu) return false;
    return x_call(s, [&] { return XGetWindowAttributes(s.display, static_cast<Window>(window), &out) != 0; });
}

/// Posts the close request of every window of ours that no longer exists on the server.
void post_lost_windows(WindowSystem& s) {
    // Without a connection no window can be asked, so all of them count as gone.
    const bool all = s.connection_lost.load();
    for (auto& [handle, record] : s.windows) {
        if (record.lost || record.foreign || record.sdl == nullptr) continue;
        XWindowAttributes attributes;
        if (!all && x_attributes(s, handle, attributes)) continue;
        // Marks the window so that later looks do not queue a second close request. The record
        // itself stays until destroy_window removes it.
        record.lost = true;
        s.pending.push_back({handle, wm::close, 0, 0});
    }
}

// Climbs from parent to parent until the next one is the root. With client 7 inside frame 5 under
// root 1, the first query gives parent 5 and the second gives parent 1, so the answer is 5: the
// window manager's frame, not the client. 0 means a query failed.
WindowHandle x_root(WindowSystem& s, WindowHandle window) {
    if (window == 0 || window > 0xFFFF'FFFFu) return 0;
    Window current = static_cast<Window>(window);
    // Ends the climb after 64 levels, with 0 as the answer for anything nested deeper.
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // An error of an earlier request can fail the call after the reply came: the children
        // are freed either way.
        const bool queried =
            x_call(s, [&] { return XQueryTree(s.display, current, &root, &parent, &children, &count) != 0; });
        if (children != nullptr) XFree(children);
        if (!queried) return 0;
        if (parent == 0 || parent == root) return current;
        current = parent;
    }
    return 0;
}

// Gives SDL's id as the result and our handle through `handle`: the X window itself on x11, a
// number from next_dummy otherwise. A result of 0 tells create_window that SDL has no X window to
// offer, and it then destroys the SDL window.
std::uint32_t sdl_window_handle_id(SDL_Window* window, WindowSystem& s, WindowHandle& handle) {
    if (s.driver == WindowDriver::x11) {
        SDL_SysWMinfo info;
        // SDL compares this version with its own before filling the structure, so it must be set
        // before the call.
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
        handle = static_cast<WindowHandle>(info.info.x11.window);
        // The exit handler belongs to one connection, and SDL's becomes known only through a
        // window of its own. Remembering the display installs the handler once and not again for
        // every window.
        if (s.sdl_display != info.info.x11.display) {
            s.sdl_display = info.info.x11.display;
            XSetIOErrorExitHandler(s.sdl_display, x_io_error_exit, nullptr);
        }
    } else {
        handle = s.next_dummy++;
    }
    return SDL_GetWindowID(window);
}

// Gives 0 for an id without a record, such as that of a window destroyed while events for it still
// waited in SDL's queue; translate drops those events.
WindowHandle handle_of_sdl_id(WindowSystem& s, std::uint32_t id) {
    for (const auto& [handle, record] : s.windows)
        if (record.sdl != nullptr && record.sdl_id == id) return handle;
    return 0;
}

std::int64_t pack_size(std::int32_t w, std::int32_t h) { return pack_point(w, h); }

// Makes a cursor on first use and keeps it for later. The table is indexed by the value of
// SystemCursor, so its order must follow that enumeration and its length the slots of `cursors`.
SDL_Cursor* system_cursor(WindowSystem& s, SystemCursor shape) {
    static constexpr SDL_SystemCursor ids[] = {SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_SIZEALL,
                                               SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_SIZENWSE,
                                               SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
                                               SDL_SYSTEM_CURSOR_NO};
    const auto index = static_cast<std::size_t>(shape);
    if (index >= s.cursors.size()) return nullptr;
    // A failed creation leaves the slot null, so the next call tries again. close_window_system
    // frees what was made.
    if (s.cursors[index] == nullptr) s.cursors[index] = SDL_CreateSystemCursor(ids[index]);
    return s.cursors[index];
}

void show_shape(WindowSystem& s, SystemCursor shape) {
    if (!on_x11(s)) return;
    if (SDL_Cursor* cursor = system_cursor(s, shape)) SDL_SetCursor(cursor);
}

// The input method's messages join the queue in their order.
void push_input_method(WindowSystem& s, WindowHandle window, const std::vector<sdl_input_method::Message>& messages) {
    for (const sdl_input_method::Message& m : messages) s.pending.push_back({window, m.message, m.wparam, m.lparam, m.strings});
}

// The character a key gives besides its key message, where it gives no text event.
std::uint64_t character_of_key(std::uint32_t vk) {
    switch (vk) {
    case virtual_key::enter: return 13;
    case virtual_key::back: return 8;
    case virtual_key::tab: return 9;
    case virtual_key::escape: return 27;
    // Means no character from the key itself. Other keys get theirs through SDL's text events, so
    // answering them here would deliver a character twice.
    default: return 0;
    }
}

// Brings the record up to date and queues the matching message, with the mutex held by the caller.
// Showing, hiding, minimising and maximising change the record only.
void translate_window_event(WindowSystem& s, const SDL_WindowEvent& e, WindowHandle window) {
    WindowRecord* record = find(s, window);
    if (record == nullptr) return;
    // The record follows SDL's events, so that other threads never ask SDL about the window.
    switch (e.event) {
    case SDL_WINDOWEVENT_SHOWN: record->visible = true; break;
    case SDL_WINDOWEVENT_HIDDEN: record->visible = false; break;
    case SDL_WINDOWEVENT_MINIMIZED:
        record->minimised = true;
        // Minimised and maximised exclude each other in the record: each event that sets one
        // clears the other, and a restore clears both.
        record->maximised = false;
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        record->maximised = true;
        record->minimised = false;
        break;
    case SDL_WINDOWEVENT_RESTORED: record->minimised = record->maximised = false; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        record->focused = true;
        // The dummy driver's focus is kept in the system as well, since focus_window reads it
        // there; on x11 that function asks SDL.
        if (s.driver == WindowDriver::dummy) s.focus = window;
        s.pending.push_back({window, wm::set_focus, 0, 0});
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        record->focused = false;
        // Cleared only while it still names this window, so a loss reported after another window's
        // gain does not wipe the new focus.
        if (s.driver == WindowDriver::dummy && s.focus == window) s.focus = 0;
        s.pending.push_back({window, wm::kill_focus, 0, 0});
        break;
    case SDL_WINDOWEVENT_CLOSE: s.pending.push_back({window, wm::close, 0, 0}); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // The record is changed before the message is queued, so a procedure handling the size
        // message reads the same size from window_client_size.
        record->width = e.data1;
        record->height = e.data2;
        s.pending.push_back({window, wm::size, 0, pack_size(e.data1, e.data2)});
        break;
    case SDL_WINDOWEVENT_LEAVE: s.pending.push_back({window, wm::mouse_leave, 0, 0}); break;
    case SDL_WINDOWEVENT_ENTER:
        // SDL has one current cursor for all windows, so a window's own shape has to be set again
        // each time the pointer comes in.
        if (record->cursor) show_shape(s, *record->cursor);
        break;
    default: break;
    }
}

// Buttons other than the five named give neither a message nor a key state.
void translate_button(WindowSystem& s, const SDL_MouseButtonEvent& e, WindowHandle window) {
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::uint32_t vk = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT:
        message = down ? wm::left_button_down : wm::left_button_up;
        vk = virtual_key::left_button;
        break;
    case SDL_BUTTON_RIGHT:
        message = down ? wm::right_button_down : wm::right_button_up;
        vk = virtual_key::right_button;
        break;
    case SDL_BUTTON_MIDDLE:
        message = down ? wm::middle_button_down : wm::middle_button_up;
        vk = virtual_key::middle_button;
        break;
    case SDL_BUTTON_X1:
    case SDL_BUTTON_X2: {
        const bool first = e.button == SDL_BUTTON_X1;
        message = down ? wm::extra_button_down : wm::extra_button_up;
        // Both extra buttons share one message; the high word of wParam's lower half says which of
        // them it was.
        wparam = std::uint64_t{first ? extra_button_1 : extra_button_2} << 16;
        vk = first ? virtual_key::extra_button_1 : virtual_key::extra_button_2;
        break;
    }
    default:
        return;
    }
    // Stored before the message is queued, so the procedure that gets the button message already
    // finds the new state in async_key_down.
    s.keys[vk].store(down ? 1 : 0, std::memory_order_relaxed);
    s.pending.push_back({window, message, wparam, pack_point(e.x, e.y)});
}

// Reads from the last byte to the first, shifting as it goes: for the bytes 34 12 the value is
// 0x12, then 0x1234. The caller makes sure that `count` bytes exist, 8 at most.
std::uint64_t read_le(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Counterpart of read_le: 0x1234 with a count of 4 appends 34 12 00 00. Writing by shifts makes
// the layout the same on machines of either byte order.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A request of another program: its message is read from the sender's property and queued with
// a token the answer finds it by. A request whose property no longer matches is stale: dropped.
void receive_request(WindowSystem& s, const XClientMessageEvent& x) {
    const WindowHandle window = static_cast<WindowHandle>(x.window);
    const WindowRecord* record = find(s, window);
    // Only a window of this process has a loop that can answer, so a request to any other is
    // ignored.
    if (record == nullptr || record->foreign) return;
    // The items of a client message arrive as long, which can be wider than the 32 bits sent and
    // filled with the sign. The mask keeps the 32 bits.
    const Window reply = static_cast<Window>(static_cast<unsigned long>(x.data.l[0]) & 0xFFFF'FFFFu);
    const auto id = static_cast<std::uint32_t>(static_cast<unsigned long>(x.data.l[1]) & 0xFFFF'FFFFu);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Xlib counts the length in units of four bytes. The added unit covers a size that does not
    // divide by four, so the largest allowed request is read whole.
    const long most = static_cast<long>((request_header_bytes + max_copied_bytes) / 4 + 1);
    const bool read = x_call(s, [&] {
        return XGetWindowProperty(s.display, reply, s.request_property, 0, most, False, XA_INTEGER, &actual, &format,
                                  &count, &after, &data) == Success;
    });
    std::vector<std::uint8_t> bytes;
    // `after` counts the bytes left unread; any value but 0 means the property is longer than a
    // request may be, and it is treated like an unreadable one.
    if (read && data != nullptr && actual == XA_INTEGER && format == 8 && after == 0)
        bytes.assign(data, data + count);
    if (data != nullptr) XFree(data);
    // Refuses a property shorter than its header, which the reads below depend on, and one that a
    // later request has replaced. Offsets are 0 for the id, 4 for the message, 8 for wParam, 16
    // for lParam, 24 for the code and 32 for the bytes.
    if (bytes.size() < request_header_bytes || read_le(bytes.data(), 4) != id) return;
    const auto message = static_cast<std::uint32_t>(read_le(bytes.data() + 4, 4));
    HeldRequest held{reply, id, nullptr};
    if (message == wm::copy_data) {
        auto copied = std::make_shared<CopiedData>();
        copied->code = read_le(bytes.data() + 24, 8);
        copied->bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(request_header_bytes), bytes.end());
        held.data = std::move(copied);
    }
    // Raised before use, so tokens start at 1 and 0 can stand for a message that nobody waits on.
    const std::uint64_t token = ++s.next_request_token;
    s.requests.emplace(token, std::move(held));
    PendingMessage pending{window, message, read_le(bytes.data() + 8, 8),
                           static_cast<std::int64_t>(read_le(bytes.data() + 16, 8))};
    pending.request = token;
    s.pending.push_back(std::move(pending));
}

// Sends the 64-bit answer as two 32-bit halves, the low one first, because an item of this format
// carries 32 bits. An answer of -1 travels as 0xFFFFFFFF twice, and take_answer joins the halves
// again.
void send_answer(WindowSystem& s, const HeldRequest& held, std::int64_t answer) {
    if (!on_x11(s)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = held.reply;
    event.xclient.message_type = s.answer_atom;
    event.xclient.format = 32;
    const auto value = static_cast<std::uint64_t>(answer);
    event.xclient.data.l[0] = static_cast<long>(held.id);
    event.xclient.data.l[1] = static_cast<long>(value & 0xFFFF'FFFFu);
    event.xclient.data.l[2] = static_cast<long>(value >> 32);
    // With an empty event mask the server delivers to the client that created the window, which is
    // the waiting sender. The result is not used: a sender that has gone away needs no answer.
    x_call(s, [&] { return XSendEvent(s.display, held.reply, False, NoEventMask, &event) != 0; });
}

// The request the loop handed out before, when its procedure gave no answer.
void answer_handed_request(WindowSystem& s) {
    // Called at the start of each next_window_message. A request that answer_window_message has
    // dealt with is no longer in the map, so it is not answered twice; one left over gets 0, and
    // its sender stops waiting.
    if (s.handed_request == 0) return;
    if (const auto it = s.requests.find(s.handed_request); it != s.requests.end()) {
        send_answer(s, it->second, 0);
        s.requests.erase(it);
    }
    s.handed_request = 0;
}

// Needed by input_disabled above the definition. The default for `most` stands at the definition,
// so calls before it must pass the number.
std::vector<long> x_word_property(WindowSystem& s, Window window, const char* name, Atom type, long most);

// A disabled window, and every window inside one, takes no input: it is modal to a window of
// another program, which the server's property says (any program may set it).
bool input_disabled(WindowSystem& s, WindowHandle window) {
    // Kept as a string because XInternAtom wants a terminated name, and made once because this
    // runs for every input event.
    static const std::string name(window_disabled_property);
    // Climbs through the records, not through the server's tree. A parent without a record, such
    // as a host window of another program, ends the climb and the window counts as enabled.
    for (int depth = 0; window != 0 && depth < 64; ++depth) {
        const WindowRecord* record = find(s, window);
        if (record == nullptr) return false;
        // The property's presence is enough; its value is not looked at. On x11 this asks the
        // server anew each time, so a change made by another program takes effect with the next
        // event.
        const bool disabled = on_x11(s) ? !x_word_property(s, static_cast<Window>(window), name.c_str(), XA_CARDINAL, 1).empty()
                                        : record->properties.contains(name);
        if (disabled) return true;
        window = record->parent;
    }
    return false;
}

// ---- Hot keys ---------------------------------------------------------------------------------

constexpr std::uint32_t hot_key_modifier_bits =
    hot_key_modifier::alt | hot_key_modifier::control | hot_key_modifier::shift;

// Accepts letters, digits and F1 to F24, whose keysyms run in the same order as the codes: 0x73 is
// 0x70 + 3 and gives XK_F4. register_hot_key refuses a key that yields NoSymbol, under the dummy
// driver too.
KeySym keysym_of_virtual_key(std::uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    return NoSymbol;
}

// Modifiers in the low word and the key above them, so key 0x73 adds 0x730000.
std::int64_t hot_key_lparam(const HotKey& key) {
    return static_cast<std::int64_t>(key.modifiers | key.virtual_key << 16);
}

// The modifier bit the server gives Num Lock (none when no modifier holds it).
unsigned x_num_lock_mask(Display* display) {
    // The map has eight rows of max_keypermod keycodes, one row for each modifier, and row n
    // stands for bit 1 << n. Num Lock found in row 4 gives 16, which is Mod2Mask.
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    // Unused places in the map hold 0, so a keyboard without Num Lock must not be searched for:
    // code 0 would match an empty place.
    if (map != nullptr && num_lock != 0) {
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
    }
    if (map != nullptr) XFreeModifiermap(map);
    return mask;
}

// A grab names exact modifiers: the key is grabbed once for every state of the two lock keys.
std::vector<unsigned> x_lock_variants(WindowSystem& s) {
    // With Num Lock on mask 16 and LockMask 2 the variants are 0, 2, 16 and 18. Without them a hot
    // key would go unnoticed whenever Caps Lock or Num Lock is on.
    const unsigned num_lock = x_num_lock_mask(s.display);
    std::vector<unsigned> variants{0, LockMask};
    if (num_lock != 0 && num_lock != LockMask) {
        variants.push_back(num_lock);
        variants.push_back(num_lock | LockMask);
    }
    return variants;
}

// Releases the first `variant_count` variants, or all of them by default. x_grab passes the number
// it had already taken when one was refused.
void x_ungrab(WindowSystem& s, const HotKey& key, std::size_t variant_count = ~std::size_t{0}) {
    const Window root = DefaultRootWindow(s.display);
    const std::vector<unsigned> variants = x_lock_variants(s);
    for (std::size_t i = 0; i < variants.size() && i < variant_count; ++i)
        x_call(s, [&] { return XUngrabKey(s.display, static_cast<int>(key.code), key.mask | variants[i], root) != 0; });
}

bool x_grab(WindowSystem& s, HotKey& key) {
    const KeyCode code = XKeysymToKeycode(s.display, keysym_of_virtual_key(key.virtual_key));
    // 0 means the keyboard has no key for this symbol.
    if (code == 0) return false;
    key.code = code;
    key.mask = ((key.modifiers & hot_key_modifier::alt) != 0 ? Mod1Mask : 0u) |
               ((key.modifiers & hot_key_modifier::control) != 0 ? ControlMask : 0u) |
               ((key.modifiers & hot_key_modifier::shift) != 0 ? ShiftMask : 0u);
    const Window root = DefaultRootWindow(s.display);
    const std::vector<unsigned> variants = x_lock_variants(s);
    // All variants are taken or none: a refusal part of the way releases the earlier ones, so a
    // failed registration leaves no grab behind.
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // Another client's grab of the same key is refused with BadAccess.
        const bool grabbed = x_call(s, [&] {
            // Grabbed on the root window without owner events, so the presses are reported to the
            // root, where x_hot_key_event looks for them. The asynchronous modes keep the keyboard
            // running while the grab is active.
            return XGrabKey(s.display, code, key.mask | variants[i], root, False, GrabModeAsync, GrabModeAsync) != 0;
        });
        if (!grabbed) {
            x_ungrab(s, key, i);
            return false;
        }
    }
    return true;
}

// A press of the hot key: whether it is delivered. A press while the key is down is a repeat.
bool hot_key_pressed(HotKey& key, bool repeat) {
    // `down` still tells of the previous event at this point, which is why it is read before it is
    // set. A repeat is delivered unless the hot key was registered with no_repeat.
    repeat = repeat || key.down;
    key.down = true;
    return !repeat || !key.no_repeat;
}

// Selects the key events of the root window for XCheckIfEvent and leaves others queued, among them
// the answers that take_answer waits for on the same connection.
Bool x_hot_key_event(Display*, XEvent* event, XPointer root) {
    return (event->type == KeyPress || event->type == KeyRelease) &&
           event->xkey.window == *reinterpret_cast<const Window*>(root);
}

// The presses of the grabbed keys, which the server reports to the grab's root window on our
// connection: a press of a key already down is the server's auto-repeat.
void take_x_hot_keys(WindowSystem& s) {
    if (s.hot_keys.empty()) return;
    Window root = DefaultRootWindow(s.display);
    XEvent event;
    // Takes what has arrived and does not wait, since the mutex is held.
    while (XCheckIfEvent(s.display, &event, x_hot_key_event, reinterpret_cast<XPointer>(&root))) {
        // Drops the lock keys and mouse buttons from the state, so that it can be compared with a
        // mask made of Shift, Control and Alt alone.
        const unsigned state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask);
        for (HotKey& key : s.hot_keys) {
            if (key.code != event.xkey.keycode) continue;
            if (event.type == KeyRelease) {
                // A release is matched by keycode and not by modifiers, which may have been let go
                // before the key. It clears every hot key on that keycode.
                key.down = false;
                continue;
            }
            if (key.mask == state && hot_key_pressed(key, false))
                s.pending.push_back({key.window, wm::hot_key, key.id, hot_key_lparam(key)});
        }
    }
}

// Under the dummy driver a key of our own windows that is a hot key goes to the hot key's window;
// true when it did (its key messages are then not delivered).
bool take_dummy_hot_key(WindowSystem& s, const SDL_KeyboardEvent& e, std::uint32_t vk) {
    const std::uint32_t modifiers = ((e.keysym.mod & KMOD_ALT) != 0 ? hot_key_modifier::alt : 0u) |
                                    ((e.keysym.mod & KMOD_CTRL) != 0 ? hot_key_modifier::control : 0u) |
                                    ((e.keysym.mod & KMOD_SHIFT) != 0 ? hot_key_modifier::shift : 0u);
    for (HotKey& key : s.hot_keys) {
        if (key.virtual_key != vk) continue;
        if (e.type == SDL_KEYUP) {
            // A key that was not pressed as a hot key is released as an ordinary one, and its
            // key_up is delivered.
            if (!key.down) continue;
            key.down = false;
            return true;
        }
        // The modifiers must match exactly. With others held, the key goes on to the window as
        // usual.
        if (key.modifiers != modifiers) continue;
        if (hot_key_pressed(key, e.repeat != 0))
            s.pending.push_back({key.window, wm::hot_key, key.id, hot_key_lparam(key)});
        // True even when a repeat was held back by no_repeat; otherwise the repeats would show up
        // as ordinary key presses.
        return true;
    }
    return false;
}

// Turns one SDL event into any number of queued messages, none included, with the mutex held by
// the caller. An event whose window has no record is dropped.
void translate(WindowSystem& s, const SDL_Event& e) {
    // The type is a number given out at run time and so cannot be a case label. The three user
    // fields are unpacked as post_window_message packed them: code, data1 and data2 for message,
    // wParam and lParam.
    if (e.type == s.user_event) {
        const WindowHandle window = handle_of_sdl_id(s, e.user.windowID);
        if (window == 0) return;
        s.pending.push_back({window, static_cast<std::uint32_t>(e.user.code),
                             static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.user.data1)),
                             static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(e.user.data2))});
        return;
    }
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const WindowHandle window = handle_of_sdl_id(s, e.key.windowID);
        const std::uint32_t vk = virtual_key_of_scancode(static_cast<std::uint32_t>(e.key.keysym.scancode));
        if (window == 0 || vk == 0) return;
        const bool down = e.type == SDL_KEYDOWN;
        // Stored ahead of the hot key and disabled checks, so async_key_down also follows keys
        // whose messages are not delivered.
        s.keys[vk].store(down ? 1 : 0, std::memory_order_relaxed);
        if (s.driver == WindowDriver::dummy && take_dummy_hot_key(s, e.key, vk)) return;
        if (input_disabled(s, window)) return;
        // With Alt held the key goes out as a system key message and gives no character below.
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        const std::uint32_t message = down ? (alt ? wm::sys_key_down : wm::key_down) : (alt ? wm::sys_key_up : wm::key_up);
        // Set for a release and for an auto-repeat, clear for the first press, which lets a
        // receiver pick out fresh presses.
        const std::int64_t previous = !down || e.key.repeat != 0 ? key_was_down : 0;
        s.pending.push_back({window, message, vk, previous | 1});
        // Queued right behind its key_down, so the receiver sees the two in that order.
        if (const std::uint64_t character = character_of_key(vk); down && !alt && character != 0)
            s.pending.push_back({window, wm::character, character, previous | 1});
        return;
    }
    case SDL_TEXTINPUT: {
        const WindowHandle window = handle_of_sdl_id(s, e.text.windowID);
        if (window == 0 || input_disabled(s, window)) return;
        std::vector<sdl_input_method::Message> messages;
        sdl_input_method::text(window, e.text.text, messages);
        push_input_method(s, window, messages);
        return;
    }
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT: {
        const bool extended = e.type == SDL_TEXTEDITING_EXT;
        const char* text = extended ? e.editExt.text : e.edit.text;
        const WindowHandle window = handle_of_sdl_id(s, extended ? e.editExt.windowID : e.edit.windowID);
        // No early return for an unknown or disabled window: the long form's text has to be freed
        // below in any case.
        if (window != 0 && !input_disabled(s, window)) {
            SDL_Event next;
            // Peeked at and left in SDL's queue; the text event is translated in its own turn.
            const bool text_follows = SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1;
            std::vector<sdl_input_method::Message> messages;
            sdl_input_method::editing(window, text != nullptr ? text : "", extended ? e.editExt.start : e.edit.start,
                                      text_follows, messages);
            push_input_method(s, window, messages);
        }
        // The long form's text is the receiver's to free.
        if (extended) SDL_free(e.editExt.text);
        return;
    }
    case SDL_MOUSEMOTION: {
        const WindowHandle window = handle_of_sdl_id(s, e.motion.windowID);
        if (window == 0 || input_disabled(s, window)) return;
        const WindowRecord* record = find(s, window);
        // Both messages are sent for a registered window, the relative step first.
        if (record != nullptr && record->relative_motion)
            s.pending.push_back({window, wm::input, raw_input_foreground, pack_raw_motion(e.motion.xrel, e.motion.yrel)});
        s.pending.push_back({window, wm::mouse_move, 0, pack_point(e.motion.x, e.motion.y)});
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const WindowHandle window = handle_of_sdl_id(s, e.button.windowID);
        if (window != 0 && !input_disabled(s, window)) translate_button(s, e.button, window);
        return;
    }
    case SDL_MOUSEWHEEL: {
        const WindowHandle window = handle_of_sdl_id(s, e.wheel.windowID);
        if (window == 0 || input_disabled(s, window)) return;
        std::int64_t notches = e.wheel.y;
        // A flipped wheel reports its steps with the opposite sign; this turns them back so that
        // the sign means the same on every system.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        // The distance must fit a signed 16-bit field, so a very large step is cut to its limits
        // instead of changing sign.
        const std::int64_t delta = std::clamp<std::int64_t>(notches * wheel_notch, -32768, 32767);
        // The distance goes into the high word. A delta of -120 is masked to 0xFF88 and becomes
        // 0xFF880000; without the mask the sign would fill the bits above.
        s.pending.push_back({window, wm::mouse_wheel, (static_cast<std::uint64_t>(delta) & 0xFFFFu) << 16, 0});
        return;
    }
    case SDL_WINDOWEVENT: {
        const WindowHandle window = handle_of_sdl_id(s, e.window.windowID);
        if (window != 0) translate_window_event(s, e.window, window);
        return;
    }
    // Client messages sent to SDL's windows arrive here, since SDL's connection made those
    // windows. They are reported only because open_window_system enables this event type.
    case SDL_SYSWMEVENT: {
        if (e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
        const XEvent& x = e.syswm.msg->msg.x11.event;
        if (x.type == ClientMessage && x.xclient.format == 32 && x.xclient.message_type == s.request_atom) {
            receive_request(s, x.xclient);
            return;
        }
        if (x.type != ClientMessage || x.xclient.format != 32 || x.xclient.message_type != s.message_atom) return;
        const WindowHandle window = static_cast<WindowHandle>(x.xclient.window);
        if (find(s, window) == nullptr) return;
        // Strips the sign that widening to long may have added; without it a low half with its top
        // bit set would overwrite the high half when the two are joined.
        const auto word = [&](int i) { return static_cast<std::uint64_t>(x.xclient.data.l[i]) & 0xFFFF'FFFFu; };
        // Mirrors post_x_client_message: item 0 is the message, 1 and 2 are wParam, 3 and 4 are
        // lParam, low halves first.
        s.pending.push_back({window, static_cast<std::uint32_t>(word(0)), word(1) | word(2) << 32,
                             static_cast<std::int64_t>(word(3) | word(4) << 32)});
        return;
    }
    default:
        return;
    }
}

// Splits the two 64-bit values into halves of 32 bits: a wParam of 0x100000002 is sent as 2 and 1.
// True means the server took the event for an existing window, not that its program has handled
// it.
bool post_x_client_message(WindowSystem& s, WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                           std::int64_t lparam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = s.message_atom;
    event.xclient.format = 32;
    const std::uint64_t l = static_cast<std::uint64_t>(lparam);
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(wparam & 0xFFFF'FFFFu);
    event.xclient.data.l[2] = static_cast<long>(wparam >> 32);
    event.xclient.data.l[3] = static_cast<long>(l & 0xFFFF'FFFFu);
    event.xclient.data.l[4] = static_cast<long>(l >> 32);
    return x_call(s, [&] {
        return XSendEvent(s.display, static_cast<Window>(window), False, NoEventMask, &event) != 0;
    });
}

// Up to `most` 32-bit items of a window's property of `type`; none when it has no such property.
std::vector<long> x_word_property(WindowSystem& s, Window window, const char* name, Atom type, long most = 1) {
    // Looks the name up without creating it. A name the server does not know cannot be on any
    // window, so the answer is empty without a further request.
    const Atom atom = XInternAtom(s.display, name, True);
    if (atom == 0) return {};
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read = x_call(s, [&] {
        return XGetWindowProperty(s.display, window, atom, 0, most, False, type, &actual, &format, &count, &after,
                                  &data) == Success;
    });
    std::vector<long> words;
    // Xlib hands out items of format 32 as an array of long, whatever the width of long, hence the
    // cast. A property of another type or format counts as absent.
    if (read && data != nullptr && actual == type && format == 32)
        words.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
    if (data != nullptr) XFree(data);
    return words;
}

// The ICCCM state a window manager keeps on its clients (1 normal, 3 iconic).
std::optional<long> x_wm_state(WindowSystem& s, Window window) {
    // The property's type has the same name as the property. nullopt means that the window carries
    // no such mark, which is how x_client_of and window_parent tell a managed client from other
    // windows.
    const std::vector<long> state = x_word_property(s, window, "WM_STATE", XInternAtom(s.display, "WM_STATE", False));
    if (state.empty()) return std::nullopt;
    return state[0];
}

// Direct children from the bottom of the stacking order to the top. Empty when there are none and
// also when the window is gone.
std::vector<Window> x_children(WindowSystem& s, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (x_call(s, [&] { return XQueryTree(s.display, window, &root, &parent, &children, &count) != 0; }))
        out.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return out;
}

// The client window a window manager's frame holds (the first below it with WM_STATE, two levels
// deep at most), or the window itself when it is no frame.
Window x_client_of(WindowSystem& s, Window top) {
    if (x_wm_state(s, top)) return top;
    for (const Window child : x_children(s, top)) {
        // Each child is looked at before what lies inside it, so with frame 5 holding client 7 the
        // search ends at 7 and does not go on to the client's own children.
        if (x_wm_state(s, child)) return child;
        for (const Window grandchild : x_children(s, child))
            if (x_wm_state(s, grandchild)) return grandchild;
    }
    return top;
}

}  // namespace

// Scancodes name positions on the keyboard, so the result follows the US arrangement whatever
// layout is active; text comes by another way. The ranges rely on both sides counting upwards
// alike: SDL_SCANCODE_C is two past A and gives 0x43. 0 means no virtual key, and translate drops
// such an event.
std::uint32_t virtual_key_of_scancode(std::uint32_t scancode) noexcept {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 0x41 + (scancode - SDL_SCANCODE_A);
    // SDL places 0 behind 9, while the virtual key codes begin with 0 at 0x30, so 0 is handled in
    // the switch. The keypad digits are split in the same way.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return 0x31 + (scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 0x70 + (scancode - SDL_SCANCODE_F1);
    // SDL's codes for F13 onwards do not follow F12 directly, so they need a range of their own;
    // 0x7C continues at 0x70 + 12.
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 0x7C + (scancode - SDL_SCANCODE_F13);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return 0x61 + (scancode - SDL_SCANCODE_KP_1);
    switch (scancode) {
    case SDL_SCANCODE_0: return 0x30;
    case SDL_SCANCODE_RETURN: return 0x0D;
    case SDL_SCANCODE_ESCAPE: return virtual_key::escape;
    case SDL_SCANCODE_BACKSPACE: return 0x08;
    case SDL_SCANCODE_TAB: return 0x09;
    case SDL_SCANCODE_SPACE: return virtual_key::space;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_NONUSHASH: return 0xDC;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_CAPSLOCK: return 0x14;
    case SDL_SCANCODE_PRINTSCREEN: return 0x2C;
    case SDL_SCANCODE_SCROLLLOCK: return 0x91;
    case SDL_SCANCODE_PAUSE: return 0x13;
    case SDL_SCANCODE_INSERT: return 0x2D;
    case SDL_SCANCODE_HOME: return 0x24;
    case SDL_SCANCODE_PAGEUP: return 0x21;
    case SDL_SCANCODE_DELETE: return 0x2E;
    case SDL_SCANCODE_END: return 0x23;
    case SDL_SCANCODE_PAGEDOWN: return 0x22;
    case SDL_SCANCODE_RIGHT: return 0x27;
    case SDL_SCANCODE_LEFT: return virtual_key::left;
    case SDL_SCANCODE_DOWN: return 0x28;
    case SDL_SCANCODE_UP: return 0x26;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_ENTER: return 0x0D;
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;
    case SDL_SCANCODE_APPLICATION: return 0x5D;
    case SDL_SCANCODE_LCTRL:
    // Left and right are not told apart for Control, Shift and Alt: both sides give the same key
    // and share one entry in `keys`.
    case SDL_SCANCODE_RCTRL: return virtual_key::control;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return virtual_key::shift;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return virtual_key::menu;
    case SDL_SCANCODE_LGUI: return 0x5B;
    case SDL_SCANCODE_RGUI: return 0x5C;
    default: return 0;
    }
}

// ---- The window thread ------------------------------------------------------------------------

bool open_window_system() {
    WindowSystem& s = system();
    // Only the x11 and dummy drivers keep what this layer promises; SDL_VIDEODRIVER may name
    // the dummy driver. Other drivers are not tried, also so that none reports on stderr.
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    // The hint has to be set before video starts, as SDL picks its driver then. An empty variable
    // counts as unset.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, chosen != nullptr && chosen[0] != '\0' ? chosen : "x11");
    // Compositions longer than an event's 32 bytes arrive whole.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // SDL keeps its error text in data of the thread, which a thread not made by SDL must drop.
        SDL_TLSCleanup();
        return false;
    }
    // SDL's answer can be null, which a string_view must not be built from.
    const std::string_view name = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    const Uint32 user_event = SDL_RegisterEvents(1);
    std::lock_guard lock(s.mutex);
    s.user_event = user_event;
    // Leftovers of an earlier session must not reach the new loop.
    s.timers.clear();
    s.pending.clear();
    s.quit = false;
    if (name == "dummy") {
        s.driver = WindowDriver::dummy;
    } else if (name == "x11") {
        // A connection of our own lets x_call sync and read errors under our mutex without
        // touching SDL's event stream.
        s.display = XOpenDisplay(nullptr);
        if (s.display == nullptr) {
            // Takes back the video start above, so a failed opening leaves nothing running.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_TLSCleanup();
            return false;
        }
        s.previous_error_handler = XSetErrorHandler(x_error_handler);
        XSetIOErrorHandler(x_io_error_handler);
        // The server then sends our connection no release between two auto-repeated presses of a
        // grabbed key, so a held hot key reads as held.
        XkbSetDetectableAutoRepeat(s.display, True, nullptr);
        XSetIOErrorExitHandler(s.display, x_io_error_exit, nullptr);
        // Atoms are numbers the server gives to names. Another program that asks for the same name
        // gets the same number, which is how the two sides recognise each other's messages.
        s.message_atom = XInternAtom(s.display, message_atom_name, False);
        s.request_atom = XInternAtom(s.display, request_atom_name, False);
        s.answer_atom = XInternAtom(s.display, answer_atom_name, False);
        s.request_property = XInternAtom(s.display, request_property_name, False);
        // Off by default in SDL. Without it no posted or sent message of another program would
        // reach translate.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        s.driver = WindowDriver::x11;
    } else {
        // Opening still succeeds. on_x11 is false for such a driver, so the records answer as
        // under the dummy driver, and register_hot_key refuses.
        s.driver = WindowDriver::other;
    }
    return true;
}

void close_window_system() {
    WindowSystem& s = system();
    {
        std::lock_guard lock(s.mutex);
        // Makes closing an unopened or already closed system do nothing.
        if (s.driver == WindowDriver::none) return;
        // Answered while the connection is still open, so that senders in other programs do not
        // wait for a loop that has ended.
        for (auto& [token, held] : s.requests) send_answer(s, held, 0);
        s.requests.clear();
        s.handed_request = 0;
        // The ungrab needs the connection too, so the list is cleared and the display closed only
        // afterwards.
        if (s.display != nullptr)
            for (const HotKey& key : s.hot_keys) x_ungrab(s, key);
        s.hot_keys.clear();
        s.foreign_hot_keys.clear();
        if (s.display != nullptr) {
            if (s.reply_window != 0) XDestroyWindow(s.display, s.reply_window);
            s.reply_window = 0;
            // Our handler compares displays with s.display, so it is taken out before the
            // connection goes.
            XSetErrorHandler(s.previous_error_handler);
            XSetIOErrorHandler(nullptr);
            XCloseDisplay(s.display);
            s.display = nullptr;
        }
        s.sdl_display = nullptr;
        s.window_lost.store(false);
        s.connection_lost.store(false);
        s.driver = WindowDriver::none;
        s.timers.clear();
        s.pending.clear();
        s.clip.reset();
        s.capture = 0;
        // SDL's cursors are freed before its video subsystem stops below.
        for (SDL_Cursor*& cursor : s.cursors) {
            if (cursor != nullptr) SDL_FreeCursor(cursor);
            cursor = nullptr;
        }
    }
    // From here on the mutex is released; these calls do not touch the system's state.
    sdl_input_method::forget_all();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last subsystem gone, SDL_Quit also drops what SDL keeps beside them (its D-Bus link).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    SDL_TLSCleanup();
}

WindowDriver window_driver() noexcept {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    return s.driver;
}

// Makes the SDL window first, then finds its handle and fits it into its parent under the mutex,
// and only then enters a record. 0 is returned when a step fails, and an SDL window made by then
// is destroyed.
WindowHandle create_window(const WindowOptions& options) {
    WindowSystem& s = system();
    if (options.width <= 0 || options.height <= 0) return 0;
    const bool embedded = options.parent != 0;
    // SDL makes a pop-up menu window override-redirect on x11.
    const bool popup = options.popup && !embedded;
    // Hidden at first, so that a child is not seen as a top-level window before it has been moved
    // into its parent.
    const Uint32 flags = SDL_WINDOW_HIDDEN | (embedded ? SDL_WINDOW_BORDERLESS
                                              : popup  ? SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU
                                                       : SDL_WINDOW_RESIZABLE);
    SDL_Window* sdl = nullptr;
    // The dummy driver has no Vulkan: its windows are made without, and their swap chains stay empty.
    if (options.vulkan && on_x11(s))
        sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                               options.height, flags | SDL_WINDOW_VULKAN);
    // Reached when Vulkan was not wanted or when the first attempt failed, so a valid handle does
    // not show that the window can take a Vulkan surface.
    if (sdl == nullptr)
        sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                               options.height, flags);
    if (sdl == nullptr) return 0;
    std::unique_lock lock(s.mutex);
    WindowHandle handle = 0;
    const std::uint32_t id = sdl_window_handle_id(sdl, s, handle);
    bool placed = id != 0 && handle != 0;
    if (placed && embedded && on_x11(s)) {
        // The reparenting has no reply of its own; x_call's sync brings out the error of a parent
        // that does not exist, and the creation is then undone.
        placed = x_call(s, [&] {
            XReparentWindow(s.display, static_cast<Window>(handle), static_cast<Window>(options.parent), 0, 0);
            return true;
        });
    }
    if (!placed) {
        lock.unlock();
        SDL_DestroyWindow(sdl);
        return 0;
    }
    WindowRecord& record = s.windows[handle];
    record.parent = options.parent;
    record.sdl = sdl;
    record.sdl_id = id;
    // The creating thread counts as the window's thread from now on.
    record.owner = std::this_thread::get_id();
    record.user_data = options.user_data;
    record.width = options.width;
    record.height = options.height;
    // show_window takes the mutex itself, so it has to be free by then.
    lock.unlock();
    // A child is visible from its creation on, as it fills its parent.
    if (embedded) show_window(handle);
    return handle;
}

// Forgets the window in this layer before SDL destroys it: other threads and late events then find
// no record and leave it alone. A window of another program is refused.
bool destroy_window(WindowHandle window) {
    WindowSystem& s = system();
    SDL_Window* sdl = nullptr;
    {
        std::lock_guard lock(s.mutex);
        WindowRecord* record = find(s, window);
        if (record == nullptr || record->foreign) return false;
        sdl = record->sdl;
        s.windows.erase(window);
        // Timers and queued messages go with the record; otherwise the loop could hand out a
        // message for a window that no longer exists.
        std::erase_if(s.timers, [&](const WindowTimer& t) { return t.window == window; });
        std::erase_if(s.pending, [&](const WindowMessage& m) { return m.window == window; });
        if (s.focus == window) s.focus = 0;
        if (s.capture == window) s.capture = 0;
        if (s.foreground == window) s.foreground = 0;
        // The server knows nothing of our list, so its grabs are released one by one before the
        // entries are erased.
        for (const HotKey& key : s.hot_keys)
            if (key.window == window && on_x11(s)) x_ungrab(s, key);
        std::erase_if(s.hot_keys, [&](const HotKey& key) { return key.window == window; });
    }
    sdl_input_method::forget(window);
    SDL_DestroyWindow(sdl);
    return true;
}

namespace {
// Shows or hides a window of this process: its record first, then SDL outside the lock.
bool set_window_shown(WindowHandle window, bool shown) {
    WindowSystem& s = system();
    SDL_Window* sdl = nullptr;
    {
        std::lock_guard lock(s.mutex);
        WindowRecord* record = find(s, window);
        if (record == nullptr || record->foreign) return false;
        record->visible = shown;
        // Showing also ends the minimised state in the record, ahead of SDL's own event.
        if (shown) record->minimised = false;
        sdl = record->sdl;
    }
    if (shown) {
        SDL_ShowWindow(sdl);
    } else {
        SDL_HideWindow(sdl);
    }
    return true;
}
}  // namespace

bool show_window(WindowHandle window) { return set_window_shown(window, true); }
bool hide_window(WindowHandle window) { return set_window_shown(window, false); }

void* window_user_data(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr ? record->user_data : nullptr;
}

bool next_window_message(WindowMessage& out) {
    WindowSystem& s = system();
    // Hands out the front of the queue. The caller holds the mutex and has checked that the queue
    // is not empty.
    const auto take = [&] {
        PendingMessage next = std::move(s.pending.front());
        s.pending.pop_front();
        // The composition strings become current just before the message is returned, so while its
        // procedure runs the window's context answers with the strings of this very message.
        sdl_input_method::delivered(next.window, next.strings);
        out = next;
        // Remembered so that the next call can answer 0 if the procedure has not answered by then.
        // For an ordinary message it clears the token.
        s.handed_request = next.request;
    };
    {
        std::lock_guard lock(s.mutex);
        // Asking for the next message means the previous one is finished, so its sender is
        // answered before the loop goes to sleep.
        answer_handed_request(s);
    }
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            // Quit goes ahead of messages still queued; they stay in the queue and are not handed
            // out by this call.
            if (s.quit) {
                s.quit = false;
                return false;
            }
            const Clock::time_point now = Clock::now();
            // A window another client destroyed shows in SDL's requests failing, if any are made,
            // so the windows are also looked at a few times a second.
            const bool look = now >= s.next_loss_check;
            // The exchange consumes the flag, so an error arriving during the look raises it again
            // for the next turn. A lost connection stays flagged, and the `lost` marks keep its
            // windows from being posted twice.
            if ((s.window_lost.exchange(false) || s.connection_lost.load() || look) && on_x11(s)) {
                post_lost_windows(s);
                s.next_loss_check = now + loss_check_period;
            }
            if (on_x11(s)) take_x_hot_keys(s);
            if (!s.pending.empty()) {
                take();
                return true;
            }
        }
        // Timers come only when nothing else waits, so that a window whose timer work takes
        // longer than its interval still gets its input and posted messages.
        SDL_Event event;
        if (SDL_PollEvent(&event) == 1) {
            std::lock_guard lock(s.mutex);
            // Translates one event and starts over, so its messages are returned before another
            // event is read.
            translate(s, event);
            continue;
        }
        // Also bounds the delay of things that do not wake SDL's wait: hot keys on our own
        // connection, the quit flag and the loss flags.
        int wait_ms = loop_wait_ms;
        {
            std::lock_guard lock(s.mutex);
            const Clock::time_point now = Clock::now();
            for (WindowTimer& timer : s.timers) {
                if (timer.due <= now) {
                    // Counted from now and not from the old due time, so a slow procedure does not
                    // find a pile of late timer messages.
                    timer.due = now + timer.interval;
                    s.pending.push_back({timer.window, wm::timer, timer.id, 0});
                }
            }
            // Several timers may have come due together. The first is returned and the others stay
            // queued for the following calls.
            if (!s.pending.empty()) {
                take();
                return true;
            }
            for (const WindowTimer& timer : s.timers) {
                // The cast drops fractions: 12.7 ms left gives a wait of 12, and the next turn
                // sees 0.7 ms, which becomes 0 and is lifted to 1. Without that lower limit the
                // loop would spin until the timer is due.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count();
                wait_ms = std::min<int>(wait_ms, static_cast<int>(std::max<std::int64_t>(1, left)));
            }
        }
        // Waits without the mutex, so other threads can post messages and ask about windows
        // meanwhile.
        if (SDL_WaitEventTimeout(&event, wait_ms) == 1) {
            std::lock_guard lock(s.mutex);
            translate(s, event);
        }
    }
}

// Only raises the flag. A loop that is waiting notices it on its next turn, after loop_wait_ms at
// most when no event comes earlier.
void post_quit_message() {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    s.quit = true;
}

bool set_window_timer(WindowHandle window, std::uint64_t id, std::chrono::milliseconds interval) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign || interval.count() <= 0) return false;
    // Setting a running timer again replaces it and starts its interval afresh, so one window and
    // id has one timer.
    std::erase_if(s.timers, [&](const WindowTimer& t) { return t.window == window && t.id == id; });
    s.timers.push_back({window, id, interval, Clock::now() + interval});
    return true;
}

// Stops further messages. One that is already in the queue is still delivered.
bool kill_window_timer(WindowHandle window, std::uint64_t id) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    return std::erase_if(s.timers, [&](const WindowTimer& t) { return t.window == window && t.id == id; }) != 0;
}

std::int64_t default_window_answer(const WindowMessage&) noexcept { return 0; }

// ---- Any thread -------------------------------------------------------------------------------

bool is_window(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // A record is enough, even for a window that has been marked as lost: it counts as a window
    // until destroy_window runs.
    if (find(s, window) != nullptr) return true;
    XWindowAttributes attributes;
    return on_x11(s) && x_attributes(s, window, attributes);
}

// Under the dummy driver the records are climbed, and a parent without a record gives 0. On x11
// the server's tree is used for windows of this process as well, so the result can be a window
// manager's frame.
WindowHandle window_root(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (record != nullptr && !on_x11(s)) {
        for (int depth = 0; depth < 64 && record->parent != 0; ++depth) {
            const WindowRecord* parent = find(s, record->parent);
            if (parent == nullptr) return 0;
            window = record->parent;
            record = parent;
        }
        return window;
    }
    return on_x11(s) ? x_root(s, window) : 0;
}

// 0 stands for no owner and for a window that cannot be asked. On x11 the answer is what the
// window's client has put into its transient-for property.
WindowHandle window_owner(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (!on_x11(s)) {
        const WindowRecord* record = find(s, window);
        return record != nullptr ? record->owner_window : 0;
    }
    if (window == 0 || window > 0xFFFF'FFFFu) return 0;
    const std::vector<long> owner = x_word_property(s, static_cast<Window>(window), "WM_TRANSIENT_FOR", XA_WINDOW);
    return owner.empty() ? 0 : static_cast<WindowHandle>(static_cast<unsigned long>(owner[0]));
}

WindowHandle window_parent(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // A recorded parent answers at once. A top-level window of ours on x11 goes on to the server,
    // where another program may since have put it into one of its own windows.
    if (const WindowRecord* record = find(s, window); record != nullptr && (!on_x11(s) || record->parent != 0))
        return record->parent;
    if (!on_x11(s) || window == 0 || window > 0xFFFF'FFFFu) return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const bool queried = x_call(s, [&] {
        return XQueryTree(s.display, static_cast<Window>(window), &root, &parent, &children, &count) != 0;
    });
    if (children != nullptr) XFree(children);
    if (!queried) return 0;
    // A client a window manager framed is still top-level.
    if (parent == 0 || parent == root || x_wm_state(s, static_cast<Window>(window))) return 0;
    return static_cast<WindowHandle>(parent);
}

namespace {
// Moves and sizes a child (of this process or of another) or a top-level window of this process,
// straight at the server: SDL's own move of a top-level window waits for a window manager and
// leaks the reply of its tree query; SDL follows the configure notification.
bool place(WindowHandle window, const WindowRect& rect, bool child) {
    WindowSystem& s = system();
    const std::int32_t width = rect.right - rect.left;
    const std::int32_t height = rect.bottom - rect.top;
    // The rectangle's right and bottom are exclusive, so 10 to 110 is 100 wide and 10 to 10 is
    // refused, as the server would refuse a size of 0.
    if (width <= 0 || height <= 0) return false;
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record != nullptr) {
        // Each of the two public functions works on its own kind only: a child is refused as a
        // top-level window and the reverse, and a top-level window of another program is not
        // moved.
        if ((record->parent != 0) != child || (!child && record->foreign)) return false;
        // Written before the server is asked, so window_client_size and child_window_position give
        // the new place without waiting for an event.
        record->position = {rect.left, rect.top};
        record->width = width;
        record->height = height;
        if (!on_x11(s)) return true;
    } else if (!child) {
        // Without a record only a child may be placed; on x11 that is a window of another program,
        // for which the server is asked directly.
        return false;
    }
    if (!on_x11(s) || window == 0 || window > 0xFFFF'FFFFu) return false;
    return x_call(s, [&] {
        return XMoveResizeWindow(s.display, static_cast<Window>(window), rect.left, rect.top,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height)) != 0;
    });
}
}  // namespace

bool place_child_window(WindowHandle window, const WindowRect& rect) { return place(window, rect, true); }
bool place_window(WindowHandle window, const WindowRect& rect) { return place(window, rect, false); }

bool raise_window(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign) return false;
    // The dummy driver keeps no stacking order, so there is nothing to change.
    if (!on_x11(s)) return true;
    return x_call(s, [&] { return XRaiseWindow(s.display, static_cast<Window>(window)) != 0; });
}

// Where place last put the window, in its parent's coordinates. A move made by anyone else does
// not show here; an unknown window gives {0, 0}.
WindowPoint child_window_position(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr ? record->position : WindowPoint{};
}

bool set_window_fullscreen(WindowHandle window, bool fullscreen) {
    WindowSystem& s = system();
    SDL_Window* sdl = nullptr;
    {
        std::lock_guard lock(s.mutex);
        WindowRecord* record = find(s, window);
        if (record == nullptr || record->foreign || record->parent != 0) return false;
        // Repeating the current state must not save the size again: under the dummy driver the
        // full-screen size would replace the windowed one, and the way back would be lost.
        if (record->fullscreen == fullscreen) return true;
        record->fullscreen = fullscreen;
        if (!on_x11(s)) {
            // The dummy driver's one screen.
            if (fullscreen) {
                record->windowed_size = {record->width, record->height};
                record->width = dummy_screen.right - dummy_screen.left;
                record->height = dummy_screen.bottom - dummy_screen.top;
            } else {
                record->width = record->windowed_size.x;
                record->height = record->windowed_size.y;
            }
            return true;
        }
        // Taken out under the mutex and used after it is released. On x11 the new size reaches the
        // record through SDL's size event.
        sdl = record->sdl;
    }
    return SDL_SetWindowFullscreen(sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

bool window_of_this_thread(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr && !record->foreign && record->owner == std::this_thread::get_id();
}

bool window_client_size(WindowHandle window, std::int32_t& width, std::int32_t& height) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (const WindowRecord* record = find(s, window)) {
        width = record->width;
        height = record->height;
        return true;
    }
    XWindowAttributes attributes;
    if (!on_x11(s) || !x_attributes(s, window, attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

// For top-level windows of this process. The record takes the wished size at once, and a size
// event from SDL overwrites it if the window ends up different.
bool set_window_client_size(WindowHandle window, std::int32_t width, std::int32_t height) {
    WindowSystem& s = system();
    if (width <= 0 || height <= 0) return false;
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign || record->parent != 0) return false;
    record->width = width;
    record->height = height;
    if (on_x11(s)) SDL_SetWindowSize(record->sdl, width, height);
    return true;
}

bool window_visible(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (const WindowRecord* record = find(s, window)) return record->visible;
    XWindowAttributes attributes;
    // Viewable means that the window and all its ancestors are mapped, so a mapped window inside a
    // hidden one counts as not visible.
    return on_x11(s) && x_attributes(s, window, attributes) && attributes.map_state == IsViewable;
}

void* sdl_window_of(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr ? record->sdl : nullptr;
}

bool window_has_focus(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // The test for 0 matters because a focus of 0 means that no window has it.
    if (!on_x11(s)) return window != 0 && s.focus == window;
    const WindowRecord* record = find(s, window);
    return record != nullptr && record->focused;
}

bool window_minimised(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (const WindowRecord* record = find(s, window)) return record->minimised;
    // Another program's window is iconic when its window manager says so.
    constexpr long iconic_state = 3;
    // A window without the state property gives an empty optional, which is unequal to 3 and so
    // reads as not minimised.
    return on_x11(s) && window != 0 && window <= 0xFFFF'FFFFu &&
           x_wm_state(s, static_cast<Window>(window)) == iconic_state;
}

void enumerate_windows(const std::function<bool(WindowHandle)>& visit) {
    WindowSystem& s = system();
    // Collected first and visited afterwards, so the visitor may call functions that lock. A
    // window can be gone by the time it is visited.
    std::vector<WindowHandle> windows;
    {
        std::lock_guard lock(s.mutex);
        if (on_x11(s)) {
            // The server lists the children of the root from the bottom of the stacking order up.
            const std::vector<Window> tops = x_children(s, DefaultRootWindow(s.display));
            // Walked backwards, so the visitor meets the topmost window first, and each frame is
            // replaced by the client inside it.
            for (auto it = tops.rbegin(); it != tops.rend(); ++it) windows.push_back(x_client_of(s, *it));
        } else {
            // Without a stacking order the windows come by ascending handle, with children left
            // out.
            for (const auto& [handle, record] : s.windows)
                if (record.parent == 0) windows.push_back(handle);
        }
    }
    // Unlocked: the visitor asks this layer about each window.
    for (const WindowHandle window : windows)
        if (!visit(window)) return;
}

// On x11 the number is what the window's own program wrote into _NET_WM_PID, so it may be missing,
// and nullopt then means unknown. Under the dummy driver our windows give this process and others
// what set_process_id set.
std::optional<std::uint32_t> window_process_id(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (on_x11(s)) {
        if (window == 0 || window > 0xFFFF'FFFFu) return std::nullopt;
        const std::vector<long> pid = x_word_property(s, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
        if (pid.empty() || pid[0] <= 0) return std::nullopt;
        return static_cast<std::uint32_t>(pid[0]);
    }
    const WindowRecord* record = find(s, window);
    if (record == nullptr) return std::nullopt;
    if (!record->foreign) return static_cast<std::uint32_t>(current_process_id());
    if (record->process_id == 0) return std::nullopt;
    return record->process_id;
}

// A recorded window of ours on x11 is restored by SDL, whose event then clears the record's flags;
// under the dummy driver, and for a foreign record, the flag is cleared here.
bool restore_window(WindowHandle window) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    if (WindowRecord* record = find(s, window)) {
        if (record->foreign || !on_x11(s)) {
            record->minimised = false;
            return true;
        }
        SDL_Window* sdl = record->sdl;
        lock.unlock();
        SDL_RestoreWindow(sdl);
        return true;
    }
    if (!on_x11(s) || window == 0 || window > 0xFFFF'FFFFu) return false;
    // Mapping an iconic client asks its window manager to show it again.
    return x_call(s, [&] {
        XMapRaised(s.display, static_cast<Window>(window));
        return true;
    });
}

bool set_foreground_window(WindowHandle window) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (!on_x11(s)) {
        if (record == nullptr) return false;
        // Separate from `focus`: bringing a window to the front under the dummy driver does not
        // move the keyboard focus.
        s.foreground = window;
        return true;
    }
    if (record != nullptr && !record->foreign) {
        SDL_Window* sdl = record->sdl;
        lock.unlock();
        SDL_RaiseWindow(sdl);
        return true;
    }
    if (window == 0 || window > 0xFFFF'FFFFu) return false;
    const Window target = static_cast<Window>(window);
    // Asked of a window manager as a pager asks it; without one the window is raised and focused here.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(s.display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // 2 is the source indication that the window manager convention reserves for pagers and the
    // like.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    const Window root = DefaultRootWindow(s.display);
    // Its result is not used. Without a window manager nobody acts on the message, and the direct
    // raise below does the work.
    x_call(s, [&] {
        return XSendEvent(s.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    });
    return x_call(s, [&] {
        XRaiseWindow(s.display, target);
        // The server refuses focus for a window that is not viewable, and the whole call then
        // returns false although the raise went through.
        XSetInputFocus(s.display, target, RevertToParent, CurrentTime);
        return true;
    });
}

bool window_maximised(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr && record->maximised;
}

// On x11 the value goes to the server, so other programs can read it and windows of other programs
// can be given one. Otherwise it is kept in the record, and an unknown window is refused.
bool set_window_property(WindowHandle window, std::string_view name, std::int64_t value) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (on_x11(s)) {
        if (window == 0 || window > 0xFFFF'FFFFu) return false;
        const std::string atom_name(name);
        const std::uint64_t bits = static_cast<std::uint64_t>(value);
        // Stored as two items of 32 bits, low half first, in an array of long as Xlib expects for
        // this format. A value of -2 becomes 0xFFFFFFFE and 0xFFFFFFFF.
        const long words[2] = {static_cast<long>(bits & 0xFFFF'FFFFu), static_cast<long>(bits >> 32)};
        return x_call(s, [&] {
            const Atom atom = XInternAtom(s.display, atom_name.c_str(), False);
            XChangeProperty(s.display, static_cast<Window>(window), atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(words), 2);
            return true;
        });
    }
    WindowRecord* record = find(s, window);
    if (record == nullptr) return false;
    record->properties.insert_or_assign(std::string(name), value);
    return true;
}

std::optional<std::int64_t> window_property(WindowHandle window, std::string_view name) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (on_x11(s)) {
        if (window == 0 || window > 0xFFFF'FFFFu) return std::nullopt;
        const std::string atom_name(name);
        const std::vector<long> words =
            x_word_property(s, static_cast<Window>(window), atom_name.c_str(), XA_CARDINAL, 2);
        if (words.empty()) return std::nullopt;
        // The mask removes the sign that long may have added, so the low half cannot spill into
        // the high one.
        std::uint64_t bits = static_cast<std::uint64_t>(words[0]) & 0xFFFF'FFFFu;
        // A property with a single item, as another program may have set it, is read as a low half
        // with a high half of 0.
        if (words.size() >= 2) bits |= (static_cast<std::uint64_t>(words[1]) & 0xFFFF'FFFFu) << 32;
        return static_cast<std::int64_t>(bits);
    }
    const WindowRecord* record = find(s, window);
    if (record == nullptr) return std::nullopt;
    const auto it = record->properties.find(name);
    if (it == record->properties.end()) return std::nullopt;
    return it->second;
}

// Under the dummy driver false also means that there was no such property. The server raises no
// error for deleting a missing one, so on x11 the result is true for any existing window.
bool remove_window_property(WindowHandle window, std::string_view name) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (on_x11(s)) {
        if (window == 0 || window > 0xFFFF'FFFFu) return false;
        const std::string atom_name(name);
        return x_call(s, [&] {
            XDeleteProperty(s.display, static_cast<Window>(window), XInternAtom(s.display, atom_name.c_str(), False));
            return true;
        });
    }
    WindowRecord* record = find(s, window);
    if (record == nullptr) return false;
    const auto it = record->properties.find(name);
    if (it == record->properties.end()) return false;
    record->properties.erase(it);
    return true;
}

// Does not wait for the message to be handled. One for our own window passes through SDL's queue
// and so keeps its order among the input events; one for another program goes out as a client
// message.
bool post_window_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    if (WindowRecord* record = find(s, window)) {
        if (record->foreign) {
            record->posted.push_back({window, message, wparam, lparam});
            s.posted.notify_all();
            return true;
        }
        if (s.driver == WindowDriver::none || s.user_event == 0) return false;
        SDL_Event event{};
        event.type = s.user_event;
        event.user.windowID = record->sdl_id;
        event.user.code = static_cast<Sint32>(message);
        event.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(wparam));
        event.user.data2 = reinterpret_cast<void*>(static_cast<std::intptr_t>(lparam));
        // The event is complete and the record is not read any more, so the mutex can go before
        // SDL is called.
        lock.unlock();
        // 1 means queued; when SDL filters the event out or its queue is full, the caller gets
        // false.
        return SDL_PushEvent(&event) == 1;
    }
    return on_x11(s) && post_x_client_message(s, window, message, wparam, lparam);
}

namespace {

// Separate from the system's mutex, which send_request releases while it waits. It is left
// undestroyed for the same reason as the system: a thread may still wait in it at exit.
std::mutex& send_mutex() {
    static std::mutex* const instance = new std::mutex;
    return *instance;
}

// The answer to our request `id`, if it has come.
std::optional<std::int64_t> take_answer(WindowSystem& s, std::uint32_t id) {
    XEvent event;
    // Takes the client messages of the reply window one after another, throwing away those of
    // another kind and answers to requests that had already timed out.
    while (XCheckTypedWindowEvent(s.display, s.reply_window, ClientMessage, &event)) {
        const XClientMessageEvent& x = event.xclient;
        if (x.message_type != s.answer_atom || x.format != 32) continue;
        if ((static_cast<unsigned long>(x.data.l[0]) & 0xFFFF'FFFFu) != id) continue;  // a late one
        const std::uint64_t low = static_cast<unsigned long>(x.data.l[1]) & 0xFFFF'FFFFu;
        const std::uint64_t high = static_cast<unsigned long>(x.data.l[2]) & 0xFFFF'FFFFu;
        return static_cast<std::int64_t>(low | high << 32);
    }
    return std::nullopt;
}

// Writes the message into a property of the reply window, tells the receiver where it is, and
// waits for the answer with our number. nullopt covers an unreachable window, oversized data, a
// timeout and a receiver that has gone.
std::optional<std::int64_t> send_request(WindowHandle window, const WindowMessage& message, const CopiedData* data,
                                         std::chrono::milliseconds timeout) {
    WindowSystem& s = system();
    // One request of this process at a time: they share the reply window's property.
    std::lock_guard sending(send_mutex());
    std::unique_lock lock(s.mutex);
    if (WindowRecord* record = find(s, window)) {
        // Our own windows answer through our own loop, which this wait would block.
        if (!record->foreign || !record->answerer) return std::nullopt;
        // Copied because the mutex is released next: the record may be erased meanwhile, and the
        // function may itself call into this layer.
        const auto answerer = record->answerer;
        lock.unlock();
        return answerer(message, data);
    }
    if (!on_x11(s) || window == 0 || window > 0xFFFF'FFFFu) return std::nullopt;
    // receive_request reads no more than this and drops what is longer, so sending it would only
    // end in a wait.
    if (data != nullptr && data->bytes.size() > max_copied_bytes) return std::nullopt;
    if (s.reply_window == 0) {
        XSetWindowAttributes attributes{};
        x_call(s, [&] {
            // An input-only window that is not mapped and not seen; it serves as the place for the
            // property and the address for answers.
            s.reply_window = XCreateWindow(s.display, DefaultRootWindow(s.display), 0, 0, 1, 1, 0, CopyFromParent,
                                           InputOnly, CopyFromParent, 0, &attributes);
            return s.reply_window != 0;
        });
        if (s.reply_window == 0) return std::nullopt;
    }
    const std::uint32_t id = ++s.next_request_id;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(request_header_bytes + (data != nullptr ? data->bytes.size() : 0));
    put_le(bytes, id, 4);
    put_le(bytes, message.message, 4);
    put_le(bytes, message.wparam, 8);
    put_le(bytes, static_cast<std::uint64_t>(message.lparam), 8);
    put_le(bytes, data != nullptr ? data->code : 0, 8);
    if (data != nullptr) bytes.insert(bytes.end(), data->bytes.begin(), data->bytes.end());
    // The property has to be in place before the message below goes out, because the receiver
    // reads it as soon as the message arrives.
    if (!x_call(s, [&] {
            return XChangeProperty(s.display, s.reply_window, s.request_property, XA_INTEGER, 8, PropModeReplace,
                                   bytes.data(), static_cast<int>(bytes.size())) != 0;
        }))
        return std::nullopt;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = s.request_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(s.reply_window);
    event.xclient.data.l[1] = static_cast<long>(id);
    if (!x_call(s, [&] { return XSendEvent(s.display, static_cast<Window>(window), False, NoEventMask, &event) != 0; }))
        return std::nullopt;
    const bool forever = timeout == no_send_timeout;
    const Clock::time_point start = Clock::now();
    Clock::time_point next_check = start + receiver_check_period;
    for (;;) {
        // Looked for before the time is checked, so an answer that came in at the last moment
        // still counts.
        if (const std::optional<std::int64_t> answer = take_answer(s, id)) return answer;
        const Clock::time_point now = Clock::now();
        if (!forever && now - start >= timeout) return std::nullopt;
        if (now >= next_check) {
            // A receiver that went away answers nothing.
            XWindowAttributes attributes;
            if (!x_attributes(s, window, attributes) || s.connection_lost.load()) return std::nullopt;
            next_check = now + receiver_check_period;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - now);
        if (!forever)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(start + timeout - now));
        pollfd connection{ConnectionNumber(s.display), POLLIN, 0};
        // Released for the wait so that the loop and other threads can go on, including one whose
        // work may bring about the answer.
        lock.unlock();
        // The upper limit matters: another thread's x_call can read the answer from the socket
        // into Xlib's queue, and poll would then see nothing. take_answer finds it there after 50
        // ms at most. The lower limit keeps a remainder below 1 ms from spinning.
        poll(&connection, 1, static_cast<int>(std::clamp<std::int64_t>(wait.count(), 1, loop_wait_ms)));
        lock.lock();
        // The system may have been closed while the mutex was free.
        if (!on_x11(s)) return std::nullopt;
    }
}

}  // namespace

// An empty result means that no answer came. A result of 0 can be the procedure's own answer or
// the one the receiver's loop gives when the procedure sent none.
std::optional<std::int64_t> send_window_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                                std::int64_t lparam, std::chrono::milliseconds timeout) {
    return send_request(window, WindowMessage{window, message, wparam, lparam}, nullptr, timeout);
}

std::optional<std::int64_t> send_window_data(WindowHandle window, WindowHandle sender, std::uint64_t code,
                                             std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
    const CopiedData data{code, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    // The sender's handle travels as wParam, and lParam stays 0 because the data goes separately.
    return send_request(window, WindowMessage{window, wm::copy_data, sender, 0}, &data, timeout);
}

// Works while the request is held: after answer_window_message, or once the loop is asked for its
// next message, the data is gone and this returns false.
bool read_copied_data(const WindowMessage& message, CopiedData& out) {
    if (message.message != wm::copy_data || message.request == 0) return false;
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const auto it = s.requests.find(message.request);
    if (it == s.requests.end() || it->second.data == nullptr) return false;
    out = *it->second.data;
    return true;
}

void answer_window_message(const WindowMessage& message, std::int64_t answer) {
    // Posted messages and input have no one waiting, so the same call can be made for any message.
    if (message.request == 0) return;
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const auto it = s.requests.find(message.request);
    // Already answered; only the first answer is sent.
    if (it == s.requests.end()) return;
    send_answer(s, it->second, answer);
    s.requests.erase(it);
}

// ---- Focus, cursor and mouse ------------------------------------------------------------------

WindowHandle foreground_window() {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (!on_x11(s)) return s.foreground;
    Window focus = 0;
    int revert = 0;
    if (!x_call(s, [&] { return XGetInputFocus(s.display, &focus, &revert) != 0; })) return 0;
    // These two values mean that no particular window has the focus.
    if (focus == None || focus == PointerRoot) return 0;
    // The focus often lies in a window deep inside a program, so its top-level window is returned,
    // which can be a window manager's frame.
    return x_root(s, focus);
}

WindowHandle focus_window() {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (!on_x11(s)) return s.focus;
    SDL_Window* focused = SDL_GetKeyboardFocus();
    // SDL knows its own windows only, so a focus in another program gives 0.
    if (focused == nullptr) return 0;
    return handle_of_sdl_id(s, SDL_GetWindowID(focused));
}

bool set_focus_window(WindowHandle window) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    WindowRecord* record = find(s, window);
    // Another program's window (the game inside the launcher's host): the server's focus.
    if (record == nullptr && on_x11(s) && window != 0 && window <= 0xFFFF'FFFFu)
        return x_call(s, [&] {
            return XSetInputFocus(s.display, static_cast<Window>(window), RevertToParent, CurrentTime) != 0;
        });
    if (record == nullptr || record->foreign) return false;
    if (!on_x11(s)) {
        s.focus = window;
        return true;
    }
    SDL_Window* sdl = record->sdl;
    lock.unlock();
    return SDL_SetWindowInputFocus(sdl) == 0;
}

bool client_to_screen(WindowHandle window, WindowPoint& point) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // The dummy driver leaves the point as it is, so client and screen coordinates are the same
    // there; the result tells whether the window is known.
    if (!on_x11(s)) return find(s, window) != nullptr;
    int x = 0;
    int y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(s.display);
    if (!x_call(s, [&] {
            return XTranslateCoordinates(s.display, static_cast<Window>(window), root, point.x, point.y, &x, &y,
                                         &child) != 0;
        }))
        return false;
    // Written on success only; after a refusal the caller's point is unchanged.
    point = {x, y};
    return true;
}

bool clip_cursor(const WindowRect* rect) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    // An empty or reversed rectangle is refused before the current clip is touched.
    if (rect != nullptr && (rect->right <= rect->left || rect->bottom <= rect->top)) return false;
    const bool x11 = on_x11(s);
    if (rect != nullptr) s.clip = *rect;
    else s.clip.reset();
    lock.unlock();
    // On x11 the rectangle itself is not given to SDL. Relative mode holds the pointer, and the
    // stored rectangle is what cursor_clip and cursor_position report.
    if (x11) return SDL_SetRelativeMouseMode(rect != nullptr ? SDL_TRUE : SDL_FALSE) == 0;
    return true;
}

bool cursor_clip(WindowRect& out) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // The clip wins; without one the whole screen is reported, since an unclipped cursor may go
    // anywhere on it.
    if (s.clip) {
        out = *s.clip;
    } else if (on_x11(s)) {
        const int screen = DefaultScreen(s.display);
        out = {0, 0, DisplayWidth(s.display, screen), DisplayHeight(s.display, screen)};
    } else {
        out = dummy_screen;
    }
    return true;
}

bool cursor_position(WindowPoint& out) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    if (!on_x11(s)) {
        out = s.cursor;
        return true;
    }
    // In relative mode SDL holds the cursor inside the clip.
    if (s.clip) {
        out = {s.clip->left, s.clip->top};
        return true;
    }
    lock.unlock();
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    out = {x, y};
    return true;
}

void show_cursor(bool shown) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    // The count is kept on every driver, while SDL below follows the latest call directly.
    s.cursor_count += shown ? 1 : -1;
    const bool x11 = on_x11(s);
    lock.unlock();
    if (x11) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

WindowHandle capture_window() {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    return s.capture;
}

bool set_capture(WindowHandle window) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign) return false;
    // Recorded before SDL is asked, so capture_window answers with it from any thread. A later
    // call replaces the holder.
    s.capture = window;
    const bool x11 = on_x11(s);
    lock.unlock();
    if (x11) SDL_CaptureMouse(SDL_TRUE);
    return true;
}

bool release_capture() {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    s.capture = 0;
    const bool x11 = on_x11(s);
    lock.unlock();
    if (x11) SDL_CaptureMouse(SDL_FALSE);
    return true;
}

bool register_relative_motion(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign) return false;
    // Stays set for as long as the record exists.
    record->relative_motion = true;
    return true;
}

// A relative packet travels in lParam: 30-bit signed dx and dy below a marker bit.
namespace {
// Bit 62 lies above both fields, which take bits 0 to 29 and 30 to 59, and below the sign. It
// tells a packet with no motion from an lParam of 0.
constexpr std::int64_t raw_marker = std::int64_t{1} << 62;
// The largest value that 30 signed bits can hold, 536870911. pack_raw_motion clamps to plus and
// minus this.
constexpr std::int32_t raw_limit = (1 << 29) - 1;
constexpr std::uint64_t raw_mask = (std::uint64_t{1} << 30) - 1;
// Widens a 30-bit signed field to 32 bits. -3 is stored as 0x3FFFFFFD; bit 29 is set, so the two
// top bits are filled in, giving 0xFFFFFFFD, which is -3 again.
std::int32_t unpack_raw(std::uint64_t bits) {
    const std::uint32_t value = static_cast<std::uint32_t>(bits & raw_mask);
    return (value & (1u << 29)) != 0 ? static_cast<std::int32_t>(value | ~static_cast<std::uint32_t>(raw_mask))
                                     : static_cast<std::int32_t>(value);
}
}  // namespace

// Clamps each step, keeps its low 30 bits and puts dy above dx. For dx 5 and dy -1 the low field
// is 5 and the next one 0x3FFFFFFF, with the marker on top; read_raw_input takes them apart again.
std::int64_t pack_raw_motion(std::int32_t dx, std::int32_t dy) noexcept {
    const auto bits = [](std::int32_t v) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::clamp(v, -raw_limit, raw_limit))) & raw_mask;
    };
    return raw_marker | static_cast<std::int64_t>(bits(dx) | bits(dy) << 30);
}

bool read_raw_input(std::int64_t lparam, RawMouseInput& out) {
    // A packet has the marker and a clear sign bit, so negative values are refused even though
    // their bit 62 may be set.
    if ((lparam & raw_marker) == 0 || lparam < 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(lparam);
    out = {};
    out.last_x = unpack_raw(bits);
    out.last_y = unpack_raw(bits >> 30);
    return true;
}

bool async_key_down(std::uint32_t vk) noexcept {
    // Codes beyond the table read as not pressed. No lock is taken, so this may be called from any
    // thread and inside a procedure.
    return vk < 256 && system().keys[vk].load(std::memory_order_relaxed) != 0;
}

bool key_toggled(std::uint32_t vk) noexcept {
    // Toggle states come from SDL and not from `keys`, which knows only whether a key is held
    // down.
    const SDL_Keymod mod = SDL_GetModState();
    switch (vk) {
    case virtual_key::capital: return (mod & KMOD_CAPS) != 0;
    case virtual_key::num_lock: return (mod & KMOD_NUM) != 0;
    case virtual_key::scroll_lock: return (mod & KMOD_SCROLL) != 0;
    default: return false;
    }
}

bool set_cursor_shape(WindowHandle window, SystemCursor shape) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign) return false;
    record->cursor = shape;
    // Shown at once, as the pointer may already be inside and no enter event would follow. Later
    // entries show it again from the record.
    show_shape(s, shape);
    return true;
}

std::optional<SystemCursor> window_cursor_shape(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr ? record->cursor : std::nullopt;
}

// Under the dummy driver each window has its own value. On x11 one value holds for the whole
// display and `window` makes no difference; 96 stands in when nothing usable is announced.
std::uint32_t window_dpi(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (!on_x11(s)) return record != nullptr ? record->dpi : 96;
    if (s.display == nullptr) return 96;
    // Desktops on X announce their scale as the resource database's Xft.dpi.
    const char* resources = XResourceManagerString(s.display);
    if (resources == nullptr) return 96;
    const std::string_view text(resources);
    constexpr std::string_view key = "Xft.dpi:";
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a line break ends at the end of the text: find gives npos there, and
        // the minimum brings it back to the size.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint32_t dpi = 0;
        std::size_t digits = 0;
        // Stops at five digits, which cannot overflow, and at the first character that is no
        // digit: "144" gives 144 and "120.5" gives 120.
        while (digits < line.size() && digits < 5 && line[digits] >= '0' && line[digits] <= '9') {
            dpi = dpi * 10 + static_cast<std::uint32_t>(line[digits++] - '0');
        }
        // The first matching line decides. A value below 24, or none at all, counts as unusable
        // and gives 96.
        return digits > 0 && dpi >= 24 ? dpi : 96;
    }
    return 96;
}

bool set_window_icon(WindowHandle window, std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height) {
    // The pixels must fill the picture exactly, four bytes each: 16 by 16 needs 1024 bytes. The
    // surface below reads that many without checking.
    if (width < 1 || height < 1 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return false;
    }
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign) return false;
    if (record->sdl != nullptr) {
        // The surface borrows the caller's pixels without copying them. They must last until
        // SDL_SetWindowIcon returns, and freeing the surface leaves them alone.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()), width, height, 32,
                                                                  width * 4, SDL_PIXELFORMAT_ABGR8888);
        if (surface == nullptr) return false;
        SDL_SetWindowIcon(record->sdl, surface);  // SDL copies the pixels
        SDL_FreeSurface(surface);
    }
    record->icon_size = {width, height};
    return true;
}

WindowPoint window_icon_size(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    return record != nullptr ? record->icon_size : WindowPoint{};
}

// ---- Dummy driver -----------------------------------------------------------------------------

// ---- System hot keys --------------------------------------------------------------------------

bool register_hot_key(WindowHandle window, std::uint64_t id, std::uint32_t modifiers, std::uint32_t virtual_key) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    // The key is checked on every driver, so a hot key that x11 could not express is refused under
    // the dummy driver as well.
    if (record == nullptr || record->foreign || keysym_of_virtual_key(virtual_key) == NoSymbol) return false;
    // Modifier bits this layer does not know are refused and not dropped in silence, as the caller
    // would otherwise get another combination than it asked for.
    if ((modifiers & ~(hot_key_modifier_bits | hot_key_modifier::no_repeat)) != 0) return false;
    // no_repeat is kept apart from the combination, so two registrations that differ in it alone
    // still clash below.
    HotKey key{window, id, modifiers & hot_key_modifier_bits, virtual_key, (modifiers & hot_key_modifier::no_repeat) != 0};
    // Two rules: an id is used once within its window, and a combination is held once in the whole
    // process, whichever window asks.
    for (const HotKey& held : s.hot_keys)
        if ((held.window == window && held.id == id) ||
            (held.modifiers == key.modifiers && held.virtual_key == virtual_key))
            return false;
    if (on_x11(s)) {
        if (!x_grab(s, key)) return false;
    } else if (s.driver == WindowDriver::dummy) {
        // Plays the refusal that the server gives when another program holds the key.
        if (std::find(s.foreign_hot_keys.begin(), s.foreign_hot_keys.end(), std::pair{key.modifiers, virtual_key}) !=
            s.foreign_hot_keys.end())
            return false;
    } else {
        return false;
    }
    // Added after the grab has succeeded, with the keycode and mask that x_grab filled in;
    // x_ungrab needs them later.
    s.hot_keys.push_back(key);
    return true;
}

bool unregister_hot_key(WindowHandle window, std::uint64_t id) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // Found by window and id together, so one window cannot take away another's hot key.
    const auto it = std::find_if(s.hot_keys.begin(), s.hot_keys.end(),
                                 [&](const HotKey& key) { return key.window == window && key.id == id; });
    if (it == s.hot_keys.end()) return false;
    if (on_x11(s)) x_ungrab(s, *it);
    s.hot_keys.erase(it);
    return true;
}

// ---- Tool windows -----------------------------------------------------------------------------

bool set_window_owner(WindowHandle window, WindowHandle owner) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign || record->parent != 0) return false;
    record->owner_window = owner;
    if (!on_x11(s)) return true;
    if (owner > 0xFFFF'FFFFu) return false;
    return x_call(s, [&] {
        // Owner 0 removes the hint altogether, after which window_owner reads 0 again.
        if (owner == 0) return XDeleteProperty(s.display, static_cast<Window>(window), XA_WM_TRANSIENT_FOR) != 0;
        return XSetTransientForHint(s.display, static_cast<Window>(window), static_cast<Window>(owner)) != 0;
    });
}

bool set_window_minimum_size(WindowHandle window, std::int32_t width, std::int32_t height) {
    WindowSystem& s = system();
    if (width <= 0 || height <= 0) return false;
    std::lock_guard lock(s.mutex);
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->foreign || record->parent != 0 || record->sdl == nullptr) return false;
    SDL_SetWindowMinimumSize(record->sdl, width, height);
    return true;
}

// Edges in screen coordinates, with right and bottom exclusive: a window at 100, 50 of 640 by 480
// gives 100, 50, 740, 530.
std::optional<WindowRect> window_screen_rect(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (!on_x11(s)) {
        if (record == nullptr) return std::nullopt;
        return WindowRect{record->position.x, record->position.y, record->position.x + record->width,
                          record->position.y + record->height};
    }
    if (window == 0 || window > 0xFFFF'FFFFu) return std::nullopt;
    XWindowAttributes attributes;
    if (!x_attributes(s, window, attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!x_call(s, [&] {
            // The attributes hold the position within the parent, which may be a frame, so the
            // window's own corner 0, 0 is translated to the root instead.
            return XTranslateCoordinates(s.display, static_cast<Window>(window), attributes.root, 0, 0, &x, &y,
                                         &child) != 0;
        }))
        return std::nullopt;
    return WindowRect{x, y, x + attributes.width, y + attributes.height};
}

// Picks the display whose usable area overlaps the window most, and among equals the one nearest
// to the window's centre. nullopt means that no display could be asked.
std::optional<WindowRect> work_area_near(WindowHandle window) {
    const std::optional<WindowRect> near = window != 0 ? window_screen_rect(window) : std::nullopt;
    const int count = SDL_GetNumVideoDisplays();
    if (count <= 0) return std::nullopt;
    std::optional<WindowRect> best;
    std::int64_t best_overlap = -1;
    std::int64_t best_distance = 0;
    for (int i = 0; i < count; ++i) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) continue;
        const WindowRect area{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
        // Without a window, or with one whose place is unknown, the first usable display is taken.
        if (!near) return area;
        // Shared width, or 0 when the two lie apart. A window from 1800 to 2200 shares 120 with an
        // area ending at 1920 and 280 with its neighbour starting there, so with equal heights the
        // neighbour wins. The products below are in 64 bits to leave room for large coordinates.
        const std::int64_t overlap_w =
            std::max<std::int64_t>(0, std::min(area.right, near->right) - std::max(area.left, near->left));
        const std::int64_t overlap_h =
            std::max<std::int64_t>(0, std::min(area.bottom, near->bottom) - std::max(area.top, near->top));
        const std::int64_t cx = (std::int64_t{near->left} + near->right) / 2;
        const std::int64_t cy = (std::int64_t{near->top} + near->bottom) / 2;
        // How far the centre lies outside the area on each axis, 0 when within it: a centre at
        // 2000 is 80 past a right edge of 1920. It decides when the window touches no display at
        // all.
        const std::int64_t dx = cx < area.left ? area.left - cx : (cx > area.right ? cx - area.right : 0);
        const std::int64_t dy = cy < area.top ? area.top - cy : (cy > area.bottom ? cy - area.bottom : 0);
        const std::int64_t overlap = overlap_w * overlap_h;
        const std::int64_t distance = dx * dx + dy * dy;
        // The first usable area is always taken; on a full tie the earlier display stays.
        if (!best || overlap > best_overlap || (overlap == best_overlap && distance < best_distance)) {
            best = area;
            best_overlap = overlap;
            best_distance = distance;
        }
    }
    return best;
}

bool set_window_enabled(WindowHandle window, bool enabled) {
    // Removing fails under the dummy driver when the window was enabled already; that still counts
    // as success as long as the window exists.
    return enabled ? (remove_window_property(window, window_disabled_property) || is_window(window))
                   : set_window_property(window, window_disabled_property, 1);
}

// Any value of the property disables, and a window that cannot be asked reads as enabled. Only the
// window itself is looked at, whereas input_disabled also checks its recorded parents.
bool window_enabled(WindowHandle window) { return !window_property(window, window_disabled_property); }

namespace dummy_windows {

// Makes a record without an SDL window, visible from the start. Messages posted to it collect in
// the record, and sent ones go to its answerer if it has one.
WindowHandle create_foreign_window(WindowHandle parent, std::int32_t width, std::int32_t height) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowHandle handle = s.next_dummy++;
    WindowRecord& record = s.windows[handle];
    record.parent = parent;
    record.foreign = true;
    record.width = width;
    record.height = height;
    record.visible = true;
    return handle;
}

void destroy_foreign_window(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const WindowRecord* record = find(s, window);
    if (record != nullptr && record->foreign) s.windows.erase(window);
    // Outside the test above, so a foreground value naming this handle is cleared even when there
    // was no such record.
    if (s.foreground == window) s.foreground = 0;
}

bool take_posted_message(WindowHandle window, WindowMessage& out, std::chrono::milliseconds wait) {
    WindowSystem& s = system();
    std::unique_lock lock(s.mutex);
    const auto ready = [&] {
        const WindowRecord* record = find(s, window);
        // A window that does not exist counts as ready, so nobody waits for messages that cannot
        // come.
        return record == nullptr || !record->posted.empty();
    };
    s.posted.wait_for(lock, wait, ready);
    // Looked up again after the wait: the mutex was free meanwhile, and the record may have been
    // erased.
    WindowRecord* record = find(s, window);
    if (record == nullptr || record->posted.empty()) return false;
    out = record->posted.front();
    record->posted.pop_front();
    return true;
}

void set_foreground(WindowHandle window) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    s.foreground = window;
}

void hold_hot_key(std::uint32_t modifiers, std::uint32_t virtual_key, bool held) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    const std::pair key{modifiers & hot_key_modifier_bits, virtual_key};
    // Removed first in either case, so holding a key twice lists it once and a single release is
    // enough.
    std::erase(s.foreign_hot_keys, key);
    if (held) s.foreign_hot_keys.push_back(key);
}

void set_cursor_position(WindowPoint point) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    s.cursor = point;
}

void set_minimised(WindowHandle window, bool minimised) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (WindowRecord* record = find(s, window)) record->minimised = minimised;
}

void set_process_id(WindowHandle window, std::uint32_t process_id) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // A window of our own is left alone, as window_process_id answers for it with the running
    // process.
    if (WindowRecord* record = find(s, window); record != nullptr && record->foreign) record->process_id = process_id;
}

void set_owner(WindowHandle window, WindowHandle owner) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (WindowRecord* record = find(s, window); record != nullptr && record->foreign) record->owner_window = owner;
}

void set_visible(WindowHandle window, bool visible) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (WindowRecord* record = find(s, window)) record->visible = visible;
}

void set_dpi(WindowHandle window, std::uint32_t dpi) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    if (WindowRecord* record = find(s, window)) record->dpi = dpi;
}

bool cursor_shown() {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // The count starts at 0, so the cursor is shown until there have been more hides than shows.
    return s.cursor_count >= 0;
}

void set_answerer(WindowHandle window,
                  std::function<std::int64_t(const WindowMessage& message, const CopiedData* data)> answerer) {
    WindowSystem& s = system();
    std::lock_guard lock(s.mutex);
    // send_request calls this function on the sender's thread and without the mutex. A foreign
    // window without one answers nothing, and its senders get an empty result.
    if (WindowRecord* record = find(s, window); record != nullptr && record->foreign)
        record->answerer = std::move(answerer);
}

}  // namespace dummy_windows

}  // namespace zvk::platform
