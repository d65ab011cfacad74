// Feeds arbitrary bytes to the game image loader (as a file and as read bytes) and to the entry
// stub interpreter (as a boot memory image with any start address and budget).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/console/console.h"

namespace {

using namespace zvk::console;

constexpr std::string_view sha_text = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view model = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const LinkedGameData& fuzz_game_data() {
    static const RevisionRow revisions[] = {
        {"zvk-us-r0", "us", "Korvanth (USA)", 'E', sha_text, {}, game_image_size},
        {"zvk-pal-r0", "pal", "Korvanth (Europe)", 'P', sha_text, {}, game_image_size},
        {"orbel-kast-jp-r0", "jpn", "Orbel Kast (Japan)", 'J', sha_text, {}, game_image_size},
    };
    static const GameSegmentRecord segments[] = {{1, 0x1000, 0x80000400, 0x100, 0, 0, 0, 0}};
    static const GameOwnerRecord owners[] = {{0, 0, 0x100}};
    static const GameDescriptor descriptor{1, "zvk-us-r0", sha_text, model, model, segments, owners, {},
                                           {"zvk-us-r0", 0, 0}, 1};
    static const GameBindings bindings{3, "zvk-us-r0", model, model, {}, {}, 1, {32, 8, 16}, {}};
    static const LinkedGameData data{revisions, &descriptor, &bindings, {"zvk-us-r0", 0xB1750, 0xB1880}};
    return data;
}

std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    const std::uint32_t start = word(data);
    const std::uint32_t budget = word(data + 4) & 0xFFFF;
    const std::uint32_t mode = word(data + 8);
    std::vector<std::uint8_t> body(data + 12, data + size);

    // The stub over the input as guest memory from 0x80000000, started in or near it.
    std::vector<std::uint8_t> memory = body;
    const std::uint32_t start_address = (mode & 1) ? start : kseg0_base + (start % (memory.size() + 8));
    const EntryStubResult result = interpret_entry_stub(memory, start_address, budget);
    if (result.outcome > 6 || result.registers[0] != 0 || result.steps > budget) __builtin_trap();
    (void)entry_stub_outcome_name(result.outcome);

    // The loader over the input as a file of the wrong size. A full-size image is left to the
    // tests: its 32 MiB hash has nothing that depends on the input but its first word.
    if ((mode & 0x0E) == 0x02) {
        static const std::string path =
            (std::filesystem::temp_directory_path() / ("zvk-image-fuzz-" + std::to_string(start))).string();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
        }
        GameImage image;
        if (load_game_image(path.c_str(), image, fuzz_game_data()) || !image.empty()) __builtin_trap();
        std::filesystem::remove(path);
    }
    // The identity check over the input itself: never the image size, so always refused.
    GameImage image(body.begin(), body.end());
    if (identify_game_image(image, fuzz_game_data()) || !image.empty()) __builtin_trap();
    (void)sha1_digest(body);

    // Byte-order normalisation and resident section copies over the input.
    normalise_byte_order(body);
    if (body.size() >= 28) {
        zvk::execution::SectionRecord record;
        std::memcpy(&record, body.data(), sizeof record);
        std::vector<std::uint8_t> boot(0x1000);
        (void)load_resident_sections(body, boot, std::span(&record, 1));
    }
    return 0;
}
