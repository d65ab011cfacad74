#include "render/app/application.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST(ApplicationFolders, EnsureDirectoryMakesMissingParentsAndRefusesAFile) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("kiln-app-" + std::to_string(getpid()));
    const std::filesystem::path nested = base / "a" / "b";
    EXPECT_TRUE(Application::ensureDirectory(nested.wstring()));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(Application::ensureDirectory(nested.wstring()));
    const std::filesystem::path file = base / "file";
    std::ofstream(file).put('x');
    EXPECT_FALSE(Application::ensureDirectory(file.wstring()));
    // The constructor makes a given user folder; the configuration file stays refused.
    ConsoleLinks links;
    testing::internal::CaptureStderr();
    {
        Application app(links, {L"kiln", (base / "user").wstring(), false, true});
        EXPECT_TRUE(std::filesystem::is_directory(base / "user"));
        EXPECT_FALSE(app.loadConfiguration());
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("configuration file is not supported"), std::string::npos);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace Kiln
