/*
 * Splits one program into two roles: a child that must pass the token check before it runs the
 * game, and a parent that supervises such a child. Either role's result is returned unchanged.
 */
#include "boot/run_boot.h"

#include <string>

#include "boot/child_token.h"
#include "boot/run_child.h"
#include "boot/supervisor.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot {

namespace {
constexpr int rejected_token = 3;
}

int run_boot(std::string_view self_path, std::string_view rom_path, std::uint32_t watchdog_ms, bool child,
             std::string_view token, std::string_view marker, std::uint32_t probe_retraces,
             std::uint32_t probe_polls, bool play) {
    diagnostics::append_support_log("native=boot");
    if (child) {
        // A string_view need not end in a null, so each is copied first.
        if (!verify_child_token(std::string(token).c_str(), std::string(marker).c_str())) return rejected_token;
        return native::run_child(std::string(rom_path).c_str(), probe_retraces, probe_polls, play);
    }
    return run_supervised_child(self_path, rom_path, watchdog_ms, probe_retraces, probe_polls, play);
}

}  // namespace zvk::boot
