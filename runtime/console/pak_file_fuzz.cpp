// Feeds arbitrary bytes to the controller pak file reader. Every file it accepts must write back
// to exactly the same bytes, and a refused file must leave the notes as they were.

#include "runtime/console/controller_pak_store.h"
#include "runtime/console/internal/crc32.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void check_file(std::span<const std::uint8_t> file) {
    using namespace zvk::console;
    const std::uint8_t* data = file.data();
    const std::size_t size = file.size();
    // Take the pak's bounds from the header when they are valid, so the note parser is reached.
    std::uint64_t capacity = 0x8000;
    std::uint64_t note_limit = 16;
    if (size >= 24) {
        std::uint64_t c = 0;
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) c |= static_cast<std::uint64_t>(data[12 + i]) << (8 * i);
        for (int i = 0; i < 4; ++i) n |= static_cast<std::uint64_t>(data[20 + i]) << (8 * i);
        if (c >= 1 && c <= max_pak_capacity) capacity = c;
        if (n >= 1 && n <= max_pak_note_limit) note_limit = n;
    }
    ControllerPakStore store(capacity, note_limit);
    if (store.put_note("kept", {1}) != SaveResult::done) std::abort();
    const std::vector<std::uint8_t> before = store.file_image();
    // The reader refuses files above this size before reading them.
    if (size > store.max_file_size()) return;
    const SaveResult result = store.parse_file(file);
    if (result == SaveResult::done) {
        const std::vector<std::uint8_t> written = store.file_image();
        if (written.size() != size || !std::equal(written.begin(), written.end(), data)) std::abort();
        if (store.bytes_used() > store.capacity() || store.notes().size() > store.note_limit()) std::abort();
    } else {
        if (result != SaveResult::pak_file_content && result != SaveResult::pak_file_format) std::abort();
        if (store.file_image() != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_file(std::span(data, size));
    // Random bytes rarely carry a matching CRC: check the same bytes with their CRC fixed, so the
    // header and note checks behind it are reached too.
    if (size >= 32) {
        std::vector<std::uint8_t> fixed(data, data + size);
        const std::uint32_t crc = zvk::console::crc32(std::span(fixed).first(size - 4));
        for (int i = 0; i < 4; ++i) fixed[size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        check_file(fixed);
    }
    return 0;
}
