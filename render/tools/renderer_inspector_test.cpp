/*
 * Tests for the renderer's debugger window, its pick list, free camera, replacement dialogs and
 * dumps, run without a screen. A small hand-built workload is drawn through a headless ImGui
 * context, and the tests search the text that frame returns or read back the inspector's public
 * state. Inspector and ImGui state carry over from frame to frame, so several tests draw twice to
 * see what a first frame left behind. File dialogs are replaced by callbacks that answer with a
 * fixed path, and the tests that need real files work in a temporary folder removed at the end.
 */
#include "render/tools/renderer_inspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>

#include "render/core/color_decode.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/texture_cache.h"
#include "render/core/vi_history.h"
#include "render/resources/raster_shader_source.h"
#include "render/tools/headless_imgui.h"

namespace Kiln {
namespace {

namespace platform = zvk::platform;

constexpr int f4 = 61;  // SDL_SCANCODE_F4

// One pair: a perspective projection with one textured triangle, then a rectangle projection
// with two overlapping rectangles (the second drawn last).
Workload fixtureWorkload() {
    // Tests rely on the exact numbers below: three draws in all, one of them a triangle, with the
    // two rectangles overlapping between 200 and 400 on both axes.
    Workload workload;
    workload.framebufferPairs.resize(1);
    // Counts are stored beside the vectors and have to be set as well as the sizes. The pick test
    // later lowers only a count to make a call vanish while its record stays in the vector.
    workload.framebufferPairCount = 1;
    FramebufferPair& pair = workload.framebufferPairs[0];
    pair.colorAddress = 0x100000;
    pair.colorSize = 2;
    pair.colorWidth = 320;
    // Shown in the window as "All display lists were processed.", which the frame stats test looks
    // for.
    pair.endReason = 5;
    pair.projections.resize(2);
    pair.projectionCount = 2;
    Projection& perspective = pair.projections[0];
    // Kind 1 is labelled "Perspective" and kind 3 "Rectangle". The free camera test changes this
    // one to 2 to get a pair without a perspective projection.
    perspective.kind = 1;
    perspective.drawCalls.resize(1);
    perspective.drawCallCount = 1;
    DrawCallRecord& triangle = perspective.drawCalls[0];
    triangle = {};
    triangle.triangleCount = 1;
    // The triangle uses texture and tile records 0 and 1, filled in below. The rectangles keep a
    // tile count of zero, which the highlight test depends on.
    triangle.tileCount = 2;
    triangle.loadOperationCount = 1;
    Projection& rectangles = pair.projections[1];
    rectangles.kind = 3;
    rectangles.drawCalls.resize(2);
    rectangles.drawCallCount = 2;
    for (DrawCallRecord& call : rectangles.drawCalls) call = {};
    // Rectangle edges are in quarter pixels, so 400 is pixel 100.
    rectangles.drawCalls[0].rect = IntRect(0, 0, 400, 400);
    rectangles.drawCalls[1].rect = IntRect(200, 200, 800, 800);
    // The value 3 goes into bits 52 and 53, the cycle type field in the high word of the other
    // mode.
    rectangles.drawCalls[1].otherMode = std::uint64_t{3} << 52;  // a fill

    DrawData& d = workload.drawData;
    // Scale and centre are both (160, 120) pixels, so the viewport spans 0 to 320 by 0 to 240. The
    // window prints it in quarter pixels as 0 0 1280 960.
    d.viewports.push_back({{160, 120, 1}, {160, 120, 0}});
    d.clipRatios.push_back({-1, -1, 1, 1});
    // These matrices sit at index 0, where a zeroed transform index finds them. The free camera
    // test appends a second set at index 1.
    d.viewMatrices.push_back(identityMatrix());
    d.projectionMatrices.push_back(identityMatrix());
    d.viewProjectionMatrices.push_back(identityMatrix());
    // One pass per vertex. Each per-vertex array gets one element per pass so that a vertex index
    // means the same vertex in all of them. On screen the corners are (0, 0), (100, 0) and (0,
    // 100) at depth 0.5.
    for (const Vector4& screen : {Vector4{0, 0, 0.5f, 1}, Vector4{100, 0, 0.5f, 1}, Vector4{0, 100, 0.5f, 1}}) {
        d.positions.push_back({screen[0], screen[1], 0});
        d.texcoords.push_back({0, 0});
        d.colors.push_back({255, 255, 255, 255});
        d.projectionIndices.push_back(0);
        d.worldIndices.push_back(0);
        d.fogIndices.push_back(0);
        d.lightIndices.push_back(0);
        d.lightCounts.push_back(0);
        d.lookAtIndices.push_back(0);
        d.clipPositions.push_back(screen);
        d.screenPositions.push_back(screen);
        // The size is read before the push, which gives the indices 0, 1 and 2.
        d.faceIndices.push_back(static_cast<std::uint32_t>(d.faceIndices.size()));
    }
    d.textureRecords.resize(2);
    d.textureRecords[0] = {};
    d.textureRecords[0].hash = 0xAB;
    d.textureRecords[1] = {};
    d.textureRecords[1].hash = 0xCD;
    d.textureRecords[1].fromFramebuffer = 1;  // a tile copy the map does not hold
    d.tileRecords.resize(2);
    d.tileRecords[0] = {};
    d.tileRecords[1] = {};
    LoadOperation load{};
    load.kind = 3;
    d.loadOperations.push_back(load);
    return workload;
}

// Holds what one inspector needs between frames. The context is declared first, so it exists
// before the inspector is built and is destroyed after it.
struct Debugger {
    HeadlessImGui context{4096.0f, 100000.0f};
    RendererInspector inspector;
    VI vi;
    TileCopyMap tileCopies;
    DrawCallModRecord record{};
    bool created = false;

    // Runs one ImGui frame around the window and returns the text captured from it. `delta` is the
    // frame's length in seconds, which matters only where time does, as for key repeat.
    std::string draw(Workload& workload, TextureCache* cache = nullptr, float delta = 1.0f / 60.0f) {
        return context.frame([&] { inspector.drawDebuggerWindow(vi, workload, tileCopies, cache, record, created); },
                             delta);
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RendererInspector, DrawsFrameStatsViAndEveryCallOfAFixtureWorkload) {
    Debugger debugger;
    debugger.vi.registers[0] = 2;
    // 0x100280 is the fixture's colour address plus 0x280, or 640 bytes: one row of 320 pixels at
    // two bytes each. In decimal it is 1049216, the other form the window prints.
    debugger.vi.registers[1] = 0x100280;
    // Closed headers contribute no text, so everything has to be open for the searches below.
    debugger.inspector.expandAll = true;
    Workload workload = fixtureWorkload();
    const std::string text = debugger.draw(workload);
    for (const char* line :
         {"Frame stats", "Draw calls: 3", "Triangles: 1", "Framebuffer Pairs: 1", "RDRAM Synchronizations: 1",
          "Type: 16_BIT", "Origin: 1049216 / 0x100280", "Framebuffers #0", "Flush Reason: All display lists were processed.",
          "Perspective #0", "Rectangle #1", "Viewport Rect: 0 0 1280 960", "Call #2" /* absent */}) {
        // Calls are numbered within their projection. The fixture's three draws are split one and
        // two, so the highest label is "Call #1" and "Call #2" must not appear.
        if (std::string(line) == "Call #2") {
            EXPECT_FALSE(contains(text, line));
        } else {
            EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
        }
    }
    // The same edges appear raw and divided by four: 200 / 4 = 50 and 800 / 4 = 200.
    EXPECT_TRUE(contains(text, "Rect: 200 200 800 800 (50.00 50.00 200.00 200.00)"));
    EXPECT_TRUE(contains(text, "Cycle type: G_CYC_FILL"));
    // A load of type 3 names no type; a tile copy missing from the map shows neither node nor panel.
    EXPECT_TRUE(contains(text, "Type:\n") || contains(text, "Type: \n")) << text;
    EXPECT_TRUE(contains(text, "Hash: 0x00000000000000ab"));
    // Record 1 is marked as coming from a framebuffer and `tileCopies` is empty, so its hash is
    // left out, while the ordinary texture 0xAB above is shown.
    EXPECT_FALSE(contains(text, "Hash: 0x00000000000000cd"));
    EXPECT_FALSE(contains(text, "Tile Copy"));
    // `draw` was called without a cache, so the texture panel reports that instead of reading
    // through a null pointer.
    EXPECT_TRUE(contains(text, "No texture cache"));
}

TEST(RendererInspector, AFocusRequestOpensExactlyThePathToItsCallOnce) {
    Debugger debugger;
    Workload workload = fixtureWorkload();
    // Pair 0, projection 1, call 1: the second rectangle. `expandAll` stays off, so only the focus
    // request can open headers here.
    debugger.inspector.focus = {0, 1, 1};
    debugger.inspector.focusRequest = true;
    std::string text = debugger.draw(workload);
    EXPECT_TRUE(contains(text, "Rect: 200 200 800 800")) << text;
    EXPECT_FALSE(contains(text, "Rect: 0 0 400 400"));
    EXPECT_FALSE(contains(text, "Viewport Rect:")) << "the perspective projection stays closed";
    // Drawing consumes the request. Left set, it would force the headers again on each frame and
    // override what the user opens or closes.
    EXPECT_FALSE(debugger.inspector.focusRequest);
    // The headers keep their state afterwards; the next request closes what is off its path.
    text = debugger.draw(workload);
    EXPECT_TRUE(contains(text, "Rect: 200 200 800 800"));
    debugger.inspector.focus = {0, 0, 0};
    debugger.inspector.focusRequest = true;
    text = debugger.draw(workload);
    EXPECT_TRUE(contains(text, "Viewport Rect: 0 0 1280 960"));
    // Call (0, 0, 0) lies under the other projection, so the second request must close the
    // rectangle that the first one opened.
    EXPECT_FALSE(contains(text, "Rect: 200 200 800 800"));
}

TEST(RendererInspector, AnEmptyWorkloadShowsZerosAndAViewSliderOfMinusOne) {
    Debugger debugger;
    Workload workload;
    // Both selections are out of range for a workload without pairs or calls. One draw must bring
    // them back into range: the framebuffer to -1, for none chosen, and the draw call to 0.
    debugger.inspector.viewFramebuffer = 4;
    debugger.inspector.viewDrawCall = 9;
    const std::string text = debugger.draw(workload);
    for (const char* line : {"Draw calls: 0", "Triangles: 0", "Framebuffer Pairs: 0", "RDRAM Synchronizations: 0"})
        EXPECT_TRUE(contains(text, line)) << line;
    EXPECT_EQ(debugger.inspector.viewFramebuffer, -1);
    EXPECT_EQ(debugger.inspector.viewDrawCall, 0);
}

TEST(RendererInspector, HighlightsFollowTheSwitchesAndSpareTheHoveredCall) {
    struct Case {
        bool groups, samplers;
        std::uint32_t nativeTiles;  // of the triangle's two
        std::uint32_t expected;
    };
    // The expected colour for a draw without tiles under the sampler view, and also for transform
    // group 0.
    const std::uint32_t grey = packRgba8({0.25f, 0.25f, 0.25f, 0.5f});
    // With both switches on, the sampler view wins. Two native tiles of two give green, one of two
    // gives blue and none gives red. With groups alone the triangle has no group id, so its colour
    // is seeded by world matrix 0. With both off the colour is cleared to 0.
    const Case cases[] = {
        {false, false, 0, 0},
        {true, true, 2, packRgba8({0.25f, 0.75f, 0.25f, 0.5f})},
        {true, true, 1, packRgba8({0.25f, 0.25f, 0.75f, 0.5f})},
        {false, true, 0, packRgba8({0.75f, 0.25f, 0.25f, 0.5f})},
        {true, false, 0, transformGroupHighlight(0xFFFFFFFFu, 0)},
    };
    for (const Case& c : cases) {
        Debugger debugger;
        Workload workload = fixtureWorkload();
        debugger.inspector.viewTransformGroups = c.groups;
        debugger.inspector.viewNativeSamplers = c.samplers;
        // Sampler class 1 marks a tile as native. The first `nativeTiles` of the triangle's two
        // get it and the rest keep class 0.
        for (std::uint32_t t = 0; t < c.nativeTiles; t++) workload.drawData.tileRecords[t].samplerClass = 1;
        // `reserved2` is where the highlight colour is stored. This leftover value shows that
        // drawing overwrites or clears it rather than leaving an old colour behind.
        workload.framebufferPairs[0].projections[1].drawCalls[0].reserved2 = 0x12345678;
        // Nothing hovered in the popup: the hovered triple (0, 0, 0) keeps the triangle's colour.
        debugger.context.frame([&] { debugger.inspector.drawCallIndicesPopup(workload); });
        // Planted after the popup and before the window is drawn. It must survive, because the
        // hovered call is skipped when the highlights are applied.
        workload.framebufferPairs[0].projections[0].drawCalls[0].reserved2 = 0x0BADF00D;
        debugger.draw(workload);
        EXPECT_EQ(workload.framebufferPairs[0].projections[0].drawCalls[0].reserved2, 0x0BADF00Du);
        // The rectangles have no tiles: grey under the sampler view, nothing under groups alone.
        EXPECT_EQ(workload.framebufferPairs[0].projections[1].drawCalls[0].reserved2, c.samplers ? grey : 0u);
        // Moving the hover to the second rectangle releases the triangle, which now takes the
        // colour of its case.
        debugger.inspector.hovered = {0, 1, 1};
        debugger.draw(workload);
        EXPECT_EQ(workload.framebufferPairs[0].projections[0].drawCalls[0].reserved2, c.expected);
    }
    EXPECT_EQ(transformGroupHighlight(0, 7), grey);
    EXPECT_EQ(transformGroupHighlight(42, 1), transformGroupHighlight(42, 9)) << "seeded by the group id";
    // Without a group id the world matrix index is the seed, so two such draws with different
    // matrices can be told apart.
    EXPECT_NE(transformGroupHighlight(0xFFFFFFFFu, 1), transformGroupHighlight(0xFFFFFFFFu, 9));
}

TEST(RendererInspector, PickListsTheRectangleDrawnLastFirstAndDropsVanishedCalls) {
    Debugger debugger;
    Workload workload = fixtureWorkload();
    bool focus = true;
    debugger.context.frame([&] {
        debugger.inspector.pickCallIndices(workload, {75.0f, 75.0f});  // (300, 300) in quarter pixels
        focus = debugger.inspector.drawCallIndicesPopup(workload);
    });
    // The popup was shown but no entry was clicked, so no focus is requested.
    EXPECT_FALSE(focus);
    const auto list = pickList(workload, debugger.inspector.pickCandidates);
    ASSERT_EQ(list.size(), 2u);
    // Both rectangles contain the point: 300 lies within 0 to 400 and within 200 to 800. The later
    // draw covers the earlier one and is therefore listed as nearer.
    EXPECT_EQ(list[0].first, (CallIndex{0, 1, 1}));
    EXPECT_EQ(list[0].second, "Framebuffers #0 - Rectangle #1 - Call #1");
    EXPECT_EQ(list[1].second, "Framebuffers #0 - Rectangle #1 - Call #0");

    // The triangle under (10, 10) at depth 0.5 comes before the rectangle's depth of 1 - 1 / 3.
    debugger.context.frame([&] { debugger.inspector.pickCallIndices(workload, {10.0f, 10.0f}); });
    // Pixel (10, 10) is (40, 40) in quarter pixels, inside the first rectangle but short of the
    // second, which starts at 200. It is also inside the triangle, since 10 + 10 is less than 100.
    ASSERT_EQ(debugger.inspector.pickCandidates.size(), 2u);
    EXPECT_EQ(debugger.inspector.pickCandidates[0], (CallIndex{0, 0, 0}));
    EXPECT_EQ(debugger.inspector.pickCandidates[1], (CallIndex{0, 1, 0}));

    // Nothing under the cursor keeps the list; a call gone from the workload is not listed.
    debugger.context.frame([&] { debugger.inspector.pickCallIndices(workload, {1000.0f, 1000.0f}); });
    EXPECT_EQ(debugger.inspector.pickCandidates.size(), 2u);
    // The record for call 1 is still in the vector, so `pickList` has to check the count rather
    // than the vector's size. The last candidate names pair 1, which the single-pair workload does
    // not have.
    workload.framebufferPairs[0].projections[1].drawCallCount = 1;
    const auto shrunk = pickList(workload, {{0, 1, 1}, {0, 1, 0}, {1, 0, 0}});
    ASSERT_EQ(shrunk.size(), 1u);
    EXPECT_EQ(shrunk[0].second, "Framebuffers #0 - Rectangle #1 - Call #0");
}

TEST(RendererInspector, HeldF4TogglesThePauseAtTheKeyRepeatRate) {
    Debugger debugger;
    Workload workload;
    debugger.context.setKeyDown(f4, true);
    std::uint32_t toggles = 0;
    bool before = debugger.inspector.paused;
    for (int frame = 0; frame < 20; frame++) {  // one second
        debugger.draw(workload, nullptr, 0.05f);
        // Counts the frames on which the pause flipped, not the key events.
        toggles += debugger.inspector.paused != before ? 1 : 0;
        before = debugger.inspector.paused;
    }
    // The first press, then ImGui's repeats after its delay.
    EXPECT_GT(toggles, 5u);
    // Twenty flips would mean a toggle on each frame the key is held. The upper bound rules that
    // out, and the lower bound rules out a single toggle on the first press.
    EXPECT_LT(toggles, 20u);
    debugger.context.setKeyDown(f4, false);
    debugger.draw(workload);
    // Read after the frame that sees the key released. One more frame must leave the pause as it
    // is.
    const bool released = debugger.inspector.paused;
    debugger.draw(workload);
    EXPECT_EQ(debugger.inspector.paused, released);
}

TEST(RendererInspector, TheFreeCameraComesFromTheLastPairWithAPerspectiveProjection) {
    Workload workload = fixtureWorkload();
    workload.framebufferPairs.push_back(workload.framebufferPairs[0]);
    workload.framebufferPairs.push_back(workload.framebufferPairs[0]);
    workload.framebufferPairCount = 3;
    // Pair 2 is last but has no perspective projection, so the camera must come from pair 1. Pair
    // 0 is perspective too, and its identity matrices would show if the first match won.
    workload.framebufferPairs[2].projections[0].kind = 2;  // the last pair has none
    // Selects the view and projection matrices appended below at index 1.
    workload.framebufferPairs[1].projections[0].transformIndex = 1;
    Matrix view = identityMatrix();
    // Translation sits in row 3, as vectors are rows multiplied from the left. The inverse view
    // therefore holds -5 in its [3][0].
    view[3] = {5, 6, 7, 1};
    Matrix projection{};
    projection[0][0] = 1;
    projection[1][1] = 2;
    projection[2][2] = -1.0f;
    projection[2][3] = -1;
    projection[3][2] = -2;
    workload.drawData.viewMatrices.push_back(view);
    workload.drawData.projectionMatrices.push_back(projection);
    RendererInspector inspector;
    // A nonzero flag shows that enabling the camera resets it.
    inspector.freeCameraFlag = 3;
    // The second round clears the switch and the view, then enables again, which shows that the
    // camera is taken from the workload each time and not only once.
    for (int round = 0; round < 2; round++) {
        inspector.freeCameraEnabled = false;
        inspector.freeCameraView = identityMatrix();
        inspector.enableFreeCameraFromPairs(workload);
        EXPECT_TRUE(inspector.freeCameraEnabled);
        EXPECT_EQ(inspector.freeCameraFlag, 0u);
        EXPECT_EQ(inspector.freeCameraView, view);
        EXPECT_FLOAT_EQ(inspector.freeCameraInverseView[3][0], -5.0f);
        EXPECT_EQ(inspector.freeCameraProjection, projection);
        // The field of view comes from the projection's vertical scale: with [1][1] = 2 it is 2 *
        // atan(1 / 2), about 0.93 radians.
        EXPECT_FLOAT_EQ(inspector.freeCameraFieldOfView, 2.0f * std::atan(0.5f));
    }
}

// Middle-button drags: a turn keeps the eye where it is, a pan and a dolly move it a fifth of the
// depth range per view height, across or along the view; the inverse view follows every step.
TEST(RendererInspector, FreeCameraDragsTurnAboutTheEyeAndMoveAFifthOfTheDepthRange) {
    constexpr float pi = 3.14159265f;
    struct Case {
        FreeCameraDrag kind;
        std::array<float, 2> delta;
        Vector4 eye;       // where the eye ends, from (5, 6, 7)
        Vector4 forward;   // where a point one unit ahead of the start ends in camera space
    };
    // Near 1, far 101: one view height moves 20 units; the field of view pi / 2 turns a quarter.
    for (const Case& c : {Case{FreeCameraDrag::turn, {250, 0}, {5, 6, 7, 1}, {1, 0, 0, 1}},
                          Case{FreeCameraDrag::turn, {0, -250}, {5, 6, 7, 1}, {0, 1, 0, 1}},
                          Case{FreeCameraDrag::pan, {125, 0}, {-5, 6, 7, 1}, {10, 0, -1, 1}},
                          Case{FreeCameraDrag::pan, {0, 125}, {5, 16, 7, 1}, {0, -10, -1, 1}},
                          Case{FreeCameraDrag::dolly, {0, -125}, {5, 6, -3, 1}, {0, 0, 9, 1}}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        RendererInspector inspector;
        inspector.freeCameraEnabled = true;
        inspector.freeCameraNear = 1.0f;
        inspector.freeCameraFar = 101.0f;
        inspector.freeCameraFieldOfView = pi / 2.0f;
        // A view matrix moves the world by the negated eye position, hence the minus signs.
        inspector.freeCameraView = translationMatrix({-5, -6, -7, 1});  // the eye at (5, 6, 7)
        // A drag of 125 over a height of 250 is half a view, so it moves 0.5 * (101 - 1) / 5 = 10
        // units. Panning right takes the eye's x from 5 to -5, as the scene follows the cursor.
        // Dragging up in a dolly moves it forward, from z = 7 to -3.
        inspector.dragFreeCamera(c.delta, 250.0f, c.kind);
        const Matrix& inverse = inspector.freeCameraInverseView;
        // Row 3 of the inverse view is the eye's position in the world.
        for (std::size_t i = 0; i < 3; i++) EXPECT_NEAR(inverse[3][i], c.eye[i], 1e-4f) << i;
        const Vector4 ahead{5, 6, 6, 1};  // one unit down -z from the first eye
        const Matrix& v = inspector.freeCameraView;
        for (std::size_t i = 0; i < 3; i++) {
            // Row vector times matrix with w = 1, so row 3 is added unscaled. After the dolly the
            // point at z = 6 is behind an eye at z = -3 and comes out at 6 + 3 = 9.
            const float value = ahead[0] * v[0][i] + ahead[1] * v[1][i] + ahead[2] * v[2][i] + v[3][i];
            EXPECT_NEAR(value, c.forward[i], 1e-4f) << i;
        }
        // Only an inverse rebuilt from the new view multiplies back to the identity. One left from
        // before the drag would fail here.
        const Matrix product = multiplyMatrix(v, inverse);
        for (std::size_t r = 0; r < 4; r++)
            for (std::size_t k = 0; k < 4; k++) EXPECT_NEAR(product[r][k], r == k ? 1.0f : 0.0f, 1e-4f);
    }
    // Without the free camera, or without a drag, nothing moves.
    RendererInspector off;
    // The free camera is off by default, so even a real drag is ignored.
    off.dragFreeCamera({100, 100}, 250.0f, FreeCameraDrag::pan);
    EXPECT_EQ(off.freeCameraView, identityMatrix());
    off.freeCameraEnabled = true;
    off.dragFreeCamera({0, 0}, 250.0f, FreeCameraDrag::turn);
    EXPECT_EQ(off.freeCameraView, identityMatrix());
}

// The framebuffer view's address follows the chosen pair and image; a pair the workload lacks
// keeps the last one and says so.
TEST(RendererInspector, TheViewAddressIsTheChosenPairsColourOrDepthImage) {
    Workload workload = fixtureWorkload();
    workload.framebufferPairs[0].depthAddress = 0x180000;
    RendererInspector inspector;
    struct Case {
        std::int32_t framebuffer;
        bool depth;
        bool named;
        std::uint32_t address;
    };
    // The cases share one inspector and their order matters. The second leaves 0x180000 behind,
    // and the last two, naming index 1 of a single pair and -1, must return false and keep that
    // address.
    for (const Case c : {Case{0, false, true, 0x100000}, Case{0, true, true, 0x180000}, Case{1, false, false, 0x180000},
                         Case{-1, false, false, 0x180000}}) {
        inspector.viewFramebuffer = c.framebuffer;
        inspector.viewDepthBuffer = c.depth;
        EXPECT_EQ(inspector.deriveViewAddress(workload), c.named) << c.framebuffer;
        EXPECT_EQ(inspector.viewAddress, c.address) << c.framebuffer;
    }
}

TEST(RendererInspector, ACreatedModCarriesTheCallsTilesAndZeroSlotsBeyond) {
    Workload workload = fixtureWorkload();
    // A copy, so the words set below do not touch the workload. It still points at the fixture's
    // two texture records.
    DrawCallRecord call = workload.framebufferPairs[0].projections[0].drawCalls[0];
    call.combine = std::uint64_t{0x22} << 32 | 0x11;
    call.otherMode = std::uint64_t{0x44} << 32 | 0x33;
    call.geometryMode = 0x55;
    const DrawCallModRecord record = drawCallModRecord(call, workload.drawData.textureRecords);
    EXPECT_EQ(record.tmemHashes[0], 0xABu);
    EXPECT_EQ(record.tmemHashes[1], 0xCDu) << "tile copies are kept";
    // The triangle has two tiles, so slots 2 to 7 must be zero.
    for (int slot = 2; slot < 8; slot++) EXPECT_EQ(record.tmemHashes[slot], 0u);
    // Each 64-bit word is split in two, with the L field taking the low 32 bits and the H field
    // the high ones.
    EXPECT_EQ(record.combineL, 0x11u);
    EXPECT_EQ(record.combineH, 0x22u);
    EXPECT_EQ(record.otherModeL, 0x33u);
    EXPECT_EQ(record.otherModeH, 0x44u);
    EXPECT_EQ(record.geometryMode, 0x55u);
}

// The texture panel over a cache without workers, its pack state set as a load leaves it.
struct PackFixture {
    TextureCache cache;
    // The folder name contains the running test's name so that tests do not share files. A
    // `PackFixture` must be created inside a test body, because `current_test_info()` returns null
    // elsewhere.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("zvk-inspector-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    PackFixture() {
        std::filesystem::create_directories(folder / "pack");
        std::filesystem::create_directories(folder / "other");
    }
    ~PackFixture() { std::filesystem::remove_all(folder); }
    // Rebuilds the pack state from scratch, so a replacement registered by one case does not reach
    // the next. `directory` says whether the pack counts as a single editable directory.
    void load(bool directory, std::uint32_t hashVersion) {
        ReplacementMap& map = cache.slotMap.replacementMap;
        map.directoryEditable = directory;
        map.directories = {ReplacementDirectory{folder / "pack", {}}};
        map.editableDatabase.configuration.hashVersion = hashVersion;
        map.packs.clear();
        map.packs.emplace_back();
        ReplacementEntry entry;
        entry.path = "tree.png";
        // 0xAB is the hash of the fixture workload's first texture, so the panel finds this entry
        // when it draws the triangle.
        entry.hash = 0xAB;
        map.packs.back().index[0xAB] = entry;
    }
};

// Makes a dialog that picks `path` at once and checks that one filter was offered. The path is
// copied into the callback, but `asked` is kept as a pointer and must outlive it.
RendererInspector::FileChooser choosing(const std::string& path, std::uint32_t* asked = nullptr) {
    return [path, asked](const std::vector<platform::FileDialogFilter>& filters) {
        if (asked != nullptr) *asked += 1;
        EXPECT_EQ(filters.size(), 1u);
        return platform::FileDialogChoice{platform::DialogOutcome::chosen, path};
    };
}

TEST(RendererInspector, ReplaceOpensThePopupOfWhatThePackRefuses) {
    PackFixture pack;
    struct Case {
        bool directory;
        std::uint32_t version;
        std::string chosen;
        const char* popup;
        std::uint32_t dialogs;
    };
    const std::string inside = (pack.folder / "pack" / "tree.png").string();
    // The first two packs are refused before a dialog opens, so their count is 0. The others can
    // be judged only by the chosen path and ask once. Hash version 4 is the newest still refused,
    // and 5 is accepted.
    const Case cases[] = {
        {false, 5, inside, "Replace directory only", 0},
        {true, 4, inside, "Replace outdated", 0},
        {true, 5, (pack.folder / "other" / "tree.png").string(), "Replace error", 1},
        {true, 5, (pack.folder / "pack" / "\xff\xfe.png").string(), "Replace error", 1},  // not UTF-8
        {true, 5, inside, "", 1},  // registered (the cache without a copy queue loads nothing)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        pack.load(c.directory, c.version);
        std::uint32_t asked = 0;
        EXPECT_EQ(replaceTexture(pack.cache, 0xAB, 2, choosing(c.chosen, &asked)), c.popup);
        EXPECT_EQ(asked, c.dialogs);
    }
}

TEST(RendererInspector, ThePanelDisablesItsPropertiesOutsideADirectoryPack) {
    PackFixture pack;
    Debugger debugger;
    debugger.inspector.expandAll = true;
    Workload workload = fixtureWorkload();
    for (const bool directory : {false, true}) {
        pack.load(directory, 5);
        const std::string text = debugger.draw(workload, &pack.cache);
        EXPECT_TRUE(contains(text, "Replacement: tree.png")) << text;
        // The notice must appear exactly when the pack is not a single directory, so both passes
        // share one comparison. The entry's path is shown either way.
        EXPECT_EQ(contains(text, "Properties can only be edited when loading a texture pack as a single directory."),
                  !directory);
    }
}

TEST(RendererInspector, DumpsWriteTheShaderSourcesAndTheCachedTmemBytesWhereChosen) {
    PackFixture files;
    DrawCallRecord call{};
    call.renderParams = {std::uint64_t{0x1234} << 32 | 0x5678, std::uint64_t{0x00300000} << 32, 0};
    // The same parameters as 32-bit words, low half first: 0x5678 and 0x1234 from the first value,
    // then 0 and 0x00300000 from the second. The expected sources are generated from these to
    // compare with the dump.
    const RasterShaderSources sources = writeRasterShaderSources({0x5678, 0x1234, 0, 0x00300000, 0});
    const std::filesystem::path out = files.folder / "dump.hlsl";
    std::uint32_t asked = 0;
    for (const bool pixel : {true, false}) {
        // Both passes write to the same file, so the vertex shader must replace the longer or
        // shorter text of the pixel shader completely.
        ASSERT_TRUE(dumpShader(call, pixel, choosing(out.string(), &asked)));
        std::ifstream in(out, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, pixel ? sources.pixelShader : sources.vertexShader);
    }
    // The folder "no" does not exist, so the file cannot be opened and the dump reports failure.
    EXPECT_FALSE(dumpShader(call, true, choosing((files.folder / "no" / "x.hlsl").string())));

    // A hash the cache holds no texture for opens no dialog and writes nothing.
    asked = 0;
    // Having nothing to dump counts as success. False is kept for a file that could not be
    // written.
    EXPECT_TRUE(dumpTmem(files.cache, 0xAB, 1, choosing((files.folder / "t.bin").string(), &asked)));
    EXPECT_EQ(asked, 0u);
    EXPECT_FALSE(std::filesystem::exists(files.folder / "t.bin"));
    auto entry = std::make_unique<TextureEntry>();
    // The line feed, zero and carriage return would be changed or cut short by text mode or by
    // treating the bytes as a C string.
    entry->tmemBytes = {1, 2, 0x0A, 0, 0x0D, 0xFF};
    files.cache.addTexture(0xEF, 1, std::move(entry));
    EXPECT_TRUE(dumpTmem(files.cache, 0xEF, 2, choosing((files.folder / "t.bin").string(), &asked)));
    EXPECT_EQ(asked, 1u);
    std::ifstream in(files.folder / "t.bin", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length is given because the bytes contain a zero. Without it the expected string would
    // end after three bytes.
    EXPECT_EQ(written, std::string("\x01\x02\x0A\x00\x0D\xFF", 6));
}

}  // namespace
}  // namespace Kiln
