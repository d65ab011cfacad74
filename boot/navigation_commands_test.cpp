// The navigation tool's command files as the game program reads them: each file through the
// configuration-file reader with its byte limit, then through its reader into the session's
// navigation state, and the reader's worker over a live folder that the tool rewrites.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boot/services/config_file_reader.h"
#include "boot/services/session_read_limits.h"
#include "game/bindings/navigation_state.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using game::NavigationState;
using services::ConfigFileRequest;
using services::ConfigFileStatus;
using services::ConfigFileValue;

// Each case writes command text to a temporary folder, reads it back under the byte limit the
// program sets for that file, parses it with the matching reader and compares the resulting
// navigation state. The steps of one case share one session, so used nonces, command ids and a
// running route carry over from step to step. The last test replaces direct reads with the
// background reader and counts its passes to bound how late a rewritten command may arrive. Level,
// generation and time are fixed values handed to the readers, so the age of a command is exact and
// does not depend on the clock.
constexpr std::uint32_t level = 7;
constexpr std::uint64_t generation = 3;
constexpr std::int64_t now = 1'700'000'000'000;
// The timestamp token of the commands. It has to be defined above `route`, `nav2` and `weapons`,
// which are built from it when the program starts, in the order they are written here.
const std::string t = std::to_string(now);

// Takes the limit from the program's own request tables, the live files first and then the polled
// ones, so a limit changed there is tested here without an edit. An unlisted name fails the test
// and yields 0.
std::uint64_t byte_limit(std::string_view file) {
    for (const services::OutputRequest& r : services::live_command_requests)
        if (r.file == file) return r.max_bytes;
    for (const services::OutputRequest& r : services::poll_command_requests)
        if (r.file == file) return r.max_bytes;
    ADD_FAILURE() << "no limit for " << file;
    return 0;
}

/// A step of the tool: `content` written as `file`, read, handed to its reader at `at`; then
/// `ticks` controller ticks of a still player.
struct Step {
    // The bare file name does double duty: it selects the byte limit and decides which reader in
    // Session::apply gets the text.
    std::string file;
    std::string content;
    // The time the reader takes as the present. The text keeps its stamp `t`, so `now + 1501`
    // makes the command 1,501 ms old.
    std::int64_t at = now;
    bool camera = false;      // the camera is known, so the route skips its calibration
    // When false, apply() stops after checking the read, and the expectations below are not looked
    // at.
    bool used = true;         // the file was read (within its limit)
    bool accepted = true;
    std::uint32_t ticks = 0;
    const char* label = nullptr;    // controller label afterwards (null: not checked)
    int active = -1;                // route or jump active afterwards (-1: not checked)
    // Wider than the controller's 32-bit count, so that -1 cannot be confused with a real count.
    std::int64_t total_ticks = -1;  // the command's tick count afterwards (-1: not checked)
    // Qualified because a plain `level` here would name this member instead of the constant.
    std::uint32_t level = native::level;
    // Warp exits count 4, infinite health 2 and instant kill 1, so "ZVKMODS1 1 1 0" gives 6. A 0
    // also demands that the switches are still unknown; known with all three off would have to be
    // written as 8.
    int mods = -1;                  // warp exits, infinite health, instant kill as 3 bits (-1: not checked)
};

struct Session {
    test_support::TempFolder folder;
    NavigationState navigation;
    // Shared by the steps that read ai-dialogue.txt; its token 44 is the one their command line
    // has to name.
    game::DialogueSnapshot dialogue = shown_dialogue();

    static game::DialogueSnapshot shown_dialogue() {
        game::DialogueSnapshot shown;
        shown.known = shown.active = shown.ready = true;
        shown.token = 44;
        return shown;
    }

    // Runs one step against the state left by the steps before it: write, limited read, parse,
    // ticks, then the checks the step asked for. Failures are recorded without stopping, so the
    // later checks still report.
    void apply(const Step& step) {
        const fs::path path = folder.path() / step.file;
        test_support::write_file(path, step.content);
        const ConfigFileValue value = services::read_config_file({path, byte_limit(step.file)});
        const bool used = value.status == static_cast<std::uint32_t>(ConfigFileStatus::read);
        EXPECT_EQ(used, step.used);
        if (!used) return;
        std::istringstream text(value.content);
        game::NavigationController& c = navigation.controller;
        // Sets the camera by hand with right along -x and forward along +z. Without this a fresh
        // route starts in "calibrating_forward" instead of going straight to its points.
        if (step.camera) {
            c.camera_available = 1;
            c.calibrated = 1;
            c.right_axis = {-1.0f, 0.0f, 0.0f};
            c.forward_axis = {0.0f, 0.0f, 1.0f};
        }
        // Stays false unless the reader for this file name takes the text. The names differ, so at
        // most one of the tests below matches and the stream is consumed once.
        bool accepted = false;
        game::ModRequest request;
        // Three files share one request reader and differ in their magic word, in whether an exit
        // follows the timestamp, and in the nonce they advance. Passing the nonce by reference
        // keeps it in the session, so a later step can be refused for repeating it.
        const auto mod_request = [&](std::uint64_t& nonce, const char* magic, bool with_exit) {
            return game::read_mod_request(nonce, text, magic, with_exit, step.level, generation, step.at, request) ==
                   game::ModRequestCheck::accepted;
        };
        if (step.file == "ai-command.txt") accepted = game::read_ai_command(c, text, step.level, generation, step.at);
        if (step.file == "mods.txt") accepted = game::read_mods_command(navigation, text);
        if (step.file == "warp-exit.txt") accepted = mod_request(navigation.warp_nonce, "ZVKWARP1", true);
        if (step.file == "give-weapons.txt") accepted = mod_request(navigation.weapons_nonce, "ZVKWEAPONS1", false);
        if (step.file == "give-tavro.txt") accepted = mod_request(navigation.tavro_nonce, "ZVKTAVRO1", false);
        const game::PollCommandFacts poll{.level = step.level, .generation = generation, .now_ms = step.at};
        // Only `advance` counts as accepted; any other result of the dialogue reader is a refusal
        // here.
        if (step.file == "ai-dialogue.txt")
            accepted = game::read_dialogue_command(navigation.dialogue_nonce, text, dialogue, poll) ==
                       game::DialogueCommandResult::advance;
        if (step.file == "ai-confirm.txt")
            accepted = game::read_confirm_command(navigation.confirm_token, navigation.confirm_count, text, true, poll);
        EXPECT_EQ(accepted, step.accepted);
        // All ticks of a step run at the same `step.at`, so the command does not age between them.
        for (std::uint32_t i = 0; i < step.ticks; ++i)
            game::run_route_controller(c, {}, true, step.level, generation, step.at);
        if (step.label) {
            // Compares the characters; the labels are C strings, and comparing the pointers would
            // prove nothing.
            EXPECT_STREQ(c.label, step.label);
        }
        if (step.active >= 0) {
            EXPECT_EQ(c.route_active || c.jump_active, step.active != 0);
        }
        // With six ticks a step the ZVKNAV2 case expects 24, 30 and 36: reading the same file
        // again leaves the count running, where a restarted route would show 24 each time.
        if (step.total_ticks >= 0) {
            EXPECT_EQ(c.ticks, static_cast<std::uint32_t>(step.total_ticks));
        }
        if (step.mods >= 0) {
            // A refused mods.txt leaves this flag as it was: false before the first good file,
            // true after it.
            EXPECT_EQ(navigation.mods_known, step.mods > 0);
            EXPECT_EQ(navigation.warp_exits * 4 + navigation.infinite_health * 2 + navigation.instant_kill, step.mods & 7);
        }
    }
};

// Fills up with spaces, which add no token, so the file size alone separates the 32,768-byte case
// from the 32,769-byte one. A text longer than `size` would be cut.
std::string padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

// Builds `count` points with a leading space each, ready to follow the count token: points(3) is "
// 0 0 400 10 0 400 20 0 400".
std::string points(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += " " + std::to_string(i * 10) + " 0 400";
    return out;
}

// Level 7, generation 3, command id 5 and the timestamp, then the jump-assist flag 0, one point,
// and its coordinates 0 0 400.
const std::string route = "ZVKNAV1 7 3 5 " + t + " 0 1 0 0 400";
// Two points, 0 0 200 and 0 0 400, with one more number between the count and the points; ZVKNAV3
// has two there. The case that changes 400 to 401 keeps id 6, and is refused for changing a route
// under its own id.
const std::string nav2 = "ZVKNAV2 7 3 6 " + t + " 0 2 1 0 0 200 0 0 400";
// Nonce 10 and nothing after the timestamp. The table sends it after a line of generation 2 with
// the same nonce, so this otherwise good text is refused, and only nonce 11 gets through.
const std::string weapons = "ZVKWEAPONS1 7 3 10 " + t;

TEST(NavigationCommandFiles, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Fields left out of a step keep the defaults of Step, so a bare file and content means: read,
    // accepted, at `now`, with no ticks and no further checks.
    const Case cases[] = {
        {"32,769 bytes are not read", {{.file = "ai-command.txt", .content = padded(route, 32769), .used = false}}},
        {"32,768 bytes are read",
         {{.file = "ai-command.txt", .content = padded(route, 32768), .label = "calibrating_forward", .active = 1}}},
        {"count 0 stops a route and is accepted",
         {{.file = "ai-command.txt", .content = route, .active = 1},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 6 " + t + " 0 0", .label = "stopped", .active = 0}}},
        {"one ZVKNAV2 file read every sixth tick keeps its route, a changed coordinate ends it",
         {{.file = "ai-command.txt", .content = nav2, .camera = true, .ticks = 6, .total_ticks = 24},
          {.file = "ai-command.txt", .content = nav2, .at = now + 200, .camera = true, .ticks = 6, .total_ticks = 30},
          {.file = "ai-command.txt", .content = nav2, .at = now + 400, .camera = true, .ticks = 6, .label = "following",
           .active = 1, .total_ticks = 36},
          {.file = "ai-command.txt", .content = "ZVKNAV2 7 3 6 " + t + " 0 2 1 0 0 200 0 0 401", .at = now + 600,
           .accepted = false, .label = "invalid_route", .active = 0}}},
        {"a route file 1,501 ms old stops its route",
         {{.file = "ai-command.txt", .content = route, .active = 1},
          {.file = "ai-command.txt", .content = route, .at = now + 1500, .active = 1},
          {.file = "ai-command.txt", .content = route, .at = now + 1501, .accepted = false, .label = "invalid_command",
           .active = 0}}},
        {"ZVKNAV3 from 2 to 1 is refused",
         {{.file = "ai-command.txt", .content = route, .active = 1},
          {.file = "ai-command.txt", .content = "ZVKNAV3 7 3 8 " + t + " 0 3 2 1" + points(3), .accepted = false,
           .label = "invalid_command", .active = 0}}},
        {"ZVKNAV3 from -1 to 0 is refused",
         {{.file = "ai-command.txt", .content = "ZVKNAV3 7 3 8 " + t + " 0 3 -1 0" + points(3), .accepted = false,
           .label = "off", .active = 0},
          {.file = "ai-command.txt", .content = "ZVKNAV3 7 3 8 " + t + " 0 3 1 2" + points(3), .active = 1}}},
        {"256 points are taken, 257 refused",
         {{.file = "ai-command.txt", .content = "ZVKNAV1 7 3 8 " + t + " 0 256" + points(256), .active = 1},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 9 " + t + " 0 257" + points(257), .accepted = false,
           .label = "invalid_command", .active = 0}}},
        {"a coordinate of 1,000,001 is refused",
         {{.file = "ai-command.txt", .content = "ZVKNAV1 7 3 8 " + t + " 0 1 1000000 0 -1000000", .active = 1},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 9 " + t + " 0 1 1000001 0 0", .accepted = false,
           .label = "invalid_route", .active = 0}}},
        {"a NaN or infinite coordinate is refused",
         {{.file = "ai-command.txt", .content = "ZVKNAV1 7 3 9 " + t + " 0 1 nan 0 0", .accepted = false},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 9 " + t + " 0 1 0 inf 0", .accepted = false},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 9 " + t + " 0 1 0 0 1e3", .active = 1}}},
        {"a level token -1 is no unsigned level",
         {{.file = "ai-command.txt", .content = "ZVKNAV1 -1 3 5 " + t + " 0 1 0 0 400", .accepted = false,
           .label = "off", .level = 0xFFFF'FFFFu},
          {.file = "ai-command.txt", .content = "ZVKNAV1 4294967295 3 5 " + t + " 0 1 0 0 400", .active = 1,
           .level = 0xFFFF'FFFFu}}},
        {"a number must be the whole token",
         {{.file = "ai-command.txt", .content = "ZVKNAV1 7 3 5 " + t + " 0 1 0 0 400x", .accepted = false},
          {.file = "ai-command.txt", .content = "ZVKNAV1 +7 3 5 " + t + " 0 1 0 0 400", .accepted = false},
          {.file = "ai-command.txt", .content = "ZVKNAV1 7 3 5 " + t + " 0 1 0 0 4e99", .accepted = false}}},
        {"a mods.txt whose second switch is 2 changes nothing",
         {{.file = "mods.txt", .content = "ZVKMODS1 1 2 0", .accepted = false, .mods = 0},
          {.file = "mods.txt", .content = "ZVKMODS1 1 1 0\n", .mods = 6},
          {.file = "mods.txt", .content = "ZVKMODS1 0 2 1", .accepted = false, .mods = 6}}},
        {"a give-weapons.txt of the wrong generation uses up its nonce",
         {{.file = "give-weapons.txt", .content = "ZVKWEAPONS1 7 2 10 " + t, .accepted = false},
          {.file = "give-weapons.txt", .content = weapons, .accepted = false},
          {.file = "give-weapons.txt", .content = "ZVKWEAPONS1 7 3 11 " + t}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so that no nonce, command id or route of one case decides
        // the next.
        Session session;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            session.apply(c.steps[i]);
        }
    }
}

// Feeds each command line twice, once with " x" after it and once with a newline. The second must
// be accepted, which pins the refusal of the first on the extra token alone.
TEST(NavigationCommandFiles, ATrailingTokenRefusesEveryKind) {
    const std::string files[][2] = {
        {"ai-command.txt", route},
        {"ai-command.txt", "ZVKNAV2 7 3 5 " + t + " 0 1 0 0 0 400"},
        {"ai-command.txt", "ZVKNAV3 7 3 5 " + t + " 0 1 0 0 0 0 400"},
        {"ai-command.txt", "ZVKJUMP1 7 3 5 " + t + " 0 10 0 10 16 32768"},
        {"ai-command.txt", "ZVKJUMP2 7 3 5 " + t + " 0 10 0 10 16 8 0"},
        {"ai-command.txt", "ZVKINTERACT1 7 3 5 " + t + " 1 10 0 10"},
        {"mods.txt", "ZVKMODS1 0 1 1"},
        {"warp-exit.txt", "ZVKWARP1 7 3 5 " + t + " 2148000000"},
        {"give-weapons.txt", weapons},
        {"give-tavro.txt", "ZVKTAVRO1 7 3 5 " + t},
        {"ai-dialogue.txt", "ZVKDIALOGUE1 7 3 5 " + t + " 0 44 0"},
        {"ai-confirm.txt", "ZVKCONFIRM1 7 3 5 " + t + " 0"},
    };
    for (const auto& [file, content] : files) {
        SCOPED_TRACE(content);
        {
            // The refused text gets a session of its own, because even a refused request can use
            // up its nonce and would then spoil the good one below.
            Session session;
            session.navigation.controller.camera_ok = 1;
            session.apply({.file = file, .content = content + " x", .accepted = false});
            EXPECT_FALSE(session.navigation.mods_known);
        }
        Session session;
        session.navigation.controller.camera_ok = 1;
        session.apply({.file = file, .content = content + "\n"});
    }
}

/// Waits, bounded, until `done` holds; the reader's worker runs every 250 ms.
template <typename Predicate>
bool wait_for(Predicate done) {
    // A steady clock keeps the bound right when the system time is changed. The condition is
    // tested before the deadline, so one that already holds returns at once, without a sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The worker thread reads files and the test thread parses, as the controller is touched by
// read_newest() alone. Two commands are written one after the other, then a FIFO takes the file's
// place.
TEST(NavigationCommandFiles, TheReaderThreadHandsARewrittenCommandOverWithinTwoPasses) {
    test_support::TempFolder folder;
    const fs::path live = folder.path();
    // Keeps the order of the program's table. The checks below rely on it having five entries with
    // ai-command.txt at index 2.
    std::vector<ConfigFileRequest> requests;
    for (const services::OutputRequest& r : services::live_command_requests) requests.push_back({live / r.file, r.max_bytes});

    // Every pass's view of ai-command.txt, in pass order.
    std::mutex mutex;
    // Appended to by the worker and read by the test thread, so each access holds `mutex`.
    std::vector<ConfigFileValue> seen;
    // Wraps the real file read and notes one file of the five, so `seen` grows by one entry a pass
    // and its size is the number of passes.
    const auto reader = [&](const ConfigFileRequest& request) {
        ConfigFileValue value = services::read_config_file(request);
        if (request.path.filename() == "ai-command.txt") {
            std::lock_guard lock(mutex);
            seen.push_back(value);
        }
        return value;
    };
    const auto passes = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    // Searches from pass `from` on, to leave out passes before the write. Not found gives a number
    // far above the size, 1003 for three passes, so it still compares as not yet seen if a pass
    // ends between this call and passes().
    const auto first_pass_with = [&](std::size_t from, const std::string& content) {
        std::lock_guard lock(mutex);
        for (std::size_t i = from; i < seen.size(); ++i)
            if (seen[i].content == content) return i;
        return seen.size() + 1000;
    };

    // Declared after the mutex and the list its reader uses, so it is destroyed before them.
    services::ConfigFileReader files;
    files.start_config_reader(requests, reader);
    game::NavigationController controller;
    // Gives false while no values have been handed over or the file was not read, and leaves the
    // controller alone then. Parsing at the fixed `now` keeps the command from growing old during
    // the waits.
    const auto read_newest = [&] {
        const services::ConfigFileValues values = files.newest();
        if (!values || values->size() != 5 || (*values)[2].status != static_cast<std::uint32_t>(ConfigFileStatus::read))
            return false;
        std::istringstream text((*values)[2].content);
        return game::read_ai_command(controller, text, level, generation, now);
    };
    EXPECT_FALSE(read_newest()) << "no command file yet";

    // The second command has a new id, since a changed point under id 5 would be refused, and it
    // sets the jump-assist flag checked at the end.
    const std::string commands[] = {route, "ZVKNAV1 7 3 6 " + t + " 1 1 0 0 300"};
    for (const std::string& command : commands) {
        // Counted before the write. The pass under way may have read the old file and become entry
        // `before`; the next one, `before + 1`, starts after the write and must see the new text.
        const std::size_t before = passes();
        test_support::write_file(live / "ai-command.txt", command);
        ASSERT_TRUE(wait_for([&] { return first_pass_with(before, command) < passes() && passes() >= before + 2; }));
        EXPECT_LE(first_pass_with(before, command), before + 1) << "read by the first or second pass after the write";
        // A separate wait, because the reader notes a value before the pass hands it over, so
        // `seen` can be ahead of newest().
        ASSERT_TRUE(wait_for([&] {
            const services::ConfigFileValues values = files.newest();
            return values && (*values)[2].content == command;
        }));
        EXPECT_TRUE(read_newest());
        EXPECT_TRUE(controller.route_active);
        // Still one point after the second command: a new route replaces the old one instead of
        // extending it.
        EXPECT_EQ(controller.route.size(), 1u);
    }
    EXPECT_EQ(controller.command_id, 6u);
    EXPECT_TRUE(controller.jump_assist_allowed);

    // A FIFO in the command's place is neither waited on nor read; the passes go on.
    fs::remove(live / "ai-command.txt");
    // Needs the path free, hence the removal above. Nobody opens the FIFO for writing, so a plain
    // blocking open would hold the worker here and the wait below would run out.
    ASSERT_EQ(::mkfifo((live / "ai-command.txt").c_str(), 0600), 0);
    const std::size_t before = passes();
    // The first of the three passes may have begun before the FIFO was there; the later ones began
    // after it.
    ASSERT_TRUE(wait_for([&] { return passes() >= before + 3; }));
    const services::ConfigFileValues values = files.newest();
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[2].status, static_cast<std::uint32_t>(ConfigFileStatus::unusable));
    EXPECT_EQ((*values)[2].content, "");
    // The status is not `read`, so the parser is not called and the controller keeps id 6.
    EXPECT_FALSE(read_newest());
    EXPECT_EQ(controller.command_id, 6u) << "the last command stays as it was";
}

}  // namespace
}  // namespace zvk::boot::native
