// The main page's game-image card and update notice, following the files the setup helper writes
// (frontend-rom-library.tsv, frontend-update.txt) on every tick; the about page; and the start of
// an update check.
#include "launcher/build_revision.h"
#include "launcher/frontend/frontend.h"
#include "launcher/protocol/rom_library.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/resources.h"

namespace zvk::launcher {
namespace {

// Limits reading the library file to about five times a second, unless the busy state changes.
constexpr double library_refresh_seconds = 0.2;
constexpr double update_poll_seconds = 0.25;
constexpr double update_deadline_seconds = 30.0;
constexpr std::uint32_t about_resource = 209;
constexpr const char* update_timed_out = "The update check timed out. Try again later. You can keep playing offline.";


// The presence of the attribute disables an element, not its value, so enabling must remove it.
// Null is accepted, which lets callers pass the result of FindElement directly.
void SetDisabled(Rml::Element* element, bool disabled) {
    if (element == nullptr) return;
    if (disabled) {
        element->SetAttribute("disabled", "");
    } else {
        element->RemoveAttribute("disabled");
    }
}

// An invalid file gets the same "No ... ROM loaded" title as an empty slot, because only a
// verified one may show a game title. The Japanese region has a title of its own instead of one
// built from its label.
std::string TileTitle(const RomRegion& region, bool verified) {
    if (!verified) return "No " + std::string(region.label) + " ROM loaded";
    if (region.key == "jpn") return "Orbel Kast (Japan)";
    return "Korvanth (" + std::string(region.label) + ")";
}

/// Everything up to and including the last separator of either kind; the whole path without one.
std::string FolderOf(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    // Without the npos test, npos + 1 would wrap to 0 and a bare file name would give an empty
    // string.
    return last == std::string::npos ? path : path.substr(0, last + 1);
}

/// The line of `text` at `index` (0 first) without its line feed and one trailing carriage return.
std::string LineOf(std::string_view text, std::size_t index) {
    // Each pass drops one line. Running out of lines gives the same empty string as an empty line:
    // index 2 of "available\n1.6.0" is empty, so callers can't tell the two apart.
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// Replaces one occurrence, and leaves the text alone if the placeholder is missing. The search
// starts at the beginning again on each call, so it also sees values put in by earlier calls.
void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view value) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

// Two gates keep the frequent calls cheap: a time check limits how often the file is read, and a
// comparison with the last build limits how often the card is rewritten. A change of the busy
// state passes both, so the buttons react on the next call.
void RomLibraryPage(Ui& ui, const ShellSnapshot& status) {
    // 1.
    if (ui.controllers_window || ui.FindElement("rom-card") == nullptr) return;
    // 2.
    const bool busy = status.game_running || status.worker_running;
    const double now = ui.Now();
    // `ready` takes no part in this test, so a change in the image path or runtime text waits for
    // the next refresh, at most 0.2 seconds.
    if (now < ui.library_next_poll && busy == ui.library_busy) return;
    ui.library_next_poll = now + library_refresh_seconds;
    // 3.
    std::string text = ui.ReadProfileText(exchange_file::rom_library);
    const bool ready = !status.game_image_path.empty() && !status.runtime_text.empty();
    // 4.
    if (text == ui.library_text && busy == ui.library_busy && ready == ui.library_ready && !ui.library_text.empty()) return;
    // These three values describe what the card now shows and must be stored together, or a later
    // call would skip a needed rebuild or repeat one. An empty text does not count as unchanged,
    // so the card is also filled while there is no library file content to compare.
    ui.library_text = std::move(text);
    ui.library_busy = busy;
    ui.library_ready = ready;
    // 5.
    const setup::RomLibrary library = setup::ParseRomLibrary(ui.library_text);
    // Kept for the about page, which names the region while the game runs.
    ui.region = library.selected;
    // 6. to 9.
    int loaded = 0;
    // Both are filled when the loop meets the selected region. Until then the selection counts as
    // not verified, which keeps Play disabled.
    std::string selected_label;
    bool selected_verified = false;
    // Rows are matched to regions by index alone, so library.rows must keep the order of
    // rom_regions.
    for (std::size_t i = 0; i < rom_regions.size(); ++i) {
        const RomRegion& region = rom_regions[i];
        const setup::RomRow& row = library.rows[i];
        const bool verified = row.verified();
        // A row that is neither verified nor invalid falls through to "EMPTY" and "not loaded"
        // below.
        const bool invalid = row.present && row.state == rom_state::invalid;
        const bool selected = library.selected == region.key;
        const std::string key(region.key);
        const std::string label(region.label);
        if (Rml::Element* tile = ui.FindElement(("action-region-" + key).c_str())) {
            tile->SetClass("loaded", verified);
            tile->SetClass("selected", selected);
            tile->SetClass("invalid", invalid);
            tile->SetAttribute("aria-checked", selected ? "true" : "false");
            tile->SetAttribute("aria-label", label + (verified ? ", verified" : invalid ? ", needs replacement" : ", not loaded"));
            SetDisabled(tile, busy);
        }
        ui.SetText(("rom-state-" + key).c_str(), verified ? "VERIFIED" : invalid ? "INVALID" : "EMPTY");
        ui.SetText(("rom-title-" + key).c_str(), TileTitle(region, verified));
        const std::string path_id = "rom-path-" + key;
        ui.SetText(path_id.c_str(), verified ? FolderOf(row.path) : "Select, then Add ROM...");
        // The tooltip carries the full path even when the visible text is just the prompt, so a
        // file that needs replacement can still be identified.
        if (Rml::Element* path = ui.FindElement(path_id.c_str())) path->SetAttribute("title", row.path);
        if (verified) ++loaded;
        if (selected) {
            selected_label = label;
            selected_verified = verified;
        }
    }
    // 10.
    ui.SetText("rom-count", std::to_string(loaded) + " of 3 regions loaded");
    // 11.
    ui.SetText("rom-library-import", (selected_verified ? "Change " : "Add ") + selected_label + " ROM...");
    if (Rml::Element* import = ui.FindElement("rom-library-import")) {
        import->SetClass("add-rom", !selected_verified);
        // Importing depends on the busy state alone. Play also needs a verified selection and a
        // ready build, and its note reports a missing ROM before a missing build.
        SetDisabled(import, busy);
    }
    // 12.
    SetDisabled(ui.FindElement("action-play"), busy || !selected_verified || !ready);
    // 13.
    ui.SetText("rom-play-note", !selected_verified ? "Add the " + selected_label + " ROM or pick a loaded region to play."
                                : ready          ? "Plays the " + selected_label + " version in this window."
                                                 : "Verify game files to play the " + selected_label + " version.");
}

// Waits for an answer of three lines: state, version and message. It works only between
// StartUpdateCheck, which sets `update_pending`, and the first accepted answer or the timeout,
// which clears it; later changes of the file are not read.
void Ui::PollUpdateStatus() {
    // 1.
    if (!update_pending) return;
    const double now = Now();
    if (now < update_next_poll) return;
    update_next_poll = now + update_poll_seconds;
    // 2.
    const std::string text = ReadProfileText(exchange_file::update);
    std::string state = LineOf(text, 0);
    const std::string version = LineOf(text, 1);
    std::string message = LineOf(text, 2);
    // 3.
    if (state != "available" && state != "current" && state != "error") {
        // An empty or unknown first line means no answer yet, so the file is polled again until
        // the deadline. After that the check ends as an error with a message of its own.
        if (now < update_deadline) return;
        state = "error";
        message = update_timed_out;
    }
    // 4.
    update_pending = false;
    update_state = state;
    update_version = version;
    update_message = message;
    // 5.
    SetText("update-current", "You're on v" + std::string(launcher_version) + ".");
    // 6.
    if (state == "available") update_available_version = version;
    // An error touches neither branch, so a version found by an earlier check keeps its notice
    // when a later check fails.
    if (state == "current") update_available_version.clear();
    // 7.
    SetText("update-version", update_available_version);
    // The notice follows the stored version and not the state, so "available" with an empty
    // version shows none.
    if (document != nullptr) document->SetClass("has-update", !update_available_version.empty());
    // 8.
    if (open_popup == "updates" || open_popup == "menu-help") OpenPopup(open_popup);
}

// Does nothing while a check is pending, so one check sends one command. In preview mode it fills
// in the sample answer itself, sends no command and leaves nothing pending.
void Ui::StartUpdateCheck() {
    if (controllers_window || update_pending) return;
    if (update_preview) {
        update_state = "available";
        update_version = "v1.3.0";
        update_available_version = update_version;
        update_message = "Design preview: this is a sample update, not a GitHub result.";
        SetText("update-current", "You're on v" + std::string(launcher_version) + ".");
        SetText("update-version", update_available_version);
        if (document != nullptr) document->SetClass("has-update", true);
        return;
    }
    update_pending = true;
    update_state = "checking";
    update_message = "Checking GitHub for the latest stable release...";
    update_deadline = Now() + update_deadline_seconds;
    // Zero lets the next poll read the file at once instead of waiting a quarter of a second.
    update_next_poll = 0.0;
    // The pending state is complete before the callback runs, so a nested call to this method from
    // there would return early.
    if (command_callback) command_callback(std::string(setup_verb::updates));
}

std::string AboutMarkup(const Ui& ui) {
    const std::optional<std::span<const std::byte>> resource = platform::find_resource(about_resource);
    if (!resource || resource->empty()) return "<p>About information is unavailable. Rebuild the launcher.</p>";
    // The length is passed explicitly because resource bytes need not end in a zero.
    std::string page(reinterpret_cast<const char*>(resource->data()), resource->size());
    ReplaceFirst(page, "@VERSION@", EscapeHtml(launcher_version));
    ReplaceFirst(page, "@BUILD@", EscapeHtml(build_revision::revision));
    ReplaceFirst(page, "@DATE@", EscapeHtml(build_revision::date));
    // The about window brings its own image path, but the running flag and the region below come
    // from this Ui in both cases.
    const std::u16string& image = ui.about_window ? ui.about_rom_path : ui.last_snapshot.game_image_path;
    // An empty path is tested first, so a running game without an image still reads "Not
    // imported". The two escaped bytes are the UTF-8 middle dot.
    const std::string rom = image.empty()                      ? "Not imported"
                            : ui.last_snapshot.game_running    ? ui.region + " \xC2\xB7 verified"
                                                               : "Imported on this PC";
    ReplaceFirst(page, "@ROM@", EscapeHtml(rom));
    return page;
}

}  // namespace zvk::launcher
