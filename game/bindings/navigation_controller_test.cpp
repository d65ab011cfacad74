/*
 * Drives the navigation controller in a closed loop against a small simulated player, with no game
 * running. Text commands go in through command(), and tick() then alternates one controller step
 * with one player step, so each output changes the position that the next controller step sees. A
 * test sets up the camera and the player first, issues its command, then ticks until the route or
 * jump ends, and checks the final label, the outputs and where the player stands. Loops that wait
 * for an end carry a tick cap, so a controller that hangs fails a check instead of blocking the
 * run.
 */
#include "game/bindings/navigation_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::game {
namespace {

// The command texts below spell these two out as "7 3", so a change here must be made in those
// strings too, or commands and ticks would disagree.
constexpr std::uint32_t level = 7;
constexpr std::uint64_t generation = 3;
// A fixed clock that both stamps the commands and times the ticks, so a command has age 0 however
// many ticks run, unless a test passes another time.
constexpr std::int64_t now = 1'700'000'000'000;

/// A player that the stick moves through the camera's axes (camera yaw 0: stick right is -x, up
/// is +z), a jump on a fresh press of the jump button that follows y = v n - g / 2 n^2 in air
/// tick n, and optionally a wall that stops all horizontal motion.
struct SimulatedPlayer {
    NavigationPoint position;
    bool walled = false;
    float units_per_stick = 0.05f;
    // Share of the change to the stick's speed reached per tick: 1 turns at once; the game's own
    // momentum takes about 10 ticks to stop, which the controllers' motion lead allows for.
    float response = 1.0f;
    NavigationPoint velocity;
    double jump_speed = 6.0;
    double gravity = 0.5;
    std::uint32_t jump_button = navigation_button_a;
    // 0 means on the ground; otherwise it is the n of the next height to compute.
    int air_ticks = 0;
    // Button state of the previous step. It makes a held button count as one press, so the player
    // does not jump again on landing until the button is released.
    bool pressed = false;

    void step(const NavigationStick& stick, std::uint16_t buttons) {
        if (!walled) {
            // Closes a fixed share of the gap to the stick's speed. Stick 60 asks for 3 units per
            // tick: response 1 gives that at once, 0.0975 gives 0.29 on the first tick. After
            // release at full speed, the latter still glides 3 * 0.9025 / 0.0975, about 28 units.
            velocity.x += (-static_cast<float>(stick.x) * units_per_stick - velocity.x) * response;
            velocity.z += (static_cast<float>(stick.y) * units_per_stick - velocity.z) * response;
            position.x += velocity.x;
            position.z += velocity.z;
        }
        const bool press = (buttons & jump_button) != 0;
        // The press tick is itself air tick 1, so the height already rises in this step. A press
        // made in the air is ignored.
        if (press && !pressed && air_ticks == 0) air_ticks = 1;
        pressed = press;
        if (air_ticks == 0) return;
        const double n = air_ticks;
        const double height = jump_speed * n - gravity / 2.0 * n * n;
        // With the defaults the height is 6n - 0.25n^2: 5.75 at n = 1, a peak of 36 at n = 12, and
        // 0 at n = 24, which is the landing tick.
        if (height <= 0.0) {
            position.y = 0.0f;
            air_ticks = 0;
        } else {
            position.y = static_cast<float>(height);
            ++air_ticks;
        }
    }
};

/// The camera that the tick driver copies in every tick: yaw 0 and its stick axes.
void give_camera(NavigationController& c) {
    c.camera_available = 1;
    c.camera_ok = 1;
    c.camera_yaw = 0.0f;
    c.right_axis = {-1.0f, 0.0f, 0.0f};
    c.forward_axis = {0.0f, 0.0f, 1.0f};
    c.calibrated = 1;
}

// `at` is the reader's clock, separate from the stamp inside the text. The result is false when
// the command is refused, which can still change the controller's labels.
bool command(NavigationController& c, const std::string& text, std::int64_t at = now) {
    std::istringstream stream(text);
    return read_ai_command(c, stream, level, generation, at);
}

// `points` holds x y z triples and `count` must equal their number, since nothing here derives one
// from the other.
std::string route(std::uint64_t id, std::int32_t mode, const std::string& points, std::int32_t count,
                  std::int64_t at = now) {
    return "ZVKNAV1 7 3 " + std::to_string(id) + " " + std::to_string(at) + " " + std::to_string(mode) + " " +
           std::to_string(count) + " " + points;
}

// What the player was given in one tick, after the choice between route and jump outputs.
struct Tick {
    NavigationStick stick;
    std::uint16_t buttons = 0;
    const char* label = nullptr;
};

/// One controller tick at the player's position, then the player moves by its output.
Tick tick(NavigationController& c, SimulatedPlayer& player, std::int64_t at = now) {
    run_route_controller(c, player.position, true, level, generation, at);
    const bool jump = c.jump_command != 0;
    // While a jump command is set, its stick and buttons replace the route's, so the player obeys
    // one source at a time.
    const Tick out{jump ? c.jump_stick : c.stick, jump ? c.jump_buttons : c.buttons, c.label};
    EXPECT_LE(std::abs(out.stick.x), navigation_stick_limit);
    EXPECT_LE(std::abs(out.stick.y), navigation_stick_limit);
    EXPECT_TRUE(is_navigation_label(c.label));
    player.step(out.stick, out.buttons);
    return out;
}

TEST(NavigationRoute, AFileNotRenewedFor1600MsDisconnectsTheMap) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    ASSERT_TRUE(command(c, route(5, 0, "0 0 400", 1)));
    // The command keeps its stamp while the clock advances: 16 ticks at ages 0 to 1500 ms must
    // leave the route running, and the next one at 1600 ms ends it.
    for (std::int64_t at = now; at <= now + 1500; at += 100) tick(c, player, at);
    EXPECT_TRUE(c.route_active);
    tick(c, player, now + 1600);
    EXPECT_STREQ(c.label, "map_disconnected");
    EXPECT_FALSE(c.route_active);
    EXPECT_FALSE(c.calibrated) << "an ended route drops the calibration";
    EXPECT_EQ(c.stick.x, 0);
    EXPECT_EQ(c.stick.y, 0);
}

TEST(NavigationRoute, UnknownCameraAndAStillPlayerBlockCalibrationAtTickTen) {
    NavigationController c;
    SimulatedPlayer player;
    player.walled = true;
    ASSERT_TRUE(command(c, route(5, 0, "0 0 400", 1)));
    EXPECT_STREQ(c.label, "calibrating_forward");
    // Stick 60 would move a free player 3 units per tick; the wall keeps the position fixed, so
    // there is no motion to measure. The tenth tick is run apart because it ends the route.
    for (int t = 1; t <= 9; ++t) {
        const Tick out = tick(c, player);
        EXPECT_EQ(out.stick.y, 60) << "tick " << t;
        EXPECT_STREQ(out.label, "calibrating_forward");
    }
    tick(c, player);
    EXPECT_EQ(c.ticks, 10u);
    EXPECT_STREQ(c.label, "calibration_blocked");
    EXPECT_FALSE(c.route_active);
}

TEST(NavigationRoute, CalibratesWithoutTheCameraAndFollowsTheRouteToItsEnd) {
    NavigationController c;
    SimulatedPlayer player;
    ASSERT_TRUE(command(c, route(5, 0, "-60 0 200 -60 0 320", 2)));
    int ticks = 0;
    while (c.route_active && ticks < 3600) {
        tick(c, player);
        ++ticks;
    }
    EXPECT_STREQ(c.label, "approach_complete");
    EXPECT_TRUE(c.calibrated) << "a route that reached its end keeps the calibration";
    // No axes were supplied, so these values had to be worked out from how the player moved under
    // the stick.
    EXPECT_NEAR(c.right_axis.x, -1.0f, 0.01f);
    EXPECT_NEAR(c.forward_axis.z, 1.0f, 0.01f);
    EXPECT_LT(std::hypot(player.position.x + 60.0f, player.position.z - 320.0f), 8.0f);
}

// With the camera and the game's momentum: a precise first leg, then braking before the sharp
// corner that follows it and before the last waypoint, and the end within 8 of it.
TEST(NavigationRoute, APreciseRouteWithTheCameraBrakesIntoItsCornerAndItsEnd) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    player.response = 0.0975f;
    // The last nine numbers are the three waypoints: 120 along z, then 100 along -x, then 100 back
    // along z, which gives two right-angle corners.
    ASSERT_TRUE(command(c, "ZVKNAV3 7 3 5 " + std::to_string(now) + " 0 3 0 0 0 0 120 -100 0 120 -100 0 20"));
    EXPECT_STREQ(c.label, "following");
    // Braking labels come and go between ticks, so each sighting is latched here; the label left
    // at the end is the completion one.
    bool corner_braked = false;
    bool approach_braked = false;
    int ticks = 0;
    while (c.route_active && ticks++ < 3600) {
        tick(c, player);
        corner_braked = corner_braked || std::string_view(c.label) == "corner_braking";
        approach_braked = approach_braked || std::string_view(c.label) == "approach_braking";
    }
    EXPECT_STREQ(c.label, "approach_complete");
    EXPECT_TRUE(corner_braked);
    EXPECT_TRUE(approach_braked);
    EXPECT_LT(std::hypot(player.position.x + 100.0f, player.position.z - 20.0f), 8.0f);
}

TEST(NavigationRoute, NoProgressFor50TicksPressesAOnceThenNeedsTheUser) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    player.walled = true;
    ASSERT_TRUE(command(c, route(5, 1, "0 0 400", 1)));
    std::vector<std::uint16_t> buttons;
    int ticks = 0;
    while (std::string_view(c.label) != "jump_assist" && ticks++ < 200) tick(c, player);
    ASSERT_STREQ(c.label, "jump_assist");
    EXPECT_EQ(c.assist_ticks, 1u);
    EXPECT_EQ(c.buttons, navigation_button_a);
    // The tick that raised the assist has already run inside the loop above, so its buttons are
    // taken from the controller as the first entry.
    buttons.push_back(c.buttons);
    while (c.assist_ticks != 0 && c.route_active) buttons.push_back(tick(c, player).buttons);
    // Four entries make the three indexed reads below valid and guarantee that at least one
    // released tick is checked.
    ASSERT_GE(buttons.size(), 4u);
    EXPECT_EQ(buttons[0], navigation_button_a);
    EXPECT_EQ(buttons[1], navigation_button_a);
    EXPECT_EQ(buttons[2], navigation_button_a);
    for (std::size_t i = 3; i < buttons.size(); ++i) EXPECT_EQ(buttons[i], 0u) << "assist tick " << i + 1;
    EXPECT_STREQ(c.label, "following");
    EXPECT_TRUE(c.assist_used);

    // The one assist of this command is used: the next 50 ticks without progress end the route.
    ticks = 0;
    while (c.route_active && ticks++ < 200) EXPECT_EQ(tick(c, player).buttons, 0u);
    EXPECT_STREQ(c.label, "blocked_needs_manual");
}

TEST(NavigationRoute, WithoutAssistNoProgressNeedsTheUser) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    player.walled = true;
    // Same wall and target as the test above, but mode 0 instead of 1, so the lack of progress
    // ends the route without a press of A.
    ASSERT_TRUE(command(c, route(5, 0, "0 0 400", 1)));
    int ticks = 0;
    while (c.route_active && ticks++ < 200) tick(c, player);
    EXPECT_STREQ(c.label, "blocked_needs_manual");
    EXPECT_FALSE(c.assist_used);
}

TEST(NavigationInteraction, APressHoldsAOnTicksTwoToSixAndCompletesAtSeven) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    ASSERT_TRUE(command(c, "ZVKINTERACT1 7 3 9 " + std::to_string(now) + " 1 10 0 10"));
    EXPECT_STREQ(c.label, "interaction_press");
    // This check runs tick 1 itself, which is why the loop starts at 2. A is up here, so it goes
    // down as a fresh press.
    EXPECT_EQ(tick(c, player).buttons, 0u);
    for (int t = 2; t <= 6; ++t) {
        const Tick out = tick(c, player);
        // A is also the simulated player's jump button, so the player is in the air during the
        // hold, and the action must complete regardless.
        EXPECT_EQ(out.buttons, navigation_button_a) << "tick " << t;
        EXPECT_EQ(out.stick.x, 0);
        EXPECT_EQ(out.stick.y, 0);
    }
    tick(c, player);
    EXPECT_STREQ(c.label, "action_complete");
    EXPECT_EQ(c.buttons, 0u);
    EXPECT_FALSE(c.route_active);
}

TEST(NavigationInteraction, APrecisionApproachStopsWithinThreeOfItsPoint) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    // The point is 50 units away (30 across, 40 forward), and the bound is 3 rather than the 8
    // used for routes.
    ASSERT_TRUE(command(c, "ZVKINTERACT1 7 3 9 " + std::to_string(now) + " 0 -30 0 40"));
    int ticks = 0;
    while (c.route_active && ticks++ < 240) tick(c, player);
    EXPECT_STREQ(c.label, "precision_complete");
    EXPECT_LT(std::hypot(player.position.x + 30.0f, player.position.z - 40.0f), 3.0f);
}

// The button is written in decimal, so 0x8000 becomes 32768. The fixed 16 before it is also the
// distance bound in the landing test.
std::string jump(std::uint64_t id, std::int32_t mode, const std::string& target, std::int32_t button = 0x8000) {
    return "ZVKJUMP1 7 3 " + std::to_string(id) + " " + std::to_string(now) + " " + std::to_string(mode) + " " +
           target + " 16 " + std::to_string(button);
}

/// Runs the jump until it ends; the label it ended with.
std::string run_jump(NavigationController& c, SimulatedPlayer& player) {
    int ticks = 0;
    while (c.jump_active && ticks++ < 300) tick(c, player);
    EXPECT_FALSE(c.jump_active);
    return c.jump_label;
}

TEST(NavigationJump, ACalibrationJumpFitsAKnownParabolaThenLandsOnItsTarget) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;

    // Mode 1 needs a calibration made with the same button first.
    EXPECT_FALSE(command(c, jump(1, 1, "-20 0 0")));
    EXPECT_STREQ(c.jump_label, "jump_needs_calibration");
    EXPECT_FALSE(c.jump_active);

    ASSERT_TRUE(command(c, jump(2, 0, "0 0 0")));
    EXPECT_STREQ(c.label, "jump_settling");
    EXPECT_EQ(run_jump(c, player), "jump_calibrated");
    EXPECT_TRUE(c.jump_model_valid);
    // The fit has to recover the simulated player's own jump_speed and gravity to within 0.1
    // percent.
    EXPECT_NEAR(c.initial_speed, 6.0f, 6.0f * 0.001f);
    EXPECT_NEAR(c.gravity, 0.5f, 0.5f * 0.001f);
    EXPECT_LT(c.fit_error, 0.01f);
    EXPECT_GE(c.height_samples.size(), 8u);
    EXPECT_STREQ(c.label, "jump_calibrated");

    EXPECT_FALSE(command(c, jump(3, 1, "-20 0 0", 0x0008))) << "calibrated with A, not with C";
    EXPECT_STREQ(c.jump_label, "jump_needs_calibration");

    // Momentum is switched on after the calibration, so the aimed jump must allow for a glide. It
    // also shows that the refused command above left the fitted model usable.
    player.response = 0.0975f;
    ASSERT_TRUE(command(c, jump(4, 1, "-20 0 0")));
    EXPECT_EQ(run_jump(c, player), "jump_landed");
    EXPECT_EQ(c.landings, 1);
    EXPECT_LE(std::hypot(player.position.x + 20.0f, player.position.z), 16.0f);
}

TEST(NavigationJump, ACalibrationJumpOfUnderEightSamplesFailsItsFit) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    // The height is now 2n - 0.25n^2, which exceeds 3 at n = 3, 4 and 5 only (3.75, 4, 3.75) and
    // is back to 0 at n = 8.
    player.jump_speed = 2.0;    // heights above 3 for only a few ticks
    ASSERT_TRUE(command(c, jump(2, 0, "0 0 0")));
    EXPECT_EQ(run_jump(c, player), "jump_calibration_fit_failed");
    EXPECT_LT(c.height_samples.size(), 8u);
    EXPECT_FALSE(c.jump_model_valid);
}

TEST(NavigationJump, AJumpThatNeverLeavesTheGroundEndsWithNoTakeOff) {
    NavigationController c;
    give_camera(c);
    SimulatedPlayer player;
    // A zero mask matches no button, so the player's height stays 0 whatever the controller sends.
    player.jump_button = 0;    // the game ignores the button
    ASSERT_TRUE(command(c, jump(2, 0, "0 0 0")));
    EXPECT_EQ(run_jump(c, player), "jump_no_takeoff");
}

TEST(NavigationController, StopsKeepTheCalibrationOnlyWhenStoppedOrComplete) {
    for (const char* outcome : {navigation_label::stopped, navigation_label::approach_complete}) {
        NavigationController c;
        c.calibrated = 1;
        c.route_active = 1;
        c.jump_active = 1;
        c.stick = {40, 40};
        c.jump_buttons = 0x8000;
        stop_navigation(c, outcome);
        EXPECT_TRUE(c.calibrated) << outcome;
        EXPECT_FALSE(c.route_active || c.jump_active);
        EXPECT_EQ(c.stick.x, 0);
        EXPECT_EQ(c.jump_buttons, 0u);
        // Both sides are char pointers, so this compares addresses: the controller must keep the
        // very constant it was given, not a copy of its text.
        EXPECT_EQ(c.label, outcome);
        EXPECT_EQ(c.jump_label, outcome);
    }
    // A takeover by the user is the opposite case: the same call with this outcome must drop the
    // calibration.
    NavigationController c;
    c.calibrated = 1;
    stop_navigation(c, navigation_label::manual_takeover);
    EXPECT_FALSE(c.calibrated);
}

}  // namespace
}  // namespace zvk::game
