/*
 * Tests for the navigation poll, run without a game or a folder. A scene holds the navigation
 * state, port 0's pad, the poll's facts, a dialogue and a map of file texts, and its poll function
 * hands these to the code under test through the two source callbacks. Each test changes a fresh
 * scene, polls once and checks the pad, the label and the counters. The poll count decides whether
 * the dialogue and files are looked at, so tests of commands set it to a multiple of six.
 */
#include "game/bindings/navigation_poll.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace zvk::game {
namespace {

// Serves as both the poll's clock and the timestamp in the command files, so a command is zero ms
// old when read.
constexpr std::int64_t now = 1'767'225'600'000;
constexpr std::uint32_t level = 7;

/// The navigation state with a route under way (stick 30 right, 50 up), generation 3, and the
/// command files the test puts in the folder.
struct PollScene {
    NavigationState nav;
    NavigationPollPad port0;
    NavigationPollFacts facts;
    DialogueSnapshot dialogue;
    std::map<std::string, std::string, std::less<>> files;
    int file_reads = 0;

    // Poll count 1 keeps the files unread by default, since 1 % 6 is not 0. A test that needs them
    // sets its own count.
    PollScene() {
        nav.generation = 3;
        nav.controller.route_active = 1;
        nav.controller.calibrated = 1;
        nav.controller.stick = {30, 50};
        nav.controller.label = navigation_label::following;
        facts.level = level;
        facts.now_ms = now;
        facts.poll_count = 1;
    }
    bool poll() {
        NavigationPollSources sources;
        // The callbacks capture the scene itself, so the poll sees whatever the test has put in
        // the fields by then.
        sources.dialogue = [this] { return dialogue; };
        sources.read_file = [this](std::string_view name) -> std::optional<std::string> {
            // Counted before the lookup, so a request for an absent file shows up too.
            ++file_reads;
            // The map's transparent std::less<> lets a string_view be looked up without building a
            // string.
            const auto it = files.find(name);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        return run_navigation_poll(nav, port0, facts, sources);
    }
    /// A dialogue box showing two rows with the first selected.
    void open_dialogue(std::int32_t selected = 0) {
        dialogue.known = dialogue.active = dialogue.ready = dialogue.choices = true;
        dialogue.token = 41;
        dialogue.selected = selected;
        dialogue.rows = {{1, 0}, {2, 0}};
    }
    // Level 7, generation 3 and token 41 match the scene and its open dialogue. For example, nonce
    // 5 with action 2 gives "ZVKDIALOGUE1 7 3 5 1767225600000 0 41 2".
    static std::string dialogue_file(std::uint64_t nonce, int action, std::uint64_t takeover = 0) {
        return "ZVKDIALOGUE1 7 3 " + std::to_string(nonce) + ' ' + std::to_string(now) + ' ' + std::to_string(takeover) +
               " 41 " + std::to_string(action);
    }
};

TEST(NavigationPoll, TheControllersPadIsPortZerosInputUntilTheUserOrAReplayTakesOver) {
    struct Case {
        const char* what;
        NavigationPollPad input;
        bool escape;
        bool replaying;
        bool driven;
        const char* label;
        NavigationPollPad port0;
        std::uint64_t takeovers;
    };
    // The pad stays as the user left it after a takeover, and stays empty under a replay; only the
    // first case gets the route's stick. A replay stops the route without counting as a takeover.
    const Case cases[] = {
        {"no input", {}, false, false, true, navigation_label::following, {0, 30, 50}, 0},
        {"a button", {0x0020, 0, 0}, false, false, false, navigation_label::manual_takeover, {0x0020, 0, 0}, 1},
        {"the stick", {0, 0, -12}, false, false, false, navigation_label::manual_takeover, {0, 0, -12}, 1},
        {"Escape", {}, true, false, false, navigation_label::manual_takeover, {}, 1},
        {"a replay", {}, false, true, false, navigation_label::replay_active, {}, 0},
    };
    for (const Case& c : cases) {
        PollScene f;
        f.port0 = c.input;
        f.facts.escape = c.escape;
        f.facts.replaying = c.replaying;
        EXPECT_EQ(f.poll(), c.driven) << c.what;
        // Both sides are const char*, so this compares addresses, which is how labels are told
        // apart.
        EXPECT_EQ(f.nav.controller.label, c.label) << c.what;
        EXPECT_EQ(f.port0, c.port0) << c.what;
        EXPECT_EQ(f.nav.takeover_generation, c.takeovers) << c.what;
        EXPECT_EQ(f.nav.controller.calibrated, c.driven ? 1 : 0) << c.what << ": a stop drops the calibration";
        EXPECT_EQ(f.file_reads, 0) << c.what << ": the command files wait for every sixth poll";
    }

    // The route's stick of 30, 50 is still set here, so a pad of 0, 80 proves that the jump's own
    // outputs were chosen.
    PollScene jump;
    jump.nav.controller.route_active = 0;
    jump.nav.controller.jump_active = 1;
    jump.nav.controller.jump_stick = {0, 80};
    jump.nav.controller.jump_buttons = static_cast<std::uint16_t>(navigation_button_c);
    EXPECT_TRUE(jump.poll());
    EXPECT_EQ(jump.port0, (NavigationPollPad{static_cast<std::uint16_t>(navigation_button_c), 0, 80})) << "the jump's outputs";

    PollScene idle;
    idle.nav.controller.route_active = 0;
    idle.port0 = {0x8000, 0, 0};
    EXPECT_FALSE(idle.poll());
    EXPECT_EQ(idle.port0, (NavigationPollPad{0x8000, 0, 0})) << "with no command the user's input stands";
    EXPECT_EQ(idle.nav.takeover_generation, 1u) << "yet counts as a takeover";
}

TEST(NavigationPoll, EverySixthPollAnOpenDialogueStopsTheRouteAndItsCommandsBecomeInput) {
    struct Case {
        const char* what;
        std::int32_t selected;
        int action;
        NavigationPollPad port0;
    };
    // Actions are 0 for advance, 1 for choice up and 2 for choice down. In the last case there is
    // no row above the first, so the pad stays empty, which also shows that the route's stick from
    // earlier in the poll was cleared.
    const Case cases[] = {
        {"advance", 0, 0, {0x8000, 0, 0}},
        {"choice down from the first row", 0, 2, {0, 0, -60}},
        {"choice up from the second row", 1, 1, {0, 0, 60}},
        {"choice up on the first row", 0, 1, {}},
    };
    for (const Case& c : cases) {
        PollScene f;
        f.facts.poll_count = 12;
        f.open_dialogue(c.selected);
        f.files["ai-dialogue.txt"] = PollScene::dialogue_file(5, c.action);
        EXPECT_FALSE(f.poll()) << c.what;
        EXPECT_EQ(f.nav.controller.label, navigation_label::dialogue_active) << c.what;
        EXPECT_EQ(f.port0, c.port0) << c.what;
        // The nonce is taken even when the choice cannot move, as in the last case.
        EXPECT_EQ(f.nav.dialogue_nonce, 5u) << c.what;
        EXPECT_EQ(f.nav.dialogue_snapshot, f.dialogue) << c.what << ": the poll's own snapshot is kept";
    }

    PollScene user;
    user.facts.poll_count = 6;
    user.open_dialogue();
    user.port0 = {0x0010, 0, 0};
    // Names takeover 1 because the poll counts this press before it reads the file. The numbers
    // therefore agree, and a stale takeover count cannot be what keeps the command from replacing
    // the input.
    user.files["ai-dialogue.txt"] = PollScene::dialogue_file(5, 0, 1);
    user.poll();
    EXPECT_EQ(user.port0, (NavigationPollPad{0x0010, 0, 0})) << "a user's input is neither cleared nor replaced";

    PollScene later;
    later.facts.poll_count = 7;
    later.open_dialogue();
    later.files["ai-dialogue.txt"] = PollScene::dialogue_file(5, 0);
    // Since 7 % 6 is 1, the poll returns before it asks for the dialogue, and the route still
    // drives the pad.
    EXPECT_TRUE(later.poll());
    EXPECT_EQ(later.file_reads, 0);
    EXPECT_EQ(later.nav.controller.label, navigation_label::following) << "the dialogue waits for the sixth poll";
}

TEST(NavigationPoll, AConfirmationOnTheOpenPromptPressesA) {
    const std::string text = "ZVKCONFIRM1 7 3 9 " + std::to_string(now) + " 0";
    for (const bool prompt : {true, false}) {
        PollScene f;
        // With the route left running, its stick would fill the pad and the case without a prompt
        // could not expect an empty one.
        f.nav.controller.route_active = 0;
        // Zero is a multiple of six, so this also covers a first poll that reads the files.
        f.facts.poll_count = 0;
        f.facts.prompt_paused = prompt;
        f.files["ai-confirm.txt"] = text;
        f.poll();
        const NavigationPollPad pressed{0x8000, 0, 0};
        EXPECT_EQ(f.port0, prompt ? pressed : NavigationPollPad{}) << prompt;
        EXPECT_EQ(f.nav.confirm_count, prompt ? 1u : 0u) << prompt;
        EXPECT_EQ(f.nav.confirm_token, 9u) << "the token is taken either way";
    }
}

}  // namespace
}  // namespace zvk::game
