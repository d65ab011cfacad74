/*
 * Tests the PI model through a fixture that owns the device, 64 KiB each of RAM and ROM, a
 * recording flash callback and a clock the tests move by hand. Register writes go through the
 * public entry point as a guest's would, with both addresses set before the length. Expected times
 * are built from the bus timing formula. The cases then check copied bytes, charged ticks, status
 * bits and the state left behind by refusals.
 */
#include "runtime/console/internal/pi_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zvk::console {
namespace {

// The usual first word 0x80371240: latency 0x40, pulse width 0x12, page size 2^(7+2), release 3.
constexpr std::uint64_t lat = 0x40 + 15;
// Comes to 23 cycles per halfword; lat above is 79.
constexpr std::uint64_t per_halfword = 3 + 0x12 + 2;

// Direction starts at 9, which is neither transfer direction, so a callback that never ran cannot
// pass for one that did.
struct FlashCall {
    int calls = 0;
    std::uint32_t direction = 9, cartridge = 0, ram_address = 0, length = 0;
    std::uint64_t now = 0;
    bool accept = true;
};

bool fake_flash(void* context, std::uint32_t direction, std::uint32_t cartridge_address, std::uint32_t ram_address,
                std::uint32_t length, RdramView, std::uint64_t now) noexcept {
    // The whole record is replaced, so the running count and the accept switch have to be copied
    // over from the old one.
    auto* call = static_cast<FlashCall*>(context);
    *call = FlashCall{call->calls + 1, direction, cartridge_address, ram_address, length, now, call->accept};
    return call->accept;
}

struct PiFixture {
    PiFixture() : ram(0x1'0000), rom(0x1'0000) {
        EXPECT_TRUE(pi_set_domain1_timing(pi, 0x8037'1240));
        // The step of 13 is odd, so the pattern repeats only every 256 bytes and a copy shifted by
        // a few bytes is caught.
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    bool write(std::uint32_t offset, std::uint32_t value, bool instant = false) {
        return pi_register_write(pi, offset, value, now, RdramView{ram.data(), ram.size()},
                                 GameImageView{rom.data(), rom.size()}, PiFlashPort{&fake_flash, &flash}, instant);
    }
    // Stops at the first refused write. The address writes succeed even while the device is busy,
    // so a refused transfer still leaves new addresses in the registers.
    bool rom_dma(std::uint32_t dram, std::uint32_t cart, std::uint32_t length_minus_one, bool instant = false) {
        return write(pi_reg::dram_addr, dram) && write(pi_reg::cart_addr, cart) &&
               write(pi_reg::wr_len, length_minus_one, instant);
    }
    std::uint32_t read(std::uint32_t offset) {
        std::uint32_t value = 0xDEAD;
        EXPECT_TRUE(pi_register_read(pi, offset, value));
        return value;
    }
    // Guest bytes sit in reverse order inside each 32-bit word of host RAM, so guest address 0x100
    // is at index 0x103.
    std::uint8_t guest_byte(std::uint32_t address) const { return ram[address ^ 3]; }

    PiDevice pi;
    std::vector<std::uint8_t> ram, rom;
    FlashCall flash;
    std::uint64_t now = 1'000;
};

TEST(PiDevice, StartUpTimingFromTheImagesFirstWord) {
    PiFixture f;
    EXPECT_EQ(f.read(pi_reg::bsd_dom1_lat), 0x40u);
    EXPECT_EQ(f.read(pi_reg::bsd_dom1_pwd), 0x12u);
    EXPECT_EQ(f.read(pi_reg::bsd_dom1_pgs), 7u);
    EXPECT_EQ(f.read(pi_reg::bsd_dom1_rls), 3u);
}

TEST(PiDevice, RomTransferCyclesFollowTheBusPages) {
    struct Case {
        const char* what;
        std::uint32_t cart;
        std::uint64_t length;
        std::uint64_t cycles;
    };
    // With 79 per page and 23 per halfword, the first case is 28 + 79 + 64 * 23 = 1,579 cycles and
    // the partial page 100 + 79 + 50 * 23 = 1,329.
    const Case cases[] = {
        {"one 128-byte block", 0x1000'0000, 128, 28 + lat + 64 * per_halfword},
        {"a partial page", 0x1000'0010, 100, 100 + lat + 50 * per_halfword},
        {"one byte is charged as two", 0x1000'0000, 1, 2 + lat + 1 * per_halfword},
        // Head 256 bytes, one whole 512-byte page (4 blocks), tail 256 bytes: three pages.
        {"across pages", 0x1000'0100, 1024, 28 * 4 + 512 + 3 * lat + 512 * per_halfword},
        // Page-aligned start and end: two whole pages, each a block, nothing partial.
        {"two whole pages", 0x1000'0200, 1024, 28 * 2 + 2 * lat + 512 * per_halfword},
        // Aligned start, four pages: 2 blocks for the ends, 2 pages of 4 blocks between.
        {"four pages", 0x1000'0000, 2048, 28 * (2 + 8) + 4 * lat + 1024 * per_halfword},
    };
    for (const Case& c : cases) {
        PiFixture f;
        EXPECT_EQ(pi_rom_transfer_cycles(f.pi, c.cart, c.length), c.cycles) << c.what;
    }
}

TEST(PiDevice, RomTransferCopiesInGuestByteOrderAndChargesQuarterTicks) {
    PiFixture f;
    // 127 bytes round up to one 128-byte block: 1,579 cycles, 4,737 quarter ticks.
    ASSERT_TRUE(f.rom_dma(0x100, 0x1000'0022, 126));
    for (std::uint32_t k = 0; k < 127; ++k) ASSERT_EQ(f.guest_byte(0x100 + k), f.rom[0x22 + k]) << k;
    // Rounding up to 128 affects only the time: the byte after the 127th keeps its initial zero.
    EXPECT_EQ(f.guest_byte(0x17F), 0u);
    EXPECT_EQ(f.pi.deadline, 1'000 + 1'184u);
    EXPECT_EQ(f.pi.tick_remainder, 1u);
    EXPECT_EQ(f.read(pi_reg::status), 3u);
    EXPECT_EQ(f.read(pi_reg::wr_len), 126u);
    // The copy is already done, but the device stays busy until the deadline and refuses a second
    // length write.
    EXPECT_FALSE(f.rom_dma(0x200, 0x1000'0000, 7)) << "busy";

    // One tick short of the deadline must not complete; the deadline itself must.
    EXPECT_FALSE(pi_complete(f.pi, 1'000 + 1'183));
    ASSERT_TRUE(pi_complete(f.pi, 1'000 + 1'184));
    EXPECT_EQ(f.pi.interrupt, 1);
    EXPECT_EQ(f.read(pi_reg::status), 0u);
    ASSERT_TRUE(f.write(pi_reg::status, 2));
    EXPECT_EQ(f.pi.interrupt, 0);

    // Three more: the quarter ticks carry, so four transfers cost exactly 4 * 4,737 / 4 ticks.
    for (int i = 0; i < 3; ++i) {
        // The remainder goes 1, 2, 3, 0, so the transfers take 1,184, 1,184, 1,184 and 1,185
        // ticks, 4,737 in all.
        ASSERT_TRUE(f.rom_dma(0x100, 0x1000'0022, 126)) << i;
        f.now = f.pi.deadline;
        ASSERT_TRUE(pi_complete(f.pi, f.now));
    }
    EXPECT_EQ(f.pi.modelled_ticks, 4'737u);
    EXPECT_EQ(f.pi.charged_ticks, 4'737u);
    EXPECT_EQ(f.pi.tick_remainder, 0u);
    EXPECT_EQ(f.pi.rom_transfers, 4u);
    EXPECT_EQ(f.pi.bytes_transferred, 4u * 127);

    // With the instant flag the bus time is still modelled but one tick is charged.
    ASSERT_TRUE(f.rom_dma(0x100, 0x1000'0000, 0, true));
    // One byte costs 2 + 79 + 23 = 104 cycles, or 78 modelled ticks, yet the deadline moves by
    // just one.
    EXPECT_EQ(f.pi.deadline, f.now + 1);
    EXPECT_EQ(f.pi.charged_ticks, 4'737u + 1);
    EXPECT_EQ(f.pi.modelled_ticks, 4'737u + 3 * (2 + lat + per_halfword) / 4);
    EXPECT_EQ(f.pi.instant_transfers, 1u);
    EXPECT_EQ(f.guest_byte(0x100), f.rom[0]);
    // This byte is left from the earlier transfers, which started at ROM offset 0x22.
    EXPECT_EQ(f.guest_byte(0x101), f.rom[0x23]) << "a 1-byte transfer copies one byte";
}

TEST(PiDevice, RefusedTransfers) {
    struct Case {
        const char* what;
        std::uint32_t dram, cart, length_minus_one;
    };
    const Case cases[] = {
        {"odd cartridge address", 0x100, 0x1000'0001, 1},
        {"odd RAM address", 0x101, 0x1000'0000, 1},
        {"below the cartridge ROM", 0x100, 0x0500'0000, 7},
        {"past the end of RAM", 0xFFF8, 0x1000'0000, 15},
        {"past the end of the image", 0x100, 0x1000'FFF8, 15},
        {"the whole address space", 0x0, 0x1000'0000, 0xFFFF'FFFF},
    };
    for (const Case& c : cases) {
        PiFixture f;
        EXPECT_FALSE(f.rom_dma(c.dram, c.cart, c.length_minus_one)) << c.what;
        // Refusal has to come before any state changes, the carried quarter ticks included.
        EXPECT_EQ(f.pi.busy, 0) << c.what;
        EXPECT_EQ(f.pi.rom_transfers, 0u) << c.what;
        EXPECT_EQ(f.pi.tick_remainder, 0u) << c.what;
    }
    PiFixture f;
    EXPECT_FALSE(f.write(pi_reg::rd_len, 7)) << "RAM to cartridge ROM";
    EXPECT_FALSE(f.write(pi_reg::status, 4));
    // 0x34 lies past the last register, and 0x02 is not word-aligned.
    EXPECT_FALSE(f.write(0x34, 0));
    EXPECT_FALSE(f.write(0x02, 0));
    std::uint32_t value = 1;
    EXPECT_FALSE(pi_register_read(f.pi, 0x34, value));
    EXPECT_EQ(value, 0u);
    // Eight bytes take 134 ticks here, more than the 10 left before the clock wraps.
    f.now = ~std::uint64_t{0} - 10;
    EXPECT_FALSE(f.rom_dma(0x100, 0x1000'0000, 7)) << "the deadline would overflow";
}

TEST(PiDevice, FlashDomainGoesToTheFlashRoutine) {
    PiFixture f;
    ASSERT_TRUE(f.write(pi_reg::dram_addr, 0x400));
    ASSERT_TRUE(f.write(pi_reg::cart_addr, 0x0800'0000));
    ASSERT_TRUE(f.write(pi_reg::rd_len, 127));
    EXPECT_EQ(f.flash.calls, 1);
    EXPECT_EQ(f.flash.direction, 0u) << "RAM to flash";
    EXPECT_EQ(f.flash.cartridge, 0x0800'0000u);
    EXPECT_EQ(f.flash.ram_address, 0x400u);
    EXPECT_EQ(f.flash.length, 128u);
    EXPECT_EQ(f.flash.now, 1'000u);
    // A flash transfer shows only the DMA bit, where a ROM transfer reads 3.
    EXPECT_EQ(f.read(pi_reg::status), 1u);
    EXPECT_EQ(f.pi.deadline, 1'000u + 4'096);
    EXPECT_EQ(f.pi.transfer_requests, 1u);
    EXPECT_FALSE(f.write(pi_reg::wr_len, 7)) << "busy";
    EXPECT_EQ(f.flash.calls, 1);

    ASSERT_TRUE(f.write(pi_reg::status, 1));  // reset the DMA
    ASSERT_TRUE(f.write(pi_reg::cart_addr, 0x0800'FFFF));
    ASSERT_TRUE(f.write(pi_reg::wr_len, 7));
    EXPECT_EQ(f.flash.direction, 1u) << "flash to RAM";

    // Clears busy by hand, so the refusals below come from the callback, the length or the missing
    // port.
    f.pi.busy = 0;
    f.flash.accept = false;
    EXPECT_FALSE(f.write(pi_reg::wr_len, 7)) << "the flash routine refused";
    EXPECT_EQ(f.pi.transfer_requests, 2u);
    f.flash.accept = true;
    // The callback accepts again, so this refusal is due to the length, whose byte count would
    // wrap to 0.
    EXPECT_FALSE(f.write(pi_reg::wr_len, 0xFFFF'FFFF));
    EXPECT_FALSE(pi_register_write(f.pi, pi_reg::wr_len, 7, 0, {}, {}, {}, false)) << "no flash routine";
}

}  // namespace
}  // namespace zvk::console
