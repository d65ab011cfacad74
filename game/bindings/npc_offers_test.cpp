/*
 * Checks how dialogue rows and choice tables become offers. Tests describe groups and tables in an
 * asset builder, decode them into a catalogue, derive the offers of one group for a chosen
 * context, and compare ids, gates and statuses. The limits on offer count and nesting depth are
 * observed while loading, since decoding already rejects such data. Two tests also call the table
 * walk or the action builder directly, for cases that need no complete group.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "game/bindings/npc_catalogue.h"
#include "game/bindings/npc_catalogue_fixture.h"

namespace zvk::game {
namespace {

using namespace testing;

// Goes through the real decoder, so malformed test data throws here, before offers are derived.
NpcCatalogue load(const NpcAssetBuilder& npc) {
    const NpcSections s = sections_of(npc);
    NpcCatalogue catalogue;
    catalogue.decode(s.groups, s.offsets, s.choices);
    return catalogue;
}

// Returns the decoder's message, or an empty string if loading succeeded, so comparing with an
// expected message also fails when no error occurs. Exceptions not derived from std::runtime_error
// pass through and fail the test.
std::string decode_error(const NpcAssetBuilder& npc) {
    try {
        (void)load(npc);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// With valid set, clear item and flag bits mean known to be missing, which lets gates come out as
// 0 instead of -1.
NpcConditionContext valid_context() {
    NpcConditionContext c;
    c.valid = 1;
    return c;
}

TEST(NpcOffers, OneRowIsTheFallbackWhateverItsCondition) {
    NpcAssetBuilder npc;
    // The condition 0x80 can never match and combinator 2 uses it alone. As the only row it is
    // also the last one, so it is reached anyway.
    npc.groups[3] = {{0x80, 2, 0x00, transition_kind, 0, 77}};
    const NpcOfferList offers = derive_npc_offers(load(npc), 3, valid_context());
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].id, "3:0");
    EXPECT_EQ(offers[0].kind, "transition");
    EXPECT_EQ(offers[0].destination, 77);
    EXPECT_EQ(offers[0].reward, "Scripted scene / level 77");
    EXPECT_EQ(offers[0].status, "available");
    EXPECT_EQ(offers[0].conditions,
              (std::vector<NpcCondition>{{"dialogue_row", "NOT (Always) (fallback branch)", 0, 1}}));
}

TEST(NpcOffers, RowReachFollowsTheEarlierMatches) {
    NpcAssetBuilder npc;
    // Row conditions: first conversation, NOT Always (never), race state zero OR red key, then
    // always, then the fallback.
    npc.groups[5] = {{0x01, 2, 0x00, transition_kind, 0, 1}, {0x80, 2, 0x00, transition_kind, 0, 2},
                     {0x0F, 1, 0x02, transition_kind, 0, 3}, {0x00, 0, 0x00, transition_kind, 0, 4},
                     {0x00, 2, 0x00, transition_kind, 0, 5}};
    const NpcCatalogue catalogue = load(npc);
    // Collects the reach of each row, which is the first condition of its offer. All five rows are
    // transitions, so there is one offer per row and the index equals the row number.
    auto reaches = [&](const NpcConditionContext& c) {
        std::vector<Tristate> out;
        for (const NpcOffer& offer : derive_npc_offers(catalogue, 5, c)) out.push_back(offer.conditions.at(0).state);
        return out;
    };
    // Unknown first conversation: later rows unknown unless their own match is 0; after the
    // certain match of row 3 the fallback gets 0.
    EXPECT_EQ(reaches(unknown_npc_context()), (std::vector<Tristate>{-1, 0, -1, -1, 0}));
    NpcConditionContext c = valid_context();
    c.first_conversation = 1;
    // Row 0 matches for certain, which shuts out the later rows, the fallback included.
    EXPECT_EQ(reaches(c), (std::vector<Tristate>{1, 0, 0, 0, 0}));
    c.first_conversation = 0;
    // Race state zero meets the first half of row 2, and OR needs no red key. Row 0 now fails for
    // certain, so row 2 gets 1 and rows 3 and 4 get 0.
    c.race_state = 0;
    EXPECT_EQ(reaches(c), (std::vector<Tristate>{0, 0, 1, 0, 0}));

    const NpcOfferList offers = derive_npc_offers(catalogue, 5, c);
    EXPECT_EQ(offers[1].status, "blocked");
    EXPECT_EQ(offers[2].status, "available");
    EXPECT_EQ(offers[2].conditions[0].description,
              "Race state zero OR Current character owns Red key; earlier branches must not match");
    EXPECT_EQ(offers[4].conditions[0].description, "Always (fallback branch); earlier branches must not match");
    EXPECT_EQ(offers[4].id, "5:4");
}

TEST(NpcOffers, OwnedStaysOwnedAndGatesComeFromTheEntries) {
    NpcAssetBuilder npc;
    // Entries are visibility, payment and action. The second one gives the rocket launcher (action
    // 3) behind visibility 3 and a payment of 5 tokens (code 4).
    npc.tables[9] = npc_choice_table({{-1, -1, 0}, {3, 4, 3}, {5, -1, 8}});
    npc.groups[0] = {{0x80, 2, 0x00, transition_kind, 0, 1}, {0x00, 2, 0x00, choice_kind, 0, 9}};
    const NpcCatalogue catalogue = load(npc);
    NpcConditionContext c = valid_context();
    c.items[0] = 0x40;  // item 1, the red key, for character 0
    c.weapons = 1u << 5;
    // Two tokens are fewer than the five asked, which makes the payment gate a known 0.
    c.tokens = 2;
    const NpcOfferList offers = derive_npc_offers(catalogue, 0, c);
    // One transition from row 0, though it can never match, and three offers from table 9:
    // unreachable rows are listed as blocked, not dropped.
    ASSERT_EQ(offers.size(), 4u);
    // The entry without visibility and payment carries only its dialogue row.
    EXPECT_EQ(offers[1].id, "0:1/9:0");
    EXPECT_EQ(offers[1].conditions.size(), 1u);
    EXPECT_EQ(offers[1].status, "owned");
    // The launcher is owned although its option is hidden and its payment missing.
    EXPECT_EQ(offers[2].id, "0:1/9:1");
    // The gates 1, 0, 0 alone would give "blocked"; ownership is kept over them.
    EXPECT_EQ(offers[2].status, "owned");
    EXPECT_EQ(offers[2].conditions,
              (std::vector<NpcCondition>{{"dialogue_row", "Always (fallback branch); earlier branches must not match", 1, 1},
                                         {"visibility", "Dialogue option visible", 3, 0},
                                         {"prerequisite", "Pay 5 tokens", 4, 0}}));
    EXPECT_EQ(offers[3].kind, "ship_part");
    EXPECT_EQ(offers[3].status, "available");
    c.story_flags[4] = 1;  // flag 32: the power cell is owned
    // Flag 32 is bit 0 of byte 4. The same offer was "available" just before, so only the flag
    // changes it.
    EXPECT_EQ(derive_npc_offers(catalogue, 0, c)[3].status, "owned");
    // Without save data ownership is unknown, so nothing is owned.
    for (const NpcOffer& offer : derive_npc_offers(catalogue, 0, unknown_npc_context()))
        EXPECT_NE(offer.status, "owned") << offer.id;
    EXPECT_TRUE(derive_npc_offers(catalogue, 45, c).empty());
    // A negative group is answered with an empty list, as is a catalogue that was never decoded.
    EXPECT_TRUE(derive_npc_offers(catalogue, -1, c).empty());
    EXPECT_TRUE(derive_npc_offers(NpcCatalogue{}, 0, c).empty());
}

TEST(NpcOffers, OfferIdsNameEveryTableOnThePath) {
    NpcAssetBuilder npc;
    // 0x1001 is of kind 1 and adds no offer, but it occupies entry 0, so the music choice is
    // numbered 1. 0x2029 opens table 0x029 = 41.
    npc.tables[40] = npc_choice_table({{-1, -1, 0x1001}, {-1, -1, 14}, {-1, -1, 0x2029}});
    npc.tables[41] = npc_choice_table({{-1, -1, 17}, {-1, -1, 0x3FFF}});
    // Row 0 has target kind 0 and adds no offer, so the ids start at row 1.
    npc.groups[12] = {{0x80, 2, 0x00, 0, 0, 0}, {0x00, 2, 0x00, choice_kind, 0, 40}};
    const NpcOfferList offers = derive_npc_offers(load(npc), 12, unknown_npc_context());
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[0].id, "12:1/40:1");
    EXPECT_EQ(offers[0].reward, "Music selection 1");
    EXPECT_EQ(offers[1].id, "12:1/40:2/41:0");
    EXPECT_EQ(offers[1].reward, "Music selection 4");
    EXPECT_EQ(offers[2].id, "12:1/40:2/41:1");
    // 0x3FFF carries the largest twelve-bit argument, 4095.
    EXPECT_EQ(offers[2].destination, 4095);
}

TEST(NpcOffers, AtMostOneHundredAndTwentyEightOffersPerGroup) {
    NpcAssetBuilder npc;
    // Four tables of 32 entries make 4 * 32 = 128 offers, exactly the limit. Row 0 always matches,
    // so the other rows are blocked, yet their offers still count.
    for (int t = 0; t < 4; ++t) npc.tables[t] = npc_choice_table(std::vector<NpcEntryBytes>(32, {-1, -1, 6}));
    npc.groups[20] = {{0x00, 0, 0x00, choice_kind, 0, 0}, {0x00, 0, 0x00, choice_kind, 0, 1},
                      {0x00, 0, 0x00, choice_kind, 0, 2}, {0x00, 0, 0x00, choice_kind, 0, 3}};
    EXPECT_EQ(derive_npc_offers(load(npc), 20, unknown_npc_context()).size(), 128u);
    // The added fallback brings the 129th offer, and the load itself fails.
    npc.groups[20].push_back({0x00, 2, 0x00, transition_kind, 0, 1});
    EXPECT_EQ(decode_error(npc), "too many NPC offers");
}

TEST(NpcOffers, SixteenLevelsOfChoicesAreWalkedUnderOneRow) {
    NpcAssetBuilder npc;
    // Table t points to table t + 1, and table 15 ends the chain with action 18. Table 0 is walked
    // at depth 0, so table 15 sits at depth 15, the deepest one allowed.
    for (int t = 0; t < 16; ++t)
        npc.tables[t] = npc_choice_table({{-1, -1, static_cast<std::uint16_t>(t == 15 ? 18 : 0x2000 + t + 1)}});
    npc.groups[1] = {{0x00, 2, 0x00, choice_kind, 0, 0}};
    const NpcOfferList offers = derive_npc_offers(load(npc), 1, unknown_npc_context());
    // Nested tables add no offers of their own; only the action at the end of the chain does.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].id, "1:0/0:0/1:0/2:0/3:0/4:0/5:0/6:0/7:0/8:0/9:0/10:0/11:0/12:0/13:0/14:0/15:0");
    // A second row enters the parsed chain through one more table: seventeen levels. Its table
    // nests an already parsed one, which is not parsed again (that would open seventeen tables).
    npc.tables[16] = npc_choice_table({{-1, -1, 0x2000}});
    // The second row walks table 16, then 0 to 15, which puts table 15 at depth 16.
    npc.groups[2] = {{0x00, 2, 0x00, choice_kind, 0, 0}, {0x00, 2, 0x00, choice_kind, 0, 16}};
    EXPECT_EQ(decode_error(npc), "NPC choice depth");

    NpcCatalogue catalogue;
    catalogue = load(NpcAssetBuilder{});
    NpcOfferList list;
    // Called directly because a missing table raises std::out_of_range, which is not a
    // std::runtime_error and so would slip past decode_error.
    EXPECT_THROW(walk_npc_choices(catalogue, 3, unknown_npc_context(), "0:0", {}, list, 0), std::out_of_range);
}

TEST(NpcOffers, ActionOffers) {
    const NpcConditionContext c = valid_context();
    // In the expected values -1 means that the item, weapon or flag does not apply, and a cost of
    // 0 means no tokens are asked.
    const struct {
        std::int32_t code;
        const char* kind;
        const char* reward;
        const char* scope;
        std::int32_t item, weapon, flag, cost;
        std::vector<std::int32_t> consumed;
    } rows[] = {
        {0, "item", "Red key", "current_character", 1, -1, -1, 0, {}},
        {1, "item", "Specialist magazine", "current_character", 16, -1, -1, 0, {}},
        {2, "item", "Mine key", "any_character", 17, -1, -1, 0, {16}},
        {3, "weapon", "Rocket launcher", "current_character", -1, 5, -1, 0, {}},
        {4, "weapon", "Rocket launcher", "current_character", -1, 5, -1, 0, {23, 24, 25}},
        {5, "item", "Crowbar", "any_character", 21, -1, -1, 0, {20}},
        {6, "service", "Refill health", "current_character", -1, -1, -1, 5, {}},
        {7, "service", "Refill owned weapon ammo", "current_character", -1, -1, -1, 10, {}},
        {8, "ship_part", "Power cell", "shared", -1, -1, 32, 0, {26}},
        {9, "ship_part", "Radar dish", "shared", -1, -1, 33, 0, {}},
        {12, "ship_part", "Deflector shield", "shared", -1, -1, 36, 0, {}},
        {13, "item", "Night vision goggles", "any_character", 22, -1, -1, 0, {}},
        {14, "music", "Music selection 1", "none", -1, -1, -1, 0, {}},
        {17, "music", "Music selection 4", "none", -1, -1, -1, 0, {}},
        {18, "ship_part", "Stabilizer", "shared", -1, -1, 43, 0, {}},
        {19, "unknown", "Unknown action", "none", -1, -1, -1, 0, {}},
    };
    for (const auto& r : rows) {
        // Adds the action code to failure messages, since the checks below are shared by the rows.
        SCOPED_TRACE(r.code);
        const NpcOffer offer = make_action_offer(r.code, c);
        EXPECT_EQ(offer.action, r.code);
        EXPECT_EQ(offer.kind, r.kind);
        EXPECT_EQ(offer.reward, r.reward);
        EXPECT_EQ(offer.scope, r.scope);
        EXPECT_EQ(offer.item, r.item);
        EXPECT_EQ(offer.weapon, r.weapon);
        EXPECT_EQ(offer.flag, r.flag);
        EXPECT_EQ(offer.cost, r.cost);
        EXPECT_EQ(offer.consumed_items, r.consumed);
        EXPECT_EQ(offer.destination, -1);
        // The context owns nothing and no gates have been applied yet, so the default status
        // remains; push_npc_offer would replace it.
        EXPECT_EQ(offer.status, "unknown");
    }
    // Items of any character count for the any-character rewards only.
    NpcConditionContext other = c;
    other.items[4 * 2 + 2] = 0x80 >> 1;  // character 2 owns item 17
    // Item 17 was set for character 2, at byte 10 with mask 0x40. The mine key has any-character
    // scope, so that is enough.
    EXPECT_EQ(make_action_offer(2, other).status, "owned");
    other.items[4 * 2 + 0] = 0x80 >> 1;  // and item 1
    // The red key counts for the current character only, and character 2 is not the current one.
    EXPECT_EQ(make_action_offer(0, other).status, "unknown");
}

}  // namespace
}  // namespace zvk::game
