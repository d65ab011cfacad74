// The game hook context: its registration, rate switch and rebuild, the per-frame entry's
// depth-pass ranges, and the game's command table over a renderer State without a device.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graphics/frame_blend_fixture.h"
#include "graphics/game_hooks.h"
#include "graphics/host_operations.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/rsp.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "render/core/display_list_handlers.h"
#include "render/core/rdp.h"

namespace zvk::graphics {
namespace {

constexpr std::size_t ram_bytes = 0x800000;

/// A renderer application whose State and interpreter run lists over an 8 MiB image of
/// host-order words, without a device.
struct DevicelessApplication {
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(ram_bytes / 4, 0);
    std::uint8_t* ram = reinterpret_cast<std::uint8_t*>(words.data());
    std::uint32_t mi = 0;
    const Kiln::EmulatorConfig emulator{};
    const Kiln::EnhancementConfiguration enhancements{};
    const Kiln::UserConfiguration user{};
    Kiln::Application app;

    DevicelessApplication() : app(links(), {}) {
        app.interpreter = std::make_unique<Kiln::Interpreter>();
        app.state = std::make_unique<Kiln::State>(ram, ram_bytes, &mi, [] {});
        app.workloadQueue = std::make_unique<Kiln::WorkloadQueue>();
        Kiln::State& s = *app.state;
        s.workloadQueue = app.workloadQueue.get();
        s.emulatorConfig = &emulator;
        s.enhancementConfig = &enhancements;
        s.userConfiguration = &user;
        app.interpreter->setState(&s);
        s.interpreter = app.interpreter.get();
        s.rdp->attachGBI(app.interpreter->gbiManager().getRDPGBI());
    }
    Kiln::ConsoleLinks links() {
        Kiln::ConsoleLinks l;
        l.rdram = ram;
        l.miIntr = &mi;
        return l;
    }
    /// The big-endian guest word at a RAM offset (host-order storage).
    void put(std::uint32_t offset, std::uint32_t value) { std::memcpy(ram + offset, &value, 4); }
    void put16(std::uint32_t offset, std::uint16_t value) {
        ram[offset ^ 3u] = static_cast<std::uint8_t>(value >> 8);
        ram[(offset + 1) ^ 3u] = static_cast<std::uint8_t>(value);
    }
    void put8(std::uint32_t offset, std::uint8_t value) { ram[offset ^ 3u] = value; }
    void command(std::uint32_t offset, std::uint32_t w0, std::uint32_t w1) {
        put(offset, w0);
        put(offset + 4, w1);
    }
    RamView view() { return {ram, ram_bytes}; }
};

GameHookSettings hooks_on(std::uint32_t rate = 60) {
    GameHookSettings s;
    s.hooks_enabled = true;
    s.bindings.presentation_vi_rate = rate;
    return s;
}

/// The cell's context is destroyed with the test, registered or not.
struct CellGuard {
    std::unique_ptr<HookContextCell> cell;
    ~CellGuard() {
        if (cell != nullptr) destroy_game_hook_context(*cell);
    }
};

TEST(GameHookContext, ThePresentationRateSetsAllFourHistoriesAndASecondCallKeepsThem) {
    Context context(nullptr, false, hooks_on(50));
    for (const ShapeHistory& h : context.shape_histories) EXPECT_EQ(h.vi_rate, 50u);
    context.shape_histories[0].objects[7] = 3;
    set_presentation_vi_rate(context.shape_histories[0], 50);
    EXPECT_EQ(context.shape_histories[0].objects.size(), 1u) << "the same rate keeps the history";
    set_presentation_vi_rate(context.shape_histories[0], 60);
    EXPECT_TRUE(context.shape_histories[0].objects.empty()) << "a new rate starts afresh";
    EXPECT_EQ(context.shape_histories[0].vi_rate, 60u);

    Context off(nullptr, false, [] {
        GameHookSettings s = hooks_on(50);
        s.hooks_enabled = false;
        return s;
    }());
    EXPECT_EQ(off.shape_histories[3].vi_rate, 60u) << "without the hooks the histories stay at 60";

    for (const std::uint32_t bad : {0u, 45u, 59u, 61u}) {
        try {
            create_game_hook_context(nullptr, false, hooks_on(bad));
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported presentation VI clock");
        }
    }
}

TEST(GameHookContext, RegistrationFollowsTheApplicationsState) {
    DevicelessApplication a;
    CellGuard guard{create_game_hook_context(&a.app, true, hooks_on())};
    Context* first = guard.cell->context.get();
    EXPECT_EQ(hook_context_for_state(a.app.state.get()), first);
    EXPECT_TRUE(first->interpolation);

    // A second context for the same State leaves the entry as it was.
    CellGuard second{create_game_hook_context(&a.app, false, hooks_on())};
    EXPECT_EQ(hook_context_for_state(a.app.state.get()), first);
    second.cell->context.reset();  // never registered: freed without touching the map

    rebuild_game_hook_context(*guard.cell, false);
    EXPECT_NE(guard.cell->context.get(), nullptr);
    EXPECT_EQ(hook_context_for_state(a.app.state.get()), guard.cell->context.get());
    EXPECT_FALSE(guard.cell->context->interpolation);

    destroy_game_hook_context(*guard.cell);
    EXPECT_EQ(guard.cell->context, nullptr);
    EXPECT_EQ(hook_context_for_state(a.app.state.get()), nullptr);
    EXPECT_FALSE(hook_context_ready(guard.cell.get()));
}

TEST(GameHookContext, AContextWithoutAStateIsFreedWithoutTouchingTheMap) {
    DevicelessApplication registered;
    CellGuard kept{create_game_hook_context(&registered.app, false, hooks_on())};
    Kiln::Application stateless(Kiln::ConsoleLinks{}, {});
    CellGuard lone{create_game_hook_context(&stateless, false, hooks_on())};
    EXPECT_EQ(hook_context_for_state(nullptr), nullptr);
    destroy_game_hook_context(*lone.cell);
    EXPECT_EQ(hook_context_for_state(registered.app.state.get()), kept.cell->context.get());
    // A rebuild needs the entry: without one the context stays as it was.
    CellGuard orphan{create_game_hook_context(&stateless, false, hooks_on())};
    Context* before = orphan.cell->context.get();
    EXPECT_THROW(rebuild_game_hook_context(*orphan.cell, true), std::out_of_range);
    EXPECT_EQ(orphan.cell->context.get(), before);
}

TEST(GameHookContext, ALookupDuringRebuildsFindsTheOldOrTheNewContext) {
    DevicelessApplication a;
    CellGuard guard{create_game_hook_context(&a.app, false, hooks_on())};
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // The context found stays readable at least until the next swap completes; a reader
            // only checks that one is always there.
            if (hook_context_for_state(a.app.state.get()) == nullptr) misses.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) rebuild_game_hook_context(*guard.cell, (i & 1) != 0);
    stop.store(true);
    reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(hook_context_for_state(a.app.state.get()), guard.cell->context.get());
}

// ---- Depth-pass ranges --------------------------------------------------------------------------

/// A bound track: root at 0x1000, one marked material, one part with runs 0-4 (depth pass), 4-10
/// (not), 10-16 (depth pass); vertices at 0x8000.
struct TrackFixture {
    DevicelessApplication a;
    GameHookSettings settings = hooks_on();
    static constexpr std::uint32_t slot = 0x800A0D60, root = 0x1000, materials = 0x1100, material = 0x1200,
                                   parts = 0x1400, runs = 0x1600, vertices = 0x8000;
    TrackFixture() {
        settings.bindings.globals_current_track = slot;
        a.put(slot & 0xFFFFFF, 0x80000000u | root);
        a.put(root, 0x80000000u | materials);
        a.put(root + 4, 0x80000000u | parts);
        a.put16(root + 24, 1);
        a.put16(root + 26, 1);
        a.put(materials, 0x80000000u | material);
        a.put8(material, 2);
        a.put8(material + 1, 1);
        a.put16(material + 6, 0x4);
        a.put(material + 32, 0x11223300);
        a.put(material + 36, 0x445566FF);  // a texel whose low byte is 255 marks the material
        a.put(parts + 4, 0x80000000u | vertices);
        a.put(parts + 12, 0x80000000u | runs);
        a.put16(parts + 38, 16);
        a.put16(parts + 40, 3);
        const std::uint16_t first[] = {0, 4, 10, 16};
        const std::uint8_t flags[] = {0x8, 0x0, 0x8, 0x0};
        for (std::uint32_t j = 0; j < 4; ++j) {
            a.put8(runs + 16 * j, 0);
            a.put16(runs + 16 * j + 8, first[j]);
            a.put8(runs + 16 * j + 12, flags[j]);
        }
    }
    std::vector<DepthPassRange> collect() { return collect_depth_pass_ranges(settings, a.view()); }
};

TEST(DepthPassRanges, AreCollectedFromTheBoundTrackAndRefusedOnBadRecords) {
    TrackFixture t;
    const std::vector<DepthPassRange> expected{{0x8000, 0x8040}, {0x8000 + 160, 0x8000 + 256}};
    EXPECT_EQ(t.collect(), expected);

    struct Case {
        const char* name;
        void (*spoil)(TrackFixture&);
    };
    const Case cases[] = {
        {"slot address with top byte 0x20", [](TrackFixture& f) { f.settings.bindings.globals_current_track = 0x200A0D60; }},
        {"unaligned slot", [](TrackFixture& f) { f.settings.bindings.globals_current_track = 0x800A0D62; }},
        {"no slot binding", [](TrackFixture& f) { f.settings.bindings.globals_current_track = 0; }},
        {"material count 257", [](TrackFixture& f) { f.a.put16(TrackFixture::root + 24, 257); }},
        {"material count 0", [](TrackFixture& f) { f.a.put16(TrackFixture::root + 24, 0); }},
        {"part count 513", [](TrackFixture& f) { f.a.put16(TrackFixture::root + 26, 513); }},
        {"root outside the view", [](TrackFixture& f) { f.a.put(TrackFixture::slot & 0xFFFFFF, 0x80FFFFF0u); }},
        {"no texel of 255", [](TrackFixture& f) { f.a.put(TrackFixture::material + 36, 0x445566FE); }},
        {"material nibble set", [](TrackFixture& f) { f.a.put8(TrackFixture::material + 2, 0x01); }},
        {"run past the vertex count", [](TrackFixture& f) { f.a.put16(TrackFixture::parts + 38, 3); }},
    };
    for (const Case& c : cases) {
        TrackFixture f;
        c.spoil(f);
        EXPECT_TRUE(f.collect().empty()) << c.name;
    }
}

TEST(PerFrameEntry, TakesTheFrameAndCollectsRangesOnlyWithTheBugFixesOn) {
    TrackFixture t;
    CellGuard guard{create_game_hook_context(&t.a.app, false, t.settings)};
    Context& c = *guard.cell->context;
    c.list_failed = 1;
    c.command_count = 9;
    c.counters.fault.code = 5;
    c.vertex_cursor = 12;
    c.slot_words[3] = 7;
    process_submitted_frame(*guard.cell, t.a.view(), 42, {});
    EXPECT_EQ(c.frame_number, 42u);
    EXPECT_EQ(c.depth_pass_ranges.size(), 2u);
    EXPECT_EQ(c.list_failed, 0);
    EXPECT_EQ(c.command_count, 0u);
    EXPECT_EQ(c.counters.fault.code, 0);
    EXPECT_EQ(c.vertex_cursor, 0u) << "the list entry ran once";
    EXPECT_EQ(c.slot_words[3], 0u);

    process_submitted_frame(*guard.cell, t.a.view(), 43, {.native_bug_fixes = false, .enhanced_shadows = true});
    EXPECT_TRUE(c.enhanced_shadows);
    EXPECT_TRUE(c.depth_pass_ranges.empty()) << "native bug fixes off";
}

// ---- Frame-blend recognition ------------------------------------------------------------------

/// The game's frame-blend list at 0x10000 in its plain or scissor form: colour image C, blend
/// source E, blend alpha 0x80.
struct BlendList {
    DevicelessApplication a;
    GameHookSettings settings = hooks_on();
    static constexpr std::uint32_t d = 0x10000, color = 0x100000, source = 0x200000;
    explicit BlendList(bool scissor = false) {
        settings.bindings.renderer_sp_setup_display_list = 0x80012000;
        settings.bindings.renderer_setup_display_list = 0x80012100;
        settings.bindings.renderer_viewports = 0x80013000;
        testing::write_frame_blend_list(a.ram, d, {color, source, 0x80, 0x80012000, 0x80012100, 0x80013000, scissor});
    }
    FrameBlendMatch match(int mode = 4, std::uint32_t address = d) {
        return frame_blend_for_list(settings, a.view(), address, mode);
    }
};

TEST(FrameBlendList, IsRecognisedInBothFormsOnlyWithTheHooksAndABlurModeOfTwoOrMore) {
    for (const bool scissor : {false, true}) {
        BlendList list(scissor);
        const FrameBlendMatch m = list.match();
        EXPECT_TRUE(m.recognised) << scissor;
        EXPECT_EQ(m.color_image, BlendList::color);
        EXPECT_EQ(m.blend_source, BlendList::source);
        EXPECT_TRUE(list.match(2).recognised);
        EXPECT_FALSE(list.match(1).recognised) << "diagnostic blur mode 1 never recognises it";
        EXPECT_FALSE(list.match(0).recognised);
        list.settings.hooks_enabled = false;
        EXPECT_FALSE(list.match().recognised);
    }
    struct Case {
        const char* name;
        bool scissor;
        void (*spoil)(BlendList&);
    };
    const Case cases[] = {
        {"a blend colour with a red byte", false,
         [](BlendList& l) { l.a.command(BlendList::d + 0x58, 0xF9000000, 0x01000080); }},
        {"a colour image within an image of the source", false,
         [](BlendList& l) {
             l.a.command(BlendList::d + 0x08, 0xBC000406, BlendList::source + 0x1000);
             l.a.command(BlendList::d + 0x30, 0xFF10013F, BlendList::source + 0x1000);
         }},
        {"another viewport", true, [](BlendList& l) { l.settings.bindings.renderer_viewports = 0x80013008; }},
        {"a strip's texture rectangle", false,
         [](BlendList& l) { l.a.command(BlendList::d + 0x98 + 80 * 7 + 0x38, 0xE4500000, 0); }},
    };
    for (const Case& c : cases) {
        BlendList list(c.scissor);
        c.spoil(list);
        EXPECT_FALSE(list.match().recognised) << c.name;
    }
    BlendList list;
    EXPECT_FALSE(list.match(4, BlendList::d + 4).recognised) << "an address not a multiple of 8";
}

// ---- The game's command table -------------------------------------------------------------------

struct TableFixture {
    DevicelessApplication a;
    CellGuard guard;
    static constexpr std::uint32_t list = 0x2000;
    TableFixture() : guard{create_game_hook_context(&a.app, false, hooks_on())} {
        process_submitted_frame(*guard.cell, a.view(), 1, {});
        install_game_hooks(*guard.cell);
    }
    Context& context() { return *guard.cell->context; }
    void run() { process_display_list_task(*guard.cell, list); }
};

TEST(GameCommandTable, SlotsFollowTheGamesTable) {
    TableFixture f;
    const Kiln::GBI& gbi = f.context().game_gbi;
    EXPECT_EQ(f.a.app.interpreter->activeGBI(), &gbi);
    EXPECT_EQ(gbi.family, 2u);
    EXPECT_EQ(gbi.resetCallback, &hook_begin_display_list);
    std::vector<std::uint32_t> rejecting{0x08, 0x09, 0xF1};
    for (std::uint32_t s = 0x0A; s <= 0xB2; ++s) rejecting.push_back(s);
    for (std::uint32_t s = 0xC1; s <= 0xE3; ++s) rejecting.push_back(s);
    for (const std::uint32_t s : rejecting) EXPECT_EQ(gbi.slots[s], &hook_unsupported_command) << std::hex << s;
    EXPECT_EQ(gbi.slots[0xF6], &Kiln::rdpFillRect) << "the interpolation trace is off";
    EXPECT_EQ(gbi.slots[0xB8], &Kiln::f3dEndDisplayList);
    EXPECT_EQ(gbi.slots[0xFC], &Kiln::rdpSetCombine);
    EXPECT_NE(gbi.slots[0xBD], &Kiln::f3dPopMatrix);
    EXPECT_NE(gbi.slots[0xBD], nullptr);
}

TEST(GameCommandTable, AnUnsupportedCommandEndsTheListWithItsWordsAndOffset) {
    for (const std::uint32_t command : {0x08u, 0xF1u, 0x0Au, 0xE3u}) {
        TableFixture f;
        const std::uint32_t w0 = command << 24 | 0x123456;
        f.a.command(TableFixture::list, 0xE7000000, 0);  // pipe sync
        f.a.command(TableFixture::list + 8, w0, 0xCAFEF00D);
        f.a.command(TableFixture::list + 16, 0xB8000000, 0);
        f.context().counters.last_call_offset = 0x40;
        f.context().counters.last_call_target = 0x80;
        f.run();
        const HookFault& fault = f.context().counters.fault;
        EXPECT_EQ(fault.code, 0) << std::hex << command;
        EXPECT_EQ(fault.w0, w0);
        EXPECT_EQ(fault.w1, 0xCAFEF00Du);
        EXPECT_EQ(fault.offset, static_cast<std::int32_t>(TableFixture::list + 8));
        EXPECT_EQ(fault.detail, 0x40u) << "the last display-list call";
        EXPECT_EQ(fault.value, 0x80u);
        EXPECT_EQ(f.context().command_count, 2u) << "the list stopped at the rejected command";
        EXPECT_FALSE(hook_context_ready(f.guard.cell.get()));
    }
}

TEST(GameCommandTable, AnUncodedRejectionKeepsAnEarlierCodeAndACursorOutsideKeepsTheOffset) {
    TableFixture f;
    Kiln::State& state = *f.a.app.state;
    HookFault& fault = f.context().counters.fault;
    fault.code = 6;
    fault.value = 64;
    fault.detail = 0x300;
    f.a.command(0x500, 0x0B000000, 0x11);
    Kiln::DisplayListCursor cursor = f.a.ram + 0x500;
    reject_display_list_command(state, &cursor);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(fault.code, 6);
    EXPECT_EQ(fault.value, 64u);
    EXPECT_EQ(fault.detail, 0x300u);
    EXPECT_EQ(fault.w0, 0x0B000000u);
    EXPECT_EQ(fault.offset, 0x500);

    const std::uint32_t outside[2] = {0xC2000000, 0x22};
    cursor = reinterpret_cast<const std::uint8_t*>(outside);
    reject_display_list_command(state, &cursor);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(fault.offset, 0x500) << "no base holds the cursor";
    EXPECT_EQ(f.context().list_failed, 1);

    reject_display_list_command(state, nullptr);  // a null cursor pointer only marks the list
    EXPECT_EQ(f.context().list_failed, 1);
}

TEST(GameCommandTable, WithoutAContextOnlyTheCursorIsCleared) {
    DevicelessApplication a;
    a.command(0x100, 0x08000000, 0);
    Kiln::DisplayListCursor cursor = a.ram + 0x100;
    reject_display_list_command(*a.app.state, &cursor);
    EXPECT_EQ(cursor, nullptr);
}

TEST(GameCommandTable, TheCartridgesKindOfListRunsThroughAndIsCounted) {
    TableFixture f;
    std::uint32_t at = TableFixture::list;
    f.a.command(at, 0xFF10013F, 0x100000), at += 8;  // colour image
    f.a.command(at, 0xEF3000C0, 0), at += 8;
    f.a.command(at, 0xF7000000, 0xF801F801), at += 8;
    f.a.command(at, 0xF64FC3BC, 0), at += 8;         // fill rectangle
    f.a.command(at, 0xBD000000, 0), at += 8;         // POPMTX: the game's no-op
    f.a.command(at, 0xE7000000, 0), at += 8;
    f.a.command(at, 0xB8000000, 0), at += 8;
    process_submitted_frame(*f.guard.cell, f.a.view(), 77, {});
    f.run();
    EXPECT_EQ(zvk::hookFrameNumber.load(), 77u) << "the end of the game frame";
    EXPECT_TRUE(hook_context_ready(f.guard.cell.get()));
    EXPECT_EQ(f.context().command_count, 7u);
    EXPECT_EQ(f.context().display_list_address, TableFixture::list);
    EXPECT_FALSE(f.context().frame_blend.recognised);
}

// ---- The display-list, culling and RDP hooks ------------------------------------------------------

/// A frame over the game's table whose list starts at TableFixture::list; the RSP transforms
/// with the identity, so a vertex's clip position is its own.
struct HookFrame : TableFixture {
    HookFrame() {
        Kiln::RSP& rsp = *a.app.state->rsp;
        Kiln::Matrix identity{};
        for (std::size_t i = 0; i < 4; ++i) identity[i][i] = 1.0f;
        rsp.modelViewStack[0] = identity;
        rsp.projectionStack[0] = identity;
        rsp.modelViewChanged = 1;
    }
    /// An F3D vertex at (x, y, 0).
    void vertex(std::uint32_t offset, std::int16_t x, std::int16_t y) {
        a.put(offset, static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16 | static_cast<std::uint16_t>(y));
        a.put(offset + 4, 0);
        a.put(offset + 8, 0);
        a.put(offset + 12, 0xFFFFFFFF);
    }
    /// Vertex entries 0 (on screen) and 1 (off its right edge) loaded at the list's start.
    std::uint32_t two_vertices() {
        vertex(0x7000, 0, 0);
        vertex(0x7010, 30000, 0);
        a.command(list, 0x04100020, 0x7000);
        return list + 8;
    }
    const HookFault& fault() { return context().counters.fault; }
};

TEST(DisplayListHooks, TheGamesLimitsAndChecks) {
    struct Case {
        const char* name;
        void (*build)(HookFrame&);
        void (*check)(HookFrame&);
    };
    static constexpr std::uint32_t marker = 0x123000;  // a colour image that shows a command ran
    const Case cases[] = {
        {"the 65,537th call fails with fault 5; a branch counts and pushes nothing",
         [](HookFrame& f) {
             f.context().counters.display_list_calls = 65'535;
             f.a.command(HookFrame::list, 0x06010000, 0x3000);  // branch: the 65,536th
             f.a.command(HookFrame::list + 8, 0xFF10013F, marker);  // never reached
             f.a.command(0x3000, 0x06000000, 0x4000);  // call: the 65,537th
             f.a.command(0x4000, 0xB8000000, 0);
         },
         [](HookFrame& f) {
             EXPECT_EQ(f.fault().code, 5);
             EXPECT_EQ(f.fault().value, 65'537u);
             EXPECT_EQ(f.fault().offset, 0x3000);
             EXPECT_EQ(f.context().counters.color_image, 0u) << "the branch left no return";
         }},
        {"a branch returns nowhere",
         [](HookFrame& f) {
             f.a.command(HookFrame::list, 0x06010000, 0x80003000);
             f.a.command(HookFrame::list + 8, 0xFF10013F, marker);
             f.a.command(0x3000, 0xB8000000, 0);
         },
         [](HookFrame& f) {
             EXPECT_TRUE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.context().counters.color_image, 0u);
             EXPECT_EQ(f.context().counters.display_list_calls, 1u);
             EXPECT_EQ(f.context().counters.last_call_offset, HookFrame::list);
             EXPECT_EQ(f.context().counters.last_call_target, 0x3000u);
         }},
        {"with 64 returns stacked a call fails with fault 6, value 64, and a branch still works",
         [](HookFrame& f) {
             const auto level = [](std::uint32_t depth) { return depth == 0 ? HookFrame::list : 0x10000 + 0x100 * depth; };
             for (std::uint32_t depth = 0; depth < 64; ++depth) f.a.command(level(depth), 0x06000000, level(depth + 1));
             f.a.command(level(64), 0x06010000, 0x30000);  // at depth 64: a branch
             f.a.command(0x30000, 0xFF10013F, marker);
             f.a.command(0x30008, 0x06000000, 0x31000);  // and a call
             f.a.command(0x31000, 0xB8000000, 0);
         },
         [](HookFrame& f) {
             EXPECT_EQ(f.context().counters.color_image, marker) << "the branch at depth 64 ran";
             EXPECT_EQ(f.fault().code, 6);
             EXPECT_EQ(f.fault().value, 64u);
             EXPECT_EQ(f.fault().offset, 0x30008);
         }},
        {"a 0x07 whose low 16 bits are not 8 x count is rejected",
         [](HookFrame& f) {
             f.a.command(HookFrame::list, 0x07020018, 0x5000);
             f.a.command(0x5000, 0xE7000000, 0);
             f.a.command(0x5008, 0xE7000000, 0);
         },
         [](HookFrame& f) {
             EXPECT_FALSE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.fault().code, 0);
             EXPECT_EQ(f.fault().w0, 0x07020018u);
         }},
        {"0xB8 inside a block is skipped and counted; the list goes on after the block",
         [](HookFrame& f) {
             f.a.command(HookFrame::list, 0x07030018, 0x5000);
             f.a.command(HookFrame::list + 8, 0xFF10013F, marker);
             f.a.command(HookFrame::list + 16, 0xB8000000, 0);
             f.a.command(0x5000, 0xE7000000, 0);
             f.a.command(0x5008, 0xB8000000, 0);
             f.a.command(0x5010, 0xF7000000, 0x12345678);
         },
         [](HookFrame& f) {
             EXPECT_TRUE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.context().counters.skipped_rdp_commands, 1u);
             EXPECT_EQ(f.context().counters.rdp_blocks, 1u);
             EXPECT_EQ(f.context().counters.color_image, marker);
         }},
        {"0xBE with w1 40 tests entry 0 only",
         [](HookFrame& f) {
             const std::uint32_t at = f.two_vertices();
             f.a.command(at, 0xBE000000, 40);
             f.a.command(at + 8, 0xFF10013F, marker);
             f.a.command(at + 16, 0xB8000000, 0);
         },
         [](HookFrame& f) {
             EXPECT_TRUE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.context().counters.color_image, marker) << "entry 0 is on screen";
         }},
        {"0xBE with w1 39 is rejected",
         [](HookFrame& f) {
             const std::uint32_t at = f.two_vertices();
             f.a.command(at, 0xBE000000, 39);
         },
         [](HookFrame& f) {
             EXPECT_FALSE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.fault().code, 0);
             EXPECT_EQ(f.fault().w0, 0xBE000000u);
         }},
        {"a list culled at the top level records fault 7",
         [](HookFrame& f) {
             const std::uint32_t at = f.two_vertices();
             f.a.command(at, 0xBE000028, 80);  // entry 1 alone
         },
         [](HookFrame& f) {
             EXPECT_EQ(f.fault().code, 7);
             EXPECT_FALSE(hook_context_ready(f.guard.cell.get()));
         }},
        {"a culled sub-list returns to its caller",
         [](HookFrame& f) {
             const std::uint32_t at = f.two_vertices();
             f.a.command(at, 0x06000000, 0x6000);
             f.a.command(at + 8, 0xFF10013F, marker);
             f.a.command(at + 16, 0xB8000000, 0);
             f.a.command(0x6000, 0xBE000028, 80);
             f.a.command(0x6008, 0xFF10013F, 0x200000);  // skipped with the culled rest
         },
         [](HookFrame& f) {
             EXPECT_TRUE(hook_context_ready(f.guard.cell.get()));
             EXPECT_EQ(f.context().counters.color_image, marker);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookFrame f;
        c.build(f);
        f.run();
        c.check(f);
    }
}

TEST(DisplayListHooks, ATextureImageFollowsTheImageTableUntilAColourIndexImageClearsIt) {
    HookFrame f;
    Kiln::State& state = *f.a.app.state;
    Context& c = f.context();
    const CurrentHookContextScope current(&c);
    c.image_table_address = 0x9000;
    c.image_index = 1;
    f.a.put16(0x9002, 0x0200);  // entry 1
    f.a.command(0x500, 0xFD10003F, 0x00100000);  // RGBA 16-bit, 64 wide
    Kiln::DisplayListCursor cursor = f.a.ram + 0x500;
    hook_set_texture_image(state, cursor);
    EXPECT_EQ(c.image_entry, 0x200u);
    EXPECT_EQ(state.rdp->textureImage.address, 0x100200u);
    f.a.command(0x508, 0xFD50003F, 0x00100000);  // CI
    cursor = f.a.ram + 0x508;
    hook_set_texture_image(state, cursor);
    EXPECT_EQ(c.image_table_address, 0u) << "the table is cleared";
    EXPECT_EQ(c.image_entry, 0u);
    EXPECT_EQ(state.rdp->textureImage.address, 0x100000u) << "the plain address";
}

TEST(DisplayListHooks, TheBlurSettingSetsTheBlendListsAlpha) {
    // The diagnostic blur mode is not set in tests.
    ASSERT_EQ(diagnostics::diagnostic_blur_mode(), 0);
    std::atomic<std::uint32_t>& setting = diagnostics::blur_setting();
    const std::uint32_t saved = setting.load();
    setting.store(1);
    EXPECT_EQ(blur_alpha_for_setting(0x00000080), 223u) << "reduced: 128 becomes 223";
    EXPECT_EQ(blur_alpha_for_setting(0x00000000), 191u);
    EXPECT_EQ(blur_alpha_for_setting(0x000000FF), 255u);
    setting.store(0);
    EXPECT_EQ(blur_alpha_for_setting(0x00000080), 0xFFu) << "off: opaque";
    setting.store(2);
    EXPECT_EQ(blur_alpha_for_setting(0x00000080), 0x80u) << "original";
    setting.store(saved);
}

TEST(DisplayListHooks, TheColourImageCommandNamesTheFramesImageAndItsMainTarget) {
    HookFrame f;
    f.a.command(HookFrame::list, 0xFF10013F, 0x80300000);
    f.a.command(HookFrame::list + 8, 0xFF88003F, 0x00344000);
    f.a.command(HookFrame::list + 16, 0xB8000000, 0);
    f.run();
    EXPECT_EQ(f.context().counters.color_image, 0x344000u) << "the last one, 23 bits";
    EXPECT_EQ(f.context().main_framebuffer_target, 0) << "an 8-bit image is no main target";
    EXPECT_EQ(resolve_display_list_address(0x80123458), 0x123458u);
    EXPECT_EQ(resolve_display_list_address(0x40000000), 0xFFFFFFFFu);
    EXPECT_EQ(resolve_display_list_address(0x21000000), 0xFFFFFFFFu);
    EXPECT_EQ(resolve_display_list_address(0x01000000), 0xFFFFFFFFu);
}

// ---- The frame submission's framebuffer bookkeeping ----------------------------------------------

/// An 8-bit intensity colour framebuffer of 64 x `height` at 0x100000 that the GPU wrote.
Kiln::Framebuffer& intensity_framebuffer(DevicelessApplication& a, std::uint32_t height = 64) {
    Kiln::Framebuffer& fb = a.app.state->framebufferManager.framebuffers[0x100000];
    fb.address = 0x100000;
    fb.addressEnd = 0x100000 + 64 * height;
    fb.fmt = 4;
    fb.siz = 1;
    fb.width = 64;
    fb.height = height;
    fb.loadedHeight = height;
    fb.lastDrawUsage = Kiln::RenderTarget::colorUsage;
    fb.gpuWrittenBytes = 64 * height;
    fb.ramHash = Kiln::hashFramebufferRAM(a.ram, ram_bytes, fb);
    return fb;
}

TEST(FrameSubmitBookkeeping, ACpuChangedIntensityImageIsRehashedAndLoadedAgain) {
    DevicelessApplication a;
    Kiln::State& state = *a.app.state;
    Kiln::Framebuffer& fb = intensity_framebuffer(a);
    const std::uint64_t hash = fb.ramHash;
    rehash_cpu_changed_intensity_images(state);
    EXPECT_EQ(fb.cpuModified, 0) << "unchanged bytes";
    a.put(0x100040, 0x5A5A5A5A);
    state.framebufferChangesPending = 0;
    rehash_cpu_changed_intensity_images(state);
    EXPECT_EQ(fb.ramHash, hash) << "without the framebuffer check nothing is hashed";
    state.framebufferChangesPending = 1;
    rehash_cpu_changed_intensity_images(state);
    EXPECT_NE(fb.ramHash, hash);
    EXPECT_EQ(fb.ramHash, Kiln::hashFramebufferRAM(a.ram, ram_bytes, fb));
    EXPECT_EQ(fb.cpuModified, 1);
    EXPECT_EQ(fb.loadedHeight, 0u);
}

TEST(FrameSubmitBookkeeping, TheGamesIntensityClearClaimsItsImageOnlyInItsExactForm) {
    constexpr std::uint32_t list = 0x2000, x = 0x100000;
    const auto write_clear = [](DevicelessApplication& a, std::uint32_t first, std::uint32_t second) {
        a.command(list, 0xBC000006, 0x80000000);
        a.command(list + 8, 0xBC000406, first);
        a.command(list + 16, 0xBA001402, 0x00300000);
        a.command(list + 24, 0xFF88003F, second);
        a.command(list + 32, 0xF7000000, 0);
        a.command(list + 40, 0xED000000, 0x00100100);
        a.command(list + 48, 0xF60FC0FC, 0);
    };
    struct Case {
        const char* name;
        std::uint32_t second;
        std::uint32_t height;
        bool claimed;
    };
    const Case cases[] = {{"the exact clear", x, 64, true},
                          {"X differing between its two places", x + 0x1000, 64, false},
                          {"over a 64 x 32 image", x, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevicelessApplication a;
        Kiln::Framebuffer& fb = intensity_framebuffer(a, c.height);
        a.put(x + 8, 0x5A5A5A5A);
        fb.cpuModified = 1;
        fb.loadedHeight = 0;
        const std::uint64_t hash = fb.ramHash;
        write_clear(a, x, c.second);
        claim_cleared_intensity_image(*a.app.state, {a.ram, ram_bytes}, list);
        EXPECT_EQ(fb.cpuModified, c.claimed ? 0 : 1);
        EXPECT_EQ(fb.loadedHeight, c.claimed ? c.height : 0u);
        EXPECT_EQ(fb.ramHash, c.claimed ? Kiln::hashFramebufferRAM(a.ram, ram_bytes, fb) : hash);
    }
}

TEST(FrameSubmitBookkeeping, ARecognisedBlendListCopiesOnTheGpuUnlessTheBlurModeDrawsItOtherwise) {
    const FrameBlendMatch recognised{0x200000, 0x100000, true};
    // Blur off and no diagnostic mode: mode 5.
    ASSERT_EQ(diagnostics::diagnostic_blur_mode(), 0);
    std::atomic<std::uint32_t>& setting = diagnostics::blur_setting();
    const std::uint32_t saved = setting.load();
    setting.store(0);
    EXPECT_EQ(frame_blend_blur_mode(), 5);
    EXPECT_TRUE(blend_copies_on_gpu(recognised, frame_blend_blur_mode()));
    setting.store(1);
    EXPECT_EQ(frame_blend_blur_mode(), 4);
    setting.store(saved);
    EXPECT_FALSE(blend_copies_on_gpu(recognised, 2)) << "diagnostic mode 2";
    EXPECT_FALSE(blend_copies_on_gpu(recognised, 0));
    EXPECT_FALSE(blend_copies_on_gpu({}, 5)) << "a list not recognised";
}

TEST(HookCounters, AnEmptyHolderGivesTwentySixZeroWords) {
    HookCounters out;
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);
    snapshot_hook_counters(nullptr, out);
    std::uint64_t words[26];
    std::memcpy(words, &out, sizeof words);
    for (const std::uint64_t w : words) EXPECT_EQ(w, 0u);
    HookContextCell empty;
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);
    snapshot_hook_counters(&empty, out);
    std::memcpy(words, &out, sizeof words);
    for (const std::uint64_t w : words) EXPECT_EQ(w, 0u);
    EXPECT_EQ(offsetof(HookCounters, fault), 76u);
    EXPECT_EQ(offsetof(HookCounters, full_sync_us), 120u);
    EXPECT_EQ(offsetof(HookCounters, skipped_rdp_commands), 200u);
}

}  // namespace
}  // namespace zvk::graphics
