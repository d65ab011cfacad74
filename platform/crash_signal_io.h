#pragma once
// File output that is safe inside a fatal-signal handler: plain descriptors, no allocation, no
// locks, no buffering. Also used where one write per line must reach the file untouched.

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

/// A raw file descriptor; -1 when not open.
struct SignalSafeFile {
    int fd = -1;
    bool is_open() const noexcept { return fd >= 0; }
};

/// Opens `path` for appending (created when absent, shared with other writers).
SignalSafeFile open_for_append(const char* path) noexcept;
/// Creates or truncates `path` for writing.
SignalSafeFile create_for_write(const char* path) noexcept;
/// The size of the open file; false when it cannot be read.
bool file_size(SignalSafeFile file, std::uint64_t& size) noexcept;
/// Writes all bytes (retrying short writes); false on the first failure.
bool write_all(SignalSafeFile file, const void* bytes, std::size_t length) noexcept;
/// One write call of all bytes; false when it failed or wrote fewer.
bool write_once(SignalSafeFile file, const void* bytes, std::size_t length) noexcept;
/// Flushes the file's data to disk.
bool sync_file(SignalSafeFile file) noexcept;
void close_file(SignalSafeFile& file) noexcept;

}  // namespace zvk::platform
