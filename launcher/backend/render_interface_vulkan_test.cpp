// The Vulkan back end on lavapipe against the CPU reference: the painted fixtures, the layer
// operations and filters drawn offscreen match the reference's images; broken programs make
// nothing.
#include "launcher/backend/internal/effects.h"
#include "launcher/backend/testing/paint_fixtures.h"


namespace zvk::launcher {
namespace {

using testing::Pixel;

// Fixture that draws the same thing with the CPU back end and with an offscreen Vulkan surface,
// both made fresh for each test. Tests draw through BothFrames, or on the surface alone, and
// release their own handles. TearDown then fails any test that leaves a live Vulkan handle or an
// unexpected line in the log.
class VulkanRenderTest : public Rml::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        std::uint32_t error = 0;
        // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope
        // with a null surface.
        surface = FrontendSurface::CreateOffscreen(testing::paint_fixture_size.x, testing::paint_fixture_size.y, error);
        ASSERT_NE(surface, nullptr) << UiGraphicsError(error);
        ASSERT_TRUE(surface->GetRenderInterface().IsReady());
        ASSERT_TRUE(Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        files.Add("art/sheet.tga", testing::SpriteSheet());
    }
    void TearDown() override {
        // The base class goes first because the handle count is only expected to be zero after its
        // shutdown. The surface must outlive that step and the count.
        UiTest::TearDown();
        if (surface) {
            EXPECT_EQ(surface->GetRenderInterface().GetLiveHandles(), 0u) << "every handle went back at Shutdown";
        }
        // A test that provokes a log line on purpose has to clear the log before it ends.
        EXPECT_EQ(system.log, std::vector<std::string>{});
        surface.reset();
    }

    // One frame of whatever `draw` calls on each back end, the CPU's and the Vulkan one's.
    template <typename Draw>
    std::pair<CpuImage, CpuImage> BothFrames(Draw draw) {
        // The callback runs twice, once per back end, so it must pick handles or contexts
        // belonging to the interface it is given. Callers do that by comparing the interface's
        // address with that of cpu.
        const Rml::Vector2i size = testing::paint_fixture_size;
        cpu.SetViewport(size.x, size.y);
        cpu.BeginFrame();
        draw(static_cast<Rml::RenderInterface&>(cpu));
        CpuImage reference(size.x, size.y);
        cpu.EndFrame(reference);
        surface->BeginFrame();
        draw(static_cast<Rml::RenderInterface&>(surface->GetRenderInterface()));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(surface->Present(), 0u);
        // The Vulkan image comes first and the reference second, the reverse of the drawing order.
        // Callers unpack the pair by position.
        return {surface->ReadLastFrame(), reference};
    }

    RenderInterface_Cpu cpu;
    std::unique_ptr<FrontendSurface> surface;
};

TEST_F(VulkanRenderTest, ThePaintedFixturesMatchTheCpuReferences) {
    for (const testing::PaintFixture& fixture : testing::PaintFixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string rml = "<rml><head><style>body { margin: 0; font-family: Barlow; } " + fixture.style + "</style></head><body>" +
                                fixture.body + "</body></rml>";
        // Each back end needs its own context because a context is tied to one render interface.
        // The prefixes keep the two names distinct.
        Rml::Context* on_cpu = Rml::CreateContext("cpu-" + fixture.name, testing::paint_fixture_size, &cpu);
        Rml::Context* on_gpu = Rml::CreateContext("gpu-" + fixture.name, testing::paint_fixture_size, &surface->GetRenderInterface());
        ASSERT_NE(on_cpu, nullptr);
        ASSERT_NE(on_gpu, nullptr);
        for (Rml::Context* each : {on_cpu, on_gpu}) {
            Rml::ElementDocument* document = each->LoadDocumentFromMemory(rml);
            ASSERT_NE(document, nullptr);
            document->Show();
            // The first Update lays the document out. Without it the pane would have no scrollable
            // height yet and the scroll offset would be clamped to zero. The second Update, after
            // the scroll, brings the document up to date for drawing.
            each->Update();
            if (Rml::Element* pane = document->GetElementById("pane")) pane->SetScrollTop(30);
            each->Update();
        }
        const auto [drawn, reference] = BothFrames([&](Rml::RenderInterface& render) { (&render == &cpu ? on_cpu : on_gpu)->Render(); });
        // Checking the CPU image against the stored one separates two kinds of failure: a mismatch
        // here means the reference itself moved, while one in the next check means Vulkan differs
        // from the CPU image just drawn.
        EXPECT_EQ(testing::FirstDifference(reference, testing::ReadPpm(Rml::testing::TestData() / "goldens" / (fixture.name + ".ppm"))), "")
            << "the CPU reference is the stored one";
        EXPECT_EQ(testing::CompareWithReference(drawn, reference, fixture.name == "box_shadow" ? 16 : 8), "");
        Rml::RemoveContext(on_cpu->GetName());
        Rml::RemoveContext(on_gpu->GetName());
    }
}

// A layer with a box in it, composited back through a filter list.
void FilteredBox(Rml::RenderInterface& render, std::span<const Rml::CompiledFilterHandle> filters, Rml::CompiledGeometryHandle background,
                 Rml::CompiledGeometryHandle box) {
    render.RenderGeometry(background, {}, launcher::texture_none);
    const Rml::LayerHandle layer = render.PushLayer();
    // The box goes into the pushed layer, moved by (3, 2), so its left top corner lands at (53,
    // 32). The background is already on the base layer, so the filter affects only the box.
    render.RenderGeometry(box, {3, 2}, launcher::texture_none);
    // Compositing onto layer 0 has to happen before the pop, while the pushed layer is still on
    // the stack.
    render.CompositeLayers(layer, 0, Rml::BlendMode::blend, filters);
    render.PopLayer();
}

// Handles made by one back end. They mean nothing to the other and must be released through the
// interface that made them.
struct Handles {
    Rml::CompiledGeometryHandle background = 0, box = 0;
    Rml::CompiledFilterHandle filter = 0;
};

Handles MakeHandles(Rml::RenderInterface& render, const Rml::String& filter, const Rml::Dictionary& parameters) {
    Handles h;
    h.background = testing::CompileRect(render, 0, 0, 160, 100, {40, 48, 60, 255});
    h.box = testing::CompileRect(render, 50, 30, 50, 30, {230, 180, 60, 255});
    h.filter = render.CompileFilter(filter, parameters);
    return h;
}

void ReleaseHandles(Rml::RenderInterface& render, const Handles& h) {
    render.ReleaseGeometry(h.background);
    render.ReleaseGeometry(h.box);
    render.ReleaseFilter(h.filter);
}

TEST_F(VulkanRenderTest, BlurAndDropShadowMatchTheCpuAndLayersAreReused) {
    struct Case {
        const char* filter;
        Rml::Dictionary parameters;
    };
    const Rml::Dictionary blur{{"sigma", 6.0f}};
    const Rml::Dictionary shadow{{"sigma", 3.0f}, {"offset", Rml::Vector2f{6, 4}}, {"color", Rml::Colourb{0, 0, 0, 160}}};
    const Rml::Dictionary opacity{{"value", 0.5f}};
    const Rml::Dictionary grey{{"value", 1.0f}};
    const Case cases[] = {{"blur", blur}, {"drop-shadow", shadow}, {"opacity", opacity}, {"grayscale", grey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const Handles on_cpu = MakeHandles(cpu, c.filter, c.parameters);
        const Handles on_gpu = MakeHandles(surface->GetRenderInterface(), c.filter, c.parameters);
        // The second frame draws into layers the first one already made, so contents left over
        // from an earlier frame would show up as a difference.
        for (int frame = 0; frame < 2; ++frame) {
            const auto [drawn, reference] = BothFrames([&](Rml::RenderInterface& render) {
                const Handles& h = &render == &cpu ? on_cpu : on_gpu;
                FilteredBox(render, std::span(&h.filter, 1), h.background, h.box);
            });
            EXPECT_EQ(testing::CompareWithReference(drawn, reference), "") << "frame " << frame;
        }
        ReleaseHandles(cpu, on_cpu);
        ReleaseHandles(surface->GetRenderInterface(), on_gpu);
    }
    // Every frame above used the base layer and one more: two layers, made once.
    EXPECT_EQ(surface->GetRenderInterface().GetCounters().layers_created, 2);

    // Three pushed, two popped, one pushed: the second layer is used again.
    RenderInterface_Vulkan& render = surface->GetRenderInterface();
    surface->BeginFrame();
    render.PushLayer();
    render.PushLayer();
    render.PopLayer();
    render.PopLayer();
    // With the base layer as 0, the two pushes took 1 and 2, and after both pops the next push
    // gets 1 again. Only layer 2 was new, so the creation count rises from 2 to 3.
    EXPECT_EQ(render.PushLayer(), 1u);
    EXPECT_EQ(render.GetAllocatedLayers(), 3);
    EXPECT_EQ(render.GetCounters().layers_created, 3);
    render.PopLayer();
    EXPECT_EQ(surface->Present(), 0u);
    // Taken after the loop has already drawn a blur, so repeating the same drawing with new
    // handles must leave the count as it is.
    const int pipelines = render.GetCounters().pipelines_created;
    BothFrames([&](Rml::RenderInterface& r) {
        const Handles h = MakeHandles(r, "blur", blur);
        FilteredBox(r, std::span(&h.filter, 1), h.background, h.box);
        // Released while the frame is still open, before Present, unlike the handles in the loop
        // above, which outlive both of their frames.
        ReleaseHandles(r, h);
    });
    EXPECT_EQ(render.GetCounters().pipelines_created, pipelines) << "every variant was made once";
}

TEST_F(VulkanRenderTest, ConstantsAreWrittenOnlyWhenTheTransformOrTranslationChanged) {
    RenderInterface_Vulkan& render = surface->GetRenderInterface();
    const Rml::CompiledGeometryHandle a = testing::CompileRect(render, 0, 0, 10, 10, {255, 0, 0, 255});
    surface->BeginFrame();
    // Read after BeginFrame, so anything written while starting the frame is not counted.
    const int before = render.GetCounters().constant_writes;
    render.RenderGeometry(a, {1, 1}, launcher::texture_none);
    render.RenderGeometry(a, {1, 1}, launcher::texture_none);
    // The first draw writes the constants. The second has the same translation and adds nothing.
    EXPECT_EQ(render.GetCounters().constant_writes, before + 1);
    render.RenderGeometry(a, {2, 1}, launcher::texture_none);
    EXPECT_EQ(render.GetCounters().constant_writes, before + 2);
    EXPECT_EQ(surface->Present(), 0u);
    const CpuImage frame = surface->ReadLastFrame();
    // The 10 by 10 square covers x from 1 to 10 at the first translation and from 2 to 11 at the
    // last. Only the later draw can colour x = 11, and x = 12 stays clear.
    EXPECT_EQ(frame.At(5, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.At(0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(frame.At(11, 5), (Pixel{255, 0, 0, 255})) << "drawn at the later translation too";
    EXPECT_EQ(frame.At(12, 5), (Pixel{0, 0, 0, 0}));
    render.ReleaseGeometry(a);
}

TEST_F(VulkanRenderTest, AnOffscreenSurfaceFollowsItsSizeDownToOnePixel) {
    // The code is printed as an unsigned decimal, so one with its top bit set does not come out
    // negative.
    EXPECT_EQ(UiGraphicsError(0x80070057u), "UI graphics error 2147942487");
    RenderInterface_Vulkan& render = surface->GetRenderInterface();
    // Compiled once and drawn at every size, so geometry has to survive a Resize.
    const Rml::CompiledGeometryHandle box = testing::CompileRect(render, 0, 0, 4, 4, {0, 255, 0, 255});
    // Each size makes its frame texture again, often at the address of the last one.
    for (const Rml::Vector2i size : {Rml::Vector2i{40, 30}, Rml::Vector2i{40, 31}, Rml::Vector2i{0, 0}, Rml::Vector2i{-5, 7}}) {
        ASSERT_EQ(surface->Resize(size.x, size.y), 0u);
        // Each axis is raised to at least 1 on its own: (0, 0) becomes 1 by 1 and (-5, 7) becomes
        // 1 by 7.
        const Rml::Vector2i expected{std::max(size.x, 1), std::max(size.y, 1)};
        EXPECT_EQ(surface->GetWidth(), expected.x);
        EXPECT_EQ(surface->GetHeight(), expected.y);
        surface->BeginFrame();
        render.RenderGeometry(box, {}, launcher::texture_none);
        ASSERT_EQ(surface->Present(), 0u);
        const CpuImage frame = surface->ReadLastFrame();
        // The size is asserted first so that the pixel reads below stay inside the image.
        ASSERT_EQ(frame.width, expected.x);
        ASSERT_EQ(frame.height, expected.y);
        EXPECT_EQ(frame.At(0, 0), (Pixel{0, 255, 0, 255}));
        // The last pixel is green only when the 4 by 4 box covers the whole frame. At 1 by 1 it
        // does; at 1 by 7 the last pixel is (0, 6), below the box, and stays clear.
        EXPECT_EQ(frame.At(expected.x - 1, expected.y - 1), (expected.x <= 4 && expected.y <= 4 ? Pixel{0, 255, 0, 255} : Pixel{0, 0, 0, 0}));
    }
    render.ReleaseGeometry(box);
}

TEST_F(VulkanRenderTest, ASurfaceOnNoWindowFailsWithTheInterfacesLineAndACode) {
    ::testing::internal::CaptureStderr();
    // Starts at zero so that a nonzero value afterwards proves Create reported the failure.
    std::uint32_t error = 0;
    EXPECT_EQ(FrontendSurface::Create(nullptr, error), nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(error, 0u);
    EXPECT_EQ(UiGraphicsError(error), "UI graphics error 2147500037");
    // This line goes to stderr, not to the system log, which TearDown still expects to be empty.
    EXPECT_NE(printed.find(" failed with error code 0x"), std::string::npos) << printed;
}

TEST_F(VulkanRenderTest, ACorruptedProgramLogsTheCreationLineAndCreatesNothing) {
    std::array<ProgramBinary, 9> programs = BuiltInPrograms();
    // The blur's pixel stage with its instruction stream cut in the middle.
    std::vector<std::uint32_t> corrupted(static_cast<const std::uint32_t*>(programs[7].pixel),
                                         static_cast<const std::uint32_t*>(programs[7].pixel) + programs[7].pixel_size / 4);
    // Eight words from the midpoint are overwritten in a copy, so the built-in program stays
    // intact and the start and length of the stream are unchanged.
    for (std::size_t i = corrupted.size() / 2; i < corrupted.size() / 2 + 8; ++i) corrupted[i] = 0xDEADBEEFu;
    // Only a pointer is stored, so the vector must stay alive as long as this program entry is in
    // use.
    programs[7].pixel = corrupted.data();
    system.log.clear();
    // A second interface on the fixture's device and queue. It is destroyed when the test body
    // ends, before TearDown drops the surface.
    RenderInterface_Vulkan broken(surface->GetDevice(), surface->GetQueue(), programs);
    EXPECT_FALSE(broken.IsReady());
    EXPECT_EQ(system.log, std::vector<std::string>{"1: Could not create shader program: 'blur'."});
    // Cleared again for TearDown's check, which also means that anything logged by the calls below
    // fails the test.
    system.log.clear();
    EXPECT_EQ(broken.GetCounters().pipelines_created, 0);
    const Rml::Mesh mesh = testing::RectMesh(0, 0, 4, 4, {255, 255, 255, 255});
    // Zero is the handle for failure. One bad program out of nine leaves the whole interface
    // unready, so even plain geometry and textures are refused.
    EXPECT_EQ(broken.CompileGeometry(mesh.vertices, mesh.indices), 0u);
    const std::uint8_t texel[4] = {1, 2, 3, 4};
    EXPECT_EQ(broken.GenerateTexture(texel, {1, 1}), 0u);
    broken.BeginFrame();
    EXPECT_EQ(broken.FrameCommands(), nullptr) << "no frame begins";
    EXPECT_EQ(broken.GetCounters().pipelines_created, 0);
}

}  // namespace
}  // namespace zvk::launcher
