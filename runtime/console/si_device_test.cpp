/*
 * Tests the pak data CRC, the command block parser and the serial interface's registers, from the
 * inside out. The parser tests pass hand-built 64-byte blocks straight to `pif_command_block` and
 * check answers by byte index. The device tests go through `SiFixture`, which puts a block in a
 * small RAM, starts DMA by register writes and reads the result back from RAM. Time moves only
 * when a test changes `now` or passes a tick itself, so deadlines can be checked to the tick.
 */
#include "runtime/console/internal/si_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/console/pif_command_block.h"

namespace zvk::console {
namespace {

using Block = std::array<std::uint8_t, 64>;

// The bytes after `head` stay zero. `command_byte` goes into byte 63 last, so `head` may hold at
// most 63 bytes without losing one.
Block block_of(std::initializer_list<std::uint8_t> head, std::uint8_t command_byte = 0) {
    Block block{};
    std::size_t i = 0;
    for (const std::uint8_t b : head) block[i++] = b;
    block[63] = command_byte;
    return block;
}

std::array<std::uint8_t, 32> pak_bytes(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    std::array<std::uint8_t, 32> data{};
    for (const auto& [at, value] : set) data[at] = value;
    return data;
}

TEST(PakDataCrc, PolynomialRemainderOfTheDataBits) {
    EXPECT_EQ(pak_data_crc(pak_bytes({})), 0x00);
    EXPECT_EQ(pak_data_crc(pak_bytes({{31, 0x01}})), 0x85) << "x^8 mod (x^8 + x^7 + x^2 + 1)";
    // One bit higher is one more factor of x: 0x85 shifted left is 0x10A, and XOR with the
    // polynomial 0x185 leaves 0x8F.
    EXPECT_EQ(pak_data_crc(pak_bytes({{31, 0x02}})), 0x8F);
    // Both bits together give 0x85 ^ 0x8F = 0x0A.
    EXPECT_EQ(pak_data_crc(pak_bytes({{31, 0x03}})), 0x0A);
    EXPECT_EQ(pak_data_crc(pak_bytes({{30, 0x01}})), 0x97) << "x^16 mod the polynomial";
    // Linear over XOR: the CRC of a sum is the sum of the CRCs.
    const auto a = pak_bytes({{0, 0x5A}, {7, 0x81}, {19, 0xFF}, {31, 0x10}});
    // Bytes 0 and 19 are set in both inputs, so the sum also covers overlapping bits.
    const auto b = pak_bytes({{0, 0x0F}, {8, 0x42}, {19, 0x01}, {30, 0x99}});
    std::array<std::uint8_t, 32> sum{};
    for (std::size_t i = 0; i < 32; ++i) sum[i] = a[i] ^ b[i];
    EXPECT_EQ(pak_data_crc(sum), pak_data_crc(a) ^ pak_data_crc(b));
    // A function that returned zero for all data would pass the sum check; two different CRCs rule
    // that out.
    EXPECT_NE(pak_data_crc(a), pak_data_crc(b));
}

TEST(PifCommandBlock, AnswersEachSupportedCommand) {
    SiDevice si;
    // The buttons come first and the last field plugs the channel in. All four are plugged in
    // here, so no entry is marked absent.
    si.channels[0] = ControllerChannel{0x8020, 0x12, 0xEE, 1};
    si.channels[1] = ControllerChannel{0x0001, 0x00, 0x00, 1};
    si.channels[2] = ControllerChannel{0x0002, 0x00, 0x00, 1};
    si.channels[3] = ControllerChannel{0x0003, 0x00, 0x00, 1};

    // Channel 0 status, channel 1 buttons, channel 2 pak read, channel 3 pak write.
    Block block{};
    std::size_t i = 0;
    // An entry is a transmit count, a receive count, the transmit bytes and then room for the
    // receive bytes. Here one byte is sent, command 0x00, and three come back at 3-5. The 0xAA
    // filler shows which bytes an answer overwrites.
    for (const std::uint8_t b : {0x01, 0x03, 0x00, 0xAA, 0xAA, 0xAA}) block[i++] = b;           // 0-5
    // The leading 0xFF is padding and uses up no channel, so the entry at 7 belongs to channel 1.
    for (const std::uint8_t b : {0xFF, 0x01, 0x04, 0x01, 0xAA, 0xAA, 0xAA, 0xAA}) block[i++] = b;  // 6-13
    for (const std::uint8_t b : {0x03, 0x21, 0x02, 0x80, 0x01}) block[i++] = b;                 // 14-18
    // The receive count 0x21 is 33 bytes: 32 of data and one for the CRC.
    i += 33;                                                                                    // 19-51
    block[i++] = 0xFE;                                                                          // 52
    std::array<std::uint8_t, 4> offsets{};
    ASSERT_TRUE(pif_command_block(si, block, true, &offsets));
    EXPECT_EQ(block[3], 0x05);
    EXPECT_EQ(block[4], 0x00);
    EXPECT_EQ(block[5], 0x00);
    EXPECT_EQ(block[10], 0x00);
    EXPECT_EQ(block[11], 0x01);
    EXPECT_EQ(block[12], 0x00);
    EXPECT_EQ(block[13], 0x00);
    for (std::size_t k = 19; k < 51; ++k) EXPECT_EQ(block[k], 0x00) << k;
    EXPECT_EQ(block[51], 0xFF) << "the complement of the CRC of 32 zero bytes";
    EXPECT_NE(block[51], pak_data_crc(pak_bytes({})));
    // Of these three commands, the button read alone reports an offset: its receive bytes start at
    // 10. The status and pak entries leave 0.
    const std::array<std::uint8_t, 4> expected_offsets = {0, 10, 0, 0};
    EXPECT_EQ(offsets, expected_offsets);

    // A pak write answers the complement of its data's CRC.
    Block write = block_of({0x00, 0x00, 0x00, 0x23, 0x01, 0x03, 0x80, 0x01});
    const auto data = pak_bytes({{0, 0x5A}, {31, 0x01}});
    // The three zero bytes at the front pass over channels 0-2. The transmit count 0x23 is 35
    // bytes: the command, two address bytes and this data at 8-39. The single receive byte
    // therefore lands at 40.
    for (std::size_t k = 0; k < 32; ++k) write[8 + k] = data[k];
    write[41] = 0x00;
    write[42] = 0xFE;
    ASSERT_TRUE(pif_command_block(si, write, true, nullptr));
    EXPECT_EQ(write[40], static_cast<std::uint8_t>(~pak_data_crc(data)));
}

TEST(PifCommandBlock, AbsentChannelsAreMarkedAndGetNoAnswer) {
    SiDevice si;  // only port 1 is plugged in
    Block block = block_of({0x00, 0x01, 0x04, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xFE});
    std::array<std::uint8_t, 4> offsets{};
    ASSERT_TRUE(pif_command_block(si, block, true, &offsets));
    // Absence is bit 7 of the entry's receive count: 0x04 becomes 0x84. The filler in the receive
    // bytes must survive, and no offset is reported.
    EXPECT_EQ(block[2], 0x84);
    for (std::size_t k = 4; k < 8; ++k) EXPECT_EQ(block[k], 0xAA) << k;
    EXPECT_EQ(offsets, (std::array<std::uint8_t, 4>{}));

    // Without answers only the presence bits change.
    Block check = block_of({0x01, 0x04, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x04, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xFE});
    // This is the form used when a block is sent to PIF RAM. Channel 0 is present and keeps its
    // count of 0x04 with its filler untouched; channel 1 is absent and its count at 8 gains the
    // bit.
    ASSERT_TRUE(pif_command_block(si, check, false, nullptr));
    EXPECT_EQ(check[1], 0x04);
    EXPECT_EQ(check[3], 0xAA);
    EXPECT_EQ(check[8], 0x84);
}

TEST(PifCommandBlock, BlocksTheModelDoesNotTake) {
    struct Case {
        const char* what;
        Block block;
    };
    // The last two rows put an entry at byte 27, after 27 bytes of padding. In the first, three
    // transmit bytes end at 31 and 33 receive bytes would run from 32 to 64, one past the end. In
    // the second, 35 transmit bytes run from 29 to 63 and the receive byte would need index 64.
    const Case cases[] = {
        {"a fifth command entry", block_of({0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0, 0, 0, 0xFE})},
        {"no end mark", block_of({0x01, 0x03, 0x00, 0, 0, 0})},
        {"no command entry", block_of({0xFF, 0x00, 0xFE})},
        {"unknown command", block_of({0x01, 0x04, 0x05, 0, 0, 0, 0, 0xFE})},
        {"status with four receive bytes", block_of({0x01, 0x04, 0x00, 0, 0, 0, 0, 0xFE})},
        {"pak read with a short transmit", block_of({0x02, 0x21, 0x02, 0x00, 0xFE})},
        {"receive bytes past the block", block_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x02})},
        {"transmit bytes past the block", block_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0x01, 0x03})},
    };
    SiDevice si;
    for (const Case& c : cases) {
        // The parser writes into the block it is given, so it gets a copy and the table stays
        // constant.
        Block block = c.block;
        EXPECT_FALSE(pif_command_block(si, block, true, nullptr)) << c.what;
    }
}

// A device with known buttons on channel 0, 0x1000 bytes of zeroed RAM and a clock at 5000.
// Register writes use the current `now`, so a test moves time by assigning it.
struct SiFixture {
    SiFixture() : ram(0x1000) { si.channels[0] = ControllerChannel{0x8020, 0x12, 0xEE, 1}; }
    bool write(std::uint32_t offset, std::uint32_t value) {
        return si_register_write(si, offset, value, now, RdramView{ram.data(), ram.size()});
    }
    void put_block(std::uint32_t address, const Block& block) {
        // RAM holds the bytes of each 32-bit word in reverse order, so a block at 0x100 has its
        // byte 0 at index 0x103 and its byte 3 at 0x100. `block_at` undoes the same swap.
        for (std::size_t k = 0; k < 64; ++k) ram[(address + k) ^ 3] = block[k];
    }
    Block block_at(std::uint32_t address) const {
        Block block{};
        for (std::size_t k = 0; k < 64; ++k) block[k] = ram[(address + k) ^ 3];
        return block;
    }
    std::uint32_t read(std::uint32_t offset) const {
        // The start value differs from the register values expected in these tests, so a read that
        // failed to store its result would show.
        std::uint32_t value = 0xDEAD;
        EXPECT_TRUE(si_register_read(si, offset, value));
        return value;
    }
    SiDevice si;
    std::vector<std::uint8_t> ram;
    std::uint64_t now = 5'000;
};

TEST(SiDevice, ControllerReadThroughBothDmaDirections) {
    SiFixture f;
    // The padding byte puts the entry at 1 and its receive bytes at 4-7. The command byte 1 asks
    // the PIF to process the block.
    f.put_block(0x100, block_of({0xFF, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE}, 1));
    ASSERT_TRUE(f.write(si_reg::dram_addr, 0x100));
    ASSERT_TRUE(f.write(si_reg::pif_addr_wr64b, 0x1FC0'07C0));
    EXPECT_EQ(f.si.command_pending, 1);
    EXPECT_EQ(f.si.pif_ram[63], 0) << "the command byte is taken";
    EXPECT_EQ(f.si.deadline, 5'000u + 0x900);
    EXPECT_EQ(f.read(si_reg::pif_addr_wr64b), 0x1FC0'07C0u);

    // A second DMA while the first is busy keeps the first deadline.
    f.now = 6'000;
    ASSERT_TRUE(f.write(si_reg::dram_addr, 0x200));
    ASSERT_TRUE(f.write(si_reg::pif_addr_rd64b, 0x1FC0'07C0));
    EXPECT_EQ(f.si.deadline, 5'000u + 0x900);
    EXPECT_EQ(f.si.transfers, 2u);

    const Block answer = f.block_at(0x200);
    EXPECT_EQ(answer[2], 0x04);
    // The four answer bytes are the channel's 16 button bits, high byte first, and then its two
    // other input values.
    EXPECT_EQ(answer[4], 0x80);
    EXPECT_EQ(answer[5], 0x20);
    EXPECT_EQ(answer[6], 0x12);
    EXPECT_EQ(answer[7], 0xEE);
    EXPECT_EQ(answer[8], 0xFE);
    EXPECT_EQ(f.si.response.port_offsets[0], 4);
    EXPECT_EQ(f.si.response.pending, 1);
    EXPECT_EQ(f.si.response.block_offset, 0x200u);
    EXPECT_EQ(f.si.response.copy, answer) << "the response keeps what went to RAM";
    EXPECT_EQ(f.si.exchanges, 1u);
    EXPECT_EQ(f.si.command_pending, 1) << "a read-back leaves the command pending";

    EXPECT_EQ(f.read(si_reg::status), 0u);
    // One tick before the deadline nothing happens; the next tick raises the interrupt.
    EXPECT_FALSE(si_complete(f.si, 5'000 + 0x8FF));
    ASSERT_TRUE(si_complete(f.si, 5'000 + 0x900));
    EXPECT_EQ(f.read(si_reg::status), 0x1000u);
    // The write acknowledges the interrupt whatever its value.
    ASSERT_TRUE(f.write(si_reg::status, 0));
    EXPECT_EQ(f.read(si_reg::status), 0u);

    // Buttons change between polls: the next read-back sees them.
    f.si.channels[0].buttons = 0x0004;
    // The RAM address is still 0x200 and the command still pending, so this write alone repeats
    // the poll. The low button byte lands at 5.
    ASSERT_TRUE(f.write(si_reg::pif_addr_rd64b, 0x1FC0'07C0));
    EXPECT_EQ(f.block_at(0x200)[5], 0x04);
}

TEST(SiDevice, RefusedTransfersChangeNothing) {
    struct Case {
        const char* what;
        std::uint32_t dram, offset, value;
        std::uint8_t command_byte;
    };
    // Each row breaks one rule and keeps the others, so the refusal has one cause. For the end of
    // RAM, 0xFC4 + 0x40 = 0x1004 passes the size of 0x1000.
    const Case cases[] = {
        {"read from another PIF address", 0x100, si_reg::pif_addr_rd64b, 0x1FC0'07C4, 0},
        {"write to another PIF address", 0x100, si_reg::pif_addr_wr64b, 0x1FC0'0000, 0},
        {"RAM address not a multiple of 4", 0x102, si_reg::pif_addr_wr64b, 0x1FC0'07C0, 0},
        {"less than a block before the end of RAM", 0xFC4, si_reg::pif_addr_rd64b, 0x1FC0'07C0, 0},
        {"command byte above 2", 0x100, si_reg::pif_addr_wr64b, 0x1FC0'07C0, 3},
        {"a block that fails its check", 0x140, si_reg::pif_addr_wr64b, 0x1FC0'07C0, 1},
        {"no such register", 0x100, 0x08, 0, 0},
    };
    for (const Case& c : cases) {
        SiFixture f;
        // This block is well formed, so the rows that use it fail for the reason they name and not
        // for their contents.
        f.put_block(0x100, block_of({0x01, 0x03, 0x00, 0, 0, 0, 0xFE}, c.command_byte));
        f.put_block(0x140, block_of({0x01, 0x03, 0x00, 0, 0, 0}, c.command_byte));  // no end mark
        ASSERT_TRUE(f.write(si_reg::dram_addr, c.dram));
        EXPECT_FALSE(f.write(c.offset, c.value)) << c.what;
        EXPECT_EQ(f.si.busy, 0) << c.what;
        EXPECT_EQ(f.si.transfers, 0u) << c.what;
        // PIF RAM still holds its initial zeros, so no part of a refused block was stored.
        EXPECT_EQ(f.si.pif_ram, Block{}) << c.what;
    }
    SiFixture f;
    // Only 0x100 ticks remain before the clock wraps, fewer than the 0x900 a transfer takes. The
    // RAM address is 0 and valid, so time is the cause.
    f.now = ~std::uint64_t{0} - 0x100;
    EXPECT_FALSE(f.write(si_reg::pif_addr_rd64b, 0x1FC0'07C0)) << "the deadline would overflow";
    // Starts nonzero to show that a refused read stores 0.
    std::uint32_t value = 1;
    EXPECT_FALSE(si_register_read(f.si, 0x08, value));
    EXPECT_EQ(value, 0u);
}

TEST(SiDevice, PifBootTransferNeedsAnIdleInterface) {
    SiDevice si;
    // A response left from an earlier read-back must be dropped when the boot transfer starts.
    si.response.pending = 1;
    ASSERT_TRUE(si_start_pif_transfer(si, 100));
    EXPECT_EQ(si.deadline, 100u + 0x900);
    EXPECT_EQ(si.response.pending, 0);
    // The refused second start must not move the deadline to 200 + 0x900.
    EXPECT_FALSE(si_start_pif_transfer(si, 200));
    EXPECT_EQ(si.deadline, 100u + 0x900);
    SiDevice late;
    EXPECT_FALSE(si_start_pif_transfer(late, ~std::uint64_t{0} - 5));
}

}  // namespace
}  // namespace zvk::console
