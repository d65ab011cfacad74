/*
 * Drives the scope queue and the scaled aim poll by poll from tables and compares the state with
 * hand-worked values. Each case starts from a fresh object, which its polls then share, so carried
 * state is part of what is tested.
 */
#include "host/scope_aim.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk::host {
namespace {

// The array has a fixed size; entries from `count` on are not events.
std::vector<std::uint8_t> events_of(const ScopeActionQueue& q) { return {q.events.begin(), q.events.begin() + q.count}; }

// In 0x02 then 0x06 only the decrease bit rises on the second poll, so both events arrive. In 0x07
// after 0x00 increase and decrease rise together, which drops the cycle press as well. The last
// case makes ten presses and keeps eight.
TEST(ScopeActionQueue, RisingScopeBitsBecomeEventsForTheirActor) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> flags;   // one poll each, actor 0x80100000
        std::vector<std::uint8_t> events;
    };
    const Case cases[] = {
        {"a press is one event", {0x81, 0x81, 0x80}, {1}},
        {"press, release, press", {0x01, 0x00, 0x01}, {1, 1}},
        {"increase then decrease", {0x02, 0x06}, {2, 4}},
        {"cycle wins over increase", {0x03}, {1}},
        {"increase and decrease together are ignored", {0x06, 0x00, 0x07}, {}},
        {"other flags are not scope actions", {0xB8, 0x00}, {}},
        {"at most eight", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        ScopeActionQueue q;
        for (const std::uint8_t f : c.flags) push_scope_actions(q, f, 0x8010'0000u);
        EXPECT_EQ(events_of(q), c.events) << c.name;
        EXPECT_EQ(q.last, c.flags.back() & 7) << c.name;
    }

    ScopeActionQueue q;
    push_scope_actions(q, 0x01, 0x8010'0000u);
    // The same bit is still set for the new actor, so the queue is emptied and nothing is added.
    push_scope_actions(q, 0x01, 0x8020'0000u);
    EXPECT_TRUE(events_of(q).empty()) << "another actor empties the queue; the held bit is no new press";
    EXPECT_EQ(q.actor, 0x8020'0000u);
    push_scope_actions(q, 0x02, 0x8020'0000u);
    EXPECT_EQ(events_of(q), std::vector<std::uint8_t>{2});
}

// The rests are in hundredths. Sensitivities 1 and 5 both count as 10, so the rest survives
// between them: 15 gives 150, out 1 and rest 50, then 5 adds 50 and gives another 1.
TEST(ScopedAim, ScalesByTheScopeSensitivityAndKeepsTheRest) {
    struct Poll {
        std::uint32_t actor;
        std::uint8_t kind;
        std::int32_t sensitivity;
        std::int16_t x, y;
        std::int16_t out_x, out_y;
        std::int64_t rest_x, rest_y;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
    };
    const std::uint32_t a = 0x8010'0000u;
    const Case cases[] = {
        {"half, with the rest carried", {{a, 3, 50, 3, -3, 1, -1, 50, -50}, {a, 3, 50, 3, -3, 2, -2, 0, 0}}},
        {"double", {{a, 5, 200, 1'000, 7, 2'000, 14, 0, 0}}},
        {"below 10 counts as 10", {{a, 3, 1, 15, 0, 1, 0, 50, 0}, {a, 3, 5, 5, 0, 1, 0, 0, 0}}},
        {"above 300 counts as 300", {{a, 5, 900, 100, 0, 300, 0, 0, 0}}},
        {"the limit keeps no rest", {{a, 3, 300, 16'384, -16'384, 32'767, -32'767, 0, 0}}},
        {"another actor starts over", {{a, 3, 50, 1, 0, 0, 0, 50, 0}, {a + 4, 3, 50, 1, 0, 0, 0, 50, 0}}},
        {"another kind starts over", {{a, 3, 50, 1, 0, 0, 0, 50, 0}, {a, 5, 50, 1, 0, 0, 0, 50, 0}}},
        {"another sensitivity starts over", {{a, 3, 50, 1, 0, 0, 0, 50, 0}, {a, 3, 60, 1, 0, 0, 0, 60, 0}}},
    };
    for (const Case& c : cases) {
        ScopedAim aim;
        for (const Poll& p : c.polls) {
            scale_scoped_aim(aim, p.actor, p.kind, p.sensitivity, p.x, p.y);
            EXPECT_EQ(aim.x, p.out_x) << c.name;
            EXPECT_EQ(aim.y, p.out_y) << c.name;
            EXPECT_EQ(aim.rest_x, p.rest_x) << c.name;
            EXPECT_EQ(aim.rest_y, p.rest_y) << c.name;
        }
    }
}

}  // namespace
}  // namespace zvk::host
