#pragma once
// The live data service of a map or inventory window ("map-data", "inventory-data"): the game's
// live.json and mesh.json, in the live folder the play session named in the profile, become the
// window's snapshot.bin, and the window's command files become the game's request files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/protocol/live_stream.h"
#include "launcher/setup/setup_command_line.h"

namespace zvk::launcher::setup {

namespace live_service_text {
inline constexpr std::string_view game_running = "Live data from the game";
inline constexpr std::string_view no_game = "No game running";
inline constexpr std::string_view art_unavailable = "Item images are not available";
}  // namespace live_service_text

/// The snapshot of one live.json (and the mesh.json beside it, empty when there is none);
/// nothing when live.json is no document.
struct LiveMapView {
    std::int32_t floor_mode = 0;   // 0 all heights, 1 around the player, 2 around `height`
    float height = 0;
    std::int32_t slice = 64;
    bool other_heights = true;     // outside the slice, dimmed rather than left out
};
std::optional<LiveSnapshot> SnapshotOfGameOutput(std::string_view live_json, std::string_view mesh_json,
                                                 const LiveMapView& view);

class LiveDataService {
public:
    /// `game_record`: the profile's file naming the running game's live folder; `tool_folder`:
    /// the window's live folder; `wall_ms`: the wall clock the game's request files carry.
    LiveDataService(std::filesystem::path game_record, std::filesystem::path tool_folder,
                    std::function<std::int64_t()> wall_ms);
    /// One round: the window's commands relayed, then the stream rewritten when its content changed.
    void Step();
    std::uint32_t Sequence() const { return m_sequence; }

private:
    void Relay(const std::filesystem::path& game, const std::string& command);
    void WriteGameFile(const std::filesystem::path& game, std::string_view name, const std::string& text);
    void Publish(const LiveSnapshot& snapshot, std::size_t content);

    std::filesystem::path m_game_record;
    std::filesystem::path m_tool_folder;
    std::function<std::int64_t()> m_wall_ms;
    LiveMapView m_view;
    std::uint32_t m_level = 0;
    std::uint64_t m_generation = 0;
    bool m_mods[3]{};              // warp exits, infinite health, instant kill as last asked
    std::uint64_t m_last_nonce = 0;
    std::uint32_t m_sequence = 0;
    std::optional<std::size_t> m_published;
};

/// The verb: serves the window named on the command line until this helper's standard input
/// ends (the window's process holds it and lets go when the window is gone).
int RunLiveData(const SetupCommand& command);

}  // namespace zvk::launcher::setup
