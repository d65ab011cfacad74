/*
 * Tests the signal processor's registers at two levels. `sp_status_apply` is run on bare records
 * with a table of command words; the remaining tests go through the monitor, as a CPU access
 * would. `SpFixture` starts the model halted with a patterned RAM, and tests set the monitor's
 * clock to check recorded times. The code that picks up a launch does not run here, so a test
 * plays that part by editing the model's fields.
 */
#include "runtime/console/sp_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console/mmio_monitor.h"

namespace zvk::console {
namespace {

struct SpFixture {
    SpFixture() {
        // Seven is odd, so the pattern repeats only after 256 bytes and neighbours differ; a copy
        // shifted by a few bytes would show.
        for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i * 7 + 1);
        sp_start_model(m.models().sp, RdramView{ram.data(), ram.size()});
        // The signal 0 record is kept only while devices are enabled.
        m.set_devices_enabled(true);
    }
    // `value` is a copy here, so the new status is lost; a test that needs it calls
    // `sp_register_write` directly.
    bool write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) {
        return sp_register_write(m, page, offset, value);
    }
    std::uint32_t status() { return m.models().sp.status.status; }

    GuestAddressSpace space;  // never built: the SP model needs only the monitor
    // Bound to `space`, which must therefore be declared first.
    MmioMonitor& m = space.monitor();
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x1'0000);
};

TEST(SpStatus, SetClearPairsAndRefusedWords) {
    struct Case {
        std::uint32_t start, word;
        bool accepted;
        std::uint32_t status;
        std::uint8_t interrupt;
    };
    // Accepted rows give the status after the word; refused rows repeat the start status, since
    // such a word must change nothing. Bit positions can be read from the word: 0x400 is bit 10,
    // the set bit of signal 0, and 0x0080'0000 is bit 23, the clear bit of signal 7.
    const Case cases[] = {
        {0x001, 0x0000'0003, false, 0x001, 0},  // clear and set halt
        {0x003, 0x0000'0004, true, 0x001, 0},   // clear broke alone
        {0x001, 0x0000'0001, true, 0x000, 0},   // release
        {0x000, 0x0000'0002, true, 0x001, 0},   // halt
        {0x000, 0x0000'0018, false, 0x000, 0},  // clear and set the interrupt
        {0x000, 0x0000'0010, true, 0x000, 1},   // raise the interrupt
        {0x000, 0x0000'0040, true, 0x020, 0},   // single step on
        {0x000, 0x0000'0060, false, 0x000, 0},
        {0x000, 0x0000'0100, true, 0x040, 0},   // interrupt on break
        {0x000, 0x0000'0400, true, 0x080, 0},   // signal 0
        {0x000, 0x0100'0000, true, 0x4000, 0},  // signal 7
        {0x4000, 0x0080'0000, true, 0x000, 0},  // clear signal 7
        {0x000, 0x0180'0000, false, 0x000, 0},  // clear and set signal 7
        {0x000, 0x0200'0000, false, 0x000, 0},  // above bit 24
    };
    for (const Case& c : cases) {
        SpStatusRecord record{c.start, 0, 1};
        EXPECT_EQ(sp_status_apply(record, c.word), c.accepted) << std::hex << c.word;
        EXPECT_EQ(record.status, c.status) << std::hex << c.word;
        EXPECT_EQ(record.interrupt, c.interrupt) << std::hex << c.word;
    }
    // Word 4 is accepted by an enabled record, so the refusal comes from the last field being 0.
    SpStatusRecord disabled{1, 0, 0};
    EXPECT_FALSE(sp_status_apply(disabled, 4));
    // Starts with the interrupt raised, which the table's rows do not, so that clearing it can be
    // seen.
    SpStatusRecord raised{0, 1, 1};
    EXPECT_TRUE(sp_status_apply(raised, 0x8));
    EXPECT_EQ(raised.interrupt, 0);
}

TEST(SpRegisters, ReleaseRecordsOneLaunchAndAnOverlapIsRecordedNotRefused) {
    SpFixture f;
    f.m.set_now(1000);
    // Passed by reference, unlike in the fixture's `write`, to see the status that comes back.
    std::uint32_t value = 0x1 | 0x10;  // release and raise the interrupt
    ASSERT_TRUE(sp_register_write(f.m, mmio_page::sp, 0x10, value));
    EXPECT_EQ(value, 0u) << "the write word becomes the new status";
    EXPECT_EQ(f.m.models().sp.launch.pending, 1);
    EXPECT_EQ(f.m.models().sp.launch.time, 1000u);
    // Bit 0 is the SP's line, raised by the same write that released the processor.
    EXPECT_EQ(f.m.mi_interrupt_bits() & 1u, 1u);

    EXPECT_FALSE(f.write(mmio_page::sp, 0x00, 0x100)) << "SP_MEM_ADDR while the RSP runs";
    EXPECT_FALSE(f.write(mmio_page::sp_pc, 0x00, 0x100)) << "SP_PC while the RSP runs";

    f.m.set_now(2000);
    // Halting does not withdraw the launch. The processor is idle again, so the next release
    // counts as a second launch.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x2));  // halt again, launch still pending
    EXPECT_EQ(f.m.failure(), nullptr);
    // The write itself succeeds; the overlap shows up as the monitor's failure, and the launch
    // keeps its time of 1000.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x1));
    ASSERT_NE(f.m.failure(), nullptr);
    EXPECT_EQ(std::string(f.m.failure()), "overlapping-sp-launch");
    EXPECT_EQ(f.m.models().sp.launch.time, 1000u);

    // The task ends: halt, broke and signal 2; interrupt on break raises the SP interrupt.
    f.m.models().sp.launch.pending = 0;
    // Stands in for the code that takes the launch and starts the task. The second release left
    // the status at 0, so the processor counts as running.
    f.m.models().sp.task.busy = 1;
    // Clears the interrupt raised at the start and turns on interrupt on break. The line seen
    // below can then come only from the task's end.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x8 | 0x100));
    ASSERT_TRUE(sp_complete_task(f.m));
    // Interrupt on break is 0x040 and a finished task adds 0x203, which gives 0x243.
    EXPECT_EQ(f.status(), 0x243u);
    EXPECT_EQ(f.m.models().sp.task.busy, 0);
    EXPECT_EQ(f.m.mi_interrupt_bits() & 1u, 1u);
    EXPECT_FALSE(sp_complete_task(f.m)) << "a halted RSP has no task to end";
}

TEST(SpRegisters, SignalZeroRecordFollowsTheStatus) {
    SpFixture f;
    f.m.set_now(77);
    // The processor stays halted throughout this test: signals can change without a launch.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x400));
    EXPECT_EQ(f.m.models().sp.signal0.set, 1);
    EXPECT_EQ(f.m.models().sp.signal0.time, 77u);
    f.m.set_now(90);
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x400));  // already set: the time stays
    EXPECT_EQ(f.m.models().sp.signal0.time, 77u);
    // Word 0x200 is bit 9, the clear bit of signal 0, not the status bit of the same value.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x10, 0x200));
    EXPECT_EQ(f.m.models().sp.signal0.set, 0);
}

TEST(SpRegisters, DmaIntoSpMemoryKeepsStorageOrderAndStaysInsideOneMemory) {
    struct Case {
        std::uint32_t mem, dram, length;
        bool accepted;
    };
    // The lengths are register values, one less than the byte count, so 7 moves 8 bytes. In the
    // row that leaves RAM, 0xFFF8 has 8 bytes left and 16 are asked for.
    const Case cases[] = {
        {0xFF8, 0x100, 7, true},     // 8 bytes up to the end of data memory
        {0xFF8, 0x100, 15, false},   // crosses into instruction memory
        {0x1008, 0x108, 31, true},   // instruction memory
        {0x004, 0x100, 7, false},    // SP address not a multiple of 8
        {0x000, 0x104, 7, false},    // RAM address not a multiple of 8
        {0x000, 0x100, 5, false},    // length not a multiple of 8
        {0x000, 0x100, 0x1000, false},
        {0x000, 0xFFF8, 15, false},  // leaves the RAM view
        {0x000, 0x0100'0100, 7, true},  // only the low 24 bits of the RAM address count
    };
    for (const Case& c : cases) {
        SpFixture f;
        // Unaligned addresses are stored without complaint; the length write that starts the DMA
        // is where they are refused.
        ASSERT_TRUE(f.write(mmio_page::sp, 0x00, c.mem));
        ASSERT_TRUE(f.write(mmio_page::sp, 0x04, c.dram));
        EXPECT_EQ(f.write(mmio_page::sp, 0x08, c.length), c.accepted) << std::hex << c.mem << " " << c.length;
        EXPECT_EQ(f.m.models().sp.dma_transfers, c.accepted ? 1u : 0u);
        if (!c.accepted) continue;
        const std::uint32_t d = c.dram & 0xFF'FFFF;
        // The bound includes `c.length` because the register value is the last byte's index.
        for (std::uint32_t k = 0; k <= c.length; ++k) {
            // Compared index by index with no byte swap, since RAM and SP memory share one storage
            // order.
            ASSERT_EQ(f.m.models().sp.memory[(c.mem & 0x1FFF) + k], f.ram[d + k]) << k;
        }
        EXPECT_EQ(sp_register_read(f.m, mmio_page::sp, 0x08).value, c.length);
    }
}

TEST(SpRegisters, ReadsAnswerTheRegistersTheModelHas) {
    SpFixture f;
    // Address registers return what was written, even 0x123, which a DMA would refuse.
    ASSERT_TRUE(f.write(mmio_page::sp, 0x00, 0x123));
    ASSERT_TRUE(f.write(mmio_page::sp, 0x04, 0x456));
    ASSERT_TRUE(f.write(mmio_page::sp_pc, 0x00, 0x80));
    EXPECT_FALSE(f.write(mmio_page::sp_pc, 0x00, 0x82)) << "SP_PC takes multiples of 4";
    EXPECT_FALSE(f.write(mmio_page::sp_pc, 0x04, 0x80));
    // The processor is halted, so these are refused for their offsets and not for its state.
    for (const std::uint32_t refused : {0x0Cu, 0x14u, 0x18u, 0x1Cu, 0x20u}) {
        EXPECT_FALSE(f.write(mmio_page::sp, refused, 0)) << refused;
    }
    struct Case {
        std::uint32_t page, offset, value;
        bool present;
    };
    // Offsets 0x14 and 0x18 read as 0 although they take no writes. Status reads 1, the halt bit
    // set at start-up. For offsets that are not answered, the value must be 0 as well.
    const Case cases[] = {{mmio_page::sp, 0x00, 0x123, true},    {mmio_page::sp, 0x04, 0x456, true},
                          {mmio_page::sp, 0x08, 0, true},        {mmio_page::sp, 0x10, 1, true},
                          {mmio_page::sp, 0x14, 0, true},        {mmio_page::sp, 0x18, 0, true},
                          {mmio_page::sp, 0x0C, 0, false},       {mmio_page::sp, 0x1C, 0, false},
                          {mmio_page::sp_pc, 0x00, 0x80, true},  {mmio_page::sp_pc, 0x04, 0, false}};
    for (const Case& c : cases) {
        const SpRegisterRead read = sp_register_read(f.m, c.page, c.offset);
        EXPECT_EQ(read.present, c.present) << c.page << " " << c.offset;
        EXPECT_EQ(read.value, c.value) << c.page << " " << c.offset;
    }
}

}  // namespace
}  // namespace zvk::console
