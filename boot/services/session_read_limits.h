#pragma once
// How much of its settings the game program reads: the longest path an environment setting may
// name, and the live tools' request files in the output folder with the bytes read of each. The
// launcher and the game's features that write or read these files keep to the same limits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zvk::boot::services {

/// Paths in the environment settings hold at most this many characters.
inline constexpr std::size_t max_env_path = 32767;

/// A configuration-file request in the output folder, with its byte limit.
struct OutputRequest {
    std::string_view file;
    std::uint64_t max_bytes;
};
inline constexpr std::array<OutputRequest, 5> live_command_requests{{
    {"mods.txt", 128},
    {"warp-exit.txt", 256},
    {"ai-command.txt", 32768},
    {"give-weapons.txt", 128},
    {"give-tavro.txt", 128},
}};
/// The dialogue and confirm files, which the input poll opens itself every sixth poll.
inline constexpr std::array<OutputRequest, 2> poll_command_requests{{
    {"ai-dialogue.txt", 256},
    {"ai-confirm.txt", 256},
}};

}  // namespace zvk::boot::services
