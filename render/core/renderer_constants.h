#pragma once
// The renderer's own file names, the libraries it loads beside the executable and the highlight
// colours of its inspector.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "render/core/matrix.h"

namespace Kiln {

// Members of a texture-replacement pack.
inline constexpr std::string_view packDatabaseFileName = "kiln.json";
inline constexpr std::string_view packLowMipCacheFileName = "kiln-low-mip-cache.bin";

// Names inside the application's base folder.
inline constexpr std::string_view gamesFolderName = "games";
inline constexpr std::string_view userConfigurationFileName = "kiln.json";
inline constexpr std::string_view imguiLayoutFileName = "kiln-imgui.ini";
inline constexpr std::string_view logFileName = "kiln.log";

struct BesideModuleLibrary {
    std::string_view fileName;
    bool required;
};
/// Loaded in this order from the executable's folder before the renderer starts.
inline constexpr std::array<BesideModuleLibrary, 2> besideModuleLibraries = {{
    {"dxil.dll", true},
    {"dxcompiler.dll", true},
}};

/// The base folder and the paths derived from it; all empty for an empty base folder.
struct ApplicationPaths {
    std::filesystem::path base;
    std::filesystem::path games;
    std::filesystem::path userConfiguration;
    std::filesystem::path imguiLayout;
    std::filesystem::path log;
};
ApplicationPaths deriveApplicationPaths(const std::filesystem::path& base);

/// R << 24 | G << 16 | B << 8 | A, each channel x 255 clamped and rounded to nearest with an
/// exact half rounding down.
constexpr std::uint32_t packColor(const Vector4& color) {
    std::uint32_t packed = 0;
    for (const float value : color) {
        float scaled = value * 255.0f;
        scaled = scaled < 0.0f ? 0.0f : (scaled > 255.0f ? 255.0f : scaled);
        auto channel = static_cast<std::uint32_t>(scaled);  // floor for non-negative values
        if (scaled - static_cast<float>(channel) > 0.5f) {
            channel++;
        }
        packed = (packed << 8) | channel;
    }
    return packed;
}

// Draw-call overlays of the inspector.
inline constexpr Vector4 highlightSelected = {1.0f, 0.0f, 1.0f, 0.5f};
inline constexpr Vector4 highlightAllReplaced = {0.25f, 0.75f, 0.25f, 0.5f};
inline constexpr Vector4 highlightSomeReplaced = {0.25f, 0.25f, 0.75f, 0.5f};
inline constexpr Vector4 highlightNoneReplaced = {0.75f, 0.25f, 0.25f, 0.5f};
inline constexpr Vector4 highlightUntextured = {0.25f, 0.25f, 0.25f, 0.5f};
inline constexpr Vector4 highlightUntexturedGroup = {0.25f, 0.25f, 0.25f, 0.5f};
inline constexpr std::uint32_t highlightSelectedPacked = packColor(highlightSelected);
inline constexpr std::uint32_t highlightAllReplacedPacked = packColor(highlightAllReplaced);
inline constexpr std::uint32_t highlightSomeReplacedPacked = packColor(highlightSomeReplaced);
inline constexpr std::uint32_t highlightNoneReplacedPacked = packColor(highlightNoneReplaced);
inline constexpr std::uint32_t highlightUntexturedPacked = packColor(highlightUntextured);
inline constexpr std::uint32_t highlightUntexturedGroupPacked = packColor(highlightUntexturedGroup);
/// Bases to which the texture-group view adds random components; kept as floats.
inline constexpr Vector4 textureGroupBaseA = {0.25f, 0.0f, 0.0f, 0.5f};
inline constexpr Vector4 textureGroupBaseB = {0.0f, 0.0f, 0.25f, 0.5f};

}  // namespace Kiln
