// The "sessions" verb: the play sessions of the profile, newest first, as the support panel lists
// them ("frontend-sessions.tsv": the session id, a TAB and its label, a line each).
#include <algorithm>
#include <system_error>
#include <vector>

#include "launcher/setup/profile_files.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_verbs.h"

namespace zvk::launcher::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sessions_file_name = "frontend-sessions.tsv";

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A session folder as play names it: "<yyyymmdd>T<hhmmss>Z-<helper process id>".
bool IsSessionName(std::string_view name) {
    return name.size() > 17 && is_digits(name.substr(0, 8)) && name[8] == 'T' && is_digits(name.substr(9, 6)) &&
           name.substr(15, 2) == "Z-" && is_digits(name.substr(17));
}

std::string SessionLabel(const fs::path& folder, std::string_view name) {
    std::string label = std::string(name.substr(0, 4)) + "-" + std::string(name.substr(4, 2)) + "-" +
                        std::string(name.substr(6, 2)) + " " + std::string(name.substr(9, 2)) + ":" +
                        std::string(name.substr(11, 2)) + ":" + std::string(name.substr(13, 2)) + " UTC";
    std::error_code ec;
    if (fs::exists(folder / "crash.log", ec)) label += ", crashed";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind("freeze-", 0) == 0) {
            label += ", freeze captured";
            break;
        }
    }
    return label;
}

}  // namespace

int RunSessions(const SetupCommand& command) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(command.profile / "sessions", ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(ec) && IsSessionName(name)) names.push_back(name);
    }
    // The names begin with their UTC start: newest first.
    std::sort(names.rbegin(), names.rend());
    std::string text;
    for (const std::string& name : names) {
        std::string line = name + "\t" + SessionLabel(command.profile / "sessions" / name, name) + "\n";
        // The launcher reads at most 65,536 bytes: older sessions that do not fit are left out.
        if (text.size() + line.size() > max_exchange_bytes) break;
        text += line;
    }
    return WriteTextFile(command.profile / sessions_file_name, text) ? setup_exit::ok : setup_exit::failed;
}

}  // namespace zvk::launcher::setup
