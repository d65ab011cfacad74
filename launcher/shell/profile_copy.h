#pragma once
// Copying a profile folder to another data root: only what makes up the profile (saves, paks,
// settings, the launcher's own files, the map settings and the imported game image) goes, through
// a staging folder beside the destination, and files already at the destination are kept.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zvk::launcher {

namespace profile_text {
inline constexpr std::string_view linked_profiles = "Linked profiles must be moved manually.";
inline constexpr std::string_view destination_not_directory = "Profile destination is not a directory.";
inline constexpr std::string_view cannot_create_copy = "Cannot create profile copy.";
inline constexpr std::string_view linked_profile_file = "Linked profile file.";
inline constexpr std::string_view linked_rom = "Linked ROM must be imported manually.";
inline constexpr std::string_view linked_settings_directory = "Linked settings directory.";
inline constexpr std::string_view linked_settings_file = "Linked settings file.";
inline constexpr std::string_view linked_destination = "Linked destination.";
inline constexpr std::string_view linked_destination_file = "Linked destination file.";
}  // namespace profile_text

/// Copies the profile `source` to `destination` (nothing when they are the same path or the
/// source is no folder). A failure leaves the staging folder, and whatever was already merged,
/// where it is; the source is never changed. Raises `StorageError`.
void CopyProfile(const std::filesystem::path& source, const std::filesystem::path& destination);
/// The same with the tick (milliseconds) that names the staging folder given.
void CopyProfile(const std::filesystem::path& source, const std::filesystem::path& destination, std::uint64_t tick);

/// Copies the folder tree `source` into `destination`; no file there is replaced.
void CopySettingsTree(const std::filesystem::path& source, const std::filesystem::path& destination);

/// Moves what `staging` holds into `destination`, folder by folder, leaving each file whose name
/// `destination` already holds where it is.
void MergeProfileInto(const std::filesystem::path& staging, const std::filesystem::path& destination);

}  // namespace zvk::launcher
