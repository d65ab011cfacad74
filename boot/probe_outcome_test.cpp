/*
 * Tests the probe ends against a session filled in by hand. ProbeFixture builds a State that takes
 * the stable-boot end by default, and each test changes the fields that steer it to another end or
 * to a refusal. Functions that return a SessionEnd are called in the test process; the reporting
 * functions end their process, so they run in a child whose standard output goes to a file. Result
 * lines are compared in full or put through the record matchers, so a changed field name, order or
 * default shows up here.
 */
#include "boot/probe_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "boot/build_identity.h"
#include "boot/play_session_end.h"
#include "boot/result_lines.h"
#include "boot/session_digest.h"
#include "runtime/execution/execution.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native::detail {
namespace {

namespace fs = std::filesystem;

/// A probe session: 4 MiB of guest RAM, an MMIO monitor with register accesses, a scheduler
/// with two threads, and the dispatcher's counters.
struct ProbeFixture {
    // The members are declared in the order in which they depend on each other: the monitor refers
    // to the address space, the dispatch reference is bound to the state, and the state's
    // scheduler works on the RAM bytes. Destruction runs backwards, so the state goes before the
    // monitor and the RAM it points to. Keep this order when adding members.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    console::GuestAddressSpace space;
    console::MmioMonitor monitor{space};
    std::unique_ptr<State> state = std::make_unique<State>();
    zvk::guest_os::DispatchSession& dispatch = state->dispatch;

    ProbeFixture() {
        State& s = *state;
        // The guest view is made from the session's RAM, so these are set before the scheduler is
        // built and before put writes a word.
        s.timing.rdram = ram.data();
        s.timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        s.timing.clock = 1'000'000;
        s.timing.retired = 400'000;
        s.os_state.mmio_monitor = &monitor;
        // One read and one write on the VI page. The stable line shows them as
        // r:0xa4400010,w:0xa4400004 and counts two accesses.
        monitor.record_access(console::mmio_page::vi, 0x10, false);
        monitor.record_access(console::mmio_page::vi, 0x04, true);
        s.scheduler = std::make_unique<zvk::guest_os::ThreadScheduler>(guest_ram_view(s));
        // The thread bodies are empty because only the records matter. The first thread gets index
        // 0 and stays stopped, the second gets index 1 and becomes runnable through start_thread,
        // so the native line reports one thread in each of these states.
        const std::int32_t idle = s.scheduler->create_thread(1, [](zvk::guest_os::ThreadScheduler&, std::int32_t) {});
        const std::int32_t main = s.scheduler->create_thread(10, [](zvk::guest_os::ThreadScheduler&, std::int32_t) {});
        s.scheduler->start_thread(main);
        s.dispatch.threads = {{0x8004'0000, idle}, {0x8004'1000, main}};
        // One entry address for two threads: the second has none and must print as 00000000.
        s.dispatch.thread_entries = {0x8000'0450};
        // The dispatcher's record holds the counters and the journal.
        dispatch.progress().vi_interrupts = 3;
        // Interrupts and delivered messages equal the retraces, which is the least that the stable
        // gate accepts.
        dispatch.progress().vi_retraces = 3;
        dispatch.progress().vi_frames = 4;
        dispatch.progress().vi_messages_delivered = 3;
        dispatch.vi_event = {0x8003'1000, 0, 0};
        dispatch.dispatches = 90;
        dispatch.generated_calls = 70;
        dispatch.mapped_calls = 20;
        zvk::guest_os::ServiceJournal& j = dispatch.journal;
        (*j.entries)[0] = {2, static_cast<std::int32_t>(0x8004'0000), 1, 1};
        (*j.entries)[1] = {15, 7, static_cast<std::int32_t>(0x8030'0000), static_cast<std::int32_t>(0x8000'0600)};
        (*j.entries)[2] = {10, static_cast<std::int32_t>(0xA440'0010), 0, 0};
        (*j.entries)[3] = {15, 31, static_cast<std::int32_t>(0x8031'0000), static_cast<std::int32_t>(0x8000'0700)};
        (*j.entries)[4] = {11, static_cast<std::int32_t>(0xA440'0004), 2, 0};
        // Five entries are kept out of twelve events, so a line that mixed up journal_entries and
        // journal_events would show it.
        j.used = 5;
        j.total = 12;
        // None of the five entries has type 14, so a pi_dma of 3 can only come from the counter
        // table. The two entries of type 15, with subjects 7 and 31, make the overlay sequence
        // "7,31".
        j.counts[14] = 3;
        j.counts[15] = 2;
        // The ASSERT macros do not compile in a constructor, hence EXPECT. The bindings give the
        // counter slots their names: slot 0 with 2 calls prints as osCreatePiManager=2.
        EXPECT_TRUE(dispatch.bindings.assign(zvk::guest_os::linked_sdk_bindings()));
        dispatch.hle_counts[0] = 2;
        dispatch.queue_create_calls = 4;
        dispatch.vi_swap_calls = 1;
        // Event 5 is the key that native_probe_values looks up. The queue's word at +8, written
        // below, comes out as si_queue_valid.
        dispatch.event_registrations[5] = {0x8003'2000, 9};
        // A target of 3 under native timing leads end_finish_probe to the stable boot; tests of
        // the other ends change one of these or call their end directly.
        s.probe_run.retrace_target = 3;
        s.probe_run.original_os_timing = false;
        put(0x8003'2000 + 8, 2);   // the SI queue's message count
    }
    void put(std::uint32_t address, std::uint32_t value) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on and is
        // still marked as failed.
        ASSERT_TRUE(guest_os::write_guest_word(guest_ram_view(*state), address, value));
    }
    // The offsets are those that read_actor uses: the yaw in the upper half of the first word and
    // the position at +12, +16 and +20.
    void put_actor(std::uint32_t actor, std::uint32_t yaw_word, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        put(actor, yaw_word);
        put(actor + 12, x);
        put(actor + 16, y);
        put(actor + 20, z);
    }
};

using test_support::read_file;
using test_support::TempFolder;

// The digests are computed again after the end, so the comparison also needs the end to leave the
// digested data as it was.
TEST(ProbeOutcome, StableBootLineFromTheSessionRecord) {
    ProbeFixture f;
    const SessionEnd end = end_finish_probe(*f.state);
    ASSERT_FALSE(end.failed()) << end.category << "/" << end.operation;
    EXPECT_EQ(end.line, "{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\",\"build_identity\":\"" +
                            std::string(build_identity::label) +
                            "\",\"sanitizer\":\"none\",\"vi_retraces\":3,\"vi_frames\":4,\"vi_interrupts\":3,"
                            "\"vi_messages_delivered\":3,\"vi_queue\":\"0x80031000\",\"threads_created\":2,"
                            "\"rdram_bytes\":4194304,\"mmio_accesses\":2,\"unsupported_accesses\":0,"
                            "\"mmio_trace\":\"r:0xa4400010,w:0xa4400004\",\"journal_entries\":5,\"state_hash\":\"" +
                            session_state_digest(*f.state) + "\",\"journal_hash\":\"" + journal_digest(*f.state) +
                            "\"}\n");
    // The matcher must give back the whole line, which ties the formatter to the pattern that
    // recognises its record.
    EXPECT_EQ(match_stable_boot_record(end.line), end.line);
}

TEST(ProbeOutcome, StableGateRefusals) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; whatever a case
        // changes must be reachable from the fixture.
        void (*arrange)(ProbeFixture&);
    };
    // Each case breaks one condition of the gate. Two interrupts or two messages fall short of the
    // fixture's three retraces, and the access at offset 0x3, which is not word-aligned, has to be
    // counted as unsupported.
    const Case cases[] = {
        {"journal overflow", [](ProbeFixture& f) { f.dispatch.journal.overflowed = true; }},
        {"no monitor", [](ProbeFixture& f) { f.state->os_state.mmio_monitor = nullptr; }},
        {"unsupported access", [](ProbeFixture& f) { f.monitor.record_access(console::mmio_page::vi, 0x3, false); }},
        {"interrupts short", [](ProbeFixture& f) { f.dispatch.progress().vi_interrupts = 2; }},
        {"messages short", [](ProbeFixture& f) { f.dispatch.progress().vi_messages_delivered = 2; }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the change of one case from causing the refusal of the
        // next.
        ProbeFixture f;
        c.arrange(f);
        // The end is called directly, so the missing monitor is refused by the gate itself and not
        // as missing-mmio-trace.
        const SessionEnd end = end_stable_boot(*f.state);
        EXPECT_EQ(end.category, "native") << c.name;
        EXPECT_EQ(end.operation, "invalid-stable-gate") << c.name;
    }
}

TEST(ProbeOutcome, FinishProbeChoosesItsEnd) {
    {
        ProbeFixture f;
        // The retrace target is still 3, so without the poll check coming first this session would
        // give a stable-boot line.
        f.state->probe_run.poll_target = 7;
        const SessionEnd end = end_finish_probe(*f.state);
        EXPECT_EQ(end.category, "probe");
        EXPECT_EQ(end.operation, "poll-not-reached");
    }
    {
        ProbeFixture f;   // three retraces under original-OS timing: the original-OS line
        f.state->probe_run.original_os_timing = true;
        const SessionEnd end = end_finish_probe(*f.state);
        ASSERT_FALSE(end.failed()) << end.category << "/" << end.operation;
        EXPECT_EQ(end.line,
                  "{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"retrace-target\","
                  "\"poll_target\":0,\"retrace_target\":3,\"vi_retraces\":3,\"controller_samples\":0,"
                  "\"completed_updates\":0,\"cpu_count\":1000000,\"instructions\":400000,\"graphics_tasks\":0,"
                  "\"decoded_audio_tasks\":0,\"unsupported_accesses\":0,\"runtime_snapshot_complete\":false,"
                  "\"state_hash\":\"" + session_state_digest(*f.state) + "\"}\n");
        // The parser is given the targets it should find, 3 retraces and 0 polls, and must accept
        // the line for them.
        EXPECT_TRUE(parse_original_os_probe_record(end.line, 3, 0).valid);
    }
    {
        ProbeFixture f;   // more than three retraces, native timing: the native probe line
        // 4 is the smallest target above the stable boot's 3; the counters are raised with it so
        // that the session stays consistent.
        f.state->probe_run.retrace_target = 4;
        f.dispatch.progress().vi_retraces = 4;
        f.dispatch.progress().vi_interrupts = 4;
        f.dispatch.progress().vi_messages_delivered = 4;
        const SessionEnd end = end_finish_probe(*f.state);
        ASSERT_FALSE(end.failed()) << end.category << "/" << end.operation;
        EXPECT_EQ(match_retrace_probe_record(end.line), end.line);
    }
}

TEST(ProbeOutcome, OriginalOsEndRefusals) {
    struct Case {
        const char* name;
        void (*arrange)(ProbeFixture&);
        std::string_view operation;
    };
    // The first three cases stop at the target check. The device fault meets its target without an
    // invalid access, so the monitor's failure alone refuses it. The last case passes that check
    // and is refused only when its record is formatted. The category is the same throughout and
    // the operation tells the two stages apart.
    const Case cases[] = {
        {"retraces short", [](ProbeFixture& f) { f.state->probe_run.retrace_target = 5; }, "invalid-target"},
        {"device fault", [](ProbeFixture& f) { f.monitor.set_failure("unsupported-pi-transaction"); }, "invalid-target"},
        {"polls short",
         [](ProbeFixture& f) {
             // With a poll target set, the retrace count no longer decides: 8 polls are not equal
             // to 9, so the end traps.
             f.state->probe_run.poll_target = 9;
             f.state->probe_run.retrace_target = no_retrace_target;
             f.dispatch.progress().controller_polls = 8;
         },
         "invalid-target"},
        {"no instructions", [](ProbeFixture& f) { f.state->timing.retired = 0; }, "invalid-observation"},
    };
    for (const Case& c : cases) {
        ProbeFixture f;
        f.state->probe_run.original_os_timing = true;
        c.arrange(f);
        const SessionEnd end = end_probe_outcome(*f.state);
        EXPECT_EQ(end.category, "guest-probe") << c.name;
        EXPECT_EQ(end.operation, c.operation) << c.name;
    }
}

TEST(ProbeOutcome, CommonStartRefusals) {
    {
        ProbeFixture f;
        // The release flag is left as the fixture made it, so a nonzero release point counts as
        // not reached. This is checked before the tape and the monitor.
        f.state->probe_run.prefix_release_point = 100;
        EXPECT_EQ(end_probe_outcome(*f.state).operation, "prefix-release-not-reached");
    }
    {
        ProbeFixture f;
        f.state->os_state.mmio_monitor = nullptr;
        const SessionEnd end = end_probe_outcome(*f.state);
        EXPECT_EQ(end.category, "probe");
        EXPECT_EQ(end.operation, "missing-mmio-trace");
    }
    TempFolder temp;
    {
        ProbeFixture f;   // a replayed tape with bytes left
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the input opens it. The check then peeks at a remaining byte where it needs the
        // end of the file.
        std::ofstream(temp.path() / "tape.bin") << "left";
        f.state->clock_record.input.open(temp.path() / "tape.bin", std::ios::binary);
        const SessionEnd end = end_probe_outcome(*f.state);
        EXPECT_EQ(end.category, "native-clock-tape");
        EXPECT_EQ(end.operation, "incomplete-or-invalid-transcript");
        // The tape counts as finished even after a refusal, which bars a second end.
        EXPECT_TRUE(f.state->probe_run.tape_finished);
    }
    {
        ProbeFixture f;   // a consumed tape passes once, and is finished after it
        // Creates an empty file: the first peek finds its end at once, just as on a tape whose
        // bytes were all read.
        std::ofstream(temp.path() / "empty.bin").flush();
        f.state->clock_record.input.open(temp.path() / "empty.bin", std::ios::binary);
        f.state->probe_run.retrace_target = 4;
        const SessionEnd first = end_probe_outcome(*f.state);
        EXPECT_FALSE(first.failed()) << first.category << "/" << first.operation;
        // The same session is ended again. The file is still at its end, but the first call has
        // set tape_finished, and that alone makes this one trap.
        EXPECT_EQ(end_probe_outcome(*f.state).operation, "incomplete-or-invalid-transcript");
    }
}

TEST(ProbeOutcome, RouteReadsTheGameData) {
    ProbeFixture f;
    // Player, hint character with a state record, and OrvoTusk found in the actor table.
    f.put_actor(0x8012'0000, 0x4000'1234, 0x3F80'0000, 0, 0xBF80'0000);
    f.put_actor(0x8012'1000, 0x8000'0000, 1, 2, 3);
    f.put(0x8012'1000 + 104, 0x8012'2000);
    // The words hold 0x100 to 0x10B, so each value names its index and a wrong stride or count
    // would show; the last is checked below as 0x10B.
    for (std::uint32_t i = 0; i < 12; ++i) f.put(0x8012'2000 + 4 * i, 0x100 + i);
    f.put(actor_table_address, 0x8013'0000);
    // 300 lies between the two limits, above the 256 of the trace and below the 1,024 of the
    // search. Slots 0 to 298 are zero, so the search has to skip them to reach slot 299 at
    // 0x8013'0000 + 1196.
    f.put(actor_count_address, 300);
    f.put(0x8013'0000 + 4 * 299, 0x8013'4000);   // the last entry of 300
    f.put_actor(0x8013'4000, 0x0001'0000, 7, 8, 9);
    f.put(0x8013'4000 + 64, 0x8013'5000);
    f.put(0x8013'5000 + 4, 0x4F72'766F);
    f.put(0x8013'5000 + 8, 0x5475'736B);
    f.put(0x8013'4000 + 104, 0x8013'6000);
    // Four different values at the four offsets that read_route picks, so swapped or shifted reads
    // would be seen.
    f.put(0x8013'6000, 0xA);
    f.put(0x8013'6000 + 44, 0xB);
    f.put(0x8013'6000 + 48, 0xC);
    f.put(0x8013'6000 + 52, 0xD);
    f.put(weapon_stats_address, 0x8014'0000);
    // The values sit at the edges of the arrays: +1140 is the first shot word and +1140 + 60 the
    // last, and 5 + 6 gives 11. The hit word at +1204 follows directly, so a loop one step too
    // long would add 3 to the shots.
    f.put(0x8014'0000 + 1140, 5);
    f.put(0x8014'0000 + 1140 + 60, 6);
    f.put(0x8014'0000 + 1204, 3);
    f.put(0x8014'0000 + 1076 + 4, 1);
    f.put(runlink_table_address, 0x8015'0000);
    f.put(0x8015'0000 + 224, 0x0700'0000);
    // +28 is the last of the eight words read from this block.
    f.put(0x8015'0000 + 224 + 28, 0x0700'0007);
    ProbeRun run;
    run.hint_actor = 0x8012'1000;
    // This value takes the fixed case in locate_callback, so the expected section 31 does not
    // depend on the module table.
    run.orvo_tusk_callback = 0x0200'02E8;
    // Eight elements are the fewest that give index 7 an address.
    std::array<std::uint32_t, 8> sections{};
    sections[7] = 0x8016'0000;
    // The first and the last of the sixteen hint-text offsets, each holding its own offset as its
    // value.
    f.put(0x8016'2A20, 0x2A20);
    f.put(0x8016'2C40, 0x2C40);
    const RouteReadout r = read_route(guest_ram_view(*f.state), run, 0x8012'0000, sections);
    EXPECT_EQ(r.player.yaw, 0x4000u);
    EXPECT_EQ(r.player.position_bits, (std::array<std::uint32_t, 3>{0x3F80'0000, 0, 0xBF80'0000}));
    EXPECT_EQ(r.hints_state, 0x8012'2000u);
    EXPECT_EQ(r.hints_state_words[11], 0x10Bu);
    EXPECT_EQ(r.orvo_tusk.actor, 0x8013'4000u);
    EXPECT_EQ(r.orvo_tusk.yaw, 1u);
    EXPECT_EQ(r.orvo_tusk_state_words, (std::array<std::uint32_t, 4>{0xA, 0xB, 0xC, 0xD}));
    EXPECT_EQ(r.orvo_tusk_callback_section, 31u);
    EXPECT_EQ(r.orvo_tusk_callback_offset, 0x2E8u);
    EXPECT_EQ(r.weapon_stat_shots, 11u);
    EXPECT_EQ(r.weapon_stat_hits, 3u);
    EXPECT_EQ(r.weapon_stat_kills, 1u);
    EXPECT_EQ(r.runlink_module7_words[0], 0x0700'0000u);
    EXPECT_EQ(r.runlink_module7_words[7], 0x0700'0007u);
    EXPECT_EQ(r.hinttext_section_base, 0x8016'0000u);
    EXPECT_EQ(r.hinttext_state_words[0], 0x2A20u);
    EXPECT_EQ(r.hinttext_state_words[15], 0x2C40u);
    // Over 256 actors: no actor-trace line; over 1,024: no search.
    EXPECT_FALSE(read_actor_trace(guest_ram_view(*f.state)));
    // One above the search limit: the table still holds the matching actor, yet the readout must
    // report none.
    f.put(actor_count_address, 1025);
    EXPECT_EQ(read_route(guest_ram_view(*f.state), run, 0x8012'0000, {}).orvo_tusk.actor, 0u);
}

TEST(ProbeOutcome, BadGuestAddressesReadAsZero) {
    ProbeFixture f;
    ProbeRun run;
    // Guest RAM ends at 0x8040'0000. The first position word, at +12, is still inside; the other
    // two and the state word at 0x803F'FFF0 + 104 = 0x8040'0058 are past the end and read as 0.
    run.hint_actor = 0x803F'FFF0;      // its state pointer word is the last one of RAM
    run.orvo_tusk_callback = 0x0400'0000;   // no runlink table
    std::array<std::uint32_t, 8> sections{};
    sections[7] = 0x8A00'0000;           // the hint-text words lie outside guest RAM
    // The table lies just below guest RAM, while the table pointer and the count themselves can be
    // read.
    f.put(actor_table_address, 0x7FFF'FFF0);
    f.put(actor_count_address, 2);
    const RouteReadout r = read_route(guest_ram_view(*f.state), run, 0xFFFF'FFF0, sections);   // past guest RAM
    // The bad address is reported as it was given; only the data read through it becomes 0. In
    // 32-bit arithmetic +12 gives 0xFFFF'FFFC and +16 wraps round to 0, and these reads must give
    // 0 as well.
    EXPECT_EQ(r.player.actor, 0xFFFF'FFF0u);
    EXPECT_EQ(r.player.yaw, 0u);
    EXPECT_EQ(r.player.position_bits, (std::array<std::uint32_t, 3>{}));
    EXPECT_EQ(r.hints_state_words, (std::array<std::uint32_t, 12>{}));
    // Neither the fixed case nor a module record covers this callback, so it keeps the value for
    // an address that was not placed.
    EXPECT_EQ(r.orvo_tusk_callback_section, 0xFFFF'FFFFu);
    EXPECT_EQ(r.hinttext_state_words, (std::array<std::uint32_t, 16>{}));
    EXPECT_EQ(r.orvo_tusk.actor, 0u);
    const auto items = read_actor_trace(guest_ram_view(*f.state));
    // There must be a result with no items, not a missing result: the header was readable and both
    // slots were skipped.
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
}

// The expected line holds fixed digests, so a change to the fixture or to this setup that touches
// digested data needs new hash values. The fields that are not set here pin down the defaults.
TEST(ProbeOutcome, NativeProbeLineFromTheSessionRecord) {
    ProbeFixture f;
    State& s = *f.state;
    s.probe_run.retrace_target = 30;
    f.dispatch.progress().vi_retraces = 30;
    f.dispatch.progress().vi_frames = 31;
    f.dispatch.progress().vi_interrupts = 30;
    f.dispatch.progress().vi_messages_delivered = 30;
    // The player's address comes from the dispatcher's call steps, unlike the hint character's,
    // which is taken from the ProbeRun and stays 0 here.
    s.dispatch.call_steps.player_actor = 0x8012'0000;
    f.put_actor(0x8012'0000, 0x4000'1234, 0x3F80'0000, 0, 0xBF80'0000);
    // Marks the first of the sixteen trace words; the other fifteen must print as zeros.
    s.dispatch.last_si_dispatch_trace[0] = 0xDEAD'BEEF;
    s.dispatch.devices.controller_read_thread = 1;
    const SessionEnd end = end_probe_outcome(s);
    ASSERT_FALSE(end.failed()) << end.category << "/" << end.operation;
    // The digests were computed independently of this code over the same bytes.
    EXPECT_EQ(end.line,
              R"({"kind":"zvk-phase8-native-probe","status":"retrace-target","retrace_target":30,"vi_retraces":30,)"
              R"("vi_frames":31,"vi_interrupts":30,"vi_messages_delivered":30,"mmio_accesses":2,)"
              R"("unsupported_accesses":0,"dispatches":90,"pi_dma":3,"overlay_publications":2,"overlay_sequence":"7,)"
              R"(31","phase9_route":{"player_control_calls":0,"weapon_update_calls":0,"weapon_fire_held_updates":0,)"
              R"("weapon_fire_pressed_updates":0,"weapon_dummy_fire_calls":0,"weapon_fire_calls":0,)"
              R"("weapon_shot_calls":0,"weapon_hit_calls":0,"enemy_kill_calls":0,"weapon_stat_shots":0,)"
              R"("weapon_stat_hits":0,"weapon_stat_kills":0,"collision_calls":0,"particle_update_calls":0,)"
              R"("cutscene_active_calls":0,"cutscene_camera_calls":0,"level_change_calls":0,"death_restart_calls":0,)"
              R"("player_hit_check_calls":0,"player_actor":"0x80120000","player_yaw":"0x4000",)"
              R"("player_position_bits":"3f800000,00000000,bf800000","hints_control_calls":0,"hints_talk_calls":0,)"
              R"("hints_actor":"0x00000000","hints_yaw":"0x0000","hints_position_bits":"00000000,00000000,00000000",)"
              R"("hints_state":"0x00000000","hints_state_words":"00000000,00000000,00000000,00000000,00000000,)"
              R"(00000000,00000000,00000000,00000000,00000000,00000000,00000000","orvo_tusk_control_calls":0,)"
              R"("orvo_tusk_callback":"0x00000000","orvo_tusk_callback_section":4294967295,)"
              R"("orvo_tusk_callback_offset":"0x00000000","orvo_tusk_actor":"0x00000000","orvo_tusk_yaw":"0x0000",)"
              R"("orvo_tusk_position_bits":"00000000,00000000,00000000","orvo_tusk_state":"0x00000000",)"
              R"("orvo_tusk_state_words":"00000000,00000000,00000000,00000000","hinttext_start_calls":0,)"
              R"("hinttext_stop_calls":0,"hinttext_active_calls":0,"hinttext_active_zero_returns":0,)"
              R"("hinttext_active_nonzero_returns":0,"hinttext_active_last_return":0,"hinttext_update_calls":0,)"
              R"("hinttext_advance_calls":0,"hinttext_accept_calls":0,"hinttext_section_base":"0x00000000",)"
              R"("hinttext_state_words":"00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,)"
              R"(00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000",)"
              R"("runlink_module7_words":"00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000"},)"
              R"("controller_events":0,"generated_calls":70,"mapped_calls":20,"queue_create_calls":4,)"
              R"("queue_send_calls":0,"queue_recv_calls":0,"sp_task_load_calls":0,"sp_task_start_calls":0,)"
              R"("controller_read_start_calls":0,"controller_get_data_calls":0,"vi_swap_calls":1,"graphics_tasks":0,)"
              R"("graphics_commands":0,"graphics_triangles":0,"presented_frames":0,"decoded_audio_tasks":0,)"
              R"("audio_device_initialized":false,"audio_device_started":false,"audio_device_frequency":0,)"
              R"("audio_device_buffers":0,"audio_device_queued_bytes":0,"audio_device_consumed_bytes":0,)"
              R"("audio_device_consumed_ms":0,"audio_device_underruns":0,"audio_device_overruns":0,)"
              R"("ai_submission_overflows":0,"frame_captured":false,"input_replay_events":0,"controller_samples":0,)"
              R"("non_neutral_controller_samples":0,"controller_disconnects":0,"controller_reconnects":0,)"
              R"("game_pressed_observations":0,"game_stick_observations":0,"last_game_stick_x":0,)"
              R"("last_game_stick_y":0,"menu_stick_observations":0,"last_menu_stick_x":0,"last_menu_stick_y":0,)"
              R"("front_mode":0,"flash_path_configured":false,"flash_image_loaded":false,"flash_image_created":false,)"
              R"("flash_persist_count":0,"threads_stopped":1,"threads_runnable":1,"threads_blocked":0,)"
              R"("threads_finished":0,"hle_counts":"osCreatePiManager=2","thread_summary":"0:1:0:00000000:80000450,)"
              R"(1:10:1:00000000:00000000","controller_read_thread":1,"si_queue":"0x80032000","si_queue_valid":2,)"
              R"("si_receive_calls":0,"last_si_receive_return":"0x00000000","last_si_receive_block":0,)"
              R"("last_si_dispatch_trace":"deadbeef,00000000,00000000,00000000,00000000,00000000,00000000,00000000,)"
              R"(00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000","journal_events":12,)"
              R"("journal_entries":5,"journal_overflow":false,)"
              R"("state_hash":"d69a0413c22726290ce548766a80212ecc71b9f846f6b763f5eeabb15c5db131",)"
              R"("journal_hash":"56b9cee52e32b1231153799d2ea451fd14341247e02763063a8b4929a3453dfa"})"
              "\n");
    EXPECT_EQ(match_retrace_probe_record(end.line), end.line);
}

// Runs the statement in a child process and checks its exit code. The death-test pattern sees only
// standard error, so standard output is sent to a file that the parent reads afterwards; the empty
// pattern accepts any error text. Code 99 marks a failed redirection and differs from the codes
// expected here, 0 and 4. Braces do not protect commas in a macro argument, so the statement must
// have none outside parentheses.
#define EXPECT_CHILD_EXIT(statement, code, out)                                      \
    EXPECT_EXIT(                                                                     \
        {                                                                            \
            if (std::freopen((out).c_str(), "w", stdout) == nullptr) std::_Exit(99); \
            statement;                                                               \
        },                                                                           \
        ::testing::ExitedWithCode(code), "")

// Five polls meet the poll target of 5, and no_retrace_target leaves the retraces out. The fixture
// is built inside the child, which ends in report_probe_outcome, so the parent can judge the run
// only by the exit code and the file.
TEST(ProbeOutcome, ChildPrintsThePollProbeLineAndEndsWithZero) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    EXPECT_CHILD_EXIT(
        {
            ProbeFixture f;
            f.state->probe_run.retrace_target = no_retrace_target;
            f.state->probe_run.poll_target = 5;
            f.dispatch.progress().controller_polls = 5;
            report_probe_outcome(*f.state);
        },
        0, out.string());
    const std::string line = read_file(out);
    EXPECT_EQ(match_poll_probe_record(5, line), line);
}

// The fixture's target of 3 leads finish_probe to the stable gate, which the overflow fails. The
// child must then exit with code 4, and the trap line must be the whole of its output, with no
// boot line beside it.
TEST(ProbeOutcome, ChildOfAFailedStableGateEndsWithTheTrapLine) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    EXPECT_CHILD_EXIT(
        {
            ProbeFixture f;
            f.dispatch.journal.overflowed = true;
            finish_probe(*f.state);
        },
        4, out.string());
    EXPECT_EQ(read_file(out), "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"native\",\"guest_target\":"
                              "\"0x00000000\",\"operation\":\"invalid-stable-gate\",\"disposition\":\"fail-closed-trap\","
                              "\"count\":1}\n");
}

}  // namespace
}  // namespace zvk::boot::native::detail
