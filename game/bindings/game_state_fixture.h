/*
 * Builds a guest RAM image and the binding tables that describe it from one `Layout`. The
 * constructor replaces the base fixture's rows, relinks them, writes the guard words and then the
 * player's records. The same displacements go into the encoded load instructions and into the
 * addresses written, so code that takes its offsets from the bindings finds the values. Code that
 * changes the rows later must call relink() again before it resolves a global.
 */
#pragma once
// The game records that the state gates read, laid out in a synthetic revision: the globals, the
// layout words (their displacements chosen by a `Layout`, so a test can move every field) and the
// guard words at the revision's addresses, with a controllable player in RAM.

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "game/bindings/game_memory_fixture.h"

namespace zvk::game::testing {

// Byte displacements within the guest records. Fields loaded by lw are multiples of 4 and `type`,
// loaded by lh, is even. The defaults agree with the record spans in the gates: `scripted` at
// 0x5C0 plus 4 bytes ends at 1476.
struct Layout {
    std::uint16_t control = 0x68, animation = 0x3B, type = 0x48;
    std::uint16_t port = 0, character_flags = 1, boss = 0xFC, sidekick_mode = 0x10D, movement = 0x568,
                  scripted = 0x5C0, aim_inhibited = 0x18;
    // animation timer, secondary timer, action, damage, dialogue, transition, mission, script
    std::array<std::uint16_t, 8> locks = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    std::uint16_t owner = 0x24, sidekick_flags = 0x94;
};

/// The same records with other displacements: fixed offsets in the gates fail against it.
inline Layout moved_layout() {
    // Each value differs from its default but keeps its alignment: `control` goes from 0x68 to
    // 0x6C, `type` from 0x48 to 0x46. A gate with 0x68 written in would read a zero word here
    // instead of the control pointer.
    Layout l;
    l.control = 0x6C;
    l.animation = 0x3C;
    l.type = 0x46;
    l.port = 2;
    l.character_flags = 3;
    l.boss = 0x100;
    l.sidekick_mode = 0x10E;
    l.movement = 0x560;
    l.scripted = 0x5B0;
    l.aim_inhibited = 0x28;
    l.locks = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    l.owner = 0x2C;
    l.sidekick_flags = 0x98;
    return l;
}

// The constructor's loop relies on sidekickMode standing at index 7; it is the one name here
// without an entry in `Layout::locks`.
inline constexpr std::array<const char*, 9> lock_names = {
    "layout.playerControl.animationTimer", "layout.playerControl.secondaryAnimationTimer",
    "layout.playerControl.actionLock",     "layout.playerControl.damageLock",
    "layout.playerControl.dialogueLock",   "layout.playerControl.transitionLock",
    "layout.playerControl.missionLock",    "layout.playerControl.sidekickMode",
    "layout.playerControl.scriptLock"};

// The scenario's records start 0x1000 bytes apart, wider than the 1520-byte control record, so
// none runs into the next. RAM starts zeroed, so what is not written, such as the lock bytes and
// globals.gameMode, reads as 0.
struct GateFixture : GameMemoryFixture {
    // Where the records of the scenario lie.
    static constexpr std::uint32_t actor = 0x8020'0000, control = 0x8020'1000, sidekick = 0x8020'2000,
                                   sidekick_control = 0x8020'3000, save = 0x8020'4000, list = 0x8020'5000,
                                   static_camera = 0x8020'6000, scripted_object = 0x8020'7000,
                                   boss = 0x8020'8000, second_actor = 0x8020'9000, second_control = 0x8020'A000;

    Layout layout;
    // Initialised after the base class has filled `linked` and before the constructor body changes
    // the rows.
    GameDataCheck check{linked};

    // The two row counts are minimum table sizes; 0 adds no padding.
    explicit GateFixture(Layout l = {}, std::size_t data_rows = 0, std::size_t instruction_rows = 0) : layout(l) {
        // These ranges take in the instruction rows below: the guards fall in the first six, the
        // layout loads and the padding in the one at 0x60000.
        owners = {{0, 0xE000, 0x100},  {0, 0x2B000, 0x100}, {0, 0x2F300, 0x200}, {0, 0x32B00, 0x200},
                  {0, 0x42300, 0x40},  {0, 0x47800, 0x100}, {0, 0x60000, 0x400}, {1, 0, 0x100}};
        const auto bss = [](std::uint32_t offset, std::uint32_t size, std::uint32_t alignment) {
            return console::GameBindingReference{us, 0, 1, offset, size, alignment};
        };
        data = {
            {"globals.gameMode", bss(0x4CC74, 4, 4), 1},
            {"globals.pauseActive", bss(0x4CC6D, 1, 1), 1},
            {"globals.multiPlayerGame", {us, 0, 0, 0x4964, 1, 1}, 1},
            {"globals.playerPorts", bss(0x4A5B0, 4, 1), 1},
            {"globals.cutsceneCameraActive", bss(0x100, 4, 4), 1},
            {"globals.controllerDisabled", bss(0x104, 4, 4), 1},
            {"globals.racingInGame", bss(0x108, 1, 1), 1},
            {"globals.multiGameType", bss(0x109, 1, 1), 1},
            {"globals.cooperativeGame", bss(0x10A, 1, 1), 1},
            {"globals.numberOfPlayers", bss(0x10B, 1, 1), 1},
            {"globals.staticCamera", bss(0x10C, 4, 4), 1},
            {"globals.playerList", bss(0x110, 4, 4), 1},
            {"globals.playerCount", bss(0x114, 4, 4), 1},
            {"globals.sidekickActor", bss(0x118, 4, 4), 1},
            {"globals.selectedPlayer", bss(0x11C, 4, 4), 1},
            {"globals.multiplayerRecords", bss(0x120, 640, 4), 0},
        };
        // Padding to the game's row counts, in front: the gates' names are found last.
        for (std::size_t i = data.size(); i < data_rows; ++i) {
            // `i` starts at the 16 rows above, so asking for 20 adds four, at offsets 0x1040 to
            // 0x104C, clear of multiplayerRecords, which ends at 0x3A0.
            padding.push_back("diagnostic.padding" + std::to_string(i));
            data.insert(data.begin(), {padding.back(), bss(0x1000 + 4 * static_cast<std::uint32_t>(i), 4, 4), 1});
        }
        // The 20 layout loads take consecutive words from 0x60000 to 0x6004C, below the padding at
        // 0x60200.
        std::uint32_t next = 0x60000;
        const auto code = [&](const char* name, std::uint32_t word) {
            instructions.push_back({name, {us, 0, next}, word});
            next += 4;
        };
        // Loads and stores of $v0 at a displacement from $s0: lw, lh, lb, lbu.
        const auto lw = [](std::uint16_t d) { return 0x8E02'0000u | d; };
        // The displacement fills the low 16 bits of the instruction, so lh(0x48) is 0x86020048.
        const auto lh = [](std::uint16_t d) { return 0x8602'0000u | d; };
        const auto lb = [](std::uint16_t d) { return 0x8202'0000u | d; };
        const auto lbu = [](std::uint16_t d) { return 0x9202'0000u | d; };
        instructions.clear();
        code("layout.actor.control", lw(l.control));
        code("layout.actor.animation", lbu(l.animation));
        code("layout.actor.type", lh(l.type));
        code("layout.playerControl.port", lb(l.port));
        code("layout.playerControl.characterFlags", lbu(l.character_flags));
        code("layout.playerControl.boss", lw(l.boss));
        code("layout.playerControl.movement", lbu(l.movement));
        code("layout.playerControl.scriptedMovement", lw(l.scripted));
        code("layout.playerControl.aimInhibited", lbu(l.aim_inhibited));
        // Index 7 has its own field, so the name after it steps back by one: index 8, scriptLock,
        // uses `locks[7]`.
        for (std::size_t i = 0; i < lock_names.size(); ++i)
            code(lock_names[i], lbu(i == 7 ? l.sidekick_mode : l.locks[i < 7 ? i : i - 1]));
        code("layout.sidekickControl.owner", lw(l.owner));
        code("layout.sidekickControl.flags", lbu(l.sidekick_flags));
        // Rows hold offsets into the main segment, which starts at 0x80000400, so 0x80042720
        // becomes 0x42320. The guard words are the same for every `Layout`.
        for (const Guard& g : guards) instructions.push_back({g.name, {us, 0, g.address - 0x8000'0400u}, g.word});
        for (std::size_t i = instructions.size(); i < instruction_rows; ++i) {
            padding.push_back("render.padding" + std::to_string(i));
            // Offsets repeat after 64 rows, which keeps them between 0x60200 and 0x602FC, inside
            // the owner range.
            instructions.insert(instructions.begin(), {padding.back(), {us, 0, 0x60200 + 4 * static_cast<std::uint32_t>(i % 64)}, 0});
        }
        // Must follow the last row change, since inserting can move a vector's storage, and must
        // precede build_player(), which resolves globals through the linked tables.
        relink();
        // RAM holds the same words as the rows, so overwriting one word here is enough to make its
        // guard differ.
        for (const Guard& g : guards) put_u32(g.address, g.word);
        build_player();
    }
    GameMemoryContext context() { return GameMemoryContext({ram.data(), ram.size()}, true, check); }

    // `name` must have a row in the linked `data`, because the lookup result is dereferenced.
    std::uint32_t global(std::string_view name) {
        return *console::resolve_data_address(descriptor, *console::find_game_binding(bindings, name, false), false);
    }
    void put_global_u8(std::string_view name, std::uint8_t v) { put_u8(global(name), v); }
    void put_global_u32(std::string_view name, std::uint32_t v) { put_u32(global(name), v); }

    /// A single-player game: one player on port 0 with a cooperative sidekick for player 2.
    void build_player() {
        put_u32(actor + layout.control, control);
        put_u8(control + layout.port, 0);
        // The high byte goes to the lowest address, so the port map reads 0, 1, 4, 4: index 0
        // gives port 0 and index 1 gives port 1.
        put_global_u32("globals.playerPorts", 0x0001'0404);
        put_u32(list, actor);
        put_global_u32("globals.playerList", list);
        put_global_u32("globals.playerCount", 1);
        put_global_u32("globals.selectedPlayer", save);
        put_global_u8("globals.numberOfPlayers", 1);
        put_u32(sidekick + layout.control, sidekick_control);
        put_u32(sidekick_control + layout.owner, actor);
        // Bit 0x80 is the second-player flag. With sidekickMode left at 0 and cooperativeGame set
        // to 1, it makes the sidekick eligible, on slot 1.
        put_u8(sidekick_control + layout.sidekick_flags, 0x80);
        put_global_u32("globals.sidekickActor", sidekick);
        put_global_u8("globals.cooperativeGame", 1);
        // Type 100 is the one the static-camera gate looks for. No pointer leads here until a test
        // stores this address as the scripted movement.
        put_u16(scripted_object + layout.type, 100);
    }
    /// The player in a boss fight: its boss pointer set and the boss movement.
    void build_boss() {
        // A non-zero boss pointer also makes is_player_unlocked() false. Movement 32 is one of the
        // two values is_boss_encounter() accepts, the other being 35.
        put_u32(control + layout.boss, boss);
        put_u8(control + layout.movement, 32);
    }

    struct Guard {
        const char* name;
        std::uint32_t address, word;
    };
    static constexpr Guard guards[] = {
        {"guard.camera.static_hi", 0x8004271C, 0x3C028010},    {"guard.camera.static_load", 0x80042720, 0x8C42B084},
        {"guard.camera.static_return", 0x80042724, 0x03E00008}, {"guard.camera.static_delay", 0x80042728, 0},
        {"guard.camera.load_scripted", 0x8002B484, 0x8E0505C0}, {"guard.camera.branch_scripted", 0x8002B48C, 0x10A0000E},
        {"guard.boss.load_owner", 0x80032FD8, 0x8E0D00FC},      {"guard.boss.branch_owner", 0x80032FE0, 0x11A0001E},
        {"guard.boss.dispatch_0_actor", 0x80033014, 0x8FA40090}, {"guard.boss.dispatch_0_state", 0x80033018, 0x8FA50094},
        {"guard.boss.dispatch_0_call", 0x8003301C, 0x0C01514C}, {"guard.boss.dispatch_0_delay", 0x80033020, 0},
        {"guard.boss.dispatch_1_actor", 0x8003302C, 0x8FA40090}, {"guard.boss.dispatch_1_state", 0x80033030, 0x8FA50094},
        {"guard.boss.dispatch_1_call", 0x80033034, 0x0C01514C}, {"guard.boss.dispatch_1_delay", 0x80033038, 0},
        {"guard.boss.dispatch_2_actor", 0x80033044, 0x8FA40090}, {"guard.boss.dispatch_2_state", 0x80033048, 0x8FA50094},
        {"guard.boss.dispatch_2_call", 0x8003304C, 0x0C01514C}, {"guard.boss.dispatch_2_delay", 0x80033050, 0},
        {"guard.player_list.count", 0x8000E468, 0x8DCE2D10},    {"guard.player_list.pointer", 0x8000E474, 0x8C422D0C},
        {"guard.character.load_mode", 0x80047C20, 0x91CE4FC4},  {"guard.character.load_player", 0x80047C80, 0x8D29D7D4},
        {"guard.sidekick.join_call", 0x8002F7A0, 0x0C010D44},   {"guard.sidekick.join_port", 0x8002F7A4, 0x24040001},
        {"guard.sidekick.input_call", 0x8002F85C, 0x0C00DC94},
    };

private:
    // Adding at the end of a deque leaves existing elements in place. A growing vector would move
    // the strings, and short ones can carry their characters inside the object.
    std::deque<std::string> padding;    // names of the padding rows, which view them: never moved
};

}  // namespace zvk::game::testing
