// The cutscene hooks over the test cartridge's own program and data: its resident section in RAM
// as the boot loader leaves it, a cutscene of level 87 laid out as the cartridge starts it, and
// each hook entered as `dispatch` enters it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/native.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "game/native/testing/cartridge_ram.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using guest_os::DispatchCall;
using guest_os::HookOutcome;

// Enters the cutscene hooks through the session's pre-check table, calls the decision functions
// beside them directly, and checks the skip state, overlay state and trace rows that result. A
// test stages guest globals in its own RAM image, puts arguments in registers and enters a routine
// address; the guest routine itself is not run, so go_on only says that it would be. The fixture's
// members are built in declaration order, the session and hook addresses before the routines
// constructed from them, and its constructor then shares the skip state and attaches.
struct Rig {
    std::vector<std::uint8_t> ram = testing::cartridge_resident_ram();
    guest_os::DispatchSession session;
    const console::RenderHookAddresses& hooks = console::linked_render_hook_addresses();
    NativeRoutines natives{session, hooks, nullptr};
    CutsceneSkip skip;
    zadezo_context ctx{};
    std::uint32_t header = 0, script = 0, handles = 0, record = 0;

    Rig() {
        natives.share_cutscene_skip(skip);
        natives.attach();
        header = symbol("cutscene_header");
        script = symbol("cutscene_script_87");
        handles = address("globals.cutsceneSoundHandles");
        record = symbol("cutscene_command_record");
        word("globals.currentLevel", 87);
        word("globals.cutsceneGroup", 0);
        word("globals.levelHeader", header);
        word("globals.cutsceneScriptStart", script);
        // The byte at header + 0x6C marks the level as a cutscene level. Tests clear it to turn
        // level 87 into a plain one without touching the level number.
        memory().write_u8(header + 0x6C, 1);
    }
    static std::uint32_t symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }
    // A new view over `ram` on each call, so a write through the temporary stays visible to the
    // next one and to the hooks.
    GameMemoryContext memory() { return GameMemoryContext({ram.data(), ram.size()}, true); }
    std::uint32_t address(const char* name) { return memory().range_address(name, 0, 1, 1); }
    void word(const char* name, std::uint32_t value) { testing::write_word(memory(), address(name), value); }
    // Identifies the scene the constructor lays out: level 87, group 0 and its script. A test that
    // stages another level or script has to build its own key.
    std::uint64_t key() const { return cutscene_key(87, 0, script); }
    // The return address that the MIPS call at the named instruction leaves: 4 bytes for the call
    // itself and 4 for its delay slot.
    std::uint32_t site(const char* name) { return memory().instruction_address(name) + 8; }
    // Arguments go to consecutive registers from a0 (gpr 4), sign-extended as a 64-bit MIPS
    // register holds a 32-bit value. Registers that a call does not list keep what an earlier call
    // put there, so {5} after {5, 6, 7} still shows 6 and 7 in a1 and a2.
    HookOutcome enter(std::uint32_t routine, std::initializer_list<std::uint32_t> a, std::uint32_t ra = 0x8000'0400) {
        unsigned i = 4;
        for (std::uint32_t v : a) ctx.gpr[i++] = execution::sign_extend_32(v);
        ctx.gpr[31] = execution::sign_extend_32(ra);
        DispatchCall call{session, routine, ram.data(), &ctx};
        return session.hooks.run_before_checks(call);
    }
    // Puts the rig in the middle of a skip by setting the state directly, with no offer or request
    // beforehand. The state key must be the staged scene's, because the sound hook compares it
    // with the current level, group and script.
    void skip_running(std::uint32_t level = 87) {
        skip.running = true;
        skip.state = key();
        natives.cutscene.next_level = level;
        natives.cutscene.next_group = 0;
    }
};

TEST(CutsceneHooks, TheInterpretersSoundsAreDroppedOnlyWithTheirOwnHandleForms) {
    enum Handle { none, in_table, record_slot };
    struct Case {
        const char* what;
        bool xyz;
        const char* site;
        Handle form;
        std::uint32_t offset;
        bool omitted;
    };
    // The handle table is 64 bytes, 16 slots of 4: offset 60 is its last slot, 64 the first
    // address past it, and 2 falls inside a slot. The final row pairs a valid record slot with a
    // routine that the call at that site does not target, so it must be kept.
    const Case cases[] = {
        {"site 0 without a handle", false, "guard.animseq.soundCall0", none, 0, true},
        {"site 0 with a handle", false, "guard.animseq.soundCall0", in_table, 0, false},
        {"the table's last slot, its word zero", false, "guard.animseq.soundCall1", in_table, 60, true},
        {"64 bytes past the table's start", false, "guard.animseq.soundCall1", in_table, 64, false},
        {"a slot not word-aligned", false, "guard.animseq.soundCall1", in_table, 2, false},
        {"the command record's slot", true, "guard.animseq.soundCallXYZ", record_slot, 0, true},
        {"the XYZ site with another slot", true, "guard.animseq.soundCallXYZ", in_table, 0, false},
        {"game.amSndPlay from the XYZ site", false, "guard.animseq.soundCallXYZ", record_slot, 0, false},
    };
    Rig rig;
    rig.skip_running();
    for (const Case& c : cases) {
        // Three handle forms: null, a slot of the scene's handle table, or the field at + 0x88 of
        // the command record, which is the only one the XYZ site may use.
        const std::uint32_t handle = c.form == none       ? 0
                                     : c.form == in_table ? rig.handles + c.offset
                                                          : rig.record + 0x88;
        const std::uint32_t routine = c.xyz ? rig.hooks.game_am_snd_play_xyz : rig.hooks.game_am_snd_play;
        // Key, level and group agree with the staged scene in every row, so only the routine, the
        // site and the handle decide the result.
        const CutsceneSoundQuery q{true, rig.key(), 87, 0, routine, rig.site(c.site), handle, rig.record, c.xyz};
        EXPECT_EQ(is_cutscene_command_sound(rig.memory(), q), c.omitted) << c.what;
    }
    // A slot whose word is not zero holds a sound the scene keeps.
    rig.memory().write_u16(rig.handles + 60, 1);
    // Same site and slot as the omitted row at offset 60. One set halfword is enough to make the
    // slot's word nonzero and keep the sound.
    const CutsceneSoundQuery held{true, rig.key(), 87, 0, rig.hooks.game_am_snd_play,
                                  rig.site("guard.animseq.soundCall1"), rig.handles + 60, 0, false};
    EXPECT_FALSE(is_cutscene_command_sound(rig.memory(), held));
}

TEST(CutsceneHooks, ASoundIsNeverDroppedOutsideTheSkipOrWithAWrongCallWord) {
    Rig rig;
    rig.skip_running();
    const std::uint32_t snd = rig.hooks.game_am_snd_play;
    const std::uint32_t ra = rig.site("guard.animseq.soundCall0");
    // The baseline query: site 0, no handle, matching key. It is asserted first, so that each
    // refusal below can be put down to the one thing changed after it.
    const CutsceneSoundQuery ok{true, rig.key(), 87, 0, snd, ra, 0, 0, false};
    ASSERT_TRUE(is_cutscene_command_sound(rig.memory(), ok));
    // The word at ra - 8 is the call of this very routine: a call of another never omits.
    CutsceneSoundQuery other = ok;
    other.guest_address = rig.hooks.game_am_snd_play_xyz;
    EXPECT_FALSE(is_cutscene_command_sound(rig.memory(), other));
    // Clears the upper half of the call instruction, opcode included. This rig's RAM is spoiled
    // from here on, hence the new one below; the query's addresses stay valid there because both
    // rigs load the same cartridge.
    rig.memory().write_u16(ra - 8, 0);
    EXPECT_FALSE(is_cutscene_command_sound(rig.memory(), ok)) << "the call word changed";
    Rig fresh;
    fresh.skip_running();
    CutsceneSoundQuery q = ok;
    q.skip_key = 0;
    EXPECT_FALSE(is_cutscene_command_sound(fresh.memory(), q)) << "no skip key";
    q = ok;
    q.level = 88;
    EXPECT_FALSE(is_cutscene_command_sound(fresh.memory(), q)) << "another level";
    q = ok;
    // Same level and script with group 1 in place of 0, which shows that the group takes part in
    // the key.
    q.skip_key = cutscene_key(87, 1, fresh.script);
    EXPECT_FALSE(is_cutscene_command_sound(fresh.memory(), q)) << "another scene's key";
    fresh.memory().write_u8(fresh.header + 0x6C, 0);
    EXPECT_FALSE(is_cutscene_command_sound(fresh.memory(), ok)) << "not a cutscene level";

    // Through the hook: dropped while the skip runs, the guest's otherwise.
    Rig hooked;
    // The return address is passed explicitly because the hook checks the call word at ra - 8,
    // which the default address does not provide. Here a1 is the handle, 0 as site 0 requires.
    EXPECT_EQ(hooked.enter(snd, {40, 0}, ra), HookOutcome::go_on);
    hooked.skip_running();
    EXPECT_EQ(hooked.enter(snd, {40, 0}, ra), HookOutcome::call_performed);
    // The first call went on to the guest and is not counted, so the counter stands at 1 after two
    // calls.
    EXPECT_EQ(hooked.natives.cutscene.sounds_omitted, 1u);
}

TEST(CutsceneHooks, FreeingTheGroupWithdrawsTheOfferAndTheRequest) {
    Rig rig;
    // Each value starts nonzero, so the zeros expected afterwards can only come from the hook.
    rig.skip.state = rig.key();
    rig.skip.request = rig.key();
    rig.skip.progress = 500;
    rig.natives.cutscene.script_key = rig.key();
    rig.natives.overlay_state().prompt_visible = 1;
    rig.enter(rig.hooks.game_animseq_free_group, {0});
    EXPECT_EQ(rig.skip.state.load(), 0u);
    EXPECT_EQ(rig.skip.request.load(), 0u);
    EXPECT_EQ(rig.skip.progress.load(), 0u);
    EXPECT_EQ(rig.natives.cutscene.script_key, 0u);
    EXPECT_EQ(rig.natives.overlay_state().prompt_visible, 0);
}

TEST(CutsceneHooks, TheEndOfASkip) {
    struct Case {
        bool pending, left;
        std::uint64_t retraces, started;
        SkipEnd end;
    };
    // The limit is strict and counted from the start: 1,000 - 100 = 900 retraces is still none,
    // 1,001 - 100 = 901 is a timeout. Without a pending skip even 5,000 retraces mean nothing. The
    // last row has the clock behind the start, where a plain unsigned 5 - 100 would wrap to a huge
    // count and pass for a timeout.
    const Case cases[] = {
        {false, true, 5'000, 0, SkipEnd::none},    {true, true, 10, 0, SkipEnd::settled},
        {true, false, 900, 0, SkipEnd::none},      {true, false, 901, 0, SkipEnd::timeout},
        {true, false, 1'000, 100, SkipEnd::none},  {true, false, 1'001, 100, SkipEnd::timeout},
        {true, false, 5, 100, SkipEnd::none},
    };
    for (const Case& c : cases) EXPECT_EQ(end_of_skip(c.pending, c.left, c.retraces, c.started), c.end) << c.retraces;
}

TEST(CutsceneHooks, TheFontWindowTakesOnlyItsRange) {
    // Accepted are a0 from 160 to 1,023 and a1 from 100 to 1,023, ends included. The rejected rows
    // sit one step outside a bound.
    const struct {
        std::uint32_t a0, a1;
        bool taken;
    } cases[] = {{160, 100, true}, {1'023, 1'023, true}, {159, 200, false}, {300, 1'024, false}, {300, 99, false},
                 {1'024, 200, false}};
    for (const auto& c : cases) {
        PresentationOverlayState o{};
        // 7 marks both fields as untouched. The pair is taken whole or not at all: for {300, 99}
        // the width must stay 7 although 300 alone would be acceptable.
        o.frame_width = o.frame_height = 7;
        EXPECT_EQ(take_font_window(o, c.a0, c.a1), c.taken);
        EXPECT_EQ(o.frame_width, c.taken ? c.a0 : 7u);
        EXPECT_EQ(o.frame_height, c.taken ? c.a1 : 7u);
    }
}

// With no gameplay trace open nothing is recorded, but the frame's steps still run: the prompt
// and the pending completion are kept with the display list, the completion settles once the
// scene is left, and a skip that never settles times out after 900 retraces.
TEST(CutsceneHooks, TheFrameStepsRunWithTheTraceOff) {
    Rig rig;
    rig.skip_running();
    rig.natives.overlay_state().black_screen = 1;
    // Progress is held in thousandths with an offset of one: 501 gives (501 - 1) / 1,000 = 0.5,
    // which the overlay is expected to show below.
    rig.skip.progress = 501;
    rig.natives.cutscene.started_at = 0;
    const std::uint32_t fast3d = rig.hooks.game_rcp_fast3d;
    rig.enter(fast3d, {0x8012'3450, 0, 0});
    PresentationOverlayDeposits& map = rig.natives.overlay_deposits();
    ASSERT_EQ(map.size(), 1u);
    // Deposits are keyed by physical address, so the list at 0x8012'3450 is found under 0x12'3450.
    // Taking one leaves it in the map, as the next line reads the same entry again.
    EXPECT_EQ(map.take(0x12'3450).prompt_visible, 1);
    EXPECT_FLOAT_EQ(map.take(0x12'3450).skip_progress, 0.5f);
    EXPECT_TRUE(rig.skip.running) << "the scene is still a cutscene";
    // The third argument is what tells a frame-opening list (0) from a later one. Reusing the same
    // address shows that the entry left by the earlier frame is dropped and not handed on to this
    // list.
    rig.enter(fast3d, {0x8012'3450, 0, 1});
    EXPECT_EQ(map.size(), 0u) << "a list that does not open the frame carries nothing";
    // Seventeen distinct addresses, 8 bytes apart. Sixteen fit; the next one clears the map and
    // then stores its own entry, which is why 1 remains and not 0.
    for (std::uint32_t k = 0; k < 17; ++k) rig.enter(fast3d, {0x8020'0000 + 8 * k, 0, 0});
    EXPECT_EQ(map.size(), 1u) << "the seventeenth list empties the map";

    rig.memory().write_u8(rig.header + 0x6C, 0);   // the level changed to a plain one
    rig.enter(fast3d, {0x8012'3450, 0, 0});
    EXPECT_FALSE(rig.skip.running);
    // Settling the skip must also lift the black screen raised at the top of the test, or the new
    // level would stay hidden.
    EXPECT_EQ(rig.natives.overlay_state().black_screen, 0);

    Rig late;
    late.skip_running();
    late.natives.cutscene.started_at = 0;
    // The session exposes its progress read-only. The cast lets the test set the retrace clock by
    // hand instead of running the console.
    auto& progress = const_cast<execution::GuestProgress&>(late.session.progress());
    progress.vi_retraces = 900;
    // These lists do not open a frame (third argument 1), so the timeout is shown to be checked on
    // every such list and not just once per frame.
    late.enter(late.hooks.game_rcp_fast3d, {0x8012'3450, 0, 1});
    EXPECT_TRUE(late.skip.running);
    progress.vi_retraces = 901;
    late.enter(late.hooks.game_rcp_fast3d, {0x8012'3450, 0, 1});
    EXPECT_FALSE(late.skip.running) << "resume-timeout";
}

// The review at game.animseqUpdate over the cartridge's image and its asset table: a request for a
// group its level lacks is recorded as rejected once (the id is used up), a request met on a level
// the review leaves alone is kept for a later call, and a valid one that cannot enter (no stack
// under the caller) is used up without a level change.
TEST(CutsceneHooks, TheReviewTakesEachRequestOnceAndRecordsARejectedGroup) {
    Rig rig;
    test_support::TempFolder folder;
    // A constant clock keeps wall time out of the trace, so its rows depend on the staged state
    // alone.
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    ASSERT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 20, true));
    rig.session.gameplay_trace = &trace;
    console::GameImage image;
    ASSERT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
    constexpr std::uint64_t start = 1'700'000'000'000, now = start + 5'000;
    std::string pending;
    // The reader returns `pending` through a reference, so assigning the string replaces the
    // request. The same text comes back on every poll, and the accepted id is what keeps it from
    // being handled twice.
    rig.natives.enable_cutscene_review(
        {[&]() -> std::optional<std::string> { return pending; }, [] { return now; }, start,
         std::span<const std::uint8_t>(image.data(), image.size())});
    // The fields are id, time, level, group and character. The time is 100 ms before `now` and
    // 4,900 ms after `start`, so neither an old nor a future stamp gets in the way of what is
    // being tested.
    const auto request = [&](std::uint64_t id, std::uint32_t level, std::uint32_t group) {
        pending = "ZVKCUTSCENE1 " + std::to_string(id) + ' ' + std::to_string(now - 100) + ' ' + std::to_string(level) +
                  ' ' + std::to_string(group) + " 2\n";
    };
    const std::uint32_t update = rig.hooks.game_animseq_update;

    request(1, 88, 3);
    rig.word("globals.currentLevel", 73);
    EXPECT_EQ(rig.enter(update, {}), HookOutcome::go_on);
    EXPECT_EQ(rig.natives.review.last_accepted_id, 0u) << "level 73 leaves the request pending";
    rig.word("globals.currentLevel", 87);
    EXPECT_EQ(rig.enter(update, {}), HookOutcome::go_on);
    // A second poll of the unchanged request must add nothing; the single rejected row checked at
    // the end proves it.
    EXPECT_EQ(rig.enter(update, {}), HookOutcome::go_on);
    EXPECT_EQ(rig.natives.review.last_accepted_id, 1u);

    request(2, 88, 0);
    // 0x8000'0800 - 0x1080 = 0x7FFF'F780, which is below the start of KSEG0, so there is no room
    // for the entry's stack frame.
    rig.ctx.gpr[29] = 0x8000'0800;   // 4,224 bytes below lie outside RAM
    EXPECT_EQ(rig.enter(update, {}), HookOutcome::go_on);
    EXPECT_EQ(rig.natives.review.last_accepted_id, 2u);
    EXPECT_EQ(rig.natives.review.entries, 0u);
    trace.close();

    const std::string text = test_support::read_file(folder.path() / "trace.tsv");
    const auto rejected = test_support::trace_records(text, "cutscene-review-rejected");
    ASSERT_EQ(rejected.size(), 1u) << text;
    // The first field is left out of the comparison. The rest are hexadecimal: 0x58 is level 88,
    // then group 3 and character 2.
    EXPECT_EQ(std::vector<std::string>(rejected[0].begin() + 1, rejected[0].end()),
              (std::vector<std::string>{"58", "3", "2"}));
    EXPECT_TRUE(test_support::trace_records(text, "cutscene-review-entry").empty());
}

// Hooks 5 and 11 with the gameplay trace: a sound or music call is traced while a cutscene level
// plays or a skip is under way; each frame-opening display list of a cutscene frame opens a
// 180-retrace window of frame records. With the trace off the window never opens.
TEST(CutsceneHooks, TheAudioCallsAndTheCinematicFramesAreTracedOnlyWithTheTrace) {
    Rig rig;
    const std::uint32_t tune_play = rig.natives.cutscene_routines().address[14];
    ASSERT_NE(tune_play, 0u);
    const std::uint32_t fast3d = rig.hooks.game_rcp_fast3d;
    auto& progress = const_cast<execution::GuestProgress&>(rig.session.progress());
    // The window end is the retrace of the opening list plus 180, so 10 gives the 190 expected
    // once the trace is on.
    progress.vi_retraces = 10;
    rig.enter(tune_play, {5});
    rig.enter(fast3d, {0x8012'3450, 0, 0});
    EXPECT_EQ(rig.natives.cutscene.cinematic_trace_until, 0u) << "the window stays shut with the trace off";

    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    ASSERT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 20, true));
    rig.session.gameplay_trace = &trace;
    // Nothing has written a3 yet, so the fourth argument is recorded as 0. The frame list below
    // sets it to 3 only afterwards.
    rig.enter(tune_play, {5, 6, 7});
    rig.enter(fast3d, {0x8012'3450, 1, 0, 3});
    EXPECT_EQ(rig.natives.cutscene.cinematic_trace_until, 190u);
    // On a plain level a sound call is traced only because of a running skip: the call with 5 is
    // left out, the one with 8 is recorded. Frame lists no longer extend the window either, so the
    // end at 190 can be tested.
    rig.memory().write_u8(rig.header + 0x6C, 0);   // a plain level
    rig.enter(tune_play, {5});
    rig.skip.running = true;
    rig.enter(tune_play, {8});
    rig.skip.running = false;
    // The end is inclusive: a frame at retrace 190 is still recorded, one at 191 is not.
    progress.vi_retraces = 190;
    rig.enter(fast3d, {0x8012'3450, 0, 0});
    progress.vi_retraces = 191;
    rig.enter(fast3d, {0x8012'3450, 0, 0});
    rig.enter(fast3d, {0x8012'3450, 0, 1});
    trace.close();

    const std::string text = test_support::read_file(folder.path() / "trace.tsv");
    const auto audio = test_support::trace_records(text, "cutscene-audio-call");
    ASSERT_EQ(audio.size(), 2u) << text;
    ASSERT_EQ(audio[0].size(), 16u);
    char address[16];
    std::snprintf(address, sizeof address, "%x", tune_play);
    // Values are in hexadecimal: retrace 10 as a, level 87 as 57, then group, routine address, a0
    // to a3 and the flag for a running skip.
    EXPECT_EQ(std::vector<std::string>(audio[0].begin(), audio[0].begin() + 9),
              (std::vector<std::string>{"a", "57", "0", address, "5", "6", "7", "0", "0"}));
    EXPECT_EQ(audio[1][4], "8");
    EXPECT_EQ(audio[1][8], "1") << "traced on a plain level while the skip is under way";
    const auto frames = test_support::trace_records(text, "cinematic-frame-state");
    ASSERT_EQ(frames.size(), 2u) << text;
    ASSERT_EQ(frames[0].size(), 14u);
    EXPECT_EQ(std::vector<std::string>(frames[0].begin(), frames[0].begin() + 6),
              (std::vector<std::string>{"a", "57", "0", "80123450", "1", "3"}));
    // 0xbe is 190.
    EXPECT_EQ(frames[1][0], "be") << "the window's last retrace";
}

// The credits overlay's copy as the credits leave it: row 57 published and live at `live`, its
// tick's first word at + 0x140 and its end halfword at + 0xC06 clear.
struct CreditsCopy {
    static constexpr std::uint32_t at = 0x8030'0000;
    std::set<std::uint32_t> published{credits_section};
    // Row 57 is the last entry, so shrinking the vector by one is enough to take the row away.
    std::vector<std::uint32_t> live = std::vector<std::uint32_t>(credits_section + 1, 0);
    std::vector<execution::SectionRecord> sections = std::vector<execution::SectionRecord>(credits_section + 1);

    explicit CreditsCopy(Rig& rig) {
        live[credits_section] = at;
        // Text and data make 0x188 + 0xA80 = 0xC08 bytes, just enough for the end halfword at +
        // 0xC06. The size cases below are built around this total.
        sections[credits_section] = {0, 0x04D0'0000, 0, 0x188, 0xA80, 0, 1};
        testing::write_word(rig.memory(), at + credits_tick_offset, credits_tick_word);
        rig.memory().write_u16(at + credits_end_offset, 0);
        rig.memory().write_u8(rig.address("globals.frontendMode"), credits_front_end_mode);
    }
    // Refers to this object's own tables, so the copy must outlive the result. Ask for it after
    // changing the tables, since a resize may move their storage.
    LoadedOverlays overlays() const { return {&published, live, sections, nullptr}; }
};

TEST(CutsceneHooks, TheCreditsOverlayIsFoundOnlyAsTheCreditsLeaveIt) {
    struct Case {
        const char* name;
        void (*change)(Rig&, CreditsCopy&);
        bool found;
    };
    // Worked sizes and ends: data of 0xA7C gives 0xC04, short of the end halfword; bss of 0xF3FC
    // gives 0x1'0004, 4 bytes over 64 KiB; bss of 2 gives 0xC0A, no multiple of 4. A copy at
    // 0x803F'F800 would end at 0x8040'0408, past 4 MiB of RAM, and one at 0x09FF'F800 at
    // 0x0A00'0408. The uncached view reaches the same physical 0x30'0000 as the cached one.
    const Case cases[] = {
        {"a copy in RAM", [](Rig&, CreditsCopy&) {}, true},
        {"its uncached view", [](Rig&, CreditsCopy& c) { c.live[credits_section] = 0xA030'0000; }, true},
        {"another front-end mode", [](Rig& r, CreditsCopy&) { r.memory().write_u8(r.address("globals.frontendMode"), 16); }, false},
        {"not published", [](Rig&, CreditsCopy& c) { c.published.clear(); }, false},
        {"not relocatable", [](Rig&, CreditsCopy& c) { c.sections[credits_section].kind = 0; }, false},
        {"shorter than the credits", [](Rig&, CreditsCopy& c) { c.sections[credits_section].data_size = 0xA7C; }, false},
        {"larger than 64 KiB", [](Rig&, CreditsCopy& c) { c.sections[credits_section].bss_size = 0xF3FC; }, false},
        {"a size of no whole words", [](Rig&, CreditsCopy& c) { c.sections[credits_section].bss_size = 2; }, false},
        {"misaligned", [](Rig&, CreditsCopy& c) { c.live[credits_section] = CreditsCopy::at + 2; }, false},
        {"already ended", [](Rig& r, CreditsCopy&) { r.memory().write_u16(CreditsCopy::at + credits_end_offset, 1); }, false},
        {"another routine at the tick",
         [](Rig& r, CreditsCopy&) { testing::write_word(r.memory(), CreditsCopy::at + credits_tick_offset, 0x27BD'FFE0); },
         false},
        {"mapped away from its VRAM", [](Rig&, CreditsCopy& c) { c.live[credits_section] = 0x04E0'0000; }, false},
        {"mapped past the overlay window",
         [](Rig&, CreditsCopy& c) { c.live[credits_section] = c.sections[credits_section].vram = 0x09FF'F800; }, false},
        {"running past RAM", [](Rig&, CreditsCopy& c) { c.live[credits_section] = 0x803F'F800; }, false},
        {"a live table without row 57", [](Rig&, CreditsCopy& c) { c.live.resize(credits_section); }, false},
    };
    for (const Case& c : cases) {
        // A rig for every row, because some changes write to guest RAM and would leak into the
        // rows after them.
        Rig rig;
        CreditsCopy copy(rig);
        c.change(rig, copy);
        std::uint8_t* const found = find_credits_overlay(rig.memory(), copy.overlays(), rig.ram.data());
        EXPECT_EQ(found != nullptr, c.found) << c.name;
        if (found != nullptr) {
            // The result is a host pointer into the RAM buffer, the same for the cached and the
            // uncached address.
            EXPECT_EQ(found, rig.ram.data() + 0x30'0000) << c.name;
        }
    }
    Rig rig;
    const CreditsCopy copy(rig);
    EXPECT_EQ(find_credits_overlay(rig.memory(), copy.overlays(), nullptr), nullptr) << "no address space";
}

// The skip step at game.animseqUpdate over the credits' scene (sequence 360, a script refused at
// its opcode 126, the cursor on a plain command, one actor at rest): the credits plan is offered
// only on level 360 while the session's published row 57 holds the credits overlay.
TEST(CutsceneHooks, TheCreditsAreOfferedOnlyOnTheirLevelWithTheirOverlay) {
    ASSERT_TRUE(prepare_function_lookup());
    const execution::TranslatedImage& image = execution::linked_translated_image();
    ASSERT_GT(image.section_count, credits_section) << "the cartridge places its credits overlay at row 57";
    // Static because its storage is handed to the process-wide section lookup, which may still
    // refer to it after the test's locals are gone.
    static std::vector<std::uint32_t> live(image.section_count);
    ASSERT_EQ(install_section_addresses(live.data(), static_cast<std::uint32_t>(live.size())), 1);
    // Row 57 must point to the address where each case's CreditsCopy writes the tick word. Note
    // the return values: 1 is success from the install, 0 from setting a row.
    ASSERT_EQ(set_section_address(1, credits_section, CreditsCopy::at), 0);
    struct Case {
        const char* name;
        std::uint32_t level, mode;
        bool published, offered;
    };
    // Each row after the first breaks exactly one condition, so a missing check shows up as an
    // offer in that row.
    const Case cases[] = {
        {"the credits", credits_level, credits_front_end_mode, true, true},
        {"another level", 361, credits_front_end_mode, true, false},
        {"another front-end mode", credits_level, 16, true, false},
        {"the overlay not published", credits_level, credits_front_end_mode, false, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        CreditsCopy copy(rig);
        const std::set<std::uint32_t> none;
        // The unpublished case shares an empty set and not a null one, so it is the row that is
        // absent, not the table.
        rig.natives.share_published_sections(c.published ? &copy.published : &none);
        // Must follow the CreditsCopy constructor, which writes the credits' own mode to the same
        // byte.
        rig.memory().write_u8(rig.address("globals.frontendMode"), static_cast<std::uint8_t>(c.mode));
        constexpr std::uint32_t script = 0x8038'0000, list = 0x8039'0000, object = 0x8039'0100, model = 0x8039'0200;
        // Three commands of two halfwords, a time and then the opcode in the high byte: a plain
        // one at 0, a plain one at 5,000 and 0x7E = 126 at 5,000. The cursor at script + 4 is on
        // the second.
        const std::uint16_t halves[] = {0, 0x0000, 5'000, 0x0000, 5'000, 0x7E00};
        for (std::uint32_t k = 0; k < std::size(halves); ++k) rig.memory().write_u16(script + 2 * k, halves[k]);
        rig.word("globals.currentLevel", c.level);
        // The sequence stays the credits' in every row, so the row for level 361 differs in the
        // level word alone.
        rig.word("globals.cutsceneSequence", credits_level);
        rig.word("globals.cutsceneScriptStart", script);
        rig.word("globals.cutsceneScriptCursor", script + 4);
        rig.word("globals.cutsceneOwner", 1);
        rig.word("globals.cutscenePlaying", 1);
        rig.word("globals.objectCount", 1);
        rig.word("globals.objectList", list);
        // A list of one pointer, to an object whose word at + 0x40 points to its model. The three
        // blocks lie 0x100 bytes apart and do not overlap.
        testing::write_word(rig.memory(), list, object);
        testing::write_word(rig.memory(), object + 0x40, model);
        // The hook lets the guest routine run whether or not it makes an offer; only the skip
        // state tells the two apart.
        EXPECT_EQ(rig.enter(rig.hooks.game_animseq_update, {}), HookOutcome::go_on) << c.name;
        // Rig::key() would not do here, as it is tied to level 87 and that level's script.
        EXPECT_EQ(rig.skip.state.load(), c.offered ? cutscene_key(c.level, 0, script) : 0u) << c.name;
    }
    EXPECT_EQ(set_section_address(0, 0, 0), 0);
}

// Hooks 5 and 10 while a cutscene level plays: with the trace off neither records anything, once
// it is on each call is recorded. (The cartridge binds no clear-screen routine: hook 10 sits at an
// address of this test's choosing.)
TEST(CutsceneHooks, TheAudioAndClearScreenHooksRecordNothingWithTheTraceOff) {
    Rig rig;
    // The linked addresses are shared and constant, so the change is made in a copy, and the copy
    // needs a session and routines of its own. From the rig only the RAM is used, with its level
    // 87 scene.
    console::RenderHookAddresses hooks = rig.hooks;
    hooks.game_setup_clear_screen = 0x8000'0FF0;
    guest_os::DispatchSession session;
    NativeRoutines natives{session, hooks, nullptr};
    natives.attach();
    const std::uint32_t tune_play = natives.cutscene_routines().address[14];
    ASSERT_NE(tune_play, 0u);
    zadezo_context ctx{};
    const auto enter = [&](std::uint32_t routine, std::uint32_t a0) {
        ctx.gpr[4] = a0;
        DispatchCall call{session, routine, rig.ram.data(), &ctx};
        return session.hooks.run_before_checks(call);
    };
    EXPECT_EQ(enter(tune_play, 5), HookOutcome::go_on);
    EXPECT_EQ(enter(hooks.game_setup_clear_screen, 1), HookOutcome::go_on);

    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    ASSERT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 20, true));
    // Opening a trace may already write something, so the comparison below is against this count
    // and not against 0.
    const std::uint64_t header_bytes = trace.written();
    diagnostics::GameplayTrace idle{[] { return std::int64_t{0}; }};
    session.gameplay_trace = &idle;   // present but not recording
    EXPECT_EQ(enter(tune_play, 6), HookOutcome::go_on);
    EXPECT_EQ(enter(hooks.game_setup_clear_screen, 2), HookOutcome::go_on);
    EXPECT_EQ(idle.written(), 0u);
    session.gameplay_trace = &trace;
    // Checked before the first recorded call: the calls so far came with no trace or with the idle
    // one, so the open file must not have grown.
    EXPECT_EQ(trace.written(), header_bytes);
    enter(tune_play, 7);
    enter(hooks.game_setup_clear_screen, 3);
    trace.close();

    const std::string text = test_support::read_file(folder.path() / "trace.tsv");
    const auto audio = test_support::trace_records(text, "cutscene-audio-call");
    const auto fades = test_support::trace_records(text, "cinematic-fade-request");
    // One row of each kind, carrying 7 and 3, shows that the calls with 5 and 6 and with 1 and 2
    // were neither recorded nor held back for later.
    ASSERT_EQ(audio.size(), 1u) << text;
    ASSERT_EQ(fades.size(), 1u) << text;
    EXPECT_EQ(audio[0][4], "7");
    EXPECT_EQ(fades[0][2], "3");
}

}  // namespace
}  // namespace zvk::game
