#pragma once
// The supervising parent: runs the game session in a child started from a chosen executable,
// watches it and relays its one validated result line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {
class StreamFile;
}

namespace zvk::boot {

struct SupervisedRun {
    std::filesystem::path child_program;  // started with the hidden child options
    std::string rom_path;
    std::uint32_t watchdog_ms = 30000;
    std::uint32_t retraces = 3;
    std::uint32_t polls = 0;
    bool play = false;
    std::uint32_t entry_target = 0;       // guest target of the watchdog's first-trap line
};

/// Starts the child, waits for it (probe runs at most the watchdog), validates and relays its
/// result line. Returns the parent's exit code: the child's 0 or 4 when accepted, 4 after a
/// watchdog expiry, 2 when a rejected child ended with 2, else 3.
int supervise_child(const SupervisedRun& run);

/// The parent role of the game program: checks the game image and its entry stub, then
/// supervises a child started from the running executable. `self_path` is not used.
int run_supervised_child(std::string_view self_path, std::string_view rom_path, std::uint32_t watchdog_ms,
                         std::uint32_t retraces, std::uint32_t polls, bool play);

/// The child's arguments after its program name.
std::vector<std::string> child_arguments(std::string_view rom_path, std::uint32_t retraces, std::uint32_t polls,
                                         bool play, std::string_view token_hex, std::string_view marker);

/// The last 65,536 bytes of the result file, from its first complete line on when the file is
/// longer; false (and an empty text) when the file cannot be read.
bool read_result_tail(const platform::StreamFile& file, std::string& out);

}  // namespace zvk::boot
