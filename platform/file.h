#pragma once
// Durable file primitives: a file that must survive a crash is written to a temporary sibling,
// flushed to disk, then moved over its target, and the folder is flushed so that the rename
// itself survives. Naming of the temporary sibling belongs to each caller.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace zvk::platform
