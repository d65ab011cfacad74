// ZVK-Launcher: the launcher.
#include <string>
#include <vector>

#include "launcher/shell/launcher_state.h"
#include "launcher/shell/start_up.h"

#if defined(__SANITIZE_ADDRESS__)
// SDL2 and the D-Bus library it opens keep driver state they never free; a message box shown at
// start-up leaves them for LeakSanitizer to find. SDL's x11 driver also drops the reply of the
// tree query it makes at a configure notification of its window with children (the host with a
// game in it); the fast unwinder loses SDL's frames below Xlib, so the leak is known by that call.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2-2.0.so.0\nleak:libdbus-1.so\nleak:XQueryTree\n";
}
// Standard error carries the launcher's messages: the leak checker keeps its statistics to itself.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    // The one record of the shell, for the whole process: its destructor ends what it supervises.
    static zvk::launcher::LauncherState state;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zvk::launcher::LauncherMain(arguments, state);
}
