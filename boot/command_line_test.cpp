/*
 * Checks the command-line parser and the list of play defaults through their public functions. The
 * parser tests put a program name in front of each option list, because options are read from the
 * second argument on, and compare either the refusal or the parsed fields. The play-default test
 * uses a map in place of the process environment, so it changes no real variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "boot/command_line.h"

namespace zvk::boot {
namespace {

std::optional<CommandLine> parse(std::initializer_list<std::string_view> options) {
    std::vector<std::string_view> args{"zvk-native-boot"};
    args.insert(args.end(), options);
    return parse_command_line(args);
}

// Numbers are tried just outside their limits: 2 and 1000001 for retraces, 0 and 3600001 for the
// watchdog. 4294967296 is one more than 32 bits hold, so it fails in the conversion, before the
// range check. The two child cases each lack one of the token and marker, which are required
// together.
TEST(CommandLine, UsageErrors) {
    const std::vector<std::vector<std::string_view>> cases = {
        {"--describe", "--play"},
        {"--frontend-version", "--describe"},
        {"--probe-retraces", "2"},
        {"--probe-retraces", "1000001"},
        {"--watchdog-ms", "0"},
        {"--watchdog-ms", "3600001"},
        {"--watchdog-ms", "4294967296"},
        {"--probe-polls", "+5"},
        {"--probe-polls", "5x"},
        {"--probe-polls", " 5"},
        {"--probe-polls", ""},
        {"--rom"},
        {"--rom", ""},
        {"--play", "--probe-polls", "5"},
        {"--probe-retraces", "5", "--probe-polls", "5"},
        {"--_zvk-phase6-child", "--_zvk-phase6-token", "t"},
        {"--_zvk-phase6-child", "--_zvk-phase6-marker", "m"},
        {"--roms", "x"},
        {"--ROM", "x"},
        {"extra"},
        {"--rom", "\xC3\x28"},            // invalid UTF-8
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> args{"zvk-native-boot"};
        args.insert(args.end(), c.begin(), c.end());
        EXPECT_FALSE(parse_command_line(args)) << (c.empty() ? "" : c[0]) << " " << (c.size() > 1 ? c[1] : "");
    }
}

// With no options at all the parse still succeeds, and the query stays none.
TEST(CommandLine, QueriesOnlyAlone) {
    EXPECT_EQ(parse({"--describe"})->query, CommandLine::Query::describe);
    EXPECT_EQ(parse({"--frontend-version"})->query, CommandLine::Query::frontend_version);
    EXPECT_EQ(parse({})->query, CommandLine::Query::none);
}

TEST(CommandLine, ValuesAndWatchdogDefaults) {
    // The expected values follow the options in member order: watchdog, retraces, polls, play.
    struct Case { std::vector<std::string_view> options; std::uint32_t watchdog, retraces, polls; bool play; };
    // 750 retraces would land exactly on the 30,000 ms floor, so 751 is the first count to rise
    // above it. An explicit watchdog of 5 stands although a million retraces would otherwise give
    // the 3,600,000 ceiling. Repeating --play is harmless, and of two poll counts the last one
    // wins.
    const Case cases[] = {
        {{}, 30'000, 3, 0, false},
        {{"--probe-retraces", "1000"}, 40'000, 1000, 0, false},
        {{"--probe-polls", "100000"}, 3'600'000, 3, 100000, false},
        {{"--play"}, 30'000, 3, 0, true},
        {{"--play", "--play"}, 30'000, 3, 0, true},
        {{"--watchdog-ms", "5", "--probe-retraces", "1000000"}, 5, 1'000'000, 0, false},
        {{"--probe-polls", "10", "--probe-polls", "20"}, 30'000, 3, 20, false},
        {{"--probe-retraces", "751"}, 30'040, 751, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> args{"zvk-native-boot"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto parsed = parse_command_line(args);
        ASSERT_TRUE(parsed) << c.options.size();
        EXPECT_EQ(parsed->watchdog_ms, c.watchdog);
        EXPECT_EQ(parsed->probe_retraces, c.retraces);
        EXPECT_EQ(parsed->probe_polls, c.polls);
        EXPECT_EQ(parsed->play, c.play);
    }
    // The token and marker are arbitrary text here: the parser wants valid, non-empty UTF-8 and
    // leaves their hexadecimal form to verify_child_token. The second --rom replaces the first.
    const auto full = parse({"--config", "p.txt", "--rom", "a=b.z64", "--save", "s", "--controller-pak", "c",
                             "--rom", "last.z64", "--_zvk-phase6-child", "--_zvk-phase6-token", "tok",
                             "--_zvk-phase6-marker", "mark"});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->config, "p.txt");
    EXPECT_EQ(full->rom, "last.z64");
    EXPECT_EQ(full->save, "s");
    EXPECT_EQ(full->controller_pak, "c");
    EXPECT_TRUE(full->child);
    EXPECT_EQ(full->token, "tok");
    EXPECT_EQ(full->marker, "mark");
}

TEST(CommandLine, PlayDefaultsKeepPresentValues) {
    using Names = std::vector<std::string_view>;
    // The "0" is kept as well, since only presence matters and not the value. Two of the eight
    // defaults are held, so six are missing, listed in table order.
    native::MapEnvironment env{{"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", "0"}, {"ZVK_DIAGNOSTIC_BUFFER_RESERVATION", ""}};
    // An empty value is present, so it keeps it.
    EXPECT_EQ(missing_play_defaults(env),
              (Names{"ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER", "ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS",
                     "ZVK_DIAGNOSTIC_TEXTURE_RECYCLING", "ZVK_DIAGNOSTIC_WRITE_ONLY_UPLOAD_MAP",
                     "ZVK_DIAGNOSTIC_PERSISTENT_UPLOAD_MAP", "ZVK_DIAGNOSTIC_TEXTURE_UPLOAD_RESERVE"}));
    // The clock skips three names, but one of them, ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL, is already
    // present, so the list shrinks by two, from six to four.
    env.set("ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK", "1");
    EXPECT_EQ(missing_play_defaults(env),
              (Names{"ZVK_DIAGNOSTIC_TEXTURE_RECYCLING", "ZVK_DIAGNOSTIC_WRITE_ONLY_UPLOAD_MAP",
                     "ZVK_DIAGNOSTIC_PERSISTENT_UPLOAD_MAP", "ZVK_DIAGNOSTIC_TEXTURE_UPLOAD_RESERVE"}));
}

}  // namespace
}  // namespace zvk::boot
