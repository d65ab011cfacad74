/*
 * Connects the boot session's State to the interfaces that the dispatcher, timing model, game
 * hooks and clock work call back into. Small adapter classes hold a reference to State and forward
 * each call to the host, graphics, audio or diagnostics code, while free functions build those
 * adapters or fill link structures with pointers into State. State must therefore stay in place
 * and outlive whatever was built from it. Order matters during set-up: streams and traces have to
 * be open before the functions that test them run, since several switches are read once. Trace
 * failures are mostly caught here so that a lost record does not stop the guest.
 */
#include "boot/session_ports.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "boot/play_session_end.h"
#include "boot/probe_outcome.h"
#include "boot/session_progress.h"
#include "game/bindings/bindings.h"
#include "graphics/audio_task_bridge.h"
#include "graphics/graphics.h"
#include "graphics/graphics_bridge.h"
#include "graphics/vi_present.h"
#include "host/ground_readout.h"
#include "host/input_devices.h"
#include "host/input_poll.h"
#include "host/host_window_service.h"
#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot::native::detail {
namespace {

// Turns a closed stream into null, so a receiver can tell a probe that is off from one that is on.
// The pointer is borrowed and stays good only while the stream object remains where it is.
std::ostream* open_or_null(std::ofstream& stream) { return stream.is_open() ? &stream : nullptr; }

// Owns the session's event trace, which SessionDispatchHost also writes through. The constructor
// looks at the State's event stream once, so keep_probe_streams must have moved the open stream
// there first; otherwise the trace stays unopened for good.
class SessionUpdateRecords final : public guest_os::UpdateRecords {
public:
    SessionUpdateRecords(State& state, const SessionSettings& settings)
        : m_state(state), m_focus_folder(platform::to_file_path(settings.captures.retrace_hash_path).parent_path()) {
        std::ofstream& events = state.diagnostic_streams.event_trace;
        if (events.is_open()) m_events.open(events, settings.poll_probes.event_ranges);
    }

    // A line without a value of its own carries the current controller poll count in that place.
    void event_line(std::string_view name) override { event_value_line(name, m_state.execution.progress.controller_polls); }

    void event_value_line(std::string_view name, std::uint64_t value) override {
        const guest_os::DispatchSession& dispatch = m_state.dispatch;
        const execution::GuestProgress& progress = m_state.execution.progress;
        // The counters are copied afresh for each line, so a line shows the progress at the moment
        // of the event. controller_read_starts is filled from the poll count, while the fetches
        // come from the dispatcher's own counter.
        host::EventTraceCounters counters;
        counters.completed_updates = progress.completed_updates;
        counters.vi_frames = progress.vi_frames;
        counters.vi_retraces = progress.vi_retraces;
        counters.controller_read_starts = progress.controller_polls;
        counters.controller_data_fetches = dispatch.controller_get_data_calls;
        host::write_event_trace_line(m_events, name, value, counters, m_state.stop_request);
    }

    void trace_update_actors() override { trace_gameplay_actors(m_state, true); }

    void write_update_hash() override {
        std::ofstream& out = m_state.diagnostic_streams.update_hash;
        if (!out.is_open()) return;
        diagnostics::HashSession hash = hash_session(m_state);
        // The flag is set on a local HashSession, so it holds for this record only. The stream
        // goes in the second argument of write_hash_records; the poll hash uses the third, and the
        // retrace hash uses the session's retrace_stream instead.
        hash.update_hashing = true;
        diagnostics::write_hash_records(hash, &out, nullptr);
    }

    bool save_focus_image(std::uint64_t update) override {
        // Update 12 is saved as focus-update-12.rdram beside the retrace hash file. If the hash
        // path has no folder part, the name is relative to the working directory.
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
    // A plain ostream has no close, so the cast finds out whether the tape is a file. A file is
    // flushed and closed; any other stream is only flushed and stays usable.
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
    // Absent, unreadable, empty and overlong values all end in the same result, so a caller cannot
    // tell them apart. Fifteen characters pass and sixteen do not; the text is not shortened to
    // fit.
    if (!value.present || value.failed || value.text.empty() || value.text.size() > 15) return std::nullopt;
    return std::move(value.text);
}

}  // namespace

namespace {

namespace category = diagnostics::trap_category;

// The ROM asset index's view of the navigation mod's catalogue: sections 8, 9 and 10 go to its
// decoder.
class NpcCatalogueSections final : public services::NpcCatalogueReader {
public:
    // Borrows the catalogue, which has to outlive this reader. load_npc_catalogue keeps both alive
    // for the length of the index build.
    explicit NpcCatalogueSections(game::NpcCatalogue& catalogue) : m_catalogue(catalogue) {}
    void clear_npc_catalogue() override { m_catalogue.clear(); }
    bool read_npc_catalogue(std::span<const std::uint8_t> section_8, std::span<const std::uint8_t> section_9,
                            std::span<const std::uint8_t> section_10) override {
        return m_catalogue.read_npc_catalogue(section_8, section_9, section_10);
    }

private:
    game::NpcCatalogue& m_catalogue;
};




// Uses the steady clock, so a change of the system time cannot make the interval negative or make
// it jump. The cast drops fractions: 1999 ns counts as 1.
std::uint64_t microseconds_since(std::chrono::steady_clock::time_point start) noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Breadcrumbs and the mouse log after each counted retrace, profiled together as one host stage
// when stages are asked for.
void write_breadcrumb_stage(detail::State& state, const ProfilingSettings& profiling) noexcept {
    const execution::GuestProgress& progress = state.execution.progress;
    try {
        // The scope object lives to the end of the try block, so its stage spans both writes
        // below. The block is needed because this function is noexcept, and an exception that got
        // out would end the process.
        const diagnostics::HostStageScope stage(state.gameplay_trace, "host-profile-breadcrumb", profiling.host_stages,
                                                progress.vi_retraces, progress.controller_polls);
        diagnostics::write_breadcrumb(progress.vi_frames, progress.vi_retraces, progress.controller_polls);
        host::write_mouse_diagnostics(state.input);
    } catch (...) {
        // A stage record that cannot be queued is the trace's loss, not the run's.
    }
}

// One poll record of the fixed guest regions after the poll took its input, when the poll hash
// file is open.
void write_poll_hash(detail::State& state) {
    std::ofstream& out = state.diagnostic_streams.poll_hash;
    if (!out.is_open()) return;
    diagnostics::write_hash_records(detail::hash_session(state), nullptr, &out);
}

// One retrace record of the fixed guest regions, when the retrace hash file is open.
void write_retrace_hash(detail::State& state) {
    std::ofstream& out = state.diagnostic_streams.retrace_hash;
    if (!out.is_open()) return;
    diagnostics::HashSession hash = detail::hash_session(state);
    // The stream is attached to the session copy, and both stream arguments are null, so this call
    // adds nothing to the update or poll files.
    hash.retrace_stream = &out;
    diagnostics::write_hash_records(hash, nullptr, nullptr);
}

/// A session trace file as the timing model writes it: whole lines.
class TraceFileLines final : public execution::LineSink {
public:
    explicit TraceFileLines(diagnostics::AsyncDiagnosticFile& file) : m_file(file) {}
    // The interface is noexcept, so an exception from the file has to stop here; letting it out
    // would terminate the process. The caller gets no sign that a line was lost.
    void write(std::string_view text) noexcept override {
        try {
            m_file.write(text.data(), static_cast<std::streamsize>(text.size()));
        } catch (...) {
            // The file's writer reports a failed stream through its health; the run goes on.
        }
    }
    void flush() noexcept override {
        try {
            m_file.flush();
        } catch (...) {
        }
    }

private:
    zvk::diagnostics::AsyncDiagnosticFile& m_file;
};

/// The timing model's gameplay records into the session's gameplay trace.
class GameplayRecords final : public execution::TraceRecordSink {
public:
    explicit GameplayRecords(diagnostics::GameplayTrace& trace) : m_trace(trace) {}
    // Passes the span on as pointer and count. A failed record is dropped without a report,
    // because the timing model has no way to react to it.
    void record(const char* event, std::span<const std::uint64_t> values) noexcept override {
        try {
            m_trace.record_span(event, values.data(), values.size());
        } catch (...) {
        }
    }
    void flush() noexcept override {
        try {
            m_trace.flush();
        } catch (...) {
        }
    }

private:
    diagnostics::GameplayTrace& m_trace;
};

/// The slow path's device-event work of the host. VI pacing, the mouse log, the audio tasks and
/// the host audio output have code in this build; graphics tasks are refused as without any host.
class SessionEventHooks final : public execution::DeviceEventHooks {
public:
    SessionEventHooks(detail::State& state, const ProfilingSettings& profiling)
        : m_state(state), m_session(state.execution), m_profiling(profiling) {}
    // Pacing comes first, and the three traces follow with the same clock value, so they describe
    // this field. Their cost falls after the pacing step.
    void vi_retrace(std::uint64_t clock) noexcept override {
        execution::pace_vi_retrace(m_session, clock);
        trace_vi_image(clock);
        write_load_pc_line(clock);
        write_breadcrumb_stage(m_state, m_profiling);
    }
    // An exception counts as no audio work done, since noexcept leaves no other way to report it.
    // This path uses pump_vi_event, unlike SessionClockHost, which calls the general pump.
    bool pump_host_audio() noexcept override {
        try {
            return audio::pump_vi_event(detail::audio_pump_session(m_state));
        } catch (...) {
            return false;
        }
    }
    bool graphics_queue_empty() const noexcept override { return m_state.graphics_state.pending_stages.empty(); }
    // The RSP task times the progress document reports, kept in the records the native RSP
    // service also adds to.
    bool prepare_graphics_stages(std::uint32_t task) noexcept override {
        const auto start = std::chrono::steady_clock::now();
        bool prepared = false;
        try {
            prepared = graphics::prepare_graphics_stages(m_state.graphics, detail::guest_ram_view(m_state), task);
        } catch (...) {
            prepared = false;
        }
        guest_os::NativeDeviceState& d = m_state.dispatch.devices;
        // The time is added whether the preparation succeeded, was refused or threw. Two calls of
        // 300 and 500 us leave a total of 800 and a maximum of 500.
        const std::uint64_t elapsed = microseconds_since(start);
        d.prepare_time_total += elapsed;
        d.prepare_time_max = std::max(d.prepare_time_max, elapsed);
        return prepared;
    }
    // Goes straight to the graphics bridge. prepare_graphics_stages is a separate hook, and
    // nothing here checks that it ran or succeeded.
    void submit_graphics_task(std::uint32_t pc) noexcept override { graphics::submit_graphics_task(m_state.graphics, pc, false); }
    bool run_audio_task(std::uint32_t task) noexcept override {
        // The bridge reads the session's task record: the task saved at the launch goes back.
        m_state.execution.rsp.loaded_task = task;
        const auto start = std::chrono::steady_clock::now();
        const bool ran = graphics::run_audio_task(m_state.graphics, detail::guest_ram_view(m_state));
        m_state.dispatch.devices.audio_task_time_total += microseconds_since(start);
        return ran;
    }

private:
    // The image the field shows, from a copy of the VI model at the retrace's clock.
    void trace_vi_image(std::uint64_t clock) noexcept {
        game::FlightTiming* timing = m_state.flight_timing.get();
        // Both the flight timing and the device models are optional in a session. The image lookup
        // can also come back empty, and then no record is written for this field.
        if (timing == nullptr || m_session.devices == nullptr) return;
        const std::optional<execution::ViImageState> vi = m_session.devices->vi_image_at(clock);
        if (!vi) return;
        try {
            timing->vi_retrace(m_state.timing.rdram, *vi);
        } catch (...) {
            // The record's reads lie in RAM; a binding the revision lacks writes none.
        }
    }

    // Where the guest was when the field came, and how much of its work the budget accounted
    // inline, so a timing trace shows whether inline blocks ran.
    void write_load_pc_line(std::uint64_t clock) noexcept {
        execution::LineSink* trace = m_state.execution.timing_trace;
        if (trace == nullptr) return;
        const execution::CpuTimingState& t = m_state.timing;
        const execution::GuestProgress& progress = m_state.execution.progress;
        // The longest line takes 152 characters: 7 for the name, 8 tabs, six 64-bit decimals of up
        // to 20 digits, two hex words of up to 8 and the newline. A wider format has to be checked
        // against the 192 bytes.
        char line[192];
        const int n = std::snprintf(line, sizeof line,
                                    "load-pc\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIx32 "\t%" PRIx32 "\t%" PRIu64
                                    "\t%" PRIu64 "\t%" PRIu64 "\n",
                                    progress.vi_frames, progress.vi_retraces, clock, t.last_pc, t.last_word, t.retired,
                                    t.batched_instructions, t.batches);
        // snprintf returns the length it wanted, not the length it stored. Testing it against the
        // buffer size drops a line that would have been cut, and a negative result marks a
        // formatting error.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof line) trace->write({line, static_cast<std::size_t>(n)});
    }

    detail::State& m_state;
    execution::ExecutionSession& m_session;
    // Held by reference, so the ProfilingSettings given to make_event_hooks must live as long as
    // the hooks do.
    const ProfilingSettings& m_profiling;
};



/// The dispatcher's view of the rest of the session. Only the run's targets have code in this
/// build; the graphics, audio and input services the other calls stand for are not part of it.
/// The present pacing record as the ground readout reads it: the deadline the present path
/// published and the first sample of the frame.
class PresentReadPacing final : public host::ReadPacing {
public:
    std::uint64_t read_deadline_us() const noexcept override {
        // Relaxed order is enough to read this one number whole. It does not make other data
        // written by the publishing thread visible, so nothing else may be inferred from seeing a
        // new deadline.
        return graphics::present_pacing_record().input_deadline_us.load(std::memory_order_relaxed);
    }
    void devices_sampled(std::uint64_t now_us) override { graphics::present_pacing_record().mark_input(now_us); }
};

// One shared object is enough because the class has no state of its own. Its address stays valid
// for the rest of the run, so the readout can keep the pointer.
host::ReadPacing& present_read_pacing() {
    static PresentReadPacing pacing;
    return pacing;
}

// Answers the dispatcher's callbacks by forwarding them to the session's services. It adds the
// order of steps around controller reads and retraces, and the trace records that need data from
// several parts of State.
class SessionDispatchHost final : public guest_os::DispatchHost {
public:
    SessionDispatchHost(detail::State& state, const ProfilingSettings& profiling) : m_state(state), m_profiling(profiling) {}

    void deliver_due_guest_work(std::uint32_t guest_address) override {
        guest_os::deliver_due_guest_work(m_state.dispatch, guest_address);
    }
    void write_progress_snapshot(std::string_view stage) override { detail::write_progress_snapshot(m_state, stage); }
    // Refreshes the readout's pointers on each read, closes its window and only then polls the
    // devices. The pads are copied to the controller channels after the poll so that the guest
    // sees this poll's input, and the hash is written last. Without a monitor the pointer is null
    // and the copy is skipped.
    void controller_read_start_before() override {
        host::GroundReadout& readout = m_state.ground_readout;
        console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        readout.si = monitor != nullptr ? &monitor->models().si : nullptr;
        readout.pacing = &present_read_pacing();
        host::close_ground_readout_window(readout);
        host::host_input_poll(m_state.input, true);
        if (monitor != nullptr) host::copy_pads_to_controller_channels(m_state.input, monitor->models().si);
        write_poll_hash(m_state);
    }
    void controller_poll() override {
        host::host_input_poll(m_state.input, false);
        // All four records are rewritten on each poll, including those of ports with nothing
        // connected, so no old buttons remain. The last field is set to 0 each time.
        std::array<guest_os::PadRecord, 4>& records = m_state.dispatch.devices.pads;
        for (std::size_t p = 0; p < records.size(); ++p) {
            const host::PlayerPad& pad = m_state.input_state.pads[p];
            records[p] = {pad.buttons, pad.stick_x, pad.stick_y, pad.connected, 0};
        }
        write_poll_hash(m_state);
    }
    void controller_read_start_after(bool returned_zero) override {
        // The readout belongs to the game's own routine, which only the translated OS runs.
        if (m_state.dispatch.translated_os) host::update_ground_readout_window(m_state.input, m_state.ground_readout, returned_zero);
        const std::uint32_t target = m_state.probe_run.poll_target;
        // Zero means that no poll target is set. The test is for equality, so with a target of 100
        // the outcome is reported at a count of 100 and not at later ones.
        if (target != 0 && m_state.dispatch.progress().controller_polls == target) detail::report_probe_outcome(m_state);
    }
    void controller_get_data_before() override {
        if (m_state.dispatch.translated_os) host::run_ground_readout(m_state.input, m_state.ground_readout);
    }
    std::uint8_t initialise_controllers() override {
        // The devices are refreshed first, because the mask returned below is taken from what that
        // update found.
        host::update_input_devices(m_state.input, true);
        return host::connected_controller_mask(m_state.input);
    }
    bool sp_task_active() override {
        const console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        if (monitor == nullptr) return false;
        const console::SpModel& sp = monitor->models().sp;
        // A launch that is still pending counts as active just like a running task, so the gap
        // between the two does not look idle.
        return sp.launch.pending != 0 || sp.task.busy != 0;
    }
    void sp_task_start(std::uint32_t task) override {
        if (m_state.rcp_work_trace != nullptr)
            m_state.rcp_work_trace->trace({m_state.timing.rdram, execution::rdram_size}, "work-task-start", task);
    }
    bool replace_os_body(guest_os::SdkRoutine routine, guest_os::DispatchCall& call) override {
        // The flag is true for the writeback_dcache_all routine alone; other routines reach the
        // same replacement function with false.
        return guest_os::replace_os_routine_body(call, routine == guest_os::SdkRoutine::writeback_dcache_all);
    }
    bool validate_vi_mode(const guest_os::GuestMemoryView& view, std::uint32_t mode) override {
        return graphics::validate_vi_mode(m_state.graphics, view, mode);
    }
    void apply_vi_black(bool black) override { graphics::apply_vi_black(m_state.graphics, black); }
    std::uint32_t apply_vi_special_features(std::uint32_t features, std::uint32_t) override {
        return graphics::apply_vi_special_features(m_state.graphics, features);
    }
    void vi_buffer_swapped(std::uint32_t framebuffer) override {
        // Scene records need two switches: scene_trace here and a recording flight trace inside
        // scene_record. If either is off, nothing is written.
        if (!m_state.scene_trace) return;
        scene_record("scene-buffer-swap", {m_state.execution.progress.vi_retraces, framebuffer,
                                           m_state.graphics_state.vi_registers[1], m_state.timing.clock});
    }
    void process_vi_field(std::uint32_t guest_address) override { graphics::process_vi_field(m_state.graphics, guest_address); }
    bool latch_vi_field(std::uint32_t framebuffer) override { return graphics::latch_vi_field(m_state.graphics, framebuffer); }
    // The breadcrumb, hash and progress snapshot are written before the target is tested, so the
    // retrace that ends a probe has its own records too. The test is at-least, and unlike the poll
    // target a zero is not treated as unset.
    void retrace_consumed() override {
        write_breadcrumb_stage(m_state, m_profiling);
        write_retrace_hash(m_state);
        detail::write_progress_snapshot(m_state, "retrace");
        if (m_state.dispatch.progress().vi_retraces >= m_state.probe_run.retrace_target) detail::finish_probe(m_state);
    }
    // Serves two separate traces: the delivered pad array after a controller data call, and send
    // or receive calls on the audio frame queue. Both only read guest state, so the result the
    // guest gets is unchanged.
    void os_call_returned(guest_os::SdkRoutine routine, const guest_os::DispatchCall& call, std::uint64_t v0) override {
        const execution::GuestProgress& progress = m_state.execution.progress;
        const std::uint32_t a0 = call.args[0];
        if (routine == guest_os::SdkRoutine::cont_get_read_data && m_state.input_poll.ground_pad) {
            // The pad array as the game got it: port 0's button word and its next three bytes.
            if (!execution::is_kseg0(a0) && !execution::is_kseg1(a0)) return;
            const std::uint32_t physical = execution::physical_address(a0);
            // Five bytes are read, at offsets 0 to 4. The highest address allowed, size minus 5,
            // makes the last read land on size minus 1, the end of RAM. The address check above it
            // keeps out pointers that do not map directly to RAM.
            if (physical > execution::rdram_size - 5) return;
            const auto byte = [&call, physical](std::uint32_t i) -> std::uint64_t {
                // byte_lane converts a guest byte address to its place in the host's copy of RAM.
                // Indexing with the plain address would pick bytes in the wrong order.
                return call.rdram[execution::byte_lane(physical + i)];
            };
            // The first two bytes form the button word with the high byte first: 0x80 and 0x10
            // give 0x8010. The trace clock is divided by 1000 to turn nanoseconds into
            // microseconds.
            scene_record("ground-pad-delivered",
                         {progress.vi_retraces, progress.controller_polls, byte(0) << 8 | byte(1), byte(2), byte(3), byte(4),
                          m_state.timing.clock, static_cast<std::uint64_t>(m_state.flight_trace.now() / 1'000)});
        }
        const bool audio_queue_call =
            routine == guest_os::SdkRoutine::send_mesg || routine == guest_os::SdkRoutine::recv_mesg;
        if (audio_queue_call && a0 == audio_frame_queue && guest_os::audio_scheduler_diagnostic_enabled() &&
            m_state.gameplay_trace.recording()) {
            std::uint32_t valid = 0;
            // An unreadable count is recorded as 0, so a zero in the trace can mean an empty queue
            // or a failed read.
            if (!guest_os::read_guest_word(call.view(), a0 + guest_os::mesg_queue::valid_count, valid)) valid = 0;
            // The result register is cut to its low 32 bits, so a sign-extended 0xFFFFFFFFFFFFFFFF
            // appears as 0xFFFFFFFF. Readers of the trace depend on the order of these nine
            // values.
            const std::uint64_t values[] = {progress.vi_retraces, m_state.timing.clock, call.guest_address, a0, call.args[1],
                                            call.args[2], v0 & 0xFFFF'FFFFu, valid, m_state.execution.rsp.active_type};
            try {
                m_state.gameplay_trace.record_span("audio-notify", values, std::size(values));
            } catch (...) {
                // A trace that cannot take the record changes nothing in the guest.
            }
        }
    }
    void write_event_line(std::string_view name) override {
        // The session's one event trace, which the update records own.
        if (m_state.update_records) m_state.update_records->event_line(name);
    }
    void write_event_value_line(std::string_view name, std::uint64_t value) override {
        if (m_state.update_records) m_state.update_records->event_value_line(name, value);
    }

private:
    static constexpr std::uint32_t audio_frame_queue = 0x800F'1AF4u;   // audio.frame_queue

    // A record of the session timing trace (the scene, ground or flight trace).
    void scene_record(const char* event, std::initializer_list<std::uint64_t> values) noexcept {
        if (!m_state.flight_trace.recording()) return;
        try {
            m_state.flight_trace.record_span(event, values.begin(), values.size());
        } catch (...) {
            // A trace that cannot take the record changes nothing in the guest.
        }
    }

    detail::State& m_state;
    const ProfilingSettings& m_profiling;
};

}  // namespace

// The monitor counts register reads and writes into the session journal from inside the fault
// handler; appending these two event types only counts, so it neither allocates nor locks.
void count_mmio_journal_event(void* journal, std::uint32_t type, std::uint32_t address, std::uint32_t width) noexcept {
    // The pointer must be the ServiceJournal that was registered with this callback; the cast
    // cannot check it.
    append_register_access(*static_cast<zvk::guest_os::ServiceJournal*>(journal), type, address, width);
}

// A checked game memory error that leaves `dispatch` ends the run as a memory trap at the pending
// call; anything else returns, and the one-shot entry fails closed as before.
void trap_game_memory_error(void* trap, std::uint32_t guest_address, std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const game::GameMemoryError& e) {
        // Working out the operation text can itself throw. The string then stays empty and the
        // trap is still raised, because losing the trap would be worse than losing its label.
        std::string operation;
        try {
            operation = game::trap_operation(e.what());
        } catch (...) {
        }
        diagnostics::fail_closed_trap(*static_cast<diagnostics::TrapSession*>(trap), category::memory, operation,
                                      guest_address);
    } catch (...) {
    }
}

// The session ends flush the State's streams before the process exits without destructors, so
// the probe files opened at set-up are kept there.
void keep_probe_streams(ProbeStreams& from, detail::DiagnosticStreams& to) {
    to.poll_trace = std::move(from.poll_trace);
    to.retrace_hash = std::move(from.retrace_hash);
    to.update_hash = std::move(from.update_hash);
    to.update_word = std::move(from.update_word);
    to.controller_return = std::move(from.controller_return);
    to.poll_hash = std::move(from.poll_hash);
    to.event_trace = std::move(from.event_trace);
    to.watch_word = std::move(from.watch_word);
    to.entry_arguments = std::move(from.entry_args);
    to.entry_fpu = std::move(from.entry_fpu);
    to.entry_memory = std::move(from.entry_memory);
    to.entry_gpr = std::move(from.entry_gpr);
    to.instruction_probe = std::move(from.instruction_probe);
    to.point_probe = std::move(from.point_probe);
}

// The generated 0x800507F8 variant's mark of a graphics task whose yield came too late.
void record_late_graphics_yield(void* data, std::uint32_t task) noexcept {
    detail::State& state = *static_cast<detail::State*>(data);
    if (!state.gameplay_trace.recording()) return;
    const std::uint64_t values[] = {state.execution.progress.vi_retraces, task, state.execution.progress.controller_polls};
    try {
        state.gameplay_trace.record_span("graphics-late-yield-complete", values, 3);
    } catch (...) {
        // A trace that cannot take the record changes nothing in the guest.
    }
}

namespace {

// Callback set by share_day_night, which passes the State as data. It files the observed fog words
// under the display list address, so that graphics code can look up the replacement for that list.
void deposit_fog_query(void* data, std::uint32_t display_list, const game::DayFogObservation& o) {
    graphics::DayNightFogQuery query;
    query.valid = o.valid ? 1 : 0;
    query.match_word = o.game_fog;
    query.replacement_word = o.precise_fog;
    query.colour = o.colour;
    static_cast<State*>(data)->graphics_state.fog_queries.deposit(display_list, query);
}

}  // namespace

// Hands over addresses rather than values, so the game code follows later changes of the update
// counter and the published sections. state.natives must exist by now, and the State must not move
// afterwards.
void share_day_night(State& state) {
    game::DayNightLinks links;
    links.observation = &state.day_fog_observation;
    links.update_counter = &state.actor_trace.traced_updates;
    links.actor_trace = &state.actor_trace.gameplay_actors;
    links.published = &state.cold_overlay.published_sections;
    links.deposit = &deposit_fog_query;
    links.deposit_data = &state;
    state.natives->share_day_night(links);
}

namespace {

void capture_target_matrix(void* data, const std::uint8_t* rdram, std::uint32_t matrix, std::uint32_t vertex,
                           std::uint32_t triangle, std::uint32_t target, std::uint32_t draw_byte, std::uint64_t vi) {
    State& state = *static_cast<State*>(data);
    // The capture runs in every case, and the trace record only while recording. The raw pointer
    // is given the length scene_live_ram_size, so the caller must supply at least that many bytes.
    state.scene_capture.capture_display_matrix({rdram, graphics::scene_live_ram_size}, matrix, vertex, triangle, target,
                                               draw_byte, vi);
    if (state.gameplay_trace.recording())
        state.gameplay_trace.record("scene-display-matrix", {vi, matrix, vertex, triangle, target, draw_byte});
}

}  // namespace

game::FlightTimingSession flight_timing_session(State& state, const SessionSettings& settings) {
    const TimingCaptureSettings& capture = settings.timing_capture;
    game::FlightTimingSession session;
    session.timing = &state.timing;
    session.progress = &state.dispatch.progress();
    session.published = &state.cold_overlay.published_sections;
    session.gameplay_trace = &state.gameplay_trace;
    session.timing_trace = &state.flight_trace;
    // The switches build on one another: capture_on needs a session record and a recording trace,
    // ground_mode also needs a ground path, and vi_image_trace needs ground_mode. With a record
    // but no ground path, vi_image has no effect. They are read once, so the flight trace must
    // already be open.
    session.capture_on = !capture.session_record.empty() && state.flight_trace.recording();
    session.ground_mode = session.capture_on && !capture.ground_path.empty();
    session.vi_image_trace = session.ground_mode && capture.vi_image;
    session.scene_trace = state.scene_trace && state.flight_trace.recording();
    return session;
}

game::CpuEffectLinks cpu_effect_links(State& state, bool rain_capture) {
    game::CpuEffectLinks links;
    links.rain_capture = rain_capture;
    links.enhancements = &state.graphics_state.interpolation;
    links.display_matrix = &capture_target_matrix;
    links.display_matrix_data = &state;
    links.reticle_lines_trace = graphics::reticle_lines_diagnostic_enabled();
    links.weather_trace = graphics::weather_diagnostic_enabled();
    // The shuriken trace needs all four conditions: its diagnostic switch, a run that is not a
    // play session, a non-empty input script and a capture phase of at least 0. The result is
    // fixed when the links are built.
    links.shuriken_draw_trace = graphics::shuriken_draw_diagnostic_enabled() && !state.probe_run.play &&
                                !state.input_script.empty() && diagnostics::diagnostic_capture_phase() >= 0;
    return links;
}

namespace {

/// The ports as the input poll left them: a replay's recorded device class, else the host's
/// assigned device and its pad's connection.
class SessionWeaponPorts final : public game::WeaponShortcutPorts {
public:
    explicit SessionWeaponPorts(const State& state) noexcept : m_state(state) {}
    bool replaying() const override { return m_state.replay_source.active; }
    std::uint8_t device_class(std::uint32_t port) const override {
        // The port comes from outside, so it is checked before the array is indexed. A port out of
        // range gets class 0 and, below, counts as not connected.
        return port < player_count ? m_state.input_poll.ports[port].device_class : 0;
    }
    bool device_connected(std::uint32_t port) const override {
        // A negative device number means that the port has no device assigned. Having one is not
        // enough, since its pad must also report a connection.
        return port < player_count && m_state.input_state.devices[port] >= 0 &&
               m_state.input_state.pads[port].connected != 0;
    }

private:
    const State& m_state;
};

}  // namespace

void attach_weapon_hud(State& state) {
    // The ports object is made before the HUD, which gets a raw pointer to it. State owns both,
    // and call_path must already exist for the attach at the end.
    state.weapon_ports = std::make_unique<SessionWeaponPorts>(state);
    game::WeaponHudLinks links;
    // Passes the address of the live setting, so the HUD can follow a change made during play
    // without being attached again.
    links.setting = &host::live_game_settings().weapon_shortcuts;
    links.ports = state.weapon_ports.get();
    links.game_image = &state.game_image;
    links.overlay = &state.overlay_state;
    state.weapon_hud = std::make_unique<game::WeaponShortcutHud>(links);
    state.weapon_hud->attach(*state.call_path);
}

void attach_draw_scopes(State& state, const ProfilingSettings& profiling) {
    game::DrawScopeLinks links;
    links.enhancements = &state.graphics_state.interpolation;
    links.actor_detail = &host::live_game_settings().high_actor_detail;
    // These two switches are copied and stay as they are from here on, while the two links above
    // are pointers and follow later changes.
    links.print_types = profiling.print_types;
    links.scope_calls = profiling.scope_calls;
    state.draw_scopes = std::make_unique<game::DrawScopes>(std::move(links));
    // Attached twice, once to the call path and once to the dispatcher, so that draws reached by
    // either route are covered.
    state.draw_scopes->attach(*state.call_path);
    state.draw_scopes->attach(state.dispatch);
}

void enable_function_profiling(State& state, std::uint32_t mode, std::uint64_t first_vi, std::uint64_t last_vi) {
    // The window is stored even for mode 0, where no profiler is installed, so the State still
    // shows what was asked for.
    state.function_profile_window = {mode, first_vi, last_vi};
    if (mode == 0) return;
    game::FunctionProfileSession session{state.dispatch, &state.execution,
                                         state.call_profiling != nullptr ? &state.call_profiling->executor : nullptr,
                                         [&audio = state.host_audio] {
                                             game::AudioFrameReading r;
                                             // A sample here is four bytes, so 4096 queued bytes
                                             // count as 1024 samples. Output that is not playing
                                             // reports 0 even when bytes are waiting.
                                             r.queued_samples = audio.playing() ? audio.queued_bytes() / 4 : 0;
                                             // The top bit says that the queue is empty now, the
                                             // next one that something was queued at some time.
                                             // Output not yet used gives 0x80000000, a queue with
                                             // data 0x40000000, and one that has run dry
                                             // 0xC0000000.
                                             r.flags = (audio.queued_bytes() == 0 ? 0x8000'0000u : 0u) |
                                                       (audio.total_queued_bytes() != 0 ? 0x4000'0000u : 0u);
                                             r.underruns = audio.underruns();
                                             return r;
                                         }};
    const FunctionProfileWindow& w = state.function_profile_window;
    state.natives->enable_function_profiling(std::move(session), {w.mode, w.first_vi, w.last_vi});
}

void attach_navigation_tick(State& state, bool stage_profiling, std::optional<std::uint32_t> diagnostic_warp_vi) {
    // With neither the mod nor live output on, nothing is attached and the dispatcher's navigation
    // step is left untouched.
    if (!state.navigation.navigation_enabled && !state.navigation.live_output_enabled) return;
    state.live_files = {&state.snapshots, state.output_folder, nullptr};
    // The tick is a member of State, not a local, because the call path, the input session and the
    // hooks are all given access to it and use it after this function has returned.
    game::NavigationTickSession& tick = state.navigation_tick;
    tick.navigation = &state.navigation;
    tick.live = &state.live_files;
    tick.ram = {state.timing.rdram, execution::rdram_size};
    tick.word_order = true;
    tick.overlays = game::linked_loaded_overlays(&state.cold_overlay.published_sections, state.timing.rdram);
    // With live output alone both sample pointers are null, so movement and jump samples belong to
    // the mod only.
    tick.movement_samples = state.navigation.navigation_enabled ? &state.movement_samples : nullptr;
    tick.jump_samples = state.navigation.navigation_enabled ? &state.jump_samples : nullptr;
    tick.trace = &state.gameplay_trace;
    tick.stage_profiling = stage_profiling;
    tick.vi_retraces = &state.execution.progress.vi_retraces;
    tick.controller_polls = &state.execution.progress.controller_polls;
    tick.now_ms = [] {
        // Gives wall-clock milliseconds since the epoch, so the value can jump when the system
        // time is changed. It suits time stamps better than measuring durations.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    tick.command_values = [&reader = state.live_command_reader] { return reader.newest(); };
    tick.mod_texts = &state.live_mod_texts;
    if (diagnostic_warp_vi) tick.diagnostic_warp_vi = *diagnostic_warp_vi;
    tick.trap = &state.trap;
    // Comes after the fields are filled in, because from here on a game update can reach the tick.
    // The hooks follow, placed in State so that the address given to the dispatcher stays valid.
    game::attach_navigation_tick(*state.call_path, tick, guest_os::game_main_update);
    state.input.live_mods = &tick;
    state.navigation_hooks.emplace(tick);
    state.dispatch.call_steps.navigation = &*state.navigation_hooks;
}

bool load_npc_catalogue(NavigationState& navigation, std::span<const std::uint8_t> image,
                        std::string_view revision_id) {
    NpcCatalogueSections catalogue(navigation.npc_catalogue);
    try {
        return services::build_rom_asset_index(catalogue, image, console::linked_game_data().asset_directory,
                                               revision_id);
    } catch (const std::exception&) {
        // An exception can leave the catalogue half filled, so it is emptied before reporting
        // failure. A plain false from the index build is passed on without this step, and
        // exceptions not derived from std::exception go through to the caller.
        navigation.npc_catalogue.clear();
        return false;
    }
}

// The host keeps references to both arguments, so the caller must keep the state and the profiling
// settings alive until the host is destroyed.
std::unique_ptr<guest_os::DispatchHost> make_dispatch_host(State& state, const ProfilingSettings& profiling) {
    return std::make_unique<SessionDispatchHost>(state, profiling);
}

std::unique_ptr<execution::DeviceEventHooks> make_event_hooks(State& state, const ProfilingSettings& profiling) {
    return std::make_unique<SessionEventHooks>(state, profiling);
}

// The result borrows the file and does not close it, so the file must outlive the sink.
std::unique_ptr<execution::LineSink> make_trace_lines(diagnostics::AsyncDiagnosticFile& file) {
    return std::make_unique<TraceFileLines>(file);
}

std::unique_ptr<execution::TraceRecordSink> make_gameplay_records(diagnostics::GameplayTrace& trace) {
    return std::make_unique<GameplayRecords>(trace);
}

guest_os::TranslatedCallSession translated_call_session(State& state) noexcept {
    // The members are matched by position, so this order must follow the order in
    // TranslatedCallSession. A change there has to be repeated here.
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
    // An unset address becomes 0, so guest address 0 cannot be told from no request. A watch word
    // of 0x80000004 is passed on unchanged.
    out.window.watch_address = probes.watch_word.value_or(0);
    out.window.entry_target = probes.entry_target.value_or(0);
    out.window.update_word_address = probes.update_word.value_or(0);
    // Matched by position as well, with GPR before memory. Closed streams become null. The streams
    // must be the ones that stay with the session, since only their addresses are kept.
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
    // The setting is a mode number and this field a plain switch, so any mode other than 0 turns
    // it on.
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
    // The lambda captures this reference by reference, which binds to the State's audio output and
    // not to the local name. It stays valid after the return and reads the totals anew on each
    // call.
    const audio::HostAudioOutput& out = state.host_audio;
    return guest_os::make_call_step_port(state.os_state.mmio_monitor, state.timing, [&out] {
        return guest_os::HostAudioTotals{out.queued_bytes(), out.total_queued_bytes(), out.consumed_bytes(), out.rate(),
                                         out.started()};
    });
}

void set_call_step_switches(guest_os::CallStepState& s, const SessionSettings& settings, const Environment& env) {
    const ProfilingSettings& profiling = settings.profiling;
    const PointProbeSettings& points = settings.point_probes;
    s.native_math_leaves = settings.native_timing.resident_math;
    s.native_rom_api = profiling.native_rom_api;
    s.native_audio_source = profiling.native_audio_source;
    s.native_audio_playback = profiling.native_audio_playback;
    s.timing_test_fixture = settings.original_timing.timing_test_fixture;
    // One switch stands for five probes: a focus range, point addresses, device events, eret
    // transfers and an instruction effect update. Any one of them sets it. Point words alone, or
    // the instruction probe, do not.
    s.probe_traces_on = settings.update_probes.focus.has_value() || !points.pcs.empty() || points.device_events ||
                        points.eret_transfers || points.instruction_effect_update.has_value();
    s.fixture_destination = fixture_text(env, "VORNE_FIXTURE_DESTINATION");
    s.fixture_group = fixture_text(env, "VORNE_FIXTURE_GROUP");
}

// Gathers the parts of State that the audio pump works on, by position. Both SessionEventHooks and
// SessionClockHost build it anew for each pump.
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
    // The trace is tested once, here. If recording starts only after this call, these links keep a
    // null trace, so open the gameplay trace first.
    return {state.game_image, state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr,
            &state.execution.progress, &state.saves, &state.replay_source.active};
}

}  // namespace zvk::boot::native::detail
