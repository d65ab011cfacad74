/*
 * Tests the page readers, the dialogue reader, the navigation check, the overlay locator and the
 * selection writer against guest memory that PageFixture builds. The larger tests are tables: a
 * case's change function sets fields on a fresh fixture, one read is made, and the result is
 * compared with the expected one. Many cases sit on the two sides of a limit, so moving a bound by
 * one breaks a named case. Overlays are read in the mapped window and, in several tests, again
 * after move_to_ram has put one of them in RAM.
 */
#include "game/bindings/bindings.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/bindings/menu_page_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay outside the
// anonymous namespace below. The numbers print in hexadecimal: a mask of 255 shows as ff.
void PrintTo(const MenuSnapshot& s, std::ostream* out) {
    *out << std::hex << "{kind " << s.kind << ", index " << s.index << ", mask " << s.item_mask << ", valid " << s.valid
         << ", base " << s.module_base << ", value " << s.value << "}";
}

namespace {

using testing::PageFixture;
using F = PageFixture;

using testing::error_of;

// The expected values run kind, index, mask, valid, base, value; an empty pair of braces means
// that no page is reported.
struct MenuCase {
    const char* name;
    std::function<void(F&)> change;
    MenuSnapshot expected;
};

// Two tests run this table, and one of them applies a change several times, so each change must
// work on any new fixture and keep nothing between runs.
std::vector<MenuCase> menu_cases() {
    // The bases expected in module_base while the overlays sit in the mapped region.
    const std::uint32_t pause = F::vram(F::pause), options = F::vram(F::options), root = F::vram(F::root),
                        title = F::vram(F::title), save = F::vram(F::save);
    // Pause page 6 leads to the options reader. Selected 2 is inside 0 to 7, so a case built on
    // this fails only through the field it changes itself.
    const auto options_idle = [](F& f, std::uint32_t page) {
        f.paused_on(6);
        f.put_field("menu.options.page", page);
        f.put_field("menu.options.selected", 2);
    };
    // The first stat is 1 so that item 8 stays out and the plain root page has mask 0xFF; the
    // cases below then add or remove one bit each.
    const auto root_ready = [](F& f) {
        f.paused_on(1);
        f.put_field("menu.root.ready", 255);
        f.put_field("menu.root.selected", 3);
        f.put_field("menu.root.stat_first", 1);
    };
    const auto save_confirm = [](float slide) {
        // The slide is captured by value because the closure runs long after the outer call has
        // returned.
        return [slide](F& f) {
            f.put_global_u8("globals.frontendMode", 24);
            f.put_field("menu.save.active", 1);
            // The lowest readiness that passes, one above the limit 0x7A00.
            f.put_field("menu.save.readiness", 0x7A01);
            f.put_field("menu.save.ready", 255);
            f.put_field("menu.save.stage", 4);
            f.put_field("menu.save.selected", 2);
            f.put_field_float("menu.save.slide", slide);
        };
    };
    return {
        {"in game, not paused", [](F&) {}, {}},
        {"paused without the pause overlay's state 2", [](F& f) { f.paused_on(6); f.put_field("menu.pause.state", 1); }, {}},
        {"pause page in transition", [](F& f) { f.paused_on(2); f.put_field("menu.pause.transition", 1); }, {}},
        {"options page 3, idle", [=](F& f) { options_idle(f, 3); }, {9, 2, 0xFF, true, options, 3}},
        {"options page 8", [=](F& f) { options_idle(f, 8); }, {8, 2, 0xFF, true, options, 8}},
        {"options page 10", [=](F& f) { options_idle(f, 10); }, {}},
        {"options with selected 8", [=](F& f) { options_idle(f, 3); f.put_field("menu.options.selected", 8); }, {}},
        {"options on a widescreen picture",
         [=](F& f) {
             // Bit 30 of the display flags takes away item 3, so 0xFF becomes 0xF7.
             options_idle(f, 3);
             f.put_global_u32("globals.frontendDisplayFlags", 1u << 30);
         },
         {9, 2, 0xF7, true, options, 3}},
        {"options page busy", [=](F& f) { options_idle(f, 3); f.put_field("menu.options.busy", 1); }, {}},
        {"options page in transition", [=](F& f) { options_idle(f, 3); f.put_field("menu.options.transition", 1); }, {}},
        {"pause page 2", [](F& f) { f.paused_on(2); }, {10, 0, 0, true, pause, 2}},
        {"pause page 3", [](F& f) { f.paused_on(3); }, {6, 0, 0, true, pause, 3}},
        {"pause page 9", [](F& f) { f.paused_on(9); }, {6, 0, 0, true, pause, 9}},
        {"pause page 0", [](F& f) { f.paused_on(0); }, {}},
        {"pause page 10", [](F& f) { f.paused_on(10); }, {}},
        {"root page", root_ready, {5, 3, 0xFF, true, root, 0}},
        {"root page through pause page 8", [=](F& f) { root_ready(f); f.put_field("menu.pause.page", 8); },
         {5, 3, 0xFF, true, root, 0}},
        {"root page: the save's byte 60 bit 4 takes item 1",
         [=](F& f) { root_ready(f); f.put_u8(F::save_game + 60, 0x10); }, {5, 3, 0xFD, true, root, 0}},
        {"root page: the save's byte 59 bit 7 clear takes item 7",
         [=](F& f) { root_ready(f); f.put_u8(F::save_game + 59, 0); }, {5, 3, 0x7F, true, root, 0}},
        {"root page: both stats 0 give item 8",
         [=](F& f) { root_ready(f); f.put_field("menu.root.stat_first", 0); }, {5, 3, 0x1FF, true, root, 0}},
        {"root page: only the first stat 0",
         [=](F& f) {
             // One zero stat is not enough: item 8 needs both at 0, so the mask stays 0xFF and
             // does not become 0x1FF.
             root_ready(f);
             f.put_field("menu.root.stat_first", 0);
             f.put_field("menu.root.stat_second", 1);
         },
         {5, 3, 0xFF, true, root, 0}},
        {"root page not ready", [=](F& f) { root_ready(f); f.put_field("menu.root.ready", 254); }, {}},
        {"root page with selected 8", [=](F& f) { root_ready(f); f.put_field("menu.root.selected", 8); }, {}},
        {"root page with the save past RAM",
         [=](F& f) { root_ready(f); f.put_global_u32("globals.selectedPlayer", 0x803FFF80); }, {}},
        {"character panel ready",
         [](F& f) {
             f.paused_on(1);
             f.put_field("menu.root.character", 1);
             f.put_field("menu.root.character_ready", 255);
         },
         {7, 0, 7, true, root, 0}},
        {"character panel busy",
         [](F& f) {
             // Differs from the case above in the busy byte alone. Kind 7 and mask 7 still come
             // back, with valid false, so an empty snapshot would be wrong here.
             f.paused_on(1);
             f.put_field("menu.root.character", 1);
             f.put_field("menu.root.character_ready", 255);
             f.put_field("menu.root.character_busy", 1);
         },
         {7, 0, 7, false, root, 0}},
        {"the companion menu wins over the pause menu",
         [](F& f) {
             // Without the companion menu this set-up gives kind 10 for pause page 2, so kind 11
             // shows which reader was asked first.
             f.paused_on(2);
             f.companion_open();
         },
         {11, 0, 0, true, F::vram(F::companion), 0}},
        {"the companion menu with a changed guard",
         [](F& f) {
             // One altered code word is enough to reject the companion menu; the reader then goes
             // on to the pause page instead of reporting nothing.
             f.paused_on(2);
             f.companion_open();
             f.put_page_u32(F::vram(F::companion) + 0x38, 0x306E2001);
         },
         {10, 0, 0, true, pause, 2}},
        {"the companion menu in state 1",
         [](F& f) {
             // The guards still match here, so it is the state byte that sends the reader on to
             // the pause page.
             f.paused_on(2);
             f.companion_open();
             f.put_field("menu.tavro.state", 1);
         },
         {10, 0, 0, true, pause, 2}},
        {"the companion menu while not paused", [](F& f) { f.companion_open(); }, {}},
        {"title, first stage",
         [](F& f) {
             f.put_global_u8("globals.frontendMode", 3);
             f.put_field("menu.title.stage", 1);
         },
         {1, 0, 1, true, title, 0}},
        {"title menu with two controllers",
         [](F& f) {
             // Option 1 is offered because two controllers give mask 7.
             f.put_global_u8("globals.frontendMode", 3);
             f.put_field("menu.title.stage", 2);
             f.put_field("menu.title.ready", 255);
             f.put_global_u8("globals.startscreenOption", 1);
             f.put_global_u8("globals.controllerCount", 2);
         },
         {2, 1, 7, true, title, 0}},
        {"title menu with one controller",
         [](F& f) {
             // The option is left as the fixture has it, which gives index 0; one controller
             // leaves items 0 and 2, mask 5.
             f.put_global_u8("globals.frontendMode", 3);
             f.put_field("menu.title.stage", 2);
             f.put_field("menu.title.ready", 255);
             f.put_global_u8("globals.controllerCount", 1);
         },
         {2, 0, 5, true, title, 0}},
        {"title menu with option 3",
         [](F& f) {
             // Option 3 is the first value past the allowed 0 to 2.
             f.put_global_u8("globals.frontendMode", 3);
             f.put_field("menu.title.stage", 2);
             f.put_field("menu.title.ready", 255);
             f.put_global_u8("globals.startscreenOption", 3);
         },
         {}},
        {"save slots",
         [](F& f) {
             // The stage is not set and stays at 0, which selects the slots. Selected 5 is the
             // last slot, and 63 has the bits of slots 0 to 5.
             f.put_global_u8("globals.frontendMode", 24);
             f.put_field("menu.save.active", 1);
             f.put_field("menu.save.readiness", 0x7A01);
             f.put_field("menu.save.ready", 255);
             f.put_field("menu.save.selected", 5);
         },
         {3, 5, 63, true, save, 0}},
        {"save confirmation at slide 22.1", save_confirm(22.1f), {4, 2, 1, true, save, 0}},
        {"save confirmation at slide 21.5", save_confirm(21.5f), {4, 2, 1, true, save, 0}},
        {"save confirmation at slide 22.11", save_confirm(22.11f), {}},
        {"save confirmation at slide 21.49", save_confirm(21.49f), {}},
        {"save select not yet ready",
         [=](F& f) {
             // The factory is called and its closure run at once; the readiness must be lowered
             // after that, or the closure would set it back to 0x7A01.
             save_confirm(22.0f)(f);
             f.put_field("menu.save.readiness", 0x7A00);
         },
         {}},
        {"another front-end mode", [](F& f) { f.put_global_u8("globals.frontendMode", 5); f.paused_on(2); }, {}},
        {"the pause overlay not published", [](F& f) { f.paused_on(2); f.published.erase(F::pause); }, {}},
        {"the pause overlay unloaded", [](F& f) { f.paused_on(2); f.live[F::pause] = 0; }, {}},
        {"the pause overlay moved in the mapped region",
         [](F& f) { f.paused_on(2); f.live[F::pause] = F::vram(F::pause) + 0x100; }, {}},
    };
}

TEST(MenuSnapshot, PagesByTheirRows) {
    for (const MenuCase& c : menu_cases()) {
        F f;
        c.change(f);
        EXPECT_EQ(read_menu_snapshot(f.context(), f.overlays()), c.expected) << c.name;
    }
}

// Moves one overlay at a time into RAM and expects the answer the mapped copy gave, including the
// cases that report no page.
TEST(MenuSnapshot, RamAndViewCopiesGiveEqualSnapshots) {
    for (const MenuCase& c : menu_cases()) {
        F f;
        c.change(f);
        const MenuSnapshot mapped = read_menu_snapshot(f.context(), f.overlays());
        for (std::uint32_t s = F::companion; s < F::segment_end; ++s) {
            // Skips an overlay that the case itself unloaded or moved; putting it in RAM would
            // undo what the case is about.
            if (f.live[s] != F::vram(s)) continue;
            F g;
            // The change comes before the move, so the copy in RAM is made from the case's own
            // fields.
            c.change(g);
            g.move_to_ram(s);
            MenuSnapshot in_ram = read_menu_snapshot(g.context(), g.overlays());
            // The base is the one field allowed to differ. It is turned back only if the moved
            // overlay is the one reported; otherwise it is compared as it stands.
            if (in_ram.module_base == F::ram_copy) in_ram.module_base = F::vram(s);
            EXPECT_EQ(in_ram, mapped) << c.name << ", segment " << s << " in RAM";
        }
    }
}

TEST(MenuSnapshot, NoGuestRamReadsNothing) {
    F f;
    f.paused_on(2);
    const GameMemoryContext none({nullptr, 0}, true, f.check);
    EXPECT_EQ(read_menu_snapshot(none, f.overlays()), MenuSnapshot{});
    EXPECT_EQ(read_dialogue_snapshot(none, f.overlays()), DialogueSnapshot{});
    // The braces set play alone, so the answer is decided by the absent RAM and not by a session
    // fact.
    EXPECT_FALSE(is_navigation_play_state(none, {true}));
}

TEST(MenuSnapshot, PausePageAndOptionsPageRecords) {
    test_support::TempFolder folder;
    struct Case {
        const char* name;
        bool busy;
        // Starts at the tab after the time column. The numbers are the poll count, then for the
        // pause page its page, transition and state, and for the options page its page, selected
        // item and trace word.
        std::string records;
    };
    const Case cases[] = {
        {"options idle", false, "\tpause-page\t7\t6\t0\t2\n0\toptions-page\t7\t3\t2\t5\n"},
        {"options busy: the pause page only, and no page", true, "\tpause-page\t7\t6\t0\t2\n"},
    };
    for (const Case& c : cases) {
        F f;
        f.paused_on(6);
        f.put_field("menu.options.page", 3);
        f.put_field("menu.options.selected", 2);
        f.put_field("menu.options.trace", 5);
        f.put_field("menu.options.busy", c.busy ? 1 : 0);
        // A clock fixed at 0 makes the time column predictable, which is why a "0" is put before
        // the expected records.
        diagnostics::GameplayTrace trace([] { return std::int64_t{0}; });
        ASSERT_TRUE(trace.open(folder / "trace.tsv", 4096, true));
        const MenuSnapshot s = read_menu_snapshot(f.context(), f.overlays(), {&trace, 7});
        EXPECT_EQ(s.valid, !c.busy) << c.name;
        trace.close();
        const std::string text = test_support::read_file(folder / "trace.tsv");
        EXPECT_NE(text.find("0" + c.records), std::string::npos) << c.name << ":\n" << text;
        // Checked apart from the text above, since finding the pause record alone would not show
        // that a busy options page left none.
        EXPECT_EQ(text.find("options-page") == std::string::npos, c.busy) << c.name;
    }
}

// The flags are the expected snapshot fields, and rows is the number of choices copied.
struct DialogueCase {
    const char* name;
    std::function<void(F&)> change;
    bool known, active, ready, choices;
    std::size_t rows;
};

TEST(DialogueSnapshot, BoxStates) {
    // Lies in RAM well below its end at 0x80400000, so only the cases that change the address run
    // into the limit.
    constexpr std::uint32_t table = 0x8022'0000;
    // The read guard is compared in its upper half: 0x8C420000 keeps that half and the box stays
    // known, while 0x8C4300C4 changes it and the box is refused.
    const DialogueCase cases[] = {
        {"no dialogue", [](F&) {}, true, false, false, false, 0},
        {"two choices", [](F& f) { f.dialogue_with_choices(table, 2, 1); }, true, true, true, true, 2},
        {"32 choices", [](F& f) { f.dialogue_with_choices(table, 32, 31); }, true, true, true, true, 32},
        {"33 choices", [](F& f) { f.dialogue_with_choices(table, 33, 0); }, false, false, false, false, 0},
        {"no choices", [](F& f) { f.dialogue_with_choices(table, 0, 0); }, false, false, false, false, 0},
        {"selected row equal to the count", [](F& f) { f.dialogue_with_choices(table, 2, 2); }, false, false, false, false, 0},
        {"negative selected row", [](F& f) { f.dialogue_with_choices(table, 2, -1); }, false, false, false, false, 0},
        {"a table with fewer than count x 16 + 4 bytes in RAM",
         [](F& f) {
             // Leaves 32 bytes before the end of RAM where two rows need 36; the next case starts
             // four bytes lower and just fits.
             f.dialogue_with_choices(0x803F'FFE0, 2, 0);
         },
         false, false, false, false, 0},
        {"a table with exactly count x 16 + 4 bytes in RAM",
         [](F& f) { f.dialogue_with_choices(0x803F'FFDC, 2, 0); }, true, true, true, true, 2},
        {"a table pointer outside RAM", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_field("dialogue.table", 0x1234); },
         false, false, false, false, 0},
        {"still fading", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_field("dialogue.fade", 255); },
         true, true, false, true, 2},
        {"a pending page", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_field("dialogue.pending", 1); },
         true, true, false, true, 2},
        {"text without choices",
         [](F& f) {
             // Type 2 with a text pointer has no choices, so the rows stay empty although the
             // table is still filled in.
             f.dialogue_with_choices(table, 2, 1);
             f.put_field("dialogue.type", 2);
         },
         true, true, true, false, 0},
        {"text outside RAM without choices",
         [](F& f) {
             // The pointer must be bad but not 0, because a null text would turn the box into one
             // with choices and its table would be read instead.
             f.dialogue_with_choices(table, 2, 1);
             f.put_field("dialogue.type", 2);
             f.put_field("dialogue.text", 0x0000'0010);
         },
         false, false, false, false, 0},
        {"type 5", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_field("dialogue.type", 5); }, false, false, false, false, 0},
        {"active 2", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_field("dialogue.active", 2); }, false, false, false, false, 0},
        {"a changed read guard under its mask",
         [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_page_u32(F::vram(F::dialogue) + 0x40, 0x8C420000); },
         true, true, true, true, 2},
        {"a changed read guard",
         [](F& f) { f.dialogue_with_choices(table, 2, 0); f.put_page_u32(F::vram(F::dialogue) + 0x40, 0x8C4300C4); },
         false, false, false, false, 0},
        {"the dialogue overlay moved", [](F& f) { f.dialogue_with_choices(table, 2, 0); f.live[F::dialogue] += 4; },
         false, false, false, false, 0},
    };
    for (const DialogueCase& c : cases) {
        F f;
        c.change(f);
        const DialogueSnapshot d = read_dialogue_snapshot(f.context(), f.overlays());
        EXPECT_EQ(d.known, c.known) << c.name;
        EXPECT_EQ(d.active, c.active) << c.name;
        EXPECT_EQ(d.ready, c.ready) << c.name;
        EXPECT_EQ(d.choices, c.choices) << c.name;
        EXPECT_EQ(d.rows.size(), c.rows) << c.name;
        // A refused box must equal a default snapshot in every field, so that nothing filled in
        // before the failed check leaks out.
        if (!d.known) {
            EXPECT_EQ(d, DialogueSnapshot{}) << c.name;
        }
    }
}

TEST(DialogueSnapshot, RowsAndToken) {
    constexpr std::uint32_t table = 0x8022'0000;
    F f;
    f.dialogue_with_choices(table, 2, 1);
    const DialogueSnapshot d = read_dialogue_snapshot(f.context(), f.overlays());
    EXPECT_EQ(d.selected, 1);
    EXPECT_EQ(d.table, table);
    EXPECT_EQ(d.text, 0x8021'0000u);
    EXPECT_EQ(d.type, 1u);
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0], (DialogueRow{0x100, -1}));
    EXPECT_EQ(d.rows[1], (DialogueRow{0x101, -2}));
    // The token is worked out again here in the reader's order: base, type, text, table, selected,
    // the three page words, then the two row actions. Reordering the reader's list fails this
    // test.
    std::uint32_t token = 0x811C'9DC5u;
    for (const std::uint32_t v : {F::vram(F::dialogue), 1u, 0x8021'0000u, table, 1u, 0u, 0u, 0u, 0x100u, 0x101u})
        token = (token ^ v) * 16'777'619u;
    EXPECT_EQ(d.token, token);

    // Selected 0 instead of 1 is the one difference from the first fixture, so the selection must
    // be part of the token.
    F moved_selection;
    moved_selection.dialogue_with_choices(table, 2, 0);
    EXPECT_NE(read_dialogue_snapshot(moved_selection.context(), moved_selection.overlays()).token, d.token);
    F other_page;
    other_page.dialogue_with_choices(table, 2, 1);
    other_page.put_field("dialogue.page2", 1);
    EXPECT_NE(read_dialogue_snapshot(other_page.context(), other_page.overlays()).token, d.token);

    // The rows must match those of the mapped copy. The token is not compared, because it takes in
    // the overlay's base, which the move changes.
    F in_ram;
    in_ram.dialogue_with_choices(table, 2, 1);
    in_ram.move_to_ram(F::dialogue);
    DialogueSnapshot r = read_dialogue_snapshot(in_ram.context(), in_ram.overlays());
    EXPECT_TRUE(r.known && r.active && r.choices);
    EXPECT_EQ(r.rows, d.rows);
}

TEST(NavigationPlayState, EachConditionInOrder) {
    F f;
    // Every fact at the value that lets navigation through; the loop below spoils one at a time.
    const NavigationPlayFacts open{true, false, 0, false, 0, false, 0, 0};
    EXPECT_TRUE(is_navigation_play_state(f.context(), open));
    const std::function<void(NavigationPlayFacts&)> conditions[] = {
        [](NavigationPlayFacts& n) { n.play = false; },
        [](NavigationPlayFacts& n) { n.navigation_mod = true; },
        [](NavigationPlayFacts& n) { n.poll_target = 30; },
        [](NavigationPlayFacts& n) { n.run_speed_mod = true; },
        [](NavigationPlayFacts& n) { n.modern_controls_master = 1; },
        [](NavigationPlayFacts& n) { n.input_suspended = true; },
        [](NavigationPlayFacts& n) { n.cutscene_skip_state = 1; },
        [](NavigationPlayFacts& n) { n.last_menu_kind = menu_kind::options_page; },
    };
    // Each condition alone turns it false, and so does each with every later one still open:
    // the session conditions come before any read of game memory.
    const GameMemoryContext short_ram({f.ram.data(), 0x8'0000}, true, f.check);   // ends below frontendMode
    for (std::size_t i = 0; i < std::size(conditions); ++i) {
        NavigationPlayFacts n = open;
        conditions[i](n);
        EXPECT_FALSE(is_navigation_play_state(f.context(), n)) << i;
        // A read of the mode byte in this RAM would throw, so a plain false shows that the facts
        // were settled first.
        EXPECT_FALSE(is_navigation_play_state(short_ram, n)) << i << ": read game memory";
    }
    f.put_global_u8("globals.frontendMode", 3);
    EXPECT_FALSE(is_navigation_play_state(f.context(), open));
    // Puts the mode back before setting the pause byte, so the pause byte is the only thing left
    // to give false.
    f.in_game();
    f.put_global_u8("globals.pauseActive", 1);
    EXPECT_FALSE(is_navigation_play_state(f.context(), open));
    // With all facts open the read does happen and throws, which shows that the short RAM really
    // would have caught an early read in the loop.
    EXPECT_EQ(error_of([&] { (void)is_navigation_play_state(short_ram, open); }),
              "Game data reference leaves its revision, owner or extent")
        << "the frontendMode byte lies outside this RAM";
}

TEST(LoadedOverlays, TheLocatorChecksEveryInput) {
    F f;
    const GameMemoryContext m = f.context();
    // The unchanged input succeeds first, so each refusal below comes from the one thing altered.
    EXPECT_TRUE(locate_overlay(m, f.overlays(), F::pause, F::span));
    // A fresh copy is taken before each change, so that one broken input does not hide the next.
    LoadedOverlays o = f.overlays();
    o.published = nullptr;
    EXPECT_FALSE(locate_overlay(m, o, F::pause, F::span)) << "none published";
    o = f.overlays();
    // With no live table the load address counts as 0, the same as an unloaded overlay.
    o.live = {};
    EXPECT_FALSE(locate_overlay(m, o, F::pause, F::span)) << "no live table";
    o = f.overlays();
    // Cuts the section table off before the pause overlay's record.
    o.sections = std::span(f.sections).first(2);
    EXPECT_FALSE(locate_overlay(m, o, F::pause, F::span)) << "no section record";
    EXPECT_FALSE(locate_overlay(m, f.overlays(), F::pause, F::span + 4)) << "shorter than needed";
    // Published on purpose, so that the refusal has to come from the table sizes and not from the
    // published set.
    f.published.insert(99);
    EXPECT_FALSE(locate_overlay(m, f.overlays(), 99, 4)) << "a segment past the tables";
    EXPECT_FALSE(locate_overlay_of(m, f.overlays(), "globals.frontendMode")) << "a resident row";
    EXPECT_FALSE(locate_overlay_of(m, f.overlays(), "menu.absent")) << "no such row";
    // Has to be an assertion, because the next line dereferences the result.
    ASSERT_TRUE(locate_overlay_of(m, f.overlays(), "menu.options.page"));
    EXPECT_EQ(locate_overlay_of(m, f.overlays(), "menu.options.page")->module_base(), F::vram(F::options));
}


// A chosen item lands in the page's own selection field, in the mapped copy or in a copy in RAM;
// the options page's word gets the item as its low byte and nothing else.
TEST(MenuSelection, TheItemIsWrittenIntoThePagesSelectionField) {
    struct Case {
        std::uint32_t kind;
        const char* field;
        std::uint32_t segment;
        // The width in bytes the writer should use; it also places the guard byte just behind the
        // field.
        std::uint32_t width;
    };
    const Case cases[] = {
        {menu_kind::save_slots, "menu.save.selected", F::save, 1},
        {menu_kind::save_confirm, "menu.save.selected", F::save, 1},
        {menu_kind::pause_root, "menu.root.selected", F::root, 1},
        {menu_kind::options_page_8, "menu.options.selected", F::options, 4},
    };
    for (const bool in_ram : {false, true}) {
        for (const Case& c : cases) {
            F f;
            // Moved first, so that the old value and the guard byte go into the copy the writer
            // will find.
            if (in_ram) f.move_to_ram(c.segment);
            // A non-zero old value makes the clearing visible: the options word must go from
            // 0xAABBCCDD to 5, not to 0xAABBCC05.
            f.put_field(c.field, 0xAABB'CCDDu);
            f.put_page_u8(f.field_address(c.field) + c.width, 0xCC);
            // Adding 0x80000000 equals subtracting it modulo 2^32, so this takes off the offset
            // the writer adds back, and a view based at window_base starts at the window's first
            // byte.
            std::uint8_t* space = f.window.data() - (F::window_base + 0x8000'0000u);
            ASSERT_TRUE(write_menu_selection(f.context(), f.overlays(), space, c.kind, 5)) << c.field;
            const std::uint32_t at = f.field_address(c.field);
            // Read back through the located module, so one check serves the mapped copy and the
            // copy in RAM.
            const OverlayModule module = *locate_overlay(f.context(), f.overlays(), c.segment, F::span);
            const std::uint32_t got = c.width == 4 ? module.memory().read_u32(at) : module.memory().read_u8(at);
            EXPECT_EQ(got, 5u) << c.field << (in_ram ? " in RAM" : " mapped");
            EXPECT_EQ(module.memory().read_u8(at + c.width), 0xCCu) << "the byte after it stays";
        }
    }

    F f;
    std::uint8_t* space = f.window.data() - (F::window_base + 0x8000'0000u);
    // Kinds without a writable selection give false; the options kind here is the general one, not
    // that of page 8.
    for (const std::uint32_t kind : {menu_kind::title_menu, menu_kind::pause_character, menu_kind::options_page})
        EXPECT_FALSE(write_menu_selection(f.context(), f.overlays(), space, kind, 1)) << kind;
    // An overlay that is not loaded is a plain false, in contrast to the throw below.
    f.published.erase(F::root);
    EXPECT_FALSE(write_menu_selection(f.context(), f.overlays(), space, menu_kind::pause_root, 1)) << "not loaded";
    // The save overlay is located but lies outside RAM, and without an address space there is no
    // host memory to write through, so the writer throws.
    EXPECT_EQ(error_of([&] { (void)write_menu_selection(f.context(), f.overlays(), nullptr, menu_kind::save_slots, 1); }),
              "invalid dialogue memory")
        << "a mapped copy and nowhere to write it";
}

}  // namespace
}  // namespace zvk::game
