#pragma once
// The folders the system sets aside for each user's program data, resolved from the user's
// environment. A Windows implementation answers with its known folders.

#include <filesystem>
#include <optional>

namespace zvk::platform {

/// The user's local application data folder, under which each program keeps a folder of its
/// own: $XDG_DATA_HOME, else $HOME/.local/share. A variable counts only when it holds an
/// absolute path; nothing when neither does. The folder need not exist.
std::optional<std::filesystem::path> local_application_data_folder();

}  // namespace zvk::platform
