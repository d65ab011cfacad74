/*
 * Checks that style text ends up as the right computed values. Most tests load a small document
 * built from a sheet and a body, or the real main.rml, change something through the element or
 * context interface, and read the result back through ComputedOf. The fixture supplies the
 * context, an in-memory file store and a captured log, and the log is compared as strictly as the
 * values, so an extra warning fails a test as surely as a wrong number. Many tests walk a table of
 * cases over one element or document without resetting it, so the order of the rows matters there.
 * The rest cover what styling feeds: restyle counts, focus, image sources, render hooks and path
 * joining.
 */
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/style.h"
#include "launcher/ui/internal/test_support.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace Rml {
namespace {

using detail::ComputedOf;
using detail::Display;
using detail::Unit;
using testing::UiTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The 18-byte header of an uncompressed 32-bit TGA image of the given size.
String TgaHeader(int width, int height) {
    // Bytes not set below stay zero, and no pixel data follows, so this is enough for code that
    // needs an image's size but not for decoding one. Width and height are stored low byte first:
    // 384 is 0x180, so byte 12 holds 0x80 and byte 13 holds 0x01.
    String header(18, '\0');
    header[2] = 2;
    header[12] = static_cast<char>(width & 0xFF);
    header[13] = static_cast<char>(width >> 8);
    header[14] = static_cast<char>(height & 0xFF);
    header[15] = static_cast<char>(height >> 8);
    header[16] = 32;
    return header;
}

// Alpha is printed even when the colour is opaque, so a sheet's "#111111" has to be compared with
// "#111111ff". Tests compare this text rather than the channels so that a failure prints a
// readable colour.
String Hex(const detail::Colour& c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    return text;
}

// Document helpers shared by the style tests. The tests read values straight after a change, often
// with no context Update in between, so ComputedOf has to bring an element's style up to date by
// itself.
class StyleTest : public UiTest {
protected:
    ElementDocument* LoadWith(const String& sheet, const String& body) {
        return Load("<rml><head><style>" + sheet + "</style></head><body>" + body + "</body></rml>");
    }
    // Callers fetch the values anew after a change instead of relying on a reference taken
    // earlier. The id is added to the failure text because the tables call this for several
    // elements in a row.
    const detail::ComputedValues& Of(ElementDocument* document, const char* id) {
        Element* element = document->GetElementById(id);
        EXPECT_NE(element, nullptr) << id;
        return ComputedOf(*element);
    }
    // The image has to be added before the document loads, because the sprites in its sheet are
    // checked against the image's size. The width of 384 is just enough: the chevron sprite starts
    // at 352 and is 32 wide, which ends exactly at the right edge.
    ElementDocument* LoadMain() {
        files.Add("controls-art/ui-details.tga", TgaHeader(384, 320));
        ElementDocument* document = context->LoadDocument("main.rml");
        document->Show();
        return document;
    }
};

// Selectors overlap on purpose here. p2 matches p, .a and p.a, and the last wins by having both a
// tag and a class. d1 and d2 list the same two classes in opposite order and both get the colour
// of .b, because the order of rules in the sheet decides and not the order in the class attribute.
// x matches .a, .b and p.a as well, yet its id outranks them.
TEST_F(StyleTest, RulesApplyBySpecificityThenSourceOrder) {
    ElementDocument* document = LoadWith(
        "p { color: #111111; } .a { color: #222222; } p.a { color: #333333; } .b { color: #444444; } #x { color: #555555; }"
        ".tie1 { width: 10px; } .tie2 { width: 20px; } div > .deep { height: 5px; } .deep { height: 7px; } .c:hover { color: #888888; }",
        "<p id='p1'/><p id='p2' class='a'/><div id='d1' class='a b'/><div id='d2' class='b a'/><p id='x' class='a b'/>"
        "<div id='t1' class='tie2 tie1'/><div><span id='deep' class='deep'/></div><span id='h' class='c a'/>");
    struct Case {
        const char* id;
        const char* colour;
    };
    // The element h also has class c, but .c:hover does not match until the pseudo-class is set,
    // so its colour comes from .a at first.
    for (const Case c : {Case{"p1", "#111111ff"}, Case{"p2", "#333333ff"}, Case{"d1", "#444444ff"}, Case{"d2", "#444444ff"},
                         Case{"x", "#555555ff"}, Case{"h", "#222222ff"}}) {
        EXPECT_EQ(Hex(Of(document, c.id).color), c.colour) << c.id;
    }
    EXPECT_EQ(Of(document, "t1").width, (detail::Length{20, Unit::px})) << "equal specificity: the later rule";
    EXPECT_EQ(Of(document, "deep").height, (detail::Length{5, Unit::px})) << "the child rule is more specific";
    // Once hovered, .c:hover counts a class and a pseudo-class against the single class of .a, so
    // it wins.
    document->GetElementById("h")->SetPseudoClass("hover", true);
    EXPECT_EQ(Hex(Of(document, "h").color), "#888888ff");
    EXPECT_THAT(system.log, IsEmpty());
}

TEST_F(StyleTest, InlineStyleBeatsSheetsAndCodeSetPropertiesBeatBoth) {
    ElementDocument* document = LoadWith("#i1 { color: #111111; width: 10px; } .a { color: #222222; }",
                                         "<div id='i1' class='a' style='color: #666666; width: 30px'/>");
    Element* element = document->GetElementById("i1");
    // The expected values hold after the change of this step and the steps before it. Reordering
    // the table changes what they mean.
    struct Step {
        std::function<void()> change;
        const char* colour;
        float width;
    };
    // The first step changes nothing and checks the inline style. Setting a new style attribute
    // replaces the old one whole, so its width of 30px is gone and the sheet's 10px returns, while
    // the colour set by code still covers the new inline colour. Removing that property uncovers
    // #010203, and removing the attribute uncovers the id rule's #111111. The last step is refused
    // and must leave the width at 64.
    const Step steps[] = {
        {[] {}, "#666666ff", 30},
        {[&] { EXPECT_TRUE(element->SetProperty("color", "#777777")); }, "#777777ff", 30},
        {[&] { element->SetAttribute("style", "color: #010203"); }, "#777777ff", 10},
        {[&] { element->RemoveProperty("color"); }, "#010203ff", 10},
        {[&] { element->RemoveAttribute("style"); }, "#111111ff", 10},
        {[&] { EXPECT_TRUE(element->SetProperty("width", "64dp")); }, "#111111ff", 64},
        {[&] { EXPECT_FALSE(element->SetProperty("width", "wide")); }, "#111111ff", 64},
    };
    for (const Step& step : steps) {
        step.change();
        const auto& values = ComputedOf(*element);
        EXPECT_EQ(Hex(values.color), step.colour);
        EXPECT_EQ(values.width.value, step.width);
    }
    // The match is exact, so the steps that succeed must log nothing and the refused one must log
    // once.
    EXPECT_THAT(system.log, ElementsAre("3: Invalid property declaration 'width: wide': invalid value 'wide' for width."));
}

// Font sizes chain from parent to child: 20px, then 1.5em of it is 30, then 50% of that is 15.
// Line height is given as a length on g and as a plain number on p, which makes the two ways of
// inheriting visible: p gets 1.25 * 30 = 37.5, and c gets 1.25 * 15 = 18.75 instead of taking over
// 37.5.
TEST_F(StyleTest, InheritedPropertiesPassDownThreeLevels) {
    ElementDocument* document = LoadWith(
        "#g { color: #0a0b0c; font-family: 'Chakra Petch', sans-serif; font-size: 20px; font-weight: bold; font-style: italic;"
        "     line-height: 24px; text-align: center; white-space: nowrap; visibility: hidden; cursor: pointer; pointer-events: none;"
        "     width: 100px; opacity: 0.5; background-color: #fff; }"
        "#p { font-size: 1.5em; line-height: 1.25; } #c { font-size: 50%; width: 2em; }",
        "<div id='g'><div id='p'><span id='c'>text</span></div></div>");
    const auto& child = Of(document, "c");
    EXPECT_EQ(Hex(child.color), "#0a0b0cff");
    // The sheet lists two families, but the computed value is the first one without its quotes.
    EXPECT_EQ(child.font_family, "Chakra Petch");
    EXPECT_EQ(child.font_weight, 700);
    EXPECT_EQ(child.font_style, detail::FontStyle::italic);
    EXPECT_EQ(child.text_align, detail::TextAlign::center);
    EXPECT_EQ(child.white_space, detail::WhiteSpace::nowrap);
    EXPECT_EQ(child.visibility, detail::Visibility::hidden);
    EXPECT_EQ(child.cursor, "pointer");
    EXPECT_EQ(child.pointer_events, detail::PointerEvents::none);
    EXPECT_EQ(Of(document, "p").font_size, 30.0f);
    EXPECT_EQ(child.font_size, 15.0f);
    // The span sets both font-size and width, so its font size must be settled before its em
    // width: 2 * 15 = 30, where the parent's size would have given 60.
    EXPECT_EQ(child.width, (detail::Length{30, Unit::px})) << "em is the element's own font size";
    // A number passes on as a number; a length passes on as it computed.
    EXPECT_EQ(Of(document, "g").LineHeightPx(), 24.0f);
    EXPECT_EQ(Of(document, "p").LineHeightPx(), 37.5f);
    EXPECT_EQ(child.LineHeightPx(), 18.75f);
    // Not inherited.
    EXPECT_EQ(Of(document, "p").width.unit, Unit::auto_);
    // The top element sets opacity, a background and a width, so reading the initial values here
    // shows that these did not leak down.
    EXPECT_EQ(child.opacity, 1.0f);
    EXPECT_EQ(child.background_color.a, 0);
    // A change at the top reaches the grandchild.
    document->GetElementById("g")->SetProperty("color", "rgb(1, 2, 3)");
    EXPECT_EQ(Hex(Of(document, "c").color), "#010203ff");
}

// The whole page layout hangs on classes of the root element, so a class set there must reach
// rules that match far below it. Fullscreen hides the menu bar, and an open menu or panel brings
// it back. Playing hides the home scene and the page but leaves the menu bar, unless fullscreen is
// set too.
TEST_F(StyleTest, ClassesOnTheDocumentRootShowAndHideThePage) {
    ElementDocument* document = LoadMain();
    struct Case {
        std::vector<const char*> classes;
        Display menu_bar, home, page, overlay_head, confirm;
    };
    const Case cases[] = {
        {{}, Display::flex, Display::inline_, Display::block, Display::none, Display::none},
        {{"fullscreen"}, Display::none, Display::inline_, Display::block, Display::none, Display::none},
        {{"fullscreen", "menu-open"}, Display::flex, Display::inline_, Display::block, Display::none, Display::none},
        {{"fullscreen", "panel-open"}, Display::flex, Display::inline_, Display::block, Display::none, Display::none},
        {{"playing"}, Display::flex, Display::none, Display::none, Display::none, Display::none},
        {{"playing", "fullscreen"}, Display::none, Display::none, Display::none, Display::none, Display::none},
        {{"combined-settings"}, Display::flex, Display::inline_, Display::block, Display::flex, Display::none},
    };
    for (const Case& c : cases) {
        String names;
        for (const char* name : c.classes) names += String(name) + " ";
        // SetClassNames replaces the complete list, so no class survives from the previous case,
        // and "main" has to be given again for every case. The names carry a trailing space, which
        // must not matter.
        document->SetClassNames("main " + names);
        EXPECT_EQ(Of(document, "menu-bar").display, c.menu_bar) << names;
        EXPECT_EQ(Of(document, "home-scene").display, c.home) << names;
        EXPECT_EQ(ComputedOf(*document->QuerySelector(".page")).display, c.page) << names;
        EXPECT_EQ(ComputedOf(*document->QuerySelector(".overlay-head")).display, c.overlay_head) << names;
        EXPECT_EQ(Of(document, "overlay-confirm").display, c.confirm) << names;
    }
    // This relies on the last case of the table: the root still has combined-settings, which makes
    // the overlay head a flex container.
    EXPECT_EQ(ComputedOf(*document->QuerySelector(".overlay-head")).justify_content, detail::JustifyContent::space_between);
    Element* confirm = document->GetElementById("overlay-confirm");
    confirm->SetClass("open", true);
    EXPECT_EQ(ComputedOf(*confirm).display, Display::block);
    EXPECT_EQ(ComputedOf(*confirm).z_index, 10);
    // Whether z-index is auto is kept apart from its number, so both are checked: a number alone
    // would not show that the auto flag was cleared.
    EXPECT_FALSE(ComputedOf(*confirm).z_index_auto);
    document->SetClass("paused", true);
    EXPECT_EQ(Of(document, "menu-pause").display, Display::inline_block);
    // Loading main.rml and switching all these classes must not log anything, so a declaration in
    // its sheet that the parser refuses makes this fail.
    EXPECT_THAT(system.log, IsEmpty());
}

// Computed lengths are in px, so a dp value is multiplied by the ratio: a 40dp menu bar is 60 at
// 1.5. The same document is kept while the ratio changes, which means that values already computed
// have to be worked out again. The zero offset must stay zero at both ratios.
TEST_F(StyleTest, DpScaleByTheContextRatio) {
    ElementDocument* document = LoadMain();
    struct Case {
        float ratio;
        float menu_height, body_font, muted_font, gap, border, left;
    };
    for (const Case c : {Case{1.0f, 40, 14, 12.6f, 4, 1, 0}, Case{1.5f, 60, 21, 18.9f, 6, 1.5f, 0}}) {
        context->SetDensityIndependentPixelRatio(c.ratio);
        EXPECT_EQ(Of(document, "menu-bar").height.value, c.menu_height) << c.ratio;
        EXPECT_EQ(ComputedOf(*document).font_size, c.body_font) << c.ratio;
        // The muted size is a fraction of the body font, 0.9 * 14 = 12.6 and 0.9 * 21 = 18.9.
        // Neither is exact in binary, hence the tolerant comparison.
        EXPECT_FLOAT_EQ(ComputedOf(*document->QuerySelector(".muted")).font_size, c.muted_font) << c.ratio;
        EXPECT_EQ(Of(document, "menu-bar").column_gap.value, c.gap) << c.ratio;
        // Sides are indexed top, right, bottom, left, so this is the bottom border.
        EXPECT_EQ(Of(document, "rom-card").border_width[2], c.border) << c.ratio;
        EXPECT_EQ(Of(document, "rom-card").border_radius[0], 6 * c.ratio) << c.ratio;
        EXPECT_EQ(Of(document, "menu-bar").left.value, c.left) << c.ratio;
    }
    // A code-set dp length follows the ratio too.
    Element* fill = document->GetElementById("status");
    // The loop leaves the ratio at 1.5, so the expected width is 30.545454 * 1.5.
    fill->SetProperty("width", "30.545454dp");
    EXPECT_FLOAT_EQ(ComputedOf(*fill).width.value, 45.818181f);
}

// Values arrive as text with printed decimals, such as "37.500000%". Percentages keep their unit
// because they can't be resolved until layout, dp turns into px, and auto and none are units of
// their own with a value of 0.
TEST_F(StyleTest, CodeSetLengthsKeepTheirUnitsAsThePagesWriteThem) {
    ElementDocument* document = LoadMain();
    Element* fill = document->GetElementById("status");
    struct Case {
        const char* property;
        const char* value;
        detail::Length expected;
    };
    const Case cases[] = {
        {"margin-left", "37.500000%", {37.5f, Unit::percent}},
        {"left", "132.500000px", {132.5f, Unit::px}},
        {"width", "100%", {100, Unit::percent}},
        {"height", "auto", {0, Unit::auto_}},
        {"margin-left", "-12.000000dp", {-12, Unit::px}},
        {"max-width", "none", {0, Unit::none}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fill->SetProperty(c.property, c.value)) << c.property << ": " << c.value;
        const auto& values = ComputedOf(*fill);
        // Picks the field that matches the property name. Index 3 is the left margin, and any name
        // not listed falls through to max_width, so a new property in the table needs its own
        // branch here.
        const detail::Length actual = String(c.property) == "margin-left" ? values.margin[3]
                                      : String(c.property) == "left"      ? values.left
                                      : String(c.property) == "width"     ? values.width
                                      : String(c.property) == "height"    ? values.height
                                                                          : values.max_width;
        EXPECT_EQ(actual, c.expected) << c.property << ": " << c.value;
    }
    EXPECT_EQ(ComputedOf(*document->QuerySelector(".page")).margin[3], (detail::Length{37.5f, Unit::percent}));
    // The shorthands write each side.
    fill->SetProperty("margin", "1px 2px 3px");
    // With three values the second serves both right and left. The shorthand also overwrites the
    // left margin of -12 that the table set before.
    EXPECT_THAT(ComputedOf(*fill).margin, ElementsAre(detail::Length{1, Unit::px}, detail::Length{2, Unit::px},
                                                      detail::Length{3, Unit::px}, detail::Length{2, Unit::px}));
    fill->SetProperty("display", "none");
    EXPECT_EQ(ComputedOf(*fill).display, Display::none);
    // Removing the property drops only the layer set by code, so the display the element had from
    // its other styles comes back.
    fill->RemoveProperty("display");
    EXPECT_EQ(ComputedOf(*fill).display, Display::block);
    fill->SetProperty("opacity", "0.250000");
    EXPECT_EQ(ComputedOf(*fill).opacity, 0.25f);
    fill->SetProperty("font-size", "18.5dp");
    EXPECT_EQ(ComputedOf(*fill).font_size, 18.5f);
}

// A transform is kept as a list of steps in the order written. Lengths are scaled by the ratio of
// 1.5, so 12dp becomes 18 and 3dp becomes 4.5, while percentages stay as they are. Angles are
// stored in radians whatever unit they were written in.
TEST_F(StyleTest, TransformsParseIntoTheirSteps) {
    ElementDocument* document = LoadWith("", "<div id='t'/>");
    Element* element = document->GetElementById("t");
    context->SetDensityIndependentPixelRatio(1.5f);
    using Op = detail::TransformOp;
    const auto translate = [](detail::Length x, detail::Length y) { return Op{Op::Kind::translate, x, y, 0.0f}; };
    const auto rotate = [](float angle) { return Op{Op::Kind::rotate, {}, {}, angle}; };
    struct Case {
        const char* value;
        std::vector<Op> ops;
    };
    // A translate with one argument gets 0px for y. The single-axis forms leave the other axis at
    // its default, and each makes a step of its own instead of merging. A bare 0 is accepted as an
    // angle, and "none" gives an empty list.
    const Case cases[] = {
        {"translate(0dp, 12.000000dp)", {translate({0, Unit::px}, {18, Unit::px})}},
        {"translate(-50%, -50%)", {translate({-50, Unit::percent}, {-50, Unit::percent})}},
        {"translate(10px)", {translate({10, Unit::px}, {0, Unit::px})}},
        {"translateX(-50%) translateY(4px)", {translate({-50, Unit::percent}, {}), translate({}, {4, Unit::px})}},
        {"rotate(90deg)", {rotate(static_cast<float>(std::numbers::pi / 2))}},
        {"rotate(-1.5rad) translate(2dp,3dp)", {rotate(-1.5f), translate({3, Unit::px}, {4.5f, Unit::px})}},
        {"rotate(0)", {rotate(0)}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(element->SetProperty("transform", c.value)) << c.value;
        EXPECT_THAT(ComputedOf(*element).transform, ElementsAreArray(c.ops)) << c.value;
    }
    element->SetProperty("transform", "rotate(45deg)");
    // A refused value must leave the earlier 45 degree rotation untouched. This also holds when
    // part of the text is good: "rotate(1deg) 5px" starts with a valid step, but none of it is
    // applied.
    for (const char* bad : {"translate(10px, 5px, 1px)", "rotate(10px)", "scale(2)", "translate(1em", "translate()", "rotate(1deg) 5px"}) {
        EXPECT_FALSE(element->SetProperty("transform", bad)) << bad;
        // Stops the test if the list has changed length, since the next check reads its first
        // entry.
        ASSERT_EQ(ComputedOf(*element).transform.size(), 1u) << bad;
        EXPECT_FLOAT_EQ(ComputedOf(*element).transform[0].angle, static_cast<float>(std::numbers::pi / 4)) << bad;
    }
    element->SetProperty("transform-origin", "right bottom");
    EXPECT_EQ(ComputedOf(*element).transform_origin_x, (detail::Length{100, Unit::percent}));
    EXPECT_EQ(ComputedOf(*element).transform_origin_y, (detail::Length{100, Unit::percent}));
    // With one value given, y goes back to the centre, 50%, and does not keep the 100% from "right
    // bottom". At the ratio of 1.5, 10dp is 15px.
    element->SetProperty("transform-origin", "10dp");
    EXPECT_EQ(ComputedOf(*element).transform_origin_x, (detail::Length{15, Unit::px}));
    EXPECT_EQ(ComputedOf(*element).transform_origin_y, (detail::Length{50, Unit::percent}));
}

// Tries accepted and refused spellings of many properties on one element. Accepted values pile up
// from row to row, and some checks depend on that.
TEST_F(StyleTest, ValuesOfEveryKindParseOrAreRefused) {
    ElementDocument* document = LoadWith("", "<div id='v'/>");
    Element* element = document->GetElementById("v");
    // The check receives the whole computed style, because a shorthand writes several fields and
    // some results depend on another property.
    struct Case {
        const char* name;
        const char* value;
        std::function<bool(const detail::ComputedValues&)> check;
    };
    using V = const detail::ComputedValues&;
    // Short hex colours double each digit, and an alpha of 0.5 becomes 0.5 * 255 = 127.5, rounded
    // to 128 or 0x80. The border-top row follows a red border and names no colour, so its colour
    // must fall back to the text colour, which an earlier row left white. A line height of 150%
    // computes to a length, 1.5 * 16 = 24, while normal stays a number, 1.2. One flex number sets
    // grow and gives a basis of 0%.
    const Case cases[] = {
        {"color", "#abc", [](V v) { return Hex(v.color) == "#aabbccff"; }},
        {"color", "#abcd", [](V v) { return Hex(v.color) == "#aabbccdd"; }},
        {"color", "#11223344", [](V v) { return Hex(v.color) == "#11223344"; }},
        {"color", "rgb(255, 0, 128)", [](V v) { return Hex(v.color) == "#ff0080ff"; }},
        {"color", "rgba(255,255,255,0.5)", [](V v) { return Hex(v.color) == "#ffffff80"; }},
        {"color", "rgba(0 0 0 50%)", [](V v) { return Hex(v.color) == "#00000080"; }},
        {"color", "white", [](V v) { return Hex(v.color) == "#ffffffff"; }},
        {"background-color", "transparent", [](V v) { return Hex(v.background_color) == "#00000000"; }},
        {"border", "2dp solid #ff0000", [](V v) { return v.border_width[3] == 2 && Hex(v.border_color[1]) == "#ff0000ff"; }},
        {"border-top", "1px", [](V v) { return v.border_width[0] == 1 && v.border_color[0] == v.color; }},
        {"border-radius", "1px 2px", [](V v) { return v.border_radius[2] == 1 && v.border_radius[3] == 2; }},
        {"box-sizing", "border-box", [](V v) { return v.box_sizing == detail::BoxSizing::border_box; }},
        {"position", "absolute", [](V v) { return v.position == detail::Position::absolute; }},
        {"overflow", "hidden auto", [](V v) { return v.overflow_x == detail::Overflow::hidden && v.overflow_y == detail::Overflow::auto_; }},
        {"overflow-y", "scroll", [](V v) { return v.overflow_y == detail::Overflow::scroll; }},
        {"flex", "1", [](V v) { return v.flex_grow == 1 && v.flex_shrink == 1 && v.flex_basis == detail::Length{0, Unit::percent}; }},
        {"flex", "none", [](V v) { return v.flex_grow == 0 && v.flex_shrink == 0 && v.flex_basis.unit == Unit::auto_; }},
        {"flex", "2 0 40dp", [](V v) { return v.flex_grow == 2 && v.flex_shrink == 0 && v.flex_basis == detail::Length{40, Unit::px}; }},
        {"flex-direction", "column", [](V v) { return v.flex_direction == detail::FlexDirection::column; }},
        {"flex-wrap", "wrap", [](V v) { return v.flex_wrap == detail::FlexWrap::wrap; }},
        {"align-items", "center", [](V v) { return v.align_items == detail::Align::center; }},
        {"align-self", "flex-end", [](V v) { return v.align_self == detail::Align::flex_end; }},
        {"gap", "4px 8px", [](V v) { return v.row_gap.value == 4 && v.column_gap.value == 8; }},
        {"z-index", "-3", [](V v) { return !v.z_index_auto && v.z_index == -3; }},
        {"z-index", "auto", [](V v) { return v.z_index_auto; }},
        {"line-height", "normal", [](V v) { return v.line_height_is_number && v.line_height == 1.2f; }},
        {"line-height", "150%", [](V v) { return !v.line_height_is_number && v.line_height == 24; }},
        {"font-weight", "600", [](V v) { return v.font_weight == 600; }},
        {"white-space", "pre-wrap", [](V v) { return v.white_space == detail::WhiteSpace::pre_wrap; }},
        {"visibility", "hidden", [](V v) { return v.visibility == detail::Visibility::hidden; }},
        {"cursor", "rmlui-scroll-x", [](V v) { return v.cursor == "rmlui-scroll-x"; }},
        {"cursor", "auto", [](V v) { return v.cursor.empty(); }},
        {"tab-index", "auto", [](V v) { return v.tab_index == detail::TabIndex::auto_; }},
        {"pointer-events", "none", [](V v) { return v.pointer_events == detail::PointerEvents::none; }},
        {"box-shadow", "0 4dp 16dp rgba(0, 0, 0, 0.5)",
         [](V v) { return !v.box_shadow.none && v.box_shadow.y.value == 4 && v.box_shadow.blur.value == 16 && v.box_shadow.colour.a == 128; }},
        {"box-shadow", "inset 1px 2px #fff", [](V v) { return v.box_shadow.inset && Hex(v.box_shadow.colour) == "#ffffffff"; }},
        {"box-shadow", "none", [](V v) { return v.box_shadow.none; }},
        {"decorator", "image(\"art/a b.tga\")", [](V v) { return v.decorator.path == "art/a b.tga" && !v.decorator.has_rect; }},
    };
    for (const Case& c : cases) {
        // A refused value ends the test here, because the check would otherwise judge what an
        // earlier row left behind.
        ASSERT_TRUE(element->SetProperty(c.name, c.value)) << c.name << ": " << c.value;
        EXPECT_TRUE(c.check(ComputedOf(*element))) << c.name << ": " << c.value;
    }
    // The reasons differ by row: a wrong count of digits, arguments or sides, a length without a
    // unit or with an unsupported one, a negative width, opacity or blur, a fraction where z-index
    // needs a whole number, an unknown keyword or function, and an unknown property name. "left
    // right" fails because both words belong to the horizontal axis.
    const std::pair<const char*, const char*> refused[] = {
        {"color", "#12"},       {"color", "rgb(1,2)"},   {"color", "rgba(1,2,3,4,5)"}, {"color", "hsl(1,2,3)"},
        {"color", "12px"},      {"width", "-4px"},       {"width", "4"},              {"width", "4vw"},
        {"padding", "1px 2px 3px 4px 5px"}, {"display", "grid"}, {"opacity", "-1"},   {"z-index", "1.5"},
        {"flex", "1 2 3"},      {"border", "solid"},     {"box-shadow", "1px"},       {"box-shadow", "1px 2px -3px red"},
        {"decorator", "gradient(red)"}, {"font-weight", "heavy"}, {"colour", "red"},  {"transform-origin", "left right"},
    };
    for (const auto& [name, value] : refused) EXPECT_FALSE(element->SetProperty(name, value)) << name << ": " << value;
}

// The limit is in dp, so it moves with the ratio: at 1.5 it lies at 780 * 1.5 = 1170 px. A width
// of exactly 780dp still counts as narrow. Narrow and wide cases alternate so that the rule has to
// switch off and on again within one loaded document.
TEST_F(StyleTest, TheNarrowRuleHoldsUpTo780Dp) {
    ElementDocument* document = LoadMain();
    struct Case {
        Vector2i size;
        float ratio;
        float list_grow, detail_grow;
    };
    const Case cases[] = {
        {{780, 600}, 1.0f, 2.4f, 1.0f},
        {{781, 600}, 1.0f, 3.0f, 2.0f},
        {{1170, 900}, 1.5f, 2.4f, 1.0f},
        {{1172, 900}, 1.5f, 3.0f, 2.0f},
        {{640, 400}, 1.0f, 2.4f, 1.0f},
    };
    for (const Case& c : cases) {
        // Size and ratio both feed the media query, so either call may change the outcome. Values
        // are read after both are set, since the new size combined with the old ratio isn't a
        // state under test.
        context->SetDimensions(c.size);
        context->SetDensityIndependentPixelRatio(c.ratio);
        EXPECT_EQ(Of(document, "pad-list").flex_grow, c.list_grow) << c.size.x << " at " << c.ratio;
        EXPECT_EQ(ComputedOf(*document->QuerySelector(".pad-detail")).flex_grow, c.detail_grow) << c.size.x << " at " << c.ratio;
    }
}

TEST_F(StyleTest, SpriteSheetsResolveThroughTheFileInterface) {
    ElementDocument* document = LoadMain();
    // The image was opened through the file interface during loading, before any element here uses
    // one of its sprites.
    EXPECT_NE(std::find(files.opened.begin(), files.opened.end(), "controls-art/ui-details.tga"), files.opened.end());
    // The elements are added after loading, so they must pick up the sheet's rules and sprites
    // from the document they join.
    document->GetElementById("dialog-extra")->SetInnerRML(
        "<button id='clear' class='mc-button mc-row-clear'><img id='icon' class='mc-clear-icon' src='controls-art/ui-details.tga' "
        "rect='320 0 32 32'/></button><span id='chevron' class='mc-chevron'/><img id='pad' class='mc-pad-icon' src='controls-art/toolbar-pad.tga'/>");
    const detail::DecoratorImage& clear = ComputedOf(*document->GetElementById("clear")).decorator;
    EXPECT_FALSE(clear.none);
    EXPECT_EQ(clear.path, "controls-art/ui-details.tga");
    ASSERT_TRUE(clear.has_rect);
    EXPECT_THAT(clear.rect, ElementsAre(320.0f, 0.0f, 32.0f, 32.0f));
    // The sheet's resolution stays beside the rectangle, which remains in image pixels: the cell
    // is still 32 wide and not halved.
    EXPECT_EQ(clear.resolution, 2.0f);
    EXPECT_THAT(ComputedOf(*document->GetElementById("chevron")).decorator.rect, ElementsAre(352.0f, 0.0f, 32.0f, 32.0f));
    const detail::DecoratorImage& pad = ComputedOf(*document->GetElementById("pad")).decorator;
    EXPECT_EQ(pad.path, "controls-art/toolbar-pad.tga");
    EXPECT_FALSE(pad.has_rect);
    // The <img> picks the same cell of the same image.
    const detail::ImageSource icon = detail::ImageSourceOf(*document->GetElementById("icon"));
    // The button's decorator gets its cell from a sprite name, the img from its src and rect
    // attributes. Both have to end in the same path and rectangle.
    EXPECT_EQ(icon.path, clear.path);
    ASSERT_TRUE(icon.has_rect);
    EXPECT_EQ(icon.rect, clear.rect);
    EXPECT_FALSE(detail::ImageSourceOf(*document->GetElementById("pad")).has_rect);
    EXPECT_THAT(system.log, IsEmpty());
}

// A path is relative to the text that contains it: ../art/icons.tga in pages/sheets/sub.rcss is
// pages/art/icons.tga, while the style block and the img resolve from pages/, the document's
// folder. The image is 8 by 8, so the sprite ok fits, but wide would reach x = 9 and is dropped.
TEST_F(StyleTest, PathsResolveFromTheSheetThatNamesThem) {
    files.Add("pages/sheets/sub.rcss",
              "@spritesheet icons { src: ../art/icons.tga; ok: 0 0 4 4; wide: 0 0 9 4; }\n.a { decorator: image(ok); }\n"
              ".b { decorator: image(plain.tga); }\n.c { decorator: image(wide); }");
    files.Add("pages/art/icons.tga", TgaHeader(8, 8));
    ElementDocument* document = context->LoadDocumentFromMemory(
        "<rml><head><link type='text/rcss' href='sheets/sub.rcss'/><link type='text/rcss' href='gone.rcss'/>"
        "<style>.d { decorator: image(inline.tga); }</style></head>"
        "<body><div id='a' class='a'/><div id='b' class='b'/><div id='c' class='c'/><div id='d' class='d'/>"
        "<img id='img' src='art/x.tga' rect='1 2 3'/></body></rml>",
        "pages/doc.rml");
    EXPECT_EQ(Of(document, "a").decorator.path, "pages/art/icons.tga");
    EXPECT_EQ(Of(document, "b").decorator.path, "pages/sheets/plain.tga");
    // With no sprite of that name left, the decorator's argument is taken as a file path relative
    // to the sheet.
    EXPECT_EQ(Of(document, "c").decorator.path, "pages/sheets/wide") << "a sprite outside its image is dropped";
    EXPECT_EQ(Of(document, "d").decorator.path, "pages/inline.tga");
    const detail::ImageSource image = detail::ImageSourceOf(*document->GetElementById("img"));
    EXPECT_EQ(image.path, "pages/art/x.tga");
    EXPECT_FALSE(image.has_rect) << "a rect needs four numbers";
    // The missing sheet does not stop the load. Its message comes first although its link is
    // second, so sprites are checked after the linked sheets have been read.
    EXPECT_THAT(system.log, ElementsAre("1: Cannot read style sheet 'pages/gone.rcss'.",
                                        "3: Sprite 'wide' lies outside its image 'pages/art/icons.tga'."));
}

// The parser reports a fault, skips the smallest part it can and carries on. The line in a message
// is that of the declaration at fault, or the line where an unclosed block or comment began.
TEST_F(StyleTest, BadSheetsSkipWhatIsWrongAndSayWhere) {
    struct Case {
        const char* sheet;
        std::vector<String> log;
    };
    const Case cases[] = {
        {"p { colour: red; }", {"3: RCSS parse error at line 1: unknown property 'colour'"}},
        {"p {\n  width: 5px;\n  color: 12px;\n}", {"3: RCSS parse error at line 3: invalid value '12px' for color"}},
        {"p { width: 5px; color: #f00; bogus: 1 }", {"3: RCSS parse error at line 1: unknown property 'bogus'"}},
        {"p { width }", {"3: RCSS parse error at line 1: declaration without ':'"}},
        {"\n\np color: red; }",
         {"3: RCSS parse error at line 3: selector without a block", "3: RCSS parse error at line 3: unexpected '}'"}},
        {"a:nonsense { color: red }", {"3: RCSS parse error at line 1: invalid selector 'a:nonsense': unknown pseudo-class in selector"}},
        {"@import url(x.rcss);", {"3: RCSS parse error at line 1: @import without a block"}},
        {"@font-face { src: x; }\np { width: 5px }", {"3: RCSS parse error at line 1: unknown at-rule '@font-face'"}},
        {"@media (orientation: portrait) { p { width: 1px } }",
         {"3: RCSS parse error at line 1: invalid media query '(orientation: portrait)': unknown media feature 'orientation'"}},
        {"@media (max-width: 10em) { }", {"3: RCSS parse error at line 1: invalid media query '(max-width: 10em)': expected a length in dp or px"}},
        {"p { width: 5px;", {"3: RCSS parse error at line 1: unclosed block"}},
        {"p { width: 5px } /* open\n", {"3: RCSS parse error at line 1: unterminated comment"}},
        {"@spritesheet s {\n  a: 1 2 3;\n}",
         {"3: RCSS parse error at line 2: invalid sprite 'a: 1 2 3'", "3: RCSS parse error at line 1: sprite sheet s without src"}},
        {"p { width: 5px; }", {}},
    };
    for (const Case& c : cases) {
        system.log.clear();
        detail::StyleSheet sheet;
        // The 1 is the line number given to the first line of the text, which makes the expected
        // numbers relative to the sheet alone.
        detail::ParseStyleSheet(c.sheet, "sheet.rcss", 1, sheet);
        EXPECT_THAT(system.log, ElementsAreArray(c.log)) << c.sheet;
    }
    // The declarations around a bad one still apply; the line counts from the <style> element.
    system.log.clear();
    ElementDocument* document = Load("<rml>\n<head>\n<style>\np { width: 5px; color: #f00; bogus: 1 }\n</style></head><body><p id='p'/></body></rml>");
    EXPECT_EQ(Of(document, "p").width.value, 5.0f);
    EXPECT_EQ(Hex(Of(document, "p").color), "#ff0000ff");
    EXPECT_THAT(system.log, ElementsAre("3: RCSS parse error at line 4: unknown property 'bogus'"));
    // An inline style reports its own lines.
    system.log.clear();
    document->GetElementById("p")->SetAttribute("style", "width: 7px;\nheight: high");
    EXPECT_EQ(Of(document, "p").width.value, 7.0f);
    EXPECT_THAT(system.log, ElementsAre("3: RCSS parse error at line 2: invalid value 'high' for height"));
}

// Counts the root and the elements below it but no text nodes, to match the way the context counts
// restyled elements.
int CountElements(Element& root) {
    int count = root.IsText() ? 0 : 1;
    for (int i = 0; i < root.GetNumChildren(); ++i) count += CountElements(*root.GetChild(i));
    return count;
}

// Guards the cost of a change as well as its result: restyling too much would still give correct
// values, and just these counts would show it.
TEST_F(StyleTest, AChangeRestylesOnlyWhatItCanReach) {
    ElementDocument* document = LoadMain();
    // The count belongs to the latest Update, so a change must be followed by exactly one Update
    // before it is read.
    const auto styled_after = [&](const std::function<void()>& change) {
        change();
        context->Update();
        return ContextInternals::LastStyledCount(*context);
    };
    // Works off the styling left over from loading. Without it the first measured change would
    // include the whole document.
    context->Update();
    EXPECT_EQ(styled_after([] {}), 0);
    Element* card = document->GetElementById("rom-card");
    EXPECT_EQ(styled_after([&] { card->SetClass("loaded", true); }), CountElements(*card));
    EXPECT_EQ(styled_after([&] { document->GetElementById("action-region-pal")->SetPseudoClass("hover", true); }),
              CountElements(*document->GetElementById("action-region-pal")));
    // A property that does not pass to children restyles the element alone; one that does, its subtree.
    EXPECT_EQ(styled_after([&] { card->SetProperty("width", "10px"); }), 1);
    EXPECT_EQ(styled_after([&] { card->SetProperty("color", "#123456"); }), CountElements(*card));
    EXPECT_EQ(styled_after([&] { card->SetProperty("color", "#123456"); }), 0) << "the same value again changes nothing";
    // The two new spans are counted. Their text nodes are not, and neither is the parent, whose
    // own style stays the same.
    EXPECT_EQ(styled_after([&] { document->GetElementById("status")->SetInnerRML("<span>a</span><span>b</span>"); }), 2);
    // Taken after the spans were added, because they belong to the total that the next two changes
    // must reach.
    const int everything = CountElements(*document);
    EXPECT_EQ(styled_after([&] { document->SetClass("fullscreen", true); }), everything);
    // A width of 700 is below the 780dp limit of the narrow rule, and a media change can affect
    // any element, so the full count is expected.
    EXPECT_EQ(styled_after([&] { context->SetDimensions({700, 600}); }), everything) << "the media rules change";
}

// Covers both ways of hiding: b has no rule of its own but sits inside an element with display
// none, while c is hidden by its own visibility. d is a span that becomes a tab stop through the
// sheet, and e is a button taken out by its inline style.
TEST_F(StyleTest, HiddenElementsRefuseTheFocusAndTabSkipsThem) {
    ElementDocument* document = LoadWith(".gone { display: none; } .ghost { visibility: hidden; } .stop { tab-index: auto; }",
                                         "<button id='a'/><div class='gone'><button id='b'/></div><button id='c' class='ghost'/>"
                                         "<span id='d' class='stop'/><button id='e' style='tab-index: none'/>");
    EXPECT_FALSE(document->GetElementById("b")->Focus());
    EXPECT_FALSE(document->GetElementById("c")->Focus());
    std::vector<String> order;
    // Three presses for two stops, so the last one must wrap around from d to a.
    for (int i = 0; i < 3; ++i) {
        context->ProcessKeyDown(Input::KI_TAB, 0);
        order.push_back(context->GetFocusElement()->GetId());
    }
    EXPECT_THAT(order, ElementsAre("a", "d", "a"));
    // Focusing by code still takes an element out of the tab order.
    EXPECT_TRUE(document->GetElementById("e")->Focus());
}

// The two width rules use different combinators, a descendant and a child, and the item matches
// one at a time depending on its parent.
TEST_F(StyleTest, ElementsMadeOrMovedByCodeTakeTheRulesOfTheirNewPlace) {
    ElementDocument* document = LoadWith(".left .item { width: 1px; } .right > .item { width: 2px; } .toast-item { opacity: 0.5; }",
                                         "<div id='left' class='left'><span id='item' class='item'/></div><div id='right' class='right'/>"
                                         "<div id='toast'/>");
    Element* item = document->GetElementById("item");
    // Reading the value before the move matters: it leaves a computed style behind that the move
    // has to make invalid.
    EXPECT_EQ(ComputedOf(*item).width.value, 1.0f);
    // RemoveChild hands over the detached element and AppendChild takes it, so the same element is
    // moved and the item pointer stays usable.
    document->GetElementById("right")->AppendChild(document->GetElementById("left")->RemoveChild(item));
    EXPECT_EQ(ComputedOf(*item).width.value, 2.0f);
    // A toast as the pages add one: made by the document, classed, then appended.
    ElementPtr toast = document->CreateElement("div");
    // The class and the content are set while the element has no parent, so no sheet applies yet.
    // The opacity below must come from the rule that matches once it is appended.
    toast->SetClass("toast-item", true);
    toast->SetInnerRML("<span class='notice-dot'/><span class='toast-message'>Audio muted</span>");
    Element* added = document->GetElementById("toast")->AppendChild(toast);
    EXPECT_EQ(ComputedOf(*added).opacity, 0.5f);
    EXPECT_TRUE(added->SetProperty("transform", "translate(0dp, 12.000000dp)"));
    EXPECT_EQ(ComputedOf(*added).transform.size(), 1u);
    EXPECT_EQ(ComputedOf(*added->GetFirstChild()).display, Display::inline_);
}

// An element that counts how often it is asked to draw itself, so a test can tell a skipped
// element from a drawn one.
class Counting final : public Element {
public:
    explicit Counting(const String& tag) : Element(tag) {}
    void OnRender() override { ++renders; }
    int renders = 0;
};

TEST_F(StyleTest, RenderHooksRunForDisplayedVisibleElementsOnly) {
    // Registered before the document loads, because tags are turned into elements while parsing.
    // The casts below rely on map-scene having produced this type.
    ElementInstancerGeneric<Counting> instancer;
    Factory::RegisterElementInstancer("map-scene", &instancer);
    ElementDocument* document = LoadWith(".off { display: none; } .ghost { visibility: hidden; }",
                                         "<map-scene id='shown'/><div class='off'><map-scene id='under'/></div>"
                                         "<map-scene id='ghost' class='ghost'/>");
    context->Update();
    context->Render();
    // One Render call must give exactly one hook call. The element under is suppressed by its
    // parent's display and ghost by its own visibility, so both causes are checked.
    EXPECT_EQ(static_cast<Counting*>(document->GetElementById("shown"))->renders, 1);
    EXPECT_EQ(static_cast<Counting*>(document->GetElementById("under"))->renders, 0);
    EXPECT_EQ(static_cast<Counting*>(document->GetElementById("ghost"))->renders, 0);
}

}  // namespace
}  // namespace Rml

namespace Rml {
namespace {

// The document's last path part is dropped and the rest is joined to the path:
// "pages/sheets/a.rcss" with "../art/x.tga" loses sheets to the ".." and gives "pages/art/x.tga".
// With no folder left to remove, the ".." is kept. A leading slash ignores the document's folder
// and is itself dropped. Backslashes become slashes, and "." and empty parts vanish.
TEST(SystemInterface, JoinPathResolvesAgainstTheDocumentsFolder) {
    struct Case {
        const char* document;
        const char* path;
        const char* joined;
    };
    const Case cases[] = {
        {"main.rml", "theme.rcss", "theme.rcss"},
        {"main.rml", "controls-art/chips.tga", "controls-art/chips.tga"},
        {"pages/doc.rml", "theme.rcss", "pages/theme.rcss"},
        {"pages/sheets/a.rcss", "../art/x.tga", "pages/art/x.tga"},
        {"a.rcss", "../x.tga", "../x.tga"},
        {"pages/doc.rml", "/top.rcss", "top.rcss"},
        {"pages\\doc.rml", "./a//b.tga", "pages/a/b.tga"},
    };
    SystemInterface system;
    for (const Case& c : cases) {
        // Declared inside the loop so that a result can't carry over from the previous case.
        String joined;
        system.JoinPath(joined, c.document, c.path);
        EXPECT_EQ(joined, c.joined) << c.document << " + " << c.path;
    }
}

}  // namespace
}  // namespace Rml
