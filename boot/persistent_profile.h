#pragma once
// The persistent profile: the game image, flash save and controller pak paths of one player
// profile folder, remembered in a small text file.

#include <string>
#include <string_view>

namespace zvk::boot {

struct PersistentProfile {
    std::string rom;
    std::string flash;
    std::string controller_pak;
};

inline constexpr std::string_view profile_header = "zvk-native-profile-v1";
inline constexpr std::string_view default_flash_name = "zvk.flash";
inline constexpr std::string_view default_controller_pak_name = "controller-1.pak";
inline constexpr const char* save_path_variable = "ZVK_PHASE8_SAVE_PATH";
inline constexpr const char* controller_pak_path_variable = "ZVK_PHASE8_CONTROLLER_PAK_PATH";

bool read_persistent_profile(std::string_view path, PersistentProfile& out);
/// Replaces the profile file through a temporary sibling of its own, so concurrent writers never
/// share one and a crash leaves the old or the new file.
bool write_persistent_profile(std::string_view path, const PersistentProfile& profile);
/// Resolves the session's three paths from the profile and the command-line texts (each may be
/// empty); writes the profile back when `write` is set and exports the save and controller-pak
/// paths to the environment.
bool resolve_persistent_paths(std::string_view profile_path, std::string_view rom, std::string_view save,
                              std::string_view controller_pak, bool write, PersistentProfile& out);

}  // namespace zvk::boot
