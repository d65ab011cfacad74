#pragma once
// The environment variables of the launcher, in one table: those it reads itself and those it sets
// for the programs it starts. Every access goes through the platform's environment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::launcher {

namespace launcher_variable {
/// Set for the children: the full path of the running launcher.
inline constexpr std::string_view launcher_exe = "ZVK_LAUNCHER_EXE";
/// Set for the children: the settled data root; read by the settings tool.
inline constexpr std::string_view data_root = "ZVK_DATA_ROOT";
/// Read: "1" lets a graphics device that renders on the processor count as hardware.
inline constexpr std::string_view software_graphics = "ZVK_LAUNCHER_SOFTWARE_GRAPHICS";
}  // namespace launcher_variable

enum class VariableUse : std::uint8_t { set_for_children, read };

struct LauncherVariable {
    std::string_view name;
    VariableUse use;
};

inline constexpr std::array launcher_variables{
    LauncherVariable{launcher_variable::launcher_exe, VariableUse::set_for_children},
    LauncherVariable{launcher_variable::data_root, VariableUse::set_for_children},
    LauncherVariable{launcher_variable::software_graphics, VariableUse::read},
};

/// ZVK_LAUNCHER_SOFTWARE_GRAPHICS holds exactly "1".
bool SoftwareGraphicsAllowed();

/// Sets one of the table's variables that the launcher hands to its children; false when the
/// environment refuses it.
bool SetChildVariable(std::string_view name, const std::string& value);

}  // namespace zvk::launcher
