/*
 * Holds the flash image in memory and changes it in two steps: a request records one pending
 * operation, and a commit applies it. While one is pending, further requests, buffer loads, save
 * and load answer busy, whereas read_array still returns the old contents. Page programs take
 * their data from the page buffer, which has to be loaded beforehand. Files are read and written
 * as whole images of a fixed size.
 */
#include "runtime/console/flash_store.h"

#include "platform/file.h"
#include "runtime/console/atomic_file_writer.h"

#include <algorithm>
#include <system_error>

namespace zvk::console {
namespace {

constexpr std::uint32_t sector_pages = 128;

}  // namespace

FlashStore::FlashStore() : m_image(flash_image_size, 0xFF) {}

SaveResult FlashStore::request_chip_erase() {
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    m_pending_command = FlashCommand::erase_chip;
    m_page_index = 0;
    return SaveResult::done;
}

SaveResult FlashStore::request_sector_erase(std::uint32_t page) {
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    if (page >= flash_page_count) return SaveResult::out_of_range;
    m_pending_command = FlashCommand::erase_sector;
    // Rounds down to the first page of the sector: 200 - 200 % 128 is 128, so the erase covers
    // pages 128 to 255.
    m_page_index = page - page % sector_pages;
    return SaveResult::done;
}

SaveResult FlashStore::request_page_program(std::uint32_t page, std::uint32_t mode) {
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    if (page >= flash_page_count) return SaveResult::out_of_range;
    // A commit does not clear this flag, so one load can serve several programs; a successful load
    // of a file does clear it.
    if (!m_page_buffer_loaded) return SaveResult::page_buffer_not_loaded;
    if (mode >= 2) return SaveResult::bad_argument;
    m_pending_command = FlashCommand::program_page;
    m_page_index = page;
    m_program_mode = mode;
    return SaveResult::done;
}

SaveResult FlashStore::load_page_buffer(std::span<const std::uint8_t> bytes) {
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    if (bytes.size() != flash_page_size) return SaveResult::bad_argument;
    std::copy(bytes.begin(), bytes.end(), m_page_buffer.begin());
    m_page_buffer_loaded = true;
    return SaveResult::done;
}

// Works on a full copy, so the stored image stays as it was until commit_pending replaces it with
// this result.
std::vector<std::uint8_t> FlashStore::preview_pending() const {
    std::vector<std::uint8_t> image = m_image;
    const std::size_t base = static_cast<std::size_t>(m_page_index) * flash_page_size;
    switch (m_pending_command) {
    case FlashCommand::none:
        break;
    case FlashCommand::program_page:
        for (std::size_t i = 0; i < flash_page_size; ++i) {
            // Mode 1 overwrites the page. Mode 0 can only clear bits: 0x0F in the image and 0xF0
            // in the buffer give 0x00.
            image[base + i] = m_program_mode == 1 ? m_page_buffer[i] : static_cast<std::uint8_t>(image[base + i] & m_page_buffer[i]);
        }
        break;
    case FlashCommand::erase_page:
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(base), flash_page_size, 0xFF);
        break;
    case FlashCommand::erase_sector:
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(base), sector_pages * flash_page_size, 0xFF);
        break;
    case FlashCommand::erase_chip:
        std::fill(image.begin(), image.end(), 0xFF);
        break;
    }
    return image;
}

SaveResult FlashStore::commit_pending() {
    // Committing with nothing pending is an error, not a no-op, so a caller cannot count a
    // completion that did not happen.
    if (m_pending_command == FlashCommand::none) return SaveResult::bad_argument;
    m_image = preview_pending();
    m_pending_command = FlashCommand::none;
    return SaveResult::done;
}

SaveResult FlashStore::commit_and_save(const std::filesystem::path& path) {
    if (m_pending_command == FlashCommand::none || !path.has_filename()) return SaveResult::bad_argument;
    // The commit comes before the write and is not undone if the write fails. The new image stays
    // in memory with nothing pending, so save can be called to try again.
    commit_pending();
    if (m_image.size() != flash_image_size) return SaveResult::bad_argument;
    return write_file_atomically(AtomicWriteForm::flash, path, m_image);
}

SaveResult FlashStore::save(const std::filesystem::path& path) const {
    // Refuses rather than writing an image that lacks the pending change.
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    if (m_image.size() != flash_image_size) return SaveResult::bad_argument;
    return write_file_atomically(AtomicWriteForm::flash, path, m_image);
}

SaveResult FlashStore::load(const std::filesystem::path& path) {
    if (m_pending_command != FlashCommand::none) return SaveResult::busy;
    if (path.empty() || !path.has_filename()) return SaveResult::bad_argument;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return SaveResult::flash_file_failure;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return SaveResult::flash_file_failure;
    // Only an exact size is accepted; a shorter file is not padded and a longer one is not cut.
    if (size != flash_image_size) return SaveResult::flash_file_size;

    // Opened without blocking: what was swapped in since the status was read is refused, and a file
    // that grew since its size was read is caught.
    std::vector<std::uint8_t> image;
    // Reads into a local vector, so a failure here leaves the current image and page buffer
    // unchanged.
    if (platform::read_regular_file(path, flash_image_size, image) != platform::ReadFileResult::read ||
        image.size() != flash_image_size)
        return SaveResult::flash_file_failure;

    m_image = std::move(image);
    // A program after loading a file needs a new load_page_buffer first.
    m_page_buffer_loaded = false;
    m_pending_command = FlashCommand::none;
    m_page_index = 0;
    return SaveResult::done;
}

FlashReadResult FlashStore::read_array(std::uint64_t offset, std::uint64_t length) const {
    // Comparing the length with what is left after the offset avoids a sum that could wrap. An
    // offset equal to the image size passes only with length 0 and gives an empty result.
    if (offset > m_image.size() || length > m_image.size() - offset) return {SaveResult::out_of_range, {}};
    const auto first = m_image.begin() + static_cast<std::ptrdiff_t>(offset);
    // Returns a copy, so the bytes stay valid when a later commit replaces the image.
    return {SaveResult::done, std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length))};
}

FlashPendingState FlashStore::pending_state() const {
    return {static_cast<std::uint32_t>(m_pending_command), m_pending_command != FlashCommand::none, m_page_buffer_loaded};
}

}  // namespace zvk::console
