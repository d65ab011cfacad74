#pragma once
// The steps of a read-only mapping of a whole file: open it, read its size, map it. Each step
// that fails gives its error number (the system's last error) and leaves nothing open.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zvk::platform {

/// Opens for reading, shared with other readers. -1 on failure.
int open_read_only(const std::filesystem::path& path, unsigned long& error) noexcept;
bool file_size(int file, std::int64_t& size, unsigned long& error) noexcept;
/// The whole file's `size` bytes, read-only; null on failure (an empty file cannot be mapped).
const std::uint8_t* map_read_only(int file, std::int64_t size, unsigned long& error) noexcept;
void unmap_read_only(const std::uint8_t* view, std::int64_t size) noexcept;
void close_file(int file) noexcept;

}  // namespace zvk::platform
