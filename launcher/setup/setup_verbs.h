#pragma once
// The verbs of ZVK-Setup. Each ends by writing the status text of the main window; the texts are
// here, in the one place that writes them.

#include <string>
#include <string_view>

#include "launcher/setup/setup_command_line.h"

namespace zvk::launcher::setup {

namespace setup_text {
inline constexpr std::string_view profile_unwritable = "Cannot write to the profile folder.";
inline constexpr std::string_view program_missing =
    "The game program is missing. Extract the complete launcher package.";
inline constexpr std::string_view program_answer =
    "The game program did not answer as expected. Extract the complete launcher package.";
inline constexpr std::string_view files_verified = "Game files verified.";
inline constexpr std::string_view no_source = "Choose a ROM file to import.";
inline constexpr std::string_view not_a_rom = "This file is not a game ROM.";
inline constexpr std::string_view unknown_region = "Unknown game region.";
inline constexpr std::string_view up_to_date = "You're on the latest version.";
inline constexpr std::string_view no_feed = "Update checks need a release feed; none is configured.";
inline constexpr std::string_view feed_unreadable = "The release feed cannot be read.";
inline constexpr std::string_view game_closed = "Game closed.";
inline constexpr std::string_view game_not_started = "The game program cannot be started.";
inline constexpr std::string_view session_unwritable = "Cannot make the session folder.";
inline constexpr std::string_view weather_unavailable = "ZVK-Setup: weather diagnostics are not available yet";

std::string ReadyToPlay(std::string_view label);
std::string AddRom(std::string_view label);
std::string Imported(std::string_view label);
std::string InvalidImage(std::string_view label);
std::string InvalidImageKept(std::string_view label);
std::string NotVerified(std::string_view label);
std::string CheckFailed(std::uint32_t exit_code);
std::string UpdateAvailable(std::string_view version);
std::string GameStopped(std::string_view category, std::string_view operation);
std::string GameFailed(std::uint32_t exit_code);
std::string NotAvailable(std::string_view verb);
}  // namespace setup_text

/// "init": the library rebuilt from the images in the profile, the selected image and the game program.
int RunInit(const SetupCommand& command);
/// "select-rom": the region of the region request becomes the selected one.
int RunSelectRom(const SetupCommand& command);
/// "import-rom": the image named by the import request is copied into the profile and verified.
int RunImportRom(const SetupCommand& command);
/// "setup": the game program is asked for its front-end version and identity, the images are verified.
int RunSetup(const SetupCommand& command);
/// "updates": the release feed is compared with the installed version.
int RunUpdates(const SetupCommand& command);
/// "play": the selected image runs in the game program, whose window becomes the window's child.
int RunPlay(const SetupCommand& command);
/// "sessions": the profile's play sessions, newest first, for the support panel.
int RunSessions(const SetupCommand& command);
/// "export": the session chosen in "frontend-report.txt" packed into a support zip.
int RunExport(const SetupCommand& command);
/// "support": as "export", the newest session when none was chosen.
int RunSupport(const SetupCommand& command);

}  // namespace zvk::launcher::setup
