/*
 * Checks what a session record looks like straight after construction: its layout, the links
 * between its members, the thread it starts and its starting values. Further tests cover the one
 * setting passed in, the loading of SDL2 from the program's folder, and publication. Each test
 * builds its own State, but the thread list, the loaded libraries and the two session pointers
 * belong to the whole process. The tests that touch these therefore compare against a count taken
 * beforehand, hold the library themselves or put the old pointers back.
 */
#include "boot/session_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/shared_library.h"

// SDL2 keeps hint records until SDL_Quit, which the controller library never calls: it only
// quits the subsystem it started, leaving the rest of SDL to the program's other users.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so.0\n"; }

namespace zvk::boot::native::detail {
namespace {


// Threads of this process, where the host lists them.
std::ptrdiff_t thread_count() {
    // On Linux this directory has one entry for each thread of the process. The -1 for a host
    // without it cannot be mistaken for a count, since a running process has at least one thread.
    const std::filesystem::path tasks = "/proc/self/task";
    if (!std::filesystem::exists(tasks)) return -1;
    return std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator());
}

TEST(SessionState, TimingRecordLeadsAndKnowsItsSession) {
    State state;   // on the stack, as the child keeps it
    // Equal addresses prove that timing sits at offset zero; a member placed before it would make
    // this fail.
    EXPECT_EQ(static_cast<void*>(&state), static_cast<void*>(&state.timing));
    // The constructor makes this link in both directions through attach_execution_session.
    EXPECT_EQ(state.timing.session, &state.execution);
    EXPECT_EQ(state.execution.timing, &state.timing);
    // The largest 64-bit value means no deadline, so a clock that starts at 0 lies below it.
    EXPECT_EQ(state.timing.deadline, ~0ull);
    EXPECT_EQ(state.timing.clock, 0u);
    // The bound is 1 MiB, a sixteenth of that stack.
    EXPECT_LT(sizeof(State), std::size_t{1} << 20) << "the child's 16 MiB stack holds it with room to spare";
}

TEST(SessionState, OnlyTheSnapshotWriterRunsAndDestructionJoinsIt) {
    const std::ptrdiff_t before = thread_count();
    if (before < 0) GTEST_SKIP() << "no thread list on this host";
    // A sanitizer may start a helper thread of its own with the first thread created, so the
    // writer is counted as the one thread that destruction takes away.
    std::ptrdiff_t during = 0;
    {
        State state;
        during = thread_count();
        // A lower bound, because a helper thread may come along with the writer. With 1 thread
        // before and one helper, during is 3.
        EXPECT_GE(during, before + 1);
        // These members start idle: nothing to read, nothing open, nothing recording and no
        // scheduler or transport created.
        EXPECT_FALSE(state.controls_reader.newest());
        EXPECT_FALSE(state.movement_samples.accepting());
        EXPECT_FALSE(state.timing_trace.is_open());
        EXPECT_FALSE(state.gameplay_trace.recording());
        EXPECT_EQ(state.scheduler, nullptr);
        EXPECT_EQ(state.os_state.transport, nullptr);
    }
    // The inner scope has ended, so the destructor has run. In the example of 3 threads during, 2
    // must remain: the helper stays and the writer is gone, which the count taken before could not
    // tell apart.
    EXPECT_EQ(thread_count(), during - 1);
}

TEST(SessionState, StartsWithItsFixedValues) {
    const auto owned = std::make_unique<State>();
    const State& s = *owned;
    EXPECT_EQ(s.os_bookkeeping.traced_values.max_load_factor(), 1.0f);
    for (const ControllerConfig& c : s.controller_configs) {
        EXPECT_EQ(c.device, -1);
        EXPECT_EQ(c.deadzone, 7849);
        EXPECT_EQ(c.threshold, 8689);
        EXPECT_EQ(c.trigger, 3855);
        EXPECT_EQ(c.invert_y, 0);
        EXPECT_EQ(c.map[2], 23);
    }
    for (std::size_t p = 0; p < player_count; ++p) {
        // The two settings arrays start differently: modern is 0 in pc_input but 1 in the pc part
        // of player_input, whose enabled flag is still false.
        EXPECT_EQ(s.pc_input[p].modern, 0);
        EXPECT_EQ(s.pc_input[p].mouse_sensitivity, 100);
        EXPECT_FALSE(s.player_input[p].enabled);
        EXPECT_EQ(s.player_input[p].pc.modern, 1);
        EXPECT_EQ(s.player_input[p].pad[0], 23);
    }
    EXPECT_FALSE(s.any_modern_controls);
    // The -1 has to be written out in the record, because zero-initialised entries would be 0, a
    // valid index into device_slots.
    EXPECT_EQ(s.assigned_device_slot, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(s.cold_overlay_status.overlay, -1);
    EXPECT_EQ(s.cold_overlay_status.reason, "none");
    for (const guest_os::JournalEntry& e : *s.dispatch.journal.entries) {
        // ASSERT ends the test at the first wrong entry instead of reporting a failure for each
        // one. The OR in the next check is 0 only when subject, detail and extra are all 0.
        ASSERT_EQ(e.type, 1u);
        ASSERT_EQ(e.subject | e.detail | e.extra, 0);
    }
    EXPECT_EQ(s.dispatch.journal.total, 0u);
    EXPECT_FALSE(s.dispatch.journal.overflowed);
    // The dispatcher advances the execution session's one record of retraces and polls.
    EXPECT_EQ(&s.dispatch.progress(), &s.execution.progress);
    // Addresses are compared, not contents, since two separate records that both start at zero
    // would look equal by value.
    EXPECT_EQ(&s.dispatch.rsp_tasks(), &s.execution.rsp);
    // The navigation mod's starting values: labels "off", a route with no precise segment.
    const game::NavigationController& controller = s.navigation.controller;
    // The string_view makes this a comparison of characters; a plain character pointer would be
    // compared by address.
    EXPECT_EQ(std::string_view(controller.label), "off");
    EXPECT_EQ(std::string_view(controller.jump_label), "off");
    EXPECT_EQ(controller.interaction_kind, -1);
    EXPECT_EQ(controller.best_distance, 1.0e30f);
    EXPECT_EQ(controller.from_index, -1);
    EXPECT_EQ(controller.to_index, -1);
    EXPECT_EQ(controller.jump_button, 0x0008u);
    EXPECT_EQ(controller.calibrated_button, 0x0008u);
    EXPECT_EQ(s.navigation.mesh_level, 0xFFFFFFFFu);
    EXPECT_EQ(s.navigation.generation, 1u);
    EXPECT_EQ(s.navigation.tick, 0u);
    EXPECT_EQ(s.navigation.mods_known, 0u);
    EXPECT_EQ(s.overlay_state.frame_width, 320u);
    EXPECT_EQ(s.overlay_state.frame_height, 240u);
    EXPECT_EQ(s.overlay_state.slots, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s.overlay_state.hud_scale, 1.0f);
    EXPECT_EQ(s.modern_play_state.aim_slot[3], -99);
    EXPECT_EQ(s.modern_play_state.cameras[0].boom_length, -1.0f);
    EXPECT_EQ(s.input_state.neutral, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(s.input_state.rumble_worker, nullptr);
    EXPECT_EQ(s.game_window.hwnd, 0u);
    EXPECT_EQ(s.pointer_capture_active.load(), 0);
    EXPECT_EQ(s.clock_record.sample_limit, 16'000'000u);
    EXPECT_EQ(s.function_profile_window.first_vi, 3'300u);
    EXPECT_EQ(s.function_profile_window.last_vi, 4'500u);
    EXPECT_EQ(s.vi_defaults.sets[1].v_sync, 0x0025'01FFu);
    EXPECT_EQ(s.vi_defaults.h_video, 0x006C'02ECu);
    EXPECT_EQ(s.audio_graphics_state.audio_task_list, 0x800F'AAF0u);
    EXPECT_EQ(s.audio_graphics_state.audio_task_output, 0x800F'AF7Cu);
    EXPECT_EQ(s.window_timing.last_present_ns, -1);
    EXPECT_EQ(s.graphics_state.renderer_host, nullptr);
    EXPECT_FALSE(s.host_audio.is_open()) << "opened by the first AI buffer";
    EXPECT_EQ(s.accessory_slots, nullptr);
    EXPECT_EQ(s.ground_readout.wait_timer, nullptr) << "made at the first wait";
    // regex_match must cover the whole text, so "12:0:345" passes while "12:345" or a trailing
    // space fails.
    EXPECT_TRUE(std::regex_match(s.controller_library.session_text(), std::regex("[0-9]+:[0-9]+:[0-9]+")))
        << s.controller_library.session_text();
    EXPECT_FALSE(s.controller_library.ready());
    EXPECT_EQ(s.trap.timing_trace, &s.timing_trace);
    EXPECT_EQ(s.trap.gameplay_trace, &s.gameplay_trace);
    EXPECT_EQ(s.trap.input_record, &s.input_record);
    // The handler has internal linkage in its own source file and cannot be named here, so the
    // test can only require that one is set. The data pointer can be checked exactly.
    EXPECT_NE(s.execution.trap.handler, nullptr);
    EXPECT_EQ(s.execution.trap.data, &s.trap);
}

TEST(SessionState, CutsceneFlashCaptureComesFromTheSettingsAtConstruction) {
    EXPECT_FALSE(std::make_unique<State>()->cutscene_flash_capture);
    // The braces set the first field of the settings, so a field added ahead of it would receive
    // this true instead.
    EXPECT_TRUE(std::make_unique<State>(SessionRecordSettings{true})->cutscene_flash_capture);
}

TEST(SessionState, ControllerLibraryLoadsTheSdl2BesideTheGameProgram) {
    const std::string folder = std::filesystem::path(ZVK_NATIVE_BOOT_PATH).parent_path().string();
    const std::string beside = (std::filesystem::path(folder) / "libSDL2-2.0.so.0").string();
    // Held by the test too, so that what SDL keeps past its unloading can still be told apart.
    std::optional<platform::SharedLibrary> sdl = platform::SharedLibrary::open(beside);
    // Must hold before the next line dereferences the optional.
    ASSERT_TRUE(sdl);
    sdl->keep_loaded();
    {
        // The inner scope destroys the record, and its controller library with it, before the
        // program's headers are examined.
        auto s = std::make_unique<State>();
        ASSERT_TRUE(s->controller_library.load_sdl2_game_controllers(folder));
        EXPECT_TRUE(s->controller_library.ready());
        // Nothing is asserted about the result; the call only has to complete with no controllers
        // attached.
        s->controller_library.refresh_sdl_controllers();   // no controllers on this machine
    }
    // Found beside the program, never through a run path naming its own folder.
    platform::ProcessOptions readelf;
    // The -d option prints the dynamic section, where an ELF program lists its library search
    // paths.
    readelf.program = "/usr/bin/readelf";
    readelf.args = {"-d", ZVK_NATIVE_BOOT_PATH};
    const platform::ProcessExit dynamic = platform::run_process(readelf);
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.stderr_text;
    // A run path could name the folder in two ways: by $ORIGIN, which the loader replaces with the
    // program's own directory, or by its full path.
    for (std::string_view line : {std::string_view("$ORIGIN"), std::string_view(folder)}) {
        const std::size_t at = dynamic.stdout_text.find(line);
        // RPATH and RUNPATH both contain "PATH". For a line such as "(RUNPATH) Library runpath:
        // [$ORIGIN]", find stops at $ORIGIN and rfind then meets PATH before it, so the check
        // fails. It passes if the text is absent or no PATH comes earlier in the output.
        EXPECT_TRUE(at == std::string::npos || dynamic.stdout_text.rfind("PATH", at) == std::string::npos) << dynamic.stdout_text;
    }
}

TEST(SessionState, PublishingSetsBothSessionPointers) {
    // Both pointers are process-wide, so they are saved here and put back before state is
    // destroyed; otherwise they would dangle for later tests. The checks between use EXPECT, which
    // lets the test go on to the restore even when one fails.
    State* const old_state = session_state_pointer;
    execution::CpuTimingState* const old_timing = session_timing_pointer;
    const auto state = std::make_unique<State>();
    publish_session(*state);
    EXPECT_EQ(session_state_pointer, state.get());
    // The timing pointer must equal the address of the whole record, and the casts allow comparing
    // pointers of two unrelated types.
    EXPECT_EQ(static_cast<void*>(session_timing_pointer), static_cast<void*>(state.get()));
    session_state_pointer = old_state;
    session_timing_pointer = old_timing;
}

}  // namespace
}  // namespace zvk::boot::native::detail
