// How the controls pages show a physical input: its name in the player's button-symbol family,
// its chip (a cell of the chip atlas, or a text badge where the atlas has none), and the
// controller diagram with its highlight and hit areas. Pure builders over the Ui's state.
#include "launcher/frontend/frontend.h"

#include <cstdio>

namespace zvk::launcher {
namespace {

// Means that no input is selected. It lies outside the codes of the tables here, which run from
// -12 to 257, and differs from -1, which is an unbound input.
constexpr std::int32_t no_input = -100;

// The order of the pad's cells in the chip atlas and of its rows in highlight_cells. An input's
// position here is its index in both, so a change of order must be made in all three. Code 5, the
// guide button, has no cell and gets a text badge.
constexpr std::array<std::int32_t, 18> pad_chip_order{-10, -11, 0, 1, 2, 3, 23, 25, 9, 10, 7, 8, 11, 12, 13, 14, 6, 4};
// The same for the mouse: the position picks the chip after the pad cells and the highlight row
// after the pad rows.
constexpr std::array<std::int32_t, 8> mouse_chip_order{1, 2, 4, 5, 6, 256, 257, -12};
// The pad cells come first: 18 inputs in 3 symbol families, each with an off and an on cell, make
// 108.
constexpr std::int32_t first_mouse_cell = 108;

// Cells stand eight to a row, 128 apart across and 96 down, and the drawn part is smaller than
// that step. Cell 13 is the on state of position 6, a trigger, so it is 112 wide at x 640, y 96.
constexpr ArtRect ChipCellRect(std::int32_t cell) {
    // Triggers and shoulders (pad positions 6-9) are wider, the mouse cells a little.
    const std::int32_t position = cell < first_mouse_cell ? (cell / 2) % 18 : -1;
    const std::int32_t width = cell >= first_mouse_cell ? 98 : position >= 6 && position <= 9 ? 112 : 88;
    return {128 * (cell % 8), 96 * (cell / 8), width, 88};
}

// Worked out at compile time by a lambda called on the spot. BindingChipMarkup can ask for any
// cell up to 123, the last mouse cell, so chip_cell_count must be at least 124.
constexpr std::array<ArtRect, chip_cell_count> chip_cells = [] {
    std::array<ArtRect, chip_cell_count> cells{};
    for (std::int32_t cell = 0; cell < static_cast<std::int32_t>(chip_cell_count); ++cell)
        cells[static_cast<std::size_t>(cell)] = ChipCellRect(cell);
    return cells;
}();

// Rows 0 to 17 belong to the Xbox picture and 18 to 35 to the PlayStation one, both in
// pad_chip_order; rows 36 to 43 belong to the mouse, in mouse_chip_order. Each holds a code, a
// rectangle in the highlight image and a place in percent of the picture. ArtHighlightMarkup finds
// a row by index alone and does not compare the code, so a misplaced row would light the wrong
// control.
constexpr std::array<HighlightCell, 44> highlight_cells{{
    {-10, {0, 0, 148, 148}, 18.816372, 22.220589, 13.163717, 17.500000},
    {-11, {152, 0, 148, 148}, 55.890487, 41.132355, 13.163717, 17.500000},
    {0, {304, 0, 96, 96}, 70.221238, 33.764707, 8.517699, 11.323529},
    {1, {404, 0, 96, 96}, 76.581857, 25.308824, 8.517699, 11.323529},
    {2, {504, 0, 96, 96}, 63.860618, 25.308824, 8.517699, 11.323529},
    {3, {604, 0, 96, 96}, 70.221238, 16.852942, 8.517699, 11.323529},
    {23, {704, 0, 168, 90}, 19.634956, 3.623909, 14.933628, 10.567268},
    {25, {0, 152, 168, 90}, 65.298671, 3.623909, 14.933628, 10.567268},
    {9, {172, 152, 245, 91}, 16.237831, 6.710775, 21.870576, 10.761283},
    {10, {421, 152, 245, 91}, 61.758848, 6.710775, 21.870578, 10.761283},
    {7, {670, 152, 86, 86}, 21.581859, 25.897060, 7.632743, 10.147059},
    {8, {760, 152, 86, 86}, 58.655973, 44.808825, 7.632743, 10.147059},
    {11, {850, 152, 74, 69}, 34.126106, 39.632353, 6.526549, 8.088235},
    {12, {928, 152, 74, 69}, 34.126106, 51.985294, 6.526549, 8.088235},
    {13, {0, 247, 69, 74}, 29.701327, 45.514706, 6.084071, 8.676471},
    {14, {73, 247, 69, 74}, 38.993363, 45.514706, 6.084071, 8.676471},
    {6, {146, 247, 74, 74}, 53.584074, 26.102941, 6.526549, 8.676471},
    {4, {224, 247, 74, 74}, 39.756636, 26.102941, 6.526549, 8.676471},
    {-10, {302, 247, 152, 152}, 28.393616, 41.861539, 12.872340, 18.615385},
    {-11, {458, 247, 152, 152}, 58.521274, 41.861539, 12.872340, 18.615385},
    {0, {614, 247, 97, 97}, 75.159574, 36.461538, 8.191489, 11.846154},
    {1, {715, 247, 97, 97}, 82.042554, 26.507690, 8.191489, 11.846154},
    {2, {816, 247, 97, 97}, 68.276594, 26.507690, 8.191489, 11.846154},
    {3, {917, 247, 97, 97}, 75.159574, 16.553847, 8.191489, 11.846154},
    {23, {0, 403, 133, 59}, 15.478723, 2.384841, 11.246955, 7.230544},
    {25, {137, 403, 133, 59}, 73.061556, 2.384841, 11.246955, 7.230544},
    {9, {274, 403, 161, 56}, 13.936170, 6.038842, 13.563830, 6.807312},
    {10, {439, 403, 161, 56}, 72.287234, 6.038842, 13.563830, 6.807312},
    {7, {604, 403, 87, 87}, 31.159574, 45.861539, 7.340426, 10.615385},
    {8, {695, 403, 87, 87}, 61.287231, 45.861539, 7.340426, 10.615385},
    {11, {786, 403, 80, 92}, 17.180851, 20.384615, 6.702128, 11.230769},
    {12, {870, 403, 80, 92}, 17.180851, 33.246150, 6.702128, 11.230769},
    {13, {0, 499, 92, 80}, 12.202129, 27.584614, 7.765957, 9.692308},
    {14, {96, 499, 92, 80}, 21.095743, 27.584614, 7.765957, 9.692308},
    {6, {192, 499, 63, 84}, 69.281675, 12.363457, 5.266438, 10.226936},
    {4, {259, 499, 63, 84}, 25.239121, 12.363457, 5.266438, 10.226936},
    {1, {326, 499, 95, 143}, 11.197917, 2.794118, 39.583333, 33.823529},
    {2, {425, 499, 95, 143}, 49.218750, 2.794118, 39.583333, 33.823529},
    {4, {524, 499, 44, 81}, 40.885417, 8.676471, 18.229167, 19.117647},
    {5, {572, 499, 35, 56}, 2.343750, 50.441176, 14.583333, 13.235294},
    {6, {611, 499, 35, 56}, 2.343750, 40.441176, 14.583333, 13.235294},
    {256, {650, 499, 36, 27}, 42.447917, -0.147059, 15.104167, 6.176471},
    {257, {690, 499, 36, 27}, 42.447917, 27.500000, 15.104167, 6.176471},
    {-12, {730, 499, 91, 91}, 30.989583, 57.500000, 38.020833, 21.470588},
}};

// Later areas lie above earlier ones, so the stick clicks lie above the whole-stick areas.
constexpr std::array<ArtHitArea, 18> xbox_hit_areas{{
    {-10, 25.4, 31, 11.1, 14.8}, {-11, 62.5, 49.8, 11.1, 14.8}, {23, 27, 6, 15, 8},      {25, 74, 6, 15, 8},
    {9, 25.5, 12.5, 17, 7},      {10, 74.5, 12.5, 17, 7},       {0, 74.5, 39.4, 6.5, 8.6}, {1, 80.8, 31, 6.5, 8.6},
    {2, 68.1, 31, 6.5, 8.6},     {3, 74.5, 22.5, 6.5, 8.6},     {7, 25.4, 31, 4.5, 6},     {8, 62.5, 49.8, 4.5, 6},
    {4, 43, 30, 4.6, 6.1},       {6, 56.8, 30, 4.6, 6.1},       {11, 37.4, 43.5, 5.1, 7.4}, {12, 37.4, 56.6, 5.1, 7.4},
    {13, 32.7, 49.9, 5.1, 7.4},  {14, 42, 49.9, 5.1, 7.4},
}};
// The order matters here as well: codes -10 and 7 share the point 34.8, 51.2, and the smaller
// click area can be hit only because it comes later.
constexpr std::array<ArtHitArea, 18> playstation_hit_areas{{
    {-10, 34.8, 51.2, 12, 17.5}, {-11, 65, 51.2, 12, 17.5}, {23, 22, 1, 14, 8},      {25, 78, 1, 14, 8},
    {9, 22, 9, 15, 7},           {10, 78, 9, 15, 7},        {0, 80, 42, 6.6, 9.5},   {1, 86, 33, 6.6, 9.5},
    {2, 73.5, 33, 6.6, 9.5},     {3, 80, 24, 6.6, 9.5},     {7, 34.8, 51.2, 4.5, 6.5}, {8, 65, 51.2, 4.5, 6.5},
    {4, 27.8, 19.5, 3, 8},       {6, 72, 19.5, 3, 8},       {11, 20.5, 25, 5, 8},    {12, 20.5, 41, 5, 8},
    {13, 15, 33, 5, 8},          {14, 26, 33, 5, 8},
}};

struct PadNames {
    const char* xbox;
    const char* playstation;
    const char* generic;
    const char* long_name;
};
// Indexed directly by button code, 0 to 14.
constexpr std::array<PadNames, 15> button_names{{
    {"A", "Cross", "South button", "A button"},
    {"B", "Circle", "East button", "B button"},
    {"X", "Square", "West button", "X button"},
    {"Y", "Triangle", "North button", "Y button"},
    {"View", "Create", "Back", "View button"},
    {"Guide", "PS", "Guide", "Guide button"},
    {"Menu", "Options", "Start", "Menu button"},
    {"LS click", "L3", "Left stick click", "Left stick click"},
    {"RS click", "R3", "Right stick click", "Right stick click"},
    {"LB", "L1", "Left shoulder", "Left bumper"},
    {"RB", "R1", "Right shoulder", "Right bumper"},
    {"D-pad up", "D-pad up", "D-pad up", "D-pad up"},
    {"D-pad down", "D-pad down", "D-pad down", "D-pad down"},
    {"D-pad left", "D-pad left", "D-pad left", "D-pad left"},
    {"D-pad right", "D-pad right", "D-pad right", "D-pad right"},
}};
// Indexed by code minus 15, so code 18 is "Left stick up".
constexpr std::array<const char*, 8> stick_direction_names{"Left stick right", "Left stick left",  "Left stick down",
                                                           "Left stick up",    "Right stick right", "Right stick left",
                                                           "Right stick down", "Right stick up"};

// Gives -1 for a code without a place in the order, which the callers take as having no picture.
template <std::size_t N>
std::int32_t PositionIn(const std::array<std::int32_t, N>& order, std::int32_t code) {
    const auto at = std::find(order.begin(), order.end(), code);
    return at == order.end() ? -1 : static_cast<std::int32_t>(at - order.begin());
}

// Writes six decimals, so 13.5 becomes "13.500000". The buffer is ample for the percentages and
// sizes passed here; a longer text would be cut.
std::string Fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string Placement(double left, double top, double width, double height) {
    return "left:" + Fixed(left) + "%;top:" + Fixed(top) + "%;width:" + Fixed(width) + "%;height:" + Fixed(height) + "%;";
}

// The order x, y, width, height is the one the rect attribute of an RmlUi image expects.
std::string RectText(const ArtRect& rect) {
    return std::to_string(rect.x) + " " + std::to_string(rect.y) + " " + std::to_string(rect.width) + " " +
           std::to_string(rect.height);
}

// Limits the player to 0..3 before it is used as an index, so -1 reads player 0 and 7 reads player
// 3.
std::size_t PlayerOf(const Ui& ui) { return static_cast<std::size_t>(std::clamp(ui.current_player, 0, 3)); }

/// The family the player's device suggests, whatever the symbols setting says.
std::int32_t DeviceGlyphFamily(const Ui& ui) {
    const std::int32_t device = ui.resolved_devices[PlayerOf(ui)];
    // Slots below the first controller slot count as Xbox pads without a look at their kind. Only
    // the controller slots after them have a kind to ask; a device outside both ranges gets the
    // generic family.
    if (device >= 0 && device < static_cast<std::int32_t>(host::first_controller_slot)) return 1;
    if (device >= static_cast<std::int32_t>(host::first_controller_slot) && device < static_cast<std::int32_t>(host::device_slot_count)) {
        const std::int32_t kind = ui.device_slots[static_cast<std::size_t>(device)].kind;
        return kind == 1 ? 1 : kind == 2 || kind == 3 ? 2 : 0;
    }
    return 0;
}

}  // namespace

// The spans of these three functions view constant tables that live as long as the program, so
// callers may keep them.
std::span<const ArtRect> ChipCells() { return chip_cells; }
std::span<const HighlightCell> HighlightCells() { return highlight_cells; }
std::span<const ArtHitArea> ArtHitAreas(bool playstation) {
    return playstation ? std::span<const ArtHitArea>(playstation_hit_areas) : std::span<const ArtHitArea>(xbox_hit_areas);
}

// Families are 0 generic, 1 Xbox and 2 PlayStation. The generic names are taken out first, and
// what they do not cover, such as the stick directions, falls through to the names shared by all
// families.
std::string PadInputName(std::int32_t code, std::int32_t family) {
    if (code == -1) return "Unbound";
    if (family == 0 && code >= 0 && code <= 14) return button_names[static_cast<std::size_t>(code)].generic;
    if (family == 0 && code == 23) return "Left trigger";
    if (family == 0 && code == 25) return "Right trigger";
    // Whole sticks and mouse movement also have negative codes and would end here, so
    // InputDisplayName names them before it calls this.
    if (code < 0) return "Unknown input";
    if (code <= 14) {
        const PadNames& names = button_names[static_cast<std::size_t>(code)];
        return family == 2 ? names.playstation : names.xbox;
    }
    if (code <= 22) return stick_direction_names[static_cast<std::size_t>(code - 15)];
    if (code == 23) return family == 2 ? "L2" : "LT";
    if (code == 25) return family == 2 ? "R2" : "RT";
    // Codes 15 to 26 are pairs of opposite directions of one axis. A trigger moves only one way
    // from rest, so 24 and 26 are the halves opposite to 23 and 25.
    if (code == 24 || code == 26) return "Negative trigger axis";
    return "Unknown input";
}

// A style of 0 leaves the choice to the device. Any other style is itself the family number, which
// is why the options in GlyphSelectMarkup use the values 1 and 2.
std::int32_t Ui::ResolvedGlyphFamily() const {
    const std::int32_t style = modern_settings[PlayerOf(*this)].glyph_style;
    return style != 0 ? style : DeviceGlyphFamily(*this);
}

// Asks the device and not ResolvedGlyphFamily, so the entry tells what automatic would give even
// while a fixed family is chosen.
std::string Ui::AutomaticGlyphLabel() const {
    const std::int32_t family = DeviceGlyphFamily(*this);
    return std::string("Automatic \u00b7 ") + (family == 1 ? "Xbox" : family == 2 ? "PlayStation" : "Generic");
}

std::string Ui::GlyphSelectMarkup(std::int32_t style) const {
    std::string out = "<span class=\"mc-symbols-label\"><span>Button symbols</span></span><select id=\"mc-glyph-select\" "
                      "data-action=\"mc-glyph-select\">";
    for (std::int32_t i = 0; i < 3; ++i) {
        out += "<option value=\"" + std::to_string(i) + "\"" + (i == style ? " selected=\"selected\"" : "") + ">" +
               (i == 0 ? AutomaticGlyphLabel() : i == 1 ? "Xbox" : "PlayStation") + "</option>";
    }
    return out + "</select>";
}

// Mouse movement and whole sticks are named before the keyboard test, since these codes are
// neither keys nor pad buttons.
std::string Ui::InputDisplayName(std::int32_t code) const {
    if (code == -12) return "Mouse movement";
    if (code == -10) return "Left stick";
    if (code == -11) return "Right stick";
    if (IsKeyboardContext()) return KeyName(code);
    return PadInputName(code, ResolvedGlyphFamily());
}

std::string Ui::PadInputLongName(std::int32_t code) const {
    if (code == -12) return "Mouse movement";
    if (PlayerUsesKeyboard()) return InputDisplayName(code);
    if (code == -10) return "Left stick";
    if (code == -11) return "Right stick";
    if (code >= 0 && code <= 14) {
        // Below 7 the long names are Xbox ones such as "A button", so other families fall back to
        // their own name, for example "Cross" for code 0. From 7 on, the long names suit every
        // family.
        if (ResolvedGlyphFamily() == 1 || code >= 7) return button_names[static_cast<std::size_t>(code)].long_name;
        return InputDisplayName(code);
    }
    if (code == 23) return "Left trigger";
    if (code == 25) return "Right trigger";
    return InputDisplayName(code);
}

// With nothing selected, an enabled modern setting still lights one control: mouse code 1 for a
// keyboard player, or pad code 0. Otherwise the result is no_input, which has no highlight row.
std::int32_t Ui::HighlightedInput() const {
    if (selected_input != no_input) return selected_input;
    if (modern_settings[PlayerOf(*this)].enabled) return PlayerUsesKeyboard() ? 1 : 0;
    return no_input;
}

// Looks for an atlas cell first and builds a text badge only when there is none. The size is the
// chip's height in dp; the width follows from the picture or the label.
std::string Ui::BindingChipMarkup(std::int32_t code, bool on, std::int32_t size) const {
    const bool keyboard = PlayerUsesKeyboard();
    // 2. An image chip where the atlas has a cell.
    std::int32_t cell = -1;
    if (keyboard) {
        const std::int32_t position = PositionIn(mouse_chip_order, code);
        // The on cell directly follows the off cell. Code 4 stands at position 2, so its on state
        // is cell 108 + 4 + 1 = 113.
        if (position >= 0) cell = first_mouse_cell + position * 2 + (on ? 1 : 0);
    } else {
        const std::int32_t position = PositionIn(pad_chip_order, code);
        const std::int32_t family = ResolvedGlyphFamily();
        // The atlas holds its families as Xbox, PlayStation, generic, which is not the order of
        // the family numbers.
        const std::int32_t atlas = family == 2 ? 1 : family == 1 ? 0 : 2;
        // For PlayStation, code 0 is at position 2, and its on state is cell (2 + 18) * 2 + 1 =
        // 41.
        if (position >= 0) cell = (position + 18 * atlas) * 2 + (on ? 1 : 0);
    }
    if (cell >= 0) {
        const ArtRect& rect = chip_cells[static_cast<std::size_t>(cell)];
        // Keeps the cell's proportions: a trigger cell of 112 by 88 drawn at size 44 becomes 56
        // wide.
        const float width = static_cast<float>(rect.width) * static_cast<float>(size) / static_cast<float>(rect.height);
        return "<img class=\"mc-prototype-chip\" src=\"controls-art/chips.tga\" rect=\"" + RectText(rect) + "\" style=\"width:" +
               Fixed(width) + "dp;height:" + std::to_string(size) + "dp;\"/>";
    }
    // 3. A text chip.
    std::string shape = "round";
    std::string label = InputDisplayName(code);
    std::string content = EscapeHtml(label);
    if (!keyboard && code == -12) {
        shape = "mouse";
        label.clear();
        content = "<span class=\"mc-mouse-icon\"><span class=\"mc-mouse-motion\">+</span></span>";
    } else if (keyboard && code >= 7 && code <= 255) {
        shape = "key";
        // The short form keeps the backspace badge narrow, as the width below grows with the
        // label.
        label = code == 8 ? "Bksp" : KeyName(code);
        content = EscapeHtml(label);
    } else if (keyboard) {
        shape = "mouse";
        content = "<span class=\"mc-mouse-icon side\"><span/></span>";
    }
    const auto length = static_cast<std::int32_t>(label.size());
    // Only key badges widen, by a quarter of the size for each character plus half a size. At size
    // 32 a five-letter label gives 40 + 16 = 56, while a single letter gives 24 and is raised to
    // 32.
    const std::int32_t width = shape == "key" ? std::max(size, size * length / 4 + size / 2) : size;
    // At size 32, labels of one or two characters get a 14 dp font and longer ones 10 dp.
    const std::int32_t font = length < 3 ? size * 14 / 32 : size * 10 / 32;
    // The label was escaped above, so a "<" here can only come from the mouse icons, which bring
    // their own spans.
    if (content.find('<') == std::string::npos) content = "<span>" + content + "</span>";
    return "<span class=\"mc-chip " + shape + (on ? " on" : "") + "\" style=\"width:" + std::to_string(width) +
           "dp;height:" + std::to_string(size) + "dp;font-size:" + std::to_string(font) + "dp;\">" + content + "</span>";
}

// The art family names the picture and not the symbol family: 0 is the Xbox pad, 1 the PlayStation
// pad and 2 the mouse. Code 0 on the PlayStation pad is position 2 and so row 18 + 2 = 20.
std::string ArtHighlightMarkup(std::int32_t code, std::int32_t art_family) {
    std::int32_t index = -1;
    if (art_family == 2) {
        const std::int32_t position = PositionIn(mouse_chip_order, code);
        if (position >= 0) index = 36 + position;
    } else if (art_family == 0 || art_family == 1) {
        const std::int32_t position = PositionIn(pad_chip_order, code);
        if (position >= 0) index = 18 * art_family + position;
    }
    // A code without a row, no_input among them, adds nothing, so callers can append the result
    // without a test.
    if (index < 0) return {};
    const HighlightCell& cell = highlight_cells[static_cast<std::size_t>(index)];
    return "<img class=\"mc-art-highlight\" src=\"controls-art/highlights.tga\" rect=\"" + RectText(cell.rect) + "\" style=\"" +
           Placement(cell.left, cell.top, cell.width, cell.height) + "\"/>";
}

std::string Ui::PadArtMarkup() const {
    // The generic family has its own picture but shares the Xbox pad's hit areas, highlights and
    // class, so the controls in both pictures must lie in the same places.
    const bool playstation = ResolvedGlyphFamily() == 2;
    const std::int32_t family = ResolvedGlyphFamily();
    const char* image = family == 2 ? "dualsense" : family == 1 ? "xbox" : "generic";
    const std::int32_t highlighted = HighlightedInput();
    std::string out = std::string("<div class=\"mc-pad-art ") + (playstation ? "ps" : "xbox") + "\"><img src=\"controls-art/" +
                      image + ".tga\"/>" + ArtHighlightMarkup(highlighted, playstation ? 1 : 0);
    // The buttons follow the picture and the highlight in the markup, so they lie above both and
    // receive the clicks.
    for (const ArtHitArea& area : ArtHitAreas(playstation)) {
        const std::string code = std::to_string(area.code);
        // Shoulders, d-pad directions and triggers get the rect class; sticks, face buttons and
        // the small middle buttons do not.
        const bool rect = (area.code >= 9 && area.code <= 14) || area.code == 23 || area.code == 25;
        // The code goes into the action with its sign, so the left stick sends "mc-select--10",
        // and whatever reads the action must accept the minus.
        out += "<button id=\"mc-art-hit-" + code + "\" data-action=\"mc-select-" + code + "\" aria-label=\"" +
               EscapeHtml(PadInputLongName(area.code)) + "\" class=\"mc-art-hit" + (area.code == highlighted ? " selected" : "") +
               (rect ? " rect" : "") + "\" style=\"" + Placement(area.left, area.top, area.width, area.height) + "\"/>";
    }
    out += "</div>";
    return out;
}

// Only the label is escaped. The action goes into the id and data-action as it stands, so it must
// be a plain word without quotes, and two buttons with the same action in one document would share
// an id.
std::string ActionButtonMarkup(std::string_view action, std::string_view label, bool selected, bool disabled) {
    const std::string id(action);
    return "<button id=\"action-" + id + "\" data-action=\"" + id + "\" class=\"mc-button" + (selected ? " selected" : "") +
           (disabled ? " disabled" : "") + "\"" + (disabled ? " disabled=\"disabled\"" : "") + "><span>" + EscapeHtml(label) +
           "</span></button>";
}

}  // namespace zvk::launcher
