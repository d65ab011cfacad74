// Test child standing in for the main window, which is not built yet: starts one verb in the
// session record of a launcher state, as the window's commands do, and polls it as the window's
// timer does until the session ends, or until this process is killed.
//
//   session_host <launcher> <profile folder> <setup helper> <verb> <window>
//
// Prints "started <pid>" or "refused <status text>", then "ended <exit code>".
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "launcher/shell/launcher_state.h"
#include "launcher/shell/supervised_processes.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    zvk::launcher::LauncherState state;
    state.launcher_path = argv[1];
    state.profile_folder = argv[2];
    state.setup_helper_path = argv[3];
    if (!zvk::launcher::StartSupervisedProcess(state, state.session_process, argv[4], std::stoull(argv[5]))) {
        std::printf("refused %s\n", state.status_text.c_str());
        return 1;
    }
    std::printf("started %d\n", state.session_process.process.pid());
    std::fflush(stdout);
    while (zvk::launcher::ProcessRunning(state.session_process)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("ended %u\n", state.session_process.process.exit_code().value_or(0xFFFFFFFFu));
    return 0;
}
