// End-to-end play runs on the test cartridge: where the host audio is pumped. Under the native
// clock with native demand playback, every AI buffer the game submits reaches the host output at
// the game's submission routine; otherwise at the next field.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <regex>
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

/// The values of a gameplay trace's `event` records, read as hexadecimal.
std::vector<std::vector<std::uint64_t>> trace_values(const fs::path& path, std::string_view event) {
    std::vector<std::vector<std::uint64_t>> records;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream split(line);
        std::string time;
        std::string name;
        if (!std::getline(split, time, '\t') || !std::getline(split, name, '\t') || name != event) continue;
        std::vector<std::uint64_t> values;
        for (std::string field; std::getline(split, field, '\t');) values.push_back(std::stoull(field, nullptr, 16));
        records.push_back(std::move(values));
    }
    return records;
}

class NativeAudioDelivery : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }
    fs::path log() const { return folder() / "support.log"; }

    /// A play run ends only by a trap or its window: the timeout bounds a run that does neither.
    platform::ProcessExit play(Environment env) { return run({"--play"}, std::move(env)); }
    platform::ProcessExit run(std::vector<std::string> args, Environment env) {
        args.insert(args.begin(), {"--rom", cartridge::test_cartridge_path});
        env.emplace_back("ZVK_SUPPORT_LOG", log().string());
        env.emplace_back("XDG_CONFIG_HOME", (folder() / "config").string());
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH, std::move(args), std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
                                        "ZVK_PHASE9_NULL_AUDIO"},
                                       std::chrono::seconds(120));
    }

private:
    test_support::TempFolder m_temp;
};

// An audio driver SDL does not have fails the first AI buffer the pump queues. Which pump meets
// it first shows where the buffers go: the submission's own delivery ends the run at the game's
// submission routine, the field's pump at the retrace the game waits for.
TEST_F(NativeAudioDelivery, TheFirstBufferFailsWhereTheSessionDeliversIt) {
    struct Case {
        const char* name;
        Environment env;
        const char* operation;
        const char* guest_target;   // null: wherever the guest waited for the field
        bool native_delivery;
    };
    const Case cases[] = {
        {"a plain play run", {}, "immediate-host-delivery", "0x80096df0", true},
        {"native clock, native demand playback",
         {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", "1"}},
         "immediate-host-delivery",
         "0x80096df0",
         true},
        {"native clock, playback at the field",
         {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", "0"}},
         "host-device",
         nullptr,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(log());
        Environment env = k.env;
        env.emplace_back("SDL_AUDIODRIVER", "zvk-no-such-driver");
        // Under the native clock a field can fall between the game's AI write and its submission
        // call, and its pump then meets the buffer first: such a run is run again. On a slow
        // build (the thread sanitizer's) a field falls there nearly every time; the last run
        // then shows the field's failure, with the native delivery still chosen.
        platform::ProcessExit exit = play(env);
        const auto at_the_field = [&exit] { return exit.stdout_text.find("\"host-device\"") != std::string::npos; };
        for (int again = 0; again < 2 && k.native_delivery && at_the_field(); ++again) {
            fs::remove(log());
            exit = play(env);
        }
        const bool field_first = k.native_delivery && at_the_field();
        const char* operation = field_first ? "host-device" : k.operation;
        const char* guest_target = field_first ? nullptr : k.guest_target;
        EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
        const std::string trap = "\\{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"audio\","
                                 "\"guest_target\":\"" +
                                 std::string(guest_target != nullptr ? guest_target : "0x[0-9a-f]{8}") +
                                 "\",\"operation\":\"" + operation +
                                 "\",\"disposition\":\"fail-closed-trap\",\"count\":1\\}\n";
        EXPECT_TRUE(std::regex_match(exit.stdout_text, std::regex(trap))) << exit.stdout_text;
        const std::string support = read_file(log());
        EXPECT_NE(support.find(std::string("failure=audio/") + operation + "\n"), std::string::npos) << support;
        EXPECT_EQ(support.find("audio=native-demand-playback\n") != std::string::npos, k.native_delivery) << support;
    }
}

// With the AI records hashed (the PCM capture is open) each buffer's record carries the guest
// time the game wrote it and the guest clock when the host output took it. Delivered at the
// submission, a buffer is taken before the next field; otherwise at a field, whose clock the
// "vi-work" record written just before that pump holds. Playback at the field runs under the
// exact clock: under the host clock, load decides whether the game writes a buffer between a
// VI event and the game's processing of that field, whose pump then takes it between fields.
TEST_F(NativeAudioDelivery, EachBufferReachesTheHostOutputAtItsSubmissionOrAtTheNextField) {
    for (const bool native_delivery : {true, false}) {
        SCOPED_TRACE(native_delivery ? "native demand playback" : "playback at the field");
        const fs::path trace = folder() / (native_delivery ? "native.tsv" : "field.tsv");
        Environment env{{"ZVK_PHASE8_PCM_CAPTURE", (folder() / "pcm.raw").string()},
                        {"ZVK_GAMEPLAY_TRACE", trace.string()},
                        {"SDL_AUDIODRIVER", "dummy"}};
        if (native_delivery)
            env.insert(env.end(), {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", "1"}});
        const auto exit =
            run({"--probe-retraces", "20", "--watchdog-ms", test_support::run_test_watchdog_ms}, std::move(env));
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::vector<std::uint64_t> fields;   // "vi-work": retraces, then the field's clock
        for (const auto& r : trace_values(trace, "vi-work")) fields.push_back(r.at(1));
        const auto payloads = trace_values(trace, "audio-payload");   // tail, address, length, written, taken, ...
        ASSERT_GE(payloads.size(), 15u);
        std::size_t between_fields = 0;
        for (const auto& p : payloads) {
            const std::uint64_t written = p.at(3);
            const std::uint64_t taken = p.at(4);
            ASSERT_LE(written, taken);
            // The probe's end drains what the last field left, after every field.
            if (!fields.empty() && taken > fields.back() && &p == &payloads.back()) continue;
            const bool at_a_field = std::find(fields.begin(), fields.end(), taken) != fields.end();
            const bool field_between = std::any_of(fields.begin(), fields.end(),
                                                   [&](std::uint64_t f) { return f > written && f <= taken; });
            if (!field_between) ++between_fields;
            // A field that fell between the write and the submission takes the buffer itself.
            EXPECT_TRUE(!field_between || at_a_field) << "buffer " << p.at(0);
            EXPECT_TRUE(native_delivery || at_a_field) << "buffer " << p.at(0);
        }
        if (native_delivery) {
            // How many writes a field of the host clock falls behind depends on the machine's
            // speed and load; a buffer taken at its submission, before any field, shows the way.
            EXPECT_GE(between_fields, 1u) << "taken at the submission";
        } else {
            EXPECT_EQ(between_fields, 0u);
        }
    }
}

}  // namespace
}  // namespace zvk::boot::native
