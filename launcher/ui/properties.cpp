// Parsing property values and computing them for an element.
#include "launcher/ui/internal/properties.h"

#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace Rml::detail {
namespace {

// Turns style declarations into typed values, and later into the computed style of one element.
// ParseDeclaration cuts a value into tokens, ValueOf or a shorthand helper checks them against the
// property's grammar, and the resulting declarations name longhands alone. ComputeValues then
// takes the winning longhand values, adds what the parent passes down and turns dp and em into
// pixels. Both halves rest on the numeric order of PropertyId, which indexes this table and the
// winners and places the four sides of a box next to each other.
constexpr std::array<std::string_view, property_count> property_names{
    "display", "position", "left", "top", "right", "bottom",
    "width", "height", "min-width", "min-height", "max-width", "max-height",
    "margin-top", "margin-right", "margin-bottom", "margin-left",
    "padding-top", "padding-right", "padding-bottom", "padding-left",
    "border-top-width", "border-right-width", "border-bottom-width", "border-left-width",
    "border-top-color", "border-right-color", "border-bottom-color", "border-left-color",
    "border-top-left-radius", "border-top-right-radius", "border-bottom-right-radius", "border-bottom-left-radius",
    "box-sizing", "background-color", "decorator",
    "color", "opacity", "font-family", "font-size", "font-weight", "font-style", "line-height", "text-align", "white-space",
    "overflow-x", "overflow-y", "z-index", "visibility",
    "flex-grow", "flex-shrink", "flex-basis", "flex-direction", "flex-wrap",
    "justify-content", "align-items", "align-self", "align-content", "row-gap", "column-gap",
    "transform", "transform-origin-x", "transform-origin-y", "box-shadow",
    "cursor", "pointer-events", "tab-index",
};

PropertyId Id(std::size_t index) { return static_cast<PropertyId>(index); }
// Steps from the first member of a group of four to another: 0 to 3 mean top, right, bottom, left,
// or for radii the corners clockwise from the top left. It works only where the enumerators are
// consecutive in that order. The plain offsets are named left, top, right, bottom in the table, so
// they must not be reached this way.
PropertyId Offset(PropertyId first, int side) { return static_cast<PropertyId>(static_cast<int>(first) + side); }

// The index of the matching name becomes the id, so the table needs one name per PropertyId in
// enumerator order. An array with too few initialisers still compiles and ends in empty names. The
// comparison is case-sensitive, and shorthands give nullopt here.
std::optional<PropertyId> LonghandOf(std::string_view name) {
    for (std::size_t i = 0; i < property_count; ++i) {
        if (property_names[i] == name) return Id(i);
    }
    return std::nullopt;
}

// A value's tokens: identifiers, numbers with their units, #hex, strings, functions, commas.
struct Token {
    enum class Kind : std::uint8_t { identifier, number, hash, string, function, comma, slash };
    Kind kind;
    std::string_view text;  // identifier, hex digits, string content or function name
    // Set for number tokens only, together with the unit. The unit is empty for a bare number, "%"
    // for a percentage, or the letters that follow the digits.
    double number = 0.0;
    std::string_view unit;
    // The raw text between a function's outer parentheses. It is not tokenized until Arguments or
    // the decorator code asks for it, because an image name follows other rules than a list of
    // numbers.
    std::string_view arguments;
};

Token MakeToken(Token::Kind kind, std::string_view text) { return Token{kind, text, 0.0, {}, {}}; }

// Scans left to right, choosing the token kind by the first character. The order of the branches
// matters: a sign or dot that starts a number has to be tried before the identifier branch, which
// also accepts '-'. On false, out may already hold the tokens read so far, so callers must discard
// it.
bool Tokenize(std::string_view value, std::vector<Token>& out) {
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == ',') {
            out.push_back(MakeToken(Token::Kind::comma, value.substr(i, 1)));
            ++i;
        } else if (c == '/') {
            out.push_back(MakeToken(Token::Kind::slash, value.substr(i, 1)));
            ++i;
        } else if (c == '"' || c == '\'') {
            // The string ends at the next quote of the same kind, so the other kind may appear
            // inside it. An unclosed string makes the whole value invalid.
            const std::size_t end = value.find(c, i + 1);
            if (end == std::string_view::npos) return false;
            out.push_back(MakeToken(Token::Kind::string, value.substr(i + 1, end - i - 1)));
            i = end + 1;
        } else if (c == '#') {
            std::size_t end = i + 1;
            while (end < value.size() && IsNameChar(value[end])) ++end;
            out.push_back(MakeToken(Token::Kind::hash, value.substr(i + 1, end - i - 1)));
            i = end;
        } else if (IsDigit(c) || c == '.' || ((c == '-' || c == '+') && i + 1 < value.size() && (IsDigit(value[i + 1]) || value[i + 1] == '.'))) {
            // Only digits and dots belong to the number, with no exponent, so that the e of "1em"
            // stays in the unit. For "1.5em" the number is 1.5 and the unit "em".
            std::size_t end = i + 1;
            while (end < value.size() && (IsDigit(value[end]) || value[end] == '.')) ++end;
            double number = 0.0;
            if (!ParseNumber(value.substr(i, end - i), number)) return false;
            std::size_t unit_end = end;
            if (unit_end < value.size() && value[unit_end] == '%') {
                ++unit_end;
            } else {
                while (unit_end < value.size() && IsAsciiLetter(value[unit_end])) ++unit_end;
            }
            // The token's text covers number and unit together, while the unit view starts where
            // the digits end. For "50%" the text is "50%", the number 50 and the unit "%".
            Token token = MakeToken(Token::Kind::number, value.substr(i, unit_end - i));
            token.number = number;
            token.unit = value.substr(end, unit_end - end);
            out.push_back(token);
            i = unit_end;
        } else if (IsAsciiLetter(c) || c == '-' || c == '_') {
            std::size_t end = i + 1;
            while (end < value.size() && IsNameChar(value[end])) ++end;
            const std::string_view name = value.substr(i, end - i);
            // The parenthesis must follow the name directly. With a space between them the name
            // becomes an identifier and the '(' is then refused as an unknown character.
            if (end < value.size() && value[end] == '(') {
                // Depth counts nested parentheses so that the function ends at its own closing
                // one. close is not advanced once depth reaches 0, so it rests on that
                // parenthesis: for "image(a)" the arguments start at 6, close stops at 7 and
                // scanning resumes at 8.
                int depth = 1;
                std::size_t close = end + 1;
                while (close < value.size() && depth > 0) {
                    if (value[close] == '(') ++depth;
                    if (value[close] == ')') --depth;
                    if (depth > 0) ++close;
                }
                // The text ended before the parentheses balanced.
                if (depth != 0) return false;
                Token token = MakeToken(Token::Kind::function, name);
                token.arguments = value.substr(end + 1, close - end - 1);
                out.push_back(token);
                i = close + 1;
            } else {
                out.push_back(MakeToken(Token::Kind::identifier, name));
                i = end;
            }
        } else {
            // A character that starts no token, such as '!' or a lone '(', invalidates the whole
            // value instead of being skipped.
            return false;
        }
    }
    return true;
}

// Splits a function's arguments at its commas (or, without commas, at white space).
std::vector<Token> Arguments(std::string_view arguments, bool& ok) {
    std::vector<Token> tokens;
    ok = Tokenize(arguments, tokens);
    std::vector<Token> values;
    const bool commas = std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Token::Kind::comma; });
    // True while a value may come next. With commas it alternates: "1,2,3" passes, while ",1",
    // "1,,2" and "1 2,3" fail. Without commas it stays true, so "1 2 3" gives three values.
    bool expect_value = true;
    for (const Token& token : tokens) {
        if (token.kind == Token::Kind::comma) {
            if (expect_value) ok = false;
            expect_value = true;
            continue;
        }
        if (commas && !expect_value) ok = false;
        values.push_back(token);
        expect_value = !commas;
    }
    // A trailing comma leaves a value still expected, so "1," is refused.
    if (commas && expect_value) ok = false;
    return values;
}

// What a property accepts beyond non-negative px, dp and em lengths and a bare zero. Passing 0
// means none of these extras, as for border widths.
enum LengthFlags : unsigned { allow_percent = 1, allow_auto = 2, allow_none = 4, allow_negative = 8 };

// Converts one token, or returns nullopt when the property's flags do not permit it. The unit is
// kept as written, because dp and em can only be resolved once the element's font size and the dp
// ratio are known.
std::optional<Length> LengthOf(const Token& token, unsigned flags) {
    if (token.kind == Token::Kind::identifier) {
        if ((flags & allow_auto) && token.text == "auto") return Length{0, Unit::auto_};
        if ((flags & allow_none) && token.text == "none") return Length{0, Unit::none};
        return std::nullopt;
    }
    if (token.kind != Token::Kind::number) return std::nullopt;
    // Checked before the unit, so the ban on negative values covers percentages as well.
    if (token.number < 0 && !(flags & allow_negative)) return std::nullopt;
    const float value = static_cast<float>(token.number);
    // A number too large for a float must not reach layout as infinity.
    if (!std::isfinite(value)) return std::nullopt;
    if (token.unit == "px") return Length{value, Unit::px};
    if (token.unit == "dp") return Length{value, Unit::dp};
    if (token.unit == "em") return Length{value, Unit::em};
    if (token.unit == "%" && (flags & allow_percent)) return Length{value, Unit::percent};
    // Zero is the one length that needs no unit: "0" is accepted as 0px, "10" is refused.
    if (token.unit.empty() && token.number == 0) return Length{0, Unit::px};
    return std::nullopt;
}

// Returns radians. "90deg" becomes 90 * pi / 180, about 1.571, and as with lengths only zero may
// omit its unit.
std::optional<float> AngleOf(const Token& token) {
    if (token.kind != Token::Kind::number) return std::nullopt;
    const double value = token.number;
    if (token.unit == "deg") return static_cast<float>(value * 3.14159265358979323846 / 180.0);
    if (token.unit == "rad") return static_cast<float>(value);
    if (token.unit.empty() && value == 0) return 0.0f;
    return std::nullopt;
}

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct NamedColour {
    std::string_view name;
    Colour colour;
};
constexpr std::array<NamedColour, 10> named_colours{{
    {"transparent", {0, 0, 0, 0}},
    {"black", {0, 0, 0, 255}},
    {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}},
    {"green", {0, 128, 0, 255}},
    {"blue", {0, 0, 255, 255}},
    {"yellow", {255, 255, 0, 255}},
    {"orange", {255, 165, 0, 255}},
    {"gray", {128, 128, 128, 255}},
    {"grey", {128, 128, 128, 255}},
}};

// Clamps before rounding, so values outside the range saturate instead of wrapping in the byte:
// 300 gives 255 and -5 gives 0. Halves round away from zero, so 50% is 127.5 and becomes 128.
std::uint8_t Channel(double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

// A colour, or currentColor (`current` set).
std::optional<Colour> ColourOf(const Token& token, bool& current) {
    current = false;
    if (token.kind == Token::Kind::hash) {
        const std::string_view hex = token.text;
        // Room for the longest form. The loop stops at eight digits, and a longer hash falls to
        // the default case below, so the array is not overrun and no unset digit is read.
        int digits[8];
        for (std::size_t i = 0; i < hex.size() && i < 8; ++i) {
            digits[i] = HexDigit(hex[i]);
            if (digits[i] < 0) return std::nullopt;
        }
        // A single digit is doubled: a is 10, and 10 * 17 = 170, which is the same as aa. The long
        // form joins two digits, so 80 gives 8 * 16 + 0 = 128.
        const auto short_form = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 17); };
        const auto long_form = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
        switch (hex.size()) {
        case 3: return Colour{short_form(0), short_form(1), short_form(2), 255};
        case 4: return Colour{short_form(0), short_form(1), short_form(2), short_form(3)};
        case 6: return Colour{long_form(0), long_form(2), long_form(4), 255};
        case 8: return Colour{long_form(0), long_form(2), long_form(4), long_form(6)};
        default: return std::nullopt;
        }
    }
    if (token.kind == Token::Kind::identifier) {
        if (token.text == "currentcolor" || token.text == "currentColor") {
            current = true;
            return Colour{};
        }
        for (const NamedColour& named : named_colours) {
            if (named.name == token.text) return named.colour;
        }
        return std::nullopt;
    }
    if (token.kind == Token::Kind::function && (token.text == "rgb" || token.text == "rgba")) {
        bool ok = true;
        const std::vector<Token> arguments = Arguments(token.arguments, ok);
        // rgb and rgba are treated alike: both take three or four arguments, and a missing alpha
        // leaves the Colour's default.
        if (!ok || arguments.size() < 3 || arguments.size() > 4) return std::nullopt;
        Colour colour;
        std::uint8_t* channels[] = {&colour.r, &colour.g, &colour.b};
        for (int i = 0; i < 3; ++i) {
            const Token& argument = arguments[static_cast<std::size_t>(i)];
            if (argument.kind != Token::Kind::number) return std::nullopt;
            // Each channel picks its own form, so percentages and plain numbers may be mixed in
            // one colour.
            if (argument.unit == "%") {
                *channels[i] = Channel(argument.number / 100.0 * 255.0);
            } else if (argument.unit.empty()) {
                *channels[i] = Channel(argument.number);
            } else {
                return std::nullopt;
            }
        }
        if (arguments.size() == 4) {
            // Alpha is 0 to 1 (or a percentage), as on the web.
            const Token& alpha = arguments[3];
            if (alpha.kind != Token::Kind::number) return std::nullopt;
            if (alpha.unit == "%") {
                colour.a = Channel(alpha.number / 100.0 * 255.0);
            } else if (alpha.unit.empty()) {
                // Clamped before scaling, so an alpha of 2 becomes 1 and then 255; 0.5 gives
                // 127.5, which rounds to 128.
                colour.a = Channel(std::clamp(alpha.number, 0.0, 1.0) * 255.0);
            } else {
                return std::nullopt;
            }
        }
        return colour;
    }
    return std::nullopt;
}

struct Keyword {
    std::string_view name;
    int value;
};
using Keywords = std::initializer_list<Keyword>;

// Matches identifiers exactly and with case. A quoted word is a string token and so does not
// match.
std::optional<int> KeywordOf(const Token& token, Keywords keywords) {
    if (token.kind != Token::Kind::identifier) return std::nullopt;
    for (const Keyword& keyword : keywords) {
        if (keyword.name == token.text) return keyword.value;
    }
    return std::nullopt;
}

// Stores an enumerator as an int so that one Keyword table type serves every enum. As performs the
// reverse cast in ComputeValues, so both must use the same enum for a given property.
template <typename E>
constexpr int K(E value) {
    return static_cast<int>(value);
}

// An empty list means that the property is not purely a keyword property, and ValueOf then goes on
// to its other grammars. A property listed here accepts nothing but these words. The lists are
// static because a reference is returned; an initializer_list variable keeps its backing array
// alive as long as itself.
const Keywords& KeywordsOf(PropertyId id) {
    static const Keywords none{};
    static const Keywords display{{"none", K(Display::none)}, {"block", K(Display::block)}, {"inline", K(Display::inline_)},
                                  {"inline-block", K(Display::inline_block)}, {"flex", K(Display::flex)}};
    static const Keywords position{{"static", K(Position::static_)}, {"relative", K(Position::relative)},
                                   {"absolute", K(Position::absolute)}, {"fixed", K(Position::fixed)}};
    static const Keywords box_sizing{{"content-box", K(BoxSizing::content_box)}, {"border-box", K(BoxSizing::border_box)}};
    static const Keywords font_style{{"normal", K(FontStyle::normal)}, {"italic", K(FontStyle::italic)}};
    static const Keywords text_align{{"left", K(TextAlign::left)}, {"right", K(TextAlign::right)}, {"center", K(TextAlign::center)},
                                     {"justify", K(TextAlign::justify)}};
    static const Keywords white_space{{"normal", K(WhiteSpace::normal)}, {"pre", K(WhiteSpace::pre)}, {"nowrap", K(WhiteSpace::nowrap)},
                                      {"pre-wrap", K(WhiteSpace::pre_wrap)}, {"pre-line", K(WhiteSpace::pre_line)}};
    static const Keywords overflow{{"visible", K(Overflow::visible)}, {"hidden", K(Overflow::hidden)}, {"auto", K(Overflow::auto_)},
                                   {"scroll", K(Overflow::scroll)}};
    static const Keywords visibility{{"visible", K(Visibility::visible)}, {"hidden", K(Visibility::hidden)}};
    static const Keywords flex_direction{{"row", K(FlexDirection::row)}, {"row-reverse", K(FlexDirection::row_reverse)},
                                         {"column", K(FlexDirection::column)}, {"column-reverse", K(FlexDirection::column_reverse)}};
    static const Keywords flex_wrap{{"nowrap", K(FlexWrap::nowrap)}, {"wrap", K(FlexWrap::wrap)}, {"wrap-reverse", K(FlexWrap::wrap_reverse)}};
    static const Keywords justify{{"flex-start", K(JustifyContent::flex_start)}, {"flex-end", K(JustifyContent::flex_end)},
                                  {"center", K(JustifyContent::center)}, {"space-between", K(JustifyContent::space_between)},
                                  {"space-around", K(JustifyContent::space_around)}, {"space-evenly", K(JustifyContent::space_evenly)}};
    static const Keywords align_items{{"flex-start", K(Align::flex_start)}, {"flex-end", K(Align::flex_end)}, {"center", K(Align::center)},
                                      {"baseline", K(Align::baseline)}, {"stretch", K(Align::stretch)}};
    static const Keywords align_self{{"auto", K(Align::auto_)}, {"flex-start", K(Align::flex_start)}, {"flex-end", K(Align::flex_end)},
                                     {"center", K(Align::center)}, {"baseline", K(Align::baseline)}, {"stretch", K(Align::stretch)}};
    static const Keywords align_content{{"flex-start", K(Align::flex_start)}, {"flex-end", K(Align::flex_end)}, {"center", K(Align::center)},
                                        {"stretch", K(Align::stretch)}, {"space-between", K(Align::space_between)},
                                        {"space-around", K(Align::space_around)}};
    static const Keywords pointer_events{{"auto", K(PointerEvents::auto_)}, {"none", K(PointerEvents::none)}};
    static const Keywords tab_index{{"none", K(TabIndex::none)}, {"auto", K(TabIndex::auto_)}};
    switch (id) {
    case PropertyId::display: return display;
    case PropertyId::position: return position;
    case PropertyId::box_sizing: return box_sizing;
    case PropertyId::font_style: return font_style;
    case PropertyId::text_align: return text_align;
    case PropertyId::white_space: return white_space;
    case PropertyId::overflow_x:
    case PropertyId::overflow_y: return overflow;
    case PropertyId::visibility: return visibility;
    case PropertyId::flex_direction: return flex_direction;
    case PropertyId::flex_wrap: return flex_wrap;
    case PropertyId::justify_content: return justify;
    case PropertyId::align_items: return align_items;
    case PropertyId::align_self: return align_self;
    case PropertyId::align_content: return align_content;
    case PropertyId::pointer_events: return pointer_events;
    case PropertyId::tab_index: return tab_index;
    default: return none;
    }
}

// Tests whether id lies among the four consecutive ids that start at first. Like Offset, it
// depends on the enumerator order.
bool IsSide(PropertyId id, PropertyId first) { return id >= first && id <= Offset(first, 3); }

std::optional<PropertyValue> LengthValue(const Token& token, unsigned flags) {
    const std::optional<Length> length = LengthOf(token, flags);
    if (!length) return std::nullopt;
    PropertyValue value;
    value.length = *length;
    return value;
}

// Accepts a length or a side word, and stores words as percentages so that later steps see lengths
// only. On the vertical axis "bottom" gives 100%, while "left" is refused there.
std::optional<PropertyValue> OriginValue(const Token& token, bool vertical) {
    if (const std::optional<Length> length = LengthOf(token, allow_percent | allow_negative)) {
        PropertyValue value;
        value.length = *length;
        return value;
    }
    const std::optional<int> percent =
        vertical ? KeywordOf(token, {{"top", 0}, {"center", 50}, {"bottom", 100}}) : KeywordOf(token, {{"left", 0}, {"center", 50}, {"right", 100}});
    if (!percent) return std::nullopt;
    PropertyValue value;
    value.length = {static_cast<float>(*percent), Unit::percent};
    return value;
}

// An empty list and nullopt differ: "none" is a valid value with no operations, while nullopt
// marks a bad one. The operations keep the order in which they were written.
std::optional<std::vector<TransformOp>> TransformOf(const std::vector<Token>& tokens) {
    std::vector<TransformOp> ops;
    if (tokens.size() == 1 && tokens[0].kind == Token::Kind::identifier && tokens[0].text == "none") return ops;
    for (const Token& token : tokens) {
        if (token.kind != Token::Kind::function) return std::nullopt;
        bool ok = true;
        const std::vector<Token> arguments = Arguments(token.arguments, ok);
        if (!ok || arguments.empty()) return std::nullopt;
        // Only rotate sets the kind; the translate forms leave the default in place. Changing
        // TransformOp's default kind would therefore change them.
        TransformOp op;
        const unsigned flags = allow_percent | allow_negative;
        if (token.text == "translate" && arguments.size() <= 2) {
            const auto x = LengthOf(arguments[0], flags);
            // With one argument the y offset stays a default Length, so translate(10px) moves
            // along x only.
            const auto y = arguments.size() == 2 ? LengthOf(arguments[1], flags) : std::optional<Length>(Length{});
            if (!x || !y) return std::nullopt;
            op.x = *x;
            op.y = *y;
        } else if ((token.text == "translateX" || token.text == "translateY") && arguments.size() == 1) {
            const auto length = LengthOf(arguments[0], flags);
            if (!length) return std::nullopt;
            (token.text == "translateX" ? op.x : op.y) = *length;
        } else if (token.text == "rotate" && arguments.size() == 1) {
            const auto angle = AngleOf(arguments[0]);
            if (!angle) return std::nullopt;
            op.kind = TransformOp::Kind::rotate;
            op.angle = *angle;
        } else {
            return std::nullopt;
        }
        ops.push_back(op);
    }
    return ops;
}

// Parses a single shadow. Lengths are taken by position as x, y, blur and spread, while "inset"
// and the colour may stand anywhere among them. A comma fits none of these, so a list of shadows
// is refused.
std::optional<Shadow> ShadowOf(const std::vector<Token>& tokens) {
    Shadow shadow;
    if (tokens.size() == 1 && tokens[0].kind == Token::Kind::identifier && tokens[0].text == "none") return shadow;
    std::vector<Length> lengths;
    bool has_colour = false;
    for (const Token& token : tokens) {
        // A second "inset" fails this test, is neither a length nor a colour, and so makes the
        // value invalid.
        if (token.kind == Token::Kind::identifier && token.text == "inset" && !shadow.inset) {
            shadow.inset = true;
            continue;
        }
        if (const auto length = LengthOf(token, allow_negative)) {
            if (lengths.size() == 4) return std::nullopt;
            lengths.push_back(*length);
            continue;
        }
        bool current = false;
        const auto colour = ColourOf(token, current);
        // currentColor is refused because a Shadow is stored with a finished colour and has no
        // flag that ComputeValues could resolve later.
        if (!colour || current || has_colour) return std::nullopt;
        shadow.colour = *colour;
        has_colour = true;
    }
    // x and y are required. They and the spread may be negative, but the blur may not: "1px 1px
    // -2px" is refused.
    if (lengths.size() < 2 || (lengths.size() >= 3 && lengths[2].value < 0)) return std::nullopt;
    shadow.none = false;
    shadow.x = lengths[0];
    shadow.y = lengths[1];
    if (lengths.size() >= 3) shadow.blur = lengths[2];
    if (lengths.size() == 4) shadow.spread = lengths[3];
    if (!has_colour) shadow.colour = Colour{0, 0, 0, 255};
    return shadow;
}

// Unquoted words are joined by one space, however many the text had. An empty result means there
// was no usable name, which ValueOf reports as invalid. Families after the first comma are ignored
// and not checked.
String FontFamilyOf(const std::vector<Token>& tokens) {
    // The first family of the list: a quoted name or the words before the first comma.
    String family;
    for (const Token& token : tokens) {
        if (token.kind == Token::Kind::comma) break;
        if (token.kind == Token::Kind::string) return String(token.text);
        if (token.kind != Token::Kind::identifier) return {};
        if (!family.empty()) family.push_back(' ');
        family += token.text;
    }
    return family;
}

// One value of one longhand.
std::optional<PropertyValue> ValueOf(PropertyId id, const std::vector<Token>& tokens, const String& base_path) {
    if (tokens.empty()) return std::nullopt;
    const Keywords& keywords = KeywordsOf(id);
    if (keywords.size() > 0) {
        if (tokens.size() != 1) return std::nullopt;
        const auto keyword = KeywordOf(tokens[0], keywords);
        if (!keyword) return std::nullopt;
        PropertyValue value;
        value.keyword = *keyword;
        return value;
    }
    switch (id) {
    case PropertyId::font_family: {
        PropertyValue value;
        value.text = FontFamilyOf(tokens);
        if (value.text.empty()) return std::nullopt;
        return value;
    }
    case PropertyId::transform: {
        const auto ops = TransformOf(tokens);
        if (!ops) return std::nullopt;
        PropertyValue value;
        value.transform = *ops;
        return value;
    }
    case PropertyId::box_shadow: {
        const auto shadow = ShadowOf(tokens);
        if (!shadow) return std::nullopt;
        PropertyValue value;
        value.shadow = *shadow;
        return value;
    }
    default: break;
    }
    if (tokens.size() != 1) return std::nullopt;
    const Token& token = tokens[0];
    switch (id) {
    case PropertyId::left:
    case PropertyId::top:
    case PropertyId::right:
    case PropertyId::bottom: return LengthValue(token, allow_percent | allow_auto | allow_negative);
    case PropertyId::width:
    case PropertyId::height:
    case PropertyId::flex_basis: return LengthValue(token, allow_percent | allow_auto);
    case PropertyId::min_width:
    case PropertyId::min_height:
    case PropertyId::row_gap:
    case PropertyId::column_gap: return LengthValue(token, allow_percent);
    case PropertyId::max_width:
    case PropertyId::max_height: return LengthValue(token, allow_percent | allow_none);
    case PropertyId::font_size: return LengthValue(token, allow_percent);
    case PropertyId::transform_origin_x: return OriginValue(token, false);
    case PropertyId::transform_origin_y: return OriginValue(token, true);
    // A keyword of 1 marks a multiplier held in number; otherwise length holds the value. The bare
    // number is tested before the length, so "0" is a multiplier too. ComputeValues keeps the two
    // apart because they inherit differently.
    case PropertyId::line_height: {
        if (token.kind == Token::Kind::identifier && token.text == "normal") {
            PropertyValue value;
            value.keyword = 1;
            value.number = 1.2f;
            return value;
        }
        if (token.kind == Token::Kind::number && token.unit.empty() && token.number >= 0) {
            PropertyValue value;
            value.keyword = 1;
            value.number = static_cast<float>(token.number);
            return value;
        }
        return LengthValue(token, allow_percent);
    }
    case PropertyId::opacity:
    case PropertyId::flex_grow:
    case PropertyId::flex_shrink: {
        if (token.kind != Token::Kind::number || !token.unit.empty() || token.number < 0) return std::nullopt;
        PropertyValue value;
        // Opacity above 1 is lowered to 1 rather than refused, while the flex factors have no
        // upper limit here.
        value.number = static_cast<float>(id == PropertyId::opacity ? std::min(token.number, 1.0) : token.number);
        return value;
    }
    // The weight itself is stored in keyword: bold is 700, and a number must be whole and lie from
    // 1 to 1000.
    case PropertyId::font_weight: {
        PropertyValue value;
        if (const auto keyword = KeywordOf(token, {{"normal", 400}, {"bold", 700}})) {
            value.keyword = *keyword;
        } else if (token.kind == Token::Kind::number && token.unit.empty() && token.number >= 1 && token.number <= 1000 &&
                   token.number == std::floor(token.number)) {
            value.keyword = static_cast<int>(token.number);
        } else {
            return std::nullopt;
        }
        return value;
    }
    case PropertyId::z_index: {
        PropertyValue value;
        if (token.kind == Token::Kind::identifier && token.text == "auto") {
            // Here a keyword of 1 means auto, and a number leaves the field at its default.
            value.keyword = 1;
        } else if (token.kind == Token::Kind::number && token.unit.empty() && token.number == std::floor(token.number) &&
                   std::fabs(token.number) < 1e9) {
            value.number = static_cast<float>(token.number);
        } else {
            return std::nullopt;
        }
        return value;
    }
    case PropertyId::cursor: {
        if (token.kind != Token::Kind::identifier) return std::nullopt;
        PropertyValue value;
        // "auto" is stored as empty text. Since that is still a declared value, it replaces a
        // cursor inherited from the parent.
        if (token.text != "auto") value.text = String(token.text);
        return value;
    }
    case PropertyId::decorator: {
        PropertyValue value;
        if (token.kind == Token::Kind::identifier && token.text == "none") return value;
        if (token.kind != Token::Kind::function || token.text != "image") return std::nullopt;
        std::vector<Token> arguments;
        const std::string_view argument = Trim(token.arguments);
        if (argument.empty()) return std::nullopt;
        String name;
        // A quoted name goes through Tokenize, and must be the only argument. A bare name is taken
        // raw instead, because a path such as a/b would be split at the slash.
        if (argument.front() == '"' || argument.front() == '\'') {
            if (!Tokenize(argument, arguments) || arguments.size() != 1 || arguments[0].kind != Token::Kind::string) return std::nullopt;
            name = String(arguments[0].text);
        } else {
            if (argument.find_first_of(" \t\n\r,()") != std::string_view::npos) return std::nullopt;
            name = String(argument);
        }
        if (name.empty()) return std::nullopt;
        value.decorator.none = false;
        value.decorator.name = name;
        // The name and the joined path are both kept. Whether the name is a sprite or an image
        // file is decided in ComputeValues, which has the sprite table; the path needs base_path,
        // known only while parsing.
        System().JoinPath(value.decorator.path, base_path, name);
        return value;
    }
    default: break;
    }
    if (IsSide(id, PropertyId::margin_top)) return LengthValue(token, allow_percent | allow_auto | allow_negative);
    if (IsSide(id, PropertyId::padding_top)) return LengthValue(token, allow_percent);
    // Flags of 0 rule out percentages, so ComputeValues can reduce widths and radii to plain pixel
    // numbers.
    if (IsSide(id, PropertyId::border_top_width) || IsSide(id, PropertyId::border_top_left_radius)) return LengthValue(token, 0);
    if (IsSide(id, PropertyId::border_top_color) || id == PropertyId::color || id == PropertyId::background_color) {
        PropertyValue value;
        // ColourOf writes the current-colour flag straight into the value that is returned.
        const auto colour = ColourOf(token, value.current_colour);
        if (!colour) return std::nullopt;
        value.colour = *colour;
        return value;
    }
    return std::nullopt;
}

// Splits tokens at white space into the values of a 1-to-4 value shorthand (top, right,
// bottom, left; or the corners from the top left).
bool FourSides(const std::vector<Token>& tokens, PropertyId first, const String& base_path, std::vector<Declaration>& out) {
    if (tokens.empty() || tokens.size() > 4) return false;
    std::vector<PropertyValue> values;
    for (const Token& token : tokens) {
        // All four members share one grammar, so each token is checked against the first. Nothing
        // is added to out until every token has passed.
        const auto value = ValueOf(first, {token}, base_path);
        if (!value) return false;
        values.push_back(*value);
    }
    // The row is the number of values less one, the column the side. Three values "1px 2px 3px"
    // use row 2, {0, 1, 2, 1}: top 1px, right 2px, bottom 3px and left 2px again.
    static constexpr int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (int side = 0; side < 4; ++side) out.push_back({Offset(first, side), values[static_cast<std::size_t>(pick[values.size() - 1][side])]});
    return true;
}

// border, border-top ...: a width, an optional style word and an optional colour.
bool Border(const std::vector<Token>& tokens, int first_side, int sides, std::vector<Declaration>& out) {
    PropertyValue width;
    PropertyValue colour;
    // Without a colour in the text, the border takes the element's text colour.
    colour.current_colour = true;
    bool has_width = false, has_colour = false, has_style = false, none = false;
    for (const Token& token : tokens) {
        if (token.kind == Token::Kind::identifier && (token.text == "solid" || token.text == "none") && !has_style) {
            has_style = true;
            none = token.text == "none";
            continue;
        }
        if (const auto length = LengthOf(token, 0); length && !has_width) {
            width.length = *length;
            has_width = true;
            continue;
        }
        bool current = false;
        const auto value = ColourOf(token, current);
        if (!value || has_colour) return false;
        colour.colour = *value;
        colour.current_colour = current;
        has_colour = true;
    }
    // "none" wins over a given width, and makes a missing one acceptable. In the other cases the
    // width is required, so "solid red" alone is refused.
    if (none) {
        width.length = {};
    } else if (!has_width) {
        return false;
    }
    for (int side = first_side; side < first_side + sides; ++side) {
        out.push_back({Offset(PropertyId::border_top_width, side), width});
        out.push_back({Offset(PropertyId::border_top_color, side), colour});
    }
    return true;
}

// Always writes all three longhands, so parts left out of the text are reset as well. "flex: 2"
// gives grow 2, shrink 1 and basis 0%; "flex: 100px" gives grow 1, shrink 1 and basis 100px.
bool Flex(const std::vector<Token>& tokens, std::vector<Declaration>& out) {
    PropertyValue grow, shrink, basis;
    shrink.number = 1.0f;
    if (tokens.size() == 1 && tokens[0].kind == Token::Kind::identifier && (tokens[0].text == "none" || tokens[0].text == "auto")) {
        const bool none = tokens[0].text == "none";
        grow.number = none ? 0.0f : 1.0f;
        shrink.number = none ? 0.0f : 1.0f;
        basis.length = {0, Unit::auto_};
    } else {
        // Unitless numbers are grow and shrink, in that order; anything else is the basis.
        int numbers = 0;
        bool has_basis = false;
        basis.length = {0, Unit::percent};
        grow.number = 1.0f;
        for (const Token& token : tokens) {
            // Once grow and shrink are taken, a bare 0 can still be the basis: in "1 1 0" the
            // third token goes on to LengthOf and becomes 0px. A bare number after the basis is
            // refused unless it is zero, and then fails as a second basis.
            if (token.kind == Token::Kind::number && token.unit.empty() && numbers < 2 && !has_basis && token.number >= 0) {
                (numbers == 0 ? grow : shrink).number = static_cast<float>(token.number);
                ++numbers;
                continue;
            }
            const auto length = LengthOf(token, allow_percent | allow_auto);
            if (!length || has_basis) return false;
            basis.length = *length;
            has_basis = true;
        }
        if (numbers == 0 && !has_basis) return false;
    }
    out.push_back({PropertyId::flex_grow, grow});
    out.push_back({PropertyId::flex_shrink, shrink});
    out.push_back({PropertyId::flex_basis, basis});
    return true;
}

// The words top and bottom belong to y wherever they stand; other tokens fill x first and then y.
// So "top 20px" gives y 0% and x 20px, and a lone "top" leaves x at the centre.
bool TransformOrigin(const std::vector<Token>& tokens, std::vector<Declaration>& out) {
    if (tokens.empty() || tokens.size() > 2) return false;
    std::optional<PropertyValue> x, y;
    for (const Token& token : tokens) {
        const bool vertical_word = token.kind == Token::Kind::identifier && (token.text == "top" || token.text == "bottom");
        const bool horizontal_word = token.kind == Token::Kind::identifier && (token.text == "left" || token.text == "right");
        if (vertical_word || (!horizontal_word && x)) {
            // An axis that is already filled is an error, so "top bottom" is refused.
            if (y) return false;
            y = OriginValue(token, true);
            if (!y) return false;
        } else {
            if (x) return false;
            x = OriginValue(token, false);
            if (!x) return false;
        }
    }
    PropertyValue centre;
    centre.length = {50, Unit::percent};
    out.push_back({PropertyId::transform_origin_x, x ? *x : centre});
    out.push_back({PropertyId::transform_origin_y, y ? *y : centre});
    return true;
}

bool Pair(const std::vector<Token>& tokens, PropertyId first, PropertyId second, const String& base_path, std::vector<Declaration>& out) {
    if (tokens.empty() || tokens.size() > 2) return false;
    const auto a = ValueOf(first, {tokens[0]}, base_path);
    // With one token, back() is also the first, so a single value serves both properties. "gap:
    // 4px 8px" gives 4px between rows and 8px between columns.
    const auto b = ValueOf(second, {tokens.back()}, base_path);
    if (!a || !b) return false;
    out.push_back({first, *a});
    out.push_back({second, *b});
    return true;
}

// Reduces a length to a bare number: 2em at a font size of 16 is 32, and 10dp at a ratio of 1.5 is
// 15. For other units the value is returned unscaled, so a caller that can meet a percentage must
// handle it beforehand.
float Resolve(const Length& length, float dp_ratio, float font_size) {
    switch (length.unit) {
    case Unit::dp: return length.value * dp_ratio;
    case Unit::em: return length.value * font_size;
    default: return length.value;
    }
}

// Percentages, auto and none pass through unchanged, since they carry no pixel value until the
// layout sizes are known.
Length ResolveLength(const Length& length, float dp_ratio, float font_size) {
    if (length.unit == Unit::dp || length.unit == Unit::em) return {Resolve(length, dp_ratio, font_size), Unit::px};
    return length;
}

// Valid only for a keyword that came from the same property's list in KeywordsOf; the cast itself
// checks nothing.
template <typename E>
E As(const PropertyValue& value) {
    return static_cast<E>(value.keyword);
}

}  // namespace

std::string_view PropertyName(PropertyId id) { return property_names[static_cast<std::size_t>(id)]; }

// The same set is spelled out field by field in InheritedDiffer and at the top of ComputeValues,
// so a change to one needs the other two.
bool IsInherited(PropertyId id) {
    switch (id) {
    case PropertyId::color:
    case PropertyId::font_family:
    case PropertyId::font_size:
    case PropertyId::font_weight:
    case PropertyId::font_style:
    case PropertyId::line_height:
    case PropertyId::text_align:
    case PropertyId::white_space:
    case PropertyId::visibility:
    case PropertyId::cursor:
    case PropertyId::pointer_events: return true;
    default: return false;
    }
}

// Expands a name to the longhands it sets, or returns an empty list for an unknown name, which
// ParseDeclaration uses as its test. A new shorthand must be added in both functions: if it is
// only here, every value for it is reported as invalid.
std::vector<PropertyId> PropertiesOf(std::string_view name) {
    if (const auto id = LonghandOf(name)) return {*id};
    const auto sides = [](PropertyId first) { return std::vector<PropertyId>{first, Offset(first, 1), Offset(first, 2), Offset(first, 3)}; };
    if (name == "margin") return sides(PropertyId::margin_top);
    if (name == "padding") return sides(PropertyId::padding_top);
    if (name == "border-width") return sides(PropertyId::border_top_width);
    if (name == "border-color") return sides(PropertyId::border_top_color);
    if (name == "border-radius") return sides(PropertyId::border_top_left_radius);
    if (name == "border") {
        std::vector<PropertyId> ids = sides(PropertyId::border_top_width);
        const std::vector<PropertyId> colours = sides(PropertyId::border_top_color);
        ids.insert(ids.end(), colours.begin(), colours.end());
        return ids;
    }
    // The order must match Offset, since the index in this list is the side number.
    static constexpr std::string_view border_sides[] = {"border-top", "border-right", "border-bottom", "border-left"};
    for (int side = 0; side < 4; ++side) {
        if (name == border_sides[side]) return {Offset(PropertyId::border_top_width, side), Offset(PropertyId::border_top_color, side)};
    }
    if (name == "overflow") return {PropertyId::overflow_x, PropertyId::overflow_y};
    if (name == "flex") return {PropertyId::flex_grow, PropertyId::flex_shrink, PropertyId::flex_basis};
    if (name == "gap") return {PropertyId::row_gap, PropertyId::column_gap};
    if (name == "transform-origin") return {PropertyId::transform_origin_x, PropertyId::transform_origin_y};
    return {};
}

// Adds to out only when the whole declaration is valid; on failure out is untouched and error says
// why. On success error is left as it was. Names and values are trimmed here, so callers may pass
// the raw text on either side of the colon.
bool ParseDeclaration(std::string_view name, std::string_view value, const String& base_path, std::vector<Declaration>& out,
                      String& error) {
    value = Trim(value);
    name = Trim(name);
    std::vector<Token> tokens;
    // Captures by reference and is called after the trimming, so the message shows the trimmed
    // texts. It returns false so that callers can return its result directly.
    const auto invalid = [&] {
        error = "invalid value '" + String(value) + "' for " + String(name);
        return false;
    };
    if (PropertiesOf(name).empty()) {
        error = "unknown property '" + String(name) + "'";
        return false;
    }
    if (!Tokenize(value, tokens) || tokens.empty()) return invalid();
    // Results are gathered apart from out, so that no helper can leave half of a shorthand behind.
    std::vector<Declaration> parsed;
    bool ok = false;
    if (const auto id = LonghandOf(name)) {
        if (const auto parsed_value = ValueOf(*id, tokens, base_path)) {
            parsed.push_back({*id, *parsed_value});
            ok = true;
        }
    } else if (name == "margin") {
        ok = FourSides(tokens, PropertyId::margin_top, base_path, parsed);
    } else if (name == "padding") {
        ok = FourSides(tokens, PropertyId::padding_top, base_path, parsed);
    } else if (name == "border-width") {
        ok = FourSides(tokens, PropertyId::border_top_width, base_path, parsed);
    } else if (name == "border-color") {
        ok = FourSides(tokens, PropertyId::border_top_color, base_path, parsed);
    } else if (name == "border-radius") {
        ok = FourSides(tokens, PropertyId::border_top_left_radius, base_path, parsed);
    } else if (name == "border") {
        ok = Border(tokens, 0, 4, parsed);
    } else if (name == "border-top" || name == "border-right" || name == "border-bottom" || name == "border-left") {
        const int side = name == "border-top" ? 0 : name == "border-right" ? 1 : name == "border-bottom" ? 2 : 3;
        ok = Border(tokens, side, 1, parsed);
    } else if (name == "overflow") {
        ok = Pair(tokens, PropertyId::overflow_x, PropertyId::overflow_y, base_path, parsed);
    } else if (name == "flex") {
        ok = Flex(tokens, parsed);
    } else if (name == "gap") {
        ok = Pair(tokens, PropertyId::row_gap, PropertyId::column_gap, base_path, parsed);
    } else if (name == "transform-origin") {
        ok = TransformOrigin(tokens, parsed);
    }
    if (!ok) return invalid();
    out.insert(out.end(), parsed.begin(), parsed.end());
    return true;
}

// A bad declaration is recorded with its line and the rest of the block is still parsed, so one
// mistake costs only that declaration. Valid ones are added in the order of the text.
void ParseDeclarationBlock(std::string_view block, const String& base_path, int first_line, std::vector<Declaration>& out,
                           std::vector<DeclarationFault>& faults) {
    ForEachDeclaration(block, first_line, [&](std::string_view piece, int line) {
        // Split at the first colon only; later colons, as in a quoted image path, stay in the
        // value.
        const std::size_t colon = piece.find(':');
        String error;
        if (colon == std::string_view::npos) {
            faults.push_back({line, "declaration without ':'"});
        } else if (!ParseDeclaration(piece.substr(0, colon), piece.substr(colon + 1), base_path, out, error)) {
            faults.push_back({line, error});
        }
    });
}

// Compares exactly the fields that ComputeValues copies from a parent. An inherited field missing
// here would let a change go unnoticed by whoever relies on this test.
bool InheritedDiffer(const ComputedValues& a, const ComputedValues& b) {
    return a.color != b.color || a.font_family != b.font_family || a.font_size != b.font_size || a.font_weight != b.font_weight ||
           a.font_style != b.font_style || a.line_height_is_number != b.line_height_is_number || a.line_height != b.line_height ||
           a.text_align != b.text_align || a.white_space != b.white_space || a.visibility != b.visibility || a.cursor != b.cursor ||
           a.pointer_events != b.pointer_events;
}

// Starts from defaults, copies the inherited fields, then overlays the winners; a null winner
// leaves the field as it stands. The font size and the colour come first because later values are
// derived from them. parent may be null for a root, but must not be the same object as out.
void ComputeValues(const Winners& winners, const ComputedValues* parent, float dp_ratio, const SpriteTable& sprites,
                   ComputedValues& out) {
    // Clears anything left from an earlier computation, so out may be reused for another element.
    out = ComputedValues{};
    if (parent != nullptr) {
        out.color = parent->color;
        out.font_family = parent->font_family;
        out.font_size = parent->font_size;
        out.font_weight = parent->font_weight;
        out.font_style = parent->font_style;
        out.line_height_is_number = parent->line_height_is_number;
        out.line_height = parent->line_height;
        out.text_align = parent->text_align;
        out.white_space = parent->white_space;
        out.visibility = parent->visibility;
        out.cursor = parent->cursor;
        out.pointer_events = parent->pointer_events;
    }
    const auto won = [&](PropertyId id) { return winners[static_cast<std::size_t>(id)]; };
    // The font size first: every other em is measured by it.
    if (const PropertyValue* value = won(PropertyId::font_size)) {
        // For the font size itself, em and % refer to the parent, with 16 as the base for a root.
        // With a parent size of 20, both "1.5em" and "150%" give 30.
        const float parent_size = parent ? parent->font_size : 16.0f;
        const Length& length = value->length;
        out.font_size = length.unit == Unit::percent ? length.value / 100.0f * parent_size
                        : length.unit == Unit::em    ? length.value * parent_size
                                                     : Resolve(length, dp_ratio, parent_size);
    }
    if (const PropertyValue* value = won(PropertyId::color)) {
        // currentColor on the colour property itself means the inherited colour, which out already
        // holds.
        if (!value->current_colour) out.color = value->colour;
    }
    const float font_size = out.font_size;
    // Leaves percentages and auto in place for layout, and uses the element's own font size, not
    // the parent's, for em.
    const auto length = [&](PropertyId id, Length& target) {
        if (const PropertyValue* value = won(id)) target = ResolveLength(value->length, dp_ratio, font_size);
    };
    for (int side = 0; side < 4; ++side) {
        const std::size_t s = static_cast<std::size_t>(side);
        length(Offset(PropertyId::margin_top, side), out.margin[s]);
        length(Offset(PropertyId::padding_top, side), out.padding[s]);
        if (const PropertyValue* value = won(Offset(PropertyId::border_top_width, side))) out.border_width[s] = Resolve(value->length, dp_ratio, font_size);
        if (const PropertyValue* value = won(Offset(PropertyId::border_top_left_radius, side)))
            out.border_radius[s] = Resolve(value->length, dp_ratio, font_size);
        const PropertyValue* colour = won(Offset(PropertyId::border_top_color, side));
        // Assigned for each side even when no border colour was declared, so an undeclared side
        // follows the text colour. This needs out.color to be final.
        out.border_color[s] = colour && !colour->current_colour ? colour->colour : out.color;
    }
    length(PropertyId::left, out.left);
    length(PropertyId::top, out.top);
    length(PropertyId::right, out.right);
    length(PropertyId::bottom, out.bottom);
    length(PropertyId::width, out.width);
    length(PropertyId::height, out.height);
    length(PropertyId::min_width, out.min_width);
    length(PropertyId::min_height, out.min_height);
    length(PropertyId::max_width, out.max_width);
    length(PropertyId::max_height, out.max_height);
    length(PropertyId::flex_basis, out.flex_basis);
    length(PropertyId::row_gap, out.row_gap);
    length(PropertyId::column_gap, out.column_gap);
    length(PropertyId::transform_origin_x, out.transform_origin_x);
    length(PropertyId::transform_origin_y, out.transform_origin_y);
    if (const PropertyValue* v = won(PropertyId::display)) out.display = As<Display>(*v);
    if (const PropertyValue* v = won(PropertyId::position)) out.position = As<Position>(*v);
    if (const PropertyValue* v = won(PropertyId::box_sizing)) out.box_sizing = As<BoxSizing>(*v);
    // Unlike a border, an undeclared background keeps its default; only an explicit currentColor
    // takes the text colour.
    if (const PropertyValue* v = won(PropertyId::background_color)) out.background_color = v->current_colour ? out.color : v->colour;
    if (const PropertyValue* v = won(PropertyId::opacity)) out.opacity = v->number;
    if (const PropertyValue* v = won(PropertyId::font_family)) out.font_family = v->text;
    if (const PropertyValue* v = won(PropertyId::font_weight)) out.font_weight = v->keyword;
    if (const PropertyValue* v = won(PropertyId::font_style)) out.font_style = As<FontStyle>(*v);
    if (const PropertyValue* v = won(PropertyId::line_height)) {
        // A multiplier is stored as it is, so children apply it to their own font size, while a
        // length or percentage is fixed here. At a font size of 20, "150%" becomes 30 and is
        // inherited as 30, whereas "1.5" is inherited as 1.5.
        out.line_height_is_number = v->keyword == 1;
        out.line_height = v->keyword == 1                      ? v->number
                          : v->length.unit == Unit::percent ? v->length.value / 100.0f * font_size
                                                            : Resolve(v->length, dp_ratio, font_size);
    }
    if (const PropertyValue* v = won(PropertyId::text_align)) out.text_align = As<TextAlign>(*v);
    if (const PropertyValue* v = won(PropertyId::white_space)) out.white_space = As<WhiteSpace>(*v);
    if (const PropertyValue* v = won(PropertyId::overflow_x)) out.overflow_x = As<Overflow>(*v);
    if (const PropertyValue* v = won(PropertyId::overflow_y)) out.overflow_y = As<Overflow>(*v);
    if (const PropertyValue* v = won(PropertyId::z_index)) {
        // The flag tells auto apart from an explicit 0, which would otherwise look the same in
        // z_index.
        out.z_index_auto = v->keyword == 1;
        out.z_index = static_cast<int>(v->number);
    }
    if (const PropertyValue* v = won(PropertyId::visibility)) out.visibility = As<Visibility>(*v);
    if (const PropertyValue* v = won(PropertyId::flex_grow)) out.flex_grow = v->number;
    if (const PropertyValue* v = won(PropertyId::flex_shrink)) out.flex_shrink = v->number;
    if (const PropertyValue* v = won(PropertyId::flex_direction)) out.flex_direction = As<FlexDirection>(*v);
    if (const PropertyValue* v = won(PropertyId::flex_wrap)) out.flex_wrap = As<FlexWrap>(*v);
    if (const PropertyValue* v = won(PropertyId::justify_content)) out.justify_content = As<JustifyContent>(*v);
    if (const PropertyValue* v = won(PropertyId::align_items)) out.align_items = As<Align>(*v);
    if (const PropertyValue* v = won(PropertyId::align_self)) out.align_self = As<Align>(*v);
    if (const PropertyValue* v = won(PropertyId::align_content)) out.align_content = As<Align>(*v);
    if (const PropertyValue* v = won(PropertyId::transform)) {
        out.transform = v->transform;
        // Works on the copy in out, because the declared value is const and is resolved anew for
        // each element's font size. Percentages remain for the time when the box size is known.
        for (TransformOp& op : out.transform) {
            op.x = ResolveLength(op.x, dp_ratio, font_size);
            op.y = ResolveLength(op.y, dp_ratio, font_size);
        }
    }
    if (const PropertyValue* v = won(PropertyId::box_shadow)) {
        out.box_shadow = v->shadow;
        // Pointers let one loop resolve all four lengths in place. Lengths that the declaration
        // left out keep their defaults and pass through the same step.
        for (Length* l : {&out.box_shadow.x, &out.box_shadow.y, &out.box_shadow.blur, &out.box_shadow.spread}) {
            *l = ResolveLength(*l, dp_ratio, font_size);
        }
    }
    if (const PropertyValue* v = won(PropertyId::cursor)) out.cursor = v->text;
    if (const PropertyValue* v = won(PropertyId::pointer_events)) out.pointer_events = As<PointerEvents>(*v);
    if (const PropertyValue* v = won(PropertyId::tab_index)) out.tab_index = As<TabIndex>(*v);
    // A winning "none" leaves the decorator at its default, the same result as having no
    // declaration.
    if (const PropertyValue* v = won(PropertyId::decorator); v && !v->decorator.none) {
        out.decorator.none = false;
        // A sprite name takes precedence over a file of the same name. The sprite brings its own
        // image path, rectangle and resolution; otherwise the path joined at parse time is used,
        // and has_rect stays at its default.
        if (const auto sprite = sprites.find(v->decorator.name); sprite != sprites.end()) {
            out.decorator.path = sprite->second.image_path;
            out.decorator.has_rect = true;
            out.decorator.rect = sprite->second.rect;
            out.decorator.resolution = sprite->second.resolution;
        } else {
            out.decorator.path = v->decorator.path;
        }
    }
}

}  // namespace Rml::detail
