// The RCSS properties the engine knows, their parsed declarations and their computed values.
#pragma once

#include "launcher/ui/ui.h"

#include <array>
#include <unordered_map>
#include <string_view>

namespace Rml::detail {

enum class PropertyId : std::uint8_t {
    display, position, left, top, right, bottom,
    width, height, min_width, min_height, max_width, max_height,
    margin_top, margin_right, margin_bottom, margin_left,
    padding_top, padding_right, padding_bottom, padding_left,
    border_top_width, border_right_width, border_bottom_width, border_left_width,
    border_top_color, border_right_color, border_bottom_color, border_left_color,
    border_top_left_radius, border_top_right_radius, border_bottom_right_radius, border_bottom_left_radius,
    box_sizing, background_color, decorator,
    color, opacity, font_family, font_size, font_weight, font_style, line_height, text_align, white_space,
    overflow_x, overflow_y, z_index, visibility,
    flex_grow, flex_shrink, flex_basis, flex_direction, flex_wrap,
    justify_content, align_items, align_self, align_content, row_gap, column_gap,
    transform, transform_origin_x, transform_origin_y, box_shadow,
    cursor, pointer_events, tab_index,
    count
};
inline constexpr std::size_t property_count = static_cast<std::size_t>(PropertyId::count);
std::string_view PropertyName(PropertyId id);
/// Color, the font properties, line-height, text-align, white-space, visibility, cursor and
/// pointer-events pass from parent to child.
bool IsInherited(PropertyId id);

enum class Unit : std::uint8_t { px, dp, percent, em, auto_, none };
struct Length {
    float value = 0.0f;
    Unit unit = Unit::px;
    bool operator==(const Length&) const = default;
};

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Colour&) const = default;
};

struct TransformOp {
    enum class Kind : std::uint8_t { translate, rotate };
    Kind kind = Kind::translate;
    Length x, y;          // translate
    float angle = 0.0f;   // rotate, radians
    bool operator==(const TransformOp&) const = default;
};

struct Shadow {
    bool none = true;
    Length x, y, blur, spread;
    Colour colour;
    bool inset = false;
    bool operator==(const Shadow&) const = default;
};

/// image(<sprite name or file>): the text as written and the file path resolved against the
/// sheet (or document) it was written in.
struct DecoratorSource {
    bool none = true;
    String name;
    String path;
    bool operator==(const DecoratorSource&) const = default;
};

/// A parsed value of one property (a shorthand gives several).
struct PropertyValue {
    int keyword = 0;
    float number = 0.0f;
    Length length;
    Colour colour;
    bool current_colour = false;  // the colour is the element's color
    String text;
    std::vector<TransformOp> transform;
    Shadow shadow;
    DecoratorSource decorator;
    bool operator==(const PropertyValue&) const = default;
};

struct Declaration {
    PropertyId id;
    PropertyValue value;
};

/// Parses one declaration ("margin", "4dp 8dp") into its properties; false with a reason when the
/// name is unknown or the value does not parse. `base_path` resolves decorator images.
bool ParseDeclaration(std::string_view name, std::string_view value, const String& base_path, std::vector<Declaration>& out,
                      String& error);
struct DeclarationFault {
    int line;
    String what;
};
/// Splits "a: b; c: d" into declarations; a bad one is skipped and reported with its line,
/// counted from `first_line`.
void ParseDeclarationBlock(std::string_view block, const String& base_path, int first_line, std::vector<Declaration>& out,
                           std::vector<DeclarationFault>& faults);
/// The properties a name stands for (one, or the longhands of a shorthand); empty when unknown.
std::vector<PropertyId> PropertiesOf(std::string_view name);

enum class Display : std::uint8_t { none, block, inline_, inline_block, flex };
enum class Position : std::uint8_t { static_, relative, absolute, fixed };
enum class BoxSizing : std::uint8_t { content_box, border_box };
enum class FontStyle : std::uint8_t { normal, italic };
enum class TextAlign : std::uint8_t { left, right, center, justify };
enum class WhiteSpace : std::uint8_t { normal, pre, nowrap, pre_wrap, pre_line };
enum class Overflow : std::uint8_t { visible, hidden, auto_, scroll };
enum class Visibility : std::uint8_t { visible, hidden };
enum class FlexDirection : std::uint8_t { row, row_reverse, column, column_reverse };
enum class FlexWrap : std::uint8_t { nowrap, wrap, wrap_reverse };
enum class JustifyContent : std::uint8_t { flex_start, flex_end, center, space_between, space_around, space_evenly };
enum class Align : std::uint8_t { auto_, flex_start, flex_end, center, baseline, stretch, space_between, space_around };
enum class PointerEvents : std::uint8_t { auto_, none };
enum class TabIndex : std::uint8_t { none, auto_ };

/// The image a decorator draws: a sprite's cell of its sheet's image, or a whole file.
struct DecoratorImage {
    bool none = true;
    String path;
    bool has_rect = false;
    std::array<float, 4> rect{};  // x, y, width, height in image pixels
    float resolution = 1.0f;      // image pixels per dp of the drawn sprite
    bool operator==(const DecoratorImage&) const = default;
};

/// The computed values of one element: lengths in px (dp and em resolved) or percent, colours
/// straight (not premultiplied), angles in radians.
struct ComputedValues {
    Display display = Display::inline_;
    Position position = Position::static_;
    Length left{0, Unit::auto_}, top{0, Unit::auto_}, right{0, Unit::auto_}, bottom{0, Unit::auto_};
    Length width{0, Unit::auto_}, height{0, Unit::auto_};
    Length min_width, min_height;
    Length max_width{0, Unit::none}, max_height{0, Unit::none};
    std::array<Length, 4> margin{};   // top, right, bottom, left
    std::array<Length, 4> padding{};
    std::array<float, 4> border_width{};
    std::array<Colour, 4> border_color{};
    std::array<float, 4> border_radius{};  // top-left, top-right, bottom-right, bottom-left
    BoxSizing box_sizing = BoxSizing::content_box;
    Colour background_color{0, 0, 0, 0};
    DecoratorImage decorator;
    Colour color{0, 0, 0, 255};
    float opacity = 1.0f;
    String font_family;
    float font_size = 16.0f;
    int font_weight = 400;
    FontStyle font_style = FontStyle::normal;
    /// A number multiplies the font size (and passes on as a number); a length is px.
    bool line_height_is_number = true;
    float line_height = 1.2f;
    TextAlign text_align = TextAlign::left;
    WhiteSpace white_space = WhiteSpace::normal;
    Overflow overflow_x = Overflow::visible, overflow_y = Overflow::visible;
    bool z_index_auto = true;
    int z_index = 0;
    Visibility visibility = Visibility::visible;
    float flex_grow = 0.0f, flex_shrink = 1.0f;
    Length flex_basis{0, Unit::auto_};
    FlexDirection flex_direction = FlexDirection::row;
    FlexWrap flex_wrap = FlexWrap::nowrap;
    JustifyContent justify_content = JustifyContent::flex_start;
    Align align_items = Align::stretch, align_self = Align::auto_, align_content = Align::stretch;
    Length row_gap, column_gap;
    std::vector<TransformOp> transform;
    Length transform_origin_x{50, Unit::percent}, transform_origin_y{50, Unit::percent};
    Shadow box_shadow;
    String cursor;  // empty: the default cursor
    PointerEvents pointer_events = PointerEvents::auto_;
    TabIndex tab_index = TabIndex::none;

    /// The line height in px.
    float LineHeightPx() const { return line_height_is_number ? line_height * font_size : line_height; }
};

/// Whether the values that pass to children differ.
bool InheritedDiffer(const ComputedValues& a, const ComputedValues& b);

/// A named cell of a sprite sheet's image.
struct Sprite {
    String image_path;
    std::array<float, 4> rect{};
    float resolution = 1.0f;
};
using SpriteTable = std::unordered_map<String, Sprite>;

/// The value that wins for each property, or null where nothing was declared.
using Winners = std::array<const PropertyValue*, property_count>;

/// Computes an element's values from the winning declarations and its parent's values (null
/// for a document's root): inherited properties without a winner take the parent's value.
void ComputeValues(const Winners& winners, const ComputedValues* parent, float dp_ratio, const SpriteTable& sprites,
                   ComputedValues& out);

}  // namespace Rml::detail
