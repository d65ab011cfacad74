#include "boot/session_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/environment.h"

namespace zvk::boot::native::detail {
namespace {


// Threads of this process, where the host lists them.
std::ptrdiff_t thread_count() {
    const std::filesystem::path tasks = "/proc/self/task";
    if (!std::filesystem::exists(tasks)) return -1;
    return std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator());
}

TEST(SessionState, TimingRecordLeadsAndKnowsItsSession) {
    State state;   // on the stack, as the child keeps it
    EXPECT_EQ(static_cast<void*>(&state), static_cast<void*>(&state.timing));
    EXPECT_EQ(state.timing.session, &state.execution);
    EXPECT_EQ(state.execution.timing, &state.timing);
    EXPECT_EQ(state.timing.deadline, ~0ull);
    EXPECT_EQ(state.timing.clock, 0u);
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
        EXPECT_GE(during, before + 1);
        EXPECT_FALSE(state.controls_reader.newest());
        EXPECT_FALSE(state.movement_samples.accepting());
        EXPECT_FALSE(state.timing_trace.is_open());
        EXPECT_FALSE(state.gameplay_trace.recording());
        EXPECT_EQ(state.scheduler, nullptr);
        EXPECT_EQ(state.os_state.transport, nullptr);
    }
    EXPECT_EQ(thread_count(), during - 1);
}

TEST(SessionState, StartsWithItsFixedValues) {
    const auto owned = std::make_unique<State>();
    const State& s = *owned;
    EXPECT_EQ(s.os_bookkeeping.traced_values.max_load_factor(), 1.0f);
    for (const ControllerConfig& c : s.controller_configs) {
        EXPECT_EQ(c.device, -1);
        EXPECT_EQ(c.dead_zone, 7849);
        EXPECT_EQ(c.threshold, 8689);
        EXPECT_EQ(c.trigger, 3855);
        EXPECT_FALSE(c.invert_y);
    }
    EXPECT_EQ(s.assigned_device_slot, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(s.cold_overlay_status.overlay, -1);
    EXPECT_EQ(s.cold_overlay_status.reason, "none");
    for (const boot::JournalEntry& e : *s.dispatch.journal.entries) {
        ASSERT_EQ(e.type, 1u);
        ASSERT_EQ(e.subject | e.detail | e.extra, 0);
    }
    EXPECT_EQ(s.dispatch.journal.total, 0u);
    EXPECT_FALSE(s.dispatch.journal.overflowed);
    // The dispatcher advances the execution session's one record of retraces and polls.
    EXPECT_EQ(&s.dispatch.progress(), &s.execution.progress);
    EXPECT_EQ(&s.dispatch.rsp_tasks(), &s.execution.rsp);
    EXPECT_EQ(s.navigation.mode_label, "off");
    EXPECT_EQ(s.navigation.nearest_distance, 1.0e30f);
    EXPECT_EQ(s.overlay_state.width, 320u);
    EXPECT_EQ(s.overlay_state.height, 240u);
    EXPECT_EQ(s.overlay_state.icon.slots, (std::array<std::int8_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(s.modern_play_state.aim_slot[3], -99);
    EXPECT_EQ(s.modern_play_state.cameras[0].yaw, -1.0f);
    EXPECT_EQ(s.input_state.rumble_strength, 100u);
    EXPECT_EQ(s.input_state.devices[11], -2);
    EXPECT_EQ(s.window_input.wheel_unit, 0x10000u);
    EXPECT_EQ(s.clock_record.sample_limit, 16'000'000u);
    EXPECT_EQ(s.function_profile_window.first_vi, 3'300u);
    EXPECT_EQ(s.function_profile_window.last_vi, 4'500u);
    EXPECT_EQ(s.vi_defaults.sets[1].v_sync, 0x0025'01FFu);
    EXPECT_EQ(s.vi_defaults.h_video, 0x006C'02ECu);
    EXPECT_EQ(s.audio_graphics_state.audio_task_list, 0x800F'AAF0u);
    EXPECT_EQ(s.audio_graphics_state.audio_task_output, 0x800F'AF7Cu);
    EXPECT_EQ(s.window_timing.last_present_ns, -1);
    EXPECT_EQ(s.renderer_host, nullptr);
    EXPECT_EQ(s.host_audio, nullptr);
    EXPECT_EQ(s.accessory_slots, nullptr);
    EXPECT_EQ(s.pacing_timer, nullptr);
    EXPECT_TRUE(std::regex_match(s.controller_library.session_tag, std::regex("[0-9]+:[0-9]+:[0-9]+")))
        << s.controller_library.session_tag;
    EXPECT_EQ(s.trap.timing_trace, &s.timing_trace);
    EXPECT_EQ(s.trap.gameplay_trace, &s.gameplay_trace);
    EXPECT_EQ(s.trap.input_record, &s.input_record);
    EXPECT_NE(s.execution.trap.handler, nullptr);
    EXPECT_EQ(s.execution.trap.data, &s.trap);
}

TEST(SessionState, CutsceneFlashCaptureComesFromTheSettingsAtConstruction) {
    EXPECT_FALSE(std::make_unique<State>()->cutscene_flash_capture);
    EXPECT_TRUE(std::make_unique<State>(SessionRecordSettings{true})->cutscene_flash_capture);
}

TEST(SessionState, PublishingSetsBothSessionPointers) {
    State* const old_state = session_state_pointer;
    execution::CpuTimingState* const old_timing = session_timing_pointer;
    const auto state = std::make_unique<State>();
    publish_session(*state);
    EXPECT_EQ(session_state_pointer, state.get());
    EXPECT_EQ(static_cast<void*>(session_timing_pointer), static_cast<void*>(state.get()));
    session_state_pointer = old_state;
    session_timing_pointer = old_timing;
}

}  // namespace
}  // namespace zvk::boot::native::detail
