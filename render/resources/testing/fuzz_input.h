#pragma once
// A fuzzer's input read as a recipe: little-endian numbers and texts taken from the front, zeros
// once it runs out, so that every input makes some file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kiln {

struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint32_t take(std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes && size > 0; i++, data++, size--) {
            value |= static_cast<std::uint32_t>(*data) << (8 * i);
        }
        return value;
    }
    std::string text(std::size_t length) {
        std::string out;
        while (length-- > 0 && size > 0) {
            out.push_back(static_cast<char>(take(1)));
        }
        return out;
    }
    /// Whatever is left.
    std::string rest() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

}  // namespace Kiln
