/*
 * Copies a profile in two stages, first filling a new staging folder and then putting it in place.
 * CopyProfile settles its checks on source and destination before it touches the disk, filters the
 * top-level files by name, and hands the map settings to CopySettingsTree. If there is no
 * destination, one rename turns the staging folder into it; otherwise MergeProfileInto moves in
 * what is absent there and RemoveStaging clears the rest. Links are refused rather than followed,
 * and the error text tells which kind was met.
 */
#include "launcher/shell/profile_copy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/shell/data_root.h"
#include "launcher/shell/storage_steps.h"
#include "platform/process.h"

namespace zvk::launcher {

namespace fs = std::filesystem;
using namespace storage_steps;

namespace {

constexpr std::array<std::string_view, 3> profile_extensions{".flash", ".pak", ".ini"};
constexpr std::array<std::string_view, 5> profile_file_names{"launcher.json", "controllers.json", "audio.json",
                                                             "frontend-window.txt", "frontend-mods.txt"};

// Exact and case-sensitive; the extension runs from the name's last "." on, so ".ini" alone has none.
bool IsProfileFile(const fs::path& name) {
    const auto is = [](const auto& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    // "launcher.json" has the extension ".json", which is not in the first list, so it passes by
    // its full name and other .json files stay behind.
    return is(profile_extensions, name.extension().string()) || is(profile_file_names, name.string());
}

// Every entry is read before any is acted on: the folder changes under a merge.
std::vector<fs::path> Entries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error) Fail("directory_iterator::directory_iterator", error, folder);
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; entry != end;) {
        entries.push_back(entry->path());
        // A failed increment turns the iterator into the end iterator, so the error has to be
        // looked at before the loop condition; otherwise a partial list would pass for a complete
        // one.
        entry.increment(error);
        if (error) Fail("directory_iterator::operator++", error, folder);
    }
    return entries;
}

// With `follow` a link reports the type of what it points to; CopyProfile uses that so a linked
// profile file reaches the link check and is refused instead of being skipped.
fs::file_type EntryType(const fs::path& entry, bool follow) {
    return Status(entry, follow, "directory_entry::status").type();
}

// Never over an existing file.
void CopyFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) Fail("copy_file", error, to);
}

void Rename(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A rename replaces an existing file without an error, so callers check that the target is
    // absent first.
    fs::rename(from, to, error);
    if (error) Fail("rename", error, from);
}

// Milliseconds of the steady clock, not a time of day; the number serves just to make the staging
// name differ from one copy to the next.
std::uint64_t TickCount() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Removes the staging folder only where it is certainly the one this copy made.
void RemoveStaging(const fs::path& staging, const fs::path& destination, const std::string& prefix) {
    std::error_code error;
    if (IsReparsePoint(staging) || !staging.filename().string().starts_with(prefix)) return;
    // Both parents are resolved before they are compared, so two spellings of one folder match. An
    // error here leaves the staging folder standing.
    const fs::path parent = fs::weakly_canonical(staging.parent_path(), error);
    if (error) return;
    const fs::path destination_parent = fs::weakly_canonical(destination.parent_path(), error);
    if (error || parent != destination_parent) return;
    // The error is dropped on purpose of the result: by now the merge is done, and a leftover
    // folder does not make the copy fail.
    fs::remove_all(staging, error);
}

}  // namespace

void CopyProfile(const fs::path& source, const fs::path& destination) {
    CopyProfile(source, destination, TickCount());
}

void CopyProfile(const fs::path& source, const fs::path& destination, std::uint64_t tick) {
    if (source == destination || !fs::is_directory(Status(source, true, "status"))) return;
    if (IsReparsePoint(source) || IsReparsePoint(destination)) Refuse(profile_text::linked_profiles);
    // Read before the staging folder is made, so a refused destination leaves nothing behind.
    const fs::file_status destination_status = Status(destination, true, "exists");
    if (fs::exists(destination_status) && !fs::is_directory(destination_status))
        Refuse(profile_text::destination_not_directory);

    // Process 812 with tick 7 gives ".profile-copy-812-7"; RemoveStaging later tests for the part
    // before the tick.
    const std::string prefix = ".profile-copy-" + std::to_string(platform::current_process_id()) + "-";
    const fs::path staging = destination.parent_path() / (prefix + std::to_string(tick));
    std::error_code error;
    // Also creates missing parents of the destination, which the final rename needs. The result is
    // false when the folder already existed, and its contents must not mix with this copy.
    const bool created = fs::create_directories(staging, error);
    if (error) Fail("create_directories", error, staging);
    if (!created) Refuse(profile_text::cannot_create_copy);

    for (const fs::path& entry : Entries(source)) {
        // The name is tested first, so links with other names are passed over silently; a folder
        // called "folder.ini" fails the type test.
        if (!IsProfileFile(entry.filename()) || EntryType(entry, true) != fs::file_type::regular) continue;
        if (IsReparsePoint(entry)) Refuse(profile_text::linked_profile_file);
        CopyFile(entry, staging / entry.filename());
    }
    // The status follows links, so a linked map-settings folder gets into CopySettingsTree and is
    // refused there.
    if (fs::is_directory(Status(source / "map-settings", true, "status")))
        CopySettingsTree(source / "map-settings", staging / "map-settings");
    const fs::path roms = source / "roms";
    const fs::path image = roms / "zvk-us.z64";
    if (fs::is_regular_file(Status(image, true, "status"))) {
        if (IsReparsePoint(roms) || IsReparsePoint(image)) Refuse(profile_text::linked_rom);
        fs::create_directory(staging / "roms", error);
        if (error) Fail("create_directory", error, staging / "roms");
        CopyFile(image, staging / "roms" / image.filename());
    }

    // Looked up again rather than taken from the earlier status, so a destination that appeared
    // during the copying is merged into.
    if (Exists(destination)) {
        MergeProfileInto(staging, destination);
        RemoveStaging(staging, destination, prefix);
    } else {
        Rename(staging, destination);
    }
}

void CopySettingsTree(const fs::path& source, const fs::path& destination) {
    if (IsReparsePoint(source)) Refuse(profile_text::linked_settings_directory);
    CreateDirectories(destination);
    for (const fs::path& entry : Entries(source)) {
        // Comes before the type switch, so a linked subfolder is refused here with the file text,
        // and the check at the top of the function answers for the root folder.
        if (IsReparsePoint(entry)) Refuse(profile_text::linked_settings_file);
        switch (EntryType(entry, false)) {
        case fs::file_type::directory: CopySettingsTree(entry, destination / entry.filename()); break;
        case fs::file_type::regular: CopyFile(entry, destination / entry.filename()); break;
        // Pipes, sockets and other special entries are left out without an error.
        default: break;
        }
    }
}

void MergeProfileInto(const fs::path& staging, const fs::path& destination) {
    if (IsReparsePoint(destination)) Refuse(profile_text::linked_destination);
    CreateDirectories(destination);
    for (const fs::path& entry : Entries(staging)) {
        const fs::path target = destination / entry.filename();
        if (IsReparsePoint(target)) Refuse(profile_text::linked_destination_file);
        if (EntryType(entry, false) == fs::file_type::directory) {
            // Folders are merged, not moved whole, so their emptied shells stay in staging beside
            // the files that were not taken.
            MergeProfileInto(entry, target);
        } else if (!Exists(target)) {
            Rename(entry, target);
        }
    }
}

}  // namespace zvk::launcher
