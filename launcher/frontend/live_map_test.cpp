// The live map's element in the real map document: its screen mapping, zoom, picking, drags,
// double clicks and waiting radar; the labels and the inspector built from the window's snapshot.
#include <gtest/gtest.h>

#include <cmath>

#include "launcher/frontend/testing/live_tool_test_support.h"

namespace zvk::launcher {
namespace {

using zvk_live::MapScene;

// Drives the live map element inside the real document and checks what it computes, what it draws
// and which commands its clicks send. SetUp opens the window and finds the scene, which reads the
// window's snapshot through a pointer, so a test changes the room by writing to live->snapshot.
// Pointer and ClickAt feed the scene mouse events in map coordinates; the tests then read its
// zoom, pan, selection and mesh, or the commands gathered since the last NewCommands call. After a
// direct write to the snapshot, labels and details are rebuilt by explicit RenderLabels and
// RefreshDetails calls.
class LiveMapTest : public testing::LiveToolTest {
protected:
    void SetUp() override {
        LiveToolTest::SetUp();
        // A fatal failure or a skip in the base's SetUp only leaves that function, so both are
        // asked for here before anything touches the window.
        if (IsSkipped() || HasFatalFailure()) return;
        // Set before Start, these fixed limits make the double-click tests independent of the
        // machine's own settings: 500 for the time and 4 for the distance on each axis.
        setup.double_click_limits = [] { return platform::DoubleClickLimits{500, 4, 4}; };
        Start("map");
        scene = dynamic_cast<MapScene*>(Find("map-scene"));
        ASSERT_NE(scene, nullptr) << "the presentation registers the map's element";
        ASSERT_EQ(scene->snapshot, &live->snapshot) << "the window points its map at its snapshot";
        view = scene->ViewSize();
        // The zoom test uses a point 100 right of the centre, which lies inside the map only when
        // the width exceeds 200.
        ASSERT_GT(view.x, 200.0f);
    }
    /// A loaded room of 100 x 100 with the entities, as the window's own snapshot.
    void Room100(std::vector<LiveEntity> entities) {
        // Written in place, because the scene holds a pointer to this object. Fields not named
        // here, such as mod_flags, keep their values.
        LiveSnapshot& s = live->snapshot;
        s.room_loaded = true;
        s.connected = true;
        s.min_x = s.min_z = 0;
        s.max_x = s.max_z = 100;
        s.entities = std::move(entities);
    }
    /// A pointer event at a point of the map (dp from its content corner).
    void Pointer(const char* type, Rml::Vector2f at, int button = 0) {
        // Mouse events carry document coordinates, so the corner of the map's content box is added
        // to the map point.
        const Rml::Vector2f offset = scene->GetAbsoluteOffset(Rml::BoxArea::content);
        scene->DispatchEvent(type, Rml::Dictionary{{"button", button}, {"mouse_x", at.x + offset.x}, {"mouse_y", at.y + offset.y}});
    }
    // Press and release share one point, so the distance between them is zero and the pair counts
    // as a click, not a drag.
    void ClickAt(Rml::Vector2f at) {
        Pointer("mousedown", at);
        Pointer("mouseup", at);
    }

    MapScene* scene = nullptr;
    Rml::Vector2f view;
};

TEST_F(LiveMapTest, APointRoomAndASmallWindowDivideByOne) {
    // Minimum and maximum are equal on both axes, which would divide by zero if the range were
    // used as it is.
    LiveSnapshot& s = live->snapshot;
    s.min_x = s.max_x = 10;
    s.min_z = s.max_z = -5;
    // Range 1 on both axes: the fit is the view less its margins.
    const Rml::Vector2f at = scene->WorldToScreen(11, -5, {280, 180});
    // The margins take 80 dp, leaving 200 by 100, and the smaller side decides: 100 dp per unit.
    // World x 11 is one unit right of the centre 10, so it lands 100 right of 140.
    EXPECT_FLOAT_EQ(at.x, 140 + 100);
    EXPECT_FLOAT_EQ(at.y, 90);
    // A view under 80 dp counts 1 dp: one unit of the room is one dp.
    s.min_x = s.min_z = 0;
    // The room now spans 4 units over that single dp, 0.25 dp per unit. The corner (4, 4) is 2
    // units from the centre (2, 2), hence half a dp from the middle of the view.
    s.max_x = s.max_z = 4;
    const Rml::Vector2f small = scene->WorldToScreen(4, 4, {50, 30});
    EXPECT_FLOAT_EQ(small.x, 25 + 2 * 0.25f);
    EXPECT_FLOAT_EQ(small.y, 15 + 2 * 0.25f);
}

TEST_F(LiveMapTest, TheZoomIsClampedWithThePanKeptAndTheControlsFollow) {
    struct Case {
        float zoom, factor, expected;
        bool moves;
    };
    // The first two cases start at the ends of the range, 16 and 0.25, and must leave the pan
    // alone. The third would reach 18 and is cut to 16, but the zoom did change, so the pan moves
    // too.
    const Case cases[] = {{16, 1.2f, 16, false}, {0.25f, 1 / 1.2f, 0.25f, false}, {15, 1.2f, 16, true}, {1, 1.2f, 1.2f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        scene->zoom = c.zoom;
        scene->pan = {12, -7};
        // The anchor is off the centre and differs from the pan, so a real change of zoom shows up
        // as a changed pan.
        scene->ZoomAt(c.factor, {view.x / 2 + 100, view.y / 2 + 50});
        EXPECT_FLOAT_EQ(scene->zoom, c.expected);
        EXPECT_EQ(scene->pan == (Rml::Vector2f{12, -7}), !c.moves);
        EXPECT_TRUE(scene->dirty);
    }
    // The last case of the loop left the zoom at 1.2.
    EXPECT_EQ(Text("zoom-level"), "120%");
    scene->zoom = 15;
    scene->ZoomAt(1.2f, {0, 0});
    EXPECT_EQ(Text("zoom-level"), "1600%");
    EXPECT_TRUE(Find("zoom-plus")->HasAttribute("disabled"));
    EXPECT_FALSE(Find("zoom-minus")->HasAttribute("disabled"));
    // The zoom buttons step around the centre; the fit goes back to 100%.
    Click("zoom-minus");
    EXPECT_NEAR(scene->zoom, 16 * 0.8333333f, 1e-4);
    EXPECT_FALSE(Find("zoom-plus")->HasAttribute("disabled"));
    live->snapshot.room_loaded = true;
    // Writing the flag into the snapshot does not touch the button, so its attribute is taken away
    // by hand before the click.
    Find("zoom-fit")->RemoveAttribute("disabled");
    Click("zoom-fit");
    EXPECT_EQ(scene->zoom, 1.0f);
    EXPECT_EQ(scene->pan, (Rml::Vector2f{0, 0}));
    EXPECT_EQ(Text("zoom-level"), "100%");
}

TEST_F(LiveMapTest, APickReachesUnderFourteenDpAndNeverAnIdOfZero) {
    // Both entities share one spot and the one with id 0 comes first, so a pick that merely took
    // the first match would not return 9.
    Room100({{0, 50, 0, 50, 1, 0xFFFFFFFF, "Nobody", "", "item", ""}, {9, 50, 0, 50, 1, 0xFFFFFFFF, "Crate", "", "item", ""}});
    // A 180 dp square less its 80 dp margins gives 100 dp for 100 units, so one unit is one dp and
    // the distances below can be read directly.
    const Rml::Vector2f square{180, 180};
    const Rml::Vector2f centre = scene->WorldToScreen(50, 50, square);
    ASSERT_EQ(centre, (Rml::Vector2f{90, 90}));
    // The reach is exclusive: 13.9 dp to the right or above still hits, exactly 14 does not.
    EXPECT_EQ(scene->Pick({103.9f, 90}, square), 9u);
    EXPECT_EQ(scene->Pick({104, 90}, square), 0u);
    EXPECT_EQ(scene->Pick({90, 76.1f}, square), 9u);
    live->snapshot.entities.pop_back();
    EXPECT_EQ(scene->Pick({90, 90}, square), 0u) << "id 0 is never picked";

    // ... but it is drawn, and never ringed as the selection.
    scene->selected_entity = 0;
    scene->BuildMesh(square, 0);
    // Counting with and without the entity cancels out whatever else the mesh holds. This relies
    // on BuildMesh starting from an empty mesh each time.
    const std::size_t with_marker = scene->GetMesh().vertices.size();
    live->snapshot.entities.clear();
    scene->BuildMesh(square, 0);
    EXPECT_EQ(with_marker - scene->GetMesh().vertices.size(), 6u) << "the square's two triangles, no ring";
}

TEST_F(LiveMapTest, AFiveDpPressAndReleaseIsADragThatStillDirtiesTheMap) {
    Room100({{9, 50, 0, 50, 1, 0xFFFFFFFF, "Crate", "", "item", ""}});
    const Rml::Vector2f at = scene->WorldToScreen(50, 50);
    // Cleared first, so that the flag seen afterwards was set by the gesture itself.
    scene->dirty = false;
    Pointer("mousedown", at);
    // The travel is the sum of both axes: 3 + 2 = 5 is a drag, while 2 + 2 = 4 further down is
    // still a click.
    Pointer("mousemove", {at.x + 3, at.y + 2});
    Pointer("mouseup", {at.x + 3, at.y + 2});
    EXPECT_TRUE(NewCommands().empty()) << "a drag picks nothing";
    EXPECT_TRUE(scene->dirty);
    EXPECT_EQ(scene->pan, (Rml::Vector2f{3, 2})) << "the drag moved the map";
    scene->dirty = false;
    // The drag shifted the map, so the crate's place on the screen is computed again.
    const Rml::Vector2f moved = scene->WorldToScreen(50, 50);
    Pointer("mousedown", moved);
    // No move event comes between, so the release point itself is measured against the press.
    Pointer("mouseup", {moved.x + 2, moved.y + 2});
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 9"}) << "4 dp apart is a click";
    EXPECT_TRUE(scene->dirty);
    EXPECT_EQ(live->selected_id, 9u);
    EXPECT_EQ(scene->selected_entity, 9u);
    // Another button does not press; a release without a press does nothing.
    Pointer("mousedown", moved, 1);
    Pointer("mouseup", moved);
    EXPECT_TRUE(NewCommands().empty());
}

TEST_F(LiveMapTest, TwoQuickClicksSelectTwiceAndWarpOnceAndAThirdStartsANewPair) {
    // The id is above 2147483647, the largest signed 32-bit value; printed as signed it would read
    // -1294967296.
    Room100({{3000000000u, 50, 0, 50, 2, 0xFFB23EFF, "Gate", "", "exit", ""},
             {8, 20, 0, 20, 1, 0xFFFFFFFF, "Crate", "", "item", ""}});
    live->snapshot.mod_flags = live_mod_flag::warp;
    const Rml::Vector2f gate = scene->WorldToScreen(50, 50);
    ClickAt(gate);
    now += 300;
    // Each axis is compared on its own: 3 is within the limit of 4 on both, although the sum is 6.
    ClickAt({gate.x + 3, gate.y - 3});
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"select 3000000000", "select 3000000000", "warp 3000000000"}))
        << "the id is sent unsigned after both words";
    // The warp used up the pair. Without that, this click would join the second one and warp
    // again.
    now += 100;
    ClickAt(gate);
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 3000000000"});
    now += 600;
    ClickAt(gate);
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 3000000000"}) << "past the double-click time";
    now += 10;
    // Soon enough after the last click but 5 dp away, so it selects only; it is still within the
    // 14 dp reach of the gate.
    ClickAt({gate.x + 5, gate.y});
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 3000000000"}) << "beyond the double-click distance";

    // Any other entity only selects; with the mods unavailable an exit only selects.
    const Rml::Vector2f crate = scene->WorldToScreen(20, 20);
    // The clock stands still between these two clicks, so they do form a double click; the entity
    // being no exit is what stops the warp.
    ClickAt(crate);
    ClickAt(crate);
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"select 8", "select 8"}));
    // The warp flag stays set beside this one, so the unavailable flag has to win over it.
    live->snapshot.mod_flags |= live_mod_flag::unavailable;
    ClickAt(gate);
    ClickAt(gate);
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"select 3000000000", "select 3000000000"}));
}

TEST_F(LiveMapTest, TheWaitingRadarPointsUpUnderReducedMotion) {
    live->snapshot.room_loaded = false;
    const Rml::Vector2f size{400, 400};
    const auto sweep_tip_up = [&] {
        // The sweep's far end: c + (0, -54) with c = (200, 70), half the 1.5 dp width either side.
        for (const Rml::Vertex& v : scene->GetMesh().vertices)
            if (std::fabs(v.position.x - 200.75f) < 0.01f && std::fabs(v.position.y - 16) < 0.01f) return true;
        return false;
    };
    scene->reduced_motion = true;
    scene->BuildMesh(size, 1.0);
    EXPECT_TRUE(sweep_tip_up());
    scene->reduced_motion = false;
    // The same time as before, so the motion setting is the only difference between the two
    // meshes.
    scene->BuildMesh(size, 1.0);
    EXPECT_FALSE(sweep_tip_up()) << "it turns with the clock";
}

TEST_F(LiveMapTest, TrianglesArePremultipliedAndShortLinesAddNothing) {
    live->snapshot.room_loaded = true;
    // An empty view draws nothing, which gives the vertex counts below a start of zero.
    scene->BuildMesh({0, 0}, 0);
    ASSERT_TRUE(scene->GetMesh().vertices.empty());
    // The colour is red, green, blue, alpha from the top byte. With alpha 128, red 255 becomes
    // 128, green 128 becomes 64 and blue 64 becomes 32.
    scene->AddTriangle({0, 0}, {1, 0}, {0, 1}, 0xFF804080);
    // A line this short has no usable direction to lay its width across, so it is left out.
    scene->AddLine({0, 0}, {0.0005f, 0}, 2, 0xFFFFFFFF);
    const Rml::Mesh& mesh = scene->GetMesh();
    ASSERT_EQ(mesh.vertices.size(), 3u);
    const Rml::ColourbPremultiplied c = mesh.vertices[0].colour;
    EXPECT_EQ(std::vector<int>({c.red, c.green, c.blue, c.alpha}), std::vector<int>({128, 64, 32, 128}));
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2}));
    scene->AddDisc({0, 0}, 3, 0xFFFFFFFF);
    scene->AddRing({0, 0}, 3, 1, 0xFFFFFFFF);
    // A disc adds 24 triangles and a ring 72 pieces of two triangles each, seen through the
    // reference taken earlier.
    EXPECT_EQ(mesh.vertices.size(), 3u + 24 * 3 + 72 * 6);
}

TEST_F(LiveMapTest, OnlyExitsAndTheSelectionAreLabelledWithinTheMap) {
    Room100({{1, 50, 0, 50, 2, 0xFFB23EFF, "North gate", "", "exit", ""},
             {2, 10, 0, 10, 1, 0xFFFFFFFF, "Crate", "", "item", ""},
             {3, 90, 0, 90, 1, 0xFFFFFFFF, "Barrel <&>", "", "item", ""}});
    live->selected_id = 3;
    live->RenderLabels();
    const std::string labels = Text("marker-labels");
    EXPECT_NE(labels.find(">North gate</div>"), std::string::npos) << labels;
    EXPECT_NE(labels.find("class=\"map-label selected\""), std::string::npos);
    EXPECT_NE(labels.find("Barrel &lt;&amp;&gt;"), std::string::npos);
    EXPECT_EQ(labels.find("Crate"), std::string::npos);
    EXPECT_NE(labels.find("class=\"map-label \""), std::string::npos) << "an unselected label's class ends in a blank";
    live->labels_all = true;
    live->RenderLabels();
    EXPECT_NE(Text("marker-labels").find("Crate"), std::string::npos);

    // On the border is inside; a tenth past it is not.
    live->labels_all = false;
    live->selected_id = 0;
    // The entity stands in the middle of the room, so a pan of half the view's width puts it
    // exactly on the right border.
    live->snapshot.entities = {{1, 50, 0, 50, 2, 0xFFB23EFF, "Gate", "", "exit", ""}};
    scene->pan = {view.x / 2, 0};
    live->RenderLabels();
    EXPECT_NE(Text("marker-labels").find("Gate"), std::string::npos);
    scene->pan = {view.x / 2 + 0.1f, 0};
    live->RenderLabels();
    EXPECT_EQ(Text("marker-labels"), "");
}

TEST_F(LiveMapTest, ALabelWithoutAFreeRowSitsOnItsOwnRowWithoutALink) {
    // Both exits share one point, so their labels compete for the same row.
    Room100({{1, 50, 0, 50, 2, 0xFFB23EFF, "Gate", "", "exit", ""}, {2, 50, 0, 50, 2, 0xFFB23EFF, "Door", "", "exit", ""}});
    live->RenderLabels();
    EXPECT_NE(Text("marker-labels").find("map-label-link"), std::string::npos) << "room above or below: moved and linked";
    // A map one label high: the second finds no row in 32 tries.
    scene->SetProperty("bottom", "auto");
    scene->SetProperty("height", "30dp");
    // The label is kept even without a free row; only the link is dropped, as the label has not
    // moved from its marker.
    live->RenderLabels();
    const std::string crowded = Text("marker-labels");
    EXPECT_NE(crowded.find("Door"), std::string::npos);
    EXPECT_EQ(crowded.find("map-label-link"), std::string::npos) << crowded;
}

TEST_F(LiveMapTest, TheInspectorListsEverythingButThePlayerAndShowsTheSelection) {
    Room100({{1, 50, 0, 50, 3, 0x6FD3EEFF, "Kai", "", "player", ""},
             {2, 10, 0, 10, 2, 0xFFB23EFF, "Gate", "To the docks\nLocked", "exit", ""},
             {3, 90, 0, 90, 1, 0xFFFFFFFF, "Chest", "", "item", "open_chest"}});
    // The player must stay out of the list under every filter value tried, not just the default.
    for (int filter = 0; filter <= 5; ++filter) {
        live->interaction_filter = filter;
        live->RefreshDetails();
        EXPECT_EQ(Find("node-1"), nullptr) << filter;
    }
    live->interaction_filter = 0;
    live->RefreshDetails();
    ASSERT_NE(Find("node-2"), nullptr);
    EXPECT_EQ(Text("interaction-details"), "Select anything on the map to inspect its reward, requirements and coordinates.");
    EXPECT_TRUE(Find("center-selected")->HasAttribute("disabled"));
    Click("node-2");
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 2"});
    // The line break in the entity's details becomes markup.
    EXPECT_EQ(Text("interaction-details"), "To the docks<br/>Locked");
    EXPECT_TRUE(Find("node-2")->IsClassSet("selected"));
    EXPECT_FALSE(Find("center-selected")->HasAttribute("disabled"));
    Click("center-selected");
    const Rml::Vector2f centred = scene->WorldToScreen(10, 10);
    EXPECT_NEAR(centred.x, view.x / 2, 0.01);
    EXPECT_NEAR(centred.y, view.y / 2, 0.01);
    // With no selection in either case, the loaded flag alone decides between this text and the
    // earlier one.
    live->snapshot.room_loaded = false;
    live->selected_id = 0;
    live->RefreshDetails();
    EXPECT_EQ(Text("interaction-details"), "Nothing to inspect yet. Once a room loads, select anything on the map to see its "
                                           "reward, requirements and coordinates.");
}

TEST_F(LiveMapTest, ACompiledRoomIsDrawnAgainUntilAnInputChanges) {
    WriteStream(Room(1));
    Frame(100);
    ASSERT_TRUE(live->snapshot.room_loaded);
    // RmlUi needs an update before a render, so that layout is settled when the geometry is first
    // built.
    p->context->Update();
    p->context->Render();
    const std::uint64_t built = scene->builds;
    p->context->Render();
    EXPECT_EQ(scene->builds, built) << "the cached geometry";
    scene->ZoomAt(1.2f, {0, 0});
    p->context->Render();
    EXPECT_EQ(scene->builds, built + 1);
    // A new room fits the view and drops the selection.
    live->SendSelect(77);
    LiveSnapshot next = Room(2);
    // The room key is set by hand so that this snapshot stands for another room.
    next.room_key = 5;
    WriteStream(next);
    Frame(100);
    EXPECT_EQ(scene->zoom, 1.0f);
    EXPECT_EQ(scene->selected_entity, 0u);
}

}  // namespace
}  // namespace zvk::launcher
