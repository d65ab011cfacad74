// The binding chips, input names and controller diagram of the controls pages, for players on
// each button-symbol family and on mouse and keyboard.
#include "launcher/frontend/frontend.h"

#include <gtest/gtest.h>

namespace zvk::launcher {
namespace {

// True when part occurs anywhere in text, so a test can pin one fragment of long markup without
// fixing the rest.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Player 1 on a pad: an XInput slot (0), or an SDL slot (4) of the kind given.
void OnPad(Ui& ui, std::int32_t device, std::int32_t kind = 0) {
    // The configured and the resolved device are both set by hand, because these tests never run
    // the poll that would resolve one from the other.
    ui.controller_configs[0].device = device;
    ui.resolved_devices[0] = device;
    // Only slots from 4 up take a kind here. For slot 0 the kind argument is ignored.
    if (device >= 4) ui.device_slots[static_cast<std::size_t>(device)].kind = kind;
}

// Switches player 1 to mouse and keyboard. Input codes then change meaning: 1 is the left mouse
// button here, but B on a pad.
void OnKeyboard(Ui& ui) {
    ui.controller_configs[0].device = host::device_keyboard_mouse;
    ui.resolved_devices[0] = host::device_keyboard_mouse;
}

// Builds the exact markup of a chip drawn from the atlas. The rect is "x y width height" in
// pixels, the height is fixed at 24dp, and the width is passed as text so that its six decimals
// are compared too.
std::string ImageChip(const char* rect, const char* width) {
    return std::string("<img class=\"mc-prototype-chip\" src=\"controls-art/chips.tga\" rect=\"") + rect + "\" style=\"width:" + width +
           "dp;height:24dp;\"/>";
}

// Runs one input, code 0, through name, chip and diagram for three kinds of pad. The third case
// shows that an unlisted kind falls back to neutral names while sharing the Xbox layout class and
// stick position.
TEST(BindingChips, EachFamilyHasItsNamesArtAndChips) {
    const struct {
        const char* name;
        std::int32_t device;
        std::int32_t kind;
        const char* south;
        const char* image;
        const char* art_class;
        // The atlas has 8 cells to a row, 128 pixels apart across and 96 down. The PlayStation
        // block is atlas family 1, so its cell is (2 + 18) x 2 = 40, which is row 5, column 0: x
        // 0, y 480.
        const char* south_chip;   // cell (2 + 18 x atlas family) x 2
        const char* first_hit;
    } cases[] = {
        {"XInput", 0, 0, "A", "xbox", "xbox", "512 0 88 88", "mc-art-hit--10\" data-action=\"mc-select--10\" aria-label=\"Left stick\" "
                                                              "class=\"mc-art-hit\" style=\"left:25.400000%;top:31.000000%;"},
        {"SDL kind 3", 4, 3, "Cross", "dualsense", "ps", "0 480 88 88",
         "mc-art-hit--10\" data-action=\"mc-select--10\" aria-label=\"Left stick\" class=\"mc-art-hit\" "
         "style=\"left:34.800000%;top:51.200000%;width:12.000000%;height:17.500000%;"},
        {"another kind", 4, 7, "South button", "generic", "xbox", "512 864 88 88", "style=\"left:25.400000%;top:31.000000%;"},
    };
    // Each case gets its own Ui, so no device, kind or selection carries over from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ui ui;
        OnPad(ui, c.device, c.kind);
        // Player 1's short name and chip must agree on the family, as both describe the same code
        // 0.
        EXPECT_EQ(ui.InputDisplayName(0), c.south);
        EXPECT_EQ(ui.BindingChipMarkup(0, false, 24), ImageChip(c.south_chip, "24.000000"));
        const std::string art = ui.PadArtMarkup();
        EXPECT_TRUE(art.starts_with(std::string("<div class=\"mc-pad-art ") + c.art_class + "\"><img src=\"controls-art/" + c.image +
                                    ".tga\"/><button"))
            << art;
        EXPECT_TRUE(Contains(art, c.first_hit)) << art;
        // With no selected input and the modern controls off there is nothing to highlight, so
        // neither the glow image nor a selected hit area may appear.
        EXPECT_FALSE(Contains(art, "mc-art-highlight")) << "nothing selected, modern controls off";
        EXPECT_FALSE(Contains(art, " selected"));
        EXPECT_TRUE(art.ends_with("</button></div>") || art.ends_with("\"/></div>"));
    }
}

// The setting changes names, chips and diagram together, while the automatic label keeps reporting
// what the device alone would give.
TEST(BindingChips, TheSymbolsSettingOverridesTheDeviceButNotTheAutomaticLabel) {
    Ui ui;
    OnPad(ui, 0);
    // Style 2 forces the PlayStation symbols on an XInput pad: code 0 turns from "A" into "Cross".
    ui.modern_settings[0].glyph_style = 2;
    EXPECT_EQ(ui.ResolvedGlyphFamily(), 2);
    EXPECT_EQ(ui.InputDisplayName(0), "Cross");
    EXPECT_EQ(ui.BindingChipMarkup(0, false, 24), ImageChip("0 480 88 88", "24.000000"));
    EXPECT_TRUE(Contains(ui.PadArtMarkup(), "controls-art/dualsense.tga"));
    EXPECT_EQ(ui.AutomaticGlyphLabel(), "Automatic \u00b7 Xbox");
    // Back to style 0. The label must now follow the device: kind 2 counts as PlayStation, and
    // mouse and keyboard as Generic.
    ui.modern_settings[0].glyph_style = 0;
    OnPad(ui, 4, 2);
    EXPECT_EQ(ui.AutomaticGlyphLabel(), "Automatic \u00b7 PlayStation");
    OnKeyboard(ui);
    EXPECT_EQ(ui.AutomaticGlyphLabel(), "Automatic \u00b7 Generic");
}

// Long names spell an input out for a reader, short ones fit a chip. Code 9 on a PlayStation pad
// is "Left bumper" in the long form and "L1" in the short one.
TEST(BindingChips, NamesByFamily) {
    Ui ui;
    OnPad(ui, 4, 0);
    EXPECT_EQ(ui.PadInputLongName(0), "South button");
    EXPECT_EQ(ui.PadInputLongName(7), "Left stick click");
    EXPECT_EQ(ui.PadInputLongName(23), "Left trigger");
    OnPad(ui, 4, 3);
    EXPECT_EQ(ui.PadInputLongName(9), "Left bumper");
    EXPECT_EQ(ui.InputDisplayName(9), "L1");
    EXPECT_EQ(ui.PadInputLongName(0), "Cross") << "the family's short name below 7";
    OnPad(ui, 0);
    EXPECT_EQ(ui.PadInputLongName(0), "A button");
    // Codes -10 and -12 stand for a whole stick and for mouse motion. The long-name method knows
    // them, while PadInputName below answers "Unknown input" for -10.
    EXPECT_EQ(ui.PadInputLongName(-10), "Left stick");
    EXPECT_EQ(ui.PadInputLongName(-12), "Mouse movement");
    // Axis codes come in pairs, 15 + 2a for the positive and 16 + 2a for the negative side of axis
    // a. Code 17 is axis 1 positive, the left stick down, and 22 is axis 3 negative, the right
    // stick up. Triggers are axes 4 and 5, so 24 and 26 are their negative sides.
    const struct {
        std::int32_t code;
        std::int32_t family;
        const char* name;
    } names[] = {{-1, 0, "Unbound"},         {-1, 2, "Unbound"},      {-5, 1, "Unknown input"}, {-10, 1, "Unknown input"},
                 {5, 2, "PS"},               {6, 0, "Start"},         {14, 1, "D-pad right"},   {17, 2, "Left stick down"},
                 {22, 0, "Right stick up"},  {23, 0, "Left trigger"}, {23, 2, "L2"},            {25, 1, "RT"},
                 {24, 1, "Negative trigger axis"}, {26, 0, "Negative trigger axis"}, {27, 1, "Unknown input"}};
    for (const auto& n : names) EXPECT_EQ(PadInputName(n.code, n.family), n.name) << n.code << " in " << n.family;
}

// Inputs without a picture become a span with text. The font shrinks for longer text: at 24dp
// "Guide" gets 7dp and "PS" gets 10dp.
TEST(BindingChips, TextChipsForInputsWithoutACell) {
    Ui ui;
    OnPad(ui, 0);
    EXPECT_EQ(ui.BindingChipMarkup(5, false, 24),
              "<span class=\"mc-chip round\" style=\"width:24dp;height:24dp;font-size:7dp;\"><span>Guide</span></span>");
    EXPECT_EQ(ui.BindingChipMarkup(15, true, 32),
              "<span class=\"mc-chip round on\" style=\"width:32dp;height:32dp;font-size:10dp;\"><span>Left stick right</span></span>");
    EXPECT_EQ(ui.BindingChipMarkup(-12, false, 24),
              "<span class=\"mc-chip mouse\" style=\"width:24dp;height:24dp;font-size:10dp;\"><span class=\"mc-mouse-icon\"><span "
              "class=\"mc-mouse-motion\">+</span></span></span>");
    // The width keeps the cell's proportions at the asked height: 24 x 112 / 88 = 30.545454.
    EXPECT_EQ(ui.BindingChipMarkup(23, false, 24), ImageChip("512 96 112 88", "30.545454")) << "a 112-pixel trigger cell";
    OnPad(ui, 4, 3);
    EXPECT_EQ(ui.BindingChipMarkup(5, false, 24),
              "<span class=\"mc-chip round\" style=\"width:24dp;height:24dp;font-size:10dp;\"><span>PS</span></span>");

    // On the keyboard, codes are key codes. A longer label also widens the key: "Bksp" takes 36dp
    // where "A" takes 24dp.
    OnKeyboard(ui);
    EXPECT_EQ(ui.BindingChipMarkup(8, false, 24),
              "<span class=\"mc-chip key\" style=\"width:36dp;height:24dp;font-size:7dp;\"><span>Bksp</span></span>");
    EXPECT_EQ(ui.BindingChipMarkup(65, false, 24),
              "<span class=\"mc-chip key\" style=\"width:24dp;height:24dp;font-size:10dp;\"><span>A</span></span>");
    // The mouse cells follow the three pad families, 3 x 18 x 2 = 108. Cells come in pairs, the
    // plain one first and the lit one after it, so the second argument moves 108 to 109.
    EXPECT_EQ(ui.BindingChipMarkup(1, false, 24), ImageChip("512 1248 98 88", "26.727272")) << "cell 108";
    EXPECT_EQ(ui.BindingChipMarkup(1, true, 24), ImageChip("640 1248 98 88", "26.727272")) << "cell 109";
    EXPECT_EQ(ui.BindingChipMarkup(-12, false, 24), ImageChip("256 1440 98 88", "26.727272")) << "cell 122";
    EXPECT_EQ(ui.BindingChipMarkup(-12, true, 24), ImageChip("384 1440 98 88", "26.727272")) << "cell 123";
    EXPECT_TRUE(ui.BindingChipMarkup(300, false, 24).starts_with("<span class=\"mc-chip mouse\" "))
        << "beyond the keys and not a mouse cell";
    EXPECT_TRUE(Contains(ui.BindingChipMarkup(300, false, 24), "<span class=\"mc-mouse-icon side\"><span/></span>"));
}

// An explicit selection wins. Without one, the modern controls highlight a default input, and
// otherwise the answer is -100, which means none.
TEST(BindingChips, TheHighlightFollowsTheSelectionOrTheModernDefault) {
    Ui ui;
    OnPad(ui, 0);
    EXPECT_EQ(ui.HighlightedInput(), -100);
    ui.modern_settings[0].enabled = true;
    EXPECT_EQ(ui.HighlightedInput(), 0);
    std::string art = ui.PadArtMarkup();
    EXPECT_TRUE(Contains(art, "<img src=\"controls-art/xbox.tga\"/><img class=\"mc-art-highlight\" src=\"controls-art/highlights.tga\" "
                              "rect=\"304 0 96 96\" style=\"left:70.221238%;top:33.764707%;width:8.517699%;height:11.323529%;\"/>"))
        << art;
    // The hit area must be marked along with the glow, since the two are separate elements of the
    // same diagram.
    EXPECT_TRUE(Contains(art, "id=\"mc-art-hit-0\" data-action=\"mc-select-0\" aria-label=\"A button\" class=\"mc-art-hit selected\""));
    ui.selected_input = 10;
    art = ui.PadArtMarkup();
    EXPECT_TRUE(Contains(art, "aria-label=\"Right bumper\" class=\"mc-art-hit selected rect\"")) << art;
    OnKeyboard(ui);
    // Clearing the selection brings the default back, which on mouse and keyboard is code 1
    // instead of 0.
    ui.selected_input = -100;
    EXPECT_EQ(ui.HighlightedInput(), 1) << "the left mouse button";
    EXPECT_EQ(ArtHighlightMarkup(-12, 2),
              "<img class=\"mc-art-highlight\" src=\"controls-art/highlights.tga\" rect=\"730 499 91 91\" "
              "style=\"left:30.989583%;top:57.500000%;width:38.020833%;height:21.470588%;\"/>");
    EXPECT_EQ(ArtHighlightMarkup(5, 0), "") << "the guide button has no glow";
    EXPECT_EQ(ArtHighlightMarkup(-100, 1), "");
}

// Certain classes replace the label: the row-clear and overlay-close buttons draw an icon and
// carry an aria-label, so the label passed in does not appear.
TEST(BindingChips, Buttons) {
    EXPECT_EQ(McButtonMarkup("clear3", "&#215;", "mc-row-clear invisible", false, false),
              "<button id=\"action-clear3\" data-action=\"clear3\" class=\"mc-button mc-row-clear invisible\" aria-label=\"Clear "
              "binding\"><img class=\"mc-clear-icon\" src=\"controls-art/ui-details.tga\" rect=\"320 0 32 32\"/></button>");
    // An empty extra class leaves two spaces before "selected". The comparison is exact, so
    // changing the spacing breaks this test.
    EXPECT_EQ(McButtonMarkup("tab", "Label", "", true, false),
              "<button id=\"action-tab\" data-action=\"tab\" class=\"mc-button  selected\"><span>Label</span></button>");
    EXPECT_EQ(McButtonMarkup("x", "<b>y</b>", "mc-overlay-close", false, true),
              "<button id=\"action-x\" data-action=\"x\" class=\"mc-button mc-overlay-close disabled\" disabled=\"disabled\" "
              "aria-label=\"Close dialog\"><span class=\"mc-close-icon\"><span/><span/></span></button>");
    // ActionButtonMarkup escapes its text, so "A & B" comes out as "A &amp; B".
    EXPECT_EQ(ActionButtonMarkup("go", "A & B", false, false),
              "<button id=\"action-go\" data-action=\"go\" class=\"mc-button\"><span>A &amp; B</span></button>");
    EXPECT_EQ(ActionButtonMarkup("go", "Go", true, true),
              "<button id=\"action-go\" data-action=\"go\" class=\"mc-button selected disabled\" disabled=\"disabled\"><span>Go</span></button>");
}

TEST(BindingChips, TheTablesMatchTheCellsTheyName) {
    const std::span<const ArtRect> cells = ChipCells();
    // The size is asserted, not just expected, because the lines below index up to 123 and would
    // read past the end of a shorter table.
    ASSERT_EQ(cells.size(), 124u);
    EXPECT_EQ(cells[4].x, 512);
    EXPECT_EQ(cells[48].width, 112) << "the PlayStation left trigger";
    EXPECT_EQ(cells[48].y, 576);
    EXPECT_EQ(cells[123].x, 384);
    EXPECT_EQ(cells[123].y, 1440);
    ASSERT_EQ(HighlightCells().size(), 44u);
    EXPECT_EQ(ArtHitAreas(false).size(), 18u);
    EXPECT_EQ(ArtHitAreas(true).size(), 18u);
    // Hit areas are percentages of the picture, so left plus width and top plus height must stay
    // within 100 on both layouts.
    for (bool playstation : {false, true}) {
        for (const ArtHitArea& area : ArtHitAreas(playstation)) {
            EXPECT_GE(area.left, 0.0);
            EXPECT_LE(area.left + area.width, 100.0);
            EXPECT_LE(area.top + area.height, 100.0);
        }
    }
}

}  // namespace
}  // namespace zvk::launcher
