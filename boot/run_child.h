#pragma once

namespace zvk::boot::native {

/// The whole life of the supervised child: builds the machine and the session and runs the
/// game. A session ends inside the game run; every return is a failure and its value the exit
/// code.
int run_child(const char* rom_path, unsigned probe_retraces, unsigned probe_polls, bool play);

}  // namespace zvk::boot::native
