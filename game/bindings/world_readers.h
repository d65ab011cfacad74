#pragma once
// What the running level holds, read from the game's own records in guest RAM: the object list,
// names, the track mesh, collision actors and their surfaces, exits, the controlled camera,
// pickups and chests, the player's progress, NPCs and the player's motion. Every reader is a pure
// function of guest RAM at the call; guest memory is outside input, so pointers, counts and
// indices are checked before use and a failure is a GameMemoryError with one of the fixed texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/npc_catalogue.h"
#include "runtime/diagnostics/mesh_export.h"

namespace zvk::game {

namespace world_error {
inline constexpr const char* nonfinite_coordinate = "nonfinite mod coordinate";
inline constexpr const char* actor_count = "invalid mod actor count";
inline constexpr const char* mesh_block_count = "invalid mod mesh block count";
inline constexpr const char* mesh_too_large = "mod mesh too large";
inline constexpr const char* mesh_batch = "invalid mod mesh batch";
inline constexpr const char* triangle_index = "invalid mod triangle index";
inline constexpr const char* collision_count = "collision count";
inline constexpr const char* collision_table_alignment = "collision table alignment";
inline constexpr const char* stale_collision_actor = "stale collision actor";
inline constexpr const char* duplicate_collision_actor = "duplicate collision actor";
inline constexpr const char* collision_alignment = "collision alignment";
inline constexpr const char* collision_bounds = "invalid collision bounds";
inline constexpr const char* bridge_buffer_index = "bridge buffer index";
inline constexpr const char* bridge_mesh_counts = "bridge mesh counts";
inline constexpr const char* bridge_face_sentinel = "bridge face sentinel";
inline constexpr const char* bridge_world_coordinate = "bridge world coordinate";
inline constexpr const char* bridge_face_ranges = "bridge face ranges";
inline constexpr const char* incomplete_bridge_faces = "incomplete bridge faces";
inline constexpr const char* bridge_face_index = "bridge face index";
inline constexpr const char* bridge_plane_index = "bridge plane index";
}  // namespace world_error

namespace actor_type {
inline constexpr std::int16_t exit = 8, squad = 23, squad_member = 24, bridge = 55, health = 61, ammo = 66, npc = 90,
                              chest = 98, token = 109;
}

using Vec3 = std::array<float, 3>;
/// One mesh type for the track, the bridge surfaces and `write_mesh_json`.
using TriangleMesh = diagnostics::TrackMesh;
using MeshTriangle = diagnostics::MeshTriangle;

struct GameObjectEntry {
    std::uint32_t address = 0;
    std::int16_t type = 0;
    Vec3 position{};
    friend bool operator==(const GameObjectEntry&, const GameObjectEntry&) = default;
};
using GameObjectList = std::vector<GameObjectEntry>;

/// The float at `address`; "nonfinite mod coordinate" when its exponent bits are all ones.
float check_finite_coordinate(const GameMemoryContext& memory, std::uint32_t address);
Vec3 read_actor_position(const GameMemoryContext& memory, std::uint32_t actor);
/// The game's objects in its order; at most 1,024.
GameObjectList list_game_objects(const GameMemoryContext& memory);
/// The header name, unprintable bytes, quotes and backslashes as "?"; "Unnamed entity" when empty.
std::string read_entity_name(const GameMemoryContext& memory, std::uint32_t actor);
/// The reference of a resident data binding that resolves in this revision.
console::GameBindingReference require_data_binding(const GameMemoryContext& memory, std::string_view name);

// ---- Level geometry --------------------------------------------------------------------------

struct CollisionModel {
    std::uint32_t actor = 0;
    Vec3 lower{};
    Vec3 upper{};
    bool enabled = false;
    TriangleMesh surface;  // empty unless enabled and a bridge model
};

struct CollisionSurfaceSet {
    bool known = false;
    std::string reason = "unavailable";  // or "unsupported collision accessor", "registered model bounds"
    std::vector<CollisionModel> models;
};

struct ExitRecord {
    std::uint32_t address = 0;
    Vec3 position{};
    Vec3 normal{};
    float plane_d = 0;
    std::uint32_t radius = 0;
    std::uint16_t destination = 0;
    std::uint16_t condition = 0;
    std::int16_t directional = 0;
    friend bool operator==(const ExitRecord&, const ExitRecord&) = default;
};

struct CameraObservation {
    bool known = false;
    std::int16_t yaw = 0;
    Vec3 position{};
    friend bool operator==(const CameraObservation&, const CameraObservation&) = default;
};

/// The whole track at `track` (the value of "globals.currentTrack").
TriangleMesh export_track_mesh(const GameMemoryContext& memory, std::uint32_t track);
/// Known false, without throwing, only when the game's collision accessor differs.
CollisionSurfaceSet read_collision_surfaces(const GameMemoryContext& memory, const GameObjectList& objects);
/// The current model of a bridge actor in world space; empty for other actors.
TriangleMesh read_bridge_surface(const GameMemoryContext& memory, std::uint32_t actor, std::uint32_t state);
std::vector<ExitRecord> read_exit_controls(const GameMemoryContext& memory, const GameObjectList& objects);
Tristate evaluate_exit_condition(const GameMemoryContext& memory, const ExitRecord& exit,
                                 const NpcConditionContext& progress, std::uint32_t player);
CameraObservation read_controlled_camera(const GameMemoryContext& memory);

// ---- Pickups, chests and progress -------------------------------------------------------------

struct MarkerRecord {
    std::uint32_t address = 0;
    Vec3 position{};
    std::string kind;   // "chest", "opened", "weapon", "token", "health", "ammo" or "key"
    std::string label;
    std::int32_t content = -1;
    bool opened = false;
    friend bool operator==(const MarkerRecord&, const MarkerRecord&) = default;
};

struct ChestApproach {
    bool valid = false;
    Vec3 point{};
    float radius = 0;
    float height = 0;
    std::int16_t facing = 0;
    friend bool operator==(const ChestApproach&, const ChestApproach&) = default;
};

/// What the player holds, as the interaction readers read it.
struct PlayerInventory {
    bool known = false;
    bool red_key = false;
    std::uint32_t character = 0;
    std::uint32_t weapons = 0;  // bit n: weapon n
    bool story_flag_3 = false;
};

std::vector<MarkerRecord> list_markers(const GameMemoryContext& memory, const GameObjectList& objects);
/// Never throws: every failure gives the all-zero invalid record.
ChestApproach read_chest_approach(const GameMemoryContext& memory, std::uint32_t actor) noexcept;
/// "Unknown weapon" past 14.
std::string_view weapon_display_name(std::uint32_t weapon) noexcept;
/// The weapon a chest content byte holds, or -1.
std::int32_t chest_content_weapon(std::uint32_t content) noexcept;
NpcConditionContext read_progress_counters(const GameMemoryContext& memory, const PlayerInventory& inventory,
                                           std::uint32_t player);

// ---- NPCs and motion -------------------------------------------------------------------------

struct NpcDescription {
    std::uint32_t address = 0;
    Vec3 position{};
    std::uint16_t object_id = 0;
    std::int16_t type = 0;
    std::int32_t squad_type = -1;
    std::string kind;   // "npc" or "tomkin"
    std::string label;
    friend bool operator==(const NpcDescription&, const NpcDescription&) = default;
};

struct MotionState {
    bool known = false;
    std::uint32_t movement = 0;   // 6 hanging on a ledge, 12 grabbing
    std::uint32_t animation = 0;
    float frame = 0;
    friend bool operator==(const MotionState&, const MotionState&) = default;
};

bool is_friendly_squad_type(std::uint16_t type) noexcept;
std::vector<NpcDescription> describe_npc_actor(const GameMemoryContext& memory, const GameObjectList& objects);
/// Not known for every failed test; a non-finite animation frame throws.
MotionState read_ledge_hang_state(const GameMemoryContext& memory, std::uint32_t actor);


// ---- Squads, the static camera and the player's inventory -------------------------------------

struct SquadHealth {
    bool known = false;
    bool hostile = false;
    std::int16_t health = 0;
    friend bool operator==(const SquadHealth&, const SquadHealth&) = default;
};

/// Not known (all zero) unless the entry is a squad member of a squad actor.
SquadHealth read_squad_health(const GameMemoryContext& memory, const GameObjectEntry& entry);
/// A static camera is set and its record may be read.
bool read_static_camera(const GameMemoryContext& memory);
/// Every failed test of the game state gives the all-zero record; only bindings throw.
PlayerInventory read_player_inventory(const GameMemoryContext& memory, std::uint32_t actor);

// ---- Interaction nodes -----------------------------------------------------------------------

/// One thing the player can interact with; the field names are the live export's keys.
struct InteractionNode {
    std::uint32_t address = 0;
    std::uint32_t linked_actor = 0;
    Vec3 position{};
    bool activation_known = false;
    Vec3 activation_point{};
    float activation_radius = 0;
    float activation_max_height = 0;
    std::int16_t activation_facing = 0;
    std::string kind;
    std::string label;
    std::string action;
    std::string status = "unknown";
    std::string requirement = "Unknown";
    std::string reward = "Unknown";
    NpcOfferList offers;
    bool npc_catalog_known = false;
    float talk_radius = 0;
    float talk_lower = 0;
    float talk_upper = 0;
    bool requirement_known = false;
    bool access_known = false;
    bool access_allowed = false;
    bool condition_known = false;
    bool condition_met = false;
    std::int32_t pending_openers = 0;
    std::int32_t approach_radius = 0;
    std::int32_t reward_item = -1;
    std::int32_t reward_weapon = -1;
    std::int32_t required_weapon = -1;
    std::int32_t spoken = -1;
    std::int32_t encounter = -1;
    std::int32_t dialogue = -1;
    std::int32_t raw_state = -1;
    std::int32_t raw_condition = -1;
    std::int32_t door_id = -1;
    std::int32_t required_item = -1;
    std::int32_t target_health = -1;
    std::int32_t target_max_health = -1;
    std::int32_t reset_ticks = -1;
};

namespace interaction_type {
inline constexpr std::int16_t door = 7, door_indicator = 67, target = 111;
}

/// The status an NPC's offers give its node: any "available", else any "unknown", else any
/// "owned", else "blocked".
std::string best_npc_offer_status(const NpcOfferList& offers);

/// NPCs, chests and pickups, targets, doors and indicators, then exits, rebuilt from guest RAM.
/// `catalogue` may be null. Errors of the NPC, chest and exit passes leave; a target, door or
/// indicator that fails is dropped alone.
std::vector<InteractionNode> collect_interaction_nodes(const GameMemoryContext& memory, const GameObjectList& objects,
                                                       const PlayerInventory& inventory, const NpcCatalogue* catalogue,
                                                       std::uint32_t player);
/// Fills the door fields of `node` from the door control record at `control`; nothing unless the
/// record has 76 bytes in RAM and the door routine is the expected one.
void describe_door(InteractionNode& node, const GameMemoryContext& memory, std::uint32_t control,
                   const PlayerInventory& inventory, const NpcConditionContext& progress, std::uint32_t player);

}  // namespace zvk::game
