/*
 * Converts the settings record to and from JSON text, pulls out-of-range values back to their
 * limits, and derives the user folder's paths. One word table per enumeration drives reading,
 * writing and clamping alike. Reading runs from readFile through read to a small helper for each
 * kind of value; a helper leaves its field alone when the key is missing, and a refused number or
 * boolean travels up as an exception that readFile turns into a printed message and default
 * settings. Writing builds the object in write, which writeFile wraps and prints. Reading does not
 * validate, so an extreme number stays in the record until the caller runs validate.
 */
#include "render/core/user_configuration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <limits>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

namespace Kiln {
namespace {

using nlohmann::json;

// One row of a word table. The word points at a string literal, so views of it outlive the table
// itself.
template <typename Enumeration>
struct EnumWord {
    Enumeration value;
    const char* word;
};

// The first entry of each table is also what an unknown word reads as.
template <typename Enumeration>
constexpr auto enumWords();

// Rows must stay in ascending numeric order without gaps, because clampEnum takes the first and
// last rows as the limits. Here the first row, D3D12, differs from the record's default,
// Automatic: a misspelt word therefore gives D3D12, while a missing key gives Automatic.
template <>
constexpr auto enumWords<GraphicsAPI>() {
    return std::array<EnumWord<GraphicsAPI>, 4>{{{GraphicsAPI::D3D12, "D3D12"},
                                                 {GraphicsAPI::Vulkan, "Vulkan"},
                                                 {GraphicsAPI::Metal, "Metal"},
                                                 {GraphicsAPI::Automatic, "Automatic"}}};
}
template <>
constexpr auto enumWords<Resolution>() {
    return std::array<EnumWord<Resolution>, 3>{{{Resolution::Original, "Original"},
                                                {Resolution::WindowIntegerScale, "WindowIntegerScale"},
                                                {Resolution::Manual, "Manual"}}};
}
template <>
constexpr auto enumWords<Antialiasing>() {
    // The words are part of the file format. Renaming one makes existing files fall back to the
    // first row, here None, with no error.
    return std::array<EnumWord<Antialiasing>, 4>{{{Antialiasing::None, "None"},
                                                  {Antialiasing::MSAA2X, "MSAA2X"},
                                                  {Antialiasing::MSAA4X, "MSAA4X"},
                                                  {Antialiasing::MSAA8X, "MSAA8X"}}};
}
template <>
constexpr auto enumWords<Filtering>() {
    return std::array<EnumWord<Filtering>, 3>{{{Filtering::Nearest, "Nearest"},
                                               {Filtering::Linear, "Linear"},
                                               {Filtering::AntiAliasedPixelScaling, "AntiAliasedPixelScaling"}}};
}
template <>
constexpr auto enumWords<AspectRatio>() {
    return std::array<EnumWord<AspectRatio>, 3>{
        {{AspectRatio::Original, "Original"}, {AspectRatio::Expand, "Expand"}, {AspectRatio::Manual, "Manual"}}};
}
template <>
constexpr auto enumWords<Upscale2D>() {
    return std::array<EnumWord<Upscale2D>, 3>{
        {{Upscale2D::Original, "Original"}, {Upscale2D::ScaledOnly, "ScaledOnly"}, {Upscale2D::All, "All"}}};
}
template <>
constexpr auto enumWords<RefreshRate>() {
    return std::array<EnumWord<RefreshRate>, 3>{
        {{RefreshRate::Original, "Original"}, {RefreshRate::Display, "Display"}, {RefreshRate::Manual, "Manual"}}};
}
template <>
constexpr auto enumWords<InternalColorFormat>() {
    return std::array<EnumWord<InternalColorFormat>, 3>{{{InternalColorFormat::Standard, "Standard"},
                                                         {InternalColorFormat::High, "High"},
                                                         {InternalColorFormat::Automatic, "Automatic"}}};
}
template <>
constexpr auto enumWords<HardwareResolve>() {
    return std::array<EnumWord<HardwareResolve>, 3>{{{HardwareResolve::Disabled, "Disabled"},
                                                     {HardwareResolve::Enabled, "Enabled"},
                                                     {HardwareResolve::Automatic, "Automatic"}}};
}

// The first entry whose word equals the value as JSON: any other string, a number or anything
// else reads as the first entry.
template <typename Enumeration>
Enumeration enumFromJson(const json& value) {
    for (const auto& entry : enumWords<Enumeration>()) {
        // The comparison is exact and case-sensitive: "Linear" matches, while "linear" matches no
        // row and gives Nearest.
        if (value == entry.word) return entry.value;
    }
    return enumWords<Enumeration>().front().value;
}

// Goes through enumName, so a value outside the enumeration is written as a valid first word and
// not as a number.
template <typename Enumeration>
json enumToJson(Enumeration value) {
    return std::string(enumName(value));
}

// Limits a value to the span between the first and last rows. For Filtering, 7 becomes
// AntiAliasedPixelScaling (2) and -4 becomes Nearest (0); enumName, in contrast, would name both
// "Nearest".
template <typename Enumeration>
void clampEnum(Enumeration& value) {
    constexpr auto words = enumWords<Enumeration>();
    value = std::clamp(value, words.front().value, words.back().value);
}

// The library's own type errors, so that the messages read as its other errors do.
[[noreturn]] void throwTypeError(int id, const std::string& text, const json& context) {
    // The id ends up in the message, as in "[json.exception.type_error.302]". Callers pass 302 for
    // a value of the wrong type and 306 for something that should have been an object.
    throw json::type_error::create(id, text, &context);
}

// Never refuses a value that is present: a wrong type gives the first entry, just as an unknown
// word does. Only numbers and booleans can make a read fail.
template <typename Enumeration>
void readEnum(const json& configuration, const char* key, Enumeration& field) {
    if (const auto it = configuration.find(key); it != configuration.end()) field = enumFromJson<Enumeration>(*it);
}

// Any JSON number, saturated to the field's range; booleans and other types are refused.
void readInteger(const json& configuration, const char* key, std::int32_t& field) {
    const auto it = configuration.find(key);
    if (it == configuration.end()) return;
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    switch (it->type()) {
    case json::value_t::number_integer:
        // The limiting happens in 64 bits, before the narrowing: -99999999999 becomes -2147483648
        // and does not wrap to an unrelated number.
        field = static_cast<std::int32_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), lowest, highest));
        return;
    case json::value_t::number_unsigned:
        // The parser stores non-negative integers as unsigned, so ordinary settings such as 60
        // arrive here. Only the upper limit can be passed.
        field = static_cast<std::int32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), highest));
        return;
    case json::value_t::number_float:
        // Truncated toward zero, as a plain conversion does, without leaving the range.
        field = static_cast<std::int32_t>(std::clamp(it->get<double>(), double{lowest}, double{highest}));
        return;
    default: throwTypeError(302, std::string("type must be number, but is ") + it->type_name(), *it);
    }
}

// Used for the double and bool fields. A double takes an integer such as 3 as 3.0, while a bool
// accepts only true or false, so 1 is refused. Integer fields need readInteger for its saturation.
template <typename Value>
void readValue(const json& configuration, const char* key, Value& field) {
    if (const auto it = configuration.find(key); it != configuration.end()) field = it->get<Value>();
}

}  // namespace

// A linear search by value, with the first word as the fallback. The returned view refers to a
// string literal and stays valid for the whole run.
template <typename Enumeration>
std::string_view enumName(Enumeration value) {
    for (const auto& entry : enumWords<Enumeration>()) {
        if (entry.value == value) return entry.word;
    }
    return enumWords<Enumeration>().front().word;
}

// The template's body is visible only in this source file, so callers elsewhere link against these
// instantiations. A new enumeration needs its own word table and a line here.
template std::string_view enumName(GraphicsAPI);
template std::string_view enumName(Resolution);
template std::string_view enumName(Antialiasing);
template std::string_view enumName(Filtering);
template std::string_view enumName(AspectRatio);
template std::string_view enumName(Upscale2D);
template std::string_view enumName(RefreshRate);
template std::string_view enumName(InternalColorFormat);
template std::string_view enumName(HardwareResolve);

std::uint32_t antialiasingSampleCount(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X: return 2;
    case Antialiasing::MSAA4X: return 4;
    case Antialiasing::MSAA8X: return 8;
    default: return 1;
    }
}

// Automatic counts as available, although it names no particular API.
bool isGraphicsApiAvailable(GraphicsAPI api) { return api != GraphicsAPI::Metal; }

void UserConfiguration::validate() {
    clampEnum(graphicsAPI);
    clampEnum(resolution);
    displayBuffering = std::clamp(displayBuffering, 0, 1);
    clampEnum(antialiasing);
    clampEnum(filtering);
    clampEnum(aspectRatio);
    clampEnum(extAspectRatio);
    clampEnum(upscale2D);
    clampEnum(refreshRate);
    clampEnum(internalColorFormat);
    clampEnum(hardwareResolve);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    // The lower limit is 0.1 in single precision, widened to 0.10000000149011612, so a setting of
    // exactly 0.1 is raised to that slightly larger value.
    aspectTarget = std::clamp(aspectTarget, minimumAspectTarget, 100.0);
    extAspectTarget = std::clamp(extAspectTarget, minimumAspectTarget, 100.0);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    // Metal is 2, inside the table's span of 0 to 3, so clampEnum lets it through and it needs
    // this separate step.
    if (graphicsAPI == GraphicsAPI::Metal) graphicsAPI = GraphicsAPI::Automatic;
}

void UserConfiguration::read(const json& configuration) {
    // Without this check an array or a number would pass as an empty object, since find answers
    // end() for anything that is not an object, and every setting would silently take its default.
    if (!configuration.is_object()) {
        throwTypeError(306, std::string("cannot use value() with ") + configuration.type_name(), configuration);
    }
    // Into a fresh record, in the fields' order: the first bad value decides the message, and a
    // bad value anywhere leaves this record untouched.
    UserConfiguration next;
    readEnum(configuration, "graphicsAPI", next.graphicsAPI);
    readEnum(configuration, "resolution", next.resolution);
    readInteger(configuration, "displayBuffering", next.displayBuffering);
    readEnum(configuration, "antialiasing", next.antialiasing);
    readValue(configuration, "resolutionMultiplier", next.resolutionMultiplier);
    readInteger(configuration, "downsampleMultiplier", next.downsampleMultiplier);
    readEnum(configuration, "filtering", next.filtering);
    readEnum(configuration, "aspectRatio", next.aspectRatio);
    readValue(configuration, "aspectTarget", next.aspectTarget);
    readEnum(configuration, "extAspectRatio", next.extAspectRatio);
    readValue(configuration, "extAspectTarget", next.extAspectTarget);
    readEnum(configuration, "upscale2D", next.upscale2D);
    readValue(configuration, "threePointFiltering", next.threePointFiltering);
    readEnum(configuration, "refreshRate", next.refreshRate);
    readInteger(configuration, "refreshRateTarget", next.refreshRateTarget);
    readEnum(configuration, "internalColorFormat", next.internalColorFormat);
    readEnum(configuration, "hardwareResolve", next.hardwareResolve);
    readValue(configuration, "idleWorkActive", next.idleWorkActive);
    readValue(configuration, "developerMode", next.developerMode);
    *this = next;
}

json UserConfiguration::write() const {
    // The library's default object keeps its keys sorted, so the order of these assignments does
    // not affect the file. Each key must match the one in read exactly, or the setting would come
    // back as its default.
    json configuration = json::object();
    configuration["graphicsAPI"] = enumToJson(graphicsAPI);
    configuration["resolution"] = enumToJson(resolution);
    configuration["displayBuffering"] = displayBuffering;
    configuration["antialiasing"] = enumToJson(antialiasing);
    configuration["resolutionMultiplier"] = resolutionMultiplier;
    configuration["downsampleMultiplier"] = downsampleMultiplier;
    configuration["filtering"] = enumToJson(filtering);
    configuration["aspectRatio"] = enumToJson(aspectRatio);
    configuration["aspectTarget"] = aspectTarget;
    configuration["extAspectRatio"] = enumToJson(extAspectRatio);
    configuration["extAspectTarget"] = extAspectTarget;
    configuration["upscale2D"] = enumToJson(upscale2D);
    configuration["threePointFiltering"] = threePointFiltering;
    configuration["refreshRate"] = enumToJson(refreshRate);
    configuration["refreshRateTarget"] = refreshRateTarget;
    configuration["internalColorFormat"] = enumToJson(internalColorFormat);
    configuration["hardwareResolve"] = enumToJson(hardwareResolve);
    configuration["idleWorkActive"] = idleWorkActive;
    configuration["developerMode"] = developerMode;
    return configuration;
}

bool UserConfiguration::readFile(std::istream& stream) {
    try {
        const json root = json::parse(stream);
        // The same precaution as in read: on a root such as [1, 2], find would report
        // "configuration" as absent and the file would count as a good one.
        if (!root.is_object()) throwTypeError(306, std::string("cannot use value() with ") + root.type_name(), root);
        const auto configuration = root.find("configuration");
        if (configuration == root.end()) {
            *this = UserConfiguration{};
        } else {
            read(*configuration);
        }
    } catch (const std::exception& error) {
        // Both syntax errors from parse and type errors from the helpers arrive here, including
        // those thrown just above in this same block.
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        *this = UserConfiguration{};
        return false;
    }
    // Parsing runs to the end of the input, so reaching the end is normal and only the bad flag
    // counts as a failure.
    return !stream.bad();
}

bool UserConfiguration::writeFile(std::ostream& stream) const {
    json root = json::object();
    root["configuration"] = write();
    // Doubles are printed with enough digits to read back as the same value, for example
    // 1.7777777910232544 for the default aspect.
    stream << root.dump(4) << '\n';
    return !stream.bad();
}

UserPaths::UserPaths(const std::wstring& folder) : base(folder) {
    // Joining an empty folder with a name would give a relative path such as "kiln.json", which
    // refers to the current directory. Returning here keeps the derived paths empty instead.
    if (base.empty()) return;
    const std::filesystem::path path(base);
    games = (path / "games").wstring();
    configurationFile = (path / "kiln.json").wstring();
    inspectorSettings = (path / "kiln-imgui.ini").wstring();
    log = (path / "kiln.log").wstring();
}

}  // namespace Kiln
