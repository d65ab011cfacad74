#pragma once
// The process environment.

#include <filesystem>
#include <optional>
#include <string>

namespace zvk::platform {

/// The value of `name`, or nothing when it is not set (an empty value is a value).
std::optional<std::string> get_environment(const std::string& name);
/// The value of `name` as a folder when it is an absolute path; a relative or empty value is none,
/// as the rule of the user's base folders has it.
std::optional<std::filesystem::path> get_absolute_path_variable(const std::string& name);
/// Sets `name`; false when the environment refuses it.
bool set_environment(const std::string& name, const std::string& value);
/// Removes `name`; false when the environment refuses it.
bool unset_environment(const std::string& name);

}  // namespace zvk::platform
