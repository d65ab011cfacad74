// The embedded shaders the library builds from: one module per shader id, the entry point its
// stage asks for, the thread groups of the compute shaders, and no bytecode for other formats;
// and which of the library's colour write-backs a row format and dither take.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "render/core/shader_library.h"
#include "render/shaders/shader_bytecode.h"

namespace Kiln {
namespace {

// The defaults match no expected value: a module without an entry point keeps model ~0u, and one
// without a local size keeps 0, 0, 0, so either shows up as a failed comparison.
struct EntryPoint {
    std::uint32_t model = ~0u;  // 0 vertex, 4 fragment, 5 compute
    std::string name;
    std::array<std::uint32_t, 3> localSize{};
};

// Walks the SPIR-V instruction stream after its five-word header. An instruction's first word
// holds the opcode in its low half and its length in words, that word included, in its high half:
// 0x00060010 is opcode 16 over 6 words. With several entry points the last one read would win.
EntryPoint entryPointOf(const ShaderBytecode& code) {
    const auto* words = static_cast<const std::uint32_t*>(code.data);
    const std::size_t count = code.size / 4;
    EntryPoint entry;
    constexpr std::uint32_t opEntryPoint = 15, opExecutionMode = 16, localSizeMode = 17;
    for (std::size_t i = 5; i < count;) {
        const std::uint32_t opcode = words[i] & 0xFFFF;
        const std::uint32_t length = words[i] >> 16;
        // A length of zero would leave the index where it is and loop forever.
        if (length == 0) break;
        if (opcode == opEntryPoint) {
            entry.model = words[i + 1];
            // The literal follows the execution model and the function id and ends in a zero byte,
            // so on a little-endian host it reads in place as a C string.
            entry.name = reinterpret_cast<const char*>(&words[i + 3]);
        } else if (opcode == opExecutionMode && words[i + 2] == localSizeMode) {
            entry.localSize = {words[i + 3], words[i + 4], words[i + 5]};
        }
        i += length;
    }
    return entry;
}

// The null and size checks are ASSERTs because the lines after them dereference the data and walk
// it as words.
TEST(ShaderBytecode, EveryShaderIsItsOwnModuleWithTheEntryPointOfItsStage) {
    std::map<const void*, std::uint32_t> seen;
    for (std::uint32_t i = 0; i < shaderIdCount; i++) {
        const auto id = static_cast<ShaderId>(i);
        const ShaderBytecode code = shaderBytecode(id, rhi::RenderShaderFormat::SPIRV);
        ASSERT_NE(code.data, nullptr) << i;
        ASSERT_EQ(code.size % 4, 0u) << i;
        EXPECT_EQ(*static_cast<const std::uint32_t*>(code.data), 0x07230203u) << i;
        // A failed emplace leaves the first entry alone, so the message names the id that already
        // owns the module.
        EXPECT_TRUE(seen.emplace(code.data, i).second) << i << " repeats " << seen[code.data];
        const EntryPoint entry = entryPointOf(code);
        const std::string name = shaderEntryPoint(id);
        EXPECT_EQ(entry.name, name) << i;
        // The stage is named at either end: "VSMain", or the overlay shaders' "BrushVS".
        const auto stage = [&](const char* tag) { return name.starts_with(tag) || name.ends_with(tag); };
        // A name with no stage tag gets 99, which no module here should carry, so it fails instead
        // of passing as some stage. "BrushVS" ends in VS and gives 0.
        const std::uint32_t model = stage("VS") ? 0 : stage("PS") ? 4 : stage("CS") ? 5 : 99;
        EXPECT_EQ(entry.model, model) << i << " " << name;
    }
}

TEST(ShaderBytecode, OnlySpirvHasBytecode) {
    for (const auto format : {rhi::RenderShaderFormat::DXIL, rhi::RenderShaderFormat::UNKNOWN}) {
        const ShaderBytecode code = shaderBytecode(ShaderId::BicubicScalingCS, format);
        EXPECT_EQ(code.data, nullptr);
        EXPECT_EQ(code.size, 0u);
    }
}

TEST(ShaderBytecode, ComputeShadersRunTheirThreadGroups) {
    using Size = std::array<std::uint32_t, 3>;
    // The image and vertex groups both run 64 invocations, as 8 x 8 or as 64 in a row.
    const Size image{8, 8, 1}, vertices{64, 1, 1}, single{1, 1, 1};
    const std::pair<ShaderId, Size> cases[] = {
        {ShaderId::BicubicScalingCS, image},      {ShaderId::BoxFilterCS, image},
        {ShaderId::TextureFilterCS, image},       {ShaderId::FbChangesClearCS, single},
        {ShaderId::FbReadChangesCS, image},       {ShaderId::FbReadAllCS, image},
        {ShaderId::FbReinterpretCS, image},       {ShaderId::FbWriteColorCS, image},
        {ShaderId::FbWriteColorPairCS, image},    {ShaderId::FbWriteColorRandomDitherCS, image},
        {ShaderId::FbWriteColorPairRandomDitherCS, image},
        {ShaderId::FbWriteDepthCS, image},        {ShaderId::FbWriteDepthMSCS, image},
        {ShaderId::HistogramAverageCS, image},    {ShaderId::HistogramClearCS, image},
        {ShaderId::HistogramSetCS, single},       {ShaderId::IdleCS, single},
        {ShaderId::LuminanceHistogramCS, image},  {ShaderId::RspModifyCS, vertices},
        {ShaderId::RspProcessCS, vertices},       {ShaderId::RspSmoothNormalCS, vertices},
        {ShaderId::RspVertexTestZCS, single},     {ShaderId::RspVertexTestZMSCS, single},
        {ShaderId::RspWorldCS, vertices},         {ShaderId::TextureDecodeCS, image},
    };
    for (const auto& [id, size] : cases) {
        EXPECT_EQ(entryPointOf(shaderBytecode(id, rhi::RenderShaderFormat::SPIRV)).localSize, size)
            << static_cast<std::uint32_t>(id);
    }
}

// Results are compared by address, so the test checks which member is chosen and needs no pipeline
// built on a device.
TEST(ShaderLibrary, TheColourWriteBackGoesByPairsAndTakesTheRandomDitherOnlyForItsPattern) {
    const ShaderLibrary library(false, false);
    using L = ShaderLibrary;
    struct Case {
        std::uint32_t fmt, siz, width, pattern;
        ShaderPipeline L::*expected;
    };
    // Width 320 splits into pairs, while 319 leaves a pixel over and takes the single-pixel
    // shader. Size 3, and format 4 with size 1, take it even at 320. Pattern 2 alone brings in the
    // random dither; 0, 1 and 3 stay with the plain shader.
    const Case cases[] = {
        {0, 2, 320, 0, &L::fbWriteColorPair},          {0, 2, 320, 1, &L::fbWriteColorPair},
        {0, 2, 320, 2, &L::fbWriteColorPairRandomDither}, {0, 2, 320, 3, &L::fbWriteColorPair},
        {0, 2, 319, 0, &L::fbWriteColor},              {0, 2, 319, 2, &L::fbWriteColorRandomDither},
        {0, 3, 320, 2, &L::fbWriteColorRandomDither},  {4, 1, 320, 0, &L::fbWriteColor},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(&library.colorWrite(c.fmt, c.siz, c.width, c.pattern), &(library.*c.expected))
            << c.fmt << " " << c.siz << " " << c.width << " " << c.pattern;
    }
}

}  // namespace
}  // namespace Kiln
