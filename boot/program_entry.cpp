/*
 * Turns the argument list into a usage error, the answer to a query, a setup failure or a boot.
 * Queries are answered before the profile is resolved, so they work without a ROM or a usable
 * profile. After that come the persistent paths, then the play defaults, then run_boot, whose
 * result becomes the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/command_line.h"
#include "boot/persistent_profile.h"
#include "boot/program_identity.h"
#include "boot/run_boot.h"

namespace zvk::boot {
namespace {

constexpr std::string_view frontend_version = "zvk-frontend-1";
constexpr std::string_view profile_failed = "native boot setup failed: persistent profile\n";
constexpr int profile_exit_code = 2;

// Writes by length because a string_view need not end in a NUL.
void write_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

int boot_main(std::span<const std::string_view> args) {
    const std::optional<CommandLine> command_line = parse_command_line(args);
    if (!command_line) {
        write_line(stderr, usage_line);
        return usage_exit_code;
    }
    if (command_line->query == CommandLine::Query::frontend_version) {
        write_line(stdout, frontend_version);
        return 0;
    }
    if (command_line->query == CommandLine::Query::describe) return describe_program_identity();
    PersistentProfile profile;
    // Fills profile, whose ROM path is the one booted; the command line's own may be absent when a
    // config supplies it.
    if (!resolve_persistent_paths(command_line->config, command_line->rom, command_line->save,
                                  command_line->controller_pak, !command_line->child, profile)) {
        std::fwrite(profile_failed.data(), 1, profile_failed.size(), stderr);
        return profile_exit_code;
    }
    if (command_line->play && !apply_play_defaults(native::ProcessEnvironment{})) return profile_exit_code;
    return run_boot(command_line->self_path, profile.rom, command_line->watchdog_ms, command_line->child,
                    command_line->token, command_line->marker, command_line->probe_retraces,
                    command_line->probe_polls, command_line->play);
}

}  // namespace zvk::boot
