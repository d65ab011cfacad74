/*
 * Prints the program's identity as one line of JSON and decides whether a profile folder belongs
 * to the revision being run. The folder check looks for a small marker file beside a save file and
 * compares its bytes with the text each known revision would have. The environment check applies
 * this to the save and controller pak paths and turns a refusal into a setup message. The
 * overloads without game data use the data linked into the program.
 */
#include "boot/program_identity.h"

#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "boot/build_identity.h"
#include "boot/persistent_profile.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "runtime/console/console.h"

namespace zvk::boot {
namespace {

// First line of a marker. Markers are compared byte for byte, so changing this text makes existing
// ones invalid.
constexpr std::string_view marker_namespace = "zvk-save-namespace-1";
constexpr std::size_t marker_limit = 256;

}  // namespace

std::string_view profile_identity_text(ProfileIdentity identity) noexcept {
    switch (identity) {
    case ProfileIdentity::matching: return "matching region";
    case ProfileIdentity::unmarked_allowed: return "unmarked diagnostic or legacy US data";
    case ProfileIdentity::unmarked_refused: return "regional Play requires a marked profile; select it through the launcher";
    case ProfileIdentity::other_revision: return "profile belongs to another ROM revision";
    case ProfileIdentity::invalid_marker: return "invalid profile identity marker";
    case ProfileIdentity::uninspectable: return "cannot inspect profile identity marker";
    }
    // Reached for a value outside the enumerators, such as one cast from an integer.
    return "unknown profile identity error";
}

int describe_program_identity(const console::LinkedGameData& data, std::FILE* out) {
    // Both checks run before the first fprintf, so a failure leaves the stream untouched. The
    // descriptor is dereferenced after validation has passed.
    if (console::validate_game_data(data) != 0) return 2;
    const console::RevisionRow* row = console::find_revision(data.revisions, data.descriptor->revision_id);
    if (row == nullptr) return 2;
    namespace b = build_identity;
    // The precision form %.*s prints a string_view by its length. Key order is part of the output:
    // the test matches the whole line, so a new or moved field must be changed there too.
    std::fprintf(out,
                 "{\"schema_version\":2,\"kind\":\"zvk-native-program-identity\",\"revision_id\":\"%.*s\","
                 "\"rom_sha1\":\"%.*s\",\"rom_size\":33554432,\"descriptor_abi\":1,\"binding_abi\":3,"
                 "\"program_model_sha256\":\"%.*s\",\"generation_input_sha256\":\"%.*s\",\"initial_tv_mode\":1,"
                 "\"qualification\":\"candidate\",\"build_identity\":\"%s\",\"build\":{",
                 static_cast<int>(row->revision_id.size()), row->revision_id.data(),
                 static_cast<int>(row->sha1_text.size()), row->sha1_text.data(),
                 static_cast<int>(data.descriptor->program_model_sha256.size()),
                 data.descriptor->program_model_sha256.data(),
                 static_cast<int>(data.descriptor->generation_input_sha256.size()),
                 data.descriptor->generation_input_sha256.data(), b::label);
    const std::array<std::pair<const char*, const char*>, 9> entries{{
        {"source_sha256", b::source_sha256},
        {"generated_sources_sha256", b::generated_sources_sha256},
        {"descriptor_sha256", b::descriptor_sha256},
        {"bindings_sha256", b::bindings_sha256},
        {"generator_sha256", b::generator_sha256},
        {"audio_sha256", b::audio_sha256},
        {"dependencies_sha256", b::dependencies_sha256},
        {"configuration_sha256", b::configuration_sha256},
        {"build_sha256", b::build_sha256},
    }};
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::fprintf(out, "%s\"%s\":\"%s\"", i == 0 ? "" : ",", entries[i].first, entries[i].second);
    std::fputs("}}\n", out);
    std::fflush(out);
    return 0;
}

int describe_program_identity() { return describe_program_identity(console::linked_game_data(), stdout); }

// The path names a save file, not its folder, and the save itself need not exist; the marker is
// looked up next to it. The flag decides just the case of a missing marker: a marker that is
// present but wrong is refused either way.
ProfileIdentity check_profile_identity(std::string_view path, const console::RevisionRow& expected,
                                       std::span<const console::RevisionRow> revisions, bool allow_unmarked) {
    // The expected row must itself be in the table with the same SHA-1, otherwise the loop at the
    // end could never report a match.
    const console::RevisionRow* row = console::find_revision(revisions, expected.revision_id);
    if (row == nullptr || row->sha1_text != expected.sha1_text || path.empty()) return ProfileIdentity::invalid_marker;
    std::string absolute;
    // Gives a bare name such as zvk.flash a parent folder to search.
    if (!platform::make_absolute_path(path, absolute)) return ProfileIdentity::uninspectable;
    const std::filesystem::path file = platform::to_file_path(absolute);
    // A path ending in a separator has no file name and so doesn't say which file's folder is
    // meant.
    if (!file.has_filename()) return ProfileIdentity::uninspectable;
    const std::filesystem::path marker = file.parent_path() / std::string(identity_marker_name);
    std::error_code ec;
    // Doesn't follow links, so a marker that is a symbolic link fails the regular-file test below.
    const auto status = std::filesystem::symlink_status(marker, ec);
    // A missing file may be reported through the error code or through the file type alone,
    // depending on the library, so both forms are handled. Other errors, such as a denied
    // permission, must not pass as unmarked.
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || status.type() == std::filesystem::file_type::not_found)
            return allow_unmarked ? ProfileIdentity::unmarked_allowed : ProfileIdentity::unmarked_refused;
        return ProfileIdentity::uninspectable;
    }
    if (status.type() == std::filesystem::file_type::not_found)
        return allow_unmarked ? ProfileIdentity::unmarked_allowed : ProfileIdentity::unmarked_refused;
    if (status.type() != std::filesystem::file_type::regular) return ProfileIdentity::invalid_marker;
    std::ifstream in(marker, std::ios::binary);
    if (!in) return ProfileIdentity::uninspectable;
    // One byte over the limit is enough to spot an oversized file without reading it all: a
    // 300-byte marker gives 257 bytes and is rejected, while 256 bytes still go on to the
    // comparison.
    std::string content(marker_limit + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets eof and fail but not bad, so a normal short read goes
    // on.
    if (in.bad()) return ProfileIdentity::uninspectable;
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > marker_limit) return ProfileIdentity::invalid_marker;
    // Tries all known revisions, so that a well-formed marker of another one is told apart from a
    // damaged one.
    for (const console::RevisionRow& candidate : revisions) {
        const std::string expected_content = std::string(marker_namespace) + "\n" + std::string(candidate.revision_id) +
                                             "\n" + std::string(candidate.sha1_text) + "\n";
        if (content == expected_content)
            return candidate.revision_id == expected.revision_id ? ProfileIdentity::matching
                                                                 : ProfileIdentity::other_revision;
    }
    return ProfileIdentity::invalid_marker;
}

// The first row of the table is the expected revision, so the table must not be empty. Unmarked
// folders are accepted here. The save path is checked first and the first refusal ends the loop,
// so one bad folder is named even if both are wrong.
bool check_profile_environment(const native::Environment& env, const console::LinkedGameData& data) {
    try {
        for (const char* name : {save_path_variable, controller_pak_path_variable}) {
            const native::EnvironmentValue read = env.read(name);
            // An empty value has to be skipped here, because check_profile_identity would call it
            // an invalid marker.
            if (!read.present || read.failed || read.text.empty()) continue;
            const std::optional<std::string> value = read.text;
            if (value->size() > platform::max_path_text) return false;
            const ProfileIdentity identity = check_profile_identity(*value, data.revisions[0], data.revisions, true);
            if (identity == ProfileIdentity::matching || identity == ProfileIdentity::unmarked_allowed) continue;
            const std::string_view text = profile_identity_text(identity);
            std::fprintf(stderr, "native boot setup failed: %s: %.*s\n", name, static_cast<int>(text.size()), text.data());
            return false;
        }
        // Path conversion and string building can throw; the handler below turns that into a
        // refusal, so the exception doesn't leave the function.
        return true;
    } catch (const std::exception&) {
        std::fputs("native boot setup failed: profile identity inspection\n", stderr);
        return false;
    }
}

bool check_profile_environment(const native::Environment& env) {
    return check_profile_environment(env, console::linked_game_data());
}

}  // namespace zvk::boot
