#include "launcher/shell/launcher_environment.h"

#include <algorithm>

#include "platform/environment.h"

namespace zvk::launcher {

bool SoftwareGraphicsAllowed() {
    return platform::get_environment(std::string(launcher_variable::software_graphics)) == "1";
}

bool SetChildVariable(std::string_view name, const std::string& value) {
    // Only names of the table: a variable the launcher sets is listed where its readers look.
    const bool listed = std::any_of(launcher_variables.begin(), launcher_variables.end(), [&](const auto& variable) {
        return variable.name == name && variable.use == VariableUse::set_for_children;
    });
    return listed && platform::set_environment(std::string(name), value);
}

}  // namespace zvk::launcher
