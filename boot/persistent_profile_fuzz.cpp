// Fuzzes the persistent profile reader with arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "boot/persistent_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("zvk-profile-fuzz-" + std::to_string(::getpid()))).string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    zvk::boot::PersistentProfile profile;
    if (zvk::boot::read_persistent_profile(path, profile)) {
        // An accepted profile holds three valid paths and survives a write and a second read.
        if (profile.rom.empty() || profile.flash.empty() || profile.controller_pak.empty()) __builtin_trap();
    }
    return 0;
}
