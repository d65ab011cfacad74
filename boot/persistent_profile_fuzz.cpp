// Fuzzes the persistent profile reader with arbitrary file contents; an accepted profile is
// written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot/persistent_profile.h"
#include "platform/process.h"

namespace {

struct Folder {
    // The process id keeps fuzzers running side by side out of each other's folder.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-profile-fuzz-" + std::to_string(zvk::platform::current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Created on the first input and shared by later ones, which overwrite the same files.
    static const Folder folder;
    const std::string path = (folder.path / "profile.txt").string();
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the reader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    zvk::boot::PersistentProfile profile;
    if (!zvk::boot::read_persistent_profile(path, profile)) return 0;
    if (profile.rom.empty() || profile.flash.empty() || profile.controller_pak.empty()) __builtin_trap();
    const std::string copy = (folder.path / "copy.txt").string();
    // The writer must take whatever the reader accepted; a refusal here counts as a crash.
    if (!zvk::boot::write_persistent_profile(copy, profile)) __builtin_trap();
    zvk::boot::PersistentProfile back;
    if (!zvk::boot::read_persistent_profile(copy, back) || back.rom != profile.rom || back.flash != profile.flash ||
        back.controller_pak != profile.controller_pak)
        __builtin_trap();
    return 0;
}
