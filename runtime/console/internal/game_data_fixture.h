/*
 * Supplies validation tests with revision rows, descriptor tables and binding tables that refer to
 * one another. A test builds a GameDataFixture, edits its vectors or the descriptor and bindings
 * directly, and then calls linked_descriptor() and linked_bindings(), which put the current tables
 * into those two objects. Edits to a vector show up there only after that call. The revisions are
 * not linked in and have to be passed on separately.
 */
#pragma once
// A small valid descriptor and binding set for the validation tests; each test mutates a copy.

#include <string>
#include <vector>

#include "runtime/console/game_bindings.h"
#include "runtime/console/game_descriptor.h"

namespace zvk::console::testing {

inline constexpr std::string_view us = "zvk-us-r0";
inline constexpr std::string_view pal = "zvk-pal-r0";
// The digests are filler of the right length, 64 or 40 hex digits, with a different digit for each
// so that a mix-up shows.
inline const std::string model_sha(64, 'a');
inline const std::string inputs_sha(64, '0');
inline const std::string us_sha(40, '1');
inline const std::string pal_sha(40, '2');
inline const std::string jp_sha(40, '3');

inline std::vector<RevisionRow> fixture_revisions() {
    return {{us, "us", "Korvanth (USA)", 'E', us_sha, {}, game_image_size},
            {pal, "pal", "Korvanth (Europe)", 'P', pal_sha, {}, game_image_size},
            {"orbel-kast-jp-r0", "jpn", "Orbel Kast (Japan)", 'J', jp_sha, {}, game_image_size}};
}

struct GameDataFixture {
    std::vector<RevisionRow> revisions = fixture_revisions();
    std::vector<GameSegmentRecord> segments = {
        {1, 0x1000, 0x80000400, 0x100, 0x20, 0x40, 0, 0},
        {2, 0x2000, 0x00100000, 0x40, 0x10, 0x10, 0x20, 1},
    };
    std::vector<GameOwnerRecord> owners = {{0, 0, 0x40}, {0, 0x40, 0x40}, {1, 0, 0x40}};
    std::vector<GameEntryAlias> aliases = {{us, 0, 0x48}};
    GameDescriptor descriptor{1, us, us_sha, model_sha, inputs_sha, {}, {}, {}, {us, 0, 0}, 1};

    // The positions repeat those in the tables above: 0x40 starts the second owner row and 0x48 is
    // the alias row. A test that moves one should keep the other in step unless the mismatch is
    // what it tests.
    std::vector<SymbolBinding> symbols = {
        {"game.main", {us, 0, 0x40}},
        {"game.resume", {us, 0, 0x48}},
        {"sdk.osRecvMesg", {us, 0, 0}},
        {"ovl.tick", {us, 1, 0}},
    };
    std::vector<DataBinding> data = {
        {"globals.counter", {us, 0, 0, 0, 4, 4}, 1},
        {"globals.flag", {us, 0, 1, 0x3F, 1, 1}, 1},
        {"ovl.extra", {us, 1, 2, 0, 4, 4}, 0},
    };
    std::vector<InstructionBinding> instructions = {{"layout.a", {us, 0, 0x44}, 0x8C820010}};
    GameBindings bindings{3, us, model_sha, inputs_sha, {}, {}, 2, {32, 8, 16}, {}};

    /// The descriptor over the current tables.
    const GameDescriptor& linked_descriptor() {
        // Assigned anew on each call, so call this again after changing a table. The returned
        // reference is to the fixture's own member and lives only as long as the fixture.
        descriptor.segments = segments;
        descriptor.owners = owners;
        descriptor.aliases = aliases;
        return descriptor;
    }
    const GameBindings& linked_bindings() {
        bindings.symbols = symbols;
        bindings.data = data;
        bindings.instructions = instructions;
        return bindings;
    }
};

}  // namespace zvk::console::testing
