/*
 * Tests the video settings parsers, the file reader, the environment overrides and the packed
 * word. The parser tests run tables of texts, many of them a valid base with one extra line, so
 * that a failure points at one rule. The ReadVideoSettings fixture runs the whole read against a
 * temporary folder and a map that stands in for the environment. Because that read also writes to
 * the process-wide live settings, the fixture puts those back after each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "graphics/video_settings.h"
#include "host/frontend_window.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

// The smallest valid text. Its values equal the defaults of VideoSettings, and it ends in LF so
// that a test can append further lines directly.
constexpr std::string_view required = "version=1\nmode=original\nfps=60\nvsync=1\n";

TEST(ParseVideoSettings, TheFourRequiredKeysAloneGiveTheDefaults) {
    const VideoSettings settings = parse_video_settings(required);
    EXPECT_TRUE(settings.valid);
    // The comparison covers the optional fields too, so it also shows that absent keys leave their
    // defaults alone.
    EXPECT_EQ(settings, VideoSettings{});
}

TEST(ParseVideoSettings, Grammar) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string base(required);
    // In the last two rows the padding is empty lines, which the grammar accepts, so size alone
    // decides: 4096 bytes pass and 4097 do not. The indented comment line fails because a # counts
    // only as the first character of a line.
    const Case cases[] = {
        {"version=1\nmode=original\nfps=59\nvsync=1\n", false},
        {"version=1\nmode=original\nfps=1001\nvsync=1\n", false},
        {"version=1\nmode=original\nfps=+60\nvsync=1\n", false},
        {"version=1\nmode=original\nfps= 60\nvsync=1\n", false},
        {"version=1\nMODE=original\nfps=60\nvsync=1\n", false},
        {"version=1\nmode=original\nfps=060\nvsync=1\n", true},
        {"version=1\r\nmode=unlimited\r\nfps=1000\r\nvsync=0", true},  // CR LF, no final LF
        {"version=1\nmode=original\nvsync=1\n", false},                 // fps is always required
        {"", false},
        {base + "remove_fog=1\nfog_percent=50\n", false},
        {base + "fog_percent=101\n", false},
        {base + "blur=off\nblur=off\n", false},
        {base + "colour=red\n", false},
        {base + "no equals sign\n", false},
        {base + "# blur=bad\n", true},
        {base + " # comment\n", false},
        {base + "\n\n", true},
        {base + "graphics_api=direct3d\n", false},
        {base + "weapon_shortcuts=2\n", false},
        {base + std::string(4096 - base.size(), '\n'), true},
        {base + std::string(4097 - base.size(), '\n'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_video_settings(c.text).valid, c.valid) << c.text;
}

TEST(ParseVideoSettings, OptionalKeysFillTheirSlots) {
    // The values here all differ from the defaults, so a key that was parsed but not stored would
    // show up.
    const VideoSettings settings = parse_video_settings(
        "version=1\nmode=custom\nfps=144\nvsync=0\nblur=original\nremove_fog=1\ngraphics_api=vulkan\nweapon_shortcuts=0\n");
    ASSERT_TRUE(settings.valid);
    EXPECT_EQ(settings.mode, video_mode::custom);
    EXPECT_EQ(settings.fps, 144u);
    EXPECT_FALSE(settings.vsync);
    EXPECT_EQ(settings.blur, video_blur::original);
    EXPECT_EQ(settings.fog_percent, 0u);
    EXPECT_EQ(settings.graphics_api, graphics_api::vulkan);
    EXPECT_FALSE(settings.weapon_shortcuts);
    // The two fog keys run in opposite directions: remove_fog=1 and fog_percent=0 both end at 0,
    // while remove_fog=0 ends at 100.
    EXPECT_EQ(parse_video_settings(std::string(required) + "fog_percent=0\n").fog_percent, 0u);
    EXPECT_EQ(parse_video_settings(std::string(required) + "remove_fog=0\n").fog_percent, 100u);
}

TEST(SiblingSettings, OneSwitchEachAndTheVersion) {
    struct Case {
        // The three parsers have the same signature, which lets one table drive them all.
        SwitchSetting (*parse)(std::string_view);
        std::string text;
        bool valid;
        bool on;
    };
    // A lone version line is invalid for the actor detail parser but valid and on for the bug-fix
    // parser. The # row shows that comment lines, accepted in the main file, are refused in these
    // files. The order of the two lines does not matter.
    const Case cases[] = {
        {parse_actor_lod_settings, "version=1\nactor_lod=high\n", true, true},
        {parse_actor_lod_settings, "actor_lod=high\r\nversion=1\r\n\r\n", true, true},
        {parse_actor_lod_settings, "version=1\nactor_lod=original", true, false},
        {parse_actor_lod_settings, "version=1\n", false, false},
        {parse_actor_lod_settings, "actor_lod=high\n", false, false},
        {parse_actor_lod_settings, "version=1\nactor_lod=high\nactor_lod=high\n", false, false},
        {parse_actor_lod_settings, "version=1\nversion=1\nactor_lod=high\n", false, false},
        {parse_actor_lod_settings, "version=1\n# note\nactor_lod=high\n", false, false},
        {parse_shadow_quality_settings, "version=1\nshadow_quality=enhanced\n", true, true},
        {parse_shadow_quality_settings, "version=1\nshadow_quality=original\n", true, false},
        {parse_shadow_quality_settings, "version=1\nshadow_quality=high\n", false, false},
        {parse_bug_fix_settings, "version=1\n", true, true},
        {parse_bug_fix_settings, "version=1\nfix_native_bugs=0\n", true, false},
        {parse_bug_fix_settings, "fix_native_bugs=0\n", false, false},
        {parse_bug_fix_settings, "version=1\nfix_native_bugs=0\nfix_native_bugs=1\n", false, false},
    };
    for (const Case& c : cases) {
        const SwitchSetting setting = c.parse(c.text);
        EXPECT_EQ(setting.valid, c.valid) << c.text;
        // A setting that is not valid carries no meaning in its on field, so that field is left
        // unchecked.
        if (c.valid) {
            EXPECT_EQ(setting.on, c.on) << c.text;
        }
    }
}

TEST(ReadVideoSettingsFile, MissingGivesDefaultsAndUnreadableIsInvalid) {
    test_support::TempFolder folder;
    EXPECT_TRUE(read_video_settings_file({}).valid);
    EXPECT_TRUE(read_video_settings_file(folder / "absent.ini").valid);
    // The folder itself exists but is no regular file, so it counts as unreadable rather than
    // missing.
    EXPECT_FALSE(read_video_settings_file(folder.path()).valid);
    std::string text(required);
    // Padding with LF keeps the grammar valid, so the extra byte over the limit is the sole reason
    // for the refusal.
    text.resize(4097, '\n');
    EXPECT_FALSE(read_video_settings_file(test_support::write_file(folder / "long.ini", text)).valid);
    // Cutting one byte off leaves exactly the limit, which is still accepted.
    text.resize(4096);
    EXPECT_TRUE(read_video_settings_file(test_support::write_file(folder / "full.ini", text)).valid);
}

// Runs read_video_settings with files in a temporary folder and variables from a map, so the real
// environment of the process plays no part.
struct ReadVideoSettings : ::testing::Test {
    // The live settings outlive the test, so they go back to bug fixes and weapon shortcuts on,
    // the other two off; otherwise one test's switches would leak into the next.
    ~ReadVideoSettings() override {
        host::LiveGameSettings& live = host::live_game_settings();
        live.original_game_bug_fixes.store(1);
        live.high_actor_detail.store(0);
        live.enhanced_shadows.store(0);
        live.weapon_shortcuts.store(1);
    }
    VideoSettingsRead read() {
        return read_video_settings([this](std::string_view name) -> std::optional<std::string> {
            // A name missing from the map reads as unset, while an entry with an empty string
            // reads as set but empty; the override tests depend on that difference.
            const auto it = variables.find(std::string(name));
            if (it == variables.end()) return std::nullopt;
            return it->second;
        });
    }
    void write(std::string_view name, std::string_view text) { test_support::write_file(folder / name, text); }
    // The file goes into the same folder as the siblings, because the read looks for them beside
    // the file that the variable names.
    void use_config(std::string_view text) {
        write("video.ini", text);
        variables["ZVK_VIDEO_CONFIG"] = (folder / "video.ini").string();
    }

    test_support::TempFolder folder;
    // Entries last for the whole test, so a test that reads more than once must erase what it no
    // longer wants.
    std::map<std::string, std::string> variables;
};

TEST_F(ReadVideoSettings, WithoutTheVariableTheDefaultsAndNoSiblings) {
    const VideoSettingsRead result = read();
    EXPECT_EQ(result.settings, VideoSettings{});
    EXPECT_TRUE(result.native_bug_fixes);
    EXPECT_FALSE(result.high_actor_detail);
    EXPECT_FALSE(result.enhanced_shadows);
}

TEST_F(ReadVideoSettings, TheSiblingsReachTheLiveSettings) {
    // The weapon shortcuts travel in the main file and the other three switches in sibling files;
    // all four are set against their defaults, so a value that was not stored would be noticed.
    use_config(std::string(required) + "weapon_shortcuts=0\n");
    write("original-bug-fixes.ini", "version=1\nfix_native_bugs=0\n");
    write("game-settings.ini", "version=1\nactor_lod=high\n");
    write("shadows.ini", "version=1\nshadow_quality=enhanced\n");
    const VideoSettingsRead result = read();
    EXPECT_FALSE(result.native_bug_fixes);
    EXPECT_TRUE(result.high_actor_detail);
    EXPECT_TRUE(result.enhanced_shadows);
    const host::LiveGameSettings& live = host::live_game_settings();
    EXPECT_EQ(live.original_game_bug_fixes.load(), 0);
    EXPECT_EQ(live.high_actor_detail.load(), 1u);
    EXPECT_EQ(live.enhanced_shadows.load(), 1u);
    EXPECT_EQ(live.weapon_shortcuts.load(), 0);
}

TEST_F(ReadVideoSettings, BadSiblingsFallBackToTheirDefaults) {
    use_config(required);
    write("original-bug-fixes.ini", "fix_native_bugs=0\n");  // no version line
    // The first two lines alone would turn the detail on; the 1024 added line feeds push the file
    // over the sibling limit, so it is dropped whole.
    write("game-settings.ini", "version=1\nactor_lod=high\n" + std::string(1024, '\n'));
    // A folder in the file's place cannot be read as a regular file, so the shadows stay off.
    std::filesystem::create_directory(folder / "shadows.ini");
    const VideoSettingsRead result = read();
    EXPECT_TRUE(result.native_bug_fixes);
    EXPECT_FALSE(result.high_actor_detail);
    EXPECT_FALSE(result.enhanced_shadows);
    // Bad sibling files do not affect whether the main settings are valid.
    EXPECT_TRUE(result.settings.valid);
}

TEST_F(ReadVideoSettings, Overrides) {
    struct Case {
        const char* rate;  // null: unset
        const char* vsync;
        bool valid;
        std::uint32_t mode;
        std::uint32_t fps;
        bool vsync_on;
    };
    const Case cases[] = {
        {"144", nullptr, true, video_mode::custom, 144, true},
        {"30", nullptr, false, 0, 0, false},
        {"1001", nullptr, false, 0, 0, false},
        {"unlimited", nullptr, true, video_mode::unlimited, 60, true},
        {"", nullptr, true, video_mode::original, 60, true},
        {"0", "0", true, video_mode::original, 60, false},
        {nullptr, "1", true, video_mode::custom, 90, true},
        {nullptr, "yes", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        use_config("version=1\nmode=custom\nfps=90\nvsync=1\n");
        // The variables of the previous case would otherwise still be set, and a null in the table
        // has to mean unset.
        variables.erase("ZVK_EXPERIMENTAL_RENDER_FPS");
        variables.erase("ZVK_RENDER_VSYNC");
        if (c.rate) variables["ZVK_EXPERIMENTAL_RENDER_FPS"] = c.rate;
        if (c.vsync) variables["ZVK_RENDER_VSYNC"] = c.vsync;
        const VideoSettings settings = read().settings;
        const std::string name = std::string(c.rate ? c.rate : "-") + "/" + (c.vsync ? c.vsync : "-");
        ASSERT_EQ(settings.valid, c.valid) << name;
        if (!c.valid) continue;
        EXPECT_EQ(settings.mode, c.mode) << name;
        // The other modes leave fps at the file's 90, so the column is compared for custom alone.
        if (c.mode == video_mode::custom) {
            EXPECT_EQ(settings.fps, c.fps) << name;
        }
        EXPECT_EQ(settings.vsync, c.vsync_on) << name;
    }
}

TEST_F(ReadVideoSettings, AnInvalidFileComesBackAsItIs) {
    // Without fps and vsync the file is invalid, and the well-formed rate below must not rescue
    // it.
    use_config("version=1\nmode=original\n");
    variables["ZVK_EXPERIMENTAL_RENDER_FPS"] = "144";
    // The default is on, so starting from 0 reveals a read that stores the shortcuts in spite of
    // the invalid file.
    host::live_game_settings().weapon_shortcuts.store(0);
    EXPECT_FALSE(read().settings.valid);
    EXPECT_EQ(host::live_game_settings().weapon_shortcuts.load(), 0);  // left as it was
}

TEST(PackAppliedVideo, FieldsAndTheRequestIdsLowBits) {
    VideoSettings settings;
    settings.fps = 144;
    settings.mode = video_mode::custom;
    settings.vsync = true;
    settings.blur = video_blur::original;
    settings.graphics_api = graphics_api::vulkan;
    // The expected word is built by hand from the bit positions, independently of the function
    // under test.
    const std::uint32_t fields = 144u | (1u << 10) | (1u << 12) | (2u << 13) | (2u << 15);
    EXPECT_EQ(pack_applied_video(settings, 0), fields);
    // 0x8000 has just bit 15 set, one above the 15 bits kept, so it packs like id 0; 0x7FFF fills
    // bits 17 to 31 completely.
    EXPECT_EQ(pack_applied_video(settings, 0x8000), fields);
    EXPECT_EQ(pack_applied_video(settings, 0x7FFF), fields | (0x7FFFu << 17));
}

}  // namespace
}  // namespace zvk::graphics
