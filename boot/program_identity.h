#pragma once
// The revision identity of the program (the --describe line) and of a profile folder (the
// "rom-revision.txt" marker that binds its saves to one revision).

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "boot/environment_table.h"

namespace zvk::console {
struct LinkedGameData;
struct RevisionRow;
}  // namespace zvk::console

namespace zvk::boot {

enum class ProfileIdentity : std::int32_t {
    matching = 0,
    unmarked_allowed = 1,
    unmarked_refused = 2,
    other_revision = 3,
    invalid_marker = 4,
    uninspectable = 5,
};

inline constexpr std::string_view identity_marker_name = "rom-revision.txt";

std::string_view profile_identity_text(ProfileIdentity identity) noexcept;

/// Prints the identity line for the given game data; 0, or 2 (nothing printed) when the data is invalid.
int describe_program_identity(const console::LinkedGameData& data, std::FILE* out);
/// The same for the data linked into the program, on standard output.
int describe_program_identity();

ProfileIdentity check_profile_identity(std::string_view path, const console::RevisionRow& expected,
                                       std::span<const console::RevisionRow> revisions, bool allow_unmarked);

/// Checks the folders of ZVK_PHASE8_SAVE_PATH and ZVK_PHASE8_CONTROLLER_PAK_PATH against the linked
/// revision; prints the set-up message and returns false when a folder is refused.
bool check_profile_environment(const native::Environment& env, const console::LinkedGameData& data);
bool check_profile_environment(const native::Environment& env);

}  // namespace zvk::boot
