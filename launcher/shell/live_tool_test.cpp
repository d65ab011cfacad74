/*
 * Checks the parts of the tool process that need no window: argument reading, early refusals, the
 * tool table, placement, owner messages and folder cleaning. The entry point is called only with
 * arguments it turns down before RunTool, so no window system is opened. Placement and owner posts
 * are tested as plain functions of their inputs, while the cleaning works on real files in a
 * temporary folder.
 */
#include "launcher/shell/live_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "launcher/shell/main_window.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

TEST(ReadLiveToolArguments, EachOptionTakesTheNextArgumentAndALastOneIsSkipped) {
    struct Case {
        std::vector<std::string> arguments;
        bool tool_start;
        std::string tool;
        std::string profile;
        platform::WindowHandle owner;
    };
    // The cases include a tool option without a value, an unknown word between options ("x" is
    // passed over alone, so the next option is still read), an unknown tool that still counts as a
    // tool start, and an owner number with a trailing letter, which reads as 0.
    const Case cases[] = {
        {{}, false, "", "", 0},
        {{"--play"}, false, "", "", 0},
        {{"--play", "--live-tool"}, false, "", "", 0},
        {{"--live-tool", "about", "--profile", "/p", "--helper", "/h", "--owner", "42"}, true, "about", "/p", 42},
        {{"--owner", "9", "x", "--live-tool", "video", "--profile", "/p"}, true, "video", "/p", 9},
        {{"--live-tool", "nope", "--profile", "/p", "--helper", "/h"}, true, "", "/p", 0},
        {{"--live-tool", "map", "--owner", "12x"}, true, "map", "", 0},
        {{"--live-tool", "map", "--profile"}, true, "map", "", 0},
    };
    for (const Case& c : cases) {
        const LiveToolArguments read = ReadLiveToolArguments(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(read.tool_start, c.tool_start);
        EXPECT_EQ(read.tool, c.tool);
        EXPECT_EQ(read.profile_folder.string(), c.profile);
        EXPECT_EQ(read.owner, c.owner);
    }
}

TEST(FrontendLiveToolEntry, APlainStartDeclinesAndABadToolStartEndsWithTwo) {
    EXPECT_EQ(FrontendLiveToolEntry(std::vector<std::string>{}), live_tool_exit::not_a_tool);
    // The tool option comes last and has no value, so this is still a normal launcher start.
    EXPECT_EQ(FrontendLiveToolEntry(std::vector<std::string>{"--play", "--live-tool"}), live_tool_exit::not_a_tool);
    test_support::TempFolder folder;
    const std::string profile = (folder / "profile").string();
    // Each refused start has one thing wrong: here an unknown tool, then a missing profile, then a
    // missing helper.
    EXPECT_EQ(FrontendLiveToolEntry(std::vector<std::string>{"--live-tool", "radar", "--profile", profile, "--helper",
                                                             "/h"}),
              live_tool_exit::bad_arguments);
    EXPECT_EQ(FrontendLiveToolEntry(std::vector<std::string>{"--live-tool", "about", "--helper", "/h"}),
              live_tool_exit::bad_arguments);
    EXPECT_EQ(FrontendLiveToolEntry(std::vector<std::string>{"--live-tool", "about", "--profile", profile}),
              live_tool_exit::bad_arguments);
    // Creating the profile folder is RunTool's first step, so its absence shows that RunTool was
    // not reached.
    EXPECT_FALSE(fs::exists(profile)) << "nothing of the tool ran";
}

TEST(FindLiveTool, TheTableGivesEachToolItsWindow) {
    const LiveToolSpec* video = FindLiveTool("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->title, "Video Settings");
    EXPECT_TRUE(video->disables_owner);
    const LiveToolSpec* audio = FindLiveTool("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->modal);
    // Modal and disabling the owner are separate switches, and audio is the row that has only the
    // first.
    EXPECT_FALSE(audio->disables_owner);
    EXPECT_EQ(FindLiveTool("map")->service_verb, "map-data");
    EXPECT_FALSE(FindLiveTool("about")->modal);
    // The lookup is case-sensitive.
    EXPECT_EQ(FindLiveTool("Map"), nullptr);
}

TEST(PlaceOwnedToolWindow, CentredOnTheOwnerAndKeptInsideTheWorkArea) {
    // With this area a 520 x 320 window can start no further right than 1400 and no lower than
    // 720. Over the first owner, x is 100 + (1280 - 520) / 2 = 480 and y is 100 + (760 - 320) / 2
    // = 320.
    const platform::WindowRect work{0, 0, 1920, 1040};
    // Centred over the owner.
    EXPECT_EQ(PlaceOwnedToolWindow(520, 320, {100, 100, 1380, 860}, work), (platform::WindowRect{480, 320, 1000, 640}));
    // An owner off the right edge: the window stops at the right edge.
    EXPECT_EQ(PlaceOwnedToolWindow(520, 320, {1700, 900, 2300, 1300}, work),
              (platform::WindowRect{1400, 720, 1920, 1040}));
    // Off the left and top: the left and top edges.
    EXPECT_EQ(PlaceOwnedToolWindow(520, 320, {-900, -700, -100, -300}, work), (platform::WindowRect{0, 0, 520, 320}));
    // The about window on a small work area shrinks to it less 32 and 48 and stays centred.
    const platform::WindowRect small{0, 0, 800, 600};
    // The width becomes 800 - 32 = 768 and the height 600 - 48 = 552, which leaves 16 at each side
    // and 24 above and below.
    EXPECT_EQ(PlaceOwnedToolWindow(960, 640, small, small), (platform::WindowRect{16, 24, 784, 576}));
    // Odd differences truncate toward zero.
    EXPECT_EQ(PlaceOwnedToolWindow(3, 3, {0, 0, 0, 0}, {-100, -100, 100, 100}), (platform::WindowRect{-1, -1, 2, 2}));
}

TEST(OwnerPostOf, AboutLinksAreOwnerCommandsAndOtherToolsPostModalAndInventory) {
    EXPECT_EQ(OwnerPostOf("about", "guide", 5)->wparam, 113u);
    EXPECT_EQ(OwnerPostOf("about", "support", 5)->wparam, 111u);
    EXPECT_EQ(OwnerPostOf("about", "notices", 5)->message, launcher_message::command);
    // The same action gives a post for the map tool, so the refusal depends on the tool and not on
    // the action alone.
    EXPECT_FALSE(OwnerPostOf("about", "modal-open", 5));
    EXPECT_EQ(OwnerPostOf("map", "modal-close", 5)->message, launcher_message::tool_modal);
    // The value posted is the tool's own window number, the 5 passed in.
    EXPECT_EQ(OwnerPostOf("map", "modal-open", 5)->wparam, 5u);
    EXPECT_EQ(OwnerPostOf("map", "inventory", 5)->message, launcher_message::open_inventory);
    EXPECT_FALSE(OwnerPostOf("map", "guide", 5));
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and
// ready for the next step.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(CleanLiveToolFolder, TheToolsFilesGoAndAnythingElseKeepsTheFolder) {
    test_support::TempFolder folder;
    const fs::path profile = folder / "profile";
    const fs::path tool = LiveToolFolder(profile, 77, 1234);
    EXPECT_EQ(tool.filename(), "live-tool-77-1234");
    fs::create_directories(tool);
    // The first four names match the cleaner's patterns; "notes.txt" does not and has to stay.
    for (const char* name : {"snapshot.bin", "snapshot.bin.tmp", "command-1-2.txt", "asset-3.png", "notes.txt"})
        write(tool / name, "x");
    // A link named like the tool's own is not followed: neither it nor its target goes.
    write(folder / "outside.bin", "keep");
    fs::create_symlink(folder / "outside.bin", tool / "asset-link");
    // A directory whose name matches a pattern stays as well, since only regular files are
    // removed.
    fs::create_directory(tool / "command-folder");
    CleanLiveToolFolder(profile, 77, 1234);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(tool)) left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"asset-link", "command-folder", "notes.txt"}));
    EXPECT_EQ(test_support::read_file(folder / "outside.bin"), "keep");

    // With the three survivors gone, only a file of the tool's own is left, so the next cleaning
    // can remove the folder itself.
    fs::remove(tool / "notes.txt");
    fs::remove(tool / "asset-link");
    fs::remove(tool / "command-folder");
    write(tool / "snapshot.bin", "x");
    CleanLiveToolFolder(profile, 77, 1234);
    EXPECT_FALSE(fs::exists(tool)) << "an emptied folder goes";
    CleanLiveToolFolder(profile, 77, 1234);   // nothing left to clean: no error
}

}  // namespace
}  // namespace zvk::launcher
