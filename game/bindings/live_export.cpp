// `live.json`: one object on one line, keys in a fixed order the setup helper's converter relies
// on, numbers in the stream's default formatting (floats as %g with six digits). The navigation
// names of the document are fields of the navigation state and its controller:
//
//   document                     navigation state
//   enabled / live_output        navigation_enabled / live_output_enabled
//   mods_received                mods_known
//   weapon_grants                weapons_gifts
//   player                       player_actor
//   update                       tick
//   manual_inputs                takeover_generation
//   confirmations                confirm_count
//   ai_state                     controller.label
//   route_active, waypoint       controller.route_active, controller.waypoint
//   command_nonce, route         controller.command_id, controller.route
//   jump_attempts                jump_attempts (take-offs under the current jump id)
//   route_steering               controller.stick
//   jump.active, jump.state      controller.jump_active, controller.jump_label
//   jump.calibrated              controller.jump_model_valid
//   jump.velocity                controller.initial_speed
//   jump.gravity, apex, fit      controller.gravity, apex, fit_error
//   jump.button                  controller.jump_button
//   jump.completed               controller.landings
//   jump.nonce                   controller.jump_id
//   jump.flight_update           controller.airborne_ticks
//   jump.steering_active, x, y   a jump command running, controller.jump_stick
#include "game/bindings/live_export.h"

#include <cstdio>

#include "game/bindings/live_mods.h"
#include "game/bindings/internal/world_memory.h"
#include "runtime/diagnostics/mesh_export.h"

namespace zvk::game {

using world_detail::at;
using world_detail::read_s16;
using world_detail::save_character_bytes;
using world_detail::save_characters;

namespace {

// Four bytes of flags per character hold 32 bits; only the first 28 are exported.
constexpr std::uint32_t item_flags = 28;
// Shared flags are story flags 32 to 43.
constexpr std::uint32_t first_shared_flag = 32, shared_flags = 12;

// A stream prints a bool as 1 or 0 by default, which JSON would take for a number.
const char* boolean(bool b) noexcept { return b ? "true" : "false"; }

// Takes and returns the stream, so it can wrap a key call or continue a chain of output.
std::ostream& vec(std::ostream& out, const Vec3& v) { return out << '[' << v[0] << ',' << v[1] << ',' << v[2] << ']'; }

/// Writes `,"key":` (without the comma for the first key of an object).
struct Keys {
    std::ostream& out;
    bool first = true;
    // Returns the stream right after the colon, so the caller must write exactly one value before
    // asking for the next key. The key goes out unescaped, which is fine for the plain literals
    // used here. Each nested object needs its own Keys, since the comma state belongs to one
    // object.
    std::ostream& operator()(const char* key) {
        if (!first) out << ',';
        first = false;
        return out << '"' << key << "\":";
    }
};

// Handles the brackets and commas, so the callback writes one complete JSON value per item and no
// separator. An empty list gives [].
template <class List, class Write>
void array(std::ostream& out, const List& list, Write write) {
    out << '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out << ',';
        first = false;
        write(item);
    }
    out << ']';
}

// Writes null unless the player's address is non-zero and in the object list. The position comes
// from the list entry, while yaw, health and motion are read from memory, so the lookup must
// succeed before those reads are made.
void write_player(std::ostream& out, const GameMemoryContext& memory, const GameObjectList& objects,
                  std::uint32_t player) {
    const GameObjectEntry* entry = nullptr;
    for (const GameObjectEntry& o : objects)
        if (player != 0 && o.address == player) {
            entry = &o;
            break;
        }
    if (entry == nullptr) {
        out << "null";
        return;
    }
    out << '{';
    Keys key{out};
    key("address") << player;
    vec(key("position"), entry->position);
    key("yaw") << read_s16(memory, player);
    // Health is not in the actor itself: this follows the actor's pointer to its properties and
    // reads the signed half word at offset 6 there.
    const std::uint32_t properties = memory.read_u32(at(player, memory.member_offset("layout.actor.properties")));
    key("health") << read_s16(memory, at(properties, 6));
    const MotionState motion = read_ledge_hang_state(memory, player);
    // The motion object is opened by hand inside this value. When the state is unknown it holds
    // only the known key, so a reader must test that first.
    key("motion") << "{\"known\":" << boolean(motion.known);
    if (motion.known)
        out << ",\"state_id\":" << motion.movement << ",\"animation_id\":" << motion.animation
            << ",\"animation_frame\":" << motion.frame << ",\"hang_entry\":" << boolean(motion.movement == 6)
            << ",\"grab_entry\":" << boolean(motion.movement == 12);
    // The first brace closes motion, the second the player.
    out << "}}";
}

// Follows two pointers, actor to control block to script word. Each structure's full size is
// checked before its field is read, and 0 is returned if either does not lie in memory, which also
// covers a player of zero when that address is not mapped.
std::uint32_t player_script(const GameMemoryContext& memory, std::uint32_t player) {
    if (!memory.contains(player, 108)) return 0;
    const std::uint32_t control = memory.read_u32(player + memory.member_offset("layout.actor.control"));
    if (!memory.contains(control, 1476)) return 0;
    return memory.read_u32(control + memory.member_offset("layout.playerControl.scriptedMovement"));
}

void write_steering(std::ostream& out, const GameMemoryContext& memory, const NavigationState& navigation) {
    const NavigationController& c = navigation.controller;
    // The jump stick counts only while a jump command exists and the jump is active; otherwise the
    // route's stick is reported, even if an old jump stick value remains.
    const NavigationStick stick = c.jump_command && c.jump_active ? c.jump_stick : c.stick;
    const CameraObservation camera = read_controlled_camera(memory);
    out << '{';
    Keys key{out};
    key("x") << stick.x;
    key("y") << stick.y;
    key("camera_known") << boolean(camera.known);
    key("camera_yaw") << camera.yaw;
    vec(key("camera_position"), camera.position);
    key("static_camera") << boolean(read_static_camera(memory));
    // This and the next two values are the game's raw words, not turned into true or false.
    key("game_mode") << memory.read_resident_u32("globals.gameMode", 0);
    key("animation_camera") << memory.read_resident_u32("globals.cutsceneCameraActive", 0);
    key("joy_disabled") << memory.read_resident_u32("globals.controllerDisabled", 0);
    key("player_script") << player_script(memory, navigation.player_actor);
    out << '}';
}

void write_exits(std::ostream& out, const std::vector<ExitRecord>& exits) {
    array(out, exits, [&out](const ExitRecord& e) {
        out << '{';
        Keys key{out};
        key("address") << e.address;
        vec(key("position"), e.position);
        vec(key("normal"), e.normal);
        key("plane_d") << e.plane_d;
        key("radius") << e.radius;
        key("destination_code") << e.destination;
        // Shown as a signed 16-bit number, so 0xFFFF comes out as -1.
        key("condition_code") << static_cast<std::int16_t>(e.condition);
        key("directional") << e.directional;
        out << '}';
    });
}

void write_markers(std::ostream& out, const std::vector<MarkerRecord>& markers) {
    array(out, markers, [&out](const MarkerRecord& m) {
        out << '{';
        Keys key{out};
        key("address") << m.address;
        vec(key("position"), m.position);
        // The key call writes the name and colon, then hands its stream on as the target for the
        // escaped text.
        write_json_text(key("kind"), m.kind);
        write_json_text(key("label"), m.label);
        key("content_code") << m.content;
        key("opened") << boolean(m.opened);
        out << '}';
    });
}

void write_navigation_ai(std::ostream& out, const NavigationState& navigation) {
    const NavigationController& c = navigation.controller;
    out << '{';
    Keys key{out};
    write_json_text(key("state"), c.label);
    // True for a route or a jump, so a jump without a route still counts as active.
    key("active") << boolean(c.route_active || c.jump_active);
    key("confirmations") << navigation.confirm_count;
    key("manual_inputs") << navigation.takeover_generation;
    key("nonce") << c.command_id;
    key("waypoint") << c.waypoint;
    // Only the length of the route is exported, not its points; together with waypoint it tells
    // how far along the route is.
    key("count") << c.route.size();
    key("jump_attempts") << navigation.jump_attempts;
    out << '}';
}

void write_box_jump(std::ostream& out, const NavigationController& c) {
    out << '{';
    Keys key{out};
    write_json_text(key("state"), c.jump_label);
    key("active") << boolean(c.jump_active);
    key("calibrated") << boolean(c.jump_model_valid);
    key("velocity") << c.initial_speed;
    key("gravity") << c.gravity;
    key("apex") << c.apex;
    key("fit_error") << c.fit_error;
    // The casts here and on the next line make the stream print numbers; a one-byte type would
    // come out as a character and a scoped enum would not compile.
    key("button") << static_cast<std::int32_t>(c.jump_button);
    key("completed") << static_cast<std::uint32_t>(c.landings);
    key("nonce") << c.jump_id;
    key("flight_update") << c.airborne_ticks;
    out << '}';
}

void write_actors(std::ostream& out, const GameMemoryContext& memory, const GameObjectList& objects) {
    array(out, objects, [&](const GameObjectEntry& o) {
        // Read once per object and used for three keys. The hostile and health values are written
        // even when known is false, so hostile_known decides whether they mean anything.
        const SquadHealth squad = read_squad_health(memory, o);
        out << '{';
        Keys key{out};
        key("address") << o.address;
        write_json_text(key("name"), read_entity_name(memory, o.address));
        // Narrowed to an unsigned 16-bit value, so a negative type of -1 would appear as 65535.
        key("behavior") << static_cast<std::uint16_t>(o.type);
        key("hostile_known") << boolean(squad.known);
        key("hostile") << boolean(squad.hostile);
        key("health") << squad.health;
        vec(key("position"), o.position);
        out << '}';
    });
}

void write_offer(std::ostream& out, const NpcOffer& o) {
    out << '{';
    Keys key{out};
    write_json_text(key("id"), o.id);
    write_json_text(key("kind"), o.kind);
    write_json_text(key("reward"), o.reward);
    write_json_text(key("status"), o.status);
    write_json_text(key("scope"), o.scope);
    key("action") << o.action;
    key("item") << o.item;
    key("weapon") << o.weapon;
    key("flag") << o.flag;
    key("destination") << o.destination;
    key("cost") << o.cost;
    // The item list and the condition list are nested arrays; each keeps its own comma state,
    // apart from that of the offer's keys.
    array(key("consumed_items"), o.consumed_items, [&out](std::int32_t item) { out << item; });
    array(key("conditions"), o.conditions, [&out](const NpcCondition& c) {
        out << '{';
        // A second Keys is needed because the outer one has already written keys and would put a
        // comma at the start of this object.
        Keys inner{out};
        write_json_text(inner("domain"), c.domain);
        inner("id") << c.id;
        write_json_text(inner("description"), c.description);
        write_json_text(inner("state"), npc_condition_state_text(c.state));
        out << '}';
    });
    out << '}';
}

void write_node(std::ostream& out, const InteractionNode& n) {
    out << '{';
    Keys key{out};
    key("address") << n.address;
    vec(key("position"), n.position);
    write_json_text(key("kind"), n.kind);
    write_json_text(key("label"), n.label);
    write_json_text(key("action"), n.action);
    write_json_text(key("status"), n.status);
    write_json_text(key("requirement"), n.requirement);
    write_json_text(key("reward"), n.reward);
    key("requirement_known") << boolean(n.requirement_known);
    key("access_known") << boolean(n.access_known);
    key("access_allowed") << boolean(n.access_allowed);
    key("condition_known") << boolean(n.condition_known);
    key("condition_met") << boolean(n.condition_met);
    // Widened before printing so that a byte-sized count comes out as digits.
    key("pending_openers") << static_cast<std::uint32_t>(n.pending_openers);
    key("approach_radius") << static_cast<std::uint32_t>(n.approach_radius);
    key("reward_item") << n.reward_item;
    key("reward_weapon") << n.reward_weapon;
    // The activation object is written by hand: this opens it, and its brace closes after facing.
    // Its point, radius and height are written whether or not known is true.
    key("activation") << "{\"known\":" << boolean(n.activation_known);
    vec(out << ",\"point\":", n.activation_point);
    out << ",\"radius\":" << n.activation_radius << ",\"max_height\":" << n.activation_max_height
        << ",\"facing\":" << n.activation_facing << '}';
    key("required_weapon") << n.required_weapon;
    key("spoken") << n.spoken;
    key("encounter") << n.encounter;
    key("dialogue") << n.dialogue;
    key("talk_radius") << n.talk_radius;
    key("talk_lower") << n.talk_lower;
    key("talk_upper") << n.talk_upper;
    key("raw_state") << n.raw_state;
    key("raw_condition") << n.raw_condition;
    key("door_id") << n.door_id;
    key("required_item") << n.required_item;
    key("target_health") << n.target_health;
    key("target_max_health") << n.target_max_health;
    key("reset_ticks") << n.reset_ticks;
    key("linked_actor") << n.linked_actor;
    // A constant, the same for each node. The value carries its own quotes because it goes
    // straight to the stream rather than through write_json_text.
    key("traversal") << "\"unknown\"";
    key("npc_catalog_known") << boolean(n.npc_catalog_known);
    // Written even when the catalogue is not known; npc_catalog_known lets a reader tell an empty
    // list from one that could not be worked out.
    array(key("offers"), n.offers, [&out](const NpcOffer& o) { write_offer(out, o); });
    out << '}';
}

// A linear search by address, used to make sure a player is among the current objects before its
// inventory is read.
bool listed(const GameObjectList& objects, std::uint32_t address) {
    for (const GameObjectEntry& o : objects)
        if (o.address == address) return true;
    return false;
}

}  // namespace

// Anything other than met or missing falls through to unknown, so a new state would be reported as
// unknown until it is given a text here.
const char* npc_condition_state_text(Tristate state) noexcept {
    return state == tristate_met ? "met" : state == tristate_missing ? "missing" : "unknown";
}

// A mesh is only stored, and true then means it was kept, not that it was submitted. Any other
// file is submitted together with the latest stored mesh, so a mesh reaches the snapshots on the
// next call for another file. Without a snapshot target such a call returns false, while storing a
// mesh still works.
bool publish_live_file(LiveFiles& files, const std::filesystem::path& path, std::string content) {
    // Shared and constant, so the cached mesh can be handed over again with each later file
    // without copying its text.
    auto shared = std::make_shared<const std::string>(std::move(content));
    if (path.filename() == "mesh.json") {
        files.mesh_cache = std::move(shared);
        return true;
    }
    if (files.snapshots == nullptr) return false;
    std::vector<diagnostics::SnapshotFile> set;
    // The mesh goes to the export folder under its fixed name, whatever directory its own path had
    // when it was stored. It is placed ahead of the file being published.
    if (files.mesh_cache != nullptr) set.push_back({files.folder / "mesh.json", files.mesh_cache});
    set.push_back({path, std::move(shared)});
    return files.snapshots->submit(1, std::move(set));
}

void write_json_text(std::ostream& out, std::string_view text) {
    out << '"';
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and land in the control
        // branch below; the unsigned value keeps UTF-8 sequences whole.
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out << '\\' << ch;
        } else if (b < 0x20) {
            // An escape is six characters plus the terminator, seven in all.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out << escaped;
        } else {
            out << ch;
        }
    }
    out << '"';
}

// The two arrays are present in either case, so the shape stays the same: with an unknown
// inventory, current is -1 and both are empty, and with a known one there are three characters and
// twelve shared flags.
std::ostream& write_inventory_tracker_json(std::ostream& out, const GameMemoryContext& memory, std::uint32_t player) {
    const PlayerInventory s = read_player_inventory(memory, player);
    out << "{\"known\":" << boolean(s.known) << ",\"current\":"
        << (s.known ? static_cast<std::int32_t>(s.character) : -1) << ",\"characters\":[";
    if (s.known) {
        const std::uint32_t base = memory.read_resident_u32("globals.selectedPlayer", 0);
        const NpcConditionContext p = read_progress_counters(memory, s, player);
        const std::uint16_t weapons = memory.member_offset("layout.saveCharacter.weapons");
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Steps through the save records by character. The offset is summed in 64 bits, so the
            // multiplication cannot wrap before at() forms the address.
            const std::uint32_t w = at(base, std::uint64_t{save_characters} + save_character_bytes * i + weapons);
            // The range is checked before the half word is read from the computed address.
            memory.require_range(w, 2);
            out << (i != 0 ? "," : "") << "{\"id\":" << i << ",\"weapons\":" << memory.read_u16(w) << ",\"items\":[";
            // Items are packed four bytes per character, highest bit first. Item 10 of character 1
            // is byte 4 + 1 = 5 with mask 0x80 >> 2 = 0x20.
            for (std::uint32_t j = 0; j < item_flags; ++j)
                out << (j != 0 ? "," : "") << boolean((p.items[4 * i + j / 8] & (0x80u >> (j % 8))) != 0);
            out << "]}";
        }
        out << "],\"shared\":[";
        // Story flags run the other way, lowest bit first: flag 35 is byte 4 with mask 8. Invalid
        // progress, or a flag past the end, gives false, so the array keeps its length and the
        // bytes are not touched.
        for (std::uint32_t k = first_shared_flag; k < first_shared_flag + shared_flags; ++k)
            out << (k != first_shared_flag ? "," : "")
                << boolean(p.valid && k < npc_story_flag_count && (p.story_flags[k / 8] & (1u << (k % 8))) != 0);
    } else {
        // Closes the still empty characters array and opens the shared one, so the common ending
        // below fits both branches.
        out << "],\"shared\":[";
    }
    return out << "]}";
}

// Formats a snapshot that was taken earlier and reads no game memory itself. The selected row is
// cast to a wider integer so that it prints as a number.
std::ostream& write_dialogue_json(std::ostream& out, const DialogueSnapshot& d) {
    out << "{\"known\":" << boolean(d.known) << ",\"active\":" << boolean(d.active) << ",\"ready\":" << boolean(d.ready)
        << ",\"choices\":" << boolean(d.choices) << ",\"token\":" << d.token
        << ",\"selected\":" << static_cast<std::uint32_t>(d.selected) << ",\"rows\":";
    array(out, d.rows, [&out](const DialogueRow& r) {
        out << "{\"action\":" << r.action << ",\"prerequisite\":" << r.prerequisite << '}';
    });
    return out << '}';
}

// Also returns the stream, so it can be used alone or, as below, inside the live document.
std::ostream& write_npcs_json(std::ostream& out, const std::vector<NpcDescription>& npcs) {
    array(out, npcs, [&out](const NpcDescription& n) {
        out << '{';
        Keys key{out};
        key("address") << n.address;
        vec(key("position"), n.position);
        write_json_text(key("kind"), n.kind);
        write_json_text(key("label"), n.label);
        key("object_id") << n.object_id;
        key("behavior") << static_cast<std::uint16_t>(n.type);
        key("squad_type") << n.squad_type;
        out << '}';
    });
    return out;
}

// Three parts: the inventory summary, the catalogue's counts, and a node for each interaction
// found. The inventory is read once and serves both the summary and the search for nodes.
std::ostream& write_progression_json(std::ostream& out, const GameMemoryContext& memory, const GameObjectList& objects,
                                     std::uint32_t player, std::uint32_t level, const NavigationState& navigation) {
    (void)level;  // the nodes read the level's own records; the level is the document's
    // A player that is not in the object list is passed as 0, so a stale actor address is not
    // followed while the level changes.
    const PlayerInventory s = read_player_inventory(memory, listed(objects, player) ? player : 0);
    out << "{\"schema\":1,\"inventory\":{\"known\":" << boolean(s.known);
    // An unknown inventory writes null for the same three keys, so a reader can tell a missing red
    // key from one that could not be read.
    if (s.known)
        out << ",\"character\":" << s.character << ",\"red_key\":" << boolean(s.red_key)
            << ",\"weapons_mask\":" << s.weapons;
    else
        out << ",\"character\":null,\"red_key\":null,\"weapons_mask\":null";
    const NpcCatalogue& catalogue = navigation.npc_catalogue;
    out << "},\"npc_catalog\":{\"known\":" << boolean(catalogue.is_loaded())
        << ",\"dialogue_groups\":" << catalogue.dialogue_group_count()
        << ",\"choice_tables\":" << catalogue.choice_table_count() << "},\"nodes\":";
    // The catalogue is passed by address and is not copied; the nodes live only until the array is
    // written.
    array(out, collect_interaction_nodes(memory, objects, s, &catalogue, player),
          [&out](const InteractionNode& n) { write_node(out, n); });
    return out << '}';
}

// The reason is written whether or not the collision is known, and models is an array in both
// cases.
std::ostream& write_collision_json(std::ostream& out, const CollisionSurfaceSet& collision) {
    out << "{\"schema\":1,\"known\":" << boolean(collision.known) << ",\"reason\":";
    write_json_text(out, collision.reason);
    out << ",\"models\":";
    array(out, collision.models, [&out](const CollisionModel& m) {
        out << "{\"address\":" << m.actor << ",\"enabled\":" << boolean(m.enabled);
        vec(out << ",\"lower\":", m.lower);
        vec(out << ",\"upper\":", m.upper);
        // The surface key is left out when a model has no triangles, so readers must treat it as
        // optional; address, enabled and the bounds are there for each model.
        if (!m.surface.triangles.empty()) {
            out << ",\"surface\":";
            diagnostics::write_mesh_json(out, m.surface, 0, 0);
        }
        out << '}';
    });
    return out << '}';
}

// Writes the whole document as a single object from the navigation state, the object list and
// direct memory reads. The sections are written one after another, each writer adding one complete
// value after its key, so a key and its writer have to move together. Output goes straight to the
// stream, so if a read throws part way through, the text already written is incomplete.
std::ostream& write_live_state_json(const NavigationState& navigation, std::ostream& out,
                                    const GameMemoryContext& memory, const GameObjectList& objects,
                                    std::uint32_t level, bool mesh_ready, std::int64_t timestamp_ms) {
    const std::uint32_t player = navigation.player_actor;
    const bool enabled = navigation.navigation_enabled != 0;
    // Testing for zero first keeps the memory query from being made without a player.
    const bool controllable = player != 0 && memory.is_player_controllable(player);
    // The prompt byte and the pause byte must both be exactly 1; a prompt without the pause is not
    // reported.
    const bool prompt = memory.read_resident_u8("globals.transitionPrompt", 0) == 1 &&
                        memory.read_resident_u8("globals.pauseActive", 0) == 1;
    out << "{\"inventory_tracker\":";
    write_inventory_tracker_json(out, memory, player);
    out << ",\"dialogue\":";
    // Taken from the snapshot held in the navigation state, unlike the inventory before it, which
    // is read from memory now.
    write_dialogue_json(out, navigation.dialogue_snapshot);
    // Here gameplay_active needs only a controllable player, while clearing_active also needs
    // navigation to be enabled. The two mod flags for health and instant kill report what is in
    // effect, through their helper functions, rather than a stored setting.
    out << ",\"schema\":1,\"level\":" << level << ",\"generation\":" << navigation.generation
        << ",\"timestamp_ms\":" << timestamp_ms << ",\"update\":" << navigation.tick
        << ",\"transition_confirm\":" << boolean(prompt) << ",\"mesh_ready\":" << boolean(mesh_ready)
        << ",\"scripted_camera\":" << boolean(memory.is_static_camera_active(player))
        << ",\"mods_available\":true,\"give_tavro_available\":true,\"give_weapons_available\":true"
        << ",\"weapon_grants\":" << navigation.weapons_gifts << ",\"weapons_nonce\":" << navigation.weapons_nonce
        << ",\"weapons_applied\":" << boolean(navigation.weapons_applied)
        << ",\"mod_warp_exits\":" << boolean(navigation.warp_exits)
        << ",\"mod_infinite_health\":" << boolean(infinite_health_effective(navigation))
        << ",\"mod_instant_kill\":" << boolean(instant_kill_effective(navigation))
        << ",\"navigation_enabled\":" << boolean(enabled) << ",\"gameplay_active\":" << boolean(controllable)
        << ",\"clearing_active\":" << boolean(enabled && controllable)
        << ",\"first_clear_level\":" << navigation.first_clear_level
        << ",\"first_clear_update\":" << navigation.first_clear_update
        << ",\"enemies_cleared\":" << navigation.enemies_cleared << ",\"health_restores\":" << navigation.health_restores
        << ",\"invalid_reads\":" << navigation.invalid_reads << ",\"player\":";
    // Becomes null when the player is not among the objects, though the steering section after it
    // is still written in full.
    write_player(out, memory, objects, player);
    out << ",\"steering\":";
    write_steering(out, memory, navigation);
    out << ",\"exits\":";
    // Exits, markers and NPCs are each collected anew from the same object list, so the sections
    // describe the same set of objects.
    write_exits(out, read_exit_controls(memory, objects));
    out << ",\"markers\":";
    write_markers(out, list_markers(memory, objects));
    out << ",\"npcs\":";
    write_npcs_json(out, describe_npc_actor(memory, objects));
    out << ",\"progression\":";
    write_progression_json(out, memory, objects, player, level, navigation);
    out << ",\"navigation_ai\":";
    write_navigation_ai(out, navigation);
    out << ",\"box_jump\":";
    write_box_jump(out, navigation.controller);
    out << ",\"collision\":";
    // Without objects (the level is being replaced) every registered collision actor would read as
    // stale and the whole document would be lost: the collision is not known then.
    write_collision_json(out, objects.empty() ? CollisionSurfaceSet{} : read_collision_surfaces(memory, objects));
    out << ",\"actors\":";
    // Covers each entry of the list, the player's own included if it is there.
    write_actors(out, memory, objects);
    // The line feed ends the single line; control characters inside texts are escaped, so none of
    // them can end it sooner.
    return out << "}\n";
}

}  // namespace zvk::game
