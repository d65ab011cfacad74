#include "render/app/application.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "render/app/inspector.h"
#include "render/app/shared_present_state.h"
#include "render/core/draw_data.h"
#include "render/core/present_transforms.h"
#include "render/tools/renderer_inspector.h"
#include "render/tools/renderer_tools.h"

namespace Kiln {
namespace {

int g_endedCalls = 0;
void countEnded() { g_endedCalls++; }

struct ApplicationFixture : testing::Test {
    ApplicationFixture() {
        links.rdram = ram.data();
        links.miIntr = &miIntr;
    }
    std::unique_ptr<Application> make() {
        auto app = std::make_unique<Application>(links, ApplicationOptions{L"zvk-native", L"", false, false});
        app->interfaceFactories = {};  // no back end starts
        return app;
    }
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(Application::rdramSize, 0);
    std::uint32_t miIntr = 0;
    ConsoleLinks links;
};

TEST_F(ApplicationFixture, ConstructionTakesTheOptionsAndTheDefaults) {
    const auto app = make();
    EXPECT_EQ(app->appId, L"zvk-native");
    EXPECT_TRUE(app->userPath.empty());
    EXPECT_FALSE(app->useConfigurationFile);
    EXPECT_GE(app->threadCount, 1u);
    EXPECT_EQ(app->core.rdram, ram.data());
    EXPECT_EQ(app->userConfiguration.graphicsAPI, GraphicsAPI::Automatic);
    EXPECT_EQ(app->enhancementConfiguration.presentationMode, PresentationMode::SkipBuffering);
    EXPECT_TRUE(app->emulatorConfiguration.renderToRAM && app->emulatorConfiguration.copyWithGPU);
    EXPECT_FALSE(app->loadConfiguration());
    EXPECT_FALSE(app->saveConfiguration());
    EXPECT_EQ(app->interpreter, nullptr);
    // Nothing runs before set-up.
    app->processDisplayLists(ram.data(), 0x1000, 0, true);
    EXPECT_EQ(miIntr, 0u);
}

TEST_F(ApplicationFixture, SetUpFailuresReportTheirCodeAndMessage) {
    struct Case {
        const char* name;
        bool librariesLoad;
        GraphicsAPI api;
        std::int32_t result;
        std::string message;
        bool stateMade;
    };
    const Case cases[] = {
        {"libraries missing", false, GraphicsAPI::Automatic, 1,
         "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n", false},
        {"Metal", true, GraphicsAPI::Metal, 2,
         "Metal is not supported on this platform. Please select a different Graphics API.\n", true},
        {"unknown API", true, static_cast<GraphicsAPI>(4), 2, "Unknown Graphics API specified in configuration.\n",
         true},
        {"no back end", true, GraphicsAPI::Vulkan, 3, "Unable to initialize graphics API.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = make();
        if (!c.librariesLoad) app->loadLibraries = [] { return false; };
        app->userConfiguration.graphicsAPI = c.api;
        testing::internal::CaptureStderr();
        EXPECT_EQ(app->setup(0), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(app->state != nullptr, c.stateMade);
        EXPECT_EQ(app->interpreter != nullptr, c.stateMade);
        EXPECT_EQ(app->device, nullptr);
        app->end();
        EXPECT_EQ(app->state, nullptr);
        app->processDisplayLists(ram.data(), 0x1000, 0, true);
        EXPECT_EQ(miIntr, 0u);
    }
}

// The State is made before the device: with no back end it exists, and without an RDRAM link it
// reads nothing, yet still answers the list with its interrupt.
TEST_F(ApplicationFixture, WithoutAnRDRAMLinkNoListIsRead) {
    links.rdram = nullptr;
    auto app = make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->setup(0), 3);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(app->state, nullptr);
    app->processDisplayLists(nullptr, 0x1000, 0, true);
    EXPECT_EQ(miIntr, State::spInterruptBit);
}

TEST_F(ApplicationFixture, EndCallsTheRendererEndedCallbackAndDestructionDoesNot) {
    const DeviceCreatedCallback created = deviceCreatedCallback();
    const PresentRecordedCallback presented = presentRecordedCallback();
    const RendererEndedCallback ended = rendererEndedCallback();
    setRendererCallbacks(nullptr, nullptr, countEnded);
    EXPECT_EQ(rendererEndedCallback(), &countEnded);
    g_endedCalls = 0;
    {
        auto app = make();
        app->end();
        EXPECT_EQ(g_endedCalls, 1);
    }
    { auto app = make(); }
    EXPECT_EQ(g_endedCalls, 1);
    setRendererCallbacks(created, presented, ended);
}

// A folder of the test's own, removed with everything in it.
struct TestFolder {
    explicit TestFolder(const char* name)
        : path(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
    }
    ~TestFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string defaultsText() {
    std::ostringstream text;
    UserConfiguration{}.writeFile(text);
    return text.str();
}

// Sets one variable (or unsets it, for nothing) for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name), m_old(zvk::platform::get_environment(name)) {
        set(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ~ScopedVariable() { set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            zvk::platform::set_environment(m_name, *value);
        } else {
            zvk::platform::unset_environment(m_name);
        }
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

TEST(ApplicationFolders, EnsureDirectoryMakesMissingParentsAndRefusesAFile) {
    const TestFolder base("kiln-app");
    const std::filesystem::path nested = base.path / "a" / "b";
    EXPECT_TRUE(Application::ensureDirectory(nested.wstring()));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(Application::ensureDirectory(nested.wstring()));
    const std::filesystem::path file = base.path / "file";
    std::ofstream(file).put('x');
    EXPECT_FALSE(Application::ensureDirectory(file.wstring()));
    // A folder below a file cannot be made.
    EXPECT_THROW(Application::ensureDirectory((file / "below").wstring()), std::filesystem::filesystem_error);
    // The constructor makes a given user folder and derives its files.
    ConsoleLinks links;
    Application app(links, {L"kiln", (base.path / "user").wstring(), false, true});
    EXPECT_TRUE(std::filesystem::is_directory(base.path / "user"));
    EXPECT_EQ(app.userPaths.configurationFile, (base.path / "user" / "kiln.json").wstring());
    EXPECT_EQ(app.userPaths.inspectorSettings, (base.path / "user" / "kiln-imgui.ini").wstring());
}

TEST(ApplicationFolders, TheDefaultUserFolderIsTheAppIdUnderTheLocalApplicationData) {
    const TestFolder base("kiln-app-data");
    ConsoleLinks links;
    {
        const ScopedVariable data("XDG_DATA_HOME", base.path.c_str());
        Application app(links, {L"kiln-test", L"/ignored", true, true});
        EXPECT_EQ(app.userPath, (base.path / "kiln-test").wstring());
        EXPECT_TRUE(std::filesystem::is_directory(base.path / "kiln-test"));
        EXPECT_EQ(app.userPaths.configurationFile, (base.path / "kiln-test" / "kiln.json").wstring());
    }
    {
        const ScopedVariable data("XDG_DATA_HOME", nullptr);
        const ScopedVariable home("HOME", (base.path / "home").c_str());
        Application app(links, {L"kiln-test", L"", true, true});
        EXPECT_EQ(app.userPath, (base.path / "home" / ".local" / "share" / "kiln-test").wstring());
    }
    {
        // No known folder: no user folder, and the file is neither read nor written.
        const ScopedVariable data("XDG_DATA_HOME", nullptr);
        const ScopedVariable home("HOME", nullptr);
        Application app(links, {L"kiln-test", L"/ignored", true, true});
        EXPECT_TRUE(app.userPath.empty());
        EXPECT_TRUE(app.userPaths.configurationFile.empty());
        EXPECT_FALSE(app.loadConfiguration());
        EXPECT_FALSE(app.saveConfiguration());
    }
}

struct ConfigurationFile : testing::Test {
    ConfigurationFile() { std::filesystem::create_directories(folder.path); }
    // Set-up as far as the device: the file is read, or written, before any back end starts.
    // Answers what was printed before the back ends' messages.
    std::string setUp(Application& app) {
        app.interfaceFactories = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.setup(0), Application::apiUnavailable);
        const std::string errors = testing::internal::GetCapturedStderr();
        return errors.substr(0, std::min(errors.find("Unable to initialize"), errors.size()));
    }
    std::unique_ptr<Application> make(bool useFile = true) {
        return std::make_unique<Application>(links, ApplicationOptions{L"kiln", folder.path.wstring(), false, useFile});
    }
    const TestFolder folder{"kiln-config"};
    const std::filesystem::path file = folder.path / "kiln.json";
    ConsoleLinks links;
};

TEST_F(ConfigurationFile, SetUpWritesAMissingFileAndReadsItAtTheNext) {
    auto first = make();
    first->userConfiguration.filtering = Filtering::Nearest;  // what the host set before set-up
    EXPECT_EQ(setUp(*first), "");
    std::string expected = defaultsText();
    expected.replace(expected.find("\"AntiAliasedPixelScaling\""), 25, "\"Nearest\"");
    EXPECT_EQ(readAll(file), expected);
    EXPECT_FALSE(std::filesystem::exists(folder.path / "kiln.json.new"));

    // The next set-up reads the file (validated) and leaves a good one as it is.
    const std::string edited =
        R"({"configuration": {"filtering": "Linear", "refreshRateTarget": 5000, "graphicsAPI": "Metal",)"
        R"( "resolutionMultiplier": 40}})";
    writeAll(file, edited);
    auto second = make();
    EXPECT_EQ(setUp(*second), "");
    EXPECT_EQ(second->userConfiguration.filtering, Filtering::Linear);
    EXPECT_EQ(second->userConfiguration.refreshRateTarget, 1000);
    EXPECT_EQ(second->userConfiguration.resolutionMultiplier, 32.0);
    EXPECT_EQ(second->userConfiguration.graphicsAPI, GraphicsAPI::Automatic);
    EXPECT_EQ(second->userConfiguration.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(readAll(file), edited) << "a file that was read is not written again";
}

TEST_F(ConfigurationFile, AMalformedFileGivesTheDefaultsAndIsWrittenAgain) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"root array", "[]", "JSON parsing error: [json.exception.type_error.306] cannot use value() with array\n"},
        {"string multiplier", R"({"configuration": {"resolutionMultiplier": "2", "filtering": "Nearest"}})",
         "JSON parsing error: [json.exception.type_error.302] type must be number, but is string\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, c.text);
        auto app = make();
        app->userConfiguration.developerMode = true;
        EXPECT_EQ(setUp(*app), c.message);
        EXPECT_TRUE(app->userConfiguration == UserConfiguration{});
        EXPECT_EQ(readAll(file), defaultsText());
    }
    // An empty object reads as the defaults and is kept.
    writeAll(file, "{}");
    auto app = make();
    EXPECT_EQ(setUp(*app), "");
    EXPECT_EQ(readAll(file), "{}");
}

// An edit (the inspector's) is saved after a display list once the render thread has applied it.
TEST_F(ConfigurationFile, AnEditIsSavedOnceTheRenderThreadAppliedIt) {
    auto app = make();
    EXPECT_EQ(setUp(*app), "");
    const std::string before = readAll(file);
    // The render thread's side of the shared state, which this set-up without a device lacks.
    app->sharedState = std::make_unique<SharedPresentState>();
    app->userConfiguration.filtering = Filtering::Linear;
    app->updateUserConfiguration(false);
    app->state->configurationChanged = true;
    app->processDisplayLists(nullptr, 0x1000, 0, true);
    EXPECT_EQ(readAll(file), before);
    EXPECT_TRUE(app->state->configurationChanged);
    {
        const std::lock_guard lock(app->sharedState->configurationMutex);
        app->sharedState->configurationApplied = true;
    }
    app->state->displayListsPaused = 1;  // a paused renderer saves as well
    app->processDisplayLists(nullptr, 0x1000, 0, true);
    EXPECT_NE(readAll(file).find("\"filtering\": \"Linear\""), std::string::npos);
    EXPECT_FALSE(app->state->configurationChanged);
}

// The debugger's pause reaches the display lists: paused, a list is not interpreted and ends at
// once for the game (both interrupts); the free camera becomes the camera override; the framebuffer
// view reaches the next present, the draw-call view and the weight the next workload.
TEST_F(ConfigurationFile, TheDebuggersPauseSkipsInterpretationAndItsViewsReachWorkloadsAndPresents) {
    std::uint32_t interrupts = 0;
    links.miIntr = &interrupts;
    auto app = make();
    EXPECT_EQ(setUp(*app), "");
    ASSERT_NE(app->state->rendererTools, nullptr);
    RendererInspector& debugger = app->state->rendererTools->inspector;
    struct Case {
        bool paused;
        std::uint32_t interrupts;
    };
    for (const Case c : {Case{true, 0x21}, Case{false, 0x01}, Case{true, 0x21}}) {
        debugger.paused = c.paused;
        publishDebugger(debugger, nullptr, *app->state);
        interrupts = 0;
        app->processDisplayLists(nullptr, 0x1000, 0, true);
        EXPECT_EQ(interrupts, c.interrupts) << c.paused;
    }
    debugger.freeCameraEnabled = true;
    debugger.freeCameraView[3] = {1, 2, 3, 1};
    publishDebugger(debugger, nullptr, *app->state);
    EXPECT_EQ(app->state->cameraOverrideEnabled, 1);
    EXPECT_EQ(app->state->cameraOverride[0], debugger.freeCameraView);

    Workload shown;
    shown.framebufferPairs.resize(2);
    shown.framebufferPairCount = 2;
    shown.framebufferPairs[1].colorAddress = 0x200000;
    shown.framebufferPairs[1].depthAddress = 0x300000;
    struct View {
        std::int32_t framebuffer;
        bool depth;
        std::uint8_t useOverride;
        std::uint32_t address;
    };
    // A pair the workload lacks shows the normal output.
    for (const View v : {View{1, false, 1, 0x200000}, View{1, true, 1, 0x300000}, View{2, false, 0, 0x300000},
                         View{-1, false, 0, 0x300000}}) {
        debugger.viewFramebuffer = v.framebuffer;
        debugger.viewDepthBuffer = v.depth;
        debugger.viewDrawCall = 4;
        debugger.interpolationWeight = 0.5f;
        publishDebugger(debugger, &shown, *app->state);
        PresentSlot slot;
        app->state->advancePresent(slot, 0);
        EXPECT_EQ(slot.useOverride, v.useOverride) << v.framebuffer;
        EXPECT_EQ(slot.overrideAddress, v.address) << v.framebuffer;
        Workload submitted;
        app->state->stampWorkload(submitted, 0);
        EXPECT_EQ(submitted.viewDrawCall, 4);
        EXPECT_FLOAT_EQ(submitted.interpolationWeight, 0.5f);
    }
}

// A right click maps through the area the game's image was presented into: the letterbox bars lie
// outside the framebuffer, and a window scale (points to pixels) applies first.
TEST(InspectorPicking, TheCursorMapsThroughThePresentedArea) {
    struct Case {
        std::array<float, 2> mouse, scale;
        std::array<float, 4> area;
        std::array<float, 2> expected;
    };
    // 1280 x 720 pillarboxed to 960 x 720 from x 160; 1280 x 1024 letterboxed to 960 from y 32.
    for (const Case& c : {Case{{640, 360}, {1, 1}, {160, 0, 960, 720}, {160, 120}},
                          Case{{160, 0}, {1, 1}, {160, 0, 960, 720}, {0, 0}},
                          Case{{100, 360}, {1, 1}, {160, 0, 960, 720}, {-20, 120}},
                          Case{{640, 512}, {1, 1}, {0, 32, 1280, 960}, {160, 120}},
                          Case{{320, 180}, {2, 2}, {160, 0, 960, 720}, {160, 120}}}) {
        const std::optional<std::array<float, 2>> cursor = nativeCursor(c.mouse, c.scale, c.area, {320, 240});
        ASSERT_TRUE(cursor.has_value());
        EXPECT_FLOAT_EQ((*cursor)[0], c.expected[0]) << c.mouse[0] << " " << c.mouse[1];
        EXPECT_FLOAT_EQ((*cursor)[1], c.expected[1]) << c.mouse[0] << " " << c.mouse[1];
    }
    EXPECT_FALSE(nativeCursor({640, 360}, {1, 1}, {0, 0, 0, 0}, {320, 240})) << "no image presented yet";
    EXPECT_EQ(freeCameraDrag(false, false), FreeCameraDrag::turn);
    EXPECT_EQ(freeCameraDrag(false, true), FreeCameraDrag::pan);
    EXPECT_EQ(freeCameraDrag(true, false), FreeCameraDrag::dolly);
    EXPECT_EQ(freeCameraDrag(true, true), FreeCameraDrag::dolly);
}

TEST_F(ConfigurationFile, AFailedSaveLeavesThePreviousFileAndWithoutTheOptionNothingIsTouched) {
    writeAll(file, "previous");
    // The temporary's place is taken: the write fails before anything is moved.
    std::filesystem::create_directory(folder.path / "kiln.json.new");
    auto app = make();
    app->userConfiguration.filtering = Filtering::Linear;
    EXPECT_FALSE(app->saveConfiguration());
    EXPECT_EQ(readAll(file), "previous");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path / "kiln.json.new"));
    std::filesystem::remove(folder.path / "kiln.json.new");
    EXPECT_TRUE(app->saveConfiguration());
    EXPECT_NE(readAll(file).find("\"Linear\""), std::string::npos);

    // A FIFO in the file's place is no file: loading never blocks on it.
    std::filesystem::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(app->loadConfiguration());
    std::filesystem::remove(file);

    writeAll(file, "kept");
    auto off = make(false);
    EXPECT_FALSE(off->loadConfiguration());
    EXPECT_FALSE(off->saveConfiguration());
    EXPECT_EQ(setUp(*off), "");
    EXPECT_EQ(readAll(file), "kept");
}

// A quarter of the hardware threads stream replacement images, at least one; the budget is two
// thirds of the device's own memory, at least 512 MiB.
TEST(ApplicationSizing, StreamWorkersAndTheReplacementBudget) {
    EXPECT_EQ(streamWorkerCount(1), 1u);
    EXPECT_EQ(streamWorkerCount(7), 1u);
    EXPECT_EQ(streamWorkerCount(16), 4u);
    EXPECT_EQ(replacementMemoryBudget(0), 512ull << 20);
    EXPECT_EQ(replacementMemoryBudget(600ull << 20), 512ull << 20);
    EXPECT_EQ(replacementMemoryBudget(3ull << 30), 2ull << 30);
}

}  // namespace
}  // namespace Kiln
