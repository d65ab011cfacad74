// The cutscene script, its skip plan, the skip's log line, the review request and the hooks'
// classifiers, over scripts and tables built here byte by byte.
#include "game/native/cutscene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvk::game {
namespace {

// A script written command by command, big-endian, as the game keeps it.
struct Script {
    std::vector<std::uint8_t> bytes;
    Script& put16(std::uint32_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Script& cmd(std::uint16_t frame, std::uint8_t op, std::uint8_t parameter, std::initializer_list<std::uint16_t> args = {}) {
        put16(frame).put16(std::uint32_t{op} << 8 | parameter);
        std::size_t n = 0;
        for (std::uint16_t a : args) put16(a), ++n;
        const std::uint32_t size = cutscene_command_size(op);
        for (; 4 + 2 * n < size; ++n) put16(0);
        return *this;
    }
    Script& end(std::uint16_t frame = 0) { return put16(frame).put16(cutscene_end_word); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

CutsceneSkipPlan plan(const Script& s, std::uint32_t cursor, std::uint32_t sequence = 88, std::uint32_t group = 0) {
    return plan_cutscene_skip(parse_cutscene_commands(s.bytes), cursor, sequence, group);
}

TEST(CutsceneScript, CommandSizesAndStatuses) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t status;
        std::size_t commands;
    };
    const Case cases[] = {
        {Script().cmd(0, 33, 4).end().bytes, cutscene_parse::complete, 2},
        {Script().cmd(0, 76, 0, {1, 2, 3, 4, 5}).cmd(1, 122, 0, {88}).end().bytes, cutscene_parse::complete, 3},
        {Script().cmd(0, 33, 4).bytes, cutscene_parse::truncated, 1},
        {{0x00, 0x00, 0x7A, 0x00, 0x00}, cutscene_parse::truncated, 0},   // a 122 needs six bytes
        {Script().cmd(0, 11, 0).end().bytes, cutscene_parse::refused, 0},
        {Script().cmd(0, 33, 0).put16(0).put16(0x7F01).bytes, cutscene_parse::refused, 1},
        {Script().put16(0).put16(0x8000).bytes, cutscene_parse::refused, 0},
        {Script().cmd(0, 123, 0).bytes, cutscene_parse::refused_123, 0},
        {Script().cmd(0, 126, 0).bytes, cutscene_parse::refused_126, 0},
        {{}, cutscene_parse::truncated, 0},
    };
    for (const Case& c : cases) {
        const CutsceneCommandList list = parse_cutscene_commands(c.bytes);
        EXPECT_EQ(list.status, c.status);
        EXPECT_EQ(list.commands.size(), c.commands);
    }
    const CutsceneCommandList list =
        parse_cutscene_commands(Script().cmd(10, 76, 7, {1, 2, 3, 4, 5}).cmd(5, 120, 1, {9}).end().bytes);
    ASSERT_EQ(list.commands.size(), 3u);
    EXPECT_EQ(list.commands[0].arg_count, 5);
    EXPECT_EQ(list.commands[0].args[4], 5);
    EXPECT_EQ(list.commands[1].offset, 14u);
    EXPECT_EQ(list.commands[2].offset, 20u);
    EXPECT_TRUE(list.has_120);
    EXPECT_FALSE(list.has_122);
    EXPECT_TRUE(list.frames_out_of_order);
}

TEST(CutsceneScript, TwoThousandFortyEightCommandsAndNoMore) {
    Script s;
    for (int i = 0; i < 2'048; ++i) s.cmd(0, 1, 0);
    Script full = s;
    EXPECT_EQ(parse_cutscene_commands(s.end().bytes).status, cutscene_parse::too_many);
    full.bytes.resize(full.bytes.size() - 4);
    EXPECT_EQ(parse_cutscene_commands(full.end().bytes).status, cutscene_parse::complete);
}

TEST(CutsceneSkipPlanning, TheEdgeCases) {
    // The script of the cartridge's scene: a tune, a flag, the joystick, the marker for level 88.
    const Script scene = Script()
                             .cmd(0, 1, 0)
                             .cmd(30, 33, 5)
                             .cmd(40, 120, 3, {17})
                             .cmd(50, 125, 1)
                             .cmd(60, 122, 0, {88})
                             .end(60);
    {
        const CutsceneSkipPlan p = plan(scene, 0);
        ASSERT_TRUE(p.valid);
        const std::vector<SkipAction> expected{{8, 5, 0}, {0, 17, 3}, {2, 1, 0}, {4, 88, 0}};
        EXPECT_EQ(p.actions, expected);
        EXPECT_EQ(p.destination_level, 88u);
        EXPECT_EQ(p.destination_group, 0u);
        EXPECT_EQ(p.end_offset, scene.size() - 4);
    }
    struct Case {
        const char* what;
        Script script;
        std::uint32_t cursor;
        bool valid;
    };
    const Case cases[] = {
        {"frames out of order still plan", Script().cmd(90, 1, 0).cmd(10, 33, 2).cmd(90, 122, 0, {88}).end(), 0, true},
        {"a marker before the cursor", Script().cmd(0, 122, 0, {88}).cmd(1, 33, 2).cmd(2, 122, 0, {88}).end(), 6, false},
        {"the cursor between commands", Script().cmd(0, 1, 0).cmd(1, 122, 0, {88}).end(), 2, false},
        {"no marker", Script().cmd(0, 33, 2).end(), 0, false},
        {"an opcode the skip cannot stand for", Script().cmd(0, 37, 0).cmd(1, 122, 0, {88}).end(), 0, false},
        {"an accepted command after the marker's frame", Script().cmd(10, 122, 0, {88}).cmd(11, 33, 1).end(), 0, false},
        {"one at the marker's frame", Script().cmd(10, 122, 0, {88}).cmd(10, 33, 1).end(), 0, true},
        {"a passed-over command after it", Script().cmd(10, 122, 0, {88}).cmd(99, 1, 0).end(), 0, true},
        {"a second 122 at the same frame", Script().cmd(10, 122, 0, {88}).cmd(10, 122, 1, {89}).end(), 0, true},
        {"a second 122 later", Script().cmd(10, 122, 0, {88}).cmd(11, 122, 1, {89}).end(), 0, false},
        {"a 122 after a 119", Script().cmd(10, 119, 0).cmd(10, 122, 1, {89}).end(), 0, false},
        {"a truncated script", Script().cmd(10, 122, 0, {88}), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(plan(c.script, c.cursor).valid, c.valid) << c.what;
}

TEST(CutsceneSkipPlanning, TheTwoScenesWithLateCommandsAndTheCredits) {
    const Script late_flag = Script().cmd(2'491, 122, 0, {4'363}).cmd(2'500, 120, 1, {89}).end();
    EXPECT_TRUE(plan(late_flag, 0, 357, 1).valid);
    EXPECT_EQ(plan(late_flag, 0, 357, 1).actions.back(), (SkipAction{0, 89, 1}));
    EXPECT_FALSE(plan(late_flag, 0, 357, 0).valid);
    const Script late_chain = Script().cmd(1'950, 122, 0, {392}).cmd(6'500, 122, 2, {388}).end();
    const CutsceneSkipPlan chain = plan(late_chain, 0, 388, 0);
    ASSERT_TRUE(chain.valid);
    EXPECT_EQ(chain.actions.size(), 1u);
    EXPECT_EQ(chain.destination_level, 392u);
    EXPECT_FALSE(plan(late_chain, 0, 389, 0).valid);

    const Script credits = Script().cmd(0, 1, 0).cmd(5, 32, 0).cmd(9, 126, 0);
    const CutsceneSkipPlan p = plan(credits, 4, 360, 0);
    ASSERT_TRUE(p.valid);
    EXPECT_TRUE(p.credits);
    EXPECT_EQ(p.actions, (std::vector<SkipAction>{{11, 0, 0}}));
    EXPECT_FALSE(plan(credits, 4, 360, 1).valid);
    EXPECT_FALSE(plan(credits, 2, 360, 0).valid);
    EXPECT_FALSE(plan(Script().cmd(0, 33, 0).cmd(9, 126, 0), 0, 360, 0).valid);
}

TEST(CutsceneSkipLog, TheLineAndItsLimit) {
    EXPECT_EQ(write_cutscene_log_line({cutscene_event::complete, 7, 1, 88, 0, 1, 1'000}),
              "cutscene=complete_level=7_group=1_next=88_next_group=0_n=1_ms=1000");
    EXPECT_EQ(write_cutscene_log_line({cutscene_event::resume_timeout, 0, 0, 0, 0, 0, 0}),
              "cutscene=resume-timeout_level=0_group=0_next=0_next_group=0_n=0_ms=0");
    // The widest fields under the longest kind take 136 characters; a kind name 24 characters
    // longer reaches the limit of 160 and one more character leaves the line empty.
    const CutsceneLogFields widest{cutscene_event::resume_destination, 0xFFFF'FFFF, 0xFFFF'FFFF, 0xFFFF'FFFF,
                                   0xFFFF'FFFF, 0xFFFF'FFFF, ~0ull};
    EXPECT_EQ(write_cutscene_log_line(widest).size(), 136u);
    EXPECT_EQ(format_cutscene_log_line(std::string(42, 'k'), widest).size(), 160u);
    EXPECT_EQ(format_cutscene_log_line(std::string(43, 'k'), widest), "");
    EXPECT_EQ(write_cutscene_log_line({6, 0, 0, 0, 0, 0, 0}), "");
}

TEST(CutsceneReview, TheRequestLine) {
    const std::uint64_t start = 1'700'000'000'000, now = start + 100'000;
    const auto parse = [&](const std::string& text, std::uint64_t last = 4) {
        return parse_cutscene_review_request(text, last, now, start);
    };
    const CutsceneReviewRequest r = parse("ZVKCUTSCENE1 5 " + std::to_string(now - 10) + " 88 0 2\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, 5u);
    EXPECT_EQ(r.level, 88u);
    EXPECT_EQ(r.character, 2u);
    const std::string t = std::to_string(now - 10);
    const struct {
        const char* what;
        std::string text;
        std::uint64_t last;
        bool ok;
    } cases[] = {
        {"the same request again", "ZVKCUTSCENE1 5 " + t + " 88 0 0", 5, false},
        {"60,000 ms old", "ZVKCUTSCENE1 5 " + std::to_string(now - 60'000) + " 88 0 0", 4, true},
        {"60,001 ms old", "ZVKCUTSCENE1 5 " + std::to_string(now - 60'001) + " 88 0 0", 4, false},
        {"older than the session", "ZVKCUTSCENE1 5 " + std::to_string(start) + " 88 0 0", 4, false},
        {"in the future", "ZVKCUTSCENE1 5 " + std::to_string(now + 1) + " 88 0 0", 4, false},
        {"a sixth token", "ZVKCUTSCENE1 5 " + t + " 88 0 0 1", 4, false},
        {"a missing field", "ZVKCUTSCENE1 5 " + t + " 88 0", 4, false},
        {"a negative number", "ZVKCUTSCENE1 5 " + t + " 88 -0 0", 4, false},
        {"another magic", "ZVKCUTSCENE2 5 " + t + " 88 0 0", 4, false},
        {"level 412", "ZVKCUTSCENE1 5 " + t + " 412 0 0", 4, false},
        {"group 256", "ZVKCUTSCENE1 5 " + t + " 88 256 0", 4, false},
        {"character 3", "ZVKCUTSCENE1 5 " + t + " 88 0 3", 4, false},
        {"a word for a number", "ZVKCUTSCENE1 5 " + t + " eighty 0 0", 4, false},
        {"over 192 bytes", "ZVKCUTSCENE1 5 " + t + " 88 0 0" + std::string(170, ' '), 4, false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.last).ok, c.ok) << c.what;
}

// Level tables of a small image: level `level` is a cutscene level with scene asset 1, whose
// group list holds groups 0 and 3.
struct ReviewImage {
    std::vector<std::uint8_t> offsets, headers, index, data;
    static void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
    }
    explicit ReviewImage(std::uint32_t level, std::uint8_t kind = 1) {
        for (std::uint32_t l = 0; l <= level + 1; ++l) be32(offsets, l <= level ? 0 : 240);
        headers.resize(240);
        headers[108] = kind;
        headers[232] = 0;
        headers[233] = 1;
        be32(index, 0), be32(index, 0), be32(index, 24);
        be32(data, 0x00'000010), be32(data, 0x03'000010), be32(data, 0xFF'000000), be32(data, 0);
        be32(data, 0x00'000008), be32(data, 0);
    }
    CutsceneReviewTables tables() const { return {offsets, headers, index, data}; }
};

TEST(CutsceneReview, TheTargetCheck) {
    const auto request = [](std::uint32_t level, std::uint32_t group) {
        return CutsceneReviewRequest{1, 1, level, group, 0, true};
    };
    const ReviewImage image(88);
    EXPECT_TRUE(validate_cutscene_review_target(image.tables(), request(88, 0)));
    EXPECT_TRUE(validate_cutscene_review_target(image.tables(), request(88, 3)));
    EXPECT_FALSE(validate_cutscene_review_target(image.tables(), request(88, 1)));
    EXPECT_FALSE(validate_cutscene_review_target(image.tables(), request(89, 0)));
    EXPECT_FALSE(validate_cutscene_review_target(ReviewImage(88, 0).tables(), request(88, 0)));
    for (std::uint32_t level : {0u, 1u, 45u, 73u, 79u, 127u, 161u})
        EXPECT_FALSE(validate_cutscene_review_target(ReviewImage(level).tables(), request(level, 0))) << level;
    ReviewImage no_scene(88);
    no_scene.headers[232] = no_scene.headers[233] = 0xFF;
    EXPECT_FALSE(validate_cutscene_review_target(no_scene.tables(), request(88, 0)));
    ReviewImage short_data(88);
    short_data.data.resize(20);   // group 0's 8 bytes at 16 run past the slice
    EXPECT_FALSE(validate_cutscene_review_target(short_data.tables(), request(88, 0)));
    EXPECT_FALSE(validate_cutscene_review_target({}, request(88, 0)));
}

// The mode the review's level change passes, with the modes remembered before and after.
TEST(CutsceneReview, TheFrontEndModeChoice) {
    using M = FrontEndMode;
    const M none{};
    const struct Case {
        const char* what;
        CutsceneReviewModes before;
        std::uint32_t current, level;
        M passed;
        CutsceneReviewModes after;
    } cases[] = {
        {"a level from the game: the mode shown is saved", {}, 7, 88, {7, true}, {none, {7, true}}},
        {"a level from a menu with a saved mode", {none, {7, true}}, 5, 88, {7, true}, {none, {7, true}}},
        {"a level from a menu, none saved", {}, 3, 88, {3, true}, {}},
        {"the credits from the game", {none, {7, true}}, 9, 360, {23, true}, {{9, true}, {7, true}}},
        {"the credits from a menu", {none, {7, true}}, 3, 360, {23, true}, {{7, true}, {7, true}}},
        {"level 360 from mode 23 keeps the credits return mode", {{9, true}, {7, true}}, 23, 360, {23, true},
         {{9, true}, {7, true}}},
        {"a level from the credits returns to their mode", {{9, true}, {7, true}}, 23, 88, {9, true}, {none, {7, true}}},
        {"a level from the credits without their mode", {none, {7, true}}, 23, 88, {7, true}, {none, {7, true}}},
        {"from mode 23 with no mode known: none to pass", {}, 23, 88, none, {}},
    };
    for (const Case& c : cases) {
        CutsceneReviewModes modes = c.before;
        EXPECT_EQ(choose_review_front_end_mode(modes, c.current, c.level), c.passed) << c.what;
        EXPECT_EQ(modes.credits_return, c.after.credits_return) << c.what;
        EXPECT_EQ(modes.saved, c.after.saved) << c.what;
    }
}

TEST(CutsceneHooks, TheRoutineClassifiers) {
    EXPECT_FALSE(is_display_list_routine(0));
    for (std::uint32_t a : {0x8004'4FAFu, 0x8004'DA14u, 0x0300'06F4u}) EXPECT_FALSE(is_display_list_routine(a));
    for (std::uint32_t a : {0x8004'4FACu, 0x8004'DA10u, 0x0040'01BCu, 0x0300'06F0u}) EXPECT_TRUE(is_display_list_routine(a));
    EXPECT_FALSE(is_matrix_line_routine(0));
    for (std::uint32_t a : {0x00D0'04A8u, 0x8006'DA1Cu, 0x8006'E188u}) EXPECT_TRUE(is_matrix_line_routine(a));
    EXPECT_FALSE(is_matrix_line_routine(0x8004'DA10));
}

TEST(CutsceneHooks, TheSeventeenthTrackedListEmptiesTheMap) {
    DisplayListTracking r;
    EXPECT_EQ(track_fast3d_display_list(r, 0x8010'0000, false, true), nullptr);   // nothing current
    r.current = {{0x1234'5678, 1, 2, 3}};
    for (std::uint32_t k = 0; k < 16; ++k) ASSERT_NE(track_fast3d_display_list(r, 0x8010'0000 + 8 * k, false, true), nullptr);
    EXPECT_EQ(r.lists.size(), 16u);
    const CinematicValue* v = track_fast3d_display_list(r, 0xA020'0000, true, true);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(r.lists.size(), 1u);
    EXPECT_EQ(r.lists.count(0x20'0000), 1u);
    EXPECT_EQ(r.current, (CinematicValue{{0x1234'5600, 0, 0, 0}}));
    EXPECT_EQ(track_fast3d_display_list(r, 0x8020'0000, true, false), nullptr);
    EXPECT_TRUE(r.lists.empty());
    EXPECT_EQ(r.current, CinematicValue{});
}

}  // namespace
}  // namespace zvk::game
