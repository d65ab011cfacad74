#include "boot/session_ports.h"

#include <filesystem>
#include <string>

#include "boot/session_progress.h"
#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot::native::detail {
namespace {

std::ostream* open_or_null(std::ofstream& stream) { return stream.is_open() ? &stream : nullptr; }

class SessionUpdateRecords final : public guest_os::UpdateRecords {
public:
    SessionUpdateRecords(State& state, const SessionSettings& settings)
        : m_state(state), m_focus_folder(platform::to_file_path(settings.captures.retrace_hash_path).parent_path()) {
        std::ofstream& events = state.diagnostic_streams.event_trace;
        if (events.is_open()) m_events.open(events, settings.poll_probes.event_ranges);
    }

    void event_line(std::string_view name) override {
        const guest_os::DispatchSession& dispatch = m_state.dispatch;
        const execution::GuestProgress& progress = m_state.execution.progress;
        host::EventTraceCounters counters;
        counters.completed_updates = progress.completed_updates;
        counters.vi_frames = progress.vi_frames;
        counters.vi_retraces = progress.vi_retraces;
        counters.controller_read_starts = progress.controller_polls;
        counters.controller_data_fetches = dispatch.controller_get_data_calls;
        host::write_event_trace_line(m_events, name, progress.controller_polls, counters, m_state.stop_request);
    }

    void trace_update_actors() override { trace_gameplay_actors(m_state, true); }

    void write_update_hash() override {
        std::ofstream& out = m_state.diagnostic_streams.update_hash;
        if (!out.is_open()) return;
        diagnostics::HashSession hash = hash_session(m_state);
        hash.update_hashing = true;
        diagnostics::write_hash_records(hash, &out, nullptr);
    }

    bool save_focus_image(std::uint64_t update) override {
        const std::filesystem::path path = m_focus_folder / ("focus-update-" + std::to_string(update) + ".rdram");
        return diagnostics::write_rdram_image(m_state.trap_captures, path);
    }

private:
    State& m_state;
    std::filesystem::path m_focus_folder;
    host::EventTrace m_events;
};

class SessionClockHost final : public guest_os::NativeClockHost {
public:
    explicit SessionClockHost(State& state) : m_state(state) {}

    bool replay_running() const override { return m_state.replay_source.active; }
    std::uint64_t recorded_poll_events() const override { return m_state.replay_source.entries.size(); }
    void store_boundary_poll(std::uint64_t poll) override { m_state.replay_source.boundary_poll = poll; }
    bool pump_host_audio() override { return audio::pump_host_audio(audio_pump_session(m_state), false); }
    void close_clock_tape(std::ostream& stream) override {
        if (auto* file = dynamic_cast<std::ofstream*>(&stream)) {
            file->close();
        } else {
            stream.flush();
        }
    }

private:
    State& m_state;
};

// A fixture variable of 1 to 15 characters; anything else counts as unset.
std::optional<std::string> fixture_text(const Environment& env, std::string_view name) {
    EnvironmentValue value = env.read(name);
    if (!value.present || value.failed || value.text.empty() || value.text.size() > 15) return std::nullopt;
    return std::move(value.text);
}

}  // namespace

guest_os::TranslatedCallSession translated_call_session(State& state) noexcept {
    return {state.dispatch,     state.cold_overlay,   state.execution,      state.timing,
            state.game_image,   state.gameplay_trace, state.os_state.mmio_monitor,
            state.update_records, state.update_probes, state.call_path,   state.call_profiling,
            state.clock_host,   state.clock_work};
}

guest_os::CallPathSettings call_path_settings(const SessionSettings& settings, DiagnosticStreams& streams) {
    const UpdateProbeSettings& probes = settings.update_probes;
    guest_os::CallPathSettings out;
    out.window.update_hashes = probes.update_hashes;
    out.window.actor_trace = settings.captures.actor_trace;
    out.window.watch_address = probes.watch_word.value_or(0);
    out.window.entry_target = probes.entry_target.value_or(0);
    out.window.update_word_address = probes.update_word.value_or(0);
    out.files = {open_or_null(streams.entry_arguments), open_or_null(streams.entry_fpu),
                 open_or_null(streams.entry_gpr),       open_or_null(streams.entry_memory),
                 open_or_null(streams.watch_word),      open_or_null(streams.update_word)};
    out.focus = probes.focus;
    return out;
}

std::unique_ptr<guest_os::UpdateRecords> make_update_records(State& state, const SessionSettings& settings) {
    return std::make_unique<SessionUpdateRecords>(state, settings);
}

guest_os::ProfilingWorkSettings profiling_work_settings(const SessionSettings& settings) {
    guest_os::ProfilingWorkSettings out;
    out.cpu_costs = settings.profiling.cpu_costs;
    out.function_profile = settings.profiling.function_profile != 0;
    out.native_recovery = settings.native_timing.native_recovery;
    out.resident_math = settings.native_timing.resident_math;
    out.native_cache_all = settings.native_timing.native_cache_all;
    out.update_cycles = settings.profiling.update_cycles;
    out.mmio_profile = settings.profiling.mmio_profile;
    out.clock.boundary_vi = settings.profiling.clock_boundary_vi;
    out.clock.release_vi = settings.profiling.clock_release_vi;
    out.clock.stall_ms = settings.profiling.clock_stall_ms;
    out.clock.reference_play_clock = settings.native_timing.reference_play_clock;
    out.clock.native_audio = settings.profiling.native_audio_playback;
    return out;
}

std::unique_ptr<guest_os::NativeClockHost> make_clock_host(State& state) {
    return std::make_unique<SessionClockHost>(state);
}

std::unique_ptr<guest_os::CallStepPort> make_call_step_port(State& state) {
    const audio::HostAudioOutput& out = state.host_audio;
    return guest_os::make_call_step_port(state.os_state.mmio_monitor, state.timing, [&out] {
        return guest_os::HostAudioTotals{out.queued_bytes(), out.total_queued_bytes(), out.consumed_bytes(), out.rate(),
                                         out.started()};
    });
}

guest_os::CallStepSwitches call_step_switches(const SessionSettings& settings, const Environment& env) {
    const ProfilingSettings& profiling = settings.profiling;
    const PointProbeSettings& points = settings.point_probes;
    guest_os::CallStepSwitches s;
    s.native_math_leaves = settings.native_timing.resident_math;
    s.native_rom_api = profiling.native_rom_api;
    s.native_audio_source = profiling.native_audio_source;
    s.native_audio_playback = profiling.native_audio_playback;
    s.timing_test_fixture = settings.original_timing.timing_test_fixture;
    s.probe_traces_on = settings.update_probes.focus.has_value() || !points.pcs.empty() || points.device_events ||
                        points.eret_transfers || points.instruction_effect_update.has_value();
    s.fixture_destination = fixture_text(env, "VORNE_FIXTURE_DESTINATION");
    s.fixture_group = fixture_text(env, "VORNE_FIXTURE_GROUP");
    return s;
}

audio::HostAudioPumpSession audio_pump_session(State& state) noexcept {
    return {state.host_audio_pump,
            state.host_audio,
            state.timing,
            state.execution.progress,
            state.os_state.mmio_monitor,
            state.gameplay_trace,
            state.controls_reload.stage_profiling,
            state.cutscene_skip.pending,
            state.cutscene_skip.running};
}

guest_os::NativeDeviceLinks native_device_links(State& state) noexcept {
    return {state.game_image, state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr,
            &state.execution.progress, &state.saves, &state.replay_source.active};
}

}  // namespace zvk::boot::native::detail
