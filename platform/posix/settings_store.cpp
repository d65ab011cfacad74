/*
 * Keeps the user's settings as key=value lines in one text file. Readers parse the whole file into
 * a list of pairs; set and remove take a lock on a separate file, read all entries, change the
 * list and write everything back through a temporary file that replaces the old one. The validity
 * checks keep separators out of keys and values, so that what set writes is read back the same.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/file.h"

namespace zvk::platform {
namespace {

constexpr std::size_t max_key = 1024;
constexpr const char* store_name = "settings";

// Serialises read-modify-write cycles of processes that share the store.
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& folder) {
        // The lock has its own file because the settings file is replaced on each write: a lock on
        // it would stay with the old file while another process locked the new one. Closing the
        // descriptor gives the lock up.
        m_fd = ::open((folder / "settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~StoreLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path folder) : m_file(std::move(folder) / store_name) {}

std::optional<SettingsStore> SettingsStore::for_current_user() {
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, as it would make the store
    // depend on the working directory.
    if (auto config = get_environment("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
        return SettingsStore(std::filesystem::path(*config) / "zvk");
    }
    if (auto home = get_environment("HOME"); home && !home->empty()) {
        return SettingsStore(std::filesystem::path(*home) / ".config" / "zvk");
    }
    return std::nullopt;
}

bool SettingsStore::is_valid_key(std::string_view key) noexcept {
    // The length of 4 is spelled out because the set contains a NUL, at which a plain literal
    // would end. An equals sign is barred from keys, since the first one on a line ends the key.
    return !key.empty() && key.size() <= max_key && key.find_first_of(std::string_view("=\n\r\0", 4)) == std::string_view::npos;
}

bool SettingsStore::is_valid_value(std::string_view value) noexcept {
    return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

bool SettingsStore::read_entries(std::vector<std::pair<std::string, std::string>>& out, std::string& error) const {
    out.clear();
    std::string text;
    switch (read_regular_file(m_file, max_file_bytes, text)) {
    case ReadFileResult::read: break;
    // No file yet means no settings, not an error.
    case ReadFileResult::missing: return true;
    case ReadFileResult::not_regular: error = "the settings file " + m_file.string() + " is not a regular file"; return false;
    case ReadFileResult::too_large:
        error = "the settings file " + m_file.string() + " is larger than 1 MiB";
        return false;
    default: error = "cannot read the settings file " + m_file.string(); return false;
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        // Only the first equals sign splits the line: "a=b=c" is key "a" with value "b=c". Skipped
        // lines do not reach the list, so the next write drops them.
        if (equals == std::string_view::npos || equals == 0) continue;  // not written by us: skipped
        out.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> SettingsStore::entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::string ignored;
    read_entries(out, ignored);
    return out;
}

std::optional<std::string> SettingsStore::get(std::string_view key) const {
    for (auto& [k, v] : entries()) {
        if (k == key) return v;
    }
    return std::nullopt;
}

bool SettingsStore::write_entries(const std::vector<std::pair<std::string, std::string>>& entries, std::string& error) {
    std::string text;
    for (const auto& [k, v] : entries) text += k + "=" + v + "\n";
    // The temporary file lies beside the target, so replacing needs no copy across file systems,
    // and the process id keeps processes from sharing a name.
    const std::filesystem::path temporary = m_file.string() + ".tmp-" + std::to_string(::getpid());
    if (!write_file_synced(temporary, text, error)) return false;
    if (!replace_file(temporary, m_file, error)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool SettingsStore::set(std::string_view key, std::string_view value, std::string& error) {
    if (!is_valid_key(key) || !is_valid_value(value)) {
        error = "invalid settings key or value";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + m_file.parent_path().string() + ": " + ec.message();
        return false;
    }
    const StoreLock lock(m_file.parent_path());
    std::vector<std::pair<std::string, std::string>> all;
    // Giving up here matters: going on with an empty list would replace a file that could not be
    // read by one holding just the new entry.
    if (!read_entries(all, error)) return false;
    bool found = false;
    for (auto& [k, v] : all) {
        if (k == key) {
            v = value;
            found = true;
        }
    }
    if (!found) all.emplace_back(key, value);
    return write_entries(all, error);
}

bool SettingsStore::remove(std::string_view key, std::string& error) {
    if (!std::filesystem::exists(m_file)) return true;
    const StoreLock lock(m_file.parent_path());
    std::vector<std::pair<std::string, std::string>> all;
    if (!read_entries(all, error)) return false;
    const auto before = all.size();
    std::erase_if(all, [&](const auto& entry) { return entry.first == key; });
    // A key that was not there counts as removed, and the file is left untouched.
    if (all.size() == before) return true;
    return write_entries(all, error);
}

}  // namespace zvk::platform
