// What one NPC can give: every action reachable through its dialogue rows and their choice tables,
// with the gates on the way and a status. Rows are tried in order, so a later row is reached only
// while no earlier one matched; with an unknown snapshot that reach stays unknown.
#include <stdexcept>
#include <string>

#include "game/bindings/npc_catalogue.h"

namespace zvk::game {
namespace {

// The first table is walked at depth 0, so sixteen nested tables pass and a seventeenth throws.
// The bound also ends the recursion when a table leads back to itself.
constexpr std::int32_t max_walk_depth = 15;

// Maps the combined gates to a status. "owned" does not come from here; the offer builders set it
// beforehand.
const char* status_of(Tristate overall) {
    if (overall == tristate_met) return "available";
    if (overall == tristate_missing) return "blocked";
    return "unknown";
}

std::string row_description(const NpcDialogueRow& row, bool last, bool first) {
    std::string text = describe_npc_condition(static_cast<std::uint8_t>(row.condition_a));
    // Code 0 reads "Always", so a second condition of 0 is left out of the text.
    if (row.condition_b != 0)
        text += (row.combinator == 1 ? " OR " : " AND ") +
                describe_npc_condition(static_cast<std::uint8_t>(row.condition_b));
    if (last) text += " (fallback branch)";
    // Mirrors the reach computed in derive_npc_offers, where a row counts only if the ones before
    // it did not match.
    if (!first) text += "; earlier branches must not match";
    return text;
}

// The scope text also selects the ownership test: exactly "any_character" searches all characters,
// any other text only the current one. Unknown ownership leaves the status at its default, and
// push_npc_offer then derives it from the gates.
NpcOffer item_offer(std::int32_t code, std::int32_t item, const char* scope, const NpcConditionContext& context) {
    NpcOffer offer;
    offer.action = code;
    offer.kind = "item";
    offer.scope = scope;
    offer.item = item;
    offer.reward = npc_item_name(item);
    if (npc_owns_item(context, item, offer.scope == "any_character") == tristate_met) offer.status = "owned";
    return offer;
}

// Story flags are shared by the characters, so ownership needs no current character.
NpcOffer ship_part_offer(std::int32_t code, std::int32_t flag, const NpcConditionContext& context) {
    NpcOffer offer;
    offer.action = code;
    offer.kind = "ship_part";
    offer.scope = "shared";
    offer.flag = flag;
    offer.reward = npc_story_flag_name(flag);
    if (npc_story_flag(context, flag) == tristate_met) offer.status = "owned";
    return offer;
}

NpcOffer rocket_launcher_offer(std::int32_t code, const NpcConditionContext& context) {
    NpcOffer offer;
    offer.action = code;
    offer.kind = "weapon";
    offer.scope = "current_character";
    offer.weapon = 5;
    offer.reward = "Rocket launcher";
    if (npc_owns_weapon(context, 5) == tristate_met) offer.status = "owned";
    return offer;
}

// For rewards that cannot be owned, so their final status depends on the gates alone.
NpcOffer plain_offer(std::int32_t code, const char* kind, std::string reward, const char* scope) {
    NpcOffer offer;
    offer.action = code;
    offer.kind = kind;
    offer.scope = scope;
    offer.reward = std::move(reward);
    return offer;
}

}  // namespace

// Turns an action code into its reward. The status is only "owned" or the default at this point.
// Cost and consumed items are descriptive and not checked against the context; whether the player
// can pay is judged by the payment gate of the choice entry.
NpcOffer make_action_offer(std::int32_t code, const NpcConditionContext& context) {
    NpcOffer offer;
    switch (code) {
    case 0: return item_offer(code, 1, "current_character", context);
    case 1: return item_offer(code, 16, "current_character", context);
    case 2:
        offer = item_offer(code, 17, "any_character", context);
        offer.consumed_items = {16};
        return offer;
    case 3: return rocket_launcher_offer(code, context);
    case 4:
        // Same reward as code 3, but traded for items 23, 24 and 25.
        offer = rocket_launcher_offer(code, context);
        offer.consumed_items = {23, 24, 25};
        return offer;
    case 5:
        offer = item_offer(code, 21, "any_character", context);
        offer.consumed_items = {20};
        return offer;
    case 6:
        offer = plain_offer(code, "service", "Refill health", "current_character");
        offer.cost = 5;
        return offer;
    case 7:
        offer = plain_offer(code, "service", "Refill owned weapon ammo", "current_character");
        offer.cost = 10;
        return offer;
    case 8:
        offer = ship_part_offer(code, 32, context);
        offer.consumed_items = {26};
        return offer;
    case 9:
    case 10:
    case 11:
    // Codes 9 to 12 map to flags 33 to 36. The first and last ship parts, flags 32 and 43, have
    // codes 8 and 18 of their own.
    case 12: return ship_part_offer(code, code + 24, context);
    case 13: return item_offer(code, 22, "any_character", context);
    case 14:
    case 15:
    case 16:
    case 17: return plain_offer(code, "music", "Music selection " + std::to_string(code - 13), "none");
    case 18: return ship_part_offer(code, 43, context);
    // An unrecognised code still yields an offer, so it shows up in the list instead of vanishing.
    default: return plain_offer(code, "unknown", "Unknown action", "none");
    }
}

NpcOffer make_transition_offer(std::int32_t destination) {
    NpcOffer offer;
    offer.kind = "transition";
    offer.destination = destination;
    offer.reward = "Scripted scene / level " + std::to_string(destination);
    return offer;
}

// Completes an offer and appends it. An existing "owned" wins over the gates, so a hidden or
// unpaid option for something already held still reads as owned.
void push_npc_offer(NpcOfferList& offers, NpcOffer offer, std::string id, std::vector<NpcCondition> conditions) {
    offer.id = std::move(id);
    offer.conditions = std::move(conditions);
    Tristate overall = tristate_met;
    // Starting from met, an empty list gives "available". One 0 outweighs unknowns: states 1, -1,
    // 0 combine to 0, "blocked".
    for (const NpcCondition& condition : offer.conditions) overall = tristate_and(overall, condition.state);
    if (offer.status != "owned") offer.status = status_of(overall);
    offers.push_back(std::move(offer));
    // Checked after the append, so the list already holds the surplus offer when this throws.
    if (offers.size() > max_npc_offers) throw std::runtime_error("too many NPC offers");
}

// Walks a choice table depth first. The id grows by "/table:entry" per level, so an offer reached
// by two paths gets two distinct ids.
void walk_npc_choices(const NpcCatalogue& catalogue, std::int32_t table, const NpcConditionContext& context,
                      const std::string& prefix, const std::vector<NpcCondition>& inherited, NpcOfferList& offers,
                      std::int32_t depth) {
    if (depth > max_walk_depth) throw std::runtime_error("NPC choice depth");
    // Throws std::out_of_range when the catalogue has no such table.
    const std::vector<NpcChoice>& entries = catalogue.choice_table(table);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const NpcChoice& entry = entries[i];
        // A fresh copy for this entry: its gates pass down to nested tables but must not leak to
        // its siblings.
        std::vector<NpcCondition> conditions = inherited;
        std::string id = prefix + "/" + std::to_string(table) + ":" + std::to_string(i);
        if (entry.visibility != -1)
            conditions.push_back({"visibility", "Dialogue option visible", entry.visibility,
                                  evaluate_choice_visibility(entry.visibility, context)});
        if (entry.payment != -1)
            conditions.push_back({"prerequisite", describe_choice_payment(entry.payment), entry.payment,
                                  evaluate_choice_payment(entry.payment, context)});
        // The bits above the low twelve are the kind, the low twelve the argument: 0x2029 is kind
        // 2 with table 41. Kinds other than 2 and 3 add no offer, but the entry still uses up its
        // index in the ids.
        const std::int32_t kind = entry.action >> 12;
        const std::int32_t argument = entry.action & 0xFFF;
        if (entry.action < 0x1000)
            push_npc_offer(offers, make_action_offer(entry.action, context), std::move(id), std::move(conditions));
        else if (kind == 2)
            walk_npc_choices(catalogue, argument, context, id, conditions, offers, depth + 1);
        else if (kind == 3)
            push_npc_offer(offers, make_transition_offer(argument), std::move(id), std::move(conditions));
    }
}

NpcOfferList derive_npc_offers(const NpcCatalogue& catalogue, std::int32_t group, const NpcConditionContext& context) {
    NpcOfferList offers;
    // An unloaded catalogue or a group out of range gives an empty list, not an error.
    if (!catalogue.is_loaded() || group < 0 || static_cast<std::size_t>(group) >= npc_dialogue_groups) return offers;
    const std::span<const NpcDialogueRow> rows = catalogue.group(static_cast<std::size_t>(group));
    // Nothing precedes the first row, so its reach is simply its own match.
    Tristate earlier = tristate_missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NpcDialogueRow& row = rows[i];
        const Tristate a = evaluate_npc_condition(static_cast<std::uint8_t>(row.condition_a), context);
        const Tristate b = evaluate_npc_condition(static_cast<std::uint8_t>(row.condition_b), context);
        // Combinator 0 is AND, 1 is OR; with any other value the second condition is ignored.
        const Tristate match = row.combinator == 0 ? tristate_and(a, b) : row.combinator == 1 ? tristate_or(a, b) : a;
        const bool last = i + 1 == rows.size();
        // The last row is the fallback and ignores its own conditions. If an earlier match is
        // unknown, a row that matches gets -1, but a row that does not match still gets 0.
        const Tristate reach = tristate_and(tristate_not(earlier), last ? tristate_met : match);
        std::vector<NpcCondition> conditions{
            {"dialogue_row", row_description(row, last, i == 0), static_cast<std::int32_t>(i), reach}};
        std::string id = std::to_string(group) + ":" + std::to_string(i);
        if (row.target_kind == 1)
            walk_npc_choices(catalogue, row.target, context, id, conditions, offers, 0);
        else if (row.target_kind == 2)
            push_npc_offer(offers, make_transition_offer(row.target), std::move(id), std::move(conditions));
        // Takes the row's match even if the row leads to no offer. Once this is 1 it stays 1, so
        // later rows, fallback included, get reach 0.
        earlier = tristate_or(earlier, match);
    }
    return offers;
}

}  // namespace zvk::game
