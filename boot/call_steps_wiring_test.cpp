// End-to-end runs of the game program on the test cartridge for the dispatcher's per-call steps:
// the travel fixture, the route records, the native ROM read and the native audio source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

// Rows of a tab-separated text whose field `at` is `kind`.
std::vector<std::vector<std::string>> rows_of(const std::string& text, std::string_view kind, std::size_t at) {
    return test_support::tsv_rows(text, at, kind);
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CallStepsWiring : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }
    fs::path log() const { return folder() / "support.log"; }
    fs::path gameplay() const { return folder() / "gameplay.tsv"; }
    fs::path capture() const { return folder() / "rdram.bin"; }
    static std::string image() { return read_file(cartridge::test_cartridge_path); }
    // The build tag the cartridge reads through both paths: its place in the image, from its
    // resident address (the resident section lies at 0x1000 in the image, linked at 0x80000400).
    static std::uint32_t build_tag_image_offset() {
        return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "build_tag") - 0x8000'0400u + 0x1000u;
    }
    static constexpr std::uint32_t check_bytes = 20;

    platform::ProcessExit run(Environment env, const char* retraces = "5") {
        env.emplace_back("ZVK_SUPPORT_LOG", log().string());
        env.emplace_back("XDG_CONFIG_HOME", (folder() / "config").string());
        env.emplace_back("ZVK_GAMEPLAY_TRACE", gameplay().string());
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH,
                                       {"--rom", cartridge::test_cartridge_path, "--probe-retraces", retraces,
                                        "--watchdog-ms", test_support::run_test_watchdog_ms},
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
                                        "VORNE_FIXTURE_DESTINATION", "VORNE_FIXTURE_GROUP"});
    }

private:
    test_support::TempFolder m_temp;
};

// The cartridge changes to level 214 once: the fixture sends it to 294 with a1 = 2, and the route
// record sees the call as the fixture left it.
TEST_F(CallStepsWiring, TheTravelFixtureRewritesTheLevelChangeAndTheRouteRecordFollows) {
    const auto exit = run({{"ZVK_TIMING_TEST_FIXTURE", "1"}, {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string timing = read_file(folder() / "progress.json.timing.tsv");
    const auto requests = rows_of(timing, "travel-request", 0);
    ASSERT_EQ(requests.size(), 1u) << timing;
    ASSERT_EQ(requests[0].size(), 7u);
    EXPECT_EQ(requests[0][2], "214");
    const auto fixtures = rows_of(timing, "travel-fixture", 0);
    ASSERT_EQ(fixtures.size(), 1u);
    ASSERT_EQ(fixtures[0].size(), 6u);
    EXPECT_EQ(fixtures[0][1], requests[0][1]) << "the same field";
    EXPECT_EQ(fixtures[0][2], "294");
    EXPECT_EQ(fixtures[0][3], "2");

    const auto routes = rows_of(read_file(gameplay()), "route-transition", 1);
    ASSERT_EQ(routes.size(), 1u);
    ASSERT_EQ(routes[0].size(), 8u);
    EXPECT_EQ(routes[0][4], "8004665c");
    EXPECT_EQ(routes[0][5], "126") << "level 294";
    EXPECT_EQ(routes[0][6], "2");
    EXPECT_EQ(routes[0][7], "1") << "the first level change";
}

// On the native OS the probe line reports the counters under their own names, and the player
// actor the last control call named.
TEST_F(CallStepsWiring, TheNativeProbeLineReportsTheRoutineCounters) {
    const auto exit = run({{"ZVK_ORIGINAL_TIMING", "0"}}, "6");
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string& line = exit.stdout_text;
    EXPECT_NE(line.find("\"level_change_calls\":1,"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"player_control_calls\":0,"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"player_actor\":\"0x00000000\""), std::string::npos) << line;
}

TEST_F(CallStepsWiring, AFixtureDestinationOutsideTheListEndsTheRun) {
    const auto exit = run({{"ZVK_TIMING_TEST_FIXTURE", "1"}, {"VORNE_FIXTURE_DESTINATION", "300"}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_NE(exit.stdout_text.find(R"("category":"diagnostic","guest_target":"0x8004665c","operation":"fixture-destination")"),
              std::string::npos)
        << exit.stdout_text;
}

// In budget mode with the ROM completion on, the cartridge's osPiStartDma is served natively; the
// cartridge checks the bytes it reads against its resident copy and ends the run if they differ.
// The guest RAM the run leaves holds the I/O message as the PI manager completes it: the DMA-read
// type with the request's fields, posted in the return queue's first slot.
TEST_F(CallStepsWiring, TheNativeRomReadServesTheCartridgesDma) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
                           {"ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION", "1"},
                           {"ZVK_DIAGNOSTIC_NATIVE_ROM_API", "1"},
                           {"ZVK_PHASE8_RDRAM_CAPTURE", capture().string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(count_of(read_file(log()), "assets=native-rom-api-active"), 1u);
    const auto totals = rows_of(read_file(gameplay()), "native-rom-api-total", 1);
    ASSERT_EQ(totals.size(), 1u);
    ASSERT_EQ(totals[0].size(), 6u);
    EXPECT_EQ(totals[0][4], "1");
    EXPECT_EQ(totals[0][5], "14") << "the 20 bytes of the build tag";

    const std::string ram = read_file(capture());
    const auto word = [&ram](std::uint32_t address) { return test_support::captured_word(ram, address); };
    const std::uint32_t message = 0x800A'72C0, return_queue = 0x800A'7280, destination = 0x800A'7400;
    EXPECT_EQ(word(message), 11u << 16) << "a DMA read of normal priority";
    EXPECT_EQ(word(message + 4), return_queue);
    EXPECT_EQ(word(message + 8), destination);
    EXPECT_EQ(word(message + 12), build_tag_image_offset() + 0x1000'0000u) << "the device address as given";
    EXPECT_EQ(word(message + 16), check_bytes);
    EXPECT_EQ(word(message + 20), 0u);
    EXPECT_EQ(word(word(return_queue + 20) + 4 * word(return_queue + 12)), message) << "posted in slot first";
    EXPECT_EQ(ram.substr(destination & 0x1FFF'FFFFu, check_bytes), image().substr(build_tag_image_offset(), check_bytes));
}

// The native audio source keeps the game's cache in guest RAM as the game's callback would: the
// cartridge's one lookup misses, takes the first free entry into the used list with the even
// window start and fills its 640-byte buffer from the image.
TEST_F(CallStepsWiring, TheNativeAudioSourceAnswersTheCallbackWithTheImagesBytes) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
                           {"ZVK_DIAGNOSTIC_NATIVE_AUDIO_SOURCE", "1"},
                           {"ZVK_PHASE8_RDRAM_CAPTURE", capture().string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const auto sources = rows_of(read_file(gameplay()), "native-audio-source", 1);
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_EQ(sources[0].size(), 7u);
    EXPECT_EQ(sources[0][3], "1") << "call 1";
    EXPECT_EQ(sources[0][5], "14");
    EXPECT_EQ(sources[0][6], "200000") << "the first window's buffer";

    const std::string ram = read_file(capture());
    const auto word = [&ram](std::uint32_t address) { return test_support::captured_word(ram, address); };
    const std::uint32_t header = 0x800F'1B68, first = header + 16, second = first + 20, buffer = 0x8020'0000;
    const std::uint32_t window = build_tag_image_offset() & ~1u;
    EXPECT_EQ(word(header + 4), first) << "the used list";
    EXPECT_EQ(word(header + 8), second) << "the free list";
    EXPECT_EQ(word(first), 0u);
    EXPECT_EQ(word(first + 4), 0u);
    EXPECT_EQ(word(first + 8), window);
    EXPECT_EQ(word(first + 12), word(0x800A'06D0)) << "stamped with the stamp word";
    EXPECT_EQ(word(first + 16), buffer);
    EXPECT_EQ(word(second + 4), 0u) << "the free list's new head has no entry before it";
    EXPECT_EQ(word(second), second + 20);
    EXPECT_EQ(ram.substr(buffer & 0x1FFF'FFFFu, 640), image().substr(window, 640));
}

}  // namespace
}  // namespace zvk::boot::native
