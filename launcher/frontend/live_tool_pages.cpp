// The live windows' page builders: the map's inspector, labels and zoom controls, the inventory
// page and the settings dialog. Each builds its markup from the window's snapshot and state and
// writes the document only where the markup changed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "launcher/frontend/live_tool_ui.h"

namespace zvk::launcher::zvk_live {

namespace {

// Widest box a label may claim during placement, in dp. A longer name is still placed and tested
// for overlap as if it were this wide.
constexpr float label_max_width = 238.0f;
// Rows tried for one label: the wanted row first, then 16 below it and 15 above it, taken
// alternately.
constexpr int label_tries = 32;

// Plain decimal notation with six places, as style values need. Even the largest float has 39
// digits before the point, so sign, point and decimals fit the 64 characters.
std::string Fixed(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

/// Replaces the inner markup, keeping where the element is scrolled to.
void SetInnerKeepingScroll(Rml::Element* element, const std::string& markup) {
    // A document that lacks the element skips the update, so callers need not check the result of
    // FindElement.
    if (element == nullptr) return;
    // The offset has to be read before the children are replaced and set again afterwards, since
    // the new content is what it applies to.
    const float top = element->GetScrollTop();
    element->SetInnerRML(markup);
    element->SetScrollTop(top);
}

// Compares with what the element holds now rather than with a cache, which suits small elements.
// Equal markup leaves the children, and any hover or focus on them, untouched.
void SetInnerWhenChanged(Rml::Element* element, const std::string& markup) {
    if (element != nullptr && element->GetInnerRML() != markup) element->SetInnerRML(markup);
}

// Box of a label already placed in the current pass. The height is not kept because one pass uses
// the same height for all its labels.
struct PlacedLabel {
    float x, y, w;
};

// Indexed by InventoryItem::group. The text goes into the markup unescaped, so an ampersand has to
// be written as an entity here.
constexpr std::array<std::string_view, 3> group_headings{"WEAPONS", "KEYS &amp; QUEST", "SHIP PARTS"};
// Shown on the character tabs, indexed by tab number, until the art is ready.
constexpr std::array<std::string_view, 3> character_names{"Mirv", "Sarn", "Kaddo"};

// Number 109 becomes rom-asset/asset-109.tga. Catalogue items pass their id here; the character
// tabs pass 300 to 302.
std::string AssetImage(int number) { return "<img src=\"rom-asset/asset-" + std::to_string(number) + ".tga\"/>"; }

}  // namespace

// Name and help are inserted without escaping, so they have to be valid markup already. The id
// goes on the button, because Click dispatches on the id of the button that encloses the click.
std::string SettingToggleMarkup(std::string_view id, std::string_view name, std::string_view help, bool on) {
    std::string out = "<div class=\"setting-toggle\"><div class=\"grow\"><div class=\"setting-name\">";
    out += name;
    out += "</div><div class=\"muted\">";
    out += help;
    out += "</div></div><button id=\"";
    out += id;
    out += "\" class=\"switch ";
    if (on) out += "on";
    out += "\" aria-label=\"";
    out += name;
    out += "\"><span/></button></div>";
    return out;
}

// Works like SettingToggleMarkup but also states the value in an ON badge and in aria-checked. The
// value is baked into the markup, so a changed flag needs the page rebuilt.
std::string ModToggleMarkup(std::string_view id, std::string_view name, std::string_view help, bool on) {
    std::string out = "<div class=\"mods-toggle\"><div class=\"mods-copy\"><div class=\"mods-toggle-heading\"><span class=\"setting-name\">";
    out += name;
    // The badge stays in the markup in both states and is hidden by a class when the mod is off.
    out += "</span><span class=\"mod-on-badge";
    if (!on) out += " hidden";
    out += "\"><span>ON</span></span></div><div class=\"muted\">";
    out += help;
    out += "</div></div><button id=\"";
    out += id;
    out += "\" class=\"switch ";
    if (on) out += "on";
    out += "\" role=\"switch\" aria-checked=\"";
    out += on ? "true" : "false";
    out += "\" aria-label=\"";
    out += name;
    out += "\"><span/></button></div>";
    return out;
}

// Runs after each poll and whenever the scene reports a changed view. Without a scene it shows
// 100%.
void ToolUi::UpdateZoomControls() {
    const float zoom = map_scene != nullptr ? map_scene->zoom : 1.0f;
    // Rounded to the nearest percent: a zoom of 0.8333 reads 83%.
    SetText("zoom-level", std::to_string(static_cast<long>(std::lround(zoom * 100.0f))) + "%");
    // At a limit the button is disabled, which also makes ProcessEvent drop clicks on it.
    SetEnabled("zoom-minus", zoom > min_zoom);
    SetEnabled("zoom-plus", zoom < max_zoom);
}

// One pass over the snapshot builds the filtered list and fills the details pane. A second pass
// marks the selected node. It runs on each poll of the map window, so unchanged parts are left
// alone.
void ToolUi::RefreshDetails() {
    std::string list;
    // Becomes true only when the selected entity passes the filter. A selection hidden by the
    // filter therefore shows the hint text and disables centring, though selected_id is kept.
    bool shown = false;
    for (const LiveEntity& e : snapshot.entities) {
        if (!MatchesInteractionFilter(e)) continue;
        // The id carries the entity: for "node-7", Click and ProcessEvent read the 7 back and
        // select or warp to it.
        list += ButtonMarkup("node-" + std::to_string(e.id), EscapeHtmlLines(e.name), "interaction");
        // Id 0 stands for no selection, so an entity with that id is not shown as selected. If an
        // id occurs twice, the first match fills the pane.
        if (!shown && e.id == selected_id && selected_id != 0) {
            shown = true;
            SetInnerWhenChanged(FindElement("interaction-details"), EscapeHtmlLines(e.details.empty() ? e.name : e.details));
        }
    }
    // Compared with the string built last time, so a poll that changes nothing does not recreate
    // the buttons under the pointer.
    if (list != interaction_list_cache) {
        interaction_list_cache = list;
        SetInnerKeepingScroll(FindElement("interaction-list"), list);
    }
    // The selected class is deliberately not part of the list markup: a new selection then flips
    // classes without a rebuild. After a rebuild this loop puts the class back. Entities left out
    // by the filter have no node and are skipped.
    for (const LiveEntity& e : snapshot.entities) {
        if (Rml::Element* node = FindElement("node-" + std::to_string(e.id))) {
            const bool selected = e.id == selected_id;
            if (node->IsClassSet("selected") != selected) node->SetClass("selected", selected);
        }
    }
    if (!shown) {
        SetText("interaction-details",
                snapshot.room_loaded
                    ? "Select anything on the map to inspect its reward, requirements and coordinates."
                    : "Nothing to inspect yet. Once a room loads, select anything on the map to see its reward, requirements "
                      "and coordinates.");
    }
    SetEnabled("center-selected", shown);
    SetText("progress-value", snapshot.progress);
}

// Places labels greedily in snapshot order: each gets the row beside its marker, or the nearest
// free row above or below it. Earlier entities keep their place and later ones give way. Called on
// every Update of the map window, because panning and zooming move the markers between polls.
void ToolUi::RenderLabels() {
    if (map_scene == nullptr) return;
    Rml::Element* container = FindElement("marker-labels");
    if (container == nullptr) return;
    Rml::Context* context = document->GetContext();
    // Text measurements come in pixels while the positions are written in dp, hence the division
    // by the ratio. At a ratio of 1.5, a name 150 pixels wide takes 100 dp plus 8 of padding.
    const float ratio = context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
    const Rml::Vector2f view = map_scene->ViewSize();
    const float W = view.x;
    const float H = view.y;
    const float h = container->GetLineHeight() / ratio + 4.0f;
    std::string links;
    std::string labels;
    std::vector<PlacedLabel> placed;
    // Without a room the loop sees no entities, the markup comes out empty, and labels from the
    // previous room are cleared through the normal comparison below.
    const std::span<const LiveEntity> entities =
        snapshot.room_loaded ? std::span<const LiveEntity>(snapshot.entities) : std::span<const LiveEntity>();
    for (const LiveEntity& e : entities) {
        const bool selected = selected_id != 0 && e.id == selected_id;
        // Exits and the selected entity keep their labels even when labelling of everything is
        // switched off.
        if (!labels_all && e.category != "exit" && !selected) continue;
        const Rml::Vector2f g = map_scene->WorldToScreen(e.x, e.z, view);
        // A marker outside the view gets no label. Without this test the clamps below would pin
        // its label to the edge.
        if (g.x < 0 || g.y < 0 || g.x > W || g.y > H) continue;
        const float w = std::min(label_max_width, container->GetTextWidth(e.name) / ratio + 8.0f);
        float x = g.x + 10.0f;
        // Flips the label to the left of the marker when it would run past the right edge. With W
        // 800, the marker at 700 and w 120, x is first 710; the label would end at 830, so x
        // becomes 570.
        if (W < x + w) x = g.x - w - 10.0f;
        // std::clamp needs its lower bound to be no greater than the upper one. The inner max
        // keeps that true when the view is narrower than the label and its margins.
        x = std::clamp(x, 4.0f, std::max(4.0f, W - w - 4.0f));
        const float m = std::clamp(g.y - 8.0f, 4.0f, std::max(4.0f, H - h - 4.0f));
        float y = m;
        // Tries k = 0, 1, 2, 3, 4 give offsets of 0, 1, -1, 2, -2 rows. With h at 20 a row is 23,
        // so the candidates are m, m+23, m-23, m+46 and so on, nearest first.
        for (int k = 0; k < label_tries; ++k) {
            const int step = (k + 1) / 2;
            const float t = k == 0 ? 0.0f : static_cast<float>(k % 2 == 1 ? step : -step);
            const float candidate = m + t * (h + 3.0f);
            // A row that would leave the 4 dp margin is passed over but still uses up a try.
            if (candidate < 4.0f || candidate + h > H - 4.0f) continue;
            // Boxes collide when they overlap or come closer than 3 dp on both axes. Labels that
            // are apart on one axis may share the other.
            const bool collides = std::any_of(placed.begin(), placed.end(), [&](const PlacedLabel& other) {
                return x < other.x + other.w + 3.0f && x + w + 3.0f > other.x && other.y + h + 3.0f > candidate &&
                       candidate + h + 3.0f > other.y;
            });
            // If no try is free, y keeps the wanted row and the label overlaps its neighbours
            // rather than vanishing.
            if (!collides) {
                y = candidate;
                break;
            }
        }
        // Recorded even after a fallback, so that later labels still try to avoid this one.
        placed.push_back({x, y, w});
        // A label moved off its wanted row gets a line back to its marker, which runs to the
        // middle of the label's nearer side.
        if (std::fabs(y - m) > 1.0f) {
            const float end_x = x >= g.x ? x : x + w;
            const float dx = end_x - g.x;
            const float dy = y + h / 2 - g.y;
            // The line is a box at the marker, as wide as the distance and turned by the angle in
            // degrees; 57.29578 is 180 divided by pi. For dx 30 and dy 40 it is 50 wide and turned
            // by about 53.13 degrees.
            links += "<div class=\"map-label-link\" style=\"left:" + Fixed(g.x) + "dp;top:" + Fixed(g.y) +
                     "dp;width:" + Fixed(std::sqrt(dx * dx + dy * dy)) + "dp;transform:rotate(" +
                     Fixed(std::atan2(dy, dx) * 57.29578f) + "deg)\"/>";
        }
        labels += std::string("<div class=\"map-label ") + (selected ? "selected" : "") + "\" style=\"left:" + Fixed(x) +
                  "dp;top:" + Fixed(y) + "dp\">" + EscapeHtmlLines(e.name) + "</div>";
    }
    // Links go first, so labels, coming later in the document, are drawn over them at equal
    // stacking order.
    const std::string markup = links + labels;
    // Most calls find the view unmoved, and this comparison then spares rebuilding the label
    // elements.
    if (markup != labels_cache) {
        labels_cache = markup;
        container->SetInnerRML(markup);
    }
}

// Returns false both for a missing item and when the inventory is unknown. A caller that must tell
// these apart has to look at snapshot.inventory_valid itself.
bool ToolUi::IsItemOwned(const InventoryItem& item) const {
    if (!snapshot.inventory_valid) return false;
    // The tab number can come from an element id, so it is brought into 0 to 2 before it indexes
    // the masks.
    const std::size_t character = static_cast<std::size_t>(std::clamp(character_tab, 0, 2));
    // Weapons and keys have one mask per character; ship parts have a single mask that answers the
    // same for all three.
    const std::uint32_t mask = item.group == 0   ? snapshot.weapons[character]
                               : item.group == 1 ? snapshot.keys[character]
                                                 : snapshot.ship_parts;
    // Slot 9 tests bit 9, the value 512. The remainder keeps the shift below 32, since shifting a
    // 32-bit value further is undefined.
    return ((mask >> (static_cast<std::uint32_t>(item.slot) % 32)) & 1u) != 0;
}

// Builds the whole page as one string and writes it when it differs from the last one. Called on
// each poll of the inventory window and after clicks on its tabs and tiles.
void ToolUi::RenderInventory() {
    // While following, the tab is overwritten here on each call, which is why picking a tab by
    // hand has to switch following off first. Without valid data or a character the last tab
    // stays.
    if (follow_character && snapshot.inventory_valid && snapshot.character >= 0) character_tab = snapshot.character;
    const std::vector<InventoryItem>& items = InventoryCatalogue();
    std::string markup;
    for (std::int32_t g = 0; g < 3; ++g) {
        std::int32_t total = 0;
        std::int32_t owned = 0;
        std::string grid;
        // Runs over the whole catalogue for each group, so index is the catalogue position. That
        // position goes into the tile id and is what selected_item holds.
        for (std::size_t index = 0; index < items.size(); ++index) {
            const InventoryItem& item = items[index];
            if (item.group != g) continue;
            ++total;
            const bool has = IsItemOwned(item);
            owned += has ? 1 : 0;
            grid += "<button id=\"item-" + std::to_string(index) + "\" class=\"inventory-tile";
            if (static_cast<std::int32_t>(index) == selected_item) grid += " selected";
            // The class is also set while the inventory is unknown, because IsItemOwned is false
            // then. The title tells the two cases apart.
            if (!has) grid += " missing";
            grid += "\" title=\"" + EscapeHtmlLines(item.name) +
                    (snapshot.inventory_valid ? (has ? " \xE2\x80\x94 owned" : " \xE2\x80\x94 missing") : " \xE2\x80\x94 unknown") +
                    "\">";
            // Until the art is ready the tile carries the item's name instead of its image.
            grid += snapshot.art_ready ? AssetImage(item.id)
                                       : "<span class=\"fallback-name\">" + EscapeHtmlLines(item.name) + "</span>";
            if (snapshot.inventory_valid && has) grid += "<span class=\"owned-dot\"/>";
            grid += "</button>";
        }
        markup += "<div class=\"inventory-group group-" + std::to_string(g) + "\"><div class=\"group-heading\"><span>";
        markup += group_headings[static_cast<std::size_t>(g)];
        markup += "</span>";
        // Ship parts come from the one mask that all characters share, so this count does not
        // change with the tab.
        if (g == 2) markup += "<span class=\"shared-tag\">SHARED</span>";
        // Shows, for example, "4 / 15", or "-- / 15" while the inventory is unknown, so that
        // unknown is not read as owning nothing.
        markup += "<span class=\"count\">" + (snapshot.inventory_valid ? std::to_string(owned) : std::string("--")) + " / " +
                  std::to_string(total) + "</span></div><div class=\"inventory-grid\">" + grid + "</div></div>";
    }
    if (markup != inventory_cache) {
        inventory_cache = markup;
        SetInnerKeepingScroll(FindElement("inventory-groups"), markup);
    }
    for (int c = 0; c < 3; ++c) {
        Rml::Element* tab = FindElement("character-" + std::to_string(c));
        if (tab == nullptr) continue;
        if (tab->IsClassSet("selected") != (c == character_tab)) tab->SetClass("selected", c == character_tab);
        // The tab switches from name to portrait when the art becomes ready; later polls find the
        // same markup and leave it.
        SetInnerWhenChanged(tab, snapshot.art_ready ? AssetImage(300 + c) : std::string(character_names[static_cast<std::size_t>(c)]));
    }
    if (Rml::Element* follow = FindElement("follow-character")) {
        if (follow->IsClassSet("selected") != follow_character) follow->SetClass("selected", follow_character);
    }
    // The order decides which text wins: stale data clears both connected and inventory_valid, and
    // the missing game is the cause worth naming. Paused is reported only with valid data.
    SetText("inventory-state", !snapshot.connected          ? "NO GAME RUNNING"
                               : !snapshot.inventory_valid ? "WAITING FOR LIVE DATA"
                               : snapshot.paused           ? "PAUSED"
                                                           : "LIVE");
    // The class follows the data rather than the text, so it stays set while the game is paused.
    if (Rml::Element* state = FindElement("inventory-state")) state->SetClass("is-live", snapshot.inventory_valid);
    SetText("art-status", snapshot.art_status);
}

// Rebuilds the page of the current tab from the window's state, then lets RefreshSettingsState
// fill in what depends on the game. Content is written without a comparison, so call it when a
// setting or tab changes, not on each poll.
void ToolUi::RenderSettings() {
    // ProcessEvent ignores everything while this is set. Change events raised as the new fields
    // are created are thus not sent to the game as the user's choices.
    rebuilding = true;
    for (const char* name : {"display", "ai", "mods"}) {
        if (Rml::Element* tab = FindElement(std::string("tab-") + name)) {
            tab->SetClass("selected", settings_tab == name);
            tab->SetAttribute("aria-selected", settings_tab == name ? "true" : "false");
        }
    }
    std::string page;
    if (settings_tab == "display") {
        // Marks the option equal to floor_mode, so the rebuilt select shows the current choice.
        const auto option = [&](int value, const char* label) {
            return "<option value=\"" + std::to_string(value) + "\"" + (floor_mode == value ? " selected=\"selected\"" : "") +
                   ">" + label + "</option>";
        };
        // The height is an editable number only in mode 1; modes 0 and 2 show a disabled field
        // with fixed text. The slice width sits in an element with its own id, so the stepper can
        // change it without a rebuild.
        page += "<div class=\"section-label\">HEIGHT SLICE</div><p class=\"muted\">Choose which vertical band of the room is "
                "drawn bright.</p><div class=\"setting-fields\"><div class=\"floor-field\"><label>Floor</label><select "
                "id=\"floor-mode\">" +
                option(0, "Player floor") + option(1, "Height slice") + option(2, "All heights") +
                "</select></div><div class=\"height-field\"><label>Height Y</label><input id=\"height-value\" type=\"text\" " +
                (floor_mode == 1 ? "value=\"" + Fixed(height_y) + "\"" : std::string("value=\"Follows player\" disabled=\"disabled\"")) +
                "/></div><div class=\"slice-field\"><label>Slice width</label><div class=\"stepper\">" +
                ButtonMarkup("slice-minus", "\xE2\x88\x92", "") + "<span id=\"slice-value\">" + std::to_string(slice_width) +
                "</span>" + ButtonMarkup("slice-plus", "+", "") + "</div></div></div>";
        // The id doubles as the command word: Click cuts it at the first dash and sends "other 1"
        // or "other 0".
        page += SettingToggleMarkup("toggle-other", "Show other heights", "Draw floors outside the selected slice faintly.",
                                    show_other_heights);
        page += "<div class=\"separator\"/><div class=\"section-label\">OVERLAYS</div>";
        page += SettingToggleMarkup("toggle-collision", "Entity collision boxes",
                                    "Show the bounds of loaded objects and characters.", show_collision);
        page += SettingToggleMarkup("toggle-origins", "Unknown entity origins",
                                    "Mark entities whose collision shape is unavailable.", show_origins);
    } else if (settings_tab == "ai") {
        // The help and state elements are left empty here; RefreshSettingsState fills them at the
        // end of this call and again on later polls.
        page += "<div class=\"section-label\">AUTOPILOT</div><div class=\"ai-card\"><div class=\"setting-name\" "
                "id=\"ai-title\">Autopilot</div><p class=\"muted\" id=\"ai-help\"/><div id=\"ai-state\"/></div>";
        page += "<div class=\"setting-toggle\"><div class=\"grow\"><div class=\"setting-name\">Explore automatically</div><div "
                "class=\"muted\">Visits untried exits and objectives on its own.</div></div>" +
                ButtonMarkup("ai-explore", "Start exploring", "primary") + "</div>";
        // The option values are the numbers sent to the game, so choosing the second one sends
        // "jump 1".
        page += std::string("<div class=\"setting-toggle\"><div class=\"grow\"><div class=\"setting-name\">Movement mode</div><div "
                            "class=\"muted\">How the AI jumps between ledges.</div></div><select id=\"jump-mode\"><option "
                            "value=\"0\"") +
                (jump_mode == 0 ? " selected=\"selected\"" : "") + ">Normal (C-Up jump)</option><option value=\"1\"" +
                (jump_mode == 1 ? " selected=\"selected\"" : "") + ">Expert (A jump)</option></select></div>";
        page += SettingToggleMarkup("toggle-advanced", "Advanced individual tests", "Plan and inspect a selected exit route.",
                                    advanced_tests);
        page += "<div class=\"ai-actions\">" + ButtonMarkup("ai-stop", "Stop AI", "") + "</div>";
        // These buttons exist only while the advanced switch is on. Flipping it rebuilds the page,
        // and enabling calls for absent ids do nothing.
        if (advanced_tests) {
            page += "<div class=\"ai-actions\">" + ButtonMarkup("ai-plan", "Plan exit route", "") +
                    ButtonMarkup("ai-start", "Start planned route", "") + ButtonMarkup("ai-retry", "Retry room exits", "") +
                    "</div>";
        }
    } else if (settings_tab == "mods") {
        // Click flips these bits in the snapshot before it rebuilds, so a switch shows the wanted
        // state before the game has answered.
        const std::uint32_t flags = snapshot.mod_flags;
        page += "<div class=\"mods-page\"><div class=\"mods-intro\"><div class=\"section-label\">MODS</div><p>Optional changes to "
                "how the game plays. They're saved and apply whenever you play.</p></div><div class=\"mods-warning\"><span "
                "class=\"mods-icon warning\"/><span>Mods can skip progression and change your save. Back up your save before "
                "trying them.</span></div><div class=\"mods-card\">";
        page += ModToggleMarkup("toggle-warp-mod", "Warp to exits",
                                "Double-click an exit on the map or in the inspector to jump to the next room. Skips "
                                "progression requirements.",
                                (flags & live_mod_flag::warp) != 0);
        page += ModToggleMarkup("toggle-health-mod", "Infinite health", "Keeps your current character at full health.",
                                (flags & live_mod_flag::health) != 0);
        page += ModToggleMarkup("toggle-kill-mod", "Instant kill enemies",
                                "Defeats ordinary enemies as they load. Tomkins and friendly NPCs are spared, and defeated "
                                "enemies stay defeated after you switch this off.",
                                (flags & live_mod_flag::kill) != 0);
        // Both button ids are sent to the game as they stand, so renaming one changes the command.
        // The note, the weapons label and the help line get their text from RefreshSettingsState.
        page += "</div><div class=\"mods-actions-heading\"><span class=\"section-label\">ONE-TIME ACTIONS</span><span "
                "id=\"mods-actions-note\"/></div><div class=\"mods-card\"><div class=\"mods-action\"><span "
                "class=\"mods-action-icon\"><span class=\"mods-icon weapons\"/></span><div class=\"mods-copy\"><div "
                "class=\"setting-name\">Give all weapons</div><div class=\"muted\">Every weapon for the current character, "
                "with full ammo.</div></div><button id=\"give-weapons\" class=\"mods-action-button\"><span "
                "class=\"action-check\"/><span id=\"give-weapons-label\">Give weapons</span></button></div><div "
                "class=\"mods-action\"><span class=\"mods-action-icon\"><span class=\"mods-icon tavro\"/></span><div "
                "class=\"mods-copy\"><div class=\"setting-name\">Give Tavro</div><div class=\"muted\">Unlocks Tavro for this "
                "game. He appears when you enter another room.</div></div><button id=\"give-tavro\" "
                "class=\"mods-action-button\"><span>Unlock Tavro</span></button></div></div><p id=\"mods-help\" "
                "role=\"status\" aria-live=\"polite\"/></div>";
    }
    if (Rml::Element* content = FindElement("settings-content")) {
        content->SetClass("mods-content", settings_tab == "mods");
        content->SetInnerRML(page);
    }
    // Must follow the content, since the buttons were just created. In mode 2, which draws all
    // heights, the slice width is not adjustable.
    SetEnabled("slice-minus", floor_mode != 2);
    SetEnabled("slice-plus", floor_mode != 2);
    // A return placed before this would leave the window deaf to events.
    rebuilding = false;
    RefreshSettingsState();
}

// Updates texts, counts and enabled states in place, so it can run on each poll without disturbing
// an open page. Elements that the current tab lacks are skipped by the setters.
void ToolUi::RefreshSettingsState() {
    const std::uint32_t flags = snapshot.mod_flags;
    // Locked either because this window gave up on a mod request or because the game reports the
    // mods unavailable. The switches are disabled and the help line explains it.
    const bool locked = mods_failed_reported || (flags & live_mod_flag::unavailable) != 0;
    // Each comparison adds 0 or 1, so warp and kill without health give 2. At 0 the badge is
    // hidden.
    const int on = ((flags & live_mod_flag::warp) != 0) + ((flags & live_mod_flag::health) != 0) + ((flags & live_mod_flag::kill) != 0);
    SetText("mods-count-value", std::to_string(on));
    SetVisible("mods-count", on != 0, "flex");
    if (Rml::Element* badge = FindElement("mods-count")) badge->SetAttribute("aria-label", std::to_string(on) + " mods on");
    // The progress of a grant is read from the wording of the status text. Changing that wording
    // on the sending side breaks the match here.
    const bool requested = snapshot.status == "Weapon grant requested...";
    const bool given = snapshot.connected && snapshot.status.starts_with("All weapons granted");
    // Disabled while a request is under way, so that a second click does not send another one.
    SetEnabled("give-weapons", snapshot.connected && (flags & live_mod_flag::weapons_grant) != 0 && !requested);
    SetEnabled("give-tavro", snapshot.connected && (flags & live_mod_flag::companion_unlock) != 0);
    SetText("give-weapons-label", given ? "Given" : requested ? "Giving..." : "Give weapons");
    if (Rml::Element* give = FindElement("give-weapons")) give->SetClass("succeeded", given);
    SetText("mods-actions-note", snapshot.connected ? "Saving the game keeps these changes." : "Start the game to use these.");
    if (Rml::Element* note = FindElement("mods-actions-note")) note->SetClass("game-stopped", !snapshot.connected);
    for (const char* id : {"toggle-warp-mod", "toggle-health-mod", "toggle-kill-mod"}) SetEnabled(id, !locked);
    // Other status texts belong to the map's status line and are kept out of the mods page.
    const bool status_shown = snapshot.status.starts_with("Weapon grant ") || snapshot.status.starts_with("All weapons ") ||
                              snapshot.status.starts_with("Tavro unlock ");
    // The lock message wins over a status. The branches are made string views so they share a
    // type, and the view of the status lasts as long as the snapshot, which outlives the call.
    SetText("mods-help", locked          ? "Mods could not be loaded. Reopen the map or start a new game to try again."
                         : status_shown ? std::string_view(snapshot.status)
                                        : std::string_view());
    SetVisible("mods-help", locked || status_shown, "block");
    SetText("ai-state", snapshot.ai_state);
    SetText("ai-help", snapshot.navigation_available ? "Navigation is available in this session."
                       : snapshot.connected         ? "Autopilot is unavailable in this game session. The map remains live."
                                                    : "Start a game to receive live navigation data.");
    // The stop button is not in this list, so it stays usable when navigation is unavailable.
    for (const char* id : {"ai-explore", "ai-plan", "ai-start", "ai-retry"}) SetEnabled(id, snapshot.navigation_available);
}

}  // namespace zvk::launcher::zvk_live
