#pragma once
// The launcher's tool-window process: a copy of the launcher started with "--live-tool <tool>" runs
// one top-level tool window tied to the main window, its owner, through window properties and
// posted messages, and ends when the window closes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/protocol/tool_window_protocol.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

namespace live_tool_exit {
inline constexpr int not_a_tool = -1;
inline constexpr int closed = 0;
inline constexpr int bad_arguments = 2;
inline constexpr int no_window = 3;
inline constexpr int no_service = 4;
}  // namespace live_tool_exit

namespace live_tool_text {
inline constexpr std::string_view service_caption = "ZVK Live Tools";
inline constexpr std::string_view service_failed =
    "Cannot start the live data service. Rebuild the launcher or extract its complete package.";
}  // namespace live_tool_text

/// One row of the tool table: sizes are client sizes at 96 dpi.
struct LiveToolSpec {
    std::string_view name;
    std::string_view title;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t min_width = 0;
    std::int32_t min_height = 0;
    bool owned = false;           // tied to the owner and placed over it
    bool modal = false;           // carries the modal property for its whole life
    bool disables_owner = false;
    std::string_view service_verb;   // empty: no live data service
};
/// The row of `name`; null for a name outside the seven tools.
const LiveToolSpec* FindLiveTool(std::string_view name);

struct LiveToolArguments {
    bool tool_start = false;      // "--live-tool" with a value
    std::string tool;             // empty when the value names no tool
    std::filesystem::path profile_folder;
    std::filesystem::path helper;
    platform::WindowHandle owner = 0;
};
/// Reads the arguments after the program's name: each option takes the next argument; an option
/// that is the last argument, and anything else, is skipped.
LiveToolArguments ReadLiveToolArguments(std::span<const std::string> arguments);

/// The owned tool's window rectangle (outer size `width` x `height`) on `work`: shrunk to the work
/// area less 32 and 48, centred on `reference`, then clamped (the right and bottom edges win).
platform::WindowRect PlaceOwnedToolWindow(std::int32_t width, std::int32_t height, const platform::WindowRect& reference,
                                          const platform::WindowRect& work);

/// The live-tool folder of a map or inventory window.
std::filesystem::path LiveToolFolder(const std::filesystem::path& profile_folder, platform::WindowHandle window,
                                     std::uint64_t token);
/// Removes the tool's own files from its folder (regular files, not links, named "snapshot.bin",
/// "snapshot.bin.tmp", "command-*" or "asset-*"), then the folder when that left it empty. A folder
/// outside the profile folder is left alone; every error is ignored.
void CleanLiveToolFolder(const std::filesystem::path& profile_folder, platform::WindowHandle window,
                         std::uint64_t token);

/// A message a tool posts to its owner for an action.
struct OwnerPost {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
};
/// What `HandleToolAction` posts to the owner for `action` in the tool `tool`; nothing for an
/// action the tool ignores (and, for "inventory", the open-inventory message).
std::optional<OwnerPost> OwnerPostOf(std::string_view tool, std::string_view action, platform::WindowHandle tool_window);

/// Runs a tool start to its end and returns its exit code; `live_tool_exit::not_a_tool` at once
/// for a normal launcher start.
int FrontendLiveToolEntry(std::span<const std::string> arguments);

/// Forwards a tool action to the owner (or, for "inventory" without one, starts an independent
/// inventory tool). The tool process's action callback.
void HandleToolAction(const std::string& action);
/// Tells the owner that the tool's modal property may have changed.
void NotifyOwnerModal();
/// The tool window's message handling.
std::int64_t LiveToolWindowProc(const platform::WindowMessage& message);

}  // namespace zvk::launcher
