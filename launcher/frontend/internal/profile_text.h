// The small text files of a profile folder the front end reads whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace zvk::launcher {

/// The whole file when it can be read and holds at most `limit` bytes; nothing otherwise.
inline std::optional<std::string> ReadProfileText(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    // A file that grew since its size was taken is no longer the file that was measured.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return text;
}

}  // namespace zvk::launcher
