/*
 * Opens the files that the session settings ask for during set-up, so that a path that cannot be
 * used is known early. Probe and capture files go through the session_files table: open_row or
 * open_async_row looks up the row, session_file_path joins it with the setting, and the header is
 * written at once. The output folder, the gameplay traces and the clock files take their paths
 * straight from the settings. Each public opener returns ok when its settings are off and stops at
 * the first failure, leaving files opened before that as they are.
 */
#include "boot/session_files.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot::native {

namespace {

// session_file() indexes the table by enum value, so row i must describe enumerator i; swapping
// two rows stops the build. The loop walks the rows that exist, so an enumerator added at the end
// needs its row added with it.
constexpr bool table_in_enum_order() {
    for (std::size_t i = 0; i < session_files.size(); ++i) {
        if (static_cast<std::size_t>(session_files[i].file) != i) return false;
    }
    return true;
}
static_assert(table_in_enum_order());

// Both limits are passed to start_file once for the movement trace and once for the jump trace, so
// the two do not share them.
constexpr std::uint64_t navigation_trace_file_limit = 4 * 1024 * 1024;
constexpr std::uint64_t navigation_trace_queue_bound = 64 * 1024;

/// Creates or truncates `path` and writes `header`; false when either fails.
bool open_with_header(std::ofstream& stream, const std::string& path, std::string_view header, bool binary) {
    std::ios::openmode mode = std::ios::out | std::ios::trunc;
    // Without this flag a platform that translates line ends may change the bytes written.
    if (binary) mode |= std::ios::binary;
    stream.open(platform::to_file_path(path), mode);
    if (!stream) return false;
    stream.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Flushing here brings a write error, such as a full disk, into the stream state while set-up
    // can still refuse. An empty header passes as a write of zero bytes.
    stream.flush();
    if (stream) return true;
    // The caller gets a closed stream back, but the file already created or truncated stays on
    // disk.
    stream.close();
    return false;
}

// A header passed in wins over the row's own; it serves files whose columns are built at run time.
// When both are empty the file simply starts empty, as device_events does.
SetupResult open_row(SessionFile file, std::string_view setting, std::ofstream& stream, std::string_view header = {}) {
    const SessionFileRow& row = session_file(file);
    if (header.empty()) header = row.header;
    if (!open_with_header(stream, session_file_path(row, setting), header, row.binary)) {
        return SetupResult::fail(row.open_message);
    }
    return SetupResult::ok();
}

/// Hands a stream opened on the set-up thread to an AsyncDiagnosticFile, so a file that cannot
/// be created is known before set-up goes on.
class OpenedStreamSink final : public zvk::diagnostics::AsyncBoundedTrace::Sink {
public:
    explicit OpenedStreamSink(std::ofstream stream) : m_stream(std::move(stream)) {}
    // Reports zero existing bytes because both places that build this sink open the stream with
    // trunc.
    bool open(std::uint64_t& existing_bytes) override {
        existing_bytes = 0;
        return m_stream.is_open() && m_stream.good();
    }
    // The stream's error bits are never cleared, so after one failed write the later writes and
    // flushes report failure too.
    bool write(std::string_view record) override {
        m_stream.write(record.data(), static_cast<std::streamsize>(record.size()));
        return m_stream.good();
    }
    bool flush() override { return m_stream.flush().good(); }

private:
    std::ofstream m_stream;
};

// Counterpart of open_row for files written through an AsyncDiagnosticFile. The header is a
// callable because the input record's first line may not be settled until its file is open.
SetupResult open_async_row(SessionFile file, std::string_view setting, const InputRecordFirstLine& header,
                           zvk::diagnostics::AsyncDiagnosticFile& out, bool binary = false) {
    const SessionFileRow& row = session_file(file);
    std::ofstream stream;
    std::ios::openmode mode = std::ios::out | std::ios::trunc;
    if (binary || row.binary) mode |= std::ios::binary;
    stream.open(platform::to_file_path(session_file_path(row, setting)), mode);
    if (!stream) return SetupResult::fail(row.open_message);
    // The stream has been moved from after this call, so the checks below ask `out` instead.
    out.open(std::make_unique<OpenedStreamSink>(std::move(stream)));
    if (!out) return SetupResult::fail(row.open_message);
    // The callable runs only now; if either open above failed, it is never asked.
    out << header();
    out.flush();
    if (!out) return SetupResult::fail(row.open_message);
    return SetupResult::ok();
}

/// The traces open their files later (on a writer thread, or at close when buffered): creating
/// the file now is what tells set-up that the path can be written.
bool can_create(const std::string& path) {
    // This truncates, so an earlier file's contents are lost even if the trace's own open fails
    // afterwards. The stream closes on return, before the trace opens the same path.
    std::ofstream stream(platform::to_file_path(path), std::ios::out | std::ios::trunc | std::ios::binary);
    return stream.is_open();
}

// Appends 64 columns, a low and a high half for each of 32 registers: for 'r', "\tr0_lo\tr0_hi" up
// to "\tr31_lo\tr31_hi". The line end is left to the callers because point_probe_header adds more
// columns.
std::string register_pairs_header(std::string_view start, char reg) {
    std::string header(start);
    for (int i = 0; i < 32; ++i) {
        header += '\t';
        header += reg;
        header += std::to_string(i);
        header += "_lo\t";
        header += reg;
        header += std::to_string(i);
        header += "_hi";
    }
    return header;
}

}  // namespace

// With the setting "out/run.jsonl", named gives that path unchanged, the suffix ".updates.jsonl"
// gives "out/run.jsonl.updates.jsonl", and a file beside it gives "out/update-word.tsv".
std::string session_file_path(const SessionFileRow& row, std::string_view setting) {
    switch (row.place) {
    case FilePlace::named: return std::string(setting);
    case FilePlace::suffix_of_setting: return std::string(setting) + std::string(row.name);
    case FilePlace::beside_retrace_hash: {
        const std::filesystem::path folder = platform::to_file_path(setting).parent_path();
        // A bare file name such as "run.jsonl" has no parent folder, so the row's name is used
        // alone and resolves in the working directory.
        return folder.empty() ? std::string(row.name) : platform::join_path(folder.string(), row.name);
    }
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return {};
}

// Three prefix columns, the target and 64 register halves make 68 columns; entry_gpr_header has
// the same shape.
std::string entry_fpu_header() {
    return register_pairs_header(std::string(file_header::update_prefix) + "\ttarget", 'f') + "\n";
}

std::string entry_gpr_header() {
    return register_pairs_header(std::string(file_header::update_prefix) + "\ttarget", 'r') + "\n";
}

// 69 fixed columns (prefix, pc, opcode and registers), then one for each watched word in the order
// given, so data rows must keep the order of `words`.
std::string point_probe_header(const std::vector<std::uint32_t>& words) {
    std::string header = register_pairs_header(std::string(file_header::update_prefix) + "\tpc\topcode", 'r');
    for (const std::uint32_t word : words) {
        char column[16];
        // Word 0x800ABCDE becomes "\tm800abcde". Tab, letter, eight digits and the terminator take
        // 11 of the 16 bytes.
        std::snprintf(column, sizeof column, "\tm%08" PRIx32, word);
        header += column;
    }
    return header + "\n";
}

std::string_view input_record_header(bool any_modern_controls, bool play_with_controller_file) noexcept {
    // The || binds tighter than ?:, so v2 is chosen only when both flags are false. The views
    // point at constants and stay valid after the return.
    return any_modern_controls || play_with_controller_file ? file_header::input_record_v9
                                                            : file_header::input_record_v2;
}

SetupResult open_output_folder(SessionSettings& settings, zvk::diagnostics::AsyncBoundedTrace& movement_samples,
                               zvk::diagnostics::AsyncBoundedTrace& jump_samples) {
    OutputSettings& out = settings.outputs;
    // Either setting asks for the folder, but they fail differently: when both are on, the
    // navigation mod's stricter rule applies.
    if (!out.navigation_mod && !out.live_output) return SetupResult::ok();
    const std::filesystem::path folder = platform::to_file_path(out.output_folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The creation error is tested first because is_directory writes to the same error variable.
    const bool made = !error && std::filesystem::is_directory(folder, error);
    if (!out.navigation_mod) {
        if (!made) {
            // Live output is optional, so set-up goes on; both settings are cleared so that later
            // readers see neither the feature nor a folder.
            out.live_output = false;
            out.output_folder.clear();
        }
        return SetupResult::ok();
    }
    if (!made) return SetupResult::fail({}, setup_profile_exit_code);
    // The || stops at the first failure: the jump trace is not started when the movement trace
    // could not be.
    if (!movement_samples.start_file(folder / "movement-samples.csv", navigation_trace_file_limit,
                                     navigation_trace_queue_bound) ||
        !jump_samples.start_file(folder / "jump-samples.csv", navigation_trace_file_limit, navigation_trace_queue_bound)) {
        return SetupResult::fail();
    }
    return SetupResult::ok();
}

SetupResult open_timing_capture(const SessionSettings& settings, diagnostics::GameplayTrace& trace) {
    const TimingCaptureSettings& capture = settings.timing_capture;
    if (capture.trace_path.empty()) return SetupResult::ok();
    // The probe has to come first: a buffered trace, chosen by the final `true`, touches its file
    // only at close, far too late to refuse the path.
    if (!can_create(capture.trace_path) ||
        !trace.open(platform::to_file_path(capture.trace_path), TimingCaptureSettings::byte_limit, true)) {
        return SetupResult::fail();
    }
    // The string copy supplies the terminator that a string_view does not promise; it lives until
    // the end of this statement.
    if (!capture.session_record.empty()) trace.record(std::string(capture.session_record).c_str(), {1});
    return SetupResult::ok();
}

SetupResult open_gameplay_trace(const SessionSettings& settings, diagnostics::GameplayTrace& trace) {
    const GameplayTraceSettings& gameplay = settings.gameplay;
    if (gameplay.path.empty()) return SetupResult::ok();
    if (!can_create(gameplay.path) ||
        !trace.open(platform::to_file_path(gameplay.path), GameplayTraceSettings::byte_limit, gameplay.memory)) {
        return SetupResult::fail(env_message::gameplay_trace_path);
    }
    // Integer division drops the remainder: a now() of 1'234'567 is recorded as 1234.
    if (trace.recording()) trace.record("clock-origin", {static_cast<std::uint64_t>(trace.now() / 1000)});
    return SetupResult::ok();
}

SetupResult open_capture_files(const SessionSettings& settings, std::string_view input_record_first_line,
                               zvk::diagnostics::AsyncDiagnosticFile& timing_trace, zvk::diagnostics::AsyncDiagnosticFile& input_record,
                               std::ofstream& retrace_hash) {
    // The lambda converts to InputRecordFirstLine but not to a string_view, so this picks the
    // other overload instead of calling itself. It captures only the view; the caller's characters
    // must last until this returns.
    return open_capture_files(settings, [input_record_first_line] { return input_record_first_line; }, timing_trace,
                              input_record, retrace_hash);
}

SetupResult open_capture_files(const SessionSettings& settings, const InputRecordFirstLine& input_record_first_line,
                               zvk::diagnostics::AsyncDiagnosticFile& timing_trace, zvk::diagnostics::AsyncDiagnosticFile& input_record,
                               std::ofstream& retrace_hash) {
    const CaptureSettings& captures = settings.captures;
    SetupResult result;
    // Assigning inside the condition keeps the failed result, so its message reaches the caller.
    // The later openers use the same form.
    if (!captures.progress_path.empty() &&
        !(result = open_async_row(SessionFile::timing_trace, captures.progress_path,
                                  [] { return file_header::timing_trace; }, timing_trace))) {
        return result;
    }
    if (!captures.input_record_path.empty() &&
        !(result = open_async_row(SessionFile::input_record, captures.input_record_path, input_record_first_line,
                                  input_record))) {
        return result;
    }
    if (!captures.retrace_hash_path.empty() &&
        !(result = open_row(SessionFile::retrace_hash, captures.retrace_hash_path, retrace_hash))) {
        return result;
    }
    return SetupResult::ok();
}

SetupResult open_update_probe_files(const SessionSettings& settings, ProbeStreams& streams) {
    const UpdateProbeSettings& probes = settings.update_probes;
    // None of these probes has a path of its own: all are placed from the retrace hash path,
    // update_hash as a suffix and the rest in its folder.
    const std::string& hash = settings.captures.retrace_hash_path;
    SetupResult result;
    if (probes.update_hashes && !(result = open_row(SessionFile::update_hash, hash, streams.update_hash))) return result;
    if (probes.update_word && !(result = open_row(SessionFile::update_word, hash, streams.update_word))) return result;
    if (probes.watch_word && !(result = open_row(SessionFile::watch_word, hash, streams.watch_word))) return result;
    if (probes.entry_target && !(result = open_row(SessionFile::entry_args, hash, streams.entry_args))) return result;
    // The row has no header, so it is built here; the temporary string lives until open_row has
    // returned and its view is no longer used.
    if (probes.entry_fpu &&
        !(result = open_row(SessionFile::entry_fpu, hash, streams.entry_fpu, entry_fpu_header()))) {
        return result;
    }
    if (probes.entry_memory && !(result = open_row(SessionFile::entry_memory, hash, streams.entry_memory))) return result;
    if (probes.entry_gpr &&
        !(result = open_row(SessionFile::entry_gpr, hash, streams.entry_gpr, entry_gpr_header()))) {
        return result;
    }
    return SetupResult::ok();
}

SetupResult open_point_probe_files(const SessionSettings& settings, ProbeStreams& streams) {
    const PointProbeSettings& points = settings.point_probes;
    const std::string& hash = settings.captures.retrace_hash_path;
    SetupResult result;
    // The list of pcs alone decides whether the file exists; `words` only adds columns to it.
    if (!points.pcs.empty() &&
        !(result = open_row(SessionFile::point_probe, hash, streams.point_probe, point_probe_header(points.words)))) {
        return result;
    }
    // The probe traces write their own records into these; they start empty.
    if (points.device_events && !(result = open_row(SessionFile::device_events, hash, streams.device_events))) return result;
    if (points.eret_transfers && !(result = open_row(SessionFile::eret_transfers, hash, streams.eret_transfers))) {
        return result;
    }
    if (points.instruction_effect_update &&
        !(result = open_row(SessionFile::instruction_effects, hash, streams.instruction_effects))) {
        return result;
    }
    if (points.instruction_probe &&
        !(result = open_row(SessionFile::instruction_probe, hash, streams.instruction_probe))) {
        return result;
    }
    return SetupResult::ok();
}

SetupResult open_poll_probe_files(const SessionSettings& settings, ProbeStreams& streams) {
    const PollProbeSettings& polls = settings.poll_probes;
    const std::string& hash = settings.captures.retrace_hash_path;
    SetupResult result;
    // The poll trace alone has its own path here. The other files add a suffix to the hash path,
    // as in "run" to "run.polls.jsonl".
    if (!polls.poll_trace_path.empty() &&
        !(result = open_row(SessionFile::poll_trace, polls.poll_trace_path, streams.poll_trace))) {
        return result;
    }
    if (polls.poll_hashes && !(result = open_row(SessionFile::poll_hash, hash, streams.poll_hash))) return result;
    if (!polls.event_ranges.empty() && !(result = open_row(SessionFile::event_trace, hash, streams.event_trace))) {
        return result;
    }
    if (polls.controller_return &&
        !(result = open_row(SessionFile::controller_return, hash, streams.controller_return))) {
        return result;
    }
    return SetupResult::ok();
}

SetupResult open_clock_sample_file(const SessionSettings& settings, ClockSampleStreams& streams) {
    const ProfilingSettings& profiling = settings.profiling;
    // The size is given explicitly because the header ends in zero bytes; built as a C string, the
    // view would stop after 12 of the 16.
    const std::string_view header(clock_sample_header.data(), clock_sample_header.size());
    if (!profiling.clock_record_path.empty() &&
        !open_with_header(streams.record, profiling.clock_record_path, header, true)) {
        return SetupResult::fail();
    }
    if (!profiling.clock_replay_path.empty()) {
        streams.replay.open(platform::to_file_path(profiling.clock_replay_path), std::ios::in | std::ios::binary);
        std::array<char, clock_sample_header.size()> read{};
        // A file shorter than 16 bytes fails in read, and a different header fails in the
        // comparison. On success the stream stands at byte 16, ready for the first sample.
        if (!streams.replay || !streams.replay.read(read.data(), static_cast<std::streamsize>(read.size())) ||
            read != clock_sample_header) {
            streams.replay.close();
            return SetupResult::fail();
        }
    }
    return SetupResult::ok();
}

SetupResult open_guest_os_clock_trace(const SessionSettings& settings, const BootClockValues& values,
                                      zvk::diagnostics::AsyncDiagnosticFile& trace) {
    const std::string& path = settings.window_timing.os_clock_trace_path;
    if (path.empty()) return SetupResult::ok();
    // At their widest, two 64-bit and five 32-bit decimal numbers with labels, tabs and line ends
    // take 110 characters, so the text fits and `length` is the true size.
    char lines[256];
    const int length = std::snprintf(lines, sizeof lines,
                                     "boot\t%" PRIu64 "\t%" PRIu64 "\npi-boot\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32
                                     "\t%" PRIu32 "\t%" PRIu32 "\n",
                                     values.start_clock, values.stub_steps, values.image_word, values.lat, values.pwd,
                                     values.pgs, values.rls);
    std::ofstream stream(platform::to_file_path(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream) return SetupResult::fail();
    // Same hand-over as in open_async_row, but the path comes straight from the settings, so a
    // refusal carries no message.
    trace.open(std::make_unique<OpenedStreamSink>(std::move(stream)));
    if (!trace) return SetupResult::fail();
    trace << std::string_view(lines, static_cast<std::size_t>(length));
    trace.flush();
    return trace ? SetupResult::ok() : SetupResult::fail();
}

}  // namespace zvk::boot::native
