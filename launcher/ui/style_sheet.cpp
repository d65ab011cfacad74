// The RCSS parser and the documents' merged sheets.
#include "launcher/ui/internal/style_sheet.h"

#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>

namespace Rml::detail {
namespace {

// Parses one sheet from a copy of its text with the comments blanked out. Positions are offsets
// into that copy, and a range excludes its end. The rule methods report a fault, skip the
// construct and return where to go on, so one bad rule does not stop the rest. Results are
// appended to the caller's sheet as they are found; the path and the sheet are held by reference
// and must outlive the parser.
class SheetParser {
public:
    SheetParser(std::string_view text, const String& path, int first_line, StyleSheet& sheet)
        : m_path(path), m_first_line(first_line), m_sheet(sheet), m_line(first_line) {
        // Runs in the body because it may warn, which needs the line counters already initialised.
        StripComments(text);
    }

    // The -1 marks rules that stand outside any @media block.
    void Run() { Rules(0, m_text.size(), -1); }

private:
    // The two overloads differ only in the argument's type: a std::size_t is an offset still to be
    // turned into a line, an int is a line already known.
    void Warn(std::size_t position, const String& what) {
        LogMessage(Log::LT_WARNING, "RCSS parse error at line " + std::to_string(LineAt(position)) + ": " + what);
    }
    void Warn(int line, const String& what) {
        LogMessage(Log::LT_WARNING, "RCSS parse error at line " + std::to_string(line) + ": " + what);
    }

    // Comments become spaces (newlines kept, so lines still count right).
    void StripComments(std::string_view text) {
        m_text.reserve(text.size());
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                const std::size_t end = text.find("*/", i + 2);
                const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
                // One character goes out for each that comes in, so offsets stay equal to those in
                // the original text.
                for (std::size_t j = i; j < stop; ++j) m_text.push_back(text[j] == '\n' ? '\n' : ' ');
                if (end == std::string_view::npos) m_unterminated_comment = i;
                i = stop;
            } else {
                m_text.push_back(text[i++]);
            }
        }
        if (m_unterminated_comment != String::npos) Warn(m_unterminated_comment, "unterminated comment");
    }

    // Lines are asked for in increasing positions; the count moves forward only.
    int LineAt(std::size_t position) {
        // An earlier position than the last one restarts the count from the top, which costs a
        // rescan but gives the right line.
        if (position < m_line_position) {
            m_line_position = 0;
            m_line = m_first_line;
        }
        // Adds the newlines between the last position and this one: with a first line of 10 and
        // two newlines before the position, the result is 12.
        m_line += static_cast<int>(std::count(m_text.begin() + static_cast<std::ptrdiff_t>(m_line_position),
                                              m_text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
        m_line_position = position;
        return m_line;
    }

    std::size_t SkipSpace(std::size_t pos, std::size_t end) const {
        while (pos < end && IsSpace(m_text[pos])) ++pos;
        return pos;
    }

    // The first of `stops` at or after pos, outside strings; `end` when none.
    std::size_t FindOutsideStrings(std::size_t pos, std::size_t end, std::string_view stops) const {
        // Holds the quote character that opened the string, so an apostrophe inside double quotes
        // does not end it. The search must start outside a string; a string left open runs to
        // `end`.
        char quote = 0;
        for (; pos < end; ++pos) {
            const char c = m_text[pos];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (stops.find(c) != std::string_view::npos) {
                return pos;
            }
        }
        return end;
    }

    // The '}' that closes the block opened at `open`; `end` when it is missing.
    std::size_t BlockEnd(std::size_t open, std::size_t end) const {
        // The brace at `open` is counted first. In "{a{b}c}" the depth goes 1, 2, 1, 0 and the
        // result is offset 6.
        int depth = 0;
        std::size_t pos = open;
        while (pos < end) {
            pos = FindOutsideStrings(pos, end, "{}");
            if (pos >= end) break;
            depth += m_text[pos] == '{' ? 1 : -1;
            if (depth == 0) return pos;
            ++pos;
        }
        return end;
    }

    // Also called for the inside of an @media block, with `media` as the index of its query and
    // `end` at its closing brace, so that brace is not seen as a stray one. Each branch moves
    // `pos` forward, which is what ends the loop.
    void Rules(std::size_t pos, std::size_t end, int media) {
        while (true) {
            pos = SkipSpace(pos, end);
            if (pos >= end) return;
            if (m_text[pos] == '}') {
                Warn(pos, "unexpected '}'");
                ++pos;
            } else if (m_text[pos] == '@') {
                pos = AtRule(pos, end, media);
            } else {
                pos = Rule(pos, end, media);
            }
        }
    }

    // Returns the position after the rule.
    std::size_t Rule(std::size_t pos, std::size_t end, int media) {
        // Stopping at ';' and '}' too keeps a stray "color: red;" from swallowing the selector of
        // the next rule.
        const std::size_t open = FindOutsideStrings(pos, end, "{};");
        if (open >= end || m_text[open] != '{') {
            Warn(pos, "selector without a block");
            return open >= end ? end : open + 1;
        }
        const std::size_t close = BlockEnd(open, end);
        // An unclosed block is still parsed, as if it closed at the end of the range.
        if (close >= end) Warn(open, "unclosed block");
        const std::string_view prelude = Trim(std::string_view(m_text).substr(pos, open - pos));
        SelectorList selectors;
        String error;
        // One bad selector drops the whole rule, including the valid selectors in its list.
        if (!ParseSelectorList(prelude, selectors, error)) {
            Warn(pos, "invalid selector '" + String(prelude) + "': " + error);
            return close >= end ? end : close + 1;
        }
        Declarations(open, close, selectors, media);
        return close >= end ? end : close + 1;
    }

    void Declarations(std::size_t open, std::size_t close, const SelectorList& selectors, int media) {
        // Shared by the rules made from one selector list: "a, b { ... }" gives two rules that
        // point to the same declarations.
        auto declarations = std::make_shared<std::vector<Declaration>>();
        std::vector<DeclarationFault> faults;
        // The block's text starts right after the brace, so the brace's line is the line it counts
        // from.
        ParseDeclarationBlock(std::string_view(m_text).substr(open + 1, close - open - 1), m_path, LineAt(open), *declarations, faults);
        for (const DeclarationFault& fault : faults) Warn(fault.line, fault.what);
        for (const ComplexSelector& selector : selectors.selectors) {
            // The origin and order set here are local to this sheet; Append assigns both again
            // when it merges.
            m_sheet.rules.push_back({selector, declarations, media, 1, static_cast<int>(m_sheet.rules.size())});
        }
    }

    std::size_t AtRule(std::size_t pos, std::size_t end, int media) {
        std::size_t name_end = pos + 1;
        while (name_end < end && IsNameChar(m_text[name_end])) ++name_end;
        const String name = m_text.substr(pos + 1, name_end - pos - 1);
        // An at-rule that ends in ';' instead of a block, such as "@import x;", is reported and
        // skipped up to that semicolon.
        const std::size_t open = FindOutsideStrings(name_end, end, "{;}");
        if (open >= end || m_text[open] != '{') {
            Warn(pos, "@" + name + " without a block");
            return open >= end ? end : open + 1;
        }
        const std::size_t close = BlockEnd(open, end);
        if (close >= end) Warn(open, "unclosed block");
        // Worked out before the contents are looked at, so a rejected at-rule is skipped with its
        // whole block.
        const std::size_t next = close >= end ? end : close + 1;
        const std::string_view prelude = Trim(std::string_view(m_text).substr(name_end, open - name_end));
        if (name == "media") {
            // A rule has room for one query index, so nested conditions could not be expressed.
            if (media >= 0) {
                Warn(pos, "@media inside @media");
                return next;
            }
            MediaQuery query;
            String error;
            if (!ParseMedia(prelude, query, error)) {
                Warn(pos, "invalid media query '" + String(prelude) + "': " + error);
                return next;
            }
            // The query has to be in the list before its rules are parsed, since they record its
            // index; the first query of a sheet gets 0.
            m_sheet.media.push_back(std::move(query));
            Rules(open + 1, close, static_cast<int>(m_sheet.media.size() - 1));
        } else if (name == "spritesheet") {
            // Sprites are stored without a query index and so cannot depend on one.
            if (media >= 0) {
                Warn(pos, "@spritesheet inside @media");
                return next;
            }
            SpriteSheet(pos, prelude, open, close);
        } else {
            Warn(pos, "unknown at-rule '@" + name + "'");
        }
        return next;
    }

    // Commas separate alternatives, and "and" joins the conditions within one. "(min-width: 600px)
    // and (max-width: 900px), (min-height: 400px)" yields two alternatives, with two conditions
    // and one. On failure `error` is set and the caller discards the query.
    static bool ParseMedia(std::string_view text, MediaQuery& query, String& error) {
        std::vector<MediaCondition> conditions;
        std::size_t pos = 0;
        bool expect_condition = true;
        while (true) {
            while (pos < text.size() && IsSpace(text[pos])) ++pos;
            if (pos >= text.size()) break;
            if (expect_condition) {
                if (text[pos] != '(') {
                    error = "expected '('";
                    return false;
                }
                const std::size_t close = text.find(')', pos);
                if (close == std::string_view::npos) {
                    error = "unclosed '('";
                    return false;
                }
                const std::string_view inside = text.substr(pos + 1, close - pos - 1);
                const std::size_t colon = inside.find(':');
                if (colon == std::string_view::npos) {
                    error = "expected a feature and a value";
                    return false;
                }
                const std::string_view feature = Trim(inside.substr(0, colon));
                // Starts as min-width; the last branch of the chain below rejects the names that
                // are none of the four.
                MediaCondition condition{MediaCondition::Feature::min_width, {}};
                if (feature == "max-width") {
                    condition.feature = MediaCondition::Feature::max_width;
                } else if (feature == "min-height") {
                    condition.feature = MediaCondition::Feature::min_height;
                } else if (feature == "max-height") {
                    condition.feature = MediaCondition::Feature::max_height;
                } else if (feature != "min-width") {
                    error = "unknown media feature '" + String(feature) + "'";
                    return false;
                }
                // The size is a length in dp or px, parsed as a width declaration would be.
                std::vector<Declaration> probe;
                String length_error;
                if (!ParseDeclaration("min-width", inside.substr(colon + 1), {}, probe, length_error) ||
                    (probe[0].value.length.unit != Unit::dp && probe[0].value.length.unit != Unit::px)) {
                    // Other units are refused because MediaMatches converts dp and takes anything
                    // else as pixels.
                    error = "expected a length in dp or px";
                    return false;
                }
                condition.value = probe[0].value.length;
                conditions.push_back(condition);
                pos = close + 1;
                expect_condition = false;
            } else if (text.substr(pos, 3) == "and" && (pos + 3 >= text.size() || !IsNameChar(text[pos + 3]))) {
                // The check of the following character makes "and" a whole word, so a longer name
                // that starts with it is an error.
                pos += 3;
                expect_condition = true;
            } else if (text[pos] == ',') {
                query.alternatives.push_back(std::move(conditions));
                // A moved-from vector has no guaranteed contents, so it is emptied before the next
                // alternative.
                conditions.clear();
                ++pos;
                expect_condition = true;
            } else {
                error = "expected 'and' or ','";
                return false;
            }
        }
        // Catches an empty query as well as one that ends in "and" or a comma.
        if (expect_condition) {
            error = "expected a condition";
            return false;
        }
        query.alternatives.push_back(std::move(conditions));
        return true;
    }

    // Sprites are gathered locally and added to the sheet after the whole block has been read,
    // because src and resolution may come after them and apply to them all.
    void SpriteSheet(std::size_t pos, std::string_view prelude, std::size_t open, std::size_t close) {
        if (prelude.empty() || !std::all_of(prelude.begin(), prelude.end(), IsNameChar)) {
            Warn(pos, "invalid sprite sheet name '" + String(prelude) + "'");
            return;
        }
        SpriteSheetSource source{String(prelude), {}, LineAt(pos), {}};
        float resolution = 1.0f;
        std::vector<std::pair<String, std::array<float, 4>>> sprites;
        const std::string_view block = std::string_view(m_text).substr(open + 1, close - open - 1);
        // A return inside this callback skips one declaration; the others are still read.
        ForEachDeclaration(block, LineAt(open), [&](std::string_view piece, int line) {
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) {
                Warn(line, "declaration without ':'");
                return;
            }
            const std::string_view key = Trim(piece.substr(0, colon));
            const std::string_view value = Trim(piece.substr(colon + 1));
            if (key == "src") {
                String path(value);
                // The length check keeps a single quote character from being taken as both ends of
                // a pair.
                if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front()) {
                    path = path.substr(1, path.size() - 2);
                }
                if (path.empty()) {
                    Warn(line, "empty src of sprite sheet " + source.name);
                    return;
                }
                // The image path is joined to the path of the sheet that names it.
                System().JoinPath(source.image_path, m_path, path);
                return;
            }
            if (key == "resolution") {
                double number = 0.0;
                // The trailing x is optional, so "2x" and "2" both give 2.
                const std::string_view digits = !value.empty() && value.back() == 'x' ? value.substr(0, value.size() - 1) : value;
                if (!ParseNumber(digits, number) || number <= 0 || number > 100) {
                    Warn(line, "invalid resolution '" + String(value) + "'");
                    return;
                }
                resolution = static_cast<float>(number);
                return;
            }
            // A sprite: its rectangle as x, y, width and height in image pixels.
            const std::vector<String> words = SplitWords(value);
            std::array<float, 4> rect{};
            // The names src and resolution were handled above and so cannot name a sprite.
            bool ok = words.size() == 4 && !key.empty() && std::all_of(key.begin(), key.end(), IsNameChar);
            for (std::size_t k = 0; ok && k < 4; ++k) {
                std::string_view word = words[k];
                // The suffix is removed only when something precedes it; "0px 0px 32px 32px" reads
                // the same as "0 0 32 32".
                if (word.size() > 2 && word.substr(word.size() - 2) == "px") word.remove_suffix(2);
                double number = 0.0;
                // The position may be 0, but the width and height must be positive.
                ok = ParseNumber(word, number) && number >= 0 && number <= 65536 && (k < 2 || number > 0);
                rect[k] = static_cast<float>(number);
            }
            if (!ok) {
                Warn(line, "invalid sprite '" + String(key) + ": " + String(value) + "'");
                return;
            }
            sprites.emplace_back(String(key), rect);
        });
        // Without an image none of the sprites is kept, even if their rectangles were valid.
        if (source.image_path.empty()) {
            Warn(pos, "sprite sheet " + source.name + " without src");
            return;
        }
        for (auto& [name, rect] : sprites) {
            source.sprites.push_back(name);
            // A repeated name replaces the earlier sprite. The list of names in `source` lets
            // BuildDocumentStyle check the sprites of this sheet against its image.
            m_sheet.sprites[name] = Sprite{source.image_path, rect, resolution};
        }
        m_sheet.sprite_sheets.push_back(std::move(source));
    }

    String m_text;
    const String& m_path;
    // The line of the text's first character in the file it came from, which is above 1 for a
    // style block further down a document.
    int m_first_line;
    StyleSheet& m_sheet;
    std::size_t m_unterminated_comment = String::npos;
    // Belongs with m_line, which is the line at this offset; LineAt changes the two together.
    std::size_t m_line_position = 0;
    int m_line;
};

// Goes through the same parser as the documents' sheets, so it has to keep to the syntax accepted
// there.
constexpr std::string_view default_sheet = R"(
body, div, p, h1, h2, h3, h4, h5, h6, section, header, footer, nav, form, ul, ol, li, table, tr, hr, pre { display: block; }
head, title, link, style, script { display: none; }
button, input, select, textarea, img { display: inline-block; }
button, input, select, textarea { tab-index: auto; }
pre { white-space: pre; }
strong, b { font-weight: bold; }
em, i { font-style: italic; }
)";

// Files each rule under one key, taken from the last compound, which is the one the element itself
// has to match: "div .item" goes under the class item. The maps hold pointers into
// set.sheet.rules, so no rule may be added or removed afterwards.
void Index(StyleSheetSet& set) {
    for (const StyleRule& rule : set.sheet.rules) {
        const CompoundSelector& key = rule.selector.compounds.back();
        if (!key.id.empty()) {
            set.by_id[key.id].push_back(&rule);
        } else if (!key.classes.empty()) {
            set.by_class[key.classes.front()].push_back(&rule);
        } else if (!key.tag.empty()) {
            set.by_tag[key.tag].push_back(&rule);
        } else {
            set.universal.push_back(&rule);
        }
    }
}

// Appends `from` to `to`, renumbering its media queries and its rules' order.
void Append(StyleSheet& to, const StyleSheet& from, int origin) {
    // Taken before the queries are inserted. If `to` already has 2, a rule with media 0 gets 2,
    // while -1 stays as it is.
    const int media_base = static_cast<int>(to.media.size());
    to.media.insert(to.media.end(), from.media.begin(), from.media.end());
    // A copy, since the source sheet stays unchanged; the default sheet is merged into many sets.
    for (StyleRule rule : from.rules) {
        if (rule.media >= 0) rule.media += media_base;
        rule.origin = origin;
        // Counts on across sheets, so at equal specificity a rule from a later sheet wins.
        rule.order = static_cast<int>(to.rules.size());
        to.rules.push_back(std::move(rule));
    }
    // A sprite from a later sheet replaces one with the same name.
    for (const auto& [name, sprite] : from.sprites) to.sprites[name] = sprite;
    to.sprite_sheets.insert(to.sprite_sheets.end(), from.sprite_sheets.begin(), from.sprite_sheets.end());
}

}  // namespace

// True when all conditions of at least one alternative hold.
bool MediaMatches(const MediaQuery& query, Vector2i dimensions, float dp_ratio) {
    for (const auto& conditions : query.alternatives) {
        bool all = true;
        for (const MediaCondition& condition : conditions) {
            const bool width = condition.feature == MediaCondition::Feature::min_width || condition.feature == MediaCondition::Feature::max_width;
            const float pixels = static_cast<float>(width ? dimensions.x : dimensions.y);
            // A width of 1200 pixels at a ratio of 2 is 600dp, which meets "min-width: 600dp" but
            // not "max-width: 599dp".
            const float size = condition.value.unit == Unit::dp ? pixels / dp_ratio : pixels;
            const bool minimum = condition.feature == MediaCondition::Feature::min_width || condition.feature == MediaCondition::Feature::min_height;
            // Both limits are inclusive.
            all = all && (minimum ? size >= condition.value.value : size <= condition.value.value);
        }
        if (all) return true;
    }
    return false;
}

// Adds to `sheet` without clearing it. `first_line` is the line of the text's first character and
// shifts the lines given in warnings.
void ParseStyleSheet(std::string_view text, const String& sheet_path, int first_line, StyleSheet& sheet) {
    SheetParser(text, sheet_path, first_line, sheet).Run();
}

const StyleSheet& DefaultStyleSheet() {
    // Parsed on the first call and shared from then on; the language guarantees that this happens
    // once even with several threads.
    static const StyleSheet sheet = [] {
        StyleSheet parsed;
        ParseStyleSheet(default_sheet, {}, 1, parsed);
        // The parser marks rules with origin 1, the documents' own, so the defaults are moved
        // below them.
        for (StyleRule& rule : parsed.rules) rule.origin = 0;
        return parsed;
    }();
    return sheet;
}

// Reads only the first 18 bytes. A file that cannot be opened, is shorter than that or gives a
// zero size yields no value.
std::optional<Vector2i> ReadImageSize(const String& path) {
    FileInterface& files = Files();
    const FileHandle file = files.Open(path);
    if (file == 0) return std::nullopt;
    std::uint8_t header[18];
    const std::size_t read = files.Read(header, sizeof header, file);
    // Closed before the result is checked, so the early returns below leave no handle open.
    files.Close(file);
    if (read != sizeof header) return std::nullopt;
    // Low byte first: bytes 0 and 2 give 512.
    const int width = header[12] | (header[13] << 8);
    const int height = header[14] | (header[15] << 8);
    if (width == 0 || height == 0) return std::nullopt;
    return Vector2i{width, height};
}

// The order of steps matters: the defaults, the sources in the order given, the sprite checks,
// then the index over the finished rules.
std::shared_ptr<const StyleSheetSet> BuildDocumentStyle(const std::vector<SheetSource>& sources, const String& document_path) {
    auto set = std::make_shared<StyleSheetSet>();
    Append(set->sheet, DefaultStyleSheet(), 0);
    for (const SheetSource& source : sources) {
        StyleSheet sheet;
        if (source.is_link) {
            String path;
            // A link is resolved against the document, while paths inside the linked sheet are
            // resolved against that sheet.
            System().JoinPath(path, document_path, source.text);
            String text;
            if (!LoadTextFile(path, text)) {
                LogMessage(Log::LT_ERROR, "Cannot read style sheet '" + path + "'.");
                // A sheet that cannot be read is left out and the others still apply.
                continue;
            }
            ParseStyleSheet(text, path, 1, sheet);
        } else {
            // Embedded text keeps the document's path and its own starting line, so warnings point
            // into the document.
            ParseStyleSheet(source.text, document_path, source.line, sheet);
        }
        Append(set->sheet, sheet, 1);
    }
    // A sprite must lie inside its sheet's image, which is read through the file interface.
    for (const SpriteSheetSource& source : set->sheet.sprite_sheets) {
        const std::optional<Vector2i> size = ReadImageSize(source.image_path);
        if (!size) {
            LogMessage(Log::LT_ERROR, "Cannot read sprite sheet image '" + source.image_path + "'.");
            // The sprites stay in the set unchecked when the image's size is unknown.
            continue;
        }
        for (const String& name : source.sprites) {
            const auto sprite = set->sheet.sprites.find(name);
            // A later sheet may have redefined the name with another image, and then this size
            // says nothing about it. The name may also be gone already, if it was listed twice and
            // erased the first time.
            if (sprite == set->sheet.sprites.end() || sprite->second.image_path != source.image_path) continue;
            const auto& rect = sprite->second.rect;
            // Touching the edge is allowed: in an image 64 wide, x 32 with width 32 fits, while x
            // 48 with width 32 reaches 80 and the sprite is removed.
            if (rect[0] + rect[2] > static_cast<float>(size->x) || rect[1] + rect[3] > static_cast<float>(size->y)) {
                LogMessage(Log::LT_WARNING, "Sprite '" + name + "' lies outside its image '" + source.image_path + "'.");
                set->sheet.sprites.erase(sprite);
            }
        }
    }
    // Comes last because the index points into the merged rule list, which Append would move as it
    // grows.
    Index(*set);
    return set;
}

}  // namespace Rml::detail
