#pragma once
// The current user's settings: a small key/value store that stands in for the per-user system
// registry. One text file of "key=value" lines under $XDG_CONFIG_HOME/zvk (or ~/.config/zvk),
// replaced whole on every change so that a crash never leaves half a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvk::platform {

class SettingsStore {
public:
    /// The store in `folder` (created on the first change).
    explicit SettingsStore(std::filesystem::path folder);
    /// The current user's store; nothing when neither XDG_CONFIG_HOME nor HOME is set.
    static std::optional<SettingsStore> for_current_user();

    /// A key is 1 to 1,024 bytes without '=', LF, CR or NUL; a value has no LF, CR or NUL.
    static bool is_valid_key(std::string_view key) noexcept;
    static bool is_valid_value(std::string_view value) noexcept;

    /// The file is read whole, never waited on: a FIFO, a device or a file past this size is
    /// refused (and never replaced, so that nothing of it is lost).
    static constexpr std::uint64_t max_file_bytes = 1 << 20;

    std::optional<std::string> get(std::string_view key) const;
    /// Every entry in the file's order; none when the file is missing or refused.
    std::vector<std::pair<std::string, std::string>> entries() const;
    /// False with `error` naming the file when it is refused.
    bool read_entries(std::vector<std::pair<std::string, std::string>>& out, std::string& error) const;
    bool set(std::string_view key, std::string_view value, std::string& error);
    /// True also when the key was absent.
    bool remove(std::string_view key, std::string& error);

    const std::filesystem::path& file() const noexcept { return m_file; }

private:
    bool write_entries(const std::vector<std::pair<std::string, std::string>>& entries, std::string& error);
    std::filesystem::path m_file;
};

}  // namespace zvk::platform
