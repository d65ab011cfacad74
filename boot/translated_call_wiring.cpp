/*
 * Builds the work that surrounds the session's translated calls and stores it in the session
 * State, which owns every piece. install_translated_call_path fills the cold overlay state,
 * creates the update records and probes, then creates the call path, attaches work to it and hands
 * it to the dispatcher. install_native_clock_work and attach_guest_transport must run after it,
 * because they dereference objects it creates. The two local classes are adapters through which
 * the guest_os code reaches the session's files, replay and audio; they hold references to the
 * State, so they must not outlive it.
 */
#include "boot/translated_call_wiring.h"

#include <filesystem>
#include <string>

#include "boot/session_progress.h"
#include "boot/host_audio_pump.h"
#include "boot/play_session_end.h"
#include "boot/session_settings.h"
#include "boot/session_state.h"
#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot::native {
namespace {

// Null stands for a file that was not opened. Otherwise the result points at the caller's own
// stream, which must stay in place while the pointer is in use.
std::ostream* open_or_null(std::ofstream& stream) { return stream.is_open() ? &stream : nullptr; }

/// The update records that belong to the session: its event trace, the update hash stream and
/// the focus RAM images beside the retrace hash file.
class SessionUpdateRecords final : public guest_os::UpdateRecords {
public:
    // The image folder is the parent of the retrace hash file: "out/hashes.tsv" gives "out", while
    // a bare file name gives an empty folder and so paths relative to the working directory.
    SessionUpdateRecords(detail::State& state, const SessionSettings& settings)
        : m_state(state), m_focus_folder(platform::to_file_path(settings.captures.retrace_hash_path).parent_path()) {
        std::ofstream& events = state.diagnostic_streams.event_trace;
        if (events.is_open()) m_events.open(events, settings.poll_probes.event_ranges);
    }

    // The counters are gathered afresh for each line. The data fetches come from the dispatcher,
    // the others from the guest progress, and the poll count is passed twice: by itself and as
    // controller_read_starts.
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

    void trace_update_actors() override { detail::trace_gameplay_actors(m_state, true); }

    void write_update_hash() override {
        std::ofstream& out = m_state.diagnostic_streams.update_hash;
        // Without an open hash file the method returns before it builds a hash session.
        if (!out.is_open()) return;
        // The hash session is a local value made for this one call, so turning on update_hashing
        // here does not carry over to other users of hash_session.
        diagnostics::HashSession hash = detail::hash_session(m_state);
        hash.update_hashing = true;
        diagnostics::write_hash_records(hash, &out, nullptr);
    }

    // Update 120 goes to "focus-update-120.rdram". The number is the only varying part, so saving
    // the same update again uses the same path.
    bool save_focus_image(std::uint64_t update) override {
        const std::filesystem::path path = m_focus_folder / ("focus-update-" + std::to_string(update) + ".rdram");
        return diagnostics::write_rdram_image(m_state.trap_captures, path);
    }

private:
    detail::State& m_state;
    std::filesystem::path m_focus_folder;
    host::EventTrace m_events;
};

/// The native clock work's view of the session: its input replay, host audio and clock tape.
class SessionClockHost final : public guest_os::NativeClockHost {
public:
    explicit SessionClockHost(detail::State& state) : m_state(state) {}

    // Read from the replay source at each call, so a replay that ends during the run is noticed.
    bool replay_running() const override { return m_state.replay_source.active; }
    std::uint64_t recorded_poll_events() const override { return m_state.replay_source.entries.size(); }
    void store_boundary_poll(std::uint64_t poll) override { m_state.replay_source.boundary_poll = poll; }
    bool pump_host_audio() override { return detail::pump_host_audio(m_state, false); }
    void close_clock_tape(std::ostream& stream) override {
        // Only a file stream can be closed. The cast yields null for other kinds of stream, which
        // are flushed and stay open.
        if (auto* file = dynamic_cast<std::ofstream*>(&stream)) {
            file->close();
        } else {
            stream.flush();
        }
    }

private:
    detail::State& m_state;
};

}  // namespace

void install_translated_call_path(detail::State& state, const SessionSettings& settings,
                                  execution::GeneratedOverlayRegistry* registry) {
    guest_os::ColdOverlayState& overlays = state.cold_overlay;
    // The window and the RAM view cover the same session memory, so timing.rdram must be set
    // before this point.
    overlays.window = state.timing.rdram;
    overlays.ram = {state.timing.rdram, execution::rdram_size, guest_os::host_order_words};
    overlays.game_image = state.game_image;
    // Decided once, here: a gameplay trace that starts recording later does not reach the overlay
    // state through this line.
    overlays.trace = state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
    overlays.progress = &state.execution.progress;

    guest_os::DispatchSession& dispatch = state.dispatch;
    const UpdateProbeSettings& probes = settings.update_probes;
    // A focus range without update hashes leaves the dispatcher's focus window as it was.
    if (probes.update_hashes && probes.focus) dispatch.focus_window = {probes.focus->first, probes.focus->second};
    guest_os::UpdateWindowSettings window;
    window.update_hashes = probes.update_hashes;
    window.actor_trace = settings.captures.actor_trace;
    // In these three addresses 0 stands for unset, so an explicit setting of 0 cannot be told from
    // a missing one.
    window.watch_address = probes.watch_word.value_or(0);
    window.entry_target = probes.entry_target.value_or(0);
    window.update_word_address = probes.update_word.value_or(0);
    detail::DiagnosticStreams& streams = state.diagnostic_streams;
    // Filled by position with pointers of one type, so a swapped pair would still compile and send
    // records to the wrong file. Keep the order in step with the fields of UpdateWindowFiles.
    const guest_os::UpdateWindowFiles files{open_or_null(streams.entry_arguments), open_or_null(streams.entry_fpu),
                                  open_or_null(streams.entry_gpr),       open_or_null(streams.entry_memory),
                                  open_or_null(streams.watch_word),      open_or_null(streams.update_word)};
    // Created before the probes, whose constructor takes a raw pointer to it.
    state.update_records = std::make_unique<SessionUpdateRecords>(state, settings);
    state.update_probes = std::make_unique<guest_os::UpdateWindowProbes>(dispatch, window, files, state.update_records.get());

    state.call_path = std::make_unique<guest_os::GameCallPath>(dispatch, overlays, registry);
    guest_os::GameCallPath& path = *state.call_path;
    // Attached ahead of the other work, while the after-call part goes on once the standard work,
    // profiling, edits and native replacements are in place. Keep this order when adding work.
    state.update_probes->attach_before_call(path);
    add_standard_call_work(path);
    state.call_profiling = std::make_unique<guest_os::CallProfiling>(dispatch, &state.execution,
                                                                     state.os_state.mmio_monitor);
    state.call_profiling->attach(path);
    state.dispatch_edits = std::make_unique<game::DispatchEdits>(dispatch);
    state.dispatch_edits->attach(path);
    guest_os::add_native_replacements(path);
    state.update_probes->attach_after_call(path);
    // Published last, so the dispatcher is not given a path that still lacks the work attached
    // above.
    dispatch.translated_calls = &path;
}

void install_native_clock_work(detail::State& state, const SessionSettings& settings) {
    // The profiling settings are read after the path is installed: the cold overlay loads learn
    // of the cost profiling here.
    state.cold_overlay.cpu_costs_enabled = settings.profiling.cpu_costs;
    // The setting is a number and the profiling takes a flag, so any nonzero value turns it on.
    state.call_profiling->function_profile = settings.profiling.function_profile != 0;
    state.call_profiling->native_recovery = settings.native_timing.native_recovery;
    // The same setting goes to the call profiling and to the dispatch edits; change both together.
    state.dispatch_edits->native_recovery = settings.native_timing.native_recovery;
    state.call_profiling->resident_math = settings.native_timing.resident_math;
    state.call_profiling->native_cache_all = settings.native_timing.native_cache_all;
    state.call_profiling->update_cycles = settings.profiling.update_cycles;
    // The record gives the trace the frequency and page count that belong to the profile, and is
    // written only when the profile is on.
    if (settings.profiling.mmio_profile) {
        state.os_state.mmio_monitor->set_profile(true);
        state.gameplay_trace.record("mmio-profile-meta",
                                    {console::mmio_profile_frequency, console::device_page_count});
    }
    // Follows the same setting as cpu_costs_enabled above, so the path and the overlay loads agree
    // on whether costs are measured.
    if (settings.profiling.cpu_costs) state.call_profiling->attach_costs(*state.call_path);
    guest_os::GameCallPath& path = *state.call_path;
    guest_os::DispatchSession& dispatch = state.dispatch;
    guest_os::NativeClockSettings clock;
    clock.boundary_vi = settings.profiling.clock_boundary_vi;
    clock.release_vi = settings.profiling.clock_release_vi;
    clock.stall_ms = settings.profiling.clock_stall_ms;
    clock.reference_play_clock = settings.native_timing.reference_play_clock;
    clock.native_audio = settings.profiling.native_audio_playback;
    // The host comes first because the clock work is constructed with a reference to it.
    state.clock_host = std::make_unique<SessionClockHost>(state);
    state.clock_work = std::make_unique<guest_os::NativeClockWork>(dispatch, state.execution, state.os_state.mmio_monitor,
                                                                   clock, *state.clock_host);
    // Joins the path that the dispatcher already holds, behind the work attached earlier.
    state.clock_work->attach(path);
}

void attach_guest_transport(detail::State& state, const SessionGuestTransport& transport) {
    // Keeps the address of the transport's own executor, so the transport must outlive its use by
    // the profiling, and a new transport needs another call.
    state.call_profiling->executor = &transport.transport().executor;
}

}  // namespace zvk::boot::native
