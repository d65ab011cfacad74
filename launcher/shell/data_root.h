#pragma once
// Where the per-user data of the launcher and the game lives: the data root, chosen by the
// storage-location file or the portable marker beside the launcher, else the default root under
// the local application data folder; inside it one folder per profile. Links are never followed
// where a path is checked for them: each refusal has its own text.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace zvk::launcher {

/// A refused data-root or profile operation; `what()` is the text of the refusal, or the name of
/// the failed file-system operation with the system's reason.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace storage_text {
inline constexpr std::string_view invalid_location_file = "Invalid storage location file.";
inline constexpr std::string_view invalid_location = "Invalid storage location.";
inline constexpr std::string_view invalid_portable_marker = "Invalid portable marker.";
inline constexpr std::string_view choose_accessible_directory = "Choose an accessible directory.";
inline constexpr std::string_view linked_location_file = "Linked storage location file.";
inline constexpr std::string_view configuration_busy = "Storage configuration is busy.";
inline constexpr std::string_view cannot_save_location = "Cannot save data location.";
inline constexpr std::string_view cannot_update_location = "Cannot update data location.";
}  // namespace storage_text

inline constexpr std::string_view storage_location_file_name = "storage-location.txt";
inline constexpr std::string_view portable_marker_name = "portable.txt";
inline constexpr std::string_view default_data_folder_name = "ZVKZadezo";

/// A symbolic link (this platform's reparse point); a path whose type cannot be read is none.
bool IsReparsePoint(const std::filesystem::path& path);

/// Whether a stored data root names its folder whole: it begins at the root, "/".
bool IsAbsoluteStoragePath(const std::filesystem::path& path);

/// The launcher's folder joined with "userdata".
std::filesystem::path PortableDataRoot(const std::filesystem::path& launcher_path);
/// The launcher's own profile: the data root joined with "profiles" and "default".
std::filesystem::path ProfileFolderOf(const std::filesystem::path& data_root);
/// Whether "portable.txt" is beside the launcher; its content is never read.
bool HasPortableMarker(const std::filesystem::path& launcher_path);

/// The data root, in weakly canonical form: the one line of "storage-location.txt" beside the
/// launcher (relative to the launcher's folder unless absolute), else the portable root when
/// the marker is there, else `default_data_root`.
std::filesystem::path ReadDataRoot(const std::filesystem::path& launcher_path,
                                   const std::filesystem::path& default_data_root);

/// Records `new_root` (an existing folder that is no link) as the data root of the next start:
/// the line is relative when the root lies inside the launcher's folder, and replaces the former
/// file in one move, so that the file always holds the old line or the new one.
void WriteStorageLocation(const std::filesystem::path& launcher_path, const std::filesystem::path& new_root);

}  // namespace zvk::launcher
