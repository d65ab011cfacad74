/*
 * Checks the CPU-side bookkeeping of the framebuffer manager with GoogleTest, without a GPU
 * device: records are registered, stamped, loaded from and discarded by plain calls. The first
 * tests follow a framebuffer record through registration, overlap search and the tile-copy
 * descriptors, hashes and ids derived from it. The middle ones put framebuffer ranges into the
 * TMEM list, cut them and look tiles up in what remains. The last ones compare and stage a small
 * RDRAM image held in a vector. Each test builds its own manager, so ids, epochs and stamps start
 * afresh, but within a test the order of calls matters.
 */
#include "render/core/framebuffer_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/hashing.h"

namespace {

using Kiln::Framebuffer;
using Kiln::FramebufferManager;
using Kiln::TileCopyDescriptor;
using Kiln::TmemRange;

// A 320 x 240 16-bit framebuffer at 0x1000: 640 bytes per row.
constexpr std::uint32_t fbAddress = 0x1000;
constexpr std::uint32_t rowBytes = 640;

// The reference points into the manager's unordered_map, whose elements stay put when it grows.
// Tests can therefore hold one record while registering others, until that record is discarded.
Framebuffer& registerFramebuffer(FramebufferManager& manager, std::uint32_t address = fbAddress,
                                 std::uint8_t siz = 2, std::uint32_t width = 320, std::uint32_t height = 240) {
    return manager.get(address, siz, width, height);
}

// The height of a record grows to the largest one registered since the last workload reset. It
// starts over after a reset or when the width changes.
TEST(FramebufferManager, RegistrationKeepsTheWorkloadHeight) {
    FramebufferManager manager;
    EXPECT_EQ(manager.find(fbAddress), nullptr);
    Framebuffer& framebuffer = registerFramebuffer(manager);
    EXPECT_EQ(framebuffer.widthChanged, 1);  // a first registration
    EXPECT_EQ(framebuffer.addressEnd, fbAddress + rowBytes * 240);
    // A marker value: registering the same width and pixel size again must leave it alone, while
    // the change of width further down must bring it back to 0.
    framebuffer.loadedHeight = 100;

    // 120 rows after 240 in the same workload: the record stays at 240. The same call after the
    // reset is taken as it is, and the end address shrinks to 0x1000 + 640 * 120 = 0x13C00.
    registerFramebuffer(manager, fbAddress, 2, 320, 120);
    EXPECT_EQ(framebuffer.height, 240u);
    EXPECT_EQ(framebuffer.widthChanged, 0);
    EXPECT_EQ(framebuffer.loadedHeight, 100u);
    manager.resetWorkloadState();
    registerFramebuffer(manager, fbAddress, 2, 320, 120);
    EXPECT_EQ(framebuffer.height, 120u);
    EXPECT_EQ(framebuffer.addressEnd, fbAddress + rowBytes * 120);

    // A new width makes the old rows meaningless, so the 60 rows replace the 120 without a reset
    // and the loaded rows are forgotten.
    registerFramebuffer(manager, fbAddress, 2, 640, 60);
    EXPECT_EQ(framebuffer.widthChanged, 1);
    EXPECT_EQ(framebuffer.sizChanged, 0);
    EXPECT_EQ(framebuffer.loadedHeight, 0u);
    EXPECT_EQ(framebuffer.height, 60u);
    registerFramebuffer(manager, fbAddress, 3, 640, 60);
    EXPECT_EQ(framebuffer.widthChanged, 0);  // assigned, not accumulated
    EXPECT_EQ(framebuffer.sizChanged, 1);
    // Width and pixel size are not part of the key: the record at this address was changed in
    // place, so references to it still hold.
    EXPECT_EQ(manager.find(fbAddress), &framebuffer);
}

TEST(FramebufferManager, OverlapIsHalfOpenAndTheNewestWins) {
    FramebufferManager manager;
    Framebuffer& older = registerFramebuffer(manager, 0x1000, 2, 320, 10);  // [0x1000, 0x2900)
    Framebuffer& newer = registerFramebuffer(manager, 0x2000, 2, 320, 10);
    // Registration order does not decide which record is newest; the stamps do, so both are set by
    // hand.
    older.modifiedStamp = manager.nextTimestamp();
    newer.modifiedStamp = manager.nextTimestamp();
    // This range ends exactly where the older framebuffer starts, and the next one starts exactly
    // where it ends; neither touches it.
    EXPECT_EQ(manager.findMostRecentOverlap(0x800, 0x1000), nullptr);
    EXPECT_EQ(manager.findMostRecentOverlap(0x2900, 0x3000)->address, 0x2000u);
    // The newer framebuffer starts at 0x2000, so its higher stamp does not count for a range that
    // ends at 0x1900. The next range reaches both, and there the stamp decides.
    EXPECT_EQ(manager.findMostRecentOverlap(0x1800, 0x1900), &older);
    EXPECT_EQ(manager.findMostRecentOverlap(0x1800, 0x2100), &newer);
    older.modifiedStamp = manager.nextTimestamp();
    EXPECT_EQ(manager.findMostRecentOverlap(0x1800, 0x2100), &older);
    EXPECT_EQ(manager.findMostRecentOverlap(0x4000, 0x5000), nullptr);

    // The bytes lie in both framebuffers, as the older one runs to 0x2900, but the one passed in
    // is left unflagged.
    manager.markOverlappingStale(newer, 0x2000, 0x2000 + 640);
    EXPECT_EQ(older.overlapped, 1);
    EXPECT_EQ(newer.overlapped, 0);
}

TEST(FramebufferManager, TileCopyDescriptors) {
    FramebufferManager manager;
    Framebuffer& framebuffer = registerFramebuffer(manager);
    framebuffer.fmt = 0;
    framebuffer.ditherCounts = {5, 0, 7, 0};

    // The first four numbers are the load, the rest the expected region in pixels. Rows that
    // expect no descriptor leave the region at its defaults, since it is not compared.
    struct Case {
        const char* name;
        std::uint32_t start, end, lineWidth, rowCount;
        bool found;
        std::uint32_t left = 0, top = 0, right = 0, bottom = 0, line = 0;
    };
    const std::uint32_t row = rowBytes;
    // In the first case the start moves down by three rows of 640 bytes to byte 20, which is pixel
    // 10. A line width of 0 then runs to the row's end, 320 - 10 = 310 pixels, and the 64 bytes
    // left make one row. Clipping to the width changes the right edge but not the line width: byte
    // 600 is pixel 300, 300 + 64 is cut to 320, and the line stays 64.
    const Case cases[] = {
        {"three rows above, moved down to the first row", fbAddress - 3 * row + 20, fbAddress + 20 + 64, 0, 0, true,
         10, 0, 320, 1, 310},
        {"several rows from a row start", fbAddress + 2 * row, fbAddress + 6 * row, 0, 0, true, 0, 2, 320, 6, 320},
        {"several rows not at a row start", fbAddress + 2 * row + 8, fbAddress + 6 * row + 8, 0, 0, false},
        {"one row mid-row", fbAddress + 2 * row + 8, fbAddress + 2 * row + 72, 32, 0, true, 4, 2, 36, 3, 32},
        {"clipped to the width", fbAddress + 600, fbAddress + 640, 64, 1, true, 300, 0, 320, 1, 64},
        {"clipped to the height", fbAddress + 238 * row, fbAddress + 240 * row, 0, 8, true, 0, 238, 320, 240, 320},
        {"clipped to the rows loaded", fbAddress, fbAddress + 2 * row, 0, 10, true, 0, 0, 320, 2, 320},
        {"odd byte of a 16-bit framebuffer", fbAddress + 3, fbAddress + 64, 0, 1, false},
        {"ending at the framebuffer", 0x800, fbAddress, 0, 0, false},
        {"after the framebuffer", fbAddress + 240 * row, fbAddress + 241 * row, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output. The assertion below leaves the whole test on a
        // mismatch, so later cases do not run then.
        SCOPED_TRACE(c.name);
        TileCopyDescriptor descriptor;
        ASSERT_EQ(manager.makeTileCopyDescriptor(framebuffer, c.start, c.end, c.lineWidth, c.rowCount, descriptor),
                  c.found);
        if (c.found) {
            EXPECT_EQ(descriptor.address, fbAddress);
            EXPECT_EQ(descriptor.siz, 2);
            EXPECT_EQ(descriptor.left, c.left);
            EXPECT_EQ(descriptor.top, c.top);
            EXPECT_EQ(descriptor.right, c.right);
            EXPECT_EQ(descriptor.bottom, c.bottom);
            EXPECT_EQ(descriptor.lineWidth, c.line);
            EXPECT_EQ(descriptor.ditherIndex, 1u);
        }
    }

    // In these inputs the expected index is the position of the first zero count, not that of the
    // largest: {5, 0, 7, 0} gave 1 above, four non-zero counts give 4, and a leading zero gives 0.
    TileCopyDescriptor descriptor;
    framebuffer.ditherCounts = {1, 2, 3, 4};
    ASSERT_TRUE(manager.makeTileCopyDescriptor(framebuffer, fbAddress, fbAddress + 64, 0, 1, descriptor));
    EXPECT_EQ(descriptor.ditherIndex, 4u);
    framebuffer.ditherCounts = {0, 2, 3, 4};
    ASSERT_TRUE(manager.makeTileCopyDescriptor(framebuffer, fbAddress, fbAddress + 64, 0, 1, descriptor));
    EXPECT_EQ(descriptor.ditherIndex, 0u);

    // At 4 bits bytesPerTexel() is 0, so a byte offset has no pixel position. The load is refused
    // although its 160 bytes are exactly one row.
    Framebuffer& fourBit = registerFramebuffer(manager, 0x100000, 0, 320, 240);
    EXPECT_FALSE(manager.makeTileCopyDescriptor(fourBit, 0x100000, 0x100000 + 160, 0, 1, descriptor));
}

TEST(FramebufferManager, DescriptorHashCoversFieldsOnly) {
    TileCopyDescriptor a;
    a.address = 0x1000;
    a.siz = 2;
    a.right = 32;
    a.bottom = 4;
    TileCopyDescriptor b;
    // Every field has to be assigned after this. A field added to the descriptor and left out here
    // would keep 0xAB and make the hashes differ.
    std::memset(static_cast<void*>(&b), 0xAB, sizeof(b));  // padding full of noise
    b.address = 0x1000;
    b.siz = 2;
    b.fmt = 0;
    b.left = b.top = b.lineWidth = b.ditherIndex = 0;
    b.right = 32;
    b.bottom = 4;
    EXPECT_EQ(a.hash(), b.hash());
    // The hashed layout: the address in little-endian order, siz at byte 4, right at byte 16 and
    // bottom at byte 20, with the padding after the one-byte fields as zeros. A change of field
    // order or width breaks this comparison.
    const std::uint8_t expected[32] = {0x00, 0x10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       32,   0,    0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(a.hash(), Kiln::xxh3Hash(expected, sizeof(expected)));
    b.ditherIndex = 1;
    EXPECT_NE(a.hash(), b.hash());
}

TEST(FramebufferManager, TileCopyIdsAreReusedPerEpochAndDroppedWhenUnused) {
    FramebufferManager manager;
    const std::uint64_t first = manager.acquireTileCopyId(40, 20);
    EXPECT_EQ(first, 1u);
    // A copy can be reused only if its allocated size matches the request rounded up to multiples
    // of 32. No texture is made here, so the size is filled in by hand.
    manager.tileCopies[first].allocatedWidth = 64;  // as preparing its texture does
    manager.tileCopies[first].allocatedHeight = 32;
    EXPECT_EQ(manager.acquireTileCopyId(40, 20), 2u);  // same epoch: not reused
    manager.advanceEpoch();
    const std::uint64_t other = manager.acquireTileCopyId(64, 64);  // sizes differ
    EXPECT_EQ(other, 3u);
    EXPECT_EQ(manager.acquireTileCopyId(50, 30), first);  // 64 x 32 rounded
    EXPECT_EQ(manager.tileCopies[first].width, 50u);
    EXPECT_EQ(manager.tileCopies[first].epoch, 1u);

    // This brings the epoch to 16. Copy 2 is then 16 epochs old and goes, while the first copy,
    // handed out again at epoch 1, is 15 old and stays until the next advance.
    for (int i = 0; i < 15; i++) {
        manager.advanceEpoch();
    }
    EXPECT_EQ(manager.tileCopies.count(2), 0u);  // handed out at epoch 0
    EXPECT_EQ(manager.tileCopies.count(first), 1u);
    manager.advanceEpoch();
    EXPECT_TRUE(manager.tileCopies.empty());
    EXPECT_EQ(manager.acquireTileCopyId(40, 20), 4u);  // dropped ids never return

    manager.reinterpretCache[7] = 4;
    manager.advanceEpoch();
    EXPECT_TRUE(manager.reinterpretCache.empty());
}

TEST(FramebufferManager, TileCopyCacheFollowsEpochAndStamp) {
    FramebufferManager manager;
    Framebuffer& framebuffer = registerFramebuffer(manager);
    // The emptying happens inside tileCopyIds(), so the test fetches the map anew each time
    // instead of reading the framebuffer's cache directly.
    manager.tileCopyIds(framebuffer)[11] = 1;
    EXPECT_EQ(manager.tileCopyIds(framebuffer).count(11), 1u);
    framebuffer.modifiedStamp = manager.nextTimestamp();
    EXPECT_TRUE(manager.tileCopyIds(framebuffer).empty());
    manager.tileCopyIds(framebuffer)[11] = 1;
    manager.advanceEpoch();
    EXPECT_TRUE(manager.tileCopyIds(framebuffer).empty());
}

// Keeps the list's order, so the comparisons below check which entry comes first as well as the
// bounds.
std::vector<std::pair<std::uint32_t, std::uint32_t>> rangesOf(const FramebufferManager& manager) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const TmemRange& range : manager.tmemRanges) {
        ranges.emplace_back(range.start, range.end);
    }
    return ranges;
}

TEST(FramebufferManager, TmemRangesInsertAndErase) {
    using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    FramebufferManager manager;
    std::vector<TmemRange*> fresh;
    manager.insertTMEMRanges(fbAddress, 0x40, 0x80, 0x1FF, false, true, &fresh);
    ASSERT_EQ(fresh.size(), 1u);
    fresh[0]->descriptor.right = 32;
    fresh[0]->descriptor.bottom = 4;
    fresh[0]->tileCopyId = 9;
    EXPECT_EQ(fresh[0]->descriptor.address, fbAddress);

    // Erasing [0x60, 0x70) from the middle of [0x40, 0xC0) splits the entry in two, the right
    // piece in front. Both pieces keep the copy id and the overlap flag.
    manager.eraseTMEMRange(0x60, 0x10, 0x1FF);
    EXPECT_EQ(rangesOf(manager), (Ranges{{0x70, 0xC0}, {0x40, 0x60}}));
    for (const TmemRange& range : manager.tmemRanges) {
        EXPECT_EQ(range.descriptor, TileCopyDescriptor());
        EXPECT_EQ(range.tileCopyId, 9u);
        EXPECT_EQ(range.overlapsFramebuffer, 1);
    }
    manager.eraseTMEMRange(0x30, 0x20, 0x1FF);  // cuts the left piece's left part
    EXPECT_EQ(rangesOf(manager), (Ranges{{0x70, 0xC0}, {0x50, 0x60}}));
    manager.eraseTMEMRange(0xA0, 0x100, 0x1FF);  // and the right piece's right part
    EXPECT_EQ(rangesOf(manager), (Ranges{{0x70, 0xA0}, {0x50, 0x60}}));
    // 0x250 masked with 0x1FF is 0x50, so the erase covers [0x50, 0xB0) and with it both remaining
    // pieces.
    manager.eraseTMEMRange(0x200 + 0x50, 0x60, 0x1FF);  // masked: removes both
    EXPECT_TRUE(manager.tmemRanges.empty());

    // Past the mask the range continues at 0, so an erase of the wrapped part finds it.
    manager.insertTMEMRanges(fbAddress, 0xF0, 0x20, 0xFF, true, false, &fresh);
    // The 0x20 words from 0xF0 split at 0x100 into two parts, and each is repeated 0x100 words
    // higher. The vector still held one pointer from before, so a count of four also shows that
    // the call empties it first.
    EXPECT_EQ(fresh.size(), 4u);
    EXPECT_EQ(rangesOf(manager), (Ranges{{0x100, 0x110}, {0x1F0, 0x200}, {0x00, 0x10}, {0xF0, 0x100}}));
    // Erasing has no counterpart to bothHalves: the copy at [0x100, 0x110) survives.
    manager.eraseTMEMRange(0x00, 0x10, 0xFF);
    EXPECT_EQ(rangesOf(manager), (Ranges{{0x100, 0x110}, {0x1F0, 0x200}, {0xF0, 0x100}}));
    manager.clearTMEMRangeFlags();
    // The ranges inserted before carry no overlap flag, so this one gives the clearing something
    // to do. A caller that fills no descriptor may pass null for the new entries.
    manager.insertTMEMRanges(fbAddress, 0, 0x10, 0xFF, false, true, nullptr);
    manager.clearTMEMRangeFlags();
    for (const TmemRange& range : manager.tmemRanges) {
        EXPECT_EQ(range.overlapsFramebuffer, 0);
    }
}

// Inserts a framebuffer range with a filled descriptor, as the load overlap check does.
void insertRegion(FramebufferManager& manager, std::uint32_t tmem, std::uint32_t words, std::uint8_t siz,
                  std::uint8_t fmt, std::uint32_t lineWidth, std::uint64_t id, bool bothHalves = false) {
    std::vector<TmemRange*> fresh;
    manager.insertTMEMRanges(fbAddress, tmem, words, 0x1FF, bothHalves, false, &fresh);
    for (TmemRange* range : fresh) {
        // Positional, so it depends on the descriptor's field order: the region starts at pixel
        // (0, 0), is lineWidth wide and 8 rows high. With bothHalves each half gets the same
        // descriptor and id.
        range->descriptor = {fbAddress, siz, fmt, 0, 0, lineWidth, 8, lineWidth, 0};
        range->tileCopyId = id;
    }
}

TEST(FramebufferManager, FindTMEMSource) {
    FramebufferManager manager;
    // A row of 32 pixels at 16 bits is 64 bytes. A tile fits when its own row has as many bytes:
    // 32 texels at 16 bits, 64 at 8 bits or 16 at 32 bits.
    insertRegion(manager, 0, 0x100, 2, 0, 32, 5);
    // Same pitch and size: a plain copy.
    auto source = manager.findTMEMSource(0, 0x40, 32, 2, 0, 0, false, 0);
    EXPECT_EQ(source.id, 5u);
    EXPECT_EQ(source.width, 32u);
    EXPECT_EQ(source.height, 8u);
    EXPECT_EQ(source.needsReinterpretation, 0);
    // Depth read as colour of the same size is no reinterpretation; another format is.
    EXPECT_EQ(manager.findTMEMSource(0, 0x40, 32, 2, 5, 0, false, 0).needsReinterpretation, 0);
    EXPECT_EQ(manager.findTMEMSource(0, 0x40, 32, 2, 3, 0, false, 0).needsReinterpretation, 1);
    // Twice the region's row width at half its pixel size: width doubled.
    source = manager.findTMEMSource(0, 0x40, 64, 1, 0, 0, false, 0);
    EXPECT_EQ(source.id, 5u);
    EXPECT_EQ(source.width, 64u);
    EXPECT_EQ(source.rowTexels, 64u);
    EXPECT_EQ(source.size, 2);
    EXPECT_EQ(source.needsReinterpretation, 1);
    // Half the row width at twice the size.
    source = manager.findTMEMSource(0, 0x40, 16, 3, 0, 0, false, 0);
    EXPECT_EQ(source.id, 0u);  // 32-bit RGBA without its upper half
    // Pitch and size that do not fit, or a range not wholly covered.
    EXPECT_EQ(manager.findTMEMSource(0, 0x40, 32, 1, 0, 0, false, 0).id, 0u);
    EXPECT_EQ(manager.findTMEMSource(0, 0x40, 48, 1, 0, 0, false, 0).id, 0u);
    EXPECT_EQ(manager.findTMEMSource(0xF0, 0x110, 32, 2, 0, 0, false, 0).id, 0u);

    FramebufferManager both;
    insertRegion(both, 0, 0x80, 2, 0, 32, 6, true);
    // The query that failed above succeeds now that [0x100, 0x180) holds the region too. The width
    // is halved from 32 to 16, as each 32-bit texel takes two 16-bit pixels.
    source = both.findTMEMSource(0, 0x40, 16, 3, 0, 0, false, 0);
    EXPECT_EQ(source.id, 6u);
    EXPECT_EQ(source.width, 16u);
    EXPECT_EQ(source.rowTexels, 16u);
    EXPECT_EQ(source.needsReinterpretation, 1);
}

TEST(FramebufferManager, FindTMEMSourceOverlap) {
    FramebufferManager manager;
    // With no descriptor filled in, the entry cannot serve as a source; it can still report that
    // the tile's words overlap a framebuffer.
    manager.insertTMEMRanges(fbAddress, 0x120, 0x20, 0x1FF, false, true, nullptr);  // no descriptor
    EXPECT_EQ(manager.findTMEMSource(0x120, 0x130, 32, 2, 0, 0, false, 0).overlap, 1);
    EXPECT_EQ(manager.findTMEMSource(0x0, 0x100, 32, 2, 0, 0, false, 0).overlap, 0);
    // The palette of an 8-bit colour-index tile lives at [256, 512).
    const auto paletted = manager.findTMEMSource(0x0, 0x40, 32, 1, 2, 0, true, 0);
    EXPECT_EQ(paletted.overlap, 1);
    EXPECT_EQ(paletted.id, 0u);
    // A 4-bit tile's palette 0 is [256, 272), palette 2 [288, 304).
    EXPECT_EQ(manager.findTMEMSource(0x0, 0x40, 32, 0, 2, 0, true, 0).overlap, 0);
    // Palette 2 starts at 256 + 2 * 16 = 288, which is 0x120, the first word of the entry.
    EXPECT_EQ(manager.findTMEMSource(0x0, 0x40, 32, 0, 2, 0, true, 2).overlap, 1);
}

TEST(FramebufferManager, ChangedRAMAndStaging) {
    std::vector<std::uint8_t> ram(0x4000);
    FramebufferManager manager;
    Framebuffer& framebuffer = registerFramebuffer(manager, 0x1000, 2, 16, 4);  // 128 bytes
    framebuffer.gpuWrittenBytes = 128;
    registerFramebuffer(manager, 0x2000, 2, 16, 4);  // never written: never reported
    Framebuffer& edge = registerFramebuffer(manager, 0x3F80, 2, 64, 4);  // runs past the image
    edge.gpuWrittenBytes = 512;
    // Stores the hashes of the untouched image, which the following calls compare against.
    manager.hashRAMContents(ram.data(), ram.size());

    std::vector<Framebuffer*> changed;
    manager.collectChangedRAM(ram.data(), ram.size(), changed, true);
    EXPECT_TRUE(changed.empty());
    ram[0x1010] = 0x5A;
    // The last byte of the image, inside the 0x80 bytes of the edge framebuffer that the image
    // still holds.
    ram[0x3FFF] = 0x5A;
    // Without storing hashes the same changes are found again by the next call; that one stores
    // them, so the last call finds nothing. The list is emptied on each call, as the count stays
    // at 2.
    manager.collectChangedRAM(ram.data(), ram.size(), changed, false);
    EXPECT_EQ(changed.size(), 2u);
    manager.collectChangedRAM(ram.data(), ram.size(), changed, true);
    EXPECT_EQ(changed.size(), 2u);
    manager.collectChangedRAM(ram.data(), ram.size(), changed, true);
    EXPECT_TRUE(changed.empty());

    Kiln::RamStagingBuffer staging;
    manager.stageRAMContents(staging, ram.data(), ram.size(), 2);
    const auto* entry = staging.findEntry(2, 0x1000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->length, 128u);
    EXPECT_EQ(staging.entryData(*entry)[0x10], 0x5A);
    EXPECT_EQ(staging.findEntry(2, 0x3F80)->length, 0x80u);  // clamped to the image
    EXPECT_EQ(staging.findEntry(1, 0x1000), nullptr);        // staged for a later pair
    ram[0x1010] = 0;
    // Staging for pair 3 leaves the bytes staged for pair 2 intact. A lookup takes the latest
    // entry at or before its pair, so pair 5 gets those of pair 3.
    manager.stageRAMContents(staging, ram.data(), ram.size(), 3);
    EXPECT_EQ(staging.entryData(*staging.findEntry(2, 0x1000))[0x10], 0x5A);
    EXPECT_EQ(staging.entryData(*staging.findEntry(5, 0x1000))[0x10], 0);

    // An address without a record is ignored. The reference to the framebuffer at 0x1000 must not
    // be used after this.
    manager.discard({0x1000, 0x9999});
    EXPECT_EQ(manager.find(0x1000), nullptr);
    EXPECT_NE(manager.find(0x2000), nullptr);
}

TEST(Framebuffer, SmallOperations) {
    Framebuffer framebuffer;
    framebuffer.ditherCounts = {3, 7, 7, 1};
    EXPECT_EQ(framebuffer.dominantDitherIndex(), 1u);
    const std::uint32_t more[4] = {10, 0, 0, 0};
    // Counts add up: 3 + 10 = 13 now beats the two sevens, whose tie had gone to the first.
    framebuffer.addDitherCounts(more);
    EXPECT_EQ(framebuffer.dominantDitherIndex(), 0u);
    framebuffer.siz = 3;
    EXPECT_EQ(framebuffer.rowBytes(320), 1280u);
    framebuffer.siz = 0;
    // An odd pixel count at 4 bits rounds down: 321 pixels are 160.5 bytes.
    EXPECT_EQ(framebuffer.rowBytes(321), 160u);
    EXPECT_FALSE(framebuffer.lastUsageDiffers(1));
    framebuffer.lastDrawUsage = 2;
    EXPECT_TRUE(framebuffer.lastUsageDiffers(1));
    framebuffer.lastDrawRegion = Kiln::FixedRect(0, 0, 4, 4);
    // Clears the usage along with the region: usage 1 differed from the recorded depth usage
    // before, and with none recorded it no longer does.
    framebuffer.forgetLastDraw();
    EXPECT_TRUE(framebuffer.lastDrawRegion.isEmpty());
    EXPECT_FALSE(framebuffer.lastUsageDiffers(1));
}

}  // namespace
