#pragma once
// The live map and inventory windows' listener: the window's state, every click, change and key
// of its document, the commands it drops into its live folder for the setup helper to relay, and
// the per-frame poll of the live data stream that the helper keeps there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/frontend/frontend.h"
#include "launcher/frontend/map_scene.h"
#include "launcher/protocol/live_stream.h"
#include "launcher/ui/ui.h"
#include "platform/window_messages.h"

namespace zvk::launcher::zvk_live {

namespace live_tool_text {
inline constexpr std::string_view send_failed = "Cannot send the setting to live tools.";
inline constexpr std::string_view mods_error = "Error loading mods";
inline constexpr std::string_view unavailable = "Live data connection unavailable. Reopen this window to reconnect.";
inline constexpr std::string_view connected = "Connected to game";
inline constexpr std::string_view no_game = "No game running";
inline constexpr std::string_view waiting_gameplay = "Waiting for gameplay";
inline constexpr std::string_view start_game = "Start a game from the launcher";
}  // namespace live_tool_text

/// The tool's polling and staleness, in ms of the tick clock.
inline constexpr std::uint64_t poll_interval_ms = 100;
inline constexpr std::uint64_t stale_after_ms = 3000;

struct InventoryItem {
    std::int32_t id = 0;
    std::string_view name;
    std::int32_t group = 0;  // 0 weapons, 1 keys and quest items, 2 ship parts
    std::int32_t slot = 0;   // the bit of the snapshot's mask
};
/// The 42 items the inventory shows, built once for the process.
const std::vector<InventoryItem>& InventoryCatalogue();

/// A settings switch row and a mod switch row with its "ON" badge; the texts go in unescaped.
std::string SettingToggleMarkup(std::string_view id, std::string_view name, std::string_view help, bool on);
std::string ModToggleMarkup(std::string_view id, std::string_view name, std::string_view help, bool on);

class ToolUi final : public Rml::EventListener {
public:
    std::filesystem::path live_folder;
    Rml::ElementDocument* document = nullptr;
    platform::WindowHandle window = 0;
    std::string tool_name;
    std::string open_popup;
    std::string settings_tab = "display";
    std::string interaction_list_cache;
    std::string inventory_cache;
    std::string labels_cache;
    LiveSnapshot snapshot;
    std::uint32_t selected_id = 0;
    std::int32_t interaction_filter = 0;
    std::int32_t character_tab = 1;
    std::int32_t selected_item = 0;
    std::int32_t floor_mode = 0;
    std::int32_t slice_width = 64;
    std::int32_t jump_mode = 0;
    bool labels_all = false;
    bool follow_character = true;
    bool inspector_shown = true;
    bool legend_shown = true;
    bool show_other_heights = true;
    bool show_collision = true;
    bool show_origins = false;
    bool advanced_tests = false;
    bool modal_open = false;
    bool rebuilding = false;
    float height_y = 0;
    std::uint64_t last_read_tick = 0;
    std::uint64_t last_snapshot_tick = 0;
    std::uint32_t command_sequence = 0;
    std::uint32_t last_mods_error = 0;
    Toast toast;
    /// The map document's "map-scene" element (the map tool only).
    MapScene* map_scene = nullptr;
    /// The desktop's double-click limits the map's clicks are timed by.
    platform::DoubleClickLimits double_click;
    bool reduced_motion = false;
    bool mods_failed_reported = false;
    bool mods_request_pending = false;
    std::uint64_t mods_request_tick = 0;
    std::function<void(const std::string&)> owner_callback;

    /// The tick clock in ms (command names, polling, staleness); the toasts' clock in seconds;
    /// where the texts the window shows are recorded (its UI log). Set before `init`.
    std::function<std::uint64_t()> tick_ms;
    std::function<double()> ui_seconds;
    std::function<void(const std::string&)> log;

    void init(platform::WindowHandle tool_window, Rml::ElementDocument* tool_document, std::filesystem::path folder,
              std::string tool, std::function<void(const std::string&)> callback);
    void ProcessEvent(Rml::Event& event) override;
    /// Keyboard and activation messages before the document sees them; true when handled.
    bool HandleKey(std::uint32_t message, std::uint64_t key);
    /// The window's frame: the toasts and the poll of the live data stream.
    void Update();

    void SendCommand(const std::string& text);
    void SendSelect(std::uint32_t id);
    void SendWarp(std::uint32_t id);
    void CloseToolPopups();
    void OpenToolPopup(const std::string& name);
    void SetModal(bool open);
    void ReportModsLoadError();

    // The page builders of the inspector, inventory, labels and settings dialog.
    void RefreshDetails();
    void RenderInventory();
    void RenderLabels();
    void RenderSettings();
    void RefreshSettingsState();
    /// The map's view callback: the zoom label and the zoom buttons.
    void UpdateZoomControls();
    bool IsItemOwned(const InventoryItem& item) const;

    Rml::Element* FindElement(const std::string& id) const;
    void SetVisible(const std::string& id, bool visible, const std::string& display);
    void SetEnabled(const std::string& id, bool enabled);
    void SetText(const std::string& id, std::string_view text);
    bool MatchesInteractionFilter(const LiveEntity& entity) const;

private:
    void Click(const std::string& id);
    void Change(const std::string& id, const std::string& value);
    void PollSnapshot(std::uint64_t now);
    void ShowTexts();
    bool CycleTab(bool backwards);
    bool IsMapTool() const { return tool_name == "map"; }
    std::map<std::string, std::string> m_logged_texts;
};

}  // namespace zvk::launcher::zvk_live
