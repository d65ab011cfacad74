/*
 * Turns a sorted list of notes in memory into a little-endian file image closed by a CRC-32, and
 * back again. Writing builds the whole image first and hands it to the atomic writer. Reading
 * checks the path, the file type and the size, then passes the bytes to parse_file, which collects
 * notes in a local vector and takes them over only at the end, so a refused file changes nothing.
 * parse_file and put_note both keep names strictly ascending and the byte total equal to the sum
 * of the data sizes.
 */
#include "runtime/console/controller_pak_store.h"

#include "platform/file.h"
#include "runtime/console/atomic_file_writer.h"
#include "runtime/console/internal/crc32.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

namespace zvk::console {
namespace {

constexpr std::array<std::uint8_t, 8> pak_magic = {'Z', 'V', 'K', 'P', 'A', 'K', '0', '1'};
constexpr std::uint32_t pak_version = 1;
// 8 magic, 4 version, 8 capacity, 4 note limit and 4 note count bytes, so parse_file finds the
// last four fields at offsets 8, 12, 20 and 24.
constexpr std::size_t header_size = 28;
constexpr std::size_t crc_size = 4;
// One byte of name length and eight of data length; the name and then the data follow.
constexpr std::size_t note_header_size = 9;
constexpr std::size_t max_note_name = 32;

constexpr const char* capacity_error = "Controller Pak capacity is outside the supported bound";
constexpr const char* note_limit_error = "Controller Pak note count is outside the supported bound";

// Low byte first: 0x8000 in 4 bytes becomes 00 80 00 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The range is not checked here, so callers must know that at + bytes lies within the input.
std::uint64_t get_le(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
    return value;
}

// Compares as unsigned bytes, so the order in a file does not depend on whether char is signed. A
// prefix sorts first: "a" comes before "a-1".
bool name_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

bool is_valid_pak_note_name(std::string_view name) {
    if (name.empty() || name.size() > max_note_name || name[0] < 'a' || name[0] > 'z') return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

ControllerPakStore::ControllerPakStore(std::uint64_t capacity, std::uint64_t note_limit)
    : m_capacity(capacity), m_note_limit(note_limit) {
    if (capacity < 1 || capacity > max_pak_capacity) throw std::invalid_argument(capacity_error);
    if (note_limit < 1 || note_limit > max_pak_note_limit) throw std::invalid_argument(note_limit_error);
}

std::uint64_t ControllerPakStore::max_file_size() const {
    // Every note with the longest name plus a full capacity of data. For 0x8000 bytes and 16 notes
    // that is 16 * 41 + 32768 + 32 = 33456.
    return m_note_limit * (note_header_size + max_note_name) + m_capacity + header_size + crc_size;
}

std::vector<std::uint8_t> ControllerPakStore::file_image() const {
    // Starting from the magic (rather than inserting it into an empty reserved vector) keeps
    // GCC 12's -O2 overflow analysis from a false alarm.
    std::vector<std::uint8_t> out(pak_magic.begin(), pak_magic.end());
    out.reserve(m_bytes_used + (note_header_size + max_note_name) * m_notes.size() + header_size + crc_size);
    put_le(out, pak_version, 4);
    put_le(out, m_capacity, 8);
    put_le(out, m_note_limit, 4);
    put_le(out, m_notes.size(), 4);
    for (const PakNote& note : m_notes) {
        put_le(out, note.name.size(), 1);
        put_le(out, note.data.size(), 8);
        out.insert(out.end(), note.name.begin(), note.name.end());
        out.insert(out.end(), note.data.begin(), note.data.end());
    }
    // The checksum is computed before put_le appends to the vector, so it covers everything except
    // itself.
    put_le(out, crc32(out), 4);
    return out;
}

SaveResult ControllerPakStore::write_file(const std::filesystem::path& path) const {
    return write_file_atomically(AtomicWriteForm::controller_pak, path, file_image());
}

SaveResult ControllerPakStore::read_file(const std::filesystem::path& path) {
    // A path that ends in a separator has no file name and is refused before the file system is
    // asked.
    if (!path.has_filename()) return SaveResult::bad_argument;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return SaveResult::pak_file_failure;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return SaveResult::pak_file_failure;
    // Bounding the size before the read keeps an oversized file from being loaded into memory.
    if (size < header_size + crc_size || size > max_file_size()) return SaveResult::pak_file_content;

    // Opened without blocking: what was swapped in since the status was read is refused, and a file
    // that grew since its size was read is caught.
    std::vector<std::uint8_t> file;
    if (platform::read_regular_file(path, size, file) != platform::ReadFileResult::read || file.size() != size)
        return SaveResult::pak_file_failure;
    return parse_file(file);
}

SaveResult ControllerPakStore::parse_file(std::span<const std::uint8_t> file) {
    if (file.size() < header_size + crc_size) return SaveResult::pak_file_content;
    const std::size_t crc_at = file.size() - crc_size;
    // The CRC comes before the magic and version, so damage reports pak_file_content and
    // pak_file_format is left for intact files of another kind.
    if (get_le(file, crc_at, 4) != crc32(file.first(crc_at))) return SaveResult::pak_file_content;
    if (!std::equal(pak_magic.begin(), pak_magic.end(), file.begin()) || get_le(file, 8, 4) != pak_version) {
        return SaveResult::pak_file_format;
    }
    // The header's counts lie before the CRC in every file of at least 32 bytes.
    if (get_le(file, 12, 8) != m_capacity || get_le(file, 20, 4) != m_note_limit) return SaveResult::pak_file_format;
    const std::uint64_t note_count = get_le(file, 24, 4);
    if (note_count > m_note_limit) return SaveResult::pak_file_content;

    std::vector<PakNote> notes;
    notes.reserve(static_cast<std::size_t>(note_count));
    std::uint64_t used = 0;
    std::size_t at = header_size;
    for (std::uint64_t n = 0; n < note_count; ++n) {
        // The subtraction cannot wrap: each advance of the position is checked first, so it never
        // passes crc_at.
        if (crc_at - at < note_header_size) return SaveResult::pak_file_content;
        const std::size_t name_length = file[at];
        const std::uint64_t data_length = get_le(file, at + 1, 8);
        at += note_header_size;
        if (name_length < 1 || name_length > max_note_name) return SaveResult::pak_file_content;
        // Comparing with the space left, rather than adding to the total, keeps a huge 64-bit
        // length from wrapping past the check.
        if (data_length == 0 || data_length > m_capacity - used) return SaveResult::pak_file_content;
        if (crc_at - at < name_length) return SaveResult::pak_file_content;
        const std::string_view name(reinterpret_cast<const char*>(file.data() + at), name_length);
        at += name_length;
        if (crc_at - at < data_length) return SaveResult::pak_file_content;
        if (!is_valid_pak_note_name(name)) return SaveResult::pak_file_content;
        // Strictly less, so a repeated name is refused along with a wrong order.
        if (!notes.empty() && !name_less(notes.back().name, name)) return SaveResult::pak_file_content;
        const auto data = file.subspan(at, static_cast<std::size_t>(data_length));
        at += static_cast<std::size_t>(data_length);
        used += data_length;
        notes.push_back({std::string(name), std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    // Bytes left between the last note and the CRC mean the count and the content disagree.
    if (at != crc_at) return SaveResult::pak_file_content;
    m_notes = std::move(notes);
    m_bytes_used = used;
    return SaveResult::done;
}

SaveResult ControllerPakStore::put_note(std::string name, std::vector<std::uint8_t> data) {
    if (!is_valid_pak_note_name(name) || data.empty()) return SaveResult::bad_argument;
    const auto it = std::lower_bound(m_notes.begin(), m_notes.end(), name,
                                     [](const PakNote& note, const std::string& key) { return name_less(note.name, key); });
    const bool replaces = it != m_notes.end() && it->name == name;
    // A replaced note gives its bytes back first. With capacity 10, "a" of 1 byte and "b" of 3, a
    // new "b" may have 9 bytes, because the others use 4 - 3 = 1.
    const std::uint64_t others = m_bytes_used - (replaces ? it->data.size() : 0);
    if (data.size() > m_capacity - others) return SaveResult::out_of_range;
    // Replacing stays possible when the pak already holds its full number of notes.
    if (!replaces && m_notes.size() >= m_note_limit) return SaveResult::out_of_range;
    // Must run before the data is moved from, while its size is still the real one.
    m_bytes_used = others + data.size();
    if (replaces) {
        it->data = std::move(data);
    } else {
        m_notes.insert(it, PakNote{std::move(name), std::move(data)});
    }
    return SaveResult::done;
}

}  // namespace zvk::console
