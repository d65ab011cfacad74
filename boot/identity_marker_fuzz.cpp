// Feeds the "rom-revision.txt" marker beside a save path arbitrary contents: only the exact text
// of one of the revisions is ever taken for one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot/program_identity.h"
#include "platform/process.h"
#include "runtime/console/console.h"

namespace {

using namespace zvk;

constexpr std::string_view sha_us = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view sha_pal = "89abcdef0123456789abcdef0123456789abcdef";

const console::RevisionRow revisions[] = {
    {"zvk-us-r0", "us", "Korvanth (USA)", 'E', sha_us, {}, console::game_image_size},
    {"zvk-pal-r0", "pal", "Korvanth (Europe)", 'P', sha_pal, {}, console::game_image_size},
};

// The process id in the name keeps fuzzing processes that run side by side from overwriting each
// other's marker.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-marker-fuzz-" + std::to_string(platform::current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one folder serves every input of the process and is removed at normal exit.
    static const Folder folder;
    const std::string content(reinterpret_cast<const char*>(data), size);
    // The stream is a temporary, closed at the end of this statement, so the whole content is on
    // disk before the check reads it. Truncation drops what a longer earlier input left.
    std::ofstream(folder.path / std::string(boot::identity_marker_name), std::ios::binary | std::ios::trunc) << content;
    const std::string save = (folder.path / "zvk.flash").string();
    // The input's length picks the last argument, so both values get tried; the expected result
    // below does not depend on it.
    const boot::ProfileIdentity identity = boot::check_profile_identity(save, revisions[0], revisions, size % 2 == 0);
    const std::string us = "zvk-save-namespace-1\nzvk-us-r0\n" + std::string(sha_us) + "\n";
    const std::string pal = "zvk-save-namespace-1\nzvk-pal-r0\n" + std::string(sha_pal) + "\n";
    // An empty input still leaves a marker file, an empty one, and so has to come out as
    // invalid_marker.
    const boot::ProfileIdentity expected = content == us    ? boot::ProfileIdentity::matching
                                           : content == pal ? boot::ProfileIdentity::other_revision
                                                            : boot::ProfileIdentity::invalid_marker;
    // The trap ends the process, which is how the fuzzer learns that this input broke the rule.
    if (identity != expected) __builtin_trap();
    (void)boot::profile_identity_text(identity);
    return 0;
}
