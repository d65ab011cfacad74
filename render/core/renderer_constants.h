#pragma once
// The renderer's own file names, the libraries it loads beside the executable and the highlight
// colours of its inspector.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "render/core/color_decode.h"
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

// Draw-call overlays of the inspector.
inline constexpr Vector4 highlightSelected = {1.0f, 0.0f, 1.0f, 0.5f};
inline constexpr Vector4 highlightAllReplaced = {0.25f, 0.75f, 0.25f, 0.5f};
inline constexpr Vector4 highlightSomeReplaced = {0.25f, 0.25f, 0.75f, 0.5f};
inline constexpr Vector4 highlightNoneReplaced = {0.75f, 0.25f, 0.25f, 0.5f};
inline constexpr Vector4 highlightUntextured = {0.25f, 0.25f, 0.25f, 0.5f};
inline constexpr Vector4 highlightUntexturedGroup = {0.25f, 0.25f, 0.25f, 0.5f};
inline const std::uint32_t highlightSelectedPacked = packRgba8(highlightSelected);
inline const std::uint32_t highlightAllReplacedPacked = packRgba8(highlightAllReplaced);
inline const std::uint32_t highlightSomeReplacedPacked = packRgba8(highlightSomeReplaced);
inline const std::uint32_t highlightNoneReplacedPacked = packRgba8(highlightNoneReplaced);
inline const std::uint32_t highlightUntexturedPacked = packRgba8(highlightUntextured);
inline const std::uint32_t highlightUntexturedGroupPacked = packRgba8(highlightUntexturedGroup);
/// Bases to which the texture-group view adds random components; kept as floats.
inline constexpr Vector4 textureGroupBaseA = {0.25f, 0.0f, 0.0f, 0.5f};
inline constexpr Vector4 textureGroupBaseB = {0.0f, 0.0f, 0.25f, 0.5f};

}  // namespace Kiln
