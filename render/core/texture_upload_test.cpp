/*
 * Checks how the loads and texture records of a draw become texture cache uploads or framebuffer
 * operations, and which TMEM bytes a hash depends on. Most tests append loads and records to the
 * workload's draw data, close them off with a draw and run the pair's upload, which replays loads
 * into TMEM, fills in record hashes and queues the results. Order matters: a draw claims whatever
 * was appended since the draw before it. The last test calls the hash function directly and flips
 * single bytes to see which ones count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/hashing.h"
#include "render/core/rdp.h"
#include "render/core/state.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_upload.h"

namespace {

using Kiln::State;
using Kiln::TextureRecord;

// Wires a State to its own RAM, workload queue, configuration and cache. RAM is declared before
// the state because the state is built from its pointer, and `rdp` refers into the state, so it
// has to follow it.
struct UploadFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;
    Kiln::EmulatorConfig config;
    Kiln::TextureCache cache;
    Kiln::RDP& rdp = *state.rdp;
    // Both cursors live across calls of `upload`, so a second call handles just the loads and
    // records added since the first.
    std::uint32_t loadCursor = 0;
    std::uint32_t textureCursor = 0;

    UploadFixture() {
        state.workloadQueue = &queue;
        state.emulatorConfig = &config;
        state.textureCache = &cache;
        for (std::size_t i = 0; i < ram.size(); i++) {
            // 13 * 256 is a multiple of 256, so the first term alone would repeat every 256 bytes;
            // the shifted term adds 2 per such step and keeps neighbouring blocks different.
            ram[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7));
        }
        workload().addFramebufferPair(0x8000, 0, 2, 320, 0);
        // `addDraw` indexes the last projection of the current pair, so one must exist before the
        // first draw.
        pair().addProjection(0, 3);
    }
    Kiln::Workload& workload() { return queue.current(); }
    Kiln::FramebufferPair& pair() { return workload().currentPair(); }
    Kiln::DrawData& data() { return workload().drawData; }
    static TextureRecord tmemRecord() {
        TextureRecord record{};
        record.tile.siz = 2;
        // Counted in 64-bit words: 32 texels of 2 bytes are 64 bytes, or 8 words a row.
        record.tile.line = 8;
        record.width = 32;
        record.height = 32;
        record.inUse = 1;
        return record;
    }
    /// A draw using the loads and texture records added since the previous draw.
    Kiln::DrawCall& addDraw(std::int16_t step = 1024) {
        Kiln::DrawCall call;
        call.initialize();
        call.rect = {0, 0, 40, 40};
        call.rectValues[0] = step;
        const auto& projection = pair().projections[pair().projectionCount - 1];
        // The counts of the earlier draws add up to the first index this draw owns, and everything
        // after it up to the end of the list is its share. In the first test the load and one
        // record go to draw 0; draw 1 then starts at load 1 with a count of 0 and at tile 1 with a
        // count of 1.
        std::uint32_t loads = 0;
        std::uint32_t tiles = 0;
        for (std::uint32_t i = 0; i < projection.drawCallCount; i++) {
            loads += projection.drawCalls[i].loadOperationCount;
            tiles += projection.drawCalls[i].tileCount;
        }
        call.firstLoadOperation = loads;
        call.loadOperationCount = static_cast<std::uint32_t>(data().loadOperations.size()) - loads;
        call.firstTile = tiles;
        call.tileCount = static_cast<std::uint32_t>(data().textureRecords.size()) - tiles;
        pair().addDrawCall(call);
        // `projection` is a reference, so its count already includes the call just added.
        return pair().projections[pair().projectionCount - 1].drawCalls[projection.drawCallCount - 1];
    }
    void upload() { state.uploadPairTextures(workload(), pair(), loadCursor, textureCursor); }
    // Rebuilds the expected raw hash independently of the tracker: the TMEM bytes, then the offset
    // and the count as two bytes each. Offset 100 and count 16 give 20 hashed bytes. The range
    // must lie inside TMEM, as nothing is clamped here.
    std::uint64_t rawHash(std::uint16_t offset, std::uint16_t count) const {
        std::vector<std::uint8_t> bytes(rdp.tmem.begin() + offset, rdp.tmem.begin() + offset + count);
        bytes.resize(bytes.size() + 4);
        std::memcpy(bytes.data() + count, &offset, 2);
        std::memcpy(bytes.data() + count + 2, &count, 2);
        return Kiln::xxh3Hash(bytes.data(), bytes.size());
    }
};

TEST(TextureUpload, OneUploadPerContentUntilEvictedAndForgotten) {
    UploadFixture f;
    f.rdp.setTextureImage(0, 2, 32, 0x100);
    f.rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Texels 0 to 1023 at 2 bytes each fill 2,048 bytes, exactly the 32 rows of 64 bytes that the
    // records' tile reads.
    f.rdp.loadBlock(7, 0, 0, 1023, 0x100);
    f.data().textureRecords.push_back(UploadFixture::tmemRecord());
    f.addDraw();
    f.data().textureRecords.push_back(UploadFixture::tmemRecord());
    f.addDraw();
    f.upload();
    EXPECT_EQ(f.loadCursor, 1u);
    EXPECT_EQ(f.textureCursor, 2u);
    EXPECT_NE(f.rdp.tmem[8], 0);  // the load was replayed before the textures
    EXPECT_EQ(f.rdp.loadRecords[0].kind, 1u);
    ASSERT_EQ(f.cache.uploadQueue.size(), 1u);
    const std::uint64_t hash = f.data().textureRecords[0].hash;
    EXPECT_NE(hash, 0u);
    EXPECT_EQ(f.data().textureRecords[1].hash, hash);
    const Kiln::TextureUpload& upload = f.cache.uploadQueue[0];
    EXPECT_EQ(upload.hash, hash);
    EXPECT_EQ(upload.bytes.size(), 4096u);
    EXPECT_TRUE(upload.decodeTMEM);
    EXPECT_EQ(upload.tile.line, 8);
    // TMEM has not changed since the upload, so hashing it again with the queued tile must give
    // the same value.
    EXPECT_EQ(hash, Kiln::hashTMEM(f.rdp.tmem.data(), upload.tile, 32, 32, 0, 5));

    // The worker adds it; the frame evicts it 10 frames later and the tracker forgets it.
    auto entry = std::make_unique<Kiln::TextureEntry>();
    entry->width = 32;
    entry->height = 32;
    f.cache.addTexture(hash, 0, std::move(entry));
    std::vector<std::uint64_t> evicted;
    EXPECT_TRUE(f.cache.evict(10, evicted));
    ASSERT_EQ(evicted, std::vector<std::uint64_t>{hash});
    // TMEM still holds the same image, so the next record gets the same hash; it is queued again
    // because the tracker no longer lists that hash.
    f.state.textureUploadTracker.forget(evicted);
    f.data().textureRecords.push_back(UploadFixture::tmemRecord());
    f.addDraw();
    f.upload();
    // Nothing takes entries off the queue in this test, so the first upload is still at index 0.
    EXPECT_EQ(f.cache.uploadQueue.size(), 2u);
    EXPECT_EQ(f.cache.uploadQueue[1].hash, hash);
}

TEST(TextureUpload, KnownAndRawTMEMHashes) {
    UploadFixture f;
    for (std::size_t i = 0; i < 4096; i++) {
        f.rdp.tmem[i] = static_cast<std::uint8_t>(i * 5);
    }
    // One draw carries three cases: a hash set beforehand, a tile that exceeds TMEM and is hashed
    // raw, and a record not in use, which is skipped and keeps hash 0.
    TextureRecord known = UploadFixture::tmemRecord();
    known.hash = 0x1234;
    TextureRecord raw = UploadFixture::tmemRecord();
    raw.exceedsTMEM = 1;
    TextureRecord unused = UploadFixture::tmemRecord();
    unused.inUse = 0;
    f.data().textureRecords = {known, raw, unused};
    f.addDraw();
    f.upload();
    ASSERT_EQ(f.cache.uploadQueue.size(), 2u);
    EXPECT_EQ(f.cache.uploadQueue[0].hash, 0x1234u);
    EXPECT_TRUE(f.cache.uploadQueue[0].bytes.empty());
    EXPECT_FALSE(f.cache.uploadQueue[0].decodeTMEM);
    EXPECT_EQ(f.data().textureRecords[0].hash, 0x1234u);
    EXPECT_EQ(f.data().textureRecords[1].hash, f.rawHash(0, 4096));
    EXPECT_EQ(f.cache.uploadQueue[1].bytes.size(), 4096u);
    // The record's own line is 8, so the zero shows that a raw upload does not pass it on.
    EXPECT_EQ(f.cache.uploadQueue[1].tile.line, 0);
    EXPECT_EQ(f.data().textureRecords[2].hash, 0u);

    // A range hashes only its bytes with offset and count, but the upload carries all of TMEM.
    const std::uint64_t range = f.state.textureUploadTracker.uploadRawTMEM(f.state, raw, f.cache, 0, 100, 16, 4, 4, 0);
    EXPECT_EQ(range, f.rawHash(100, 16));
    // Byte 200 lies outside the hashed bytes 100 to 115, so the hash stays the same and the
    // repeated call queues nothing: two uploads from the draw plus one from the range make three.
    f.rdp.tmem[200] ^= 1;
    EXPECT_EQ(f.state.textureUploadTracker.uploadRawTMEM(f.state, raw, f.cache, 0, 100, 16, 4, 4, 0), range);
    EXPECT_EQ(f.cache.uploadQueue.size(), 3u);
    EXPECT_EQ(f.cache.uploadQueue[2].bytes.size(), 4096u);
}

TEST(TextureUpload, LoadsOfOtherKindsAreRecordedNotReplayed) {
    UploadFixture f;
    Kiln::LoadOperation odd{};
    odd.kind = 3;
    odd.tile.tmem = 5;
    odd.tile.lrs = 1023;
    odd.textureImage = {0x100, 0, 2, 32};
    f.data().loadOperations.push_back(odd);
    f.addDraw();
    f.upload();
    EXPECT_EQ(f.loadCursor, 1u);
    // Load records are indexed by TMEM word, here the tile's word 5. RAM at 0x100 is not all zero,
    // so a replay would have left traces in TMEM.
    EXPECT_EQ(f.rdp.loadRecords[5].kind, 3u);
    for (std::uint8_t byte : f.rdp.tmem) {
        ASSERT_EQ(byte, 0);
    }
}

/// A framebuffer tile in 16-bit read by an 8-bit tile.
TextureRecord reinterpreted(std::uint32_t tlut, std::uint8_t siz, std::uint8_t palette, std::uint16_t uls) {
    TextureRecord record = UploadFixture::tmemRecord();
    record.fromFramebuffer = 1;
    record.needsReinterpretation = 1;
    // Identifies the source framebuffer tile and comes out as the operation's `sourceId`; the
    // upload then overwrites the record's hash with the operation's `destinationId`.
    record.hash = 77;
    record.sourceSize = 2;
    record.sourceWidth = 64;
    record.sourceHeight = 16;
    record.tile.siz = siz;
    record.tile.palette = palette;
    record.tile.uls = uls;
    record.tlutMode = tlut;
    return record;
}

TEST(TextureUpload, ReinterpretationParameters) {
    struct Case {
        const char* name;
        std::int16_t step;
        std::uint16_t uls;
        std::int32_t offset;
        std::int32_t mask;
    };
    // Steps have 10 fraction bits and `uls` has 2. For steps 2 and 4 the expected offset is the
    // first texel modulo the step: 12 / 4 = 3 and 3 mod 2 = 1; 28 / 4 = 7 and 7 mod 4 = 3. The
    // mask clears the matching low bits. Steps 1.5 and 3, or a start of 13 / 4 = 3.25 texels, keep
    // offset 0 and mask -1, which changes nothing.
    const Case cases[] = {
        {"step 1.0", 1024, 12, 0, -1},
        {"step 1.5", 1536, 12, 0, -1},
        {"step 2.0", 2048, 12, 1, ~1},
        {"step 4.0", 4096, 28, 3, ~3},
        {"step 3.0", 3072, 12, 0, -1},
        {"fractional uls", 2048, 13, 0, -1},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case keeps cursors, operations and the reinterpretation cache from
        // carrying over.
        UploadFixture f;
        f.data().textureRecords.push_back(reinterpreted(0, 1, 0, c.uls));
        f.addDraw(c.step);
        f.upload();
        const auto& operations = f.pair().operations;
        ASSERT_EQ(operations.size(), 1u) << c.name;
        const Kiln::FramebufferOperation& op = operations[0];
        EXPECT_EQ(op.kind, Kiln::FramebufferOperation::Reinterpretation) << c.name;
        EXPECT_EQ(op.sourceId, 77u) << c.name;
        EXPECT_EQ(op.destinationSiz, 1) << c.name;
        EXPECT_EQ(op.parameter, 1) << c.name;
        EXPECT_EQ(op.parameterPairs[0], (std::array<std::int32_t, 2>{c.offset, 0})) << c.name;
        EXPECT_EQ(op.parameterPairs[1], (std::array<std::int32_t, 2>{c.mask, -1})) << c.name;
        EXPECT_EQ(op.paletteHash, 0u) << c.name;
        EXPECT_EQ(f.data().textureRecords[0].hash, op.destinationId) << c.name;
        EXPECT_TRUE(f.cache.uploadQueue.empty()) << c.name;
    }
}

TEST(TextureUpload, ReinterpretationPalettesAndSharing) {
    UploadFixture f;
    for (std::size_t i = 0; i < 4096; i++) {
        f.rdp.tmem[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    f.data().textureRecords.push_back(reinterpreted(0x8000, 0, 3, 0));
    f.data().textureRecords.push_back(reinterpreted(0x8000, 1, 0, 0));
    f.data().textureRecords.push_back(reinterpreted(0x8000, 1, 0, 0));
    f.addDraw();
    f.upload();
    const auto& operations = f.pair().operations;
    ASSERT_EQ(operations.size(), 2u);  // the third shares the second's operation
    // Palette 3 starts at 2048 + 3 * 128 = 2432 and 256 bytes are hashed from there, while the
    // 8-bit tile below hashes the whole upper half of TMEM.
    EXPECT_EQ(operations[0].paletteHash, f.rawHash(2048 + 3 * 128, 256));
    EXPECT_EQ(operations[0].paletteWord, 0x8000u);
    EXPECT_EQ(operations[1].paletteHash, f.rawHash(2048, 2048));
    EXPECT_EQ(f.data().textureRecords[2].hash, f.data().textureRecords[1].hash);
    EXPECT_NE(f.data().textureRecords[0].hash, f.data().textureRecords[1].hash);
    // After the epoch moves on the same reinterpretation is made again.
    f.state.framebufferManager.advanceEpoch();
    EXPECT_TRUE(f.state.framebufferManager.reinterpretCache.empty());
}

TEST(TextureUpload, LastPaletteOfAFourBitTileStaysInsideTMEM) {
    UploadFixture f;
    // Palette 15 starts at 2048 + 15 * 128 = 3968; 256 bytes from there would end at 4224, so the
    // range has to be cut at 4096.
    f.data().textureRecords.push_back(reinterpreted(0x8000, 0, 15, 0));
    f.addDraw();
    f.upload();
    ASSERT_EQ(f.pair().operations.size(), 1u);
}

TEST(HashTMEM, Versions) {
    std::array<std::uint8_t, 4096> tmem{};
    for (std::size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    Kiln::TileDescriptor rgba32{};
    rgba32.siz = 3;
    rgba32.line = 4;
    const std::uint64_t before = Kiln::hashTMEM(tmem.data(), rgba32, 8, 4, 0, 5);
    // Eight texels take 2 bytes each in either half, so byte 8 falls within the first row's 16
    // bytes.
    tmem[2048 + 8] ^= 1;  // the second pass reads the upper half
    EXPECT_NE(Kiln::hashTMEM(tmem.data(), rgba32, 8, 4, 0, 5), before);

    // A 4-bit palette texture whose texels use all 16 indices hashes the whole palette.
    Kiln::TileDescriptor ci4{};
    ci4.fmt = 2;
    ci4.siz = 0;
    ci4.line = 1;
    // Each byte holds two indices, so these 8 bytes are the whole 16-texel row and name indices 0
    // to 15 once each.
    tmem[0] = 0x10;
    tmem[1] = 0x32;
    tmem[2] = 0x54;
    tmem[3] = 0x76;
    tmem[4] = 0x98;
    tmem[5] = 0xBA;
    tmem[6] = 0xDC;
    tmem[7] = 0xFE;
    EXPECT_EQ(Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 5), Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 4));
    tmem[7] = 0xEE;  // index 15 unused: its 8 palette bytes drop out
    EXPECT_NE(Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 5), Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 4));
    const std::uint64_t withoutEntry = Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 5);
    // First byte of entry 15, at 2048 + 120 = 2168. No texel names it now, so version 5 must not
    // notice the change.
    tmem[2048 + 15 * 8] ^= 1;
    EXPECT_EQ(Kiln::hashTMEM(tmem.data(), ci4, 16, 1, 0x8000, 5), withoutEntry);

    // An odd row of 6 bytes: version 4 reads bytes 0-1 and 4-7 of its word, version 3 bytes 0-5.
    Kiln::TileDescriptor i8{};
    i8.siz = 1;
    i8.line = 2;
    const std::uint64_t v4 = Kiln::hashTMEM(tmem.data(), i8, 6, 2, 0, 4);
    const std::uint64_t v3 = Kiln::hashTMEM(tmem.data(), i8, 6, 2, 0, 3);
    // Row 1 starts at byte 16, as a line is two 8-byte words. Odd rows have their 32-bit halves
    // swapped, so texels 0-3 sit in bytes 4-7 and texels 4-5 in bytes 0-1; byte 2 belongs to no
    // texel, yet version 3 reads it.
    tmem[16 + 2] ^= 1;
    EXPECT_EQ(Kiln::hashTMEM(tmem.data(), i8, 6, 2, 0, 4), v4);
    EXPECT_NE(Kiln::hashTMEM(tmem.data(), i8, 6, 2, 0, 3), v3);
    tmem[16 + 6] ^= 1;
    EXPECT_NE(Kiln::hashTMEM(tmem.data(), i8, 6, 2, 0, 4), v4);

    // Degenerate sizes stay inside TMEM.
    Kiln::TileDescriptor wide{};
    wide.siz = 3;
    wide.fmt = 1;
    wide.line = 0x1FF;
    // The tile starts at the last word, byte 511 * 8 = 4088, and each row steps another 4,088
    // bytes, so even the first row would run past the end. The results are not compared; the calls
    // just have to finish without reading outside the array.
    wide.tmem = 0x1FF;
    Kiln::hashTMEM(tmem.data(), wide, 0xFFFF, 0xFFFF, 0xC000, 5);
    Kiln::hashTMEM(tmem.data(), wide, 0xFFFF, 0, 0, 1);
    wide.line = 0;
    Kiln::hashTMEM(tmem.data(), wide, 0xFFFF, 0, 0, 5);
}

}  // namespace
