// Feeds arbitrary bytes to the game image loader (as full-size images, read from a file or in
// memory) and to the entry stub interpreter (as a boot memory image with any start address and
// budget).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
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

struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-image-fuzz-" + std::to_string(zvk::platform::current_process_id()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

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

    // Images of the real size built from the input: its first 64 bytes are the header (and so the
    // byte order), the rest are (offset, byte) pairs scattered over the image. Loaded as a file or
    // identified in memory, quietly: the fuzz revision's digest matches no input.
    if ((mode & 0x0C) == 0 && (mode & 0x02) != 0) {
        static GameImage full(game_image_size);
        const std::size_t header = std::min<std::size_t>(body.size(), 64);
        std::copy_n(body.begin(), header, full.begin());
        for (std::size_t k = 64; k + 5 <= body.size(); k += 5)
            full[word(body.data() + k) % game_image_size] = body[k + 4];
        if ((mode & 0x10) != 0) {
            static const Folder folder;
            const std::filesystem::path path = folder.path / "image.z64";
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(full.data()), static_cast<std::streamsize>(full.size()));
            GameImage image;
            if (load_game_image(path.c_str(), image, fuzz_game_data(), nullptr) || !image.empty()) __builtin_trap();
        } else {
            GameImage image = full;
            if (identify_game_image(image, fuzz_game_data(), nullptr) || !image.empty()) __builtin_trap();
        }
        // Back to zeros for the next input: only the bytes this one set.
        std::fill_n(full.begin(), header, std::uint8_t{0});
        for (std::size_t k = 64; k + 5 <= body.size(); k += 5) full[word(body.data() + k) % game_image_size] = 0;
    }
    // The identity check over the input itself: never the image size, so always refused.
    GameImage image(body.begin(), body.end());
    if (identify_game_image(image, fuzz_game_data(), nullptr) || !image.empty()) __builtin_trap();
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
