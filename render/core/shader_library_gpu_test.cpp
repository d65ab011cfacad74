// The shader library on lavapipe under validation: which members each set-up builds, and what
// the members compute, against the CPU reference of render/core/testing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/core/shader_library_fixture.h"

namespace Kiln {
namespace {

using test::ShaderLibraryTest;
using test::patterned;
using test::expectImagesNear;
using test::samples;
using test::storageTexture;
using test::formattedBuffer;
using reference::Color;
using reference::Image;
using rhi::RenderFormat;
using Layout = rhi::RenderTextureLayout;

// ---------------------------------------------------------------------------------------------
// Which members each set-up builds.

// Built for samples the targets no longer have, the multisample-only members go with a set-up for
// one sample: nothing can draw with them by mistake.
TEST_F(ShaderLibraryTest, MultisampleOnlyMembersExistOnlyWhileTheTargetsAreMultisampled) {
    using Member = ShaderPipeline ShaderLibrary::*;
    // The list is kept by hand. A new member that exists only for multisampled targets must be
    // added here, or the one-sample loop below reports its null pipeline.
    const Member multisampleOnly[] = {
        &ShaderLibrary::copyColorToDepthMS, &ShaderLibrary::copyDepthToColorMS, &ShaderLibrary::textureCopyResolve};
    const auto isMultisampleOnly = [&](Member member) {
        for (const Member only : multisampleOnly) {
            if (only == member) return true;
        }
        return false;
    };
    // A library of the test's own, because its multisampling set-up is run three times, for 1, 4
    // and 1 samples. The common set-up runs only once, so the later rounds also show that
    // repeating the second set-up leaves the common members in place.
    ShaderLibrary made(false, false);
    made.setupCommonShaders(*renderInterface, *device);
    made.setupMultisamplingShaders(*renderInterface, *device, samples(1));
    for (const ShaderLibrary::Member& member : ShaderLibrary::members()) {
        const ShaderPipeline& pipeline = made.*member.pipeline;
        if (isMultisampleOnly(member.pipeline)) {
            // The layout has to be absent along with the pipeline, so that no half-built member is
            // left behind.
            EXPECT_EQ(pipeline.pipeline, nullptr) << member.name;
            EXPECT_EQ(pipeline.layout, nullptr) << member.name;
        } else {
            EXPECT_NE(pipeline.pipeline, nullptr) << member.name;
            EXPECT_NE(pipeline.layout, nullptr) << member.name;
        }
    }

    // Going up to four samples must fill the whole table, the three multisample-only members
    // included.
    made.setupMultisamplingShaders(*renderInterface, *device, samples(4));
    // Kept only to compare addresses. The next set-up replaces the pipeline, so this pointer must
    // not be dereferenced after it.
    const rhi::RenderPipeline* fadeAtFour = made.fade.pipeline.get();
    for (const ShaderLibrary::Member& member : ShaderLibrary::members()) {
        EXPECT_NE((made.*member.pipeline).pipeline, nullptr) << member.name;
        EXPECT_NE((made.*member.pipeline).layout, nullptr) << member.name;
    }

    // Going back down has to release what the four-sample set-up built; skipping the build alone
    // would leave the old pipelines in place.
    made.setupMultisamplingShaders(*renderInterface, *device, samples(1));
    for (const Member only : multisampleOnly) {
        EXPECT_EQ((made.*only).pipeline, nullptr);
        EXPECT_EQ((made.*only).layout, nullptr);
    }
    EXPECT_NE(made.fade.pipeline.get(), fadeAtFour);  // rebuilt for one sample
    EXPECT_NE(made.fade.pipeline, nullptr);
}

// The table is what the set-up test walks, so a member entered twice, or under another's name,
// would weaken that test too.
TEST_F(ShaderLibraryTest, TheMemberTableNamesEveryMemberOnceInDeclarationOrder) {
    const auto& table = ShaderLibrary::members();
    // The first entry is pinned by name and pointer because the order check further down compares
    // neighbours only, and would still pass if the table began one member later.
    EXPECT_STREQ(table.front().name, "bicubicScaling");
    EXPECT_EQ(table.front().pipeline, &ShaderLibrary::bicubicScaling);
    for (std::size_t i = 0; i < table.size(); i++) {
        // Starting at i + 1 compares each pair once and never an entry with itself.
        for (std::size_t j = i + 1; j < table.size(); j++) {
            EXPECT_NE(table[i].pipeline, table[j].pipeline) << table[i].name;
            // Compares the text of the names; comparing the two pointers would let equal names at
            // different addresses pass.
            EXPECT_STRNE(table[i].name, table[j].name);
        }
    }
    // Declaration order is address order within the object.
    for (std::size_t i = 1; i < table.size(); i++) {
        // Pointers to members can be tested for equality but have no order, so they are applied to
        // the fixture's library and the resulting addresses are compared.
        EXPECT_LT(&(library.get()->*table[i - 1].pipeline), &(library.get()->*table[i].pipeline)) << table[i].name;
    }
}

TEST_F(ShaderLibraryTest, TheRSPHoldersCreateTheirSetsOnTheDevice) {
    const RSPProcessingSets processing(device.get());
    const RSPWorldSets world(device.get());
    EXPECT_NE(processing.process.get(), nullptr);
    EXPECT_NE(processing.modify.get(), nullptr);
    EXPECT_NE(world.world.get(), nullptr);
    // The counts pin the shape of the sets. Adding or removing a descriptor range changes its
    // number and fails here, a reminder that the shaders bound to the set must change with it.
    EXPECT_EQ(processing.process.description().descriptorRangesCount, 22u);
    EXPECT_EQ(processing.modify.description().descriptorRangesCount, 2u);
    EXPECT_EQ(world.world.description().descriptorRangesCount, 10u);
}

// ---------------------------------------------------------------------------------------------
// The console's pixel formats.

TEST_F(ShaderLibraryTest, DepthsBecomeTheConsolesDepthWords) {
    // The first four depths have expected words written out below. The 61 steps from 0 to 1 that
    // follow are checked against the CPU encoder, which makes 65 texels in one row.
    std::vector<float> depths = {0.0f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i <= 60; i++) depths.push_back(static_cast<float>(i) / 60.0f);
    const auto width = static_cast<std::uint32_t>(depths.size());
    const auto input = texture(width, 1, RenderFormat::R32_FLOAT, 0);
    writeTextureBytes(*device, *worker, input.get(), RenderFormat::R32_FLOAT, 4, width, 1, depths.data(),
                      Layout::SHADER_READ);
    const auto output = buffer(std::vector<std::uint16_t>(width), formattedBuffer);
    // The view makes each element one 16-bit word. It is a separate object from the buffer and is
    // kept in a local so that it outlives the dispatch.
    const auto view = output->createBufferFormattedView(RenderFormat::R16_UINT);
    const StorageFormattedBufferDescriptorSet out(device.get());
    out.get()->setBuffer(out.buffer, output.get(), 0, nullptr, view.get());
    const TextureZeroDescriptorSet in(device.get());
    in.get()->setTexture(in.texture, input.get(), Layout::SHADER_READ);
    const FramebufferConstants constants{{0, 0}, {width, 1}, 0, 2, 0, 0, 0};
    // The output is set 0 and the input set 1. A group covers eight texels across, so the count is
    // rounded up: 65 texels need (65 + 7) / 8 = 9 groups, the last of them with one texel in use.
    dispatch(library->fbWriteDepth, &constants, sizeof constants, {out.get(), in.get()}, (width + 7) / 8);

    const auto words = readWords<std::uint16_t>(output.get(), width);
    // Stored in console byte order: the high byte first.
    const auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(words[i] >> 8 | words[i] << 8); };
    // These four are literals and not calls to the reference, so a mistake shared by the shader
    // and encodeDepth16 would still be caught. For depth 0.5 the memory holds the bytes 20 00,
    // which a little-endian host reads as 0x0020 and word() turns back into 0x2000.
    EXPECT_EQ(word(0), 0x0000);
    EXPECT_EQ(word(1), 0x2000);
    EXPECT_EQ(word(2), 0x3FFC);
    EXPECT_EQ(word(3), 0xFFFC);
    for (std::size_t i = 4; i < depths.size(); i++) {
        EXPECT_EQ(word(i), reference::encodeDepth16(depths[i])) << depths[i];
    }
}

TEST_F(ShaderLibraryTest, SixteenBitColoursTakeTheDitherOfTheirPixel) {
    constexpr std::uint32_t w = 4, h = 4;
    Image grey(w, h);
    // 0.49 is 15.19 of the 31 steps a five-bit channel has, close enough to the next step for the
    // dither to decide between 15 and 16. A grey nearer the middle of the range of one step could
    // hide a wrong dither value.
    for (Color& texel : grey.texels) texel = {0.49f, 0.49f, 0.49f, 1.0f};
    // One pixel differs in every channel and has alpha 0, so a swapped channel or an alpha bit
    // that is stuck at 1 shows as well.
    grey.at(1, 2) = {0.9f, 0.1f, 0.5f, 0.0f};
    const auto input = floatTexture(grey);
    const auto output = buffer(std::vector<std::uint16_t>(w * h), formattedBuffer);
    const auto view = output->createBufferFormattedView(RenderFormat::R16_UINT);
    const StorageFormattedBufferDescriptorSet out(device.get());
    out.get()->setBuffer(out.buffer, output.get(), 0, nullptr, view.get());
    const TextureZeroDescriptorSet in(device.get());
    in.get()->setTexture(in.texture, input.get(), Layout::SHADER_READ);
    // The same buffer is written again for each pattern, so its words are read and checked before
    // the next round.
    for (const std::uint32_t pattern : {0u, 1u, 2u, 3u}) {
        // The fifth value is the dither pattern and the sixth, 77, the number that ditherValue
        // also receives below. Both sides must get the same one, or the random pattern cannot
        // agree.
        const FramebufferConstants constants{{0, 0}, {w, h}, 0, 2, pattern, 77, 0};
        // Pattern 2 has a member of its own; the other three patterns go through fbWriteColor,
        // which picks by the constant.
        const ShaderPipeline& write = pattern == 2 ? library->fbWriteColorRandomDither : library->fbWriteColor;
        dispatch(write, &constants, sizeof constants, {out.get(), in.get()}, 1, 1);
        const auto words = readWords<std::uint16_t>(output.get(), w * h);
        for (std::uint32_t y = 0; y < h; y++) {
            for (std::uint32_t x = 0; x < w; x++) {
                const std::uint32_t i = y * w + x;
                // Swaps the bytes to get the value from console order. The shifts are done in int,
                // and the cast drops the bits that moved above the sixteenth.
                const auto value = static_cast<std::uint16_t>(words[i] >> 8 | words[i] << 8);
                const std::uint32_t dither = reference::ditherValue(x, y, pattern, 77, i);
                EXPECT_EQ(value, reference::encodeColor16(grey.at(x, y), dither, false))
                    << "pattern " << pattern << " pixel " << x << ", " << y;
            }
        }
        // Fixed words for pattern 0 keep the reference honest. 0x7BDF is 15 in each of the three
        // five-bit colours plus the alpha bit, 0x8421 is 16 in each plus the alpha bit: the dither
        // of 7 lifts the grey by one step and the dither of 0 does not.
        if (pattern == 0) {
            // The magic square's 0 at (0, 0) and its 7 at (3, 0).
            EXPECT_EQ(static_cast<std::uint16_t>(words[0] >> 8 | words[0] << 8), 0x7BDF);
            EXPECT_EQ(static_cast<std::uint16_t>(words[3] >> 8 | words[3] << 8), 0x8421);
        }
    }
}

TEST_F(ShaderLibraryTest, ColourPairsWriteTheBytesOfThePixelByPixelWrite) {
    // 18 pixels a row: nine pairs, the last invocation of a row writes one.
    constexpr std::uint32_t w = 18, h = 5;
    Image image(w, h);
    for (std::uint32_t i = 0; i < w * h; i++) {
        // 257 is prime and the image has only 90 pixels, so within a channel no two pixels share a
        // value. Results run from 0 to 1 with both ends possible: red of pixel 1 is (37 + 13) /
        // 256, about 0.195.
        const auto unit = [&](std::uint32_t k) { return static_cast<float>((i * k + 13) % 257) / 256.0f; };
        image.texels[i] = {unit(37), unit(91), unit(53), unit(29)};
    }
    const auto input = floatTexture(image);
    const TextureZeroDescriptorSet in(device.get());
    in.get()->setTexture(in.texture, input.get(), Layout::SHADER_READ);
    const auto single = buffer(std::vector<std::uint16_t>(w * h), formattedBuffer);
    const auto paired = buffer(std::vector<std::uint16_t>(w * h), formattedBuffer);
    const auto singleView = single->createBufferFormattedView(RenderFormat::R16_UINT);
    // Both buffers hold 90 words of 16 bits, but this view sees them as 45 elements of 32 bits,
    // two pixels each. An even width keeps every row on whole elements, nine per row here.
    const auto pairedView = paired->createBufferFormattedView(RenderFormat::R32_UINT);
    const StorageFormattedBufferDescriptorSet singleOut(device.get()), pairedOut(device.get());
    singleOut.get()->setBuffer(singleOut.buffer, single.get(), 0, nullptr, singleView.get());
    pairedOut.get()->setBuffer(pairedOut.buffer, paired.get(), 0, nullptr, pairedView.get());
    struct Case {
        std::uint32_t firstRow, pattern, hdr;
    };
    // The cases cover the four patterns, both values of hdr, and starts at rows 0 to 3. The two
    // buffers are reused throughout, so rows above a case's first row still hold words from
    // earlier cases.
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 2, 0}, Case{0, 2, 1}, Case{3, 3, 0}}) {
        // The height shrinks by the rows skipped, so the write still ends at the last row of the
        // image.
        const FramebufferConstants constants{{0, c.firstRow}, {w, h - c.firstRow}, 0, 2, c.pattern, 0x5EEDu, c.hdr};
        const bool random = c.pattern == 2;
        // The pixel-by-pixel member provides the expected bytes. It runs one invocation per pixel,
        // so 18 pixels need (18 + 7) / 8 = 3 groups across.
        dispatch(random ? library->fbWriteColorRandomDither : library->fbWriteColor, &constants, sizeof constants,
                 {singleOut.get(), in.get()}, (w + 7) / 8, 1);
        // Compares addresses, to be sure that colorWrite picked the pair member for this width and
        // pattern. If it returned the single-pixel member, the comparison below would only hold
        // that member against itself, so the failure is fatal.
        ASSERT_EQ(&library->colorWrite(0, 2, w, c.pattern),
                  random ? &library->fbWriteColorPairRandomDither : &library->fbWriteColorPair);
        // An invocation takes up to four pixels, that is two pairs: (18 + 3) / 4 = 5 invocations a
        // row, which fit in (5 + 7) / 8 = 1 group. The fifth has only pixels 16 and 17 left.
        dispatch(library->colorWrite(0, 2, w, c.pattern), &constants, sizeof constants, {pairedOut.get(), in.get()},
                 ((w + 3) / 4 + 7) / 8, 1);
        const auto expected = readWords<std::uint16_t>(single.get(), w * h);
        const auto written = readWords<std::uint16_t>(paired.get(), w * h);
        // Starts at the first row this case wrote; with firstRow 1 that is word 18.
        for (std::uint32_t i = c.firstRow * w; i < w * h; i++) {
            EXPECT_EQ(written[i], expected[i]) << "pattern " << c.pattern << " hdr " << c.hdr << " pixel " << i;
        }
    }
}

TEST_F(ShaderLibraryTest, AChangeReadDecodesAndCountsExactlyTheChangedPixels) {
    constexpr std::uint32_t w = 8, h = 3;
    std::vector<std::uint16_t> current(w * h), fresh(w * h);
    for (std::uint32_t i = 0; i < w * h; i++) current[i] = fresh[i] = static_cast<std::uint16_t>(0x1234 + 97 * i);
    // Console bytes F8 01: red and the alpha bit.
    const std::uint8_t redBytes[2] = {0xF8, 0x01};
    // Copying bytes instead of assigning a number fixes their order in memory on any host. In
    // console order they make 0xF801: red 31, green 0, blue 0, alpha 1.
    std::memcpy(&fresh[0], redBytes, 2);
    // A one-bit change has to count. On a little-endian host this bit is the lowest of the pixel's
    // second byte, its alpha bit, so a pixel whose colour stays the same is still marked.
    fresh[5] ^= 0x0100;
    // The last pixel of the last row shows that the dispatch reaches the end of the image. With
    // pixels 0 and 5 that makes the three changes expected below.
    fresh[w * h - 1] ^= 0x8000;
    const std::uint32_t changed = 3;

    const auto newBuffer = buffer(fresh, formattedBuffer);
    const auto curBuffer = buffer(current, formattedBuffer);
    const auto newView = newBuffer->createBufferFormattedView(RenderFormat::R16_UINT);
    const auto curView = curBuffer->createBufferFormattedView(RenderFormat::R16_UINT);
    // Starts at a value other than zero, so that the first check proves the clear wrote to it.
    const auto count = buffer(std::vector<std::uint32_t>{0xDEADu});
    const FormattedBufferDescriptorSet inputs(device.get());
    // Slot 0 takes the new words and slot 1 the current ones. The order matters: the colour
    // checked below is decoded from the new word of pixel 0.
    inputs.get()->setBuffer(inputs.formattedBuffers[0], newBuffer.get(), 0, nullptr, newView.get());
    inputs.get()->setBuffer(inputs.formattedBuffers[1], curBuffer.get(), 0, nullptr, curView.get());
    const rhi::RenderBufferStructuredView words{4, 0};
    // The counter is bound in two sets, here for the member that adds to it and in clearSet for
    // the one that resets it, so both work on the same word.
    inputs.get()->setBuffer(inputs.storageBuffer, count.get(), 0, &words);
    const StorageBufferDescriptorSet clearSet(device.get());
    clearSet.get()->setBuffer(clearSet.buffer, count.get(), 0, &words);

    const auto color = texture(w, h, RenderFormat::R8G8B8A8_UNORM, storageTexture);
    const auto depth = texture(w, h, RenderFormat::R32_FLOAT, storageTexture);
    const auto marks = texture(w, h, RenderFormat::R8_UINT, storageTexture);
    // These textures get no upload, so this barrier is what brings them into the layout their
    // descriptors name.
    toLayout({color.get(), depth.get(), marks.get()}, Layout::GENERAL);
    const ThreeStorageTextureDescriptorSet outputs(device.get());
    outputs.get()->setTexture(outputs.textures[0], color.get(), Layout::GENERAL);
    outputs.get()->setTexture(outputs.textures[1], depth.get(), Layout::GENERAL);
    outputs.get()->setTexture(outputs.textures[2], marks.get(), Layout::GENERAL);

    // The clear takes no push constants, hence the null pointer and size 0. It has to run before
    // the read, which adds to whatever the counter holds.
    dispatch(library->fbChangesClear, nullptr, 0, {clearSet.get()}, 1);
    EXPECT_EQ(readWords<std::uint32_t>(count.get(), 1)[0], 0u);
    const FramebufferConstants constants{{0, 0}, {w, h}, 0, 2, 0, 0, 0};
    dispatch(library->fbReadChanges, &constants, sizeof constants, {inputs.get(), outputs.get()}, 1, 1);

    EXPECT_EQ(readWords<std::uint32_t>(count.get(), 1)[0], changed);
    const auto rgba = readRGBA8(color.get(), w, h);
    EXPECT_EQ(rgba[0], 255);  // (1, 0, 0, 1)
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[3], 255);
    const auto flags = readTextureBytes(*device, *worker, marks.get(), RenderFormat::R8_UINT, 1, w, h);
    for (std::uint32_t i = 0; i < w * h; i++) {
        // Every pixel's mark is compared, so a right total made of wrong pixels would not pass.
        EXPECT_EQ(flags[i], fresh[i] != current[i] ? 1 : 0) << i;
    }

    // Unchanged words count nothing; the count starts again only when cleared.
    toLayout({color.get(), marks.get()}, Layout::GENERAL);
    // Color and marks are the two textures read back since the first dispatch, so only they were
    // moved to GENERAL again; depth was not read. With the same inputs the same three pixels are
    // added to the counter: 3 + 3 = 6.
    dispatch(library->fbReadChanges, &constants, sizeof constants, {inputs.get(), outputs.get()}, 1, 1);
    EXPECT_EQ(readWords<std::uint32_t>(count.get(), 1)[0], 2 * changed);
    dispatch(library->fbChangesClear, nullptr, 0, {clearSet.get()}, 1);
    EXPECT_EQ(readWords<std::uint32_t>(count.get(), 1)[0], 0u);
}

// ---------------------------------------------------------------------------------------------
// Filters and copies.

TEST_F(ShaderLibraryTest, TheBoxFilterTakesTheMeanOfEachBlock) {
    struct Case {
        std::int32_t scale;
        std::int32_t misalignment;
    };
    const Image input = patterned(4, 4);
    const auto in = floatTexture(input);
    // The cases are halving, halving with the blocks shifted sideways by one, one mean for the
    // whole image, and scale 1, where a block is a single texel.
    for (const Case c : {Case{2, 0}, Case{2, 1}, Case{4, 0}, Case{1, 0}}) {
        // The side of the output is 2, 2, 1 and 4 for the four cases, so each case makes its own
        // output texture.
        const std::uint32_t size = 4 / static_cast<std::uint32_t>(c.scale);
        const auto out = floatStorage(size, size);
        const TextureStorageDescriptorSet set(device.get());
        set.get()->setTexture(set.texture, in.get(), Layout::SHADER_READ);
        set.get()->setTexture(set.storageTexture, out.get(), Layout::GENERAL);
        // Only the horizontal misalignment varies. The vertical one is 0 here and in the call to
        // the reference, and the two must stay the same.
        const BoxFilterConstants constants{{4, 4}, {c.scale, c.scale}, {c.misalignment, 0}};
        dispatch(library->boxFilter, &constants, sizeof constants, {set.get()}, 1, 1);
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " misalignment " + std::to_string(c.misalignment));
        expectImagesNear(readFloats(out.get(), size, size), reference::boxFilter(input, c.scale, c.scale,
                                                                                 c.misalignment, 0), 1e-6f);
    }
    // At scale 2 the 4 x 4 target becomes the means of its four 2 x 2 blocks.
    const Image means = reference::boxFilter(input, 2, 2);
    const Color& a = input.at(2, 0);
    const Color& b = input.at(3, 0);
    const Color& c = input.at(2, 1);
    const Color& d = input.at(3, 1);
    // This checks the reference, not the GPU: output (1, 0) stands for columns 2 to 3 of rows 0 to
    // 1. Red there is about 0.297, 0.420, 0.790 and 0.913, with a mean near 0.605.
    EXPECT_FLOAT_EQ(means.at(1, 0)[0], (a[0] + b[0] + c[0] + d[0]) / 4.0f);
}

TEST_F(ShaderLibraryTest, TheTextureFilterWeighsItsFourSamplesByWhereTheTexelLies) {
    constexpr std::uint32_t w = 6, h = 5;
    const Image input = patterned(w, h);
    const auto in = floatTexture(input);
    const auto out = floatStorage(w, h);
    const TextureStorageSamplerDescriptorSet set(*library, device.get());
    set.get()->setTexture(set.texture, in.get(), Layout::SHADER_READ);
    set.get()->setTexture(set.storageTexture, out.get(), Layout::GENERAL);
    // The second pair is the size of one texel in texture coordinates, 1/6 by 1/5, derived from
    // the same w and h as the first pair so that the two cannot disagree.
    const TextureFilterConstants constants{{w, h}, {1.0f / w, 1.0f / h}};
    dispatch(library->textureFilter, &constants, sizeof constants, {set.get()}, 1, 1);
    const Image filtered = readFloats(out.get(), w, h);
    expectImagesNear(filtered, reference::textureFilter(input), 1e-5f);
    // The bottom right texel has to come through bit for bit, which the tolerance of the
    // comparison above would not show.
    for (int c = 0; c < 4; c++) EXPECT_EQ(filtered.at(w - 1, h - 1)[c], input.at(w - 1, h - 1)[c]) << c;
}

TEST_F(ShaderLibraryTest, BicubicScalingTakesItsFourNearestTaps) {
    constexpr std::uint32_t w = 8, h = 6;
    // Uploads the input, scales it to outW x outH and reads it back. The constants carry both
    // sizes, so the same code serves 1:1 and enlarging.
    const auto run = [&](const Image& input, std::uint32_t outW, std::uint32_t outH) {
        const auto in = floatTexture(input);
        const auto out = floatStorage(outW, outH);
        const TextureStorageSamplerDescriptorSet set(*library, device.get());
        set.get()->setTexture(set.texture, in.get(), Layout::SHADER_READ);
        set.get()->setTexture(set.storageTexture, out.get(), Layout::GENERAL);
        const BicubicConstants constants{{input.width, input.height}, {outW, outH}};
        // Rounded up in both directions: 16 x 12 needs 2 x 2 groups, while 8 x 6 fits in one.
        dispatch(library->bicubicScaling, &constants, sizeof constants, {set.get()}, (outW + 7) / 8, (outH + 7) / 8);
        return readFloats(out.get(), outW, outH);
    };
    // 1:1 a flat image comes back as it went in: the four weights add up to one.
    Image flat(w, h);
    for (Color& texel : flat.texels) texel = {0.2f, 0.4f, 0.6f, 1.0f};
    // A flat image cannot reveal taps in the wrong place, since each texel it could read is the
    // same; the patterned image below covers that.
    expectImagesNear(run(flat, w, h), flat, 1.0f / 255.0f);
    const Image input = patterned(w, h);
    expectImagesNear(run(input, w, h), reference::bicubicScaling(input, w, h), 1e-5f);
    expectImagesNear(run(input, 2 * w, 2 * h), reference::bicubicScaling(input, 2 * w, 2 * h), 1e-5f);
}

TEST_F(ShaderLibraryTest, ATextureCopyTakesTheTruncatedTexelWithoutFiltering) {
    constexpr std::uint32_t w = 4, h = 4;
    std::vector<std::uint8_t> texels(w * h * 4);
    // The cast wraps modulo 256. As 13 is odd, the 64 bytes are all different, so a neighbouring
    // texel, a swapped channel or a blend of two texels cannot look right by chance.
    for (std::size_t i = 0; i < texels.size(); i++) texels[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const auto input = texture(w, h, RenderFormat::R8G8B8A8_UNORM, 0);
    writeTextureBytes(*device, *worker, input.get(), RenderFormat::R8G8B8A8_UNORM, 4, w, h, texels.data(),
                      Layout::SHADER_READ);
    // Twice the input's size, so each input texel should cover a block of 2 x 2 pixels, and
    // filtering would show at the block edges.
    const auto target = texture(2 * w, 2 * h, RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET);
    const SingleTextureDescriptorSet set(device.get());
    set.get()->setTexture(set.texture, input.get(), Layout::SHADER_READ);
    const TextureCopyConstants constants{{0.0f, 0.0f}, {static_cast<float>(w), static_cast<float>(h)}};
    draw(library->textureCopy, target.get(), 2 * w, 2 * h, &constants, sizeof constants, {set.get()});
    const auto copied = readRGBA8(target.get(), 2 * w, 2 * h);
    for (std::uint32_t y = 0; y < 2 * h; y++) {
        for (std::uint32_t x = 0; x < 2 * w; x++) {
            for (std::uint32_t c = 0; c < 4; c++) {
                // Integer division gives the expected source: pixel (5, 3) has its centre at 2.75,
                // 1.75 in input texels, which truncates to texel (2, 1). Its bytes start at 116 in
                // the target and at 24 in the input. The match is exact because both formats are
                // the same.
                EXPECT_EQ(copied[(y * 2 * w + x) * 4 + c], texels[((y / 2) * w + x / 2) * 4 + c]) << x << ", " << y;
            }
        }
    }
}

TEST_F(ShaderLibraryTest, AFadeLaysTheLayerOverTheFrameByItsOpacityAndKeepsTheFramesAlpha) {
    constexpr std::uint32_t w = 4, h = 4;
    const RenderFormat format = colorTargetFormat(false);
    // The layer's own alpha of 0.3 differs from the opacity of 0.25 passed in the constants, so
    // using the wrong one changes the result.
    const rhi::RenderColor layerColor{0.8f, 0.4f, 1.0f, 0.3f};
    // A black frame adds nothing to the colour, which leaves the layer's share alone to be
    // measured. Its alpha of 0.6 differs from the layer's, to show which of the two survives.
    const rhi::RenderColor frame{0.0f, 0.0f, 0.0f, 0.6f};
    for (const std::uint32_t sampleCount : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(sampleCount) + " samples");
        // A pipeline must match the sample count of the target it draws into, so each round has
        // its own library.
        const auto made = makeLibrary(sampleCount);
        const auto layer = clearedMultisampled(w, h, format, sampleCount, layerColor);
        const auto target = texture(w, h, format, rhi::RenderTextureFlag::RENDER_TARGET, sampleCount);
        const SingleTextureDescriptorSet set(device.get());
        set.get()->setTexture(set.texture, layer.get(), Layout::SHADER_READ);
        const FadeConstants constants{0.25f, {}};
        draw(made->fade, target.get(), w, h, &constants, sizeof constants, {set.get()}, frame);
        rhi::RenderTexture* shown = target.get();
        // Declared outside the branch because shown may point to it and is read after the branch
        // ends.
        std::unique_ptr<rhi::RenderTexture> resolved;
        // A multisampled texture cannot be copied to a buffer, so it is resolved into a
        // single-sampled one before the readback.
        if (sampleCount > 1) {
            resolved = texture(w, h, format, rhi::RenderTextureFlag::RENDER_TARGET);
            // The scope ends with the branch, before readRGBA8 uses the worker.
            const WorkerCommandScope scope(*worker);
            const rhi::RenderTextureBarrier toResolve[] = {{target.get(), Layout::RESOLVE_SOURCE},
                                                          {resolved.get(), Layout::RESOLVE_DEST}};
            worker->commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
            worker->commandList->resolveTexture(resolved.get(), target.get());
            shown = resolved.get();
        }
        const auto rgba = readRGBA8(shown, w, h);
        for (std::uint32_t i = 0; i < w * h; i++) {
            // The four channels should come near 51, 25.5, 63.75 and 153 of 255. The tolerance of
            // one step allows for rounding to eight bits, as with the 25.5 of green.
            EXPECT_NEAR(rgba[4 * i + 0], 0.25f * 0.8f * 255.0f, 1.0f) << i;
            EXPECT_NEAR(rgba[4 * i + 1], 0.25f * 0.4f * 255.0f, 1.0f) << i;
            EXPECT_NEAR(rgba[4 * i + 2], 0.25f * 1.0f * 255.0f, 1.0f) << i;
            EXPECT_NEAR(rgba[4 * i + 3], 0.6f * 255.0f, 1.0f) << i;
        }
    }
}

TEST_F(ShaderLibraryTest, ComposeLightsTheDiffuseColourByItsAlpha) {
    struct Case {
        float diffuseAlpha;
        float expectedRed;
    };
    const float diffuse = 0.25f, direct = 0.5f, indirect = 1.5f, reflection = 0.125f;
    const float gamma = 1.0f / 2.2f;
    // Alpha 0 gives the bare diffuse colour after gamma, about 0.533, with no reflection. Alpha 1
    // gives the lit colour, 0.25 * (0.5 + 1.5) = 0.5, after gamma about 0.730, plus 0.125. At
    // alpha 0.5 the two gamma results are averaged to about 0.631 and the reflection is added
    // whole, for about 0.756: alpha blends after gamma and does not scale the reflection.
    const Case cases[] = {
        {0.0f, std::pow(diffuse, gamma)},
        {1.0f, std::pow(diffuse * (direct + indirect), gamma) + reflection},
        {0.5f, std::pow(diffuse, gamma) + (std::pow(diffuse * (direct + indirect), gamma) - std::pow(diffuse, gamma)) *
                                              0.5f + reflection},
    };
    for (const Case& c : cases) {
        // A uniform image makes the result independent of the position sampled, so one pixel is
        // enough to check.
        const auto flat = [&](float red, float alpha) {
            Image image(2, 2);
            for (Color& texel : image.texels) texel = {red, red, red, alpha};
            return floatTexture(image);
        };
        const auto diffuseTexture = flat(diffuse, c.diffuseAlpha);
        const auto directTexture = flat(direct, 1.0f);
        const auto indirectTexture = flat(indirect, 1.0f);
        const auto reflectionTexture = flat(reflection, 1.0f);
        const auto none = flat(0.0f, 0.0f);
        const ComposeDescriptorSet set(*library, device.get());
        // The order is the slot order of the set. Black with alpha 0 fills slots 0, 5 and 6, so
        // each slot has a valid texture while those three add nothing to the expected sums.
        const rhi::RenderTexture* bound[] = {none.get(), diffuseTexture.get(), directTexture.get(),
                                             indirectTexture.get(), reflectionTexture.get(), none.get(), none.get()};
        for (std::size_t i = 0; i < std::size(bound); i++) {
            set.get()->setTexture(set.textures[i], bound[i], Layout::SHADER_READ);
        }
        // A float target keeps the result free of eight-bit rounding, which the tolerance of 1e-4
        // relies on.
        const auto target = texture(2, 2, RenderFormat::R32G32B32A32_FLOAT, rhi::RenderTextureFlag::RENDER_TARGET);
        draw(library->compose, target.get(), 2, 2, nullptr, 0, {set.get()});
        const Image composed = readFloats(target.get(), 2, 2);
        EXPECT_NEAR(composed.at(1, 1)[0], c.expectedRed, 1e-4f) << c.diffuseAlpha;
        // The output is opaque in each case, although the diffuse alpha ranges from 0 to 1.
        EXPECT_EQ(composed.at(1, 1)[3], 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// The luminance histogram and the adapted average.

TEST_F(ShaderLibraryTest, AHalfBlackHalfWhiteImageFillsExactlyTwoBins) {
    constexpr std::uint32_t w = 16, h = 12;  // more than one group each way
    Image image(w, h);
    for (std::uint32_t y = 0; y < h; y++) {
        for (std::uint32_t x = 0; x < w; x++) image.at(x, y) = x < w / 2 ? Color{} : Color{1.0f, 1.0f, 1.0f, 1.0f};
    }
    const auto input = floatTexture(image);
    // The bins start full of ones, so a bin the clear misses spoils its count.
    const auto bins = buffer(std::vector<std::uint32_t>(luminanceHistogramBins, 0xFFFFFFFFu));
    const rhi::RenderBufferStructuredView raw{4, 0};
    const HistogramClearDescriptorSet clearSet(device.get());
    clearSet.get()->setBuffer(clearSet.histogram, bins.get(), 0, &raw);
    // One group has to reach all bins, and the clear must come before the count, which adds to
    // what is there.
    dispatch(library->histogramClear, nullptr, 0, {clearSet.get()}, 1);
    const LuminanceHistogramDescriptorSet set(device.get());
    set.get()->setTexture(set.texture, input.get(), Layout::SHADER_READ);
    set.get()->setBuffer(set.histogram, bins.get(), 0, &raw);
    // The last two values are the same 0 and 1 that histogramBin gets below as its bounds; the
    // bins only agree if both sides use the same ones.
    const LuminanceHistogramConstants constants{w, h, 0.0f, 1.0f};
    dispatch(library->luminanceHistogram, &constants, sizeof constants, {set.get()}, (w + 7) / 8, (h + 7) / 8);

    const auto counted = readWords<std::uint32_t>(bins.get(), luminanceHistogramBins);
    // The array has 64 places and the last loop indexes it up to luminanceHistogramBins, so a
    // change of that constant must be followed here.
    std::array<std::uint32_t, 64> expected{};
    for (const Color& texel : image.texels) expected[reference::histogramBin(texel, 0.0f, 1.0f)]++;
    // Ties the reference to plain numbers: 192 texels split into 96 in the first bin and 96 in the
    // last.
    EXPECT_EQ(expected[0], w * h / 2);
    EXPECT_EQ(expected[63], w * h / 2);
    for (std::uint32_t i = 0; i < luminanceHistogramBins; i++) EXPECT_EQ(counted[i], expected[i]) << "bin " << i;
}

TEST_F(ShaderLibraryTest, TheAverageMovesTowardsTheHistogramsMeanByTimeAndRate) {
    std::vector<std::uint32_t> histogram(luminanceHistogramBins, 0);
    histogram[0] = 10;
    histogram[20] = 30;
    histogram[63] = 10;
    // Equals the sum of the bins, 10 + 30 + 10, as it would for a real image of 50 pixels.
    const std::uint32_t pixels = 50;
    const float minLuminance = 0.1f, range = 2.0f;
    std::array<std::uint32_t, 64> bins{};
    std::copy(histogram.begin(), histogram.end(), bins.begin());
    const float mean = reference::histogramMean(bins, pixels, minLuminance, range);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float previous;
        float timeDelta;
        float tau;
        float minimum;
        float expected;
    };
    // The expected values fit a step of 1 - exp(-timeDelta * tau) from the previous value to the
    // mean: 10 * 100 gives practically 1, a tau of 0 gives 0, and log(2) * 1 gives one half. The
    // NaN and infinity cases use a tau of 0 so that the value put in their place comes out
    // unmixed. The last case lowers the minimum to -100, which pulls the mean far below zero and
    // leaves the lower limit to decide.
    const Case cases[] = {
        {"adapted at once", 0.5f, 10.0f, 100.0f, minLuminance, mean},
        {"a rate of 0 keeps the previous value", 0.5f, 10.0f, 0.0f, minLuminance, 0.5f},
        {"a NaN previous value counts as 1", nan, 1.0f, 0.0f, minLuminance, 1.0f},
        {"an infinite previous value counts as 1", std::numeric_limits<float>::infinity(), 1.0f, 0.0f, minLuminance,
         1.0f},
        {"half way", 0.5f, std::log(2.0f), 1.0f, minLuminance, 0.5f + (mean - 0.5f) * 0.5f},
        {"never below 1e-6", 0.5f, 10.0f, 100.0f, -100.0f, 1e-6f},
    };
    const auto bins0 = buffer(histogram);
    // One texel serves as input and output: histogramSet stores the previous value in it, and
    // histogramAverage reads that and writes the new one over it.
    const auto output = texture(1, 1, RenderFormat::R32_FLOAT, storageTexture);
    const rhi::RenderBufferStructuredView raw{4, 0};
    const HistogramSetDescriptorSet setSet(device.get());
    setSet.get()->setTexture(setSet.luminance, output.get(), Layout::GENERAL);
    const HistogramAverageDescriptorSet averageSet(device.get());
    averageSet.get()->setBuffer(averageSet.histogram, bins0.get(), 0, &raw);
    averageSet.get()->setTexture(averageSet.luminance, output.get(), Layout::GENERAL);
    for (const Case& c : cases) {
        // Needed in each round: at first the texture has only just been created, and later it has
        // been through a readback.
        toLayout({output.get()}, Layout::GENERAL);
        // The push block is the bare float itself. This must run before the average, or the case
        // would start from the result of the one before it.
        dispatch(library->histogramSet, &c.previous, sizeof(float), {setSet.get()}, 1);
        const HistogramAverageConstants constants{pixels, c.minimum, range, c.timeDelta, c.tau};
        dispatch(library->histogramAverage, &constants, sizeof constants, {averageSet.get()}, 1);
        EXPECT_NEAR(readFloat(output.get()), c.expected, 1e-5f) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// The vertex passes of the RSP that run on the GPU.

TEST_F(ShaderLibraryTest, AVertexTestCollapsesTheBatchWhenTheBackgroundIsNotBehindTheVertex) {
    // The multisampled member exists only in a library set up for more than one sample, so the
    // test brings its own with four.
    const auto made = makeLibrary(4);
    constexpr std::uint32_t w = 8, h = 8;
    const float vertexDepth = 0.5f;
    // Three vertices of x, y, z, w. After the scale of one half, vertex 1 lies at (2.25, 1.25),
    // inside the 8 x 8 image, and vertex 2 at (10, 1), beyond its right edge.
    const std::vector<float> positions = {0, 0, 0, 1, 4.5f, 2.5f, vertexDepth, 1, 20.0f, 2.0f, vertexDepth, 1};
    // None of the source indices equals a tested vertex number, 1 or 2, so a copied index cannot
    // be taken for a collapsed one.
    const std::vector<std::uint32_t> source = {7, 8, 9, 10, 11, 12};
    const auto screen = buffer(positions);
    const auto indices = buffer(source);
    // Two words longer than the batch: the first and the last are guards which must keep this
    // value.
    const auto tested = buffer(std::vector<std::uint32_t>(8, 0xFFFFFFFFu));
    const rhi::RenderBufferStructuredView float4View{16, 0}, wordView{4, 0};
    const VertexTestDescriptorSet buffers(device.get());
    buffers.get()->setBuffer(buffers.buffers[0], screen.get(), 0, &float4View);
    buffers.get()->setBuffer(buffers.buffers[1], indices.get(), 0, &wordView);
    buffers.get()->setBuffer(buffers.storageBuffer, tested.get(), 0, &wordView);

    struct Case {
        const char* what;
        float background;
        std::uint32_t vertex;
        bool collapsed;
    };
    // Equal depth collapses the batch, so the background must lie strictly farther than the vertex
    // for it to survive. The last case has the background behind and still collapses, because the
    // vertex has no pixel to compare with.
    const Case cases[] = {
        {"background at the vertex's depth", vertexDepth, 1, true},
        {"background in front", 0.25f, 1, true},
        {"background behind", 0.75f, 1, false},
        {"vertex off the image", 0.75f, 2, true},
    };
    for (const bool multisampled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (multisampled ? ", multisampled" : ""));
            std::unique_ptr<rhi::RenderTexture> depth;
            if (multisampled) {
                // The depths sit in the red channel of a colour format, so a clear can fill the
                // multisampled texture as well.
                depth = clearedMultisampled(w, h, RenderFormat::R32_FLOAT, 4, {c.background, 0, 0, 0});
            } else {
                depth = texture(w, h, RenderFormat::R32_FLOAT, 0);
                const std::vector<float> values(w * h, c.background);
                writeTextureBytes(*device, *worker, depth.get(), RenderFormat::R32_FLOAT, 4, w, h, values.data(),
                                  Layout::SHADER_READ);
            }
            const ConstantTwoTextureDescriptorSet background(device.get());
            background.get()->setTexture(background.textures[1], depth.get(), Layout::SHADER_READ);
            // Two triangles from index 0 into the output from index 1; the scale halves the position.
            const VertexTestZConstants constants{{0.5f, 0.5f}, c.vertex, 0, 1, 6};
            dispatch(multisampled ? made->rspVertexTestZMS : made->rspVertexTestZ, &constants, sizeof constants,
                     {buffers.get(), background.get()}, 1);
            const auto out = readWords<std::uint32_t>(tested.get(), 8);
            // The output starts at index 1 and holds six words, so words 0 and 7 must be
            // untouched. They are set only once, before the loops, so a stray write in any case
            // stays visible.
            EXPECT_EQ(out[0], 0xFFFFFFFFu);
            EXPECT_EQ(out[7], 0xFFFFFFFFu);
            // A collapsed batch repeats the tested vertex six times, giving two triangles without
            // area; otherwise the six source indices arrive in order. Both outcomes write all six
            // words, so nothing from the previous case is left in them.
            for (std::uint32_t i = 0; i < 6; i++) EXPECT_EQ(out[1 + i], c.collapsed ? c.vertex : source[i]) << i;
        }
    }
}

TEST_F(ShaderLibraryTest, SmoothNormalsSumTheFacesMeetingAtACornerOfTheSameColour) {
    // A and B fold along the edge from vertex 0 to vertices 1 and 4, which share a position but
    // not a colour. C and D meet only where vertex 5 lies exactly 1 from vertex 8.
    const std::vector<float> positions = {
        0, 0, 0, 1,      0, 10, 0, 1,    10, 0, 0, 1,   0, 0, 10, 1,  0, 10, 0, 1,
        100, 0, 0, 1,    100, -10, 0, 1, 110, 0, 0, 1,
        100, 0, 1, 1,    100, 10, 1, 1,  100, 0, 11, 1,
    };
    // Vertex 4 is the one with another colour, although it shares its position with vertex 1.
    const std::vector<std::uint32_t> colors = {5, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5};
    // Three indices a face: A is 0 1 2, B is 0 4 3, C is 5 6 7 and D is 8 9 10. The leading 99
    // names no vertex, so a reader that ignores the start of the range gets a wrong face.
    const std::vector<std::uint32_t> faces = {99, 0, 1, 2, 0, 4, 3, 5, 6, 7, 8, 9, 10};  // the range starts at 1
    // Counts indices, not faces: four faces of three.
    const std::uint32_t count = 12;
    const auto worldPos = buffer(positions);
    const auto col = buffer(colors);
    const auto faceIndices = buffer(faces);
    // Four floats for each of the eleven vertices, to match the 16-byte stride of the view the
    // shader writes through.
    const auto normals = buffer(std::vector<float>(colors.size() * 4, 0.0f));
    const rhi::RenderBufferStructuredView float4View{16, 0}, wordView{4, 0};
    const FourBufferDescriptorSet set(device.get());
    set.get()->setBuffer(set.buffers[0], worldPos.get(), 0, &float4View);
    set.get()->setBuffer(set.buffers[1], col.get(), 0, &wordView);
    set.get()->setBuffer(set.buffers[2], faceIndices.get(), 0, &wordView);
    set.get()->setBuffer(set.storageBuffer, normals.get(), 0, &float4View);
    const SmoothNormalConstants constants{1, count};
    dispatch(library->rspSmoothNormal, &constants, sizeof constants, {set.get()}, 1);

    const auto gpu = readWords<float>(normals.get(), colors.size() * 4);
    // Gets the same start and count as the constants above. The GPU is compared with this result,
    // and the fixed numbers below then test the result itself, so together they hold the shader to
    // those numbers.
    const auto cpu = reference::smoothNormals(positions, colors, faces, 1, count);
    for (std::size_t v = 0; v < colors.size(); v++) {
        for (int c = 0; c < 4; c++) EXPECT_NEAR(gpu[4 * v + c], cpu[v][c], 1e-5f) << "vertex " << v << " " << c;
    }
    // The length of each part when two unit normals at right angles are summed and normalised: (1,
    // 0, -1) becomes about (0.707, 0, -0.707).
    const float s = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(cpu[0][0], s, 1e-6f);   // A's (0, 0, -1) and B's (1, 0, 0)
    EXPECT_NEAR(cpu[0][2], -s, 1e-6f);
    // Exactly 0, with no tolerance: the slightest share of B's normal would show in x.
    EXPECT_EQ(cpu[1][0], 0.0f);         // A's alone: vertex 4 has another colour
    EXPECT_EQ(cpu[4][0], 1.0f);         // B's alone
    // Vertices 5 and 8 are exactly 1 apart and still join, so the distance limit includes 1
    // itself.
    EXPECT_NEAR(cpu[5][0], s, 1e-6f);   // C's (0, 0, 1) and D's (1, 0, 0) at distance 1
    EXPECT_NEAR(cpu[5][2], s, 1e-6f);
    // Vertex 6 belongs to C only and has no other face near it, so C's normal stays as it is.
    EXPECT_EQ(cpu[6][2], 1.0f);
}

}  // namespace
}  // namespace Kiln
