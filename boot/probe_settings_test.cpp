/*
 * Feeds made-up environment values to the settings readers in a fixed order and checks which
 * combinations they accept, which they refuse, and with what exit code and message. Most tests are
 * tables of cases: each case names its variables and the kind of run, a helper turns them into an
 * environment and a set of facts, and the readers fill one settings object until a group fails.
 * Order matters, because later groups depend on choices made by earlier ones, such as point probes
 * on the focus range. After some tables, a separate run or direct parser calls check the resulting
 * values and the exact limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/probe_settings.h"
#include "boot/session_settings.h"

namespace zvk::boot::native {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Both flags go into SetupFacts. A case that names no run is therefore a non-play run without a
// gameplay trace, and settings that need a trace are refused there for that reason alone.
struct RunKind {
    bool play = false;
    bool gameplay_trace = false;  // the gameplay trace is open
};

/// The groups up to and including the probes and the profiling, in the child's order.
SetupResult read_through_probes(const Values& values, SessionSettings& settings, RunKind run = {}) {
    // Values are set in list order and a later entry for the same name wins. The point probe test
    // relies on this when it puts "1:4" after the "10:20" that the focus base already holds.
    MapEnvironment env;
    for (const auto& [name, value] : values) env.set(name, value);
    SetupFacts facts;
    facts.play = run.play;
    facts.revision_id = "zvk-us-r0";
    // The clock release cases depend on this number: a release at 5000 is refused and one at 4999
    // is accepted, so changing it means changing those cases too.
    facts.retrace_target = 5000;
    // The trace state is handed over as a plain fact, so a case can act as a traced run without
    // naming a trace file.
    facts.gameplay_trace_active = run.gameplay_trace;
    SetupResult result;
    // The assignment inside the condition is intended: a result converts to true on success, and
    // the first failure returns at once. The message a case sees thus belongs to the first group
    // that refuses, and a case aimed at a late group must be acceptable to every group before it.
    if (!(result = read_gameplay_trace(env, settings))) return result;
    if (!(result = read_original_timing(env, settings))) return result;
    if (!(result = read_captures_and_replays(env, facts, settings))) return result;
    // The update probes come before the point and poll probes because those check the focus range
    // and the hash switch. With the order reversed, valid point cases would be refused for lack of
    // a focus.
    if (!(result = read_update_probes(env, settings))) return result;
    if (!(result = read_point_probes(env, settings))) return result;
    if (!(result = read_poll_probes(env, settings))) return result;
    if (!(result = read_native_timing_model(env, facts, settings))) return result;
    if (!(result = read_diagnostic_profiling(env, facts, settings))) return result;
    return read_watches(env, facts, settings);
}

// The base is taken by value, so the shared constants below stay unchanged. Entries are appended
// without removing duplicates, which leaves the override to the order in which they are set.
Values with(Values base, const Values& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The retrace hash path belongs here because the update hash switch is not even read without it.
// These constants build on each other and are initialized from top to bottom, so one that uses
// another must stay below it.
const Values hashes{{"ZVK_PHASE9_RETRACE_HASH", "/p/hash.jsonl"}, {"ZVK_PHASE9_UPDATE_HASHES", "1"}};
// The range 10:20 is the source of the window 9 to 21 in the point probe cases; a different range
// moves those expected edges.
const Values focus = with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "10:20"}});
const Values by_poll = {{"ZVK_PHASE8_INPUT_REPLAY", "/p/replay"}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}};
// The smallest set that allows event ranges: update hashes plus a replay driven by polls. Without
// the replay part the poll hash switch is refused.
const Values poll_hashes = with(with(hashes, by_poll), {{"ZVK_PHASE9_POLL_HASHES", "1"}});
// Builds on the focus range and adds two different PCs, one word and the device events. That makes
// it the base for ERET transfers, which need device events, and for instruction effects, which
// need ERET transfers.
const Values points = with(focus, {{"ZVK_PHASE9_POINT_PCS", "0x80001000,0x80002000"},
                                   {"ZVK_PHASE9_POINT_WORDS", "0x80100000"}, {"ZVK_PHASE9_DEVICE_EVENTS", "1"}});

// The message is compared in full, and an empty one is a real expectation: several refusals give
// exit code 3 with no text. It is a view, so it must point to text that outlives the case, as the
// string literals here do.
struct Case {
    const char* what;
    Values values;
    int exit_code;  // 0: accepted
    std::string_view message;
    RunKind run{};
};

// Uses non-fatal expectations, so one wrong case does not hide those after it, and prints the
// case's description with each mismatch.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new object for each case keeps accepted values from one case from satisfying a
        // requirement in the next.
        SessionSettings settings;
        const SetupResult result = read_through_probes(c.values, settings, c.run);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
}

// A missing prerequisite has two outcomes. The hash switch without a retrace hash, and the focus
// range without hashes, are skipped even when their value is nonsense. An update word without
// hashes, a watch word without a focus, or an entry switch set to 1 without a target stops the
// setup.
TEST(ProbeSettings, UpdateProbes) {
    // The focus range starts at 1 or later, is not reversed, and spans at most 15: 10:25 passes
    // with 25 - 10 = 15, 10:26 fails with 16. The update word must be aligned to four bytes and
    // inside RAM, so 0x803ffffc is the last one accepted before the end at 0x80400000. An entry
    // target must be aligned and nonzero but may lie outside RAM. An empty entry switch counts as
    // unset, while "0" is refused even with a target.
    check({
        {"hashes without retrace hash are not read", {{"ZVK_PHASE9_UPDATE_HASHES", "x"}}, 0, ""},
        {"hash value", {{"ZVK_PHASE9_RETRACE_HASH", "/p/h"}, {"ZVK_PHASE9_UPDATE_HASHES", "2"}}, 3,
         "native boot setup failed: update hash value"},
        {"focus 10:25", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "10:25"}}), 0, ""},
        {"focus span 16", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "10:26"}}), 3,
         "native boot setup failed: focus update range"},
        {"focus from 0", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "0:3"}}), 3,
         "native boot setup failed: focus update range"},
        {"focus reversed", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "5:4"}}), 3,
         "native boot setup failed: focus update range"},
        {"focus colon first", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", ":4"}}), 3,
         "native boot setup failed: focus update range"},
        {"focus colon last", with(hashes, {{"ZVK_PHASE9_FOCUS_UPDATES", "4:"}}), 3,
         "native boot setup failed: focus update range"},
        {"focus without hashes is not read", {{"ZVK_PHASE9_FOCUS_UPDATES", "x"}}, 0, ""},
        {"update word top", with(hashes, {{"ZVK_PHASE9_UPDATE_WORD", "0x803ffffc"}}), 0, ""},
        {"update word past RAM", with(hashes, {{"ZVK_PHASE9_UPDATE_WORD", "0x80400000"}}), 3,
         "native boot setup failed: update word range"},
        {"update word unaligned", with(hashes, {{"ZVK_PHASE9_UPDATE_WORD", "0x80000002"}}), 3,
         "native boot setup failed: update word range"},
        {"update word upper-case prefix", with(hashes, {{"ZVK_PHASE9_UPDATE_WORD", "0X80000000"}}), 3,
         "native boot setup failed: update word range"},
        {"update word without hashes", {{"ZVK_PHASE9_UPDATE_WORD", "0x80000000"}}, 3,
         "native boot setup failed: update word range"},
        {"watch word without focus", with(hashes, {{"ZVK_PHASE9_WATCH_WORD", "0x80000000"}}), 3,
         "native boot setup failed: watch word range"},
        {"watch word", with(focus, {{"ZVK_PHASE9_WATCH_WORD", "0x80000000"}}), 0, ""},
        {"entry target zero", with(focus, {{"ZVK_PHASE9_ENTRY_TARGET", "0x00000000"}}), 3,
         "native boot setup failed: entry target range"},
        {"entry target unaligned", with(focus, {{"ZVK_PHASE9_ENTRY_TARGET", "0x80000001"}}), 3,
         "native boot setup failed: entry target range"},
        {"entry target outside RAM", with(focus, {{"ZVK_PHASE9_ENTRY_TARGET", "0x00400000"}}), 0, ""},
        {"entry FPU without target", {{"ZVK_PHASE9_ENTRY_FPU", "1"}}, 3,
         "native boot setup failed: entry FPU requires entry probe"},
        {"entry memory 0", with(focus, {{"ZVK_PHASE9_ENTRY_TARGET", "0x80000400"}, {"ZVK_PHASE9_ENTRY_MEMORY", "0"}}), 3,
         "native boot setup failed: entry memory requires entry probe"},
        {"entry GPR without target", {{"ZVK_PHASE9_ENTRY_GPR", "1"}}, 3,
         "native boot setup failed: entry GPR requires entry probe"},
        {"entry switches empty are ignored",
         {{"ZVK_PHASE9_ENTRY_FPU", ""}, {"ZVK_PHASE9_ENTRY_MEMORY", ""}, {"ZVK_PHASE9_ENTRY_GPR", ""}}, 0, ""},
    });
}

// Covers a lookup that itself fails, as opposed to a bad value. The failure is reported ahead of
// the dependency checks: the watch word gives its environment message although no focus is set.
// The last four variables stop the setup with code 3 and no text.
TEST(ProbeSettings, UpdateProbeEnvironmentFailures) {
    struct Failure {
        const char* variable;
        std::string_view message;
    };
    // Each element spells out its type because the list's type is deduced from its elements; bare
    // braces would not compile.
    for (const Failure f : {Failure{"ZVK_PHASE9_UPDATE_HASHES", "native boot setup failed: update hash environment"},
                            Failure{"ZVK_PHASE9_FOCUS_UPDATES", "native boot setup failed: focus environment"},
                            Failure{"ZVK_PHASE9_UPDATE_WORD", "native boot setup failed: update word environment"},
                            Failure{"ZVK_PHASE9_WATCH_WORD", "native boot setup failed: watch environment"},
                            Failure{"ZVK_PHASE9_ENTRY_TARGET", "native boot setup failed: entry environment"},
                            Failure{"ZVK_PHASE9_ENTRY_FPU", "native boot setup failed: entry FPU environment"},
                            Failure{"ZVK_PHASE9_ENTRY_MEMORY", "native boot setup failed: entry memory environment"},
                            Failure{"ZVK_PHASE9_ENTRY_GPR", "native boot setup failed: entry GPR environment"},
                            Failure{"ZVK_PHASE9_INSTRUCTION_PROBE",
                                    "native boot setup failed: instruction probe environment"},
                            Failure{"ZVK_PHASE9_POLL_HASHES", "native boot setup failed: poll hash environment"},
                            Failure{"ZVK_PHASE9_EVENT_TRACE_RANGE", "native boot setup failed: event trace environment"},
                            Failure{"ZVK_PHASE9_CONTROLLER_RETURN",
                                    "native boot setup failed: controller return environment"},
                            Failure{"ZVK_PHASE95_NATIVE_POLL_TRACE", "native boot setup failed: poll trace environment"},
                            Failure{"ZVK_PHASE9_POINT_PCS", ""}, Failure{"ZVK_PHASE9_DEVICE_EVENTS", ""},
                            Failure{"ZVK_PHASE9_ERET_TRANSFERS", ""},
                            Failure{"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", ""}}) {
        MapEnvironment env;
        // These two values are needed for the readers to get as far as the focus variable. When
        // the hash switch is the failing variable, the failure takes precedence over the value set
        // here.
        env.set("ZVK_PHASE9_RETRACE_HASH", "/p/h");
        env.set("ZVK_PHASE9_UPDATE_HASHES", "1");
        env.fail(f.variable);
        SessionSettings settings;
        SetupFacts facts;
        SetupResult result = read_captures_and_replays(env, facts, settings);
        // Each group runs only if the one before it succeeded, so a failure is kept and not
        // overwritten by a later success.
        if (result) result = read_update_probes(env, settings);
        if (result) result = read_point_probes(env, settings);
        if (result) result = read_poll_probes(env, settings);
        EXPECT_EQ(result.exit_code, 3) << f.variable;
        EXPECT_EQ(result.message, f.message) << f.variable;
    }
}

// The settings form a chain: PCs need a focus and the original OS, device events need PCs, ERET
// transfers need device events, and an instruction effect needs ERET transfers. The original OS is
// on unless switched off, since the accepted cases never ask for it.
TEST(ProbeSettings, PointProbes) {
    // The trace window is the focus widened by one update on both sides, so 10:20 gives 9 to 21:
    // effects at 9 and 21 pass and 22 fails. A PC list may not repeat an entry or end in a comma.
    // An empty device event switch is refused here, unlike the empty entry switches of the update
    // probes.
    check({
        {"points with focus and OS", points, 0, ""},
        {"points without focus", with(hashes, {{"ZVK_PHASE9_POINT_PCS", "0x80001000"}}), 3,
         "native boot setup failed: point probe requires original OS and focused updates"},
        {"points without the OS",
         with(focus, {{"ZVK_PHASE9_POINT_PCS", "0x80001000"}, {"ZVK_ORIGINAL_TIMING", "0"},
                      {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"}}),
         3, "native boot setup failed: point probe requires original OS and focused updates"},
        {"words without PCs", with(focus, {{"ZVK_PHASE9_POINT_WORDS", "0x80001000"}}), 3,
         "native boot setup failed: point probe requires original OS and focused updates"},
        {"repeated PC", with(focus, {{"ZVK_PHASE9_POINT_PCS", "0x80001000,0x80001000"}}), 3,
         "native boot setup failed: point probe requires original OS and focused updates"},
        {"trailing comma", with(focus, {{"ZVK_PHASE9_POINT_PCS", "0x80001000,"}}), 3,
         "native boot setup failed: point probe requires original OS and focused updates"},
        {"device events empty", with(focus, {{"ZVK_PHASE9_POINT_PCS", "0x80001000"}, {"ZVK_PHASE9_DEVICE_EVENTS", ""}}), 3,
         "native boot setup failed: device events require focused original-OS point capture"},
        {"device events without PCs", with(focus, {{"ZVK_PHASE9_DEVICE_EVENTS", "1"}}), 3,
         "native boot setup failed: device events require focused original-OS point capture"},
        {"ERET transfers without device events", with(focus, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}}), 3, ""},
        {"ERET transfers empty", with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", ""}}), 3, ""},
        {"effect at window start",
         with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}, {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "9"}}), 0, ""},
        {"effect at window end",
         with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}, {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "21"}}), 0, ""},
        {"effect past window",
         with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}, {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "22"}}), 3, ""},
        {"effect without ERET transfers", with(points, {{"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "12"}}), 3, ""},
        {"effect not a number",
         with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}, {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "1x"}}), 3, ""},
        {"instruction probe without focus", with(hashes, {{"ZVK_PHASE9_INSTRUCTION_PROBE", "1"}}), 3,
         "native boot setup failed: instruction probe requires focused updates"},
        {"instruction probe 2", with(focus, {{"ZVK_PHASE9_INSTRUCTION_PROBE", "2"}}), 3,
         "native boot setup failed: instruction probe requires focused updates"},
        {"instruction probe", with(focus, {{"ZVK_PHASE9_INSTRUCTION_PROBE", "1"}}), 0, ""},
        {"spans refused with instruction effects",
         with(points, {{"ZVK_PHASE9_ERET_TRANSFERS", "1"}, {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "12"},
                       {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"}}),
         3, ""},
    });
    // The table runs discard their settings, so the computed window needs a run of its own.
    SessionSettings settings;
    ASSERT_TRUE(read_through_probes(with(focus, {{"ZVK_PHASE9_FOCUS_UPDATES", "1:4"}, {"ZVK_PHASE9_POINT_PCS", "0x80001000"},
                                                 {"ZVK_PHASE9_DEVICE_EVENTS", "1"}}),
                                    settings));
    // The focus starts at 1, and widening it by one would give 0.
    EXPECT_EQ(settings.point_probes.window_first, 1u);  // never below the first update
    // The upper side is widened normally: 4 + 1 = 5.
    EXPECT_EQ(settings.point_probes.window_last, 5u);
}

// Another chain: poll hashes need a replay by poll, an event range needs poll hashes, and the
// controller return needs an event range. The poll trace path stands apart, as its length is
// checked even when no hashes are requested.
TEST(ProbeSettings, PollProbes) {
    // Ranges include both ends, so "10:20,20:40" shares update 20 and fails while "10:20,21:40"
    // passes. The range 5:40 fails because 40 - 5 = 35 exceeds 31. A poll hash value of "0" is an
    // error and not a way to switch it off.
    check({
        {"poll hashes without replay", with(hashes, {{"ZVK_PHASE9_POLL_HASHES", "1"}}), 3,
         "native boot setup failed: poll hash requires replay-by-poll"},
        {"poll hashes 0", with(with(hashes, by_poll), {{"ZVK_PHASE9_POLL_HASHES", "0"}}), 3,
         "native boot setup failed: poll hash requires replay-by-poll"},
        {"poll hashes", poll_hashes, 0, ""},
        {"two ranges", with(poll_hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "10:20,21:40"}}), 0, ""},
        {"touching ranges", with(poll_hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "10:20,20:40"}}), 3,
         "native boot setup failed: event trace range"},
        {"three ranges", with(poll_hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "1:2,3:4,5:6"}}), 3,
         "native boot setup failed: event trace range"},
        {"span 35", with(poll_hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "5:40"}}), 3,
         "native boot setup failed: event trace range"},
        {"range without poll hashes", with(hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "1:2"}}), 3,
         "native boot setup failed: event trace range"},
        {"controller return without range", with(poll_hashes, {{"ZVK_PHASE9_CONTROLLER_RETURN", "1"}}), 3,
         "native boot setup failed: controller return range"},
        {"controller return",
         with(poll_hashes, {{"ZVK_PHASE9_EVENT_TRACE_RANGE", "1:2"}, {"ZVK_PHASE9_CONTROLLER_RETURN", "1"}}), 0, ""},
        {"poll trace path", {{"ZVK_PHASE95_NATIVE_POLL_TRACE", std::string(32768, 'p')}}, 3,
         "native boot setup failed: poll trace path"},
    });
    // One vector serves all the calls, since only the return value is checked here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // A start of 0 is allowed here, unlike in the focus range, and the span is exactly 31.
    EXPECT_TRUE(parse_event_ranges("0:31", ranges));
    // Touches both limits at once: the end is 1,000,000 and the span is 1,000,000 - 999,969 = 31.
    EXPECT_TRUE(parse_event_ranges("999969:1000000", ranges));
    // The span is still 31, so only the upper limit can refuse this one.
    EXPECT_FALSE(parse_event_ranges("999970:1000001", ranges));
    // A trailing comma is an error here, whereas the list of trace calls in the profiling test
    // accepts one.
    EXPECT_FALSE(parse_event_ranges("1:2,", ranges));
    EXPECT_FALSE(parse_event_ranges("5:4", ranges));
    EXPECT_FALSE(parse_event_ranges(std::string(62, '0') + "1:2", ranges));  // 65 characters
    // 61 zeros and three characters make 64, the longest text allowed. Leading zeros are therefore
    // harmless, and the 65-character text above fails on length alone.
    EXPECT_TRUE(parse_event_ranges(std::string(61, '0') + "1:2", ranges));
}

// The refusals in this group carry no text, so a case cannot show which check refused it. A new
// case should differ from an accepted set in one point, or it may pass for the wrong reason.
TEST(ProbeSettings, DiagnosticProfiling) {
    // The values are positional, play first and trace second; swapping them would turn a traced
    // probe run into an untraced play run.
    const RunKind traced{false, true};
    const RunKind play_traced{true, true};
    const Values memory_trace{{"ZVK_GAMEPLAY_TRACE_MEMORY", "1"}};
    // The profile window may be at most 3,600 wide: 3701 - 100 = 3601 is refused. The warp is
    // refused at 1499 and in play, and it may lie past the retrace target, since 10000 passes with
    // a target of 5000. Options that depend on another are refused when it is absent, even an
    // audio playback value of "0" without the host clock.
    check({
        {"last VI without profile", {{"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", "4000"}}, 3, "", traced},
        {"profile 4", {{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "4"}}, 3, "", traced},
        {"profile without trace", {{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "1"}}, 3, ""},
        {"profile without memory trace", {{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "3"}, {"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", "100"},
                            {"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", "3700"}}, 3, "", traced},
        {"profile window wider than 3,600",
         {{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "3"}, {"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", "100"},
          {"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", "3701"}, {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"}},
         3, "", traced},
        {"warp below 1,500", with(by_poll, {{"ZVK_DIAGNOSTIC_QUORL_WARP_AT_VI", "1499"}}), 3, "", traced},
        {"warp", with(by_poll, {{"ZVK_DIAGNOSTIC_QUORL_WARP_AT_VI", "10000"}}), 0, "", traced},
        {"warp in play", with(by_poll, {{"ZVK_DIAGNOSTIC_QUORL_WARP_AT_VI", "2000"}}), 3, "", play_traced},
        {"cutscene relative", {{"ZVK_DIAGNOSTIC_CUTSCENE_REQUEST", "request.txt"}}, 3, "", play_traced},
        {"cutscene in probe run", {{"ZVK_DIAGNOSTIC_CUTSCENE_REQUEST", "/request.txt"}}, 3, "", traced},
        {"update cycles without trace", {{"ZVK_DIAGNOSTIC_UPDATE_CYCLES", "1"}}, 3, ""},
        {"host stages without replay", {{"ZVK_DIAGNOSTIC_HOST_STAGES", "1"}}, 3, "", traced},
        {"trace calls", {{"ZVK_DIAGNOSTIC_TRACE_CALLS", "80001000,8000abcd,"}}, 0, "", traced},
        {"trace calls without trace", {{"ZVK_DIAGNOSTIC_TRACE_CALLS", "80001000"}}, 3, ""},
        {"scope calls too long", {{"ZVK_DIAGNOSTIC_SCOPE_CALLS", std::string(200, '1')}}, 3, "", traced},
        {"print types nine", {{"ZVK_DIAGNOSTIC_PRINT_TYPES", "1,2,3,4,5,6,7,8,9"}}, 3, "", traced},
        {"CPU costs in play", with(by_poll, {{"ZVK_DIAGNOSTIC_CPU_COSTS", "1"}}), 3, "", play_traced},
        {"GPU costs without profile", {{"ZVK_DIAGNOSTIC_GPU_COSTS", "1"}}, 3, "", traced},
        {"MMIO profile", with(by_poll, {{"ZVK_DIAGNOSTIC_MMIO_PROFILE", "1"}}), 0, "", traced},
        {"boundary zero", with(by_poll, {{"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "0"}}), 3, "", traced},
        {"stall without boundary", {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_CLOCK_STALL_MS", "10"}}, 3, ""},
        {"boundary stall fallback too long",
         with(by_poll, {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "100"},
                        {"ZVK_DIAGNOSTIC_BOUNDARY_STALL_MS", "2001"}}),
         3, "", traced},
        {"audio source without host clock", {{"ZVK_DIAGNOSTIC_NATIVE_AUDIO_SOURCE", "1"}}, 3, ""},
        {"audio playback 0 without host clock", {{"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", "0"}}, 3, ""},
        {"clock record without boundary", with(by_poll, {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
                                                         {"ZVK_DIAGNOSTIC_CLOCK_RECORD", "/c"}}), 3, "", traced},
        {"clock record and replay",
         with(by_poll, {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "100"},
                        {"ZVK_DIAGNOSTIC_CLOCK_RECORD", "/c"}, {"ZVK_DIAGNOSTIC_CLOCK_REPLAY", "/d"}}),
         3, "", traced},
        {"sample limit without recording", {{"ZVK_DIAGNOSTIC_CLOCK_SAMPLE_LIMIT", "5"}}, 3, ""},
        {"release at retrace target",
         with(by_poll, {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "100"},
                        {"ZVK_DIAGNOSTIC_CLOCK_RECORD", "/c"}, {"ZVK_DIAGNOSTIC_CLOCK_RELEASE_VI", "5000"}}),
         3, "", traced},
        {"ROM completion without host clock", {{"ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION", "1"}}, 3, ""},
        {"ROM API 2", {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_ROM_API", "2"}}, 3, ""},
        {"watch value", {{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "all"}}, 3, ""},
        {"watch without RDRAM capture", {{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "pages"}}, 3, ""},
        {"watch with host clock and points",
         with(points, {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_PHASE8_RDRAM_CAPTURE", "/r"},
                       {"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "hardware"}}),
         3, ""},
        {"abort capture without RDRAM capture", {{"ZVK_DIAGNOSTIC_ABORT_CAPTURE", "1"}}, 3, ""},
    });

    SessionSettings settings;
    // One large accepted run that combines many options, with the replay, memory trace and traced
    // run meeting their requirements. Several values sit on a limit, so tightening a check breaks
    // this run first. It is a fatal assertion because the fields below mean nothing after a
    // refusal.
    ASSERT_TRUE(read_through_probes(
        with(with(by_poll, memory_trace),
             {{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", "2"}, {"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", "100"},
              {"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", "3700"}, {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
              {"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "100"}, {"ZVK_DIAGNOSTIC_CLOCK_REPLAY", "/c"},
              {"ZVK_DIAGNOSTIC_CLOCK_SAMPLE_LIMIT", "64000000"}, {"ZVK_DIAGNOSTIC_CLOCK_RELEASE_VI", "4999"},
              {"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION", "1"},
              {"ZVK_DIAGNOSTIC_NATIVE_ROM_API", "1"}, {"ZVK_DIAGNOSTIC_PRINT_TYPES", "7,65535"},
              {"ZVK_PHASE8_RDRAM_CAPTURE", "/r"}, {"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "pages"}}),
        settings, traced));
    const ProfilingSettings& profiling = settings.profiling;
    EXPECT_EQ(profiling.function_profile, 2u);
    EXPECT_EQ(profiling.profile_last_vi - profiling.profile_first_vi, 3600u);
    EXPECT_EQ(profiling.clock_boundary_vi, 100u);
    // Replaces the default of 16,000,000. A sample limit with neither recording nor replay is
    // refused, so the replay path is what permits it here.
    EXPECT_EQ(profiling.clock_sample_limit, 64'000'000u);
    // One below the retrace target of 5000, the latest release accepted.
    EXPECT_EQ(profiling.clock_release_vi, 4999u);
    EXPECT_FALSE(profiling.inline_budget_mode);  // a clock boundary is set
    EXPECT_TRUE(profiling.native_audio_playback);
    // Both ROM switches were set to 1 and accepted, yet they end up off: a clock replay overrides
    // them quietly instead of refusing the run. Code that needs the outcome must read the field,
    // not the variable.
    EXPECT_FALSE(profiling.native_rom_completion);  // clock replay keeps ROM reads in the model
    EXPECT_FALSE(profiling.native_rom_api);
    // The order of the list is kept, and 65535 is the largest value the 16-bit element can hold.
    EXPECT_EQ(profiling.print_types, (std::vector<std::uint16_t>{7, 65535}));
    EXPECT_EQ(settings.watches.model_pointer_watch, ModelPointerWatch::pages);
    // Two causes hold in this run, the watch and the active gameplay trace with an RDRAM capture;
    // the abort switch is not set.
    EXPECT_TRUE(settings.watches.install_abort_handler);
    // The whole list is compared, so a new tag added by any group in this run makes this check
    // fail.
    EXPECT_EQ(settings.support_tags, std::vector<std::string_view>{"audio=native-demand-playback"});

    SessionSettings play;
    // The mirror of the refused cutscene cases: the path is absolute and the run is a play run. A
    // relative path, or the same request in a probe run, ends with code 3.
    ASSERT_TRUE(read_through_probes({{"ZVK_DIAGNOSTIC_CUTSCENE_REQUEST", "/copied/request.txt"}}, play, play_traced));
    EXPECT_EQ(play.profiling.cutscene_request_path, "/copied/request.txt");
    // Fatal on purpose, since indexing a shorter vector below would be undefined behavior.
    ASSERT_GE(play.support_tags.size(), 3u);
    // The tags are checked by position, so one inserted ahead of them shifts both. No variable
    // asks for native spans here, which shows that this play run has them on by default.
    EXPECT_EQ(play.support_tags[1], "timing=native-spans-enabled");
    EXPECT_EQ(play.support_tags[2], "diagnostic=cutscene-review/copied-profile-only");
}

}  // namespace
}  // namespace zvk::boot::native
