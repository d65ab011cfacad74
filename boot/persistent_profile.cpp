/*
 * Reads, writes and resolves the text profile that remembers three file paths. The resolver loads
 * an existing profile, lets command-line texts replace its values, fills missing save paths from
 * the profile's folder and checks the result; only then does it write the file back and set the
 * environment variables. Reader and writer apply the same path check to the values. A false result
 * can leave the output structure partly filled, so it is usable only after true.
 */
#include "boot/persistent_profile.h"

#include <atomic>
#include <cstdint>
#include <system_error>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace zvk::boot {
namespace {

// The key's index selects both the field and its seen flag, so the two arrays must keep the same
// order. An unknown key, or a known one in another letter case, matches nothing and is refused.
bool assign_key(PersistentProfile& out, std::string_view key, std::string_view value, bool seen[3]) {
    static constexpr std::string_view keys[] = {"rom", "flash", "controller_pak"};
    std::string* fields[] = {&out.rom, &out.flash, &out.controller_pak};
    for (int i = 0; i < 3; ++i) {
        if (key != keys[i]) continue;
        // A repeated key is refused before its field is touched, so the first value stays.
        if (seen[i]) return false;
        seen[i] = true;
        *fields[i] = std::string(value);
        return true;
    }
    return false;
}

// Used both to name temporaries and to find stale ones, so the two places must agree on it.
constexpr std::string_view temporary_infix = ".tmp-";

// The largest file that can be a profile: the header line and the three key lines, each value a
// path text at its longest and each line ended by CR LF.
constexpr std::uint64_t max_profile_bytes = profile_header.size() + 1 + (4 + platform::max_path_text + 2) +
                                            (6 + platform::max_path_text + 2) + (15 + platform::max_path_text + 2);

std::filesystem::path unique_temporary_sibling(const std::filesystem::path& target) {
    // Atomic, so threads of one process draw different numbers, while the process id in the upper
    // 32 bits separates processes. Process 5 starts at 5 * 2^32, which names p.txt.tmp-21474836480
    // for p.txt.
    static std::atomic<std::uint32_t> counter{0};
    const std::uint64_t number =
        (static_cast<std::uint64_t>(platform::current_process_id()) << 32) | counter.fetch_add(1);
    return target.string() + std::string(temporary_infix) + std::to_string(number);
}

}  // namespace

bool read_persistent_profile(std::string_view path, PersistentProfile& out) {
    if (!platform::is_valid_path_text(path)) return false;
    // Never blocks on a FIFO or device and never reads more than a profile can hold.
    std::string content;
    if (platform::read_regular_file(platform::to_file_path(path), max_profile_bytes, content) !=
        platform::ReadFileResult::read)
        return false;
    std::size_t newline = content.find('\n');
    // The header is compared with no CR removed, so it must end in a bare LF.
    if (newline == std::string::npos || std::string_view(content).substr(0, newline) != profile_header) return false;
    bool seen[3] = {false, false, false};
    std::size_t position = newline + 1;
    while (position < content.size()) {
        newline = content.find('\n', position);
        const std::size_t end = newline == std::string::npos ? content.size() : newline;
        std::string_view line = std::string_view(content).substr(position, end - position);
        // After a closing LF the position equals the size and the loop ends. A second LF would be
        // read as an empty line and refused.
        position = newline == std::string::npos ? content.size() : newline + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the first equals sign splits the line, so rom=/x/a=b.z64 gives the value
        // /x/a=b.z64.
        const std::size_t eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos) return false;
        const std::string_view value = line.substr(eq + 1);
        if (!platform::is_valid_path_text(value)) return false;
        if (!assign_key(out, line.substr(0, eq), value, seen)) return false;
    }
    return seen[0] && seen[1] && seen[2];
}

bool write_persistent_profile(std::string_view path, const PersistentProfile& profile) {
    // A line feed inside a value would start a key line of its own, so every value is checked
    // before the text is built.
    if (!platform::is_valid_path_text(path) || !platform::is_valid_path_text(profile.rom) ||
        !platform::is_valid_path_text(profile.flash) || !platform::is_valid_path_text(profile.controller_pak))
        return false;
    // A profile that is a symbolic link is followed once: the write replaces the link's target.
    const std::filesystem::path target = platform::resolve_symbolic_links(platform::to_file_path(path));
    if (target.empty() || !target.has_filename()) return false;
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return false;
    }
    const std::string text = std::string(profile_header) + "\nrom=" + profile.rom + "\nflash=" + profile.flash +
                             "\ncontroller_pak=" + profile.controller_pak + "\n";
    platform::remove_stale_temporaries(target, temporary_infix);
    const std::filesystem::path temporary = unique_temporary_sibling(target);
    std::string error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return platform::write_new_file_and_replace(temporary, target, {bytes, text.size()}, error) ==
           platform::WriteNewResult::done;
}

bool resolve_persistent_paths(std::string_view profile_path, std::string_view rom, std::string_view save,
                              std::string_view controller_pak, bool write, PersistentProfile& out) {
    if (!profile_path.empty()) {
        std::error_code ec;
        const auto status = std::filesystem::status(platform::to_file_path(profile_path), ec);
        // Some libraries report a missing file through the error code as well, and a missing
        // profile is just a first start. Other errors end the call.
        if (ec && status.type() != std::filesystem::file_type::not_found) return false;
        if (std::filesystem::exists(status) && !read_persistent_profile(profile_path, out)) return false;
    }
    if (!rom.empty() && !platform::make_absolute_path(rom, out.rom)) return false;
    if (!save.empty() && !platform::make_absolute_path(save, out.flash)) return false;
    if (!controller_pak.empty() && !platform::make_absolute_path(controller_pak, out.controller_pak)) return false;
    // Defaults need a profile folder to sit in; without a profile path, empty save paths stay
    // empty.
    if (!profile_path.empty() && (out.flash.empty() || out.controller_pak.empty())) {
        std::string absolute;
        // Made absolute first, so a bare file name also yields a real parent folder.
        if (!platform::make_absolute_path(profile_path, absolute)) return false;
        const std::string folder = platform::to_file_path(absolute).parent_path().string();
        if (out.flash.empty()) out.flash = platform::join_path(folder, default_flash_name);
        if (out.controller_pak.empty()) out.controller_pak = platform::join_path(folder, default_controller_pak_name);
    }
    // The ROM path is required in every case, while the other two may be empty here.
    if (!platform::is_valid_path_text(out.rom)) return false;
    if (!out.flash.empty() && !platform::is_valid_path_text(out.flash)) return false;
    if (!out.controller_pak.empty() && !platform::is_valid_path_text(out.controller_pak)) return false;
    if (write && !profile_path.empty() && !write_persistent_profile(profile_path, out)) return false;
    if (out.flash.empty() && out.controller_pak.empty()) return true;
    // Once either save path is set, the empty one is unset, so an inherited value cannot pair with
    // the new path.
    auto export_path = [](const char* name, const std::string& value) {
        return value.empty() ? platform::unset_environment(name) : platform::set_environment(name, value);
    };
    return export_path(save_path_variable, out.flash) && export_path(controller_pak_path_variable, out.controller_pak);
}

}  // namespace zvk::boot
