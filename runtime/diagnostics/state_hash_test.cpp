/*
 * Builds small guest memories, takes hash records from them and compares the text. Ram supplies
 * zeroed memory with a few words set, and record captures whatever write_hash_records emits on its
 * three possible streams. Expected digests are written out as constants, so the tests do not
 * depend on the hash code to produce their own answers.
 */
#include "runtime/diagnostics/state_hash.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
namespace {

// Digests of 144, 344 and 512 zero bytes, the lengths of the globals, camera and actor regions,
// which these tests leave at zero.
constexpr const char* zeros144 = "81c611f35bff79491538b2f7cf201c7597a661a5c549633541c62bdc8af1613f";
constexpr const char* zeros344 = "7c7f15ed27de2f3a51d1da31356b27ea1be15370faa3caab96606e5390ebbd0e";
constexpr const char* zeros512 = "076a27c79e5ace2a3d47f9dd2e83e4ff6ea8872b3c2218f66c92b89b55f36560";
constexpr const char* empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Writes go through the execution helpers, so values land in the byte lanes from which the code
// under test reads them. A session holds a bare pointer into bytes, so the Ram must outlive it and
// must not be resized.
struct Ram {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(execution::rdram_size);
    void word(std::uint32_t address, std::uint32_t value) { execution::store_u32(bytes.data(), address, value); }
    void byte(std::uint32_t address, std::uint8_t value) { execution::store_u8(bytes.data(), address, value); }
};

std::string record(const HashSession& session, bool update, bool poll) {
    std::ostringstream retrace, updates, polls;
    // Works on a copy so that the caller's session keeps its own stream pointer.
    HashSession s = session;
    s.retrace_stream = &retrace;
    write_hash_records(s, update ? &updates : nullptr, poll ? &polls : nullptr);
    // All three outputs are joined, so a record on an unexpected stream or a second record shows
    // up as extra text, and an empty result means that nothing was written anywhere.
    return retrace.str() + updates.str() + polls.str();
}

TEST(StateHash, HeadersAreFixed) {
    EXPECT_EQ(retrace_hash_header, "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}\n");
    EXPECT_EQ(update_hash_header, "{\"kind\":\"zvk-phase9-update-hash-header\",\"schema\":1}\n");
    EXPECT_EQ(poll_hash_header,
              "{\"kind\":\"zvk-phase9-poll-hash-header\",\"schema\":1,\"boundary\":\"pre-controller-input\"}\n");
}

TEST(StateHash, RegionIsHashedInGuestByteOrder) {
    Ram ram;
    // The three bytes start one past a word boundary, so a plain read of little-endian host memory
    // would find them at other offsets and give a different digest.
    ram.byte(0x8020'0001, 'a');
    ram.byte(0x8020'0002, 'b');
    ram.byte(0x8020'0003, 'c');
    HashSession session;
    session.rdram = ram.bytes.data();
    const char* abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(hash_guest_region(session, 0x8020'0001, 3), abc);
    EXPECT_EQ(hash_guest_region(session, 0xA020'0001, 3), abc);  // the KSEG1 view of the same bytes
    // The first address past RAM holds zero bytes without leaving it; one byte further is refused
    // even for length 0.
    EXPECT_EQ(hash_guest_region(session, 0x8040'0000, 0), empty);
    EXPECT_EQ(hash_guest_region(session, 0x8040'0001, 0), std::nullopt);
    // The first byte of this region is the last one in RAM and the second lies outside.
    EXPECT_EQ(hash_guest_region(session, 0x803F'FFFF, 2), std::nullopt);
    EXPECT_EQ(hash_guest_region(HashSession{}, 0x8020'0001, 3), std::nullopt);
}

TEST(StateHash, RetraceRecordWithNoActors) {
    Ram ram;
    ram.word(0x800F'2CA4, 0x8030'0000);
    ram.word(0x800A'33E4, 0xdead'beef);
    // The mode is the first byte of its word, so the word reads 0x07000000 and the record shows 7.
    ram.byte(0x800A'51B0, 7);
    HashSession session;
    session.rdram = ram.bytes.data();
    session.vi_retraces = 42;
    // Compares the complete line, which also pins the field order and the closing newline. The
    // actor count was never set, so the table digest is that of no bytes, while the missing player
    // gives null.
    EXPECT_EQ(record(session, false, false),
              std::string("{\"kind\":\"zvk-phase9-retrace-hash\",\"schema\":1,\"retrace\":42,\"front_mode\":7,"
                          "\"rng_seed\":\"0xdeadbeef\",\"player_actor\":\"0x00000000\",\"player_sha256\":null,"
                          "\"actor_list\":\"0x80300000\",\"actor_count\":0,\"actor_table_sha256\":\"") +
                  empty + "\",\"globals_sha256\":\"" + zeros144 + "\",\"camera_sha256\":\"" + zeros344 +
                  "\",\"actors\":[]}\n");
}

TEST(StateHash, ActorsAndTheirLimits) {
    Ram ram;
    ram.word(0x800F'2CA4, 0x8030'0000);
    ram.word(0x800F'2CA8, 2);
    ram.word(0x8030'0000, 0x8031'0000);
    // The second slot is empty: it must still appear under index 1, with a null digest.
    ram.word(0x8030'0004, 0);
    HashSession session;
    session.rdram = ram.bytes.data();
    // The player is also the first actor, so the same address and digest appear in both places.
    session.player_actor = 0x8031'0000;
    session.completed_updates = 9;
    session.controller_polls = 3;
    session.vi_retraces = 5;
    const std::string line = record(session, true, false);
    EXPECT_NE(line.find(std::string("\"player_actor\":\"0x80310000\",\"player_sha256\":\"") + zeros512 + "\""), std::string::npos);
    EXPECT_NE(line.find(std::string("\"actors\":[{\"index\":0,\"address\":\"0x80310000\",\"sha256\":\"") + zeros512 +
                        "\"},{\"index\":1,\"address\":\"0x00000000\",\"sha256\":null}],\"controller_polls\":3,"
                        "\"vi_retraces\":5}\n"),
              std::string::npos)
        << line;
    // A search limited to position 0 returns 0 only if the line starts with this text.
    EXPECT_EQ(line.rfind("{\"kind\":\"zvk-phase9-update-hash\",\"schema\":1,\"update\":9,", 0), 0u);

    // One above the limit of 256: the count is still reported, but the table digest becomes null
    // and the list stays empty.
    ram.word(0x800F'2CA8, 257);
    const std::string over = record(session, false, false);
    EXPECT_NE(over.find("\"actor_count\":257,\"actor_table_sha256\":null,"), std::string::npos);
    EXPECT_NE(over.find("\"actors\":[]}"), std::string::npos);
}

TEST(StateHash, PollRecordCountsFromZeroAndCarriesTheSample) {
    Ram ram;
    ram.word(0x800F'B114, 12);
    HashSession session;
    session.rdram = ram.bytes.data();
    // The poll being recorded is already counted, so 1 here must come out as poll 0.
    session.controller_polls = 1;
    session.vi_retraces = 4;
    // The values are buttons, stick_x, stick_y and connected, in that order; 0x8000 prints as
    // 32768, and the negative stick checks the sign.
    session.last_sample = {0x8000, -5, 127, true};
    session.controller_read_start_calls = 2;
    session.controller_get_data_calls = 3;
    for (const bool updates : {false, true}) {
        session.update_hashing = updates;
        // The counter is 6 in both passes, so the null in the first comes from the flag alone.
        session.completed_updates = 6;
        const std::string line = record(session, false, true);
        EXPECT_EQ(line.rfind("{\"kind\":\"zvk-phase9-poll-hash\",\"schema\":1,\"poll\":0,", 0), 0u);
        const std::string tail = std::string("\"actors\":[],\"level_word\":12,\"connected\":1,\"buttons\":32768,"
                                             "\"stick_x\":-5,\"stick_y\":127,\"update_counter_valid\":") +
                                 (updates ? "true,\"completed_updates\":6" : "false,\"completed_updates\":null") +
                                 ",\"vi_retraces\":4,\"controller_read_start_calls\":2,\"controller_get_data_calls\":3}\n";
        EXPECT_NE(line.find(tail), std::string::npos) << line;
    }
}

TEST(StateHash, NothingWithoutRamOrWithBothStreams) {
    Ram ram;
    HashSession session;
    // The helper always supplies a retrace stream, so the missing RAM is what suppresses this
    // record.
    EXPECT_EQ(record(session, false, false), "");
    session.rdram = ram.bytes.data();
    EXPECT_EQ(record(session, true, true), "");
}

}  // namespace
}  // namespace zvk::diagnostics
