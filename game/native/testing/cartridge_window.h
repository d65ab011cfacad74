#pragma once
// The natives' dispatch tests over the test cartridge: its translated program in a real guest
// window, the image loaded into it and the resident section's text and data in place, a timing
// record over that RAM, and a dispatch session with its translated-call path.

#include <gtest/gtest.h>

#include <cstdint>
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

    /// Budget mode armed with `budget` instructions for a context of `status`, at the timing epoch.
    void arm_budget(std::uint32_t budget, std::uint32_t status) {
        execution::CpuTimingState& s = timing.s;
        s.budget_mode = 1;
        s.budget_armed = 1;
        s.inline_blocks = 1;
        s.budget = budget;
        s.expected_status = status;
        s.epoch = timing.device_epoch;
    }
    std::uint8_t* ram() const { return space.base(); }
    std::vector<std::uint8_t> snapshot() const { return {ram(), ram() + execution::rdram_size}; }
    void restore(const std::vector<std::uint8_t>& bytes) { std::memcpy(ram(), bytes.data(), bytes.size()); }
};

/// A guest context that owns the cells its odd-register view points into: a copy points the view
/// into its own registers at the pairing the source had, so that no copy reads or writes the odd
/// float registers of another context (or of one that is gone). A view outside the source's cells
/// (a test's deliberately wrong one) is kept as it is.
struct GuestRegisters : zadezo_context {
    GuestRegisters() noexcept : zadezo_context{} {}
    GuestRegisters(const zadezo_context& from) noexcept : zadezo_context(from) { repoint(from); }
    GuestRegisters(const GuestRegisters& from) noexcept : zadezo_context(from) { repoint(from); }
    GuestRegisters& operator=(const zadezo_context& from) noexcept {
        static_cast<zadezo_context&>(*this) = from;
        repoint(from);
        return *this;
    }
    GuestRegisters& operator=(const GuestRegisters& from) noexcept {
        return *this = static_cast<const zadezo_context&>(from);
    }

private:
    void repoint(const zadezo_context& from) noexcept {
        const auto view = reinterpret_cast<std::uintptr_t>(from.odd_fpr_view);
        const auto cells = reinterpret_cast<std::uintptr_t>(from.fpr);
        if (view < cells || view >= cells + sizeof from.fpr) return;
        odd_fpr_view = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(fpr) + (view - cells));
    }
};

/// The registers of a guest call: every register a value of its own, a0 and a1 the arguments, the
/// stack at `stack_top` and a return address in RAM.
inline GuestRegisters guest_call_registers(std::uint32_t a0, std::uint32_t a1, std::uint32_t stack_top) {
    GuestRegisters ctx;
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

/// The whole context alike: registers, Status, FCSR, the float mode and the pairing of the odd
/// view (each view measured in its own context's cells).
inline void expect_same_context(const zadezo_context& a, const zadezo_context& b, const std::string& what) {
    expect_same_registers(a, b, what);
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.fcsr, b.fcsr) << what;
    EXPECT_EQ(a.mips3_float, b.mips3_float) << what;
    const auto offset = [](const zadezo_context& c) {
        return reinterpret_cast<std::uintptr_t>(c.odd_fpr_view) - reinterpret_cast<std::uintptr_t>(c.fpr);
    };
    EXPECT_EQ(offset(a), offset(b)) << what << ": the odd view's pairing";
}

}  // namespace zvk::game::testing
