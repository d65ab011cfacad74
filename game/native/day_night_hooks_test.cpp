#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "game/native/native.h"
#include "game/native/testing/cartridge_ram.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
namespace {

struct Deposits {
    std::map<std::uint32_t, DayFogObservation> by_list;
    static void deposit(void* data, std::uint32_t list, const DayFogObservation& query) {
        auto& self = *static_cast<Deposits*>(data);
        if (!query.valid) {
            self.by_list.erase(list & 0xFF'FFFFu);
            return;
        }
        self.by_list[list & 0xFF'FFFFu] = query;
    }
};

// The natives over the cartridge's RAM, the day overlay's row named by its bindings.
struct DayRig {
    std::vector<std::uint8_t> ram = testing::cartridge_resident_ram();
    execution::CpuTimingState timing{};
    guest_os::DispatchSession session;
    std::atomic<std::uint8_t> fixes{1};
    NativeRoutines natives{session, console::linked_render_hook_addresses(), &fixes};
    DayFogObservation observation{};
    std::set<std::uint32_t> published;
    Deposits deposits;
    zadezo_context ctx{};

    DayRig() {
        EXPECT_TRUE(prepare_function_lookup());
        timing.rdram = ram.data();
        session.timing = &timing;
        DayNightLinks links;
        links.observation = &observation;
        links.published = &published;
        links.deposit = &Deposits::deposit;
        links.deposit_data = &deposits;
        natives.share_day_night(links);
        natives.attach();
    }
    std::uint32_t section() {
        const GameMemoryContext m({ram.data(), ram.size()}, true);
        const std::optional<std::uint32_t> s = day_overlay_section(m);
        EXPECT_TRUE(s.has_value());
        return s.value_or(0);
    }
    void begin_display_list(std::uint32_t list) {
        ctx.gpr[4] = execution::sign_extend_32(list);
        guest_os::DispatchCall call{session, natives.hooks().game_rcp_fast3d, ram.data(), &ctx};
        session.hooks.run_before_checks(call);
    }
};

constexpr DayFogObservation latest{true, 0x0724'F9DC, 0x0724'F9DC, 0x4050'60FF};

TEST(DayNightNatives, TheCartridgeNamesItsDayOverlayAndRoutines) {
    DayRig rig;
    const console::RenderHookAddresses& h = rig.natives.hooks();
    EXPECT_EQ(h.overlay_day_update, zvk_us_r0_render_hooks().overlay_day_update) << "placed where the game has it";
    EXPECT_EQ(h.overlay_day_fog, 0x0170'066Cu);
    EXPECT_EQ(h.overlay_day_track_fade, 0x0170'06B0u);
    const execution::TranslatedImage& image = execution::linked_translated_image();
    const std::uint32_t row = rig.section();
    ASSERT_LT(row, image.section_count);
    EXPECT_EQ(image.sections[row].vram, 0x0170'0000u) << "the overlay's row in the section table";
    EXPECT_EQ(image.sections[row].text_size, 0x6E0u);
    EXPECT_EQ(std::uint64_t{image.sections[row].text_size} + image.sections[row].data_size + image.sections[row].bss_size,
              2'080u);
}

// Each display list begun takes the latest observation while the cycle's fog holds; otherwise
// its key is erased.
TEST(DayNightNatives, EachDisplayListTakesTheLatestObservation) {
    DayRig rig;
    rig.observation = latest;
    rig.begin_display_list(0x8012'3450);
    EXPECT_TRUE(rig.deposits.by_list.empty()) << "the day overlay is not loaded";

    rig.published.insert(rig.section());
    rig.begin_display_list(0x8012'3450);
    ASSERT_EQ(rig.deposits.by_list.count(0x12'3450), 1u);
    EXPECT_EQ(rig.deposits.by_list.at(0x12'3450), latest);

    rig.published.insert(38);
    rig.begin_display_list(0x8012'3450);
    EXPECT_TRUE(rig.deposits.by_list.empty()) << "an excluding overlay erases the list's query";

    rig.published.erase(38);
    rig.observation = {};
    rig.begin_display_list(0x8012'3450);
    EXPECT_TRUE(rig.deposits.by_list.empty()) << "an invalid observation erases it too";
}

}  // namespace
}  // namespace zvk::game
