/*
 * Drives the window service and the mouse log with clocks the tests move, and checks the session,
 * the recorded waits and the written files. ServiceFixture joins a session, guest RAM and a
 * FakeClock; open_window adds a launcher and an embedded game window, needed wherever a pause or
 * canvas message is tested. A wait in the service moves the fake time and calls on_wait, which is
 * where a test plays the launcher while the service is still on the stack. MouseLogFixture works
 * apart from that, with a millisecond tick of its own and a temporary folder for the log.
 */
#include "host/host_window_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"
#include "game/bindings/bindings.h"
#include "game/bindings/live_mods.h"
#include "game/bindings/navigation_tick.h"
#include "platform/environment.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "host/testing/session_records.h"

namespace zvk::host {
namespace {


namespace fs = std::filesystem;
namespace dummy = platform::dummy_windows;
using platform::WindowHandle;
using platform::WindowMessage;
using test_support::read_file;
using test_support::TempFolder;

// The clocks count nanoseconds, so 1'000 * ms is one second.
constexpr std::int64_t ms = 1'000'000;

/// The session's steady clock, moved by the test; a wait jumps to its deadline and lets the
/// test act as the launcher in between.
class FakeClock final : public execution::HostClock {
public:
    std::int64_t now = 1'000 * ms;
    std::vector<std::int64_t> waits;
    std::function<void()> on_wait;

    std::int64_t now_ns() noexcept override { return now; }
    // Time moves before on_wait runs, so the callback sees the deadline as the present. Returning
    // true keeps the service off its sleep_ms fallback. A deadline already past leaves the time
    // alone but is still listed in waits.
    bool wait_until(std::int64_t deadline_ns) noexcept override {
        waits.push_back(deadline_ns);
        now = std::max(now, deadline_ns);
        if (on_wait) on_wait();
        return true;
    }
};

/// A session with guest RAM, the fake clock, and optionally a game window embedded in a
/// launcher of the test's own under SDL's dummy driver.
struct ServiceFixture {
    // The session keeps raw pointers to the RAM, the clock and the pacing object, so the
    // destructor drops the session while these members are still alive.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    FakeClock clock;
    // Its address is what matters to the service: a non-null vi_pacing turns the pacer off, so the
    // waits listed come from a pause alone.
    execution::ViPacing os_pacing{nullptr};
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    WindowHandle launcher = 0;
    WindowHandle host_area = 0;

    ServiceFixture() {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        state->execution.host_clock = &clock;
        // The console OS paces the fields unless a test turns that off.
        state->execution.vi_pacing = &os_pacing;
    }
    // The game window closes while its session still exists, then the session goes, then the host
    // area before the launcher that contains it. The environment variable is removed so that the
    // next test does not embed its window in a destroyed one.
    ~ServiceFixture() {
        if (state) host::close_frontend_window(state->game_window);
        state.reset();
        if (host_area != 0) dummy::destroy_foreign_window(host_area);
        if (launcher != 0) dummy::destroy_foreign_window(launcher);
        platform::unset_environment(host::frontend_parent_variable);
    }

    // The launcher's property and the parent variable are set before the window opens. A failed
    // ASSERT here leaves this helper, not the calling test.
    void open_window() {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        launcher = dummy::create_foreign_window(0, 1280, 800);
        host_area = dummy::create_foreign_window(launcher, 640, 480);
        platform::set_window_property(launcher, host::frontend_property, 1);
        platform::set_environment(host::frontend_parent_variable, std::to_string(host_area));
        host::open_frontend_window(state->game_window, state->window_input, state->pointer_capture_active,
                                   state->pointer_capture_request, state->mouse_diagnostics, false);
        ASSERT_NE(state->game_window.hwnd, 0u);
        WindowMessage announced;
        // Takes the window's own announcement off the launcher's queue, so later reads start with
        // what the test caused.
        ASSERT_TRUE(dummy::take_posted_message(launcher, announced, std::chrono::seconds(5)));
        ASSERT_EQ(announced.message, host::frontend_message::game_window);
    }
    // Writes through the same binding the service reads, so the test needs no address of its own.
    void set_display_flags(std::uint32_t flags) {
        const game::GameMemoryContext memory({ram.data(), ram.size()}, true);
        const std::uint32_t address = memory.range_address(frontend_display_flags_binding, 0, 4, 4);
        ASSERT_TRUE(guest_os::write_guest_word(guest_os::session_ram_view(state->timing), address, flags));
    }
    /// The aspect announcements the launcher received within `wait`.
    std::vector<std::uint32_t> aspect_heights(std::chrono::milliseconds wait) {
        std::vector<std::uint32_t> heights;
        WindowMessage m;
        // The timeout applies to each message: the loop ends once the queue has been quiet for
        // that long in real time, not fake time. The height is read from the window when the
        // message is taken, so a test drains the queue before it causes the next change.
        while (dummy::take_posted_message(launcher, m, wait))
            if (m.message == host::frontend_message::game_aspect)
                heights.push_back(static_cast<std::uint32_t>(
                    platform::window_property(state->game_window.hwnd, host::aspect_height_property).value_or(0)));
        return heights;
    }
    // Sets the time outright; the service may move it further by waiting.
    void service_at(std::int64_t t) {
        clock.now = t;
        service_host_window(*state);
    }
};

// ---- Frame gaps, the display aspect and the pacer -----------------------------------------------

TEST(HostWindowService, FrameGapsCountAgainstTheirBounds) {
    struct Case {
        std::int64_t gap_ns;
        std::array<std::uint64_t, 3> over;
    };
    // 25 ms sits on the first bound and is not over it, 26 ms is. 101 ms passes all three bounds
    // and counts once under each.
    const Case cases[] = {
        {16 * ms, {0, 0, 0}},
        {25 * ms, {0, 0, 0}},
        {26 * ms, {1, 0, 0}},
        {51 * ms, {1, 1, 0}},
        {101 * ms, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // A new session for each case, since the counts add up over a session's life.
        ServiceFixture f;
        f.service_at(1'000 * ms);
        EXPECT_EQ(f.state->frame_gaps.over, (std::array<std::uint64_t, 3>{})) << "the first field has no gap";
        f.service_at(1'000 * ms + c.gap_ns);
        EXPECT_EQ(f.state->frame_gaps.over, c.over) << c.gap_ns;
        EXPECT_EQ(f.state->frame_gaps.largest_us, static_cast<std::uint64_t>(c.gap_ns / 1'000));
    }
}

// Three services give three lines. The first field has no gap and writes none; the second is 33 ms
// later with 2 tasks pending; the third is 16 ms later and is then held for one pause pass.
TEST(HostWindowService, FrameAndSlowServiceLinesGoToTheTimingLog) {
    TempFolder temp;
    ServiceFixture f;
    f.open_window();
    f.state->timing_trace.open(temp.path() / "timing.tsv", std::ios::out | std::ios::binary);
    f.state->execution.progress.vi_frames = 7;
    f.state->execution.progress.vi_retraces = 6;
    f.service_at(1'000 * ms);
    f.state->presentation.pending = 2;
    f.service_at(1'033 * ms);
    // One pass of a pause makes a service of 10 ms.
    f.state->presentation.pending = 0;
    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    // Lets go during the first wait, so the pause lasts a single pass of 10 ms, above the 4 ms
    // threshold. The other services take no fake time and leave no service line.
    f.clock.on_wait = [&] { platform::remove_window_property(f.launcher, frontend_pause_property); };
    f.service_at(1'049 * ms);
    // Closed before reading, so buffered lines are in the file. The slow-service line follows its
    // frame line because it is written when the service returns.
    f.state->timing_trace.close();
    EXPECT_EQ(read_file(temp.path() / "timing.tsv"),
              "frame\t7\t6\t33000\t0\t2\nframe\t7\t6\t16000\t0\t0\nhost-window-service\t7\t6\t10000\n");
}

TEST(HostWindowService, DisplayAspectFromTheModeRegisters) {
    struct Case {
        std::uint32_t v_sync;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;
    };
    // 525 lines is NTSC and gives 320 by 240; 625 is PAL and gives 320 * 6 by 240 * 5; 575 lies
    // between the two ranges and gives none.
    const Case cases[] = {{525, std::pair{320u, 240u}}, {625, std::pair{1'920u, 1'200u}}, {575, std::nullopt}};
    for (const Case& c : cases) {
        const std::optional<DisplayAspect> aspect = vi_display_aspect({0x006C'02EC, 0x0025'01FF, c.v_sync});
        ASSERT_EQ(aspect.has_value(), c.aspect.has_value()) << c.v_sync;
        if (aspect) {
            EXPECT_EQ(std::pair(aspect->width, aspect->height), *c.aspect) << c.v_sync;
        }
    }
    EXPECT_FALSE(vi_display_aspect({0x0000'02EC, 0x0025'01FF, 525})) << "no horizontal start";
    // Start and end are both 0x6C, so the line has no length.
    EXPECT_FALSE(vi_display_aspect({0x006C'006C, 0x0025'01FF, 525})) << "an empty line";

    ServiceFixture f;
    f.state->vi_mode_registers.v_sync = 625;
    f.service_at(1'000 * ms);
    EXPECT_EQ(f.state->display_aspect.width, 1'920u);
    EXPECT_EQ(f.state->display_aspect.height, 1'200u);
    // These registers describe no picture, so the aspect of the field before must remain.
    f.state->vi_mode_registers.v_sync = 575;
    f.service_at(1'016 * ms);
    EXPECT_EQ(f.state->display_aspect.width, 1'920u) << "kept";
}

// The deadlines are 1,016.667, 1,033.334, 1,050.001 and 1,066.668 ms, one period apart until the
// last field restarts them.
TEST(HostWindowService, PacerWaitsForEachSixtiethAndRestartsAfterALongStall) {
    ServiceFixture f;
    f.state->execution.vi_pacing = nullptr;
    f.service_at(1'000 * ms);
    ASSERT_EQ(f.clock.waits, (std::vector<std::int64_t>{1'000 * ms + field_period_ns}));
    // On time: the next deadline follows the last, not the field.
    f.service_at(1'020 * ms);
    EXPECT_EQ(f.clock.waits.back(), 1'000 * ms + 2 * field_period_ns);
    EXPECT_EQ(f.clock.now, 1'000 * ms + 2 * field_period_ns);
    // 60 ms late: no wait, and the deadline keeps its step so the next field catches up.
    const std::int64_t late = f.clock.now + field_period_ns + 60 * ms;
    // The field comes at 1,110.001 ms against a deadline of 1,050.001 ms. 60 ms is under the limit
    // of 66.668 ms, so no wait is added and the deadline does not jump to the present.
    f.service_at(late);
    EXPECT_EQ(f.clock.waits.size(), 2u);
    EXPECT_EQ(f.state->field_pacer.deadline_ns, 1'000 * ms + 3 * field_period_ns);
    // 70 ms late: the deadline starts again from now.
    const std::int64_t stalled = f.state->field_pacer.deadline_ns + field_period_ns + 70 * ms;
    // The field comes at 1,136.668 ms against 1,066.668 ms. 70 ms is over the limit, so the pacer
    // gives up the lost fields and counts on from this one.
    f.service_at(stalled);
    EXPECT_EQ(f.clock.waits.size(), 2u);
    EXPECT_EQ(f.state->field_pacer.deadline_ns, stalled);
}

TEST(HostWindowService, NoPacerWhileTheConsoleOsPacesTheFields) {
    ServiceFixture f;
    f.service_at(1'000 * ms);
    f.service_at(1'016 * ms);
    EXPECT_TRUE(f.clock.waits.empty());
    // The pacer was not even started, so it has no old deadline to catch up with if it is used
    // later.
    EXPECT_FALSE(f.state->field_pacer.started);
}

// ---- Snapshot fold ----------------------------------------------------------------------------

TEST(HostWindowService, TheSnapshotReachesTheSession) {
    ServiceFixture f;
    f.state->pointer_capture_active = 1;
    // An active rumble envelope and a menu pointer type are put in beforehand to show that a plain
    // field leaves the rumble alone and that a focus loss clears both.
    f.state->rumble_envelopes[2].active = true;
    f.state->menu_pointer.type = 5;
    f.state->window_input.add_raw_motion(300, -20);
    // One wheel notch is 120 units, so 600 arrives as 5 notches.
    f.state->window_input.add_wheel(600);
    f.state->window_input.set_key(0x41, true, false);
    // The key goes down and up between two fields. Its press must still be seen, which is why
    // window_pressed is checked and not window_keys.
    f.state->window_input.set_key(0x41, false, false);
    f.state->window_input.set_mouse(10, 20, 640, 480, platform::virtual_key::left_button, true);
    f.service_at(1'000 * ms);
    EXPECT_EQ(f.state->mouse_look.x, 300.0);
    EXPECT_EQ(f.state->mouse_look.y, -20.0);
    EXPECT_EQ(f.state->mouse_look.wheel_notches, 5);
    EXPECT_EQ(f.state->mouse_diagnostics.counter(host::mouse_counter::captured_integrations), 1u);
    EXPECT_EQ(f.state->window_pressed[0x41], 1);
    EXPECT_EQ(f.state->window_keys[platform::virtual_key::left_button], 1);
    EXPECT_TRUE(f.state->pointer_sample.left_click) << "the field keeps the clicks for the poll";
    EXPECT_EQ(f.state->pointer_sample.click_x, 10);
    EXPECT_TRUE(f.state->rumble_envelopes[2].active);
    EXPECT_FALSE(f.state->stop_request);

    // A focus loss and a close request land in one snapshot: held input is dropped and suspended,
    // and the session is asked to stop.
    f.state->window_input.reset_after_focus_loss();
    f.state->window_input.request_close();
    f.service_at(1'016 * ms);
    EXPECT_EQ(f.state->mouse_look.x, 0.0);
    EXPECT_EQ(f.state->mouse_look.wheel_notches, 0);
    EXPECT_FALSE(f.state->rumble_envelopes[2].active);
    EXPECT_EQ(f.state->menu_pointer.type, 0u);
    EXPECT_TRUE(f.state->input_suspended);
    EXPECT_TRUE(f.state->controls_reload.controls_changed);
    EXPECT_TRUE(f.state->stop_request) << "the close request becomes the stop request";
}

// ---- The canvas -------------------------------------------------------------------------------

TEST(HostWindowService, TheWidescreenBitPostsOneCanvasMessagePerChange) {
    ServiceFixture f;
    f.open_window();
    std::int64_t t = 1'000 * ms;
    // Each call is one field, 16 ms after the last.
    const auto field = [&] { f.service_at(t += 16 * ms); };
    field();
    field();
    EXPECT_TRUE(f.aspect_heights(std::chrono::milliseconds(100)).empty()) << "a 4:3 game posts none";
    // The extra low bit shows that the service tests the widescreen flag by itself, not the whole
    // word.
    f.set_display_flags(widescreen_display_flag | 1);
    field();
    field();
    field();
    // Three fields with the bit set must give one message: the stored canvas choice keeps the
    // second and third quiet.
    EXPECT_EQ(f.aspect_heights(std::chrono::milliseconds(200)), (std::vector<std::uint32_t>{180}));
    f.set_display_flags(0);
    field();
    field();
    EXPECT_EQ(f.aspect_heights(std::chrono::milliseconds(200)), (std::vector<std::uint32_t>{240}));
}

// The stored choice starts as 4:3, so a game that is widescreen from the beginning counts as a
// change on its first field.
TEST(HostWindowService, AWidescreenGameAnnouncesItsCanvasOnItsFirstField) {
    ServiceFixture f;
    f.open_window();
    f.set_display_flags(widescreen_display_flag);
    f.state->execution.progress.vi_retraces = 3;
    f.service_at(1'000 * ms);
    EXPECT_EQ(f.aspect_heights(std::chrono::milliseconds(200)), (std::vector<std::uint32_t>{180}));
    EXPECT_TRUE(f.state->widescreen_canvas);
}

TEST(HostWindowService, TheCanvasAndThePauseAreRecordedInTheGameplayTrace) {
    TempFolder temp;
    ServiceFixture f;
    ASSERT_TRUE(f.state->gameplay_trace.open(temp.path() / "trace.txt", 1 << 20, true));
    f.open_window();
    f.set_display_flags(widescreen_display_flag);
    f.state->execution.progress.vi_retraces = 3;
    f.state->timing.clock = 0x1234;   // the guest clock, with the native clock not in use
    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    // One pass is enough: the trace gets its pause record before the wait and its resume record
    // after it.
    f.clock.on_wait = [&] { platform::remove_window_property(f.launcher, frontend_pause_property); };
    f.service_at(1'000 * ms);
    f.state->gameplay_trace.close();
    const std::string trace = read_file(temp.path() / "trace.txt");
    // The trace writes its values in hexadecimal: 140 is 320 and b4 is 180.
    const std::size_t canvas = trace.find("\tdisplay-canvas\t3\t140\tb4\n");
    const std::size_t pause = trace.find("\thost-pause\t3\t1234\n");
    // The same clock as at the pause, since nothing runs the guest cycle clock while the game is
    // held.
    const std::size_t resume = trace.find("\thost-resume\t3\t1234\n");
    EXPECT_NE(canvas, std::string::npos) << trace;
    EXPECT_NE(pause, std::string::npos) << trace;
    EXPECT_NE(resume, std::string::npos) << trace;
    EXPECT_LT(canvas, pause);
    EXPECT_LT(pause, resume);
}

TEST(HostWindowService, WithoutAWindowTheCanvasChoiceStays) {
    ServiceFixture f;
    f.set_display_flags(widescreen_display_flag);
    f.service_at(1'000 * ms);
    // The choice must stay unset so that the first field with a window still posts the message.
    EXPECT_FALSE(f.state->widescreen_canvas);
}

// ---- The launcher's pause ---------------------------------------------------------------------

TEST(HostWindowService, ThePauseHoldsTheGameUntilTheLauncherLetsGo) {
    ServiceFixture f;
    f.open_window();
    f.state->timing.budget_mode = 1;   // the native clock runs the guest
    execution::NativeClockBoundary& native = f.state->execution.clock_boundary;
    // Started 100 ms before the first field; an unstarted clock would end the run at the pause.
    native.start(5'000, 900 * ms);
    f.service_at(1'000 * ms);
    ASSERT_TRUE(f.state->frame_gaps.previous_valid);
    // A copy, so that asking for the count at the pause does not touch the clock under test.
    execution::NativeClockBoundary unpaused = native;
    const std::uint64_t count_at_pause = execution::guest_count_at(unpaused, 1'016 * ms).count;

    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    int passes = 0;
    std::int64_t let_go = 0;
    f.clock.on_wait = [&] {
        ++passes;
        EXPECT_EQ(platform::window_property(f.launcher, frontend_paused_property), 1);
        EXPECT_EQ(native.frozen, 1);
        // Input is still taken. The window's cursor timer (real time) may drop the test's capture
        // between a pass's store and the next pass's fold: motion taken uncaptured is given again.
        if (passes >= 2 && passes < 50 && f.state->mouse_look.x != 40.0) {
            f.state->pointer_capture_active = 1;
            f.state->window_input.add_raw_motion(40, 0);
        }
        // The 50th pass lets go, after 50 waits of 10 ms: half a second of pause.
        if (passes == 50) {
            platform::remove_window_property(f.launcher, frontend_pause_property);
            let_go = f.clock.now;
        }
    };
    f.state->pointer_capture_active = 1;
    // This click is taken by the field's own snapshot. The first pause pass must clear it, or the
    // game would act on it after the resume.
    f.state->window_input.set_mouse(10, 20, 640, 480, platform::virtual_key::left_button, true);
    const std::uint64_t asked = f.state->presentation.live_video_services;
    f.service_at(1'016 * ms);
    EXPECT_EQ(passes, 50);
    // One request at the field and one in each of the 50 passes.
    EXPECT_EQ(f.state->presentation.live_video_services - asked, 51u)
        << "the launcher's video request is taken at the field and in every pass of the pause";
    // The hold may outlast the launcher's request by one pass at most.
    EXPECT_LE(f.clock.now - let_go, pause_pass_ns);
    for (std::size_t i = 1; i < f.clock.waits.size(); ++i)
        EXPECT_EQ(f.clock.waits[i] - f.clock.waits[i - 1], pause_pass_ns);
    EXPECT_FALSE(platform::window_property(f.launcher, frontend_paused_property));
    EXPECT_EQ(native.frozen, 0);
    EXPECT_EQ(f.state->mouse_look.x, 40.0);
    EXPECT_FALSE(f.state->pointer_sample.left_click) << "the pause clears the pointer sample";
    // The half second of pause never reaches the guest clock, nor the next field's gap.
    EXPECT_EQ(execution::guest_count_at(native, f.clock.now + 64).count, count_at_pause + 3);
    EXPECT_FALSE(f.state->frame_gaps.previous_valid);
    f.clock.on_wait = nullptr;
    // 200 ms would pass every bound, but the pause cleared the previous field's time, so nothing
    // is counted.
    f.service_at(f.clock.now + 200 * ms);
    EXPECT_EQ(f.state->frame_gaps.over, (std::array<std::uint64_t, 3>{}));
}

// Keeps the name of each file in place of writing it. The log is held by reference and must
// outlive the snapshots object that owns this sink.
class RecordingSnapshots final : public diagnostics::AsyncSnapshots::Sink {
public:
    explicit RecordingSnapshots(std::vector<std::string>& log) : m_log(log) {}
    bool write(const diagnostics::SnapshotFile& file) override {
        m_log.push_back(file.name.filename().string());
        return true;
    }

private:
    std::vector<std::string>& m_log;
};

// No navigation tick runs while the launcher pauses the game: the pause passes take the gift files
// and write live.json as soon as a request used its nonce.
TEST(HostWindowService, ThePausePassesHandleGiftRequestsAndWriteLiveJsonAtOnce) {
    ServiceFixture f;
    f.open_window();
    game::NavigationState navigation;
    navigation.live_output_enabled = 1;
    std::vector<std::string> written;
    diagnostics::AsyncSnapshots snapshots(std::make_unique<RecordingSnapshots>(written), 1 << 20);
    game::LiveFiles files{&snapshots, "/live", nullptr};
    std::array<std::string, 2> texts;
    auto values = std::make_shared<std::vector<boot::services::ConfigFileValue>>(5);
    game::NavigationTickSession tick;
    tick.navigation = &navigation;
    tick.live = &files;
    tick.ram = {f.ram.data(), f.ram.size()};
    tick.now_ms = [] { return std::int64_t{1'767'225'600'000}; };
    tick.mod_texts = &texts;
    // Hands out the shared values as they stand at each call, so a request put in during a pass is
    // seen by the next one.
    tick.command_values = [&] { return boot::services::ConfigFileValues(values); };
    f.state->input.live_mods = &tick;

    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    int passes = 0;
    f.clock.on_wait = [&] {
        // Placed during the third wait, so the fourth pass is the first to read it. The passes
        // after that, up to the tenth, meet the same text again and must not handle it twice. Its
        // fourth field, 9, is the nonce checked below, and its last equals the time now_ms
        // reports.
        if (++passes == 3)
            (*values)[game::live_command::give_weapons] = {
                static_cast<std::uint32_t>(boot::services::ConfigFileStatus::read),
                "ZVKWEAPONS1 0 1 9 1767225600000\n"};
        if (passes == 10) platform::remove_window_property(f.launcher, frontend_pause_property);
    };
    f.service_at(1'000 * ms);
    EXPECT_EQ(passes, 10);
    EXPECT_EQ(navigation.weapons_nonce, 9u) << "the request was read in a pause pass";
    EXPECT_EQ(texts[0], "ZVKWEAPONS1 0 1 9 1767225600000\n");
    // The snapshots are written asynchronously, so the list is compared after the drain.
    ASSERT_TRUE(snapshots.drain(std::chrono::seconds(30)));
    EXPECT_EQ(written, (std::vector<std::string>{"live.json"})) << "once: the same text is handled once";
    // The nonce is used up although no gift could be given.
    EXPECT_EQ(navigation.weapons_gifts, 0u) << "no player in this RAM";
}

TEST(HostWindowService, NoPauseWhileGraphicsStagesArePendingOrTheWindowIsClosing) {
    ServiceFixture f;
    f.open_window();
    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    f.state->presentation.pending = 1;
    f.service_at(1'000 * ms);
    // The pass loop waits before it can end, so an empty list proves that the pause was not
    // entered.
    EXPECT_TRUE(f.clock.waits.empty());
    f.state->presentation.pending = 0;
    // The same field's snapshot turns this into the stop request before the pause is considered.
    f.state->window_input.request_close();
    f.service_at(1'016 * ms);
    EXPECT_TRUE(f.clock.waits.empty()) << "the close request ends the pause before it starts";
    EXPECT_FALSE(platform::window_property(f.launcher, frontend_paused_property));
}

TEST(HostWindowService, AClosedWindowEndsThePause) {
    ServiceFixture f;
    f.open_window();
    platform::set_window_property(f.launcher, frontend_pause_property, 1);
    f.clock.on_wait = [&] {
        // The request comes during the third wait. The check after that wait does not see it yet,
        // because a snapshot has to take it first; the fourth pass does so, still waits its 10 ms,
        // and then ends.
        if (f.clock.waits.size() == 3) f.state->window_input.request_close();
    };
    f.service_at(1'000 * ms);
    EXPECT_EQ(f.clock.waits.size(), 4u) << "the next pass takes the close request, then the pause ends";
    EXPECT_TRUE(f.state->stop_request);
    EXPECT_FALSE(platform::window_property(f.launcher, frontend_paused_property));
}

// The trap ends the process, so the service runs in a death test's child. EXPECT_EXIT matches
// standard error, while the trap's line goes to standard output; that is sent to a file and read
// by the parent. Exit code 99 would mean the redirection failed, 4 is the trap's own.
TEST(HostWindowServiceDeathTest, APauseWithAnUnstartedNativeClockEndsTheRun) {
    TempFolder temp;
    const fs::path out = temp.path() / "stdout.txt";
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            ServiceFixture f;
            f.open_window();
            f.state->timing.budget_mode = 1;
            platform::set_window_property(f.launcher, frontend_pause_property, 1);
            f.service_at(1'000 * ms);
        },
        ::testing::ExitedWithCode(4), "");
    EXPECT_EQ(read_file(out), "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"native-clock\","
                              "\"guest_target\":\"0x00000000\",\"operation\":\"pause\","
                              "\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
}

// ---- The mouse log ----------------------------------------------------------------------------

struct MouseLogFixture {
    TempFolder temp;
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    // Static because the lambda given to tick_ms captures nothing. The constructor sets it anew
    // for each test.
    static inline std::uint64_t tick = 0;

    MouseLogFixture() {
        // Not 0, because the log reads a time of 0 as "nothing written yet".
        tick = 50'000;
        state->mouse_log.tick_ms = [] () noexcept { return tick; };
        // The log goes beside the support log, so this path puts mouse.log into the temporary
        // folder.
        platform::set_environment(std::string(diagnostics::support_log_variable), (temp.path() / "support.log").string());
    }
    ~MouseLogFixture() { platform::unset_environment(std::string(diagnostics::support_log_variable)); }
    std::string log() const { return read_file(temp.path() / "mouse.log"); }
};

// The entry of a session without a window: all values 0 but the elapsed time and the first
// counter. The state line has 15 numbers, the elapsed time and 14 state values, and each of the
// four players has 13.
std::string entry_text(std::uint64_t elapsed, std::uint64_t raw_messages) {
    return "mouse_schema=1\nmouse_counts=" + std::to_string(raw_messages) +
           "/0/0/0/0/0/0/0\nmouse_flow=0/0/0/0/0/0\nmouse_state=" + std::to_string(elapsed) +
           "/0/0/0/0/0/0/0/0/0/0/0/0/0/0\nmouse_capture=0/0/0/0/0/0/0/0\n" +
           "mouse_player=0/0/0/0/0/0/0/0/0/0/0/0/0\nmouse_player=0/0/0/0/0/0/0/0/0/0/0/0/0\n"
           "mouse_player=0/0/0/0/0/0/0/0/0/0/0/0/0\nmouse_player=0/0/0/0/0/0/0/0/0/0/0/0/0\n";
}

TEST(MouseLog, EntriesAreWrittenAtMostOnceASecond) {
    MouseLogFixture f;
    f.state->mouse_diagnostics.count(host::mouse_counter::raw_messages);
    write_mouse_diagnostics(*f.state);
    EXPECT_EQ(f.log(), entry_text(0, 1)) << "the first entry's elapsed time is 0";
    f.state->mouse_diagnostics.count(host::mouse_counter::raw_messages);
    // 999 ms after the write is too early, and one more millisecond is enough. The skipped call
    // must not move the stamp, or the third call would be refused as well.
    MouseLogFixture::tick += 999;
    write_mouse_diagnostics(*f.state);
    EXPECT_EQ(f.log(), entry_text(0, 1));
    MouseLogFixture::tick += 1;
    write_mouse_diagnostics(*f.state);
    // The message counted before the skipped call is not lost: counters are totals, so the next
    // entry shows 2.
    EXPECT_EQ(f.log(), entry_text(0, 1) + entry_text(1'000, 2));
}

TEST(MouseLog, TheRingKeepsTheSixtyNewestOldestFirst) {
    MouseLogFixture f;
    // One write more than the ring holds: the entry with elapsed time 0 is overwritten, and those
    // from 1,000 to 60,000 ms remain in order of time.
    for (int i = 0; i < 61; ++i) {
        write_mouse_diagnostics(*f.state);
        MouseLogFixture::tick += 1'000;
    }
    std::string expected;
    for (int i = 1; i < 61; ++i) expected += entry_text(static_cast<std::uint64_t>(i) * 1'000, 0);
    EXPECT_EQ(f.log(), expected);
}

TEST(MouseLog, WithoutASupportLogNothingIsWrittenOrKept) {
    MouseLogFixture f;
    platform::unset_environment(std::string(diagnostics::support_log_variable));
    write_mouse_diagnostics(*f.state);
    EXPECT_FALSE(fs::exists(f.temp.path() / "mouse.log"));
    // The ring and the first entry's time stay untouched, so a log that starts later would count
    // its elapsed time from its own first entry.
    EXPECT_EQ(f.state->mouse_log.count, 0u);
    EXPECT_EQ(f.state->mouse_log.first_entry_ms, 0u);
}

TEST(MouseLog, EveryValueInItsPlace) {
    MouseLogEntry entry;
    // Nearly every value differs from its neighbours, so a swapped or shifted one shows. The last
    // places hold large values: the biggest 64-bit counter with 20 digits, 0x100 printed as 256,
    // and the biggest 16-bit player value.
    for (std::size_t i = 0; i < entry.counters.size(); ++i) entry.counters[i] = 100 + i;
    entry.counters[13] = 18'446'744'073'709'551'615u;
    entry.elapsed_ms = 7;
    for (std::size_t i = 0; i < entry.state.size(); ++i) entry.state[i] = static_cast<std::uint32_t>(i);
    entry.state[13] = 0x100;
    for (std::size_t i = 0; i < entry.capture.size(); ++i) entry.capture[i] = static_cast<std::uint32_t>(20 + i);
    entry.capture[7] = 5'023;
    for (std::size_t p = 0; p < entry.players.size(); ++p)
        for (std::size_t i = 0; i < entry.players[p].size(); ++i)
            entry.players[p][i] = static_cast<std::uint16_t>(p * 1'000 + i);
    entry.players[3][12] = 65'535;
    EXPECT_EQ(format_mouse_log_entry(entry),
              "mouse_schema=1\n"
              "mouse_counts=100/101/102/103/104/105/106/107\n"
              "mouse_flow=108/109/110/111/112/18446744073709551615\n"
              "mouse_state=7/0/1/2/3/4/5/6/7/8/9/10/11/12/256\n"
              "mouse_capture=20/21/22/23/24/25/26/5023\n"
              "mouse_player=0/1/2/3/4/5/6/7/8/9/10/11/12\n"
              "mouse_player=1000/1001/1002/1003/1004/1005/1006/1007/1008/1009/1010/1011/1012\n"
              "mouse_player=2000/2001/2002/2003/2004/2005/2006/2007/2008/2009/2010/2011/2012\n"
              "mouse_player=3000/3001/3002/3003/3004/3005/3006/3007/3008/3009/3010/3011/65535\n");
}

TEST(MouseLog, TheStateOfTheGameWindow) {
    MouseLogFixture f;
    // Two fixtures: the first supplies the tick and the support log's folder, the second the
    // session and its windows.
    ServiceFixture s;
    s.open_window();
    s.state->mouse_log.tick_ms = f.state->mouse_log.tick_ms;
    s.state->pointer_capture_active = 1;
    s.state->input_suspended = true;
    platform::set_window_property(s.launcher, host::settings_open_property, 1);
    // The launcher is the game window's root, and the root is what the foreground value compares.
    dummy::set_foreground(s.launcher);
    write_mouse_diagnostics(*s.state);
    const MouseLogEntry& entry = s.state->mouse_log.entries[0];
    EXPECT_EQ(entry.state[3], 1u) << "captured";
    EXPECT_EQ(entry.state[4], 1u) << "the launcher is in the foreground";
    EXPECT_EQ(entry.state[7], 1u) << "its settings are open";
    EXPECT_EQ(entry.state[8], 1u) << "input suspended";
    EXPECT_EQ(entry.state[9], 0u) << "no replay";
    // Compared with the flag itself, so the test holds whether or not raw input was registered.
    EXPECT_EQ(entry.state[12], s.state->mouse_diagnostics.raw_input_registered.load());
    // The foreground window outlives the fixture's session, so it is reset for the tests that
    // follow.
    dummy::set_foreground(0);
}

}  // namespace
}  // namespace zvk::host
