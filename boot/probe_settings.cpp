/*
 * Turns environment variables into the probe, profiling and watch parts of SessionSettings,
 * refusing values that are malformed or that lack the modes they depend on. The readers share one
 * settings object and build on each other's results: read_update_probes has to run before the
 * point and poll readers, and read_point_probes before the profiling and watch readers. The
 * capture, timing and gameplay settings they consult must be filled in earlier still. A refusal
 * returns at once and leaves fields written so far in place, so settings are only meaningful after
 * an ok result.
 */
#include "boot/probe_settings.h"

#include <algorithm>

#include "boot/session_settings.h"
#include "platform/path.h"

namespace zvk::boot::native {

namespace {

/// A hex-word row: read with the environment copy; a set value must be a hex word that `valid` accepts.
SetupResult hex_word_row(const Environment& env, const EnvVariable& variable, bool (*valid)(std::uint32_t, const void*),
                         const void* context, std::optional<std::uint32_t>& out) {
    const TextRead read = read_text(env, variable);
    if (read.failed) return SetupResult::fail(variable.environment_message);
    // An unset variable is accepted without consulting `valid`, so `out` keeps what it held and a
    // missing prerequisite matters only once a value is given.
    if (!read.set) return SetupResult::ok();
    const auto word = parse_hex_word(read.value);
    // The parse is tested first because `*word` may be read only when it succeeded. Since `valid`
    // also checks the prerequisite passed through `context`, a well-formed word given in the wrong
    // mode gets the same message as a malformed one.
    if (!word || !valid(*word, context)) return SetupResult::fail(variable.value_message);
    out = word;
    return SetupResult::ok();
}

/// An entry-style switch: empty is ignored; a set value must be "1" and `allowed` must hold.
SetupResult probe_switch_row(const Environment& env, const EnvVariable& variable, bool allowed, bool& on) {
    const TextRead read = read_text(env, variable);
    if (read.failed) return SetupResult::fail(variable.environment_message);
    if (!read.set) return SetupResult::ok();
    // `allowed` is looked at only for a set variable, so leaving a switch unset in a mode that
    // forbids it is no error. A value of "0" is refused, not taken as off.
    if (read.value != "1" || !allowed) return SetupResult::fail(variable.value_message);
    on = true;
    return SetupResult::ok();
}

}  // namespace

// Works down a chain of dependencies: update hashes need a retrace hash path, the focus range
// needs update hashes, the watch word and entry target need a focus, and the three entry switches
// need an entry target. Each step tests the result of the one before, so the order of the rows
// matters.
SetupResult read_update_probes(const Environment& env, SessionSettings& settings) {
    UpdateProbeSettings& out = settings.update_probes;
    SetupResult result;
    // Without a retrace hash path the switch is not even read, so setting it then is ignored
    // instead of refused. The same goes for the focus range when update hashes are off.
    if (!settings.captures.retrace_hash_path.empty()) {
        if (!(result = text_switch_row(env, env_variable("ZVK_PHASE9_UPDATE_HASHES"), out.update_hashes))) return result;
    }
    if (out.update_hashes) {
        const EnvVariable& focus = env_variable("ZVK_PHASE9_FOCUS_UPDATES");
        const TextRead read = read_text(env, focus);
        if (read.failed) return SetupResult::fail(focus.environment_message);
        if (read.set) {
            const auto range = parse_decimal_pair(read.value);
            // The range is inclusive, counts from 1 and spans at most 16 updates: 100 to 115
            // differs by 15 and passes, 100 to 116 is refused. The order test comes before the
            // subtraction so that a reversed pair cannot wrap around.
            if (!range || range->first < 1 || range->second < range->first || range->second - range->first > 15) {
                return SetupResult::fail(focus.value_message);
            }
            out.focus = range;
        }
    }
    const bool focused = out.focus && out.update_hashes;
    // `valid` is a plain function pointer, so the lambda cannot capture; the prerequisite flag
    // travels as the `context` pointer instead and is cast back to bool inside. Whatever is passed
    // there must really be a bool that outlives the call.
    if (!(result = hex_word_row(
              env, env_variable("ZVK_PHASE9_UPDATE_WORD"),
              [](std::uint32_t word, const void* c) { return is_guest_ram_word(word) && *static_cast<const bool*>(c); },
              &out.update_hashes, out.update_word))) {
        return result;
    }
    // Stricter than the update word above: update hashes alone are not enough, a focus range must
    // have been given too.
    if (!(result = hex_word_row(
              env, env_variable("ZVK_PHASE9_WATCH_WORD"),
              [](std::uint32_t word, const void* c) { return is_guest_ram_word(word) && *static_cast<const bool*>(c); },
              &focused, out.watch_word))) {
        return result;
    }
    // The target must be nonzero and a multiple of four: 0x1004 passes the mask, while 0x1006
    // leaves bit 1 set and is refused. Unlike the two rows above, it is not tested with
    // is_guest_ram_word.
    if (!(result = hex_word_row(
              env, env_variable("ZVK_PHASE9_ENTRY_TARGET"),
              [](std::uint32_t word, const void* c) {
                  return word != 0 && (word & 3u) == 0 && *static_cast<const bool*>(c);
              },
              &focused, out.entry_target))) {
        return result;
    }
    const bool entry = out.entry_target.has_value();
    if (!(result = probe_switch_row(env, env_variable("ZVK_PHASE9_ENTRY_FPU"), entry, out.entry_fpu))) return result;
    if (!(result = probe_switch_row(env, env_variable("ZVK_PHASE9_ENTRY_MEMORY"), entry, out.entry_memory))) return result;
    if (!(result = probe_switch_row(env, env_variable("ZVK_PHASE9_ENTRY_GPR"), entry, out.entry_gpr))) return result;
    return SetupResult::ok();
}

// Builds a second chain on top of the focus range: point PCs need guest_os and a focus, device
// events need PCs, ERET transfers need device events, and the instruction effect update needs ERET
// transfers. The instruction probe at the end stands apart and needs only the focus.
SetupResult read_point_probes(const Environment& env, SessionSettings& settings) {
    PointProbeSettings& out = settings.point_probes;
    const UpdateProbeSettings& updates = settings.update_probes;
    const bool focused = updates.focus && updates.update_hashes;

    const EnvVariable& pcs_variable = env_variable("ZVK_PHASE9_POINT_PCS");
    const TextRead pcs = read_text(env, pcs_variable);
    const TextRead words = read_text(env, env_variable("ZVK_PHASE9_POINT_WORDS"));
    if (pcs.failed || words.failed) return SetupResult::fail();
    // Both lists are parsed before the cross-checks, which look at the parsed results: words
    // without PCs are refused, as are PCs without guest_os and a focus. Every failure here reports
    // the message of the PCs variable, even when the words list caused it.
    if (!read_guest_address_list(pcs.value, out.pcs) || !read_guest_address_list(words.value, out.words) ||
        (!out.words.empty() && out.pcs.empty()) ||
        (!out.pcs.empty() && !(settings.original_timing.guest_os && focused))) {
        return SetupResult::fail(pcs_variable.value_message);
    }

    const EnvVariable& device_variable = env_variable("ZVK_PHASE9_DEVICE_EVENTS");
    const TextRead device = read_text(env, device_variable);
    if (device.failed) return SetupResult::fail();
    // Tests `present` where the switch rows test `set`, so a variable that exists but is empty is
    // refused here instead of ignored. The ERET switch below does the same.
    if (device.present) {
        if (device.value != "1" || out.pcs.empty()) return SetupResult::fail(device_variable.value_message);
        out.device_events = true;
    }
    // The window is the focus range widened by one update on each side, with the lower end held at
    // 1. A focus of 5 to 8 gives 4 to 9, and a focus of 1 to 3 gives 1 to 4. The subtraction
    // cannot wrap because the focus starts at 1 or later.
    if (updates.focus) {
        out.window_first = std::max<std::uint32_t>(1, updates.focus->first - 1);
        out.window_last = updates.focus->second + 1;
    }

    const TextRead eret = read_text(env, env_variable("ZVK_PHASE9_ERET_TRANSFERS"));
    if (eret.failed) return SetupResult::fail();
    if (eret.present) {
        if (eret.value != "1" || !out.device_events) return SetupResult::fail();
        out.eret_transfers = true;
    }

    const TextRead effect = read_text(env, env_variable("ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE"));
    if (effect.failed) return SetupResult::fail();
    if (effect.set) {
        const auto update = parse_decimal(effect.value);
        // Requiring ERET transfers also brings in a focus through the chain above, so the window
        // has been filled in by the time the update number is compared with it. Both window ends
        // are accepted.
        if (!update || !settings.original_timing.guest_os || !out.eret_transfers || !out.device_events ||
            *update < out.window_first || *update > out.window_last) {
            return SetupResult::fail();
        }
        out.instruction_effect_update = update;
    }

    return probe_switch_row(env, env_variable("ZVK_PHASE9_INSTRUCTION_PROBE"), focused, out.instruction_probe);
}

// Splits the text at commas and accepts one or two inclusive ranges, in rising order and without
// overlap. `out` is cleared first and filled only at the end, so a failed parse leaves it empty,
// not half filled.
bool parse_event_ranges(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
    out.clear();
    if (text.empty() || text.size() > 64) return false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::size_t start = 0;
    // The `<=` lets a trailing comma produce one more, empty piece, which goes to
    // parse_decimal_pair like the others instead of being dropped. After the last piece `start`
    // becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const auto range = parse_decimal_pair(text.substr(start, comma - start));
        // The count is tested before the push, so a third range fails even if it is well formed.
        if (!range || ranges.size() == 2) return false;
        const auto [a, b] = *range;
        // A range covers at most 32 events: 10 to 41 passes, 10 to 42 does not. Testing `a > b`
        // first keeps the unsigned subtraction from wrapping.
        if (a > b || b - a > 31 || b > 1'000'000) return false;
        // Ranges may be adjacent but may not share an event: after 10 to 20 the next may start at
        // 21, not at 20.
        if (!ranges.empty() && a <= ranges.back().second) return false;
        ranges.push_back(*range);
        start = comma + 1;
    }
    out = std::move(ranges);
    return true;
}

SetupResult read_poll_probes(const Environment& env, SessionSettings& settings) {
    PollProbeSettings& out = settings.poll_probes;
    SetupResult result;
    if (!(result = text_path_row(env, env_variable("ZVK_PHASE95_NATIVE_POLL_TRACE"), out.poll_trace_path))) return result;

    // Poll hashes need both replay by poll and a retrace hash path; the path alone, which is
    // enough for update hashes, does not do.
    const bool by_poll = settings.captures.replay_by_poll && !settings.captures.retrace_hash_path.empty();
    if (!(result = probe_switch_row(env, env_variable("ZVK_PHASE9_POLL_HASHES"), by_poll, out.poll_hashes))) return result;

    const EnvVariable& range = env_variable("ZVK_PHASE9_EVENT_TRACE_RANGE");
    const TextRead ranges = read_text(env, range);
    if (ranges.failed) return SetupResult::fail(range.environment_message);
    // Needs both kinds of hashes at once. The parser sits last in the chain, so `event_ranges` is
    // left untouched when a prerequisite is lacking.
    if (ranges.set && (!out.poll_hashes || !settings.update_probes.update_hashes ||
                       !parse_event_ranges(ranges.value, out.event_ranges))) {
        return SetupResult::fail(range.value_message);
    }
    return probe_switch_row(env, env_variable("ZVK_PHASE9_CONTROLLER_RETURN"), !out.event_ranges.empty(),
                            out.controller_return);
}

namespace {

/// The profiling rows are all refused without a message.
struct ProfilingReader {
    const Environment& env;

    /// A switch whose present value must be "1" and `allowed`.
    bool on_switch(const EnvVariable& variable, bool allowed, bool& on) const {
        const SwitchRead read = read_switch(env, variable);
        if (!read.present) return true;
        if (!read.is('1') || !allowed) return false;
        on = true;
        return true;
    }
    /// A number whose present value must be a whole decimal in `lo`..`hi` and `allowed`.
    bool number(const EnvVariable& variable, std::uint32_t lo, std::uint32_t hi, bool allowed, std::uint32_t& out,
                bool* present = nullptr) const {
        // An absent variable leaves `out` alone, so the caller's default survives. `present` is
        // written before the checks, which lets callers tell an absent variable from a given
        // number equal to the default.
        const NumberRead read = read_number(env, variable);
        if (present) *present = read.present;
        if (!read.present) return true;
        if (!read.valid || read.value < lo || read.value > hi || !allowed) return false;
        out = read.value;
        return true;
    }
    /// "0" off, "1" on with `needs_on`; absent gives `absent`.
    bool binary(const EnvVariable& variable, bool needs_on, bool absent, bool& out) const {
        const SwitchRead read = read_switch(env, variable);
        if (!read.present) {
            out = absent;
            return true;
        }
        if (read.is('0')) {
            out = false;
            return true;
        }
        // `needs_on` guards only "1"; a "0" is accepted in any mode, so a feature that is on when
        // absent can still be turned off.
        if (!read.is('1') || !needs_on) return false;
        out = true;
        return true;
    }
    template <typename Parse>
    bool list(const EnvVariable& variable, bool allowed, Parse parse) const {
        const EnvironmentValue value = env.read(variable.name);
        if (!value.present) return true;
        // The length must stay strictly below buffer_bytes. `allowed` is tested before `parse`
        // runs, so a refused list does not touch its target.
        return !value.failed && value.text.size() < variable.buffer_bytes && allowed && parse(value.text);
    }
    bool path(const EnvVariable& variable, std::string& out) const {
        const TextRead read = read_text(env, variable);
        if (read.failed || read.value.size() > max_env_path) return false;
        out = read.set ? read.value : std::string{};
        return true;
    }
};

// The largest 32-bit value, used as `hi` so that the upper bound refuses nothing.
constexpr std::uint32_t no_limit = 0xFFFF'FFFFu;

}  // namespace

// Besides filling ProfilingSettings, this adds support tags and may clear the gameplay time
// record, so window_timing must be filled in beforehand. Checks run from top to bottom, and later
// ones use earlier results, such as the profile level, the clock boundary and the record or replay
// paths.
SetupResult read_diagnostic_profiling(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    ProfilingSettings& out = settings.profiling;
    const ProfilingReader read{env};
    const bool active = facts.gameplay_trace_active;
    const bool probe = !facts.play;
    const bool replay = settings.captures.has_input_replay();
    const bool host_clock = settings.native_timing.host_clock_flag;
    const bool elapsed = settings.native_timing.native_elapsed;
    const bool guest_os = settings.original_timing.guest_os;
    const auto fail = [] { return SetupResult::fail(); };

    const PathRead cutscene = read_wide_path(env, env_variable("ZVK_DIAGNOSTIC_CUTSCENE_REQUEST"));
    if (cutscene.set) {
        // The request is for play sessions only, whereas rows that test `probe` need the opposite.
        // The path must be absolute.
        if (!cutscene.fits || !facts.play || !active || !platform::to_file_path(cutscene.value).is_absolute()) {
            return fail();
        }
        out.cutscene_request_path = cutscene.value;
        settings.support_tags.push_back(support_tag::cutscene_review);
    }

    std::uint32_t warp = 0;
    bool warp_present = false;
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_QUORL_WARP_AT_VI"), 1500, 10000, probe && guest_os && replay && active,
                     warp, &warp_present)) {
        return fail();
    }
    if (warp_present) out.quorl_warp_vi = warp;

    const SwitchRead profile = read_switch(env, env_variable("ZVK_DIAGNOSTIC_FUNCTION_PROFILE"));
    if (profile.present) {
        // `given` may be empty even when the variable is present, so it is tested before being
        // dereferenced. The digits 1 to 3 become the profile level, with '2' stored as 2; 0 is
        // left to mean off.
        if (!profile.given || *profile.given < '1' || *profile.given > '3' || !active || !settings.gameplay.memory) {
            return fail();
        }
        out.function_profile = static_cast<std::uint32_t>(*profile.given - '0');
    }
    const bool profiling = out.function_profile != 0;
    // The window check runs even with profiling off, so the defaults in ProfilingSettings must
    // satisfy it as well. First must be below last, which also keeps the subtraction from
    // wrapping, and the gap may be at most 3600: 1000 with 4600 passes, 1000 with 4601 fails.
    // Giving just one end pairs it with the default of the other.
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_PROFILE_FIRST_VI"), 0, no_limit, profiling, out.profile_first_vi) ||
        !read.number(env_variable("ZVK_DIAGNOSTIC_PROFILE_LAST_VI"), 0, no_limit, profiling, out.profile_last_vi) ||
        !(out.profile_first_vi < out.profile_last_vi && out.profile_last_vi - out.profile_first_vi <= 3600)) {
        return fail();
    }

    if (!read.on_switch(env_variable("ZVK_DIAGNOSTIC_UPDATE_CYCLES"), active, out.update_cycles) ||
        !read.on_switch(env_variable("ZVK_DIAGNOSTIC_HOST_STAGES"), active && replay, out.host_stages)) {
        return fail();
    }
    if (!read.list(env_variable("ZVK_DIAGNOSTIC_TRACE_CALLS"), active,
                   [&](std::string_view text) { return parse_hex_list(text, out.trace_calls); }) ||
        !read.list(env_variable("ZVK_DIAGNOSTIC_SCOPE_CALLS"), active,
                   [&](std::string_view text) { return parse_hex_list(text, out.scope_calls); }) ||
        !read.list(env_variable("ZVK_DIAGNOSTIC_PRINT_TYPES"), active,
                   [&](std::string_view text) { return parse_decimal16_list(text, out.print_types); })) {
        return fail();
    }
    if (!read.on_switch(env_variable("ZVK_DIAGNOSTIC_MMIO_PROFILE"),
                        guest_os && active && replay && facts.performance_frequency >= 1, out.mmio_profile) ||
        !read.on_switch(env_variable("ZVK_DIAGNOSTIC_CPU_COSTS"), probe && active && replay, out.cpu_costs) ||
        !read.on_switch(env_variable("ZVK_DIAGNOSTIC_GPU_COSTS"), profiling, out.gpu_costs)) {
        return fail();
    }

    const bool by_poll = settings.captures.replay_by_poll;
    // The lower bound of 1 keeps 0 free to mean that no boundary was given, and the tests below
    // rely on that.
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI"), 1, no_limit, probe && active && replay && by_poll,
                     out.clock_boundary_vi)) {
        return fail();
    }
    if (out.clock_boundary_vi != 0) settings.window_timing.gameplay_time_record.reset();

    const bool stall_allowed = probe && host_clock && out.clock_boundary_vi != 0;
    bool stall_present = false;
    // Two variables feed the same field, and the first wins: when it is present the second is not
    // read, so even a malformed value there goes unnoticed.
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_CLOCK_STALL_MS"), 1, 2000, stall_allowed, out.clock_stall_ms,
                     &stall_present) ||
        (!stall_present &&
         !read.number(env_variable("ZVK_DIAGNOSTIC_BOUNDARY_STALL_MS"), 1, 2000, stall_allowed, out.clock_stall_ms))) {
        return fail();
    }
    out.inline_budget_mode = host_clock && out.clock_boundary_vi == 0;

    const SwitchRead audio_source = read_switch(env, env_variable("ZVK_DIAGNOSTIC_NATIVE_AUDIO_SOURCE"));
    // "0" is refused here, so this variable cannot switch off the source that native_elapsed turns
    // on. Playback below can be switched off.
    if (audio_source.present && (!audio_source.is('1') || !host_clock)) return fail();
    out.native_audio_source = audio_source.present || elapsed;
    if (out.native_audio_source) settings.support_tags.push_back(support_tag::native_audio_source);

    const SwitchRead playback = read_switch(env, env_variable("ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK"));
    if (playback.present) {
        // Unlike `binary`, this refuses even "0" when the host clock is off.
        if (!(playback.is('0') || playback.is('1')) || !host_clock) return fail();
        out.native_audio_playback = playback.is('1');
    } else {
        out.native_audio_playback = elapsed;
    }
    if (out.native_audio_playback) settings.support_tags.push_back(support_tag::native_audio_playback);

    if (!read.path(env_variable("ZVK_DIAGNOSTIC_CLOCK_RECORD"), out.clock_record_path) ||
        !read.path(env_variable("ZVK_DIAGNOSTIC_CLOCK_REPLAY"), out.clock_replay_path)) {
        return fail();
    }
    const bool recording = !out.clock_record_path.empty();
    const bool replaying = !out.clock_replay_path.empty();
    // Recording and replaying exclude each other, and either one needs a probe session with input
    // replay, the host clock and a clock boundary. A stall is refused alongside them.
    if ((recording || replaying) &&
        ((recording && replaying) || !probe || !replay || !host_clock || out.clock_boundary_vi == 0 || out.clock_stall_ms != 0)) {
        return fail();
    }
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_CLOCK_SAMPLE_LIMIT"), 1, 64'000'000, probe && (recording || replaying),
                     out.clock_sample_limit)) {
        return fail();
    }
    bool release_present = false;
    std::uint32_t release = 0;
    if (!read.number(env_variable("ZVK_DIAGNOSTIC_CLOCK_RELEASE_VI"), 0, no_limit,
                     probe && active && by_poll && (recording || replaying), release, &release_present) ||
        (release_present && !(out.clock_boundary_vi < release && release < facts.retrace_target))) {
        return fail();
    }
    out.clock_release_vi = release;

    bool rom_completion = false;
    bool rom_api = false;
    if (!read.binary(env_variable("ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION"), host_clock, elapsed, rom_completion) ||
        !read.binary(env_variable("ZVK_DIAGNOSTIC_NATIVE_ROM_API"), host_clock, elapsed, rom_api)) {
        return fail();
    }
    const PointProbeSettings& points = settings.point_probes;
    // A conflict here does not fail the setup: completion is quietly turned off when a clock
    // record or replay, a focus range or one of the listed point probes is in use, even if the
    // variable asked for it with "1". A new probe that cannot run alongside completion has to be
    // added to this condition.
    out.native_rom_completion = rom_completion && !recording && !replaying && !settings.update_probes.focus &&
                                points.pcs.empty() && !points.device_events && !points.eret_transfers &&
                                !points.instruction_effect_update;
    // The API depends on the final completion value, not the requested one, so it goes off
    // together with it. The tags below likewise report what is in effect.
    out.native_rom_api = rom_api && out.native_rom_completion;
    if (out.native_rom_completion) settings.support_tags.push_back(support_tag::native_rom_completion);
    if (out.native_rom_api) settings.support_tags.push_back(support_tag::native_rom_api);
    return SetupResult::ok();
}

SetupResult read_watches(const Environment& env, const SetupFacts& facts, SessionSettings& settings) {
    WatchSettings& out = settings.watches;
    const PointProbeSettings& points = settings.point_probes;
    const OriginalTimingSettings& timing = settings.original_timing;
    // Without the host clock, watches are not restricted here. With it, they need guest_os and
    // os_vi_pacing, and no point PCs, device events or ERET transfers.
    const bool watches_allowed = !settings.native_timing.host_clock_flag ||
                                 (timing.guest_os && timing.os_vi_pacing && points.pcs.empty() && !points.device_events &&
                                  !points.eret_transfers);
    const bool rdram = !settings.captures.rdram_capture_path.empty();

    const TextRead watch = read_text(env, env_variable("ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH"));
    if (watch.failed) return SetupResult::fail();
    if (watch.set) {
        if (watch.value == "hardware") out.model_pointer_watch = ModelPointerWatch::hardware;
        else if (watch.value == "pages") out.model_pointer_watch = ModelPointerWatch::pages;
        else if (watch.value == "1") out.model_pointer_watch = ModelPointerWatch::on;
        else return SetupResult::fail();
        // Tested after the value is recognized, and only when one is set: a watch also needs an
        // RDRAM capture path and guest_os.
        if (!rdram || !timing.guest_os || !watches_allowed) return SetupResult::fail();
    }
    // Only "1" has an effect; other values are ignored here, not refused as in the profiling
    // switches.
    if (read_switch(env, env_variable("ZVK_DIAGNOSTIC_ABORT_CAPTURE")).is('1')) {
        if (!rdram || !watches_allowed) return SetupResult::fail();
        out.abort_capture = true;
    }
    // The handler is also wanted without a watch or abort capture, when a gameplay trace runs with
    // an RDRAM capture path. That case does not depend on `watches_allowed`.
    out.install_abort_handler = out.model_pointer_watch != ModelPointerWatch::none || out.abort_capture ||
                                (facts.gameplay_trace_active && rdram);
    return SetupResult::ok();
}

}  // namespace zvk::boot::native
