// SP DMA sizes, masks, failures and the watched window; the overlay runner's tables; the two
// diagnostics of translated microcode.
#include "audio/audio_dma.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zvk::audio::AudioDmaContext;
using zvk::audio::AudioDmaScope;
using zvk::audio::MicrocodeContext;

// Half of what the RDRAM mask lets through, so addresses from 4 MiB up reach the memory and are
// refused there.
constexpr std::uint32_t ram_size = 0x40'0000;

// Guest RAM as the bridge's memory interface treats it: space 0 only, non-empty spans inside 4 MiB.
struct TestMemory final : zvk::audio::AudioMemoryAccess {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);
    // Makes plain RAM writes fail while reads go on working.
    bool refuse_writes = false;
    // Fails the watched call only after recording it, so a test can still see that it was made.
    bool refuse_watched = false;
    struct Watched {
        std::uint32_t offset;
        std::size_t size;
    };
    // Every watched call in order, with the offset from the window's base rather than a RAM
    // address.
    std::vector<Watched> watched;

    static bool fits(std::uint32_t space, std::uint32_t address, std::size_t size) {
        // The address is checked first so that ram_size - address cannot wrap.
        return space == 0 && size != 0 && address <= ram_size && size <= ram_size - address;
    }
    bool read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> bytes) override {
        if (!fits(space, address, bytes.size())) return false;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = ram[address + i];
        return true;
    }
    bool write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        if (refuse_writes || !fits(space, address, bytes.size())) return false;
        for (std::size_t i = 0; i < bytes.size(); ++i) ram[address + i] = bytes[i];
        return true;
    }
    bool write_watched(std::uint32_t offset, std::span<const std::uint8_t> bytes) override {
        watched.push_back({offset, bytes.size()});
        return !refuse_watched;
    }
};

// The i >> 8 term makes bytes 256 apart differ, so a copy from the wrong page shows. At 0x2000 the
// first sixteen bytes run 33, 46, 59 up to 228, none of them zero, which touched_dmem() relies on.
void fill_ram(TestMemory& memory) {
    for (std::uint32_t i = 0; i < ram_size; ++i) memory.ram[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8) + 1);
}

// DMEM bytes that are not zero, after a clear.
std::vector<std::uint32_t> touched_dmem() {
    std::vector<std::uint32_t> touched;
    for (std::uint32_t a = 0; a < zvk::audio::rsp_dmem_size; ++a)
        if (zvk::audio::rsp_dmem_byte(a) != 0) touched.push_back(a);
    return touched;
}

TEST(AudioDma, LengthRegisterRoundsUpToWholeDoubleWords) {
    struct Case {
        std::uint32_t length;
        std::uint64_t moved;
    };
    // 7 and 8 lie on either side of a rounding step, and 0xFFF is the largest length accepted,
    // filling 4,096 bytes.
    for (const Case c : {Case{0, 8}, Case{7, 8}, Case{8, 16}, Case{0x9, 16}, Case{0xFFF, 4096}}) {
        TestMemory memory;
        fill_ram(memory);
        // A window of 4 bytes is smaller than the smallest transfer, 8 bytes, so watching stays
        // out of this test.
        AudioDmaContext context{&memory, 0, 4};
        AudioDmaScope scope(context);
        zvk::audio::clear_rsp_dmem();
        rsp_dma_read(0, 0x1000, c.length);
        EXPECT_EQ(context.reads, 1u);
        EXPECT_EQ(context.bytes_read, c.moved) << c.length;
        // Goes over the whole of DMEM, so bytes written past the rounded size fail as well as
        // missing ones.
        for (std::uint32_t a = 0; a < zvk::audio::rsp_dmem_size; ++a)
            ASSERT_EQ(zvk::audio::rsp_dmem_byte(a), a < c.moved ? memory.ram[0x1000 + a] : 0) << c.length << " at " << a;

        rsp_dma_write(0, 0x8'0000, c.length);
        EXPECT_EQ(context.writes, 1u);
        EXPECT_EQ(context.bytes_written, c.moved);
        // The last byte moved must match and the one after it must not. The fill pattern makes
        // that next byte differ by 16 between the two places, so the second check cannot pass by
        // chance.
        EXPECT_EQ(memory.ram[0x8'0000 + c.moved - 1], memory.ram[0x1000 + c.moved - 1]);
        EXPECT_NE(memory.ram[0x8'0000 + c.moved], memory.ram[0x1000 + c.moved]);
        EXPECT_FALSE(context.fault);
    }
}

TEST(AudioDma, ImemDmemBeyondFourKilobytesAndCountFieldsFailWithNothingMoved) {
    struct Case {
        std::uint32_t memory_address, length;
    };
    // The first three cases have length bits above 0xFFF, the last three address bits above 0xFFF.
    // In each the other value is acceptable, so each half of the combined mask test is exercised
    // alone.
    for (const Case c : {Case{0, 0x1000}, Case{0, 0xFF'0FFF}, Case{0, 0x8000'0007}, Case{0x1000, 7},
                         Case{0x1238, 0x7F}, Case{0x0400'0000, 7}}) {
        TestMemory memory;
        fill_ram(memory);
        const std::vector<std::uint8_t> before = memory.ram;
        // The window covers 0x100, so an empty watched list shows that the transfer stopped before
        // the window test, not that it fell outside.
        AudioDmaContext context{&memory, 0, 0x10'0000};
        AudioDmaScope scope(context);
        zvk::audio::clear_rsp_dmem();
        rsp_dma_read(c.memory_address, 0x100, c.length);
        EXPECT_TRUE(context.fault);
        EXPECT_TRUE(touched_dmem().empty());
        // Gives a stray write something to show: RAM at 0x100 holds 2, not 0x55.
        zvk::audio::rsp_set_dmem_byte(0, 0x55);
        rsp_dma_write(c.memory_address, 0x100, c.length);
        EXPECT_EQ(memory.ram, before);
        // The counters are unsigned, so a sum of 0 here means that none of them moved.
        EXPECT_EQ(context.reads + context.writes + context.bytes_read + context.bytes_written, 0u);
        EXPECT_TRUE(memory.watched.empty());
    }
}

TEST(AudioDma, DmemSideStartsAtTheDoubleWordAndWraps) {
    TestMemory memory;
    fill_ram(memory);
    AudioDmaContext context{&memory, 0, 4};
    AudioDmaScope scope(context);

    zvk::audio::clear_rsp_dmem();
    // 0xFFC is rounded down to 0xFF8, so the eight bytes end exactly at 0xFFF and nothing wraps
    // yet.
    rsp_dma_read(0xFFC, 0x2000, 7);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t a = 0xFF8; a <= 0xFFF; ++a) expected.push_back(a);
    EXPECT_EQ(touched_dmem(), expected);
    EXPECT_EQ(zvk::audio::rsp_dmem_byte(0xFF8), memory.ram[0x2000]);

    zvk::audio::clear_rsp_dmem();
    // Sixteen bytes from 0xFF8: eight up to 0xFFF, then eight at 0 to 7. The read-back uses the
    // same unwrapped addresses, and the count of 16 shows that no byte landed on another.
    rsp_dma_read(0xFF8, 0x2000, 15);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(zvk::audio::rsp_dmem_byte(0xFF8 + i), memory.ram[0x2000 + i]);
    EXPECT_EQ(touched_dmem().size(), 16u);
}

TEST(AudioDma, RdramSideIgnoresSegmentAndLowBits) {
    TestMemory memory;
    fill_ram(memory);
    AudioDmaContext context{&memory, 0, 4};
    AudioDmaScope scope(context);
    // All four mask to 0x1'2340. The third also has its low three bits set, and the last has bit
    // 23 set, which the RDRAM mask drops.
    for (const std::uint32_t address : {0x0001'2340u, 0x8001'2340u, 0xA001'2347u, 0xFF81'2345u}) {
        zvk::audio::clear_rsp_dmem();
        rsp_dma_read(0x10, address, 7);
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(zvk::audio::rsp_dmem_byte(0x10 + i), memory.ram[0x1'2340 + i]) << std::hex << address;
    }
    EXPECT_FALSE(context.fault);
}

TEST(AudioDma, RefusedTransfersSetTheFaultAndMoveNothing) {
    TestMemory memory;
    fill_ram(memory);
    AudioDmaContext context{&memory, 0, 4};
    AudioDmaScope scope(context);
    zvk::audio::clear_rsp_dmem();
    // Only 8 bytes are left from this address, and the transfer wants 16. The memory refuses the
    // whole span, so not even the first half reaches DMEM.
    rsp_dma_read(0, 0x3F'FFF8, 15);  // would pass the end of guest RAM
    EXPECT_TRUE(context.fault);
    EXPECT_TRUE(touched_dmem().empty());
    EXPECT_EQ(context.reads, 0u);

    AudioDmaContext writes{&memory, 0, 0x10'0000};
    // Replaces the context published above for this thread. A new record is needed because the
    // first one's fault stays set.
    AudioDmaScope write_scope(writes);
    memory.refuse_writes = true;
    // The window covers 0x100, yet the refused RAM write returns before the window is looked at,
    // so nothing is watched.
    rsp_dma_write(0, 0x100, 7);
    EXPECT_TRUE(writes.fault);
    EXPECT_EQ(writes.writes, 0u);
    EXPECT_TRUE(memory.watched.empty());

    // A published context without a memory differs from no context at all: the transfer is dropped
    // in both, but here there is a record to hold the fault.
    AudioDmaContext no_memory{};
    AudioDmaScope no_memory_scope(no_memory);
    rsp_dma_read(0, 0x100, 7);
    EXPECT_TRUE(no_memory.fault);
}

TEST(AudioDma, WithoutAContextTransfersDoNothing) {
    TestMemory memory;
    fill_ram(memory);
    {
        AudioDmaContext context{&memory, 0, 4};
        AudioDmaScope scope(context);
        EXPECT_EQ(zvk::audio::current_audio_dma_context(), &context);
    }
    // Leaving the block ended the scope, so the read below finds no context and returns before
    // touching either memory.
    EXPECT_EQ(zvk::audio::current_audio_dma_context(), nullptr);
    zvk::audio::clear_rsp_dmem();
    rsp_dma_read(0, 0x100, 7);
    EXPECT_TRUE(touched_dmem().empty());
}

TEST(AudioDma, OnlyWritesWhollyInsideTheWindowAreWatched) {
    struct Case {
        std::uint32_t base;
        std::uint64_t size;
        std::uint32_t dram_address, length;
        bool watched;
        std::uint32_t offset;
    };
    // A watched transfer has to start at or above the base and end by the window's end. For 0x1F8
    // the offset is 0xF8 and 8 bytes of room remain: length 7 moves 8 and fits, length 15 moves 16
    // and does not. The 0x3F'FF00 window runs past the end of RAM, but the transfer ends exactly
    // there, so the RAM write succeeds.
    const Case cases[] = {
        {0, 4, 0, 7, false, 0},                // the bridge's window: every transfer is at least 8 bytes
        {0, 4, 0, 0, false, 0},
        {0x100, 0x100, 0x100, 0xFF, true, 0},  // the whole window
        {0x100, 0x100, 0x8000'01F8, 7, true, 0xF8},
        {0x100, 0x100, 0x1F8, 15, false, 0},   // passes the window's end
        {0x100, 0x100, 0xF8, 15, false, 0},    // starts below it
        {0x100, 0x100, 0x200, 7, false, 0},
        {0x3F'FF00, 0x10'0000, 0x3F'FFF0, 15, true, 0xF0},
        // The window test keeps bit 23, which the RDRAM side drops.
        {0x80'0100, 0x100, 0x80'0100, 7, true, 0},
        {0x100, 0x100, 0x80'0100, 7, false, 0},
    };
    for (const Case& c : cases) {
        TestMemory memory;
        AudioDmaContext context{&memory, c.base, c.size};
        AudioDmaScope scope(context);
        rsp_dma_write(0, c.dram_address, c.length);
        // Writes count whether or not they are watched, including the one at 0x80'0100 that lands
        // in RAM at 0x100.
        EXPECT_EQ(context.writes, 1u);
        ASSERT_EQ(memory.watched.size(), c.watched ? 1u : 0u) << std::hex << c.base << " " << c.dram_address;
        EXPECT_EQ(context.watched_writes, c.watched ? 1u : 0u);
        if (c.watched) {
            EXPECT_EQ(memory.watched[0].offset, c.offset);
            // The watched span has the rounded size, not the length register's value.
            EXPECT_EQ(memory.watched[0].size, (c.length | 7) + 1u);
            EXPECT_EQ(context.watched_bytes, (c.length | 7) + 1u);
        }
        EXPECT_FALSE(context.fault);
    }

    // When the watched call is refused, the RAM write before it still counts; only the watched
    // counters stay at 0 and the fault is set.
    TestMemory refusing;
    refusing.refuse_watched = true;
    AudioDmaContext context{&refusing, 0x100, 0x100};
    AudioDmaScope scope(context);
    rsp_dma_write(0, 0x100, 7);
    EXPECT_TRUE(context.fault);
    EXPECT_EQ(context.writes, 1u);
    EXPECT_EQ(context.watched_writes, 0u);
}

// ---- the overlay runner over a translation of the test's own

struct Swap {
    std::uint32_t memory_address, dram_address;
};
std::vector<Swap> planned_swaps;   // the swaps the translations ask for, in order
std::vector<std::string> ran;      // which translation ran, in order

// Plays the part of microcode asking for an overlay: it puts the next planned swap into the
// context and takes it off the list, so each is asked for once. With the list empty it reports
// finished, which ends the runner's loop.
std::uint32_t next_step(MicrocodeContext* context) {
    if (planned_swaps.empty()) return zvk::audio::microcode_exit::finished;
    context->dma_memory_address = planned_swaps.front().memory_address;
    context->dma_dram_address = planned_swaps.front().dram_address;
    planned_swaps.erase(planned_swaps.begin());
    ++context->r[0];  // state handed on through the context
    return zvk::audio::microcode_exit::overlay_swap;
}
// Logs r[0] before next_step() raises it, so the number is how many swaps came before this call.
std::uint32_t resident(std::uint8_t*, MicrocodeContext* context) {
    ran.push_back("resident " + std::to_string(context->r[0]));
    return next_step(context);
}
std::uint32_t variant_0(std::uint8_t*, MicrocodeContext* context) {
    ran.push_back("variant 0 " + std::to_string(context->r[0]));
    return next_step(context);
}
std::uint32_t variant_1(std::uint8_t*, MicrocodeContext* context) {
    ran.push_back("variant 1 " + std::to_string(context->r[0]));
    return next_step(context);
}
// A function's place in the braces is its variant number, which is how the runner indexes it.
constexpr zvk::audio::AudioMicrocodeTranslation test_translation{"test", resident, {variant_0, variant_1}};

TEST(AudioOverlays, SwapsChooseTheVariantByImemAddressAndOverlayOffset) {
    struct Case {
        std::uint32_t microcode;
        std::vector<Swap> swaps;
        std::vector<std::string> ran;
        std::uint32_t secondary;
    };
    // In the fourth case the microcode starts at 0x40, so 0x1F8 gives offset 0x1B8 and variant 0,
    // and 0xFC0 gives 0xF80 and variant 1. The repeated swap runs variant 1 again and counts
    // again, making two.
    const Case cases[] = {
        {0x8010'0000, {}, {"resident 0"}, 0},
        {0x8010'0000, {{0x1238, 0x8010'0F80}}, {"resident 0", "variant 1 1"}, 1},
        {0x8010'0000, {{0x1238, 0x8010'01B8}}, {"resident 0", "variant 0 1"}, 0},
        {0x0000'0040, {{0x1238, 0x0000'01F8}, {0x1238, 0x0000'0FC0}, {0x1238, 0x0000'0FC0}},
         {"resident 0", "variant 0 1", "variant 1 2", "variant 1 3"}, 2},
        // The offset is taken modulo 2^32.
        {0xFFFF'FF00, {{0x1238, 0x0000'0E80}}, {"resident 0", "variant 1 1"}, 1},
    };
    for (const Case& c : cases) {
        planned_swaps = c.swaps;
        ran.clear();
        // The counter is process-wide and would otherwise carry over from the case before.
        zvk::audio::reset_secondary_variant_swaps();
        // The null guest RAM is only passed on, and these translations do not use it.
        EXPECT_EQ(zvk::audio::run_audio_microcode(test_translation, nullptr, c.microcode), zvk::audio::microcode_exit::finished);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(zvk::audio::secondary_variant_swaps(), c.secondary);
    }
}

TEST(AudioOverlays, UnlistedSlotOrOffsetThrows) {
    // The first two name IMEM addresses without a slot, the next two offsets 0xF88 and 0 without a
    // variant. In the last the subtraction gives 0x8000'0F80: the segment bits are part of the
    // offset, so both addresses must use the same segment.
    for (const Swap swap : {Swap{0x1000, 0x8010'0F80}, Swap{0x0238, 0x8010'0F80}, Swap{0x1238, 0x8010'0F88},
                            Swap{0x1238, 0x8010'0000}, Swap{0x1238, 0x0010'0F80}}) {
        planned_swaps = {swap};
        ran.clear();
        try {
            zvk::audio::run_audio_microcode(test_translation, nullptr, 0x8010'0000);
            ADD_FAILURE() << "no throw for " << std::hex << swap.memory_address << " " << swap.dram_address;
        } catch (const std::out_of_range& error) {
            // Pins the text as well as the type, since the message comes from the guest runtime's
            // constant.
            EXPECT_STREQ(error.what(), "invalid map<K, T> key");
        }
        // The resident function had already run when the lookup threw, and no variant was entered.
        EXPECT_EQ(ran, std::vector<std::string>{"resident 0"});
    }
}

// ---- diagnostics

TEST(AudioMicrocodeDiagnostics, MessagesAndRegisterDumpComeOutExactly) {
    testing::internal::CaptureStdout();
    rsp_report_unhandled_resume(0x14C0, true);
    rsp_report_unhandled_resume(0x1194, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unhandled resume target 0x14C0 (delay slot: 1) in microcode zvk_audio_probe\n"
              "Unhandled resume target 0x1194 (delay slot: 0) in microcode zvk_audio_probe\n");

    // Holds r1 to r31 at indexes 0 to 30. r0 has no entry, and the dump prints it as zero.
    std::uint32_t registers[31];
    // Register n gets 0x1111'1111 * (n % 16) + n, so each value points to its own register. For
    // r15 the sum wraps: FFFFFFFF + F gives 0000000E.
    for (std::uint32_t i = 0; i < 31; ++i) registers[i] = 0x1111'1111u * ((i + 1) % 16) + i + 1;
    registers[30] = 0xDEAD'BEEF;
    testing::internal::CaptureStdout();
    rsp_report_unhandled_jump(0x8000'1ABC, "generated/audio/probe.cpp", 1234, registers);
    // A short target is padded to four hex digits, 0x0020, while the one above prints all eight.
    rsp_report_unhandled_jump(0x20, "f.cpp", 7, registers);
    const std::string dump =
        "Register dump: r0  = 00000000 r1  = 11111112 r2  = 22222224 r3  = 33333336 r4  = 44444448 "
        "r5  = 5555555A r6  = 6666666C r7  = 7777777E\n"
        "               r8  = 88888890 r9  = 999999A2 r10 = AAAAAAB4 r11 = BBBBBBC6 r12 = CCCCCCD8 "
        "r13 = DDDDDDEA r14 = EEEEEEFC r15 = 0000000E\n"
        "               r16 = 00000010 r17 = 11111122 r18 = 22222234 r19 = 33333346 r20 = 44444458 "
        "r21 = 5555556A r22 = 6666667C r23 = 7777778E\n"
        "               r24 = 888888A0 r25 = 999999B2 r26 = AAAAAAC4 r27 = BBBBBBD6 r28 = CCCCCCE8 "
        "r29 = DDDDDDFA r30 = EEEEEF0C r31 = DEADBEEF\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unhandled jump target 0x80001ABC in microcode zvk_audio_probe, coming from "
              "[generated/audio/probe.cpp:1234]\n" +
                  dump + "Unhandled jump target 0x0020 in microcode zvk_audio_probe, coming from [f.cpp:7]\n" + dump);
}

}  // namespace
