#include "render/core/combiner.h"

namespace Kiln {

namespace {

// Raw selector values that name texel 0 or 1: colour A, B, D and every alpha input use 1 and 2;
// colour C also names their alphas as 8 and 9.
struct CycleSelectors {
    std::uint32_t colorA, colorB, colorC, colorD, alphaA, alphaB, alphaC, alphaD;
};

CycleSelectors cycleSelectors(const std::uint32_t combine[2], int cycle) {
    const std::uint32_t w0 = combine[0];
    const std::uint32_t w1 = combine[1];
    if (cycle == 0) {
        return {(w0 >> 20) & 0xF, (w1 >> 28) & 0xF, (w0 >> 15) & 0x1F, (w1 >> 15) & 0x7,
                (w0 >> 12) & 0x7, (w1 >> 12) & 0x7,  (w0 >> 9) & 0x7,   (w1 >> 9) & 0x7};
    }
    return {(w0 >> 5) & 0xF, (w1 >> 24) & 0xF, w0 & 0x1F,        (w1 >> 6) & 0x7,
            (w1 >> 21) & 0x7, (w1 >> 3) & 0x7, (w1 >> 18) & 0x7, w1 & 0x7};
}

bool cycleReads(const CycleSelectors& s, std::uint32_t texel) {
    const std::uint32_t kind = texel + 1;      // 1 texel 0, 2 texel 1
    const std::uint32_t alphaKind = texel + 8;  // colour C: 8 texel 0 alpha, 9 texel 1 alpha
    return s.colorA == kind || s.colorB == kind || s.colorC == kind || s.colorC == alphaKind || s.colorD == kind ||
           s.alphaA == kind || s.alphaB == kind || s.alphaC == kind || s.alphaD == kind;
}

}  // namespace

bool combiner_uses_texel(const std::uint32_t combine[2], std::uint64_t otherMode, std::uint32_t texel, bool fullCheck) {
    const auto cycleType = static_cast<std::uint32_t>(otherMode >> 52) & 3;
    if (cycleType == 2) {
        return texel == 0;  // copy
    }
    if (cycleType == 3) {
        return false;  // fill
    }
    const std::uint32_t wanted = texel & 1;
    if (cycleType == 1) {
        // In the second cycle texel 0 and texel 1 swap roles.
        return cycleReads(cycleSelectors(combine, 0), wanted) || cycleReads(cycleSelectors(combine, 1), wanted ^ 1);
    }
    const CycleSelectors s = cycleSelectors(combine, 1);
    if (fullCheck) {
        return cycleReads(s, wanted);
    }
    return wanted == 0 && (cycleReads(s, 0) || cycleReads(s, 1));
}

}  // namespace Kiln
