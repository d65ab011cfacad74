/*
 * Builds settings texts for versions 1 to 5 and checks how parse_pc_input reads them and how
 * format_pc_input prints them. pc_text supplies a complete text of one version, and each test
 * bends it by replacing, dropping or adding lines, so a case differs from an accepted text in a
 * single respect. The tests cover what an older version gets for keys it lacks, which texts are
 * refused, and that printed settings parse back to an equal object.
 */
#include <gtest/gtest.h>

#include <map>

#include "host/host.h"

namespace zvk::host {
namespace {

/// A version `version` text holding exactly the keys that version has; `replace` swaps a line
/// by key (empty drops it), keys starting with "+" add a line.
std::string pc_text(int version, const std::map<std::string, std::string>& replace = {}) {
    // These seven keys exist from version 1 on, and the blocks below append what each later
    // version brought. The order of this list is the order of the lines in the text.
    std::vector<std::pair<std::string, int>> keys{{"mouse_aim", 1}, {"mouse_sensitivity", 250}, {"mouse_invert_y", 0},
                                                  {"dual_stick", 1}, {"aim_sensitivity", 120}, {"aim_deadzone", 7000},
                                                  {"aim_invert_y", 1}};
    if (version >= 2) keys.emplace_back("modern", 1);
    if (version >= 3) {
        // 200 differs from both 250 and 120 above, so a value derived from an older key can be
        // told from one that was read.
        for (const char* k : {"mouse_aim_sensitivity", "camera_sensitivity"}) keys.emplace_back(k, 200);
        keys.emplace_back("aim_curve", 2);
        for (const char* k : {"mouse_vertical_sensitivity", "stick_vertical_sensitivity"}) keys.emplace_back(k, 90);
    }
    if (version >= 4) {
        keys.emplace_back("mouse_invert_x", 1);
        keys.emplace_back("aim_invert_x", 1);
    }
    if (version >= 5) keys.emplace_back("rumble_strength", 40);
    // The values run from 65 for key0 to 84 for key19.
    for (int i = 0; i < 20; ++i) keys.emplace_back("key" + std::to_string(i), 65 + i);
    std::string text = "version=" + std::to_string(version) + "\n";
    for (const auto& [key, value] : keys) {
        // Names that start with "+" match no key in the list, so they change nothing here and are
        // left for the second loop.
        const auto r = replace.find(key);
        if (r == replace.end()) text += key + "=" + std::to_string(value) + "\n";
        else if (!r->second.empty()) text += r->second + "\n";
    }
    for (const auto& [key, line] : replace) {
        // Added lines come after key19, at the very end of the text.
        if (key.starts_with("+")) text += line + "\n";
    }
    return text;
}

TEST(PcInput, OlderVersionsFillWhatTheyLack) {
    PcInputSettings v2;
    ASSERT_TRUE(parse_pc_input(pc_text(2), v2));
    // Version 2 has one sensitivity for each device. The 250 is taken from mouse_sensitivity and
    // the 120 below from aim_sensitivity, while the keys after them get fixed values.
    EXPECT_EQ(v2.mouse_aim_sensitivity, 250);
    EXPECT_EQ(v2.camera_sensitivity, 120);
    EXPECT_EQ(v2.aim_curve, 0);
    EXPECT_EQ(v2.mouse_vertical_sensitivity, 100);
    EXPECT_EQ(v2.stick_vertical_sensitivity, 100);
    EXPECT_EQ(v2.mouse_invert_x, 0);
    EXPECT_EQ(v2.rumble_strength, 0);
    EXPECT_EQ(v2.modern, 1);
    EXPECT_EQ(v2.key[19], 84);

    PcInputSettings v1;
    ASSERT_TRUE(parse_pc_input(pc_text(1), v1));
    EXPECT_EQ(v1.modern, 0);
    PcInputSettings v5;
    ASSERT_TRUE(parse_pc_input(pc_text(5), v5));
    EXPECT_EQ(v5.rumble_strength, 40);
    EXPECT_EQ(v5.aim_invert_x, 1);
    EXPECT_EQ(v5.aim_curve, 2);
}

TEST(PcInput, EdgeCases) {
    struct Case { const char* name; std::string text; bool accepted; };
    // "version=5" is nine characters long, so replace(0, 9, ...) swaps only the number's line and
    // substr(10) also drops its line break. Limits are tested from both sides where it matters:
    // key 257 passes and 258 fails, sensitivity 500 passes and 501 fails.
    const Case cases[] = {
        {"version 2 with camera_sensitivity", pc_text(2, {{"+c", "camera_sensitivity=100"}}), false},
        {"version 5 without rumble_strength", pc_text(5, {{"rumble_strength", ""}}), false},
        {"version 4 with rumble_strength", pc_text(4, {{"+r", "rumble_strength=10"}}), false},
        {"version 3 with mouse_invert_x", pc_text(3, {{"+m", "mouse_invert_x=0"}}), false},
        {"version 1 with modern", pc_text(1, {{"+m", "modern=1"}}), false},
        {"version 6", pc_text(5).replace(0, 9, "version=6"), false},
        {"version 0", pc_text(5).replace(0, 9, "version=0"), false},
        {"no version", pc_text(5).substr(10), false},
        {"key 257", pc_text(5, {{"key3", "key3=257"}}), true},
        {"key 258", pc_text(5, {{"key3", "key3=258"}}), false},
        {"key -1", pc_text(5, {{"key3", "key3=-1"}}), false},
        {"missing key19", pc_text(5, {{"key19", ""}}), false},
        {"key20", pc_text(5, {{"+k", "key20=1"}}), false},
        {"sensitivity 501", pc_text(5, {{"mouse_sensitivity", "mouse_sensitivity=501"}}), false},
        {"sensitivity 500", pc_text(5, {{"mouse_sensitivity", "mouse_sensitivity=500"}}), true},
        {"aim 301", pc_text(5, {{"aim_sensitivity", "aim_sensitivity=301"}}), false},
        {"version 2 derived 501", pc_text(2, {{"mouse_sensitivity", "mouse_sensitivity=501"}}), false},
        {"curve 3", pc_text(5, {{"aim_curve", "aim_curve=3"}}), false},
        {"rumble 101", pc_text(5, {{"rumble_strength", "rumble_strength=101"}}), false},
        {"empty value", pc_text(5, {{"key0", "key0="}}), false},
        {"empty line", "version=5\n\n" + pc_text(5).substr(10), false},
        {"repeated key", pc_text(5, {{"+k", "key0=1"}}), false},
        {"empty", "", false},
        {"over 4,096 bytes", std::string(4097, 'x'), false},
    };
    for (const Case& c : cases) {
        PcInputSettings settings;
        // 1 is neither the 2 that pc_text writes nor the 0 an older version is given, so a refused
        // text that had still written to the settings would show up below.
        settings.aim_curve = 1;
        EXPECT_EQ(parse_pc_input(c.text, settings), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(settings.aim_curve, 1) << c.name;
        }
    }
}

TEST(PcInput, PrintsVersionFiveInFileOrder) {
    PcInputSettings settings;
    settings.rumble_strength = 55;
    const std::string text = format_pc_input(settings);
    EXPECT_TRUE(text.starts_with("version=5\nmouse_aim=0\nmouse_sensitivity=100\n"));
    // The searched piece spans three neighbouring lines, which checks their order as well as their
    // values.
    EXPECT_NE(text.find("aim_invert_x=0\nrumble_strength=55\nkey0=32\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("key18=16\nkey19=90\n"));
    PcInputSettings back;
    // Equality then needs modern to come out as the text has it, whatever the target held before.
    back.modern = 1;
    ASSERT_TRUE(parse_pc_input(text, back));
    EXPECT_EQ(back, settings);
}

}  // namespace
}  // namespace zvk::host
