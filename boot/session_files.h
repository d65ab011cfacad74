#pragma once
// The files the session settings name: one table of each file's place, header line and open
// message, and the openers the child calls at the steps that read the settings. A file is
// created or truncated exactly where its setting names it; one that cannot be opened ends the
// set-up with its message, and nothing else is written.

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "boot/session_settings.h"

namespace zvk::diagnostics {
class AsyncBoundedTrace;
class AsyncDiagnosticFile;
class GameplayTrace;
}  // namespace zvk::diagnostics

namespace zvk::boot::native {

enum class SessionFile : std::uint8_t {
    timing_trace,
    input_record,
    retrace_hash,
    update_hash,
    update_word,
    watch_word,
    entry_args,
    entry_fpu,
    entry_memory,
    entry_gpr,
    point_probe,
    device_events,
    eret_transfers,
    instruction_effects,
    instruction_probe,
    poll_trace,
    poll_hash,
    event_trace,
    controller_return,
};

enum class FilePlace : std::uint8_t {
    named,                // the setting's own path
    suffix_of_setting,    // the setting's path with `name` appended
    beside_retrace_hash,  // `name` in the folder of the retrace hash file
};

struct SessionFileRow {
    SessionFile file;
    FilePlace place;
    std::string_view name;
    std::string_view header;        // empty: made from the settings, or none
    std::string_view open_message;  // empty: refused without a message
    bool binary = false;
};

namespace file_header {
inline constexpr std::string_view timing_trace =
    "kind\tvi_frame\tvi_retrace\tduration_us\tdetail_a\tdetail_b\tdetail_c\tdetail_d\n";
inline constexpr std::string_view input_record_v9 = "zvk-phase8-input-v9\n";
inline constexpr std::string_view input_record_v2 = "zvk-phase8-input-v2\n";
inline constexpr std::string_view update_prefix = "update_candidate\tvi_retraces\tcontroller_polls";
}  // namespace file_header

// clang-format off
inline constexpr std::array session_files{
    SessionFileRow{SessionFile::timing_trace, FilePlace::suffix_of_setting, ".timing.tsv", file_header::timing_trace,
                   "native boot setup failed: timing trace path"},
    SessionFileRow{SessionFile::input_record, FilePlace::named, {}, {}, "native boot setup failed: input record open"},
    SessionFileRow{SessionFile::retrace_hash, FilePlace::named, {},
                   "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}\n",
                   "native boot setup failed: retrace hash open"},
    SessionFileRow{SessionFile::update_hash, FilePlace::suffix_of_setting, ".updates.jsonl",
                   "{\"kind\":\"zvk-phase9-update-hash-header\",\"schema\":1}\n",
                   "native boot setup failed: update hash open"},
    SessionFileRow{SessionFile::update_word, FilePlace::beside_retrace_hash, "update-word.tsv",
                   "update\tcontroller_polls\tvi\tframe\taddress\tvalue\n", "native boot setup failed: update word trace"},
    SessionFileRow{SessionFile::watch_word, FilePlace::beside_retrace_hash, "watch-word.tsv",
                   "update_candidate\tvi_retraces\tcontroller_polls\tdepth\tdispatch_target\treturn_address\tbefore\tafter\n",
                   "native boot setup failed: watch word trace"},
    SessionFileRow{SessionFile::entry_args, FilePlace::beside_retrace_hash, "entry-args.tsv",
                   "update_candidate\tvi_retraces\tcontroller_polls\ttarget\ta0\ta1\ta2\ta3\n",
                   "native boot setup failed: entry trace"},
    SessionFileRow{SessionFile::entry_fpu, FilePlace::beside_retrace_hash, "entry-fpu.tsv", {},
                   "native boot setup failed: entry FPU trace"},
    SessionFileRow{SessionFile::entry_memory, FilePlace::beside_retrace_hash, "entry-memory.tsv",
                   "update_candidate\tvi_retraces\tcontroller_polls\ttarget\ta1_256\ta2_256\ta3_256\n",
                   "native boot setup failed: entry memory trace"},
    SessionFileRow{SessionFile::entry_gpr, FilePlace::beside_retrace_hash, "entry-gpr.tsv", {},
                   "native boot setup failed: entry GPR trace"},
    SessionFileRow{SessionFile::point_probe, FilePlace::beside_retrace_hash, "point-probe.tsv", {}, {}},
    SessionFileRow{SessionFile::device_events, FilePlace::beside_retrace_hash, "device-events.tsv", {}, {}, true},
    SessionFileRow{SessionFile::eret_transfers, FilePlace::beside_retrace_hash, "eret-transfers.tsv", {}, {}},
    SessionFileRow{SessionFile::instruction_effects, FilePlace::beside_retrace_hash, "instruction-effects.bin", {}, {}, true},
    SessionFileRow{SessionFile::instruction_probe, FilePlace::beside_retrace_hash, "instruction-probe.tsv",
                   "update_candidate\tvi_retraces\tcontroller_polls\tpc\tr4\tr5\tr6\tr7\tr10\tr15\tr19\tr20\tr21\tr23\tr25"
                   "\tf4_lo\tf22_lo\tf23_odd_lo\thost_fe_round\n",
                   "native boot setup failed: instruction probe trace"},
    SessionFileRow{SessionFile::poll_trace, FilePlace::named, {},
                   "poll\tvi_retrace\tvi_frame\tfront_mode\tlevel_word\trng_seed\tbuttons\tx\ty\n",
                   "native boot setup failed: poll trace open"},
    SessionFileRow{SessionFile::poll_hash, FilePlace::suffix_of_setting, ".polls.jsonl",
                   "{\"kind\":\"zvk-phase9-poll-hash-header\",\"schema\":1,\"boundary\":\"pre-controller-input\"}\n",
                   "native boot setup failed: poll hash open"},
    SessionFileRow{SessionFile::event_trace, FilePlace::suffix_of_setting, ".events.tsv",
                   "sequence\tevent\tpoll\tcompleted_updates\tframe\tvi\tstart_calls\tget_calls\tconnected\tbuttons\tstick_x\tstick_y\n",
                   "native boot setup failed: event trace open"},
    SessionFileRow{SessionFile::controller_return, FilePlace::suffix_of_setting, ".controller-return.tsv",
                   "sequence\tpoll\tcompleted_updates\tvi\tframe\taddress\tdata\n",
                   "native boot setup failed: controller return trace"},
};
// clang-format on

constexpr const SessionFileRow& session_file(SessionFile file) { return session_files[static_cast<std::size_t>(file)]; }

/// The path of a file of the table: `setting` is the variable's path (the retrace hash path for
/// the files beside it).
std::string session_file_path(const SessionFileRow& row, std::string_view setting);

/// Headers made from the settings.
std::string entry_fpu_header();
std::string entry_gpr_header();
std::string point_probe_header(const std::vector<std::uint32_t>& words);
std::string_view input_record_header(bool any_modern_controls, bool play_with_controller_file) noexcept;

/// The session's probe and hash streams, owned by whoever keeps the session's sinks.
struct ProbeStreams {
    std::ofstream poll_trace, retrace_hash, update_hash, update_word, controller_return, poll_hash, event_trace,
        watch_word, entry_args, entry_fpu, entry_memory, entry_gpr, instruction_probe, point_probe;
    std::ofstream device_events, eret_transfers, instruction_effects;  // handed to the probe traces
};

/// The clock sample file's 16-byte header: "CSAMPLE1" and 46,875,000 as 64-bit little-endian.
inline constexpr std::array<char, 16> clock_sample_header{'C', 'S', 'A', 'M', 'P', 'L', 'E', '1',
                                                          '\x38', '\x44', '\xCB', '\x02', 0, 0, 0, 0};
struct ClockSampleStreams {
    std::ofstream record;
    std::ifstream replay;
};

/// Creates the mod or live output folder with its parents and, for the navigation mod, starts
/// its two sample traces. A mod folder that cannot be made is exit 2; a live one turns off.
SetupResult open_output_folder(SessionSettings& settings, zvk::diagnostics::AsyncBoundedTrace& movement_samples,
                               zvk::diagnostics::AsyncBoundedTrace& jump_samples);
/// The session timing trace (buffered, 8 MiB) with its session record.
SetupResult open_timing_capture(const SessionSettings& settings, diagnostics::GameplayTrace& trace);
/// The gameplay trace and its "clock-origin" record.
SetupResult open_gameplay_trace(const SessionSettings& settings, diagnostics::GameplayTrace& trace);
/// After the captures group: the progress timing log, the input record and the retrace hash.
SetupResult open_capture_files(const SessionSettings& settings, std::string_view input_record_first_line,
                               zvk::diagnostics::AsyncDiagnosticFile& timing_trace, zvk::diagnostics::AsyncDiagnosticFile& input_record,
                               std::ofstream& retrace_hash);
/// The same with the input record's first line asked for only once its file is open, so that
/// what runs in between (the first controls application) decides it.
using InputRecordFirstLine = std::function<std::string_view()>;
SetupResult open_capture_files(const SessionSettings& settings, const InputRecordFirstLine& input_record_first_line,
                               zvk::diagnostics::AsyncDiagnosticFile& timing_trace, zvk::diagnostics::AsyncDiagnosticFile& input_record,
                               std::ofstream& retrace_hash);
SetupResult open_update_probe_files(const SessionSettings& settings, ProbeStreams& streams);
SetupResult open_point_probe_files(const SessionSettings& settings, ProbeStreams& streams);
SetupResult open_poll_probe_files(const SessionSettings& settings, ProbeStreams& streams);
/// Recording writes the header; replay reads it and refuses any other.
SetupResult open_clock_sample_file(const SessionSettings& settings, ClockSampleStreams& streams);

/// Boot values written to the guest OS clock trace.
struct BootClockValues {
    std::uint64_t start_clock = 0;
    std::uint64_t stub_steps = 0;
    std::uint32_t image_word = 0;  // first image word, big-endian
    std::uint32_t lat = 0, pwd = 0, pgs = 0, rls = 0;
};
SetupResult open_guest_os_clock_trace(const SessionSettings& settings, const BootClockValues& values,
                                      zvk::diagnostics::AsyncDiagnosticFile& trace);

}  // namespace zvk::boot::native
