/*
 * Builds small game worlds in the RAM of a test fixture and checks what the code under test reads
 * back from them. Scene helpers write actors and their records; the collectors then turn those
 * bytes into interaction nodes, and the writers turn nodes and navigation state into the text of
 * `live.json`. The last part runs whole navigation ticks and compares what reaches recording
 * sinks, so reading, writing and publication are tested together. State lives in the scene's RAM
 * and in its `NavigationState`, and lists are read again on request, so a change to the RAM shows
 * in the next call. Snapshot and trace output is asynchronous, which is why a test drains or
 * closes the writer before it looks at the log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/bindings/live_export.h"
#include "game/bindings/navigation_tick.h"
#include "game/bindings/world_fixture.h"

namespace zvk::game {
namespace {

using testing::error_of;
using F = testing::WorldFixture;

// The clock is constant because the time is part of the document: with a running clock the byte
// comparison with the golden file could not hold. The movement row test expects the same number in
// its second column.
constexpr std::int64_t fixed_time_ms = 1'767'225'600'000;

/// A level of things to interact with: a key door, an enemy-clear door, a target and its door, an
/// indicator of the key door, an exit by the key door, a chest and a talking NPC.
struct InteractionScene : F {
    // Record areas: 0-9 the NPC and the chest, 10 on the doors and targets, 40 on the exits.
    std::uint32_t add_door(std::uint32_t area, std::uint8_t id, std::uint16_t state, std::uint8_t condition,
                           std::uint8_t restrictions, float x, float y, float z) {
        // A door is two pieces of RAM, the actor and the control record it points to. Two doors
        // given the same area would overwrite each other's state, so callers pass a different one
        // for each. Radius 40 and 2 pending openers are constants that the door table reads back
        // in every case.
        const std::uint32_t a = add_actor(interaction_type::door, x, y, z);
        const std::uint32_t control = record(area);
        put_field_u32(a, "layout.actor.control", control);
        put_field_u16(control, "layout.doorControl.state", state);
        put_field_u16(control, "layout.doorControl.radius", 40);
        put_field_u8(control, "layout.doorControl.condition", condition);
        put_field_u8(control, "layout.doorControl.id", id);
        put_field_u8(control, "layout.doorControl.pendingOpeners", 2);
        put_field_u8(control, "layout.doorControl.restrictions", restrictions);
        return a;
    }
    std::uint32_t add_target(std::uint32_t area, std::uint8_t door, bool active) {
        const std::uint32_t a = add_actor(interaction_type::target, 50, 0, 50);
        // A target takes two record areas, control at `area` and properties at `area + 1`. A
        // target on area 12 therefore fills 12 and 13, and the next free one is 14, where the
        // scenes put the indicator.
        put_field_u32(a, "layout.actor.control", record(area));
        put_field_u32(a, "layout.actor.properties", record(area + 1));
        put_field_u16(record(area + 1), "layout.properties.health", 3);
        put_field_u8(record(area), "layout.targetControl.active", active ? 1 : 0);
        // Read back as a signed 16-bit value, 0xFFFF becomes the -1 that the target test expects
        // in `raw_condition`.
        put_field_u16(record(area), "layout.targetControl.condition", 0xFFFF);
        // The link to the door is its id, not its address, so the collector has to search the
        // doors for a match.
        put_field_u8(record(area), "layout.targetControl.doorId", door);
        put_field_u16(record(area), "layout.targetControl.cooldown", 90);
        put_field_u16(record(area), "layout.targetControl.maxHealth", 12);
        return a;
    }
    std::uint32_t add_indicator(std::uint32_t area, std::uint32_t door) {
        const std::uint32_t a = add_actor(interaction_type::door_indicator, 0, 20, 0);
        put_field_u32(a, "layout.actor.control", record(area));
        // Unlike a target, an indicator holds the guest address of the door's actor. The door must
        // therefore exist before its indicator is added.
        put_u32(record(area) + 4, door);
        put_u8(record(area) + 8, 1);
        put_u8(record(area) + 9, 2);
        return a;
    }
    /// The player actor of character 0, controllable, holding weapons 0 and 3.
    std::uint32_t add_player(std::uint32_t area) {
        const std::uint32_t a = add_actor(1, 5, 0, 5);
        put_field_u32(a, "layout.actor.control", record(area));
        // The properties go four areas after the control record, so a player on area 20 also
        // occupies area 24.
        put_field_u32(a, "layout.actor.properties", record(area + 4));
        put_field_u16(record(area + 4), "layout.properties.health", 1024);
        // Weapons are a bit mask in the save, not in the actor: 0x0009 is bit 0 plus bit 3, which
        // the document shows as the number 9.
        put_u16(save + 348 + offset("layout.saveCharacter.weapons"), 0x0009);
        return a;
    }

    /// Every actor without a header gets one of an empty name.
    void name_all() {
        constexpr std::uint32_t empty_header = 0x8038'0000;
        // Covers the actors present at the time of the call, so it has to run after the last one
        // is added. The test for a zero header keeps a name given earlier with `set_name`.
        for (std::uint32_t i = 0; i < count; ++i)
            if (ram_word(actor(i) + offset("layout.actor.header")) == 0)
                put_field_u32(actor(i), "layout.actor.header", empty_header);
    }
    GameObjectList objects() { return list_game_objects(context()); }
    std::vector<InteractionNode> nodes(const NpcCatalogue* catalogue = nullptr, std::uint32_t player = 0) {
        // The inventory is read first because the collector judges key locks by it. Player 0
        // stands for no player actor; scenes that check keys must pass a real one.
        const PlayerInventory inventory = read_player_inventory(context(), player);
        return collect_interaction_nodes(context(), objects(), inventory, catalogue, player);
    }
};

// The result points into the vector passed in, so callers keep that vector in a local for as long
// as they use the node. Null means no node has this address, which one test expects as the right
// answer.
const InteractionNode* node_at(const std::vector<InteractionNode>& nodes, std::uint32_t address) {
    for (const InteractionNode& n : nodes)
        if (n.address == address) return &n;
    return nullptr;
}

// The cases fix an order of preference: available, then unknown, then owned, then blocked. The
// winner stands first in one list and last in others, so its position does not decide. Blocked
// remains only when no offer has a better status.
TEST(InteractionNodes, TheBestOfferStatusSpeaksForTheNode) {
    const auto offers = [](std::initializer_list<const char*> statuses) {
        NpcOfferList list;
        for (const char* s : statuses) {
            NpcOffer offer;
            offer.status = s;
            list.push_back(offer);
        }
        return list;
    };
    struct Case {
        NpcOfferList offers;
        const char* status;
    };
    for (const Case& c : {Case{offers({"owned", "blocked"}), "owned"},
                          Case{offers({"owned", "blocked", "unknown"}), "unknown"},
                          Case{offers({"blocked", "unknown", "available"}), "available"},
                          Case{offers({"blocked", "blocked"}), "blocked"}})
        EXPECT_EQ(best_npc_offer_status(c.offers), c.status) << c.offers.size();
}

// A chest's content number selects an item, a weapon or neither, and -1 marks the one that does
// not apply. Content 7 gives item 16 and no weapon, content 1 gives weapon 1 and no item, and 6
// and 21 give neither but still carry a reward text.
TEST(InteractionNodes, ChestRewards) {
    struct Case {
        std::uint8_t content;
        std::int32_t item, weapon;
        std::string reward;
    };
    // Item names are taken from `npc_item_name`, so a changed spelling there does not fail this
    // test; the mapping from content to item number does.
    for (const Case& c : {Case{7, 16, -1, npc_item_name(16)}, Case{18, 9, -1, npc_item_name(9)},
                          Case{21, -1, -1, "Unknown special collectable"}, Case{6, -1, -1, "Unknown special collectable"},
                          Case{1, -1, 1, "Homing missiles"}}) {
        InteractionScene f;
        f.build_save();
        const std::uint32_t chest = f.add_chest(F::record(2), c.content);
        const auto nodes = f.nodes();
        const InteractionNode* n = node_at(nodes, chest);
        ASSERT_NE(n, nullptr) << int{c.content};
        EXPECT_EQ(n->action, "open_chest");
        EXPECT_EQ(n->status, "unopened");
        EXPECT_EQ(n->reward_item, c.item) << int{c.content};
        EXPECT_EQ(n->reward_weapon, c.weapon) << int{c.content};
        EXPECT_EQ(n->reward, c.reward) << int{c.content};
        EXPECT_TRUE(n->activation_known);
        EXPECT_EQ(n->raw_state, 1);
    }
}

// Runs one door per scene through the combinations of state, condition, restrictions and key, and
// checks the status together with the three flags a reader needs to interpret it.
TEST(InteractionNodes, DoorsAndTheirLocks) {
    // `access_allowed` has meaning only together with `access_known`. With restriction 0x08 both
    // are false, which says that nothing is known, while the locked door without its key has a
    // known answer of no.
    struct Case {
        const char* what;
        std::uint16_t state;
        std::uint8_t condition, restrictions;
        bool red_key;
        const char* status;
        bool requirement_known, access_known, access_allowed;
        const char* label;
    };
    // State bits combine. 0x08 is set in the locked rows: 0x28 is 0x20 with the lock and gives
    // "enemies_remaining", and 0x20 alone gives "enemy_lock_cleared". In the same way 0x48 is 0x40
    // with the lock. Condition 3 makes it a red-key door, whose label stays the same after the
    // lock is gone. Restriction 0x88 adds 0x80 to 0x08 and turns an unknown access into a known
    // refusal.
    const Case cases[] = {
        {"locked red-key door without the key", 0x08, 3, 0, false, "key_missing", true, true, false, "Red key door"},
        {"locked red-key door with the key", 0x08, 3, 0, true, "key_owned", true, true, true, "Red key door"},
        {"unlocked red-key door", 0x00, 3, 0, false, "key_lock_cleared", true, true, true, "Red key door"},
        {"restriction 0x08", 0x01, 0, 0x08, false, "restriction_unverified", false, false, false, "Proximity door"},
        {"restriction 0x88, no capability", 0x01, 0, 0x88, false, "character_or_progress_required", false, true, false,
         "Proximity door"},
        {"enemy-clear door", 0x28, 0, 0, false, "enemies_remaining", true, true, false, "Enemy-clear door"},
        {"enemies cleared", 0x20, 0, 0, false, "enemy_lock_cleared", true, true, true, "Enemy-clear door"},
        {"target door", 0x48, 0, 0, false, "target_required", true, true, false, "Target-controlled door"},
        {"locked proximity door", 0x08, 0, 0, false, "opener_required", false, true, false, "Proximity door"},
        {"opening", 0x06, 0, 0, false, "opening", true, true, true, "Proximity door"},
        {"closing", 0x02, 0, 0, false, "closing", true, true, true, "Proximity door"},
        {"closed", 0x00, 0, 0, false, "opens_on_approach", true, true, true, "Proximity door"},
    };
    for (const Case& c : cases) {
        InteractionScene f;
        f.build_save();
        // Without a player the inventory is not known, and the key rows could not tell a missing
        // key from an owned one.
        const std::uint32_t player = f.add_player(20);
        // This bit in character 0's items is the whole difference between the first two rows,
        // "key_missing" and "key_owned".
        if (c.red_key) f.put_u8(F::save + 348 + F::offset("layout.saveCharacter.items"), 0x40);
        const std::uint32_t door = f.add_door(10, 4, c.state, c.condition, c.restrictions, 0, 0, 0);
        const auto nodes = f.nodes(nullptr, player);
        const InteractionNode* n = node_at(nodes, door);
        ASSERT_NE(n, nullptr) << c.what;
        EXPECT_EQ(n->status, c.status) << c.what;
        EXPECT_EQ(n->requirement_known, c.requirement_known) << c.what;
        EXPECT_EQ(n->access_known, c.access_known) << c.what;
        EXPECT_EQ(n->access_allowed, c.access_allowed) << c.what;
        EXPECT_EQ(n->label, c.label) << c.what;
        // From here on the expected values are the constants of `add_door`; they must come through
        // whatever the lock or the movement of the door is.
        EXPECT_EQ(n->door_id, 4);
        EXPECT_EQ(n->approach_radius, 40);
        EXPECT_EQ(n->pending_openers, 2);
        EXPECT_EQ(n->action, "pass_door");
    }
}

// Checks the two limits at the end of RAM: how many bytes must follow the control address for the
// door to become a node, and how many for its record to be read.
TEST(InteractionNodes, ADoorNeedsSeventyFiveBytesAndItsRecordSeventySix) {
    for (const std::uint32_t room : {74u, 75u, 76u}) {
        InteractionScene f;
        const std::uint32_t door = f.add_door(10, 9, 0x08, 3, 0, 0, 0, 0);
        // Places the control record so that exactly `room` bytes remain before the end of RAM; for
        // 76 that is 0x803FFFB4. The actor is redirected there, so the locked key-door record
        // written by `add_door` is no longer in use.
        const std::uint32_t control = 0x8040'0000u - room;
        f.put_field_u32(door, "layout.actor.control", control);
        const auto nodes = f.nodes();
        const InteractionNode* n = node_at(nodes, door);
        // One byte too few for the node drops the door from the list altogether, instead of
        // listing it with an unknown status.
        if (room == 74) {
            EXPECT_EQ(n, nullptr);
            continue;
        }
        ASSERT_NE(n, nullptr) << room;
        // With 75 bytes the node stands, but the door record is not read.
        EXPECT_EQ(n->status, room == 76 ? "opens_on_approach" : "unknown") << room;
    }
}

// The two kinds of link side by side: the target reaches its door by id 5, the indicator by actor
// address. Both must end at the same actor.
TEST(InteractionNodes, TargetsAndIndicatorsFindTheirDoors) {
    InteractionScene f;
    // A door with another id comes first in the list, so a target that simply took the first door
    // would fail.
    const std::uint32_t other = f.add_door(10, 3, 0x08, 0, 0, 0, 0, 0);
    const std::uint32_t door = f.add_door(11, 5, 0x48, 0, 0, 0, 0, 0);
    const std::uint32_t target = f.add_target(12, 5, false);
    const std::uint32_t indicator = f.add_indicator(14, door);
    const auto nodes = f.nodes();
    const InteractionNode* t = node_at(nodes, target);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->label, "Shooting target (door 5)");
    EXPECT_EQ(t->status, "needs_shooting");
    EXPECT_EQ(t->reward, "Activates linked door group 5");
    EXPECT_EQ(t->linked_actor, door);
    EXPECT_EQ(t->target_health, 3);
    EXPECT_EQ(t->target_max_health, 12);
    EXPECT_EQ(t->reset_ticks, 90);
    EXPECT_EQ(t->raw_condition, -1);
    const InteractionNode* i = node_at(nodes, indicator);
    ASSERT_NE(i, nullptr);
    // An indicator borrows from its door: the label is built from the door's label, and the status
    // is the door's own, here from state 0x48.
    EXPECT_EQ(i->label, "Indicator: Target-controlled door");
    EXPECT_EQ(i->linked_actor, door);
    EXPECT_EQ(i->status, "target_required");
    EXPECT_NE(node_at(nodes, other), nullptr);
}

// An exit is linked to a door only if one is near, clearly nearer than the next, and the exit's
// condition is met. Doors at 10 and 30 are too close to call, 10 and 50 are not. A single door at
// 100 is near enough, one at 240 is too far.
TEST(InteractionNodes, AnExitTakesTheDoorThatStandsClearlyNearest) {
    struct Case {
        const char* what;
        std::vector<float> doors;  // distances along x
        std::uint16_t condition;   // 25: met; 2: story flag 3, clear in this save
        bool linked;
    };
    for (const Case& c : {Case{"doors 10 and 30 away", {10, 30}, 25, false}, Case{"one door 100 away", {100}, 25, true},
                          Case{"one door, condition not met", {100}, 2, false},
                          Case{"doors 10 and 50 away", {10, 50}, 25, true}, Case{"one door 240 away", {240}, 25, false}}) {
        InteractionScene f;
        f.build_save();
        const std::uint32_t player = f.add_player(20);
        // `build_save` leaves story flag 3 set, as the inventory test shows. The flag byte is
        // cleared and the condition entry written here so that condition 2 fails; otherwise the
        // third case would be linked like the second.
        f.put_u8(F::save + F::offset("layout.saveGame.flags"), 0);
        f.put_u8(F::exit_conditions + 8, 3);
        f.put_u8(F::exit_conditions + 9, 1);
        f.put_u8(F::exit_conditions + 10, 255);
        std::vector<std::uint32_t> doors;
        // Each door gets its own area and id. State 0 with condition 3 makes it a red-key door
        // whose lock is gone, and this is the label and status a linked exit must take over.
        for (std::size_t d = 0; d < c.doors.size(); ++d)
            doors.push_back(f.add_door(10 + static_cast<std::uint32_t>(d), static_cast<std::uint8_t>(d + 1), 0, 3, 0,
                                       7 + c.doors[d], 8, 9));
        const std::uint32_t exit = f.add_exit(1, 7, c.condition, 40);
        const auto nodes = f.nodes(nullptr, player);
        const InteractionNode* n = node_at(nodes, exit);
        ASSERT_NE(n, nullptr) << c.what;
        // The distances in each case ascend, so the first door is the nearest and the one a link
        // must name.
        EXPECT_EQ(n->linked_actor, c.linked ? doors.front() : 0u) << c.what;
        EXPECT_EQ(n->label, c.linked ? "Exit 1: Red key door" : "Exit 1") << c.what;
        // A linked exit reports the status of its door. Without a link the exit speaks for itself:
        // "inactive_alternative" when its condition fails, "open_passage" when it is met but no
        // door qualifies.
        EXPECT_EQ(n->status, c.linked ? "key_lock_cleared" : c.condition == 2 ? "inactive_alternative" : "open_passage")
            << c.what;
    }
}

// An inventory that cannot be attributed is reported as not known, with its weapons at 0. Callers
// must look at `known` before they take that 0 to mean an empty inventory.
TEST(InteractionNodes, TheInventoryOfAMultiPlayerGameOrCharacterThreeIsNotKnown) {
    InteractionScene f;
    f.build_save();
    const std::uint32_t player = f.add_player(20);
    PlayerInventory known = read_player_inventory(f.context(), player);
    EXPECT_TRUE(known.known);
    EXPECT_TRUE(known.story_flag_3);
    EXPECT_EQ(known.weapons, 9u);
    f.put_u8(F::multi_player, 1);
    EXPECT_FALSE(read_player_inventory(f.context(), player).known);
    // Back to a single-player game, so that the next refusal can come only from the character
    // number.
    f.put_u8(F::multi_player, 0);
    f.put_u8(F::record(20) + F::offset("layout.playerControl.characterFlags"), 3);
    const PlayerInventory none = read_player_inventory(f.context(), player);
    EXPECT_FALSE(none.known);
    EXPECT_EQ(none.weapons, 0u);
}

// ---- The document ---------------------------------------------------------------------------

std::string document(F& f, const NavigationState& navigation, bool mesh_ready = false, std::uint32_t level = 5) {
    // Lists the objects anew for each document, so a test may change the RAM or the navigation
    // state between two calls.
    std::ostringstream out;
    write_live_state_json(navigation, out, f.context(), list_game_objects(f.context()), level, mesh_ready,
                          fixed_time_ms);
    return out.str();
}

// The top-level keys in the order of the document, which is compared too. A key added to the
// writer has to be added here at the same place, and to the golden file. "actors" comes last, and
// as an array it gives the document its "]}" ending.
const char* const document_keys[] = {
    "inventory_tracker", "dialogue",          "schema",          "level",         "generation",
    "timestamp_ms",      "update",            "transition_confirm", "mesh_ready", "scripted_camera",
    "mods_available",    "give_tavro_available", "give_weapons_available", "weapon_grants", "weapons_nonce",
    "weapons_applied",   "mod_warp_exits",    "mod_infinite_health", "mod_instant_kill", "navigation_enabled",
    "gameplay_active",   "clearing_active",   "first_clear_level", "first_clear_update", "enemies_cleared",
    "health_restores",   "invalid_reads",     "player",          "steering",      "exits",
    "markers",           "npcs",              "progression",     "navigation_ai", "box_jump",
    "collision",         "actors"};

/// The golden scene: every kind of node, an exit, a bridge and a player.
void golden_scene(InteractionScene& f, NavigationState& navigation) {
    f.build_save();
    f.build_track(1, 2);
    // The player has to be the first actor added: the tick tests change its height through
    // `actor(0)` and remove it by clearing the first slot of the object list.
    const std::uint32_t player = f.add_player(20);
    f.add_npc(489, 5, 0);
    // A finite radius is needed for the document to be written at all; the tick test later
    // replaces this one value to make a read fail.
    f.put_field_float(F::record(0), "layout.npcControl.radius", 40);
    f.put_field_float(F::record(0), "layout.npcControl.lower", -20);
    f.put_field_float(F::record(0), "layout.npcControl.upper", 20);
    f.put_field_u8(F::record(0), "layout.npcControl.encounter", 3);
    f.add_chest(F::record(2), 7);
    // The door stands at x 120 and the exit at x 7, 113 apart, while the enemy-clear door at -300
    // is over 300 away. The target then shares id 6 with that second door.
    const std::uint32_t key_door = f.add_door(10, 2, 0x08, 3, 0, 120, 8, 9);
    f.add_door(11, 6, 0x28, 0, 0, -300, 0, 0);
    f.add_target(12, 6, true);
    f.add_indicator(14, key_door);
    f.add_exit(1, 7, 0, 40);
    f.add_bridge();
    // The quotes in the name make the golden document cover escaping inside a real section as
    // well.
    f.set_name(player, 0x8038'0100, "Juno \"J\"");
    f.name_all();
    navigation.player_actor = player;
    navigation.live_output_enabled = 1;
    navigation.tick = 12;
    navigation.generation = 3;
    // Two route points, which the golden test finds again as the count in `navigation_ai`.
    navigation.controller.route = {{1, 2, 3}, {4, 5, 6}};
}

// Compares the document byte by byte with a stored file, then checks its structure. The first
// comparison does not end the test, so after a deliberate change of format the later checks still
// show whether keys and values are sound.
TEST(LiveDocument, TheGoldenDocumentOfTheInteractionScene) {
    InteractionScene f;
    NavigationState navigation;
    golden_scene(f, navigation);
    const std::string text = document(f, navigation, true);
    // Binary mode keeps line ends as they are stored; translating them would make the comparison
    // depend on the platform.
    std::ifstream golden(ZVK_LIVE_GOLDEN_PATH, std::ios::binary);
    ASSERT_TRUE(golden.is_open()) << ZVK_LIVE_GOLDEN_PATH;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text, expected.str());

    ASSERT_TRUE(text.starts_with("{\"inventory_tracker\":"));
    ASSERT_TRUE(text.ends_with("]}\n"));
    // The ordered variant of the parser keeps keys as written. The plain `json` type sorts them,
    // and the order could not be checked.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(document_keys), std::end(document_keys)));
    EXPECT_EQ(json["player"]["health"], 1024);
    EXPECT_EQ(json["gameplay_active"], true);
    EXPECT_EQ(json["navigation_ai"]["count"], 2);
    EXPECT_EQ(json["progression"]["inventory"]["weapons_mask"], 9);
    EXPECT_EQ(json["inventory_tracker"]["characters"][0]["weapons"], 9);
    // 0x00020000 is bit 17, which is place 14 when counted down from the top bit of a 32-bit word:
    // 31 - 17 = 14.
    EXPECT_EQ(json["inventory_tracker"]["characters"][1]["items"][14], true) << "item word 0x00020000";
    EXPECT_EQ(json["collision"]["models"][0]["surface"]["triangles"].size(), 2u);
}

// What is not known must appear as null, -1 or an empty array, so that a tool does not mistake it
// for a key or weapon the player lacks.
TEST(LiveDocument, WithoutAPlayer) {
    InteractionScene f;
    NavigationState navigation;
    golden_scene(f, navigation);
    // The player's actor stays in RAM and in the object list. Clearing this field alone is enough,
    // because the document goes by the navigation state to find the player.
    navigation.player_actor = 0;
    const auto json = nlohmann::json::parse(document(f, navigation));
    EXPECT_TRUE(json["player"].is_null());
    EXPECT_EQ(json["gameplay_active"], false);
    EXPECT_EQ(json["clearing_active"], false);
    EXPECT_EQ(json["mesh_ready"], false);
    EXPECT_EQ(json["steering"]["player_script"], 0);
    EXPECT_EQ(json["inventory_tracker"]["known"], false);
    EXPECT_EQ(json["inventory_tracker"]["current"], -1);
    EXPECT_TRUE(json["inventory_tracker"]["characters"].empty());
    EXPECT_TRUE(json["inventory_tracker"]["shared"].empty());
    EXPECT_TRUE(json["progression"]["inventory"]["character"].is_null());
    EXPECT_TRUE(json["progression"]["inventory"]["red_key"].is_null());
    EXPECT_TRUE(json["progression"]["inventory"]["weapons_mask"].is_null());
    // The switches follow the mod until a mods file was read.
    EXPECT_EQ(json["mod_infinite_health"], false);
    // With `mods_known` at 0 the switches repeat `navigation_enabled`, so instant kill turns true.
    // Once `mods_known` is 1 the switch's own value counts, which is still false here.
    navigation.navigation_enabled = 1;
    EXPECT_EQ(nlohmann::json::parse(document(f, navigation))["mod_instant_kill"], true);
    navigation.mods_known = 1;
    EXPECT_EQ(nlohmann::json::parse(document(f, navigation))["mod_instant_kill"], false);
}

TEST(LiveDocument, SectionEdges) {
    // The catalogue is known only with its 45 groups.
    NavigationState navigation;
    std::ostringstream progression;
    InteractionScene f;
    write_progression_json(progression, f.context(), {}, 0, 0, navigation);
    EXPECT_EQ(progression.str().find("\"npc_catalog\":{\"known\":false,\"dialogue_groups\":0,\"choice_tables\":0}") !=
                  std::string::npos,
              true)
        << progression.str();

    // A surface of vertices without triangles is left out; one with triangles ends in its line feed.
    CollisionSurfaceSet set{true, "registered model bounds", {}};
    set.models.push_back({0x8030'0000, {0, 0, 0}, {1, 1, 1}, true, {}});
    // Three vertices alone draw nothing, so the whole "surface" key is dropped rather than written
    // with an empty triangle list.
    set.models.back().surface.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    std::ostringstream without;
    write_collision_json(without, set);
    EXPECT_EQ(without.str().find("surface"), std::string::npos) << without.str();
    set.models.back().surface.triangles.push_back({0, 1, 2, 0, 0, {0, 1, 0}});
    std::ostringstream with;
    write_collision_json(with, set);
    EXPECT_NE(with.str().find("\n}]}"), std::string::npos) << with.str();

    std::ostringstream dialogue;
    // The snapshot is filled by position, so a field inserted into the struct shifts these values.
    // The three zeros between token 7 and selected 2 belong to fields that the text does not
    // contain.
    write_dialogue_json(dialogue, DialogueSnapshot{true, true, false, true, 7, 0, 0, 0, 2, {{3, -1}}});
    EXPECT_EQ(dialogue.str(), "{\"known\":true,\"active\":true,\"ready\":false,\"choices\":true,\"token\":7,"
                              "\"selected\":2,\"rows\":[{\"action\":3,\"prerequisite\":-1}]}");
}

TEST(LiveDocument, ConditionStatesOtherThanOneAndZeroAreUnknown) {
    struct Case {
        Tristate state;
        const char* text;
    };
    for (const Case& c : {Case{1, "met"}, Case{0, "missing"}, Case{2, "unknown"}, Case{-1, "unknown"}})
        EXPECT_STREQ(npc_condition_state_text(c.state), c.text) << c.state;
}

TEST(LiveDocument, TextsAreEscaped) {
    std::ostringstream out;
    write_json_text(out, std::string("a\"b\\c\n\x01", 7));
    EXPECT_EQ(out.str(), "\"a\\\"b\\\\c\\u000a\\u0001\"");
    EXPECT_EQ(nlohmann::json::parse(out.str()).get<std::string>(), std::string("a\"b\\c\n\x01", 7));
}

// ---- Publication and the tick ------------------------------------------------------------------

using testing::RecordingSink;

// The mesh goes out with the first `live.json` and ahead of it. It is handed over again with the
// second, but its unchanged text does not appear in the log twice.
TEST(LiveFiles, TheMeshIsCachedAndWrittenFirstAndAnUnchangedMeshIsSkipped) {
    std::vector<std::string> log;
    diagnostics::AsyncSnapshots snapshots(std::make_unique<RecordingSink>(log), 1 << 20);
    LiveFiles files{&snapshots, "/live", nullptr};
    EXPECT_TRUE(publish_live_file(files, "/live/mesh.json", "M1"));
    // Publishing only queues the text. Draining after each call gives the log a fixed content and
    // makes the empty log below a proof that nothing was written, not that it was too early to
    // look.
    ASSERT_TRUE(snapshots.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(log.empty()) << "a mesh alone writes nothing";
    EXPECT_TRUE(publish_live_file(files, "/live/live.json", "L1"));
    ASSERT_TRUE(snapshots.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(publish_live_file(files, "/live/live.json", "L2"));
    ASSERT_TRUE(snapshots.drain(std::chrono::seconds(30)));
    EXPECT_EQ(log, (std::vector<std::string>{"mesh.json=M1", "live.json=L1", "live.json=L2"}));
    // After the stop the snapshots accept nothing more, and the refusal must reach the caller as
    // false.
    snapshots.stop();
    EXPECT_FALSE(publish_live_file(files, "/live/live.json", "L3")) << "a refused set";
}

// The golden scene wired to a tick session. The session and `files` hold pointers to sibling
// members, so the object must stay where it was built and not be copied or moved.
struct TickScene {
    InteractionScene f;
    NavigationState navigation;
    // Declared before `snapshots`, whose sink writes into it: members are destroyed in reverse
    // order, so the log outlives its writer.
    std::vector<std::string> log;
    diagnostics::AsyncSnapshots snapshots{std::make_unique<RecordingSink>(log), 1 << 20};
    LiveFiles files{&snapshots, "/live", nullptr};
    NavigationTickSession session;
    TickScene() {
        golden_scene(f, navigation);
        // The golden scene starts at tick 12; counting from 0 makes the loop numbers in the tests
        // equal to the tick numbers.
        navigation.tick = 0;
        session.navigation = &navigation;
        session.live = &files;
        session.ram = {f.ram.data(), f.ram.size()};
        session.now_ms = [] { return fixed_time_ms; };
    }
    void tick() {
        session.check = &f.check;  // the fixture's revision is its own
        run_navigation_tick(session);
    }
};

// Ticks 6, 12 and 18 are due to publish. The document of tick 12 fails and is dropped whole, so
// the count of 1 can first be read in the document of tick 18.
TEST(NavigationTick, EverySixthTickPublishesAndAFailedReadIsCountedInTheNext) {
    TickScene t;
    for (int i = 1; i <= 5; ++i) t.tick();
    ASSERT_TRUE(t.snapshots.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(t.log.empty()) << "ticks 1 to 5 write nothing";
    t.tick();
    ASSERT_TRUE(t.snapshots.drain(std::chrono::seconds(30)));
    ASSERT_EQ(t.log.size(), 2u);
    EXPECT_TRUE(t.log[0].starts_with("mesh.json={")) << t.log[0];
    EXPECT_TRUE(t.log[1].starts_with("live.json={\"inventory_tracker\":")) << t.log[1];
    EXPECT_NE(t.log[1].find("\"mesh_ready\":true"), std::string::npos);
    EXPECT_NE(t.log[1].find("\"update\":6,"), std::string::npos);
    EXPECT_NE(t.log[1].find("\"invalid_reads\":0,"), std::string::npos);

    // A talking NPC whose radius is not finite fails the document of tick 12: nothing is published.
    t.f.put_field_u32(InteractionScene::record(0), "layout.npcControl.radius", 0x7F80'0000);
    for (int i = 7; i <= 12; ++i) t.tick();
    ASSERT_TRUE(t.snapshots.drain(std::chrono::seconds(30)));
    EXPECT_EQ(t.log.size(), 2u);
    EXPECT_EQ(t.navigation.invalid_reads, 1u);
    // With a finite radius restored the next due tick succeeds; the failure leaves nothing behind
    // but the count.
    t.f.put_field_float(InteractionScene::record(0), "layout.npcControl.radius", 40);
    for (int i = 13; i <= 18; ++i) t.tick();
    ASSERT_TRUE(t.snapshots.drain(std::chrono::seconds(30)));
    ASSERT_EQ(t.log.size(), 3u) << "an unchanged mesh is not written again";
    EXPECT_NE(t.log[2].find("\"invalid_reads\":1,"), std::string::npos);
    EXPECT_NE(t.log[2].find("\"update\":18,"), std::string::npos);
}

// The tick counter itself stays at 0, so a tick with both switches off returns before it counts or
// reads anything.
TEST(NavigationTick, WithoutLiveOutputOrTheModNothingRuns) {
    TickScene t;
    t.navigation.live_output_enabled = 0;
    for (int i = 0; i < 12; ++i) t.tick();
    EXPECT_EQ(t.navigation.tick, 0u);
}

// Keeps the trace rows in a vector owned by the test and accepts every write. The vector must
// outlive the trace, so it is declared before it.
class RowSink final : public diagnostics::AsyncBoundedTrace::Sink {
public:
    explicit RowSink(std::vector<std::string>& rows) : m_rows(rows) {}
    bool open(std::uint64_t& existing) override {
        existing = 0;
        return true;
    }
    bool write(std::string_view record) override {
        m_rows.emplace_back(record);
        return true;
    }
    bool flush() override { return true; }

private:
    std::vector<std::string>& m_rows;
};

// The mod alone, with live output off, is enough for a tick to run. The first tick records the
// player; the second finds it gone from the list, forgets its address, stops the route and adds no
// row.
TEST(NavigationTick, WithTheModAMovementRowPerTickAndAPlayerThatLeftTheListStopsTheRoute) {
    TickScene t;
    t.navigation.live_output_enabled = 0;
    t.navigation.navigation_enabled = 1;
    std::vector<std::string> rows;
    diagnostics::AsyncBoundedTrace movement;
    ASSERT_TRUE(movement.start(std::make_unique<RowSink>(rows), 4 << 20, 64 << 10));
    t.session.movement_samples = &movement;
    // Level 7 and height 2.5 differ from the other values in the row, so columns written in the
    // wrong order would show.
    t.f.put_u32(F::current_level, 7);
    t.f.put_float(F::actor(0) + 16, 2.5f);  // the player's height
    t.tick();
    ASSERT_TRUE(movement.drain(std::chrono::seconds(30)));
    ASSERT_EQ(rows.size(), 1u);
    // tick, time, level, x, y, z, hang known, movement state, animation, frame, buttons
    EXPECT_EQ(rows[0], "1,1767225600000,7,5,2.5,5,1,0,0,0,0\n");

    t.navigation.controller.route_active = 1;
    t.f.put_u32(F::list, 0);  // the player was the first slot
    t.tick();
    EXPECT_EQ(t.navigation.player_actor, 0u);
    EXPECT_STREQ(t.navigation.controller.label, navigation_label::player_unavailable);
    EXPECT_EQ(t.navigation.controller.route_active, 0);
    // Closing first makes sure a row still on its way would be counted by the check that follows.
    movement.close();
    EXPECT_EQ(rows.size(), 1u) << "no player, no row";
}

// However slowly the game runs, a route is found stale only by a tick that could have renewed it:
// the five ticks between looks span five seconds and the route goes on; the sixth looks, finds no
// command file and stops it.
TEST(NavigationTick, OnlyATickThatLooksAtTheCommandFileFindsTheRouteStale) {
    TickScene t;
    t.navigation.live_output_enabled = 0;
    t.navigation.navigation_enabled = 1;
    std::int64_t clock = fixed_time_ms;
    // The session reads the clock through a reference, so advancing the local variable moves the
    // time for the next tick.
    t.session.now_ms = [&clock] { return clock; };
    t.f.put_u32(F::current_level, 7);
    NavigationController& c = t.navigation.controller;
    // Level and generation are made to agree with the game and the navigation state, so that
    // neither can be the reason the route stops.
    c.level = 7;
    c.generation = t.navigation.generation;
    c.route_active = 1;
    c.command_id = 1;
    c.command_seen_ms = fixed_time_ms;
    // After the fifth pass the command was last seen 5,000 ms ago, and the route must still be
    // active because these ticks did not look for the file.
    for (int i = 1; i <= 5; ++i) {
        clock += 1'000;
        t.tick();
        EXPECT_FALSE(c.command_looked) << i;
        EXPECT_STRNE(c.label, navigation_label::map_disconnected) << i;
        EXPECT_EQ(c.route_active, 1) << i << ' ' << c.label;
    }
    // Tick 6 comes 6,000 ms after the command was last seen. It is the first one to look, and the
    // label tells this stop from one for another reason.
    clock += 1'000;
    t.tick();
    EXPECT_TRUE(c.command_looked);
    EXPECT_STREQ(c.label, navigation_label::map_disconnected);
    EXPECT_EQ(c.route_active, 0);
}

}  // namespace
}  // namespace zvk::game
