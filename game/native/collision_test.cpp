// The budgeted native collision path over the collision cartridge's translated program in a real
// guest window: the accessor of overlay 3 entered through `dispatch` in the budget state with the
// native path on and off, and bounded runs taken directly for the limits, refusals and restores.
#include "game/native/native.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "game/native/testing/cartridge_ram.h"
#include "game/native/testing/cartridge_window.h"
#include "guest_programs/test_cartridge_collision_program.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/module_table.h"

namespace zvk::game {
namespace {

namespace sym = guest_programs::test_cartridge_collision_program::symbols;

// Compares the native collision path with the translated routine on identical guest state. A
// typical case snapshots memory, runs the accessor translated, puts the memory back, runs it
// natively or under a budget, then compares memory, registers and counters. CollisionRig owns the
// guest window, the attached natives and the dispatch registration, and clears the Local so that
// the counts start at zero for each rig. Time comes from a fake clock that moves by g_step on each
// read, which makes deadlines exact.
constexpr std::uint32_t stack_top = 0x8038'0000, accessor = guest_os::collision_accessor_address;
constexpr std::uint32_t segment_vram = guest_os::collision_segment_vram;
constexpr std::uint32_t hits = segment_vram + 0x1'AEF8, last = segment_vram + 0x1'AEFC;

std::int64_t g_now = 0;
std::int64_t g_step = 0;
// Advances before answering, so two reads are always g_step apart. A run reads it once at the
// start, once for each entry that entries and depth still allow, and once at the end.
std::int64_t test_clock() noexcept { return g_now += g_step; }

/// After a run, by any way out: no budget, no fallback under way, the limits and key as before.
void expect_run_state_restored() {
    const collision_detail::Local& l = collision_local();
    EXPECT_EQ(l.budget, nullptr);
    EXPECT_EQ(l.in_fallback, 0);
    // The limits and the zero key base are those of the fresh Local that the rig sets up, so this
    // holds only after an outermost run. Runs with limits of 1 or 8 would show up here if they
    // were not undone.
    EXPECT_EQ(l.depth_limit, collision_entry_limit);
    EXPECT_EQ(l.node_limit, collision_node_limit);
    EXPECT_EQ(l.key.base, 0u);
}

struct CollisionRig : testing::CartridgeWindow {
    // Declared before natives, which is given its address, so it is destroyed after them.
    std::atomic<std::uint8_t> fixes{0};
    NativeRoutines natives{session, console::linked_render_hook_addresses(), &fixes};
    testing::GuestRegisters ctx;

    CollisionRig() : CartridgeWindow(ZVK_TEST_CARTRIDGE_COLLISION_PATH) {
        testing::place_linked_sections({segment_vram});
        // Overlay 3 is in place at its link address: no module table asks for a load.
        cold.ram = guest_os::GuestMemoryView{ram(), execution::rdram_size, guest_os::host_order_words};
        execution::store_u32(ram(), guest_os::module_table_pointer, 0);
        session.replacements.native_spans = true;
        session.replacements.native_collision = true;
        natives.attach();
        natives.attach(path);
        guest_os::add_native_replacements(path);
        // Runs started through dispatch then use the fake clock too, not just those that pass it
        // directly.
        natives.collision().clock = &test_clock;
        session.translated_calls = &path;
        EXPECT_TRUE(guest_os::register_dispatch(session));
        // Test cases change g_step, so both clock values are set again for each rig.
        g_now = 0;
        g_step = 1;
        // Counters live in the Local and outlast a rig; without this the exact counts expected
        // below would include earlier cases.
        collision_local() = collision_detail::Local{};
    }
    ~CollisionRig() {
        // Done in the destructor body, while the base's session is still alive.
        guest_os::unregister_dispatch(session);
        set_section_address(0, 0, 0);
    }
    void arm_budget() {
        CartridgeWindow::arm_budget(100'000, ctx.status);
    }
    /// The accessor's registers for `record`, with the cartridge's arguments unless given.
    void prepare(std::uint32_t record, float x = -12.5f, std::uint32_t a2 = std::bit_cast<std::uint32_t>(2.0f)) {
        // Replaces the whole context, so nothing from an earlier run of the same rig leaks into
        // this one and the odd-register view points into its own cells.
        ctx = testing::guest_call_registers(0, 0, stack_top);
        const float z = -3.25f;
        // Writes the low cell of the even register, the same four bytes that the prechecks read.
        std::memcpy(&ctx.fpr[12], &x, 4);
        std::memcpy(&ctx.fpr[14], &z, 4);
        // The third and fourth arguments travel as raw float bits in general registers,
        // sign-extended as a 32-bit load would leave them.
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[7] = execution::sign_extend_32(std::bit_cast<std::uint32_t>(0.5f));
        // The fifth argument goes on the stack at sp + 16, where collision_prechecks looks for the
        // record.
        execution::store_u32(ram(), stack_top + 16, record);
        // Comes after the new context, because arming takes its status word.
        arm_budget();
    }
    void dispatch_accessor() {
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(accessor), ram(), &ctx), 1);
    }
    // Goes straight to run_native_collision, past dispatch and the session's native_collision
    // switch. A base other than the default makes a key that no longer matches the live segment.
    bool run(std::int32_t entries = 32, std::int32_t nodes = 128, std::uint32_t base = segment_vram) {
        const CollisionKey key{segment_index(), base, collision_registry_start, collision_registry_end};
        return run_native_collision(lookup_guest_function(accessor), ram(), &ctx, key, entries, nodes, &test_clock);
    }
    // The key needs the section's index, not its address, so it is looked up by link address; 0 is
    // also the answer when nothing matches.
    static std::uint32_t segment_index() {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        for (std::uint32_t i = 0; i < image.section_count; ++i)
            if (image.sections[i].vram == segment_vram) return i;
        return 0;
    }
    std::uint32_t word(std::uint32_t address) const { return execution::load_u32(ram(), address); }
    /// RAM and the overlay's two result words, which lie outside RAM.
    struct Memory {
        std::vector<std::uint8_t> ram;
        std::uint32_t hits, last;
        bool operator==(const Memory&) const = default;
    };
    Memory memory() const { return {snapshot(), word(hits), word(last)}; }
    // Must come before prepare: the snapshot predates the record pointer on the stack and would
    // overwrite it.
    void put_back(const Memory& m) {
        restore(m.ram);
        execution::store_u32(ram(), hits, m.hits);
        execution::store_u32(ram(), last, m.last);
    }
};

struct Expected {
    std::uint32_t record;
    std::uint64_t native_calls, native_nodes;
};

TEST(NativeCollision, EachRecordLeavesTheRamAndRegistersOfTheTranslatedRoutine) {
    const Expected cases[] = {
        {sym::collision_flat, 1, 3},
        // nested: itself, then flat (3), then inner (4) with entry 2's nested flat (3)
        {sym::collision_nested, 4, 10},
        {sym::collision_sixteen, 1, 16},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(std::to_string(c.record));
        // Both runs of a case share one rig, and the next case starts from a new one with cleared
        // counters.
        auto rig = std::make_unique<CollisionRig>();
        const CollisionRig::Memory before = rig->memory();

        // With the path off, this dispatch gives the reference result that the native run has to
        // match.
        rig->session.replacements.native_collision = false;
        rig->prepare(c.record);
        rig->dispatch_accessor();
        // The copy owns its float cells and its odd view points into them, so the second run
        // cannot alter it.
        const testing::GuestRegisters translated = rig->ctx;
        const CollisionRig::Memory translated_memory = rig->memory();
        EXPECT_EQ(rig->session.replacements.native_collision_attempts, 0u);
        // Without this, two runs that tested nothing would also compare equal.
        EXPECT_GT(rig->word(hits), 0u) << "the side tests ran";

        rig->put_back(before);
        rig->session.replacements.native_collision = true;
        rig->prepare(c.record);
        rig->dispatch_accessor();
        EXPECT_TRUE(rig->memory() == translated_memory);
        testing::expect_same_registers(rig->ctx, translated, "native");
        EXPECT_EQ(rig->ctx.fcsr, translated.fcsr);

        const guest_os::CollisionCounters n = collision_local_snapshot();
        EXPECT_EQ(n.native_calls, c.native_calls);
        EXPECT_EQ(n.native_nodes, c.native_nodes);
        // No fallback means the matching result came from the native body alone.
        EXPECT_EQ(n.fallback_calls, 0u);
        // Attempts count dispatches, not entries: the nested record makes 4 native calls in 1
        // attempt.
        EXPECT_EQ(rig->session.replacements.native_collision_attempts, 1u);
        EXPECT_EQ(rig->session.replacements.native_collision_runs, 1u);
        EXPECT_EQ(rig->timing.s.budget, 0u) << "the budget ends after a native run";
        EXPECT_EQ(rig->timing.s.budget_armed, 0u);
    }
}

TEST(NativeCollision, RefusedEntriesRunTheTranslatedRoutineAndCountWhy) {
    struct Case {
        const char* what;
        std::uint32_t record;
        float x;
        std::uint32_t a2;
        std::int32_t entries, nodes;
        // Nanoseconds that each clock read adds. At 20,000 the first three entries see 20,000,
        // 40,000 and 60,000 elapsed, and the third is refused; at 60,000 the first already is. The
        // run's time limit therefore lies above 40,000 and at most at 60,000.
        std::int64_t clock_step;
        bool native;
        std::uint64_t native_calls, limit_fallbacks, check_fallbacks;
    };
    const std::uint32_t two = std::bit_cast<std::uint32_t>(2.0f);
    // Seventeen entries exceed the flat limit of 16. The flat record needs 3 nodes, so a budget of
    // 2 refuses it as a check. With one entry allowed, the nested record itself uses it up and its
    // two children each fall back on the limit, giving 1 native call and 2 limit fallbacks.
    const Case cases[] = {
        {"17 entries", sym::collision_seventeen, -12.5f, two, 32, 128, 1, false, 0, 0, 1},
        {"a NaN", sym::collision_flat, std::numeric_limits<float>::quiet_NaN(), two, 32, 128, 1, false, 0, 0, 1},
        {"1,048,577.0", sym::collision_flat, 12.5f, std::bit_cast<std::uint32_t>(1'048'577.0f), 32, 128, 1, false, 0, 0, 1},
        {"1,048,576.0 passes", sym::collision_flat, 1'048'576.0f, two, 32, 128, 1, true, 1, 0, 0},
        {"node budget short", sym::collision_flat, -12.5f, two, 32, 2, 1, false, 0, 0, 1},
        {"one entry: the nested ones run translated", sym::collision_nested, -12.5f, two, 1, 128, 1, true, 1, 2, 0},
        {"entry limits above 32 are clamped", sym::collision_nested, -12.5f, two, 1'000, 1'000, 1, true, 4, 0, 0},
        {"the deadline passed before the first entry", sym::collision_flat, -12.5f, two, 32, 128, 60'000, false, 0, 1, 0},
        {"the deadline passes after the first entry", sym::collision_nested, -12.5f, two, 32, 128, 20'000, true, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = std::make_unique<CollisionRig>();
        const CollisionRig::Memory before = rig->memory();
        // Stays off for the bounded run as well, since run() does not consult it.
        rig->session.replacements.native_collision = false;
        rig->prepare(c.record, c.x, c.a2);
        rig->dispatch_accessor();
        const CollisionRig::Memory translated_memory = rig->memory();
        const testing::GuestRegisters translated = rig->ctx;

        rig->put_back(before);
        rig->prepare(c.record, c.x, c.a2);
        // Set only now, so the reference run and the set-up are not affected by the case's step.
        g_step = c.clock_step;
        EXPECT_EQ(rig->run(c.entries, c.nodes), c.native);
        const guest_os::CollisionCounters n = collision_local_snapshot();
        EXPECT_EQ(n.native_calls, c.native_calls);
        EXPECT_EQ(n.limit_fallbacks, c.limit_fallbacks);
        EXPECT_EQ(n.check_fallbacks, c.check_fallbacks);
        EXPECT_EQ(n.fallback_calls, c.limit_fallbacks + c.check_fallbacks);
        // Holds because the clock moves by at least 1 between the start and end reads.
        EXPECT_GT(n.max_run_ns, 0);
        EXPECT_TRUE(rig->memory() == translated_memory);
        testing::expect_same_registers(rig->ctx, translated, "bounded run");
        expect_run_state_restored();
    }
}

/// A registry of one-entry flat records nested `depth` deep, built in RAM: the registry table word
/// names the chain's entries, each entry's nested record is the next link, the last has none.
/// Answers the first link.
std::uint32_t build_nested_chain(CollisionRig& rig, std::uint32_t depth) {
    constexpr std::uint32_t table = 0x8034'0000, records = 0x8034'1000;
    // Repoints the registry at the chain, so the cartridge's own flat records no longer find their
    // entries in this rig.
    execution::store_u32(rig.ram(), segment_vram + collision_registry_start, table);
    for (std::uint32_t k = 0; k < depth; ++k) {
        // Both are 20 bytes long: link 2 has its entry at 0x8034'0028 and its record at
        // 0x8034'1028. Even 25 links take 500 bytes, so the table stays clear of the records.
        const std::uint32_t entry = table + 20 * k, record = records + 20 * k;
        const float plane[4] = {-1.0f, 0.0f, 0.5f + static_cast<float>(k), 0.0f};
        for (std::uint32_t w = 0; w < 4; ++w)
            execution::store_u32(rig.ram(), entry + 4 * w, std::bit_cast<std::uint32_t>(plane[w]));
        // The fifth word of an entry holds the nested record, and 0 ends the chain.
        execution::store_u32(rig.ram(), entry + 16, k + 1 < depth ? record + 20 : 0);
        execution::store_u16(rig.ram(), record, static_cast<std::uint16_t>(k));
        execution::store_u16(rig.ram(), record + 2, 1);
        // Clears bytes 4 to 19, including the flat marker at byte 16, so the marker has to be
        // written afterwards.
        for (std::uint32_t w = 1; w < 5; ++w) execution::store_u32(rig.ram(), record + 4 * w, 0);
        execution::store_u8(rig.ram(), record + 16, 1);
    }
    return records;
}

TEST(NativeCollision, NativeEntriesNestTwentyFourDeepAndTheNextRunsTranslated) {
    struct Case {
        std::uint32_t depth;
        std::uint64_t native_calls, limit_fallbacks;
    };
    // The 24th entry starts at depth 23; the 25th would start at 24 and falls back.
    const Case cases[] = {{24, 24, 0}, {25, 24, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        auto rig = std::make_unique<CollisionRig>();
        // Built before the snapshot, so put_back restores the chain instead of wiping it.
        const std::uint32_t first = build_nested_chain(*rig, c.depth);
        const CollisionRig::Memory before = rig->memory();
        rig->session.replacements.native_collision = false;
        rig->prepare(first);
        rig->dispatch_accessor();
        const CollisionRig::Memory translated_memory = rig->memory();
        const testing::GuestRegisters translated = rig->ctx;
        EXPECT_GT(rig->word(hits), 0u) << "the chain's side tests ran";

        rig->put_back(before);
        rig->prepare(first);
        // The default 32 entries and 128 nodes are more than 25 links need, so only the depth
        // bound can stop the run.
        EXPECT_TRUE(rig->run());
        const guest_os::CollisionCounters n = collision_local_snapshot();
        EXPECT_EQ(n.native_calls, c.native_calls);
        // In the 25-link case the last link's entry is handled by the translation and is not
        // counted.
        EXPECT_EQ(n.native_nodes, c.native_calls) << "one registry entry an entry";
        EXPECT_EQ(n.limit_fallbacks, c.limit_fallbacks);
        EXPECT_EQ(n.check_fallbacks, 0u);
        EXPECT_EQ(n.fallback_calls, c.limit_fallbacks);
        EXPECT_TRUE(rig->memory() == translated_memory);
        testing::expect_same_registers(rig->ctx, translated, "nested chain");
        EXPECT_EQ(collision_local().budget, nullptr);
        EXPECT_EQ(collision_local().in_fallback, 0);
    }
}

TEST(NativeCollision, ASegmentMovedAfterTheKeyRefusesEveryEntry) {
    CollisionRig rig;
    rig.prepare(sym::collision_nested);
    // The section itself stays where it is; shifting the key's base alone breaks the match with
    // the live address.
    EXPECT_FALSE(rig.run(32, 128, segment_vram + 0x10'0000));
    const guest_os::CollisionCounters n = collision_local_snapshot();
    EXPECT_EQ(n.native_calls, 0u);
    EXPECT_EQ(n.check_fallbacks, 1u) << "the first entry fell back; its nested calls ran inside that fallback";
}

TEST(NativeCollision, ACallInsideAFallbackStartsNoRunAndARefusedRunKeepsTheBudget) {
    CollisionRig rig;
    rig.prepare(sym::collision_flat);
    // Set by hand to stand for a translated fallback under way, in which dispatch must not open a
    // run.
    collision_local().in_fallback = 1;
    rig.dispatch_accessor();
    EXPECT_EQ(rig.session.replacements.native_collision_attempts, 0u);
    EXPECT_EQ(collision_local_snapshot().fallback_calls, 0u);
    // Cleared before the next dispatch, which is expected to make an attempt.
    collision_local().in_fallback = 0;

    // A run whose first entry is refused: the translation ran inside it, the budget is the model's.
    rig.prepare(sym::collision_seventeen);
    rig.dispatch_accessor();
    EXPECT_EQ(rig.session.replacements.native_collision_attempts, 1u);
    EXPECT_EQ(rig.session.replacements.native_collision_runs, 0u);
    // Unlike a run with native entries, which ends the budget, a fully refused one leaves it
    // armed.
    EXPECT_EQ(rig.timing.s.budget_armed, 1u);
    EXPECT_EQ(collision_local_snapshot().check_fallbacks, 1u);
}

void throwing_fallback(std::uint8_t*, zadezo_context*) { throw std::runtime_error("guest fault"); }

TEST(NativeCollision, RestoresRunWhenTheFallbackThrows) {
    CollisionRig rig;
    rig.prepare(sym::collision_seventeen);
    const CollisionKey key{CollisionRig::segment_index(), segment_vram, collision_registry_start, collision_registry_end};
    // The 17-entry record fails the checks at once, so the throwing function is called as the
    // fallback. Limits of 8 differ from the defaults and make a missed restore visible.
    EXPECT_THROW(run_native_collision(&throwing_fallback, rig.ram(), &rig.ctx, key, 8, 8, &test_clock), std::runtime_error);
    expect_run_state_restored();
    const collision_detail::Local& l = collision_local();
    // Counted before the fallback is called, and counters are not rolled back by a throw.
    EXPECT_EQ(l.check_fallbacks, 1u);
}

}  // namespace
}  // namespace zvk::game
