/*
 * Runs the translator executable as a child process on prepared guest programs and checks what it
 * refuses, through its exit code and the text it writes to stderr. The translate helper builds a
 * complete, valid command line for one program, and the tests append options that should make it
 * fail. Exit code 1 means the program or a named function was refused, and 2 means the command
 * line itself was wrong. The first test checks many refusals from a single run, while the table
 * tests further down start one process for each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace zvk::translator_test {
namespace {

// Expects the ELF file and the header in a directory named after the stem, and sends the output to
// that same directory.
platform::ProcessExit translate(const std::string& stem, std::vector<std::string> extra = {}) {
    const std::filesystem::path dir = std::filesystem::path(ZVK_GUEST_PROGRAMS_DIR) / stem;
    platform::ProcessOptions options;
    options.program = ZVK_TRANSLATOR_PATH;
    options.args = {"--elf", (dir / (stem + ".elf")).string(), "--out", dir.string(), "--name", stem,
                    "--header", (dir / (stem + ".h")).string(), "--header-include", stem + ".h"};
    // The extra options go last, so an option that lacks its value really is at the end of the
    // command line.
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    return platform::run_process(options);
}

// One run must report all the bad instructions, so this also proves that the translator goes on
// after the first refusal instead of stopping there.
TEST(TranslatorRefusal, NamesEveryRefusedInstructionAndWritesNothing) {
    struct Case {
        const char* function;
        std::uint32_t word;          // 0: depends on the link
        const char* reason;
    };
    // The rows must stand in the order in which the translator reports them, because row i is
    // compared with line i. Several reasons quote a field of the word: 0xBC870000 holds 7 in bits
    // 16 to 20, the CACHE operation, and 0x48000000 holds 18 in its top six bits, the opcode. The
    // two delay-slot rows share one word, so only the function name and the reason tell them
    // apart.
    const Case cases[] = {
        {"uses_tlbwr", 0x4200'0006, "TLBWR has no runtime operation"},
        {"uses_ll", 0xC082'0000, "load-linked and store-conditional are not supported"},
        {"uses_sc", 0xE082'0000, "load-linked and store-conditional are not supported"},
        {"uses_lld", 0xD082'0000, "load-linked and store-conditional are not supported"},
        {"uses_scd", 0xF082'0000, "load-linked and store-conditional are not supported"},
        {"mfc0_low_bits", 0x4008'6001, "COP0 move with non-zero bits 0-10"},
        {"mfc0_unreadable", 0x4008'7800, "COP0 register 15 is never readable"},
        {"mtc0_unwritable", 0x4088'4800, "COP0 register 9 is never writable"},
        {"dmtc0_unwritable", 0x40A8'4000, "COP0 register 8 is never writable"},
        {"cop0_function", 0x4200'0010, "unknown COP0 function"},
        {"cop0_form", 0x4048'0000, "unknown COP0 form"},
        {"cache_unperformed", 0xBC87'0000, "CACHE operation 7 is not one the runtime performs"},
        {"special_function", 0x0000'0001, "unknown SPECIAL function 1"},
        {"regimm_form", 0x0484'0000, "unknown REGIMM form 4"},
        {"cfc1_register", 0x4448'0000, "CFC1 from a control register other than 31"},
        {"ctc1_register", 0x44C8'0800, "CTC1 to a control register other than 31"},
        {"cop1_form", 0x4468'0000, "unknown COP1 form"},
        {"cop1_float_function", 0x4600'0010, "unknown COP1 float function 16"},
        {"cvt_s_s", 0x4600'0020, "CVT.S.S is not an instruction"},
        {"cvt_d_d", 0x4620'0021, "CVT.D.D is not an instruction"},
        {"cop1_fixed_function", 0x4680'0024, "unknown COP1 fixed-point function 36"},
        {"unknown_opcode", 0x4800'0000, "opcode 18 is not a VR4300 instruction this translator knows"},
        {"branch_in_delay_slot", 0x03E0'0008, "branch or jump in a delay slot"},
        {"no_delay_slot", 0x03E0'0008, "branch or jump without its delay slot inside the function"},
        {"word_in_code", 0, "relocation type 2 is not supported here"},
        {"high_half_on_addiu", 0, "high-half relocation on an instruction that is not LUI"},
        {"low_half_on_lui", 0, "low-half relocation on LUI"},
        {"low_half_on_ori", 0, "low-half relocation on an instruction that is not ADDIU, DADDIU, a load or a store"},
    };
    const platform::ProcessExit exit = translate("refused");
    EXPECT_EQ(exit.exit_code, 1);
    std::vector<std::string> lines;
    // Splits stderr at its newlines. Text after the last newline is not collected, and an empty
    // stderr gives no lines at all.
    for (std::size_t begin = 0, end; (end = exit.stderr_text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(exit.stderr_text.substr(begin, end - begin));
    // Must be an ASSERT, since the code below indexes lines by row and would read past the end if
    // there were fewer. An extra line on stderr fails here too.
    ASSERT_EQ(lines.size(), std::size(cases)) << exit.stderr_text;
    // Pins one message in full, with its address and word. The loop below leaves the addresses of
    // the other rows open and checks only the start, the end and the word.
    EXPECT_EQ(lines[0], "zvk_translator: cannot translate the instruction at 0x80000400 (word 0x42000006) in uses_tlbwr: "
                        "TLBWR has no runtime operation");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& line = lines[i];
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(line.rfind("zvk_translator: cannot translate the instruction at 0x", 0), 0u) << line;
        const std::string tail = std::string(" in ") + c.function + ": " + c.reason;
        // The size is compared first because the subtraction would wrap around for a line shorter
        // than the tail.
        EXPECT_TRUE(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line << "\nexpected the end " << tail;
        // Rows with word 0 skip this check, as their instruction's bits are settled only when the
        // program is linked.
        if (c.word != 0) {
            char word[24];
            // Eight lowercase digits with leading zeros, as in the message: the word 1 becomes
            // "(word 0x00000001)".
            std::snprintf(word, sizeof word, "(word 0x%08x)", static_cast<unsigned>(c.word));
            EXPECT_NE(line.find(word), std::string::npos) << line;
        }
    }
    // Looks only at whether the file exists, so an output file left in the directory by an earlier
    // run would fail this as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ZVK_GUEST_PROGRAMS_DIR) / "refused" / "refused_functions.cpp"))
        << "nothing is written for a refused program";
}

// Covers an unknown value and a missing value, both found while reading the arguments. A program
// that does not exist is the contrast: its command line is well formed, so the failure comes from
// the translation and gives 1.
TEST(TranslatorRefusal, BadUsageIsExitCodeTwo) {
    EXPECT_EQ(translate("refused", {"--style", "budget"}).exit_code, 2);
    EXPECT_EQ(translate("refused", {"--root"}).exit_code, 2);
    const platform::ProcessExit missing = translate("no_such_program");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.stderr_text.find("cannot open"), std::string::npos);
}

TEST(TranslatorRefusal, FastPathMembersAndTheVariantMustFitTheProgram) {
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        const char* message;
    };
    // The first five rows pass the command line checks and are refused against the program itself,
    // such as a resume pc of 0x80050800 that lies before the step at 0x8005083c. The last two
    // never reach the program: one lacks its resume pc, and the other has a pc that is not a
    // multiple of four.
    const Case cases[] = {
        {{"--fastpath-a", "no_such_function"}, 1, "no function named no_such_function"},
        {{"--fastpath-c", "shadow_filter"}, 1, "fast-path member shadow_filter is not in the resident section"},
        {{"--variant", "shadow_filter", "--variant-after", "0x4015a8", "--variant-resume", "0x4015b0"}, 1,
         "the variant's function shadow_filter is not a resident function of the program"},
        {{"--variant", "late_yield_task", "--variant-after", "0x800508bc", "--variant-resume", "0x800508c0"}, 1,
         "in late_yield_task: the variant's step follows a branch, a jump or a delay slot"},
        {{"--variant", "late_yield_task", "--variant-after", "0x8005083c", "--variant-resume", "0x80050800"}, 1,
         "the resume pc after the step"},
        {{"--variant", "late_yield_task", "--variant-after", "0x8005083c"}, 2, "--variant needs"},
        {{"--variant-after", "0x8005083e"}, 2, "bad pc 0x8005083e"},
    };
    for (const Case& c : cases) {
        const platform::ProcessExit exit = translate("guest_fast_paths", c.options);
        EXPECT_EQ(exit.exit_code, c.exit_code) << c.message << "\n" << exit.stderr_text;
        // The message needs to appear only somewhere in stderr, so the rows can leave out the
        // prefix and any text around it.
        EXPECT_NE(exit.stderr_text.find(c.message), std::string::npos) << exit.stderr_text;
    }
}

// The transactional form has no register calls or jumps, calls no function outside its set, and
// stores through the transaction only what it can check.
TEST(TranslatorRefusal, TheTransactionalSetRefusesWhatItCannotHoldInItsTransaction) {
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        const char* message;
    };
    // Most rows name a root whose own code breaks a rule of the form. In the do_sb row the set
    // holds only the root do_lb, so naming do_sb as an output does not make it a member. The last
    // row gives a member without a root, which is a usage error and so expects 2.
    const Case cases[] = {
        {{"--transactional-root", "call_leaf"}, 1, "in call_leaf: the transactional form calls only members of its set"},
        {{"--transactional-root", "call_a0"}, 1, "in call_a0: a break, ERET, register call or register jump has no transactional form"},
        {{"--transactional-root", "do_swl"}, 1, "in do_swl: a store-word-left of a register other than zero has no transactional form"},
        {{"--transactional-root", "do_ldl"}, 1, "in do_ldl: opcode 26 has no transactional form"},
        {{"--transactional-root", "no_such_function"}, 1, "no function named no_such_function"},
        {{"--transactional-root", "do_lb", "--transactional-output", "do_sb"}, 1,
         "output function do_sb is not a member of the transactional set"},
        {{"--transactional", "do_lb"}, 2, "need --transactional-root"},
    };
    for (const Case& c : cases) {
        const platform::ProcessExit exit = translate("guest_fixtures", c.options);
        EXPECT_EQ(exit.exit_code, c.exit_code) << c.message << "\n" << exit.stderr_text;
        EXPECT_NE(exit.stderr_text.find(c.message), std::string::npos) << exit.stderr_text;
    }
}

// Set D's routines are the game's two pool routines, at the game's addresses.
TEST(TranslatorRefusal, ThePoolRoutinesMustBeResidentFunctionsAtTheGamesAddresses) {
    // do_lb exists in the program but at another address, so the first two rows reach the address
    // check, each with the address of its own routine. The third row fails earlier, at the lookup
    // of the name, and gets a different message.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--pool-fit", "do_lb"}, "the pool routine do_lb is not at the game's address 0x8004A69C"},
        {{"--pool-release", "do_lb"}, "the pool routine do_lb is not at the game's address 0x8004ABF4"},
        {{"--pool-fit", "no_such_function"}, "the pool routine no_such_function is not a resident function of the program"},
    };
    for (const auto& [options, message] : cases) {
        const platform::ProcessExit exit = translate("guest_fixtures", options);
        // The rows carry no exit code because each command line here is valid, and the refusal
        // comes from the translation.
        EXPECT_EQ(exit.exit_code, 1) << message << "\n" << exit.stderr_text;
        EXPECT_NE(exit.stderr_text.find(message), std::string::npos) << exit.stderr_text;
    }
}

// The native-body form calls only its set's members and has no register calls or jumps.
TEST(TranslatorRefusal, TheNativeBodySetRefusesWhatRunsOutsideIt) {
    // The last row depends on the command line keeping native-body names in a list: both copies of
    // do_lb reach the translator, which can then refuse the repeat. A set would have dropped the
    // second one silently.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--native-body", "call_leaf"}, "in call_leaf: the native-body form calls only members of its set"},
        {{"--native-body", "call_a0"}, "in call_a0: an ERET, register call or register jump has no native-body form"},
        {{"--native-body", "no_such_function"}, "no function named no_such_function"},
        {{"--native-body", "do_lb", "--native-body", "do_lb"}, "native-body member do_lb is named twice"},
    };
    for (const auto& [options, message] : cases) {
        const platform::ProcessExit exit = translate("guest_fixtures", options);
        EXPECT_EQ(exit.exit_code, 1) << message << "\n" << exit.stderr_text;
        EXPECT_NE(exit.stderr_text.find(message), std::string::npos) << exit.stderr_text;
    }
}

}  // namespace
}  // namespace zvk::translator_test
