// The meaning of the NPC catalogue's codes: three-valued tests against the progress snapshot and
// the English texts the live export shows. Everything here is fixed in the program.
#include <iterator>
#include <string>

#include "game/bindings/npc_catalogue.h"

namespace zvk::game {
namespace {

// Ownership tests for items above this give unknown, even where npc_item_name has a text, as it
// has for item 27.
constexpr std::int32_t highest_evaluated_item = 26;
// With the count below this spans story flags 32 to 43, the same flags that npc_story_flag_name
// lists as parts.
constexpr std::int32_t first_ship_part = 32;
constexpr std::int32_t ship_parts = 12;

Tristate from_bool(bool value) noexcept { return value ? tristate_met : tristate_missing; }

// Must hold before has_item is called. Character 2 and item 26 give byte 4 * 2 + 3 = 11, the last
// of the twelve, so a character of 3 would read past the array.
bool per_character_known(const NpcConditionContext& context) noexcept {
    return context.valid != 0 && context.character <= 2;
}

// Item 0 is the top bit of the character's word, so the mask moves down from 0x80: item 10 of
// character 1 is byte 5, mask 0x20. Story flags count from the low bit instead, so the two masks
// must not be swapped. Nothing is range-checked here; npc_owns_item does that first.
bool has_item(const NpcConditionContext& context, std::uint32_t character, std::int32_t item) noexcept {
    const auto n = static_cast<std::uint32_t>(item);
    return (context.items[4 * character + n / 8] & (0x80u >> (n % 8))) != 0;
}

Tristate any_owns(const NpcConditionContext& context, std::int32_t item) noexcept {
    return npc_owns_item(context, item, true);
}

Tristate current_owns(const NpcConditionContext& context, std::int32_t item) noexcept {
    return npc_owns_item(context, item, false);
}

// An unreadable flag stays unknown rather than counting as clear.
Tristate flag_clear(const NpcConditionContext& context, std::int32_t flag) noexcept {
    return tristate_not(npc_story_flag(context, flag));
}

// The count of -1 has to be caught before the test runs, since -1 would pass a test such as n < 7
// and turn missing save data into a met condition.
Tristate ship_parts_test(const NpcConditionContext& context, bool (*test)(std::int32_t)) noexcept {
    const std::int32_t count = count_ship_parts(context);
    return count < 0 ? tristate_unknown : from_bool(test(count));
}

// Relies on the negative value alone and does not look at the valid field, so whoever fills the
// snapshot must leave -1 when the state is not known.
Tristate race_state_is(const NpcConditionContext& context, std::int32_t value) noexcept {
    return context.race_state < 0 ? tristate_unknown : from_bool(context.race_state == value);
}

// Zero tokens is a real balance, so unlike the race state the number cannot mark itself as unknown
// and the valid field decides.
Tristate tokens_at_least(const NpcConditionContext& context, std::int32_t tokens) noexcept {
    return context.valid == 0 ? tristate_unknown : from_bool(context.tokens >= tokens);
}

std::string any_character_owns(std::int32_t item) { return "Any character owns " + npc_item_name(item); }
std::string trade(std::int32_t item) { return "Trade " + npc_item_name(item) + " (current character)"; }

}  // namespace

// Compares instead of computing 1 - a, which would turn -1 into 2. Any value other than 0 and 1
// comes out as unknown.
Tristate tristate_not(Tristate a) noexcept {
    if (a == tristate_met) return tristate_missing;
    if (a == tristate_missing) return tristate_met;
    return tristate_unknown;
}

// Not met is tested first because one failed part settles the result: not met AND unknown is not
// met. Unknown remains only when the other part could still decide.
Tristate tristate_and(Tristate a, Tristate b) noexcept {
    if (a == tristate_missing || b == tristate_missing) return tristate_missing;
    if (a == tristate_unknown || b == tristate_unknown) return tristate_unknown;
    return tristate_met;
}

// The mirror image of tristate_and: one met part settles the result, so met OR unknown is met,
// while not met OR unknown stays unknown.
Tristate tristate_or(Tristate a, Tristate b) noexcept {
    if (a == tristate_met || b == tristate_met) return tristate_met;
    if (a == tristate_unknown || b == tristate_unknown) return tristate_unknown;
    return tristate_missing;
}

// The field defaults do the work: valid is 0, and the race state and first conversation are -1, so
// tests that read the snapshot give unknown. Codes that read nothing, such as condition code 0,
// are still met.
NpcConditionContext unknown_npc_context() noexcept { return NpcConditionContext{}; }

Tristate npc_owns_item(const NpcConditionContext& context, std::int32_t item, bool any_character) noexcept {
    // The range check guards the unchecked array access in has_item. The current character must be
    // known even when all three are asked about.
    if (!per_character_known(context) || item < 0 || item > highest_evaluated_item) return tristate_unknown;
    if (!any_character) return from_bool(has_item(context, context.character, item));
    return from_bool(has_item(context, 0, item) || has_item(context, 1, item) || has_item(context, 2, item));
}

Tristate npc_story_flag(const NpcConditionContext& context, std::int32_t flag) noexcept {
    // The negative check comes before the cast, which would otherwise turn -1 into a huge index.
    // The highest flag, 1151, is the top bit of byte 143, the last one in the array.
    if (context.valid == 0 || flag < 0 || static_cast<std::uint32_t>(flag) >= npc_story_flag_count)
        return tristate_unknown;
    const auto n = static_cast<std::uint32_t>(flag);
    // Flag 43 is byte 5, mask 0x08.
    return from_bool((context.story_flags[n / 8] & (1u << (n % 8))) != 0);
}

Tristate npc_owns_weapon(const NpcConditionContext& context, std::int32_t weapon) noexcept {
    // The upper limit keeps the shift below 32 bits, beyond which it would be undefined. The
    // character field is not checked, because the weapon mask already belongs to the current
    // character.
    if (context.valid == 0 || weapon < 0 || weapon > 31) return tristate_unknown;
    return from_bool((context.weapons >> weapon & 1u) != 0);
}

// Keeps -1 for no save data apart from 0 for no parts, a difference ship_parts_test depends on.
std::int32_t count_ship_parts(const NpcConditionContext& context) noexcept {
    if (context.valid == 0) return -1;
    std::int32_t count = 0;
    // With valid data and flags 32 to 43 in range no flag here can be unknown, so a part that is
    // not counted is really absent.
    for (std::int32_t flag = first_ship_part; flag < first_ship_part + ship_parts; ++flag)
        count += npc_story_flag(context, flag) == tristate_met ? 1 : 0;
    return count;
}

// Accepts any number, negative ones included; one without a name becomes a text such as "Quest
// item 4".
std::string npc_item_name(std::int32_t item) {
    switch (item) {
    case 0: return "Yellow key";
    case 1: return "Red key";
    case 2: return "Magenta key";
    case 3: return "Green key";
    case 9: return "Blue key";
    case 10: return "Tri-rocket key";
    case 16: return "Specialist magazine";
    case 17: return "Mine key";
    case 20: return "Pants";
    case 21: return "Crowbar";
    case 22: return "Night vision goggles";
    case 23: return "Gold bar 3";
    case 24: return "Gold bar 2";
    case 25: return "Gold bar 1";
    case 26: return "Ear plugs";
    case 27: return "Arcade chip";
    default: return "Quest item " + std::to_string(item);
    }
}

std::string npc_story_flag_name(std::int32_t flag) {
    switch (flag) {
    case 32: return "Power cell";
    case 33: return "Radar dish";
    case 34: return "Fin";
    case 35: return "Cargo bay key";
    case 36: return "Deflector shield";
    case 37: return "Fuse";
    case 38: return "Mirv's hatch key";
    case 39: return "Sarn's hatch key";
    case 40: return "Kaddo's hatch key";
    case 41: return "Nitrogen tank";
    case 42: return "Oxygen tank";
    case 43: return "Stabilizer";
    case 88: return "All Tomkins rescued";
    case 89: return "Revozu generator activated";
    default: return "Shared flag " + std::to_string(flag);
    }
}

namespace {

// One row per dialogue-row condition code: its test and its text.
struct ConditionCode {
    // Being noexcept is part of the pointer type, so a test that lacks it does not compile here.
    // The lambdas must also capture nothing, or they would not convert to plain pointers.
    Tristate (*evaluate)(const NpcConditionContext&) noexcept;
    std::string (*text)();
};

using Context = const NpcConditionContext&;

// The position in the array is the code, so a row inserted or removed in the middle shifts the
// meaning of all codes after it. There are 21 rows, codes 0 to 20. Codes 11 and 12 split the part
// count at seven, and code 10 is the narrower case of code 11.
const ConditionCode condition_codes[] = {
    {[](Context) noexcept { return tristate_met; }, [] { return std::string("Always"); }},
    {[](Context c) noexcept { return c.first_conversation < 0 ? tristate_unknown : from_bool(c.first_conversation != 0); },
     [] { return std::string("First-conversation branch"); }},
    {[](Context c) noexcept { return current_owns(c, 1); }, [] { return std::string("Current character owns Red key"); }},
    {[](Context c) noexcept { return any_owns(c, 21); }, [] { return any_character_owns(21); }},
    {[](Context c) noexcept { return npc_owns_weapon(c, 5); },
     [] { return std::string("Current character owns Rocket launcher"); }},
    {[](Context c) noexcept { return npc_story_flag(c, 32); }, [] { return npc_story_flag_name(32); }},
    {[](Context c) noexcept { return npc_story_flag(c, 89); }, [] { return npc_story_flag_name(89); }},
    {[](Context c) noexcept { return npc_story_flag(c, 33); }, [] { return npc_story_flag_name(33); }},
    {[](Context c) noexcept { return npc_story_flag(c, 34); }, [] { return npc_story_flag_name(34); }},
    {[](Context c) noexcept { return npc_story_flag(c, 35); }, [] { return npc_story_flag_name(35); }},
    {[](Context c) noexcept { return ship_parts_test(c, [](std::int32_t n) { return n == 0; }); },
     [] { return std::string("No ship parts"); }},
    {[](Context c) noexcept { return ship_parts_test(c, [](std::int32_t n) { return n < 7; }); },
     [] { return std::string("Fewer than seven ship parts"); }},
    {[](Context c) noexcept { return ship_parts_test(c, [](std::int32_t n) { return n >= 7; }); },
     [] { return std::string("At least seven ship parts"); }},
    {[](Context c) noexcept { return ship_parts_test(c, [](std::int32_t n) { return n == ship_parts; }); },
     [] { return std::string("All twelve ship parts"); }},
    {[](Context c) noexcept { return npc_story_flag(c, 88); }, [] { return npc_story_flag_name(88); }},
    {[](Context c) noexcept { return race_state_is(c, 0); }, [] { return std::string("Race state zero"); }},
    {[](Context c) noexcept { return race_state_is(c, 2); }, [] { return std::string("Winning race result"); }},
    {[](Context c) noexcept { return npc_story_flag(c, 36); }, [] { return npc_story_flag_name(36); }},
    {[](Context c) noexcept { return any_owns(c, 22); }, [] { return any_character_owns(22); }},
    {[](Context c) noexcept { return npc_story_flag(c, 43); }, [] { return npc_story_flag_name(43); }},
    {[](Context c) noexcept { return any_owns(c, 17); }, [] { return any_character_owns(17); }},
};

const ConditionCode* condition_code(std::uint8_t condition) noexcept {
    // Drops the negation bit, so 0x8C and 0x0C find the same row, 12.
    const std::size_t code = condition & 0x7F;
    return code < std::size(condition_codes) ? &condition_codes[code] : nullptr;
}

}  // namespace

// Negation is applied last and leaves unknown alone. With eight ship parts 0x0C is met and 0x8C is
// not, without save data both are unknown, and a code that has no row stays unknown in either
// form.
Tristate evaluate_npc_condition(std::uint8_t condition, const NpcConditionContext& context) noexcept {
    const ConditionCode* code = condition_code(condition);
    const Tristate result = code ? code->evaluate(context) : tristate_unknown;
    return (condition & 0x80) != 0 ? tristate_not(result) : result;
}

// Byte 0x81 gives "NOT (First-conversation branch)". A code without a row still gets a text, so
// the result is not empty.
std::string describe_npc_condition(std::uint8_t condition) {
    const ConditionCode* code = condition_code(condition);
    const std::string text = code ? code->text() : "Unknown dialogue predicate";
    return (condition & 0x80) != 0 ? "NOT (" + text + ")" : text;
}

// These codes are numbered apart from the dialogue-row codes: 5 is met here while flag 32 is
// clear, but as a row condition it is met when the flag is set. Many of them hide a choice once
// its item or flag is there. Codes 6 and 7, 8 and 9, 10 and 11, and 19 and 20 are opposite tests
// of one flag, so with valid data exactly one of each pair is met.
Tristate evaluate_choice_visibility(std::int32_t code, const NpcConditionContext& context) noexcept {
    const auto& c = context;
    switch (code) {
    case -1: return tristate_met;
    case 0: return tristate_not(current_owns(c, 1));
    // Met only while no character owns item 16 or item 17; owning either one is enough to hide the
    // choice.
    case 1: return tristate_not(tristate_or(any_owns(c, 16), any_owns(c, 17)));
    case 2: return tristate_not(any_owns(c, 17));
    case 3: return tristate_not(npc_owns_weapon(c, 5));
    case 4: return tristate_not(any_owns(c, 21));
    case 5: return flag_clear(c, 32);
    case 6: return flag_clear(c, 33);
    case 7: return npc_story_flag(c, 33);
    case 8: return flag_clear(c, 34);
    case 9: return npc_story_flag(c, 34);
    case 10: return flag_clear(c, 35);
    case 11: return npc_story_flag(c, 35);
    case 12: return flag_clear(c, 36);
    case 13: return tristate_met;
    case 14: return tristate_not(any_owns(c, 22));
    case 19: return npc_story_flag(c, 43);
    case 20: return flag_clear(c, 43);
    // Codes 15 to 18 end here too and give unknown rather than hidden.
    default: return tristate_unknown;
    }
}

// Only tells whether the price could be paid; the snapshot is const and nothing is deducted.
Tristate evaluate_choice_payment(std::int32_t code, const NpcConditionContext& context) noexcept {
    const auto& c = context;
    switch (code) {
    case -1: return tristate_met;
    case 0: return current_owns(c, 0);
    case 1: return current_owns(c, 16);
    case 2:
        // One clear flag of 44 to 46 settles the result as not met, because tristate_and lets a
        // missing part win.
        return tristate_and(tristate_and(npc_story_flag(c, 44), npc_story_flag(c, 45)), npc_story_flag(c, 46));
    case 3: return current_owns(c, 20);
    // The limit is inclusive: with 7 tokens code 4 is met and code 5 is not, and with exactly 10
    // both are.
    case 4: return tokens_at_least(c, 5);
    case 5: return tokens_at_least(c, 10);
    // All three bars must be with the current character; bars spread over several characters do
    // not count.
    case 6: return tristate_and(tristate_and(current_owns(c, 25), current_owns(c, 24)), current_owns(c, 23));
    case 7: return current_owns(c, 26);
    default: return tristate_unknown;
    }
}

// Has to be kept in step with evaluate_choice_payment by hand: the codes, item numbers and token
// amounts are written out in both switches, and nothing ties a text to its test.
std::string describe_choice_payment(std::int32_t code) {
    switch (code) {
    case -1: return "No additional payment";
    case 0: return "Current character: " + npc_item_name(0);
    case 1: return trade(16);
    case 2: return "All three Tavro components";
    case 3: return trade(20);
    case 4: return "Pay 5 tokens";
    case 5: return "Pay 10 tokens";
    case 6: return "Trade " + npc_item_name(23) + ", " + npc_item_name(24) + ", " + npc_item_name(25);
    case 7: return trade(26);
    default: return "Unknown prerequisite";
    }
}

}  // namespace zvk::game
