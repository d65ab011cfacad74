/*
 * Exercises the device through its public calls and checks the results in the real store's image.
 * Most tests build an AttachedDevice, which joins a fresh store, a device and a block of guest
 * RAM, and pass explicit times, so deadlines are reached exactly and without waiting. Times within
 * a test have to go forward, except where a refusal is expected. The tests cover attaching,
 * command decoding, operation timing, DMA, CPU register access and the free functions.
 */
#include "runtime/console/flash_device.h"

#include "runtime/console/flash_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zvk::console {
namespace {

// Above zero, so that start - 1 is a valid earlier time for the tests of backward clocks.
constexpr std::uint64_t start = 1000;
// 3,500 microseconds at 46,875,000 Hz are 164,062.5 ticks, rounded up by the device.
constexpr std::uint64_t program_ticks = 164'063;
// 85,000 microseconds at the same clock, which comes out as a whole number; sector and chip erase
// share it.
constexpr std::uint64_t erase_ticks = 3'984'375;

// The device keeps a pointer to the store beside it, so a copied or moved object would still point
// at the old store. Declaring the store first makes it outlive the device.
struct AttachedDevice {
    FlashStore store;
    FlashDevice device;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x1000, 0xAA);
    // EXPECT rather than ASSERT, because a fatal assertion returns a value-less result and cannot
    // be used in a constructor.
    AttachedDevice() { EXPECT_TRUE(device.attach(&store, 0, 46'875'000, start)); }

    // Guest byte `address` of RAM (stored at address ^ 3).
    std::uint8_t guest(std::uint32_t address) const { return ram[address ^ 3]; }
    void set_guest(std::uint32_t address, std::uint8_t value) { ram[address ^ 3] = value; }
    // Builds the command word from its top byte and 24-bit argument: code 0x4B with page 200 gives
    // 0x4B0000C8.
    bool run(std::uint32_t code, std::uint32_t argument = 0, std::uint64_t now = start) {
        return device.clock(code << 24 | argument, now);
    }
    // Fills the device's page buffer with `value` by PI DMA, then programs `page`.
    void program(std::uint32_t page, std::uint8_t value, std::uint64_t now) {
        // The DMA below is accepted only in page-buffer mode, so this command has to come first. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(run(0xB4, 0, now));
        for (std::uint32_t i = 0; i < 128; ++i) set_guest(0x100 + i, value);
        ASSERT_TRUE(device.command(0, 0x08000000, 0x100, 128, ram, now));
        // Leaves the device busy and in status mode until now + program_ticks; callers start their
        // next program no earlier than that.
        ASSERT_TRUE(run(0xA5, page, now));
    }
};

TEST(FlashDevice, AttachRefusals) {
    FlashStore store;
    FlashStore pending;
    // Gives this store a pending operation, which is the only reason for the refusal it is used
    // for below.
    ASSERT_EQ(pending.request_chip_erase(), SaveResult::done);
    // Each refusal uses a new device and breaks one condition, so an earlier attach cannot be the
    // cause.
    EXPECT_FALSE(FlashDevice().attach(&store, 1, 46'875'000, 0));
    EXPECT_FALSE(FlashDevice().attach(&store, 0, 0, 0));
    EXPECT_FALSE(FlashDevice().attach(&store, 0, 1'000'000'001, 0));
    EXPECT_FALSE(FlashDevice().attach(&pending, 0, 46'875'000, 0));
    EXPECT_FALSE(FlashDevice().attach(nullptr, 0, 46'875'000, 0));
    // The lowest accepted clock; the highest, 1,000,000,000, is used for the device below.
    EXPECT_TRUE(FlashDevice().attach(&store, 0, 1, 0));
    FlashDevice device;
    ASSERT_TRUE(device.attach(&store, 0, 1'000'000'000, 77));
    EXPECT_FALSE(device.attach(&store, 0, 1'000'000'000, 77)) << "already attached";
    EXPECT_EQ(device.last_time(), 77u);
    EXPECT_EQ(device.page_buffer()[0], 0xFF);
    EXPECT_EQ(device.page_buffer()[127], 0xFF);
}

TEST(FlashDevice, UnattachedDeviceRefusesEverything) {
    FlashDevice device;
    std::vector<std::uint8_t> ram(64);
    EXPECT_FALSE(device.advance(0));
    EXPECT_FALSE(device.clock(0xF0000000, 0));
    EXPECT_FALSE(device.command(1, 0x08000000, 0, 8, ram, 0));
    // The data page is used because a failed clock on the command page would give the
    // unsupported-command text instead.
    EXPECT_STREQ(device.write_register(FlashPage::data, 0, 0, 0), "flash-clock-or-completion");
    EXPECT_STREQ(device.read_register(FlashPage::data, 0, 0).outcome, "flash-clock-or-completion");
}

TEST(FlashDevice, CommandValidation) {
    struct Case {
        std::uint32_t word;
        bool accepted;
    };
    // The pairs sit on the edges of the argument rules: page 0x3FF is accepted and 0x400 refused,
    // while commands that take no argument refuse any set low bit. 0x78000000 is accepted although
    // no erase is selected.
    const Case cases[] = {
        {0x3C000000, true},  {0x3C000001, false}, {0x78000000, true},  {0x78000100, false}, {0xB4000000, true},
        {0xB4800000, false}, {0xD2000000, true},  {0xD2000002, false}, {0xE1000000, true},  {0xE1000010, false},
        {0xF0000000, true},  {0xF0FFFFFF, false}, {0x4B0003FF, true},  {0x4B000400, false}, {0xA5000400, false},
        {0x00000000, false}, {0xFF000000, false}, {0xA6000000, false}, {0x4B000000, true},
    };
    for (const Case& c : cases) {
        // A new device for each word keeps the mode and erase selection of one case out of the
        // next.
        AttachedDevice d;
        EXPECT_EQ(d.device.clock(c.word, start), c.accepted) << std::hex << c.word;
    }
}

TEST(FlashDevice, TimeNeverRunsBackwards) {
    AttachedDevice d;
    EXPECT_FALSE(d.run(0xF0, 0, start - 1));
    EXPECT_FALSE(d.device.advance(start - 1));
    EXPECT_TRUE(d.device.advance(start + 5));
    EXPECT_FALSE(d.device.advance(start + 4));
    // The refused call did not move the stored time back.
    EXPECT_EQ(d.device.last_time(), start + 5);
}

TEST(FlashDevice, TwoD2InARowSelectStatusMode) {
    struct Case {
        std::vector<std::uint32_t> codes;
        FlashMode expected;
    };
    // In the three-write case the third 0xD2 only opens a new pair, so the mode stays at status.
    // In the cases with a command in between, that command resets the toggle and the last 0xD2
    // counts as a first one.
    const Case cases[] = {
        {{0xD2, 0xD2}, FlashMode::status},
        {{0xD2, 0xE1, 0xD2}, FlashMode::identify},
        {{0xD2}, FlashMode::read_array},
        {{0xD2, 0xD2, 0xD2}, FlashMode::status},
        {{0xE1, 0xD2, 0xD2}, FlashMode::status},
        {{0xD2, 0xF0, 0xD2}, FlashMode::read_array},
    };
    for (const Case& c : cases) {
        AttachedDevice d;
        for (std::uint32_t code : c.codes) ASSERT_TRUE(d.run(code));
        EXPECT_EQ(d.device.mode(), c.expected) << c.codes.size();
    }
}

TEST(FlashDevice, ProgramCompletesAtItsDeadline) {
    AttachedDevice d;
    d.program(5, 0x3C, start);
    EXPECT_TRUE(d.device.busy());
    EXPECT_EQ(d.device.status(), 0x0D);
    EXPECT_EQ(d.device.mode(), FlashMode::status);
    EXPECT_EQ(d.device.deadline(), start + program_ticks);
    EXPECT_EQ(d.device.page_buffer()[0], 0xFF) << "page buffer refilled at program start";
    EXPECT_EQ(d.store.pending_state().pending_command, 1u);

    // Were this queued or started, page 6 would change or the deadline would move; the image check
    // at the end covers the page.
    EXPECT_TRUE(d.run(0xA5, 6, start + 10)) << "accepted and ignored while busy";
    EXPECT_TRUE(d.run(0xF0, 0, start + 11));
    EXPECT_EQ(d.device.mode(), FlashMode::status);

    // One tick before the deadline nothing is committed; the comparison in catch_up includes the
    // deadline itself.
    EXPECT_TRUE(d.device.advance(start + program_ticks - 1));
    EXPECT_TRUE(d.device.busy());
    EXPECT_EQ(d.device.completions(), 0u);
    EXPECT_TRUE(d.device.advance(start + program_ticks));
    EXPECT_FALSE(d.device.busy());
    EXPECT_EQ(d.device.completions(), 1u);
    EXPECT_EQ(d.device.status(), 0x8C);
    EXPECT_EQ(d.store.image()[5 * 128], 0x3C);
    EXPECT_EQ(d.store.image()[6 * 128], 0xFF) << "the command sent while busy did nothing";
}

TEST(FlashDevice, DueOperationCompletesAtTheNextAccess) {
    AttachedDevice d;
    d.program(0, 0x00, start);
    std::vector<std::uint8_t> ram(256);
    // A read-array DMA after the deadline, without an advance in between, already sees the data.
    ASSERT_TRUE(d.run(0xF0, 0, start + program_ticks + 5));
    // The 0xF0 command has already committed the program, so this DMA at the same time adds no
    // second completion.
    ASSERT_TRUE(d.device.command(1, 0x08000000, 0, 128, ram, start + program_ticks + 5));
    EXPECT_EQ(ram[0], 0x00);
    EXPECT_EQ(d.device.completions(), 1u);
}

TEST(FlashDevice, ModeZeroProgramOnlyClearsBits) {
    AttachedDevice d;
    d.program(1, 0x0F, start);
    // Starts exactly at the first deadline, so its 0xB4 command commits the first program before
    // the second begins. The page then holds 0x0F & 0xF0, which is 0x00.
    d.program(1, 0xF0, start + program_ticks);
    ASSERT_TRUE(d.device.advance(start + 2 * program_ticks));
    EXPECT_EQ(d.device.completions(), 2u);
    EXPECT_EQ(d.store.image()[128], 0x00);
}

TEST(FlashDevice, SectorAndChipErase) {
    AttachedDevice d;
    // Pages 130 and 300 lie in different 128-page sectors, 128 to 255 and 256 to 383.
    d.program(130, 0x00, start);
    d.program(300, 0x00, start + program_ticks);
    std::uint64_t now = start + 2 * program_ticks;
    ASSERT_TRUE(d.device.advance(now));
    ASSERT_TRUE(d.run(0x78, 0, now));
    EXPECT_FALSE(d.device.busy()) << "0x78 without a pending erase does nothing";
    // Page 200 is rounded down to 128, so the erase reaches page 130 and leaves page 300 alone.
    ASSERT_TRUE(d.run(0x4B, 200, now));
    ASSERT_TRUE(d.run(0x78, 0, now));
    EXPECT_TRUE(d.device.busy());
    EXPECT_EQ(d.device.status(), 0x0E);
    EXPECT_EQ(d.device.deadline(), now + erase_ticks);
    ASSERT_TRUE(d.device.advance(now + erase_ticks));
    EXPECT_EQ(d.store.image()[130 * 128], 0xFF);
    EXPECT_EQ(d.store.image()[300 * 128], 0x00);
    now += erase_ticks;
    ASSERT_TRUE(d.run(0x3C, 0, now));
    ASSERT_TRUE(d.run(0x78, 0, now));
    ASSERT_TRUE(d.device.advance(now + erase_ticks));
    EXPECT_EQ(d.store.image()[300 * 128], 0xFF);
    // Two programs and two erases; the 0x78 with nothing selected was not counted.
    EXPECT_EQ(d.device.completions(), 4u);
    ASSERT_TRUE(d.run(0x78, 0, now + erase_ticks));
    EXPECT_FALSE(d.device.busy()) << "the pending erase was used up";
}

TEST(FlashDevice, OperationWhoseDeadlineOverflowsIsRefused) {
    AttachedDevice d;
    ASSERT_TRUE(d.run(0x3C));
    // One tick too late: adding erase_ticks would give UINT64_MAX + 1 and wrap to 0. The refusal
    // comes before the store is asked, so nothing is left pending there.
    EXPECT_FALSE(d.run(0x78, 0, UINT64_MAX - erase_ticks + 1));
    EXPECT_FALSE(d.device.busy());
    EXPECT_FALSE(d.store.pending_state().pending);
}

TEST(FlashDevice, IdentifyAndStatusDmaInGuestByteOrder) {
    AttachedDevice d;
    ASSERT_TRUE(d.run(0xE1));
    ASSERT_TRUE(d.device.command(1, 0x08000000, 0x10, 8, d.ram, start));
    const std::uint8_t identify[] = {0x11, 0x11, 0x80, 0x01, 0x00, 0xC2, 0x00, 0x1E};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(d.guest(0x10 + i), identify[i]) << i;
    // Index 0x10 holds guest byte 0x13, the fourth identification byte, because 0x13 ^ 3 is 0x10.
    EXPECT_EQ(d.ram[0x10], 0x01) << "storage order is byte-swapped within each word";

    d.program(0, 0x00, start);
    // One tick after the start the program is still running, so the odd bytes carry the
    // programming status 0x0D.
    ASSERT_TRUE(d.device.command(1, 0x08000000, 0x20, 8, d.ram, start + 1));
    const std::uint8_t status[] = {0x00, 0x0D, 0x00, 0x0D, 0x00, 0x0D, 0x00, 0x0D};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(d.guest(0x20 + i), status[i]) << i;
}

TEST(FlashDevice, ReadArrayDmaAddressesTwoBytesPerStep) {
    AttachedDevice d;
    d.program(1, 0x00, start);
    ASSERT_TRUE(d.device.advance(start + program_ticks));
    std::vector<std::uint8_t> page(128);
    for (std::uint32_t i = 0; i < 128; ++i) page[i] = static_cast<std::uint8_t>(i);
    // Page 1 is bytes 0x80-0xFF; write a pattern there through the store directly.
    FlashStore& store = d.store;
    ASSERT_EQ(store.load_page_buffer(page), SaveResult::done);
    // Mode 1 overwrites the page. Mode 0 would AND the pattern with the zeros programmed above and
    // leave only zeros.
    ASSERT_EQ(store.request_page_program(1, 1), SaveResult::done);
    ASSERT_EQ(store.commit_pending(), SaveResult::done);
    ASSERT_TRUE(d.run(0xF0, 0, start + program_ticks));
    // 0x40 address steps are 0x80 bytes, the start of page 1.
    ASSERT_TRUE(d.device.command(1, 0x08000040, 0x200, 128, d.ram, start + program_ticks));
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(d.guest(0x200 + i), i) << i;
    // 0xFFC0 * 2 is 0x1FF80, and 128 bytes from there end exactly at 0x20000; the 256-byte read
    // below runs past it.
    EXPECT_TRUE(d.device.command(1, 0x0800FFC0, 0x200, 128, d.ram, start + program_ticks)) << "the last page";
    EXPECT_FALSE(d.device.command(1, 0x0800FFC0, 0x200, 256, d.ram, start + program_ticks)) << "past the image";
}

TEST(FlashDevice, DmaRefusals) {
    struct Case {
        const char* name;
        std::uint32_t mode_command, direction, cartridge, ram_address, length;
        std::size_t ram_size;
    };
    // Each row puts the device in a mode and then breaks one rule of the transfer. For example,
    // address 0xFFC leaves 4 bytes of a 0x1000-byte RAM for a transfer of 8.
    const Case cases[] = {
        {"ram address unaligned", 0xE1, 1, 0x08000000, 0x11, 8, 0x1000},
        {"ram size unaligned", 0xE1, 1, 0x08000000, 0x10, 8, 0x1001},
        {"past ram", 0xE1, 1, 0x08000000, 0xFFC, 8, 0x1000},
        {"below domain", 0xE1, 1, 0x07FFFFFF, 0, 8, 0x1000},
        {"above domain", 0xE1, 1, 0x08010000, 0, 8, 0x1000},
        {"identify length", 0xE1, 1, 0x08000000, 0, 16, 0x1000},
        {"identify address", 0xE1, 1, 0x08000004, 0, 8, 0x1000},
        {"read array unaligned", 0xF0, 1, 0x08000020, 0, 128, 0x1000},
        {"read array length", 0xF0, 1, 0x08000000, 0, 64, 0x1000},
        {"read array empty", 0xF0, 1, 0x08000000, 0, 0, 0x1000},
        {"write outside page-buffer mode", 0xF0, 0, 0x08000000, 0, 128, 0x1000},
        {"write length", 0xB4, 0, 0x08000000, 0, 64, 0x1000},
        {"write address", 0xB4, 0, 0x08000080, 0, 128, 0x1000},
        {"page-buffer read", 0xB4, 1, 0x08000000, 0, 128, 0x1000},
        {"unknown direction", 0xB4, 2, 0x08000000, 0, 128, 0x1000},
    };
    for (const Case& c : cases) {
        AttachedDevice d;
        d.ram.assign(c.ram_size, 0xAA);
        ASSERT_TRUE(d.run(c.mode_command)) << c.name;
        EXPECT_FALSE(d.device.command(c.direction, c.cartridge, c.ram_address, c.length, d.ram, start)) << c.name;
    }
    AttachedDevice d;
    d.program(0, 0, start);
    // Accepted but dropped while the program runs, so the device stays in status mode and the DMA
    // is refused.
    ASSERT_TRUE(d.run(0xB4, 0, start + 1));
    EXPECT_FALSE(d.device.command(0, 0x08000000, 0, 128, d.ram, start + 1)) << "page-buffer write while busy";
}

TEST(FlashDevice, CpuRegisterReads) {
    AttachedDevice d;
    FlashRegisterRead read = d.device.read_register(FlashPage::data, 0, start);
    EXPECT_EQ(read.value, 0xFFFFFFFFu) << "read array answers the first image word";
    EXPECT_EQ(read.outcome, nullptr);
    ASSERT_TRUE(d.run(0xE1));
    EXPECT_EQ(d.device.read_register(FlashPage::data, 0, start).value, 0x11118001u);
    ASSERT_TRUE(d.run(0xB4));
    for (std::uint32_t i = 0; i < 4; ++i) d.set_guest(i, static_cast<std::uint8_t>(0x10 + i));
    ASSERT_TRUE(d.device.command(0, 0x08000000, 0, 128, d.ram, start));
    // Guest bytes 0x10 to 0x13 were copied to the start of the page buffer and are read as one
    // big-endian word.
    EXPECT_EQ(d.device.read_register(FlashPage::data, 0, start).value, 0x10111213u);
    ASSERT_TRUE(d.run(0xA5, 0));
    // The status byte 0x0D appears in both halves of the word.
    EXPECT_EQ(d.device.read_register(FlashPage::data, 0, start).value, 0x000D000Du);

    read = d.device.read_register(FlashPage::data, 4, start);
    EXPECT_STREQ(read.outcome, "unsupported-flash-read");
    EXPECT_EQ(read.value, 0x000D000Du) << "still answered";
    EXPECT_STREQ(d.device.read_register(FlashPage::command, 0, start).outcome, "unsupported-flash-read");
    EXPECT_STREQ(d.device.read_register(FlashPage::data, 0, start - 1).outcome, "flash-clock-or-completion");
}

TEST(FlashDevice, CpuRegisterWrites) {
    AttachedDevice d;
    EXPECT_EQ(d.device.write_register(FlashPage::command, 0, 0xE1000000, start), nullptr);
    EXPECT_EQ(d.device.mode(), FlashMode::identify);
    EXPECT_STREQ(d.device.write_register(FlashPage::command, 0, 0x12000000, start), "unsupported-flash-command");
    // Refused for its offset before the word is decoded, so the device stays in identify mode and
    // the data write below is refused as well.
    EXPECT_STREQ(d.device.write_register(FlashPage::command, 4, 0xF0000000, start), "unsupported-flash-command");
    EXPECT_STREQ(d.device.write_register(FlashPage::data, 4, 0, start), "unsupported-flash-command");
    EXPECT_STREQ(d.device.write_register(FlashPage::data, 0, 0, start), "unsupported-flash-command")
        << "a data write outside status mode";

    d.program(0, 0x00, start);
    ASSERT_TRUE(d.device.advance(start + program_ticks));
    EXPECT_STREQ(d.device.write_register(FlashPage::data, 0, 1, start + program_ticks), "unsupported-flash-command");
    EXPECT_EQ(d.device.write_register(FlashPage::data, 0, 0, start + program_ticks), nullptr);
    EXPECT_EQ(d.device.status(), 0x8C);
    // This write would be valid by value and mode; only its time, earlier than the last one, is
    // refused.
    EXPECT_STREQ(d.device.write_register(FlashPage::data, 0, 0, start), "flash-clock-or-completion");
}

TEST(FlashDevice, FreeFunctionsReachTheDevice) {
    AttachedDevice d;
    EXPECT_TRUE(flash_device_clock(d.device, 0xE1000000, start));
    EXPECT_TRUE(flash_device_command(d.device, 1, 0x08000000, 0, 8, d.ram, start));
    // Guest byte 5 is stored at index 4, so this also checks the byte order through the free
    // function.
    EXPECT_EQ(d.guest(5), 0xC2);
    EXPECT_TRUE(flash_device_advance(d.device, start + 1));
    EXPECT_FALSE(flash_device_advance(d.device, start));
}

}  // namespace
}  // namespace zvk::console
