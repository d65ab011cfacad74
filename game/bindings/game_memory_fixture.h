#pragma once
// A synthetic revision for the checked-memory tests: this revision's main segment and overlay 19,
// a few functions, the data and instruction rows the tests name, and 4 MiB of RAM in word order.

#include <functional>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"

namespace zvk::game::testing {

inline constexpr std::string_view us = "zvk-us-r0";

struct GameMemoryFixture {
    std::string model_sha = std::string(64, 'a');
    std::string inputs_sha = std::string(64, 'b');
    std::string us_sha = std::string(40, '1');
    std::string pal_sha = std::string(40, '2');
    std::string jp_sha = std::string(40, '3');
    std::vector<console::RevisionRow> revisions = {
        {us, "us", "Korvanth (USA)", 'E', us_sha, {}, console::game_image_size},
        {"zvk-pal-r0", "pal", "Korvanth (Europe)", 'P', pal_sha, {}, console::game_image_size},
        {"orbel-kast-jp-r0", "jpn", "Orbel Kast (Japan)", 'J', jp_sha, {}, console::game_image_size}};
    std::vector<console::GameSegmentRecord> segments = {
        {1, 0x1000, 0x80000400, 0xA0260, 0x104F0, 0x54E50, 0, 0},
        {2, 0x200000, 0x01300000, 0x8000, 0x100, 0x80, 0x40, 19},
    };
    std::vector<console::GameOwnerRecord> owners = {
        {0, 0x2B000, 0x100}, {0, 0x32600, 0x100}, {0, 0x42300, 0x40}, {1, 0, 0x100}};
    std::vector<console::GameEntryAlias> aliases;
    std::vector<console::SymbolBinding> symbols = {{"game.controlPlayer", {us, 0, 0x2B000}}};
    std::vector<console::DataBinding> data = {
        {"globals.gameMode", {us, 0, 1, 0x4CC74, 4, 4}, 1},
        {"globals.pauseActive", {us, 0, 1, 0x4CC6D, 1, 1}, 1},
        {"globals.playerPorts", {us, 0, 1, 0x4A5B0, 4, 1}, 1},
        {"globals.frontendMode", {us, 0, 0, 0x4B50, 1, 1}, 1},
        {"globals.portControlModes", {us, 0, 1, 0x4A5B4, 8, 2}, 0},
        {"menu.pause.page", {us, 1, 1, 0x44, 4, 4}, 0},
    };
    std::vector<console::InstructionBinding> instructions = {
        {"layout.actor.control", {us, 0, 0x32668}, 0x8DD00068},                // lw $s0, 0x68($t6)
        {"layout.playerControl.port", {us, 0, 0x32670}, 0x82020000},           // lb $v0, 0($s0)
        {"layout.playerControl.turnBank", {us, 0, 0x32674}, 0xA6020120},       // sh $v0, 0x120($s0)
        {"layout.playerControl.scriptedMovement", {us, 0, 0x2B084}, 0x8E0505C0},
        {"layout.stack.slot", {us, 0, 0x32678}, 0x8FA20010},                   // lw $v0, 16($sp)
        {"layout.global.slot", {us, 0, 0x3267C}, 0x8C020010},                  // lw $v0, 16($zero)
        {"layout.negative.slot", {us, 0, 0x32680}, 0x8E02FFF0},                // lw $v0, -16($s0)
        {"layout.immediate.slot", {us, 0, 0x32684}, 0x26020010},               // addiu: not a load
        {"layout.double.slot", {us, 0, 0x32688}, 0xD6000018},                  // ldc1 $f0, 24($s0)
        {"guard.camera.static_hi", {us, 0, 0x4231C}, 0x3C028010},             // lui $v0, 0x8010
        {"guard.camera.static_load", {us, 0, 0x42320}, 0x8C42B084},
        {"guard.overlay.entry", {us, 1, 0x10}, 0x27BDFFE8},
    };
    console::GameDescriptor descriptor{1, us, us_sha, model_sha, inputs_sha, {}, {}, {}, {us, 0, 0}, 1};
    console::GameBindings bindings{3, us, model_sha, inputs_sha, {}, {}, 157, {32, 8, 16}, {}};
    console::LinkedGameData linked{};
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);

    GameMemoryFixture() { relink(); }
    GameMemoryFixture(const GameMemoryFixture&) = delete;
    GameMemoryFixture& operator=(const GameMemoryFixture&) = delete;

    /// Points the tables at the current rows, after a test changed them.
    void relink() {
        descriptor.segments = segments;
        descriptor.owners = owners;
        descriptor.aliases = aliases;
        bindings.symbols = symbols;
        bindings.data = data;
        bindings.instructions = instructions;
        linked = {revisions, &descriptor, &bindings, {us, 0xB1750, 0xB1880}};
    }

    // Guest RAM in word order: byte p of physical memory at host index p ^ 3.
    void put_u8(std::uint32_t address, std::uint8_t v) { ram[(address & 0x1FFF'FFFFu) ^ 3u] = v; }
    void put_u16(std::uint32_t address, std::uint16_t v) {
        put_u8(address, static_cast<std::uint8_t>(v >> 8));
        put_u8(address + 1, static_cast<std::uint8_t>(v));
    }
    void put_u32(std::uint32_t address, std::uint32_t v) {
        put_u16(address, static_cast<std::uint16_t>(v >> 16));
        put_u16(address + 2, static_cast<std::uint16_t>(v));
    }
};

/// The message of the GameMemoryError that `f` throws, or "" when it throws none.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const GameMemoryError& e) {
        return e.what();
    }
    return "";
}

/// The fixture's pair, checked once per fixture.
struct CheckedFixture : GameMemoryFixture {
    GameDataCheck check{linked};
    GameMemoryContext context() { return GameMemoryContext({ram.data(), ram.size()}, true, check); }
};

}  // namespace zvk::game::testing
