#pragma once
// What the launcher and its setup helper ZVK-Setup agree on: the helper's command line, its verbs,
// and the files of the active profile folder through which the two exchange requests and results.
// Constants only, so that the helper (built apart from the launcher's libraries) shares them.

#include <array>
#include <string_view>

namespace zvk::launcher {

/// The helper's name: in the profile's helper folder, or beside the launcher without an embedded one.
inline constexpr std::string_view setup_helper_name = "ZVK-Setup";

// ZVK-Setup --frontend-worker <verb> <profile folder> <window in decimal> [options]
inline constexpr std::string_view frontend_worker_option = "--frontend-worker";
/// Only with "init".
inline constexpr std::string_view region_option = "--region";
/// Only with "play", in this order when several are given.
inline constexpr std::string_view input_replay_option = "--input-replay";
inline constexpr std::string_view progress_output_option = "--progress-output";
inline constexpr std::string_view weather_diagnostics_option = "--weather-diagnostics";
inline constexpr std::string_view diagnostics_option = "--diagnostics";
inline constexpr std::string_view cutscene_review_option = "--cutscene-review-request";

namespace setup_verb {
inline constexpr std::string_view init = "init";
inline constexpr std::string_view setup = "setup";
inline constexpr std::string_view play = "play";
inline constexpr std::string_view import_rom = "import-rom";
inline constexpr std::string_view select_rom = "select-rom";
inline constexpr std::string_view updates = "updates";
inline constexpr std::string_view assets = "assets";
inline constexpr std::string_view sessions = "sessions";
inline constexpr std::string_view shortcut = "shortcut";
inline constexpr std::string_view export_profile = "export";
inline constexpr std::string_view support = "support";
/// The live data services of the map and inventory windows.
inline constexpr std::string_view map_data = "map-data";
inline constexpr std::string_view inventory_data = "inventory-data";
}  // namespace setup_verb

/// The verbs that start a copy of the launcher in its live-tool mode instead of the helper.
inline constexpr std::array<std::string_view, 7> launcher_copy_verbs{"map",      "inventory", "controllers", "video",
                                                                      "audio",    "settings",  "about"};

/// Files of the active profile folder. Each is written whole under a temporary name beside it and
/// moved over it, one value a line, lines ended by a line feed.
namespace exchange_file {
/// One line: the status text the main window shows (written by both the launcher and the helper).
inline constexpr std::string_view status = "frontend-status.txt";
/// The game-image library (see rom_library_header): written by the helper.
inline constexpr std::string_view rom_library = "frontend-rom-library.tsv";
/// One line: the selected region's verified game image, empty when there is none.
inline constexpr std::string_view rom = "frontend-rom.txt";
/// One line: the game program, empty when it is missing.
inline constexpr std::string_view runtime = "frontend-runtime.txt";
/// One line, written by the launcher before "import-rom": the game image to import.
inline constexpr std::string_view rom_source = "frontend-rom-source.txt";
/// One line, written by the launcher before "select-rom": "us", "pal" or "jpn".
inline constexpr std::string_view region_request = "frontend-region-request.txt";
/// One line, written by the helper while a game plays: the game's live output folder, where it
/// keeps live.json and mesh.json and takes the live tools' requests.
inline constexpr std::string_view live_output = "frontend-live-output.txt";
/// Three lines: state ("available", "current" or "error"), version, message.
inline constexpr std::string_view update = "frontend-update.txt";
}  // namespace exchange_file

// The library file: the header line, the selected region's key, then one row a region:
// key, TAB, state, TAB, path.
inline constexpr std::string_view rom_library_header = "zvk-rom-library-1";
namespace rom_state {
inline constexpr std::string_view verified = "verified";
inline constexpr std::string_view invalid = "invalid";
inline constexpr std::string_view empty = "empty";
}  // namespace rom_state

struct RomRegion {
    std::string_view key;
    std::string_view label;
};
/// In their fixed order.
inline constexpr std::array<RomRegion, 3> rom_regions{RomRegion{"us", "USA"}, RomRegion{"pal", "PAL"},
                                                      RomRegion{"jpn", "JP"}};

/// The installed launcher version that update checks compare against.
inline constexpr std::string_view launcher_version = "1.5.1";

}  // namespace zvk::launcher
