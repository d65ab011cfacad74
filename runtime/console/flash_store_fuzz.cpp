// Feeds the flash file loader arbitrary files; inputs whose first byte is even are laid out as a
// whole 128 KiB image (the input repeated), so that the loads that succeed are reached too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime/console/console.h"

namespace {

using namespace zvk::console;

struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-flash-fuzz-" + std::to_string(zvk::platform::current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size > 0 && data[0] % 2 == 0) {
        bytes.resize(flash_image_size);
        for (std::size_t i = size; i < bytes.size(); ++i) bytes[i] = data[i % size];
    }
    const std::filesystem::path path = folder.path / "zvk.flash";
    write(path, bytes);
    FlashStore store;
    const SaveResult loaded = store.load(path);
    if (loaded == SaveResult::done) {
        // A loaded image is the file's bytes, and survives a save and a second load.
        if (bytes.size() != flash_image_size || !std::equal(bytes.begin(), bytes.end(), store.image().begin()))
            __builtin_trap();
        if (store.save(path) != SaveResult::done) __builtin_trap();
        FlashStore again;
        if (again.load(path) != SaveResult::done || !std::equal(bytes.begin(), bytes.end(), again.image().begin()))
            __builtin_trap();
    } else if (bytes.size() == flash_image_size || loaded != SaveResult::flash_file_size) {
        __builtin_trap();  // the only file refused here is one of another size
    }
    return 0;
}
