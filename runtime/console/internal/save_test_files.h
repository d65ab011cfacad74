#pragma once
// Scratch folders and file helpers for the save tests, over the shared test support.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::console::testing {

/// The shared temporary folder, with a sorted listing for the tests that check what a save
/// left behind.
class ScratchFolder : public test_support::TempFolder {
public:
    /// Names in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zvk::console::testing
