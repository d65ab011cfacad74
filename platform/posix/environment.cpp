/*
 * Reads and changes environment variables, keeping an unset variable (nullopt) distinct from one
 * set to an empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace zvk::platform {

std::optional<std::string> get_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Empty and relative values count as unset: "/data/x" is returned, "data/x" gives nullopt.
std::optional<std::filesystem::path> get_absolute_path_variable(const std::string& name) {
    const std::optional<std::string> value = get_environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

bool set_environment(const std::string& name, const std::string& value) {
    // The 1 makes setenv replace an existing value.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_environment(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace zvk::platform
