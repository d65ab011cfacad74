/*
 * Hands whole file contents to the platform's file calls and folds their outcomes into an empty
 * optional or false, so callers learn that a read or write failed but not why.
 */
#include "launcher/setup/profile_files.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zvk::launcher::setup {

std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string text;
    if (platform::read_regular_file(path, max_bytes, text) != platform::ReadFileResult::read) return std::nullopt;
    return text;
}

std::string FirstLine(std::string_view text) {
    // Without a line feed `find` gives npos and the whole text is the line; "a\r\nb" gives "a",
    // and empty text stays empty.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

bool WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temporary = path;
    // The process id keeps helpers running at the same time apart: process 812 stages "video.ini"
    // as "video.ini.setup-812.tmp" in the same folder.
    temporary += ".setup-" + std::to_string(platform::current_process_id()) + ".tmp";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string error;
    // Only `exists` leads to the removal and a second try; a second `exists` ends in false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const platform::WriteNewResult result = platform::write_new_file_and_replace(temporary, path, bytes, error);
        if (result != platform::WriteNewResult::exists) return result == platform::WriteNewResult::done;
        // Left by an earlier helper of the same process id that ended before its move.
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
    }
    return false;
}

bool WriteStatus(const std::filesystem::path& profile, std::string_view text) {
    return WriteTextFile(profile / exchange_file::status, std::string(text) + "\n");
}

}  // namespace zvk::launcher::setup
