/*
 * Checks validate_game_bindings by changing a fixture that passes and comparing the returned code.
 * A mutation edits the fixture's fields first; validate then takes the descriptor and the bindings
 * from it and runs both validators. Codes come from the first failing check, so a row must leave
 * the earlier checks passing to reach its own.
 */
#include "runtime/console/game_bindings.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/console/internal/game_data_fixture.h"

namespace zvk::console {
namespace {

using testing::GameDataFixture;
using testing::us;

int validate(GameDataFixture& f) {
    const GameDescriptor& d = f.linked_descriptor();
    // The bindings check requires a valid descriptor, so a mutation that broke the descriptor is
    // reported here instead of passing as a bindings error.
    EXPECT_EQ(validate_game_descriptor(d, f.revisions), 0);
    return validate_game_bindings(d, f.linked_bindings());
}

TEST(GameBindings, FixtureIsValid) {
    GameDataFixture f;
    EXPECT_EQ(validate(f), 0);
}

TEST(GameBindings, EachMutationHitsItsCheck) {
    struct Case {
        const char* name;
        std::function<void(GameDataFixture&)> mutate;
        int code;
    };
    // Some rows in numbers: with the limit at 1, overlay index 2 is above it and gives 7;
    // alignment 3 fails because 3 & 2 is not zero; offset 0x42 is 66, which leaves 2 when divided
    // by 4. The name rows that expect 3 cover repeats within a list and across lists.
    const Case cases[] = {
        {"abi", [](auto& f) { f.bindings.binding_abi = 2; }, 1},
        {"revision", [](auto& f) { f.bindings.revision = testing::pal; }, 2},
        {"model digest", [](auto& f) { f.bindings.program_model_sha256 = testing::inputs_sha; }, 2},
        {"input digest", [](auto& f) { f.bindings.generation_input_sha256 = testing::model_sha; }, 2},
        {"overlay limit 0", [](auto& f) { f.bindings.overlay_limit = 0; }, 7},
        {"overlay above the limit", [](auto& f) { f.bindings.overlay_limit = 1; f.segments[1].overlay_index = 2; }, 7},
        {"layout word", [](auto& f) { f.bindings.layout_words[2] = 15; }, 7},
        {"empty symbol name", [](auto& f) { f.symbols[0].name = ""; }, 4},
        {"symbol mid-function without alias", [](auto& f) { f.symbols[0].reference.offset = 0x4C; }, 4},
        {"symbol of another revision", [](auto& f) { f.symbols[0].reference.revision = testing::pal; }, 4},
        {"sdk symbol in an overlay", [](auto& f) { f.symbols[3].name = "sdk.osRecvMesg"; f.symbols[2].name = "game.entry"; }, 4},
        {"repeated symbol name", [](auto& f) { f.symbols[1].name = "game.main"; }, 3},
        {"empty data name", [](auto& f) { f.data[0].name = ""; }, 5},
        {"extra part of the resident segment", [](auto& f) { f.data[0].reference.part = 2; }, 5},
        {"resident datum in an overlay's extra", [](auto& f) { f.data[2].resident = 1; }, 5},
        {"datum past its part", [](auto& f) { f.data[1].reference.size = 2; }, 5},
        {"alignment not a power of two", [](auto& f) { f.data[0].reference.alignment = 3; }, 5},
        {"misaligned datum", [](auto& f) { f.data[0].reference.offset = 2; }, 5},
        {"part 3", [](auto& f) { f.data[0].reference.part = 3; }, 5},
        {"data name of a symbol", [](auto& f) { f.data[1].name = "game.resume"; }, 3},
        {"repeated data name", [](auto& f) { f.data[2].name = "globals.counter"; }, 3},
        {"instruction outside every owner", [](auto& f) { f.instructions[0].reference.offset = 0x80; }, 6},
        {"unaligned instruction", [](auto& f) { f.instructions[0].reference.offset = 0x42; }, 6},
        {"instruction of no segment", [](auto& f) { f.instructions[0].reference.segment = 2; }, 6},
        {"instruction named like a datum", [](auto& f) { f.instructions[0].name = "globals.flag"; }, 3},
        {"instruction named like a symbol", [](auto& f) { f.instructions[0].name = "ovl.tick"; }, 3},
    };
    for (const Case& c : cases) {
        // A new fixture per row keeps the mutations from adding up.
        GameDataFixture f;
        c.mutate(f);
        EXPECT_EQ(validate(f), c.code) << c.name;
    }
}

TEST(GameBindings, SdkNameInTheResidentSegmentAndMidFunctionInstructionsAreValid) {
    GameDataFixture f;
    // The "sdk." prefix is refused for overlay segments only.
    f.symbols[2].name = "sdk.osRecvMesg";
    f.symbols.push_back({"sdk", {us, 1, 0}});                        // shorter than "sdk." itself
    // A symbol row moved to offset 0x4C gives 4 in the table above; an instruction row may use
    // such an offset.
    f.instructions.push_back({"layout.b", {us, 0, 0x4C}, 0});         // needs an owner, not a start
    EXPECT_EQ(validate(f), 0);
}

}  // namespace
}  // namespace zvk::console
