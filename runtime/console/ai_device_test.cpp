/*
 * Checks the audio queue's timing, its refusals and the record ring by driving the functions with
 * a hand-set clock. The fixture brings a device to the point where a length write is accepted, and
 * each test then moves `now` itself, so nothing depends on real time. The ring tests need no
 * device, because the bookkeeping keeps its own copy of the registers.
 */
#include "runtime/console/ai_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/console/internal/vi_clock.h"
#include "runtime/execution/execution.h"

namespace zvk::console {
namespace {

constexpr std::uint64_t ram_size = execution::rdram_size;
// Expected durations are worked out from these two figures, while the fixture installs
// count_clock_hz and video_clock_hz. The duration test therefore also fails if the two pairs stop
// agreeing.
constexpr std::uint64_t count_hz = 46'875'000;
constexpr std::uint64_t dac_hz = 48'681'812;

// The clocks come first because register writes are refused without them. The other values are
// what a length write needs: DMA on, bit rate 15, a non-zero DAC rate and an address that is a
// multiple of 8.
struct AiFixture {
    AiFixture() {
        EXPECT_TRUE(ai_set_clocks(ai, count_clock_hz, video_clock_hz));
        EXPECT_TRUE(write(ai_reg::control, 1));
        EXPECT_TRUE(write(ai_reg::bitrate, 15));
        EXPECT_TRUE(write(ai_reg::dacrate, 1107));
        EXPECT_TRUE(write(ai_reg::dram_addr, 0x1000));
    }
    bool write(std::uint32_t offset, std::uint32_t value) { return ai_register_write(ai, offset, value, now, ram_size); }
    std::uint32_t read(std::uint32_t offset) {
        // A recognisable start value, so a read that reports success without storing anything does
        // not pass as 0.
        std::uint32_t value = 0xDEAD;
        EXPECT_TRUE(ai_register_read(ai, offset, now, value)) << offset;
        return value;
    }
    AiDevice ai;
    std::uint64_t now = 10'000;
};

TEST(AiDevice, BufferDurationsComeFromTheDacRateWithTheRemainderCarried) {
    AiFixture f;
    ASSERT_TRUE(f.write(ai_reg::len, 0x3'FFF8));  // 65,534 stereo frames
    // The factor 1108 is the DAC rate register plus one, and 0x3FFF8 / 4 gives the 65,534 frames.
    // This is the longest buffer the device takes.
    const std::uint64_t q1 = 1108ull * 65'534 * count_hz;
    EXPECT_EQ(f.ai.queue[0].length, 0x3'FFF8u);
    EXPECT_EQ(f.ai.queue[0].duration, q1 / dac_hz);
    EXPECT_EQ(f.ai.tick_remainder, q1 % dac_hz);
    EXPECT_EQ(f.ai.end_time, 10'000 + q1 / dac_hz);

    ASSERT_TRUE(f.write(ai_reg::len, 0x1000));
    // The remainder of the first division is added before the second, so this fails if the device
    // drops the fraction between buffers.
    const std::uint64_t q2 = 1108ull * 0x400 * count_hz + q1 % dac_hz;
    EXPECT_EQ(f.ai.queue[1].duration, q2 / dac_hz);
    EXPECT_EQ(f.ai.tick_remainder, q2 % dac_hz);
    EXPECT_EQ(f.ai.end_time, 10'000 + q1 / dac_hz) << "the second buffer waits";
}

// Follows two buffers from an empty queue back to an empty one. Status shows busy with one buffer
// and busy plus full with two, since the default capacity is 2.
TEST(AiDevice, QueueStatusLengthReadAndCompletion) {
    AiFixture f;
    EXPECT_EQ(f.read(ai_reg::status), 0u);
    ASSERT_TRUE(f.write(ai_reg::len, 0x800));
    EXPECT_EQ(f.read(ai_reg::status), 0x4000'0000u);
    ASSERT_TRUE(f.write(ai_reg::len, 0x400));
    EXPECT_EQ(f.read(ai_reg::status), 0xC000'0000u);
    EXPECT_FALSE(f.write(ai_reg::len, 0x400)) << "a third buffer with two queued";

    const std::uint64_t first = f.ai.queue[0].duration;
    const std::uint64_t second = f.ai.queue[1].duration;
    f.now = 10'000 + first / 2;
    // The time left is written as first - first / 2 rather than first / 2, which stays exact when
    // the duration is odd.
    EXPECT_EQ(f.read(ai_reg::len), (first - first / 2) * 0x800 / first);

    // Pins the boundary: one tick early nothing ends, and at end_time itself the buffer does. The
    // length already reads 0 at that tick, before ai_complete has removed the slot.
    f.now = 10'000 + first - 1;
    EXPECT_FALSE(ai_complete(f.ai, f.now));
    f.now = 10'000 + first;
    EXPECT_EQ(f.read(ai_reg::len), 0u);
    ASSERT_TRUE(ai_complete(f.ai, f.now));
    EXPECT_EQ(f.ai.interrupt, 1);
    EXPECT_EQ(f.ai.queue_count, 1u);
    EXPECT_EQ(f.ai.queue[0].length, 0x400u);
    // The second buffer has moved to slot 0 and ends one duration after the first one's end.
    EXPECT_EQ(f.ai.end_time, 10'000 + first + second);
    EXPECT_EQ(f.read(ai_reg::status), 0x4000'0000u);

    ASSERT_TRUE(f.write(ai_reg::status, 0));
    EXPECT_EQ(f.ai.interrupt, 0);
    f.now = f.ai.end_time;
    ASSERT_TRUE(ai_complete(f.ai, f.now));
    EXPECT_EQ(f.ai.busy, 0);
    EXPECT_EQ(f.ai.queue_count, 0u);
    EXPECT_EQ(f.read(ai_reg::status), 0u);

    // An idle queue starts the next buffer from now.
    f.now += 500;
    // The old end_time lies 500 ticks back and must not be used as the start.
    ASSERT_TRUE(f.write(ai_reg::len, 0x400));
    EXPECT_EQ(f.ai.end_time, f.now + f.ai.queue[0].duration);
}

TEST(AiDevice, RefusedWrites) {
    struct Case {
        const char* what;
        void (*prepare)(AiFixture&);
        std::uint32_t offset, value;
    };
    // Each row spoils one thing in an otherwise valid setup, so the refusal has a single cause. In
    // the RAM row, 0x3FFFF8 is a multiple of 8 and 16 bytes from there end at 0x400008, so the row
    // needs ram_size to be below that.
    const Case cases[] = {
        {"bit rate 14", [](AiFixture& f) { f.write(ai_reg::bitrate, 14); }, ai_reg::len, 0x400},
        {"DMA off", [](AiFixture& f) { f.write(ai_reg::control, 0); }, ai_reg::len, 0x400},
        {"DAC rate 0", [](AiFixture& f) { f.write(ai_reg::dacrate, 0); }, ai_reg::len, 0x400},
        {"length not a multiple of 8", [](AiFixture&) {}, ai_reg::len, 0x404},
        {"length above 0x3FFF8", [](AiFixture&) {}, ai_reg::len, 0x4'0000},
        {"address not a multiple of 8", [](AiFixture& f) { f.write(ai_reg::dram_addr, 0x1004); }, ai_reg::len, 8},
        {"buffer leaves RAM", [](AiFixture& f) { f.write(ai_reg::dram_addr, 0x3F'FFF8); }, ai_reg::len, 16},
        {"DAC rate change while queued", [](AiFixture& f) { f.write(ai_reg::len, 8); }, ai_reg::dacrate, 1000},
        {"DMA change while queued", [](AiFixture& f) { f.write(ai_reg::len, 8); }, ai_reg::control, 0},
        {"control above 1", [](AiFixture&) {}, ai_reg::control, 2},
        {"DAC rate above 0x3FFF", [](AiFixture&) {}, ai_reg::dacrate, 0x4000},
        {"bit rate above 15", [](AiFixture&) {}, ai_reg::bitrate, 16},
        {"no such register", [](AiFixture&) {}, 0x18, 0},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, because `prepare` changes registers or queues a buffer.
        AiFixture f;
        c.prepare(f);
        EXPECT_FALSE(f.write(c.offset, c.value)) << c.what;
    }
    // The counterparts that must pass while a buffer is queued: rewriting the same rate, and a
    // zero length, which leaves the count at 1.
    AiFixture same;
    ASSERT_TRUE(same.write(ai_reg::len, 8));
    EXPECT_TRUE(same.write(ai_reg::dacrate, 1107)) << "the same DAC rate while queued";
    EXPECT_TRUE(same.write(ai_reg::len, 0)) << "a length of 0 is ignored";
    EXPECT_EQ(same.ai.queue_count, 1u);

    AiDevice unclocked;
    EXPECT_FALSE(ai_register_write(unclocked, ai_reg::dram_addr, 0, 0, ram_size));
    EXPECT_FALSE(ai_set_clocks(same.ai, count_clock_hz, video_clock_hz)) << "clocks are set once";
    // This refusal must leave both clocks at 0; otherwise the next line would fail for being set
    // already rather than for exceeding the limit by one.
    EXPECT_FALSE(ai_set_clocks(unclocked, 0, video_clock_hz));
    EXPECT_FALSE(ai_set_clocks(unclocked, count_clock_hz, 1'000'000'001));
    std::uint32_t value = 0;
    EXPECT_FALSE(ai_register_read(same.ai, 0x18, 0, value));
}

TEST(AiDevice, QueueCapacityTakesTwoToFourNotBelowTheBuffersHeld) {
    AiFixture f;
    EXPECT_FALSE(ai_set_queue_capacity(f.ai, 1));
    EXPECT_FALSE(ai_set_queue_capacity(f.ai, 5));
    ASSERT_TRUE(ai_set_queue_capacity(f.ai, 4));
    // Four buffers fit only because the capacity was raised first. A limit of 3 is then refused as
    // it is below the four held, and full is reported at 4 rather than at the default 2.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.write(ai_reg::len, 8)) << i;
    EXPECT_FALSE(f.write(ai_reg::len, 8));
    EXPECT_FALSE(ai_set_queue_capacity(f.ai, 3));
    EXPECT_EQ(f.ai.queue_capacity, 4u);
    EXPECT_EQ(f.read(ai_reg::status), 0xC000'0000u);
}

// The ring is filled to its 2048 records, overflowed once, then freed by one to show the
// wrap-around.
TEST(AiRecordRing, EveryNonEmptySubmissionIsRecordedAndTheOverflowCounted) {
    std::vector<std::uint8_t> ram(0x1000);
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i);
    const RdramView view{ram.data(), ram.size()};
    AiBookkeeping books;
    AiRecordRing ring;
    // The address is recorded as written, with its upper bits. The hash masks it to 0x100, which
    // is inside the 0x1000 bytes of RAM.
    ai_bookkeeping_write(books, ring, ai_reg::dram_addr, 0xA000'0100, 5, true, view);
    ai_bookkeeping_write(books, ring, ai_reg::dacrate, 1107, 5, true, view);
    ai_bookkeeping_write(books, ring, ai_reg::len, 0, 6, true, view);
    EXPECT_EQ(ring.head, 0u) << "an empty buffer is counted, not recorded";
    ai_bookkeeping_write(books, ring, ai_reg::len, 16, 7, true, view);
    ASSERT_EQ(ring.head, 1u);
    EXPECT_EQ(ring.records[0].ram_address, 0xA000'0100u);
    EXPECT_EQ(ring.records[0].length, 16u);
    EXPECT_EQ(ring.records[0].dac_rate, 1107u);
    EXPECT_EQ(ring.records[0].time, 7u);
    EXPECT_EQ(ring.records[0].hash, hash_rdram_range(view, 0x100, 16));
    // Four register writes, of which two were lengths; the empty one counts as a submission too.
    EXPECT_EQ(books.ai_register_writes, 4u);
    EXPECT_EQ(books.ai_buffer_submissions, 2u);
    EXPECT_EQ(books.ai_dram_address, 0xA000'0100u);
    EXPECT_EQ(books.ai_length, 16u);

    // One record is already held, so 2047 more bring head to 2048 while tail is still 0.
    for (std::uint64_t i = 1; i < 2048; ++i) ai_bookkeeping_write(books, ring, ai_reg::len, 8, 8, false, view);
    EXPECT_EQ(ring.head, 2048u);
    EXPECT_EQ(ring.records[2047].time, 0u) << "without hashing no time or hash is taken";
    EXPECT_EQ(ring.records[2047].hash, 0u);
    ai_bookkeeping_write(books, ring, ai_reg::len, 8, 9, false, view);
    EXPECT_EQ(ring.head, 2048u);
    EXPECT_EQ(ring.dropped, 1u);
    ring.tail = 1;  // the reader took one
    // With head 2048 and tail 1 there are 2047 unread records, so this one fits and goes to 2048 %
    // 2048 = 0.
    ai_bookkeeping_write(books, ring, ai_reg::len, 24, 9, false, view);
    EXPECT_EQ(ring.head, 2049u);
    EXPECT_EQ(ring.records[0].length, 24u) << "record 2048 lives in slot 0";
}

TEST(AiRecordRing, HashIsFnv1aOverRamStorage) {
    std::vector<std::uint8_t> ram(0x100);
    ram[0x10] = 'a';
    const RdramView view{ram.data(), ram.size()};
    // Zero bytes leave the FNV-1a starting value unchanged, which differs from the 0 returned for
    // a bad range.
    EXPECT_EQ(hash_rdram_range(view, 0x10, 0), 0xCBF2'9CE4'8422'2325ull);
    EXPECT_EQ(hash_rdram_range(view, 0x8000'0010, 1), 0xAF63'DC4C'8601'EC8Cull) << "the segment bits do not count";
    // A range may end exactly at the end of RAM. Both ranges hold eight zero bytes, so their
    // hashes match; one byte more is refused.
    EXPECT_EQ(hash_rdram_range(view, 0xF8, 8), hash_rdram_range(view, 0xF0, 8));
    EXPECT_EQ(hash_rdram_range(view, 0xF8, 9), 0u) << "leaves RAM";
    EXPECT_EQ(hash_rdram_range(RdramView{}, 0, 1), 0u);
}

}  // namespace
}  // namespace zvk::console
