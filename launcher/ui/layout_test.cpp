/*
 * Checks the layout engine from the outside: each test loads a small page, then compares boxes,
 * scroll offsets, visibility or hit results with numbers worked out by hand. Page supplies a body
 * without margins or line height, so the expected positions come from the test's own styles, and
 * Geometry turns boxes into text that can be compared in one go. The expectations rest on a
 * context 1280 wide and 760 high, which the percentage and fixed position cases show. Most tests
 * read straight after loading or changing something, relying on the queries to refresh the layout
 * themselves. Within a test the order matters, since scroll offsets, property changes and hiding
 * the document carry over to later checks.
 */
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/layout.h"
#include "launcher/ui/internal/test_support.h"

#include <cmath>

namespace Rml {
namespace {

using testing::UiTest;

String Fixed(float value) { return testing::FormatFixed(value); }

// Ten rows, "row0" to "row9".
String Rows() {
    // The ids follow tree order, so with 30px rows the top of row n lies at 30 * n in the
    // unscrolled content.
    String rows;
    for (int i = 0; i < 10; ++i) rows += "<div id='row" + std::to_string(i) + "' class='row'/>";
    return rows;
}

// "id x y width height" of each element's border box, one line each: the golden form.
String Geometry(Element& root, std::initializer_list<const char*> ids) {
    // A missing element becomes a line of its own instead of a null dereference, so the comparison
    // fails with the id in its output and the other boxes still listed.
    String out;
    for (const char* id : ids) {
        Element* element = root.GetElementById(id);
        if (element == nullptr) {
            out += String(id) + " missing\n";
            continue;
        }
        const Vector2f offset = element->GetAbsoluteOffset(BoxArea::border);
        const Vector2f size = element->GetBoxSize(BoxArea::border);
        out += String(id) + " " + Fixed(offset.x) + " " + Fixed(offset.y) + " " + Fixed(size.x) + " " + Fixed(size.y) + "\n";
    }
    return out;
}

String Page(const String& style, const String& body) {
    // The test's style comes after the base rule, so a body rule in it overrides the zero margin
    // or padding. A line height of zero keeps text metrics from adding to the height of lines that
    // hold inline boxes.
    return "<rml><head><style>body { margin: 0; padding: 0; font-size: 16px; line-height: 0; } " + style + "</style></head><body>" +
           body + "</body></rml>";
}

// Adds nothing to the fixture; it only gives these tests their own group name.
class LayoutTest : public UiTest {};

TEST_F(LayoutTest, BlockFlowStacksCollapsesMarginsAndResolvesPercentagesAndLimits) {
    ElementDocument* document = Load(Page("body { padding: 10px; }"
                                          "#a { height: 20px; margin: 5px 0 10px 0; padding: 2px; border-width: 1px; }"
                                          "#b { height: 30px; margin-top: 15px; width: 50%; }"
                                          "#c { width: 100px; height: 10px; margin: 0 auto; box-sizing: border-box; padding: 0 10px; }"
                                          "#d { min-height: 12px; max-width: 300px; }",
                                          "<div id='a'/><div id='b'/><div id='c'/><div id='d'/>"));
    ASSERT_NE(document, nullptr);
    // a starts at 10 + 5 and is 20 + 4 + 2 = 26 high, ending at 41. The margins of 10 and 15
    // collapse to 15, putting b at 56 with half of 1260 as its width. The auto margins of c share
    // 1260 - 100, so it starts at 10 + 580. The empty d gets its height from min-height alone.
    EXPECT_EQ(Geometry(*document, {"a", "b", "c", "d"}),
              "a 10.000000 15.000000 1260.000000 26.000000\n"
              "b 10.000000 56.000000 630.000000 30.000000\n"
              "c 590.000000 86.000000 100.000000 10.000000\n"
              "d 10.000000 96.000000 300.000000 12.000000\n");
    Element* a = document->GetElementById("a");
    // The content starts inside the border and padding, 10 + 1 + 2 = 13. The margin box is 5 + 26
    // + 10 = 41 high, uncollapsed, and the client width leaves out the two borders, 1260 - 2.
    EXPECT_EQ(a->GetAbsoluteOffset(BoxArea::content).x, 13.0f);
    EXPECT_EQ(a->GetBoxSize(BoxArea::content).y, 20.0f);
    EXPECT_EQ(a->GetBoxSize(BoxArea::margin).y, 41.0f);
    EXPECT_EQ(a->GetClientWidth(), 1258.0f);
}

TEST_F(LayoutTest, InlineBoxesWrapAtTheLineEndAndAlign) {
    ElementDocument* document = Load(Page(".box { display: inline-block; width: 100px; height: 20px; margin-right: 10px; }"
                                          "#wrap { width: 250px; } #right { width: 250px; text-align: right; }"
                                          "#nowrap { width: 250px; white-space: nowrap; }",
                                          "<div id='wrap'><span id='i1' class='box'/><span id='i2' class='box'/><span id='i3' class='box'/></div>"
                                          "<div id='right'><span id='r1' class='box'/><span id='r2' class='box'/><span id='r3' class='box'/></div>"
                                          "<div id='nowrap'><span id='n1' class='box'/><span id='n2' class='box'/><span id='n3' class='box'/></div>"));
    ASSERT_NE(document, nullptr);
    // Each box takes 110 with its margin, so two use 220 of the 250 and the third wraps. Right
    // alignment shifts the first line by the remaining 30 and the second by 250 - 110 = 140,
    // because the trailing margin counts as part of the line. Without wrapping, n3 starts at 220
    // and runs past the edge at 250.
    EXPECT_EQ(Geometry(*document, {"wrap", "i1", "i2", "i3", "right", "r1", "r2", "r3", "nowrap", "n3"}),
              "wrap 0.000000 0.000000 250.000000 40.000000\n"
              "i1 0.000000 0.000000 100.000000 20.000000\n"
              "i2 110.000000 0.000000 100.000000 20.000000\n"
              "i3 0.000000 20.000000 100.000000 20.000000\n"
              "right 0.000000 40.000000 250.000000 40.000000\n"
              "r1 30.000000 40.000000 100.000000 20.000000\n"
              "r2 140.000000 40.000000 100.000000 20.000000\n"
              "r3 140.000000 60.000000 100.000000 20.000000\n"
              "nowrap 0.000000 80.000000 250.000000 20.000000\n"
              "n3 220.000000 80.000000 100.000000 20.000000\n");
}

TEST_F(LayoutTest, FlexRowsShareTheirSpaceByGrowFactorsAfterTheGap) {
    ElementDocument* document = Load(Page(".row { display: flex; gap: 12px; }"
                                          "#a { width: 512px; } #a1 { flex: 3 1 0; height: 40px; } #a2 { flex: 2 1 0; }"
                                          "#b { width: 692px; } #b1 { flex: 2.4 1 0; height: 10px; } #b2 { flex: 1 1 0; align-self: flex-end; height: 4px; }"
                                          "#c { width: 400px; } #c1 { flex: 0 1 300px; } #c2 { flex: 0 3 300px; }",
                                          "<div id='a' class='row'><div id='a1'/><div id='a2'/></div>"
                                          "<div id='b' class='row'><div id='b1'/><div id='b2'/></div>"
                                          "<div id='c' class='row'><div id='c1'/><div id='c2'/></div>"));
    ASSERT_NE(document, nullptr);
    // The gap comes off first. Row a shares 512 - 12 = 500 as 3 to 2, row b shares 680 as 2.4 to
    // 1. Row c is 600 - 388 = 212 short, and since shrinking is weighted by factor times base
    // size, c1 gives up a quarter, 53, and c2 the other 159. a2 has no height of its own and
    // stretches to 40, while b2 sits at the bottom, 40 + 10 - 4 = 46.
    EXPECT_EQ(Geometry(*document, {"a", "a1", "a2", "b", "b1", "b2", "c1", "c2"}),
              "a 0.000000 0.000000 512.000000 40.000000\n"
              "a1 0.000000 0.000000 300.000000 40.000000\n"
              "a2 312.000000 0.000000 200.000000 40.000000\n"
              "b 0.000000 40.000000 692.000000 10.000000\n"
              "b1 0.000000 40.000000 480.000000 10.000000\n"
              "b2 492.000000 46.000000 200.000000 4.000000\n"
              "c1 0.000000 50.000000 247.000000 0.000000\n"
              "c2 259.000000 50.000000 141.000000 0.000000\n");
}

TEST_F(LayoutTest, FlexColumnsAndWrappedRowsJustifyAndAlign) {
    ElementDocument* document = Load(Page(
        "#col { display: flex; flex-direction: column; height: 200px; width: 300px; justify-content: center; align-items: center; row-gap: 10px; }"
        ".item { width: 50px; height: 40px; } #grow { flex-grow: 1; }"
        "#wrap { display: flex; flex-wrap: wrap; width: 250px; gap: 5px 10px; justify-content: space-between; }"
        ".cell { width: 100px; height: 20px; }"
        "#rev { display: flex; flex-direction: row-reverse; width: 300px; }",
        "<div id='col'><div id='c1' class='item'/><div id='c2' class='item'/></div>"
        "<div id='wrap'><div id='w1' class='cell'/><div id='w2' class='cell'/><div id='w3' class='cell'/></div>"
        "<div id='rev'><div id='v1' class='cell'/><div id='v2' class='cell'/></div>"
        "<div style='display: flex; flex-direction: column; height: 100px; width: 100px;'><div id='g1' class='item'/><div id='grow'/></div>"));
    ASSERT_NE(document, nullptr);
    // The column uses 40 + 10 + 40 = 90 of 200, so centring leaves 55 above c1. Two cells and the
    // 10px column gap fit in 250 but three do not; space-between pushes w2 to the far edge, and w3
    // follows after the 5px row gap. In the reversed row v1 is rightmost. The growing item takes
    // the 100 - 40 = 60 left over and stretches to the full width.
    EXPECT_EQ(Geometry(*document, {"c1", "c2", "w1", "w2", "w3", "wrap", "v1", "v2", "grow"}),
              "c1 125.000000 55.000000 50.000000 40.000000\n"
              "c2 125.000000 105.000000 50.000000 40.000000\n"
              "w1 0.000000 200.000000 100.000000 20.000000\n"
              "w2 150.000000 200.000000 100.000000 20.000000\n"
              "w3 0.000000 225.000000 100.000000 20.000000\n"
              "wrap 0.000000 200.000000 250.000000 45.000000\n"
              "v1 200.000000 245.000000 100.000000 20.000000\n"
              "v2 100.000000 245.000000 100.000000 20.000000\n"
              "grow 0.000000 305.000000 100.000000 60.000000\n");
}

TEST_F(LayoutTest, AbsoluteBoxesSitInTheirPositionedAncestorAndFixedOnesInTheContext) {
    ElementDocument* document = Load(Page(
        "#rel { position: relative; left: 10px; top: 5px; width: 400px; height: 300px; margin: 20px; padding: 10px; border-width: 2px; }"
        "#abs { position: absolute; right: 10px; bottom: 20%; width: 25%; height: 50px; }"
        "#stretch { position: absolute; left: 0; right: 0; top: 10px; height: 5px; }"
        "#fixed { position: fixed; left: 0; bottom: 0; width: 100%; height: 10px; }"
        "#dialog { position: absolute; left: 50%; top: 50%; width: 200px; height: 100px; transform: translate(-50%, -50%); }",
        "<div id='rel'><div><div id='abs'/><div id='fixed'/></div><div id='stretch'/></div><div id='dialog'/>"));
    ASSERT_NE(document, nullptr);
    // Absolute boxes resolve against the padding box of rel, which starts at 32, 27 and measures
    // 420 by 320; the plain div between them is passed over. So abs is 105 wide, with its left at
    // 452 - 10 - 105 = 337 and its top at 347 - 64 - 50 = 233. The fixed box uses the context
    // instead, 760 - 10 = 750. The dialog reports its place before the transform.
    EXPECT_EQ(Geometry(*document, {"rel", "abs", "stretch", "fixed", "dialog"}),
              "rel 30.000000 25.000000 424.000000 324.000000\n"
              "abs 337.000000 233.000000 105.000000 50.000000\n"
              "stretch 32.000000 37.000000 420.000000 5.000000\n"
              "fixed 0.000000 750.000000 1280.000000 10.000000\n"
              "dialog 640.000000 380.000000 200.000000 100.000000\n");
    // The box is drawn translated by half its size: projecting its centre shows by how much.
    Element* dialog = document->GetElementById("dialog");
    // This is the centre as laid out, 640 + 100 and 380 + 50. The transform shifts by -100, -50,
    // so its inverse adds 100, 50.
    Vector2f centre{740.0f, 430.0f};
    ASSERT_TRUE(dialog->Project(centre));
    EXPECT_EQ(Fixed(centre.x) + " " + Fixed(centre.y), "840.000000 480.000000");
}

TEST_F(LayoutTest, AScrolledPaneMovesItsContentAndShowsAThinThumb) {
    const String rows = Rows();
    ElementDocument* document = Load(Page("#pane { overflow: auto; width: 200px; height: 100px; margin-top: 10px; } .row { height: 30px; }"
                                          "#still { overflow: auto; width: 200px; height: 100px; }",
                                          "<div id='pane'>" + rows + "</div><div id='still'><div class='row'/></div>"));
    ASSERT_NE(document, nullptr);
    Element* pane = document->GetElementById("pane");
    // Ten rows of 30 make 300, so in a view of 100 the offset can run from 0 to 200. The next
    // calls try both ends of that range.
    EXPECT_EQ(pane->GetScrollHeight(), 300.0f);
    pane->SetScrollTop(1000.0f);
    EXPECT_EQ(pane->GetScrollTop(), 200.0f);
    pane->SetScrollTop(-5.0f);
    EXPECT_EQ(pane->GetScrollTop(), 0.0f);
    pane->SetScrollTop(90.0f);
    // Offsets include the scroll: row0 lies at 10 - 90 = -80 and the others keep their 30px steps
    // from there. The pane itself does not move.
    EXPECT_EQ(Geometry(*document, {"pane", "row0", "row3", "row9"}),
              "pane 0.000000 10.000000 200.000000 100.000000\n"
              "row0 0.000000 -80.000000 200.000000 30.000000\n"
              "row3 0.000000 10.000000 200.000000 30.000000\n"
              "row9 0.000000 190.000000 200.000000 30.000000\n");
    const auto thumb = detail::ScrollbarThumb(*pane);
    ASSERT_TRUE(thumb.has_value());
    // The thumb is 100 * 100 / 300 high and starts 100 * 90 / 300 = 30 below the pane's top at 10.
    // It lies over the right edge of the rows, which keep the full width of 200.
    EXPECT_EQ(Fixed(thumb->x) + " " + Fixed(thumb->y) + " " + Fixed(thumb->width) + " " + Fixed(thumb->height),
              "196.000000 40.000000 4.000000 33.333332");
    // Content that fits shows no thumb; the dp ratio scales the thumb's width.
    EXPECT_FALSE(detail::ScrollbarThumb(*document->GetElementById("still")).has_value());
    context->SetDensityIndependentPixelRatio(2.0f);
    EXPECT_EQ(detail::ScrollbarThumb(*pane)->width, 8.0f);
    EXPECT_EQ(pane->GetScrollTop(), 90.0f) << "the scroll offset survives a new layout";
}

TEST_F(LayoutTest, ScrollIntoViewMovesEveryScrollingAncestorOnlyAsFarAsNeeded) {
    const String rows = Rows();
    ElementDocument* document = Load(Page("#outer { overflow: hidden; height: 150px; } #spacer { height: 200px; }"
                                          "#pane { overflow: auto; height: 100px; } .row { height: 30px; }",
                                          "<div id='outer'><div id='spacer'/><div id='pane'>" + rows + "</div></div>"));
    ASSERT_NE(document, nullptr);
    Element* outer = document->GetElementById("outer");
    Element* pane = document->GetElementById("pane");
    const ScrollIntoViewOptions nearest{ScrollAlignment::nearest, ScrollAlignment::nearest};

    // The pane lies below the outer view: the outer one scrolls, the visible row stays put in the pane.
    document->GetElementById("row1")->ScrollIntoView(nearest);
    EXPECT_EQ(pane->GetScrollTop(), 0.0f);
    EXPECT_EQ(outer->GetScrollTop(), 110.0f);
    const float row1_top = document->GetElementById("row1")->GetAbsoluteTop();
    // Repeating the call must change nothing, as both views now show the row completely.
    document->GetElementById("row1")->ScrollIntoView(nearest);
    EXPECT_EQ(document->GetElementById("row1")->GetAbsoluteTop(), row1_top) << "a visible element stays in place";

    // A lower row comes to the bottom edge of the pane.
    Element* row5 = document->GetElementById("row5");
    // The pane now spans 90 to 190 and row5 240 to 270, so the pane scrolls by 80. That leaves the
    // row's bottom at 190, and the outer view moves 40 more, to its limit of 150. The edges
    // compared below still meet because pane and row move together.
    row5->ScrollIntoView(nearest);
    EXPECT_EQ(pane->GetScrollTop(), 80.0f);
    EXPECT_EQ(row5->GetAbsoluteTop() + row5->GetOffsetHeight(), pane->GetAbsoluteTop() + pane->GetClientHeight());

    // Start alignment asks for more than the pane can scroll: it stops at the end.
    document->GetElementById("row8")->ScrollIntoView(true);
    EXPECT_EQ(pane->GetScrollTop(), 200.0f);
    document->GetElementById("row0")->ScrollIntoView(false);
    EXPECT_EQ(pane->GetScrollTop(), 0.0f);
}

TEST_F(LayoutTest, VisibilityFollowsTheElementAndItsAncestors) {
    ElementDocument* document = Load(Page("#gone { display: none; } #hidden { visibility: hidden; }",
                                          "<div id='gone'><div id='inside-gone'/></div><div id='hidden'><div id='inside-hidden'/></div>"
                                          "<div id='shown'/>"));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->GetElementById("shown")->IsVisible());
    EXPECT_FALSE(document->GetElementById("inside-gone")->IsVisible());
    // Display does not inherit, so the element's own style still says visible when its ancestors
    // are left out.
    EXPECT_TRUE(document->GetElementById("inside-gone")->IsVisible(false));
    EXPECT_FALSE(document->GetElementById("inside-hidden")->IsVisible());
    // The hidden value is the element's own here, so leaving out the ancestors makes no
    // difference.
    EXPECT_FALSE(document->GetElementById("hidden")->IsVisible(false));
    // Not displayed: no box at all.
    EXPECT_EQ(document->GetElementById("inside-gone")->GetOffsetWidth(), 0.0f);
    // Hiding comes after the other checks on this document, because it makes the default query
    // false for its elements.
    document->Hide();
    EXPECT_FALSE(document->GetElementById("shown")->IsVisible());
    // An element that was never put in a document has no owner, which is enough to make it
    // invisible, and it has no box to measure.
    auto loose = std::make_shared<Element>("div");
    EXPECT_FALSE(loose->IsVisible());
    EXPECT_EQ(loose->GetOffsetHeight(), 0.0f);
}

TEST_F(LayoutTest, ARotatedElementProjectsPointsAndIsHitWhereItIsDrawn) {
    ElementDocument* document =
        Load(Page("#rot { position: absolute; left: 100px; top: 100px; width: 100px; height: 50px; transform: rotate(90deg); }", "<div id='rot'/>"));
    ASSERT_NE(document, nullptr);
    Element* rotated = document->GetElementById("rot");
    Vector2f point{150.0f, 75.0f};  // above the centre on the screen: left of it on the element
    ASSERT_TRUE(rotated->Project(point));
    // The box turns about its centre at 150, 125. The point lies 50 above that, and undoing the
    // quarter turn carries it 50 to the left, to 100, 125.
    EXPECT_EQ(Fixed(point.x) + " " + Fixed(point.y), "100.000000 125.000000");
    // As drawn, the box spans 125 to 175 across and 75 to 175 down. This point is inside that,
    // though above the laid out top of 100.
    EXPECT_EQ(context->GetElementAtPoint({150.0f, 80.0f}), rotated);
    EXPECT_EQ(context->GetElementAtPoint({110.0f, 110.0f}), document) << "inside the box as laid out, outside it as drawn";

    rotated->SetProperty("transform", "rotate(0deg) translate(0px, 0px)");
    // Setting the property again replaces the earlier value rather than adding to it, so only the
    // 10px shift is undone: 115 - 10 = 105.
    rotated->SetProperty("transform", "translate(10px, 0px)");
    Vector2f moved{115.0f, 110.0f};
    ASSERT_TRUE(rotated->Project(moved));
    EXPECT_EQ(moved.x, 105.0f);
}

TEST_F(LayoutTest, HitTestingFollowsZOrderClippingAndPointerEvents) {
    ElementDocument* document = Load(Page(
        ".layer { position: absolute; left: 0; top: 0; width: 100px; height: 100px; }"
        "#low { z-index: 1; } #high { z-index: 2; } #none { z-index: 3; pointer-events: none; }"
        "#clip { position: absolute; left: 200px; top: 0; width: 50px; height: 50px; overflow: hidden; }"
        "#wide { width: 200px; height: 20px; }"
        "#ghost { position: absolute; left: 300px; top: 0; width: 50px; height: 50px; visibility: hidden; }",
        "<div id='high' class='layer'/><div id='low' class='layer'/><div id='none' class='layer'/>"
        "<div id='clip'><div id='wide'/></div><div id='ghost'/>"));
    ASSERT_NE(document, nullptr);
    // The topmost layer here is the one with pointer-events: none, so the hit falls through it to
    // the next by z-index.
    EXPECT_EQ(context->GetElementAtPoint({50.0f, 50.0f}), document->GetElementById("high")) << "z-index beats tree order";
    // The second argument is left out of the search, which uncovers the layer below.
    EXPECT_EQ(context->GetElementAtPoint({50.0f, 50.0f}, document->GetElementById("high")), document->GetElementById("low"));
    // The child is hit in preference to the box that clips it.
    EXPECT_EQ(context->GetElementAtPoint({210.0f, 10.0f}), document->GetElementById("wide"));
    // The wide box is laid out from 200 to 400, but its parent cuts it at 250. The ghost covers
    // this point too and is skipped, leaving the document.
    EXPECT_EQ(context->GetElementAtPoint({300.0f, 10.0f}), document) << "clipped away by its parent; hidden boxes are not hit";
    // Outside the context even the document is not hit.
    EXPECT_EQ(context->GetElementAtPoint({-5.0f, 10.0f}), nullptr);
    document->Hide();
    EXPECT_EQ(context->GetElementAtPoint({50.0f, 50.0f}), nullptr);
}

TEST_F(LayoutTest, BadSizesGiveFiniteZeroBoxesAndDeepNestingStops) {
    ElementDocument* document = Load(Page("#tall { height: 50%; } #huge { width: 100000000000000000000px; height: 1e30px; }"
                                          "#neg { width: -10px; margin-left: -20px; }",
                                          "<div id='auto'><div id='tall'/></div><div id='huge'/><div id='neg'/>"));
    ASSERT_NE(document, nullptr);
    Element* tall = document->GetElementById("tall");
    EXPECT_EQ(tall->GetOffsetHeight(), 0.0f) << "a percentage of an auto height is auto";
    Element* huge = document->GetElementById("huge");
    // Only finiteness is required of the oversized box, so the test does not depend on the value
    // it is limited to.
    EXPECT_TRUE(std::isfinite(huge->GetOffsetWidth()));
    EXPECT_TRUE(std::isfinite(document->GetElementById("neg")->GetAbsoluteLeft()));
    // With the width refused the block is auto and fills 1280, plus the 20 gained from the
    // negative margin.
    EXPECT_EQ(document->GetElementById("neg")->GetOffsetWidth(), 1300.0f) << "a negative width is refused, the margin is not";

    // Far deeper than markup may nest, built in code.
    Element* parent = document;
    // Each new div becomes the parent of the next, giving a single chain 2000 levels deep.
    for (int i = 0; i < 2000; ++i) parent = parent->AppendChild(document->CreateElement("div"));
    parent->SetAttribute("id", "deepest");
    context->Update();
    Element* deepest = document->GetElementById("deepest");
    // A plain nested div would otherwise take its parent's width, so zero shows that layout
    // stopped before reaching this one. Its position must still be a usable number, and hit
    // testing must still find something.
    EXPECT_EQ(deepest->GetOffsetWidth(), 0.0f);
    EXPECT_TRUE(std::isfinite(deepest->GetAbsoluteTop()));
    EXPECT_EQ(context->GetElementAtPoint({5.0f, 5.0f}) != nullptr, true);
}

TEST_F(LayoutTest, ChangesLayTheDocumentOutAgain) {
    ElementDocument* document = Load(Page(".box { height: 10px; }", "<div id='list'><div class='box'/></div><div id='after' class='box'/>"));
    ASSERT_NE(document, nullptr);
    // This pointer stays good throughout, because the changes below only replace or remove
    // children of the list beside it.
    Element* after = document->GetElementById("after");
    EXPECT_EQ(after->GetAbsoluteTop(), 10.0f);
    document->GetElementById("list")->SetInnerRML("<div class='box'/><div class='box'/>");
    // No update is requested between a change and the read that follows: the query itself has to
    // notice that the layout is out of date.
    EXPECT_EQ(after->GetAbsoluteTop(), 20.0f);
    Element* list = document->GetElementById("list");
    list->RemoveChild(list->GetFirstChild());
    EXPECT_EQ(after->GetAbsoluteTop(), 10.0f);
    list->SetProperty("padding-top", "5px");
    // One remaining box of 10 plus the new padding of 5.
    EXPECT_EQ(after->GetAbsoluteTop(), 15.0f);
    context->SetDimensions({640, 480});
    // An auto width follows the context, so resizing it must also cause a new layout.
    EXPECT_EQ(after->GetOffsetWidth(), 640.0f);
}

}  // namespace
}  // namespace Rml
