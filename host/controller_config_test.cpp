/*
 * Checks the controller file and the automatic assignment file from both sides: text that must be
 * read or refused, and records that must print and read back the same. Most controller cases start
 * from one valid text and swap, drop or add single lines. Records are preset with values the text
 * does not contain, so a refusal that still wrote something, or a success that merged instead of
 * replacing, shows up. The limits on keys, lines and bytes are tried at or just past their edge.
 */
#include <gtest/gtest.h>

#include <map>

#include "host/host.h"

namespace zvk::host {
namespace {

// 4 + 64 = 68 characters, the one length an SDL key may have; 'a' is a valid lower-case digit.
const std::string sdl_key = "sdl:" + std::string(64, 'a');

/// A valid version 1 file; `replace` swaps whole lines by key (an empty line drops one), and its
/// keys starting with "+" add a line.
std::string controller_text(const std::map<std::string, std::string>& replace = {}, std::string version = "1") {
    // Stick, threshold, trigger and invert_x differ from the defaults of ControllerConfig, so a
    // test that reads them back can tell a file value from one left at its default.
    std::vector<std::pair<std::string, std::string>> lines{
        {"version", version}, {"device", "0"}, {"stick", "1"}, {"deadzone", "7849"}, {"threshold", "9000"},
        {"trigger", "4000"}, {"invert_x", "1"}, {"invert_y", "0"}};
    // Button i gets source i, which stays within -1 to 26 and makes a shifted index visible.
    for (int i = 0; i < 14; ++i) lines.emplace_back("map" + std::to_string(i), std::to_string(i));
    std::string text;
    for (const auto& [key, value] : lines) {
        // The lookup uses the original key, but the replacement is printed as it stands. That lets
        // a case write a malformed line such as "STICK=1" in the place of the stick line.
        const auto r = replace.find(key);
        if (r == replace.end()) text += key + "=" + value + "\n";
        else if (!r->second.empty()) text += r->second + "\n";
    }
    // Added lines come after map13. The text behind the "+" is not printed; it only keeps the
    // entries of the map apart.
    for (const auto& [key, line] : replace) {
        if (key.starts_with("+")) text += line + "\n";
    }
    return text;
}

// The expected numbers are spelled out instead of taken from the header, so a changed default
// fails here.
TEST(ControllerConfig, DefaultsAndFieldCopy) {
    const ControllerConfig c;
    EXPECT_EQ(c.device, -1);
    EXPECT_EQ(c.deadzone, 7849);
    EXPECT_EQ(c.threshold, 8689);
    EXPECT_EQ(c.trigger, 3855);
    EXPECT_EQ(c.map, (std::array<std::int32_t, 14>{0, 1, 23, 6, 11, 12, 13, 14, 9, 10, 22, 21, 20, 19}));
    ControllerConfig other;
    // The three changed fields are a string, an array element and a plain integer, each unlike its
    // default, so a copy that skipped one would show the default.
    other.device_key = sdl_key;
    other.map[3] = -1;
    other.invert_x = 1;
    ControllerConfig copy;
    copy_controller_config(copy, other);
    EXPECT_EQ(copy.device_key, sdl_key);
    EXPECT_EQ(copy.map[3], -1);
    EXPECT_EQ(copy.invert_x, 1);
}

TEST(ControllerConfig, ReadsAWholeFileOrNothing) {
    ControllerConfig config;
    ASSERT_TRUE(parse_controller_config(controller_text(), config));
    EXPECT_EQ(config.device, 0);
    EXPECT_EQ(config.stick, 1);
    EXPECT_EQ(config.threshold, 9000);
    EXPECT_EQ(config.trigger, 4000);
    EXPECT_EQ(config.invert_x, 1);
    EXPECT_EQ(config.map[13], 13);
    // A version 1 file has no device key, and the record must say so with an empty string.
    EXPECT_TRUE(config.device_key.empty());

    ControllerConfig v2;
    // Version 2 needs both changes at once: device -4 in place of 0, and the key line added at the
    // end.
    ASSERT_TRUE(parse_controller_config(
        controller_text({{"device", "device=-4"}, {"+key", "device_key=" + sdl_key}}, "2"), v2));
    EXPECT_EQ(v2.device, -4);
    EXPECT_EQ(v2.device_key, sdl_key);
}

// What the launcher writes reads back whole, with and without a device key.
TEST(ControllerConfig, AFormattedRecordReadsBack) {
    // Uses values at the edge of what version 1 accepts: -3 is the lowest device, 30000 the
    // highest deadzone and -1 the lowest map source.
    ControllerConfig by_index;
    by_index.device = -3;
    by_index.stick = 1;
    by_index.deadzone = 30000;
    by_index.map[4] = -1;
    ControllerConfig by_key;
    by_key.device = -4;
    by_key.device_key = sdl_key;
    by_key.invert_y = 1;
    for (const ControllerConfig& written : {by_index, by_key}) {
        ControllerConfig read;
        // Neither written record has this trigger; both keep 3855. If the parser left the field
        // alone, the comparison below would fail.
        read.trigger = 1234;
        ASSERT_TRUE(parse_controller_config(format_controller_config(written), read)) << format_controller_config(written);
        EXPECT_EQ(read.device, written.device);
        EXPECT_EQ(read.device_key, written.device_key);
        EXPECT_EQ((std::array{read.stick, read.deadzone, read.threshold, read.trigger, read.invert_x, read.invert_y}),
                  (std::array{written.stick, written.deadzone, written.threshold, written.trigger, written.invert_x,
                              written.invert_y}));
        EXPECT_EQ(read.map, written.map);
    }
}

// Runs the reader over texts that mostly differ from a valid one in a single point, so that a
// refusal can be traced to that point.
TEST(ControllerConfig, EdgeCases) {
    // pop_back removes the final line feed, leaving "map13=13" to end with the text.
    const std::string last_without_feed = [] {
        std::string t = controller_text();
        t.pop_back();
        return t;
    }();
    // Each line feed becomes a carriage return and a line feed; the reader must accept such a file
    // too.
    const std::string crlf = [] {
        std::string t;
        for (const char c : controller_text()) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return t;
    }();
    struct Case { const char* name; std::string text; bool accepted; };
    // Several rows sit on both sides of a limit: map 26 is accepted and 27 refused. The number
    // rows cover spelling: 7849 is accepted, while 07849, +7849 and -0 are refused because a value
    // has one written form. In the empty line row the replacement carries its own line feed, and
    // the helper adds a second one.
    const Case cases[] = {
        {"version 1 with device -4", controller_text({{"device", "device=-4"}}), false},
        {"version 1 with device -3", controller_text({{"device", "device=-3"}}), true},
        {"version 1 with device 4", controller_text({{"device", "device=4"}}), false},
        {"version 1 with a device key", controller_text({{"+key", "device_key=" + sdl_key}}), false},
        {"version 2 device not -4", controller_text({{"+key", "device_key=" + sdl_key}}, "2"), false},
        {"version 2 without key", controller_text({{"device", "device=-4"}}, "2"), false},
        {"version 3 at once", "version=3\n", false},
        {"deadzone 7849", controller_text({{"deadzone", "deadzone=7849"}}), true},
        {"deadzone 07849", controller_text({{"deadzone", "deadzone=07849"}}), false},
        {"deadzone +7849", controller_text({{"deadzone", "deadzone=+7849"}}), false},
        {"blank around equals", controller_text({{"deadzone", "deadzone =7849"}}), false},
        {"map -1", controller_text({{"map4", "map4=-1"}}), true},
        {"map -0", controller_text({{"map4", "map4=-0"}}), false},
        {"map 27", controller_text({{"map4", "map4=27"}}), false},
        {"map 26", controller_text({{"map4", "map4=26"}}), true},
        {"threshold 999", controller_text({{"threshold", "threshold=999"}}), false},
        {"trigger 32001", controller_text({{"trigger", "trigger=32001"}}), false},
        {"deadzone 30001", controller_text({{"deadzone", "deadzone=30001"}}), false},
        {"stick 2", controller_text({{"stick", "stick=2"}}), false},
        {"invert_y 2", controller_text({{"invert_y", "invert_y=2"}}), false},
        {"empty line between", controller_text({{"stick", "stick=1\n"}}), false},
        {"last line without feed", last_without_feed, true},
        {"carriage returns", crlf, true},
        {"missing key", controller_text({{"trigger", ""}}), false},
        {"repeated key", controller_text({{"+again", "stick=1"}}), false},
        {"unknown key", controller_text({{"+unknown", "map14=1"}}), false},
        {"line without equals", controller_text({{"+bare", "stick"}}), false},
        {"upper-case key", controller_text({{"stick", "STICK=1"}}), false},
        {"key with upper-case hex",
         controller_text({{"device", "device=-4"}, {"+key", "device_key=sdl:" + std::string(64, 'A')}}, "2"), false},
        {"short key", controller_text({{"device", "device=-4"}, {"+key", "device_key=sdl:" + std::string(63, 'a')}}, "2"),
         false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        ControllerConfig config;
        config.stick = 1;
        // 1234 appears in none of the texts, so finding it afterwards means that the refused file
        // did not reach this field.
        config.deadzone = 1234;
        const ControllerConfig before = config;
        // EXPECT together with the case name lets the loop run on after a failure and report which
        // row broke.
        EXPECT_EQ(parse_controller_config(c.text, config), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(config.deadzone, before.deadzone) << c.name;
        }
    }
}

TEST(ControllerConfig, LineAndFileLengths) {
    // No valid line reaches 128 characters nor a valid file 4,096 bytes (keys are unique,
    // values canonical): the limits show only as refusals.
    ControllerConfig config;
    // 5 characters of "map0=" and 124 digits make 129, one more than the line limit.
    const std::string long_line = "map0=" + std::string(124, '1');
    ASSERT_EQ(long_line.size(), 129u);
    EXPECT_FALSE(parse_controller_config(controller_text({{"map0", long_line}}), config));
    // Pads a valid file with line feeds to exactly 4097 bytes, one over the file limit.
    EXPECT_FALSE(parse_controller_config(controller_text() + std::string(4097 - controller_text().size(), '\n'), config));
    EXPECT_FALSE(parse_controller_config(std::string(4097, 'x'), config));
    // -1 is the default device, while the texts built by the helper say 0, so the refused reads
    // left the record alone.
    EXPECT_EQ(config.device, -1);
}

// Covers the second format, in which a line is either the version or one excluded key.
TEST(ControllerAutoConfig, EdgeCases) {
    const std::string sdl = "exclude=" + sdl_key;
    // The keys field is the size expected after an accepted read; for refused rows it is not used.
    struct Case { const char* name; std::string text; bool accepted; std::size_t keys; };
    // The second row shows that the version may follow a key and that the last line needs no line
    // feed. In the short line row "exclude" has 7 characters, one below the minimum of 8.
    const Case cases[] = {
        {"version alone", "version=1\n", true, 0},
        {"version anywhere", "exclude=xinput:0\nversion=1\nexclude=xinput:3", true, 2},
        {"sdl key", "version=1\n" + sdl + "\n", true, 1},
        {"xinput 4", "version=1\nexclude=xinput:4\n", false, 0},
        {"upper-case hex", "version=1\nexclude=sdl:" + std::string(64, 'F') + "\n", false, 0},
        {"repeated key", "version=1\nexclude=xinput:1\nexclude=xinput:1\n", false, 0},
        {"empty line", "version=1\n\nexclude=xinput:1\n", false, 0},
        {"no version", "exclude=xinput:1\n", false, 0},
        {"version twice", "version=1\nversion=1\n", false, 0},
        {"version 2", "version=2\n", false, 0},
        {"short line", "version=1\nexclude\n", false, 0},
        {"other line", "version=1\ninclude=xinput:1\n", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        // None of the texts names xinput:2. The "version alone" row expects 0 keys, which proves
        // that the old set is replaced and not added to.
        std::set<std::string> excluded{"xinput:2"};
        EXPECT_EQ(parse_controller_auto_config(c.text, excluded), c.accepted) << c.name;
        const std::set<std::string> kept{"xinput:2"};
        EXPECT_EQ(excluded.size(), c.accepted ? c.keys : 1u) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(excluded, kept) << c.name;
        }
    }
}

TEST(ControllerAutoConfig, SixtyFourKeysAndEightKilobytes) {
    std::string text = "version=1\n";
    for (int i = 0; i < 64; ++i) {
        char hex[65];
        // %064x pads the number with zeros to 64 lower-case digits, so each i gives a distinct
        // valid key; the 65th char holds the terminator.
        std::snprintf(hex, sizeof hex, "%064x", i);
        text += "exclude=sdl:" + std::string(hex) + "\n";
    }
    // 10 bytes for the version line and 64 lines of 77 bytes give 4938.
    ASSERT_LE(text.size(), 8192u);
    std::set<std::string> excluded;
    EXPECT_TRUE(parse_controller_auto_config(text, excluded));
    EXPECT_EQ(excluded.size(), 64u);
    // The text with one more key has 65. The set from the successful read above must survive the
    // refusal with its 64 keys.
    EXPECT_FALSE(parse_controller_auto_config(text + "exclude=xinput:0\n", excluded));
    EXPECT_EQ(excluded.size(), 64u);
    // Over 4,096 bytes is still a valid automatic-assignment file.
    std::string crlf;
    // One extra byte for each of the 65 lines takes the text from 4938 to 5003 bytes, over the
    // limit of the other format but below 8192.
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_GT(crlf.size(), 4096u);
    EXPECT_TRUE(parse_controller_auto_config(crlf, excluded));
    // One byte more than the 8192 this format allows.
    EXPECT_FALSE(parse_controller_auto_config(std::string(8193, 'x'), excluded));
}

// The default record is the 22 lines of the file's definition; a key goes last, in version 2 only.
TEST(ControllerConfig, TheWriterPrintsTheDefinedLines) {
    // Compares the whole text, so the order of the keys and the final line feed are fixed as well
    // as the values.
    EXPECT_EQ(format_controller_config(ControllerConfig{}),
              "version=1\ndevice=-1\nstick=0\ndeadzone=7849\nthreshold=8689\ntrigger=3855\ninvert_x=0\ninvert_y=0\n"
              "map0=0\nmap1=1\nmap2=23\nmap3=6\nmap4=11\nmap5=12\nmap6=13\nmap7=14\nmap8=9\nmap9=10\nmap10=22\n"
              "map11=21\nmap12=20\nmap13=19\n");
    ControllerConfig by_key;
    by_key.device = -4;
    by_key.device_key = sdl_key;
    const std::string text = format_controller_config(by_key);
    EXPECT_TRUE(text.starts_with("version=2\ndevice=-4\n")) << text;
    EXPECT_TRUE(text.ends_with("map13=19\ndevice_key=" + sdl_key + "\n")) << text;
    ControllerConfig read;
    ASSERT_TRUE(parse_controller_config(text, read));
    // Printing the record that was read must give the same bytes, so a second save does not alter
    // the file.
    EXPECT_EQ(format_controller_config(read), text) << "written back unchanged";
    // A pad by index writes no key, whatever the record still holds.
    ControllerConfig pad = by_key;
    // The copy still holds sdl_key; the device index alone decides whether it is written.
    pad.device = 0;
    EXPECT_TRUE(format_controller_config(pad).starts_with("version=1\ndevice=0\n"));
    EXPECT_EQ(format_controller_config(pad).find("device_key"), std::string::npos);
}

// Edits a set through set_device_excluded and follows it through the writer and the reader, then
// fills it to the limit.
TEST(ControllerAutoConfig, ExclusionsAreWrittenInByteOrderAndHoldSixtyFourKeys) {
    std::set<std::string> excluded;
    EXPECT_TRUE(set_device_excluded(excluded, "xinput:1", true));
    EXPECT_TRUE(set_device_excluded(excluded, sdl_key, true));
    EXPECT_TRUE(set_device_excluded(excluded, "xinput:1", true)) << "already there";
    EXPECT_FALSE(set_device_excluded(excluded, "xinput:4", true));
    // The key is checked before the direction, so even a removal fails when the text is no device
    // key.
    EXPECT_FALSE(set_device_excluded(excluded, "sdl:" + std::string(64, 'A'), false));
    EXPECT_TRUE(set_device_excluded(excluded, "xinput:2", false)) << "removing a key not in the set";
    // The set sorts its strings, and 's' comes before 'x', so the SDL key is printed first
    // although it was added second.
    EXPECT_EQ(format_controller_auto_config(excluded), "version=1\nexclude=" + sdl_key + "\nexclude=xinput:1\n");
    std::set<std::string> read;
    ASSERT_TRUE(parse_controller_auto_config(format_controller_auto_config(excluded), read));
    EXPECT_EQ(read, excluded);
    EXPECT_EQ(format_controller_auto_config({}), "version=1\n");
    std::set<std::string> full;
    for (int i = 0; i < 64; ++i) {
        char hex[65];
        std::snprintf(hex, sizeof hex, "%064x", i);
        ASSERT_TRUE(set_device_excluded(full, "sdl:" + std::string(hex), true));
    }
    // The set holds 64 keys, so a new one is refused although xinput:0 is a valid key.
    EXPECT_FALSE(set_device_excluded(full, "xinput:0", true)) << "a 65th key";
    EXPECT_EQ(full.size(), 64u);
    // Adding a key that is already there does not grow the set, so it succeeds even when the set
    // is full.
    EXPECT_TRUE(set_device_excluded(full, *full.begin(), true));
    // read still holds the two keys from above; equality with full shows that they were dropped.
    ASSERT_TRUE(parse_controller_auto_config(format_controller_auto_config(full), read));
    EXPECT_EQ(read, full);
}

}  // namespace
}  // namespace zvk::host
