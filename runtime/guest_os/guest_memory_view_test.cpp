/*
 * Exercises the checked guest word access and the message queue operations against a plain host
 * buffer standing for guest RAM. The memory tests probe the edges of the address range and the two
 * storage orders. The queue tests go through `mesg_queue_op` and then read the queue words back
 * from RAM, since those words are the queue's state. Refusals are checked by comparing a whole-RAM
 * snapshot taken before the call with the RAM after it, so a stray write at any address shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint64_t four_mib = 0x40'0000;

// Zeroed guest RAM with a view onto it. The view borrows the vector's storage, so `bytes` has to
// be declared, and therefore initialised, before `view`, and must not be resized afterwards.
struct Ram {
    std::vector<std::uint8_t> bytes;
    GuestMemoryView view;
    explicit Ram(std::uint64_t size = four_mib, std::uint8_t storage = 1) : bytes(size, 0), view{bytes.data(), size, storage} {}
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t w = 0;
        EXPECT_TRUE(read_guest_word(view, address, w));
        return w;
    }
    // A failed ASSERT here returns from this helper only; the calling test is marked failed but
    // runs on.
    void set(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(write_guest_word(view, address, value)); }
    std::vector<std::uint8_t> snapshot() const { return bytes; }
};

TEST(GuestMemoryView, WordAddressRule) {
    for (std::uint8_t storage : {std::uint8_t{1}, std::uint8_t{0}}) {
        Ram ram(four_mib, storage);
        std::uint32_t out = 0x5A5A'5A5A;
        // 0x803FFFFC is the last word of the 4 MiB; the next address, 0x80400000, heads the
        // refused list.
        EXPECT_TRUE(write_guest_word(ram.view, 0x803F'FFFC, 7));
        EXPECT_TRUE(read_guest_word(ram.view, 0x803F'FFFC, out));
        EXPECT_EQ(out, 7u);
        const auto before = ram.snapshot();
        // In turn: one word past the end, one word below the base, a misaligned address, and the
        // KSEG1 alias of RAM, which word access refuses although `kseg_byte_offset` accepts that
        // segment.
        for (std::uint32_t bad : {0x8040'0000u, 0x7FFF'FFFCu, 0x8000'0002u, 0xA000'0000u}) {
            out = 0x5A5A'5A5A;
            EXPECT_FALSE(read_guest_word(ram.view, bad, out)) << std::hex << bad;
            EXPECT_EQ(out, 0x5A5A'5A5Au) << "out untouched on failure";
            EXPECT_FALSE(write_guest_word(ram.view, bad, 1)) << std::hex << bad;
        }
        EXPECT_EQ(ram.snapshot(), before) << "nothing written on failure";
    }
}

// A doubleword is written whole or not at all: one that would cross the end of RAM leaves its
// first word unwritten too.
TEST(GuestMemoryView, DoublewordWritesCheckBothWordsFirst) {
    Ram ram;
    ASSERT_TRUE(write_guest_u64(ram.view, 0x803F'FFF8, 0x1122'3344'5566'7788ull));
    EXPECT_EQ(ram.word(0x803F'FFF8), 0x1122'3344u);
    EXPECT_EQ(ram.word(0x803F'FFFC), 0x5566'7788u);
    ram.set(0x803F'FFFC, 0xCAFE'F00D);
    const auto before = ram.snapshot();
    // The first and last addresses each have one half inside RAM: 0x803FFFFC fits its high word
    // but not the low one at 0x80400000, while 0x7FFFFFFC would put its low word at 0x80000000.
    for (std::uint32_t bad : {0x803F'FFFCu, 0x8040'0000u, 0x8000'0002u, 0x7FFF'FFFCu}) {
        EXPECT_FALSE(write_guest_u64(ram.view, bad, 0xFFFF'FFFF'FFFF'FFFFull)) << std::hex << bad;
    }
    EXPECT_EQ(ram.snapshot(), before) << "nothing written";
}

TEST(GuestMemoryView, KsegByteOffsetsAndTheGraphicsTaskWord) {
    struct Case {
        std::uint32_t address;
        bool ok;
        std::uint32_t offset;
    };
    // The XOR with 3 mirrors a byte within its word: offset 7 becomes 4, and 0x100001 becomes
    // 0x100002. The segment needs its own check, because 0xC0000000 and 0x00000010 also mask to
    // offsets inside RAM; 0xBFFFFFFF is in KSEG1 but masks to 0x1FFFFFFF, far beyond 4 MiB.
    for (const Case& c : {Case{0x8000'0000u, true, 3}, Case{0x8000'0007u, true, 4}, Case{0xA010'0001u, true, 0x10'0002},
                          Case{0x803F'FFFFu, true, 0x3F'FFFC}, Case{0x8040'0000u, false, 0}, Case{0xBFFF'FFFFu, false, 0},
                          Case{0x7FFF'FFFFu, false, 0}, Case{0xC000'0000u, false, 0}, Case{0x0000'0010u, false, 0}}) {
        std::uint32_t offset = 0xDEAD;
        EXPECT_EQ(kseg_byte_offset(c.address, offset), c.ok) << std::hex << c.address;
        // A refused address must leave the caller's offset as it was.
        EXPECT_EQ(offset, c.ok ? c.offset : 0xDEADu) << std::hex << c.address;
    }
    for (const auto& [word, expected] : {std::pair{26u, false}, {27u, true}, {28u, false}, {30u, false}, {31u, true}, {32u, false}, {0u, false}})
        EXPECT_EQ(is_task_word_27_or_31(word), expected) << word;
}

TEST(GuestMemoryView, StorageOrders) {
    Ram host(0x100, 1), big(0x100, 0);
    host.set(0x8000'0010, 0x1122'3344);
    std::uint32_t native;
    // Copying into a native integer tests host order without assuming which byte order the host
    // has.
    std::memcpy(&native, host.bytes.data() + 0x10, 4);
    EXPECT_EQ(native, 0x1122'3344u);
    big.set(0x8000'0010, 0x1122'3344);
    EXPECT_EQ(big.bytes[0x10], 0x11);
    EXPECT_EQ(big.bytes[0x13], 0x44);
    EXPECT_EQ(big.word(0x8000'0010), 0x1122'3344u);
}

constexpr std::uint32_t queue = 0x8000'1000;
constexpr std::uint32_t array = 0x8000'2000;

// Takes the kind as an enum but passes its raw number, so a test can also send an operation that
// does not exist.
MesgQueueResult op(Ram& ram, MesgOp kind, std::uint32_t argument, std::int32_t mode, std::uint32_t q = queue) {
    return mesg_queue_op(ram.view, {static_cast<std::uint32_t>(kind), q, argument, mode});
}
constexpr MesgQueueResult done_ok{MesgResultKind::done, 0};
constexpr MesgQueueResult done_fail{MesgResultKind::done, -1};
constexpr MesgQueueResult must_block{MesgResultKind::must_block, -1};
constexpr MesgQueueResult not_handled{MesgResultKind::not_handled, -1};

TEST(MesgQueue, CreateWritesTheQueueWords) {
    Ram ram;
    // Fills the queue with ones first, so that the zeros expected below must have been written by
    // create.
    for (std::uint32_t off = 0; off < 24; off += 4) ram.set(queue + off, 0xFFFF'FFFF);
    EXPECT_EQ(op(ram, MesgOp::create, array, 3), done_ok);
    const std::uint32_t expected[] = {0, 0, 0, 0, 3, array};
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ram.word(queue + 4 * i), expected[i]) << i;

    const auto before = ram.snapshot();
    EXPECT_EQ(op(ram, MesgOp::create, array, 0), not_handled);
    EXPECT_EQ(op(ram, MesgOp::create, array, -1), not_handled);
    // Array ending one byte beyond RAM.
    EXPECT_EQ(op(ram, MesgOp::create, 0x803F'FFF8, 3, 0x8000'3000), not_handled);
    // Covers both queues: the one created above keeps its words, and the refused one at 0x80003000
    // gets none.
    EXPECT_EQ(ram.snapshot(), before);
}

TEST(MesgQueue, SendAndJamOnAWrappingQueue) {
    // Capacity 3 holding A, B with first = 2: A in slot 2, B in slot 0.
    for (bool jam : {false, true}) {
        Ram ram;
        ASSERT_EQ(op(ram, MesgOp::create, array, 3), done_ok);
        // Sets the wrapped state directly. Send writes slot (2 + 2) % 3 = 1 and leaves `first`
        // alone; jam steps `first` back to (2 + 3 - 1) % 3 = 1 and writes there. Both use the same
        // slot, so only `first` and the receive order tell them apart.
        ram.set(queue + 8, 2);
        ram.set(queue + 12, 2);
        ram.set(array + 8, 0xA);
        ram.set(array + 0, 0xB);
        EXPECT_EQ(op(ram, jam ? MesgOp::jam : MesgOp::send, 0xC, 0), done_ok);
        EXPECT_EQ(ram.word(array + 4), 0xCu) << "C lands in slot 1";
        EXPECT_EQ(ram.word(queue + 12), jam ? 1u : 2u);
        EXPECT_EQ(ram.word(queue + 8), 3u);
        constexpr std::uint32_t dest = 0x8000'3000;
        std::vector<std::uint32_t> received;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(op(ram, MesgOp::receive, dest, 0), done_ok);
            received.push_back(ram.word(dest));
        }
        // Receiving walks the slots from `first`: 2, 0, 1 after a send and 1, 2, 0 after a jam.
        const std::vector<std::uint32_t> expected = jam ? std::vector<std::uint32_t>{0xC, 0xA, 0xB}
                                                        : std::vector<std::uint32_t>{0xA, 0xB, 0xC};
        EXPECT_EQ(received, expected);
    }
}

// With capacity 1 a single send fills the queue. When an operation cannot proceed, mode 0 finishes
// with -1 and mode 1 asks to block, and neither changes a byte of RAM.
TEST(MesgQueue, FullAndEmptyQueuesAnswerByMode) {
    Ram ram;
    ASSERT_EQ(op(ram, MesgOp::create, array, 1), done_ok);
    auto before = ram.snapshot();
    EXPECT_EQ(op(ram, MesgOp::receive, 0x8000'3000, 0), done_fail);
    EXPECT_EQ(op(ram, MesgOp::receive, 0x8000'3000, 1), must_block);
    EXPECT_EQ(ram.snapshot(), before);
    ASSERT_EQ(op(ram, MesgOp::send, 5, 0), done_ok);
    before = ram.snapshot();
    EXPECT_EQ(op(ram, MesgOp::send, 6, 0), done_fail);
    EXPECT_EQ(op(ram, MesgOp::jam, 6, 1), must_block);
    EXPECT_EQ(ram.snapshot(), before);
    EXPECT_EQ(op(ram, MesgOp::receive, 0, 0), done_ok) << "destination 0 discards";
    EXPECT_EQ(ram.word(queue + 8), 0u);
    // The queue is empty again here, so the send has room and mode 2 alone causes the refusal.
    EXPECT_EQ(op(ram, MesgOp::send, 6, 2), not_handled);
    EXPECT_EQ(op(ram, static_cast<MesgOp>(5), 6, 0), not_handled);
}

TEST(MesgQueue, InconsistentQueuesAreNotHandled) {
    struct Case { std::uint32_t valid, first, count; };
    // The first case holds 4 messages with room for 3; the second has `first` = 3 where the slots
    // are 0 to 2.
    for (const Case c : {Case{4, 0, 3}, Case{0, 3, 3}}) {
        Ram ram;
        ASSERT_EQ(op(ram, MesgOp::create, array, 3), done_ok);
        ram.set(queue + 8, c.valid);
        ram.set(queue + 12, c.first);
        const auto before = ram.snapshot();
        EXPECT_EQ(op(ram, MesgOp::send, 1, 0), not_handled);
        EXPECT_EQ(op(ram, MesgOp::jam, 1, 0), not_handled);
        EXPECT_EQ(op(ram, MesgOp::receive, 0x8000'3000, 0), not_handled);
        EXPECT_EQ(ram.snapshot(), before);
    }
    // The no-block discard fast path runs before the full check.
    Ram ram;
    // RAM is all zero, so no queue was ever created here. Discarding without blocking still gets
    // the plain empty answer, while the same receive with a real destination reaches the full
    // check and is refused.
    EXPECT_EQ(op(ram, MesgOp::receive, 0, 0), done_fail) << "validCount 0, msgCount 0";
    EXPECT_EQ(op(ram, MesgOp::receive, 0x8000'3000, 0), not_handled);
    EXPECT_EQ(op(ram, MesgOp::send, 1, 0, 0x8000'1002), not_handled) << "misaligned queue";
}

}  // namespace
}  // namespace zvk::guest_os
