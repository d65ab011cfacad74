#pragma once
// The cartridge's 128 KiB flash chip: its image and the one program or erase operation pending on
// it. The save file is the raw image, byte k = flash byte k.

#include "runtime/console/save_result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace zvk::console {

inline constexpr std::uint32_t flash_page_size = 128;
inline constexpr std::uint32_t flash_page_count = 1024;

enum class FlashCommand : std::uint32_t { none = 0, program_page = 1, erase_page = 2, erase_sector = 3, erase_chip = 4 };

struct FlashPendingState {
    std::uint32_t pending_command = 0;
    bool pending = false;
    bool page_buffer_loaded = false;
};

struct FlashReadResult {
    SaveResult status = SaveResult::done;
    std::vector<std::uint8_t> bytes;
};

class FlashStore {
public:
    FlashStore();

    SaveResult request_chip_erase();
    /// Erases the 128-page sector that holds `page`.
    SaveResult request_sector_erase(std::uint32_t page);
    /// Mode 1 replaces the page's bytes with the page buffer, mode 0 ANDs the buffer into them.
    SaveResult request_page_program(std::uint32_t page, std::uint32_t mode);
    SaveResult load_page_buffer(std::span<const std::uint8_t> bytes);

    /// A copy of the image with the pending operation applied.
    std::vector<std::uint8_t> preview_pending() const;
    SaveResult commit_pending();
    /// Applies the pending operation, then writes the image to `path`.
    SaveResult commit_and_save(const std::filesystem::path& path);
    SaveResult save(const std::filesystem::path& path) const;
    /// Replaces the image only when `path` holds exactly one complete flash image.
    SaveResult load(const std::filesystem::path& path);

    FlashReadResult read_array(std::uint64_t offset, std::uint64_t length) const;
    FlashPendingState pending_state() const;
    std::span<const std::uint8_t> image() const { return m_image; }

private:
    std::vector<std::uint8_t> m_image;
    std::array<std::uint8_t, flash_page_size> m_page_buffer{};
    bool m_page_buffer_loaded = false;
    FlashCommand m_pending_command = FlashCommand::none;
    std::uint32_t m_page_index = 0;
    std::uint32_t m_program_mode = 0;
};

}  // namespace zvk::console
