#pragma once
// The process environment.

#include <optional>
#include <string>

namespace zvk::platform {

/// The value of `name`, or nothing when it is not set (an empty value is a value).
std::optional<std::string> get_environment(const std::string& name);
/// Sets `name`; false when the environment refuses it.
bool set_environment(const std::string& name, const std::string& value);
/// Removes `name`; false when the environment refuses it.
bool unset_environment(const std::string& name);

}  // namespace zvk::platform
