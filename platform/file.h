#pragma once
// Durable file primitives: a file that must survive a crash is written to a temporary sibling,
// flushed to disk, then moved over its target, and the folder is flushed so that the rename
// itself survives. Naming of the temporary sibling belongs to each caller.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {

/// A C stream that is closed when its owner goes.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

/// Creates or truncates `path`, writes all of `bytes` and flushes them to disk.
bool write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);
bool write_file_synced(const std::filesystem::path& path, std::string_view text, std::string& error);

/// Moves `temporary` over `target` in one step (never a moment without a complete `target`) and
/// flushes the containing folder.
bool replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string& error);

/// Flushes a folder's entries to disk.
bool sync_directory(const std::filesystem::path& folder, std::string& error);

enum class WriteNewResult { done, exists, failed };

/// Creates `path` new (never over an existing file, nor through a link), writes all of `bytes` and
/// flushes them to disk. On failure what was created is deleted.
WriteNewResult create_file_synced(const std::filesystem::path& path, std::string_view bytes, std::string& error);

/// Creates `temporary` new (never an existing file), writes all of `bytes`, flushes them and moves
/// it over `target`. The temporary is held under an exclusive lock from its creation to the
/// move, so that `remove_stale_temporaries` can tell a live write from one a crash cut short.
/// On failure the temporary is deleted. `permissions` are the new file's (less the process's mask).
WriteNewResult write_new_file_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                          std::span<const std::uint8_t> bytes, std::string& error,
                                          std::uint32_t permissions = 0644);

/// Deletes the files beside `target` named its file name, `infix` and a decimal number that no
/// process holds locked: the temporaries of writes that ended before their move.
void remove_stale_temporaries(const std::filesystem::path& target, std::string_view infix) noexcept;

enum class ReadFileResult { read, missing, not_regular, too_large, failed };

/// Reads a whole regular file of at most `max_bytes`. Opening never blocks (a FIFO without a
/// writer, a device): anything that is not a regular file is `not_regular` and is not read.
ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& out);
ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                 std::vector<std::uint8_t>& out);

/// Reads a regular file from its start and hands it to `consume` in pieces, until the file ends
/// or `consume` returns false (then `read` as well). Opening never blocks (as above).
ReadFileResult read_regular_file_pieces(const std::filesystem::path& path,
                                        const std::function<bool(std::string_view piece)>& consume);

/// Fills all of `buffer` from the start of a regular file that holds at least that many bytes,
/// without blocking on anything else (as above); a shorter file is `failed`.
ReadFileResult read_regular_file_start(const std::filesystem::path& path, std::span<std::uint8_t> buffer);

/// Opens `path` for binary output, created or truncated, without ever blocking: a path that names
/// anything but a regular file (a FIFO, a device) is left untouched and gives null, as does one
/// that cannot be opened.
UniqueFile open_regular_file_for_output(const std::filesystem::path& path) noexcept;

/// The path that `path` names once every symbolic link of its last element is followed (the
/// path itself when it is no link); empty when the links loop or cannot be read. The target need
/// not exist.
std::filesystem::path resolve_symbolic_links(const std::filesystem::path& path);

}  // namespace zvk::platform
