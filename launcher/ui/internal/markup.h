// The RML parser and writer. Parsing is linear in the text, never fails and never nests deeper
// than max_depth below the document; it reports its first fault.
#pragma once

#include "launcher/ui/ui.h"

#include <string_view>

namespace Rml::detail {

/// Levels below a document's root element; deeper start tags are dropped (their text is kept).
inline constexpr int max_depth = 256;

struct MarkupError {
    int line = 0;  // 0: no error
    String what;
};

/// Parses `text` and appends its nodes to `parent`, whose depth below its document is given.
MarkupError ParseMarkupInto(Element& parent, std::string_view text, int parent_depth);

struct SheetSource {
    bool is_link;   // a <link type="text/rcss"> (text is its href) or a <style> (text is the sheet)
    String text;
    int line;       // line of the sheet's text in the document
};

struct ParsedDocument {
    String title;
    std::vector<std::pair<String, String>> body_attributes;
    std::vector<ElementPtr> body_children;
    std::vector<SheetSource> sheets;
    MarkupError error;
};

/// Parses a whole document: <rml> holding <head> (title, links, styles) and <body>.
ParsedDocument ParseDocument(std::string_view text);

/// Writes the element's children as markup that parses back to the same tree.
void WriteChildren(const Element& element, String& out);
/// Text escapes & < >; an attribute value (written in double quotes) escapes & < ".
void WriteEscaped(std::string_view text, bool in_attribute, String& out);

/// "RML parse error at line <n>: <what>", logged once for a parse with an error.
void LogMarkupError(const MarkupError& error);

}  // namespace Rml::detail
