// RCSS style sheets: rules, @media blocks and @spritesheet blocks, and the set of sheets a
// document styles itself with.
#pragma once

#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/properties.h"
#include "launcher/ui/internal/selector.h"

#include <memory>
#include <optional>
#include <unordered_map>

namespace Rml::detail {

/// (min-width: 780dp) and the like; a query holds alternatives (commas) of conditions (and).
struct MediaCondition {
    enum class Feature : std::uint8_t { min_width, max_width, min_height, max_height };
    Feature feature;
    Length value;  // dp or px
};
struct MediaQuery {
    std::vector<std::vector<MediaCondition>> alternatives;
};
/// Whether the query holds for a context of these dimensions (pixels) and pixels per dp.
bool MediaMatches(const MediaQuery& query, Vector2i dimensions, float dp_ratio);

struct StyleRule {
    ComplexSelector selector;
    std::shared_ptr<const std::vector<Declaration>> declarations;
    int media = -1;  // index into the sheet's media queries, -1 for none
    int origin = 1;  // 0 for the engine's own defaults, 1 for the documents' sheets
    int order = 0;   // source order across all sheets of a document
};

struct SpriteSheetSource {
    String name;
    String image_path;
    int line;
    std::vector<String> sprites;
};

struct StyleSheet {
    std::vector<StyleRule> rules;
    std::vector<MediaQuery> media;
    SpriteTable sprites;
    std::vector<SpriteSheetSource> sprite_sheets;
};

/// Parses RCSS text and appends to `sheet`. Bad input skips the declaration or the rule and
/// logs "RCSS parse error at line <n>: <what>" as a warning; it never fails.
void ParseStyleSheet(std::string_view text, const String& sheet_path, int first_line, StyleSheet& sheet);

/// The engine's defaults below every document's sheets: block and hidden elements, form
/// controls in the tab order.
const StyleSheet& DefaultStyleSheet();

/// The sheets of one document, merged in order, with their rules indexed by the key of each
/// selector's rightmost compound.
struct StyleSheetSet {
    StyleSheet sheet;
    std::unordered_map<String, std::vector<const StyleRule*>> by_id, by_class, by_tag;
    std::vector<const StyleRule*> universal;
};

/// The merged sheets of a document: the defaults, then its linked and inline sheets in order.
/// Linked sheets and sprite-sheet images are read through the file interface.
std::shared_ptr<const StyleSheetSet> BuildDocumentStyle(const std::vector<SheetSource>& sources, const String& document_path);

/// Width and height of a TGA image read from its header through the file interface.
std::optional<Vector2i> ReadImageSize(const String& path);

}  // namespace Rml::detail
