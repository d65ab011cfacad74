/*
 * Tests the end of a play session by filling a State by hand, running the end code on it and
 * checking what it returns or leaves on disk. In-process tests call end_play_session and read the
 * SessionEnd: a result line on success, a category and operation on failure. Tests of code that
 * ends the process run it in a child through EXPECT_CHILD_EXIT and then read the child's
 * redirected standard output from a file. Every scenario builds its own EndFixture, inside the
 * child's statement where there is one, so no state carries over.
 */
#include "boot/play_session_end.h"
#include "boot/probe_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "boot/result_lines.h"
#include "boot/session_digest.h"
#include "runtime/execution/execution.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native::detail {
namespace {

namespace fs = std::filesystem;

/// A session with 4 MiB of guest RAM and an MMIO monitor that counted nothing unsupported.
struct EndFixture {
    // Declaration order matters: monitor is built from space, and state points into both ram and
    // monitor. As the last member, state is destroyed first, before anything it points to. The
    // vector starts as all zero bytes, so guest words a test does not put read as 0.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    console::GuestAddressSpace space;
    console::MmioMonitor monitor{space};
    std::unique_ptr<State> state = std::make_unique<State>();

    EndFixture() {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        state->os_state.mmio_monitor = &monitor;
    }
    // A failed ASSERT in a void helper returns from the helper only; the calling test goes on.
    void put(std::uint32_t address, std::uint32_t value) {
        ASSERT_TRUE(guest_os::write_guest_word(guest_ram_view(*state), address, value));
    }
    // The session end needs both halves, the slots and the path. The "pak path without slots" case
    // below sets only the path and expects a save trap.
    void bind_pak(const fs::path& path) {
        state->accessory_slots = std::make_unique<console::AccessorySlots>(console::session_pak_parameters);
        ASSERT_EQ(state->accessory_slots->switch_slot(0, 1), console::SaveResult::done);
        state->save_paths.controller_pak = path;
    }
};

using test_support::read_file;
using test_support::TempFolder;

// ---- Play end -------------------------------------------------------------------------------------

TEST(PlaySessionEnd, PlayLineFromTheSessionRecord) {
    EndFixture f;
    execution::GuestProgress& c = f.state->execution.progress;
    // The counters differ on purpose: the expected line must show 600 from vi_retraces, not 601
    // from vi_frames, and 150 polls as controller_samples.
    c.vi_retraces = 600;
    c.vi_frames = 601;
    c.controller_polls = 150;
    f.state->dispatch.journal.overflowed = true;
    // The top byte 0x05 becomes "front_mode":5 in the expected line; reading one of the other
    // three bytes would give 0.
    f.put(front_mode_address, 0x0500'0000);   // the mode byte is the word's first guest byte
    const SessionEnd end = end_play_session(*f.state);
    ASSERT_FALSE(end.failed()) << end.category << "/" << end.operation;
    // The whole line is compared, so field order, the four-digit hex buttons and the closing
    // newline are all fixed here. A field added to the record has to be added here too.
    EXPECT_EQ(end.line,
              "{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",\"vi_retraces\":600,\"graphics_tasks\":0,"
              "\"presented_frames\":0,\"decoded_audio_tasks\":0,\"audio_device_initialized\":false,"
              "\"audio_device_started\":false,\"audio_device_frequency\":0,\"audio_device_buffers\":0,"
              "\"audio_device_consumed_bytes\":0,\"audio_device_consumed_ms\":0,\"audio_device_underruns\":0,"
              "\"audio_device_overruns\":0,\"frame_captured\":false,\"controller_samples\":150,"
              "\"non_neutral_controller_samples\":0,\"non_neutral_controller_writes\":0,\"controller_disconnects\":0,"
              "\"controller_reconnects\":0,\"game_pressed_observations\":0,\"last_game_pressed_buttons\":\"0x0000\","
              "\"game_stick_observations\":0,\"last_game_stick_x\":0,\"last_game_stick_y\":0,"
              "\"menu_stick_observations\":0,\"last_menu_stick_x\":0,\"last_menu_stick_y\":0,\"front_mode\":5,"
              "\"unsupported_accesses\":0,\"journal_overflow\":true}\n");
    // The matcher must give back the complete line, newline included, so writer and matcher have
    // to change together.
    EXPECT_EQ(match_play_record(end.line), end.line);
}

// Both session ends report the audio tasks the graphics bridge accepted.
TEST(PlaySessionEnd, BothSessionEndsReportTheAcceptedAudioTasks) {
    EndFixture f;
    f.state->audio_graphics_state.decoded_audio_tasks = 2;
    EXPECT_EQ(play_line_values(*f.state, false).decoded_audio_tasks, 2u);
    EXPECT_EQ(original_os_probe_record(*f.state).decoded_audio_tasks, 2u);
}

TEST(PlaySessionEnd, FailedStepsNameTheirTrap) {
    TempFolder temp;
    // The lambdas capture nothing, which lets them convert to plain function pointers; the
    // temporary folder therefore arrives as an argument.
    struct Case {
        const char* name;
        void (*arrange)(EndFixture&, const fs::path&);
        std::string_view category;
        std::string_view operation;
    };
    // Each case spoils one thing in an otherwise working fixture. The folders "missing" and "no"
    // are never created, so these cases also rely on the session end not making parent folders.
    const Case cases[] = {
        {"no monitor", [](EndFixture& f, const fs::path&) { f.state->os_state.mmio_monitor = nullptr; }, "play",
         "invalid-clean-exit"},
        {"pak folder missing", [](EndFixture& f, const fs::path& dir) { f.bind_pak(dir / "missing" / "pak.bin"); },
         "save", "controller-pak-persist"},
        {"pak path without slots",
         [](EndFixture& f, const fs::path& dir) { f.state->save_paths.controller_pak = dir / "pak.bin"; }, "save",
         "controller-pak-persist"},
        {"frame capture without renderer",
         [](EndFixture& f, const fs::path& dir) { f.state->frame_capture_path = (dir / "frame.ppm").string(); },
         "renderer", "frame-capture"},
        {"rdram capture folder missing",
         [](EndFixture& f, const fs::path& dir) { f.state->rdram_capture_path = (dir / "no" / "ram.bin").string(); },
         "runtime", "rdram-capture"},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after a mismatch, and the case name
    // tells which one it was.
    for (const Case& c : cases) {
        EndFixture f;
        c.arrange(f, temp.path());
        const SessionEnd end = end_play_session(*f.state);
        EXPECT_EQ(end.category, c.category) << c.name;
        EXPECT_EQ(end.operation, c.operation) << c.name;
        // A failed end must leave no play line, since that line would report the session as
        // "window-closed".
        EXPECT_TRUE(end.line.empty()) << c.name;
    }
}

TEST(PlaySessionEnd, WritesThePakAndTheRdramCaptureAndTheHealthRow) {
    TempFolder temp;
    EndFixture f;
    f.bind_pak(temp.path() / "pak.bin");
    f.state->rdram_capture_path = (temp.path() / "ram.bin").string();
    // 0x8000'0000 is the start of guest RAM, so the capture must begin with 11 22 33 44, in guest
    // byte order whatever the host's own order is.
    f.put(0x8000'0000, 0x1122'3344);
    f.state->timing_trace.open(temp.path() / "timing.tsv", std::ios::out | std::ios::binary);
    // Four different values show which counter lands in which column of the play-health row:
    // frames 9, retraces 8, three zeros, updates 4, polls 2.
    f.state->execution.progress.vi_frames = 9;
    f.state->execution.progress.vi_retraces = 8;
    f.state->execution.progress.completed_updates = 4;
    f.state->execution.progress.controller_polls = 2;
    ASSERT_FALSE(end_play_session(*f.state).failed());
    // The row is read back from disk below, so the trace is closed first.
    f.state->timing_trace.close();
    EXPECT_EQ(read_file(temp.path() / "pak.bin").substr(0, 8), "ZVKPAK01");
    EXPECT_EQ(read_file(temp.path() / "ram.bin").substr(0, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(read_file(temp.path() / "timing.tsv"), "play-health\t9\t8\t0\t0\t0\t4\t2\n");
}

TEST(PlaySessionEnd, FlashOperationStillPendingIsSavedAtTheEnd) {
    TempFolder temp;
    EndFixture f;
    f.state->save_paths.flash = temp.path() / "flash.bin";
    // Here done only means that the request was taken. The erase itself is left for the session
    // end, which must clear the pending state and write 131,072 bytes of 0xFF.
    ASSERT_EQ(f.state->flash.request_chip_erase(), console::SaveResult::done);
    ASSERT_FALSE(end_play_session(*f.state).failed());
    EXPECT_FALSE(f.state->flash.pending_state().pending);
    EXPECT_EQ(read_file(temp.path() / "flash.bin"), std::string(131'072, '\xFF'));

    EndFixture g;   // a flash folder that is gone
    g.state->save_paths.flash = temp.path() / "gone" / "flash.bin";
    ASSERT_EQ(g.state->flash.request_chip_erase(), console::SaveResult::done);
    const SessionEnd end = end_play_session(*g.state);
    // A flash file that cannot be written is a "guest-device" trap, unlike the controller pak,
    // whose failure is reported under "save".
    EXPECT_EQ(end.category, "guest-device");
    EXPECT_EQ(end.operation, "flash-persist");
}

// Runs `end` in a child process whose standard output goes to `out`; the child must exit with `code`.
#define EXPECT_CHILD_EXIT(statement, code, out)                                                  \
    EXPECT_EXIT(                                                                                 \
        {                                                                                        \
            if (std::freopen((out).c_str(), "w", stdout) == nullptr) std::_Exit(99);             \
            statement;                                                                           \
        },                                                                                       \
        ::testing::ExitedWithCode(code), "")

TEST(PlaySessionEnd, ChildPrintsThePlayLineAndEndsWithZero) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    // EXPECT_EXIT also fails if the statement returns, so finish_play_session has to end the
    // process itself. A failed redirect exits with 99, which matches neither 0 nor 4.
    EXPECT_CHILD_EXIT(
        {
            EndFixture f;
            f.state->execution.progress.vi_retraces = 3;
            finish_play_session(*f.state);
        },
        0, out.string());
    const std::string line = read_file(out);
    // The comma after the 3 is part of the check: a count of 30 would not pass.
    EXPECT_TRUE(line.starts_with("{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",\"vi_retraces\":3,"));
    EXPECT_EQ(match_play_record(line), line);
}

TEST(PlaySessionEnd, UncleanExitEndsWithTheTrapLineAndFour) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    EXPECT_CHILD_EXIT(
        {
            EndFixture f;
            f.state->os_state.mmio_monitor = nullptr;
            finish_play_session(*f.state);
        },
        4, out.string());
    const std::string line = read_file(out);
    EXPECT_EQ(line, "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"play\",\"guest_target\":\"0x00000000\","
                    "\"operation\":\"invalid-clean-exit\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(match_first_trap_record(line), line);
}

// The trap is raised directly and no session end is called, so the pak file can only come from the
// hook, which has to be installed before the trap.
TEST(OrderlyClose, TrapEndStillWritesTheControllerPak) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    const fs::path pak = temp.path() / "pak.bin";
    EXPECT_CHILD_EXIT(
        {
            EndFixture f;
            f.bind_pak(pak);
            install_trap_save_hook(*f.state);
            diagnostics::fail_closed_trap(f.state->trap, "hle", "corrupt-queue", 0x8000'1234);
        },
        4, out.string());
    EXPECT_EQ(read_file(pak).substr(0, 8), "ZVKPAK01");
    EXPECT_TRUE(match_first_trap_record(read_file(out)));
}

}  // namespace
}  // namespace zvk::boot::native::detail
