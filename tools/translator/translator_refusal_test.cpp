#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace zvk::translator_test {
namespace {

platform::ProcessExit translate(const std::string& stem, std::vector<std::string> extra = {}) {
    const std::filesystem::path dir = std::filesystem::path(ZVK_GUEST_PROGRAMS_DIR) / stem;
    platform::ProcessOptions options;
    options.program = ZVK_TRANSLATOR_PATH;
    options.args = {"--elf", (dir / (stem + ".elf")).string(), "--out", dir.string(), "--name", stem,
                    "--header", (dir / (stem + ".h")).string(), "--header-include", stem + ".h"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    return platform::run_process(options);
}

TEST(TranslatorRefusal, NamesTheAddressAndWordAndFails) {
    struct Case {
        std::string stem, expected;
    };
    const Case cases[] = {
        {"refused", "zvk_translator: cannot translate the instruction at 0x80000400 (word 0x42000006) in uses_tlbwr: "
                    "TLBWR has no runtime operation\n"},
        {"refused_ll", "zvk_translator: cannot translate the instruction at 0x80000400 (word 0xc0820000) in uses_ll: "
                       "load-linked and store-conditional are not supported\n"},
    };
    for (const Case& c : cases) {
        const platform::ProcessExit exit = translate(c.stem);
        EXPECT_EQ(exit.exit_code, 1) << c.stem;
        EXPECT_EQ(exit.stderr_text, c.expected);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ZVK_GUEST_PROGRAMS_DIR) / c.stem / (c.stem + "_functions.cpp")))
            << "nothing is written for a refused program";
    }
}

TEST(TranslatorRefusal, BadUsageIsExitCodeTwo) {
    EXPECT_EQ(translate("refused", {"--style", "budget"}).exit_code, 2);
    EXPECT_EQ(translate("refused", {"--root"}).exit_code, 2);
    const platform::ProcessExit missing = translate("no_such_program");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.stderr_text.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zvk::translator_test
