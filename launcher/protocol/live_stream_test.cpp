/*
 * Checks that the stream's writer and reader agree, and that damaged streams and files fail with
 * the exact error text. The damage tests take the bytes of Sample(), cut the tail with Without or
 * overwrite one word with PutWord, and hand the result to Failure, which turns a throw into its
 * text and a success into "accepted". The byte offsets are worked out from Sample()'s text lengths
 * and record counts, so changing those means changing the offsets too.
 */
#include "launcher/protocol/live_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

LiveSnapshot Sample() {
    LiveSnapshot s;
    s.sequence = 7;
    s.connected = true;
    s.room_loaded = true;
    s.room_key = 3;
    // The two halves differ (1 and 2), so swapping them would not go unseen.
    s.room_stamp = 0x1'0000'0002;
    s.ai_state = "following";
    s.status = "Game running";
    s.character = 1;
    s.inventory_valid = true;
    s.weapons[1] = 0x5;
    s.keys[2] = 0x200;
    s.ship_parts = 0x800;
    s.min_x = -100;
    s.max_x = 250;
    s.max_z = 80;
    s.triangles.push_back({0, 0, 10, 0, 0, 10, 0x2A3550FF});
    s.segments.push_back({0, 0, 5, 5, 1.5f, 0xFFFFFFFF});
    // One record of each kind is enough to reach every loop. The offsets below rely on there being
    // exactly one triangle and one segment.
    s.entities.push_back({0x80200000, 1, 2, 3, 2, 0xFFB23EFF, "Exit", "", "exit", ""});
    s.mod_flags = live_mod_flag::warp;
    s.mods_error = 2;
    return s;
}

std::vector<std::uint8_t> Without(std::vector<std::uint8_t> bytes, std::size_t tail) {
    // The tail must not exceed the size, or the unsigned subtraction wraps.
    bytes.resize(bytes.size() - tail);
    return bytes;
}

LiveSnapshot Parse(const std::vector<std::uint8_t>& bytes) {
    LiveUpdateReader reader(bytes);
    LiveSnapshot out;
    ParseLiveUpdate(reader, out);
    return out;
}

std::string Failure(const std::vector<std::uint8_t>& bytes) {
    try {
        Parse(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // Low byte first, like the stream itself. The four bytes must already exist, since nothing is
    // appended.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Bits(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

// Offsets of the sample's stream: the head is 44 bytes, then the four texts.
constexpr std::size_t texts_end = 44 + 4 + 9 + 4 + 12 + 4 + 14 + 4 + 31;
// Skips the art_ready word. The texts end at 126, so the character is at 130.
constexpr std::size_t character_at = texts_end + 4;
// Skips character and inventory_valid (8), weapons and keys (24), ship_parts (4), seven floats
// (28) and the count (4): 130 + 68 = 198.
constexpr std::size_t triangles_at = character_at + 8 + 24 + 4 + 28 + 4;  // the first record
// Past the 28-byte triangle, the segment count and four coordinates: 198 + 48 = 246.
constexpr std::size_t segment_width_at = triangles_at + 28 + 4 + 16;
// Past the width and colour, the entity count, the id and x: 246 + 20 = 266.
constexpr std::size_t entity_y_at = segment_width_at + 8 + 4 + 4 + 4;

TEST(LiveStream, WhatIsWrittenReadsBackWhole) {
    const LiveSnapshot read = Parse(WriteLiveUpdate(Sample()));
    EXPECT_EQ(read.sequence, 7u);
    EXPECT_TRUE(read.connected && read.room_loaded && !read.paused);
    EXPECT_EQ(read.room_stamp, 0x1'0000'0002u);
    EXPECT_EQ(read.status, "Game running");
    EXPECT_EQ(read.character, 1);
    EXPECT_EQ(read.keys[2], 0x200u);
    EXPECT_EQ(read.max_x, 250);
    ASSERT_EQ(read.triangles.size(), 1u);
    EXPECT_EQ(read.triangles[0].x1, 10);
    ASSERT_EQ(read.entities.size(), 1u);
    EXPECT_EQ(read.entities[0].id, 0x80200000u);
    EXPECT_EQ(read.entities[0].category, "exit");
    EXPECT_EQ(read.mod_flags, live_mod_flag::warp);
    EXPECT_EQ(read.mods_error, 2u);
}

TEST(LiveStream, TheTrailingWordsAreReadOnlyWhenFourOrEightBytesRemain) {
    const std::vector<std::uint8_t> full = WriteLiveUpdate(Sample());
    // Cutting 8 bytes removes both trailing words, and cutting 4 removes mods_error alone.
    const LiveSnapshot none = Parse(Without(full, 8));
    EXPECT_EQ(none.mod_flags, 0u);
    EXPECT_EQ(none.mods_error, 0u);
    const LiveSnapshot flags = Parse(Without(full, 4));
    EXPECT_EQ(flags.mod_flags, live_mod_flag::warp);
    EXPECT_EQ(flags.mods_error, 0u);
    std::vector<std::uint8_t> twelve = full;
    // Twelve bytes are now left where 4 or 8 are allowed, so neither word is read and the parse
    // fails.
    twelve.insert(twelve.end(), 4, 0);
    EXPECT_EQ(Failure(twelve), live_error::unexpected_payload);
}

TEST(LiveStream, RefusesWhatBreaksTheLayout) {
    const std::vector<std::uint8_t> good = WriteLiveUpdate(Sample());
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t word;
        std::string_view error;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // Each case changes one word of a good stream. The same infinity is refused as a width or a y
    // but accepted as a colour, and the word just before the first triangle is the triangle count.
    const Case cases[] = {
        {"character 3", character_at, 3, live_error::invalid_character},
        {"character -2", character_at, static_cast<std::uint32_t>(-2), live_error::invalid_character},
        {"character -1", character_at, static_cast<std::uint32_t>(-1), "accepted"},
        {"the largest character", character_at, 0x7FFF'FFFFu, live_error::invalid_character},
        {"an infinite segment width", segment_width_at, Bits(infinity), live_error::invalid_position},
        {"an infinite entity y", entity_y_at, Bits(infinity), live_error::invalid_position},
        {"a position beyond 1e9", triangles_at + 4, Bits(1.5e9f), live_error::invalid_position},
        {"an infinite colour pattern", triangles_at + 24, Bits(infinity), "accepted"},
        {"a negative count", triangles_at - 4, static_cast<std::uint32_t>(-1), live_error::invalid_count},
        {"another magic", 0, 0x33544C5A, live_error::unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        PutWord(bytes, c.at, c.word);
        EXPECT_EQ(Failure(bytes), c.error);
    }
    EXPECT_EQ(Failure({'Z', 'L', 'T'}), live_error::truncated);
    // The 20 bytes kept end right before room_key, so a plain word read runs out.
    EXPECT_EQ(Failure(Without(good, good.size() - 20)), live_error::truncated);
    // The 50 bytes kept are the head of 44, a length of 9 and two letters of "following", so the
    // cut falls inside a text.
    EXPECT_EQ(Failure(Without(good, good.size() - 50)), live_error::truncated_text);
}

TEST(LiveStream, ATextMayHoldOneMebibyteAndNoMore) {
    // All the bytes are present in both streams, so the longer one fails for its length and not as
    // truncated.
    for (const std::size_t length : {std::size_t{1048576}, std::size_t{1048577}}) {
        LiveSnapshot s;
        s.status.assign(length, 'x');
        const std::string result = Failure(WriteLiveUpdate(s));
        EXPECT_EQ(result, length == 1048576 ? "accepted" : std::string(live_error::invalid_count)) << length;
    }
}

TEST(LiveStream, TheFileIsReadWholeUpToSixtyFourMebibytes) {
    test_support::TempFolder folder;
    const std::filesystem::path path = folder / "snapshot.bin";
    // Gives the byte count as text or else the error message, so one comparison serves both
    // outcomes.
    const auto failure = [&] {
        try {
            return std::to_string(ReadLiveUpdateFile(path).size());
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(failure(), live_error::no_update);
    std::filesystem::create_directory(path);
    EXPECT_EQ(failure(), live_error::no_update) << "a folder is no stream";
    // The folder has to go before a file can take its name.
    std::filesystem::remove(path);
    // Growing an empty file reaches exactly 64 MiB without building that much data in the test.
    std::filesystem::resize_file(test_support::write_file(path, ""), max_live_stream_bytes);
    EXPECT_EQ(failure(), std::to_string(max_live_stream_bytes));
    std::filesystem::resize_file(path, max_live_stream_bytes + 1);
    EXPECT_EQ(failure(), live_error::invalid_size);
}

}  // namespace
}  // namespace zvk::launcher
