#pragma once
// The renderer's persistent user settings: the record with its defaults and ranges, the JSON names
// of its enumerations, the file "kiln.json" that keeps it in the user folder, and the paths
// derived from that folder. The application owns one record; the shared present state keeps the
// copy the render and presenter threads read.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Kiln {

// Every enumeration is a 32-bit value; the file names them by the words of `enumName`.
enum class GraphicsAPI : std::int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };
enum class Resolution : std::int32_t { Original = 0, WindowIntegerScale = 1, Manual = 2 };
enum class Antialiasing : std::int32_t { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
enum class Filtering : std::int32_t { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
enum class AspectRatio : std::int32_t { Original = 0, Expand = 1, Manual = 2 };
enum class Upscale2D : std::int32_t { Original = 0, ScaledOnly = 1, All = 2 };
enum class RefreshRate : std::int32_t { Original = 0, Display = 1, Manual = 2 };
enum class InternalColorFormat : std::int32_t { Standard = 0, High = 1, Automatic = 2 };
enum class HardwareResolve : std::int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };

/// The word that names `value` in the file ("D3D12", "WindowIntegerScale", ...); a value outside
/// its enumeration gets the enumeration's first word. Defined for the nine enumerations above.
template <typename Enumeration>
std::string_view enumName(Enumeration value);

/// The samples of an antialiasing setting: 1, 2, 4 or 8; 1 for a value outside the enumeration.
std::uint32_t antialiasingSampleCount(Antialiasing antialiasing);
/// False only for Metal, which no build of the renderer offers.
bool isGraphicsApiAvailable(GraphicsAPI api);

/// 16/9 and 0.1 as the settings store them: single precision, widened.
inline constexpr double defaultAspectTarget = static_cast<double>(16.0f / 9.0f);
inline constexpr double minimumAspectTarget = static_cast<double>(0.1f);

struct UserConfiguration {
    using GraphicsAPI = Kiln::GraphicsAPI;
    using Resolution = Kiln::Resolution;
    using Antialiasing = Kiln::Antialiasing;
    using Filtering = Kiln::Filtering;
    using AspectRatio = Kiln::AspectRatio;
    using Upscale2D = Kiln::Upscale2D;
    using RefreshRate = Kiln::RefreshRate;
    using InternalColorFormat = Kiln::InternalColorFormat;
    using HardwareResolve = Kiln::HardwareResolve;

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    std::int32_t displayBuffering = 0;  // 1 asks for a three-texture swap chain
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;  // the scale of Resolution::Manual
    std::int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;  // of the final draw into the window
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = defaultAspectTarget;  // of AspectRatio::Manual
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = defaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;  // which rectangles draw at the output resolution
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    /// Clamps every field into its range, then turns Metal into Automatic.
    void validate();
    /// Every field from the object `configuration`: a missing key gives the default, an unknown
    /// enumeration word the enumeration's first value, a number of the wrong kind is converted
    /// (an integer field drops the fraction). A value of another JSON type, or a `configuration`
    /// that is no object, throws the JSON library's type error and leaves the record as it was.
    void read(const nlohmann::json& configuration);
    /// The object of all nineteen keys.
    nlohmann::json write() const;
    /// The whole file: on a parse or type error prints "JSON parsing error: ..." on standard
    /// error, takes the defaults and answers false; otherwise true unless the stream went bad. A
    /// document without "configuration" gives the defaults.
    bool readFile(std::istream& stream);
    /// {"configuration": ...} indented by four spaces, keys ascending, one final newline.
    bool writeFile(std::ostream& stream) const;

    std::uint32_t msaaSampleCount() const { return antialiasingSampleCount(antialiasing); }

    friend bool operator==(const UserConfiguration&, const UserConfiguration&) = default;
};

/// The files of the user folder; all empty when the folder is.
struct UserPaths {
    UserPaths() = default;
    explicit UserPaths(const std::wstring& base);

    std::wstring base;
    std::wstring games;               // base/games
    std::wstring configurationFile;   // base/kiln.json
    std::wstring inspectorSettings;   // base/kiln-imgui.ini
    std::wstring log;                 // base/kiln.log
};

}  // namespace Kiln
