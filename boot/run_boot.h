#pragma once

#include <cstdint>
#include <string_view>

namespace zvk::boot {

/// Chooses the role: the supervised child runs the session, the parent supervises a child.
int run_boot(std::string_view self_path, std::string_view rom_path, std::uint32_t watchdog_ms, bool child,
             std::string_view token, std::string_view marker, std::uint32_t probe_retraces,
             std::uint32_t probe_polls, bool play);

}  // namespace zvk::boot
