/*
 * Checks how session set-up turns environment variables into settings, and how it refuses bad ones
 * with an exit code and message. The tests fill an in-memory MapEnvironment, start from the facts
 * of probe_facts and run either one reader or the whole chain in read_all, which writes its
 * findings into one SessionSettings. The chain stops at the first reader that refuses, so a case
 * aimed at a late reader must also satisfy the readers before it. Expected tags and messages are
 * compared exactly, so a change of wording or tag order shows up here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/session_settings.h"

namespace zvk::boot::native {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

/// The facts of a probe run of the NTSC-U revision; a gameplay trace counts active when named.
SetupFacts probe_facts() {
    // Only the revision and the retrace target are set; the remaining facts keep their SetupFacts
    // defaults. Tests that need a play run, a poll target or loaders change their own copy.
    SetupFacts facts;
    facts.revision_id = "zvk-us-r0";
    facts.retrace_target = 5000;
    return facts;
}

/// Every group in the child's order, as the child reads them (without the files in between).
SetupResult read_all(const Environment& env, SetupFacts facts, SessionSettings& settings) {
    // The facts come in by value, so the change made to them below stays inside this call and a
    // caller can reuse its own copy for another read.
    SetupResult result;
    // Each step assigns and tests in one expression: a result that converts to false goes back
    // unchanged, with its code and message, and no later reader runs. Groups read before the
    // refusal have already had their turn at settings.
    if (!(result = read_outputs_and_mods(env, settings))) return result;
    if (!(result = read_timing_capture(env, facts, settings))) return result;
    if (!(result = read_gameplay_trace(env, settings))) return result;
    // This has to sit between the gameplay reader, which fills the path, and the later readers
    // that take facts. Moved further up, it would see an empty path and those readers would be
    // told that no gameplay trace is active.
    facts.gameplay_trace_active = !settings.gameplay.path.empty();
    if (!(result = read_controls(env, settings))) return result;
    if (!(result = read_original_timing(env, settings))) return result;
    if (!(result = read_captures_and_replays(env, facts, settings))) return result;
    if (!(result = read_update_probes(env, settings))) return result;
    if (!(result = read_point_probes(env, settings))) return result;
    if (!(result = read_poll_probes(env, settings))) return result;
    if (!(result = read_window_and_boot_timing(env, settings))) return result;
    if (!(result = read_replay_timing(env, settings))) return result;
    if (!(result = read_native_timing_model(env, facts, settings))) return result;
    if (!(result = read_diagnostic_profiling(env, facts, settings))) return result;
    if (!(result = read_watches(env, facts, settings))) return result;
    return read_transport(env, facts, settings);
}

// Turns a row's name and value pairs into an environment. A pair with an empty value is still set,
// which differs from leaving the name out: an empty ZVK_DIAGNOSTIC_ORIGINAL_RSP is refused, while
// a run without it passes.
MapEnvironment environment(const Values& values) {
    MapEnvironment env;
    for (const auto& [name, value] : values) env.set(name, value);
    return env;
}

// Longer than the 32,766 characters that the shadow query test below shows to be accepted.
// Depending on the variable, such a value either stops set-up or is dropped and leaves the setting
// empty.
const std::string too_long(32768, 'x');

// The switches lower layers take as plain values: the MMIO monitor's modes, the cached block and
// loop accounting and the session record's cutscene capture, each on only for its exact value.
TEST(SessionSettings, SwitchesHandedToLowerLayersNeedTheirExactValues) {
    // A null pointer leaves the variable unset, so the rows can tell an absent value from one that
    // is present.
    struct Case {
        const char* step;
        const char* direct;
        bool step_mode, direct_mode;
    };
    // The two switches have opposite defaults. Step mode is on only at exactly 1, and direct mode
    // is off only at exactly 0. The row with 10 and 00 therefore ends like the unset row, false
    // and true, which shows that the whole value is compared and not just its first character.
    for (const Case& c : {Case{nullptr, nullptr, false, true}, Case{"1", "0", true, false},
                          Case{"10", "00", false, true}, Case{"0", "1", false, true}}) {
        MapEnvironment env;
        if (c.step != nullptr) env.set("ZVK_DIAGNOSTIC_MMIO_STEP", c.step);
        if (c.direct != nullptr) env.set("ZVK_DIAGNOSTIC_MMIO_DIRECT", c.direct);
        SessionSettings settings;
        // read_all does not include this reader, so it is called on its own.
        ASSERT_TRUE(read_device_monitor(env, settings));
        EXPECT_EQ(settings.device_monitor.step_mode, c.step_mode) << (c.step ? c.step : "unset");
        EXPECT_EQ(settings.device_monitor.direct_mode, c.direct_mode) << (c.direct ? c.direct : "unset");
    }

    struct Batch {
        const char* value;
        bool on;
    };
    // Both switches are on when unset, but once set they stay on only at exactly 1. An empty value
    // or 10 turns them off without refusing the session, unlike ZVK_DIAGNOSTIC_HOST_CLOCK in the
    // same group, where a wrong value stops set-up.
    for (const Batch b : {Batch{nullptr, true}, Batch{"1", true}, Batch{"0", false}, Batch{"", false}, Batch{"10", false}}) {
        MapEnvironment env;
        if (b.value != nullptr) {
            env.set("ZVK_DIAGNOSTIC_CACHED_INSTRUCTION_BLOCKS", b.value);
            env.set("ZVK_DIAGNOSTIC_CACHED_INTEGER_LOOPS", b.value);
        }
        SessionSettings settings;
        ASSERT_TRUE(read_native_timing_model(env, probe_facts(), settings));
        EXPECT_EQ(settings.native_timing.cached_instruction_blocks, b.on) << (b.value ? b.value : "unset");
        EXPECT_EQ(settings.native_timing.cached_integer_loops, b.on) << (b.value ? b.value : "unset");
    }

    // Deduction gives each pair a const char* and a bool, so literals of different lengths fit in
    // one list. This reader is also outside read_all.
    for (const auto& [value, on] : {std::pair{"1", true}, std::pair{"true", false}, std::pair{"01", false}}) {
        MapEnvironment env{{"ZVK_DIAGNOSTIC_CUTSCENE_FLASH_CAPTURE", value}};
        SessionSettings settings;
        ASSERT_TRUE(read_session_record(env, settings));
        EXPECT_EQ(settings.session_record.cutscene_flash_capture, on) << value;
    }
}

TEST(SessionSettings, TheMatchersSwitchesTakeExactlyOneCharacter) {
    struct Case {
        const char* value;  // null: unset
        bool on;
        // Three outcomes are kept apart: 1 gives true, 0 gives false, and unset or other text
        // gives no value at all, so code that reads the setting can tell an explicit 0 from
        // silence.
        std::optional<bool> strict;
    };
    // The value with a trailing space shows that nothing is trimmed, and 2 shows that being one
    // character long is not enough. Neither is an error; both end like an unset variable.
    for (const Case& c : {Case{nullptr, false, std::nullopt}, Case{"1", true, true}, Case{"1 ", false, std::nullopt},
                          Case{"0", false, false}, Case{"11", false, std::nullopt}, Case{"", false, std::nullopt},
                          Case{"2", false, std::nullopt}}) {
        MapEnvironment env;
        // One value goes to all four variables at once, so each row checks three plain switches
        // and the optional one together.
        if (c.value != nullptr)
            for (const char* name : {"ZVK_KILN_COMPARE_MATCHING", "ZVK_DIAGNOSTIC_COLOR_SOURCES",
                                     "ZVK_DIAGNOSTIC_SHOT_MATCHING", "ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT"})
                env.set(name, c.value);
        SessionSettings settings;
        ASSERT_TRUE(read_gameplay_trace(env, settings));
        // A std::string must not be built from a null pointer, so the unset row gets a printable
        // name first.
        const std::string shown = c.value != nullptr ? c.value : "unset";
        EXPECT_EQ(settings.gameplay.compare_matching, c.on) << shown;
        EXPECT_EQ(settings.gameplay.color_sources, c.on) << shown;
        EXPECT_EQ(settings.gameplay.shot_matching, c.on) << shown;
        EXPECT_EQ(settings.gameplay.shadows_strict, c.strict) << shown;
    }
}

// Pins the defaults of a run with an empty environment. A change here alters what every session
// without explicit variables gets in a probe run.
TEST(SessionSettings, NothingSetInAProbeRun) {
    SessionSettings settings;
    ASSERT_TRUE(read_all(MapEnvironment{}, probe_facts(), settings));
    const OriginalTimingSettings& timing = settings.original_timing;
    EXPECT_TRUE(timing.guest_os && timing.guest_cpu_root && timing.renderer_writeback && timing.os_vi_pacing);
    EXPECT_FALSE(timing.probe_case);
    EXPECT_TRUE(settings.gameplay.actors);
    EXPECT_FALSE(settings.transport.fibers);
    EXPECT_FALSE(settings.native_timing.host_clock_flag);
    // Recovery is on by default even though the host clock is off. Setting the variable is
    // stricter: the refusal table rejects 0 without the host clock and rejects 1 even with it,
    // leaving 0 together with the host clock as the form accepted below.
    EXPECT_TRUE(settings.native_timing.native_recovery);
    EXPECT_TRUE(settings.timing_capture.trace_path.empty());
    EXPECT_EQ(settings.profiling.profile_first_vi, 3300u);
    EXPECT_EQ(settings.profiling.profile_last_vi, 4500u);
    EXPECT_EQ(settings.profiling.clock_sample_limit, 16'000'000u);
    // Inline budget mode is off here, where the host clock flag is off, and on in the two runs of
    // this file that check it with the flag on.
    EXPECT_FALSE(settings.profiling.inline_budget_mode);
    EXPECT_TRUE(settings.support_tags.empty());
}

// Only the spin switch is set in the environment; the other differences from the probe run come
// from the play fact alone.
TEST(SessionSettings, PlayRunTakesNativeElapsedTimingAndFibers) {
    SetupFacts facts = probe_facts();
    facts.play = true;
    SessionSettings settings;
    ASSERT_TRUE(read_all(MapEnvironment{{"ZVK_DIAGNOSTIC_BATON_SPIN", "1"}}, facts, settings));
    const NativeTimingSettings& native = settings.native_timing;
    EXPECT_TRUE(native.native_elapsed && native.host_clock_flag && native.native_spans && native.resident_math &&
                native.bsp_native);
    // A play run does not bring these two along. The accepted probe case further down turns them
    // on through their own variables.
    EXPECT_FALSE(native.native_cache_all || native.direct_sp_access);
    EXPECT_TRUE(settings.profiling.native_audio_source && settings.profiling.native_audio_playback);
    EXPECT_TRUE(settings.profiling.native_rom_completion && settings.profiling.native_rom_api);
    EXPECT_TRUE(settings.profiling.inline_budget_mode);
    EXPECT_TRUE(settings.transport.fibers && settings.transport.baton_spin);
    // The whole list is compared, so a missing, extra or reordered tag fails. The order is the one
    // in which the tags were added during the read, which means that moving a reader or a tag
    // within the chain changes this result.
    EXPECT_EQ(settings.support_tags, (std::vector<std::string_view>{
                                         "timing=native-elapsed/experimental-preview",
                                         "timing=native-spans-enabled",
                                         "audio=synchronous-rom-sample-cache",
                                         "audio=native-demand-playback",
                                         "assets=native-rom-completion",
                                         "assets=native-rom-api-enabled",
                                         "transport=windows-fibers",
                                         "profiling=per-fiber-cycles-high-bit-participant",
                                         "transport=bounded-spin-50us",
                                     }));
}

// One refused environment with the exact code and message expected. The last three fields have
// defaults and are filled by position, so a row that names another revision must also spell out
// play and poll_target before it.
struct RefusalCase {
    const char* what;
    Values values;
    int exit_code;
    // An empty message is an expectation too: the refusal must carry its code and no text. Such a
    // row cannot show which check refused, so its values should break just one rule.
    std::string_view message;
    bool play = false;
    std::uint32_t poll_target = 0;
    std::string_view revision = "zvk-us-r0";
};

// Supplies a replay path and replay-by-poll in front of the row's own variables, so that a case
// gets past the checks that require a replay and reaches the one it is about. The probe facts name
// no loader, and rows refused later, such as the one for recorded time, show that the path alone
// is then enough.
Values replay_by_poll(Values more) {
    Values values{{"ZVK_PHASE8_INPUT_REPLAY", "/tmp/zvk-envset-none/replay.txt"}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}};
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Rows follow the order of read_all, and their extra variables are there to get past earlier
// checks. For the required OS clock trace, original timing is 0 and the leaf probe is 1, which
// supplies the guest CPU root. Without the leaf probe the same environment is refused sooner, with
// the message about that root, and the window and boot timing reader is never reached.
TEST(SessionSettings, MalformedValuesStopSetUpWithTheirMessageAndCode) {
    // Refusals for the mod folder and the controller path carry code 2; the other rows carry 3.
    // Some rows come in pairs that separate a bad value from a missing partner. For the suspend
    // range, 2:10 fails on its first number and 10:10 because the end is not above the start,
    // while 5:10 is well formed and fails only without a replay or in a play run.
    const std::vector<RefusalCase> cases{
        // Outputs and mods
        {"mod without folder", {{"ZVK_NAVIGATION_MOD", "1"}}, 2, "navigation mod requires ZVK_MOD_OUTPUT"},
        {"mod folder too long", {{"ZVK_NAVIGATION_MOD", "1"}, {"ZVK_MOD_OUTPUT", too_long}}, 2,
         "navigation mod requires ZVK_MOD_OUTPUT"},
        // Timing capture
        {"workload without ground", {{"ZVK_GROUND_WORKLOAD_TRACE", "1"}}, 3,
         "Workload capture requires ZVK_GROUND_TIMING_TRACE and ZVK_GROUND_WORKLOAD_TRACE=1"},
        {"workload not 1", {{"ZVK_GROUND_TIMING_TRACE", "/g"}, {"ZVK_GROUND_WORKLOAD_TRACE", "2"}}, 3,
         "Workload capture requires ZVK_GROUND_TIMING_TRACE and ZVK_GROUND_WORKLOAD_TRACE=1"},
        {"two capture paths", {{"ZVK_FLIGHT_TIMING_TRACE", "/a"}, {"ZVK_GROUND_TIMING_TRACE", "/b"}}, 3,
         "Timing capture requires one private trace path and the NTSC-U runtime"},
        {"ground and scene differ", {{"ZVK_GROUND_TIMING_TRACE", "/a/b"}, {"ZVK_SCENE_TIMING_TRACE", "/a/c"}}, 3,
         "Timing capture requires one private trace path and the NTSC-U runtime"},
        {"capture path too long", {{"ZVK_SCENE_TIMING_TRACE", too_long}}, 3,
         "Timing capture requires one private trace path and the NTSC-U runtime"},
        {"capture in another revision", {{"ZVK_FLIGHT_TIMING_TRACE", "/a"}}, 3,
         "Timing capture requires one private trace path and the NTSC-U runtime", false, 0, "zvk-eu-r0"},
        {"RSP memory trace not 1", {{"ZVK_SCENE_TIMING_TRACE", "/a"}, {"ZVK_RSP_MEMORY_TRACE", "2"}}, 3, ""},
        // Gameplay trace
        {"memory trace not 1", {{"ZVK_GAMEPLAY_TRACE_MEMORY", "0"}}, 3, ""},
        {"gameplay path too long", {{"ZVK_GAMEPLAY_TRACE", too_long}}, 3, "native boot setup failed: gameplay trace path"},
        {"actors 2", {{"ZVK_GAMEPLAY_TRACE_ACTORS", "2"}}, 3, "native boot setup failed: gameplay trace actors"},
        {"actors empty", {{"ZVK_GAMEPLAY_TRACE_ACTORS", ""}}, 3, "native boot setup failed: gameplay trace actors"},
        // Controls
        {"controller path too long", {{"ZVK_CONTROLLER_CONFIG", too_long}}, 2, ""},
        // Original timing
        {"OS probe without root", {{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_OS_PROBE", "1"}}, 3,
         "native boot setup failed: guest OS probe requires the guest CPU root"},
        {"VI pacing without OS", {{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
                                  {"ZVK_DIAGNOSTIC_OS_VI_PACING", "1"}}, 3, ""},
        // Captures and replays
        {"fast replay value", {{"ZVK_PHASE9_FAST_REPLAY", "yes"}}, 3, "native boot setup failed: fast replay value"},
        {"frame capture path", {{"ZVK_PHASE8_FRAME_CAPTURE", too_long}}, 3, "native boot setup failed: frame capture path"},
        {"PCM capture path", {{"ZVK_PHASE8_PCM_CAPTURE", too_long}}, 3, "native boot setup failed: PCM capture path"},
        {"RDRAM capture path", {{"ZVK_PHASE8_RDRAM_CAPTURE", too_long}}, 3, "native boot setup failed: RDRAM capture path"},
        {"progress path", {{"ZVK_PHASE8_PROGRESS", too_long}}, 3, "native boot setup failed: progress path"},
        {"input record path", {{"ZVK_PHASE9_INPUT_RECORD", too_long}}, 3, "native boot setup failed: input record path"},
        {"actor trace value", {{"ZVK_PHASE9_ACTOR_TRACE", "0"}}, 3, "native boot setup failed: actor trace value"},
        {"retrace hash path", {{"ZVK_PHASE9_RETRACE_HASH", too_long}}, 3, "native boot setup failed: retrace hash path"},
        {"replay poll value", {{"ZVK_PHASE9_REPLAY_BY_POLL", "on"}}, 3, "native boot setup failed: replay poll value"},
        {"input replay too long", {{"ZVK_PHASE8_INPUT_REPLAY", too_long}}, 3, "native boot setup failed: input replay"},
        {"suspend without replay", {{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", "5:10"}}, 3, ""},
        {"suspend first too small", replay_by_poll({{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", "2:10"}}), 3, ""},
        {"suspend reversed", replay_by_poll({{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", "10:10"}}), 3, ""},
        {"suspend in play", replay_by_poll({{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", "5:10"}}), 3, "", true},
        {"menu pointer without replay", {{"ZVK_PHASE9_MENU_POINTER_REPLAY", "/m"}}, 3,
         "native boot setup failed: menu pointer probe requires bounded input replay"},
        {"replay poll without replay", {{"ZVK_PHASE9_REPLAY_BY_POLL", "1"}}, 3,
         "native boot setup failed: replay poll requires input replay"},
        {"realtime without replay", {{"ZVK_PHASE9_REALTIME_REPLAY", "1"}}, 3,
         "native boot setup failed: realtime replay value"},
        {"realtime with fast replay", replay_by_poll({{"ZVK_PHASE9_REALTIME_REPLAY", "1"}, {"ZVK_PHASE9_FAST_REPLAY", "1"}}),
         3, "native boot setup failed: realtime replay value"},
        {"realtime root without pacing",
         replay_by_poll({{"ZVK_PHASE9_REALTIME_REPLAY", "1"}, {"ZVK_ORIGINAL_TIMING", "0"},
                         {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"}}),
         3, "native boot setup failed: realtime replay value"},
        {"poll target without replay-by-poll", {{"ZVK_PHASE8_INPUT_REPLAY", "/r"}}, 3,
         "native boot setup failed: poll target requires replay-by-poll", false, 100},
        {"save path", {{"ZVK_PHASE8_SAVE_PATH", too_long}}, 3, "native boot setup failed: save path"},
        {"controller pak path", {{"ZVK_PHASE8_CONTROLLER_PAK_PATH", too_long}}, 3,
         "native boot setup failed: controller pak path"},
        // Window, boot and replay timing
        {"OS clock trace required", {{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
                                     {"ZVK_PHASE9_GUEST_OS_PROBE", "1"}}, 3,
         "native boot setup failed: guest OS diagnostic trace required"},
        {"OS clock trace empty", {{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
                                  {"ZVK_PHASE9_GUEST_OS_PROBE", "1"}, {"ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", ""}}, 3,
         "native boot setup failed: guest OS diagnostic trace required"},
        {"OS clock trace too long", {{"ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", too_long}}, 3, ""},
        {"recorded time without replay", {{"ZVK_PHASE9_REPLAY_RECORDED_TIME", "1"}}, 3, ""},
        {"recorded time not 1", replay_by_poll({{"ZVK_PHASE9_REPLAY_RECORDED_TIME", "0"}}), 3, ""},
        {"gameplay time without kind 3", replay_by_poll({{"ZVK_PHASE9_REPLAY_GAMEPLAY_TIME", "1"}}), 3, ""},
        // Native timing model
        {"host clock 0", {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "0"}}, 3, ""},
        {"reference clock in probe run", {{"ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK", "1"}}, 3, ""},
        {"reference clock with host clock", {{"ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}},
         3, "", true},
        {"recovery without host clock", {{"ZVK_DIAGNOSTIC_NATIVE_RECOVERY", "0"}}, 3, ""},
        {"recovery 1", {{"ZVK_DIAGNOSTIC_NATIVE_RECOVERY", "1"}, {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}}, 3, ""},
        {"flight adapter without host clock", {{"ZVK_DIAGNOSTIC_FLIGHT_ADAPTER", "0"}}, 3, ""},
        {"original RSP 0", {{"ZVK_DIAGNOSTIC_ORIGINAL_RSP", "0"}}, 3, ""},
        {"original RSP empty", {{"ZVK_DIAGNOSTIC_ORIGINAL_RSP", ""}}, 3, ""},
        {"spans without host clock", {{"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"}}, 3, ""},
        {"cache all without spans", {{"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", "1"}}, 3, ""},
        {"shadow filter 2", {{"ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER", "2"}}, 3, ""},
        {"direct SP 2", {{"ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS", "2"}}, 3, ""},
        {"MI mask without SP", {{"ZVK_DIAGNOSTIC_DIRECT_MI_MASK_ACCESS", "1"}}, 3, ""},
        {"resident math without spans", {{"ZVK_DIAGNOSTIC_RESIDENT_MATH", "1"}}, 3, ""},
        {"BSP native x", {{"ZVK_DIAGNOSTIC_BSP_NATIVE", "x"}}, 3, ""},
    };
    // Facts and settings are built anew for each row, because a refusal leaves settings partly
    // read and a play flag or poll target left over from one row would change the outcome of the
    // next.
    for (const RefusalCase& c : cases) {
        SetupFacts facts = probe_facts();
        facts.play = c.play;
        facts.poll_target = c.poll_target;
        // The default revision equals the one in probe_facts, so this matters only for the row
        // that names another one. Its trace path alone would be acceptable; the revision is what
        // gets it refused.
        facts.revision_id = c.revision;
        SessionSettings settings;
        const SetupResult result = read_all(environment(c.values), facts, settings);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
}

// Covers a lookup that fails outright, as opposed to a value that is absent or malformed. The two
// kinds of refusal have their own wording: for the frame capture, a failed lookup ends in
// environment and a value that is too long ends in path.
TEST(SessionSettings, EnvironmentCopyFailuresGiveTheRowsEnvironmentMessage) {
    struct Case {
        const char* variable;
        std::string_view message;
    };
    for (const Case c : {Case{"ZVK_PHASE9_FAST_REPLAY", "native boot setup failed: fast replay environment"},
                         Case{"ZVK_PHASE8_FRAME_CAPTURE", "native boot setup failed: frame capture environment"},
                         Case{"ZVK_PHASE8_PCM_CAPTURE", "native boot setup failed: PCM capture environment"},
                         Case{"ZVK_PHASE8_RDRAM_CAPTURE", "native boot setup failed: RDRAM capture environment"},
                         Case{"ZVK_PHASE8_PROGRESS", "native boot setup failed: progress environment"},
                         Case{"ZVK_PHASE9_INPUT_RECORD", "native boot setup failed: input record environment"},
                         Case{"ZVK_PHASE9_ACTOR_TRACE", "native boot setup failed: actor trace environment"},
                         Case{"ZVK_PHASE9_RETRACE_HASH", "native boot setup failed: retrace hash environment"},
                         Case{"ZVK_PHASE9_REPLAY_BY_POLL", "native boot setup failed: replay poll environment"},
                         Case{"ZVK_PHASE8_INPUT_REPLAY", "native boot setup failed: input replay environment"},
                         Case{"ZVK_PHASE8_SAVE_PATH", "native boot setup failed: save environment"},
                         Case{"ZVK_PHASE8_CONTROLLER_PAK_PATH", "native boot setup failed: controller pak environment"},
                         Case{"ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", ""}}) {
        MapEnvironment env;
        // Marks this one name as failing and sets nothing else. Since an empty environment passes
        // the whole chain, the refusal can only come from this variable.
        env.fail(c.variable);
        SessionSettings settings;
        const SetupResult result = read_all(env, probe_facts(), settings);
        EXPECT_EQ(result.exit_code, 3) << c.variable;
        EXPECT_EQ(result.message, c.message) << c.variable;
    }
}

// Three environments that come close to the refused ones but must pass, each read into settings of
// its own.
TEST(SessionSettings, AcceptedForms) {
    SessionSettings settings;
    // The ground and scene paths differ only in their separators, so they count as one trace path.
    // The value 01 is not the 0 that selects the probe case, so the original timing defaults
    // remain. A navigation mod of 0 needs no mod folder, which leaves the live output folder in
    // place.
    ASSERT_TRUE(read_all(MapEnvironment{{"ZVK_ORIGINAL_TIMING", "01"}, {"ZVK_GAMEPLAY_TRACE_ACTORS", "0"},
                                        {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"}, {"ZVK_GAMEPLAY_TRACE", "/t/g.tsv"},
                                        {"ZVK_GROUND_TIMING_TRACE", "/a/b/t.tsv"},
                                        {"ZVK_SCENE_TIMING_TRACE", "\\a\\b\\t.tsv"},
                                        {"ZVK_GROUND_WORKLOAD_TRACE", "1"}, {"ZVK_RSP_MEMORY_TRACE", "1"},
                                        {"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", "1"},
                                        {"ZVK_NAVIGATION_MOD", "0"}, {"ZVK_LIVE_OUTPUT", "/live"}},
                         probe_facts(), settings));
    EXPECT_FALSE(settings.original_timing.probe_case);
    EXPECT_TRUE(settings.original_timing.guest_os);
    EXPECT_FALSE(settings.gameplay.actors);
    EXPECT_TRUE(settings.gameplay.memory);
    EXPECT_EQ(settings.gameplay.path, "/t/g.tsv");
    // When both paths are given, the scene spelling is the one kept, while the session record on
    // the next line is still named after the ground trace.
    EXPECT_EQ(settings.timing_capture.trace_path, "\\a\\b\\t.tsv");
    EXPECT_EQ(settings.timing_capture.session_record, "ground-session");
    EXPECT_TRUE(settings.timing_capture.workload && settings.timing_capture.rsp_memory);
    EXPECT_TRUE(settings.timing_capture.vi_image);
    EXPECT_TRUE(settings.outputs.live_output);
    EXPECT_EQ(settings.outputs.output_folder, "/live");

    SessionSettings flight;
    ASSERT_TRUE(read_all(MapEnvironment{{"ZVK_FLIGHT_TIMING_TRACE", "/f.tsv"}, {"ZVK_NAVIGATION_MOD", "1"},
                                        {"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", "yes"},
                                        {"ZVK_MOD_OUTPUT", "/mod"}, {"ZVK_MOD_SARN_DOUBLE_RUN", "1"}},
                         probe_facts(), flight));
    EXPECT_EQ(flight.timing_capture.session_record, "flight-session");
    EXPECT_FALSE(flight.timing_capture.vi_image) << "only exactly 1 turns the image records on";
    EXPECT_EQ(flight.outputs.output_folder, "/mod");
    // The doubled run speed adds its own tag after the navigation tag, and the list must hold
    // nothing else.
    EXPECT_EQ(flight.support_tags,
              (std::vector<std::string_view>{"mod=navigation-enabled", "mod=sarn-run-speed-2x-enabled"}));

    SessionSettings probes;
    // Several of these values lean on each other. Native recovery at 0 and native spans both need
    // the host clock, caching all needs the spans, and the MI mask access needs direct SP access.
    // The refusal table takes one partner away at a time.
    ASSERT_TRUE(read_all(MapEnvironment{{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
                                        {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_RECOVERY", "0"},
                                        {"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", "1"},
                                        {"ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS", "1"},
                                        {"ZVK_DIAGNOSTIC_DIRECT_MI_MASK_ACCESS", "1"},
                                        {"ZVK_DIAGNOSTIC_FIBER_TRANSPORT", "0"}},
                         probe_facts(), probes));
    EXPECT_TRUE(probes.original_timing.probe_case);
    EXPECT_TRUE(probes.original_timing.guest_cpu_root);
    // The leaf probe supplies only the CPU root. With original timing at 0, the guest OS and the
    // renderer writeback stay off unless asked for, although both are on in a run with nothing
    // set.
    EXPECT_FALSE(probes.original_timing.guest_os || probes.original_timing.renderer_writeback);
    EXPECT_TRUE(probes.native_timing.host_clock_flag);
    EXPECT_FALSE(probes.native_timing.native_recovery);
    EXPECT_TRUE(probes.native_timing.native_spans && probes.native_timing.native_cache_all);
    EXPECT_TRUE(probes.native_timing.direct_sp_access && probes.native_timing.direct_mi_mask_access);
    // Having spans on is not enough for resident math in a probe run; a play run turns it on
    // without a variable.
    EXPECT_FALSE(probes.native_timing.resident_math);
    EXPECT_FALSE(probes.transport.fibers);
    EXPECT_TRUE(probes.profiling.inline_budget_mode);
}

// The launcher's volume file goes to the host audio output as it stands; a path that cannot be
// held leaves the volume at unity without stopping the session.
TEST(SessionSettings, TheMasterVolumePathIsTakenWhenItFits) {
    // Unset, empty and too long all give an empty path. Compare the controller path, where a value
    // that is too long stops set-up with code 2.
    const std::pair<Values, std::string> cases[] = {
        {{}, ""},
        {{{"ZVK_MASTER_VOLUME_CONFIG", ""}}, ""},
        {{{"ZVK_MASTER_VOLUME_CONFIG", "/profile/audio.ini"}}, "/profile/audio.ini"},
        {{{"ZVK_MASTER_VOLUME_CONFIG", too_long}}, ""},
    };
    for (const auto& [values, path] : cases) {
        SessionSettings settings;
        ASSERT_TRUE(read_all(environment(values), probe_facts(), settings)) << path;
        EXPECT_EQ(settings.controls.master_volume_config, path);
    }
    // A failed lookup is tolerated as well, whereas the variables in the environment failure test
    // above stop the session with code 3.
    MapEnvironment failing;
    failing.fail("ZVK_MASTER_VOLUME_CONFIG");
    SessionSettings settings;
    ASSERT_TRUE(read_all(failing, probe_facts(), settings));
    EXPECT_EQ(settings.controls.master_volume_config, "");
}

TEST(SessionSettings, TheShadowQueryFolderIsTakenUpTo32766Characters) {
    // The last two rows sit on either side of the limit: 32,766 characters are kept whole, and one
    // more gives an empty path, not a shortened one, with set-up still succeeding.
    const std::pair<Values, std::string> cases[] = {
        {{}, ""},
        {{{"ZVK_SHADOW_QUERY_CAPTURE", "/q"}}, "/q"},
        {{{"ZVK_SHADOW_QUERY_CAPTURE", std::string(32'766, 'q')}}, std::string(32'766, 'q')},
        {{{"ZVK_SHADOW_QUERY_CAPTURE", std::string(32'767, 'q')}}, ""},
    };
    for (const auto& [values, path] : cases) {
        SessionSettings settings;
        // The length is printed in place of the path, which can run to 32,766 characters.
        ASSERT_TRUE(read_all(environment(values), probe_facts(), settings)) << path.size();
        EXPECT_EQ(settings.gameplay.shadow_query_path, path);
    }
}

TEST(SessionSettings, TheRainCaptureIsOnUnsetOrAtExactly1) {
    // Unset means on, but a value that is set must be exactly 1, so an empty string turns the
    // capture off while a missing variable does not.
    const std::pair<Values, bool> cases[] = {
        {{}, true},
        {{{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", "1"}}, true},
        {{{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", "0"}}, false},
        {{{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", "11"}}, false},
        {{{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", ""}}, false},
    };
    for (const auto& [values, on] : cases) {
        SessionSettings settings;
        ASSERT_TRUE(read_all(environment(values), probe_facts(), settings));
        // The first pair may be read only when there is one, so the row without variables is named
        // before begin() is touched.
        EXPECT_EQ(settings.gameplay.rain_capture, on) << (values.empty() ? "unset" : values.begin()->second);
    }
}

TEST(SessionSettings, ReplayRowsUseTheLoaders) {
    SetupFacts facts = probe_facts();
    // A nonzero poll target is refused without replay-by-poll, which the environment below
    // supplies.
    facts.poll_target = 40;
    std::vector<std::string> loaded;
    // The callback holds a reference to loaded, and so does each copy of facts made later, so the
    // vector has to outlive them all. It records the path and mode it is given, and its two
    // numbers are followed into the settings below.
    facts.load_input_replay = [&](const std::string& path, bool by_poll, InputReplayInfo& info) {
        loaded.push_back(path + (by_poll ? " by poll" : ""));
        info.records = 12;
        info.first_gameplay_time_record = 4;
        return true;
    };
    // Accepts just this one path, which lets a refusal row below fail simply by naming another.
    facts.load_menu_pointer_replay = [&](const std::string& path) { return path == "/menu"; };
    SessionSettings settings;
    // The range starts at 3, the number just above the refused 2. Realtime replay passes because
    // fast replay is unset and the default original timing has VI pacing on.
    ASSERT_TRUE(read_all(environment(replay_by_poll({{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", "3:1000000"},
                                         {"ZVK_PHASE9_MENU_POINTER_REPLAY", "/menu"},
                                         {"ZVK_PHASE9_REALTIME_REPLAY", "1"},
                                         {"ZVK_PHASE9_REPLAY_GAMEPLAY_TIME", "1"}})),
                         facts, settings));
    // Proves that the loader ran exactly once, with the path untouched and by poll. The check must
    // come before the refusal loop, where copies of the same callback can add further entries.
    EXPECT_EQ(loaded, std::vector<std::string>{"/tmp/zvk-envset-none/replay.txt by poll"});
    EXPECT_EQ(settings.captures.input_replay.records, 12u);
    EXPECT_EQ(settings.captures.input_suspend_vi, (std::pair<std::uint32_t, std::uint32_t>{3, 1000000}));
    EXPECT_TRUE(settings.captures.realtime_replay);
    // This is the record number the loader reported. The gameplay time switch depends on it: the
    // refusal table uses the same switch with no loader to report a record, and is turned down.
    EXPECT_EQ(settings.window_timing.gameplay_time_record, std::optional<std::size_t>{4});
    EXPECT_EQ(settings.support_tags, std::vector<std::string_view>{"replay=hidden-realtime-vi-clock"});

    // A refusing loader or binder gives the row's message.
    struct Case {
        const char* what;
        Values values;
        // Changes a copy of the facts so that one callback refuses. For the menu row it does
        // nothing, since the path /other is already rejected by the loader set above.
        std::function<void(SetupFacts&)> refuse;
        std::string_view message;
    };
    const std::vector<Case> refusals{
        {"replay", replay_by_poll({}),
         [](SetupFacts& f) { f.load_input_replay = [](const std::string&, bool, InputReplayInfo&) { return false; }; },
         "native boot setup failed: input replay"},
        {"menu", replay_by_poll({{"ZVK_PHASE9_MENU_POINTER_REPLAY", "/other"}}), [](SetupFacts&) {},
         "native boot setup failed: menu pointer probe requires bounded input replay"},
        {"pcm", {{"ZVK_PHASE8_PCM_CAPTURE", "/pcm"}},
         [](SetupFacts& f) { f.open_pcm_capture = [](const std::string&) { return false; }; },
         "native boot setup failed: PCM capture path"},
        {"save", {{"ZVK_PHASE8_SAVE_PATH", "/s"}},
         [](SetupFacts& f) { f.bind_flash_save = [](const std::string&) { return false; }; },
         "native boot setup failed: save path"},
        {"pak", {{"ZVK_PHASE8_CONTROLLER_PAK_PATH", "/p"}},
         [](SetupFacts& f) { f.bind_controller_pak = [](const std::string&) { return false; }; },
         "native boot setup failed: controller pak path"},
    };
    for (const Case& c : refusals) {
        SetupFacts refusing = facts;
        // Rows without a replay would otherwise carry the target of 40, which is a reason for
        // refusal in itself and could hide the binder's message.
        refusing.poll_target = 0;
        c.refuse(refusing);
        SessionSettings refused;
        const SetupResult result = read_all(environment(c.values), refusing, refused);
        EXPECT_EQ(result.exit_code, 3) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
}

// Paths are compared element by element, not as text. This is the equivalence that lets the ground
// and scene traces above name one file in two spellings.
TEST(SessionSettings, PathElementsCompareAcrossSeparators) {
    EXPECT_TRUE(same_path_elements("/a/b/c", "\\a\\b\\c"));
    // Repeated separators count as one, so no empty element arises between them.
    EXPECT_TRUE(same_path_elements("a//b", "a/b"));
    // A leading separator is significant, so a rooted path never equals a relative one with the
    // same names. Case matters too, and a path that is only the beginning of the other does not
    // match.
    EXPECT_FALSE(same_path_elements("/a/b", "a/b"));
    EXPECT_FALSE(same_path_elements("/a/b", "/a/B"));
    EXPECT_FALSE(same_path_elements("/a/b", "/a/b/c"));
}

}  // namespace
}  // namespace zvk::boot::native
