// The session verbs of the support panel: "sessions" lists the profile's play sessions, newest
// first ("frontend-sessions.tsv": the session id, a TAB and its label, a line each); "export"
// packs the session the panel chose ("frontend-report.txt") into a support zip, "support" the
// chosen or else the newest one. A zip holds the session's logs and records, the profile's
// settings and mapping files and a short system description; never a game image or a save.
#include <sys/utsname.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "launcher/setup/profile_files.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_verbs.h"

namespace zvk::launcher::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sessions_file_name = "frontend-sessions.tsv";
constexpr std::string_view report_request_name = "frontend-report.txt";
constexpr std::string_view support_folder_name = "support";
// A record larger than this is no log of ours: left out of the zip.
constexpr std::size_t max_packed_file = 16u << 20;
constexpr std::string_view no_session = "Choose a recorded session for the support report.";
constexpr std::string_view no_sessions = "No recorded sessions yet. Start the game to create a session report.";
constexpr std::string_view zip_failed = "The support report could not be written.";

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

// The profile's session folder names, newest first.
std::vector<std::string> SessionNames(const fs::path& profile) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(profile / "sessions", ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(ec) && IsSessionName(name)) names.push_back(name);
    }
    // The names begin with their UTC start.
    std::sort(names.rbegin(), names.rend());
    return names;
}

std::string SystemDescription() {
    std::ostringstream text;
    utsname system{};
    if (::uname(&system) == 0)
        text << "system=" << system.sysname << " " << system.release << " " << system.version << " " << system.machine << "\n";
    const auto first_line_with = [](const char* path, std::string_view prefix) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return std::string();
    };
    text << "os=" << first_line_with("/etc/os-release", "PRETTY_NAME=") << "\n";
    text << "cpu=" << first_line_with("/proc/cpuinfo", "model name") << "\n";
    text << "memory=" << first_line_with("/proc/meminfo", "MemTotal:") << "\n";
    return text.str();
}

// Adds `bytes` under `name`; libzip keeps its own copy until the archive is written.
bool AddEntry(zip_t* archive, const std::string& name, std::string_view bytes) {
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    if (source == nullptr) {
        std::free(copy);
        return false;
    }
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

// Every regular file of `folder` (not following links, recursively) under `prefix`.
bool AddFolder(zip_t* archive, const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::optional<std::string> bytes = ReadTextFile(it->path(), max_packed_file);
        if (!bytes) continue;
        if (!AddEntry(archive, prefix + fs::relative(it->path(), folder, ec).generic_string(), *bytes)) return false;
    }
    return true;
}

// The settings and mapping files of the profile: its ".ini" files.
bool AddSettings(zip_t* archive, const fs::path& profile) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(profile, ec)) {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || entry.path().extension() != ".ini") continue;
        const std::optional<std::string> bytes = ReadTextFile(entry.path(), max_packed_file);
        if (bytes && !AddEntry(archive, "settings/" + entry.path().filename().string(), *bytes)) return false;
    }
    return true;
}

// Writes "<profile>/support/zvk-support-<session>.zip" whole under a staging name first.
bool WriteSupportZip(const fs::path& profile, const std::string& session, fs::path& out) {
    std::error_code ec;
    const fs::path folder = profile / support_folder_name;
    fs::create_directories(folder, ec);
    out = folder / ("zvk-support-" + session + ".zip");
    const fs::path staging = folder / ("zvk-support-" + session + ".zip.tmp");
    fs::remove(staging, ec);
    int error = 0;
    zip_t* archive = zip_open(staging.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (archive == nullptr) return false;
    const bool added = AddFolder(archive, profile / "sessions" / session, "session/") && AddSettings(archive, profile) &&
                       AddEntry(archive, "system.txt", SystemDescription());
    if (!added) {
        zip_discard(archive);
        fs::remove(staging, ec);
        return false;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        fs::remove(staging, ec);
        return false;
    }
    fs::rename(staging, out, ec);
    return !ec;
}

int PackSession(const SetupCommand& command, bool newest_when_unchosen) {
    const std::vector<std::string> names = SessionNames(command.profile);
    const std::optional<std::string> request = ReadTextFile(command.profile / report_request_name);
    std::string session = request ? FirstLine(*request) : std::string();
    // Only a session folder of this profile: the id never names another path.
    if (std::find(names.begin(), names.end(), session) == names.end()) session.clear();
    if (session.empty() && newest_when_unchosen && !names.empty()) session = names.front();
    if (session.empty()) {
        const std::string_view status = names.empty() ? no_sessions : no_session;
        WriteStatus(command.profile, status);
        return setup_exit::failed;
    }
    fs::path zip;
    if (!WriteSupportZip(command.profile, session, zip)) {
        WriteStatus(command.profile, zip_failed);
        return setup_exit::failed;
    }
    return WriteStatus(command.profile, "Support report saved: " + zip.string()) ? setup_exit::ok : setup_exit::failed;
}

}  // namespace

int RunExport(const SetupCommand& command) { return PackSession(command, false); }
int RunSupport(const SetupCommand& command) { return PackSession(command, true); }

int RunSessions(const SetupCommand& command) {
    const std::vector<std::string> names = SessionNames(command.profile);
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
