/*
 * Checks the hash against known digests, then checks that neither the way input is cut up nor the
 * engine chosen changes the result. Most cases use the default engine; the last test builds both
 * engines explicitly and compares them.
 */
#include "runtime/diagnostics/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zvk::diagnostics {
namespace {

TEST(Sha256, FipsVectorsAndPaddingBoundaries) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // 55 bytes: length fits the first block; 56: padding spills into a second; 64: a whole block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    // Each message goes in as one update, so these cases cover the padding in finish and the
    // direct path for whole blocks, but not the joining of pieces.
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256::hex(Sha256::of(c.message)), c.digest) << c.message.size() << " bytes";
    }
}

TEST(Sha256, StreamedPiecesEqualOneUpdateAndObjectStartsOver) {
    const std::string million(1'000'000, 'a');
    Sha256 hash;
    // The step runs 1, 2, up to 97 and then back to 1, so pieces start at many different fill
    // levels of the block buffer. substr shortens the last piece to what is left.
    for (std::size_t at = 0, step = 1; at < million.size(); at += step, step = step % 97 + 1) {
        hash.update(std::string_view(million).substr(at, step));
    }
    EXPECT_EQ(Sha256::hex(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // No new object is made: a right digest here shows that finish cleared the state, the buffer
    // and the byte count.
    hash.update("abc");
    EXPECT_EQ(Sha256::hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zvk::diagnostics

namespace zvk::diagnostics {
namespace {

TEST(Sha256, EmptySpansChangeNothing) {
    Sha256 h;
    h.update(std::span<const std::uint8_t>{});      // a null pointer with no bytes
    h.update("abc");
    // Three bytes are buffered at this point, and the empty update must leave them in place.
    h.update(std::span<const std::uint8_t>{});
    EXPECT_EQ(Sha256::hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zvk::diagnostics

namespace zvk::diagnostics {
namespace {

// The standard vectors above run through the extension engine where the CPU has it; here both
// engines hash the same bytes at the padding and block edges and over many blocks, fed whole and
// in uneven pieces.
TEST(Sha256, EnginesAgree) {
    // Seventy whole blocks and a 17-byte tail, 4497 bytes.
    std::vector<std::uint8_t> bytes(64 * 70 + 17);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    std::uint32_t x = 0x1234'5678u;
    for (std::uint8_t& b : bytes) {
        x = x * 1'664'525u + 1'013'904'223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{63},
                             std::size_t{64}, std::size_t{65}, std::size_t{128}, std::size_t{64 * 70}, bytes.size()}) {
        const std::span<const std::uint8_t> part(bytes.data(), size);
        Sha256 portable(Sha256Engine::portable);
        // On a CPU without the extensions this object falls back to the portable code, and the
        // comparison then tests only the cutting into pieces.
        Sha256 extensions(Sha256Engine::cpu_extensions);
        portable.update(part);
        // The pieces run 1, 4, 13, 40, 121 and so on, never above 200. The first four leave 58
        // bytes buffered; the fifth adds 6 to fill that block, passes one whole block directly and
        // leaves 51, so one update takes all three paths.
        for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 200 + 1)
            extensions.update(part.subspan(at, std::min(step, size - at)));
        EXPECT_EQ(Sha256::hex(extensions.finish()), Sha256::hex(portable.finish())) << size;
    }
    // Agreement alone would also hold if both engines were wrong in the same way, so the portable
    // one is tied to a known digest.
    Sha256 portable(Sha256Engine::portable);
    portable.update("abc");
    EXPECT_EQ(Sha256::hex(portable.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(Sha256::engine_available(Sha256Engine::portable));
}

}  // namespace
}  // namespace zvk::diagnostics
