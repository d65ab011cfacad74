// The main document's state object as it is built and torn down.
#include "boot/services/config_file_reader.h"
#include "launcher/frontend/frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zvk::launcher {
namespace {

// Nothing is set after construction, so these are the values the rest of the front end meets
// first. Many are sentinels that other code tests for, so changing one means checking the code
// that reads it.
TEST(Ui, AFreshUiHoldsItsInitialValues) {
    const Ui ui;
    EXPECT_FALSE(ui.events_suspended);
    EXPECT_FALSE(ui.controllers_window);
    EXPECT_FALSE(ui.about_window);
    EXPECT_EQ(ui.window, 0u);
    EXPECT_FALSE(ui.command_callback);
    EXPECT_EQ(ui.last_snapshot, ShellSnapshot{});
    EXPECT_EQ(ui.verification_start, -1.0);
    EXPECT_TRUE(ui.controller_assignment.excluded.empty());
    EXPECT_EQ(ui.controller_assignment.last_automatic, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(ui.controller_file_reader, nullptr);
    EXPECT_EQ(ui.controller_file_result, nullptr);
    EXPECT_FALSE(ui.sdl_controllers.ready());
    EXPECT_FALSE(ui.device_provider);
    EXPECT_EQ(ui.next_device_probe, 0u);
    // The constructor body resets controller_assignment.configs, not this array, so these values
    // come from the defaults the types declare.
    for (const host::ControllerConfig& config : ui.controller_configs) {
        EXPECT_EQ(config.device, -1);
        EXPECT_EQ(config.device_key, "");
        EXPECT_EQ(config.stick, 0);
        EXPECT_EQ(config.deadzone, 7849);
        EXPECT_EQ(config.threshold, 8689);
        EXPECT_EQ(config.trigger, 3855);
        EXPECT_EQ(config.invert_x, 0);
        EXPECT_EQ(config.invert_y, 0);
    }
    const std::array<std::int32_t, 20> keys = {32, 88, 67, 13, 38, 40, 37, 39, 81, 69, 73, 75, 74, 76, 87, 83, 65, 68, 16, 90};
    for (const host::PcInputSettings& pc : ui.pc_input) {
        // Equality with a fresh PcInputSettings would still hold if that type's defaults changed;
        // the literal values below catch such a change.
        EXPECT_EQ(pc, host::PcInputSettings{});
        EXPECT_EQ(pc.modern, 0);
        EXPECT_EQ(pc.mouse_sensitivity, 100);
        EXPECT_EQ(pc.aim_deadzone, 7849);
        EXPECT_EQ(pc.stick_vertical_sensitivity, 100);
        // Compared position by position, so reordering the default keys fails as surely as
        // changing one, and a missing or added key fails too.
        EXPECT_EQ(std::vector<std::int32_t>(pc.key.begin(), pc.key.end()), std::vector<std::int32_t>(keys.begin(), keys.end()));
    }
    // Starts at -2, while last_automatic and config.device start at -1; the two starting values
    // are not interchangeable.
    EXPECT_EQ(ui.resolved_devices, (std::array<std::int32_t, 4>{-2, -2, -2, -2}));
    // IsCapturingBinding takes a row of 0 or more as a capture in progress, so idle has to be
    // negative: 0 would name a real row.
    EXPECT_EQ(ui.pad_capture_row, -1);
    EXPECT_EQ(ui.key_capture_row, -1);
    EXPECT_FALSE(ui.key_capture_armed);
    EXPECT_FALSE(ui.device_picker_open);
    EXPECT_FALSE(ui.mapping_settings_view);
    EXPECT_EQ(ui.picker_input_type, 0);
    EXPECT_EQ(ui.picker_selection, -2);
    EXPECT_EQ(ui.key_capture_deadline, 0.0);
    EXPECT_TRUE(ui.xinput_get_state);
    EXPECT_TRUE(ui.window_focus_test);
    EXPECT_FALSE(ui.window_focus_test());   // no window: never the foreground
    EXPECT_FALSE(ui.pad_capture_armed);
    EXPECT_EQ(ui.pad_capture_deadline, 0.0);
    for (const host::PlayerInputSettings& modern : ui.modern_settings) {
        // Compared through the formatted text, so the check covers what format_modern_controls
        // writes.
        EXPECT_EQ(host::format_modern_controls(modern), host::format_modern_controls(host::PlayerInputSettings{}));
    }
    EXPECT_FALSE(ui.glyph_refresh_pending);
    // The two lists are read in step: modern_capture_device is fifth, so it expects the fifth
    // value, -2, while modern_context, the first, expects 1.
    EXPECT_EQ((std::array<std::int32_t, 7>{ui.modern_context, ui.selected_input, ui.modern_capture_action, ui.modern_capture_player,
                                          ui.modern_capture_device, ui.conflict_action, ui.conflict_input}),
              (std::array<std::int32_t, 7>{1, -100, -1, -1, -2, -1, -1}));
    EXPECT_EQ(ui.modern_capture_deadline, 0.0);
    // CycleTab refuses to move while this is non-empty, so an empty string is what leaves the
    // settings tabs free to cycle.
    EXPECT_EQ(ui.modern_overlay, "");
    EXPECT_FALSE(ui.pending_modern_settings.has_value());
    EXPECT_TRUE(ui.all_keys_released);
    EXPECT_FALSE(ui.apply_video);
    EXPECT_FALSE(ui.apply_bug_fixes);
    EXPECT_TRUE(ui.overlay_bug_fixes);
    const frontend::VideoDialogSettings& video = ui.overlay_video;
    EXPECT_EQ(video.mode, 0);
    // SameRenderSettings compares fps only in mode 1, so with the starting mode of 0 this 60 has
    // no part in that comparison.
    EXPECT_EQ(video.fps, 60);
    EXPECT_TRUE(video.vsync);
    EXPECT_EQ(video.blur, 1);
    EXPECT_EQ(video.fog, 100);
    EXPECT_EQ(video.graphics_api, 0);
    EXPECT_TRUE(video.weapon_shortcuts);
    EXPECT_FALSE(video.fullscreen);
    EXPECT_FALSE(video.pause_when_inactive);
    EXPECT_EQ(video.size, 0);
    EXPECT_EQ(ui.video_note, "");
    EXPECT_FALSE(ui.video_loaded);
    EXPECT_FALSE(ui.overlay_shown);
    EXPECT_FALSE(ui.quit_confirm_open);
    EXPECT_TRUE(ui.clock);
    EXPECT_FALSE(ui.mapping_advanced_tab);
    EXPECT_FALSE(ui.mapping_diagram_shown);
    // While the document is null, ShowToast adds nothing, because Toast::Show returns before it
    // creates an element.
    EXPECT_EQ(ui.document, nullptr);
    EXPECT_TRUE(ui.profile_folder.empty());
    // A failed LoadAudioSettings leaves this value standing, which the refused cases of the audio
    // test below rely on.
    EXPECT_EQ(ui.volume, 100);
    EXPECT_EQ(ui.current_player, 0);
    EXPECT_FALSE(ui.muted);
    EXPECT_EQ(ui.readout_last_update, -1.0);
    for (const bool connected : ui.device_connected) EXPECT_FALSE(connected);
    EXPECT_TRUE(ui.toast.Entries().empty());
    // A negative last step means that no frame has run: Toast::Animate then takes a step of zero
    // length, and Toast::Show replaces it with the time of the first notice.
    EXPECT_EQ(ui.toast.LastStep(), -1.0);
    EXPECT_TRUE(ui.toast_clock);
    EXPECT_FALSE(ui.reduced_motion);
    EXPECT_FALSE(ui.update_pending);
    EXPECT_FALSE(ui.update_preview);
    EXPECT_EQ(ui.update_deadline, 0.0);
    EXPECT_EQ(ui.update_next_poll, 0.0);
    // An empty name matches none of the settings tabs, so CycleTab does nothing, and
    // UpdatePopupCapture does not take the mouse.
    EXPECT_EQ(ui.open_popup, "");
    EXPECT_EQ(ui.sessions_cache, "");
    EXPECT_EQ(ui.selected_session, "");
    EXPECT_FALSE(ui.foreground_at_last_poll);
    // Zero doubles as "nothing to time": LogAboutTiming returns at once on it and sets it back to
    // zero after each attempt.
    EXPECT_EQ(ui.about_open_tick, 0u);
    EXPECT_EQ(ui.about_built_tick, 0u);
    EXPECT_EQ(ui.about_message_age, 0u);
    EXPECT_EQ(ui.region, "us");
    EXPECT_EQ(ui.library_next_poll, 0.0);
    EXPECT_FALSE(ui.library_busy);
}

TEST(Ui, TheClocksAndProbesAreReplaceable) {
    Ui ui;
    // The engine's clock by default; a fixed clock makes the capture deadlines certain.
    EXPECT_GE(ui.clock(), 0.0);
    ui.clock = [] { return 41.5; };
    ui.key_capture_deadline = ui.clock() + 12.0;
    // 41.5 + 12.0 is exactly 53.5 in binary floating point, so plain equality is enough here.
    EXPECT_EQ(ui.key_capture_deadline, 53.5);
    ui.window_focus_test = [] { return true; };
    EXPECT_TRUE(ui.window_focus_test());
    host::XInputState state{};
    // There is no XInput on this system: every pad answers "not connected".
    EXPECT_EQ(ui.xinput_get_state(0, &state), 1167u);
}

// Destruction has no assertion of its own; a crash or a hang at the end of either scope is what
// would show a failure.
TEST(Ui, DestroyingItStopsTheConfigurationReaderOnlyWhenItRuns) {
    {
        Ui idle;
        idle.controller_file_reader = std::make_unique<boot::services::ConfigFileReader>();
    }  // never started: nothing to join
    Ui running;
    running.controller_file_reader = std::make_unique<boot::services::ConfigFileReader>();
    std::atomic<int> passes{0};
    running.controller_file_reader->start_config_reader({boot::services::ConfigFileRequest{}},
                                                        [&](const boot::services::ConfigFileRequest&) {
                                                            ++passes;
                                                            return boot::services::ConfigFileValue{};
                                                        });
    // No wait comes before these two checks, so they require start_config_reader to have completed
    // a first pass, with its result published, by the time it returns.
    EXPECT_GE(passes, 1);
    EXPECT_NE(running.controller_file_reader->newest(), nullptr);
}

TEST(Ui, TheAudioAndDeviceSettingsLoadFromTheProfileOrStayAsTheyWere) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path profile = std::filesystem::temp_directory_path() / ("zvk-ui-profile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(profile);
    // Refused rows expect 100 and unmuted, the values of a fresh Ui. They cover a volume above
    // 100, a leading zero and a trailing extra line; the accepted rows show that both line endings
    // work and that 0 is a valid volume.
    const struct {
        const char* audio;       // null: no file
        bool loads;
        std::int32_t volume;
        bool muted;
    } cases[] = {
        {nullptr, false, 100, false},
        {"version=1\nvolume=35\nmuted=1\n", true, 35, true},
        {"version=1\r\nvolume=0\r\nmuted=0\r\n", true, 0, false},
        {"version=1\nvolume=101\nmuted=0\n", false, 100, false},
        {"version=1\nvolume=035\nmuted=0\n", false, 100, false},
        {"version=1\nvolume=35\nmuted=0\nextra\n", false, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio == nullptr ? "no file" : c.audio);
        // Clears the previous row's file so that the null row really finds none; removing a file
        // that does not exist is not an error.
        std::filesystem::remove(profile / "audio.ini");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the load. Binary mode keeps the line endings as the row spells them.
        if (c.audio != nullptr) std::ofstream(profile / "audio.ini", std::ios::binary) << c.audio;
        // A new Ui for each row, so a volume loaded by one row cannot pass for the default in the
        // next.
        Ui ui;
        ui.profile_folder = profile;
        EXPECT_EQ(ui.LoadAudioSettings(), c.loads);
        EXPECT_EQ(ui.volume, c.volume);
        EXPECT_EQ(ui.muted, c.muted);
    }
    // A file of more than 128 bytes is refused however it starts.
    std::ofstream(profile / "audio.ini", std::ios::binary) << "version=1\nvolume=35\nmuted=1\n" << std::string(120, '\n');
    // The file now holds 28 bytes of valid settings and 120 newlines, 148 in all, so its size
    // alone is the reason for refusal.
    Ui large;
    large.profile_folder = profile;
    EXPECT_FALSE(large.LoadAudioSettings());
    EXPECT_EQ(large.volume, 100);

    Ui devices;
    devices.profile_folder = profile;
    // The audio rows wrote no controller-auto.ini, so this first load fails for want of a file.
    EXPECT_FALSE(devices.LoadDeviceAssignment());
    std::ofstream(profile / "controller-auto.ini", std::ios::binary) << "version=1\nexclude=xinput:2\n";
    EXPECT_TRUE(devices.LoadDeviceAssignment());
    EXPECT_EQ(devices.controller_assignment.excluded, (std::set<std::string>{"xinput:2"}));
    std::ofstream(profile / "controller-auto.ini", std::ios::binary) << "version=1\nexclude=xinput:7\n";
    EXPECT_FALSE(devices.LoadDeviceAssignment());
    // The same Ui is used again on purpose: the refused xinput:7 must leave the set loaded before
    // it, neither emptied nor extended.
    EXPECT_EQ(devices.controller_assignment.excluded, (std::set<std::string>{"xinput:2"}));
    // The checks above are EXPECTs, which do not end the test, so the folder is removed even after
    // one fails.
    std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace zvk::launcher
