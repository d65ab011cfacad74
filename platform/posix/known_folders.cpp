#include "platform/known_folders.h"

#include <string>

#include "platform/environment.h"

namespace zvk::platform {
namespace {

// The base-directory rule: a relative value is no value.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const std::optional<std::string> value = get_environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> local_application_data_folder() {
    if (auto data = absolute_variable("XDG_DATA_HOME")) return data;
    if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace zvk::platform
