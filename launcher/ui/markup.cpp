// The RML parser and writer.
#include "launcher/ui/internal/element_internals.h"
#include "launcher/ui/internal/globals.h"
#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/text.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace Rml::detail {
namespace {

// Elements that never hold children: their start tag closes them, with or without "/>".
bool IsVoidTag(std::string_view tag) { return tag == "br" || tag == "img" || tag == "input" || tag == "hr"; }
// Elements whose content is text up to their end tag, not markup.
bool IsRawTextTag(std::string_view tag) { return tag == "style"; }

// Adding ':' and '.' lets Name() read a name such as "x:y.z" in one piece instead of stopping
// inside it.
bool IsMarkupNameChar(char c) { return IsNameChar(c) || c == ':' || c == '.'; }

struct NamedEntity {
    std::string_view name;
    std::uint32_t code_point;
};
// Names are matched exactly, case included. An entity that is not listed, such as "&apos;", is not
// decoded: Entity() reports it and keeps its characters as text.
constexpr std::array<NamedEntity, 6> named_entities{{
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"nbsp", 0xA0}, {"middot", 0xB7},
}};

// Reads the text once from front to back, moving m_pos forward and hanging finished nodes under
// the innermost open element. Nothing is reset between runs, so a parser serves one call of Run().
// It holds a view of the text and bare pointers into the tree, so both must outlive it.
class Parser {
public:
    // The depth given is that of the element passed to Run(); that element's direct children count
    // as one level deeper.
    Parser(std::string_view text, int parent_depth) : m_text(text), m_parent_depth(parent_depth) {}

    // Dispatches on the character at m_pos: '<' to Tag(), '&' to Entity(), and anything else is
    // copied up to the next of those two. Each branch consumes at least one character, which is
    // what ends the loop. A fault does not stop the parse; the first one is returned once the tree
    // is built.
    MarkupError Run(Element& root) {
        m_stack.push_back(&root);
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '<') {
                Tag();
            } else if (c == '&') {
                Entity(m_pending);
            } else {
                const std::size_t end = m_text.find_first_of("<&", m_pos);
                const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
                m_pending.append(m_text.substr(m_pos, stop - m_pos));
                m_pos = stop;
            }
        }
        // Text after the last tag belongs to the innermost element still open: in "a, <b>, c"
        // without an end tag, the c lands inside the b element.
        FlushText();
        // Anything still open here was never closed. An element on the stack is named; a dropped
        // one can't be, because only a count of those is kept.
        if (m_skipped > 0 || m_stack.size() > 1) {
            Fault(m_text.size(), m_stack.size() > 1 ? "unclosed <" + m_stack.back()->GetTagName() + ">"
                                                    : String("unclosed element beyond the nesting limit"));
        }
        MarkupError error;
        if (m_error_position != std::string_view::npos) {
            // The offset is turned into a line number once, at the end, rather than at each fault.
            error.line = LineAt(m_error_position);
            error.what = m_error;
        }
        return error;
    }

    /// The first line of each raw-text element's content.
    const std::vector<std::pair<const Element*, int>>& RawTextLines() const { return m_raw_text_lines; }


private:
    // Keeps the first fault reported and ignores later ones, so a single mistake does not bury its
    // cause under what follows from it. The position is clamped to the text's size, because
    // LineAt() counts up to it.
    void Fault(std::size_t position, String what) {
        if (m_error_position != std::string_view::npos) return;
        m_error_position = std::min(position, m_text.size());
        m_error = std::move(what);
    }

    int LineAt(std::size_t position) const {
        return 1 + static_cast<int>(std::count(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
    }

    // As LineAt, for positions that only grow: linear over the whole parse.
    int LineAtForward(std::size_t position) {
        // Counts only the line feeds between the previous position and this one. A position
        // smaller than the previous one would make an invalid range.
        m_line += static_cast<int>(std::count(m_text.begin() + static_cast<std::ptrdiff_t>(m_line_position),
                                              m_text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
        m_line_position = position;
        return m_line;
    }

    // Near the end of the text substr() returns fewer characters than asked for, which then
    // compare unequal, so no bounds check is needed.
    bool StartsWith(std::string_view prefix) const { return m_text.substr(m_pos, prefix.size()) == prefix; }

    // Must run before the stack changes or a sibling is added; otherwise the collected text would
    // land in the wrong element or after the wrong node. Comments don't call it, which is why the
    // text on both sides of a comment stays one node.
    void FlushText() {
        if (m_pending.empty()) return;
        ElementInternals::AppendParsed(*m_stack.back(), std::make_shared<ElementText>(m_pending));
        m_pending.clear();
    }

    // At '&': appends the decoded entity, or a literal '&' when it is not one.
    void Entity(String& out) {
        const std::size_t start = m_pos;
        // The semicolon must lie within twelve characters of the '&', counting both. That just
        // fits a hexadecimal reference with eight digits: '&', '#', 'x', the digits and ';'.
        const std::size_t limit = std::min(m_text.size(), start + 12);
        std::size_t semicolon = start + 1;
        while (semicolon < limit && m_text[semicolon] != ';' && m_text[semicolon] != '&' && m_text[semicolon] != '<') ++semicolon;
        // The search also stops at '&' and '<', so a bare '&' does not swallow a following entity
        // or tag. Only the '&' is consumed here; what follows is read again as ordinary input.
        if (semicolon >= limit || m_text[semicolon] != ';') {
            Fault(start, "'&' that starts no entity");
            out.push_back('&');
            ++m_pos;
            return;
        }
        const std::string_view name = m_text.substr(start + 1, semicolon - start - 1);
        std::uint32_t code_point = 0;
        bool known = false;
        // A lone '#' is too short for this branch and ends up as an unknown name below.
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // Eight digits fit 32 bits in either base, so an accepted number can't have wrapped
            // round.
            known = !digits.empty() && digits.size() <= 8;
            for (const char d : digits) {
                std::uint32_t value = 0;
                if (IsDigit(d)) {
                    value = static_cast<std::uint32_t>(d - '0');
                } else if (hex && d >= 'a' && d <= 'f') {
                    value = static_cast<std::uint32_t>(d - 'a' + 10);
                } else if (hex && d >= 'A' && d <= 'F') {
                    value = static_cast<std::uint32_t>(d - 'A' + 10);
                } else {
                    known = false;
                    break;
                }
                code_point = code_point * (hex ? 16u : 10u) + value;
            }
            // Zero, surrogates and values above 0x10FFFF are well-formed references to characters
            // that can't be used. They become U+FFFD and are consumed whole, unlike unknown
            // entities, whose characters stay in the text.
            if (known && (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))) {
                Fault(start, "entity of an invalid character");
                code_point = 0xFFFD;
            }
        } else {
            for (const NamedEntity& entity : named_entities) {
                if (entity.name == name) {
                    code_point = entity.code_point;
                    known = true;
                }
            }
        }
        // Keeping the '&' and moving on by one character leaves the rest of the name to be read as
        // plain text, so the user sees what was written.
        if (!known) {
            Fault(start, "unknown entity &" + String(name) + ";");
            out.push_back('&');
            ++m_pos;
            return;
        }
        AppendUtf8(out, code_point);
        m_pos = semicolon + 1;
    }

    // Returns an empty view, without moving, when no name starts here. Callers that can meet that
    // case check for it.
    std::string_view Name() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsMarkupNameChar(m_text[m_pos])) ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
    }

    // Skips to just after the next '>' (or to the end).
    void SkipPast(char c) {
        const std::size_t end = m_text.find(c, m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
    }

    // Called with m_pos on a '<'. Comments are tested before declarations, because both start with
    // "<!" and a declaration is a fault while a comment is not.
    void Tag() {
        const std::size_t start = m_pos;
        if (StartsWith("<!--")) {
            // The search starts after the opening four characters, so their dashes can't count as
            // part of the comment's end.
            const std::size_t end = m_text.find("-->", m_pos + 4);
            if (end == std::string_view::npos) {
                Fault(start, "unterminated comment");
                m_pos = m_text.size();
            } else {
                m_pos = end + 3;
            }
            return;
        }
        if (m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == '!' || m_text[m_pos + 1] == '?')) {
            Fault(start, "unsupported markup declaration");
            // A declaration ends at the first '>', even if that one stands inside quotes.
            SkipPast('>');
            return;
        }
        if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
            m_pos += 2;
            const String name(Name());
            SkipSpace();
            // An end tag with a name followed by junk is reported but still closes its element.
            // Without a name there is nothing to close.
            if (name.empty() || m_pos >= m_text.size() || m_text[m_pos] != '>') {
                Fault(start, "malformed end tag");
                SkipPast('>');
                if (name.empty()) return;
            } else {
                ++m_pos;
            }
            EndTag(start, name);
            return;
        }
        // A '<' not followed by a letter is kept as text, so "1 < 2" survives, with a fault.
        if (m_pos + 1 >= m_text.size() || !IsAsciiLetter(m_text[m_pos + 1])) {
            Fault(start, "'<' that starts no tag");
            m_pending.push_back('<');
            ++m_pos;
            return;
        }
        ++m_pos;
        StartTag(start, String(Name()));
    }

    // Reads the attributes first and creates the element only when the tag is complete, so a tag
    // cut off by the end of the text adds nothing. A finished element is then dropped for depth,
    // added as a leaf, filled with raw text, or opened for children.
    void StartTag(std::size_t start, String tag) {
        std::vector<std::pair<String, String>> attributes;
        std::unordered_set<String> names;
        bool self_closing = false;
        while (true) {
            SkipSpace();
            if (m_pos >= m_text.size()) {
                Fault(start, "unterminated <" + tag + "> tag");
                return;
            }
            const char c = m_text[m_pos];
            if (c == '>') {
                ++m_pos;
                break;
            }
            if (c == '/') {
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '>') {
                    m_pos += 2;
                    self_closing = true;
                    break;
                }
                Fault(m_pos, "'/' inside <" + tag + ">");
                ++m_pos;
                continue;
            }
            // Skipping one bad character at a time keeps the loop moving and ensures that Name()
            // below has something to read.
            if (!IsMarkupNameChar(c)) {
                Fault(m_pos, "unexpected character inside <" + tag + ">");
                ++m_pos;
                continue;
            }
            String name(Name());
            SkipSpace();
            // An attribute without '=' keeps this empty value.
            String value;
            if (m_pos < m_text.size() && m_text[m_pos] == '=') {
                ++m_pos;
                SkipSpace();
                if (m_pos < m_text.size() && (m_text[m_pos] == '"' || m_text[m_pos] == '\'')) {
                    const char quote = m_text[m_pos];
                    const std::size_t value_start = m_pos;
                    ++m_pos;
                    // Inside quotes '>' and the other kind of quote are ordinary characters.
                    // Entity() is given the value, not m_pending, so decoded characters go where
                    // they belong.
                    while (m_pos < m_text.size() && m_text[m_pos] != quote) {
                        if (m_text[m_pos] == '&') {
                            Entity(value);
                        } else {
                            value.push_back(m_text[m_pos++]);
                        }
                    }
                    if (m_pos >= m_text.size()) {
                        Fault(value_start, "unterminated attribute value");
                        return;
                    }
                    ++m_pos;
                } else {
                    Fault(m_pos, "unquoted value of attribute " + name);
                    // An unquoted value runs to white space, '>' or "/>". A '/' elsewhere is part
                    // of the value, so a path such as a/b is read whole.
                    while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]) && m_text[m_pos] != '>' &&
                           !(m_text[m_pos] == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '>')) {
                        if (m_text[m_pos] == '&') {
                            Entity(value);
                        } else {
                            value.push_back(m_text[m_pos++]);
                        }
                    }
                }
            }
            // A set once a tag has many attributes, so a hostile tag costs no quadratic time.
            bool duplicate = false;
            if (attributes.size() < 16) {
                duplicate = std::any_of(attributes.begin(), attributes.end(), [&](const auto& attribute) { return attribute.first == name; });
            } else {
                if (names.empty()) {
                    // Runs when the seventeenth attribute arrives: the sixteen already kept are
                    // copied in, and from then on the set is kept up by the insert below.
                    for (const auto& attribute : attributes) names.insert(attribute.first);
                }
                duplicate = !names.insert(name).second;
            }
            if (duplicate) {
                // The first value wins; the repeated one has been read past and is discarded.
                Fault(start, "duplicate attribute " + name);
            } else {
                attributes.emplace_back(std::move(name), std::move(value));
            }
        }
        const bool has_content = !self_closing && !IsVoidTag(tag);
        // While the body of a document is open, the stack holds the root, rml and body: three
        // entries, which with a parent depth of -2 put a child of the body at depth 1.
        const int depth = m_parent_depth + static_cast<int>(m_stack.size());
        if (m_skipped > 0 || depth > max_depth) {
            // The dropped element's text joins the text around it, so no text run is split.
            Fault(start, "elements nested deeper than 256 levels");
            // Counts the dropped element so that its own end tag is matched against the count and
            // doesn't close an element that was kept. Leaves have no end tag to wait for.
            if (has_content) ++m_skipped;
            return;
        }
        // The text before this element has to be added first to come before it among the children.
        FlushText();
        ElementPtr element = Factory::InstanceElement(tag);
        ElementInternals::SetParsedAttributes(*element, std::move(attributes));
        // The parent takes over ownership on the next line; this pointer stays valid as long as
        // the tree does.
        Element* raw = element.get();
        ElementInternals::AppendParsed(*m_stack.back(), std::move(element));
        if (!has_content) return;
        if (IsRawTextTag(tag)) {
            // The '>' is left out so that white space before it is accepted.
            const String end_tag = "</" + tag;
            const std::size_t end = m_text.find(end_tag, m_pos);
            const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
            if (stop > m_pos) ElementInternals::AppendParsed(*raw, std::make_shared<ElementText>(String(m_text.substr(m_pos, stop - m_pos))));
            // m_pos still points at the first character of the content, so this is the line on
            // which the content begins, even if it begins with a line feed.
            m_raw_text_lines.emplace_back(raw, LineAtForward(m_pos));
            if (end == std::string_view::npos) {
                Fault(start, "unclosed <" + tag + ">");
                m_pos = m_text.size();
            } else {
                m_pos = end + end_tag.size();
                SkipSpace();
                if (m_pos < m_text.size() && m_text[m_pos] == '>') {
                    ++m_pos;
                } else {
                    Fault(end, "malformed end tag");
                    SkipPast('>');
                }
            }
            return;
        }
        // From here on text and elements go into this one, until EndTag() takes it off the stack.
        m_stack.push_back(raw);
    }

    // Closes the nearest open element of that name together with everything opened inside it. An
    // end tag that matches nothing is reported and otherwise ignored.
    void EndTag(std::size_t start, const String& name) {
        // Dropped elements lie inside every element on the stack, so they must be closed before
        // any of those.
        if (m_skipped > 0) {
            --m_skipped;
            return;
        }
        if (IsVoidTag(name)) return;
        // Runs from the innermost element down to index 1. Index 0 is the element given to Run()
        // and can't be closed by markup.
        for (std::size_t i = m_stack.size(); i-- > 1;) {
            if (m_stack[i]->GetTagName() == name) {
                // Pending text still belongs to the innermost element, so it is added before the
                // stack shrinks.
                FlushText();
                if (i != m_stack.size() - 1) Fault(start, "</" + name + "> closes <" + m_stack.back()->GetTagName() + ">");
                m_stack.resize(i);
                return;
            }
        }
        Fault(start, "unexpected </" + name + ">");
    }

    std::string_view m_text;
    int m_parent_depth;
    std::size_t m_pos = 0;
    // Open elements, outermost first. New nodes go to the last one.
    std::vector<Element*> m_stack;
    // How many dropped elements are still open; while it is above zero, new elements are dropped
    // too.
    int m_skipped = 0;
    // Decoded text not yet in the tree. It may span comments and dropped elements.
    String m_pending;
    // npos means that no fault has been found, so this doubles as the flag that Fault() tests.
    std::size_t m_error_position = std::string_view::npos;
    String m_error;
    std::vector<std::pair<const Element*, int>> m_raw_text_lines;
    std::size_t m_line_position = 0;
    int m_line = 1;
};

// Looks at direct children only and gives null when there is none.
ElementPtr FirstChildTagged(const Element& parent, std::string_view tag) {
    for (const ElementPtr& child : ElementInternals::Children(parent)) {
        if (!child->IsText() && child->GetTagName() == tag) return child;
    }
    return nullptr;
}

String TextOf(const Element& element) {
    String text;
    for (const ElementPtr& child : ElementInternals::Children(element)) {
        if (child->IsText()) text += static_cast<const ElementText&>(*child).GetText();
    }
    return text;
}

}  // namespace

// Appends to the children the parent already has. The error is handed back, not logged.
MarkupError ParseMarkupInto(Element& parent, std::string_view text, int parent_depth) {
    return Parser(text, parent_depth).Run(parent);
}

// Parses into a temporary tree, then picks the title, the style sheets, the body's attributes and
// its children out of it. A missing rml, head or body is tolerated, so that a bare fragment still
// gives content.
ParsedDocument ParseDocument(std::string_view text) {
    ParsedDocument document;
    // <rml> and <body> sit above the document's root element, so the body's children are at depth 1.
    const auto root = std::make_shared<Element>("#root");
    Parser parser(text, -2);
    document.error = parser.Run(*root);
    const ElementPtr rml = FirstChildTagged(*root, "rml");
    // A fault found while parsing is more precise, so it is not overwritten.
    if (!rml && document.error.line == 0) document.error = {1, "document without an <rml> element"};
    const Element& top = rml ? *rml : *root;
    std::unordered_map<const Element*, int> raw_text_lines;
    // The keys are addresses of elements, which hold while the temporary root keeps the tree
    // alive.
    for (const auto& [element, line] : parser.RawTextLines()) raw_text_lines.emplace(element, line);
    if (const ElementPtr head = FirstChildTagged(top, "head")) {
        for (const ElementPtr& child : ElementInternals::Children(*head)) {
            if (child->IsText()) continue;
            if (child->GetTagName() == "title") {
                document.title = String(Trim(TextOf(*child)));
            } else if (child->GetTagName() == "link" && child->GetAttribute<String>("type", "") == "text/rcss") {
                // A linked sheet is a file of its own, so its lines start at 1. Links of another
                // type are passed over.
                document.sheets.push_back({true, child->GetAttribute<String>("href", ""), 1});
            } else if (child->GetTagName() == "style") {
                // The sheet's lines are counted from its place in the document.
                const auto line = raw_text_lines.find(child.get());
                // A self-closed style element has no recorded line and falls back to 1.
                document.sheets.push_back({false, TextOf(*child), line == raw_text_lines.end() ? 1 : line->second});
            }
        }
    }
    const ElementPtr body = FirstChildTagged(top, "body");
    Element& content = body ? *body : (rml ? *rml : *root);
    if (body) document.body_attributes = body->GetAttributes();
    for (ElementPtr& child : ElementInternals::TakeChildren(content)) {
        // Without a body the content is whatever stands beside the head, so the head itself must
        // be left out.
        if (!body && !child->IsText() && (child->GetTagName() == "head" || child->GetTagName() == "rml")) continue;
        // The text on both sides of a dropped element is one run, as if it had never been there.
        auto& children = document.body_children;
        if (child->IsText() && !children.empty() && children.back()->IsText()) {
            auto& run = static_cast<ElementText&>(*children.back());
            run.SetText(run.GetText() + static_cast<const ElementText&>(*child).GetText());
            continue;
        }
        children.push_back(std::move(child));
    }
    return document;
}

// Escapes only what would be misread in the given place: '>' in text, '"' in attribute values, '&'
// and '<' in both. Bytes of multi-byte UTF-8 characters never equal these, so they pass through
// unchanged.
void WriteEscaped(std::string_view text, bool in_attribute, String& out) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>':
            if (in_attribute) {
                out.push_back(c);
            } else {
                out += "&gt;";
            }
            break;
        case '"':
            if (in_attribute) {
                out += "&quot;";
            } else {
                out.push_back(c);
            }
            break;
        default: out.push_back(c);
        }
    }
}

// Where an element's stored markup is still valid it is copied as it was given, and the recursion
// ends there. Otherwise the children are written out, so one result can mix original and
// regenerated markup.
void WriteChildren(const Element& element, String& out) {
    if (ElementInternals::InnerMarkupValid(element)) {
        out += ElementInternals::InnerMarkup(element);
        return;
    }
    const bool raw = IsRawTextTag(element.GetTagName());
    for (const ElementPtr& child : ElementInternals::Children(element)) {
        if (child->IsText()) {
            const String& text = static_cast<const ElementText&>(*child).GetText();
            if (raw) {
                // The parser decodes no entities in raw text, so escaping it here would change it
                // on the next parse.
                out += text;
            } else {
                WriteEscaped(text, false, out);
            }
            continue;
        }
        out.push_back('<');
        out += child->GetTagName();
        for (const auto& [name, value] : child->GetAttributes()) {
            out.push_back(' ');
            out += name;
            out += "=\"";
            WriteEscaped(value, true, out);
            out.push_back('"');
        }
        // Stored markup can be valid without leaving a child, as with a lone comment, and then
        // needs a pair of tags around it.
        if (!child->HasChildNodes() && !ElementInternals::InnerMarkupValid(*child)) {
            out += "/>";
            continue;
        }
        out.push_back('>');
        WriteChildren(*child, out);
        out += "</";
        out += child->GetTagName();
        out.push_back('>');
    }
}

void LogMarkupError(const MarkupError& error) {
    if (error.line == 0) return;
    LogMessage(Log::LT_ERROR, "RML parse error at line " + std::to_string(error.line) + ": " + error.what);
}

}  // namespace Rml::detail
