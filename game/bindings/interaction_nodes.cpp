// What the player can interact with in the level, one node per NPC, chest, pickup, target, door,
// door indicator and exit, and the small inventory record the live export and the gift requests
// read. Rebuilt from guest RAM at every call; nothing is kept.
#include <cmath>
#include <exception>

#include "game/bindings/internal/world_memory.h"
#include "game/bindings/world_readers.h"

namespace zvk::game {

using world_detail::at;
using world_detail::read_s16;
using world_detail::save_character_bytes;
using world_detail::save_characters;
using world_detail::save_record_bytes;

namespace {

// These sizes are the bytes that must lie in guest RAM before a record is read. Doors have two:
// with 75 bytes door_or_indicator builds a plain node, while describe_door needs 76 to work out
// access.
constexpr std::uint64_t inventory_actor_bytes = 164;
constexpr std::uint64_t squad_actor_bytes = 108;
constexpr std::uint64_t door_node_bytes = 75;
constexpr std::uint64_t door_record_bytes = 76;
constexpr std::uint64_t capability_control_bytes = 1296;

// Range-checks the four bytes of the pointer field, not the record it points to, so a caller must
// still test the returned address before trusting a whole control block.
std::uint32_t control_of(const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t field = at(actor, memory.member_offset("layout.actor.control"));
    memory.require_range(field, 4);
    return memory.read_u32(field);
}

std::uint8_t byte_field(const GameMemoryContext& memory, std::uint32_t record, std::string_view name) {
    const std::uint32_t a = at(record, memory.member_offset(name));
    memory.require_range(a, 1);
    return memory.read_u8(a);
}

std::int16_t s16_field(const GameMemoryContext& memory, std::uint32_t record, std::string_view name) {
    return read_s16(memory, at(record, memory.member_offset(name)));
}

float float_field(const GameMemoryContext& memory, std::uint32_t record, std::string_view name) {
    return check_finite_coordinate(memory, at(record, memory.member_offset(name)));
}

// Fills the talk fields from the NPC's control block, then derives offers from the catalogue if
// one is loaded. The caller must have set n.label already, because the offer summary is appended
// to it.
void talking_npc(InteractionNode& n, const GameMemoryContext& memory, const NpcDescription& npc,
                 const PlayerInventory& inventory, const NpcCatalogue* catalogue, std::uint32_t player) {
    const std::uint32_t control = control_of(memory, npc.address);
    n.raw_state = byte_field(memory, control, "layout.npcControl.state");
    const float radius = float_field(memory, control, "layout.npcControl.radius");
    n.talk_lower = float_field(memory, control, "layout.npcControl.lower");
    n.talk_upper = float_field(memory, control, "layout.npcControl.upper");
    // A radius outside 8 to 500, or height limits that are reversed or beyond 1000 either way,
    // gives a talk radius of 0. A stored radius of 600 becomes 0, for example, while the two
    // height limits stay as read.
    const bool usable = radius >= 8.0f && radius <= 500.0f && n.talk_lower <= n.talk_upper &&
                        n.talk_lower >= -1000.0f && n.talk_upper <= 1000.0f;
    n.talk_radius = usable ? radius : 0.0f;
    n.dialogue = byte_field(memory, control, "layout.npcControl.dialogue");
    n.encounter = byte_field(memory, control, "layout.npcControl.encounter");
    NpcConditionContext context = read_progress_counters(memory, inventory, player);
    // The byte is reduced to 0 or 1 and must be set before derive_npc_offers, which takes this
    // context as its input.
    context.first_conversation = byte_field(memory, control, "layout.npcControl.firstConversation") != 0 ? 1 : 0;
    // The story flag numbered by the encounter, with the mask every other reader of the flags uses.
    if (context.valid) n.spoken = npc_story_flag(context, n.encounter) == tristate_met ? 1 : 0;
    // Without a usable catalogue entry the node keeps the raw control values and the spoken mark,
    // and npc_catalog_known is left alone so a reader can tell that the offers were not worked
    // out.
    if (catalogue == nullptr || !catalogue->is_loaded() || n.dialogue >= static_cast<std::int32_t>(npc_dialogue_groups))
        return;
    n.npc_catalog_known = true;
    n.offers = derive_npc_offers(*catalogue, n.dialogue, context);
    n.requirement = "Select an offer below for its dialogue and trade requirements";
    n.requirement_known = true;
    if (n.offers.empty()) {
        n.reward = "No direct item or service reward in this dialogue";
        n.status = "no_direct_reward";
        return;
    }
    n.reward = "See NPC offers";
    n.status = best_npc_offer_status(n.offers);
    // Collects one pointer per distinct reward text, skipping transitions and music. The pointers
    // refer into n.offers, so that list must not change before the summary below is done. Rewards
    // A, A, B give two entries and the label ends in ": 2 offers"; A, A gives one, and the label
    // names A itself.
    std::vector<const NpcOffer*> distinct;
    for (const NpcOffer& o : n.offers) {
        if (o.kind == "transition" || o.kind == "music") continue;
        bool seen = false;
        for (const NpcOffer* d : distinct) seen = seen || d->reward == o.reward;
        if (!seen) distinct.push_back(&o);
    }
    // A single distinct reward also passes its item and weapon to the node. If nothing but
    // transitions or music was offered, neither branch runs and the reward stays "See NPC offers".
    if (distinct.size() == 1) {
        n.reward = distinct.front()->reward;
        n.label += ": " + n.reward;
        n.reward_item = distinct.front()->item;
        n.reward_weapon = distinct.front()->weapon;
    } else if (distinct.size() > 1) {
        n.label += ": " + std::to_string(distinct.size()) + " offers";
    }
}

// Splits on the actor type: anything that is not a chest becomes a collectable and returns early,
// while a chest also gets its approach geometry and opened state. The marker label stands as the
// reward until the chest's content is resolved.
void chest_or_pickup(InteractionNode& n, const GameMemoryContext& memory, const MarkerRecord& m) {
    n.reward = m.label;
    if (s16_field(memory, m.address, "layout.actor.type") != actor_type::chest) {
        n.action = "collect";
        if (m.kind == "weapon") n.reward_weapon = m.content;
        n.status = "present";
        return;
    }
    n.action = "open_chest";
    const ChestApproach approach = read_chest_approach(memory, m.address);
    n.activation_known = approach.valid;
    n.activation_point = approach.point;
    n.activation_radius = approach.radius;
    n.activation_max_height = approach.height;
    n.activation_facing = approach.facing;
    // A negative content code must not reach the unsigned cast, where it would turn into a huge
    // index, so it yields -1, meaning no weapon.
    n.reward_weapon = m.content >= 0 ? chest_content_weapon(static_cast<std::uint32_t>(m.content)) : -1;
    n.raw_state = byte_field(memory, control_of(memory, m.address), "layout.chestControl.state");
    n.status = m.opened ? "opened" : "unopened";
    if (n.reward_weapon >= 0) {
        n.reward = weapon_display_name(static_cast<std::uint32_t>(n.reward_weapon));
        return;
    }
    // Reached when the content is not a weapon. Code 7 maps to item 16 and code 18 to item 9; any
    // other code gives -1 and the generic reward text.
    n.reward_item = m.content == 7 ? 16 : m.content == 18 ? 9 : -1;
    n.reward = n.reward_item >= 0 ? npc_item_name(n.reward_item) : "Unknown special collectable";
}

/// The door control of an object of the list, when it is a door with `bytes` of control in RAM.
std::uint32_t door_control(const GameMemoryContext& memory, const GameObjectEntry& o, std::uint64_t bytes) {
    // Zero stands for "not a usable door", both for other object types and for a control block
    // that is not wholly in RAM, so callers need a single test.
    if (o.type != interaction_type::door) return 0;
    const std::uint32_t control = control_of(memory, o.address);
    return memory.contains(control, bytes) ? control : 0;
}

// Reads the target's own control and properties, then searches the object list for the door with
// the same id. It needs n.address set beforehand, since the properties pointer is read from that
// actor.
void shooting_target(InteractionNode& n, const GameMemoryContext& memory, const GameObjectList& objects,
                     std::uint32_t control) {
    n.kind = "target";
    n.action = "shoot_target";
    n.raw_state = byte_field(memory, control, "layout.targetControl.active");
    n.raw_condition = s16_field(memory, control, "layout.targetControl.condition");
    n.door_id = byte_field(memory, control, "layout.targetControl.doorId");
    n.label = "Shooting target (door " + std::to_string(n.door_id) + ")";
    n.status = n.raw_state != 0 ? "activated" : "needs_shooting";
    n.requirement = "Repeated shots; weapon and timing constraints unverified";
    n.reward = "Activates linked door group " + std::to_string(n.door_id);
    n.reset_ticks = s16_field(memory, control, "layout.targetControl.cooldown");
    n.target_max_health = memory.read_u16(at(control, memory.member_offset("layout.targetControl.maxHealth")));
    const std::uint32_t properties = memory.read_u32(at(n.address, memory.member_offset("layout.actor.properties")));
    // Health lives in a separate properties record; if its eight bytes are not in RAM the node
    // keeps its default health and is still produced.
    if (memory.contains(properties, 8)) n.target_health = s16_field(memory, properties, "layout.properties.health");
    // The first door in list order with a matching id is linked. If none matches, linked_actor
    // stays at its default but door_id still names the group.
    for (const GameObjectEntry& o : objects) {
        const std::uint32_t door = door_control(memory, o, door_node_bytes);
        if (door != 0 && byte_field(memory, door, "layout.doorControl.id") == n.door_id) {
            n.linked_actor = o.address;
            break;
        }
    }
}

// A door is described from its own control block; an indicator borrows the description of the door
// it points to. Both end in describe_door, so an indicator reports the same lock and access as its
// door.
void door_or_indicator(InteractionNode& n, const GameMemoryContext& memory, const GameObjectEntry& object,
                       const GameObjectList& objects, std::uint32_t control, const PlayerInventory& inventory,
                       std::uint32_t player) {
    n.kind = "gate";
    if (object.type == interaction_type::door) {
        // The exception makes collect_interaction_nodes drop this door alone, rather than list one
        // built from a partial record.
        if (!memory.contains(control, door_node_bytes)) throw GameMemoryError(memory_error::invalid_range);
        n.door_id = byte_field(memory, control, "layout.doorControl.id");
        n.label = "Door " + std::to_string(n.door_id);
        n.action = "pass_door";
        n.raw_state = memory.read_u16(at(control, memory.member_offset("layout.doorControl.state")));
        n.raw_condition = byte_field(memory, control, "layout.doorControl.condition");
        // The values set above are the fallback: describe_door returns without touching the node
        // if its own checks fail, and otherwise overwrites the label, state and condition.
        describe_door(n, memory, control, inventory, read_progress_counters(memory, inventory, player), player);
        return;
    }
    n.label = "Door indicator";
    n.action = "door_indicator";
    n.raw_state = memory.read_u8(control + 8);
    n.raw_condition = memory.read_u8(control + 9);
    // The caller has checked 16 bytes of control, which covers the reads at offsets 4, 8 and 9.
    // The linked address is not followed directly; it must match a door in the object list first.
    const std::uint32_t linked = memory.read_u32(control + 4);
    for (const GameObjectEntry& o : objects) {
        if (o.address != linked || o.type != interaction_type::door) continue;
        n.linked_actor = o.address;
        describe_door(n, memory, control_of(memory, o.address), inventory,
                      read_progress_counters(memory, inventory, player), player);
        // The action stays "door_indicator" even though the door's fields were copied, which keeps
        // exit_node from mistaking an indicator for a passable door.
        n.label = "Indicator: " + n.label;
        break;
    }
}

float distance(const Vec3& a, const Vec3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Evaluates the exit's own condition, then, if that is met, takes over the state of a door that
// clearly belongs to it. The doors must already be in the built list, so exits have to be
// processed after them.
void exit_node(InteractionNode& n, const GameMemoryContext& memory, const ExitRecord& e, std::size_t number,
               const std::vector<InteractionNode>& built, const PlayerInventory& inventory, std::uint32_t player) {
    n.address = e.address;
    n.position = e.position;
    n.kind = "exit";
    n.label = "Exit " + std::to_string(number);
    n.action = "enter_exit";
    n.raw_condition = static_cast<std::int16_t>(e.condition);
    n.reward = "Destination code " + std::to_string(e.destination);
    const Tristate u = evaluate_exit_condition(memory, e, read_progress_counters(memory, inventory, player), player);
    // An unknown result clears the known flags and leaves access_allowed false, so callers must
    // look at access_known before reading a false as a refusal.
    n.requirement_known = n.access_known = n.condition_known = u != tristate_unknown;
    n.access_allowed = n.condition_met = u == tristate_met;
    n.requirement = e.condition > 24 ? "Enter the trigger" : "Game progression condition " + std::to_string(e.condition);
    n.status = u == tristate_met ? "open_passage" : u == tristate_missing ? "inactive_alternative" : "condition_unverified";
    // The exit's door: the nearest door within 240 that stands clearly nearer than any other.
    const InteractionNode* nearest = nullptr;
    // Both distances start at the 240 limit, so a lone door has to be nearer than 208 to win by
    // more than 32. A lone door at 210 leaves a gap of 30 and is not linked.
    float best = 240.0f, runner_up = 240.0f;
    for (const InteractionNode& d : built) {
        // Doors more than 180 above or below the exit are skipped, so one on another level cannot
        // be linked or count as the runner-up.
        if (d.action != "pass_door" || std::fabs(d.position[1] - e.position[1]) > 180.0f) continue;
        const float r = distance(d.position, e.position);
        if (r < best) {
            // The former best becomes the runner-up before it is replaced; otherwise the gap would
            // depend on the order of the doors. Doors at 150 and then 100 give best 100 and
            // runner-up 150.
            runner_up = best;
            best = r;
            nearest = &d;
        } else if (r < runner_up) {
            runner_up = r;
        }
    }
    // With doors at 100 and 150 the gap of 50 links the nearer one; at 100 and 120 the gap of 20
    // is too ambiguous and the exit keeps its own status. An exit whose condition is unmet or
    // unknown also keeps it, so an open door cannot make it look passable.
    if (nearest == nullptr || !(runner_up - best > 32.0f) || u != tristate_met) return;
    const InteractionNode& d = *nearest;
    n.linked_actor = d.address;
    n.label += ": " + d.label;
    n.status = d.status;
    n.requirement = d.requirement;
    n.requirement_known = d.requirement_known;
    n.access_known = d.access_known;
    n.access_allowed = d.access_allowed;
    n.required_item = d.required_item;
    n.door_id = d.door_id;
    n.pending_openers = d.pending_openers;
    n.approach_radius = d.approach_radius;
}

}  // namespace

// The outer loop sets the priority: one available offer beats any number of unknown or owned ones,
// whatever their order. An empty list gives "blocked", so talking_npc handles that case before
// calling.
std::string best_npc_offer_status(const NpcOfferList& offers) {
    for (const char* status : {"available", "unknown", "owned"})
        for (const NpcOffer& o : offers)
            if (o.status == status) return status;
    return "blocked";
}

// Follows pointers from the member to its control, to the squad actor and to the squad's control,
// where the type that decides hostility is kept. The health comes from the member's own
// properties. Each pointer is range-checked before it is followed, and a failed step returns an
// empty result.
SquadHealth read_squad_health(const GameMemoryContext& memory, const GameObjectEntry& entry) {
    if (entry.type != actor_type::squad_member || !memory.contains(entry.address, squad_actor_bytes)) return {};
    const std::uint16_t control_field = memory.member_offset("layout.actor.control");
    const std::uint32_t control = memory.read_u32(entry.address + control_field);
    const std::uint32_t properties = memory.read_u32(entry.address + memory.member_offset("layout.actor.properties"));
    if (!memory.contains(control, 40) || !memory.contains(properties, 8)) return {};
    const std::uint32_t squad_field = at(control, memory.member_offset("layout.squadControl.squad"));
    if (!memory.contains(squad_field, 4)) return {};
    const std::uint32_t squad = memory.read_u32(squad_field);
    // The type check confirms that the pointer really leads to a squad actor; without it,
    // arbitrary memory could be read as a squad control.
    if (!memory.contains(squad, squad_actor_bytes) ||
        read_s16(memory, squad + memory.member_offset("layout.actor.type")) != actor_type::squad)
        return {};
    const std::uint32_t squad_control = memory.read_u32(squad + control_field);
    if (!memory.contains(squad_control, 46)) return {};
    const std::uint32_t type_field = at(squad_control, memory.member_offset("layout.squadRecord.type"));
    const std::uint32_t health_field = at(properties, memory.member_offset("layout.properties.health"));
    if (!memory.contains(type_field, 2) || !memory.contains(health_field, 2)) return {};
    return {true, !is_friendly_squad_type(memory.read_u16(type_field)), read_s16(memory, health_field)};
}

// Returns true only if all four guarded instructions match and the stored pointer is plausible.
// The guards come before the pointer read, so the global is not interpreted when the expected code
// is absent.
bool read_static_camera(const GameMemoryContext& memory) {
    if (!memory.has_ram() || !memory.is_resident("globals.staticCamera")) return false;
    for (const char* guard :
         {"guard.camera.static_hi", "guard.camera.static_load", "guard.camera.static_return", "guard.camera.static_delay"})
        if (!memory.instruction_matches(guard)) return false;
    const std::uint32_t camera = memory.read_resident_u32("globals.staticCamera", 0);
    // The mask accepts word-aligned addresses from 0x80000000 up to 0x9FFFFFFF: 0x80012340 passes
    // the first two tests, while 0xA0012340 and 0x00012340 fail. The 24 bytes must also be in RAM.
    return camera % 4 == 0 && (camera & 0xE000'0000u) == 0x8000'0000u && memory.contains(camera, 24);
}

// Builds the inventory from the selected save and the character the player's control names. A
// multiplayer game or a pointer that fails its check gives an empty record, which describe_door
// treats as unknown rather than as owning nothing.
PlayerInventory read_player_inventory(const GameMemoryContext& memory, std::uint32_t actor) {
    if (!memory.contains(actor, inventory_actor_bytes) || memory.read_resident_u8("globals.multiPlayerGame", 0) != 0)
        return {};
    const std::uint32_t control = memory.read_u32(at(actor, memory.member_offset("layout.actor.control")));
    const std::uint32_t save = memory.read_resident_u32("globals.selectedPlayer", 0);
    if (!memory.contains(control, 2) || !memory.contains(save, save_record_bytes)) return {};
    const std::uint32_t flags_field = control + memory.member_offset("layout.playerControl.characterFlags");
    if (!memory.contains(flags_field, 1)) return {};
    const std::uint32_t character = memory.read_u8(flags_field) & 3u;
    // Two bits can hold 0 to 3, but 3 is refused, so the index into the save's character records
    // stays within 0 to 2.
    if (character == 3) return {};
    const std::uint32_t record = save + save_characters + save_character_bytes * character;
    const std::uint32_t items = record + memory.member_offset("layout.saveCharacter.items");
    const std::uint32_t story = save + memory.member_offset("layout.saveGame.flags");
    const std::uint32_t weapons = record + memory.member_offset("layout.saveCharacter.weapons");
    if (!memory.contains(items, 1) || !memory.contains(story, 1) || !memory.contains(weapons, 2)) return {};
    return {true, (memory.read_u8(items) & 0x40u) != 0, character, memory.read_u16(weapons),
            (memory.read_u8(story) & 0x08u) != 0};
}

// Works in two stages: the lock gives a first status and access, then the restriction bits can
// tighten that but not loosen it. If the record is incomplete or the guard instruction differs,
// the node is left as the caller set it.
void describe_door(InteractionNode& n, const GameMemoryContext& memory, std::uint32_t control,
                   const PlayerInventory& inventory, const NpcConditionContext& progress, std::uint32_t player) {
    if (!memory.contains(control, door_record_bytes) || !memory.instruction_matches("guard.door.entry")) return;
    const std::uint16_t state = memory.read_u16(control + memory.member_offset("layout.doorControl.state"));
    const std::uint8_t condition = memory.read_u8(control + memory.member_offset("layout.doorControl.condition"));
    const std::uint8_t kind = memory.read_u8(control + memory.member_offset("layout.doorControl.kind"));
    const std::uint8_t restrictions = memory.read_u8(control + memory.member_offset("layout.doorControl.restrictions"));
    n.raw_state = state;
    n.raw_condition = condition;
    n.door_id = memory.read_u8(control + memory.member_offset("layout.doorControl.id"));
    n.approach_radius = memory.read_u16(control + memory.member_offset("layout.doorControl.radius"));
    n.pending_openers = memory.read_u8(control + memory.member_offset("layout.doorControl.pendingOpeners"));
    const bool locked = (state & 0x08u) != 0;
    // Starts from a known answer that follows the lock bit; the branches below withdraw or change
    // it where a key or an unidentified opener is involved.
    n.requirement_known = n.access_known = true;
    n.access_allowed = !locked;
    if (condition >= 2) {
        // Conditions from 2 upward name an item, shifted by two: condition 3 needs item 1. For
        // that item a known inventory's red_key decides; any other item, or an unknown inventory,
        // goes through the progress counters.
        const std::int32_t k = condition - 2;
        n.required_item = k;
        n.requirement = npc_item_name(k);
        n.label = n.requirement + " door";
        const Tristate owned = k == 1 && inventory.known ? (inventory.red_key ? tristate_met : tristate_missing)
                                                          : npc_owns_item(progress, k, false);
        if (!locked) {
            n.status = "key_lock_cleared";
        } else if (owned == tristate_met) {
            n.status = "key_owned";
            // Holding the key counts as access although the lock bit is still set, so
            // access_allowed does not mean that the door is already unlocked.
            n.access_allowed = true;
        } else if (owned == tristate_missing) {
            n.status = "key_missing";
            n.access_allowed = false;
        } else {
            n.status = "key_inventory_unavailable";
            n.access_known = n.access_allowed = false;
        }
    } else if (state & 0x20u) {
        n.label = "Enemy-clear door";
        n.requirement = "Clear registered enemy groups";
        n.status = locked ? "enemies_remaining" : "enemy_lock_cleared";
    } else if (state & 0x40u) {
        n.label = "Target-controlled door";
        n.requirement = "Activate linked shooting targets";
        n.status = locked ? "target_required" : "target_lock_cleared";
    } else {
        n.label = kind == 5 ? "Proximity curtain" : "Proximity door";
        n.requirement = locked ? "External opener; source not identified" : "Approach the door";
        if (locked) {
            n.status = "opener_required";
            n.requirement_known = false;
        } else if (state & 0x02u) {
            // Bit 0x02 is tested before 0x01, so a door in motion is reported as opening or
            // closing even if its open bit is set; bit 0x04 picks the direction.
            n.status = state & 0x04u ? "opening" : "closing";
        } else {
            n.status = state & 0x01u ? "open" : "opens_on_approach";
        }
    }
    // Gathers the verdict of the restrictions, starting from met so that a door without any keeps
    // the status chosen above.
    Tristate v = tristate_met;
    if (restrictions & 0x07u) {
        n.requirement += "; character restriction";
        v = !inventory.known ? tristate_unknown
                             : (restrictions >> inventory.character & 1u) != 0 ? tristate_missing : tristate_met;
    }
    if (restrictions & 0x40u) {
        n.requirement += "; progress flag 0";
        v = tristate_and(v, npc_story_flag(progress, 0));
    }
    if (restrictions & 0x80u) {
        n.requirement += "; player capability";
        // Stays unknown if the player or the player's control block is not in RAM, so a failed
        // read is not reported as a missing capability.
        Tristate q = tristate_unknown;
        if (memory.contains(player, 108)) {
            const std::uint32_t player_control = memory.read_u32(player + memory.member_offset("layout.actor.control"));
            if (memory.contains(player_control, capability_control_bytes))
                q = memory.read_u32(player_control + memory.member_offset("layout.playerControl.doorCapability")) != 0
                        ? tristate_met
                        : tristate_missing;
        }
        v = tristate_and(v, q);
    }
    // The meaning of these three bits is not evaluated, so a met verdict drops to unknown. A
    // missing one is kept, because one certain refusal settles the matter whatever the bits ask
    // for.
    if (restrictions & 0x38u) {
        n.requirement_known = false;
        if (v != tristate_missing) v = tristate_unknown;
    }
    // A definite refusal overrides the lock's result: a door with "key_owned" becomes inaccessible
    // if the character is barred. It also makes access known again when the key inventory was
    // unavailable.
    if (v == tristate_missing) {
        n.status = "character_or_progress_required";
        n.access_known = true;
        n.access_allowed = false;
    } else if (v == tristate_unknown) {
        n.status = "restriction_unverified";
        n.access_known = n.access_allowed = false;
    }
}

// Builds nodes in the order NPCs, markers, doors with targets and indicators, then exits. Exits
// come last because exit_node searches the nodes already built for its door.
std::vector<InteractionNode> collect_interaction_nodes(const GameMemoryContext& memory, const GameObjectList& objects,
                                                       const PlayerInventory& inventory, const NpcCatalogue* catalogue,
                                                       std::uint32_t player) {
    std::vector<InteractionNode> nodes;
    for (const NpcDescription& npc : describe_npc_actor(memory, objects)) {
        // The reference points into the vector, so nothing may be added to nodes while this node
        // is being filled.
        InteractionNode& n = nodes.emplace_back();
        n.address = npc.address;
        n.position = npc.position;
        n.kind = npc.kind;
        n.label = npc.label;
        n.action = npc.type == actor_type::npc ? "talk" : "rescue";
        if (npc.type == actor_type::npc) talking_npc(n, memory, npc, inventory, catalogue, player);
    }
    for (const MarkerRecord& m : list_markers(memory, objects)) {
        if (m.kind == "token") continue;
        InteractionNode& n = nodes.emplace_back();
        n.address = m.address;
        n.position = m.position;
        n.kind = m.kind;
        n.label = m.label;
        chest_or_pickup(n, memory, m);
    }
    for (const GameObjectEntry& o : objects) {
        if (o.type != interaction_type::target && o.type != interaction_type::door &&
            o.type != interaction_type::door_indicator)
            continue;
        try {
            const std::uint32_t control = control_of(memory, o.address);
            // Sixteen bytes cover the fixed offsets an indicator reads; a door gets its larger
            // size check in door_or_indicator.
            if (!memory.contains(control, 16)) continue;
            // Built as a local and appended once complete, so an exception halfway through leaves
            // no partly filled node in the result.
            InteractionNode n;
            n.address = o.address;
            n.position = o.position;
            if (o.type == interaction_type::target)
                shooting_target(n, memory, objects, control);
            else
                door_or_indicator(n, memory, o, objects, control, inventory, player);
            nodes.push_back(std::move(n));
        } catch (const std::runtime_error&) {
            // This object alone is dropped; the pass goes on.
        }
    }
    const std::vector<ExitRecord> exits = read_exit_controls(memory, objects);
    for (std::size_t i = 0; i < exits.size(); ++i) {
        InteractionNode n;
        // Numbers start at 1 in the order of the exit list. The exit is appended after the call,
        // so the vector cannot reallocate while exit_node holds a pointer to a door in it.
        exit_node(n, memory, exits[i], i + 1, nodes, inventory, player);
        nodes.push_back(std::move(n));
    }
    return nodes;
}

}  // namespace zvk::game
