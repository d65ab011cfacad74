// The home page's scene elements in the real main document: the frame step hands the scene its
// ships file, the presentation's frames load and draw it, and the page at t = 0 drawn on the CPU
// reference back end matches its reference image.
#include "launcher/backend/testing/backend_test_support.h"
#include "launcher/frontend/testing/frontend_test_support.h"
#include "launcher/frontend/testing/ship_file_fixture.h"


#include <chrono>
#include <cstdio>
#include <fstream>

namespace zvk::launcher {
namespace {

constexpr char16_t image_path[] = u"/roms/Korvanth (USA).z64";
constexpr char image_key[] = "/roms/Korvanth (USA).z64";

using Pixel = std::array<std::uint8_t, 4>;
Pixel Opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

class HomePage : public testing::MainDocumentTest {
protected:
    /// The ships file of the fixture for the image, written after the scene was made.
    void WriteShips() {
        const std::vector<std::uint8_t> bytes = testing::ShipFile(image_key, testing::ThreeShips());
        const std::filesystem::path path = profile / "frontend-ships.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
    }
    static ShellSnapshot Shell() {
        ShellSnapshot shell;
        shell.game_image_path = image_path;
        shell.runtime_text = u"/opt/zvk/zvk-native-boot";
        return shell;
    }
    HomeScene* Scene() const { return dynamic_cast<HomeScene*>(Find("home-scene")); }

    RenderInterface_Cpu cpu;  // outlives the engine, which gives its textures back at shutdown
};

TEST_F(HomePage, TheFrameStepGivesTheSceneItsShipsFileAndTheFrameLoadsIt) {
    HomeScene* scene = Scene();
    ASSERT_NE(scene, nullptr) << "the presentation registers the scene's element";
    ASSERT_NE(dynamic_cast<RomCartridge*>(Find("action-region-us")->QuerySelector("rom-cartridge")), nullptr);
    WriteShips();
    FrontendFrame(Shell());
    EXPECT_EQ(scene->ships.Model().path, profile / "frontend-ships.bin");
    EXPECT_EQ(scene->ships.Model().key, image_key);
    EXPECT_EQ(scene->ships.Model().ships.size(), 3u) << "loaded by the frame's draw";
    // Frames with ship 0 in view: its batches and part texture go through the Vulkan back end,
    // each frame's geometry replacing the last's.
    double now = 0.0;
    scene->clock = [&now] { return now; };
    for (int i = 0; i < 3; ++i) {
        FrontendFrame(Shell());
        now = 18.0 + i;
    }
    EXPECT_TRUE(scene->ships.Model().ships[0].parts[0].texture);
    // Another image drops the ships; its file (the fixture's key is the old image's) is ignored.
    ShellSnapshot other = Shell();
    other.game_image_path = u"/roms/zvk-pal.z64";
    FrontendFrame(other);
    EXPECT_TRUE(scene->ships.Model().ships.empty());
    EXPECT_EQ(scene->ships.Model().key, "/roms/zvk-pal.z64");
}

TEST_F(HomePage, UnderReducedMotionNoShipsAreLoaded) {
    ui->reduced_motion = true;
    WriteShips();
    FrontendFrame(Shell());
    EXPECT_TRUE(Scene()->reduced_motion);
    EXPECT_TRUE(Scene()->ships.Model().ships.empty());
}

// The home page at t = 0 with the fixture's ships and a verified us row, drawn on the CPU in a
// context of its own, against the digest of its reference frame (ZVK_UPDATE_GOLDENS=1 writes it);
// then the us tile focused and selected shows the focus outline and the selected face.
TEST_F(HomePage, AtTimeZeroTheHomePageMatchesItsReference) {
    std::ofstream(profile / "frontend-rom-library.tsv") << "zvk-rom-library-1\nus\nus\tverified\t/roms/Korvanth (USA).z64\n";
    Rml::Context* reference = Rml::CreateContext("reference", {1280, 736}, &cpu);
    ASSERT_NE(reference, nullptr);
    Rml::ElementDocument* document = reference->LoadDocument("main.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    Ui page;
    page.document = document;
    page.profile_folder = profile;
    page.clock = [] { return 0.0; };
    RomLibraryPage(page, Shell());
    auto* scene = dynamic_cast<HomeScene*>(document->GetElementById("home-scene"));
    ASSERT_NE(scene, nullptr);
    scene->clock = [] { return 0.0; };
    scene->ships.clock = [] { return 0.0; };
    scene->ships.SetSource(profile / "frontend-ships.bin", image_key);
    WriteShips();
    auto draw = [&] {
        reference->Update();
        cpu.SetViewport(1280, 736);
        cpu.BeginFrame();
        reference->Render();
        CpuImage image(1280, 736);
        cpu.EndFrame(image);
        return image;
    };
    const CpuImage image = draw();
    EXPECT_EQ(scene->ships.Model().ships.size(), 3u);

    testing::ExpectMatchesReference(image, "home-1280x736", "the home page");
    Rml::Element* tile = document->GetElementById("action-region-us");
    Rml::Element* cartridge = tile->QuerySelector("rom-cartridge");
    const Rml::Vector2f at = cartridge->GetAbsoluteOffset(Rml::BoxArea::content);
    const Rml::Vector2f size = cartridge->GetBoxSize(Rml::BoxArea::content);
    const int mid_x = static_cast<int>(at.x + size.x / 2.0f);
    const int top = static_cast<int>(at.y);
    const int mid_y = static_cast<int>(at.y + size.y / 2.0f);
    EXPECT_EQ(image.At(mid_x, top), Opaque(0xFF, 0xB2, 0x3E)) << "the selected outline";
    EXPECT_EQ(image.At(mid_x, mid_y), Opaque(0x1E, 0x1A, 0x12)) << "the selected face";

    ASSERT_TRUE(tile->Focus());
    const CpuImage focused = draw();
    EXPECT_EQ(focused.At(mid_x, top), Opaque(0xFF, 0xF0, 0xC0)) << "the focus outline comes first";
    EXPECT_EQ(focused.At(mid_x, mid_y), Opaque(0x1E, 0x1A, 0x12));
    Rml::RemoveContext("reference");
}

// Ship 0 half-way through its flight (t = 18 s on the scene's injected clock) drawn on the CPU:
// its hull covers its place in the scene, its part's texture made through the callback on the
// first draw; without a ship source the same frame shows the backdrop alone.
TEST_F(HomePage, AVisibleShipIsDrawnWithItsPartsTexture) {
    Rml::Context* context = Rml::CreateContext("ships", {480, 668}, &cpu);
    ASSERT_NE(context, nullptr);
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(
        "<rml><head><style>body { margin: 0; } home-scene { display: block; width: 480px; height: 668px; }</style></head>"
        "<body><home-scene id='home-scene'/></body></rml>");
    ASSERT_NE(document, nullptr);
    document->Show();
    auto* scene = dynamic_cast<HomeScene*>(document->GetElementById("home-scene"));
    ASSERT_NE(scene, nullptr);
    double now = 0.0;
    scene->clock = [&now] { return now; };
    scene->ships.SetSource(profile / "frontend-ships.bin", image_key);
    WriteShips();
    auto draw = [&] {
        context->Update();
        cpu.SetViewport(480, 668);
        cpu.BeginFrame();
        context->Render();
        CpuImage image(480, 668);
        cpu.EndFrame(image);
        return image;
    };
    draw();   // the scene's first frame: t = 0
    ASSERT_EQ(scene->ships.Model().ships.size(), 3u);
    now = 18.0;
    const CpuImage with_ship = draw();
    EXPECT_TRUE(scene->ships.Model().ships[0].parts[0].texture) << "made on the part's first draw";
    scene->ships.SetSource({}, {});
    const CpuImage backdrop = draw();
    int differing = 0;
    // Half-way, ship 0 flies 1.1 units up at depth 3.1: its centre is near (221, 111).
    for (int y = 31; y < 191; ++y) {
        for (int x = 141; x < 301; ++x) differing += with_ship.At(x, y) != backdrop.At(x, y) ? 1 : 0;
    }
    EXPECT_GT(differing, 500) << "the hull covers its part of the scene";
    Rml::RemoveContext("ships");
}

}  // namespace
}  // namespace zvk::launcher
