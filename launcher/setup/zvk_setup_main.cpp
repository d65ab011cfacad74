// ZVK-Setup: the launcher's setup helper.
#include <string>
#include <vector>

#include "launcher/setup/setup.h"

int main(int argc, char** argv) {
    // Skips the program's name. With `argc` 0 there is none to skip, and both ends of the range
    // stay at `argv`.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zvk::launcher::setup::SetupMain(arguments);
}
