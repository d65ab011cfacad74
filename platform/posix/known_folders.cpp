#include "platform/known_folders.h"

#include <string>

#include "platform/environment.h"

namespace zvk::platform {

std::optional<std::filesystem::path> local_application_data_folder() {
    if (auto data = get_absolute_path_variable("XDG_DATA_HOME")) return data;
    if (auto home = get_absolute_path_variable("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace zvk::platform
