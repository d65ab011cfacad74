#pragma once
// The file-system steps of the data-root and profile operations (private to this folder): a
// failure raises `StorageError` with the name of the failed operation and the system's reason.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zvk::launcher::storage_steps {

[[noreturn]] void Fail(std::string_view operation, const std::error_code& error, const std::filesystem::path& path);
/// Raises the refusal text itself.
[[noreturn]] void Refuse(std::string_view text);

/// The type of `path`, its last link followed or not; a path that does not exist is `not_found`,
/// any other failure raises `operation`.
std::filesystem::file_status Status(const std::filesystem::path& path, bool follow, std::string_view operation);
bool Exists(const std::filesystem::path& path);

std::filesystem::path WeaklyCanonical(const std::filesystem::path& path);
void CreateDirectories(const std::filesystem::path& path);

}  // namespace zvk::launcher::storage_steps
