#pragma once
// Questions about the RDP colour combiner's inputs.

#include <cstdint>

namespace Kiln {

/// Whether the combiner (`combine`: the two command words, first one first) reads texel 0 or 1 in
/// the cycles the other mode's cycle type makes active (`otherMode`: high word in the upper
/// half). Copy mode reads texel 0 only; fill mode none. Without the full check a one-cycle
/// combiner is taken to read texel 0 whenever it reads any texel, and never texel 1.
bool combiner_uses_texel(const std::uint32_t combine[2], std::uint64_t otherMode, std::uint32_t texel, bool fullCheck);

}  // namespace Kiln
