#pragma once
// The settings tool window's listener: the native bug-fix switch and the data folder, both owned
// by the launcher's main window, which the window asks for its state and hands changes to through
// the window layer's sent messages.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/ui/ui.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

/// A folder from the folder picker: empty with no error when the player cancelled.
struct DataFolderChoice {
    std::filesystem::path folder;
    std::string error;
};

namespace folder_picker_text {
inline constexpr std::string_view title = "Choose a ZVK data folder";
inline constexpr std::string_view unavailable = "Cannot open the folder picker.";
inline constexpr std::string_view failed = "Cannot choose that folder.";
}  // namespace folder_picker_text

/// The desktop's folder picker over `owner`, opened at `current`.
DataFolderChoice ChooseDataFolder(platform::WindowHandle owner, const std::filesystem::path& current);

}  // namespace zvk::launcher

namespace zvk::launcher::zvk_storage {

namespace settings_text {
inline constexpr std::string_view custom_profile =
    "This shortcut uses a custom profile. Open the launcher directly to change folders.";
inline constexpr std::string_view locked = "Stop the game before changing the data folder.";
inline constexpr std::string_view can_change = "Changing folders copies your data and restarts the launcher.";
inline constexpr std::string_view bug_fix_refused = "Could not save the native bug setting.";
inline constexpr std::string_view change_failed =
    "Could not change folders. Check that the launcher and selected folder are writable. Your current data stays "
    "in place.";
}  // namespace settings_text

/// The longest data folder, in UTF-16 units.
inline constexpr std::size_t max_data_root_units = 32767;

class Ui final : public Rml::EventListener {
public:
    using FolderChooser =
        std::function<DataFolderChoice(platform::WindowHandle owner, const std::filesystem::path& current)>;

    platform::WindowHandle window = 0;
    platform::WindowHandle owner = 0;
    Rml::ElementDocument* document = nullptr;
    bool locked = false;
    bool custom_profile = false;
    bool bug_fixes_on = true;
    std::filesystem::path data_root;
    std::string note_text;
    FolderChooser folder_chooser = ChooseDataFolder;
    /// Ends the window (its close request).
    std::function<void()> close;

    /// At the window's opening: the owner from the window's property and its answer to the
    /// session query, the data root from the launcher's variable (`data_root_variable`, nothing
    /// when unset).
    void Open(const std::optional<std::string>& data_root_variable);
    void Refresh();
    /// A key press of the window; true when it was the window's own.
    bool HandleKey(std::uint32_t key, bool shift);
    void ProcessEvent(Rml::Event& event) override;
    Rml::Element* FindElement(const std::string& id) const;

private:
    void ToggleBugFixes();
    void ChangeFolder();
};

}  // namespace zvk::launcher::zvk_storage
