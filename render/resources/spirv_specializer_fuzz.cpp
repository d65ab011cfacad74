// Arbitrary modules, and the embedded test modules with arbitrary words overwritten, through parse
// and both kinds of specialisation: every input must end in success or a message, never in a
// fault or a hang.

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/resources/spirv_specializer.h"
#include "shaders/specializeBranchesCS.h"
#include "shaders/specializeLoopsCS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<std::uint32_t> words;
    const std::uint8_t mode = data[0];
    data++;
    size--;
    if ((mode & 1) != 0) {
        // Mutate a real module: each 8 bytes of input name a word and its new value.
        const bool loops = (mode & 4) != 0;
        const std::uint32_t* real = loops ? zvk::shaders::specializeLoopsCS : zvk::shaders::specializeBranchesCS;
        const std::size_t count = (loops ? zvk::shaders::specializeLoopsCSSize : zvk::shaders::specializeBranchesCSSize) / 4;
        words.assign(real, real + count);
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            std::uint32_t position = 0;
            std::uint32_t value = 0;
            std::memcpy(&position, data + i, 4);
            std::memcpy(&value, data + i + 4, 4);
            words[position % count] = value;
        }
    } else {
        words.resize((size + 3) / 4);
        if (size != 0) {
            std::memcpy(words.data(), data, size);
        }
    }
    Kiln::SpirvSpecializer module;
    if (!module.parse(words.data(), (mode & 1) != 0 ? words.size() * 4 : size)) {
        return 0;
    }
    std::vector<Kiln::SpecConstant> constants;
    for (std::uint32_t id = 0; id < 6; id++) {
        constants.push_back({id, {static_cast<std::uint32_t>(mode) * 0x01010101u >> id}});
    }
    std::vector<std::uint8_t> output;
    Kiln::SpirvSpecializer::specialize(module, constants.data(), static_cast<std::uint32_t>(constants.size()), output,
                                       (mode & 2) != 0);
    return 0;
}
