/*
 * Wraps the `std::filesystem` calls in their `error_code` forms and turns failures into a
 * `StorageError` through `Fail`, so callers handle one exception type. `Exists` builds on
 * `Status`, where a missing path is an answer and not an error.
 */
#include "launcher/shell/storage_steps.h"

#include <string>

#include "launcher/shell/data_root.h"

namespace zvk::launcher::storage_steps {

namespace fs = std::filesystem;

void Fail(std::string_view operation, const std::error_code& error, const fs::path& path) {
    throw StorageError(std::string(operation) + ": " + error.message() + " [" + path.string() + "]");
}

void Refuse(std::string_view text) { throw StorageError(std::string(text)); }

fs::file_status Status(const fs::path& path, bool follow, std::string_view operation) {
    std::error_code error;
    // With `follow` false the link itself is examined, so a link whose target is missing still has
    // a type.
    const fs::file_status status = follow ? fs::status(path, error) : fs::symlink_status(path, error);
    // The error of a path that does not exist comes with its type: no failure.
    if (error && status.type() != fs::file_type::not_found) Fail(operation, error, path);
    return status;
}

// Links are not followed, so a dangling link counts as existing.
bool Exists(const fs::path& path) { return fs::exists(Status(path, false, "exists")); }

fs::path WeaklyCanonical(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (error) Fail("weakly_canonical", error, path);
    return canonical;
}

void CreateDirectories(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    // Folders that are already there are no error.
    if (error) Fail("create_directories", error, path);
}

}  // namespace zvk::launcher::storage_steps
