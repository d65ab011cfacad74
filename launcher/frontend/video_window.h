#pragma once
// The video tool window's listener: the video settings edited apart from what the launcher last
// accepted, and handed to the owner launcher window as one record ("ZVD1") on Apply; and the
// readers and parsers the window and the in-game overlay's video rows share.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/video_settings.h"
#include "launcher/frontend/frontend.h"
#include "launcher/ui/ui.h"
#include "platform/window_messages.h"

namespace zvk::launcher {

namespace video_window_text {
inline constexpr std::string_view unreadable = "Could not read video.ini. Check your save folder before changing settings.";
inline constexpr std::string_view not_saved = "Could not save video settings. Check access to your save folder.";
}  // namespace video_window_text

/// A whole decimal number of digits only from 60 to 1000 (leading zeros allowed).
std::optional<std::int32_t> ParseFrameRateCap(std::string_view text);
/// "auto" 0, "d3d12" 1, "vulkan" 2.
std::optional<std::int32_t> ParseGraphicsApi(std::string_view text);

/// A one-purpose settings file's value (1 high or enhanced, 0 original); `ok` false when the
/// file exists but cannot be read or breaks its grammar.
struct SettingRead {
    std::int32_t value = 0;
    bool ok = false;
};
/// game-settings.ini of the profile folder: {0, ok} without a folder or a file.
SettingRead ReadActorDetailSetting(const std::filesystem::path& profile_folder);
/// shadows.ini of the profile folder, by the same rules.
SettingRead ReadShadowQualitySetting(const std::filesystem::path& profile_folder);

/// The seven values of video.ini (mode to weapon shortcuts) over the defaults of the others.
frontend::VideoDialogSettings DialogSettingsOf(const graphics::VideoSettings& file);

/// The 52-byte "ZVD1" record: thirteen little-endian words from 8 (the count after it) to the API.
std::array<std::uint8_t, 52> VideoRecordBytes(const frontend::VideoDialogSettings& settings);

}  // namespace zvk::launcher

namespace zvk::launcher::zvk_video {

class Ui final : public Rml::EventListener {
public:
    enum Tab : std::int32_t { display = 0, rendering = 1, framerate = 2, enhance = 3 };

    platform::WindowHandle window = 0;
    platform::WindowHandle owner = 0;
    Rml::ElementDocument* document = nullptr;
    /// As the launcher last accepted them, and as shown and changed.
    frontend::VideoDialogSettings saved;
    frontend::VideoDialogSettings edited;
    bool refreshing = false;
    bool read_failed = false;
    bool game_window_alive = false;
    /// A game window exists that takes no live video change.
    bool live_video_unsupported = false;
    /// A change the running game takes only at its restart was applied; never cleared.
    bool restart_needed = false;
    std::string fps_text = "60";
    std::string error_text;
    std::string search_text;
    std::int32_t tab = display;
    /// Hands the settings to the owner; true when it stored them.
    std::function<bool(const frontend::VideoDialogSettings&)> submit;
    /// Ends the window (its close request).
    std::function<void()> close;

    /// At the window's opening: video.ini and the two one-purpose files of the profile folder,
    /// the owner from the window's property and its answer to the game query.
    void Open(const std::filesystem::path& profile_folder);
    /// The edited settings to the owner; true when nothing is left to apply.
    bool Apply();
    /// "ZVD1" to the owner, waiting up to 5 s; true only for its answer 1.
    bool SubmitSettings(const frontend::VideoDialogSettings& settings);
    void Refresh(bool also_fps_text);
    void SetChoice(const std::string& id, bool on);
    /// A key press of the window; true when it was the window's own.
    bool HandleKey(std::uint32_t key, bool shift);
    void ProcessEvent(Rml::Event& event) override;
    Rml::Element* FindElement(const std::string& id) const;
};

/// In custom mode, a frames-per-second text that is no whole number from 60 to 1000; false in
/// the other modes.
bool IsFpsTextInvalid(const Ui& ui);
/// Shows the cards whose keywords hold every word of the search (without one, the tab's cards),
/// with the tabs' counts, dirty marks, the heading and "video-empty".
void FilterVideoSettings(Ui& ui);

}  // namespace zvk::launcher::zvk_video
