// A live map or inventory window under the dummy driver on a clock the test moves: the commands
// it drops into its live folder and the live data stream the test writes there.
#pragma once

#include "launcher/frontend/live_tool_ui.h"
#include "launcher/frontend/testing/tool_window_test_support.h"
#include "tools/test_support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zvk::launcher::testing {

class LiveToolTest : public ToolWindowTest {
protected:
    void Start(const std::string& kind) {
        setup.tick_ms = [this] { return now; };
        StartTool(kind);
        ASSERT_NE(p->live_ui, nullptr);
        live = p->live_ui.get();
    }
    /// The command files of the folder by their sequence number: {name, text}.
    std::vector<std::pair<std::string, std::string>> CommandFiles() const {
        std::map<std::uint32_t, std::pair<std::string, std::string>> by_sequence;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(live->live_folder)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("command-") || !name.ends_with(".txt")) continue;
            const std::size_t dash = name.rfind('-');
            by_sequence[static_cast<std::uint32_t>(std::stoul(name.substr(dash + 1)))] = {
                name, test_support::read_file(entry.path())};
        }
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& [sequence, file] : by_sequence) out.push_back(file);
        return out;
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& [name, text] : CommandFiles()) out.push_back(text);
        return out;
    }
    /// Commands sent since the last call.
    std::vector<std::string> NewCommands() {
        std::vector<std::string> all = Commands();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }
    void WriteStream(const LiveSnapshot& s) {
        const std::vector<std::uint8_t> bytes = WriteLiveUpdate(s);
        test_support::write_file(live->live_folder / "snapshot.bin",
                                 std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    /// One frame `ms` after the last.
    void Frame(std::uint64_t ms) {
        now += ms;
        live->Update();
    }
    static LiveSnapshot Room(std::uint32_t sequence) {
        LiveSnapshot s;
        s.sequence = sequence;
        s.connected = true;
        s.room_loaded = true;
        s.room_key = 4;
        s.room_stamp = 9;
        s.status = "Game running";
        s.triangles.push_back({0, 0, 1, 0, 0, 1, 0xFFFFFFFF});
        s.entities.push_back({77, 1, 2, 3, 2, 0xFFFFFFFF, "Exit", "", "exit", ""});
        return s;
    }

    std::uint64_t now = 50000;
    zvk_live::ToolUi* live = nullptr;
    std::size_t seen = 0;
};

}  // namespace zvk::launcher::testing
