/*
 * Builds binding tables and a RAM image that agree with each other, so that world readers can
 * resolve names and follow pointers without game data. The constructor replaces the base fixture's
 * tables, links them and writes the guard words to RAM; the builders then write records at offsets
 * looked up by the same names that the tables declare. Actors are appended through a running
 * count, while the track, the bridge and the save sit at fixed addresses, so building one of these
 * again overwrites it. `context()` gives the readers their view of the result. The recording sink
 * stands apart and collects snapshot files as strings.
 */
#pragma once
// A synthetic level for the world readers: the globals, layout words and guard words they name in
// a revision of their own, and a builder that lays actors, a track, a collision bridge, exits,
// chests, NPCs and a save record into 4 MiB of RAM in word order. Each test starts from `scene()`
// and changes the few words its case is about.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/bindings/game_memory_fixture.h"
#include "game/bindings/world_readers.h"
#include "runtime/diagnostics/async_snapshots.h"

namespace zvk::game::testing {

/// A snapshot writer that keeps "<file name>=<content>" of each file it is given.
class RecordingSink final : public diagnostics::AsyncSnapshots::Sink {
public:
    // The log is held by reference, so it must outlive the sink, and a test can read it without
    // access to the sink.
    explicit RecordingSink(std::vector<std::string>& log) : m_log(log) {}
    bool write(const diagnostics::SnapshotFile& file) override {
        // Only the last path component is kept, so the folder a snapshot goes to does not affect
        // the expected text. The content is dereferenced unchecked, so a file must carry some.
        m_log.push_back(file.name.filename().string() + "=" + *file.content);
        return true;
    }

private:
    std::vector<std::string>& m_log;
};

struct WorldFixture : GameMemoryFixture {
    // The resident bss starts at 0x800B0B50 in this revision.
    static constexpr std::uint32_t bss = 0x800B'0B50;
    // The distance of a global from `bss` is what its table row stores. Globals must not overlap:
    // the cameras at +0x300 take 304 bytes and end at +0x430, before the exit conditions at
    // +0x500. The three single-byte flags share the word at +0x230.
    static constexpr std::uint32_t object_list = bss + 0x200, object_count = bss + 0x204, current_track = bss + 0x208,
                                   asset_count = bss + 0x20C, asset_table_global = bss + 0x210,
                                   controlled_camera = bss + 0x214, selected_player = bss + 0x218,
                                   camera_actors = bss + 0x300, exit_conditions = bss + 0x500,
                                   weapon_powerups = bss + 0x600, game_mode = bss + 0x220,
                                   cutscene_camera = bss + 0x224, controller_disabled = bss + 0x228,
                                   current_level = bss + 0x22C, pause_active = bss + 0x230,
                                   transition_prompt = bss + 0x231, multi_player = bss + 0x232,
                                   static_camera = bss + 0x234, control_buttons = bss + 0x238;
    // The guard rows use offset 0x61000, and 0x80000400 + 0x61000 is this address. If one moves,
    // the other must move with it.
    static constexpr std::uint32_t guards_base = 0x8006'1400;  // owner 1's code
    // Where the scene's records lie.
    static constexpr std::uint32_t list = 0x8021'0000, actors = 0x8022'0000, actor_stride = 0x100,
                                   records = 0x8026'0000, record_stride = 0x200, save = 0x8030'0000,
                                   asset_table = 0x8030'1000, track = 0x8031'0000, track_blocks = 0x8031'0100,
                                   mesh_data = 0x8032'0000;

    struct Field {
        const char* name;
        std::uint16_t offset;
    };
    // One table serves both sides: the constructor turns each row into a binding and `offset`
    // reads it for the builders, so a changed offset moves the written data and the reader's view
    // together. An offset becomes the immediate of a load instruction, which MIPS sign-extends, so
    // it must stay below 0x8000.
    static constexpr Field fields[] = {
        {"layout.actor.yaw", 0},           {"layout.actor.animationFrame", 0x28}, {"layout.actor.animation", 0x3B},
        {"layout.actor.objectData", 0x3C}, {"layout.actor.header", 0x40},          {"layout.actor.type", 0x48},
        {"layout.actor.objectId", 0x4A},   {"layout.actor.properties", 0x4C},      {"layout.actor.state", 0x5C},
        {"layout.actor.control", 0x68},    {"layout.actor.models", 0x6C},
        {"layout.track.blocks", 4},        {"layout.track.blockCount", 0x1A},
        {"layout.trackBlock.vertices", 0}, {"layout.trackBlock.faces", 4},         {"layout.trackBlock.batches", 0xC},
        {"layout.trackBlock.planeIndices", 0x18}, {"layout.trackBlock.planes", 0x1C},
        {"layout.trackBlock.vertexCount", 0x24},  {"layout.trackBlock.faceCount", 0x26},
        {"layout.trackBlock.batchCount", 0x28},
        {"layout.bridgeState.lowerX", 0x100}, {"layout.bridgeState.lowerY", 0x104}, {"layout.bridgeState.lowerZ", 0x108},
        {"layout.bridgeState.upperX", 0x10C}, {"layout.bridgeState.upperY", 0x110}, {"layout.bridgeState.upperZ", 0x114},
        {"layout.bridgeState.matrixIndex", 0x12B}, {"layout.bridgeState.modelIndex", 0x133},
        {"layout.instance.model", 0},      {"layout.instance.vertices", 4},        {"layout.instance.collision", 0xC},
        {"layout.model.vertexCount", 0x12}, {"layout.model.batchCount", 0x16},     {"layout.model.faces", 0x20},
        {"layout.model.batches", 0x24},    {"layout.model.collision", 0x60},
        {"layout.exitControl.normalX", 0}, {"layout.exitControl.normalY", 4},      {"layout.exitControl.normalZ", 8},
        {"layout.exitControl.planeD", 0xC}, {"layout.exitControl.radius", 0x10},   {"layout.exitControl.condition", 0x14},
        {"layout.exitControl.directional", 0x16},
        {"layout.exitDefinition.levelLow", 0xA}, {"layout.exitDefinition.levelHigh", 0xB},
        {"layout.playerControl.characterFlags", 1}, {"layout.playerControl.doorCapability", 0x50C},
        {"layout.playerControl.race", 0x180},       {"layout.playerControl.movement", 0x568},
        {"layout.chestControl.state", 4},   {"layout.chestControl.content", 5},    {"layout.chestControl.offsetX", 0x10},
        {"layout.chestControl.offsetY", 0x14}, {"layout.chestControl.offsetZ", 0x18},
        {"layout.chestControl.radius", 0x1C},  {"layout.chestControl.height", 0x20},
        {"layout.saveCharacter.tokens", 0x12}, {"layout.saveCharacter.items", 0x66}, {"layout.saveGame.flags", 0x30},
        {"layout.properties.health", 6},    {"layout.squadControl.squad", 0x24},   {"layout.squadRecord.type", 0x2C},
        {"layout.saveCharacter.weapons", 0x10}, {"layout.playerControl.scriptedMovement", 0x5C0},
        {"layout.npcControl.state", 4},     {"layout.npcControl.dialogue", 8},     {"layout.npcControl.encounter", 9},
        {"layout.npcControl.firstConversation", 0xA}, {"layout.npcControl.radius", 0x10},
        {"layout.npcControl.lower", 0x14},  {"layout.npcControl.upper", 0x18},
        {"layout.doorControl.state", 0x3E}, {"layout.doorControl.radius", 0x40},   {"layout.doorControl.kind", 0x42},
        {"layout.doorControl.condition", 0x43}, {"layout.doorControl.id", 0x44},
        {"layout.doorControl.pendingOpeners", 0x4A}, {"layout.doorControl.restrictions", 0x4B},
        {"layout.targetControl.active", 4}, {"layout.targetControl.condition", 6}, {"layout.targetControl.doorId", 8},
        {"layout.targetControl.cooldown", 0xA}, {"layout.targetControl.maxHealth", 0xC},
        {"layout.playerControl.exitContact", 0xF4}, {"layout.playerControl.exitState", 0xF8},
        {"layout.playerControl.ledgeTimer", 0x5C8}, {"layout.saveCharacter.ammo", 0x14},
        {"layout.saveCharacter.ammoCapacity", 0x34}, {"layout.saveCharacter.weaponCount", 0x52},
    };
    struct Guard {
        const char* name;
        std::uint32_t word;
    };
    // The position in this list sets a guard's place in the table and in RAM alike: entry i lies 4
    // * i bytes after the start of both.
    static constexpr Guard guards[] = {
        {"guard.collision.accessor_0", 0x3C0E8010}, {"guard.collision.accessor_1", 0x8DCE47E0},
        {"guard.collision.accessor_2", 0x3C028010}, {"guard.collision.accessor_3", 0xAC8E0000},
        {"guard.collision.accessor_4", 0x8C4247E4}, {"guard.collision.accessor_5", 0x03E00008},
        {"guard.collision.accessor_6", 0x00000000}, {"guard.camera.list_hi", 0x3C028010},
        {"guard.camera.list_return", 0x03E00008},   {"guard.camera.list_lo", 0x2442A4D0},
        {"guard.player.store_camera", 0xAC226DC0},  {"guard.exit.entry", 0x27BDFFD8},
        {"guard.chest.entry", 0x27BDFFE0},          {"guard.hang.state", 0x24190006},
        {"guard.hang.store_state", 0xA2190568},     {"guard.grab.state", 0x2408000C},
        {"guard.grab.store_state", 0xA2280568},     {"guard.animation.store_id", 0xA086003B},
        {"guard.door.entry", 0x27BDFFD0},           {"guard.camera.static_hi", 0x3C028010},
        {"guard.camera.static_load", 0x8C42B084},   {"guard.camera.static_return", 0x03E00008},
        {"guard.camera.static_delay", 0x00000000},  {"guard.camera.load_scripted", 0x8E0505C0},
        {"guard.camera.branch_scripted", 0x10A00003}, {"guard.exit.store_target", 0xAE1100F4},
        {"guard.exit.store_state", 0xA20E00F8},     {"guard.player.load_exit", 0x8D0900F4},
        {"guard.player.clear_exit", 0xAD0000F4},
    };

    GameDataCheck check{linked};
    // Index of the next free actor slot and list entry. Only `add_actor` raises it, and it writes
    // the new value to the object count in RAM.
    std::uint32_t count = 0;  // actors laid out so far

    WorldFixture() {
        // The ranges must cover the offsets used below. The field words start at 0x60000 with
        // 0x400 bytes, enough for 256 fields; the guards start at 0x61000 with 0x100 bytes, enough
        // for 64.
        owners = {{0, 0x2B000, 0x100}, {0, 0x60000, 0x400}, {0, 0x61000, 0x100}, {1, 0, 0x100}};
        // Turns an absolute address into a table reference relative to `bss`: the pause flag at
        // 0x800B0D80 becomes 0x230.
        const auto in_bss = [](std::uint32_t address, std::uint32_t size, std::uint32_t alignment) {
            return console::GameBindingReference{us, 0, 1, address - bss, size, alignment};
        };
        data = {{"globals.objectList", in_bss(object_list, 4, 4), 1},
                {"globals.objectCount", in_bss(object_count, 4, 4), 1},
                {"globals.currentTrack", in_bss(current_track, 4, 4), 1},
                {"globals.objectAssetCount", in_bss(asset_count, 4, 4), 1},
                {"globals.objectAssetTable", in_bss(asset_table_global, 4, 4), 1},
                {"globals.controlledCamera", in_bss(controlled_camera, 4, 4), 1},
                {"globals.selectedPlayer", in_bss(selected_player, 4, 4), 1},
                {"globals.cameraActors", in_bss(camera_actors, 304, 4), 1},
                {"globals.exitConditions", in_bss(exit_conditions, 100, 1), 1},
                {"globals.weaponPowerupObjects", in_bss(weapon_powerups, 30, 2), 1},
                {"globals.gameMode", in_bss(game_mode, 4, 4), 1},
                {"globals.cutsceneCameraActive", in_bss(cutscene_camera, 4, 4), 1},
                {"globals.controllerDisabled", in_bss(controller_disabled, 4, 4), 1},
                {"globals.currentLevel", in_bss(current_level, 4, 4), 1},
                {"globals.pauseActive", in_bss(pause_active, 1, 1), 1},
                {"globals.transitionPrompt", in_bss(transition_prompt, 1, 1), 1},
                {"globals.multiPlayerGame", in_bss(multi_player, 1, 1), 1},
                {"globals.staticCamera", in_bss(static_camera, 4, 4), 1},
                {"globals.controlButtons", in_bss(control_buttons, 4, 4), 1}};
        // The base fixture's rows are dropped, so the instruction table holds just the fields and
        // guards of this revision.
        instructions.clear();
        std::uint32_t next = 0x60000;
        for (const Field& f : fields) {
            // The offset sits in the low 16 bits of a load word, where layout resolution can find
            // it: 0x3B gives 0x8E02003B. These words exist in the table only and are not written
            // to RAM, unlike the guards below.
            instructions.push_back({f.name, {us, 0, next}, 0x8E02'0000u | f.offset});  // lw $v0, offset($s0)
            next += 4;
        }
        for (std::uint32_t i = 0; i < std::size(guards); ++i) {
            instructions.push_back({guards[i].name, {us, 0, 0x61000 + 4 * i}, guards[i].word});
            // The same word goes into RAM, so the guard matches until a test overwrites it at
            // `guard_address`.
            put_u32(guards_base + 4 * i, guards[i].word);
        }
        // Linking comes after both tables are complete, so that it covers every row added above.
        relink();
        put_u32(object_list, list);
    }
    GameMemoryContext context() { return GameMemoryContext({ram.data(), ram.size()}, true, check); }

    static std::uint16_t offset(std::string_view name) {
        for (const Field& f : fields)
            if (name == f.name) return f.offset;
        // Zero is a real offset, for example that of the actor's yaw, so an unknown name is
        // answered with 0xFFFF. The `put_field` helpers add the result unchecked, so their names
        // must be listed in `fields`.
        return 0xFFFF;
    }
    static std::uint32_t guard_address(std::string_view name) {
        for (std::uint32_t i = 0; i < std::size(guards); ++i)
            if (name == guards[i].name) return guards_base + 4 * i;
        // Zero marks an unknown name; it cannot be confused with a guard, as their addresses start
        // at `guards_base`.
        return 0;
    }
    // Stores the bit pattern of the float, so 1.0 is written as the word 0x3F800000.
    void put_float(std::uint32_t address, float v) { put_u32(address, std::bit_cast<std::uint32_t>(v)); }
    void put_field_u32(std::uint32_t record, std::string_view name, std::uint32_t v) { put_u32(record + offset(name), v); }
    void put_field_u16(std::uint32_t record, std::string_view name, std::uint16_t v) { put_u16(record + offset(name), v); }
    void put_field_u8(std::uint32_t record, std::string_view name, std::uint8_t v) { put_u8(record + offset(name), v); }
    void put_field_float(std::uint32_t record, std::string_view name, float v) { put_float(record + offset(name), v); }

    /// The n-th record area of 0x200 bytes, for controls, headers and the like.
    static constexpr std::uint32_t record(std::uint32_t n) { return records + record_stride * n; }
    static constexpr std::uint32_t actor(std::uint32_t n) { return actors + actor_stride * n; }

    /// Appends an actor of `type` at (x, y, z) to the object list.
    std::uint32_t add_actor(std::int16_t type, float x, float y, float z, std::uint16_t id = 0) {
        // The slot and the list entry both use the count from before the increment: the first
        // actor lies at 0x80220000 and the second at 0x80220100.
        const std::uint32_t a = actor(count);
        put_u32(list + 4 * count, a);
        put_field_u16(a, "layout.actor.type", static_cast<std::uint16_t>(type));
        put_field_u16(a, "layout.actor.objectId", id);
        // The position is three floats at +12, +16 and +20. These offsets are written out because
        // `fields` has no names for them.
        put_float(a + 12, x);
        put_float(a + 16, y);
        put_float(a + 20, z);
        // The count in RAM is raised last and always equals the number of list entries written so
        // far.
        put_u32(object_count, ++count);
        return a;
    }
    void set_name(std::uint32_t actor_address, std::uint32_t header, std::string_view name) {
        put_field_u32(actor_address, "layout.actor.header", header);
        // The name field is 16 bytes at +4 of the header. Shorter names are padded with zeros,
        // which clears an earlier, longer name; a name of 16 characters or more is cut there and
        // has no terminator.
        for (std::uint32_t i = 0; i < 16; ++i) put_u8(header + 4 + i, i < name.size() ? name[i] : 0);
    }
    /// A chest with content `content`, closed, its approach 10 units in front.
    std::uint32_t add_chest(std::uint32_t control, std::uint8_t content, float x = 100, float y = 0, float z = 50) {
        const std::uint32_t a = add_actor(actor_type::chest, x, y, z, 700);
        put_field_u32(a, "layout.actor.control", control);
        put_field_u8(control, "layout.chestControl.content", content);
        put_field_u8(control, "layout.chestControl.state", 1);
        put_field_float(control, "layout.chestControl.offsetZ", 10);
        put_field_float(control, "layout.chestControl.radius", 24);
        put_field_float(control, "layout.chestControl.height", 40);
        return a;
    }
    /// A talking NPC (type 90) or a squad member (type 24) of a squad of `squad_type`.
    std::uint32_t add_npc(std::uint16_t id, std::int16_t health, std::uint32_t area) {
        const std::uint32_t a = add_actor(actor_type::npc, 1, 2, 3, id);
        put_field_u32(a, "layout.actor.control", record(area));
        put_field_u32(a, "layout.actor.properties", record(area + 1));
        put_field_u16(record(area + 1), "layout.properties.health", static_cast<std::uint16_t>(health));
        return a;
    }
    // Adds two actors, the squad first and then the member, and returns the member; the object
    // count rises by 2. It takes three areas: the member's control, its properties and the squad's
    // record.
    std::uint32_t add_squad_member(std::uint16_t squad_type, std::int16_t health, std::uint32_t area) {
        const std::uint32_t squad = add_actor(actor_type::squad, 0, 0, 0);
        put_field_u32(squad, "layout.actor.control", record(area + 2));
        put_field_u16(record(area + 2), "layout.squadRecord.type", squad_type);
        const std::uint32_t a = add_actor(actor_type::squad_member, 4, 5, 6, 300);
        put_field_u32(a, "layout.actor.control", record(area));
        put_field_u32(a, "layout.actor.properties", record(area + 1));
        put_field_u16(record(area + 1), "layout.properties.health", static_cast<std::uint16_t>(health));
        // This link closes the chain a reader follows from the member: its control gives the squad
        // actor, whose control gives the record with the squad type.
        put_field_u32(record(area), "layout.squadControl.squad", squad);
        return a;
    }
    /// An exit to level (high << 8 | low) under condition `condition`.
    std::uint32_t add_exit(std::uint8_t high, std::uint8_t low, std::uint16_t condition, std::uint32_t area) {
        const std::uint32_t a = add_actor(actor_type::exit, 7, 8, 9);
        put_field_u32(a, "layout.actor.control", record(area));
        put_field_u32(a, "layout.actor.objectData", record(area + 1));
        put_field_float(record(area), "layout.exitControl.normalY", 1);
        // The exit's own position lies on the plane: with a normal of (0, 1, 0) and y = 8, the
        // distance is 8 - 8 = 0.
        put_field_float(record(area), "layout.exitControl.planeD", -8);
        // The exit's radius is an integer word, whereas the chest's radius is a float.
        put_field_u32(record(area), "layout.exitControl.radius", 30);
        put_field_u16(record(area), "layout.exitControl.condition", condition);
        put_field_u16(record(area), "layout.exitControl.directional", 0xFFFF);
        put_field_u8(record(area + 1), "layout.exitDefinition.levelHigh", high);
        put_field_u8(record(area + 1), "layout.exitDefinition.levelLow", low);
        return a;
    }

    // ---- The track: `blocks` blocks of `faces` faces over `faces` + 2 vertices in one batch ----
    static constexpr std::uint32_t block_record(std::uint32_t b) { return track_blocks + 72 * b; }
    // Neighbouring faces share vertices as in a strip: face f uses vertices f, f + 1 and f + 2, so
    // n faces need n + 2 vertices. More blocks cost only a record each, as the arrays are shared.
    void build_track(std::uint32_t blocks, std::uint32_t faces, std::uint32_t batches = 1) {
        put_u32(current_track, track);
        put_field_u32(track, "layout.track.blocks", track_blocks);
        put_field_u16(track, "layout.track.blockCount", static_cast<std::uint16_t>(blocks));
        // One shared set of arrays: every block reads the same geometry.
        const std::uint32_t vertices = mesh_data, face_array = mesh_data + 0x30000, batch_array = mesh_data + 0x70000,
                            plane_indices = mesh_data + 0x71000, planes = mesh_data + 0x91000;
        const std::uint32_t vertex_count = faces + 2;
        for (std::uint32_t v = 0; v < vertex_count; ++v) {
            put_u16(vertices + 10 * v, static_cast<std::uint16_t>(v));
            // The heights run from 0 down to -6 and repeat every seven vertices, so the surface is
            // not flat. Vertex 9 lies at (9, -2, 18).
            put_u16(vertices + 10 * v + 2, static_cast<std::uint16_t>(-static_cast<std::int16_t>(v % 7)));
            put_u16(vertices + 10 * v + 4, static_cast<std::uint16_t>(v * 2));
        }
        // Batch j covers faces [j * faces / batches, (j + 1) * faces / batches) from vertex j * faces / batches.
        for (std::uint32_t j = 0; j <= batches; ++j) {
            const std::uint32_t first = j * faces / batches;
            put_u16(batch_array + 16 * j + 6, static_cast<std::uint16_t>(first));
            put_u16(batch_array + 16 * j + 8, static_cast<std::uint16_t>(first));
            put_u32(batch_array + 16 * j + 12, 0x100 + j);
        }
        for (std::uint32_t f = 0; f < faces; ++f) {
            // The inner division finds the face's batch and the outer one that batch's first face.
            // With 8 faces in 2 batches, face 5 is in batch 1, which starts at 4.
            const std::uint32_t first = (f * batches / faces) * faces / batches;
            // Indices are bytes relative to the batch: face 5 above gets 1, 2 and 3, meaning
            // vertices 5, 6 and 7. They are exact for up to 254 faces a batch; one face more would
            // need index 256, which is stored as 0.
            const std::uint32_t k = f - first;  // relative to the batch's first vertex
            put_u8(face_array + 16 * f + 1, static_cast<std::uint8_t>(k));
            put_u8(face_array + 16 * f + 2, static_cast<std::uint8_t>(k + 1));
            put_u8(face_array + 16 * f + 3, static_cast<std::uint8_t>(k + 2));
            // Even faces use plane 0 and odd faces plane 1, so a reader that mixes up faces also
            // reports the wrong normal. Only the first halfword of each 8-byte entry is written.
            put_u16(plane_indices + 8 * f, static_cast<std::uint16_t>(f % 2));
        }
        put_float(planes + 4, 1);          // plane 0: up
        put_float(planes + 16 + 8, -1);    // plane 1: toward -z
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const std::uint32_t r = block_record(b);
            put_field_u32(r, "layout.trackBlock.vertices", vertices);
            put_field_u32(r, "layout.trackBlock.faces", face_array);
            put_field_u32(r, "layout.trackBlock.batches", batch_array);
            put_field_u32(r, "layout.trackBlock.planeIndices", plane_indices);
            put_field_u32(r, "layout.trackBlock.planes", planes);
            put_field_u16(r, "layout.trackBlock.vertexCount", static_cast<std::uint16_t>(vertex_count));
            put_field_u16(r, "layout.trackBlock.faceCount", static_cast<std::uint16_t>(faces));
            put_field_u16(r, "layout.trackBlock.batchCount", static_cast<std::uint16_t>(batches));
        }
    }

    // ---- One collision bridge: a quad of two faces under a matrix that scales by `scale` ----
    static constexpr std::uint32_t bridge_state = 0x803D'0000, bridge_properties = 0x803D'0200,
                                   bridge_models = 0x803D'0300, bridge_instance = 0x803D'0400,
                                   bridge_model = 0x803D'0500, bridge_collision = 0x803D'0600,
                                   bridge_vertices = 0x803D'0700, bridge_faces = 0x803D'0800,
                                   bridge_batches = 0x803D'0900, bridge_plane_indices = 0x803D'0A00,
                                   bridge_planes = 0x803D'0B00;
    // Enters the bridge in the object list and also at the end of the asset table, whose count is
    // read back from RAM. The state, model and mesh addresses are fixed, so a second bridge shares
    // them with the first and its arguments apply to both.
    std::uint32_t add_bridge(float scale = 1, bool enabled = true) {
        const std::uint32_t a = add_actor(actor_type::bridge, 0, 0, 0);
        put_u32(asset_table + 4 * (ram_word(asset_count)), a);
        put_u32(asset_count, ram_word(asset_count) + 1);
        put_u32(asset_table_global, asset_table);
        put_field_u32(a, "layout.actor.state", bridge_state);
        put_field_u32(a, "layout.actor.properties", bridge_properties);
        put_field_u32(a, "layout.actor.models", bridge_models);
        // The enable flag is byte 11 of the properties, with no name in `fields`.
        put_u8(bridge_properties + 11, enabled ? 1 : 0);
        for (const auto* name : {"layout.bridgeState.lowerX", "layout.bridgeState.lowerY", "layout.bridgeState.lowerZ"})
            put_field_float(bridge_state, name, -10);
        for (const auto* name : {"layout.bridgeState.upperX", "layout.bridgeState.upperY", "layout.bridgeState.upperZ"})
            put_field_float(bridge_state, name, 10);
        put_field_u8(bridge_state, "layout.bridgeState.matrixIndex", 1);
        put_field_u8(bridge_state, "layout.bridgeState.modelIndex", 0);
        // Matrix 1: x scaled by `scale`, y and z kept, moved up by 5.
        const std::uint32_t m = bridge_state + 0x80 + 64;
        put_float(m + 0, scale);
        put_float(m + 20, 1);
        put_float(m + 40, 1);
        // The translation sits in the fourth row, at +48, +52 and +56, and only y is set. With a
        // scale of 2, the corner (1, 0, 1) moves to (2, 5, 1).
        put_float(m + 52, 5);
        put_float(m + 60, 1);
        // The model list holds pointers to instances, and this is entry 0, the one the model index
        // above selects.
        put_u32(bridge_models, bridge_instance);
        put_field_u32(bridge_instance, "layout.instance.model", bridge_model);
        put_field_u32(bridge_instance, "layout.instance.vertices", bridge_vertices);
        put_field_u32(bridge_instance, "layout.instance.collision", 0);
        put_field_u16(bridge_model, "layout.model.vertexCount", 4);
        put_field_u16(bridge_model, "layout.model.batchCount", 1);
        put_field_u32(bridge_model, "layout.model.faces", bridge_faces);
        put_field_u32(bridge_model, "layout.model.batches", bridge_batches);
        put_field_u32(bridge_model, "layout.model.collision", bridge_collision);
        // The model's collision block keeps the pointer to the plane indices at +0 and the pointer
        // to the planes at +12.
        put_u32(bridge_collision, bridge_plane_indices);
        put_u32(bridge_collision + 12, bridge_planes);
        const std::int16_t corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
        for (std::uint32_t v = 0; v < 4; ++v)
            for (std::uint32_t c = 0; c < 3; ++c)
                put_u16(bridge_vertices + 10 * v + 2 * c, static_cast<std::uint16_t>(corners[v][c]));
        put_u16(bridge_batches + 8, 0);
        // The closing entry of the single batch: its first face is 2, so batch 0 covers faces 0
        // and 1.
        put_u16(bridge_batches + 16 + 8, 2);
        put_u32(bridge_batches + 12, 0x40);
        for (std::uint32_t f = 0; f < 2; ++f) {
            // The two faces form a fan around corner 0, (0, 1, 2) and (0, 2, 3), which together
            // cover the quad.
            put_u8(bridge_faces + 16 * f + 1, 0);
            put_u8(bridge_faces + 16 * f + 2, static_cast<std::uint8_t>(f + 1));
            put_u8(bridge_faces + 16 * f + 3, static_cast<std::uint8_t>(f + 2));
            // Entries are 14 bytes apart here, against 8 on the track. Both faces use plane 0,
            // which points up.
            put_u16(bridge_plane_indices + 14 * f, 0);
        }
        put_float(bridge_planes + 4, 1);
        return a;
    }
    // Rewrites only the x scale in matrix 1, so the lift of 5 and the other axes stay as
    // `add_bridge` set them. Call it after `add_bridge`, which writes this word itself.
    void set_bridge_scale(float scale) { put_float(bridge_state + 0x80 + 64, scale); }
    // Moves one corner, 0 to 3, in model units, before the matrix is applied.
    void put_bridge_vertex_x(std::uint32_t v, std::int16_t x) {
        put_u16(bridge_vertices + 10 * v, static_cast<std::uint16_t>(x));
    }

    /// The save record with the current character's tokens and quest items.
    void build_save() {
        put_u32(selected_player, save);
        for (std::uint32_t i = 0; i < 3; ++i) {
            // The characters lie 118 bytes apart from +348. Each gets values of its own, tokens
            // 10, 11 and 12 and item bits 16, 17 and 18, so a reader that picks the wrong
            // character returns a visibly different result.
            put_u16(save + 348 + 118 * i + offset("layout.saveCharacter.tokens"), static_cast<std::uint16_t>(10 + i));
            put_u32(save + 348 + 118 * i + offset("layout.saveCharacter.items"), 0x0001'0000u << i);
        }
        put_u8(save + offset("layout.saveGame.flags") + 0, 0x08);  // story flag 3
    }

    // Reads a word back one byte at a time. RAM is kept in word order, so game byte p lies at
    // index p ^ 3: the word at 0x80000004 comes from indices 7, 6, 5 and 4, highest byte first.
    // The mask removes the segment bits, turning 0x80210000 into 0x00210000; the result must lie
    // within the 4 MiB, as nothing checks it.
    std::uint32_t ram_word(std::uint32_t address) const {
        const std::uint32_t p = address & 0x1FFF'FFFFu;
        return std::uint32_t{ram[p ^ 3]} << 24 | std::uint32_t{ram[(p + 1) ^ 3]} << 16 |
               std::uint32_t{ram[(p + 2) ^ 3]} << 8 | ram[(p + 3) ^ 3];
    }
};

}  // namespace zvk::game::testing
