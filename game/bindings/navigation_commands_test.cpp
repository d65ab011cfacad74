/*
 * Runs the dialogue and confirm command readers on command texts held in string streams, with a
 * fixed time and fixed poll facts. The dialogue test is a table in which each row starts from the
 * same stored nonce and checks both the result and the nonce left behind. The confirm test is one
 * sequence whose calls share a token and a count, so the order of its lines matters.
 */
#include "game/bindings/navigation_state.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zvk::game {
namespace {

// The readers take the time as an argument, so a fixed value lets the tests hit the age limits to
// the millisecond.
constexpr std::int64_t now = 1'700'000'000'000;
const std::string t = std::to_string(now);

// Three rows make selection 0 the top, 1 the middle and 2 the last, which is enough to test both
// ends of the list.
DialogueSnapshot choice_dialogue(std::int32_t selected) {
    DialogueSnapshot snapshot;
    snapshot.known = snapshot.active = snapshot.ready = snapshot.choices = true;
    snapshot.token = 44;
    snapshot.selected = selected;
    snapshot.rows.resize(3);
    return snapshot;
}

TEST(NavigationDialogueCommand, ResultsByActionAndState) {
    const PollCommandFacts poll{.level = 7, .generation = 3, .takeover_generation = 2, .now_ms = now};
    struct Case {
        const char* name;
        std::string text;
        DialogueSnapshot snapshot;
        PollCommandFacts facts;
        DialogueCommandResult result;
        std::uint64_t nonce_after;    // from a stored nonce of 4
    };
    // Level 7 and generation 3 are fixed to match the poll facts. The rest holds the takeover
    // generation, the dialogue token and the action, so "2 44 0" is an advance.
    const auto file = [](const std::string& nonce, const std::string& stamp, const std::string& rest) {
        return "ZVKDIALOGUE1 7 3 " + nonce + " " + stamp + " " + rest;
    };
    DialogueSnapshot plain = choice_dialogue(0);
    plain.choices = false;
    DialogueSnapshot unready = choice_dialogue(1);
    unready.ready = false;
    PollCommandFacts took_over = poll;
    took_over.user_took_over = true;
    PollCommandFacts replay = poll;
    replay.replay_active = true;
    PollCommandFacts other_level = poll;
    other_level.level = 8;
    using R = DialogueCommandResult;
    // The last column shows where a command was turned down: 5 means it was well formed and used
    // up its nonce, and 4 means it failed before that point.
    const Case cases[] = {
        {"advance", file("5", t, "2 44 0"), choice_dialogue(1), poll, R::advance, 5},
        {"choice up", file("5", t, "2 44 1"), choice_dialogue(1), poll, R::choice_up, 5},
        {"choice up at the top row", file("5", t, "2 44 1"), choice_dialogue(0), poll, R::nothing, 5},
        {"choice down", file("5", t, "2 44 2"), choice_dialogue(1), poll, R::choice_down, 5},
        {"choice down at the last row", file("5", t, "2 44 2"), choice_dialogue(2), poll, R::nothing, 5},
        {"a choice without choices", file("5", t, "2 44 1"), plain, poll, R::nothing, 5},
        {"advance without choices", file("5", t, "2 44 0"), plain, poll, R::advance, 5},
        {"another token", file("5", t, "2 45 0"), choice_dialogue(1), poll, R::nothing, 5},
        {"another takeover generation", file("5", t, "1 44 0"), choice_dialogue(1), poll, R::nothing, 5},
        {"not ready", file("5", t, "2 44 0"), unready, poll, R::nothing, 5},
        {"the user took over", file("5", t, "2 44 0"), choice_dialogue(1), took_over, R::nothing, 5},
        {"a replay runs", file("5", t, "2 44 0"), choice_dialogue(1), replay, R::nothing, 5},
        {"another level uses up the nonce", file("5", t, "2 44 0"), choice_dialogue(1), other_level, R::nothing, 5},
        {"an old nonce", file("4", t, "2 44 0"), choice_dialogue(1), poll, R::nothing, 4},
        {"1,001 ms old", file("5", std::to_string(now - 1001), "2 44 0"), choice_dialogue(1), poll, R::nothing, 4},
        {"from the future", file("5", std::to_string(now + 1), "2 44 0"), choice_dialogue(1), poll, R::nothing, 4},
        {"a trailing token", file("5", t, "2 44 0 0"), choice_dialogue(1), poll, R::nothing, 4},
        {"a negative token", file("5", t, "2 -44 0"), choice_dialogue(1), poll, R::nothing, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each row, so that no row depends on the one before it.
        std::uint64_t nonce = 4;
        std::istringstream text(c.text);
        EXPECT_EQ(read_dialogue_command(nonce, text, c.snapshot, c.facts), c.result);
        EXPECT_EQ(nonce, c.nonce_after);
    }
}

TEST(NavigationConfirmCommand, GrantsOnceAnOpenPromptPerToken) {
    const PollCommandFacts poll{.level = 7, .generation = 3, .takeover_generation = 2, .now_ms = now};
    std::uint64_t token = 0;
    std::uint64_t count = 0;
    // Token and count are captured by reference, so each call sees what the earlier ones left.
    const auto confirm = [&](const std::string& text, bool prompt = true) {
        std::istringstream stream(text);
        return read_confirm_command(token, count, stream, prompt, poll);
    };
    EXPECT_FALSE(confirm("ZVKCONFIRM1 7 3 0 " + t + " 2")) << "token 0";
    EXPECT_FALSE(confirm("ZVKCONFIRM1 7 3 9 " + t + " 1")) << "another takeover generation";
    EXPECT_EQ(token, 0u);
    EXPECT_FALSE(confirm("ZVKCONFIRM1 7 3 9 " + t + " 2", false)) << "no prompt: the token is still taken";
    EXPECT_EQ(token, 9u);
    EXPECT_FALSE(confirm("ZVKCONFIRM1 7 3 9 " + t + " 2")) << "the same token again";
    EXPECT_TRUE(confirm("ZVKCONFIRM1 7 3 10 " + t + " 2"));
    // Token 3 after token 10 is accepted, at an age of exactly 1500 ms. The next line is one
    // millisecond older and fails on age alone, since its token is new.
    EXPECT_TRUE(confirm("ZVKCONFIRM1 7 3 3 " + std::to_string(now - 1500) + " 2")) << "a token differs, need not grow";
    EXPECT_FALSE(confirm("ZVKCONFIRM1 7 3 4 " + std::to_string(now - 1501) + " 2"));
    // Tokens 10 and 3 were granted. Token 9 was taken without a prompt and did not count.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(token, 3u);
}

}  // namespace
}  // namespace zvk::game
