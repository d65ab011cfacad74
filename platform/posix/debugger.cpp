/*
 * Detects a tracer from the kernel's status text for this process; a status that cannot be read
 * counts as no debugger.
 */
#include "platform/debugger.h"

#include <fstream>
#include <string>

namespace zvk::platform {

bool is_debugger_present() noexcept {
    try {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            // A pid of 0 means no tracer, so one nonzero digit is enough.
            if (line.rfind("TracerPid:", 0) == 0) return line.find_first_of("123456789") != std::string::npos;
        }
    } catch (...) {
    }
    return false;
}

bool is_running_under_wine() noexcept { return false; }

}  // namespace zvk::platform
