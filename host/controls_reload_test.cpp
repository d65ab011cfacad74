/*
 * Runs start-up and the timed application of the controls files against real files in a temporary
 * folder, with the reader working on real time and the session's steady clock replaced by a number
 * that the tests move. A typical test writes files, starts the controls, waits until the reader
 * has published passes newer than the write, then moves the clock a full period and applies. The
 * results are read from the session's player records, device slots and excluded keys. Both times
 * matter: without the wait the apply step could see old contents, and without the clock step it
 * would be held back.
 */
#include "host/controls_reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tools/test_support/test_support.h"
#include "host/host.h"
#include "host/testing/session_records.h"

namespace zvk::host {
namespace {


namespace fs = std::filesystem;

// The clock is a plain function without an argument, so its time has to live at file level. SetUp
// puts it back to 1,000 ms, so a fixture test does not inherit the time that an earlier one
// reached.
std::int64_t test_now_ns = 0;
std::int64_t test_clock() noexcept { return test_now_ns; }
constexpr std::int64_t ms = 1'000'000;

// Both keys are well formed, since 'a' and 'b' are lower-case hexadecimal digits and each is
// repeated 64 times.
const std::string key_a = "sdl:" + std::string(64, 'a');
const std::string key_b = "sdl:" + std::string(64, 'b');

// Without a key this gives a version 1 text that carries `device` as written. With a key it gives
// version 2 and the device row is -4 whatever `device` says: controller_text(0, key_a) writes
// "device=-4", and the slot number must come from looking up the key.
std::string controller_text(int device = -3, const std::string& key = {}) {
    std::string text = key.empty() ? "version=1\n" : "version=2\ndevice_key=" + key + "\n";
    text += "device=" + std::to_string(key.empty() ? device : -4) +
            "\nstick=0\ndeadzone=7849\nthreshold=8689\ntrigger=3855\ninvert_x=0\ninvert_y=1\n";
    // The fourteen map rows send each index to itself.
    for (int i = 0; i < 14; ++i) text += "map" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return text;
}

// The text comes from the program's own formatter, so a changed row format reaches these tests
// without an edit here, except where a test takes the text apart by row name or version.
std::string modern_text(bool enabled, int glyph_style = 0) {
    host::PlayerInputSettings profile;
    profile.enabled = enabled;
    profile.glyph_style = glyph_style;
    return host::format_modern_controls(profile);
}

void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the function returns. Binary mode keeps each line end at one byte on every
    // platform, which matters for files tested against a byte limit.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A session whose controls start from a real folder, applied on a clock the test moves.
class ControlsReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_now_ns = 1'000 * ms;
        m_state->controls_reload.steady_now_ns = &test_clock;
    }

    fs::path file(const std::string& name) const { return m_folder.path() / name; }
    void write(const std::string& name, const std::string& text) const { write_file(file(name), text); }

    void start() {
        // A test that needs its own player 1 file writes it before calling this; otherwise a valid
        // default is supplied, because start-up refuses a missing file.
        if (!fs::exists(file("controller.ini"))) write("controller.ini", controller_text());
        ASSERT_TRUE(start_controls(state(), file("controller.ini").string()));
    }
    /// Waits until the reader has published a pass that began after this call.
    void wait_for_reader() const {
        // The reader must already be running, since the loop below ends only on new publications.
        // A pass over unchanged files has to count as new too, as some tests apply twice without
        // writing in between.
        ConfigFileValues seen = m_state->controls_reader.newest();
        // One new publication is not enough: that pass may have begun before the call and read a
        // file before it was rewritten. The second one began after the first, so it has seen the
        // files as they are now.
        for (int passes = 0; passes < 2;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ConfigFileValues now = m_state->controls_reader.newest();
            if (now != seen) {
                seen = std::move(now);
                ++passes;
            }
        }
    }
    /// Applies what the files now say, a full period after the last application.
    void apply_files() {
        wait_for_reader();
        // Exactly one period is enough, because an application is held back only while less than
        // 250 ms have passed.
        test_now_ns += 250 * ms;
        host_apply_controls_config(state());
    }
    SessionRecords& state() { return *m_state; }

private:
    // Members are destroyed in reverse order, so the session with its reader goes before the
    // folder that the reader looks into. Keep this member first.
    test_support::TempFolder m_folder;
    std::unique_ptr<SessionRecords> m_state = std::make_unique<SessionRecords>();
};

TEST_F(ControlsReloadTest, RequestsThirteenFilesInTheControllerFilesFolder) {
    const std::vector<ConfigFileRequest> requests = controls_file_requests("/c/p1.ini");
    ASSERT_EQ(requests.size(), 13u);
    // Each player takes three consecutive entries, so player 2's controller file is at 1 * 3 + 2 =
    // 5. Only player 1's controller entry takes its name from the argument; the other names are
    // fixed.
    const char* names[] = {"modern-controls.ini",   "pc-input.ini",   "p1.ini",
                           "modern-controls-2.ini", "pc-input-2.ini", "controller-2.ini",
                           "modern-controls-3.ini", "pc-input-3.ini", "controller-3.ini",
                           "modern-controls-4.ini", "pc-input-4.ini", "controller-4.ini",
                           "controller-auto.ini"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, fs::path("/c") / names[i]);
        // Indices 0, 3, 6 and 9 are the modern-controls files and 12 is the automatic file; these
        // five get the larger limit.
        EXPECT_EQ(requests[i].max_bytes, i % 3 == 0 ? 8192u : 4096u) << i;
    }
}

TEST_F(ControlsReloadTest, StartUpAppliesPlayerOneAndReadsTheAutomaticFileOnce) {
    write("controller.ini", controller_text(2));
    write("controller-auto.ini", "version=1\nexclude=xinput:1\n");
    // A leftover assignment: the file changes the device to 2, so start-up must drop the 3 and
    // leave -1.
    state().assigned_device_slot[0] = 3;
    start();
    EXPECT_EQ(state().startup_controller_config.device, 2);
    EXPECT_EQ(state().controller_configs[0].device, 2);
    EXPECT_EQ(state().controller_configs[0].invert_y, 1);
    EXPECT_EQ(state().assigned_device_slot[0], -1);
    EXPECT_EQ(state().excluded_device_keys, std::set<std::string>{"xinput:1"});
    EXPECT_EQ(state().controls_folder, file("controller.ini").parent_path());
    ASSERT_NE(state().controls_reader.newest(), nullptr);
    EXPECT_EQ(state().controls_reader.newest()->size(), 13u);

    // The same device again keeps the assignment.
    auto again = std::make_unique<SessionRecords>();
    again->controller_configs[0].device = 2;
    again->assigned_device_slot[0] = 3;
    ASSERT_TRUE(start_controls(*again, file("controller.ini").string()));
    EXPECT_EQ(again->assigned_device_slot[0], 3);
}

TEST_F(ControlsReloadTest, StartUpRefusesPlayerOneFilesThatDoNotReadOrParse) {
    write("empty.ini", "");
    // The padding alone is 4,097 bytes, one over the limit, so the refusal does not depend on the
    // length of the valid part.
    write("large.ini", controller_text() + std::string(4097, '#'));
    // The valid text already has a stick row, so this adds a second one.
    write("bad.ini", controller_text() + "stick=1\n");
    // A valid automatic file is in place, so the empty exclusions below show that a refused
    // start-up stops before applying it.
    write("controller-auto.ini", "version=1\nexclude=xinput:1\n");
    for (const char* name : {"missing.ini", "empty.ini", "large.ini", "bad.ini"}) {
        SessionRecords fresh;
        EXPECT_FALSE(start_controls(fresh, file(name).string())) << name;
        EXPECT_TRUE(fresh.excluded_device_keys.empty()) << name;
        EXPECT_EQ(fresh.controls_reader.newest(), nullptr) << name;
    }
}

TEST_F(ControlsReloadTest, AppliesAtMostEveryQuarterSecond) {
    write("modern-controls.ini", modern_text(true, 1));
    start();
    host_apply_controls_config(state());   // the first call always applies
    EXPECT_EQ(state().player_input[0].glyph_style, 1);
    EXPECT_TRUE(state().any_modern_controls);

    write("modern-controls.ini", modern_text(true, 2));
    wait_for_reader();
    // The held-back call must not restart the period. The 249 ms here and the 1 ms below both
    // count from the first application, which is why the new style appears at 250.
    test_now_ns += 249 * ms;
    host_apply_controls_config(state());
    EXPECT_EQ(state().player_input[0].glyph_style, 1);
    test_now_ns += 1 * ms;                  // 250 ms after the last application
    host_apply_controls_config(state());
    EXPECT_EQ(state().player_input[0].glyph_style, 2);
}

TEST_F(ControlsReloadTest, TheSameProfileInAnotherOrderOrVersionChangesNothing) {
    write("modern-controls.ini", modern_text(true));
    start();
    host_apply_controls_config(state());
    ASSERT_TRUE(state().player_input[0].enabled);
    // Cleared by hand, so that a true value later can only come from a later application.
    state().controls_reload.controls_changed = false;

    // Lines reversed: the same settings.
    std::string reversed;
    const std::string text = modern_text(true);
    for (std::size_t end = text.size(); end > 0;) {
        // `end` is just past a line's own '\n', so the search starts two characters back to find
        // the line before it. For "a\nb\n", end = 4 finds the '\n' at 1 and takes "b\n"; then end
        // = 2 finds none and takes "a\n" from 0.
        const std::size_t start = text.rfind('\n', end - 2);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        reversed += text.substr(from, end - from);
        end = from;
    }
    write("modern-controls.ini", reversed);
    apply_files();
    EXPECT_FALSE(state().controls_reload.controls_changed);

    // Version 8 without the rows it lacks reads to the same defaults.
    std::string v8;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at) + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        const bool new_row = line.find("dpad_") != std::string::npos || line.find("equip_") != std::string::npos;
        if (!new_row) v8 += line == "version=9\n" ? "version=8\n" : line;
    }
    write("modern-controls.ini", v8);
    apply_files();
    EXPECT_FALSE(state().controls_reload.controls_changed);
    EXPECT_TRUE(state().player_input[0].enabled);

    // A rejected text keeps the profile in force.
    write("modern-controls.ini", modern_text(false) + "pad.dance=1\n");
    apply_files();
    EXPECT_FALSE(state().controls_reload.controls_changed);
    EXPECT_TRUE(state().player_input[0].enabled);
}

TEST_F(ControlsReloadTest, DeletingAnEnabledProfileDisablesItOnce) {
    write("modern-controls.ini", modern_text(true, 2));
    write("modern-controls-3.ini", modern_text(true));
    start();
    host_apply_controls_config(state());
    ASSERT_TRUE(state().player_input[0].enabled);
    ASSERT_TRUE(state().player_input[2].enabled);

    fs::remove(file("modern-controls-3.ini"));
    state().controls_reload.controls_changed = false;
    apply_files();
    EXPECT_FALSE(state().player_input[2].enabled);
    EXPECT_TRUE(state().controls_reload.controls_changed);
    EXPECT_TRUE(state().any_modern_controls);   // player 1 still has them

    fs::remove(file("modern-controls.ini"));
    apply_files();
    EXPECT_FALSE(state().player_input[0].enabled);
    EXPECT_EQ(state().player_input[0].glyph_style, 2);   // the rest of the profile stays
    EXPECT_FALSE(state().any_modern_controls);

    // The files are still missing and both profiles are already off, so another application must
    // not mark a change again.
    state().controls_reload.controls_changed = false;
    apply_files();
    EXPECT_FALSE(state().controls_reload.controls_changed);
}

TEST_F(ControlsReloadTest, ANewDeviceKeyClaimsASavedControllerSlotAndFindsItAgain) {
    // Slot 4 is taken by another key, so the new key has to land in slot 5.
    state().device_slots[4].key = key_b;
    start();
    write("controller-2.ini", controller_text(0, key_a));
    // The 7 is a marker: a changed device resets it to -1, while an unchanged one leaves it alone.
    state().assigned_device_slot[1] = 7;
    apply_files();
    EXPECT_EQ(state().controller_configs[1].device, 5);
    EXPECT_EQ(state().controller_configs[1].device_key, key_a);
    EXPECT_EQ(state().device_slots[5].key, key_a);
    EXPECT_EQ(state().device_slots[5].name, "Saved controller");
    EXPECT_EQ(state().assigned_device_slot[1], -1);

    state().assigned_device_slot[1] = 7;
    apply_files();
    EXPECT_EQ(state().controller_configs[1].device, 5);
    EXPECT_EQ(state().assigned_device_slot[1], 7);
    // Slot 6 is still unclaimed, so the second application found the key in slot 5 instead of
    // claiming another slot.
    EXPECT_TRUE(state().device_slots[6].key.empty());
}

TEST_F(ControlsReloadTest, AnotherKeyTextForcesAssignmentOnTheSameSlot) {
    // The slot was re-saved for another pad's key: the number stays, the key does not.
    state().device_slots[4].key = key_b;
    state().controller_configs[3].device = 4;
    state().controller_configs[3].device_key = key_a;
    state().assigned_device_slot[3] = 9;
    // key_b resolves to slot 4, the number the record already has, so the differing key text is
    // the only sign of a change.
    write("controller-4.ini", controller_text(0, key_b));
    start();
    apply_files();
    EXPECT_EQ(state().controller_configs[3].device, 4);
    EXPECT_EQ(state().controller_configs[3].device_key, key_b);
    EXPECT_EQ(state().assigned_device_slot[3], -1);

    // A version 1 file drops the key, which is a change too.
    state().assigned_device_slot[3] = 9;
    write("controller-4.ini", controller_text(4));
    apply_files();
    EXPECT_EQ(state().assigned_device_slot[3], 9);   // device 4 in version 1 is refused
    write("controller-4.ini", controller_text(3));
    apply_files();
    EXPECT_EQ(state().controller_configs[3].device, 3);
    EXPECT_TRUE(state().controller_configs[3].device_key.empty());
    EXPECT_EQ(state().assigned_device_slot[3], -1);
}

TEST_F(ControlsReloadTest, AutomaticFileKeepsExclusionsWhenInvalidAndClearsThemWhenMissing) {
    write("controller-auto.ini", "version=1\nexclude=xinput:0\n");
    start();
    // XInput keys end in 0 to 3, so this text is refused and the earlier exclusion stays in force.
    write("controller-auto.ini", "version=1\nexclude=xinput:9\n");
    apply_files();
    EXPECT_EQ(state().excluded_device_keys, std::set<std::string>{"xinput:0"});
    write("controller-auto.ini", "version=1\nexclude=xinput:2\n");
    apply_files();
    EXPECT_EQ(state().excluded_device_keys, std::set<std::string>{"xinput:2"});
    write("controller-auto.ini", "");   // unreadable: nothing changes
    apply_files();
    EXPECT_EQ(state().excluded_device_keys, std::set<std::string>{"xinput:2"});
    // A missing file is a different case from an empty one: it clears the exclusions, where the
    // empty one kept them.
    fs::remove(file("controller-auto.ini"));
    apply_files();
    EXPECT_TRUE(state().excluded_device_keys.empty());
}

TEST_F(ControlsReloadTest, MouseAndKeyboardFilesReplaceTheRecordWhole) {
    start();
    write("pc-input-2.ini", host::format_pc_input([] {
              host::PcInputSettings pc;
              pc.mouse_sensitivity = 321;
              return pc;
          }()));
    apply_files();
    EXPECT_EQ(state().pc_input[1].mouse_sensitivity, 321);
    write("pc-input-2.ini", "version=5\n");
    apply_files();
    EXPECT_EQ(state().pc_input[1].mouse_sensitivity, 321);
    // Deleting this file keeps the record, unlike a modern-controls file, whose deletion disables
    // the profile.
    fs::remove(file("pc-input-2.ini"));
    apply_files();
    EXPECT_EQ(state().pc_input[1].mouse_sensitivity, 321);
}

TEST_F(ControlsReloadTest, AVectorOfAnotherSizeOrNoReaderIsIgnored) {
    write("modern-controls.ini", modern_text(true));
    host_apply_controls_config(state());   // no reader started: nothing to apply
    EXPECT_FALSE(state().player_input[0].enabled);

    std::vector<ConfigFileRequest> requests = controls_file_requests(file("controller.ini"));
    // Twelve entries remain, and the first still names the file that would enable player 1, so
    // only the wrong size keeps it from being applied.
    requests.pop_back();
    state().controls_reader.start_config_reader(requests, read_config_file);
    // A full period passes, so the 250 ms limit cannot be what holds the application back.
    test_now_ns += 250 * ms;
    host_apply_controls_config(state());
    EXPECT_FALSE(state().player_input[0].enabled);
    EXPECT_FALSE(state().any_modern_controls);
}

TEST(ResolveSavedDeviceKey, FindsClaimsOrRefuses) {
    std::array<DeviceSlot, device_slot_count> slots{};
    slots[0].key = key_a;   // an XInput slot never matches a saved controller
    EXPECT_EQ(resolve_saved_device_key(slots, key_a), 4);
    EXPECT_EQ(slots[4].name, "Saved controller");
    EXPECT_EQ(resolve_saved_device_key(slots, key_a), 4);
    // Upper-case digits do not make a well-formed key, so this is refused although slots are still
    // free.
    EXPECT_EQ(resolve_saved_device_key(slots, "sdl:" + std::string(64, 'A')), -2);
    EXPECT_EQ(resolve_saved_device_key(slots, "xinput:0"), -2);
    // Slots 5 to 19 are filled and slot 4 holds key_a, so nothing is free. A new key gets -2,
    // while key_a is still found, because finding a match needs no free slot.
    for (std::size_t s = 5; s < device_slot_count; ++s) slots[s].key = "sdl:" + std::string(63, 'c') + "0";
    EXPECT_EQ(resolve_saved_device_key(slots, key_b), -2);
    EXPECT_EQ(resolve_saved_device_key(slots, key_a), 4);
}

}  // namespace
}  // namespace zvk::host
