#pragma once
// The game program's command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boot/environment_table.h"

namespace zvk::boot {

inline constexpr std::string_view usage_line =
    "usage: zvk-native-boot [--config <path>] [--rom <path>] [--save <path>] [--controller-pak <path>] "
    "[--watchdog-ms <1..3600000>] [--probe-retraces <3..1000000> | --probe-polls <1..1000000> | --play] "
    "(a config may supply the ROM and persistent-device paths; default: max(30000 ms, 40 ms/retrace), 3 retraces)";
inline constexpr int usage_exit_code = 64;

struct CommandLine {
    enum class Query { none, describe, frontend_version };
    Query query = Query::none;
    std::string self_path;
    std::string config;
    std::string rom;
    std::string save;
    std::string controller_pak;
    std::uint32_t watchdog_ms = 30000;
    bool watchdog_given = false;
    std::uint32_t probe_retraces = 3;
    std::uint32_t probe_polls = 0;
    bool play = false;
    bool child = false;
    std::string token;
    std::string marker;
};

/// Parses argv (argv[0] first); nothing on a usage error. The watchdog default is applied.
std::optional<CommandLine> parse_command_line(std::span<const std::string_view> args);

/// 40 ms per retrace (or poll), clamped to 30,000..3,600,000.
std::uint32_t default_watchdog_ms(const CommandLine& command_line) noexcept;

/// Play mode: the play-session defaults that `env` does not hold at all, each to be set to "1"
/// (the reference play clock skips three of them).
std::vector<std::string_view> missing_play_defaults(const native::Environment& env);
/// Sets the missing defaults in the process environment, which the child inherits.
bool apply_play_defaults(const native::Environment& env);

}  // namespace zvk::boot
