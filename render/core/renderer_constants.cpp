/*
 * Derives the application's file paths by joining fixed names onto one base folder.
 */
#include "render/core/renderer_constants.h"

namespace Kiln {

ApplicationPaths deriveApplicationPaths(const std::filesystem::path& base) {
    ApplicationPaths paths;
    // Joining onto an empty base would give relative paths such as games.
    if (base.empty()) {
        return paths;
    }
    paths.base = base;
    paths.games = base / gamesFolderName;
    paths.userConfiguration = base / userConfigurationFileName;
    paths.imguiLayout = base / imguiLayoutFileName;
    paths.log = base / logFileName;
    return paths;
}

}  // namespace Kiln
