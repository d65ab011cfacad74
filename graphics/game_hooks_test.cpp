// The game hook context: its registration, rate switch and rebuild, the per-frame entry's
// depth-pass ranges, and the game's command table over a renderer State without a device.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/frame_blend_fixture.h"
#include "graphics/game_hooks.h"
#include "graphics/host_operations.h"
#include "graphics/internal/hook_support.h"
#include "host/frontend_window.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/rsp.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "render/app/app.h"
#include "render/core/combiner.h"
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
    context.shape_histories[0].objects[{7, 3}] = ObjectRecord{};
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
    // The game's geometry commands: no F3D matrix, vertex or triangle handler is left.
    const std::pair<std::uint32_t, Kiln::GBIHandler> game[] = {
        {0x01, &hook_matrix},          {0x02, &hook_set_image_table}, {0x03, &hook_move_memory},
        {0x04, &hook_vertex},          {0x05, &hook_triangles},       {0xB5, &hook_ignore_command},
        {0xBC, &hook_move_word},       {0xBF, &hook_set_address_bases}};
    for (const auto& [slot, handler] : game) EXPECT_EQ(gbi.slots[slot], handler) << std::hex << slot;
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

/// A frame over the game's table whose list starts at TableFixture::list; slot 0 of the lists
/// that load one holds the identity, so a vertex's clip position is its own.
struct HookFrame : TableFixture {
    static constexpr std::uint32_t identity = 0x6F00;
    HookFrame() { fixed_matrix(identity, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
    /// A matrix of whole numbers in the game's S15.16 layout: 16 integer halves, then 16 fractions.
    void fixed_matrix(std::uint32_t offset, const std::array<std::int16_t, 16>& values) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            a.put16(offset + 2 * i, static_cast<std::uint16_t>(values[i]));
            a.put16(offset + 32 + 2 * i, 0);
        }
    }
    /// A game vertex at (x, y, z) with its four colour bytes.
    void vertex(std::uint32_t offset, std::int16_t x, std::int16_t y, std::int16_t z = 0,
                std::uint32_t colour = 0xFFFFFFFF) {
        a.put16(offset, static_cast<std::uint16_t>(x));
        a.put16(offset + 2, static_cast<std::uint16_t>(y));
        a.put16(offset + 4, static_cast<std::uint16_t>(z));
        for (std::uint32_t b = 0; b < 4; ++b) a.put8(offset + 6 + b, static_cast<std::uint8_t>(colour >> (24 - 8 * b)));
    }
    /// Slot 0 loaded with the identity, then vertex entries 0 (on screen) and 1 (off its right
    /// edge) at the list's start.
    std::uint32_t two_vertices() {
        vertex(0x7000, 0, 0);
        vertex(0x700A, 30000, 0);
        a.command(list, 0x01000040, identity);
        a.command(list + 8, 0x04100000, 0x7000);
        return list + 16;
    }
    const HookFault& fault() { return context().counters.fault; }
    Kiln::State& state() { return *a.app.state; }
    const Kiln::DrawData& draw_data() { return state().currentWorkload().drawData; }
    /// The renderer vertex of a vertex-buffer entry.
    std::uint32_t renderer_vertex(std::uint32_t entry) { return state().rsp->vertexIndices[entry]; }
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

// Field by field: the block's padding (after the fault record) is nobody's to read.
void expect_zero_counters(const HookCounters& c) {
    const HookFault& f = c.fault;
    for (const std::uint64_t v :
         {c.matrix_commands, c.vertex_commands, c.vertices_loaded, c.finite_vertices, c.guard_band_vertices,
          c.triangle_commands, c.triangles_requested, c.triangles_drawn, c.rdp_blocks, std::uint64_t{c.color_image},
          std::uint64_t{f.w0}, std::uint64_t{f.w1}, std::uint64_t(f.offset), std::uint64_t(f.code),
          std::uint64_t{f.value}, std::uint64_t{f.detail}, std::uint64_t(f.triangle), std::uint64_t{f.loaded_mask_low},
          std::uint64_t{f.loaded_mask_high}, c.full_sync_us, c.matcher_us, c.renderer_full_sync_us,
          c.display_list_calls, std::uint64_t{c.last_call_offset}, std::uint64_t{c.last_call_target},
          c.skipped_rdp_commands})
        EXPECT_EQ(v, 0u);
    for (const std::uint64_t v : c.matcher_counters) EXPECT_EQ(v, 0u);
}

TEST(HookCounters, AnEmptyHolderGivesZeroCountersInTwentySixWords) {
    HookCounters out;
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);
    snapshot_hook_counters(nullptr, out);
    expect_zero_counters(out);
    HookContextCell empty;
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);
    snapshot_hook_counters(&empty, out);
    expect_zero_counters(out);
    EXPECT_EQ(offsetof(HookCounters, fault), 76u);
    EXPECT_EQ(offsetof(HookCounters, full_sync_us), 120u);
    EXPECT_EQ(offsetof(HookCounters, skipped_rdp_commands), 200u);
}

// ---- The matrix, address-base, move, vertex and triangle hooks ----------------------------------

TEST(GeometryHooks, GameAddressesFollowTheBaseBelowFourMegabytes) {
    struct Case {
        std::uint32_t address, base, expected;
    };
    for (const Case& c : {Case{0x001000, 0x200000, 0x201000}, Case{0x80001004, 0x200000, 0x201000},
                          Case{0xA03FFFF8, 0x400000, 0x7FFFF8}, Case{0x003FFFF8, 0x400008, 0xFFFFFFFF},
                          Case{0x400010, 0x200000, 0x400010}, Case{0x80712345, 0x100000, 0x712340},
                          Case{0x00C00008, 0, 0x400008}, Case{0x01000000, 0, 0xFFFFFFFF},
                          Case{0x20000000, 0, 0xFFFFFFFF}, Case{0xC0000000, 0, 0xFFFFFFFF},
                          Case{0x40000000, 0, 0xFFFFFFFF}, Case{0x000010, 0xFFFFFFF8, 0xFFFFFFFF}}) {
        EXPECT_EQ(resolve_game_address(c.address, c.base), c.expected) << std::hex << c.address << " + " << c.base;
    }
}

TEST(GeometryHooks, MatrixSlotsLoadAndMultiplyBySlotZero) {
    HookFrame f;
    f.fixed_matrix(0x6E00, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1});   // the camera
    f.fixed_matrix(0x6E40, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 11, 0, 1});  // a model
    f.a.command(HookFrame::list, 0x01000040, 0x6E00);
    f.a.command(HookFrame::list + 8, 0x01810040, 0x6E40);
    f.a.command(HookFrame::list + 16, 0xB8000000, 0);
    f.run();
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    const Context& c = f.context();
    EXPECT_EQ(c.loaded_matrix_mask, 3u);
    EXPECT_EQ(c.current_matrix_slot, 1u);
    EXPECT_EQ(c.slot_addresses[1], 0x6E40u);
    EXPECT_EQ(c.slot_words[1], 0x6E40u);
    EXPECT_EQ(c.counters.matrix_commands, 2u);
    // The model's translation (7, 11) goes through the camera: (2 x 7 + 5, 3 x 11).
    EXPECT_EQ(c.slot_matrices[1][3][0], 19.0f);
    EXPECT_EQ(c.slot_matrices[1][3][1], 33.0f);
    EXPECT_EQ(c.slot_matrices[1][0][0], 2.0f);
    // The renderer transforms by the slot alone.
    const Kiln::RSP& rsp = *f.state().rsp;
    EXPECT_EQ(rsp.modelViewStackSize, 1);
    EXPECT_EQ(rsp.modelViewStack[0], c.slot_matrices[1]);
    EXPECT_EQ(rsp.projectionStack[0], Kiln::identityMatrix());

    struct Reject {
        const char* name;
        std::uint32_t w0, w1;
    };
    for (const Reject& r : {Reject{"a multiply before slot 0 was loaded", 0x01810040, 0x6E40},
                            Reject{"a length other than 64", 0x01000030, 0x6E00},
                            Reject{"within 64 bytes of 8 MiB", 0x01000040, 0x7FFFC8}}) {
        SCOPED_TRACE(r.name);
        HookFrame g;
        g.a.command(HookFrame::list, r.w0, r.w1);
        g.run();
        EXPECT_FALSE(hook_context_ready(g.guard.cell.get()));
        EXPECT_EQ(g.fault().code, 0);
        EXPECT_EQ(g.fault().w0, r.w0);
    }
    // With bits 16-19 clear the slot is bits 22-23 and nothing multiplies.
    HookFrame h;
    h.a.command(HookFrame::list, 0x01C00040, HookFrame::identity);
    h.a.command(HookFrame::list + 8, 0xB8000000, 0);
    h.run();
    EXPECT_TRUE(hook_context_ready(h.guard.cell.get()));
    EXPECT_EQ(h.context().loaded_matrix_mask, 1u << 3);
}

TEST(GeometryHooks, AMatrixWhoseInverseOverflowsIsNotFinite) {
    Kiln::Matrix small{};
    for (std::size_t i = 0; i < 4; ++i) small[i][i] = 1e-12f;
    EXPECT_FALSE(matrix_and_inverse_finite(small));
    EXPECT_TRUE(matrix_and_inverse_finite(Kiln::identityMatrix()));
    Kiln::Matrix nan = Kiln::identityMatrix();
    nan[3][0] = std::nanf("");
    EXPECT_FALSE(matrix_and_inverse_finite(nan));
    EXPECT_FALSE(is_affine_invertible(small, Kiln::identityMatrix()));
    EXPECT_TRUE(is_affine_invertible(Kiln::identityMatrix(), Kiln::identityMatrix()));
}

TEST(GeometryHooks, CaptureProductsMatchWithinTheirTolerance) {
    Kiln::Matrix view = Kiln::identityMatrix(), projection{};
    view[3] = {1, 2, 3, 1};
    projection[0][0] = 1;
    projection[1][1] = 1;
    projection[2][2] = 1;
    projection[2][3] = 1;  // perspective
    const Kiln::Matrix product = Kiln::multiplyMatrix(Kiln::identityMatrix(), Kiln::multiplyMatrix(view, projection));
    EXPECT_TRUE(matches_capture_product(Kiln::identityMatrix(), view, projection, product));
    Kiln::Matrix near = product;
    near[3][0] += 5e-5f;
    EXPECT_TRUE(matches_capture_product(Kiln::identityMatrix(), view, projection, near));
    near[3][0] += 1e-3f;
    EXPECT_FALSE(matches_capture_product(Kiln::identityMatrix(), view, projection, near));
    Kiln::Matrix flat = projection;
    flat[2][3] = 5e-7f;
    EXPECT_FALSE(matches_capture_product(Kiln::identityMatrix(), view, flat, product));
    Kiln::Matrix negative_zero = projection;
    negative_zero[3][3] = -0.0f;
    EXPECT_TRUE(matches_capture_product(Kiln::identityMatrix(), view, negative_zero, product));
    Kiln::Matrix not_affine = view;
    not_affine[0][3] = 1;
    EXPECT_FALSE(matches_capture_product(not_affine, view, projection, product));
}

TEST(GeometryHooks, AddressBasesImageTableAndMoveWords) {
    HookFrame f;
    Context& c = f.context();
    Kiln::State& state = f.state();
    const CurrentHookContextScope current(&c);
    c.image_entry = 4;
    f.a.command(0x500, 0xBF123456, 0xFF200000);
    Kiln::DisplayListCursor cursor = f.a.ram + 0x500;
    hook_set_address_bases(state, cursor);
    EXPECT_EQ(c.matrix_base, 0x123456u);
    EXPECT_EQ(c.vertex_base, 0x200000u);
    EXPECT_EQ(c.image_entry, 0u);
    f.a.command(0x508, 0x02000000, 0x8000900C);
    cursor = f.a.ram + 0x508;
    hook_set_image_table(state, cursor);
    EXPECT_EQ(c.image_table_address, 0x9008u);

    f.a.command(0x510, 0xBC000002, 1);  // anchored vertices
    cursor = f.a.ram + 0x510;
    hook_move_word(state, cursor);
    EXPECT_EQ(c.anchored_vertex_mode, 1);
    c.slot_matrices[2] = Kiln::identityMatrix();
    c.slot_matrices[2][3][0] = 9.0f;
    f.a.command(0x518, 0xBC00000A, 2 << 6);  // slot 2
    cursor = f.a.ram + 0x518;
    hook_move_word(state, cursor);
    EXPECT_EQ(c.current_matrix_slot, 2u);
    EXPECT_EQ(state.rsp->modelViewStack[0][3][0], 9.0f);
    f.a.command(0x520, 0xBC000002, 2);
    cursor = f.a.ram + 0x520;
    hook_move_word(state, cursor);
    EXPECT_EQ(cursor, nullptr) << "index 2 takes only 0 or 1";
}

TEST(GeometryHooks, FogWordsFollowTheFogPercentage) {
    struct Case {
        std::uint32_t percent;
        std::uint32_t word;
        float multiplier, offset;
    };
    const std::uint32_t saved = host::live_game_settings().fog_percent.load();
    for (const Case& c : {Case{100, 0xFC17'0BB8, -1001, 3000}, Case{50, 0xFC17'0BB8, -500, 1500},
                          Case{0, 0xFC17'0BB8, 0, 0}}) {
        SCOPED_TRACE(c.percent);
        host::live_game_settings().fog_percent.store(c.percent);
        HookFrame f;
        const CurrentHookContextScope current(&f.context());
        f.a.command(0x500, 0xBC000008, c.word);
        Kiln::DisplayListCursor cursor = f.a.ram + 0x500;
        hook_move_word(f.state(), cursor);
        EXPECT_EQ(f.state().rsp->fogMultiplier, c.multiplier);
        EXPECT_EQ(f.state().rsp->fogOffset, c.offset);
    }
    host::live_game_settings().fog_percent.store(saved);
}

TEST(GeometryHooks, TheDayNightFogQueryReplacesItsWordWhenTheFogColourMatches) {
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        HookFrame f;
        process_submitted_frame(*f.guard.cell, f.a.view(), 2, {}, {}, {1, 0x01000200, 0x03000400, 0x336699FF});
        const CurrentHookContextScope current(&f.context());
        f.state().rdp->setFogColor(matching ? 0x336699FF : 0x336698FF);
        f.a.command(0x500, 0xBC000008, 0x01000200);
        Kiln::DisplayListCursor cursor = f.a.ram + 0x500;
        hook_move_word(f.state(), cursor);
        EXPECT_EQ(f.state().rsp->fogMultiplier, matching ? 0x300 : 0x100);
        EXPECT_EQ(f.state().rsp->fogOffset, matching ? 0x400 : 0x200);
    }
}

TEST(GeometryHooks, FogQueriesAreDepositedPerListAndTakenOnce) {
    FogQueryDeposits deposits;
    const DayNightFogQuery query{1, 2, 3, 4};
    deposits.deposit(0x80123456, query);
    EXPECT_EQ(take_display_list_fog_query(deposits, 0x00123456), query) << "keyed by the low 24 bits";
    EXPECT_EQ(take_display_list_fog_query(deposits, 0x00123456), DayNightFogQuery{});
    deposits.deposit(0x100, query);
    deposits.deposit(0x100, {});
    EXPECT_EQ(deposits.size(), 0u) << "a query without its valid byte erases the key";
    for (std::uint32_t i = 0; i < 16; ++i) deposits.deposit(i * 8, query);
    EXPECT_EQ(deposits.size(), 16u);
    deposits.deposit(0x1000, query);
    EXPECT_EQ(deposits.size(), 1u) << "a full map is emptied first";
}

TEST(GeometryHooks, MoveMemoryNeedsSixtyFourBytesBelowEightMegabytes) {
    HookFrame f;
    f.a.command(HookFrame::list, 0x03800010, 0x7FFFC0);  // 64 bytes left: the viewport
    f.a.command(HookFrame::list + 8, 0x03800010, 0x7FFFC8);
    f.run();
    EXPECT_EQ(f.fault().code, 10);
    EXPECT_EQ(f.fault().value, 0x7FFFC8u);
    EXPECT_EQ(f.fault().offset, static_cast<std::int32_t>(HookFrame::list + 8));
}

TEST(GeometryHooks, VertexLoadsFollowTheCursorAndTheEntryRules) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> commands;  // w0 of each vertex command, over the same array
        std::uint64_t mask_low, mask_high;
        std::uint64_t loaded;
        bool ready;
    };
    const std::uint64_t all = ~std::uint64_t{0};
    const std::vector<Case> cases = {
        {"31 vertices at entry 8", {0x04F81000}, ((std::uint64_t{1} << 31) - 1) << 8, 0, 31, true},
        {"an append after ten", {0x04500000, 0x04110000}, (1u << 12) - 1, 0, 12, true},
        {"an appended start entry", {0x04500000, 0x04110400}, ((1u << 10) - 1) | (std::uint64_t{3} << 12), 0, 12, true},
        {"entries up to 79", {0x04F80000, 0x04F90000, 0x04910000}, all, 0xFFFF, 80, true},
        {"past entry 79", {0x04F80000, 0x04F90000, 0x04990000}, (std::uint64_t{1} << 62) - 1, 0, 62, false},
        {"a start entry past the cursor's room", {0x04F80000, 0x04F90000, 0x04093200}, (std::uint64_t{1} << 62) - 1, 0,
         62, false},
        {"a zero count", {0x04000000}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookFrame f;
        for (std::uint32_t i = 0; i < 31; ++i) f.vertex(0x7000 + 10 * i, static_cast<std::int16_t>(i), 0);
        std::uint32_t at = HookFrame::list;
        f.a.command(at, 0x01000040, HookFrame::identity), at += 8;
        for (const std::uint32_t w0 : c.commands) f.a.command(at, w0, 0x7000), at += 8;
        f.a.command(at, 0xB8000000, 0);
        f.run();
        EXPECT_EQ(hook_context_ready(f.guard.cell.get()), c.ready);
        EXPECT_EQ(f.context().loaded_vertex_mask[0], c.mask_low);
        EXPECT_EQ(f.context().loaded_vertex_mask[1], c.mask_high);
        EXPECT_EQ(f.context().counters.vertices_loaded, c.loaded);
        EXPECT_EQ(f.context().counters.finite_vertices, c.loaded);
    }
    // Anchored: the append position restarts at 1, and the vertices sit at entry 0's position.
    HookFrame f;
    f.vertex(0x7000, 5, 6);
    f.vertex(0x700A, 1, 1);
    f.a.command(HookFrame::list, 0x01000040, HookFrame::identity);
    f.a.command(HookFrame::list + 8, 0x04080000, 0x7000);   // entry 0
    f.a.command(HookFrame::list + 16, 0xBC000002, 1);
    f.a.command(HookFrame::list + 24, 0x040B0000, 0x7008);  // appended: entry 1, 2 bytes past 0x7008
    f.a.command(HookFrame::list + 32, 0xB8000000, 0);
    f.run();
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    EXPECT_EQ(f.context().loaded_vertex_mask[0], 3u);
    const Kiln::Vector4& anchored = f.draw_data().clipPositions[f.renderer_vertex(1)];
    EXPECT_EQ(anchored[0], 6.0f);
    EXPECT_EQ(anchored[1], 7.0f);
    EXPECT_EQ(anchored[3], 2.0f) << "entry 0's whole clip position is added";
    EXPECT_EQ(f.context().slot_matrices[0], Kiln::identityMatrix()) << "the slot's matrix is put back";
}

TEST(GeometryHooks, AVertexLoadEndsAtEightMegabytesAndLeavesTheScratchAreaAsItWas) {
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over);
        HookFrame f;
        for (std::uint32_t at = 0x7FF000; at < 0x7FF000 + 64; at += 4) f.a.put(at, 0xA5A5A5A5u + at);
        // Four vertices, 40 bytes, ending at 0x800000 exactly, or 2 bytes past it.
        const std::uint32_t address = 0x7FFFD8;
        f.vertex(address, 3, 4, 5, 0x11223344);
        f.a.command(HookFrame::list, 0x01000040, HookFrame::identity);
        f.a.command(HookFrame::list + 8, over ? 0x04220000 : 0x04200000, address);
        f.a.command(HookFrame::list + 16, 0xB8000000, 0);
        f.run();
        EXPECT_EQ(hook_context_ready(f.guard.cell.get()), !over);
        for (std::uint32_t at = 0x7FF000; at < 0x7FF000 + 64; at += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, f.a.ram + at, 4);
            EXPECT_EQ(word, 0xA5A5A5A5u + at) << std::hex << at;
        }
        if (over) continue;
        const Kiln::DrawData& data = f.draw_data();
        const std::uint32_t v = f.renderer_vertex(0);
        EXPECT_EQ(data.colors[v], (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ(data.texcoords[v][0], 0.0f);
        EXPECT_EQ(data.texcoords[v][1], 0.0f);
        EXPECT_EQ(data.positions[v], (Kiln::Float3{3, 4, 5}));
    }
}

TEST(GeometryHooks, EachVertexCountsAsFiniteAndInsideTheGuardBandByItsOwnPosition) {
    // Seven vertices from an address 2 bytes past a word: the first four read and counted together,
    // the last three one by one. Twice |w| must reach |x|, |y| and |z|, and w must not be 0.
    const std::array<std::array<std::int16_t, 3>, 7> points = {
        {{0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, -2, 2}, {0, 0, -3}, {0, 3, 0}, {-2, 2, -2}}};
    struct Case {
        const char* name;
        std::int16_t w;
        std::uint64_t guard_band;
    };
    const Case cases[] = {{"w 1", 1, 4}, {"w -1", -1, 4}, {"w 0", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookFrame f;
        f.fixed_matrix(0x6E00, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c.w});
        for (std::uint32_t i = 0; i < points.size(); ++i)
            f.vertex(0x7102 + 10 * i, points[i][0], points[i][1], points[i][2], 0x01020300 + i);
        f.a.command(HookFrame::list, 0x01000040, 0x6E00);
        // 0x7100 and the 2-byte offset of w0 bit 17.
        f.a.command(HookFrame::list + 8, 0x04020000 | static_cast<std::uint32_t>(points.size()) << 19, 0x7100);
        f.a.command(HookFrame::list + 16, 0xB8000000, 0);
        f.run();
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        EXPECT_EQ(f.context().counters.finite_vertices, points.size());
        EXPECT_EQ(f.context().counters.guard_band_vertices, c.guard_band);
        const Kiln::DrawData& data = f.draw_data();
        for (std::uint32_t i = 0; i < points.size(); ++i) {
            const std::uint32_t v = f.renderer_vertex(i);
            const Kiln::Float3 position = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1]),
                                           static_cast<float>(points[i][2])};
            EXPECT_EQ(data.positions[v], position) << i;
            EXPECT_EQ(data.colors[v], (std::array<std::uint8_t, 4>{1, 2, 3, static_cast<std::uint8_t>(i)})) << i;
        }
    }
}

TEST(GeometryHooks, OutcodesNameTheSidesAPositionLiesBeyond) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        Kiln::Vector4 position;
        std::uint32_t outcode;
    } cases[] = {
        {{2, 0, 0, 1}, 1},
        {{-2, 0, 0, 1}, 2},
        {{0, 2, 0, 1}, 4},
        {{0, -2, 0, 1}, 8},
        {{1, -1, 0, 1}, 0},  // on the planes, not beyond them
        {{0.5f, 0, 0, 0.005f}, 17},
        {{3, -3, 0, -1}, 25},
        {{nan, nan, 0, 1}, 0},
        {{-0.0f, 0, 0, 0}, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::outcode(c.position), c.outcode) << c.position[0] << ", " << c.position[1] << ", "
                                                           << c.position[3];
    // A triangle lies beyond the planes all three of its corners lie beyond.
    for (const auto& a : cases)
        for (const auto& b : cases)
            for (const auto& c : cases)
                EXPECT_EQ(detail::shared_outcode(a.position, b.position, c.position), a.outcode & b.outcode & c.outcode)
                    << a.outcode << " " << b.outcode << " " << c.outcode;
}

/// A triangle record: flags, three entries, three corner words.
void triangle_record(DevicelessApplication& a, std::uint32_t offset, std::uint8_t flags, std::uint8_t e0,
                     std::uint8_t e1, std::uint8_t e2, std::uint32_t t0 = 0, std::uint32_t t1 = 0,
                     std::uint32_t t2 = 0) {
    a.put8(offset, flags);
    a.put8(offset + 1, e0);
    a.put8(offset + 2, e1);
    a.put8(offset + 3, e2);
    a.put(offset + 4, t0);
    a.put(offset + 8, t1);
    a.put(offset + 12, t2);
}

/// Three on-screen vertices loaded into entries 0-2 (and entry 3 off the right edge), then one
/// triangle command over the table at 0x7800.
struct TriangleFrame : HookFrame {
    std::uint32_t load(bool main_framebuffer = false) {
        vertex(0x7000, 0, 0);
        vertex(0x700A, 0, 1);
        vertex(0x7014, 1, 0);
        vertex(0x701E, 30000, 0);
        std::uint32_t at = list;
        a.command(at, 0xFF10013F, main_framebuffer ? 0x100000 : 0x100000), at += 8;
        if (!main_framebuffer) a.command(at - 8, 0xFF10003F, 0x100000);  // 64 wide: not the main image
        a.command(at, 0x01000040, identity), at += 8;
        a.command(at, 0x04200000, 0x7000), at += 8;
        return at;
    }
    void triangles(std::uint32_t at, std::uint32_t w0) {
        a.command(at, w0, 0x7800);
        a.command(at + 8, 0xB8000000, 0);
        run();
    }
};

TEST(GeometryHooks, TriangleCommandsDrawTheirCountAndCheckTheirEntries) {
    for (const std::uint32_t count : {1u, 16u}) {
        TriangleFrame f;
        for (std::uint32_t t = 0; t < 16; ++t) triangle_record(f.a, 0x7800 + 16 * t, 0x40, 0, 1, 2);
        f.triangles(f.load(), 0x05000000 | (count - 1) << 20);
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        EXPECT_EQ(f.context().counters.triangles_requested, count);
        EXPECT_EQ(f.context().counters.triangles_drawn, count);
        EXPECT_EQ(f.context().counters.triangle_commands, 1u);
        EXPECT_EQ(f.context().vertex_cursor, 0u);
        EXPECT_EQ(f.context().counters.finite_vertices, 4u);
        EXPECT_EQ(f.context().counters.guard_band_vertices, 3u) << "x 30000 lies past twice the view volume";
    }
    for (const std::uint8_t entry : {std::uint8_t{80}, std::uint8_t{5}}) {
        SCOPED_TRACE(entry);
        TriangleFrame f;
        triangle_record(f.a, 0x7800, 0x40, 0, 1, 2);
        triangle_record(f.a, 0x7810, 0x40, 0, entry, 2);
        f.triangles(f.load(), 0x05100000);
        EXPECT_EQ(f.fault().code, 2);
        EXPECT_EQ(f.fault().value, entry);
        EXPECT_EQ(f.fault().detail, 0x7810u);
        EXPECT_EQ(f.fault().triangle, 1);
        EXPECT_EQ(f.fault().loaded_mask_low, 0xFu);
        EXPECT_EQ(f.fault().loaded_mask_high, 0u);
        EXPECT_EQ(f.context().counters.triangles_drawn, 1u) << "the earlier triangle stays drawn";
    }
    struct Table {
        std::uint32_t w1;
        std::uint32_t value;
    };
    // Segment 1 holds the bases the game's segments can name.
    for (const Table& t : {Table{0x20000000, 0xFFFFFFFF}, Table{0x40000000, 0xFFFFFFFF}, Table{0x00FFFFF8, 0x7FFFF8}}) {
        TriangleFrame f;
        const std::uint32_t at = f.load();
        f.a.command(at, 0xBC000406, t.w1);
        f.a.command(at + 8, 0x05100000, 0x01000000);
        f.a.command(at + 16, 0xB8000000, 0);
        f.run();
        EXPECT_EQ(f.fault().code, 1);
        EXPECT_EQ(f.fault().value, t.value) << std::hex << t.w1;
    }
}

/// A game command run on its own, outside a list: what the lists before it loaded stays loaded.
void run_alone(HookFrame& f, Kiln::GBIHandler handler, std::uint32_t w0, std::uint32_t w1) {
    constexpr std::uint32_t at = 0x7F00;
    f.a.command(at, w0, w1);
    const CurrentHookContextScope current(&f.context());
    Kiln::DisplayListCursor cursor = f.a.ram + at;
    handler(f.state(), cursor);
}

/// A new workload, as the full sync starts one: its vertices have another generation.
void reset_workload(HookFrame& f) {
    Kiln::Workload& workload = f.state().currentWorkload();
    workload.reset(workload.identifier + 1);
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
}

// A corner's vertex must be of the current workload (fault 3) and inside every per-vertex array
// (fault 4), whatever an earlier command of the list or of another workload found.
TEST(GeometryHooks, ACornersVertexMustBeOfTheWorkloadAndInEveryArray) {
    struct Case {
        const char* name;
        bool draw_first;                  // the list that loads entries 0-3 also draws 0, 1, 2
        void (*between)(TriangleFrame&);  // after that list
        std::uint8_t e0, e1, e2;
        std::int32_t code;
        std::uint32_t value;
        std::uint64_t drawn;
    };
    const auto short_velocities = [](TriangleFrame& f) { f.state().currentWorkload().drawData.velocities.pop_back(); };
    const Case cases[] = {
        {"the workload was reset after the load", true, [](TriangleFrame& f) { reset_workload(f); }, 0, 1, 2, 3, 0, 1},
        {"an attribute array one vertex short", false, short_velocities, 0, 1, 3, 4, 3, 0},
        {"one vertex short in a workload reset since the earlier command", true,
         [](TriangleFrame& f) {
             reset_workload(f);
             run_alone(f, &hook_vertex, 0x04200000, 0x7000);
             f.state().currentWorkload().drawData.velocities.pop_back();
         },
         0, 1, 3, 4, 3, 1},
        {"vertices loaded after the earlier command", true,
         [](TriangleFrame& f) {
             f.vertex(0x7028, 0, 0);
             f.vertex(0x7032, 0, 1);
             f.vertex(0x703C, 1, 0);
             run_alone(f, &hook_vertex, 0x04180800, 0x7028);  // entries 4-6, renderer vertices 4-6
         },
         4, 5, 6, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleFrame f;
        triangle_record(f.a, 0x7800, 0x40, 0, 1, 2);
        const std::uint32_t at = f.load();
        if (c.draw_first) {
            f.triangles(at, 0x05000000);
        } else {
            f.a.command(at, 0xB8000000, 0);
            f.run();
        }
        ASSERT_EQ(f.context().counters.triangles_drawn, c.draw_first ? 1u : 0u);
        c.between(f);
        triangle_record(f.a, 0x7800, 0x40, c.e0, c.e1, c.e2);
        run_alone(f, &hook_triangles, 0x05000000, 0x7800);
        EXPECT_EQ(f.context().list_failed != 0, c.code != 0);
        EXPECT_EQ(f.fault().code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(f.fault().value, c.value);
        }
        EXPECT_EQ(f.context().counters.triangles_drawn, c.drawn);
    }
}

// A corner whose vertex is duplicated past the end of a shorter array is drawn by the renderer's
// own checks, which drop it, and still counts as drawn.
TEST(GeometryHooks, ADuplicateBeyondAShortArrayIsLeftToTheRenderersChecks) {
    TriangleFrame f;
    std::uint32_t at = f.load();
    f.a.command(at, 0xB8000000, 0);
    f.run();
    f.state().currentWorkload().drawData.worldIndices.pop_back();  // renderer vertex 3 has none
    triangle_record(f.a, 0x7800, 0x40, 0, 1, 2);
    triangle_record(f.a, 0x7810, 0x40, 0, 2, 1, 0x00200020);  // entry 0 with other coordinates
    run_alone(f, &hook_triangles, 0x05100000, 0x7800);
    EXPECT_EQ(f.context().list_failed, 0);
    EXPECT_EQ(f.context().counters.triangles_drawn, 2u);
    const Kiln::DrawData& data = f.draw_data();
    EXPECT_EQ(f.renderer_vertex(0), 4u) << "duplicated";
    EXPECT_EQ(data.worldIndices.size(), 4u);
    EXPECT_EQ(data.faceIndices, (std::vector<std::uint32_t>{0, 1, 2})) << "the second triangle was dropped";
}

TEST(GeometryHooks, ATriangleRightOfTheScreenIsSkippedUnlessTheMainImageInterpolates) {
    struct Case {
        bool main_framebuffer, interpolation;
        std::uint64_t drawn;
    };
    for (const Case& c : {Case{false, false, 0}, Case{false, true, 0}, Case{true, false, 0}, Case{true, true, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.main_framebuffer << c.interpolation);
        TriangleFrame f;
        f.context().interpolation = c.interpolation;
        f.vertex(0x7028, 30000, 0);
        f.vertex(0x7032, 30000, 1);
        f.vertex(0x703C, 30001, 0);
        triangle_record(f.a, 0x7800, 0x40, 3, 4, 5);
        const std::uint32_t at = f.load(c.main_framebuffer);
        f.a.command(at, 0x04180600, 0x7028);  // entries 3-5, all right of the screen
        f.triangles(at + 8, 0x05000000);
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        EXPECT_EQ(f.context().counters.triangles_drawn, c.drawn);
    }
}

TEST(GeometryHooks, CornerCoordinatesDuplicateASharedVertexOnlyWhenTheyMust) {
    struct Case {
        const char* name;
        bool main_framebuffer;
        std::uint32_t second_corner;  // entry 0's word in the second triangle
        bool duplicated;
        std::size_t vertices;
    };
    // On the main image every corner an earlier triangle drew is duplicated.
    for (const Case& c : {Case{"other coordinates", false, 0x00200020, true, 5},
                          Case{"equal coordinates off the main image", false, 0xFFE00040, false, 4},
                          Case{"equal coordinates on the main image", true, 0xFFE00040, true, 7}}) {
        SCOPED_TRACE(c.name);
        TriangleFrame f;
        triangle_record(f.a, 0x7800, 0x40, 0, 1, 2, 0xFFE00040);
        triangle_record(f.a, 0x7810, 0x40, 0, 2, 1, c.second_corner);
        f.triangles(f.load(c.main_framebuffer), 0x05110000);
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        const Kiln::DrawData& data = f.draw_data();
        EXPECT_EQ(data.positions.size(), c.vertices);
        EXPECT_EQ(data.texcoords[0][0], -1.0f) << "0xFFE00040: s -1.0";
        EXPECT_EQ(data.texcoords[0][1], 2.0f) << "t 2.0";
        const std::uint32_t now = f.renderer_vertex(0);
        EXPECT_EQ(now != 0, c.duplicated);
        EXPECT_EQ(data.texcoords[now][0], static_cast<std::int16_t>(c.second_corner >> 16) / 32.0f);
        EXPECT_EQ(f.state().rsp->textureOn, 1);
    }
}

// Coordinates equal to a vertex's own leave it alone only when it does not generate them.
TEST(GeometryHooks, AVertexGeneratingItsCoordinatesTakesTheCornersAndStopsGenerating) {
    for (const bool generating : {false, true}) {
        TriangleFrame f;
        const std::uint32_t at = f.load();
        f.a.command(at, 0xB8000000, 0);
        f.run();
        Kiln::DrawData& data = f.state().currentWorkload().drawData;
        data.texcoords[1] = {1.0f, 2.0f};
        if (generating) data.lookAtIndices[1] |= 1;
        triangle_record(f.a, 0x7800, 0x40, 0, 1, 2, 0, 0x00200040);  // entry 1: s 1.0, t 2.0
        run_alone(f, &hook_triangles, 0x05000000, 0x7800);
        EXPECT_EQ(f.context().counters.triangles_drawn, 1u);
        EXPECT_EQ(data.lookAtIndices[1] & 1, 0) << generating;
        EXPECT_EQ(data.texcoords[1], (Kiln::Float2{1.0f, 2.0f}));
        EXPECT_EQ(data.positions.size(), 4u) << "nothing duplicated";
    }
}

TEST(GeometryHooks, CullModeFollowsTheRecordTheMirrorAndTheViewport) {
    struct Case {
        std::uint8_t flags;
        std::uint32_t mirror;
        bool cull_front;
        bool cull_none;
    };
    for (const Case& c : {Case{0x40, 0, false, true}, Case{0, 0, false, false}, Case{0, 0x1000, true, false}}) {
        TriangleFrame f;
        triangle_record(f.a, 0x7800, c.flags, 0, 1, 2);
        std::uint32_t at = f.load();
        f.a.command(at, 0x03800010, 0x6D00), at += 8;  // viewport scale x > 0
        f.a.put16(0x6D00, 640);
        f.a.put16(0x6D02, 480);
        f.a.command(at, 0xB7000000, 0x204 | c.mirror), at += 8;  // shade, smooth and the mirror's bit
        f.triangles(at, 0x05000000);
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        const Kiln::RSP& rsp = *f.state().rsp;
        const std::uint32_t cull = rsp.geometryMode() & rsp.cullBothMask;
        EXPECT_EQ(rsp.geometryMode() & 0x204u, 0x204u) << "the other geometry bits stay";
        if (c.cull_none) EXPECT_EQ(cull, 0u);
        else EXPECT_EQ(cull, c.cull_front ? rsp.cullFrontBit : rsp.cullBothMask & ~rsp.cullFrontBit);
    }
}

TEST(GeometryHooks, CopyModeReadsTexelZeroOnly) {
    const std::uint32_t combine[2] = {0xFCFFFFFF, 0xFFFE793C};  // shade only
    const std::uint64_t copy = std::uint64_t{2} << 52;
    EXPECT_TRUE(Kiln::combiner_uses_texel(combine, copy, 0, true));
    EXPECT_FALSE(Kiln::combiner_uses_texel(combine, copy, 1, true));
}

// The game's quad, a camera in slot 0 and a model multiplied onto it in slot 1, lands where the
// renderer's own MTX, VTX and TRI1 put it.
TEST(GeometryHooks, TheGamesQuadIsWhatTheRenderersOwnCommandsDraw) {
    const std::array<std::int16_t, 16> camera = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 480};
    const std::array<std::int16_t, 16> model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 24, 0, 0, 1};
    const std::array<std::array<std::int16_t, 2>, 4> corners = {{{-152, -84}, {-120, -84}, {-120, -116}, {-152, -116}}};
    HookFrame game;
    game.fixed_matrix(0x6E00, camera);
    game.fixed_matrix(0x6E40, model);
    for (std::uint32_t i = 0; i < 4; ++i) game.vertex(0x7000 + 10 * i, corners[i][0], corners[i][1]);
    triangle_record(game.a, 0x7800, 0x40, 0, 1, 2);
    triangle_record(game.a, 0x7810, 0x40, 0, 2, 3);
    game.a.command(HookFrame::list, 0x01000040, 0x6E00);
    game.a.command(HookFrame::list + 8, 0x01810040, 0x6E40);
    game.a.command(HookFrame::list + 16, 0x04200000, 0x7000);
    game.a.command(HookFrame::list + 24, 0x05100000, 0x7800);
    game.a.command(HookFrame::list + 32, 0xB8000000, 0);
    game.run();
    ASSERT_TRUE(hook_context_ready(game.guard.cell.get()));
    EXPECT_EQ(game.context().counters.triangles_drawn, 2u);

    // The same through the renderer's F3D table: the camera as the projection, the model as the
    // model view, 16-byte vertices and two TRI1.
    DevicelessApplication f3d;
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    f3d.app.state->rsp->setGBIConstants(record);
    f3d.app.interpreter->setActiveGBI(&record);
    for (std::uint32_t i = 0; i < 16; ++i) {
        f3d.put16(0x6E00 + 2 * i, static_cast<std::uint16_t>(camera[i]));
        f3d.put16(0x6E40 + 2 * i, static_cast<std::uint16_t>(model[i]));
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        f3d.put16(0x7000 + 16 * i, static_cast<std::uint16_t>(corners[i][0]));
        f3d.put16(0x7002 + 16 * i, static_cast<std::uint16_t>(corners[i][1]));
        f3d.put(0x700C + 16 * i, 0xFFFFFFFF);
    }
    std::uint32_t at = 0x2000;
    f3d.command(at, 0x01030040, 0x6E00), at += 8;  // projection, load
    f3d.command(at, 0x01020040, 0x6E40), at += 8;  // model view, load
    f3d.command(at, 0x04300040, 0x7000), at += 8;  // four vertices
    f3d.command(at, 0xBF000000, 0x00000A14), at += 8;
    f3d.command(at, 0xBF000000, 0x0000141E), at += 8;
    f3d.command(at, 0xB8000000, 0);
    record.resetCallback(*f3d.app.state);
    f3d.app.interpreter->processDisplayLists(0x2000, f3d.ram + 0x2000);

    const Kiln::DrawData& ours = game.draw_data();
    const Kiln::DrawData& theirs = f3d.app.state->currentWorkload().drawData;
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        const Kiln::Vector4& a = ours.clipPositions[game.renderer_vertex(entry)];
        const Kiln::Vector4& b = theirs.clipPositions[f3d.app.state->rsp->vertexIndices[entry]];
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(a[k], b[k]) << entry << ", " << k;
        const Kiln::Vector4& sa = ours.screenPositions[game.renderer_vertex(entry)];
        const Kiln::Vector4& sb = theirs.screenPositions[f3d.app.state->rsp->vertexIndices[entry]];
        EXPECT_EQ(sa[0], sb[0]);
        EXPECT_EQ(sa[1], sb[1]);
    }
    EXPECT_EQ(ours.clipPositions[game.renderer_vertex(0)][0], (-152 + 24) * 3.0f);
    EXPECT_EQ(ours.clipPositions[game.renderer_vertex(0)][3], 480.0f);
}

}  // namespace
}  // namespace zvk::graphics

namespace zvk::graphics {
namespace {

/// A skinned object's part drawn as the game draws it: the camera of a tracked group in slot 0,
/// the part's bone matrix from its palette multiplied onto it in slot 1, then the part's vertices.
struct SkinnedPartFrame : HookFrame {
    static constexpr std::uint32_t camera = 0x6F00, bone = 0x6E00, vertices = 0x7000;
    static constexpr std::uint64_t owner = 5, key_word = std::uint64_t{1} << 32 | 0x40;
    SkinnedPartFrame() {
        fixed_matrix(bone, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
        for (std::int16_t i = 0; i < 4; ++i) vertex(vertices + 10 * static_cast<std::uint32_t>(i), i, 0);
        auto scene = std::make_shared<PresentationSceneIdentity>();
        TrackedDrawGroup group;
        group.key = camera;
        group.key_word = key_word;
        scene->tracked_groups.push_back(group);
        IdentityPart part;
        part.identity = owner;
        part.object = 0x8010'0000;
        part.instance = 0x8011'0000;
        part.palette0 = bone;
        part.bone_count = 1;
        part.vertices = vertices;
        part.vertex_count = 4;
        part.type95 = 1;
        scene->parts.push_back(part);
        identity = scene;
        a.command(list, 0xFF10013F, 0x00300000);  // the main framebuffer
        a.command(list + 8, 0x01000040, camera);
        a.command(list + 16, 0x01810040, bone);
        a.command(list + 24, 0x04200000, vertices);
        a.command(list + 32, 0xB8000000, 0);
    }
    void submit(bool interpolation) {
        process_submitted_frame(*guard.cell, a.view(), 2, {}, {}, {}, identity);
        context().interpolation = interpolation;
        run();
    }
    std::shared_ptr<const PresentationSceneIdentity> identity;
};

TEST(VertexHookIdentity, EveryVertexOfASkinnedPartIsKeyedToItsObjectAndBone) {
    SkinnedPartFrame f;
    f.submit(true);
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    const Context& c = f.context();
    EXPECT_EQ(c.slot_object_key[1], SkinnedPartFrame::key_word) << "carried over from the camera slot";
    ASSERT_EQ(c.vertex_records.size(), f.draw_data().clipPositions.size());
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const VertexInterpolationRecord& r = c.vertex_records.at(f.renderer_vertex(i));
        EXPECT_EQ(r.header.identity, SkinnedPartFrame::owner);
        EXPECT_EQ(r.header.attribute, std::uint64_t{0x8010'0000} << 32 | 0x8011'0000);
        EXPECT_EQ(r.header.object_key, SkinnedPartFrame::key_word);
        EXPECT_EQ(r.header.sixth, i) << "the vertex's index in its part";
        EXPECT_EQ(r.header.keyed, 1);
        EXPECT_EQ(r.header.position, (std::array<float, 3>{static_cast<float>(i) + 3.0f, 0.0f, 0.0f}))
            << "through the bone matrix alone";
        EXPECT_EQ(r.address, static_cast<std::int32_t>(SkinnedPartFrame::vertices + 10 * i));
    }
}

TEST(VertexHookIdentity, AVertexTheTrianglesDuplicateKeepsItsRecord) {
    SkinnedPartFrame f;
    triangle_record(f.a, 0x7800, 0x40, 0, 1, 2);
    triangle_record(f.a, 0x7810, 0x40, 0, 2, 3);
    f.a.command(SkinnedPartFrame::list + 32, 0x05100000, 0x7800);
    f.a.command(SkinnedPartFrame::list + 40, 0xB8000000, 0);
    f.submit(true);
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    const Context& c = f.context();
    ASSERT_EQ(f.draw_data().clipPositions.size(), 6u) << "the shared corners drawn again";
    ASSERT_EQ(c.vertex_records.size(), 6u);
    for (const std::uint32_t copy : {4u, 5u}) {
        SCOPED_TRACE(copy);
        const std::uint32_t entry = copy == 4 ? 0 : 2;
        EXPECT_EQ(f.renderer_vertex(entry), copy) << "the entry names its copy";
        EXPECT_EQ(c.vertex_records[copy].header.identity, SkinnedPartFrame::owner);
        EXPECT_EQ(c.vertex_records[copy].header.sixth, entry);
        EXPECT_EQ(c.vertex_records[copy].header.keyed, 1);
    }
}

TEST(VertexHookIdentity, WithoutInterpolationShadowsOrFadesNoRecordIsKept) {
    SkinnedPartFrame f;
    f.submit(false);
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    EXPECT_TRUE(f.context().vertex_records.empty());
    EXPECT_EQ(f.context().counters.vertices_loaded, 4u);
}

TEST(VertexHookIdentity, AnAnchoredLoadCarriesTheSpriteOfItsAnchorVertex) {
    HookFrame f;
    constexpr std::uint32_t anchor = 0x7000, corner = 0x7010;
    f.vertex(anchor, 0, 0);
    f.vertex(corner, 4, 4);
    auto scene = std::make_shared<PresentationSceneIdentity>();
    TrackedDrawGroup camera;
    camera.key = HookFrame::identity;
    camera.key_word = 0x44;
    scene->tracked_groups.push_back(camera);
    SpriteRecord sprite{anchor, 0x8010'0000, 0x8013'0000, 11, 3, 0x8012'0000, {1, 2, 3, 4}, 1};
    scene->sprites.push_back(sprite);
    f.a.command(HookFrame::list, 0xFF10013F, 0x00300000);
    f.a.command(HookFrame::list + 8, 0x01000040, HookFrame::identity);
    f.a.command(HookFrame::list + 16, 0x04080000, anchor);  // entry 0
    f.a.command(HookFrame::list + 24, 0xBC000002, 1);       // anchored on
    f.a.command(HookFrame::list + 32, 0x04090000, corner);  // appended: entry 1
    f.a.command(HookFrame::list + 40, 0xB8000000, 0);
    process_submitted_frame(*f.guard.cell, f.a.view(), 2, {}, {}, {}, scene);
    f.context().interpolation = true;
    f.run();
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    const VertexInterpolationRecord& r = f.context().vertex_records.at(f.renderer_vertex(1));
    EXPECT_EQ(r.address, static_cast<std::int32_t>(corner));
    EXPECT_EQ(r.billboard, (std::array<std::uint64_t, 4>{11, std::uint64_t{3} << 32 | 0x8010'0000,
                                                         std::uint64_t{0x8012'0000} << 32 | 0x8013'0000, 0x44}));
    EXPECT_EQ(r.billboard_attachment, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(r.billboard_present, 1);
    EXPECT_EQ(f.context().vertex_records.at(f.renderer_vertex(0)).billboard_present, 0) << "the anchor itself";
}

// A bone that flattens its part (no y axis) has no inverse: the multiplied slot is not finite and
// its vertices stay unkeyed, flagged for it; an ordinary bone's slot is finite.
TEST(VertexHookIdentity, ABoneWithoutAnInverseLeavesItsSlotNotFinite) {
    struct Case {
        std::array<std::int16_t, 16> bone;
        std::uint8_t finite;
    };
    for (const Case& c : {Case{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}, 0},
                          Case{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.finite));
        SkinnedPartFrame f;
        f.fixed_matrix(SkinnedPartFrame::bone, c.bone);
        f.submit(true);
        ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
        const Context& c2 = f.context();
        EXPECT_EQ(c2.slot_finite[1], c.finite);
        EXPECT_EQ(c2.slot_source[1], 1) << "the multiplied slot's bookkeeping is kept either way";
        const VertexInterpolationRecord& r = c2.vertex_records.at(f.renderer_vertex(0));
        EXPECT_EQ(r.header.keyed, c.finite);
        EXPECT_EQ((r.binding_flags & binding_flag::slot_not_finite) != 0, c.finite == 0);
    }
}

/// A flat shadow drawn as the game draws its blobs: one vertex of the scene before it and one
/// after it under the same camera slot, the receiver's three records between them.
struct BlobShadowFrame : HookFrame {
    static constexpr std::uint32_t camera = 0x6F40, blob = 0x7000, other = 0x7100, object = 0x8010'0000;
    static constexpr std::uint64_t owner = 5, sequence = 3, camera_key = std::uint64_t{1} << 32 | 0x40;
    BlobShadowFrame() {
        // The camera's captured product: w takes z, as the game's perspective does.
        fixed_matrix(camera, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});
        vertex(blob, -2, 0, 10);
        vertex(blob + 10, 18, 0, 10);
        vertex(blob + 20, 8, 0, 30);
        vertex(other, 1, 1, 20);
        auto scene = std::make_shared<PresentationSceneIdentity>();
        ShadowReceiverEntry e;
        e.receiver.reserved0 = owner;
        e.receiver.reserved1 = sequence;
        e.receiver.owner = object;
        e.receiver.control = 0x5000;
        e.receiver.vertex_start = blob;
        e.receiver.position_valid = 1;
        e.receiver.codes = {0, 0, 0};
        e.receiver.points = {{-2.0f, 0.5f, 10.0f}, {18.0f, 0.5f, 10.0f}, {8.0f, 0.5f, 30.0f}};
        scene->shadow_receivers.push_back(e);
        TrackedDrawGroup group;
        group.key = camera;
        group.key_word = camera_key;
        const Floats16 unit = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Floats16 perspective = unit;
        perspective[11] = 1.0f;
        perspective[15] = 0.0f;
        group.block_a = {unit, unit, perspective};
        group.flag_a = 1;
        scene->tracked_groups.push_back(group);
        identity_with_receiver = scene;
        auto without = std::make_shared<PresentationSceneIdentity>(*scene);
        without->shadow_receivers.clear();
        identity_without_receiver = without;
        a.command(list, 0xFF10013F, 0x00300000);    // the main framebuffer
        a.command(list + 8, 0x01000040, camera);
        a.command(list + 16, 0x04080000, other);    // entry 0
        a.command(list + 24, 0x04190000, blob);     // entries 1..3, appended
        a.command(list + 32, 0x04090000, other);    // entry 4, appended
        a.command(list + 40, 0xB8000000, 0);
    }
    void submit(bool receiver) {
        process_submitted_frame(*guard.cell, a.view(), 2, {}, {}, {},
                                receiver ? identity_with_receiver : identity_without_receiver);
        context().interpolation = true;
        run();
    }
    std::uint32_t world_of(std::uint32_t entry) { return draw_data().worldIndices.at(renderer_vertex(entry)); }
    std::shared_ptr<const PresentationSceneIdentity> identity_with_receiver, identity_without_receiver;
};

TEST(VertexHookIdentity, ABlobShadowsVerticesAreKeyedToTheirReceiverInATransformOfTheirOwn) {
    BlobShadowFrame f;
    f.submit(true);
    ASSERT_TRUE(hook_context_ready(f.guard.cell.get()));
    const Context& c = f.context();
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const IdentityHeader& h = c.vertex_records.at(f.renderer_vertex(1 + i)).header;
        EXPECT_EQ(h.tag, vertex_tag::shadow);
        EXPECT_EQ(h.identity, BlobShadowFrame::owner);
        EXPECT_EQ(h.attribute, std::uint64_t{BlobShadowFrame::object} << 32 | 0x5000);
        EXPECT_EQ(h.second_attribute, BlobShadowFrame::sequence);
        EXPECT_EQ(h.object_key, BlobShadowFrame::camera_key);
        EXPECT_EQ(h.sixth, i);
        EXPECT_EQ(h.keyed, 1);
        EXPECT_EQ(h.position[1], 0.5f) << "the receiver's point, not the truncated record";
    }
    EXPECT_NE(c.vertex_records.at(f.renderer_vertex(0)).header.tag, vertex_tag::shadow);
    // The receiver's records have a transform of their own, apart from the vertices around them.
    EXPECT_NE(f.world_of(0), f.world_of(1));
    EXPECT_EQ(f.world_of(1), f.world_of(3));
    EXPECT_NE(f.world_of(3), f.world_of(4));

    BlobShadowFrame plain;
    plain.submit(false);
    ASSERT_TRUE(hook_context_ready(plain.guard.cell.get()));
    EXPECT_EQ(plain.world_of(0), plain.world_of(4)) << "without a receiver the slot's loads share one transform";
    EXPECT_NE(plain.context().vertex_records.at(plain.renderer_vertex(1)).header.tag, vertex_tag::shadow);
}

}  // namespace
}  // namespace zvk::graphics
