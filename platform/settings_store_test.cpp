#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"

namespace zvk::platform {
namespace {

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
    SettingsStore store(folder.path / "zvk");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(store.entries(), (Entries{{"a", "2"}, {"b/c", "x=y;z"}}));
    ASSERT_TRUE(store.remove("a", error));
    ASSERT_TRUE(store.remove("missing", error));
    EXPECT_EQ(store.entries(), (Entries{{"b/c", "x=y;z"}}));
    std::ifstream in(store.file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "b/c=x=y;z\n");
    for (const auto& leftover : std::filesystem::directory_iterator(folder.path / "zvk")) {
        EXPECT_EQ(leftover.path().filename().string().find(".tmp-"), std::string::npos);
    }
}

TEST(SettingsStore, RefusesKeysAndValuesThatBreakTheLineFormat) {
    Folder folder;
    SettingsStore store(folder.path);
    std::string error;
    for (const std::string_view key : {std::string_view(""), std::string_view("a=b"), std::string_view("a\nb"),
                                       std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(store.set(key, "v", error));
    }
    EXPECT_FALSE(store.set(std::string(1025, 'k'), "v", error));
    EXPECT_FALSE(store.set("k", "line\nbreak", error));
    EXPECT_FALSE(std::filesystem::exists(store.file()));
}

}  // namespace
}  // namespace zvk::platform
