#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/process.h"

namespace zvk::translator_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t sht_nobits = 8, shf_alloc = 2, shf_execinstr = 4;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offset of the header of the first code section of a linked program.
std::size_t code_section_header(const Bytes& elf) {
    const std::uint32_t shoff = platform::load_be32(elf.data() + 32);
    const std::uint16_t shnum = platform::load_be16(elf.data() + 48);
    for (std::size_t i = 0; i < shnum; ++i) {
        const std::size_t h = shoff + i * 40;
        if ((platform::load_be32(elf.data() + h + 8) & shf_execinstr) != 0) return h;
    }
    return 0;
}

// A linked program whose code section header is changed, translated: each is refused with its
// line and exit code 1 (before, the first read past the file, the second translated NOP-only
// functions and the third grew to gigabytes).
TEST(ElfImage, DamagedSectionHeadersAreRefused) {
    const fs::path dir = fs::path(ZVK_GUEST_PROGRAMS_DIR) / "refused";
    const Bytes original = read_file(dir / "refused.elf");
    ASSERT_GT(original.size(), 52u);
    const std::size_t header = code_section_header(original);
    ASSERT_NE(header, 0u);
    struct Case {
        const char* what;
        std::function<void(Bytes&, std::size_t)> damage;
        std::string message;
    };
    const Case cases[] = {
        {"typeless allocated section past the end",
         [](Bytes& b, std::size_t h) {
             platform::store_be32(b.data() + h + 4, 0);
             platform::store_be32(b.data() + h + 16, 0x7FFF'0000);
         },
         "section contents outside the file"},
        {"code without contents",
         [](Bytes& b, std::size_t h) { platform::store_be32(b.data() + h + 4, sht_nobits); },
         "code section .resident has no contents in the file"},
        {"huge uninitialised section",
         [](Bytes& b, std::size_t h) {
             platform::store_be32(b.data() + h + 4, sht_nobits);
             platform::store_be32(b.data() + h + 8, shf_alloc);
             platform::store_be32(b.data() + h + 20, 0xFFFF'FFF0);
         },
         "section .resident is larger than guest RAM"},
    };
    for (const Case& c : cases) {
        Bytes damaged = original;
        c.damage(damaged, header);
        const fs::path elf = dir / "damaged.elf";
        std::ofstream(elf, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                   static_cast<std::streamsize>(damaged.size()));
        const fs::path out = dir / "damaged";
        fs::create_directories(out);
        platform::ProcessOptions options;
        options.program = ZVK_TRANSLATOR_PATH;
        options.args = {"--elf", elf.string(), "--out", out.string(), "--name", "damaged",
                        "--header", (out / "damaged.h").string(), "--header-include", "damaged.h"};
        const platform::ProcessExit exit = platform::run_process(options, std::chrono::seconds(60));
        EXPECT_EQ(exit.exit_code, 1) << c.what << ": " << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text, "zvk_translator: " + elf.string() + ": " + c.message + "\n") << c.what;
        EXPECT_FALSE(fs::exists(out / "damaged_functions.cpp")) << c.what;
        fs::remove_all(out);
        fs::remove(elf);
    }
}

}  // namespace
}  // namespace zvk::translator_test
