#pragma once
// The save images that the crash-safety child writes and its test checks: generation g is stored
// in the first flash bytes and in the pak note "gen", and every other byte follows from g, so a
// torn or mixed file never passes as a complete one.

#include "runtime/console/atomic_file_writer.h"
#include "runtime/console/controller_pak_store.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zvk::console::testing {

inline std::vector<std::uint8_t> crash_flash_image(std::uint64_t generation) {
    std::vector<std::uint8_t> image(flash_image_size);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = i < 8 ? static_cast<std::uint8_t>(generation >> (8 * i))
                         : static_cast<std::uint8_t>(generation * 131 + i * 7 + (i >> 9));
    }
    return image;
}

inline std::uint64_t crash_flash_generation(const std::vector<std::uint8_t>& image) {
    std::uint64_t generation = 0;
    for (std::size_t i = 0; i < 8 && i < image.size(); ++i) generation |= static_cast<std::uint64_t>(image[i]) << (8 * i);
    return generation;
}

inline void fill_crash_pak(ControllerPakStore& pak, std::uint64_t generation) {
    std::vector<std::uint8_t> gen(8);
    for (std::size_t i = 0; i < 8; ++i) gen[i] = static_cast<std::uint8_t>(generation >> (8 * i));
    pak.put_note("gen", gen);
    // A size that changes with the generation, so old and new files differ in length.
    pak.put_note("progress", std::vector<std::uint8_t>(1 + generation % 4000, static_cast<std::uint8_t>(generation)));
}

/// The generation of a loaded pak when its notes are exactly those of one generation.
inline std::optional<std::uint64_t> crash_pak_generation(const ControllerPakStore& pak) {
    if (pak.notes().size() != 2 || pak.notes()[0].name != "gen" || pak.notes()[0].data.size() != 8) return std::nullopt;
    std::uint64_t generation = 0;
    for (std::size_t i = 0; i < 8; ++i) generation |= static_cast<std::uint64_t>(pak.notes()[0].data[i]) << (8 * i);
    ControllerPakStore expected(pak.capacity(), pak.note_limit());
    fill_crash_pak(expected, generation);
    if (expected.file_image() != pak.file_image()) return std::nullopt;
    return generation;
}

}  // namespace zvk::console::testing
