// Font files are outside input: the GPOS pair-kerning reader takes any bytes, bounded in time
// and memory, and every pair it answers stays within 16 bits.
#include "launcher/ui/internal/kerning.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rml::detail::PairKerning kerning;
    kerning.Parse({data, size});
    // Pairs from the table's own bytes, so covered glyphs are asked for too.
    for (std::size_t i = 0; i + 3 < size && i < 256; i += 2) {
        const auto left = static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
        const auto right = static_cast<std::uint16_t>(data[i + 2] << 8 | data[i + 3]);
        const int adjustment = kerning.Adjust(left, right);
        if (adjustment < -32768 || adjustment > 32767) __builtin_trap();
    }
    return 0;
}
