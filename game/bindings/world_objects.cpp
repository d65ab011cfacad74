// The object list and the readers over it: names, pickups and chests, the player's progress, NPCs
// and the player's motion.
#include <array>
#include <bit>
#include <cmath>
#include <exception>

#include "game/bindings/internal/world_memory.h"
#include "game/bindings/world_readers.h"

namespace zvk::game {

using world_detail::at;
using world_detail::fail;
using world_detail::is_kseg;
using world_detail::read_s16;

namespace {

// Upper bound for the game's object count, tested before that count sizes a range check or a
// reservation. 1,024 is still accepted; 1,025 fails with actor_count.
constexpr std::uint32_t max_objects = 1024;
using world_detail::save_character_bytes;
using world_detail::save_characters;
using world_detail::save_record_bytes;
// The two constants share the value 136 but are unrelated: this one is compared with an object id,
// the next is added to an actor address.
constexpr std::uint32_t weapon_pickup_id = 136;
constexpr std::uint32_t weapon_pickup_number = 136;  // actor offset of a pickup's weapon number

// Accepts space through tilde; control bytes, 0x7F and bytes from 0x80 up are rejected.
bool printable(std::uint8_t b) noexcept { return b >= 0x20 && b <= 0x7E; }

// Unlisted ids get the plain "NPC" label, so a character missing from this table is still
// reported.
std::string npc_label(std::uint16_t id) {
    switch (id) {
    case 350: case 550: case 551: return "NPC: Guide";
    case 476: return "NPC: King";
    case 486: return "NPC: Wise character";
    case 487: return "NPC: Limpet";
    case 488: case 489: case 490: return "NPC: Old mole";
    case 612: return "NPC: Sidekick";
    case 772: return "NPC: DJ";
    default: return "NPC";
    }
}

// Squad types 284 and 285 pass is_friendly_squad_type but have no case here, so they get the plain
// "Tomkin". A new label also needs its type in that function, because describe_npc_actor filters
// on it before asking for the label.
std::string tomkin_label(std::uint16_t squad) {
    switch (squad) {
    case 102: return "Tomkin: Chief";
    case 112: return "Tomkin: Lantern";
    case 144: return "Tomkin: Pickaxe";
    case 151: return "Tomkin: Barrow";
    case 165: return "Tomkin: Spade";
    case 286: case 287: return "Tomkin: Child";
    case 288: return "Tomkin: Baby";
    case 343: return "Tomkin: Hammer";
    default: return "Tomkin";
    }
}

// Id 136 is accepted without touching the table, and id 0 is refused first so that a zero table
// entry cannot match an object without an id. Other ids need the table binding, and an absent one
// throws instead of returning false.
bool is_weapon_powerup(const GameMemoryContext& memory, std::uint16_t id) {
    if (id == weapon_pickup_id) return true;
    if (id == 0) return false;
    const console::GameBindingReference table = require_data_binding(memory, "globals.weaponPowerupObjects");
    // The table is read as 15 two-byte entries. Both sides are compared as signed 16-bit values:
    // id 40000 becomes -25536, just as the same bits read from the table do. Without the cast, ids
    // from 0x8000 up would never match.
    for (std::uint32_t i = 0; i < 15; ++i)
        if (read_s16(memory, memory.element_address(memory.data_view(), table, 2 * i, 2)) ==
            static_cast<std::int16_t>(id))
            return true;
    return false;
}

/// The lower-cased header name of a key candidate; empty when a byte is not printable.
std::string key_name(const GameMemoryContext& memory, std::uint32_t header) {
    std::string name;
    // The name field is 16 bytes starting 4 bytes into the header, so the caller must have checked
    // 20 bytes. A name that fills the field has no terminating zero, and the loop bound ends it.
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint8_t b = memory.read_u8(header + 4 + i);
        if (b == 0) break;
        if (!printable(b)) return {};
        name.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
    }
    return name;
}

/// The name holds "key". A plain loop: an instantiation of std::string::find here would be what the
/// linker takes for other programs' references, pulling the linked game data in with it.
bool names_a_key(const std::string& name) noexcept {
    // Adding 3 to the index avoids subtracting from the unsigned size, which would wrap for names
    // shorter than three characters. For a two-character name 0 + 3 <= 2 is false and nothing is
    // read.
    for (std::size_t i = 0; i + 3 <= name.size(); ++i)
        if (name[i] == 'k' && name[i + 1] == 'e' && name[i + 2] == 'y') return true;
    return false;
}

/// The chest's marker, or false when its control record is not readable.
bool chest_marker(const GameMemoryContext& memory, std::uint32_t actor, MarkerRecord& m) {
    // An unreadable control record makes list_markers drop this one chest while the rest of the
    // list is still built. The 6-byte check has to come before the content and state reads.
    const std::uint32_t control = memory.read_u32(actor + memory.member_offset("layout.actor.control"));
    if (!memory.contains(control, 6)) return false;
    const std::uint8_t content = memory.read_u8(control + memory.member_offset("layout.chestControl.content"));
    const std::uint8_t state = memory.read_u8(control + memory.member_offset("layout.chestControl.state"));
    m.opened = state == 5;
    const std::int32_t w = chest_content_weapon(content);
    // Being opened takes precedence over holding a weapon, and only the kind loses that
    // information. Content 0 maps to weapon 3, so the label reads "Chest: Plasma shotgun", with "
    // (opened)" added when the state is 5.
    m.kind = m.opened ? "opened" : w < 0 ? "chest" : "weapon";
    m.label = "Chest: ";
    if (w >= 0)
        m.label += weapon_display_name(static_cast<std::uint32_t>(w));
    else if (content == 7)
        m.label += npc_item_name(16);
    else if (content == 18)
        m.label += npc_item_name(9);
    else
        m.label += "item " + std::to_string(content) + " (unidentified)";
    if (m.opened) m.label += " (opened)";
    // This keeps the raw content byte, not the weapon number derived from it: a chest with content
    // 4 is labelled as weapon 9, Shurikens, but still reports 4.
    m.content = content;
    return true;
}

/// The 16-bit field at `offset` of a record when it lies in RAM.
bool try_read_s16(const GameMemoryContext& memory, std::uint32_t record, std::uint16_t offset, std::int16_t& out) {
    // On failure `out` is left untouched, so callers initialise their variable and test the result
    // before relying on it.
    if (!memory.contains(record + offset, 2)) return false;
    out = read_s16(memory, record + offset);
    return true;
}

// Same contract as try_read_s16, for four bytes. Callers use it to follow pointers one step at a
// time without throwing on a bad one.
bool try_read_u32(const GameMemoryContext& memory, std::uint32_t record, std::uint16_t offset, std::uint32_t& out) {
    if (!memory.contains(record + offset, 4)) return false;
    out = memory.read_u32(record + offset);
    return true;
}

}  // namespace

float check_finite_coordinate(const GameMemoryContext& memory, std::uint32_t address) {
    const std::uint32_t w = memory.read_u32(address);
    // The test works on the raw bits, before any float exists. The mask ignores the sign, so both
    // infinities and every NaN fail, while 0x7F7FFFFF, the largest finite value, passes.
    if ((w & 0x7F80'0000u) == 0x7F80'0000u) fail(world_error::nonfinite_coordinate);
    return std::bit_cast<float>(w);
}

Vec3 read_actor_position(const GameMemoryContext& memory, std::uint32_t actor) {
    // The position is three floats at offsets 12 to 23, hence the 24 bytes required.
    memory.require_range(actor, 24);
    return world_detail::read_finite3(memory, actor + 12);
}

GameObjectList list_game_objects(const GameMemoryContext& memory) {
    const std::uint32_t list = memory.read_resident_u32("globals.objectList", 0);
    const std::uint32_t count = memory.read_resident_u32("globals.objectCount", 0);
    if (count > max_objects) fail(world_error::actor_count);
    GameObjectList objects;
    // Returning here means the list pointer is not examined when there are no objects, so an empty
    // level may leave it unset.
    if (count == 0) return objects;
    memory.require_range(list, std::uint64_t{count} * 4);
    const std::uint16_t type = memory.member_offset("layout.actor.type");
    objects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t pointer = memory.read_u32(list + 4 * i);
        // A bad entry is skipped, whereas an unreadable pointer table fails the call. The result
        // can therefore be shorter than the game's count, and an index into it need not equal the
        // game's own index.
        if (!memory.contains(pointer, actor_record_bytes)) continue;
        objects.push_back({pointer, read_s16(memory, pointer + type), read_actor_position(memory, pointer)});
    }
    return objects;
}

std::string read_entity_name(const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t header = memory.read_u32(at(actor, memory.member_offset("layout.actor.header")));
    // 20 bytes cover the 4 bytes before the name and its 16-byte field, so the loop below stays
    // inside the checked range.
    memory.require_range(header, 20);
    std::string name;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint8_t b = memory.read_u8(header + 4 + i);
        if (b == 0) break;
        // Unlike key_name, an unprintable byte is replaced rather than voiding the name, and the
        // letter case is kept.
        name.push_back(!printable(b) || b == '"' || b == '\\' ? '?' : static_cast<char>(b));
    }
    return name.empty() ? "Unnamed entity" : name;
}

console::GameBindingReference require_data_binding(const GameMemoryContext& memory, std::string_view name) {
    // A missing row and a row that does not resolve give the same error. The null test must stay
    // first, since the second operand dereferences the row.
    const console::DataBinding* row = memory.data_row(name);
    if (row == nullptr || !console::resolve_data_address(memory.descriptor(), row->reference, false))
        fail(memory_error::absent_data);
    return row->reference;
}

// ---- Pickups, chests and progress -------------------------------------------------------------

std::string_view weapon_display_name(std::uint32_t weapon) noexcept {
    // The position in the array is the weapon number, so the order must not change. The views
    // point at string literals and stay valid for the whole run. list_markers relies on 14 being
    // the last number.
    static constexpr std::array<std::string_view, 15> names = {
        "Pistol",        "Homing missiles", "Machine gun",  "Plasma shotgun", "Shocker",
        "Tri-rocket launcher", "Flamethrower", "Sniper rifle", "Grenades",     "Shurikens",
        "Fish Food",     "Timed mines",     "Remote mines", "Flares",         "Cluster bombs"};
    return weapon < names.size() ? names[weapon] : "Unknown weapon";
}

std::int32_t chest_content_weapon(std::uint32_t content) noexcept {
    // Indexed by the chest's content byte; -1 marks contents that are not weapons. Several bytes
    // can give the same weapon: 2 and 3 both give 2, Machine gun, and 8 and 10 both give 14,
    // Cluster bombs. Bytes past 20 also give -1.
    static constexpr std::array<std::int8_t, 21> weapons = {3,  1,  2,  2,  9, 8, -1, -1, 14, 13, 14,
                                                            12, 11, 10, 7,  6, 4, -1, -1, -1, 5};
    return content < weapons.size() ? weapons[content] : -1;
}

std::vector<MarkerRecord> list_markers(const GameMemoryContext& memory, const GameObjectList& objects) {
    std::vector<MarkerRecord> markers;
    const std::uint16_t object_id = memory.member_offset("layout.actor.objectId");
    // The actor type decides first, and the object id is consulted only for types that are not
    // chest, token, health or ammo. A chest whose id is also a weapon pickup's thus stays a chest.
    // Objects that match no branch leave no marker.
    for (const GameObjectEntry& o : objects) {
        const std::uint16_t id = memory.read_u16(at(o.address, object_id));
        MarkerRecord m{o.address, o.position, {}, {}, -1, false};
        if (o.type == actor_type::chest) {
            if (!chest_marker(memory, o.address, m)) continue;
        } else if (o.type == actor_type::token) {
            m.kind = "token", m.label = "Drath token";
        } else if (o.type == actor_type::health) {
            m.kind = "health", m.label = "Health";
        } else if (o.type == actor_type::ammo) {
            m.kind = "ammo", m.label = "Ammo / capacity";
        } else if (is_weapon_powerup(memory, id)) {
            const std::uint16_t w = memory.read_u16(at(o.address, weapon_pickup_number));
            // A number past the name table drops the pickup, so "Unknown weapon" does not appear
            // as a marker label here.
            if (w > 14) continue;
            m.kind = "weapon", m.label = weapon_display_name(w), m.content = w;
        } else {
            const std::uint32_t header = memory.read_u32(at(o.address, memory.member_offset("layout.actor.header")));
            if (!memory.contains(header, 20)) continue;
            // A key needs both an id from 600 to 607 and a header name containing "key". The id
            // tests run first, so names are read for those eight ids only. The content is the
            // offset from 600: id 603 gives 3.
            if (id < 600 || id > 607 || !names_a_key(key_name(memory, header))) continue;
            m.kind = "key", m.label = "Key", m.content = id - 600;
        }
        markers.push_back(std::move(m));
    }
    return markers;
}

ChestApproach read_chest_approach(const GameMemoryContext& memory, std::uint32_t actor) noexcept {
    // The function is noexcept, so an exception leaving it would end the program. The handler
    // turns failed reads and non-finite floats into the invalid record.
    try {
        // The range test must stay first, because the type is read from the range it checks. 98 is
        // the chest actor type.
        if (!memory.contains(actor, 108) || read_s16(memory, actor + memory.member_offset("layout.actor.type")) != 98 ||
            !memory.instruction_matches("guard.chest.entry"))
            return {};
        const std::uint32_t control = memory.read_u32(actor + memory.member_offset("layout.actor.control"));
        if (!memory.contains(control, 36)) return {};
        const Vec3 p = read_actor_position(memory, actor);
        const Vec3 offset = {check_finite_coordinate(memory, control + memory.member_offset("layout.chestControl.offsetX")),
                             check_finite_coordinate(memory, control + memory.member_offset("layout.chestControl.offsetY")),
                             check_finite_coordinate(memory, control + memory.member_offset("layout.chestControl.offsetZ"))};
        const float radius = check_finite_coordinate(memory, control + memory.member_offset("layout.chestControl.radius"));
        const float height = check_finite_coordinate(memory, control + memory.member_offset("layout.chestControl.height"));
        // Finite values can still be implausible, so each offset must lie within 1000 units either
        // way, the radius within 1 to 256 and the height within 0 to 256, limits included.
        for (const float o : offset)
            if (std::fabs(o) > 1000.0f) return {};
        if (radius < 1.0f || radius > 256.0f || height < 0.0f || height > 256.0f) return {};
        const std::uint16_t yaw = memory.read_u16(actor + memory.member_offset("layout.actor.yaw"));
        // The offset is added along the world axes and is not turned by the chest's yaw. Adding
        // 0x8000 moves the yaw by half the 16-bit range, and the inner cast discards the carry:
        // yaw 0xC000 gives 0x14000, cut to 0x4000, or 16384. Yaw 0x4000 gives 0xC000, which is
        // -16384 as a signed value.
        return {true,
                {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]},
                radius,
                height,
                static_cast<std::int16_t>(static_cast<std::uint16_t>(yaw + 0x8000u))};
    } catch (const std::exception&) {
        return {};
    }
}

NpcConditionContext read_progress_counters(const GameMemoryContext& memory, const PlayerInventory& inventory,
                                           std::uint32_t player) {
    NpcConditionContext c{};
    c.first_conversation = 0;
    // With an unknown inventory no save data is read and `valid` is not set, so callers must test
    // `valid` before using the counters.
    if (!inventory.known) return c;
    const std::uint32_t save = memory.read_resident_u32("globals.selectedPlayer", 0);
    memory.require_range(save, save_record_bytes);
    c.character = inventory.character;
    c.weapons = inventory.weapons;
    const std::uint16_t items = memory.member_offset("layout.saveCharacter.items");
    // Items of three characters, four bytes each, are flattened into one array: character 2, item
    // 1 lands at index 9.
    for (std::uint32_t i = 0; i < 3; ++i)
        for (std::uint32_t j = 0; j < 4; ++j)
            c.items[4 * i + j] = memory.read_u8(save + save_characters + save_character_bytes * i + items + j);
    const std::uint16_t flags = memory.member_offset("layout.saveGame.flags");
    // sizeof counts bytes, so it serves as an index bound only while each story flag is one byte
    // wide.
    for (std::uint32_t k = 0; k < sizeof c.story_flags; ++k) c.story_flags[k] = memory.read_u8(save + flags + k);
    // The offset is computed in 64 bits so that a large character number cannot wrap round to a
    // low address inside the record.
    const std::uint64_t character = std::uint64_t{save_characters} + std::uint64_t{save_character_bytes} * c.character;
    c.tokens = read_s16(memory, at(save, character + memory.member_offset("layout.saveCharacter.tokens")));
    std::uint32_t control = 0;
    // The race state is optional. If the player actor or its control record cannot be read, the
    // field keeps its initial value and the context is still marked valid.
    if (memory.contains(player, actor_record_bytes) &&
        try_read_u32(memory, player, memory.member_offset("layout.actor.control"), control) &&
        memory.contains(control, 394))
        c.race_state = memory.read_u8(control + memory.member_offset("layout.playerControl.race"));
    c.valid = 1;
    return c;
}

// ---- NPCs and motion -------------------------------------------------------------------------

bool is_friendly_squad_type(std::uint16_t type) noexcept {
    // This list decides which squad members describe_npc_actor reports at all; members of other
    // squads are left out, not labelled as something else.
    switch (type) {
    case 102: case 112: case 144: case 151: case 165: case 284: case 285: case 286: case 287: case 288: case 343:
        return true;
    default:
        return false;
    }
}

std::vector<NpcDescription> describe_npc_actor(const GameMemoryContext& memory, const GameObjectList& objects) {
    std::vector<NpcDescription> npcs;
    for (const GameObjectEntry& o : objects) {
        if (o.type != actor_type::npc && o.type != actor_type::squad_member) continue;
        // An actor that is no longer readable throws and fails the whole call, while bad
        // properties, control or squad records below only skip that one actor.
        memory.require_range(o.address, actor_record_bytes);
        const std::uint16_t control_field = memory.member_offset("layout.actor.control");
        const std::uint32_t control = memory.read_u32(at(o.address, control_field));
        const std::uint32_t properties = memory.read_u32(at(o.address, memory.member_offset("layout.actor.properties")));
        if (!memory.contains(properties, 8)) continue;
        const std::uint16_t id = memory.read_u16(at(o.address, memory.member_offset("layout.actor.objectId")));
        if (!is_kseg(control)) continue;
        std::int16_t health = 0;
        if (!try_read_s16(memory, properties, memory.member_offset("layout.properties.health"), health)) continue;
        NpcDescription d{o.address, o.position, id, o.type, -1, "npc", {}};
        if (o.type == actor_type::npc) {
            // The health tests differ: an NPC is dropped only at exactly 0, a squad member at
            // anything below 1. With health -1 the NPC stays listed and the squad member does not.
            if (!memory.contains(control, 56) || health == 0) continue;
            d.label = npc_label(id);
        } else {
            if (!memory.contains(control, 40) || health < 1) continue;
            std::uint32_t squad = 0, squad_control = 0;
            std::int16_t squad_actor_type = 0, squad_type = 0;
            // Walks from the member's control record to its squad actor, checks that this really
            // is a squad, then goes through its control record to the squad type. The order
            // matters: each step fills the variable the next one uses, and the first failure stops
            // the chain before an unchecked pointer is followed.
            if (!try_read_u32(memory, control, memory.member_offset("layout.squadControl.squad"), squad) ||
                !memory.contains(squad, actor_record_bytes) ||
                !try_read_s16(memory, squad, memory.member_offset("layout.actor.type"), squad_actor_type) ||
                squad_actor_type != actor_type::squad || !try_read_u32(memory, squad, control_field, squad_control) ||
                !memory.contains(squad_control, 46) ||
                !try_read_s16(memory, squad_control, memory.member_offset("layout.squadRecord.type"), squad_type) ||
                !is_friendly_squad_type(static_cast<std::uint16_t>(squad_type)))
                continue;
            d.squad_type = static_cast<std::uint16_t>(squad_type);
            d.kind = "tomkin";
            d.label = tomkin_label(static_cast<std::uint16_t>(squad_type));
        }
        npcs.push_back(std::move(d));
    }
    return npcs;
}

MotionState read_ledge_hang_state(const GameMemoryContext& memory, std::uint32_t actor) {
    if (!memory.contains(actor, 108) || actor % 4 != 0) return {};
    // All five instruction guards must match before the player's fields are interpreted; a single
    // mismatch gives the not-known state.
    for (const char* guard : {"guard.hang.state", "guard.hang.store_state", "guard.grab.state", "guard.grab.store_state",
                              "guard.animation.store_id"})
        if (!memory.instruction_matches(guard)) return {};
    std::uint32_t control = 0;
    if (!try_read_u32(memory, actor, memory.member_offset("layout.actor.control"), control) || control % 4 != 0 ||
        !memory.contains(control, 1385))
        return {};
    const std::uint32_t movement = control + memory.member_offset("layout.playerControl.movement");
    const std::uint32_t animation = actor + memory.member_offset("layout.actor.animation");
    const std::uint32_t frame = actor + memory.member_offset("layout.actor.animationFrame");
    // The field offsets come from the layout bindings, so the final addresses are tested too
    // instead of being assumed to lie within the 108 and 1385 bytes checked above.
    if (!memory.contains(movement, 1) || !memory.contains(animation, 1) || !memory.contains(frame, 4)) return {};
    // The movement and animation values are single bytes widened to 32 bits. The frame is the one
    // read here that can throw on its value, so a caller needs to handle an error as well as
    // `known` being false.
    return {true, memory.read_u8(movement), memory.read_u8(animation), check_finite_coordinate(memory, frame)};
}

}  // namespace zvk::game
