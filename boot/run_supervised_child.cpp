// Kept apart from the supervisor so that programs which supervise another executable do not need
// the linked game data.
#include "boot/supervisor.h"
#include "platform/process.h"
#include "runtime/console/console.h"

namespace zvk::boot {
namespace {
constexpr int parent_setup_failed = 3;
constexpr int game_image_failed = 2;
}  // namespace

int run_supervised_child(std::string_view, std::string_view rom_path, std::uint32_t watchdog_ms,
                         std::uint32_t retraces, std::uint32_t polls, bool play) {
    const std::string rom(rom_path);
    console::GameImage image;
    if (!console::load_game_image(rom.c_str(), image)) return game_image_failed;
    const auto [entry_found, entry_target] = console::probe_entry_target(image);
    if (!entry_found) return parent_setup_failed;
    SupervisedRun run;
    run.child_program = platform::current_executable_path();
    run.rom_path = rom;
    run.watchdog_ms = watchdog_ms;
    run.retraces = retraces;
    run.polls = polls;
    run.play = play;
    run.entry_target = entry_target;
    return supervise_child(run);
}

}  // namespace zvk::boot
