/*
 * Runs one verb per process: the command line is read, the profile folder is checked, and the
 * verb's function supplies the exit code. Usage errors and a missing folder are reported on stderr
 * alone, since there is no profile folder to write a status into.
 */
#include <cstdio>
#include <system_error>

#include "launcher/setup/live_data_service.h"
#include "launcher/setup/profile_files.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_command_line.h"
#include "launcher/setup/setup_verbs.h"
#include "launcher/protocol/setup_helper_protocol.h"

namespace zvk::launcher::setup {

namespace {

// A string_view need not end in a null character, so the length is passed as the precision.
void PrintLine(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

}  // namespace

namespace setup_text {
std::string NotAvailable(std::string_view verb) { return "ZVK-Setup: " + std::string(verb) + " is not available yet"; }
}  // namespace setup_text

int SetupMain(std::span<const std::string> arguments) {
    const std::optional<SetupCommand> command = ReadSetupCommand(arguments);
    if (!command) {
        PrintLine(usage_text);
        return setup_exit::usage;
    }
    // With the error code, a folder that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(command->profile, ec)) {
        PrintLine("ZVK-Setup: the profile folder is missing: " + command->profile.string());
        return setup_exit::failed;
    }
    const std::string_view verb = command->verb;
    if (verb == setup_verb::init) return RunInit(*command);
    if (verb == setup_verb::select_rom) return RunSelectRom(*command);
    if (verb == setup_verb::import_rom) return RunImportRom(*command);
    if (verb == setup_verb::setup) return RunSetup(*command);
    if (verb == setup_verb::updates) return RunUpdates(*command);
    if (verb == setup_verb::play) return RunPlay(*command);
    if (verb == setup_verb::sessions) return RunSessions(*command);
    if (verb == setup_verb::export_profile) return RunExport(*command);
    if (verb == setup_verb::support) return RunSupport(*command);
    if (verb == setup_verb::map_data || verb == setup_verb::inventory_data) return RunLiveData(*command);
    // Reached by verbs that IsSetupVerb accepts but no line above handles, such as "assets". A
    // status that cannot be written turns the exit code from 2 into 1.
    const std::string unavailable = setup_text::NotAvailable(verb);
    PrintLine(unavailable);
    return WriteStatus(command->profile, unavailable) ? setup_exit::not_available : setup_exit::failed;
}

}  // namespace zvk::launcher::setup
