// Feeds the translator's ELF reader arbitrary files, and the program loader and translation every
// file the reader accepts: each ends in an image or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tools/translator/elf_image.h"
#include "tools/translator/mips_translator.h"

namespace {

using namespace zvk;

struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-elf-fuzz-" + std::to_string(platform::current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::filesystem::path elf = folder.path / "input.elf";
    std::ofstream(elf, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    const std::optional<translator::ElfImage> image = translator::ElfImage::load(elf.string(), error);
    if (!image) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (const translator::ElfSection& section : image->sections()) {
        if ((section.flags & translator::elf::shf_alloc) == 0) continue;
        if (image->section_bytes(section).size() != section.size) __builtin_trap();
    }
    translator::TranslatorOptions options;
    options.elf_path = elf.string();
    options.output_dir = folder.path.string();
    options.header_file = (folder.path / "fuzz.h").string();
    options.header_include = "fuzz.h";
    options.name = "fuzz";
    if (!translator::translate_program(options, error) && error.empty()) __builtin_trap();
    return 0;
}
