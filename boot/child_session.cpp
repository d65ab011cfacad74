/*
 * Takes one process from a ROM path to a running guest program and back down again.
 * ChildSession::run goes through its stages in a fixed order, each building on the members the
 * earlier ones filled, and the first non-zero exit code ends the sequence. The stages share the
 * settings read from the environment and one State record, into whose fields many parts keep raw
 * pointers. The destructor therefore works at any point of a partial start-up: it withdraws
 * registrations and clears pointers first, then frees the objects in dependency order. Support-log
 * tags gathered while settings are read are held back until the log is opened to them, then
 * written in order.
 */
#include "boot/child_session.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "boot/orderly_close.h"
#include "boot/play_session_end.h"
#include "boot/program_identity.h"
#include "boot/session_ports.h"
#include "game/bindings/bindings.h"
#include "game/bindings/game_memory_reader.h"
#include "graphics/frame_matcher.h"
#include "graphics/graphics.h"
#include "graphics/graphics_bridge.h"
#include "host/controls_reload.h"
#include "host/frontend_window.h"
#include "host/input_devices.h"
#include "host/input_poll.h"
#include "host/menu_page_step.h"
#include "host/modern_control_edits.h"
#include "host/rumble_session.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/error_reporting.h"
#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::boot::native {

namespace {

namespace category = diagnostics::trap_category;

// Given when the game image itself cannot be loaded, apart from the set-up failures that follow
// it.
constexpr int image_exit_code = 2;
// Given when the reset entry has no usable gate, and also when the guest simply returns: coming
// back from the guest is reported as a trap, not as success.
constexpr int returned_exit_code = 4;

namespace message {
constexpr std::string_view address_space = "native boot setup failed: guest address space";
constexpr std::string_view static_sections = "native boot setup failed: static section validation";
constexpr std::string_view reset_handoff = "native boot setup failed: reset handoff ";
constexpr std::string_view ipl_state = "native boot setup failed: IPL state";
constexpr std::string_view overlay_index = "native boot setup failed: graphics overlay index";
constexpr std::string_view relocation_index = "native boot setup failed: relocation target index";
constexpr std::string_view mmio_monitor = "native boot setup failed: MMIO monitor";
constexpr std::string_view generated_runtime = "native boot setup failed: generated runtime";
constexpr std::string_view cpu_owner = "native boot setup failed: CPU operation owner";
constexpr std::string_view renderer = "native boot setup failed: Kiln renderer";
constexpr std::string_view no_display =
    "native boot setup failed: no display for the game window (DISPLAY is not set; set it, or SDL_VIDEODRIVER)";
constexpr std::string_view npc_catalogue = "navigation mod: NPC reward catalog unavailable; rewards remain unknown";
}  // namespace message

namespace tag {
constexpr std::string_view rom_ready = "native=rom-ready";
constexpr std::string_view running = "native=running";
}  // namespace tag

void print_line(std::string_view text) {
    // A string_view need not end in a null character, so the precision limits how much is printed.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

bool read_section_record(std::uint32_t index, execution::SectionRecord& out) {
    // Only a result of exactly 1 counts as success; otherwise the caller must not use the record.
    return get_section_record(index, &out) == 1;
}

}  // namespace

// Nothing is built here. All work that can fail happens in run(), where a failure can become an
// exit code.
ChildSession::ChildSession(const char* rom_path, ChildRun run, const Environment& env) noexcept
    : m_rom_path(rom_path), m_run(run), m_env(env) {}

// Start-up can stop at any stage, so each step here either tests a flag or pointer or acts on
// something that may be empty. Callbacks and registrations that carry addresses inside the State
// go first, the State's helpers next, then the State, and the guest memory after everything that
// was built on it.
ChildSession::~ChildSession() {
    diagnostics::unregister_wer_capture();
    // The flag is set only after registration succeeded. The handler was given the address of the
    // State's execution session, so it must be withdrawn while the State still exists.
    if (m_hardware_registered) unregister_hardware_handler(&hardware_handler, &m_state->execution);
    if (m_dispatch_registered) unregister_dispatch(m_state->dispatch);
    execution::set_late_graphics_yield_observer(nullptr, nullptr);
    if (m_exception_hook_registered)
        execution::unregister_dispatch_exception_hook(&detail::trap_game_memory_error, &m_state->trap);
    // The gate came from the overlay registry and is let go before the registry releases its
    // overlays below.
    m_entry_gate.reset();
    // The window thread writes into the State; it ends before anything of the State goes.
    if (m_state) host::close_frontend_window(m_state->game_window);
    if (m_state) {
        // The execution session holds raw pointers to the helper objects freed further down.
        // Clearing them first means it never holds the address of a freed helper.
        execution::ExecutionSession& session = m_state->execution;
        session.event_hooks = nullptr;
        session.vi_pacing = nullptr;
        session.point_probe = nullptr;
        session.gameplay_trace = nullptr;
        session.timing_trace = nullptr;
        session.os_clock_trace = nullptr;
        session.device_event_probe = nullptr;
        session.eret_probe = nullptr;
    }
    // The published fault record points at the State's counters, trap session and dispatch record
    // and at guest RAM, so it is withdrawn before any of them goes.
    diagnostics::clear_native_fault_session();
    // The execution session arms the write watch through this pointer, so it is cleared before the
    // watch is freed.
    if (m_state) m_state->execution.pointer_watch.arming = nullptr;
    m_write_watch.reset();
    m_event_hooks.reset();
    m_device_event_probe.reset();
    // The VI pacing holds a pointer to the audio pacing and so goes before it.
    m_vi_pacing.reset();
    m_audio_pacing.reset();
    m_point_probe.reset();
    // The timing records were built over the gameplay records, so the outer object goes first.
    m_timing_records.reset();
    m_gameplay_records.reset();
    m_timing_lines.reset();
    m_os_clock_lines.reset();
    // The State holds a raw pointer to the overlay registry and is gone before the registry is.
    m_state.reset();
    // The registry was built on the guest RAM's base address, so its overlays are released while
    // that memory is still mapped.
    if (m_registry) m_registry->release_all();
    m_registry.reset();
    // The device port and the device pages both refer to the monitor obtained from the address
    // space, so they go before the teardown.
    m_device_port.reset();
    m_device_pages.reset();
    if (m_space) m_space->teardown();
    m_space.reset();
    // The device models were given the address of the flash device and of the image bytes, so both
    // outlast the address space.
    m_flash_device.reset();
    m_boot_image.reset();
    m_image.clear();
}

int ChildSession::fail(const SetupResult& result) {
    // Tags gathered by the stage that failed still reach the support log, ahead of the message,
    // provided the log is already open to them.
    log_new_tags();
    print_setup_failure(result, stderr);
    std::fflush(stderr);
    return result.exit_code;
}

int ChildSession::fail(std::string_view text, int code) { return fail(SetupResult::fail(text, code)); }

// m_logged_tags counts the tags already written, so repeated calls never write one twice. With 5
// tags gathered and 3 logged, the next call writes those at index 3 and 4. This relies on tags
// only being appended.
void ChildSession::log_new_tags() {
    // The support log takes the settings' tags from "native=rom-ready" on.
    if (!m_tags_open) return;
    for (; m_logged_tags < m_settings.support_tags.size(); ++m_logged_tags)
        diagnostics::append_support_log(m_settings.support_tags[m_logged_tags]);
}

// Gathers what the settings readers need to know about the run, along with callbacks that let them
// open files directly into the session. The callbacks hold references into the State, so the
// result must not outlive it. Before the State exists they stay empty.
SetupFacts ChildSession::facts() const {
    SetupFacts f;
    f.play = m_run.play;
    f.poll_target = m_run.poll_target;
    f.retrace_target = m_run.retrace_target;
    f.revision_id = console::linked_game_data().asset_directory.revision_id;
    // This is the state at the moment of the call. build_session asks for the facts before it
    // opens the gameplay trace, so the value is still false there, while later stages see the
    // trace if it is recording.
    f.gameplay_trace_active = m_state && m_state->gameplay_trace.recording();
    if (m_state) {
        // Both saves bind into the session's one binding; a refused file stays unbound and untouched.
        console::SaveBinding& saves = m_state->saves;
        f.bind_flash_save = [&saves](const std::string& path) {
            return console::bind_flash_save_file(saves, path.c_str());
        };
        f.bind_controller_pak = [&saves](const std::string& path) {
            return console::bind_controller_pak_file(saves, path.c_str());
        };
    }
    if (m_state) {
        zvk::audio::HostAudioOutput& audio = m_state->host_audio;
        f.open_pcm_capture = [&audio](const std::string& path) { return audio.open_capture(path); };
    }
    if (m_state) {
        // The replay rows load straight into the session: a refused file leaves it without one.
        detail::State& state = *m_state;
        f.load_input_replay = [&state](const std::string& path, bool by_poll, InputReplayInfo& info) {
            if (host::load_input_script(platform::to_file_path(path), state.input_script, by_poll) !=
                host::InputScriptResult::loaded)
                return false;
            // The counts are filled in only after a successful load; on failure the caller's info
            // is left as it was.
            info.records = state.input_script.size();
            info.first_gameplay_time_record = host::gameplay_landmark_index(state.input_script);
            return true;
        };
        f.load_menu_pointer_replay = [&state](const std::string& path) {
            std::ifstream in(platform::to_file_path(path), std::ios::binary);
            // A file that does not open gives false without the loader being called.
            return in && host::load_menu_pointer_replay(in, state.menu_pointer_replay);
        };
    }
    return f;
}

// The order is a dependency chain: the image and guest RAM come first, then the State, the
// settings, the renderer, the devices, and last the runtime that links them. A stage returns 0 to
// go on; any other value becomes the exit code and leaves the clean-up to the destructor.
int ChildSession::run() {
    if (const int code = build_machine()) return code;
    if (const int code = build_session()) return code;
    if (const int code = read_session_settings()) return code;
    if (const int code = index_sections()) return code;
    if (const int code = start_devices()) return code;
    if (const int code = start_runtime()) return code;
    if (const int code = run_guest()) return code;
    end_after_run();
    return returned_exit_code;
}

int ChildSession::build_machine() {
    // The image comes first because all later steps need its bytes. Failure has its own exit code
    // and does not pass through fail(), so this method prints no message for it.
    if (!console::load_game_image(m_rom_path, m_image)) return image_exit_code;
    if (!check_profile_environment(m_env)) return setup_exit_code;
    m_boot_image = std::make_unique<console::BootMemoryImage>();

    // The sections of the linked translated image decide the layout of the guest address space, so
    // the space can only be built for the code that is linked in.
    const execution::TranslatedImage& translated = execution::linked_translated_image();
    const std::span<const execution::SectionRecord> sections(translated.sections, translated.section_count);
    m_space = std::make_unique<console::GuestAddressSpace>();
    if (!console::build_guest_address_space(*m_space, sections) ||
        !console::load_rom_into_address_space(*m_space, {m_image.data(), m_image.size()}))
        return fail(message::address_space);
    // This is a view into m_space, valid only until the space is torn down. The timing model,
    // registry, scheduler and fault record all take their RAM address from it.
    m_ram = console::rdram_view(*m_space);

    // Start-up works on a separate boot image: the resident sections are loaded, the entry stub is
    // interpreted there and the boot values are written. Guest RAM receives the finished result in
    // one copy, so a failure on the way leaves it without a half-made state.
    if (!console::load_resident_sections(m_image, m_boot_image->bytes())) return fail(message::static_sections);
    // The budget bounds the interpretation, so a stub that never reaches its end is reported as an
    // outcome and does not hang the start-up. The result is kept because its registers, entry
    // target and step count are used later.
    m_stub = console::interpret_entry_stub(m_boot_image->bytes(), console::entry_stub_start,
                                           console::entry_stub_budget);
    if (m_stub.outcome != static_cast<std::uint8_t>(console::EntryStubOutcome::success)) {
        const std::string text = std::string(message::reset_handoff).append(console::entry_stub_outcome_name(m_stub.outcome));
        print_line(text);
        return setup_exit_code;
    }
    if (!console::write_boot_values(m_boot_image->bytes())) return fail(message::ipl_state);
    console::copy_boot_image_to_guest_ram(m_boot_image->bytes(), m_ram.base);

    m_registry = std::make_unique<zvk::execution::GeneratedOverlayRegistry>(m_ram.base, m_ram.size,
                                                            &guest_os::execution_local_invocation_lease);
    return 0;
}

int ChildSession::build_session() {
    // The session record is read on its own first because the State's constructor needs it; the
    // other settings can wait until the State exists.
    if (SetupResult r = read_session_record(m_env, m_settings); !r) return fail(r);
    m_state = std::make_unique<detail::State>(m_settings.session_record);
    detail::State& state = *m_state;
    state.timing.rdram = m_ram.base;
    state.overlay_registry = m_registry.get();

    if (SetupResult r = read_outputs_and_mods(m_env, m_settings); !r) return fail(r);
    // The folder is opened before its path is copied to the State and before the live command
    // reader starts, since the reader's files lie inside it.
    if (SetupResult r = open_output_folder(m_settings, state.movement_samples, state.jump_samples); !r) return fail(r);
    state.output_folder = m_settings.outputs.output_folder;
    state.navigation.navigation_enabled = m_settings.outputs.navigation_mod;
    // The navigation mod takes precedence over plain live output. With both switched on,
    // navigation_enabled is true and live_output_enabled is false.
    state.navigation.live_output_enabled = !m_settings.outputs.navigation_mod && m_settings.outputs.live_output;
    // The run-speed switch has no effect unless the navigation mod is on as well.
    state.navigation.run_speed_enabled = m_settings.outputs.navigation_mod && m_settings.outputs.sarn_double_run;
    start_live_command_reader();
    if (SetupResult r = read_timing_capture(m_env, facts(), m_settings); !r) return fail(r);
    if (SetupResult r = open_timing_capture(m_settings, state.flight_trace); !r) return fail(r);
    if (SetupResult r = read_gameplay_trace(m_env, m_settings); !r) return fail(r);
    if (SetupResult r = open_gameplay_trace(m_settings, state.gameplay_trace); !r) return fail(r);

    // The audio output gets the addresses of the trace and the retrace counter, both inside the
    // State, so it follows their current values without further calls.
    state.host_audio.attach(&state.gameplay_trace, &state.execution.progress.vi_retraces);
    state.game_image = m_image;
    detail::publish_session(state);
    execution::init_timing_memory_map(state.timing);
    // This tag is appended directly, before the settings' tags are admitted, so it always stands
    // ahead of them in the log.
    diagnostics::append_support_log(tag::rom_ready);
    // From here fail() and the later stages write tags as well. A failure earlier in this method
    // leaves the gathered tags unlogged.
    m_tags_open = true;
    // Writes the tags that the reads above have collected so far.
    log_new_tags();
    return 0;
}

void ChildSession::start_live_command_reader() {
    const OutputSettings& outputs = m_settings.outputs;
    // Either feature needs the reader. With both off it is never started and stays without
    // requests.
    if (!outputs.navigation_mod && !outputs.live_output) return;
    const std::filesystem::path folder = platform::to_file_path(outputs.output_folder);
    std::vector<services::ConfigFileRequest> requests;
    // Each request carries its own size limit along with the path inside the output folder.
    for (const OutputRequest& request : live_command_requests) requests.push_back({folder / request.file, request.max_bytes});
    m_state->live_command_reader.start_config_reader(std::move(requests), &services::read_config_file);
}

int ChildSession::read_session_settings() {
    detail::State& state = *m_state;
    // Controls: player 1's file must read and parse before anything else of the controls starts;
    // then one device pass, without looking for game controllers.
    if (SetupResult r = read_controls(m_env, m_settings); !r) return fail(r);
    // With no file named, the first condition already fails and start_controls is not called. A
    // named file that cannot be used ends the run, so a session never goes on with controls the
    // user did not choose.
    if (!m_settings.controls.controller_config.empty() &&
        !host::start_controls(state.input, m_settings.controls.controller_config)) {
        // The tag is added before fail(), which writes the pending tags; added afterwards, it
        // would be missing from the log.
        m_settings.support_tags.push_back(support_tag::controller_invalid);
        return fail(SetupResult::fail("Invalid controller settings. Check the file ZVK_CONTROLLER_CONFIG names.",
                                      setup_profile_exit_code));
    }
    try {
        host::update_input_devices(state.input, false);
    } catch (...) {
        // The trap handler sees the exception while it is still being handled. If that call comes
        // back, the same exception goes on to the caller.
        detail::trap_game_memory_error(&state.trap, 0, std::current_exception());
        throw;
    }
    if (SetupResult r = read_original_timing(m_env, m_settings); !r) return fail(r);
    state.probe_run.original_os_timing = m_settings.original_timing.guest_os;
    // A native fault writes the crash log before the process ends, then tells the reporting
    // parent, whose crash module writes the record when this process's writer is off; neither
    // registration's result stops the start-up.
    const NumberRead tracer = read_number(m_env, env_variable("ZVK_CAPTURE_TRACER"));
    // An absent variable is accepted. One that is present must hold a valid number other than 0,
    // so both "abc" and "0" end the start-up.
    if (tracer.present && (!tracer.valid || tracer.value == 0))
        return fail(SetupResult::fail(env_message::capture_tracer));
    // The switch is inverted: giving it turns the crash log written inside this process off.
    diagnostics::set_in_process_crash_log(!read_switch(m_env, env_variable("ZVK_DIAGNOSTIC_EXTERNAL_CRASH_LOG")).given);
    diagnostics::install_crash_log_filter();
    diagnostics::install_native_fault_filter();
    platform::prepare_error_reporting(static_cast<int>(tracer.value));
    diagnostics::register_wer_capture();

    // The run's targets are copied into the State because the dispatcher later keeps a pointer to
    // the retrace target.
    state.probe_run.retrace_target = m_run.retrace_target;
    state.probe_run.poll_target = m_run.poll_target;
    state.probe_run.play = m_run.play;

    // The facts now carry the callbacks, so reading these settings can bind the save files and
    // load the replays straight into the State.
    if (SetupResult r = read_captures_and_replays(m_env, facts(), m_settings); !r) return fail(r);
    const CaptureSettings& captures = m_settings.captures;
    state.probe_run.actor_trace = captures.actor_trace;
    state.actor_trace.gameplay_actors = m_settings.gameplay.actors;
    state.frame_capture_path = captures.frame_capture_path;
    state.rdram_capture_path = captures.rdram_capture_path;
    state.probe_run.realtime_replay = captures.realtime_replay;
    // A trap writes the RDRAM image too, so the guest state that failed can be read afterwards.
    state.trap_captures = capture_session(state, m_run.play);
    // It writes no frame, and a live video rebuild replaces the host's capture: no pointer to it.
    state.trap_captures.renderer_host = nullptr;
    // The trap session points at the State's own copy of the capture set, which therefore stays
    // valid for as long as the State does.
    state.trap.captures = &state.trap_captures;
    state.progress_path = captures.progress_path;
    // The saves were bound by their rows; from here on a trap writes the pak before it ends.
    detail::install_trap_save_hook(state);
    // The input record's header tells replay whether modern controls were on, so the controls
    // are applied once between opening the record and writing its first line.
    const bool play_with_controls = m_run.play && !m_settings.controls.controller_config.empty();
    // Starts empty and is filled only if open_capture_files asks for the first line.
    // start_input_poll receives the same text afterwards, so the file and the poll agree on the
    // header.
    std::string_view record_header;
    const InputRecordFirstLine first_line = [&state, play_with_controls, &record_header] {
        // Applied before the header is made, because the header is built from any_modern_controls,
        // which has to describe the controls as this run uses them.
        host::host_apply_controls_config(state.input);
        record_header = input_record_header(state.any_modern_controls, play_with_controls);
        return record_header;
    };
    if (SetupResult r = open_capture_files(m_settings, first_line, state.timing_trace, state.input_record,
                                           m_probe_streams.retrace_hash);
        !r)
        return fail(r);
    host::start_input_poll(state.input, record_header, m_run.play, m_settings.captures.input_suspend_vi);
    // A path that is not empty serves as the switch here and for the scene trace below.
    state.input_poll.ground_pad = !m_settings.timing_capture.ground_path.empty();
    state.scene_trace = !m_settings.timing_capture.scene_path.empty();
    if (SetupResult r = read_update_probes(m_env, m_settings); !r) return fail(r);
    if (SetupResult r = open_update_probe_files(m_settings, m_probe_streams); !r) return fail(r);
    if (SetupResult r = read_point_probes(m_env, m_settings); !r) return fail(r);
    if (SetupResult r = open_point_probe_files(m_settings, m_probe_streams); !r) return fail(r);
    log_new_tags();

    // The catalogue serves navigation and live output, so it is loaded only for those. A failure
    // prints a line and the session goes on.
    if ((m_settings.outputs.navigation_mod || m_settings.outputs.live_output) &&
        !detail::load_npc_catalogue(state.navigation, {m_image.data(), m_image.size()},
                                    console::linked_game_data().asset_directory.revision_id))
        print_line(message::npc_catalogue);

    if (SetupResult r = read_poll_probes(m_env, m_settings); !r) return fail(r);
    if (SetupResult r = open_poll_probe_files(m_settings, m_probe_streams); !r) return fail(r);
    // The long-lived probe streams are handed to the State first; open_probe_traces then looks in
    // m_probe_streams for the three files it takes over itself.
    detail::keep_probe_streams(m_probe_streams, state.diagnostic_streams);
    open_probe_traces();
    return 0;
}

// Turns set-up files into running traces. An open stream is the sign that a trace was asked for,
// and a trace that cannot be opened ends in a trap, so a run does not finish with a missing trace
// unnoticed.
void ChildSession::open_probe_traces() {
    detail::State& state = *m_state;
    const PointProbeSettings& points = m_settings.point_probes;
    const std::uint32_t first = points.window_first;
    const std::uint32_t last = points.window_last;
    if (m_probe_streams.device_events.is_open()) {
        // The trace writes through a C stream: the file the settings created is taken over by
        // closing the set-up handle before the trace's own opens, so only one is ever open.
        m_probe_streams.device_events.close();
        // The path is rebuilt from the same file entry and the retrace-hash path, so that the
        // trace opens the file the settings created.
        const std::string path =
            session_file_path(session_file(SessionFile::device_events), m_settings.captures.retrace_hash_path);
        if (!state.device_event_trace.open(std::filesystem::path(path), first, last, 0))
            diagnostics::fail_closed_trap(state.trap, category::device_event_probe, "output-failed", 0);
        // The recorder joins the trace and the execution session, and the session then reaches it
        // through a raw pointer, which the destructor clears before the recorder goes.
        m_device_event_probe =
            std::make_unique<diagnostics::DeviceEventProbeRecorder>(state.device_event_trace, state.execution, points.pcs);
        state.execution.device_event_probe = m_device_event_probe.get();
    }
    if (m_probe_streams.eret_transfers.is_open()) {
        if (!state.eret_transfer_trace.open(std::move(m_probe_streams.eret_transfers), first, last))
            diagnostics::fail_closed_trap(state.trap, category::eret_transfer_probe, "output-or-boundary", 0);
        execution::EretProbeOutput& output = state.eret_probe_output;
        // The output writes through the trace's own stream, so the trace must be open before this
        // point and must outlive its use.
        output.stream = state.eret_transfer_trace.stream();
        output.limit = last;
        output.value = std::string(1, '0');   // not "0": g++ 12 at -O2 warns falsely (-Wrestrict) on that form
        state.execution.eret_probe = &output;
    }
    // Both are needed: the open file, and the number of the update to be traced, which is
    // dereferenced when the trace opens.
    if (m_probe_streams.instruction_effects.is_open() && points.instruction_effect_update) {
        if (!state.instruction_effect_trace.open(std::move(m_probe_streams.instruction_effects),
                                                 *points.instruction_effect_update,
                                                 PointProbeSettings::instruction_effect_span,
                                                 PointProbeSettings::instruction_effect_limit))
            diagnostics::fail_closed_trap(state.trap, category::instruction_effect_probe, "incomplete-or-output", 0);
        // Set only once the trace has been opened, since it lets the execution session start
        // producing records.
        state.execution.instruction_effect_probe_on = true;
    }
}

// The first pass gives each overlay its own range of slot addresses, laid end to end. The second
// collects every address that a relocation refers to. The rest readies the window and renderer,
// which comes after because the graphics state now knows the slots.
int ChildSession::index_sections() {
    detail::State& state = *m_state;
    const std::uint32_t count = section_count();
    std::uint64_t offset = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        execution::SectionRecord record{};
        if (!read_section_record(index, record)) return fail(message::overlay_index);
        // Sections of kind 0 get no slot and use up no slot space.
        if (record.kind == 0) continue;
        // Added in 64 bits, so that three large 32-bit sizes cannot wrap round to a small sum.
        const std::uint64_t size = std::uint64_t{record.text_size} + record.data_size + record.bss_size;
        // Rounds up to the next multiple of 16. If the previous overlay ended at offset 0x25,
        // adding 15 gives 0x34 and masking gives 0x30; an offset already at 0x30 stays there.
        offset = (offset + 15) & ~std::uint64_t{15};
        // An empty overlay is refused, as is one that would run past the slot range. Ending
        // exactly at overlay_slot_end is still allowed.
        if (size == 0 || overlay_slot_base + offset + size > overlay_slot_end) return fail(message::overlay_index);
        state.graphics_state.overlay_slots.push_back(
            {index, record.vram, static_cast<std::uint32_t>(size), overlay_slot_base + static_cast<std::uint32_t>(offset)});
        offset += size;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const execution::SectionRelocation* records = nullptr;
        std::uint64_t records_count = 0;
        // A section without relocations may have a null table; a null table with a non-zero count
        // is an error.
        if (get_section_relocations(index, &records, &records_count) != 1 || (records_count != 0 && records == nullptr))
            return fail(message::relocation_index);
        for (std::uint64_t k = 0; k < records_count; ++k) {
            execution::SectionRecord target{};
            if (!read_section_record(records[k].target_section, target)) return fail(message::relocation_index);
            // The target is the section's linked address plus the addend, so 0x80000400 with
            // addend 0x10 gives 0x80000410. The 64-bit sum lets the next check refuse a result
            // beyond 32 bits, which would otherwise wrap to a wrong address.
            const std::uint64_t address = std::uint64_t{target.vram} + records[k].addend;
            if (address > 0xFFFF'FFFFu) return fail(message::relocation_index);
            state.relocation_targets.insert(static_cast<std::uint32_t>(address));
        }
    }
    // Read before the window is opened, because the hidden-window switch is among these settings.
    if (SetupResult r = read_window_and_boot_timing(m_env, m_settings); !r) return fail(r);
    // SDL's x11 driver needs a display. Without one, and no driver chosen, a probe run (which
    // never shows its window) takes the windowless driver; a play run cannot be played.
    const auto unset = [this](std::string_view name) {
        const EnvironmentValue value = m_env.read(name);
        // A variable set to empty text counts as unset, the same as an absent one.
        return !value.present || value.text.empty();
    };
    if (unset("DISPLAY") && unset("SDL_VIDEODRIVER")) {
        if (m_run.play) return fail(message::no_display);
        // This has to happen before the window opens, since SDL picks its video driver when its
        // video part starts.
        if (!platform::set_environment("SDL_VIDEODRIVER", "dummy")) return fail(message::renderer);
    }
    open_game_window();
    // Guest address 0 lies at window offset 0x80000000; sections end below their VRAM limit.
    state.graphics_state.guest_window = {m_space->base(),
                                         std::size_t{console::section_window_offset} + console::section_vram_limit};
    // Guest RAM is one memory at two addresses (the cached view and the uncached mirror): the
    // task images' sync watches both for writes, unless turned off.
    if (!read_switch(m_env, env_variable("ZVK_DIAGNOSTIC_RAM_WRITE_WATCH")).is('0')) {
        // Both entries name the same bytes. Watching only one would miss writes made through the
        // other address.
        const std::array<std::uint8_t*, 2> views = {m_ram.base, m_space->base() + console::ram_mirror_offset};
        state.graphics_state.ram_pages.watch_guest(views);
    }
    const graphics::EnvironmentReader variable = [this](std::string_view name) -> std::optional<std::string> {
        EnvironmentValue value = m_env.read(name);
        // An empty value is passed on as an empty string here; only an absent or unreadable
        // variable becomes nullopt.
        if (!value.present || value.failed) return std::nullopt;
        return std::move(value.text);
    };
    if (!graphics::setup_renderer(state.graphics, variable)) return fail(message::renderer);
    diagnostics::append_support_log("native=renderer-ready");
    return 0;
}

void ChildSession::open_game_window() {
    detail::State& state = *m_state;
    // Probe runs never show the window.
    const bool show = m_run.play && !m_settings.window_timing.hidden_window;
    // The window writes into these State fields from its own thread, which is why the destructor
    // closes it before the State is freed.
    host::open_frontend_window(state.game_window, state.window_input, state.pointer_capture_active,
                               state.pointer_capture_request, state.mouse_diagnostics, show);
    // Without a window the session goes on: nothing needs it before the renderer.
    const platform::WindowHandle window = state.game_window.hwnd;
    // With no window the property is not looked up and the shortcut flag keeps its earlier value.
    if (window != 0)
        state.menu_shortcut_available =
            platform::window_property(platform::window_root(window), host::menu_shortcut_property).has_value();
}

// Starts the device models, places the monitor over the guest's device addresses, and hands the
// result to the execution session and the scheduler. The models are configured before the monitor
// is installed, so the guest's first access meets finished devices.
int ChildSession::start_devices() {
    detail::State& state = *m_state;
    console::MmioMonitor& monitor = console::machine_mmio_monitor(*m_space);
    // The pump records what each AI buffer held while the PCM capture is open.
    monitor.models().ai_record_hashing = state.host_audio.capture_open() ? 1 : 0;
    // Guest time and device writes meet here: the monitor reads the clock the timing model keeps,
    // and the timing model sees every device write through the monitor's epoch.
    console::attach_timing_to_monitor(state.timing, monitor);

    if (m_settings.original_timing.guest_os) {
        // The clock starts at its origin plus two ticks for each interpreted stub step, so a stub
        // of 10 steps starts it 20 ticks later. Guest time thus includes the work done before
        // translated code begins.
        const std::uint64_t start = boot_clock_origin + 2 * m_stub.steps;
        m_flash_device = std::make_unique<console::FlashDevice>();
        // The flash clock, the device models and the timing model all receive the same start
        // value. Different values would let a device deadline disagree with guest time from the
        // start.
        if (!zvk::guest_os::attach_guest_clock(*m_flash_device, &state.flash, 0, console::count_clock_hz, start))
            return fail(SetupResult::fail());
        console::DeviceStartUp startup;
        startup.ram = m_ram;
        // The models get a pointer to the image bytes held by this object, so m_image must not be
        // resized or cleared while the monitor is in use.
        startup.rom = {m_image.data(), m_image.size()};
        startup.flash = m_flash_device.get();
        startup.now = start;
        if (!console::start_device_models(monitor, startup)) return fail(SetupResult::fail());
        state.timing.clock = start;
        BootClockValues values;
        values.start_clock = start;
        values.stub_steps = m_stub.steps;
        // The trace records the image's first word next to the fields cut out of its bytes. A
        // second byte of 0x37 gives pgs 7 from the low four bits and rls 3 from the two bits above
        // them.
        values.image_word = platform::load_be32(m_image.data());
        values.lat = m_image[3];
        values.pwd = m_image[2];
        values.pgs = m_image[1] & 0x0Fu;
        values.rls = (m_image[1] >> 4) & 3u;
        if (SetupResult r = open_guest_os_clock_trace(m_settings, values, state.os_clock_trace); !r) return fail(r);
    }
    // With the guest in charge of the CPU, it drives the interrupt mask, the SP and the PIF
    // itself, so the monitor has to model or admit those accesses.
    if (m_settings.original_timing.guest_cpu_root) {
        monitor.set_mi_mask_model(true, 0);
        console::sp_start_model(monitor.models().sp, m_ram);
        monitor.set_pif_access_allowed(true);
    }

    m_device_pages = std::make_unique<console::DevicePages>(monitor);
    m_device_pages->attach();
    // Given before the monitor is installed, so an access it has to refuse can already be reported
    // as a trap.
    monitor.set_trap_session(&state.trap);
    if (SetupResult r = read_device_monitor(m_env, m_settings); !r) return fail(r);
    const console::MmioMonitorOptions options{m_settings.device_monitor.step_mode, m_settings.device_monitor.direct_mode};
    if (!console::install_mmio_monitor(*m_space, options,
                                       console::MmioJournal{&detail::count_mmio_journal_event, &state.dispatch.journal}))
        return fail(message::mmio_monitor);
    // Stored only after the installation succeeded. Readers of this pointer, the call-step port
    // among them, take null to mean that there is no device model.
    state.os_state.mmio_monitor = &monitor;
    m_device_port = std::make_unique<console::TimingDevicePort>(monitor, &state.saves);
    state.execution.devices = m_device_port.get();
    // Copied once at this point, so the devices have to be enabled before this line for the
    // execution session to use them.
    state.execution.device_model = monitor.devices_enabled();
    state.execution.hardware_model = m_settings.original_timing.guest_cpu_root;

    // The scheduler reads and writes guest thread structures straight in RAM, with its words taken
    // to be in host order.
    state.scheduler = std::make_unique<zvk::guest_os::ThreadScheduler>(
        guest_os::GuestMemoryView{m_ram.base, m_ram.size, guest_os::host_order_words});
    if (m_settings.original_timing.guest_cpu_root &&
        !state.scheduler->set_transport_callback(detail::make_thread_mask_callback(state, monitor)))
        return fail(SetupResult::fail());
    return 0;
}

// Links the parts built so far. The translated call path comes first, then the observers that
// attach to it, then the registrations with the dispatcher, then the remaining settings and the
// switches that depend on them. The dispatcher holds raw pointers into the State throughout, and
// several observers depend on the order in which they attach.
int ChildSession::start_runtime() {
    detail::State& state = *m_state;
    zvk::execution::OverlayStatus installed = zvk::execution::OverlayStatus::no_table;
    // The lookup has to be ready before the overlay table is installed; if it fails, the second
    // call is not made.
    if (!prepare_function_lookup() ||
        zvk::execution::install_overlay_table(*m_registry, installed, std::make_unique<execution::GeneratedOverlayTableAdapter>()) !=
            zvk::execution::OverlayStatus::done)
        return fail(message::generated_runtime);

    zvk::guest_os::DispatchSession& dispatch = state.dispatch;
    dispatch.timing = &state.timing;
    dispatch.game_memory = &game::linked_game_memory_reader();
    dispatch.trap = &state.trap;
    dispatch.scheduler = state.scheduler.get();
    // A trace that is not in use is passed as null, so a single pointer says both whether to write
    // and where. The traces must therefore be opened before this point.
    dispatch.gameplay_trace = state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
    dispatch.os_clock_trace = state.os_clock_trace.is_open() ? &state.os_clock_trace : nullptr;
    dispatch.timing_trace = state.timing_trace.is_open() ? &state.timing_trace : nullptr;
    dispatch.progress_output = &state.progress_path;
    // Passed by address, so the dispatcher sees the State's current target and not a copy made at
    // start-up.
    dispatch.retrace_target = &state.probe_run.retrace_target;
    dispatch.translated_os = m_settings.original_timing.guest_os;
    dispatch.guest_leaf_checks = m_settings.original_timing.guest_cpu_root;
    m_dispatch_host = detail::make_dispatch_host(state, m_settings.profiling);
    dispatch.host = m_dispatch_host.get();
    // The attach calls below dereference state.call_path, so this installation has to come before
    // them.
    guest_os::install_translated_call_path(detail::translated_call_session(state),
                                           detail::call_path_settings(m_settings, state.diagnostic_streams),
                                           detail::make_update_records(state, m_settings), m_registry.get());
    // The game's edits join the path in stages of their own.
    state.dispatch_edits = std::make_unique<game::DispatchEdits>(dispatch);
    // The edits keep the address of the live setting, so a change made during play is visible
    // without wiring them again.
    state.dispatch_edits->enhanced_shadows = &host::live_game_settings().enhanced_shadows;
    state.dispatch_edits->attach(*state.call_path);
    // The natives join the dispatcher's tables at their routines' dispatch points; the bug-fix
    // switch they latch is the launcher's.
    state.natives = std::make_unique<game::NativeRoutines>(dispatch, console::linked_render_hook_addresses(),
                                                           &host::live_game_settings().original_game_bug_fixes);
    state.natives->share_cutscene_skip(state.cutscene_skip);
    state.natives->share_published_sections(&state.cold_overlay.published_sections);
    // The counters are read when the cutscene code asks, not now. The lambda refers to the State's
    // audio output and so depends on the State staying alive.
    state.natives->share_audio_counters([&audio = state.host_audio] {
        return game::CutsceneAudioCounters{audio.total_queued_bytes(), audio.underruns(), audio.overfills()};
    });
    state.natives->share_presentation_overlay(state.overlay_state, state.graphics_state.overlay_deposits);
    detail::share_day_night(state);
    // All that the natives share with the session is handed over above, before they join the
    // tables and can be called.
    state.natives->attach();
    state.natives->attach(*state.call_path);
    // The work records count the main updates the ground observer sees; the work observer runs
    // before it, as the scheduler's sync precedes the flight and ground observers.
    state.flight_timing = std::make_unique<game::FlightTiming>(detail::flight_timing_session(state, m_settings));
    state.flight_timing->attach_scene_traces(*state.call_path);
    if (m_settings.timing_capture.workload) {
        // The work trace keeps the address of the flight timing's update counter, so the flight
        // timing must exist already and must not be replaced while the trace is attached.
        state.rcp_work_trace = std::make_unique<graphics::RcpWorkTrace>(graphics::RcpWorkTraceSession{
            state.flight_trace, dispatch.progress(), &state.timing.clock, state.scene_capture.bindings.globals_current_level,
            &state.flight_timing->session().main_updates});
        state.rcp_work_trace->attach(*state.call_path);
    }
    state.flight_timing->attach(*state.call_path);
    graphics::SceneCaptureSession capture_session{state.scene_capture, state.graphics_state.interpolation,
                                                  host::live_game_settings().enhanced_shadows,
                                                  dispatch.progress().vi_retraces, state.gameplay_trace};
    capture_session.camera_motion = game::camera_motion_diagnostic_enabled();
    state.scene_capture_calls =
        std::make_unique<graphics::SceneCaptureCalls>(capture_session, graphics::linked_scene_capture_routines());
    state.scene_capture_calls->attach(*state.call_path);
    {
        const graphics::SceneCaptureRoutines& routines = graphics::linked_scene_capture_routines();
        using Rings = graphics::MatrixCallRings;
        // An address of 0 means that the linked data names no such routine, and the revision's
        // constant is used in its place. The two routines are decided separately.
        state.matrix_call_rings = std::make_unique<Rings>(
            routines.math_mtx_cat_f != 0 ? routines.math_mtx_cat_f : Rings::revision_cat_routine,
            routines.math_mtx_f2l != 0 ? routines.math_mtx_f2l : Rings::revision_conversion_routine);
    }
    state.matrix_call_rings->attach(*state.call_path);
    game::SceneObserverLinks observer_links;
    observer_links.blur_audit = diagnostics::blur_audit_enabled();
    observer_links.shot_matching = m_settings.gameplay.shot_matching;
    observer_links.audio_scheduler = guest_os::audio_scheduler_diagnostic_enabled();
    observer_links.reticle_lines = graphics::reticle_lines_diagnostic_enabled();
    state.cpu_effects =
        std::make_unique<game::CpuEffects>(detail::cpu_effect_links(state, m_settings.gameplay.rain_capture));
    // The observers keep a pointer to the CPU effects, so those are created first. The observers
    // then attach to the call path ahead of them.
    observer_links.cpu_effects = state.cpu_effects.get();
    state.scene_observers = std::make_unique<game::SceneObservers>(observer_links);
    state.scene_observers->attach(*state.call_path);
    state.cpu_effects->attach(*state.call_path);
    detail::attach_weapon_hud(state);
    state.shadow_capture_calls = std::make_unique<graphics::ShadowCaptureCalls>(
        graphics::ShadowCaptureSession{state.scene_capture, state.graphics_state.interpolation,
                                       host::live_game_settings().enhanced_shadows, dispatch.progress().vi_retraces,
                                       state.gameplay_trace, &state.snapshots,
                                       graphics::shadow_query_capture_path(m_settings.gameplay.shadow_query_path,
                                                                           !m_settings.captures.rdram_capture_path.empty(),
                                                                           m_settings.gameplay.path),
                                       graphics::shadow_motion_diagnostic_enabled(),
                                       platform::to_file_path(m_settings.gameplay.shadow_mask_path)},
        graphics::linked_shadow_routines());
    state.shadow_capture_calls->attach(*state.call_path);
    // A translated guest OS brings its own time, thread, queue and VI routines. Only without it
    // are the native services registered and the devices wired to them.
    if (!dispatch.translated_os) {
        // The RSP bridge has to be in the ports before wire_native_devices receives them.
        m_device_ports.rsp = graphics::make_rsp_bridge(state.graphics);
        if (!zvk::guest_os::register_time_services(dispatch.native_services) || !zvk::guest_os::register_thread_services(dispatch.native_services) ||
            !zvk::guest_os::register_queue_services(dispatch.native_services) || !zvk::guest_os::register_vi_services(dispatch.native_services) ||
            !guest_os::wire_native_devices(dispatch, state.cold_overlay, *state.os_state.mmio_monitor, m_ram.base,
                                           detail::native_device_links(state), m_device_ports))
            return fail(message::generated_runtime);
    }
    // The guest's own controller initialisation, and SI completions timed by their deadline.
    dispatch.devices.guest_controller_init = read_switch(m_env, env_variable("ZVK_PHASE9_CONTROLLER_GUEST_INIT")).is('1');
    dispatch.devices.si_count_probe = read_switch(m_env, env_variable("ZVK_PHASE9_SI_COUNT_PROBE")).is('1');
    // The ranges are passed only together with an open stream; without one, the dispatcher keeps
    // its own defaults.
    if (state.diagnostic_streams.controller_return.is_open()) {
        dispatch.devices.controller_return = &state.diagnostic_streams.controller_return;
        dispatch.devices.controller_return_ranges = m_settings.poll_probes.event_ranges;
    }
    // The bindings must be assigned before the dispatcher is registered. If the assignment is
    // refused, registration is not attempted.
    if (!dispatch.bindings.assign(zvk::guest_os::linked_sdk_bindings()) || !zvk::guest_os::register_dispatch(dispatch))
        return fail(message::generated_runtime);
    host::install_rumble_requests(state.input);
    // Tells the destructor to undo the registration, so any later failure in this method is
    // cleaned up correctly.
    m_dispatch_registered = true;
    if (!execution::register_dispatch_exception_hook(&detail::trap_game_memory_error, &state.trap))
        return fail(message::generated_runtime);
    m_exception_hook_registered = true;
    host::install_menu_page_step(state.input);
    state.input.modern_play_state.player_fades = &state.graphics_state.player_fades;
    host::install_modern_control_edits(state.input, state.dispatch_edits.get());

    // From here a refused settings read ends with the general set-up result instead of the
    // reader's own text.
    if (SetupResult r = read_replay_timing(m_env, m_settings); !r) return fail(SetupResult::fail());
    if (m_settings.captures.has_input_replay()) {
        host::ReplaySource& replay = state.replay_source;
        replay.active = true;
        replay.entries = state.input_script;
        replay.mode = {m_settings.captures.replay_by_poll, m_settings.window_timing.replay_recorded_time,
                       m_settings.window_timing.replay_gameplay_time};
        // When no record marks the start of gameplay time, the index is 0.
        replay.landmark_index = m_settings.window_timing.gameplay_time_record.value_or(0);
    }
    if (SetupResult r = read_native_timing_model(m_env, facts(), m_settings); !r) return fail(SetupResult::fail());
    if (SetupResult r = read_diagnostic_profiling(m_env, facts(), m_settings); !r) return fail(SetupResult::fail());
    state.flight_timing->session().time_step = m_settings.native_timing.flight_adapter;
    detail::enable_function_profiling(state, m_settings.profiling.function_profile, m_settings.profiling.profile_first_vi,
                                      m_settings.profiling.profile_last_vi);
    detail::attach_draw_scopes(state, m_settings.profiling);
    // An empty path leaves this feature off, and no reader is started.
    if (!m_settings.profiling.cutscene_request_path.empty()) {
        // Review mode: the request file is read on the reader's thread; the review step takes a
        // copy of its newest content at each game.animseqUpdate.
        const auto wall_ms = [] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
        };
        // Taken before the reader starts, so the session's start time is no later than the first
        // content it delivers.
        const std::uint64_t session_start = wall_ms();
        state.cutscene_review_reader.start_config_reader(
            {{platform::to_file_path(m_settings.profiling.cutscene_request_path), services::config_file_byte_limit}},
            &services::read_config_file);
        state.natives->enable_cutscene_review(
            {[&reader = state.cutscene_review_reader]() -> std::optional<std::string> {
                 const services::ConfigFileValues values = reader.newest();
                 // One file was requested, so exactly one entry is expected. Nothing read yet,
                 // another count or an entry that was not read successfully all give nullopt, and
                 // the step sees no request.
                 if (!values || values->size() != 1 ||
                     (*values)[0].status != static_cast<std::uint32_t>(services::ConfigFileStatus::read))
                     return std::nullopt;
                 return (*values)[0].content;
             },
             wall_ms, session_start, state.game_image});
    }
    guest_os::install_native_clock_work(detail::translated_call_session(state), detail::profiling_work_settings(m_settings),
                                        detail::make_clock_host(state));
    state.dispatch_edits->native_recovery = m_settings.native_timing.native_recovery;
    state.dispatch_edits->navigation = &state.navigation;
    state.controls_reload.stage_profiling = m_settings.profiling.host_stages;
    detail::attach_navigation_tick(state, m_settings.profiling.host_stages, m_settings.profiling.quorl_warp_vi);
    dispatch.traced_calls.addresses = m_settings.profiling.trace_calls;
    if (SetupResult r = open_clock_sample_file(m_settings, m_clock_streams); !r) return fail(SetupResult::fail());
    log_new_tags();

    console::MmioMonitor& monitor = *state.os_state.mmio_monitor;
    const bool inline_budget = m_settings.profiling.inline_budget_mode;
    // One switch sets the budget mode, the inline blocks and the monitor's copy. The three have to
    // agree, since the timing model and the monitor account for the same guest time.
    state.timing.budget_mode = inline_budget ? 1 : 0;
    state.timing.inline_blocks = inline_budget ? 1 : 0;
    monitor.models().inline_budget_copy = inline_budget ? 1 : 0;
    monitor.models().native_rom_completion = m_settings.profiling.native_rom_completion ? 1 : 0;
    monitor.set_direct_sp_access(m_settings.native_timing.direct_sp_access);
    monitor.set_direct_mi_mask_access(m_settings.native_timing.direct_mi_mask_access);
    dispatch.mmio_unsupported_access = monitor.unsupported_access_word();
    // The native replacements at the translated call: the monitor's switches admit the fast-path
    // sets; the native bodies stay off while an instruction-level trace must see every instruction.
    zvk::guest_os::NativeReplacements& replacements = dispatch.replacements;
    replacements.monitor = &monitor;
    replacements.native_shadow_filter = m_settings.native_timing.native_shadow_filter;
    replacements.native_cache_all = m_settings.native_timing.native_cache_all;
    replacements.native_spans = m_settings.native_timing.native_spans;
    replacements.native_collision = m_settings.native_timing.bsp_native;
    if (state.gameplay_trace.recording()) execution::set_late_graphics_yield_observer(&detail::record_late_graphics_yield, &state);
    // The longer queue is needed only when native playback runs in budget mode. A refused capacity
    // ends in a trap, so playback does not go on with a queue of another size.
    if (inline_budget && m_settings.profiling.native_audio_playback &&
        !console::ai_set_queue_capacity(monitor.models().ai, 4))
        diagnostics::fail_closed_trap(state.trap, category::audio, "native-queue-capacity", 0);

    // The watches are read just before install_fault_records, which takes its choices from them.
    if (SetupResult r = read_watches(m_env, facts(), m_settings); !r) return fail(SetupResult::fail());
    install_fault_records();

    const PointProbeSettings& points = m_settings.point_probes;
    // The cycle model needs all of these together: no inline budget, a translated OS, enabled
    // devices and no trace that has to see single instructions. One point-probe address is enough
    // to turn it off.
    const bool fast_path = !inline_budget && m_settings.original_timing.guest_os && monitor.devices_enabled() &&
                           points.pcs.empty() && !state.device_event_trace.is_open() &&
                           !state.eret_transfer_trace.opened();
    state.timing.cycle_model = fast_path ? 1 : 0;
    // This test is wider than the one above: an open instruction-effect trace also keeps the
    // native bodies off, though it leaves the cycle model on.
    replacements.instruction_traces_open = !points.pcs.empty() || state.device_event_trace.is_open() ||
                                           state.eret_transfer_trace.opened() || state.instruction_effect_trace.is_open();
    // A play run has no end target, so guest time is not bounded; a probe run stays bounded.
    state.timing.unbounded = m_run.play ? 1 : 0;
    wire_slow_path();
    state.execution.cpu_costs_enabled = m_settings.profiling.cpu_costs;
    state.execution.cached_instruction_blocks = m_settings.native_timing.cached_instruction_blocks;
    state.execution.cached_integer_loops = m_settings.native_timing.cached_integer_loops;
    // The timing trace's load-pc lines show what the blocks and loops accounted.
    state.execution.batch_statistics = state.timing_trace.is_open();
    dispatch.cpu_costs_enabled = m_settings.profiling.cpu_costs;
    state.graphics_state.function_profile = m_settings.profiling.function_profile;
    {
        graphics::MatcherSwitches switches;
        switches.compare_matching = m_settings.gameplay.compare_matching;
        switches.color_sources = m_settings.gameplay.color_sources;
        switches.shot_matching = m_settings.gameplay.shot_matching;
        switches.shadows_strict = m_settings.gameplay.shadows_strict;
        // Only the values 1 and 2 turn on the matcher's profiling, whereas the graphics state
        // above receives the number itself.
        switches.function_profile =
            m_settings.profiling.function_profile == 1 || m_settings.profiling.function_profile == 2;
        graphics::set_matcher_switches(switches);
    }
    if (m_settings.profiling.needs_gpu_timing()) {
        // The renderer host exists by now; not an error when it cannot attach: the traces then
        // show no timings.
        graphics::attach_gpu_timing(state.graphics_state.renderer_host.get());
        // Set even when attaching failed, because it records that timings were asked for, not that
        // they are available.
        state.graphics_state.gpu_timing_traced = true;
    }
    // Kept in a member because the steps use the port by reference for as long as the guest runs.
    m_call_step_port = detail::make_call_step_port(state);
    // The switches are set before the steps are wired, so the wiring finds them in their final
    // state.
    detail::set_call_step_switches(dispatch.call_steps, m_settings, m_env);
    guest_os::wire_call_steps(dispatch, state.game_image, *m_call_step_port);

    // Written before the hardware handler is registered, so a log may show this tag and the run
    // still end with the CPU owner failure.
    diagnostics::append_support_log(tag::running);
    if (m_settings.original_timing.guest_cpu_root) {
        if (register_hardware_handler(&hardware_handler, &state.execution) != 1) return fail(message::cpu_owner);
        m_hardware_registered = true;
    }
    return 0;
}

// Publishes what a crash record should contain, then sets up the model pointer watch if one is
// wanted. It runs late in the start-up, when the fields it points at are in place and the capture
// paths are settled.
void ChildSession::install_fault_records() {
    detail::State& state = *m_state;
    const WatchSettings& watches = m_settings.watches;
    // Apart from the capture path, the fields filled here are addresses, so a fault handler reads
    // the values as they stand at the moment of the fault. They stay valid until the destructor
    // clears the session.
    diagnostics::NativeFaultSession record;
    record.vi_retraces = &state.execution.progress.vi_retraces;
    record.controller_polls = &state.execution.progress.controller_polls;
    record.execution = &state.execution;
    record.rdram = m_ram.base;
    record.dispatches = &state.dispatch.recent_dispatch;
    record.trap = &state.trap;
    record.rdram_capture_path = m_settings.captures.rdram_capture_path;
    diagnostics::publish_native_fault_session(record);
    if (watches.install_abort_handler) diagnostics::install_abort_capture();
    if (watches.model_pointer_watch == ModelPointerWatch::none) return;

    execution::PointerWatch& watch = state.execution.pointer_watch;
    watch.on = true;
    watch.fault_base = m_settings.captures.rdram_capture_path;
    // The fault files name the last guest context the slow path saw.
    state.execution.fault_reports = true;
    const bool hardware = watches.model_pointer_watch == ModelPointerWatch::hardware;
    // The hardware choice uses debug registers and the pages choice does not, but both go on to
    // create the write watch. With another value the pointer watch stays on and no write watch is
    // made.
    watch.debug_registers = hardware;
    if (!hardware && watches.model_pointer_watch != ModelPointerWatch::pages) return;
    diagnostics::WriteWatchSetup setup;
    setup.rdram = m_ram.base;
    setup.rdram_capture_path = m_settings.captures.rdram_capture_path;
    setup.vi_retraces = &state.execution.progress.vi_retraces;
    setup.trap = &state.trap;
    setup.timing = &state.timing;
    setup.hardware = hardware;
    m_write_watch = std::make_unique<diagnostics::GuestMemoryWriteWatch>(std::move(setup));
    // The execution session gets the pointer only if installation succeeded. Otherwise the object
    // is kept, but nothing tries to arm it.
    if (m_write_watch->install()) watch.arming = m_write_watch.get();
}

// Gives the execution session its optional observers. Each one exists only if its output or
// setting is active, and a null pointer in the session means there is nothing to call. The objects
// belong to this class, while the session holds plain pointers that the destructor clears.
void ChildSession::wire_slow_path() {
    detail::State& state = *m_state;
    execution::ExecutionSession& session = state.execution;
    if (state.timing_trace.is_open()) {
        m_timing_lines = detail::make_trace_lines(state.timing_trace);
        session.timing_trace = m_timing_lines.get();
    }
    if (state.os_clock_trace.is_open()) {
        m_os_clock_lines = detail::make_trace_lines(state.os_clock_trace);
        session.os_clock_trace = m_os_clock_lines.get();
    }
    if (state.gameplay_trace.recording()) {
        m_gameplay_records = detail::make_gameplay_records(state.gameplay_trace);
        // The records form a chain: the session calls the timing records, which pass through to
        // the gameplay records. The inner object must exist first and be freed last.
        m_timing_records = std::make_unique<execution::TimingTraceRecords>(session, *m_gameplay_records);
        session.gameplay_trace = m_timing_records.get();
    }
    const PointProbeSettings& points = m_settings.point_probes;
    if (!points.pcs.empty()) {
        // The point-probe lines need a guest OS run with focused updates, which the settings ensured.
        const auto focus = m_settings.update_probes.focus.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
        std::ofstream& out = state.diagnostic_streams.point_probe;
        // A stream that is not open is passed as null, so the probe does not write to a closed
        // file.
        m_point_probe = std::make_unique<execution::PointProbe>(points.pcs, points.words, focus.first, focus.second,
                                                                out.is_open() ? &out : nullptr);
        session.point_probe = m_point_probe.get();
    }
    if (m_settings.original_timing.os_vi_pacing) {
        m_audio_pacing = std::make_unique<audio::HostAudioPacing>(detail::audio_pump_session(state));
        // The VI pacing drives the audio pacing through this pointer, so the audio object is made
        // first.
        m_vi_pacing = std::make_unique<execution::ViPacing>(m_audio_pacing.get());
        session.vi_pacing = m_vi_pacing.get();
    }
    audio::HostAudioPump& pump = state.host_audio_pump;
    // Play, fast replay and realtime replay each keep the pump from blocking. An ordinary probe
    // run may block.
    pump.never_block = m_run.play || m_settings.captures.fast_replay || m_settings.captures.realtime_replay;
    pump.os_vi_pacing = m_settings.original_timing.os_vi_pacing;
    // Recovery needs play, native playback and no fast replay. A realtime replay in play mode can
    // therefore have both this and never_block set.
    pump.recovery_mode =
        m_run.play && !m_settings.captures.fast_replay && m_settings.profiling.native_audio_playback;
    state.host_audio.set_master_volume_path(m_settings.controls.master_volume_config);
    // The hooks are made after the pump's switches are set, so the first event finds the pump
    // configured.
    m_event_hooks = detail::make_event_hooks(state, m_settings.profiling);
    session.event_hooks = m_event_hooks.get();
}

// Enters the guest at the address the interpreted stub ended on, with the registers it left. A
// translated OS runs through the thread transport; otherwise the entry gate is called directly on
// this thread. Returning 0 only means that the guest came back.
int ChildSession::run_guest() {
    detail::State& state = *m_state;
    const std::uint32_t entry = m_stub.entry_target;
    zvk::execution::OverlayGateResolution resolved = resolve_overlay_gate(*m_registry, entry);
    // All three are required: the lookup succeeded, a gate was returned, and that gate is armed.
    // Failure is reported as the session's first trap, with the entry address as its target.
    if (resolved.status != zvk::execution::OverlayStatus::done || !resolved.gate || !zvk::execution::overlay_gate_is_armed(*resolved.gate)) {
        diagnostics::report_first_trap(state.trap, category::generated, "reset-transfer-unresolved", entry);
        return returned_exit_code;
    }
    // Held in a member so that the overlay stays leased throughout the run and is released in the
    // destructor before the registry.
    m_entry_gate = std::move(resolved.gate);

    zadezo_context ctx{};
    // The stub's 32-bit values widen with their sign, as the CPU holds 32-bit addresses in 64-bit
    // registers: 0x80000400 becomes 0xFFFFFFFF80000400.
    for (int r = 0; r < 32; ++r) ctx.gpr[r] = execution::sign_extend_32(m_stub.registers[static_cast<std::size_t>(r)]);
    // The view points into this context's own register storage, one 32-bit word in. A copied
    // context would need the pointer set again, or it would still refer to this one.
    ctx.odd_fpr_view = reinterpret_cast<std::uint32_t*>(ctx.fpr) + 1;
    if (m_settings.original_timing.guest_cpu_root) cop0_status_write(&ctx, guest_cpu_root_status);

    if (m_settings.original_timing.guest_os) {
        if (SetupResult r = read_transport(m_env, facts(), m_settings); !r) return fail(r);
        SessionGuestTransport& transport = detail::make_session_transport(state);
        // Any one of the three measurements turns the transport's timing on; with none of them, it
        // is configured off.
        transport.configure_timing(m_settings.profiling.cpu_costs || m_settings.profiling.function_profile != 0 ||
                                   m_settings.profiling.update_cycles);
        transport.configure_fiber_mode(m_settings.transport.fibers);
        // The spin budget is set only on request; otherwise the transport keeps its own default.
        if (m_settings.transport.baton_spin) transport.configure_spin_budget(TransportSettings::spin_budget_us);
        guest_os::attach_guest_transport(*state.call_profiling, transport.transport().executor);
        // The last flush before the guest starts, so tags from the transport settings stand in the
        // log ahead of the run.
        log_new_tags();
        // A play run passes the largest 64-bit value, which in practice is no limit on handoffs. A
        // probe run stops at a fixed count, so a guest that never reaches its target still ends.
        detail::run_guest_transport(state, entry, ctx, m_run.play ? ~std::uint64_t{0} : probe_handoff_limit);
    } else if (zvk::execution::invoke_overlay_gate(m_entry_gate, m_ram.base, &ctx) != zvk::execution::OverlayStatus::done) {
        diagnostics::fail_closed_trap(state.trap, category::generated, "invoke-failed", entry);
    }
    return 0;
}

// Reached only after every stage returned 0, so the State is present. A guest that returns has no
// normal result, and both paths here report "returned" against the entry address.
void ChildSession::end_after_run() {
    // Threads still parked in `dispatch` would be destroyed with the scheduler, and their executor
    // would abort at the one-shot entry: end as a trap does, sinks saved, before anything unwinds.
    if (m_state->scheduler != nullptr && m_state->scheduler->parked_threads() != 0) {
        diagnostics::fail_closed_trap(m_state->trap, category::generated, "returned", m_stub.entry_target);
    }
    // Only the first report of a session prints: a trap reported during the run keeps its line.
    diagnostics::report_first_trap(m_state->trap, category::generated, "returned", m_stub.entry_target);
}

}  // namespace zvk::boot::native
