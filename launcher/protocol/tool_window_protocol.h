#pragma once
// What the launcher's main window and its tool windows (launcher processes of their own) agree
// on: the tool window's owner property, the owner's state queries and the data a tool window
// hands over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::launcher {

/// On a tool window: the handle of the main window that owns it.
inline constexpr std::string_view live_owner_property = "ZvkLiveOwner";
/// On a tool window while it is modal to its owner (1); the owner re-reads it on 0x8016.
inline constexpr std::string_view live_modal_property = "ZvkLiveModal";

/// On a map or inventory window: the tick count in ms when it was made, which names its live folder.
inline constexpr std::string_view live_token_property = "ZvkLiveToken";

/// The live folder of a map or inventory window in the profile folder, where its live data
/// service keeps the stream and takes the window's commands.
inline constexpr std::string_view live_tool_folder_prefix = "live-tool-";
inline std::string LiveToolFolderName(std::uint64_t window, std::uint64_t token) {
    return std::string(live_tool_folder_prefix) + std::to_string(window) + "-" + std::to_string(token);
}

/// The owner's synchronous state queries (answered within 1,000 ms or counted as unanswered).
namespace launcher_message {
/// Bit 1 fullscreen, 2 pause when inactive, 4 a game window is alive, 8 it takes live video.
inline constexpr std::uint32_t game_state_query = 0x8019;
/// Bit 1 portable, 2 a session runs, 4 an explicit profile, 8 the native bug fixes are off.
inline constexpr std::uint32_t session_state_query = 0x8029;
}  // namespace launcher_message

/// The codes of the data tool windows hand over (the four characters as a big-endian number).
namespace copy_data_code {
inline constexpr std::uint64_t bug_fixes = 0x5A564B42;    // "ZVKB": u32 0 or 1
inline constexpr std::uint64_t data_folder = 0x5A564B53;  // "ZVKS": the new data folder, UTF-16
inline constexpr std::uint64_t video = 0x5A564431;        // "ZVD1": the video settings record
inline constexpr std::size_t data_folder_bytes = 65536;
inline constexpr std::size_t video_bytes = 52;
}  // namespace copy_data_code

}  // namespace zvk::launcher
