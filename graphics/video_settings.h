#pragma once
// The player's video choices as the launcher wrote them: the video settings file named by
// ZVK_VIDEO_CONFIG, the three one-purpose files beside it, and the two environment overrides.
// Bad input never raises: the settings come back invalid, a bad sibling file its default.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zvk::graphics {

namespace video_mode {
inline constexpr std::uint32_t original = 0, custom = 1, unlimited = 2;
}
namespace video_blur {
inline constexpr std::uint32_t off = 0, reduced = 1, original = 2;
}
namespace graphics_api {
inline constexpr std::uint32_t automatic = 0, d3d12 = 1, vulkan = 2;
}

struct VideoSettings {
    std::uint32_t mode = video_mode::original;
    std::uint32_t fps = 60;  // 60..1000
    bool vsync = true;
    std::uint32_t blur = video_blur::reduced;
    std::uint32_t fog_percent = 100;  // 0..100
    std::uint32_t graphics_api = graphics_api::automatic;
    bool weapon_shortcuts = true;
    bool valid = true;  // false: the settings must not be used
    friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

/// The launcher names its video settings file here.
inline constexpr std::string_view video_config_variable = "ZVK_VIDEO_CONFIG";
inline constexpr std::size_t video_settings_limit = 4096;
inline constexpr std::size_t sibling_settings_limit = 1024;
inline constexpr std::string_view bug_fix_settings_file = "original-bug-fixes.ini";
inline constexpr std::string_view game_settings_file = "game-settings.ini";
inline constexpr std::string_view shadow_settings_file = "shadows.ini";

/// The key=value grammar over a whole text; a text of more than 4,096 bytes is invalid.
VideoSettings parse_video_settings(std::string_view text);
/// An empty or missing path gives the defaults; a path that cannot be read, or a file of more
/// than 4,096 bytes, an invalid result.
VideoSettings read_video_settings_file(const std::filesystem::path& path);

/// A one-purpose file's switch; `on` is meaningful only when `valid`.
struct SwitchSetting {
    bool on = false;
    bool valid = false;
};
/// "game-settings.ini": "version=1" and "actor_lod=original" or "actor_lod=high".
SwitchSetting parse_actor_lod_settings(std::string_view text);
/// "shadows.ini": "version=1" and "shadow_quality=original" or "shadow_quality=enhanced".
SwitchSetting parse_shadow_quality_settings(std::string_view text);
/// "original-bug-fixes.ini": "version=1" and at most one "fix_native_bugs=0|1" (on when absent).
SwitchSetting parse_bug_fix_settings(std::string_view text);
/// The profile folder's "original-bug-fixes.ini": on and valid without a folder or a file; not
/// valid when it cannot be read or breaks its grammar.
SwitchSetting read_bug_fix_settings_file(const std::filesystem::path& profile_folder);

/// The value of an environment variable, or nothing when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

struct VideoSettingsRead {
    VideoSettings settings;
    bool native_bug_fixes = true;
    bool high_actor_detail = false;
    bool enhanced_shadows = false;
};

/// Reads the sibling files, the video settings file and the overrides, and stores the bug-fix,
/// actor-detail, enhanced-shadow and weapon-shortcut switches in the process-wide live settings
/// (the weapon shortcuts only for valid settings).
VideoSettingsRead read_video_settings(const EnvironmentReader& environment);
/// The folder of the video settings file, or the current folder when none is named.
std::filesystem::path video_settings_folder(const EnvironmentReader& environment);

/// The `ZvkAppliedVideoV1` property value: fps in bits 0-9, mode 10-11, VSync 12, blur 13-14,
/// graphics API 15-16 and the request id's low 15 bits in 17-31.
std::uint32_t pack_applied_video(const VideoSettings& settings, std::uint32_t request_id) noexcept;
/// The video settings a packed live video request asks for (the same fields, without the request
/// id; fog 100, weapon shortcuts on), valid when every field is in range.
VideoSettings decode_live_video_request(std::uint32_t request) noexcept;

}  // namespace zvk::graphics
