// The native replacements at the translated call over the fast-path program: which candidate
// performs a call, in what order, under which switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "guest_programs/guest_fast_paths.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/real_timing_model.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fast_paths;
namespace sym = program::symbols;
using guest_os::CallSection;
using guest_os::DispatchCall;
using guest_os::DispatchSession;
using execution::sign_extend_32;

// The section most calls here use; its values match what call_section_of reports for
// ai_read_length in the last test.
constexpr guest_os::CallSection resident{true, 0, 0};

/// Guest memory with the monitor installed (direct path on or off) and a dispatch session whose
/// replacements see that monitor.
class ReplacementWorld {
public:
    // The harness is built on the memory of the address space, so guest code, monitor and
    // replacements see the same bytes. The order matters: the harness needs the built space, the
    // timing model needs the harness, and the session borrows pointers to the timing state and the
    // monitor.
    explicit ReplacementWorld(bool direct_mode = true, bool budget_mode = false) {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        // Setup failures are reported with EXPECT because fatal gtest assertions cannot be used in
        // a constructor.
        EXPECT_TRUE(console::build_guest_address_space(space, {image.sections, image.section_count}));
        space.monitor().set_devices_enabled(true);
        console::MmioMonitorOptions options;
        options.direct_mode = direct_mode;
        EXPECT_TRUE(console::install_mmio_monitor(space, options));
        guest = std::make_unique<GuestHarness>(program::program_sections(), space.base());
        timing = std::make_unique<RealTimingModel>(*guest, budget_mode);
        session.timing = timing->operator->();
        session.replacements.monitor = &space.monitor();
    }
    // Users go before what they use: the timing model holds the harness's RAM pointer, and the
    // harness stands on the space that teardown() releases.
    ~ReplacementWorld() {
        timing.reset();
        guest.reset();
        space.teardown();
    }
    // True means a replacement performed the call; false means it was declined and the ordinary
    // translation is left to run.
    bool replace(std::uint32_t address, const guest_os::CallSection& section = resident) {
        guest_os::DispatchCall call{session, address, space.base(), &guest->ctx()};
        return guest_os::replace_translated_call(call, section);
    }
    std::uint64_t retired() { return (*timing)->retired; }
    // The first arrow goes through the unique_ptr; the explicit operator->() then yields the
    // model's raw state pointer.
    execution::CpuTimingState& state() { return *timing->operator->(); }

    console::GuestAddressSpace space;
    std::unique_ptr<GuestHarness> guest;
    std::unique_ptr<RealTimingModel> timing;
    guest_os::DispatchSession session;
};

// A fresh world for each setting keeps the retired count absolute: 20 instructions when the
// variant runs, 0 when the call is declined.
TEST(NativeReplacement, TheVariantRunsOnlyWithTheBugFixesForAResidentCall) {
    for (const bool bug_fixes : {false, true}) {
        ReplacementWorld world;
        world.session.replacements.bug_fixes_enabled = bug_fixes;
        execution::store_u32(world.space.base(), 0x8020'0004u, 2);
        world.guest->ctx().gpr[5] = sign_extend_32(0x8020'0000u);
        // Asked from another section, the call is declined even with the fixes on, and it must
        // leave the retired count alone for the check below to hold.
        EXPECT_FALSE(world.replace(sym::late_yield_task, guest_os::CallSection{true, 1, 1}));
        EXPECT_EQ(world.replace(sym::late_yield_task), bug_fixes) << "off: the ordinary 0x800507F8 runs";
        EXPECT_EQ(world.retired(), bug_fixes ? 20u : 0u);
    }
}

TEST(NativeReplacement, SetAWantsTheMonitorsDirectPathAndAResidentAddress) {
    {
        ReplacementWorld world;
        EXPECT_FALSE(world.replace(sym::ai_read_length, guest_os::CallSection{}));
        EXPECT_FALSE(world.replace(sym::ai_read_length, guest_os::CallSection{true, 2, 1}));
        EXPECT_TRUE(world.replace(sym::ai_read_length));
        // The two declined calls came first, so a count of exactly one shows that they made no
        // direct access.
        EXPECT_EQ(world.space.monitor().counters().direct_accesses, 1u);
        EXPECT_EQ(world.retired(), 3u);
        EXPECT_FALSE(world.replace(sym::late_yield_task)) << "not a member of any set";
        // Without a monitor there is no direct path to ask for, and the call is declined although
        // the address and section are unchanged.
        world.session.replacements.monitor = nullptr;
        EXPECT_FALSE(world.replace(sym::ai_read_length));
    }
    ReplacementWorld without_direct(false);
    // Same address and section as the accepted call above; only the monitor's direct mode differs.
    EXPECT_FALSE(without_direct.replace(sym::ai_read_length));
    EXPECT_EQ(without_direct.retired(), 0u);
}

TEST(NativeReplacement, SetsBAndCFollowTheirDirectAccessSwitches) {
    ReplacementWorld world(false);   // set A declines, so B and C are reached
    console::MmioMonitor& monitor = world.space.monitor();
    // Both direct-access switches are still off here, so this refusal is the baseline for the
    // acceptance after the SP switch is turned on.
    EXPECT_FALSE(world.replace(sym::sp_read_status));
    monitor.set_direct_sp_access(true);
    EXPECT_TRUE(world.replace(sym::sp_read_status));
    EXPECT_FALSE(world.replace(sym::ai_read_length)) << "a set A member only";
    monitor.set_direct_sp_access(false);
    monitor.set_direct_mi_mask_access(true);
    // With the SP switch off again and only the MI mask switch on, the SP routine is declined: one
    // set's switch does not open the other's members.
    EXPECT_FALSE(world.replace(sym::sp_read_status)) << "set C's own member is not in B";
}

// Breaks one condition at a time and restores it before the next, so each refusal has a single
// cause. The final acceptance confirms that the remaining conditions held throughout.
TEST(NativeReplacement, NativeSmoothingRunsOnlyInTheBudgetStateOfSectionFour) {
    constexpr guest_os::CallSection filter_section{true, 4, 1};
    constexpr std::uint32_t block = 0x8030'0000, mask = 0x8031'0000;
    const auto prepare = [&](ReplacementWorld& w) {
        // Register 4 points at the block, and the block's word at 0x20 points at the mask, so the
        // routine reaches its data through two guest addresses.
        execution::store_u32(w.space.base(), block + 0x20, mask);
        w.guest->ctx().gpr[4] = sign_extend_32(block);
        w.session.replacements.native_shadow_filter = true;
        w.session.replacements.native_spans = true;
        execution::CpuTimingState& t = w.state();
        t.epoch = *t.epoch_source;
    };
    {
        // Built without budget mode, this world has the switches and guest data in place but no
        // armed budget.
        ReplacementWorld unarmed;
        prepare(unarmed);
        EXPECT_FALSE(unarmed.replace(execution::native_smoothing_address, filter_section)) << "no budget armed";
    }
    ReplacementWorld world(true, true);
    prepare(world);
    // Index 3 instead of 4 is enough for a refusal, with the address and switches all as required.
    EXPECT_FALSE(world.replace(execution::native_smoothing_address, guest_os::CallSection{true, 3, 1}));
    // A nonzero first marks an active focus window here; writing 0 below removes it again.
    world.session.focus_window.first = 5;
    EXPECT_FALSE(world.replace(execution::native_smoothing_address, filter_section)) << "a focus window";
    world.session.focus_window.first = 0;
    world.session.replacements.native_shadow_filter = false;
    EXPECT_FALSE(world.replace(execution::native_smoothing_address, filter_section));
    world.session.replacements.native_shadow_filter = true;
    world.session.replacements.native_spans = false;
    EXPECT_FALSE(world.replace(execution::native_smoothing_address, filter_section)) << "native spans off";
    world.session.replacements.native_spans = true;
    EXPECT_TRUE(world.replace(execution::native_smoothing_address, filter_section));
    // One run after several refusals: only the performed call counts.
    EXPECT_EQ(world.session.replacements.native_shadow_filter_runs, 1u);
    // Performing the smoothing uses up the budget state: the armed flag and the 1'000'000 granted
    // at construction are both 0 afterwards, which is why the identical call at the end is
    // declined.
    EXPECT_EQ((*world.timing)->budget_armed, 0u);
    EXPECT_EQ((*world.timing)->budget, 0u);
    // The block pointer in register 4 does not survive the call. Bit 31 of the new value is set,
    // so the upper half of the register is all ones.
    EXPECT_EQ(world.guest->ctx().gpr[4], sign_extend_32(0xF0F0'F0F0u));
    EXPECT_FALSE(world.replace(execution::native_smoothing_address, filter_section)) << "the budget is disarmed now";
}

// Calls the OS routine entry point directly instead of going through replace(). The switches are
// turned on one by one, and the walk is performed only once both are on and CPU costs are not
// being profiled.
TEST(NativeReplacement, OsRoutineBodiesTakeTheCacheWalkThenSetA) {
    ReplacementWorld world(true, true);
    execution::CpuTimingState& t = world.state();
    t.epoch = *t.epoch_source;
    guest_os::DispatchCall walk{world.session, execution::native_cache_walk_address, world.space.base(), &world.guest->ctx()};
    EXPECT_FALSE(guest_os::replace_os_routine_body(walk, true)) << "the cache-walk switch is off, and it is no set A member";
    world.session.replacements.native_cache_all = true;
    EXPECT_FALSE(guest_os::replace_os_routine_body(walk, true)) << "native spans off";
    world.session.replacements.native_spans = true;
    // Cost profiling alone vetoes the walk, even with both native switches on.
    world.session.cpu_costs_enabled = true;
    EXPECT_FALSE(guest_os::replace_os_routine_body(walk, true));
    world.session.cpu_costs_enabled = false;
    EXPECT_TRUE(guest_os::replace_os_routine_body(walk, true));
    EXPECT_EQ(world.session.replacements.native_cache_walks, 1u);
    EXPECT_EQ(world.guest->ctx().gpr[10], 0x2000u);
    EXPECT_EQ(t.budget_armed, 0u);

    // The walk has just disarmed the budget, yet this call is still performed, so the set A path
    // does not depend on an armed budget.
    guest_os::DispatchCall bound{world.session, sym::ai_submit, world.space.base(), &world.guest->ctx()};
    EXPECT_TRUE(guest_os::replace_os_routine_body(bound, false));
    EXPECT_EQ(world.space.monitor().counters().direct_accesses, 3u);
}

TEST(NativeReplacement, CallSectionsFollowTheLiveTable) {
    ReplacementWorld world;
    const guest_os::CallSection member = guest_os::call_section_of(sym::ai_read_length);
    EXPECT_TRUE(member.known);
    EXPECT_EQ(member.index, 0u);
    EXPECT_EQ(member.kind, 0u);
    // The lookup goes by where a section currently lies. Once section 4 is placed at 0x80280000,
    // the address with the same offset 0x15A8 resolves to it.
    EXPECT_FALSE(guest_os::call_section_of(0x0040'15A8u).known) << "section 4 is not placed";
    world.guest->place_section(program::section_seg4, 0x8028'0000u);
    const guest_os::CallSection filter = guest_os::call_section_of(0x8028'15A8u);
    EXPECT_TRUE(filter.known);
    EXPECT_EQ(filter.index, program::section_seg4);
    EXPECT_EQ(filter.kind, 1u);
}

}  // namespace
}  // namespace zvk::translator_test
