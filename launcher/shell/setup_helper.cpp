/*
 * Puts the helper program carried by the launcher on disk before anything needs to run it. The
 * bytes are hashed into a folder name, an equal and runnable file already there is kept, and
 * otherwise a staged copy is moved into place. No value returned means that start-up goes on; a
 * number is the exit code to end with.
 */
#include "launcher/shell/setup_helper.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/shell/launcher_state.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/shell/start_up.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/resources.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

namespace {

constexpr int extraction_failed = 1;

// The file already holds exactly these bytes, and can be run.
bool HoldsHelper(const fs::path& path, std::span<const std::byte> bytes) {
    std::vector<std::uint8_t> present;
    if (platform::read_regular_file(path, bytes.size(), present) != platform::ReadFileResult::read) return false;
    std::error_code ec;
    // The sizes are compared before the bytes, so that memcmp never reads past a shorter file.
    const fs::perms permissions = fs::status(path, ec).permissions();
    return !ec && (permissions & fs::perms::owner_exec) != fs::perms::none && present.size() == bytes.size() &&
           std::memcmp(present.data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

std::uint64_t SetupHelperKey(std::span<const std::byte> bytes) noexcept {
    std::uint64_t value = 0x14650FB0739D0383u;
    for (const std::byte b : bytes) {
        // The byte is mixed in before the multiplication, as FNV-1a requires; the product wraps at
        // 64 bits by design.
        value ^= static_cast<std::uint8_t>(b);
        value *= 0x100000001B3u;
    }
    return value;
}

std::optional<int> ExtractSetupHelper(LauncherState& state, std::optional<std::span<const std::byte>> resource) {
    // The helper path stays as the caller set it.
    if (!resource) return std::nullopt;
    if (resource->empty() || resource->size() > max_setup_helper_bytes) return extraction_failed;
    const fs::path folder =
        state.profile_folder / setup_helper_folder_name / std::to_string(SetupHelperKey(*resource));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        platform::show_message_box(message_caption, setup_helper_text::cannot_write, platform::MessageBoxIcon::error);
        return extraction_failed;
    }
    // Set before the check and the write, so it names the new place even when the write then
    // fails.
    state.setup_helper_path = folder / setup_helper_name;
    if (HoldsHelper(state.setup_helper_path, *resource)) return std::nullopt;

    // A staging file left by a write that was cut short is removed (a link itself, never what it
    // names), so that the new one is created afresh and never written through a link.
    const fs::path staging = folder / setup_helper_staging_name;
    fs::remove(staging, ec);
    std::string error;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(resource->data()), resource->size());
    // Mode 0755 sets the owner's run bit, which HoldsHelper asks for; without it the helper would
    // be written again at each start.
    if (platform::write_new_file_and_replace(staging, state.setup_helper_path, bytes, error, 0755) !=
        platform::WriteNewResult::done)
        return extraction_failed;
    return std::nullopt;
}

std::optional<int> ExtractSetupHelper(LauncherState& state) {
    return ExtractSetupHelper(state, platform::find_resource(setup_helper_resource));
}

}  // namespace zvk::launcher
