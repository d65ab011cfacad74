#pragma once
// Release versions as the update check reads them: one to four dot-separated decimal numbers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zvk::launcher::setup {

/// Nothing for a text that is not such a version.
std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text);
/// Missing numbers count as 0, so 1.5.1 and 1.5.1.0 are the same version.
bool IsNewerVersion(const std::vector<std::uint32_t>& release, const std::vector<std::uint32_t>& installed);

}  // namespace zvk::launcher::setup
