#pragma once
// What the run tests of the live output and the navigation mod do as the live tools do: write a
// command file whole and read the game's live.json while the run goes on.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zvk::boot::native::live_run {

/// The wall clock the command files carry, in ms since 1970.
inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// As the tools write a command file: whole, under a temporary name first.
inline void write_command(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    const std::filesystem::path temporary = folder / (name + ".tmp");
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, folder / name);
}

/// The folder's live.json; none while it is missing or not yet whole JSON.
inline std::optional<nlohmann::json> read_live(const std::filesystem::path& folder) {
    std::ifstream in(folder / "live.json", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

}  // namespace zvk::boot::native::live_run
