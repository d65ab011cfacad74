#pragma once
// The game window: the surface the renderer presents into and the source of keyboard and mouse
// input, on a thread of its own. Started by the launcher it becomes a child filling the
// launcher's host area (ZVK_FRONTEND_PARENT names that window); otherwise it is a standalone
// window of 640×480. It talks with the launcher through window properties and private messages.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "host/mouse_diagnostics.h"
#include "host/window_input.h"
#include "platform/window_messages.h"

namespace zvk::host {

/// Private messages between the game window and the launcher.
namespace frontend_message {
inline constexpr std::uint32_t game_window = 0x8014;     // game → launcher root: wParam the game window
inline constexpr std::uint32_t game_key = 0x8015;        // game → launcher root: wParam F11 or Escape
inline constexpr std::uint32_t game_canvas = 0x8016;     // game → itself: 320, 180 or 240
inline constexpr std::uint32_t game_quit = 0x8017;       // game → itself
inline constexpr std::uint32_t game_aspect = 0x8018;     // game → launcher root: wParam the game window
inline constexpr std::uint32_t fog = 0x801A;             // launcher → game: 0..100, lParam the root
inline constexpr std::uint32_t actor_detail = 0x801B;    // launcher → game: 0 or 1
inline constexpr std::uint32_t shadow_quality = 0x801C;  // launcher → game: 0 or 1
inline constexpr std::uint32_t weapon_shortcuts = 0x801D;  // launcher → game: 0 or 1
inline constexpr std::uint32_t live_video = 0x804A;      // launcher → game: packed video request
inline constexpr std::uint32_t native_bug_fixes = 0x804D;  // launcher → game: 0 or 1
}  // namespace frontend_message

inline constexpr const char* frontend_parent_variable = "ZVK_FRONTEND_PARENT";
inline constexpr const char* frontend_property = "ZvkFrontend";
inline constexpr const char* live_video_property = "ZvkLiveVideoV1";
inline constexpr const char* menu_shortcut_property = "ZvkControllerMenuShortcut";
inline constexpr const char* aspect_width_property = "ZvkGameAspectWidth";
inline constexpr const char* aspect_height_property = "ZvkGameAspectHeight";
inline constexpr const char* frontend_window_title = "Korvanth Zadezo";
inline constexpr std::uint64_t cursor_timer_id = 19'014;
inline constexpr std::int32_t standalone_width = 640;
inline constexpr std::int32_t standalone_height = 480;

/// Whether a packed live video request (frame rate, mode, vsync, blur, graphics API, sequence)
/// holds values the renderer can apply; the sequence bits are not looked at.
bool valid_live_video_request(std::uint64_t request) noexcept;

/// Game settings the launcher changes live; process-wide, read by the renderer side and the
/// native game routines.
struct LiveGameSettings {
    std::atomic<std::uint32_t> fog_percent{100};
    std::atomic<std::uint32_t> high_actor_detail{0};
    std::atomic<std::uint32_t> enhanced_shadows{0};
    std::atomic<std::uint8_t> weapon_shortcuts{1};
    std::atomic<std::uint8_t> original_game_bug_fixes{1};
};
LiveGameSettings& live_game_settings() noexcept;

struct FrontendWindow {
    FrontendWindow() = default;
    /// Closes a window still open.
    ~FrontendWindow();
    FrontendWindow(const FrontendWindow&) = delete;
    FrontendWindow& operator=(const FrontendWindow&) = delete;

    /// Taken by the renderer with an exchange against 0 (0 = none).
    std::atomic<std::uint32_t> pending_live_video_request{0};
    WindowInputState* input = nullptr;
    std::atomic<std::uint8_t>* pointer_capture_active = nullptr;
    std::atomic<std::uint8_t>* pointer_capture_request = nullptr;
    CursorClip cursor_clip;
    /// From the close request on, the cursor is never captured again.
    bool suppress_capture = false;
    MouseDiagnostics* mouse_diagnostics = nullptr;
    /// The held mouse buttons as the window itself saw them, by virtual-key code.
    KeyTable mouse_buttons{};
    bool raw_input_registered = false;
    bool embedded = false;
    /// 0 while no window exists.
    platform::WindowHandle hwnd = 0;
    std::thread::id thread_id;
    std::thread thread;

    /// Captures or frees the cursor as the pointer-capture request asks, and publishes the result.
    void refresh_mouse_capture();
};

/// Starts the window thread and returns once it has created the window or given up; success is
/// a nonzero `hwnd`.
void open_frontend_window(FrontendWindow& window, WindowInputState& input,
                          std::atomic<std::uint8_t>& pointer_capture_active,
                          std::atomic<std::uint8_t>& pointer_capture_request, MouseDiagnostics& mouse_diagnostics,
                          bool show);
/// Ends the window and joins its thread; not from the window thread itself.
void close_frontend_window(FrontendWindow& window);

/// The window procedure of the game window; answers like the window system's procedures.
std::int64_t frontend_window_proc(const platform::WindowMessage& message);

}  // namespace zvk::host
