#pragma once
// One controller pak: named notes within a byte capacity and a note limit, kept in its own
// checksummed "ZVKPAK01" file.

#include "runtime/console/save_result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zvk::console {

inline constexpr std::uint64_t max_pak_capacity = 0x1000000;
inline constexpr std::uint64_t max_pak_note_limit = 4096;

struct PakNote {
    std::string name;                 // 1-32 of [a-z][a-z0-9-]*
    std::vector<std::uint8_t> data;   // at least one byte
};

class ControllerPakStore {
public:
    /// Throws std::invalid_argument when the capacity or the note limit is out of bounds.
    ControllerPakStore(std::uint64_t capacity, std::uint64_t note_limit);

    SaveResult write_file(const std::filesystem::path& path) const;
    /// Replaces the notes only when the whole file is valid for this pak's capacity and limit.
    SaveResult read_file(const std::filesystem::path& path);

    /// The file image of the notes; `parse_file` of it gives them back.
    std::vector<std::uint8_t> file_image() const;
    /// Checks a whole file image (steps after its size passed) and, when valid, takes its notes.
    SaveResult parse_file(std::span<const std::uint8_t> file);

    /// Adds or replaces a note: 1 for a bad name or empty data, 2 beyond the capacity or limit.
    SaveResult put_note(std::string name, std::vector<std::uint8_t> data);

    std::uint64_t capacity() const { return m_capacity; }
    std::uint64_t note_limit() const { return m_note_limit; }
    std::uint64_t bytes_used() const { return m_bytes_used; }
    const std::vector<PakNote>& notes() const { return m_notes; }
    /// The largest file this pak accepts.
    std::uint64_t max_file_size() const;

private:
    std::uint64_t m_capacity;
    std::uint64_t m_note_limit;
    std::uint64_t m_bytes_used = 0;
    std::vector<PakNote> m_notes;  // ascending byte order of names
};

/// True for 1-32 characters, the first 'a'-'z', the rest 'a'-'z', '0'-'9' or '-'.
bool is_valid_pak_note_name(std::string_view name);

}  // namespace zvk::console
