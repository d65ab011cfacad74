/*
 * Packs the probe arguments into a ChildRun and lets a ChildSession, given that and the process
 * environment, run to its result.
 */
#include "boot/run_child.h"

#include "boot/child_session.h"

namespace zvk::boot::native {

int run_child(const char* rom_path, unsigned probe_retraces, unsigned probe_polls, bool play) {
    const ProcessEnvironment env;
    ChildRun run;
    run.retrace_target = child_retrace_target(probe_retraces, probe_polls, play);
    run.poll_target = probe_polls;
    run.play = play;
    ChildSession session(rom_path, run, env);
    return session.run();
}

}  // namespace zvk::boot::native
