#pragma once
// The natives' dispatch tests over the test cartridge: its translated program in a real guest
// window, the image loaded into it and the resident section's text and data in place, a timing
// record over that RAM, and a dispatch session with its translated-call path.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game::testing {

struct CartridgeWindow {
    console::GameImage image;
    console::GuestAddressSpace space;
    test_support::TimingRig timing;
    guest_os::DispatchSession session;
    guest_os::ColdOverlayState cold;
    guest_os::GameCallPath path{session, cold, nullptr};

    /// `rom`: the cartridge whose program and game data the test links (the default one's).
    explicit CartridgeWindow(const char* rom = cartridge::test_cartridge_path) {
        EXPECT_TRUE(console::load_game_image(rom, image));
        const execution::TranslatedImage& translated = execution::linked_translated_image();
        EXPECT_TRUE(console::build_guest_address_space(space, {translated.sections, translated.section_count}));
        EXPECT_TRUE(console::load_rom_into_address_space(space, {image.data(), image.size()}));
        EXPECT_TRUE(prepare_function_lookup());
        timing.s.rdram = space.base();
        const console::GameSegmentRecord& resident = console::linked_game_data().descriptor->segments[0];
        for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i)
            space.base()[((resident.vram + i) & 0x3F'FFFFu) ^ 3u] = image[resident.rom_offset + i];
        session.translated_os = true;
        session.timing = &timing.s;
        guest_os::add_call_steps(session.steps);
    }
    ~CartridgeWindow() { space.teardown(); }
    CartridgeWindow(const CartridgeWindow&) = delete;
    CartridgeWindow& operator=(const CartridgeWindow&) = delete;

    std::uint8_t* ram() const { return space.base(); }
    std::vector<std::uint8_t> snapshot() const { return {ram(), ram() + execution::rdram_size}; }
    void restore(const std::vector<std::uint8_t>& bytes) { std::memcpy(ram(), bytes.data(), bytes.size()); }
};

/// The registers of a guest call: every register a value of its own, a0 and a1 the arguments, the
/// stack at `stack_top` and a return address in RAM.
inline zadezo_context guest_call_registers(std::uint32_t a0, std::uint32_t a1, std::uint32_t stack_top) {
    zadezo_context ctx{};
    ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
    execution::apply_float_register_mode(ctx);
    for (int r = 1; r < 32; ++r) ctx.gpr[r] = execution::sign_extend_32(0x0101'0000u * static_cast<std::uint32_t>(r) + 7);
    ctx.gpr[4] = execution::sign_extend_32(a0);
    ctx.gpr[5] = execution::sign_extend_32(a1);
    ctx.gpr[29] = execution::sign_extend_32(stack_top);
    ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
    ctx.hi = 0x1234;
    ctx.lo = 0x5678;
    return ctx;
}

inline void expect_same_registers(const zadezo_context& a, const zadezo_context& b, const std::string& what) {
    for (int r = 0; r < 32; ++r) EXPECT_EQ(a.gpr[r], b.gpr[r]) << what << ": r" << r;
    EXPECT_EQ(a.hi, b.hi) << what;
    EXPECT_EQ(a.lo, b.lo) << what;
    EXPECT_EQ(0, std::memcmp(a.fpr, b.fpr, sizeof a.fpr)) << what;
}

}  // namespace zvk::game::testing
