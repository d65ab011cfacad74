// The fast-path sets' dual-path translations, their inline members, the generated variant and the
// native bodies, run in a real guest address space with the MMIO monitor and the timing model.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "guest_programs/guest_fast_paths.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/real_timing_model.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fast_paths;
namespace sym = program::symbols;
using execution::sign_extend_32;

constexpr std::uint32_t buffer = 0x8010'0000;

/// A register page whose reads answer a value made of the offset and a running count, so that
/// both ways must make the same reads in the same order; writes are kept in order.
struct CountingDevice final : console::MmioDevice {
    explicit CountingDevice(std::uint32_t value_tag) : tag(value_tag) {}
    console::MmioReadAnswer read_register(std::uint32_t offset) noexcept override {
        ++reads;
        return {console::MmioReadAnswer::Kind::value, tag | (offset << 8) | reads, nullptr};
    }
    console::MmioWriteAnswer write_register(std::uint32_t offset, std::uint32_t& word) noexcept override {
        writes.push_back({offset, word});
        return {};
    }
    std::uint32_t tag;
    std::uint32_t reads = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
};

/// What a run leaves behind, compared between the two ways.
struct Outcome {
    std::array<std::uint64_t, 32> gpr{};
    std::array<std::uint64_t, 32> fpr{};
    std::uint64_t hi = 0, lo = 0;
    std::vector<std::uint8_t> ram;
    std::uint64_t clock = 0, retired = 0;
    std::vector<std::uint32_t> device_reads;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> device_writes;
    console::MmioCounters counters;
};

/// One session's guest memory: the address space, the monitor with counting devices on the SP,
/// DP, MI and AI pages, the program loaded and the timing model over it.
class World {
public:
    explicit World(bool budget_mode = false) {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        EXPECT_TRUE(console::build_guest_address_space(space, {image.sections, image.section_count}));
        const std::uint32_t pages[] = {execution::mmio_page::sp, execution::mmio_page::dp, execution::mmio_page::mi,
                                       execution::mmio_page::ai};
        for (std::size_t i = 0; i < devices.size(); ++i) {
            devices[i] = std::make_unique<CountingDevice>((0x80u + static_cast<std::uint32_t>(i)) << 24);
            space.monitor().attach_device(pages[i], devices[i].get());
        }
        space.monitor().set_devices_enabled(true);
        EXPECT_TRUE(console::install_mmio_monitor(space, console::MmioMonitorOptions{}));
        guest = std::make_unique<GuestHarness>(program::program_sections(), space.base());
        timing = std::make_unique<RealTimingModel>(*guest, budget_mode);
        for (std::uint32_t i = 0; i < 64; ++i) execution::store_u32(rdram(), buffer + 4 * i, 0x0102'0304u * (i + 1));
    }
    ~World() {
        timing.reset();
        guest.reset();
        space.teardown();
    }

    std::uint8_t* rdram() { return space.base(); }
    zadezo_context& ctx() { return guest->ctx(); }
    const console::MmioCounters& counters() { return space.monitor().counters(); }
    CountingDevice& ai() { return *devices[3]; }

    Outcome outcome() {
        Outcome o;
        const zadezo_context& c = ctx();
        std::memcpy(o.gpr.data(), c.gpr, sizeof c.gpr);
        std::memcpy(o.fpr.data(), c.fpr, sizeof c.fpr);
        o.hi = c.hi;
        o.lo = c.lo;
        o.ram.assign(rdram(), rdram() + execution::rdram_size);
        o.clock = (*timing)->clock;
        o.retired = (*timing)->retired;
        for (const auto& d : devices) {
            o.device_reads.push_back(d->reads);
            o.device_writes.push_back(d->writes);
        }
        o.counters = counters();
        return o;
    }

    console::GuestAddressSpace space;
    std::array<std::unique_ptr<CountingDevice>, 4> devices;
    std::unique_ptr<GuestHarness> guest;
    std::unique_ptr<RealTimingModel> timing;
};

using Switch = bool (*)(std::uint32_t, std::uint8_t*, zadezo_context*);

void set_arguments(zadezo_context& ctx) {
    ctx.gpr[4] = sign_extend_32(buffer);
    ctx.gpr[5] = 0x40;
    ctx.gpr[9] = 7;   // a counter some members add to
}

Outcome run_ordinary(std::uint32_t address, bool budget_mode) {
    World world(budget_mode);
    set_arguments(world.ctx());
    world.guest->call(address);
    return world.outcome();
}

Outcome run_dual(Switch fast_path, std::uint32_t address, bool budget_mode) {
    World world(budget_mode);
    set_arguments(world.ctx());
    EXPECT_TRUE(fast_path(address, world.rdram(), &world.ctx()));
    return world.outcome();
}

TEST(DualPath, EveryMemberGivesTheOrdinaryResultWithOnlyTheDevicePathChanged) {
    struct Case {
        const char* what;
        Switch fast_path;
        std::uint32_t address;
        bool direct;   // set A: its device accesses go through `mmio_access`
    };
    const Case cases[] = {
        {"A device_mix", &execution::dispatch_fastpath_a, sym::device_mix, true},
        {"B device_mix", &execution::dispatch_fastpath_b, sym::device_mix, false},
        {"C device_mix", &execution::dispatch_fastpath_c, sym::device_mix, false},
        {"A ai_submit", &execution::dispatch_fastpath_a, sym::ai_submit, true},
        {"A load_word", &execution::dispatch_fastpath_a, sym::load_word, false},
        {"A doubleword_moves", &execution::dispatch_fastpath_a, sym::doubleword_moves, false},
        {"A inline 0x80097070", &execution::dispatch_fastpath_a, sym::ai_read_length, true},
        {"A inline 0x80098040", &execution::dispatch_fastpath_a, sym::dp_write_status, true},
        {"C inline 0x80098030", &execution::dispatch_fastpath_c, sym::sp_write_status, false},
        {"C inline 0x8009BA20", &execution::dispatch_fastpath_c, sym::sp_read_status, false},
    };
    for (const Case& c : cases) {
        for (const bool budget_mode : {false, true}) {
            SCOPED_TRACE(budget_mode ? "budget mode" : "cycle model");
            const Outcome ordinary = run_ordinary(c.address, budget_mode);
            const Outcome dual = run_dual(c.fast_path, c.address, budget_mode);
            EXPECT_EQ(ordinary.gpr, dual.gpr) << c.what;
            EXPECT_EQ(ordinary.fpr, dual.fpr) << c.what;
            EXPECT_EQ(ordinary.hi, dual.hi) << c.what;
            EXPECT_EQ(ordinary.lo, dual.lo) << c.what;
            EXPECT_TRUE(ordinary.ram == dual.ram) << c.what;
            EXPECT_EQ(ordinary.clock, dual.clock) << c.what;
            EXPECT_EQ(ordinary.retired, dual.retired) << c.what;
            EXPECT_GT(ordinary.retired, 0u) << c.what;
            EXPECT_EQ(ordinary.device_reads, dual.device_reads) << c.what;
            EXPECT_EQ(ordinary.device_writes, dual.device_writes) << c.what;
            EXPECT_EQ(ordinary.counters.direct_accesses, 0u) << c.what;
            EXPECT_EQ(ordinary.counters.all_accesses, dual.counters.all_accesses) << c.what;
            if (c.direct) {
                EXPECT_GT(dual.counters.direct_accesses, 0u) << c.what;
                EXPECT_LT(dual.counters.decoded_accesses, ordinary.counters.decoded_accesses) << c.what;
            }
        }
    }
}

TEST(DualPath, AMemberOfOneSetIsNotAMemberOfAnother) {
    World world;
    set_arguments(world.ctx());
    const Outcome before = world.outcome();
    EXPECT_FALSE(execution::dispatch_fastpath_b(sym::ai_submit, world.rdram(), &world.ctx()));
    EXPECT_FALSE(execution::dispatch_fastpath_c(sym::ai_submit, world.rdram(), &world.ctx()));
    const Outcome untouched = world.outcome();
    EXPECT_EQ(before.gpr, untouched.gpr);
    EXPECT_TRUE(before.ram == untouched.ram);
    EXPECT_EQ(before.retired, untouched.retired);
    EXPECT_EQ(before.device_writes, untouched.device_writes);

    EXPECT_TRUE(execution::dispatch_fastpath_a(sym::ai_submit, world.rdram(), &world.ctx()));
    EXPECT_EQ(world.ai().writes.size(), 2u);
    EXPECT_EQ(world.ai().reads, 1u);
    EXPECT_EQ(world.outcome().retired, 5u);
    EXPECT_FALSE(execution::try_fastpath_a(0x8009'9999u, world.rdram(), &world.ctx()));
    EXPECT_TRUE(execution::try_fastpath_a(sym::ai_submit, world.rdram(), &world.ctx()));
}

TEST(DualPath, SetAWordLoadsDivertOnlyInsideTheDeviceWindow) {
    World world;
    execution::store_u32(world.rdram(), 0x8000'0100u, 0x1234'5678u);
    const console::MmioCounters before = world.counters();
    world.ctx().gpr[4] = sign_extend_32(0xA430'0004u);
    ASSERT_TRUE(execution::dispatch_fastpath_a(sym::load_word, world.rdram(), &world.ctx()));
    EXPECT_EQ(world.counters().direct_accesses, before.direct_accesses + 1);
    EXPECT_EQ(world.counters().decoded_accesses, before.decoded_accesses);
    EXPECT_EQ(world.ctx().gpr[2], sign_extend_32(0x8200'0401u)) << "the MI device's first read of offset 4";

    world.ctx().gpr[4] = sign_extend_32(0xA000'0100u);   // the uncached RAM mirror
    ASSERT_TRUE(execution::dispatch_fastpath_a(sym::load_word, world.rdram(), &world.ctx()));
    EXPECT_EQ(world.ctx().gpr[2], 0x1234'5678u);
    EXPECT_EQ(world.counters().direct_accesses, before.direct_accesses + 1);
    EXPECT_EQ(world.counters().all_accesses, before.all_accesses + 1);
}

TEST(DualPath, DoublewordAccessesNeverCallTheDirectPath) {
    World world;
    execution::store_u64(world.rdram(), 0xA000'0200u, 0x0102'0304'0506'0708ull);
    world.ctx().gpr[4] = sign_extend_32(0xA000'0200u);
    ASSERT_TRUE(execution::dispatch_fastpath_a(sym::doubleword_moves, world.rdram(), &world.ctx()));
    EXPECT_EQ(execution::load_u64(world.rdram(), 0x8000'0208u), 0x0102'0304'0506'0708ull);
    EXPECT_EQ(execution::load_u64(world.rdram(), 0x8000'0210u), 0x0102'0304'0506'0708ull);
    EXPECT_EQ(world.counters().all_accesses, 0u);
}

TEST(GuestMemoryRef, HalfwordLoadsOfDevicesAndOfRam) {
    World world;
    const auto device = execution::GuestMemoryRef::halfword(world.rdram(), sign_extend_32(0xA450'0006u));
    ASSERT_TRUE(device.in_device_window());
    // The AI device's first read of the word at offset 4; the halfword at 6 is its low half.
    EXPECT_EQ(device.load_u16(), 0x0401u);
    EXPECT_EQ(world.counters().direct_accesses, 1u);
    execution::store_u16(world.rdram(), 0x8000'0122u, 0xBEEF);
    const auto ram = execution::GuestMemoryRef::halfword(world.rdram(), sign_extend_32(0x8000'0122u));
    EXPECT_FALSE(ram.in_device_window());
    EXPECT_EQ(ram.load_u16(), 0xBEEF);
    EXPECT_EQ(world.counters().direct_accesses, 1u);
    ram.store_u16(0x1234).store_u16(0x4321);
    EXPECT_EQ(execution::load_u16(world.rdram(), 0x8000'0122u), 0x4321);
}

TEST(InlineMember, AiLengthReadIsThreeStepsAndOneDeviceRead) {
    World world;
    const std::uint64_t retired = (*world.timing)->retired;
    ASSERT_TRUE(execution::dispatch_fastpath_a(0x8009'7070u, world.rdram(), &world.ctx()));
    EXPECT_EQ((*world.timing)->retired, retired + 3);
    EXPECT_EQ(world.ai().reads, 1u);
    EXPECT_EQ(world.counters().direct_accesses, 1u);
    EXPECT_EQ(world.counters().decoded_accesses, 0u);
    EXPECT_EQ(world.ctx().gpr[2], sign_extend_32(0x8300'0401u)) << "sign-extended";
    EXPECT_EQ(world.ctx().gpr[14], sign_extend_32(0xA450'0000u));
}

/// Runs the variant (or the ordinary translation) of late_yield_task with the task word W.
Outcome run_late_yield(bool variant, std::uint32_t task_word, std::vector<std::uint32_t>* marks = nullptr) {
    World world;
    constexpr std::uint32_t task = 0x8020'0000;
    execution::store_u32(world.rdram(), task + 4, task_word);
    world.ctx().gpr[5] = sign_extend_32(task);
    world.ctx().gpr[9] = 0;
    if (marks != nullptr) {
        execution::set_late_graphics_yield_observer(
            [](void* data, std::uint32_t t) noexcept { static_cast<std::vector<std::uint32_t>*>(data)->push_back(t); }, marks);
    }
    const GuestFunction f = variant ? execution::generated_variant(sym::late_yield_task) : lookup_guest_function(sym::late_yield_task);
    EXPECT_NE(f, nullptr);
    f(world.rdram(), &world.ctx());
    execution::set_late_graphics_yield_observer(nullptr, nullptr);
    return world.outcome();
}

TEST(GeneratedVariant, ALateYieldSkipsTheCompletionAndAccountsNothingOfIt) {
    EXPECT_EQ(execution::generated_variant(sym::ai_submit), nullptr);
    std::vector<std::uint32_t> marks;
    const Outcome skipped = run_late_yield(true, 0x1234'5672u, &marks);
    EXPECT_EQ(skipped.retired, 18u + 2u) << "0x80050840..0x800508B8 neither performed nor accounted";
    EXPECT_EQ(skipped.gpr[9], 17u);
    EXPECT_EQ(skipped.gpr[2], 0x1234'5672u);
    EXPECT_EQ(execution::load_u32(skipped.ram.data(), 0x8020'0008u), 0u);
    EXPECT_EQ(marks, std::vector<std::uint32_t>{0x8020'0000u});

    for (const std::uint32_t word : {0x1234'5670u, 0x1234'5671u, 0x1234'5673u}) {
        const Outcome variant = run_late_yield(true, word);
        const Outcome ordinary = run_late_yield(false, word);
        EXPECT_EQ(variant.retired, 18u + 31u + 2u);
        EXPECT_EQ(variant.gpr, ordinary.gpr);
        EXPECT_TRUE(variant.ram == ordinary.ram);
        EXPECT_EQ(variant.clock, ordinary.clock);
        EXPECT_EQ(variant.retired, ordinary.retired);
    }
}

// ---- Native bodies -----------------------------------------------------------------------------

constexpr std::uint32_t argument_block = 0x8030'0000;

void fill_mask(std::uint8_t* rdram, std::uint32_t mask) {
    std::uint32_t seed = 0x1234'5678u;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        seed = seed * 1'103'515'245u + 12'345u;
        execution::store_u8(rdram, mask + i, static_cast<std::uint8_t>(seed >> 16));
    }
}

TEST(NativeSmoothing, TheNativeFilterLeavesWhatTheGuestRoutineLeaves) {
    GuestHarness translated{program::program_sections()};
    constexpr std::uint32_t mask = 0x8031'0000;
    fill_mask(translated.rdram(), mask);
    execution::store_u32(translated.rdram(), argument_block + 0x20, mask);
    translated.ctx().gpr[4] = sign_extend_32(argument_block);
    std::vector<std::uint8_t> native_ram(translated.rdram(), translated.rdram() + execution::rdram_size);
    zadezo_context native_ctx = translated.ctx();

    program::fn_shadow_filter(translated.rdram(), &translated.ctx());
    ASSERT_TRUE(execution::try_native_smoothing(native_ram.data(), &native_ctx));
    for (std::size_t r = 0; r < 32; ++r) EXPECT_EQ(translated.ctx().gpr[r], native_ctx.gpr[r]) << "r" << r;
    EXPECT_EQ(std::memcmp(translated.rdram(), native_ram.data(), execution::rdram_size), 0);
}

TEST(NativeSmoothing, PreCheckRefusesWhatWouldLeaveRamOrOverlap) {
    struct Case {
        std::uint64_t a0;
        std::uint32_t mask;   // 0: leave the word at a0 + 0x20 as it is
        bool accepted;
    };
    const Case cases[] = {
        {sign_extend_32(0x803F'FFE0u), 0, false},                 // the word at a0 + 0x20 leaves RAM
        {sign_extend_32(argument_block), 0x803F'F004u, false},    // the mask's end leaves RAM
        {sign_extend_32(argument_block), 0x803F'F000u, true},
        {0x0000'0000'8030'0000ull, 0x8031'0000u, false},          // not the sign extension of its low word
        {sign_extend_32(argument_block + 2), 0x8031'0000u, false},
        {sign_extend_32(argument_block), 0x8031'0002u, false},
        {sign_extend_32(argument_block), argument_block + 0x24 - 4096, false},   // covers the word
        {sign_extend_32(argument_block), argument_block + 0x24, true},
        {sign_extend_32(argument_block), 0x7FFF'F000u, false},
    };
    for (const Case& c : cases) {
        GuestHarness g{program::program_sections()};
        if (c.mask != 0) execution::store_u32(g.rdram(), static_cast<std::uint32_t>(c.a0) + 0x20, c.mask);
        g.ctx().gpr[4] = c.a0;
        const std::vector<std::uint8_t> before(g.rdram(), g.rdram() + execution::rdram_size);
        EXPECT_EQ(execution::try_native_smoothing(g.rdram(), &g.ctx()), c.accepted) << std::hex << c.a0 << " " << c.mask;
        if (!c.accepted) {
            EXPECT_EQ(g.ctx().gpr[4], c.a0);
            EXPECT_EQ(std::memcmp(before.data(), g.rdram(), before.size()), 0);
        }
    }
    GuestHarness g{program::program_sections()};
    EXPECT_FALSE(execution::try_native_smoothing(nullptr, &g.ctx()));
    EXPECT_FALSE(execution::try_native_smoothing(g.rdram(), nullptr));
    g.ctx().gpr[0] = 1;
    EXPECT_FALSE(execution::try_native_smoothing(g.rdram(), &g.ctx()));
}

TEST(NativeCacheWalk, LeavesTheWalksRegistersOnly) {
    GuestHarness g{program::program_sections()};
    EXPECT_FALSE(execution::try_native_cache_walk(nullptr, &g.ctx()));
    EXPECT_FALSE(execution::try_native_cache_walk(g.rdram(), nullptr));
    g.ctx().gpr[0] = 5;
    EXPECT_FALSE(execution::try_native_cache_walk(g.rdram(), &g.ctx()));
    g.ctx().gpr[0] = 0;
    g.ctx().gpr[1] = 99;
    ASSERT_TRUE(execution::try_native_cache_walk(g.rdram(), &g.ctx()));
    EXPECT_EQ(g.ctx().gpr[8], sign_extend_32(0x8000'2000u));
    EXPECT_EQ(g.ctx().gpr[9], sign_extend_32(0x8000'1FF0u));
    EXPECT_EQ(g.ctx().gpr[10], 0x2000u);
    EXPECT_EQ(g.ctx().gpr[1], 0u);
}

}  // namespace
}  // namespace zvk::translator_test
