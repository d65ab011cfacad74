/*
 * Parses and stores video settings and runs two front ends over them: the video window's listener
 * and the in-game overlay's setting rows. In the window, Open fills saved from disk and from the
 * owner window's answer, and copies it to edited. ProcessEvent then changes only edited and calls
 * Refresh, which writes the state back to the controls and ends in FilterVideoSettings. Apply
 * passes edited to submit and moves it into saved only when submit reports success. The overlay
 * has no such pending state: each step builds a changed copy and hands it to apply_video at once.
 */
#include "launcher/frontend/video_window.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "graphics/video_settings.h"
#include "launcher/protocol/tool_window_protocol.h"
#include "platform/file.h"

namespace zvk::launcher {

namespace fs = std::filesystem;

std::optional<std::int32_t> ParseFrameRateCap(std::string_view text) {
    // The digit test rejects signs, blanks and decimals before the conversion, so "+60", " 60" and
    // "60.0" all fail while "0060" gives 60.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string too long for 32 bits comes back from from_chars as an error, not as a wrapped
    // number, so it cannot slip into the range by overflow.
    if (error != std::errc{} || end != text.data() + text.size() || value < 60 || value > 1000) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseGraphicsApi(std::string_view text) {
    if (text == "auto") return 0;
    if (text == "d3d12") return 1;
    if (text == "vulkan") return 2;
    return std::nullopt;
}

namespace {

// Shared reader for both one-switch files; the caller supplies the file name and the grammar. A
// missing folder or file counts as a good read of 0, while a failed read or a parse that is not
// valid gives 0 with ok false, so value alone cannot tell the two apart.
SettingRead ReadSwitchFile(const fs::path& profile_folder, std::string_view name,
                           graphics::SwitchSetting (*parse)(std::string_view)) {
    if (profile_folder.empty()) return {0, true};
    std::string text;
    switch (platform::read_regular_file(profile_folder / name, graphics::sibling_settings_limit, text)) {
    case platform::ReadFileResult::missing: return {0, true};
    case platform::ReadFileResult::read: break;
    default: return {0, false};
    }
    const graphics::SwitchSetting setting = parse(text);
    if (!setting.valid) return {0, false};
    return {setting.on ? 1 : 0, true};
}

// Writes the value low byte first whatever the machine's own byte order: 300 (0x12C) becomes 2C 01
// 00 00. The index counts words, not bytes, and must stay below 13 to remain inside the array.
void PutWord(std::array<std::uint8_t, 52>& bytes, std::size_t index, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[index * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

SettingRead ReadActorDetailSetting(const fs::path& profile_folder) {
    return ReadSwitchFile(profile_folder, graphics::game_settings_file, graphics::parse_actor_lod_settings);
}

SettingRead ReadShadowQualitySetting(const fs::path& profile_folder) {
    return ReadSwitchFile(profile_folder, graphics::shadow_settings_file, graphics::parse_shadow_quality_settings);
}

// Fields not assigned here keep their defaults. Ui::Open calls this first and then fills in
// fullscreen, pause, size, actor detail and shadows from other sources, so calling it later would
// undo those.
frontend::VideoDialogSettings DialogSettingsOf(const graphics::VideoSettings& file) {
    frontend::VideoDialogSettings s;
    s.mode = static_cast<std::int32_t>(file.mode);
    s.fps = static_cast<std::int32_t>(file.fps);
    s.vsync = file.vsync;
    s.blur = static_cast<std::int32_t>(file.blur);
    s.fog = static_cast<std::int32_t>(file.fog_percent);
    s.graphics_api = static_cast<std::int32_t>(file.graphics_api);
    s.weapon_shortcuts = file.weapon_shortcuts;
    return s;
}

// The position of each word is the format, so reordering the list changes what the receiver reads.
// For example fps is word 2, and a rate of 144 occupies bytes 8 to 11 as 90 00 00 00.
std::array<std::uint8_t, 52> VideoRecordBytes(const frontend::VideoDialogSettings& s) {
    std::array<std::uint8_t, 52> bytes{};
    const auto word = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
    // Switches are normalized to 0 or 1, and an actor detail or shadow value other than 1 is sent
    // as 0. The remaining numbers go through unchecked, so their ranges must already have been
    // enforced where they were edited.
    const std::uint32_t words[13] = {8,
                                     word(s.mode),
                                     word(s.fps),
                                     s.vsync ? 1u : 0u,
                                     s.fullscreen ? 1u : 0u,
                                     word(s.size),
                                     s.pause_when_inactive ? 1u : 0u,
                                     word(s.fog),
                                     s.actor_detail == 1 ? 1u : 0u,
                                     s.shadows == 1 ? 1u : 0u,
                                     word(s.blur),
                                     s.weapon_shortcuts ? 1u : 0u,
                                     word(s.graphics_api)};
    for (std::size_t i = 0; i < 13; ++i) PutWord(bytes, i, words[i]);
    return bytes;
}

}  // namespace zvk::launcher

namespace zvk::launcher::zvk_video {

namespace {

namespace fs = std::filesystem;
namespace vk = platform::virtual_key;
using frontend::VideoDialogSettings;

// Both limits bound how long a send to the owner window may hold up the calling code. The query
// runs while the window opens and gets the shorter one.
constexpr std::chrono::milliseconds query_timeout{1000};
constexpr std::chrono::milliseconds submit_timeout{5000};
// Each number is also part of a button id, such as "video-preset-144", and a click parses it back
// out with ParseFrameRateCap. A preset outside 60 to 1000 would therefore do nothing when clicked.
constexpr std::int32_t fps_presets[] = {60, 120, 144, 165, 240, 360};

// One tab of the window. The suffix completes the ids of the tab, its count and its dirty mark;
// the title and subtitle head the page while no search is active.
struct Section {
    std::string_view suffix;
    std::string_view title;
    std::string_view subtitle;
};
// The index in this array is the tab number. It has to agree with the Tab enum, with the tab
// numbers in rows and with the order of the dirty array in FilterVideoSettings.
constexpr std::array<Section, 4> sections{{
    {"display", "Display", "Choose how the game window appears."},
    {"rendering", "Rendering", "Choose the graphics API, synchronization and motion blur."},
    {"framerate", "Frame rate", "Set how many frames per second the game renders."},
    {"enhance", "Enhancements", "Optional changes to the game's visuals."},
}};

// One setting card. The name completes its "video-card-" id, tab is an index into sections, and
// keywords is the text a search looks through.
struct Row {
    std::string_view name;
    std::int32_t tab;
    std::string_view keywords;
};
// Keywords must be lower case because the search text is lowered before comparing. A word matches
// anywhere inside them, so "60" finds the size card through "1600" as well as the cap card.
constexpr std::array<Row, 12> rows{{
    {"mode", 0, "window mode windowed borderless fullscreen"},
    {"size", 0, "window size resolution dimensions 1280 720 1600 900 1920 1080 2560 1440"},
    {"pause", 0, "pause inactive background focus"},
    {"api", 1, "graphics api renderer direct3d directx d3d12 vulkan auto backend"},
    {"vsync", 1, "vsync v-sync vertical sync display tearing refresh"},
    {"lod", 3, "actor lod level detail high original distance models graphics"},
    {"blur", 1, "motion blur trails ghosting sickness nausea"},
    {"shortcuts", 3, "show weapon shortcuts controller d-pad favorites hud"},
    {"shadows", 3, "shadows original enhanced soft smooth character lighting"},
    {"fps", 2, "frame rate framerate fps original custom unlimited smooth cap"},
    {"cap", 2, "frame rate cap fps limit 60 120 144 165 240 360 1000"},
    {"fog", 3, "remove fog mist distance haze visibility"},
}};

// The reverse of ParseGraphicsApi. A number outside 0 to 2 yields "invalid", which that parser
// rejects, so such a value cannot return from the control as a choice.
std::string_view ApiValue(std::int32_t api) {
    switch (api) {
    case 0: return "auto";
    case 1: return "d3d12";
    case 2: return "vulkan";
    default: return "invalid";
    }
}

// The whole text as a finite number within the range, to the nearest whole (halves away from zero).
std::optional<std::int32_t> RoundedInRange(const std::string& text, double low, double high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The range is tested before rounding, so with a low of 60 the text "59.6" is refused although
    // it would round to 60. The finite test is needed because NaN compares false with both limits
    // and would otherwise pass.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < low || value > high) return std::nullopt;
    return static_cast<std::int32_t>(std::round(value));
}

void SetDisplay(Rml::Element* element, bool shown) {
    if (element != nullptr) element->SetProperty("display", shown ? "block" : "none");
}

// The attribute's presence is what counts, since ProcessEvent tests it with HasAttribute; enabling
// must remove it rather than give it another value.
void SetDisabled(Rml::Element* element, bool disabled) {
    if (element == nullptr) return;
    if (disabled)
        element->SetAttribute("disabled", "disabled");
    else
        element->RemoveAttribute("disabled");
}

void SetControlValue(Rml::Element* element, const std::string& value) {
    // The cast yields null both for a missing element and for one that is no form control, and the
    // call then does nothing.
    if (auto* control = dynamic_cast<Rml::ElementFormControl*>(element)) control->SetValue(value);
}

// The value a control's change carries, else the control's own.
std::string ControlValue(Rml::Element* element, const Rml::Event& event) {
    const auto* control = dynamic_cast<Rml::ElementFormControl*>(element);
    return event.GetParameter<Rml::String>("value", control != nullptr ? control->GetValue() : Rml::String());
}

// Splits on white space, so a text of blanks alone gives no words and counts as no search. Only A
// to Z are lowered; other bytes pass unchanged, which keeps UTF-8 sequences intact.
std::vector<std::string> SearchWords(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::vector<std::string> words;
    std::istringstream in(lower);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

// Looks at the typed text and not at edited.fps, which keeps the last valid rate. With "30" typed
// after 60, custom mode is invalid, while the other modes still accept Apply and send 60.
bool IsFpsTextInvalid(const Ui& ui) { return ui.edited.mode == 1 && !ParseFrameRateCap(ui.fps_text); }

void FilterVideoSettings(Ui& ui) {
    const std::vector<std::string> words = SearchWords(ui.search_text);
    std::array<std::int32_t, 4> counts{};
    std::int32_t total = 0;
    for (const Row& row : rows) {
        // A search ignores the current tab and looks through all rows. Each further word can only
        // narrow the result, and the order of the words does not matter.
        bool match = words.empty() ? row.tab == ui.tab : true;
        for (const std::string& word : words) match = match && row.keywords.find(word) != std::string_view::npos;
        // The cap has no meaning outside custom mode.
        if (row.name == "cap" && ui.edited.mode != 1) match = false;
        SetDisplay(ui.FindElement("video-card-" + std::string(row.name)), match);
        if (match) {
            // Without a search only the current tab's rows are counted, which is why the counts
            // are shown only during a search.
            ++counts[static_cast<std::size_t>(row.tab)];
            ++total;
        }
    }
    const VideoDialogSettings& c = ui.edited;
    const VideoDialogSettings& a = ui.saved;
    // In the order of sections. The frame rate is compared as text, so an unfinished or invalid
    // entry marks its tab even while the number in edited is still the saved one.
    const std::array<bool, 4> dirty{
        c.fullscreen != a.fullscreen || c.size != a.size || c.pause_when_inactive != a.pause_when_inactive,
        c.graphics_api != a.graphics_api || c.vsync != a.vsync || c.blur != a.blur,
        c.mode != a.mode || ui.fps_text != std::to_string(a.fps),
        c.fog != a.fog || c.actor_detail != a.actor_detail || c.shadows != a.shadows ||
            c.weapon_shortcuts != a.weapon_shortcuts,
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string suffix(sections[i].suffix);
        // During a search no tab is marked, because the cards shown may come from several of them.
        const bool selected = words.empty() && static_cast<std::int32_t>(i) == ui.tab;
        if (Rml::Element* tab = ui.FindElement("video-tab-" + suffix)) {
            tab->SetClass("selected", selected);
            tab->SetAttribute("aria-selected", selected ? "true" : "false");
        }
        if (Rml::Element* count = ui.FindElement("video-count-" + suffix)) {
            count->SetInnerRML(std::to_string(counts[i]));
            SetDisplay(count, !words.empty());
        }
        SetDisplay(ui.FindElement("video-dirty-" + suffix), dirty[i]);
    }
    // The tab is a public field, so it is clamped before it serves as an index.
    const Section& section = sections[static_cast<std::size_t>(std::clamp(ui.tab, 0, 3))];
    if (Rml::Element* title = ui.FindElement("video-title"))
        title->SetInnerRML(words.empty() ? std::string(section.title) : "Search results");
    if (Rml::Element* subtitle = ui.FindElement("video-subtitle"))
        subtitle->SetInnerRML(words.empty() ? std::string(section.subtitle) : "Matching settings across all sections.");
    SetDisplay(ui.FindElement("video-empty"), total == 0);
}

Rml::Element* Ui::FindElement(const std::string& id) const {
    return document != nullptr ? document->GetElementById(id) : nullptr;
}

void Ui::Open(const fs::path& profile_folder) {
    // The owner is read from a property on this window. With no window or no property it stays 0,
    // and the query below and SubmitSettings then skip sending.
    owner = window != 0 ? static_cast<platform::WindowHandle>(
                              platform::window_property(window, live_owner_property).value_or(0))
                        : 0;
    const graphics::VideoSettings read =
        graphics::read_video_settings_file(profile_folder.empty() ? fs::path() : profile_folder / "video.ini");
    // On failure saved keeps its defaults and read_failed blocks Apply, so those defaults cannot
    // replace the settings in a file that could not be read.
    if (read.valid)
        saved = DialogSettingsOf(read);
    else
        read_failed = true;
    // Bits of the answer: 1 fullscreen, 2 pause when inactive, 4 a game window exists, 8 it takes
    // live changes. An answer of 5 means a fullscreen game that needs a restart for render
    // changes; 13 is the same game with live support. A timeout leaves 0, which reads as windowed
    // with no game.
    std::int64_t answer = 0;
    if (owner != 0 && platform::is_window(owner))
        answer = platform::send_window_message(owner, launcher_message::game_state_query, 0, 0, query_timeout).value_or(0);
    saved.fullscreen = (answer & 1) != 0;
    saved.pause_when_inactive = (answer & 2) != 0;
    game_window_alive = (answer & 4) != 0;
    live_video_unsupported = (answer & 4) != 0 && (answer & 8) == 0;
    saved.actor_detail = ReadActorDetailSetting(profile_folder).value;
    saved.shadows = ReadShadowQualitySetting(profile_folder).value;
    // 0 stands for no requested window size, so applying other settings does not ask for a resize.
    saved.size = 0;
    edited = saved;
    fps_text = std::to_string(saved.fps);
    // The callback captures this object's address, so the Ui must outlive it and stay where it is.
    // It also replaces any submit set before Open.
    submit = [this](const VideoDialogSettings& settings) { return SubmitSettings(settings); };
    if (read_failed) error_text = video_window_text::unreadable;
    Refresh(true);
}

bool Ui::SubmitSettings(const VideoDialogSettings& settings) {
    // Checked again at each submit because the owner may have closed since Open.
    if (owner == 0 || !platform::is_window(owner)) return false;
    const std::array<std::uint8_t, 52> bytes = VideoRecordBytes(settings);
    return platform::send_window_data(owner, window, copy_data_code::video, bytes, submit_timeout) == 1;
}

bool Ui::Apply() {
    // Refreshing without the rate field leaves the typed text in place beside its range message.
    if (read_failed || IsFpsTextInvalid(*this)) {
        Refresh(false);
        return false;
    }
    // Nothing to send counts as success, so callers may close the window. The text is compared
    // too: "0060" against 60 goes on to a submit, after which the field is rewritten as "60".
    if (edited == saved && fps_text == std::to_string(edited.fps)) return true;
    if (submit && submit(edited)) {
        // Must run before saved is overwritten, since afterwards the two sets would always compare
        // equal and the restart note would be lost.
        if (game_window_alive && live_video_unsupported && !VideoDialogSettings::SameRenderSettings(edited, saved))
            restart_needed = true;
        saved = edited;
        fps_text = std::to_string(edited.fps);
        error_text.clear();
        Refresh(true);
        return true;
    }
    // Both saved and edited are left as they were, so the same changes can be applied again.
    // Callers close only on true, which keeps the window open with the message.
    error_text = video_window_text::not_saved;
    Refresh(false);
    return false;
}

void Ui::SetChoice(const std::string& id, bool on) {
    if (Rml::Element* element = FindElement(id)) {
        element->SetClass("selected", on);
        element->SetAttribute("aria-checked", on ? "true" : "false");
    }
}

// Writes the whole state to the document; elements that are absent are skipped. Call it after any
// change to edited, because the cap card, the dirty marks and the Apply button all depend on it.
void Ui::Refresh(bool also_fps_text) {
    // Setting a control's value can raise a change event. ProcessEvent drops events while this
    // flag is set, so a half-written screen is not read back as user input.
    refreshing = true;
    const VideoDialogSettings& c = edited;
    SetChoice("video-windowed", !c.fullscreen);
    SetChoice("video-fullscreen", c.fullscreen);
    SetChoice("video-pause", c.pause_when_inactive);
    SetChoice("video-vsync", c.vsync);
    if (Rml::Element* api = FindElement("video-api")) {
        SetControlValue(api, std::string(ApiValue(c.graphics_api)));
        SetDisabled(api, read_failed);
    }
    SetChoice("video-shortcuts-on", c.weapon_shortcuts);
    SetChoice("video-shortcuts-off", !c.weapon_shortcuts);
    SetChoice("video-shadow-original", c.shadows == 0);
    SetChoice("video-shadow-enhanced", c.shadows == 1);
    SetChoice("video-lod-original", c.actor_detail == 0);
    SetChoice("video-lod-high", c.actor_detail == 1);
    SetControlValue(FindElement("video-fog"), std::to_string(c.fog));
    if (Rml::Element* fog = FindElement("video-fog-value")) fog->SetInnerRML(std::to_string(c.fog) + "%");
    SetChoice("video-blur-off", c.blur == 0);
    SetChoice("video-blur-reduced", c.blur == 1);
    SetChoice("video-blur-original", c.blur == 2);
    if (Rml::Element* hint = FindElement("video-blur-hint"))
        hint->SetInnerRML(c.blur == 0   ? "Removes the game's full-screen motion trails."
                          : c.blur == 1 ? "Lighter motion trails. Recommended for comfortable play."
                                        : "Preserves the game's original blur strength.");
    // The warning concerns original blur combined with a custom or unlimited frame rate; in the
    // original mode it stays hidden.
    SetDisplay(FindElement("video-blur-warning"), c.blur == 2 && c.mode != 0);
    SetChoice("video-original", c.mode == 0);
    SetChoice("video-custom", c.mode == 1);
    SetChoice("video-unlimited", c.mode == 2);
    if (Rml::Element* size = FindElement("video-size")) {
        SetControlValue(size, std::to_string(c.size));
        SetDisabled(size, c.fullscreen || read_failed);
    }
    if (Rml::Element* hint = FindElement("video-size-hint"))
        hint->SetInnerRML(c.fullscreen ? "Fills the screen" : "Windowed mode only");
    // While the user types, the slider and the preset marks also wait; they catch up at the next
    // full refresh.
    if (also_fps_text) {
        SetControlValue(FindElement("video-fps"), fps_text);
        SetControlValue(FindElement("video-slider"), std::to_string(c.fps));
        for (const std::int32_t preset : fps_presets)
            if (Rml::Element* button = FindElement("video-preset-" + std::to_string(preset)))
                button->SetClass("selected", preset == c.fps);
    }
    const bool fps_invalid = IsFpsTextInvalid(*this);
    if (Rml::Element* fps = FindElement("video-fps")) fps->SetClass("invalid", fps_invalid);
    if (Rml::Element* range = FindElement("video-range")) {
        range->SetClass("invalid", fps_invalid);
        range->SetInnerRML(fps_invalid ? "Enter a whole number from 60 to 1000" : "Range 60 to 1000 FPS");
    }
    if (Rml::Element* hint = FindElement("video-fps-hint")) {
        std::string_view text = c.mode == 0   ? "Uses the game's original presentation rate."
                                : c.mode == 1 ? "Experimental smooth rendering up to your cap."
                                              : "Experimental smooth rendering with no FPS cap.";
        // VSync replaces the text of both the custom and the unlimited mode.
        if (c.mode != 0 && c.vsync) text = "Experimental smooth rendering. VSync limits output to your display's refresh rate.";
        hint->SetInnerRML(EscapeHtml(text));
    }
    const bool restart_change = !VideoDialogSettings::SameRenderSettings(c, saved);
    if (Rml::Element* restart = FindElement("video-restart")) {
        restart->SetClass("pending", restart_change || restart_needed);
        // The note appears both for a change still pending and for one already applied, but only
        // while a game window that takes no live changes was found at opening.
        const bool shown = live_video_unsupported && game_window_alive && (restart_change || restart_needed);
        if (shown) restart->SetInnerRML("Restart game to apply");
        SetDisplay(restart, shown);
    }
    if (Rml::Element* error = FindElement("video-error")) {
        error->SetInnerRML(EscapeHtml(error_text));
        SetDisplay(error, !error_text.empty());
    }
    // The same two conditions make Apply refuse, so the button and the Enter key in the rate field
    // agree.
    SetDisabled(FindElement("video-apply"), fps_invalid || read_failed);
    FilterVideoSettings(*this);
    refreshing = false;
}

bool Ui::HandleKey(std::uint32_t key, bool shift) {
    // 1. An open option list has the keys, but for Escape (closes it) and Tab (closes it too).
    for (const char* id : {"video-size", "video-api"}) {
        auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(FindElement(id));
        if (select == nullptr || !select->IsSelectBoxVisible()) continue;
        if (key == vk::escape) {
            select->HideSelectBox();
            return true;
        }
        // Other keys are left unhandled so that the open list can use them. Tab closes the list
        // and then falls through to the focus movement below.
        if (key != vk::tab) return false;
        select->HideSelectBox();
    }
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    Rml::Element* focus = context != nullptr ? context->GetFocusElement() : nullptr;
    switch (key) {
    case vk::escape:
        // Escape works in two steps: the first press clears a search, and the next one closes the
        // window.
        if (!search_text.empty()) {
            search_text.clear();
            SetControlValue(FindElement("video-search"), "");
            FilterVideoSettings(*this);
        } else if (close) {
            close();
        }
        return true;
    case vk::tab: {
        if (document == nullptr) return true;
        std::vector<Rml::Element*> candidates;
        document->QuerySelectorAll(candidates, "button, input, select");
        // Runs at each press because the search, the tab and the disabled states change which
        // controls can take focus.
        candidates.erase(RemoveUnfocusable(candidates, FocusFilter::visible_enabled), candidates.end());
        CycleFocusAmong(candidates, context, shift, true);
        return true;
    }
    default: break;
    }
    if ((key == vk::enter || key == vk::space) && focus != nullptr && focus->GetTagName() == "button") {
        focus->Click();
        return true;
    }
    if (key == vk::enter && focus != nullptr && focus->GetId() == "video-fps") {
        // An invalid rate makes Apply return false, so Enter then leaves the window open.
        if (Apply() && close) close();
        return true;
    }
    return false;
}

void Ui::ProcessEvent(Rml::Event& event) {
    // Drops the events that Refresh causes by its own writes.
    if (refreshing) return;
    Rml::Element* element = NearestWithId(event.GetTargetElement());
    if (element == nullptr) return;
    const std::string id = element->GetId();
    const Rml::String& type = event.GetType();
    if (type == "click") {
        if (element->HasAttribute("disabled")) return;
        if (id.starts_with("video-tab-") || id == "video-clear") {
            // "video-clear" matches no suffix, so it ends the search and returns to the tab that
            // was current before.
            for (std::size_t i = 0; i < sections.size(); ++i)
                if (id == "video-tab-" + std::string(sections[i].suffix)) tab = static_cast<std::int32_t>(i);
            search_text.clear();
            SetControlValue(FindElement("video-search"), "");
            FilterVideoSettings(*this);
            if (Rml::Element* content = FindElement("video-content")) content->SetScrollTop(0.0f);
            return;
        }
        if (id == "video-cancel") {
            if (close) close();
            return;
        }
        if (id == "video-apply") {
            if (Apply() && close) close();
            return;
        }
        VideoDialogSettings& c = edited;
        if (id == "video-windowed" || id == "video-fullscreen") {
            c.fullscreen = id == "video-fullscreen";
        } else if (id == "video-pause") {
            c.pause_when_inactive = !c.pause_when_inactive;
        } else if (id == "video-vsync") {
            c.vsync = !c.vsync;
        } else if (id == "video-lod-original" || id == "video-lod-high") {
            c.actor_detail = id == "video-lod-high" ? 1 : 0;
        } else if (id == "video-shortcuts-off" || id == "video-shortcuts-on") {
            c.weapon_shortcuts = id == "video-shortcuts-on";
        } else if (id == "video-shadow-original" || id == "video-shadow-enhanced") {
            c.shadows = id == "video-shadow-enhanced" ? 1 : 0;
        } else if (id == "video-blur-off" || id == "video-blur-reduced" || id == "video-blur-original") {
            c.blur = id == "video-blur-off" ? 0 : id == "video-blur-reduced" ? 1 : 2;
        } else if (id == "video-original" || id == "video-custom" || id == "video-unlimited") {
            c.mode = id == "video-original" ? 0 : id == "video-custom" ? 1 : 2;
        } else if (id.starts_with("video-preset-")) {
            // 13 is the length of "video-preset-", so "video-preset-144" leaves "144". The click
            // sets both the number and the text, which must agree for the tab not to stay marked
            // dirty.
            const std::optional<std::int32_t> rate = ParseFrameRateCap(std::string_view(id).substr(13));
            if (rate) {
                c.fps = *rate;
                fps_text = std::to_string(*rate);
            }
        } else {
            // An unknown id leaves without a refresh and without clearing the error message.
            return;
        }
        error_text.clear();
        Refresh(true);
        return;
    }
    if (type != "change") return;
    if (id == "video-search") {
        search_text = ControlValue(element, event);
        FilterVideoSettings(*this);
        return;
    }
    VideoDialogSettings& c = edited;
    if (id == "video-fog") {
        const std::string value = event.GetParameter<Rml::String>("value", std::to_string(c.fog));
        // A value that does not parse or lies outside the range keeps the old setting; "37.5"
        // becomes 38.
        if (const std::optional<std::int32_t> fog = RoundedInRange(value, 0.0, 100.0)) c.fog = *fog;
    } else if (id == "video-slider") {
        const std::string value = event.GetParameter<Rml::String>("value", std::to_string(c.fps));
        if (const std::optional<std::int32_t> rate = RoundedInRange(value, 60.0, 1000.0)) {
            c.fps = *rate;
            fps_text = std::to_string(*rate);
        }
    } else if (id == "video-fps") {
        fps_text = ControlValue(element, event);
        // The text is stored even when invalid, while the number follows only valid entries:
        // typing "14" keeps the former rate, and a further 4 makes it 144.
        if (const std::optional<std::int32_t> rate = ParseFrameRateCap(fps_text)) c.fps = *rate;
    } else if (id == "video-api") {
        if (const std::optional<std::int32_t> api = ParseGraphicsApi(ControlValue(element, event))) c.graphics_api = *api;
    } else if (id == "video-size") {
        const std::string value = ControlValue(element, event);
        // Accepts exactly one digit from 0 to 4, so "10" or an empty value leaves the size alone.
        if (value.size() == 1 && value[0] >= '0' && value[0] <= '4') c.size = value[0] - '0';
    } else {
        return;
    }
    error_text.clear();
    // The typed text stays as typed.
    Refresh(id != "video-fps");
}

}  // namespace zvk::launcher::zvk_video

namespace zvk::launcher {

namespace {
constexpr std::string_view overlay_not_saved = "Could not save video settings.";
// The overlay's window sizes in the order it steps through them.
constexpr std::array<std::int32_t, 4> overlay_sizes = {1, 3, 2, 4};
}  // namespace

// A member of the launcher's own Ui, not of the zvk_video one above. Toggle rows ignore step and
// value, cycling rows use step, and the two slider rows use value.
void Ui::StepOverlaySetting(const std::string& row, std::int32_t step, std::int32_t value) {
    if (!video_loaded) return;
    // The row is looked up by id after the popup opens, because an element found earlier may no
    // longer be the one on screen.
    const auto reopen = [&] {
        OpenPopup("video");
        FocusAndReveal(FindElement(row.c_str()));
    };
    if (row == "ov-bug-fixes") {
        // This switch has its own callback and is not part of the video settings. The flag flips
        // only once the callback reports success.
        if (apply_bug_fixes && apply_bug_fixes(!overlay_bug_fixes)) {
            overlay_bug_fixes = !overlay_bug_fixes;
            video_note.clear();
        } else {
            video_note = "Could not save the native bug setting.";
        }
        reopen();
        return;
    }
    // Changes go to a copy, so a refused one leaves overlay_video at the last accepted state.
    frontend::VideoDialogSettings copy = overlay_video;
    // Wraps within 0 to 2 in both directions: 2 with step 1 gives 0, and 0 with step -1 gives 2.
    // The second addition corrects the negative remainder that a larger backward step would leave.
    const auto cycle3 = [&](std::int32_t current) { return ((current + step + 3) % 3 + 3) % 3; };
    if (row == "ov-display") {
        copy.fullscreen = !copy.fullscreen;
    } else if (row == "ov-size") {
        const auto at = std::find(overlay_sizes.begin(), overlay_sizes.end(), copy.size);
        // Positions follow overlay_sizes, so size 3 with step 1 leads to size 2. A size not in the
        // list starts just outside it: a step of 1 gives the first entry, 1, and a step of -1
        // gives the last, 4.
        const std::int32_t position =
            at != overlay_sizes.end() ? static_cast<std::int32_t>(at - overlay_sizes.begin()) : (step > 0 ? -1 : 0);
        copy.size = overlay_sizes[static_cast<std::size_t>(((position + step + 4) % 4 + 4) % 4)];
    } else if (row == "ov-focus") {
        copy.pause_when_inactive = !copy.pause_when_inactive;
    } else if (row == "ov-api") {
        copy.graphics_api = cycle3(copy.graphics_api);
    } else if (row == "ov-mode") {
        copy.mode = cycle3(copy.mode);
    } else if (row == "ov-blur") {
        copy.blur = cycle3(copy.blur);
    } else if (row == "ov-vsync") {
        copy.vsync = !copy.vsync;
    } else if (row == "ov-weapons") {
        copy.weapon_shortcuts = !copy.weapon_shortcuts;
    } else if (row == "ov-fog") {
        copy.fog = std::clamp(value, 0, 100);
    } else if (row == "ov-fps") {
        copy.fps = std::clamp(value, 60, 1000);
    } else if (row == "ov-detail") {
        copy.actor_detail = copy.actor_detail == 1 ? 0 : 1;
    } else if (row == "ov-shadows") {
        copy.shadows = copy.shadows == 1 ? 0 : 1;
    } else {
        return;
    }
    // Only the size row asks the window for a new size.
    if (row != "ov-size") copy.size = 0;
    if (!apply_video) {
        video_note = overlay_not_saved;
        reopen();
        return;
    }
    std::u16string message;
    if (apply_video(copy, message)) {
        // The copy carries size 0 for every other row, so the known size is put back after the
        // assignment. Otherwise the next size step would lose its place in the list.
        const std::int32_t kept_size = overlay_video.size;
        overlay_video = copy;
        if (row != "ov-size") overlay_video.size = kept_size;
        video_note = WideToUtf8(message);
        // A slider being dragged keeps its element: only its value text follows.
        if (row == "ov-fps") {
            SetText("ov-value-fps", std::to_string(copy.fps));
            return;
        }
        if (row == "ov-fog") {
            SetText("ov-value-fog", std::to_string(copy.fog) + "%");
            return;
        }
    } else {
        // The callback's own message takes precedence; the general text is used only when it gave
        // none.
        video_note = message.empty() ? std::string(overlay_not_saved) : WideToUtf8(message);
    }
    reopen();
}

}  // namespace zvk::launcher
