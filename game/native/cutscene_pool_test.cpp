// The native cutscene pool against the cartridge's translated pool routines (the game's shape, at
// the game's addresses): the cartridge's program in a real guest window, pool lists written here,
// and each call of fit and release made once by the ordinary translation through `dispatch` and
// once through fast-path set D with the native scan allowed; what each leaves is compared.
#include "game/native/native.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/native/testing/cartridge_window.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/execution/execution.h"
#include "runtime/execution/fast_paths.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/native_replacements.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace sym = guest_programs::test_cartridge_program::symbols;

constexpr std::uint32_t table = execution::cutscene_pool_table;
constexpr std::uint32_t nodes_address = 0x8030'0000, stack_top = 0x8038'0000, chain_thread = 0x800B'2000;

struct Node {
    std::int32_t owner = 0, size = 0;
    std::int16_t in_use = 0, next = -1;
};

struct Pool {
    std::int32_t capacity = 0, count = 0;
    std::vector<Node> nodes;
};

/// A list through the nodes in order, its last node the end node.
Pool chain(std::vector<Node> nodes, std::int32_t capacity = 0) {
    for (std::size_t k = 0; k < nodes.size(); ++k)
        nodes[k].next = static_cast<std::int16_t>(k + 1 < nodes.size() ? static_cast<int>(k + 1) : -1);
    const auto n = static_cast<std::int32_t>(nodes.size());
    return {capacity != 0 ? capacity : n, n, std::move(nodes)};
}

struct Rig : testing::CartridgeWindow {
    std::atomic<std::uint8_t> fixes{0};
    NativeRoutines natives{session, console::linked_render_hook_addresses(), &fixes};

    Rig() {
        natives.attach();
        natives.attach(path);
        guest_os::add_native_replacements(path);   // set D among them, as a session's path has it
        session.translated_calls = &path;
        EXPECT_TRUE(guest_os::register_dispatch(session));
        open_gate();
    }
    /// Everything the native scan needs: a skip on the chain's thread with native decoding on, the
    /// timing model in the budget accounting with nothing due.
    void open_gate() {
        put_word(os_current_thread_address, chain_thread);
        natives.cutscene_skip().running = true;
        natives.cutscene.chain_thread = chain_thread;
        natives.cutscene.native_decoding = 1;
        natives.cutscene.native_decode_fallback = 0;
        execution::CpuTimingState& s = timing.s;
        s.budget_mode = 1;
        s.hold = 0;
        s.deadline = ~0ull;
        s.epoch = timing.device_epoch;
        s.pending_interrupts = 0;
    }
    ~Rig() { guest_os::unregister_dispatch(session); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void put_word(std::uint32_t address, std::uint32_t value) { execution::store_u32(ram(), address, value); }
    void put_half(std::uint32_t address, std::int16_t value) {
        execution::store_u16(ram(), address, static_cast<std::uint16_t>(value));
    }
    /// Pool `index`'s descriptor in the table and its nodes at `nodes`.
    void place(std::uint32_t index, const Pool& pool, std::uint32_t nodes = nodes_address) {
        const std::uint32_t d = table + index * 16;
        put_word(d, static_cast<std::uint32_t>(pool.capacity));
        put_word(d + 4, static_cast<std::uint32_t>(pool.count));
        put_word(d + 8, nodes);
        for (std::size_t k = 0; k < pool.nodes.size(); ++k) {
            const std::uint32_t n = nodes + static_cast<std::uint32_t>(k) * 20;
            put_word(n, static_cast<std::uint32_t>(pool.nodes[k].owner));
            put_word(n + 4, static_cast<std::uint32_t>(pool.nodes[k].size));
            put_half(n + 8, pool.nodes[k].in_use);
            put_word(n + 16, 0xC0DE'0000u + static_cast<std::uint32_t>(k));   // bytes the routines leave alone
            put_half(n + 12, pool.nodes[k].next);
        }
    }
    static testing::GuestRegisters start(std::uint32_t a0, std::uint32_t a1) {
        return testing::guest_call_registers(a0, a1, stack_top);
    }
    /// The routine through `dispatch`; the guest instructions it accounted.
    std::uint64_t call(std::uint32_t routine, zadezo_context& ctx) {
        const std::uint64_t before = timing.s.retired;
        EXPECT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(routine), ram(), &ctx), 1);
        return timing.s.retired - before;
    }
};

// The registers at the head of the scan loops: fit of `size` with the descriptor in v0, release of
// `owner` with the pool's index in v0.
testing::GuestRegisters fit_head(std::uint32_t size, std::uint32_t descriptor) {
    testing::GuestRegisters ctx = Rig::start(0, 0);
    ctx.gpr[2] = execution::sign_extend_32(descriptor);
    ctx.gpr[8] = execution::sign_extend_32(nodes_address);
    ctx.gpr[9] = 20;
    ctx.gpr[7] = ~0ull;
    ctx.gpr[6] = 0x7FFF'FFFF;
    ctx.gpr[16] = ~0ull;
    ctx.gpr[17] = size;
    return ctx;
}
testing::GuestRegisters release_head(std::uint32_t owner, std::uint32_t pool) {
    testing::GuestRegisters ctx = Rig::start(owner, 0);
    ctx.gpr[2] = pool;
    ctx.gpr[3] = execution::sign_extend_32(nodes_address);
    ctx.gpr[6] = 20;
    ctx.gpr[7] = ~0ull;
    return ctx;
}

using testing::expect_same_registers;

bool same_ram(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

TEST(CutscenePool, SetDHoldsTheTwoPoolRoutinesOnly) {
    EXPECT_EQ(execution::dispatch_fastpath_d(sym::game_pool_fit), &execution::fastpath_pool_fit);
    EXPECT_EQ(execution::dispatch_fastpath_d(sym::game_pool_release), &execution::fastpath_pool_release);
    EXPECT_EQ(sym::game_pool_fit, execution::cutscene_pool_fit_address);
    EXPECT_EQ(sym::game_pool_release, execution::cutscene_pool_release_address);
    for (const std::uint32_t other : {inflate_routine_address, sym::pool_prepare, 0x8004'A6A0u, 0u})
        EXPECT_EQ(execution::dispatch_fastpath_d(other), nullptr) << std::hex << other;
}

// Each call once translated (set D off: no recorded thread) and once through set D with the native
// scan, from the same RAM and registers: the same registers and all 4 MiB the same; where the native
// scan ran, the loop is left a single pass and fewer guest instructions run. The process's first
// native fit and release each write their line once.
TEST(CutscenePool, TheNativeScanLeavesWhatTheTranslatedScanLoopLeaves) {
    struct Case {
        const char* what;
        bool release;
        Pool pool;
        std::uint32_t argument;   // fit: the size; release: the owner
        std::int32_t result;      // v0 after the routine
        bool native = true;       // the native scan takes it
    };
    const Case cases[] = {
        {"fit: the only free block is exactly the size", false,
         chain({{7, 512, 1}, {0, 1536, 0}, {9, 4096, 1}, {0, 0, 0}}), 1536, 1},
        {"fit: the smallest that fits, the first of equal ones", false,
         chain({{0, 800, 0}, {0, 4096, 0}, {0, 2000, 0}, {5, 1900, 1}, {0, 2000, 0}, {0, 1000, 0}, {0, 0, 0}}), 1500, 2},
        {"fit: nothing fits", false, chain({{0, 100, 0}, {3, 9000, 1}, {0, 200, 0}, {0, 0, 0}}), 1536, -1},
        {"fit: a list out of index order", false,
         {6, 5, {{0, 64, 0, 3}, {0, 0, 0, -1}, {0, 96, 0, 1}, {0, 4096, 1, 4}, {0, 80, 0, 2}}}, 70, 4},
        {"fit: node 0 ends the list", false, chain({{0, 4096, 0}}), 64, -1, false},
        {"release: the owner's block", true, chain({{1, 512, 1}, {2, 512, 1}, {3, 700, 1}, {4, 64, 1}, {0, 0, 0}}), 3, 2},
        {"release: no such owner", true, chain({{1, 512, 1}, {2, 512, 1}, {0, 0, 0}}), 9, -1},
        {"release: a capacity above the list", true, chain({{1, 8, 1}, {2, 8, 1}, {6, 8, 1}, {0, 0, 0}}, 12), 6, 2},
        {"release: the owner in node 0", true, chain({{4, 8, 1}, {2, 8, 1}, {0, 0, 0}}), 4, 0, false},
        {"release: the owner's node ends the walk before its next index of -2", true,
         {3, 3, {{1, 8, 1, 1}, {2, 8, 1, -2}, {0, 0, 0, -1}}}, 2, 1},
    };
    test_support::TempFolder folder;
    const std::string log = (folder.path() / "support.log").string();
    const test_support::ScopedEnvironment support("ZVK_SUPPORT_LOG", log);
    auto rig = std::make_unique<Rig>();
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            constexpr std::uint32_t pool_index = 3;
            rig->place(pool_index, c.pool);
            const std::vector<std::uint8_t> before = rig->snapshot();
            const std::uint32_t routine = c.release ? sym::game_pool_release : sym::game_pool_fit;
            const testing::GuestRegisters start =
                c.release ? Rig::start(c.argument, pool_index) : Rig::start(pool_index, c.argument);

            rig->natives.cutscene.chain_thread = 0;   // set D not taken: the ordinary translation
            testing::GuestRegisters translated = start;
            const std::uint64_t translated_count = rig->call(routine, translated);
            const std::vector<std::uint8_t> translated_ram = rig->snapshot();
            EXPECT_EQ(static_cast<std::int32_t>(translated.gpr[2]), c.result);

            rig->restore(before);
            rig->natives.cutscene.chain_thread = chain_thread;
            testing::GuestRegisters native = start;
            const std::uint64_t native_count = rig->call(routine, native);
            expect_same_registers(translated, native, c.what);
            EXPECT_TRUE(same_ram(translated_ram, rig->snapshot()));
            if (c.native) EXPECT_LT(native_count, translated_count);
            else EXPECT_EQ(native_count, translated_count);
        }
    }
    EXPECT_EQ(test_support::read_file(log), "assets=cutscene-native-pool-fit\nassets=cutscene-native-pool-release\n");
    EXPECT_EQ(rig->natives.cutscene.decodes, 0u);   // the skip's counters are the inflate's
}

// The gate of `cutscene_pool_native`, at the loop head's registers: each closed condition leaves the
// registers as they are; with all open the scan runs. Through `dispatch`, a closed gate lets set D's
// routine run its loop as translated: the ordinary translation's registers and instruction count.
TEST(CutscenePool, EachClosedGateLeavesTheLoopToTheTranslation) {
    auto rig = std::make_unique<Rig>();
    rig->place(0, chain({{7, 512, 1}, {0, 2048, 0}, {0, 1536, 0}, {0, 4096, 0}, {0, 0, 0}}));
    struct Gate {
        const char* what;
        void (*close)(Rig&, zadezo_context&);
        bool release = false;
    };
    const Gate gates[] = {
        {"no skip", [](Rig& r, zadezo_context&) { r.natives.cutscene_skip().running = false; }},
        {"native decoding off", [](Rig& r, zadezo_context&) { r.natives.cutscene.native_decoding = 0; }},
        {"the fallback switch", [](Rig& r, zadezo_context&) { r.natives.cutscene.native_decode_fallback = 1; }},
        {"no chain thread", [](Rig& r, zadezo_context&) { r.natives.cutscene.chain_thread = 0; }},
        {"another thread", [](Rig& r, zadezo_context&) { r.put_word(os_current_thread_address, chain_thread + 0x40); }},
        {"counted accounting", [](Rig& r, zadezo_context&) { r.timing.s.budget_mode = 0; }},
        {"a slow pass forced", [](Rig& r, zadezo_context&) { r.timing.s.hold = 1; }},
        {"the clock at the deadline", [](Rig& r, zadezo_context&) { r.timing.s.deadline = r.timing.s.clock; }},
        {"the device epoch moved", [](Rig& r, zadezo_context&) { r.timing.device_epoch += 1; }},
        {"an enabled interrupt pending", [](Rig& r, zadezo_context& c) {
             c.status = (c.status & ~0xFF07u) | 0x0401u;
             r.timing.s.pending_interrupts = execution::pending_ip::mi;
         }},
        {"release: a pool index above 0x3FFFF", [](Rig&, zadezo_context& c) { c.gpr[2] = 0x4'0000; }, true},
    };
    const testing::GuestRegisters fit = fit_head(1536, table);
    const testing::GuestRegisters release = release_head(9, 0);
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.what);
        testing::GuestRegisters ctx = g.release ? release : fit;
        g.close(*rig, ctx);
        const testing::GuestRegisters kept = ctx;
        cutscene_pool_native(rig->natives, g.release, table, &ctx);
        expect_same_registers(kept, ctx, g.what);
        rig->open_gate();
    }
    for (const std::uint32_t bad_table : {table + 2, 0x8040'0000u}) {
        testing::GuestRegisters ctx = release;
        cutscene_pool_native(rig->natives, true, bad_table, &ctx);
        expect_same_registers(release, ctx, "a release table outside RAM or unaligned");
    }
    testing::GuestRegisters open = fit;
    cutscene_pool_native(rig->natives, false, table, &open);
    EXPECT_EQ(open.gpr[16], 2u);   // the exact size
    EXPECT_EQ(open.gpr[4], 4u);    // the end node
    testing::GuestRegisters released = release;
    cutscene_pool_native(rig->natives, true, table, &released);
    EXPECT_EQ(released.gpr[5], 4u);

    // Through dispatch with native decoding off: set D's routine, its loop as translated.
    const std::vector<std::uint8_t> before = rig->snapshot();
    rig->natives.cutscene.chain_thread = 0;
    testing::GuestRegisters translated = Rig::start(0, 1536);
    const std::uint64_t translated_count = rig->call(sym::game_pool_fit, translated);
    rig->restore(before);
    rig->natives.cutscene.chain_thread = chain_thread;
    rig->natives.cutscene.native_decoding = 0;
    testing::GuestRegisters dual = Rig::start(0, 1536);
    EXPECT_EQ(rig->call(sym::game_pool_fit, dual), translated_count);
    expect_same_registers(translated, dual, "set D, the gate closed");
    EXPECT_EQ(static_cast<std::int32_t>(dual.gpr[2]), 2);
}

// The walk's checks, on the step itself at the loop head's registers: each failure leaves the
// registers as they were.
TEST(CutscenePool, TheStepRefusesWhatTheLoopWouldNotWalkAsItsListSays) {
    auto rig = std::make_unique<Rig>();
    constexpr std::uint32_t descriptor = table + 16;
    struct Refusal {
        const char* what;
        bool release;
        Pool pool;
        void (*edit)(zadezo_context&);
        std::uint32_t nodes = nodes_address;
    };
    const auto keep = [](zadezo_context&) {};
    const Refusal refusals[] = {
        {"release: the owner in node 0 (no step)", true, chain({{5, 8, 1}, {6, 8, 1}, {0, 0, 0}}), keep},
        {"a next index of -2", false, {4, 3, {{0, 8, 0, 1}, {0, 8, 0, -2}, {0, 0, 0, -1}}}, keep},
        {"a next index at the capacity", true, {3, 3, {{1, 8, 1, 1}, {2, 8, 1, 3}, {0, 0, 0, -1}}}, keep},
        {"a walk of count steps", false, {4, 2, {{0, 8, 0, 1}, {0, 8, 0, 2}, {0, 0, 0, -1}}}, keep},
        {"a cycle", true, {3, 3, {{1, 8, 1, 1}, {2, 8, 1, 0}, {0, 0, 0, -1}}}, keep},
        {"a negative free size", false, chain({{0, -4, 0}, {0, 8, 0}, {0, 0, 0}}), keep},
        {"fit: node 0 ends the list (no step)", false, chain({{0, 4096, 0}}), keep},
        {"a capacity of 0", false, {0, 1, {{0, 8, 0, 1}, {0, 0, 0, -1}}}, keep},
        {"a capacity above 32,768", true, {32'769, 2, {{1, 8, 1, 1}, {0, 0, 0, -1}}}, keep},
        {"a count above the capacity", false, {2, 3, {{0, 8, 0, 1}, {0, 0, 0, -1}}}, keep},
        {"a count of 0", true, {2, 0, {{1, 8, 1, 1}, {0, 0, 0, -1}}}, keep},
        {"fit: another node array in t0", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[8] += 20; }},
        {"release: another node array in v1", true, chain({{1, 8, 1}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[3] += 4; }},
        {"fit: a node size of 16", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[9] = 16; }},
        {"a3 not -1", true, chain({{1, 8, 1}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[7] = 0; }},
        {"fit: the scan not at 0", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[4] = 1; }},
        {"release: the scan not at 0", true, chain({{1, 8, 1}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[5] = 1; }},
        {"fit: a best size already found", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[6] = 100; }},
        {"fit: a best node already found", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[16] = 0; }},
        {"fit: a size of 0", false, chain({{0, 8, 0}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[17] = 0; }},
        {"an unaligned node array", true, chain({{1, 8, 1}, {0, 0, 0}}), [](zadezo_context& c) { c.gpr[3] += 2; },
         nodes_address + 2},
        {"a node array past the end of RAM", false, {2'000, 2, {{0, 8, 0, 1}, {0, 0, 0, -1}}},
         [](zadezo_context& c) { c.gpr[8] = execution::sign_extend_32(0x803F'F000u); }, 0x803F'F000u},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        rig->place(1, r.pool, r.nodes & ~3u);
        execution::store_u32(rig->ram(), descriptor + 8, r.nodes);
        testing::GuestRegisters ctx = r.release ? release_head(5, 1) : fit_head(8, descriptor);
        r.edit(ctx);
        const testing::GuestRegisters kept = ctx;
        EXPECT_FALSE(run_cutscene_pool_step(rig->ram(), execution::rdram_size, &ctx, r.release, descriptor));
        expect_same_registers(kept, ctx, r.what);
    }
    // The descriptor itself: unaligned, outside RAM, its 12 bytes past RAM's end.
    rig->place(1, chain({{0, 8, 0}, {0, 0, 0}}));
    for (const std::uint32_t d : {descriptor + 2, 0x7FFF'FFF0u, 0x803F'FFF8u, 0xA000'0000u + (descriptor & 0xFF'FFFFu)}) {
        testing::GuestRegisters ctx = fit_head(8, d);
        ctx.gpr[2] = execution::sign_extend_32(d);
        EXPECT_FALSE(run_cutscene_pool_step(rig->ram(), execution::rdram_size, &ctx, false, d)) << std::hex << d;
    }
    testing::GuestRegisters ok = fit_head(8, descriptor);
    EXPECT_TRUE(run_cutscene_pool_step(rig->ram(), execution::rdram_size, &ok, false, descriptor));
    EXPECT_EQ(ok.gpr[16], 0u);   // the only free block, exactly the size
    EXPECT_EQ(ok.gpr[4], 1u);    // the end node
}

}  // namespace
}  // namespace zvk::game
