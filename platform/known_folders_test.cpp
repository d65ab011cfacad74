#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"

namespace zvk::platform {
namespace {

// Sets (or, for nothing, unsets) the variables for one scope and restores what was there.
class Variables {
public:
    explicit Variables(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            m_saved.emplace_back(name, get_environment(name));
            if (value) {
                set_environment(name, *value);
            } else {
                unset_environment(name);
            }
        }
    }
    ~Variables() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                set_environment(name, *value);
            } else {
                unset_environment(name);
            }
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(KnownFolders, LocalApplicationDataFollowsTheDataHomeThenTheHomeFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> dataHome, home;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"data home", "/data", "/home/u", std::filesystem::path("/data")},
        {"home", std::nullopt, "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"empty data home", "", "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"relative data home", "data", "/home/u", std::filesystem::path("/home/u/.local/share")},
        {"relative home", std::nullopt, "home/u", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Variables variables({{"XDG_DATA_HOME", c.dataHome}, {"HOME", c.home}});
        EXPECT_EQ(local_application_data_folder(), c.expected);
    }
}

}  // namespace
}  // namespace zvk::platform
