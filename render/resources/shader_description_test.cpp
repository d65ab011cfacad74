/*
 * Compares the text, the constant numbering and the hash of a ShaderDescription with expected
 * values written out separately, so a change of field order shows up.
 */
#include "render/resources/shader_description.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

namespace Kiln {
namespace {

TEST(ShaderDescription, SpecialisationTextFollowsTheSpecIdOrder) {
    struct Case {
        ShaderDescription description;
        const char* text;
    };
    // The second row gives each field its own number, so a swapped pair would be seen: omL is 3
    // and comes first although ccL is 1.
    const Case cases[] = {
        {{}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{.ccL = 1, .ccH = 2, .omL = 3, .omH = 4, .flags = 5},
         "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;rp.ccH = 4294967295U;"
         "rp.flags = 4294967295;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeRasterSpecializationSource(c.description), c.text);
    }
}

TEST(ShaderDescription, SpecConstantValuesAreNumberedLikeTheText) {
    const ShaderDescription description{.ccL = 10, .ccH = 11, .omL = 12, .omH = 13, .flags = 14};
    // Ids 0 and 1 read omL and omH, hence 12 and 13 come before the 10 and 11 of ccL and ccH.
    const std::uint32_t expected[] = {12, 13, 10, 11, 14};
    for (std::uint32_t id = 0; id < rasterSpecConstantCount; id++) {
        EXPECT_EQ(rasterSpecConstantValue(description, id), expected[id]) << id;
    }
}

TEST(ShaderDescription, HashIsXxh3OfTheTwentyLittleEndianBytes) {
    // On a little-endian machine ccL lies in memory as 01 02 03 04, and the five fields together
    // as the bytes 1 to 20.
    const ShaderDescription description{.ccL = 0x04030201, .ccH = 0x08070605, .omL = 0x0C0B0A09, .omH = 0x100F0E0D,
                                        .flags = 0x14131211};
    std::uint8_t bytes[20];
    for (int i = 0; i < 20; i++) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    EXPECT_EQ(hashShaderDescription(description), XXH3_64bits_withSeed(bytes, sizeof(bytes), 0));
    ShaderDescription other = description;
    // Flipping one bit in the last word shows that the hash and the text reach the end of the
    // struct.
    other.flags ^= 1;
    EXPECT_NE(hashShaderDescription(other), hashShaderDescription(description));
    EXPECT_NE(writeRasterSpecializationSource(other), writeRasterSpecializationSource(description));
}

}  // namespace
}  // namespace Kiln
