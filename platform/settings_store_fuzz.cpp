// Feeds the settings store arbitrary file contents: reading never fails, and a valid change is
// read back exactly with every other entry kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/settings_store.h"

namespace {

using namespace zvk::platform;

struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-settings-fuzz-" + std::to_string(current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder serves every run in the process and is deleted at exit; each run starts afresh
    // because the settings file is truncated below.
    static const Folder folder;
    SettingsStore store(folder.path);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store reads the file.
    std::ofstream(store.file(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto before = store.entries();
    for (const auto& [key, value] : before) (void)store.get(key);
    const std::string key = "fuzz-key";
    const std::string value(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 16));
    // Bytes holding LF, CR or NUL cannot be a value, so such a run ends after exercising the reads
    // alone.
    if (!SettingsStore::is_valid_value(value)) return 0;
    std::string error;
    if (!store.set(key, value, error)) __builtin_trap();
    if (store.get(key) != value) __builtin_trap();
    for (const auto& [k, v] : before) {
        // The input may itself hold fuzz-key, whose value was just replaced. For the others only
        // presence is checked.
        if (k == key || !SettingsStore::is_valid_key(k) || !SettingsStore::is_valid_value(v)) continue;
        if (!store.get(k)) __builtin_trap();
    }
    return 0;
}
