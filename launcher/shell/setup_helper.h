#pragma once
// The setup helper ZVK-Setup that the launcher carries as its resource 101: written out into the
// active profile folder at start-up, in a folder named by the key of its bytes, so that each
// launcher build runs its own helper and an unchanged one is never written again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zvk::launcher {

struct LauncherState;

inline constexpr std::uint32_t setup_helper_resource = 101;
/// A larger resource is refused.
inline constexpr std::size_t max_setup_helper_bytes = 4'194'304;
inline constexpr std::string_view setup_helper_folder_name = "frontend-helper";
inline constexpr std::string_view setup_helper_staging_name = "ZVK-Setup.tmp";

namespace setup_helper_text {
inline constexpr std::string_view cannot_write =
    "Cannot write launcher data. Use a writable game folder for portable mode, or check access to your save folder.";
}  // namespace setup_helper_text

/// The key of the helper's bytes: 64-bit FNV-1a from the offset basis 0x14650FB0739D0383.
std::uint64_t SetupHelperKey(std::span<const std::byte> bytes) noexcept;

/// Writes `resource` (the launcher's resource 101; none: the launcher carries no helper, which
/// then stays beside the launcher) to profile folder/"frontend-helper"/<key>/"ZVK-Setup" unless
/// that file already holds these bytes, and makes it the state's helper path. An empty or
/// oversized resource, or one that cannot be written, gives the exit code that ends the launcher
/// (1); a helper folder that cannot be made shows its message first.
std::optional<int> ExtractSetupHelper(LauncherState& state, std::optional<std::span<const std::byte>> resource);
/// The same with the running launcher's own resource 101.
std::optional<int> ExtractSetupHelper(LauncherState& state);

}  // namespace zvk::launcher
