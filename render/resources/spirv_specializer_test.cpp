/*
 * Checks on the CPU how SPIR-V modules are parsed and then rewritten with fixed specialisation
 * constants. Small modules assembled word by word exercise the parser's refusals and its tables,
 * while two compiled shaders exercise folding of branches, switches and loops. A module is parsed
 * once and can then be specialised many times, and the fixture for the branches shader relies on
 * that. Output is judged by the validator, by counting opcodes and by walking the words, and
 * refusals by the text written to stderr.
 */
#include "render/resources/spirv_specializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "render/resources/shader_description.h"
#include "render/resources/testing/spirv_validation.h"
#include "shaders/specializeBranchesCS.h"
#include "shaders/specializeLoopsCS.h"

namespace Kiln {
namespace {

// Opcode numbers the hand-made modules use.
enum : std::uint32_t {
    opName = 5,
    opSource = 3,
    opLine = 8,
    opCapability = 17,
    opTypeVoid = 19,
    opTypeBool = 20,
    opTypeInt = 21,
    opTypeFunction = 33,
    opConstantTrue = 41,
    opConstant = 43,
    opSpecConstant = 50,
    opFunction = 54,
    opFunctionEnd = 56,
    opDecorate = 71,
    opSelectionMerge = 247,
    opLabel = 248,
    opBranch = 249,
    opBranchConditional = 250,
    opSwitch = 251,
    opReturn = 253,
};

/// Words of a hand-made module: header, then instructions.
struct Module {
    // The first five words are the header, with the ID bound in words[3]; instructions start at
    // index 5.
    std::vector<std::uint32_t> words;
    // Every ID in the module has to be below bound, so Module(4) has room for IDs 1 to 3. The
    // default version is 1.3.
    explicit Module(std::uint32_t bound, std::uint32_t version = 0x00010300) : words{0x07230203, version, 0, bound, 0} {}
    Module& op(std::uint32_t opcode, std::initializer_list<std::uint32_t> operands) {
        // The high half of an instruction's first word is its length including that word, the low
        // half its opcode. opTypeInt with three operands becomes 4 << 16 | 21 = 0x00040015.
        words.push_back(static_cast<std::uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands);
        return *this;
    }
    std::size_t bytes() const { return words.size() * 4; }
};

struct ParseResult {
    bool ok;
    std::string error;
};
// Parses with stderr redirected, so that a test can compare the message as well as the result.
// Fetching the text also ends the capture; only one can be active at a time, so callers must not
// have one open.
ParseResult parseCapturing(SpirvSpecializer& specializer, const void* data, std::size_t size) {
    testing::internal::CaptureStderr();
    const bool ok = specializer.parse(data, size);
    return {ok, testing::internal::GetCapturedStderr()};
}

// An empty string means the module is valid, which is why the tests compare with "".
std::string validate(const std::vector<std::uint32_t>& words) { return validateSpirv(words); }

// Builds one single-word constant per ID, in ascending order from 0, so a test that passes a count
// of 5 uses IDs 0 to 4.
std::vector<SpecConstant> rasterConstants(const ShaderDescription& description) {
    std::vector<SpecConstant> constants;
    for (std::uint32_t id = 0; id < rasterSpecConstantCount; id++) {
        constants.push_back({id, {rasterSpecConstantValue(description, id)}});
    }
    return constants;
}

// Parses the compiled branches shader anew for each test. The tests pass m_module to specialize
// repeatedly, so one call must leave it fit for the next.
class BranchesModule : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize)); }
    std::vector<std::uint32_t> input() const {
        // The size is in bytes and the array is read as words, hence the division by 4 for the end
        // pointer.
        return {zvk::shaders::specializeBranchesCS,
                zvk::shaders::specializeBranchesCS + zvk::shaders::specializeBranchesCSSize / 4};
    }
    SpirvSpecializer m_module;
};

TEST(SpirvSpecializerParse, HeaderOnlyModuleHasNoInstructions) {
    Module module(1);
    SpirvSpecializer specializer;
    EXPECT_TRUE(specializer.parse(module.words.data(), module.bytes()));
    EXPECT_TRUE(specializer.instructions().empty());
    // -1 says that no integer constant was found to stand in for a folded switch's selector.
    EXPECT_EQ(specializer.defaultSwitchOpConstantInt(), -1);
    Module newest(1, 0x00010600);
    // The same object parses a second module here, so nothing kept from the first may get in the
    // way.
    EXPECT_TRUE(specializer.parse(newest.words.data(), newest.bytes())) << "SPIR-V 1.6 is the newest accepted";
}

// Messages are compared in full, including the newline, so rewording one in the parser means
// changing it here.
TEST(SpirvSpecializerParse, RefusesBrokenModulesWithTheirMessage) {
    struct Case {
        const char* name;
        Module module;
        std::size_t bytes;  // 0: the whole module
        const char* error;
    };
    // The limits are tested right at the edge: 19 bytes is one short of the header, 0x00010601 is
    // one past the newest version, and ID 2 equals a bound of 2. The wrong magic is the right one
    // with its bytes swapped. Type 3 and label 3 lie within their bound of 4 but are never
    // defined, unlike type 9, which is past it. In the last case, values 4 and 5 each take the
    // other as an operand, so neither can be ordered first.
    const std::vector<Case> cases = {
        {"19 bytes", Module(1), 19, "Not enough words in SPIR-V.\n"},
        {"magic", [] { Module m(1); m.words[0] = 0x03022307; return m; }(), 0, "Invalid SPIR-V Magic Number on header.\n"},
        {"version", Module(1, 0x00010601), 0,
         "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        {"result ID at the bound", Module(2).op(opTypeVoid, {2}), 0, "SPIR-V Parsing error. Invalid Result ID: 2.\n"},
        {"unsupported opcode", Module(4).op(opLine, {1, 2, 3}), 0, "OpLine is not supported yet.\n"},
        {"unknown opcode", Module(4).op(999, {}), 0, "Unknown is not supported yet.\n"},
        {"undefined type", Module(4).op(opConstant, {3, 1, 5}), 0, "SPIR-V Parsing error. Result 3 is not valid.\n"},
        {"type ID past the bound", Module(4).op(opConstant, {9, 1, 5}), 0, "SPIR-V Parsing error. Invalid Type ID: 9.\n"},
        {"branch to nothing", Module(4).op(opBranch, {3}), 0, "SPIR-V Parsing error. Invalid Operand ID: 3.\n"},
        {"switch without an integer constant",
         Module(4).op(opTypeBool, {1}).op(opConstantTrue, {1, 2}).op(opLabel, {3}).op(opSwitch, {2, 3}), 0,
         "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically "
         "is not supported yet.\n"},
        {"values that use each other",
         Module(7).op(opTypeInt, {1, 32, 0}).op(opConstant, {1, 2, 1}).op(128, {1, 4, 5, 2}).op(128, {1, 5, 4, 2}), 0,
         "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
         "operations).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpirvSpecializer specializer;
        // A byte count of 0 in the table stands for the whole module, so only the short-header
        // case passes its own size.
        const ParseResult result =
            parseCapturing(specializer, c.module.words.data(), c.bytes != 0 ? c.bytes : c.module.bytes());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(SpirvSpecializerParse, UnparsedOrFailedModulesAreNotSpecialised) {
    SpirvSpecializer never;
    std::vector<std::uint8_t> output;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SpirvSpecializer::specialize(never, nullptr, 0, output, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Optimization error. The module was not parsed.\n");

    Module module(4);
    // The type is accepted before opLine is refused, so the parse stops with part of the module
    // already read; specialize must still turn it down.
    module.op(opTypeInt, {1, 32, 0}).op(opLine, {1, 2, 3});
    SpirvSpecializer failed;
    EXPECT_FALSE(parseCapturing(failed, module.words.data(), module.bytes()).ok);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SpirvSpecializer::specialize(failed, nullptr, 0, output, true));
    // The text isn't checked here, but it has to be fetched to end the capture.
    testing::internal::GetCapturedStderr();

    // A header-only module specialises to itself.
    Module empty(1);
    SpirvSpecializer header;
    ASSERT_TRUE(header.parse(empty.words.data(), empty.bytes()));
    ASSERT_TRUE(SpirvSpecializer::specialize(header, nullptr, 0, output, true));
    EXPECT_EQ(output.size(), 20u);
    EXPECT_EQ(std::memcmp(output.data(), empty.words.data(), 20), 0);
}

TEST(SpirvSpecializerParse, RefusesInstructionsThatDoNotFitTheModule) {
    // Both words carry opcode 17 in the low half. The first claims a length of 0, with which a
    // reader would never advance; the second claims 5 words where only 2 are left.
    for (const std::uint32_t first : {0x00000011u, 0x00050011u}) {
        Module module(2);
        module.words.push_back(first);
        module.words.push_back(1);
        SpirvSpecializer specializer;
        EXPECT_FALSE(parseCapturing(specializer, module.words.data(), module.bytes()).ok) << std::hex << first;
    }
}

TEST(SpirvSpecializerParse, LaterSpecIdDecorationWinsTheSlot) {
    Module module(6);
    // Both decorations give spec ID 2, first to result 3 and then to result 4.
    module.op(opDecorate, {3, 1, 2})
        .op(opDecorate, {4, 1, 2})
        .op(opTypeInt, {1, 32, 0})
        .op(opSpecConstant, {1, 3, 7})
        .op(opSpecConstant, {1, 4, 8});
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.words.data(), module.bytes()));
    // The table is indexed by spec ID, so the highest ID, 2, makes three slots, and the unused
    // ones hold none. Instructions count from 0 in module order: slot 2 names the constant at
    // index 4 and the decoration at index 1, both belonging to result 4.
    ASSERT_EQ(specializer.specializations().size(), 3u);
    EXPECT_EQ(specializer.specializations()[0].constantInstructionIndex, SpirvSpecializer::none);
    EXPECT_EQ(specializer.specializations()[2].constantInstructionIndex, 4u);
    EXPECT_EQ(specializer.specializations()[2].decorationInstructionIndex, 1u);
    // The losing decoration is still listed, although no slot refers to it.
    EXPECT_EQ(specializer.decorations(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(SpirvSpecializerParse, ResolutionOrderPutsIndependentInstructionsFirstInModuleOrder) {
    Module module(8);
    // The function type at index 2 uses the void type, and the function at index 4 uses that
    // function type, so they come one and two levels later. Label, return and end use no IDs and
    // move ahead of them.
    module.op(opCapability, {1})
        .op(opTypeVoid, {1})
        .op(opTypeFunction, {2, 1})
        .op(opTypeInt, {3, 32, 0})
        .op(opFunction, {1, 4, 0, 2})
        .op(opLabel, {5})
        .op(opReturn, {})
        .op(opFunctionEnd, {});
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(module.words.data(), module.bytes()));
    // Level 0: capability, void, int, label, return, end; then the function type; then the function.
    EXPECT_EQ(specializer.instructionOrder(), (std::vector<std::uint32_t>{0, 1, 3, 5, 6, 7, 2, 4}));
}

TEST_F(BranchesModule, CompiledModuleIsValidAndParses) {
    // Validating the input first means that a later validation failure points at the specialised
    // output.
    EXPECT_EQ(validate(input()), "");
    // The other tests pass five constants, so IDs 0 to 4 must each have an instruction behind
    // them.
    ASSERT_GE(m_module.specializations().size(), 5u);
    for (std::uint32_t id = 0; id < 5; id++) {
        EXPECT_NE(m_module.specializations()[id].constantInstructionIndex, SpirvSpecializer::none) << id;
    }
    // Folding the switch needs an integer constant to put in place of its selector.
    EXPECT_GE(m_module.defaultSwitchOpConstantInt(), 0);
    EXPECT_EQ(m_module.phis().size(), 3u);  // the two merges and the short-circuit and
}

TEST_F(BranchesModule, FoldsBranchesAndSwitchesOnTheDescription) {
    struct Case {
        const char* name;
        ShaderDescription description;
        std::size_t branchConditionals;
    };
    // ccH > 100 && omL != 0 is a short-circuit branch of its own unless both fold.
    const std::vector<Case> cases = {
        {"all zero", {}, 0},
        {"omL bit 2, flags 1", {.ccL = 0, .ccH = 0, .omL = 4, .omH = 9, .flags = 1}, 0},
        {"default case, ccH large", {.ccL = 0x30000000, .ccH = 200, .omL = 1, .omH = 0, .flags = 2}, 0},
        {"largest values", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0},
    };
    const std::vector<std::uint32_t> original = input();
    // Without conditional branches in the input, a count of zero in the output would prove
    // nothing.
    ASSERT_GE(countSpirvOpcode(original, opBranchConditional), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpecConstant> constants = rasterConstants(c.description);
        std::vector<std::uint8_t> output;
        ASSERT_TRUE(SpirvSpecializer::specialize(m_module, constants.data(), 5, output, true));
        ASSERT_EQ(output.size() % 4, 0u);
        const std::vector<std::uint32_t> words = spirvWords(output);
        EXPECT_EQ(validate(words), "");
        // Removed instructions leave their IDs unused, which SPIR-V permits as long as the bound
        // stays above the IDs in use.
        EXPECT_EQ(words[3], original[3]) << "the bound is kept";
        EXPECT_EQ(countSpirvOpcode(words, opBranchConditional), c.branchConditionals);
        EXPECT_EQ(countSpirvOpcode(words, opSpecConstant), 0u);
        EXPECT_EQ(countSpirvOpcode(words, opName), 0u);
        EXPECT_EQ(countSpirvOpcode(words, opSource), 0u);
        EXPECT_LT(words.size(), original.size());
        // The folded switch is three words on the replacement constant, its merge kept.
        std::size_t switches = 0;
        // Starts after the five header words and steps by the length in the high half of each
        // instruction's first word.
        for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
            if ((words[i] & 0xFFFF) == opSwitch) {
                switches++;
                // The three words are the opcode, the selector and the default label. With no case
                // values left, control goes to that label whatever the selector holds.
                EXPECT_EQ(words[i] >> 16, 3u);
                EXPECT_EQ(words[i + 1], static_cast<std::uint32_t>(m_module.defaultSwitchOpConstantInt()));
            }
        }
        EXPECT_EQ(switches, 1u);
    }
}

TEST_F(BranchesModule, WithoutOptimisationOnlyConstantsAndTheirDecorationsChange) {
    const std::vector<std::uint32_t> original = input();
    const std::vector<SpecConstant> constants = rasterConstants({1, 2, 3, 4, 5});
    std::vector<std::uint8_t> output;
    // The last argument turns folding off: the constants are fixed, but branches and names stay.
    ASSERT_TRUE(SpirvSpecializer::specialize(m_module, constants.data(), 5, output, false));
    const std::vector<std::uint32_t> words = spirvWords(output);
    EXPECT_EQ(validate(words), "");
    // Each of these decorations takes four words: opcode, target, decoration kind and spec ID. The
    // output is therefore 20 words shorter.
    EXPECT_EQ(words.size(), original.size() - 5 * 4) << "five four-word SpecId decorations are gone";
    EXPECT_EQ(countSpirvOpcode(words, opSpecConstant), 0u);
    // A specialisation constant becomes a plain constant of the same length, so the count rises by
    // exactly the five that were fixed.
    EXPECT_EQ(countSpirvOpcode(words, opConstant), countSpirvOpcode(original, opConstant) + 5);
    EXPECT_EQ(countSpirvOpcode(words, opBranchConditional), countSpirvOpcode(original, opBranchConditional));
    EXPECT_EQ(countSpirvOpcode(words, opName), countSpirvOpcode(original, opName));
    // Everything else is copied unchanged, in order.
    std::size_t changed = 0;
    // i walks the original and j the output. They drift apart by four words at each dropped
    // decoration, where only i advances.
    for (std::size_t i = 5, j = 5; i < original.size(); i += original[i] >> 16) {
        const std::uint32_t opcode = original[i] & 0xFFFF;
        // Word i + 1 is the target and word i + 2 the decoration kind, with 1 meaning SpecId.
        if (opcode == opDecorate && original[i + 2] == 1) {
            continue;
        }
        const std::size_t count = original[i] >> 16;
        if (opcode == opSpecConstant) {
            // Only the opcode is compared, since the value word is expected to differ.
            EXPECT_EQ(words[j] & 0xFFFF, opConstant);
            changed++;
        } else {
            EXPECT_TRUE(std::equal(original.begin() + i, original.begin() + i + count, words.begin() + j)) << i;
        }
        j += count;
    }
    EXPECT_EQ(changed, 5u);
}

TEST_F(BranchesModule, SpecIdsTheModuleLacksAreIgnoredAndRepeatsRefused) {
    std::vector<std::uint8_t> output;
    // The other tests use IDs 0 to 4, so 5 is just past them and 77 far beyond. Such entries are
    // skipped and don't make the call fail.
    const std::vector<SpecConstant> unknown = {{77, {1}}, {5, {1}}};
    EXPECT_TRUE(SpirvSpecializer::specialize(m_module, unknown.data(), 2, output, true));
    EXPECT_EQ(validate(spirvWords(output)), "");

    // The first entry already turns the constant into opConstant, which is 43. The second then
    // finds that opcode where it needs a specialisation constant, and this is what the message
    // reports.
    const std::vector<SpecConstant> twice = {{1, {1}}, {1, {2}}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SpirvSpecializer::specialize(m_module, twice.data(), 2, output, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Optimization error. Can't patch opCode 43.\n");

    // Two value words are offered for a constant that holds one; the 2 in the message is the spec
    // ID, not the count.
    const std::vector<SpecConstant> wide = {{2, {1, 2}}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SpirvSpecializer::specialize(m_module, wide.data(), 1, output, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Optimization error. Value count for specialization constant 2 differs from the expected size.\n");
}

TEST_F(BranchesModule, PartiallyFixedConstantsKeepTheirBranches) {
    // Only omL known: its branch folds, the others still depend on specialisation constants.
    const std::vector<SpecConstant> constants = {{0, {4}}};
    std::vector<std::uint8_t> output;
    ASSERT_TRUE(SpirvSpecializer::specialize(m_module, constants.data(), 1, output, true));
    const std::vector<std::uint32_t> words = spirvWords(output);
    EXPECT_EQ(validate(words), "");
    // One of the five constants was fixed, and the other four can still be set when a pipeline is
    // created.
    EXPECT_EQ(countSpirvOpcode(words, opSpecConstant), 4u);
    EXPECT_LT(countSpirvOpcode(words, opBranchConditional), countSpirvOpcode(input(), opBranchConditional));
}

TEST(SpirvSpecializerLoops, LoopCarriedPhisAreOrderedWithoutTheirBackEdges) {
    SpirvSpecializer module;
    // A loop-carried phi uses a value computed later in the loop from the phi itself. Counted as a
    // dependency, that would be a cycle like the one refused among the broken modules, so parsing
    // succeeds only if the back edge is left out of the ordering.
    ASSERT_TRUE(module.parse(zvk::shaders::specializeLoopsCS, zvk::shaders::specializeLoopsCSSize));
    const std::vector<std::uint32_t> original(zvk::shaders::specializeLoopsCS,
                                              zvk::shaders::specializeLoopsCS + zvk::shaders::specializeLoopsCSSize / 4);
    // Opcode 246 appears once per loop, so counting it in the output shows how many loops
    // survived.
    ASSERT_EQ(countSpirvOpcode(original, 246), 2u);
    struct Case {
        std::uint32_t omL, flags;
        std::size_t loops;
    };
    // With omL bit 3 clear the first loop is only reached by its own back edge, and goes too.
    for (const Case& c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{8, 0, 2}, Case{8, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << "omL " << c.omL << " flags " << c.flags);
        const std::vector<SpecConstant> constants = {{0, {c.omL}}, {1, {3}}, {4, {c.flags}}};
        std::vector<std::uint8_t> output;
        ASSERT_TRUE(SpirvSpecializer::specialize(module, constants.data(), 3, output, true));
        const std::vector<std::uint32_t> words = spirvWords(output);
        EXPECT_EQ(validate(words), "");
        EXPECT_EQ(countSpirvOpcode(words, 246), c.loops);
        // Left: the loop conditions, which depend on the input.
        EXPECT_EQ(countSpirvOpcode(words, opBranchConditional), c.loops);
    }
}

TEST_F(BranchesModule, ConcurrentSpecialisationsMatchSequentialOnes) {
    std::vector<ShaderDescription> descriptions;
    for (std::uint32_t i = 0; i < 8; i++) {
        // Spreads the descriptions over the shader's paths: the shift runs from 0 to 7, ccH passes
        // 100 from i = 2 (120), bit 2 of omL is set from i = 4, and flags goes through 0 to 3
        // twice.
        descriptions.push_back({i << 28, i * 60, i & 4, i, i & 3});
    }
    std::vector<std::vector<std::uint8_t>> expected(descriptions.size());
    // The reference results are made on one thread before any other starts.
    for (std::size_t i = 0; i < descriptions.size(); i++) {
        const std::vector<SpecConstant> constants = rasterConstants(descriptions[i]);
        ASSERT_TRUE(SpirvSpecializer::specialize(m_module, constants.data(), 5, expected[i], true));
    }
    // Each thread writes only its own element of these two vectors, so the threads share nothing
    // but data they read and m_module.
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it while threads are already running.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                for (std::size_t i = 0; i < descriptions.size(); i++) {
                    // The offset makes threads start on different descriptions: thread 3 begins
                    // with number 3 and wraps round from 7 to 0.
                    const std::vector<SpecConstant> constants = rasterConstants(descriptions[(i + t) % descriptions.size()]);
                    // The output vector is reused from call to call, so a match also shows that
                    // specialize replaces the old contents and doesn't append to them.
                    const bool ok = SpirvSpecializer::specialize(m_module, constants.data(), 5, results[t], true);
                    mismatches[t] += !ok || results[t] != expected[(i + t) % descriptions.size()];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // The counters may be read only after every thread has been joined.
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Kiln
