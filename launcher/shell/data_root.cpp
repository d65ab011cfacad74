#include "launcher/shell/data_root.h"

#include <string>
#include <system_error>

#include "launcher/shell/storage_steps.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace zvk::launcher {

namespace fs = std::filesystem;
using namespace storage_steps;

namespace {

constexpr std::size_t max_location_bytes = 131'072;

// The file's bytes without the line breaks at its end. Read in pieces, so that a huge file costs
// no more memory than the longest line allowed: false when more than that is left.
bool ReadLocationLine(const fs::path& file, std::string& line) {
    std::string breaks;   // a run of line breaks, kept while a later byte may follow it
    bool too_long = false;
    const auto consume = [&](std::string_view piece) {
        for (const char byte : piece) {
            if (byte == '\n' || byte == '\r') {
                if (breaks.size() <= max_location_bytes) breaks.push_back(byte);
                continue;
            }
            if (line.size() + breaks.size() + 1 > max_location_bytes) {
                too_long = true;
                return false;
            }
            line += breaks;
            breaks.clear();
            line.push_back(byte);
        }
        return true;
    };
    // A file that cannot be read, or was replaced by something else since its type was read.
    if (platform::read_regular_file_pieces(file, consume) != platform::ReadFileResult::read)
        Refuse(storage_text::invalid_location_file);
    return !too_long;
}

}  // namespace

bool IsReparsePoint(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_symlink(status);
}

bool IsAbsoluteStoragePath(const fs::path& path) {
    const std::string& text = path.native();
    return !text.empty() && text.front() == '/';
}

fs::path PortableDataRoot(const fs::path& launcher_path) { return launcher_path.parent_path() / "userdata"; }

fs::path ProfileFolderOf(const fs::path& data_root) { return data_root / "profiles" / "default"; }

bool HasPortableMarker(const fs::path& launcher_path) {
    const fs::file_status status = Status(launcher_path.parent_path() / portable_marker_name, true, "status");
    if (status.type() == fs::file_type::not_found) return false;
    if (!fs::is_regular_file(status)) Refuse(storage_text::invalid_portable_marker);
    return true;
}

fs::path ReadDataRoot(const fs::path& launcher_path, const fs::path& default_data_root) {
    const fs::path folder = launcher_path.parent_path();
    const fs::path file = folder / storage_location_file_name;
    const fs::file_status status = Status(file, false, "status");
    if (status.type() == fs::file_type::not_found) {
        return HasPortableMarker(launcher_path) ? PortableDataRoot(launcher_path) : default_data_root;
    }
    if (!fs::is_regular_file(status)) Refuse(storage_text::invalid_location_file);
    std::string line;
    if (!ReadLocationLine(file, line) || line.empty() || line.find('\0') != std::string::npos ||
        !platform::is_valid_utf8(line))
        Refuse(storage_text::invalid_location);
    fs::path root(line);
    if (!IsAbsoluteStoragePath(root)) root = folder / root;
    return WeaklyCanonical(root);
}

void WriteStorageLocation(const fs::path& launcher_path, const fs::path& new_root) {
    const fs::path canonical = WeaklyCanonical(new_root);
    if (!IsAbsoluteStoragePath(canonical) || !fs::is_directory(Status(canonical, true, "status")) ||
        IsReparsePoint(new_root))
        Refuse(storage_text::choose_accessible_directory);
    const fs::path folder = launcher_path.parent_path();
    const fs::path file = folder / storage_location_file_name;
    if (IsReparsePoint(file)) Refuse(storage_text::linked_location_file);

    const fs::path relative = canonical.lexically_relative(WeaklyCanonical(folder));
    const fs::path stored = !relative.empty() && *relative.begin() != ".." ? relative : canonical;

    const fs::path staging =
        folder / (".storage-location-" + std::to_string(platform::current_process_id()) + ".tmp");
    if (Exists(staging)) Refuse(storage_text::configuration_busy);
    // The separator of this platform is already "/"; a backslash is part of a folder's name here.
    std::string error;
    switch (platform::create_file_synced(staging, stored.generic_string() + "\n", error)) {
    case platform::WriteNewResult::done: break;
    case platform::WriteNewResult::exists: Refuse(storage_text::configuration_busy);
    case platform::WriteNewResult::failed: Refuse(storage_text::cannot_save_location);
    }
    std::error_code moved;
    fs::rename(staging, file, moved);
    if (moved) {
        std::error_code ignored;
        if (!IsReparsePoint(staging) && fs::is_regular_file(fs::symlink_status(staging, ignored)))
            fs::remove(staging, ignored);
        Refuse(storage_text::cannot_update_location);
    }
    // The move is done; flushing the folder makes it survive a power cut, and its failure changes
    // nothing of what the file now holds.
    platform::sync_directory(folder, error);
}

}  // namespace zvk::launcher
