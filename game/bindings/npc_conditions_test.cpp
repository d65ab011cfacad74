/*
 * Checks the evaluation of NPC dialogue conditions, choice visibility and payments against
 * hand-built progress contexts. Results are three-valued: 1 is met, 0 is not met and -1 is
 * unknown. A test starts from a context, sets item or flag bits through the two helpers or by
 * direct writes, and then compares evaluator results and descriptive texts. Contexts are local to
 * their test, so test order does not matter, but checks inside a test often build on bits set
 * earlier.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "game/bindings/npc_catalogue.h"

namespace zvk::game {
namespace {

// Marks the save data as readable, so a clear bit means a known 0 rather than -1.
NpcConditionContext valid_context() {
    NpcConditionContext c;
    c.valid = 1;
    return c;
}

// Four bytes per character, most significant bit first: item 17 of character 2 is byte 4 * 2 + 2 =
// 10, mask 0x80 >> 1 = 0x40. The OR keeps earlier items. Nothing is range-checked; the 12-byte
// block holds characters 0 to 2 and bits 0 to 31.
void give_item(NpcConditionContext& c, std::uint32_t character, int item) {
    c.items[4 * character + item / 8] |= static_cast<std::uint8_t>(0x80 >> (item % 8));
}

// Flags run the other way, least significant bit first: flag 44 is byte 5, mask 1 << 4 = 0x10.
void set_flag(NpcConditionContext& c, int flag) { c.story_flags[flag / 8] |= static_cast<std::uint8_t>(1 << (flag % 8)); }

TEST(NpcConditions, ContextIsTheProgressBlockLayout) {
    EXPECT_EQ(sizeof(NpcConditionContext), 180u);
    EXPECT_EQ(offsetof(NpcConditionContext, character), 4u);
    EXPECT_EQ(offsetof(NpcConditionContext, race_state), 16u);
    EXPECT_EQ(offsetof(NpcConditionContext, first_conversation), 20u);
    EXPECT_EQ(offsetof(NpcConditionContext, items), 24u);
    // The flags start at byte 36 of 180, which leaves 144 bytes or 1152 flags, the bound tested
    // further down.
    EXPECT_EQ(offsetof(NpcConditionContext, story_flags), 36u);
    const NpcConditionContext unknown = unknown_npc_context();
    EXPECT_EQ(unknown.valid, 0);
    EXPECT_EQ(unknown.race_state, -1);
    EXPECT_EQ(unknown.first_conversation, -1);
}

TEST(NpcConditions, ThreeValuedOperations) {
    // The order 1, 0, -1 also indexes both tables. A 0 decides an AND and a 1 decides an OR even
    // when the other side is unknown.
    const Tristate values[] = {1, 0, -1};
    const Tristate and_table[3][3] = {{1, 0, -1}, {0, 0, 0}, {-1, 0, -1}};
    const Tristate or_table[3][3] = {{1, 1, 1}, {1, 0, -1}, {1, -1, -1}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(tristate_and(values[a], values[b]), and_table[a][b]) << a << b;
            EXPECT_EQ(tristate_or(values[a], values[b]), or_table[a][b]) << a << b;
        }
    EXPECT_EQ(tristate_not(1), 0);
    EXPECT_EQ(tristate_not(0), 1);
    EXPECT_EQ(tristate_not(-1), -1);
}

TEST(NpcConditions, UnreadableSaveDataLeavesOnlyConversationAndRaceTests) {
    NpcConditionContext c;  // not valid
    c.character = 0;
    // The red key bit is set on purpose: code 2 must still give -1, because item bits do not count
    // while the context is not valid.
    give_item(c, 0, 1);
    EXPECT_EQ(evaluate_npc_condition(2, c), -1);
    EXPECT_EQ(evaluate_npc_condition(5, c), -1);
    EXPECT_EQ(evaluate_npc_condition(10, c), -1);
    // Any nonzero first conversation (7 or 1) meets code 1. Race state 0 meets code 15, 2 meets
    // code 16, and 1 meets neither.
    const struct {
        std::int32_t first, race;
        Tristate code_1, code_15, code_16;
    } rows[] = {{-1, -1, -1, -1, -1}, {0, 0, 0, 1, 0}, {7, 2, 1, 0, 1}, {1, 1, 1, 0, 0}};
    for (const auto& r : rows) {
        c.first_conversation = r.first;
        c.race_state = r.race;
        EXPECT_EQ(evaluate_npc_condition(1, c), r.code_1) << r.first;
        EXPECT_EQ(evaluate_npc_condition(15, c), r.code_15) << r.race;
        EXPECT_EQ(evaluate_npc_condition(16, c), r.code_16) << r.race;
        // 0x8F is code 15 with the negation bit 0x80 set; an unknown race state stays unknown when
        // negated.
        EXPECT_EQ(evaluate_npc_condition(0x8F, c), tristate_not(r.code_15));
    }
}

TEST(NpcConditions, NegationAndTexts) {
    const NpcConditionContext c = valid_context();
    EXPECT_EQ(evaluate_npc_condition(0x80, c), 0);
    EXPECT_EQ(describe_npc_condition(0x80), "NOT (Always)");
    EXPECT_EQ(describe_npc_condition(0x83), "NOT (Any character owns Crowbar)");
    EXPECT_EQ(evaluate_npc_condition(0x83, c), 1);
    const std::pair<std::uint8_t, const char*> texts[] = {
        {0, "Always"},
        {1, "First-conversation branch"},
        {2, "Current character owns Red key"},
        {4, "Current character owns Rocket launcher"},
        {5, "Power cell"},
        {6, "Revozu generator activated"},
        {9, "Cargo bay key"},
        {13, "All twelve ship parts"},
        {14, "All Tomkins rescued"},
        {16, "Winning race result"},
        {17, "Deflector shield"},
        {18, "Any character owns Night vision goggles"},
        {19, "Stabilizer"},
        {20, "Any character owns Mine key"},
        {21, "Unknown dialogue predicate"},
    };
    for (const auto& [code, text] : texts) EXPECT_EQ(describe_npc_condition(code), text);
    EXPECT_EQ(evaluate_npc_condition(21, c), -1);
    // 0x95 is the negated code 21. Negating an unknown predicate must not turn it into a met one.
    EXPECT_EQ(evaluate_npc_condition(0x95, c), -1);
}

TEST(NpcConditions, ItemsCountFromTheMostSignificantBitAndFlagsFromTheLeast) {
    NpcConditionContext c = valid_context();
    c.character = 1;
    // Item 21 is byte 4 + 2 = 6, mask 0x80 >> 5 = 0x04.
    c.items[4 * 1 + 21 / 8] = 0x80 >> (21 % 8);  // character 1 owns the crowbar
    EXPECT_EQ(npc_owns_item(c, 21, false), 1);
    EXPECT_EQ(npc_owns_item(c, 21, true), 1);
    EXPECT_EQ(npc_owns_item(c, 20, false), 0);
    // The crowbar stays with character 1, so only the any-character query still finds it.
    c.character = 0;
    EXPECT_EQ(npc_owns_item(c, 21, false), 0);
    EXPECT_EQ(npc_owns_item(c, 21, true), 1);
    EXPECT_EQ(evaluate_npc_condition(3, c), 1);
    EXPECT_EQ(evaluate_choice_visibility(4, c), 0);

    // Flag 89 is bit 1 of byte 11. Flag 88, bit 0 of the same byte, must stay clear, which pins
    // the bit order.
    c.story_flags[89 / 8] = 1 << (89 % 8);
    EXPECT_EQ(evaluate_npc_condition(6, c), 1);
    EXPECT_EQ(npc_story_flag(c, 88), 0);
    EXPECT_EQ(npc_story_flag(c, 1151), 0);
    EXPECT_EQ(npc_story_flag(c, 1152), -1);
}

TEST(NpcConditions, PerCharacterTestsNeedAKnownCharacter) {
    NpcConditionContext c = valid_context();
    // Character 3 is past the three stored ones, so code 2 is unknown although character 0 holds
    // the red key. The weapon test does not depend on the character and still answers 1.
    c.character = 3;
    c.weapons = 1u << 5;
    give_item(c, 0, 1);
    EXPECT_EQ(evaluate_npc_condition(2, c), -1);
    EXPECT_EQ(evaluate_npc_condition(4, c), 1);
    EXPECT_EQ(evaluate_choice_visibility(3, c), 0);
    EXPECT_EQ(evaluate_choice_payment(4, c), 0);
    c.character = 0;
    EXPECT_EQ(evaluate_npc_condition(2, c), 1);
    EXPECT_EQ(evaluate_choice_visibility(0, c), 0);
}

TEST(NpcConditions, ShipPartCounts) {
    NpcConditionContext c = valid_context();
    EXPECT_EQ(count_ship_parts(unknown_npc_context()), -1);
    EXPECT_EQ(count_ship_parts(c), 0);
    EXPECT_EQ(evaluate_npc_condition(10, c), 1);
    // Ship parts are flags 32 to 43. Flags 31 and 44 border that range and must not change the
    // count.
    set_flag(c, 31);  // not a ship part
    set_flag(c, 44);
    // Sets flags 32 to 38, seven parts: enough for code 12, too few for code 13, which needs
    // twelve.
    for (int flag = 32; flag < 39; ++flag) set_flag(c, flag);
    EXPECT_EQ(count_ship_parts(c), 7);
    EXPECT_EQ(evaluate_npc_condition(10, c), 0);
    EXPECT_EQ(evaluate_npc_condition(11, c), 0);
    EXPECT_EQ(evaluate_npc_condition(12, c), 1);
    EXPECT_EQ(evaluate_npc_condition(13, c), 0);
    for (int flag = 39; flag < 44; ++flag) set_flag(c, flag);
    EXPECT_EQ(count_ship_parts(c), 12);
    EXPECT_EQ(evaluate_npc_condition(13, c), 1);
}

TEST(NpcConditions, ItemOwnershipEndsAtItemTwentySix) {
    NpcConditionContext c = valid_context();
    give_item(c, 2, 26);
    // The bit for item 27 is really set and fits in the storage, yet ownership stays unknown,
    // because ownership is defined for items 0 to 26 only. Names reach further, as item 27 shows.
    give_item(c, 2, 27);
    EXPECT_EQ(npc_owns_item(c, 26, true), 1);
    EXPECT_EQ(npc_owns_item(c, 26, false), 0);
    EXPECT_EQ(npc_owns_item(c, 27, true), -1);
    EXPECT_EQ(npc_owns_item(c, -1, true), -1);
    EXPECT_EQ(npc_item_name(27), "Arcade chip");
    EXPECT_EQ(npc_item_name(5), "Quest item 5");
    EXPECT_EQ(npc_story_flag_name(50), "Shared flag 50");
    EXPECT_EQ(npc_story_flag_name(38), "Mirv's hatch key");
}

TEST(NpcConditions, ChoiceVisibility) {
    NpcConditionContext c = valid_context();
    // Visibility -1 means no gate, so it is met even without save data; code 13 behaves the same
    // way.
    EXPECT_EQ(evaluate_choice_visibility(-1, unknown_npc_context()), 1);
    EXPECT_EQ(evaluate_choice_visibility(13, unknown_npc_context()), 1);
    for (int code = 15; code <= 18; ++code) EXPECT_EQ(evaluate_choice_visibility(code, c), -1) << code;
    EXPECT_EQ(evaluate_choice_visibility(1, c), 1);
    // This is the only change between the two checks of code 1, so a mine key held by character 1
    // is enough to hide that option.
    give_item(c, 1, 17);
    EXPECT_EQ(evaluate_choice_visibility(1, c), 0);
    EXPECT_EQ(evaluate_choice_visibility(2, c), 0);
    EXPECT_EQ(evaluate_choice_visibility(7, c), 0);
    EXPECT_EQ(evaluate_choice_visibility(6, c), 1);
    // Codes 19 and 20 give opposite answers once the stabilizer flag is set.
    set_flag(c, 43);
    EXPECT_EQ(evaluate_choice_visibility(19, c), 1);
    EXPECT_EQ(evaluate_choice_visibility(20, c), 0);
    EXPECT_EQ(evaluate_choice_visibility(5, unknown_npc_context()), -1);
    EXPECT_EQ(evaluate_choice_visibility(21, c), -1);
}

TEST(NpcConditions, PaymentsAndTheirTexts) {
    NpcConditionContext c = valid_context();
    // Nine tokens lie between the two prices, so the payment of 5 is met and the payment of 10 is
    // not.
    c.tokens = 9;
    EXPECT_EQ(evaluate_choice_payment(-1, unknown_npc_context()), 1);
    EXPECT_EQ(evaluate_choice_payment(4, c), 1);
    EXPECT_EQ(evaluate_choice_payment(5, c), 0);
    EXPECT_EQ(evaluate_choice_payment(4, unknown_npc_context()), -1);
    // A clear flag 44 decides the Tavro components at once; all three set meets them.
    EXPECT_EQ(evaluate_choice_payment(2, c), 0);
    set_flag(c, 44), set_flag(c, 45), set_flag(c, 46);
    EXPECT_EQ(evaluate_choice_payment(2, c), 1);
    // Two of the three gold bars are a known 0, not an unknown; item 23 completes the set.
    give_item(c, 0, 25), give_item(c, 0, 24);
    EXPECT_EQ(evaluate_choice_payment(6, c), 0);
    give_item(c, 0, 23);
    EXPECT_EQ(evaluate_choice_payment(6, c), 1);
    EXPECT_EQ(evaluate_choice_payment(8, c), -1);
    const std::pair<std::int32_t, const char*> texts[] = {
        {-1, "No additional payment"},
        {0, "Current character: Yellow key"},
        {1, "Trade Specialist magazine (current character)"},
        {2, "All three Tavro components"},
        {3, "Trade Pants (current character)"},
        {4, "Pay 5 tokens"},
        {5, "Pay 10 tokens"},
        {6, "Trade Gold bar 3, Gold bar 2, Gold bar 1"},
        {7, "Trade Ear plugs (current character)"},
        {8, "Unknown prerequisite"},
    };
    for (const auto& [code, text] : texts) EXPECT_EQ(describe_choice_payment(code), text);
}

}  // namespace
}  // namespace zvk::game
