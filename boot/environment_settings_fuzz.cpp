// Reads the child's session settings from environments built from the input: lines of
// "<index byte><value>", the index naming a variable of the environment table (a byte past the
// table names a variable that fails to read). The groups are read in the child's order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/environment_table.h"
#include "boot/probe_settings.h"
#include "boot/session_settings.h"

namespace {

using namespace zvk::boot;
using namespace zvk::boot::native;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    MapEnvironment env;
    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t index = data[i++];
        std::string value;
        while (i < size && data[i] != '\n') value.push_back(static_cast<char>(data[i++]));
        ++i;
        if (index < environment_variables.size()) {
            env.set(std::string(environment_variables[index].name), value);
        } else if (index - environment_variables.size() < environment_variables.size()) {
            env.fail(std::string(environment_variables[index - environment_variables.size()].name));
        }
    }
    SetupFacts facts;
    facts.play = (flags & 1) != 0;
    facts.poll_target = (flags & 2) != 0 ? 5 : 0;
    facts.retrace_target = (flags & 2) != 0 ? 0 : 3;
    facts.revision_id = "zvk-us-r0";
    facts.gameplay_trace_active = (flags & 4) != 0;
    facts.performance_frequency = 1'000'000'000;
    const bool accept = (flags & 8) != 0;
    facts.load_input_replay = [accept](const std::string&, bool, InputReplayInfo&) { return accept; };
    facts.load_menu_pointer_replay = [accept](const std::string&) { return accept; };
    facts.open_pcm_capture = [accept](const std::string&) { return accept; };
    facts.bind_flash_save = [accept](const std::string&) { return accept; };
    facts.bind_controller_pak = [accept](const std::string&) { return accept; };

    SessionSettings settings;
    const auto check = [](const SetupResult& result) {
        // A refusal always carries a set-up exit code; an acceptance never does.
        if (result.exit_code < 0 || result.exit_code > 255) __builtin_trap();
        return static_cast<bool>(result);
    };
    (void)(check(read_outputs_and_mods(env, settings)) && check(read_timing_capture(env, facts, settings)) &&
        check(read_gameplay_trace(env, settings)) && check(read_controls(env, settings)) &&
        check(read_original_timing(env, settings)) && check(read_captures_and_replays(env, facts, settings)) &&
        check(read_update_probes(env, settings)) && check(read_point_probes(env, settings)) &&
        check(read_poll_probes(env, settings)) && check(read_window_and_boot_timing(env, settings)) &&
        check(read_replay_timing(env, settings)) && check(read_native_timing_model(env, facts, settings)) &&
        check(read_diagnostic_profiling(env, facts, settings)) && check(read_watches(env, facts, settings)) &&
        check(read_transport(env, facts, settings)));
    return 0;
}
