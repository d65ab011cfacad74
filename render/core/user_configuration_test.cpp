// The renderer's user settings: their file text, what a file's values read as, and the ranges
// validation keeps them in.

#include "render/core/user_configuration.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace Kiln {
namespace {

// Compared character by character with writeFile's output, so a new setting, a changed default or
// different indentation needs a matching change here. The line break before the closing delimiter
// is the single newline that writeFile appends.
constexpr const char* defaultFile = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

// The outcome of one readFile call: its answer, the record afterwards, and the text it printed on
// standard error, which is empty for an accepted file.
struct ReadResult {
    bool ok;
    UserConfiguration configuration;
    std::string errors;
};

// Reads `text` into a record whose every field differs from the defaults, so that a field the
// read leaves alone shows.
ReadResult readText(const std::string& text) {
    UserConfiguration configuration;
    configuration.graphicsAPI = GraphicsAPI::Vulkan;
    configuration.resolution = Resolution::Manual;
    configuration.displayBuffering = 1;
    configuration.refreshRateTarget = 144;
    configuration.developerMode = true;
    std::istringstream stream(text);
    // Capturing has to start before the read, which may print. GetCapturedStderr in the return
    // statement ends it, and each call must do so because GoogleTest allows one standard error
    // capture at a time.
    testing::internal::CaptureStderr();
    const bool ok = configuration.readFile(stream);
    return {ok, configuration, testing::internal::GetCapturedStderr()};
}

// Fixes the exact text of the default file, then sends two records through writing and reading,
// and finally writes values that have no word.
TEST(UserConfiguration, TheDefaultsWriteNineteenSortedKeysAndReadBackEqual) {
    const UserConfiguration defaults;
    // An exact comparison is intended: 16/9 is rounded to single precision first, so the double
    // nearest to 16/9 would not be equal.
    EXPECT_EQ(defaults.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(defaults.extAspectTarget, 1.7777777910232544);
    std::ostringstream out;
    ASSERT_TRUE(defaults.writeFile(out));
    EXPECT_EQ(out.str(), defaultFile);

    // A second record is needed because a reader that ignored the file and returned defaults would
    // pass the first round trip. Its values cover enumerations, doubles and an integer.
    UserConfiguration changed;
    changed.filtering = Filtering::Nearest;
    changed.aspectRatio = AspectRatio::Manual;
    changed.aspectTarget = 2.5;
    changed.resolutionMultiplier = 3.25;
    changed.refreshRateTarget = 144;
    changed.upscale2D = Upscale2D::All;
    std::ostringstream changedOut;
    ASSERT_TRUE(changed.writeFile(changedOut));
    // readText begins with a record unlike either expected one, so equality can only come from
    // what the read stored.
    for (const auto& [text, expected] : {std::pair{out.str(), defaults}, std::pair{changedOut.str(), changed}}) {
        const ReadResult back = readText(text);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.errors, "");
        EXPECT_TRUE(back.configuration == expected) << text;
    }

    // A value outside its enumeration is written as the enumeration's first word.
    UserConfiguration outside;
    // The enumerations have a fixed 32-bit underlying type, so 7 and -1 can be held although no
    // enumerator has them. validate is left out on purpose here: it would turn 7 into
    // AntiAliasedPixelScaling, whereas writing directly gives "Nearest".
    outside.filtering = static_cast<Filtering>(7);
    outside.graphicsAPI = static_cast<GraphicsAPI>(-1);
    const nlohmann::json written = outside.write();
    EXPECT_EQ(written.at("filtering"), "Nearest");
    EXPECT_EQ(written.at("graphicsAPI"), "D3D12");
    // A value without a word still gets its key; none of the nineteen is dropped.
    EXPECT_EQ(written.size(), 19u);
}

// Separates the two fallbacks: an unrecognised value gives the table's first entry, a missing key
// gives the record's default. For graphicsAPI these are D3D12 and Automatic, for filtering Nearest
// and AntiAliasedPixelScaling.
TEST(UserConfiguration, EnumerationWordsAndMissingKeys) {
    // The text is a whole file; the last two members are the values expected after reading it.
    struct Case {
        const char* name;
        std::string text;
        GraphicsAPI api;
        Filtering filtering;
    };
    // In the "number" row, 1 is Vulkan's numeric value, yet it reads as D3D12 because only words
    // are recognised. The same row's "linear" differs from the table's word by case alone and so
    // gives Nearest.
    const Case cases[] = {
        // A word outside the table, or no string at all, reads as the first entry.
        {"unknown word", R"({"configuration": {"graphicsAPI": "OpenGL"}})", GraphicsAPI::D3D12,
         Filtering::AntiAliasedPixelScaling},
        {"number", R"({"configuration": {"graphicsAPI": 1, "filtering": "linear"}})", GraphicsAPI::D3D12,
         Filtering::Nearest},
        {"missing", R"({"configuration": {"filtering": "Linear"}})", GraphicsAPI::Automatic, Filtering::Linear},
        {"Metal", R"({"configuration": {"graphicsAPI": "Metal"}})", GraphicsAPI::Metal,
         Filtering::AntiAliasedPixelScaling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult result = readText(c.text);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.configuration.graphicsAPI, c.api);
        EXPECT_EQ(result.configuration.filtering, c.filtering);
        // Every key not in the file takes its default, not what the record held.
        EXPECT_EQ(result.configuration.resolution, Resolution::WindowIntegerScale);
        // readText put 144 and true in these two fields beforehand, so 60 and false show that the
        // read replaced them.
        EXPECT_EQ(result.configuration.refreshRateTarget, 60);
        EXPECT_FALSE(result.configuration.developerMode);
    }
    // Index 3 is the "Metal" row, so the order of the table matters here. Reading keeps Metal, as
    // the loop has just checked; only validate replaces it.
    UserConfiguration metal = readText(cases[3].text).configuration;
    metal.validate();
    EXPECT_EQ(metal.graphicsAPI, GraphicsAPI::Automatic);

    // No "configuration" member, or an empty document object: the defaults, and a good read.
    for (const char* text : {"{}", R"({"other": 1})"}) {
        const ReadResult result = readText(text);
        EXPECT_TRUE(result.ok) << text;
        EXPECT_TRUE(result.configuration == UserConfiguration{}) << text;
    }
    EXPECT_EQ(enumName(Filtering::AntiAliasedPixelScaling), "AntiAliasedPixelScaling");
    // Resolution ends at 2, so 9 finds no row and gets the first word.
    EXPECT_EQ(enumName(static_cast<Resolution>(9)), "Original");
}

TEST(UserConfiguration, NumbersConvertToTheFieldAndBadTypesRejectTheWholeFile) {
    // Numbers of either kind go into either kind of field: an integer field drops the fraction,
    // and values beyond its range stay at its end until validation clamps them.
    const ReadResult numbers = readText(
        R"({"configuration": {"displayBuffering": 1.9, "resolutionMultiplier": 3, "refreshRateTarget": 1e20,)"
        R"( "downsampleMultiplier": -99999999999, "aspectTarget": 2}})");
    EXPECT_TRUE(numbers.ok);
    // 1.9 loses its fraction and is not rounded up to 2.
    EXPECT_EQ(numbers.configuration.displayBuffering, 1);
    EXPECT_EQ(numbers.configuration.resolutionMultiplier, 3.0);
    // 1e20 is stored as a floating-point number and limited to the largest 32-bit value. validate
    // would lower it further, to 1000.
    EXPECT_EQ(numbers.configuration.refreshRateTarget, 2147483647);
    // This number fits in 64 bits, so it takes the signed integer branch and stops at the smallest
    // 32-bit value.
    EXPECT_EQ(numbers.configuration.downsampleMultiplier, -2147483648);
    EXPECT_EQ(numbers.configuration.aspectTarget, 2.0);

    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The rows reach each place that can refuse a file: the parser, the root check in readFile,
    // the object check in read, readInteger for the boolean count, and the library's own
    // conversion for the string multiplier and the number switch. In the first row a good value
    // stands on either side of the bad one, and neither may survive. Several messages are the JSON
    // library's own wording and would change with it.
    const Case cases[] = {
        {"string multiplier",
         R"({"configuration": {"graphicsAPI": "Vulkan", "resolutionMultiplier": "2.0", "filtering": "Nearest"}})",
         "JSON parsing error: [json.exception.type_error.302] type must be number, but is string\n"},
        {"boolean count", R"({"configuration": {"refreshRateTarget": true}})",
         "JSON parsing error: [json.exception.type_error.302] type must be number, but is boolean\n"},
        {"number switch", R"({"configuration": {"developerMode": 1}})",
         "JSON parsing error: [json.exception.type_error.302] type must be boolean, but is number\n"},
        {"root array", "[1, 2]", "JSON parsing error: [json.exception.type_error.306] cannot use value() with array\n"},
        {"configuration array", R"({"configuration": []})",
         "JSON parsing error: [json.exception.type_error.306] cannot use value() with array\n"},
        {"comment", "// settings\n{}",
         "JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - invalid literal; last read: '/'\n"},
        {"empty", "",
         "JSON parsing error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult result = readText(c.text);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errors, c.message);
        // A failed file leaves neither the values it held nor those readText had set beforehand,
        // only the defaults.
        EXPECT_TRUE(result.configuration == UserConfiguration{});
    }

    // `read` on its own leaves the record as it was when a value is refused.
    UserConfiguration kept;
    // Linear is neither the default nor the word in the object below, so a reset, a partial read
    // and an untouched record would each look different. The filtering key is read before
    // idleWorkActive throws, which makes a partial read possible to detect.
    kept.filtering = Filtering::Linear;
    EXPECT_THROW(kept.read(nlohmann::json::parse(R"({"filtering": "Nearest", "idleWorkActive": "yes"})")),
                 nlohmann::json::type_error);
    EXPECT_EQ(kept.filtering, Filtering::Linear);
}

// One record goes past the upper limits, another below the lower ones; then Metal and the defaults
// are checked on their own.
TEST(UserConfiguration, ValidationClampsEveryFieldAndTurnsMetalIntoAutomatic) {
    UserConfiguration high;
    // 9 is limited to the last entry, Automatic, so this line does not exercise the Metal
    // replacement, which has its own record further down.
    high.graphicsAPI = static_cast<GraphicsAPI>(9);
    high.resolution = static_cast<Resolution>(3);
    high.displayBuffering = 2;
    high.antialiasing = static_cast<Antialiasing>(4);
    high.resolutionMultiplier = 40.0;
    high.downsampleMultiplier = 33;
    high.filtering = static_cast<Filtering>(3);
    high.aspectRatio = static_cast<AspectRatio>(5);
    high.aspectTarget = 1000.0;
    high.extAspectRatio = static_cast<AspectRatio>(5);
    // Just over the limit of 100, while aspectTarget above is far over it; both must land on
    // exactly 100.
    high.extAspectTarget = 100.5;
    high.upscale2D = static_cast<Upscale2D>(3);
    high.refreshRate = static_cast<RefreshRate>(3);
    high.refreshRateTarget = 5000;
    high.internalColorFormat = static_cast<InternalColorFormat>(3);
    high.hardwareResolve = static_cast<HardwareResolve>(3);
    high.validate();
    EXPECT_EQ(high.graphicsAPI, GraphicsAPI::Automatic);
    EXPECT_EQ(high.resolution, Resolution::Manual);
    EXPECT_EQ(high.displayBuffering, 1);
    EXPECT_EQ(high.antialiasing, Antialiasing::MSAA8X);
    EXPECT_EQ(high.resolutionMultiplier, 32.0);
    EXPECT_EQ(high.downsampleMultiplier, 32);
    EXPECT_EQ(high.filtering, Filtering::AntiAliasedPixelScaling);
    EXPECT_EQ(high.aspectRatio, AspectRatio::Manual);
    EXPECT_EQ(high.aspectTarget, 100.0);
    EXPECT_EQ(high.extAspectRatio, AspectRatio::Manual);
    EXPECT_EQ(high.extAspectTarget, 100.0);
    EXPECT_EQ(high.upscale2D, Upscale2D::All);
    EXPECT_EQ(high.refreshRate, RefreshRate::Manual);
    EXPECT_EQ(high.refreshRateTarget, 1000);
    EXPECT_EQ(high.internalColorFormat, InternalColorFormat::Automatic);
    EXPECT_EQ(high.hardwareResolve, HardwareResolve::Automatic);

    // Enumerations below zero go to their first entry, so graphicsAPI becomes D3D12 here and
    // Automatic in the record above. Fields not set keep defaults that are already in range.
    UserConfiguration low;
    low.graphicsAPI = static_cast<GraphicsAPI>(-1);
    low.filtering = static_cast<Filtering>(-4);
    low.displayBuffering = -1;
    low.resolutionMultiplier = -1.0;
    low.downsampleMultiplier = 0;
    low.aspectTarget = 0.0;
    low.extAspectTarget = -3.0;
    low.refreshRateTarget = 0;
    low.validate();
    EXPECT_EQ(low.graphicsAPI, GraphicsAPI::D3D12);
    EXPECT_EQ(low.filtering, Filtering::Nearest);
    EXPECT_EQ(low.displayBuffering, 0);
    EXPECT_EQ(low.resolutionMultiplier, 0.0);
    EXPECT_EQ(low.downsampleMultiplier, 1);
    // The limit is a widened single-precision 0.1, so comparing with the literal 0.1 would fail.
    EXPECT_EQ(low.aspectTarget, 0.10000000149011612);
    EXPECT_EQ(low.extAspectTarget, 0.10000000149011612);
    EXPECT_EQ(low.refreshRateTarget, 10);

    UserConfiguration metal;
    metal.graphicsAPI = GraphicsAPI::Metal;
    metal.validate();
    EXPECT_EQ(metal.graphicsAPI, GraphicsAPI::Automatic);
    // The defaults must lie within every range; otherwise validating a fresh record would change
    // settings that nobody had touched.
    UserConfiguration defaults;
    defaults.validate();
    EXPECT_TRUE(defaults == UserConfiguration{});
}

TEST(UserConfiguration, SampleCountsAndTheUserFolderPaths) {
    EXPECT_EQ(antialiasingSampleCount(Antialiasing::None), 1u);
    EXPECT_EQ(antialiasingSampleCount(Antialiasing::MSAA2X), 2u);
    EXPECT_EQ(antialiasingSampleCount(Antialiasing::MSAA4X), 4u);
    EXPECT_EQ(antialiasingSampleCount(Antialiasing::MSAA8X), 8u);
    // 4 is one past MSAA8X. It counts as a single sample and does not continue the doubling to 16.
    EXPECT_EQ(antialiasingSampleCount(static_cast<Antialiasing>(4)), 1u);

    const UserPaths paths(L"/data/kiln");
    EXPECT_EQ(paths.base, L"/data/kiln");
    EXPECT_EQ(paths.games, L"/data/kiln/games");
    EXPECT_EQ(paths.configurationFile, L"/data/kiln/kiln.json");
    EXPECT_EQ(paths.inspectorSettings, L"/data/kiln/kiln-imgui.ini");
    EXPECT_EQ(paths.log, L"/data/kiln/kiln.log");
    // A folder that already ends in a separator must not get a second one.
    EXPECT_EQ(UserPaths(L"/data/kiln/").configurationFile, L"/data/kiln/kiln.json");
    // The braces matter: with parentheses this line would declare a function and not a variable.
    const UserPaths none{std::wstring()};
    EXPECT_TRUE(none.base.empty() && none.games.empty() && none.configurationFile.empty() &&
                none.inspectorSettings.empty() && none.log.empty());
}

}  // namespace
}  // namespace Kiln
