/*
 * Runs the settings store against real files in a scratch folder. Changes go through set and
 * remove, and the results are checked both through the store and on the disk itself. The cases
 * cover entry order and persistence, text the line format cannot hold, and paths where something
 * other than a small regular file lies.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "platform/process.h"

namespace zvk::platform {
namespace {

// Names a folder without creating it, since the store makes it on the first change. The name
// depends only on the process id, so clearing it first drops what an earlier process with the same
// id left behind.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-settings-" + std::to_string(current_process_id()));
    Folder() { std::filesystem::remove_all(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

TEST(SettingsStore, SetReplaceRemoveKeepOrderAndSurviveReopen) {
    Folder folder;
    std::string error;
    {
        SettingsStore store(folder.path / "zvk");
        EXPECT_EQ(store.get("a"), std::nullopt);
        ASSERT_TRUE(store.set("a", "1", error)) << error;
        ASSERT_TRUE(store.set("b/c", "x=y;z", error)) << error;
        ASSERT_TRUE(store.set("a", "2", error)) << error;
    }
    // A new object on the same folder: what it returns must come from the file. Replacing a left
    // it ahead of b/c.
    SettingsStore store(folder.path / "zvk");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(store.entries(), (Entries{{"a", "2"}, {"b/c", "x=y;z"}}));
    ASSERT_TRUE(store.remove("a", error));
    ASSERT_TRUE(store.remove("missing", error));
    EXPECT_EQ(store.entries(), (Entries{{"b/c", "x=y;z"}}));
    std::ifstream in(store.file());
    // The value x=y;z keeps its own equals sign, so a line splits at the first one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "b/c=x=y;z\n");
    for (const auto& leftover : std::filesystem::directory_iterator(folder.path / "zvk")) {
        EXPECT_EQ(leftover.path().filename().string().find(".tmp-"), std::string::npos);
    }
}

TEST(SettingsStore, RefusesKeysAndValuesThatBreakTheLineFormat) {
    Folder folder;
    SettingsStore store(folder.path);
    std::string error;
    // The length 3 is explicit because a view built from the plain literal would stop at the NUL
    // and be the valid key a.
    for (const std::string_view key : {std::string_view(""), std::string_view("a=b"), std::string_view("a\nb"),
                                       std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(store.set(key, "v", error));
    }
    EXPECT_FALSE(store.set(std::string(1025, 'k'), "v", error));
    EXPECT_FALSE(store.set("k", "line\nbreak", error));
    EXPECT_FALSE(std::filesystem::exists(store.file()));
}

// A settings file that is no small regular file is never waited on, read whole or replaced.
TEST(SettingsStore, RefusesAFileThatIsNoSmallRegularFileAndLeavesItAlone) {
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {{"fifo", "is not a regular file"},
                          {"folder", "is not a regular file"},
                          {"device", "is not a regular file"},
                          {"sparse", "is larger than 1 MiB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::filesystem::path zvk = folder.path / "zvk";
        std::filesystem::create_directories(zvk);
        SettingsStore store(zvk);
        const std::string name(c.name);
        if (name == "fifo") {
            ASSERT_EQ(::mkfifo(store.file().c_str(), 0600), 0);
        }
        if (name == "folder") std::filesystem::create_directory(store.file());
        // Reading this to its end would never finish.
        if (name == "device") std::filesystem::create_symlink("/dev/zero", store.file());
        if (name == "sparse") {
            // The file begins with a valid entry, so an empty get shows refusal rather than
            // absence. Growing it to 1 << 30 bytes makes it 1,024 times the limit.
            std::ofstream(store.file()) << "a=1\n";
            std::filesystem::resize_file(store.file(), std::uintmax_t{1} << 30);
        }
        EXPECT_EQ(store.get("a"), std::nullopt);
        std::string error;
        EXPECT_FALSE(store.set("a", "2", error));
        EXPECT_EQ(error, "the settings file " + store.file().string() + " " + c.error);
        error.clear();
        EXPECT_FALSE(store.remove("a", error));
        EXPECT_NE(error.find(store.file().string()), std::string::npos);
        if (name == "sparse") {
            EXPECT_EQ(std::filesystem::file_size(store.file()), std::uintmax_t{1} << 30);
        }
    }
}

}  // namespace
}  // namespace zvk::platform
