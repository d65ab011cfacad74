/*
 * Turns environment variables into typed settings, one group per function, and refuses a session
 * whose values are malformed or contradict each other. The functions share one SessionSettings and
 * depend on call order, because later ones test what earlier ones stored: the captures look at the
 * original timing, the replay timing at the loaded replay, and the native timing model at the
 * original timing and the point probes. A refusal returns at once, so fields and support tags
 * written before it stay in the settings. Other switches are lenient: an unexpected value simply
 * counts as off or as the default.
 */
#include "boot/session_settings.h"

#include <algorithm>

#include "runtime/diagnostics/presentation_diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native {

// The navigation mod and the live output share output_folder, so they exclude each other: with the
// mod on, the function returns before the live folder is read. A mod folder that does not fit ends
// the session, while a live folder that does not fit only leaves the live output off.
SetupResult read_outputs_and_mods(const Environment& env, SessionSettings& settings) {
    OutputSettings& out = settings.outputs;
    out.navigation_mod = read_switch(env, env_variable("ZVK_NAVIGATION_MOD")).is('1');
    if (out.navigation_mod) {
        const EnvVariable& folder = env_variable("ZVK_MOD_OUTPUT");
        PathRead path = read_wide_path(env, folder);
        if (!path.fits) return SetupResult::fail(folder.value_message, setup_profile_exit_code);
        out.output_folder = std::move(path.value);
        settings.support_tags.push_back(support_tag::navigation_enabled);
        // Read only under the navigation mod, so without the mod this switch has no effect,
        // whatever its value.
        out.sarn_double_run = read_switch(env, env_variable("ZVK_MOD_SARN_DOUBLE_RUN")).is('1');
        if (out.sarn_double_run) settings.support_tags.push_back(support_tag::sarn_run_speed);
        return SetupResult::ok();
    }
    // A live folder that does not fit is one that cannot be created: the live output stays off.
    PathRead live = read_wide_path(env, env_variable("ZVK_LIVE_OUTPUT"));
    if (live.fits) {
        out.live_output = true;
        out.output_folder = std::move(live.value);
    }
    return SetupResult::ok();
}

// Compares the lists of non-empty elements plus whether the path starts with a separator. For
// example "/a//b\" and "\a/b" both give rooted with a, b and match, while "a/b" has the same
// elements but is not rooted and differs. The comparison is on text alone: case counts, and "." or
// ".." are ordinary elements.
bool same_path_elements(std::string_view a, std::string_view b) {
    const auto elements = [](std::string_view text) {
        std::vector<std::string_view> parts;
        const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
        std::size_t start = 0;
        // The bound includes text.size() so that a start just past a trailing separator is still
        // handled; it yields an empty element, which is dropped. For "a/b" start goes 0, 2, 4: the
        // parts are a and b, and 4 is past the size of 3, which ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find_first_of("/\\", start);
            if (end == std::string_view::npos) end = text.size();
            if (end > start) parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return std::pair{rooted, parts};
    };
    return elements(a) == elements(b);
}

// Accepts one capture path, or ground and scene together when both name the same file, since the
// session has a single timing trace file. Any capture path also requires the NTSC-U revision; with
// no path set the revision does not matter.
SetupResult read_timing_capture(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    TimingCaptureSettings& out = settings.timing_capture;
    const PathRead flight = read_wide_path(env, env_variable("ZVK_FLIGHT_TIMING_TRACE"));
    const PathRead ground = read_wide_path(env, env_variable("ZVK_GROUND_TIMING_TRACE"));
    const PathRead scene = read_wide_path(env, env_variable("ZVK_SCENE_TIMING_TRACE"));

    const SwitchRead workload = read_switch(env, env_variable("ZVK_GROUND_WORKLOAD_TRACE"));
    if (workload.present) {
        // The workload records belong to the ground capture, so the switch is refused without a
        // ground path, and so is any value but "1", including "0".
        if (!workload.is('1') || !ground.set) return SetupResult::fail(env_message::workload_capture);
        out.workload = true;
    }

    if (flight.set || ground.set || scene.set) {
        // An unset path counts as fitting, so only a path that was given and is too long clears
        // this.
        const bool all_fit = (!flight.set || flight.fits) && (!ground.set || ground.fits) && (!scene.set || scene.fits);
        const int count = int{flight.set} + int{ground.set} + int{scene.set};
        // The one allowed pair. Flight with ground gives a count of 2 but fails here, and all
        // three give 3, so both are refused below. all_fit stands before the comparison so that
        // only paths that were read whole are compared.
        const bool shared_ground_scene =
            count == 2 && ground.set && scene.set && all_fit && same_path_elements(ground.value, scene.value);
        if (!all_fit || (count != 1 && !shared_ground_scene) || facts.revision_id != ntsc_u_revision) {
            return SetupResult::fail(env_message::timing_capture);
        }
        out.flight_path = flight.value;
        out.ground_path = ground.value;
        out.scene_path = scene.value;
        // The order matters only for the ground and scene pair, where the two texts name the same
        // file but may be spelled with different separators; the scene spelling is used.
        out.trace_path = scene.set ? scene.value : ground.set ? ground.value : flight.value;
        // Ground wins over the scene in a shared capture, so that pair is recorded as a ground
        // session. A scene capture alone leaves the record name empty.
        if (ground.set) out.session_record = "ground-session";
        else if (flight.set) out.session_record = "flight-session";
    }

    // Any other value than "1" leaves the image records off without refusing the session.
    out.vi_image = read_switch(env, env_variable("ZVK_DIAGNOSTIC_VI_IMAGE_TRACE")).is('1');

    // The RSP memory switch is looked at only in a scene capture. There a value other than "1"
    // refuses the session; without a scene path even a malformed value is ignored.
    if (scene.set) {
        const SwitchRead rsp = read_switch(env, env_variable("ZVK_RSP_MEMORY_TRACE"));
        if (rsp.present && !rsp.is('1')) return SetupResult::fail();
        out.rsp_memory = rsp.is('1');
    }
    return SetupResult::ok();
}

// Mixes two policies. The memory switch, the trace path and the actor switch refuse a bad value,
// while the shadow, rain and matcher settings fall back without ending the session.
SetupResult read_gameplay_trace(const Environment& env, SessionSettings& settings) {
    GameplayTraceSettings& out = settings.gameplay;
    const SwitchRead memory = read_switch(env, env_variable("ZVK_GAMEPLAY_TRACE_MEMORY"));
    if (memory.present && !memory.is('1')) return SetupResult::fail();
    out.memory = memory.is('1');

    const EnvVariable& trace = env_variable("ZVK_GAMEPLAY_TRACE");
    PathRead path = read_wide_path(env, trace);
    if (path.set && !path.fits) return SetupResult::fail(trace.value_message);
    out.path = std::move(path.value);

    const EnvVariable& actors = env_variable("ZVK_GAMEPLAY_TRACE_ACTORS");
    const SwitchRead actor_switch = read_switch(env, actors);
    // Unset keeps the default, which is on; only an explicit "0" turns the actors off.
    if (actor_switch.present) {
        if (!actor_switch.is('0') && !actor_switch.is('1')) return SetupResult::fail(actors.value_message);
        out.actors = actor_switch.is('1');
    }
    // A query capture folder of more than 32,766 characters leaves the capture off.
    PathRead query = read_wide_path(env, env_variable("ZVK_SHADOW_QUERY_CAPTURE"));
    if (query.set && query.fits && query.value.size() <= 32'766) out.shadow_query_path = std::move(query.value);
    // So does a mask file path of more than 32,766 characters.
    PathRead masks = read_wide_path(env, env_variable("ZVK_DIAGNOSTIC_SHADOW_MASKS"));
    if (masks.set && masks.fits && masks.value.size() <= 32'766) out.shadow_mask_path = std::move(masks.value);
    // A value that cannot be read leaves the capture as it is when unset.
    const TextRead rain = read_text(env, env_variable("ZVK_DIAGNOSTIC_RAIN_INTERPOLATION"));
    out.rain_capture = diagnostics::parse_rain_interpolation(
        rain.present && !rain.failed ? std::optional<std::string>(rain.value) : std::nullopt);
    out.compare_matching = read_switch(env, env_variable("ZVK_KILN_COMPARE_MATCHING")).is('1');
    out.color_sources = read_switch(env, env_variable("ZVK_DIAGNOSTIC_COLOR_SOURCES")).is('1');
    out.shot_matching = read_switch(env, env_variable("ZVK_DIAGNOSTIC_SHOT_MATCHING")).is('1');
    const SwitchRead strict = read_switch(env, env_variable("ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT"));
    // Three outcomes: "1" and "0" store true and false, and any other value leaves the optional
    // empty, which is different from false.
    if (strict.is('1') || strict.is('0')) out.shadows_strict = strict.is('1');
    return SetupResult::ok();
}

// A controller path that was given but does not fit ends the session, whereas a volume path that
// does not fit is dropped and leaves its setting empty.
SetupResult read_controls(const Environment& env, SessionSettings& settings) {
    PathRead path = read_wide_path(env, env_variable("ZVK_CONTROLLER_CONFIG"));
    if (path.set && !path.fits) {
        // The refusal carries no message, so the tag is what names the cause; it has to be added
        // before the return.
        settings.support_tags.push_back(support_tag::controller_invalid);
        return SetupResult::fail({}, setup_profile_exit_code);
    }
    settings.controls.controller_config = std::move(path.value);
    PathRead volume = read_wide_path(env, env_variable("ZVK_MASTER_VOLUME_CONFIG"));
    if (volume.fits) settings.controls.master_volume_config = std::move(volume.value);
    return SetupResult::ok();
}

// Decides whether the four timing parts run together or are chosen one by one. Later readers test
// probe_case, guest_cpu_root, guest_os and os_vi_pacing, so this has to run before them.
SetupResult read_original_timing(const Environment& env, SessionSettings& settings) {
    OriginalTimingSettings& out = settings.original_timing;
    out.timing_test_fixture = read_switch(env, env_variable("ZVK_TIMING_TEST_FIXTURE")).is('1');
    const SwitchRead original = read_switch(env, env_variable("ZVK_ORIGINAL_TIMING"));
    out.probe_case = original.given && !original.is('1');
    if (!out.probe_case) {
        // Outside the probe case all four parts are on, and the probe variables below are not read
        // at all.
        out.renderer_writeback = out.guest_cpu_root = out.guest_os = out.os_vi_pacing = true;
        return SetupResult::ok();
    }
    // From here the defaults of true no longer apply: each part is on only for exactly "1", so a
    // probe case with no probe variables has all four off.
    out.renderer_writeback = read_switch(env, env_variable("ZVK_PHASE9_RENDERER_WRITEBACK_PROBE")).is('1');
    out.guest_cpu_root = read_switch(env, env_variable("ZVK_PHASE9_GUEST_LEAF_PROBE")).is('1');
    const EnvVariable& os_probe = env_variable("ZVK_PHASE9_GUEST_OS_PROBE");
    out.guest_os = read_switch(env, os_probe).is('1');
    // The parts build on each other: OS VI pacing needs the guest OS, which needs the guest CPU
    // root. Asking for a part without the one below it refuses the session instead of switching
    // the lower one on.
    if (out.guest_os && !out.guest_cpu_root) return SetupResult::fail(os_probe.value_message);
    out.os_vi_pacing = read_switch(env, env_variable("ZVK_DIAGNOSTIC_OS_VI_PACING")).is('1');
    if (out.os_vi_pacing && !out.guest_os) return SetupResult::fail();
    return SetupResult::ok();
}

// Reads the rows in a fixed order and runs the hook of a row as soon as its path is known. A
// refusal in a later row therefore comes after earlier hooks have already opened or loaded their
// files, so moving a row also changes which side effects happen before a failure.
SetupResult read_captures_and_replays(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    CaptureSettings& out = settings.captures;
    SetupResult result;
    // The assignment inside the condition is intended: it keeps the result of the row, so that a
    // refusal is returned with its own message and exit code.
    if (!(result = text_switch_row(env, env_variable("ZVK_PHASE9_FAST_REPLAY"), out.fast_replay))) return result;
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE8_FRAME_CAPTURE"), out.frame_capture_path))) return result;
    const EnvVariable& pcm = env_variable("ZVK_PHASE8_PCM_CAPTURE");
    if (!(result = text_path_row(env, pcm, out.pcm_capture_path))) return result;
    if (!out.pcm_capture_path.empty() && facts.open_pcm_capture && !facts.open_pcm_capture(out.pcm_capture_path)) {
        return SetupResult::fail(pcm.value_message);
    }
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE8_RDRAM_CAPTURE"), out.rdram_capture_path))) return result;
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE8_PROGRESS"), out.progress_path))) return result;
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE9_INPUT_RECORD"), out.input_record_path))) return result;
    if (!(result = text_switch_row(env, env_variable("ZVK_PHASE9_ACTOR_TRACE"), out.actor_trace))) return result;
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE9_RETRACE_HASH"), out.retrace_hash_path))) return result;
    // Has to be read before the input replay row, because the load hook is given this flag.
    if (!(result = text_switch_row(env, env_variable("ZVK_PHASE9_REPLAY_BY_POLL"), out.replay_by_poll))) return result;

    const EnvVariable& replay = env_variable("ZVK_PHASE8_INPUT_REPLAY");
    if (!(result = text_path_row(env, replay, out.input_replay_path))) return result;
    // The hook also fills input_replay. Its first gameplay time record is needed later by
    // read_replay_timing, and stays empty when no hook is installed.
    if (out.has_input_replay() && facts.load_input_replay &&
        !facts.load_input_replay(out.input_replay_path, out.replay_by_poll, out.input_replay)) {
        return SetupResult::fail(replay.value_message);
    }

    const EnvVariable& suspend = env_variable("ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI");
    const EnvironmentValue suspend_value = env.read(suspend.name);
    if (suspend_value.present) {
        // The length must be below the buffer size, which leaves room for a terminator: a buffer
        // of 16 bytes would accept at most 15 characters.
        if (suspend_value.failed || suspend_value.text.size() >= suspend.buffer_bytes) return SetupResult::fail();
        const auto pair = parse_decimal_pair(suspend_value.text);
        // Both bounds are strict at the low end and inclusive at the top: 3 and 4 is the smallest
        // accepted pair, 2 and 10 fails on the first number, 5 and 5 fails because the range is
        // empty, and a second number of 1,000,000 still passes. The suspension also needs an input
        // replay and is refused in a play run.
        if (!pair || !(2 < pair->first && pair->first < pair->second && pair->second <= 1'000'000) ||
            !out.has_input_replay() || facts.play) {
            return SetupResult::fail();
        }
        out.input_suspend_vi = pair;
    }

    const EnvVariable& menu = env_variable("ZVK_PHASE9_MENU_POINTER_REPLAY");
    if (!(result = text_path_row(env, menu, out.menu_pointer_replay_path))) return result;
    // The load hook is the last operand, so it runs only when there is an input replay and this is
    // not a play run.
    if (!out.menu_pointer_replay_path.empty() &&
        (facts.play || !out.has_input_replay() ||
         (facts.load_menu_pointer_replay && !facts.load_menu_pointer_replay(out.menu_pointer_replay_path)))) {
        return SetupResult::fail(menu.value_message);
    }
    // This check can only come after the replay row, since the flag is read before it is known
    // whether a replay path follows.
    if (out.replay_by_poll && !out.has_input_replay()) return SetupResult::fail(env_message::replay_poll_without_replay);

    const EnvVariable& realtime = env_variable("ZVK_PHASE9_REALTIME_REPLAY");
    if (!(result = text_switch_row(env, realtime, out.realtime_replay))) return result;
    if (out.realtime_replay) {
        const OriginalTimingSettings& timing = settings.original_timing;
        // Guest CPU timing is compatible with a real-time replay only when OS VI pacing is on too.
        // The normal case has both on and passes; a probe case with both off passes as well, but
        // guest_cpu_root alone is refused. Fast replay contradicts real time and is refused.
        if (!out.has_input_replay() || facts.play || out.fast_replay || (timing.guest_cpu_root && !timing.os_vi_pacing)) {
            return SetupResult::fail(realtime.value_message);
        }
        settings.support_tags.push_back(support_tag::realtime_replay);
    }
    // A poll target of zero means none was asked for. Any other target counts polls of the replay,
    // so it needs a replay that is advanced by poll.
    if (facts.poll_target != 0 && !(out.has_input_replay() && out.replay_by_poll)) {
        return SetupResult::fail(env_message::poll_target_without_replay);
    }

    const EnvVariable& save = env_variable("ZVK_PHASE8_SAVE_PATH");
    if (!(result = text_path_row(env, save, out.save_path))) return result;
    // The save and controller pak hooks come last, so a session refused by the replay checks above
    // never binds these files.
    if (!out.save_path.empty() && facts.bind_flash_save && !facts.bind_flash_save(out.save_path)) {
        return SetupResult::fail(save.value_message);
    }
    const EnvVariable& pak = env_variable("ZVK_PHASE8_CONTROLLER_PAK_PATH");
    if (!(result = text_path_row(env, pak, out.controller_pak_path))) return result;
    if (!out.controller_pak_path.empty() && facts.bind_controller_pak && !facts.bind_controller_pak(out.controller_pak_path)) {
        return SetupResult::fail(pak.value_message);
    }
    return SetupResult::ok();
}

SetupResult read_window_and_boot_timing(const Environment& env, SessionSettings& settings) {
    WindowTimingSettings& out = settings.window_timing;
    out.hidden_window = read_switch(env, env_variable("ZVK_DIAGNOSTIC_HIDDEN_WINDOW")).is('1');
    // The clock trace belongs to the guest OS. Without it the variable is not read, so a malformed
    // value has no effect.
    if (!settings.original_timing.guest_os) return SetupResult::ok();
    const EnvVariable& clock = env_variable("ZVK_PHASE9_GUEST_OS_CLOCK_TRACE");
    const TextRead trace = read_text(env, clock);
    if (trace.failed || trace.value.size() > max_env_path) return SetupResult::fail();
    // A probe case has to name the trace file, while the normal case may leave it out and then
    // gets an empty path.
    if (!trace.set && settings.original_timing.probe_case) return SetupResult::fail(clock.value_message);
    out.os_clock_trace_path = trace.set ? trace.value : std::string{};
    return SetupResult::ok();
}

// Selects at most one source of replay time, recorded or gameplay. Both need the path, the poll
// flag and the loaded info in the captures group, so read_captures_and_replays has to run first.
SetupResult read_replay_timing(const Environment& env, SessionSettings& settings) {
    WindowTimingSettings& out = settings.window_timing;
    const CaptureSettings& captures = settings.captures;
    const bool by_poll_replay = captures.has_input_replay() && captures.replay_by_poll;

    const SwitchRead recorded = read_switch(env, env_variable("ZVK_PHASE9_REPLAY_RECORDED_TIME"));
    if (recorded.present) {
        if (!recorded.is('1') || !by_poll_replay) return SetupResult::fail();
        out.replay_recorded_time = true;
    }
    const SwitchRead gameplay = read_switch(env, env_variable("ZVK_PHASE9_REPLAY_GAMEPLAY_TIME"));
    if (gameplay.present) {
        // Recorded time is already settled above, so asking for both is refused here. The replay
        // must also hold a gameplay time record, since its index is the one stored below.
        if (!gameplay.is('1') || !by_poll_replay || out.replay_recorded_time ||
            !captures.input_replay.first_gameplay_time_record) {
            return SetupResult::fail();
        }
        out.replay_gameplay_time = true;
        out.gameplay_time_record = captures.input_replay.first_gameplay_time_record;
    }
    return SetupResult::ok();
}

SetupResult read_session_record(const Environment& env, SessionSettings& settings) {
    settings.session_record.cutscene_flash_capture =
        read_switch(env, env_variable("ZVK_DIAGNOSTIC_CUTSCENE_FLASH_CAPTURE")).is('1');
    return SetupResult::ok();
}

SetupResult read_device_monitor(const Environment& env, SessionSettings& settings) {
    DeviceMonitorSettings& out = settings.device_monitor;
    out.step_mode = read_switch(env, env_variable("ZVK_DIAGNOSTIC_MMIO_STEP")).is('1');
    // The default is the opposite of step mode: unset or any value but "0" keeps direct access on.
    out.direct_mode = !read_switch(env, env_variable("ZVK_DIAGNOSTIC_MMIO_DIRECT")).is('0');
    return SetupResult::ok();
}

// Derives the clock flags first and then the switches that depend on them, so the order of the
// steps is part of the rules. Most malformed values refuse the session; only the two cached
// accounting switches do not.
SetupResult read_native_timing_model(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    NativeTimingSettings& out = settings.native_timing;
    // A value that cannot be read counts as unset, as the accounting always treated it.
    const auto batch_switch = [&](const EnvVariable& variable) {
        const TextRead read = read_text(env, variable);
        return execution::timing::batch_switch_on(read.present ? read.value.c_str() : nullptr);
    };
    out.cached_instruction_blocks = batch_switch(env_variable("ZVK_DIAGNOSTIC_CACHED_INSTRUCTION_BLOCKS"));
    out.cached_integer_loops = batch_switch(env_variable("ZVK_DIAGNOSTIC_CACHED_INTEGER_LOOPS"));

    const SwitchRead host_clock = read_switch(env, env_variable("ZVK_DIAGNOSTIC_HOST_CLOCK"));
    if (host_clock.present && !host_clock.is('1')) return SetupResult::fail();
    out.host_clock = host_clock.is('1');

    const SwitchRead reference = read_switch(env, env_variable("ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK"));
    if (reference.present) {
        // The reference clock replaces the native elapsed timing of a play run, so it needs a play
        // run and excludes both the host clock and the probe case.
        if (!reference.is('1') || !facts.play || out.host_clock || settings.original_timing.probe_case) {
            return SetupResult::fail();
        }
        out.reference_play_clock = true;
        settings.support_tags.push_back(support_tag::diagnostic_play);
    }
    // A plain play run gives native_elapsed and host_clock_flag both true. A play run with the
    // reference clock gives both false, since that clock excludes host_clock, and the switches
    // below that need the flag are then refused. Outside play the flag simply follows host_clock.
    out.native_elapsed = facts.play && !out.reference_play_clock;
    out.host_clock_flag = out.host_clock || out.native_elapsed;
    if (out.native_elapsed) {
        settings.support_tags.push_back(support_tag::native_elapsed);
        // The tag can be added before the spans switch is read because native elapsed timing turns
        // spans on by default and the switch accepts no value that turns them off.
        settings.support_tags.push_back(support_tag::native_spans);
    }

    // Present turns the feature off; the only accepted value is "0", and only on the host clock.
    const auto off_switch = [&](const EnvVariable& variable, bool& flag) {
        const SwitchRead read = read_switch(env, variable);
        if (!read.present) return true;
        if (!read.is('0') || !out.host_clock_flag) return false;
        flag = false;
        return true;
    };
    if (!off_switch(env_variable("ZVK_DIAGNOSTIC_NATIVE_RECOVERY"), out.native_recovery)) return SetupResult::fail();
    if (!off_switch(env_variable("ZVK_DIAGNOSTIC_FLIGHT_ADAPTER"), out.flight_adapter)) return SetupResult::fail();

    // Presence alone refuses the session, whatever the value.
    if (env.read(env_variable("ZVK_DIAGNOSTIC_ORIGINAL_RSP").name).present) return SetupResult::fail();

    const SwitchRead spans = read_switch(env, env_variable("ZVK_DIAGNOSTIC_NATIVE_SPANS"));
    if (spans.present) {
        // The point probes must already have been read, as the instruction effect update probe
        // cannot be combined with an explicit request for spans.
        if (!spans.is('1') || !out.host_clock_flag || settings.point_probes.instruction_effect_update) {
            return SetupResult::fail();
        }
        out.native_spans = true;
    } else {
        out.native_spans = out.native_elapsed;
    }

    // "0" off; "1" on when `needs` holds; absent gives `absent`.
    const auto binary_switch = [&](const EnvVariable& variable, bool needs, bool absent, bool& flag) {
        const SwitchRead read = read_switch(env, variable);
        if (!read.present) {
            flag = absent;
            return true;
        }
        if (read.is('0')) {
            flag = false;
            return true;
        }
        // The requirement is tested only for "1", so an explicit "0" is accepted even where the
        // feature could not be turned on.
        if (!read.is('1') || !needs) return false;
        flag = true;
        return true;
    };
    // The chain runs from left to right and stops at the first refusal, and one switch relies on
    // that: the MI mask switch takes direct_sp_access as its requirement, which the call before it
    // has just set. With SP access unset, an MI mask value of "1" is refused and "0" passes.
    // Resident math and the native BSP default to on in a native elapsed run, the other four to
    // off.
    if (!binary_switch(env_variable("ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL"), out.native_spans, false, out.native_cache_all) ||
        !binary_switch(env_variable("ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER"), out.native_spans, false,
                       out.native_shadow_filter) ||
        !binary_switch(env_variable("ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS"), true, false, out.direct_sp_access) ||
        !binary_switch(env_variable("ZVK_DIAGNOSTIC_DIRECT_MI_MASK_ACCESS"), out.direct_sp_access, false,
                       out.direct_mi_mask_access) ||
        !binary_switch(env_variable("ZVK_DIAGNOSTIC_RESIDENT_MATH"), out.native_spans, out.native_elapsed,
                       out.resident_math) ||
        !binary_switch(env_variable("ZVK_DIAGNOSTIC_BSP_NATIVE"), true, out.native_elapsed, out.bsp_native)) {
        return SetupResult::fail();
    }
    return SetupResult::ok();
}

// Refuses nothing. It needs the original timing group, because the default for fibers depends on
// OS VI pacing.
SetupResult read_transport(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    TransportSettings& out = settings.transport;
    const SwitchRead fiber = read_switch(env, env_variable("ZVK_DIAGNOSTIC_FIBER_TRANSPORT"));
    // A value that is present decides alone, so anything but "1" turns fibers off even in a play
    // run, and "1" turns them on outside one. Unset, they are on only for a play run with OS VI
    // pacing.
    out.fibers = fiber.present ? fiber.is('1') : facts.play && settings.original_timing.os_vi_pacing;
    if (out.fibers) {
        settings.support_tags.push_back(support_tag::fiber_transport);
        settings.support_tags.push_back(support_tag::fiber_profiling);
    }
    // Independent of the fiber choice, so both can be on and both sets of tags can appear.
    out.baton_spin = read_switch(env, env_variable("ZVK_DIAGNOSTIC_BATON_SPIN")).is('1');
    if (out.baton_spin) settings.support_tags.push_back(support_tag::bounded_spin);
    return SetupResult::ok();
}

}  // namespace zvk::boot::native
