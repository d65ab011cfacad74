/*
 * Shows the data folder and the bug-fix switch, and asks the owner window to change either one.
 * Open finds the owner, asks it for the session state and decides from the answer and the data
 * root variable what is locked; Refresh then copies the fields into the document. Clicks arrive in
 * ProcessEvent and lead to ToggleBugFixes or ChangeFolder, while HandleKey turns Enter and Space
 * into clicks on the focused button. The switch changes only after the owner agrees, and an
 * accepted folder closes the window.
 */
#include "launcher/frontend/settings_window.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "launcher/frontend/frontend.h"
#include "launcher/protocol/tool_window_protocol.h"
#include "platform/file_dialog.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

// A chosen folder comes back with an empty error, a cancelled dialog with both fields empty, and a
// failure with just an error text. Callers must therefore look at the error before they take an
// empty folder for a cancel.
DataFolderChoice ChooseDataFolder(platform::WindowHandle owner, const fs::path& current) {
    const platform::FolderChoice choice = platform::choose_folder(folder_picker_text::title, current, owner);
    switch (choice.outcome) {
    case platform::FolderChoice::Outcome::chosen: return {choice.folder, {}};
    case platform::FolderChoice::Outcome::cancelled: return {};
    case platform::FolderChoice::Outcome::unavailable: return {{}, std::string(folder_picker_text::unavailable)};
    case platform::FolderChoice::Outcome::failed: break;
    }
    return {{}, std::string(folder_picker_text::failed)};
}

}  // namespace zvk::launcher

namespace zvk::launcher::zvk_storage {

namespace {

namespace fs = std::filesystem;
namespace vk = platform::virtual_key;

// Bounds how long an owner that does not respond can hold up opening; without an answer the window
// opens locked.
constexpr std::chrono::milliseconds query_timeout{1000};

// The limit is counted in UTF-16 units and not in bytes, so a character outside the basic plane
// counts as two.
std::size_t Utf16Units(const std::string& text) { return platform::utf16_of_utf8(text).size(); }

// Both made absolute and normalised; a path that cannot be is never the same place.
bool SamePlace(const fs::path& a, const fs::path& b) {
    // The error_code overloads report failures instead of throwing. weakly_canonical accepts a
    // path whose last parts do not exist, so a folder that has not been created yet can still be
    // compared.
    std::error_code first, second;
    const fs::path x = fs::weakly_canonical(fs::absolute(a, first), first);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, second), second);
    return !first && !second && x.lexically_normal() == y.lexically_normal();
}

}  // namespace

Rml::Element* Ui::FindElement(const std::string& id) const {
    return document != nullptr ? document->GetElementById(id) : nullptr;
}

void Ui::Open(const std::optional<std::string>& data_root_variable) {
    // The owner's handle is stored as a property on this window. With no window or no property it
    // becomes 0, and the query below is skipped.
    owner = window != 0 ? static_cast<platform::WindowHandle>(
                              platform::window_property(window, live_owner_property).value_or(0))
                        : 0;
    std::optional<std::int64_t> answer;
    if (owner != 0 && platform::is_window(owner))
        answer = platform::send_window_message(owner, launcher_message::session_state_query, 0, 0, query_timeout);
    if (!answer) {
        locked = true;
        if (Rml::Element* fixes = FindElement("settings-bug-fixes")) fixes->SetAttribute("disabled", "disabled");
    } else {
        // The answer is a set of bits: 8 means fixes off, 2 locked, 4 a custom profile. An answer
        // of 10 is 8 + 2, so the fixes are off, the folder is locked and the profile is the normal
        // one.
        bug_fixes_on = (*answer & 8) == 0;
        // A lock that is already set stays set, whatever the owner answers.
        locked = locked || (*answer & 2) != 0;
        custom_profile = (*answer & 4) != 0;
    }
    if (!data_root_variable || data_root_variable->empty() || Utf16Units(*data_root_variable) > max_data_root_units)
        locked = true;
    else
        data_root = *data_root_variable;
    Refresh();
}

// Rewrites the page from the fields, so it must follow a change to them and can be repeated
// freely. Elements that the document lacks are skipped.
void Ui::Refresh() {
    if (Rml::Element* fixes = FindElement("settings-bug-fixes")) {
        fixes->SetInnerRML(bug_fixes_on ? "<span>On</span>" : "<span>Off</span>");
        fixes->SetAttribute("aria-pressed", bug_fixes_on ? "true" : "false");
    }
    // SetInnerRML parses its text as markup, so a folder name with < or & has to be escaped first.
    if (Rml::Element* location = FindElement("settings-location")) location->SetInnerRML(EscapeHtml(data_root.string()));
    if (Rml::Element* note = FindElement("settings-note")) {
        // The custom profile comes first, so its text is shown even if the window is locked as
        // well.
        const std::string_view text = custom_profile ? settings_text::custom_profile
                                      : locked        ? settings_text::locked
                                                      : settings_text::can_change;
        note->SetInnerRML(std::string(text));
    }
    if (Rml::Element* error = FindElement("settings-error")) {
        error->SetInnerRML(EscapeHtml(note_text));
        error->SetProperty("display", note_text.empty() ? "none" : "block");
    }
    if (Rml::Element* change = FindElement("settings-change")) {
        if (locked || custom_profile)
            change->SetAttribute("disabled", "disabled");
        else
            change->RemoveAttribute("disabled");
    }
}

void Ui::ToggleBugFixes() {
    const std::uint32_t value = bug_fixes_on ? 0 : 1;
    // The value travels as four bytes, low byte first, so 1 is sent as 1, 0, 0, 0.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), 0, 0, 0};
    const std::optional<std::int64_t> answer = platform::is_window(owner)
        ? platform::send_window_data(owner, window, copy_data_code::bug_fixes, bytes, platform::no_send_timeout)
        : std::nullopt;
    // A missing owner, no answer and an answer of 0 all count as a refusal: the switch keeps its
    // state and the note explains why.
    if (answer.value_or(0) != 0) {
        bug_fixes_on = value == 1;
        note_text.clear();
    } else {
        note_text = settings_text::bug_fix_refused;
    }
    Refresh();
}

void Ui::ChangeFolder() {
    // Without a chooser the result is empty in both fields, which the next test treats like a
    // cancelled picker.
    const DataFolderChoice choice = folder_chooser ? folder_chooser(window, data_root) : DataFolderChoice{};
    // A cancelled picker, or the folder in use again, is no change.
    if (choice.error.empty() && (choice.folder.empty() || SamePlace(choice.folder, data_root))) return;
    std::string failure = choice.error;
    if (failure.empty()) {
        const std::u16string units = platform::utf16_of_utf8(choice.folder.string());
        if (units.size() > max_data_root_units) {
            failure = "Directory path is too long.";
        } else {
            // The buffer has a fixed size and starts as zeros, so what follows the path stays
            // zero. It must hold two bytes for each of max_data_root_units, because the loop below
            // relies on the length check alone.
            std::vector<std::uint8_t> bytes(copy_data_code::data_folder_bytes, 0);
            for (std::size_t i = 0; i < units.size(); ++i) {
                // Low byte first: the unit 0x00E9 is stored as E9, 00.
                bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFFu);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
            }
            const std::optional<std::int64_t> answer = platform::is_window(owner)
                ? platform::send_window_data(owner, window, copy_data_code::data_folder, bytes, platform::no_send_timeout)
                : std::nullopt;
            if (answer == 1) {
                if (close) close();
                return;
            }
            // On 2 the window stays open with its note unchanged. Other values, and no answer at
            // all, fall through to the failure note.
            if (answer == 2) return;
            failure = "Cannot change data folder.";
        }
    }
    // Every failure shows the one note; its own text is not the player's concern.
    note_text = settings_text::change_failed;
    Refresh();
}

// Returns true when the key was used here and false when the caller may still handle it.
bool Ui::HandleKey(std::uint32_t key, bool shift) {
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    Rml::Element* focus = context != nullptr ? context->GetFocusElement() : nullptr;
    switch (key) {
    case vk::escape:
        if (close) close();
        return true;
    case vk::tab: {
        if (document == nullptr) return true;
        // The list is built again for each Tab, so a button that was disabled in the meantime is
        // left out of the cycle.
        std::vector<Rml::Element*> candidates;
        document->QuerySelectorAll(candidates, "button");
        candidates.erase(RemoveUnfocusable(candidates, FocusFilter::enabled), candidates.end());
        CycleFocusAmong(candidates, context, shift, false);
        return true;
    }
    case vk::enter:
    case vk::space:
        // With no focused button the key is handed back unused.
        if (focus == nullptr || focus->GetTagName() != "button") return false;
        focus->Click();
        return true;
    default: return false;
    }
}

void Ui::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") return;
    // A click can land on the span that Refresh puts inside the switch, which has no id, so the
    // search goes up to the nearest element that has one.
    Rml::Element* element = NearestWithId(event.GetTargetElement());
    // This is where the disabled attribute set by Open and Refresh takes effect for clicks,
    // including those raised from the keyboard.
    if (element == nullptr || element->HasAttribute("disabled")) return;
    const std::string& id = element->GetId();
    if (id == "settings-done") {
        if (close) close();
    } else if (id == "settings-bug-fixes") {
        ToggleBugFixes();
    } else if (id == "settings-change") {
        ChangeFolder();
    }
}

}  // namespace zvk::launcher::zvk_storage
