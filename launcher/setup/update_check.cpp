// The "updates" verb: the release named by the release feed against the installed version.
#include <algorithm>
#include <charconv>
#include <vector>

#include "launcher/setup/profile_files.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_verbs.h"
#include "launcher/setup/update_check.h"
#include "launcher/shell/launcher_environment.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/environment.h"

namespace zvk::launcher::setup {

namespace {

constexpr std::string_view available_state = "available";
constexpr std::string_view current_state = "current";
constexpr std::string_view error_state = "error";

// Writes the answer file as three lines, state, version and message, then the status text. The
// status is written only once the answer is in place, and if either write fails the helper reports
// failure whatever `exit_code` was asked for. An empty version still takes its line, so the
// message stays on the third.
int WriteAnswer(const SetupCommand& command, std::string_view state, std::string_view version, std::string_view message,
                std::string_view status, int exit_code) {
    const std::string answer = std::string(state) + "\n" + std::string(version) + "\n" + std::string(message) + "\n";
    if (!WriteTextFile(command.profile / exchange_file::update, answer) || !WriteStatus(command.profile, status))
        return setup_exit::failed;
    return exit_code;
}

// The same message goes to the answer and to the status, and the version line stays empty because
// no release could be read.
int Refuse(const SetupCommand& command, std::string_view message) {
    return WriteAnswer(command, error_state, "", message, message, setup_exit::failed);
}

}  // namespace

namespace setup_text {
std::string UpdateAvailable(std::string_view version) { return "Update available: version " + std::string(version) + "."; }
}  // namespace setup_text

std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text) {
    std::vector<std::uint32_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a dot, `find` gives `npos` and `substr` takes the whole rest, so the last number
        // needs no case of its own.
        const std::string_view part = text.substr(0, dot);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Nine digits at most keep each number within 32 bits (999999999 fits). The comparison
        // with the end refuses trailing characters such as "5b", and the empty check refuses
        // "1..2" and "1.".
        if (part.empty() || part.size() > 9 || error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts.size() > 4) return std::nullopt;
    return parts;
}

// Compares number by number, and the first difference decides: 1.10 is newer than 1.9 because 10 >
// 9, where a comparison as text would say otherwise. Equal versions are not newer.
bool IsNewerVersion(const std::vector<std::uint32_t>& release, const std::vector<std::uint32_t>& installed) {
    for (std::size_t i = 0; i < std::max(release.size(), installed.size()); ++i) {
        const std::uint32_t a = i < release.size() ? release[i] : 0;
        const std::uint32_t b = i < installed.size() ? installed[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

int RunUpdates(const SetupCommand& command) {
    const std::optional<std::string> feed = platform::get_environment(std::string(launcher_variable::release_feed));
    if (!feed || feed->empty()) return Refuse(command, setup_text::no_feed);
    // The variable's value is used as a file path. The first line of that file is the version, the
    // second an optional summary.
    const std::optional<std::string> release = ReadTextFile(*feed);
    if (!release) return Refuse(command, setup_text::feed_unreadable);
    const std::string version = FirstLine(*release);
    const std::size_t second = release->find('\n');
    const std::string summary = second == std::string::npos ? std::string() : FirstLine(release->substr(second + 1));
    const std::optional<std::vector<std::uint32_t>> released = ParseVersion(version);
    if (!released) return Refuse(command, setup_text::feed_unreadable);
    if (!IsNewerVersion(*released, *ParseVersion(launcher_version)))
        return WriteAnswer(command, current_state, version, setup_text::up_to_date, setup_text::up_to_date,
                           setup_exit::ok);
    const std::string available = setup_text::UpdateAvailable(version);
    // Without a summary line the answer repeats the status text, so its message is not left empty.
    return WriteAnswer(command, available_state, version, summary.empty() ? available : summary, available,
                       setup_exit::ok);
}

}  // namespace zvk::launcher::setup
