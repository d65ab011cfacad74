/*
 * Checks the loads by comparing TMEM with a predictable RAM pattern. A test sets the texture image
 * and a tile, issues a load, which only records it, and then calls replayLast to make the bytes
 * appear in TMEM. Expected values are calculated from guest addresses, so row swaps, wrapping and
 * skipped rows show up as mismatches. The last tests look at what happens on arrival instead:
 * messages, refused coordinates and framebuffer copies.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/core/rdp.h"
#include "render/core/state.h"

namespace {

using Kiln::State;

// Declaration order matters: state is built from ram's pointer and size, and rdp refers into
// state.
struct LoadFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;
    Kiln::EmulatorConfig config;
    Kiln::UserConfiguration user;
    Kiln::RDP& rdp = *state.rdp;

    LoadFixture() {
        // Without a workload queue recordLoad returns at once, and there would be nothing to
        // inspect or replay.
        state.workloadQueue = &queue;
        state.emulatorConfig = &config;
        state.userConfiguration = &user;
        // Guest byte a holds a mixed value of its address (guest words are host-order).
        for (std::size_t i = 0; i < ram.size(); i++) {
            ram[i] = guest(static_cast<std::uint32_t>(i ^ 3));
        }
        queue.current().addFramebufferPair(0x8000, 0, 2, 320, 0);
    }
    // The product alone repeats every 256 bytes; mixing in the upper address bits makes a read
    // from the wrong page visible. Address 0x100 gives 1 and 0x200 gives 2.
    static std::uint8_t guest(std::uint32_t address) {
        return static_cast<std::uint8_t>((address * 7) ^ (address >> 8));
    }
    std::vector<Kiln::LoadOperation>& loads() { return queue.current().drawData.loadOperations; }
    /// The copy of the last recorded load, as the frame replays it.
    void replayLast() {
        // Needs at least one recorded load, since back() on an empty vector is undefined.
        const Kiln::LoadOperation& op = loads().back();
        switch (op.kind) {
            case 0: rdp.loadTileOperation(op.tile, op.textureImage, false); break;
            case 1: rdp.loadBlockOperation(op.tile, op.textureImage, false); break;
            default: rdp.loadTLUTOperation(op.tile, op.textureImage, false); break;
        }
    }
};

TEST(TmemLoads, LoadBlockSwapsEveryOtherRow) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 32, 0x100);
    f.rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // 1,024 texels of 16 bits make 256 words, or 2,048 bytes. A dxt of 0x100 reaches 2048 after 8
    // words, so odd groups of 64 bytes are swapped.
    f.rdp.loadBlock(7, 0, 0, 1023, 0x100);
    ASSERT_EQ(f.loads().size(), 1u);
    EXPECT_EQ(f.loads()[0].kind, 1u);
    EXPECT_EQ(f.loads()[0].lrt, 0x100);
    EXPECT_EQ(f.loads()[0].tile.lrt, 0x100);
    EXPECT_NE(f.state.dirtyMask & (1u << 8), 0u);
    f.replayLast();
    for (std::uint32_t n = 0; n < 2048; n++) {
        const std::uint32_t swap = ((n / 64) & 1) * 4;
        ASSERT_EQ(f.rdp.tmem[n], LoadFixture::guest(0x100 + (n ^ swap))) << n;
    }
    // The load fills exactly half of TMEM; the rest must keep its initial zeros.
    for (std::uint32_t n = 2048; n < 4096; n++) {
        ASSERT_EQ(f.rdp.tmem[n], 0) << n;
    }
}

TEST(TmemLoads, LoadTileWithLineZeroWritesEveryRowAtOneAddress) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 64, 0x200);
    f.rdp.setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    f.rdp.loadTile(0, 0, 0, 7 * 4, 3 * 4);  // 8 texels (two words) by 4 rows
    f.replayLast();
    // The last row wins, with the swap of an odd row.
    for (std::uint32_t n = 0; n < 16; n++) {
        // Row 3 starts 3 * 128 bytes into the image. Being odd, it has its 32-bit halves
        // exchanged, hence the index n ^ 4.
        EXPECT_EQ(f.rdp.tmem[n ^ 4], LoadFixture::guest(0x200 + 3 * 128 + n)) << n;
    }
    EXPECT_EQ(f.rdp.tmem[16], 0);
}

TEST(TmemLoads, LoadTileKeepsTheRowsThatFit) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 64, 0x1000);  // 128 bytes a row
    f.rdp.setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    // With a 128-byte line TMEM holds 32 rows, so rows 0 to 7 are skipped. Row 8 starts at byte
    // 1,024, just where it would after copying them.
    f.rdp.loadTile(0, 0, 0, 63 * 4, 39 * 4);  // 40 rows
    f.replayLast();
    for (std::uint32_t row = 8; row < 40; row++) {
        const std::uint32_t swap = ((row - 8) & 1) * 4;
        for (std::uint32_t j = 0; j < 128; j++) {
            // The address wraps while the source does not: row 32 lands at 1024 + 24 * 128 = 4096,
            // which is byte 0.
            const std::uint32_t index = ((1024 + (row - 8) * 128 + j) & 0xFFF) ^ swap;
            ASSERT_EQ(f.rdp.tmem[index], LoadFixture::guest(0x1000 + row * 128 + j)) << row << " " << j;
        }
    }
}

TEST(TmemLoads, Rgba32SplitsTexelsBetweenTheHalves) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 3, 16, 0x400);  // 64 bytes a row
    f.rdp.setTile(0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    // Sixteen 32-bit texels are 8 words a row. Each half takes 4 bytes of a word, so a line of 4
    // words, 32 bytes, packs the rows without gaps.
    f.rdp.loadTile(0, 0, 0, 15 * 4, 3 * 4);
    f.replayLast();
    constexpr std::uint32_t low[4] = {0, 1, 4, 5};
    constexpr std::uint32_t high[4] = {2, 3, 6, 7};
    for (std::uint32_t row = 0; row < 4; row++) {
        const std::uint32_t swap = (row & 1) * 4;
        for (std::uint32_t word = 0; word < 8; word++) {
            for (std::uint32_t k = 0; k < 4; k++) {
                const std::uint32_t index = (row * 32 + word * 4 + k) ^ swap;
                const std::uint32_t source = 0x400 + row * 64 + word * 8;
                ASSERT_EQ(f.rdp.tmem[index], LoadFixture::guest(source + low[k]));
                ASSERT_EQ(f.rdp.tmem[index | 0x800], LoadFixture::guest(source + high[k]));
            }
        }
    }
    // Four rows of 32 bytes end at byte 128, the first one left untouched.
    EXPECT_EQ(f.rdp.tmem[128], 0);
}

TEST(TmemLoads, TlutStoresEachEntryFourTimes) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 16, 0x600);
    f.rdp.setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    // The tile starts at word 256, which is byte 2,048, and 16 entries of 8 bytes fill the next
    // 128 bytes.
    f.rdp.loadTLUT(7, 0, 0, 15 * 4, 0);
    EXPECT_EQ(f.loads().back().kind, 2u);
    f.replayLast();
    for (std::uint32_t entry = 0; entry < 16; entry++) {
        for (std::uint32_t j = 0; j < 4; j++) {
            EXPECT_EQ(f.rdp.tmem[2048 + entry * 8 + 2 * j], LoadFixture::guest(0x600 + 2 * entry));
            EXPECT_EQ(f.rdp.tmem[2048 + entry * 8 + 2 * j + 1], LoadFixture::guest(0x600 + 2 * entry + 1));
        }
    }
    // The bytes on both sides of the palette show that it neither starts early nor runs over.
    EXPECT_EQ(f.rdp.tmem[2048 + 128], 0);
    EXPECT_EQ(f.rdp.tmem[2047], 0);
}

TEST(TmemLoads, LoadAtTheImageEndReadsOnlyInsideIt) {
    LoadFixture f;
    // A nonzero fill separates bytes left alone from bytes overwritten with zero.
    f.rdp.tmem.fill(0xAA);
    f.rdp.setTextureImage(0, 2, 16, 0xFFF0);
    f.rdp.setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Only 16 bytes remain from 0xFFF0 to the end of the 0x10000-byte image, so the last two words
    // must leave TMEM at 0xAA.
    f.rdp.loadBlock(0, 0, 0, 15, 0);  // four words, two of them past the image
    f.replayLast();
    for (std::uint32_t n = 0; n < 16; n++) {
        EXPECT_EQ(f.rdp.tmem[n], LoadFixture::guest(0xFFF0 + n));
    }
    for (std::uint32_t n = 16; n < 32; n++) {
        EXPECT_EQ(f.rdp.tmem[n], 0xAA);
    }
    // A tile load whose rows run far past the image.
    f.rdp.setTextureImage(0, 2, 1024, 0xFF00);
    // Nothing is compared afterwards; the replay of 101 rows of 2,048 bytes just has to finish.
    f.rdp.loadTile(0, 0, 0, 1023 * 4, 100 * 4);
    f.replayLast();
}

TEST(TmemLoads, RowsLongerThanTMEMKeepTheirEnd) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 4096, 0x2000);
    f.rdp.setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    f.rdp.loadTile(0, 0, 0, 4095 * 4, 0);  // 1,024 words in one row
    f.replayLast();
    for (std::uint32_t n = 0; n < 4096; n++) {
        // The first 512 words are skipped, so TMEM holds the second 4,096 bytes of the row.
        ASSERT_EQ(f.rdp.tmem[n], LoadFixture::guest(0x2000 + 4096 + n)) << n;
    }
    f.rdp.setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    f.rdp.loadTLUT(7, 0, 0, 599 * 4, 0);  // 600 entries from byte 2,048: the last 512 go round TMEM once
    f.replayLast();
    // Entries 0 to 87 are left out of the check because the later ones overwrite their places:
    // entry 512 lands where entry 0 would.
    for (std::uint32_t entry = 88; entry < 600; entry++) {
        const std::uint32_t at = (2048 + entry * 8) & 0xFFF;
        ASSERT_EQ(f.rdp.tmem[at], LoadFixture::guest(0x2000 + 2 * entry)) << entry;
        ASSERT_EQ(f.rdp.tmem[at + 7], LoadFixture::guest(0x2000 + 2 * entry + 1)) << entry;
    }
}

TEST(TmemLoads, DeveloperModeReportsWithTheLoadIndex) {
    LoadFixture f;
    f.rdp.setTextureImage(0, 2, 16, 0);
    f.rdp.setTile(3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    f.rdp.setTile(4, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    f.rdp.loadBlock(3, 0, 0, 15, 0);  // sizes agree
    f.rdp.setTile(3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The tile now differs from the image in size, yet developer mode is off, so the load is
    // recorded in silence and takes index 1.
    f.rdp.loadBlock(3, 0, 0, 15, 0);  // developer mode off
    EXPECT_TRUE(f.queue.current().messages.empty());

    f.user.developerMode = true;
    f.rdp.loadTile(3, 0, 0, 4, 4);
    f.rdp.loadBlock(3, 0, 0, 15, 0);
    f.rdp.setTextureImage(0, 1, 16, 0);
    f.rdp.setTile(4, 0, 2, 0, 256, 0, 0, 0, 0, 0, 0, 0);
    // Both the image size and the tile size are wrong for a palette, so this one load gives two
    // messages with the same index.
    f.rdp.loadTLUT(4, 0, 0, 4, 0);
    const auto& messages = f.queue.current().messages;
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].text,
              "Load Operation #2: RDP::loadTile called with texture image siz 2 and tile descriptor #3 with siz 1. "
              "Pixel size mismatch might not work correctly.");
    EXPECT_EQ(messages[1].text,
              "Load Operation #3: RDP::loadBlock called with texture image siz 2 and tile descriptor #3 with siz 1. "
              "Pixel size mismatch might not work correctly.");
    EXPECT_EQ(messages[2].text,
              "Load Operation #4: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that don't "
              "use 16-bit formats might not work correctly.");
    EXPECT_EQ(messages[3].text,
              "Load Operation #4: RDP::loadTLUT called with incorrect tile descriptor #4 with siz 2. Loading TLUTs "
              "that don't use 4-bit formats as their tile size might not work correctly.");
    EXPECT_EQ(messages[0].kind, 0u);
    EXPECT_EQ(messages[0].index0, 2u);
    EXPECT_EQ(messages[3].index0, 4u);
    // A report does not stop a load: all five are recorded.
    EXPECT_EQ(f.loads().size(), 5u);
}

TEST(TmemLoads, RefusedCoordinatesOnlyChangeTheTile) {
    struct Case {
        const char* name;
        int kind;
        std::uint16_t uls, lrs;
    };
    const Case cases[] = {
        {"tile lrs < uls", 0, 40, 36},
        {"block lrs < uls", 1, 20, 10},
        {"block lrs past 2047", 1, 0, 2048},
    };
    for (const Case& c : cases) {
        LoadFixture f;
        f.rdp.setTextureImage(0, 2, 16, 0);
        f.rdp.setTile(2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // The tile's size differs from the image's, so a load that got as far as recordLoad would
        // leave a message. The empty list therefore shows that the refusal comes first.
        f.user.developerMode = true;
        f.state.dirtyMask = 0;
        if (c.kind == 0) {
            f.rdp.loadTile(2, c.uls, 8, c.lrs, 12);
        } else {
            f.rdp.loadBlock(2, c.uls, 8, c.lrs, 12);
        }
        EXPECT_TRUE(f.loads().empty()) << c.name;
        EXPECT_TRUE(f.queue.current().messages.empty()) << c.name;
        EXPECT_EQ(f.state.dirtyMask, 0u) << c.name;
        EXPECT_EQ(f.rdp.tiles[2].uls, c.uls) << c.name;
        EXPECT_EQ(f.rdp.tiles[2].ult, 8) << c.name;
        EXPECT_EQ(f.rdp.tiles[2].lrs, c.lrs) << c.name;
        // For the block cases this is the dxt argument, kept in the tile's lrt.
        EXPECT_EQ(f.rdp.tiles[2].lrt, 12) << c.name;
    }
}

TEST(TmemLoads, FramebufferLoadQueuesOneTileCopy) {
    LoadFixture f;
    f.state.framebufferManager.get(0x4000, 2, 64, 16);
    f.rdp.setTextureImage(0, 2, 64, 0x4000);
    f.rdp.setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    // Eight rows of 128 bytes read from the framebuffer's own start address, so the check made on
    // arrival finds the overlap; no replay is needed.
    f.rdp.loadTile(0, 0, 0, 63 * 4, 7 * 4);
    ASSERT_EQ(f.state.pendingFramebufferOperations.size(), 1u);
    const Kiln::FramebufferOperation& copy = f.state.pendingFramebufferOperations[0];
    EXPECT_EQ(copy.kind, Kiln::FramebufferOperation::TileCopy);
    ASSERT_FALSE(f.state.framebufferManager.tmemRanges.empty());
    EXPECT_EQ(f.state.framebufferManager.tmemRanges.front().tileCopyId, copy.tileCopyId);
    EXPECT_EQ(f.state.framebufferManager.tmemRanges.front().start, 0u);

    // The same load again reuses the tile copy; an ordinary load over the words forgets it.
    f.rdp.loadTile(0, 0, 0, 63 * 4, 7 * 4);
    // The second load has the same descriptor hash, so it finds the existing id. Its erase removes
    // the earlier range before inserting the new one, which keeps the count at one.
    EXPECT_EQ(f.state.pendingFramebufferOperations.size(), 1u);
    EXPECT_EQ(f.state.framebufferManager.tmemRanges.size(), 1u);
    f.rdp.setTextureImage(0, 2, 64, 0x100);
    // This source, 0x100 to 0x500, overlaps no framebuffer: the old range is erased and none
    // replaces it.
    f.rdp.loadTile(0, 0, 0, 63 * 4, 7 * 4);
    EXPECT_TRUE(f.state.framebufferManager.tmemRanges.empty());
}

}  // namespace
