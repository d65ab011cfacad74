/*
 * Checks the boot-time openers of diagnostic files by running each on a temporary folder and
 * comparing the bytes or the failure result that comes back. A test fills a SessionSettings with
 * paths below its Folder, lets the opener write through streams declared in the test, closes those
 * streams and then reads the files from disk. Success is tested as a true SetupResult, failure by
 * its exit code and message. Counting directory entries backs this up where a test must show that
 * nothing unexpected was left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "boot/session_files.h"
#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so temp must stay above path, which takes its
// value from it. The operator returns a string for the settings fields, while dividing path itself
// gives a filesystem path for the checks.
struct Folder {
    test_support::TempFolder temp;
    fs::path path = temp.path();
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string contents(const fs::path& path) { return test_support::read_file(path); }

// Counts folders as well as files, at every depth, because the recursive iterator visits both. A
// stray empty folder would therefore change the number too. The empty braces are the iterator's
// end value.
std::size_t file_count(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(folder), {}));
}

// Builds 64 column names, a low and a high half for each of 32 registers, with the tab in front of
// each name. For 'f' they run from f0_lo, f0_hi to f31_hi, so the result can be appended straight
// after another column.
std::string register_columns(char reg) {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "\t" + std::string(1, reg) + std::to_string(i) + "_lo\t" + reg + std::to_string(i) + "_hi";
    return text;
}

/// Settings with every probe file on, beside a retrace hash in `folder`.
SessionSettings all_probes(const Folder& folder) {
    SessionSettings settings;
    // This path places the probe files other than polls.tsv. Some add a suffix to the whole name,
    // as run.hash.jsonl.updates.jsonl does, and others use a fixed name in the same folder, as
    // update-word.tsv does. The three probe openers do not create the hash file itself.
    settings.captures.retrace_hash_path = folder / "run.hash.jsonl";
    settings.update_probes.update_hashes = true;
    // The focus range adds no file of its own, so it has no entry among the sixteen expected
    // names.
    settings.update_probes.focus = std::pair{10u, 20u};
    settings.update_probes.update_word = 0x80000000u;
    settings.update_probes.watch_word = 0x80000004u;
    settings.update_probes.entry_target = 0x80000400u;
    settings.update_probes.entry_fpu = settings.update_probes.entry_memory = settings.update_probes.entry_gpr = true;
    settings.point_probes.pcs = {0x80001000u};
    // Each word becomes one more column at the end of the point-probe header, named in lower-case
    // hex: 0x8000ABC0 gives m8000abc0.
    settings.point_probes.words = {0x8000ABC0u, 0x80100000u};
    settings.point_probes.device_events = settings.point_probes.eret_transfers = true;
    settings.point_probes.instruction_effect_update = 12u;
    settings.point_probes.instruction_probe = true;
    settings.poll_probes.poll_trace_path = folder / "polls.tsv";
    settings.poll_probes.poll_hashes = true;
    settings.poll_probes.event_ranges = {{1u, 2u}};
    settings.poll_probes.controller_return = true;
    return settings;
}

TEST(SessionFiles, ProbeFilesStartWithTheirHeaderLines) {
    Folder folder;
    const SessionSettings settings = all_probes(folder);
    ProbeStreams streams;
    // The three openers fill different members of the same ProbeStreams, so a single assignment
    // afterwards can close everything they opened.
    ASSERT_TRUE(open_update_probe_files(settings, streams));
    ASSERT_TRUE(open_point_probe_files(settings, streams));
    ASSERT_TRUE(open_poll_probe_files(settings, streams));
    // Header text may still sit in the stream buffers, so the files are compared only after the
    // old streams have been replaced and thereby flushed.
    streams = ProbeStreams{};  // closes every stream

    const std::string update = "update_candidate\tvi_retraces\tcontroller_polls";
    struct Expected {
        const char* file;
        std::string header;
    };
    // An empty header means that the file must exist and hold no bytes at all. The existence check
    // keeps that case apart from a file that was never created.
    for (const Expected& e : {
             Expected{"run.hash.jsonl.updates.jsonl", "{\"kind\":\"zvk-phase9-update-hash-header\",\"schema\":1}\n"},
             Expected{"update-word.tsv", "update\tcontroller_polls\tvi\tframe\taddress\tvalue\n"},
             Expected{"watch-word.tsv", update + "\tdepth\tdispatch_target\treturn_address\tbefore\tafter\n"},
             Expected{"entry-args.tsv", update + "\ttarget\ta0\ta1\ta2\ta3\n"},
             Expected{"entry-fpu.tsv", update + "\ttarget" + register_columns('f') + "\n"},
             Expected{"entry-memory.tsv", update + "\ttarget\ta1_256\ta2_256\ta3_256\n"},
             Expected{"entry-gpr.tsv", update + "\ttarget" + register_columns('r') + "\n"},
             Expected{"point-probe.tsv", update + "\tpc\topcode" + register_columns('r') + "\tm8000abc0\tm80100000\n"},
             Expected{"device-events.tsv", ""},
             Expected{"eret-transfers.tsv", ""},
             Expected{"instruction-effects.bin", ""},
             Expected{"instruction-probe.tsv", update + "\tpc\tr4\tr5\tr6\tr7\tr10\tr15\tr19\tr20\tr21\tr23\tr25\tf4_lo"
                                                        "\tf22_lo\tf23_odd_lo\thost_fe_round\n"},
             Expected{"polls.tsv", "poll\tvi_retrace\tvi_frame\tfront_mode\tlevel_word\trng_seed\tbuttons\tx\ty\n"},
             Expected{"run.hash.jsonl.polls.jsonl",
                      "{\"kind\":\"zvk-phase9-poll-hash-header\",\"schema\":1,\"boundary\":\"pre-controller-input\"}\n"},
             Expected{"run.hash.jsonl.events.tsv", "sequence\tevent\tpoll\tcompleted_updates\tframe\tvi\tstart_calls"
                                                   "\tget_calls\tconnected\tbuttons\tstick_x\tstick_y\n"},
             Expected{"run.hash.jsonl.controller-return.tsv",
                      "sequence\tpoll\tcompleted_updates\tvi\tframe\taddress\tdata\n"},
         }) {
        ASSERT_TRUE(fs::exists(folder.path / e.file)) << e.file;
        EXPECT_EQ(contents(folder.path / e.file), e.header) << e.file;
    }
    EXPECT_EQ(file_count(folder.path), 16u);  // nothing else was written
}

TEST(SessionFiles, CaptureFilesStartWithTheirHeaderLines) {
    Folder folder;
    SessionSettings settings;
    settings.captures.progress_path = folder / "progress.json";
    settings.captures.input_record_path = folder / "input.txt";
    settings.captures.retrace_hash_path = folder / "hash.jsonl";
    {
        zvk::diagnostics::AsyncDiagnosticFile timing, record;
        std::ofstream hash;
        // The second flag alone is enough to select version 9 here. The last two checks of the
        // test show that the first flag alone does the same, and that version 2 is left for
        // neither.
        ASSERT_TRUE(open_capture_files(settings, input_record_header(false, true), timing, record, hash));
        // Both asynchronous files are closed before the read-back, and the hash stream is closed
        // by its destructor at the end of the block. Reading inside the block could find a file
        // that still lacks its header.
        timing.close();
        record.close();
    }
    EXPECT_EQ(contents(folder.path / "progress.json.timing.tsv"),
              "kind\tvi_frame\tvi_retrace\tduration_us\tdetail_a\tdetail_b\tdetail_c\tdetail_d\n");
    EXPECT_EQ(contents(folder.path / "input.txt"), "zvk-phase8-input-v9\n");
    EXPECT_EQ(contents(folder.path / "hash.jsonl"), "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}\n");
    EXPECT_FALSE(fs::exists(folder.path / "progress.json"));  // the progress file belongs to its writer
    EXPECT_EQ(input_record_header(false, false), "zvk-phase8-input-v2\n");
    EXPECT_EQ(input_record_header(true, false), "zvk-phase8-input-v9\n");
}

TEST(SessionFiles, InputRecordFirstLineIsAskedForOnceItsFileIsOpen) {
    Folder folder;
    SessionSettings settings;
    settings.captures.input_record_path = folder / "input.txt";
    int asked = 0;
    {
        zvk::diagnostics::AsyncDiagnosticFile timing, record;
        std::ofstream hash;
        // The callback form lets the caller decide the first line late. The counter proves a
        // single call, and the check inside the callback proves that the file is already on disk
        // when the question is asked.
        const InputRecordFirstLine first_line = [&]() -> std::string_view {
            ++asked;
            EXPECT_TRUE(fs::exists(folder.path / "input.txt"));
            return input_record_header(true, false);
        };
        ASSERT_TRUE(open_capture_files(settings, first_line, timing, record, hash));
        record.close();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(contents(folder.path / "input.txt"), "zvk-phase8-input-v9\n");

    // Without an input record nothing is asked.
    settings.captures.input_record_path.clear();
    zvk::diagnostics::AsyncDiagnosticFile timing, record;
    std::ofstream hash;
    // Naming the InputRecordFirstLine type picks the callback form of open_capture_files rather
    // than the one that takes ready text. The count must stay at 1, so this callback is never run.
    ASSERT_TRUE(open_capture_files(settings, InputRecordFirstLine([&]() -> std::string_view {
                                       ++asked;
                                       return {};
                                   }),
                                   timing, record, hash));
    EXPECT_EQ(asked, 1);
}

// Runs every opener against a path that cannot be opened and expects exit code 3 from each. Cases
// with an empty message fail by exit code alone, so a text added to one of them would break this
// test.
TEST(SessionFiles, UncreatableFilesFailWithTheirMessageAndWriteNothing) {
    Folder folder;
    const std::string missing = folder / "missing";
    struct Case {
        const char* what;
        std::function<SetupResult()> open;
        std::string_view message;
    };
    // Only the hash path is set, and its folder does not exist. Each case then switches on one
    // probe, so a failure can come from that probe's file alone.
    const auto probes_in_missing = [&] {
        SessionSettings settings;
        settings.captures.retrace_hash_path = missing + "/hash.jsonl";
        return settings;
    };
    // The lambdas hold folder, missing and probes_in_missing by reference. That is sound because
    // the loop below calls them while all three are still in scope.
    const std::vector<Case> cases{
        {"timing trace",
         [&] {
             SessionSettings s;
             s.captures.progress_path = missing + "/progress";
             zvk::diagnostics::AsyncDiagnosticFile a, b;
             std::ofstream c;
             return open_capture_files(s, "v\n", a, b, c);
         },
         "native boot setup failed: timing trace path"},
        {"input record",
         [&] {
             SessionSettings s;
             s.captures.input_record_path = folder.path.string();  // a folder, not a file
             zvk::diagnostics::AsyncDiagnosticFile a, b;
             std::ofstream c;
             return open_capture_files(s, "v\n", a, b, c);
         },
         "native boot setup failed: input record open"},
        {"retrace hash",
         [&] {
             // No progress or input record path is set, so open_capture_files has only the hash
             // file left to fail on.
             SessionSettings s = probes_in_missing();
             zvk::diagnostics::AsyncDiagnosticFile a, b;
             std::ofstream c;
             return open_capture_files(s, "v\n", a, b, c);
         },
         "native boot setup failed: retrace hash open"},
        {"update hash",
         [&] {
             SessionSettings s = probes_in_missing();
             s.update_probes.update_hashes = true;
             ProbeStreams streams;
             return open_update_probe_files(s, streams);
         },
         "native boot setup failed: update hash open"},
        {"entry GPR",
         [&] {
             SessionSettings s = probes_in_missing();
             s.update_probes.entry_gpr = true;
             ProbeStreams streams;
             return open_update_probe_files(s, streams);
         },
         "native boot setup failed: entry GPR trace"},
        {"point probe",
         [&] {
             SessionSettings s = probes_in_missing();
             s.point_probes.pcs = {0x80000000u};
             ProbeStreams streams;
             return open_point_probe_files(s, streams);
         },
         ""},
        {"instruction probe",
         [&] {
             SessionSettings s = probes_in_missing();
             s.point_probes.instruction_probe = true;
             ProbeStreams streams;
             return open_point_probe_files(s, streams);
         },
         "native boot setup failed: instruction probe trace"},
        {"poll trace",
         [&] {
             SessionSettings s;
             s.poll_probes.poll_trace_path = missing + "/polls.tsv";
             ProbeStreams streams;
             return open_poll_probe_files(s, streams);
         },
         "native boot setup failed: poll trace open"},
        {"event trace",
         [&] {
             SessionSettings s = probes_in_missing();
             s.poll_probes.event_ranges = {{1u, 2u}};
             ProbeStreams streams;
             return open_poll_probe_files(s, streams);
         },
         "native boot setup failed: event trace open"},
        {"controller return",
         [&] {
             SessionSettings s = probes_in_missing();
             s.poll_probes.controller_return = true;
             ProbeStreams streams;
             return open_poll_probe_files(s, streams);
         },
         "native boot setup failed: controller return trace"},
        {"gameplay trace",
         [&] {
             SessionSettings s;
             s.gameplay.path = missing + "/gameplay.tsv";
             s.gameplay.memory = false;
             diagnostics::GameplayTrace trace;
             return open_gameplay_trace(s, trace);
         },
         "native boot setup failed: gameplay trace path"},
        {"buffered gameplay trace",
         [&] {
             SessionSettings s;
             s.gameplay.path = missing + "/gameplay.tsv";
             // With memory on, the bad path must still be refused when the trace is opened, with
             // the same message as the unbuffered case, and not only when the records are written
             // out.
             s.gameplay.memory = true;
             diagnostics::GameplayTrace trace;
             return open_gameplay_trace(s, trace);
         },
         "native boot setup failed: gameplay trace path"},
        {"timing capture",
         [&] {
             SessionSettings s;
             s.timing_capture.trace_path = missing + "/timing.tsv";
             diagnostics::GameplayTrace trace;
             return open_timing_capture(s, trace);
         },
         ""},
        {"clock record",
         [&] {
             SessionSettings s;
             s.profiling.clock_record_path = missing + "/clock.bin";
             ClockSampleStreams streams;
             return open_clock_sample_file(s, streams);
         },
         ""},
        {"guest OS clock trace",
         [&] {
             SessionSettings s;
             s.window_timing.os_clock_trace_path = missing + "/clock.tsv";
             zvk::diagnostics::AsyncDiagnosticFile trace;
             return open_guest_os_clock_trace(s, {}, trace);
         },
         ""},
    };
    for (const Case& c : cases) {
        const SetupResult result = c.open();
        EXPECT_EQ(result.exit_code, 3) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
    // Folders count too, so zero also proves that no opener created the missing folder on its way
    // to failing.
    EXPECT_EQ(file_count(folder.path), 0u);
}

TEST(SessionFiles, ClockSampleHeader) {
    Folder folder;
    SessionSettings settings;
    settings.profiling.clock_record_path = folder / "clock.bin";
    {
        ClockSampleStreams streams;
        ASSERT_TRUE(open_clock_sample_file(settings, streams));
    }
    // The header is 16 bytes: eight characters, four fixed bytes and four zeros. The explicit
    // length is needed because a plain literal would be cut at the first zero byte, leaving 12.
    EXPECT_EQ(contents(folder.path / "clock.bin"), std::string("CSAMPLE1\x38\x44\xCB\x02\0\0\0\0", 16));

    SessionSettings replay;
    // The replay reads back the file written above, which the end of the block has closed. This
    // ties the reader's check to the writer's real output.
    replay.profiling.clock_replay_path = folder / "clock.bin";
    ClockSampleStreams streams;
    EXPECT_TRUE(open_clock_sample_file(replay, streams));
    // Three ways to be refused: one differing byte (03 for 02) at full length, a header cut to 8
    // bytes, and an empty file. The size printed on failure, 16, 8 or 0, tells which one it was.
    for (const std::string& bad : {std::string("CSAMPLE1\x38\x44\xCB\x03\0\0\0\0", 16), std::string("CSAMPLE1"),
                                   std::string()}) {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before it is opened for replay. Truncation matters because the name is reused for
        // shorter contents.
        std::ofstream(folder.path / "bad.bin", std::ios::binary | std::ios::trunc) << bad;
        replay.profiling.clock_replay_path = folder / "bad.bin";
        ClockSampleStreams refused;
        EXPECT_EQ(open_clock_sample_file(replay, refused).exit_code, 3) << bad.size();
    }
}

TEST(SessionFiles, GuestOsClockTraceLines) {
    Folder folder;
    SessionSettings settings;
    settings.window_timing.os_clock_trace_path = folder / "os-clock.tsv";
    BootClockValues values;
    // The sum is 14421016 + 1026 = 14422042, the first number of the expected boot line. The step
    // count 513 follows it as its own column.
    values.start_clock = 14'421'016 + 2 * 513;
    values.stub_steps = 513;
    values.image_word = 0x80371240u;
    values.lat = 0x40;
    values.pwd = 0x12;
    values.pgs = 7;
    values.rls = 3;
    {
        zvk::diagnostics::AsyncDiagnosticFile trace;
        ASSERT_TRUE(open_guest_os_clock_trace(settings, values, trace));
        trace.close();
    }
    // All values are printed in decimal, also those set in hex above: 0x80371240 becomes
    // 2151092800, 0x40 becomes 64 and 0x12 becomes 18.
    EXPECT_EQ(contents(folder.path / "os-clock.tsv"), "boot\t14422042\t513\npi-boot\t2151092800\t64\t18\t7\t3\n");
}

TEST(SessionFiles, GameplayAndTimingCaptureTraces) {
    Folder folder;
    SessionSettings settings;
    settings.gameplay.path = folder / "gameplay.tsv";
    settings.gameplay.memory = true;
    settings.timing_capture.trace_path = folder / "timing.tsv";
    settings.timing_capture.session_record = "ground-session";
    // The clock counts nanoseconds and stands still, so each record falls at time 0 from the
    // trace's start.
    std::int64_t now = 5'000'000'000;
    {
        diagnostics::GameplayTrace gameplay([&] { return now; });
        diagnostics::GameplayTrace timing([&] { return now; });
        ASSERT_TRUE(open_gameplay_trace(settings, gameplay));
        ASSERT_TRUE(open_timing_capture(settings, timing));
        EXPECT_TRUE(gameplay.recording());
        gameplay.close();
        timing.close();
    }
    // The origin row keeps the absolute start in microseconds as hex: 5000000000 ns is 5000000 us,
    // which is 4c4b40.
    EXPECT_EQ(contents(folder.path / "gameplay.tsv"),
              "zvk-gameplay-trace-v1\ttime_us\tevent\tvalues_hex\n0\tclock-origin\t4c4b40\n");
    // The session_record text serves as the event name, with the value 1, and this trace has no
    // clock-origin row.
    EXPECT_EQ(contents(folder.path / "timing.tsv"), "zvk-gameplay-trace-v1\ttime_us\tevent\tvalues_hex\n0\tground-session\t1\n");
}

TEST(SessionFiles, OutputFolders) {
    Folder folder;
    SessionSettings mod;
    mod.outputs.navigation_mod = true;
    // Neither a nor a/b exists yet, so the opener has to create the whole chain of folders.
    mod.outputs.output_folder = folder / "a/b/mod";
    {
        zvk::diagnostics::AsyncBoundedTrace movement, jump;
        ASSERT_TRUE(open_output_folder(mod, movement, jump));
        EXPECT_TRUE(movement.accepting() && jump.accepting());
    }
    EXPECT_TRUE(fs::is_directory(folder.path / "a/b/mod"));
    EXPECT_TRUE(fs::exists(folder.path / "a/b/mod/movement-samples.csv"));
    EXPECT_TRUE(fs::exists(folder.path / "a/b/mod/jump-samples.csv"));

    // A regular file now stands where a parent folder would be needed, so creating file/mod below
    // it must fail. For the mod this ends set-up with code 2 and no message.
    std::ofstream(folder.path / "file") << "x";
    SessionSettings blocked = mod;
    blocked.outputs.output_folder = folder / "file/mod";
    zvk::diagnostics::AsyncBoundedTrace movement, jump;
    const SetupResult refused = open_output_folder(blocked, movement, jump);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.message, "");

    SessionSettings live;
    live.outputs.live_output = true;
    live.outputs.output_folder = folder / "file/live";
    // The same obstacle is not fatal for live output. The opener reports success and edits the
    // settings it was given, which is why live is not const.
    EXPECT_TRUE(open_output_folder(live, movement, jump));
    EXPECT_FALSE(live.outputs.live_output);  // stays off without a message
    EXPECT_TRUE(live.outputs.output_folder.empty());
}

}  // namespace
}  // namespace zvk::boot::native
