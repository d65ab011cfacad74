/*
 * Keeps the master volume and mute shown in a small window in step with audio.ini. Open reads the
 * file first and sets the time of the first reread. Clicks, slider changes and keys then go
 * through SaveAudioSettings, which writes the file before it touches the fields and redraws
 * through Refresh. Frame polls the file the other way, so the file, not the fields, decides in the
 * end. The refreshing flag keeps the window's own redraw from being taken for a player's change.
 */
#include "launcher/frontend/audio_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/internal/master_volume.h"
#include "launcher/frontend/frontend.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zvk::launcher::zvk_audio {

namespace {

constexpr std::uint64_t reload_period_ms = 250;
// Virtual keys of the window's own keys.
constexpr std::uint32_t key_tab = 0x09, key_enter = 0x0D, key_escape = 0x1B, key_space = 0x20, key_end = 0x23,
                        key_home = 0x24, key_left = 0x25, key_up = 0x26, key_right = 0x27, key_down = 0x28;

// The whole value text as a number from 0 to 100, to the nearest whole (halves up).
std::optional<std::int32_t> VolumeOfText(const std::string& text) {
    // strtod reads nothing from an empty text and leaves end at its start, which would pass the
    // whole-text check below as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing characters, as in "50%", fail the end check. The range is tested before rounding,
    // so "100.4" is refused, while "49.5" gives 50.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0.0 || value > 100.0) return std::nullopt;
    return static_cast<std::int32_t>(std::floor(value + 0.5));
}

}  // namespace

std::optional<MasterVolume> ReadAudioSettings(const std::filesystem::path& profile_folder, bool* exists) {
    std::string text;
    const platform::ReadFileResult read =
        platform::read_regular_file(profile_folder / "audio.ini", audio::max_master_volume_bytes, text);
    // Set before the early returns, so a file that is there but too long or malformed still counts
    // as existing. Open needs that to tell a first start from a damaged file.
    if (exists != nullptr) *exists = read != platform::ReadFileResult::missing;
    if (read != platform::ReadFileResult::read) return std::nullopt;
    const audio::MasterVolumeSetting setting = audio::parse_master_volume(text);
    if (!setting.valid) return std::nullopt;
    return MasterVolume{static_cast<std::int32_t>(setting.volume), setting.muted};
}

Rml::Element* Ui::FindElement(const std::string& id) const {
    return document != nullptr ? document->GetElementById(id) : nullptr;
}

void Ui::Open() {
    bool exists = false;
    if (const std::optional<MasterVolume> saved = ReadAudioSettings(profile_folder, &exists)) {
        volume = saved->volume;
        muted = saved->muted;
    } else if (exists) {
        // Whatever the file meant, silence is the safe reading until a control replaces it.
        muted = true;
        error_text = audio_text::unreadable;
    }
    // Without a tick source both this and Frame count from 0, so the time of the first reread
    // never comes.
    next_reload = (tick_ms ? tick_ms() : 0) + reload_period_ms;
    Refresh();
}

void Ui::Refresh() {
    // Setting the slider's value can raise a change event. ProcessEvent drops events while this is
    // set, so showing a value never saves it again.
    refreshing = true;
    if (Rml::Element* value = FindElement("audio-value"))
        value->SetInnerRML(std::to_string(volume) + "%" + (muted ? " (muted)" : ""));
    if (Rml::Element* range = FindElement("audio-volume")) range->SetAttribute("value", std::to_string(volume));
    if (Rml::Element* mute = FindElement("audio-mute")) {
        mute->SetClass("selected", muted);
        mute->SetAttribute("aria-pressed", muted ? "true" : "false");
    }
    if (Rml::Element* error = FindElement("audio-error")) {
        error->SetInnerRML(error_text);
        error->SetProperty("display", error_text.empty() ? "none" : "block");
    }
    refreshing = false;
}

bool Ui::SaveAudioSettings(MasterVolume setting) {
    // The process id in the name keeps two launcher processes from writing into each other's
    // temporary.
    const std::filesystem::path temporary =
        profile_folder / ("audio.ini.window-" + std::to_string(platform::current_process_id()) + ".tmp");
    std::string error;
    const bool saved =
        platform::write_file_synced(temporary,
                                    audio::format_master_volume(static_cast<std::uint32_t>(setting.volume), setting.muted),
                                    error) &&
        platform::replace_file(temporary, profile_folder / "audio.ini", error);
    // The fields change only once the file is replaced. After a failure they keep the old values,
    // and the Refresh below puts the slider back to them.
    if (saved) {
        volume = setting.volume;
        muted = setting.muted;
        error_text.clear();
    } else {
        std::error_code ignored;
        // The error_code form does not throw, and the temporary may not exist if the write itself
        // failed.
        std::filesystem::remove(temporary, ignored);
        error_text = audio_text::save_failed;
    }
    Refresh();
    return saved;
}

// Callers pass plain sums and rely on the limit: the up button at 98 asks for 103 and stores 100.
bool Ui::SetVolume(std::int32_t value) { return SaveAudioSettings({std::clamp(value, 0, 100), muted}); }

void Ui::Frame() {
    const std::uint64_t now = tick_ms ? tick_ms() : 0;
    if (now < next_reload) return;
    // Counted from now rather than from the missed time, so a long stall is followed by one read
    // and not by a burst.
    next_reload = now + reload_period_ms;
    const std::optional<MasterVolume> saved = ReadAudioSettings(profile_folder);
    // A missing or malformed file leaves the current values alone, and an unchanged one costs no
    // redraw.
    if (saved && (saved->volume != volume || saved->muted != muted)) {
        volume = saved->volume;
        muted = saved->muted;
        Refresh();
    }
}

void Ui::MoveFocus(bool backwards) {
    if (document == nullptr) return;
    std::vector<Rml::Element*> candidates;
    document->QuerySelectorAll(candidates, "button, input");
    candidates.erase(RemoveUnfocusable(candidates, FocusFilter::visible_enabled), candidates.end());
    CycleFocusAmong(candidates, document->GetContext(), backwards, true);
}

bool Ui::ProcessKey(std::uint32_t key, bool shift, bool control) {
    Rml::Context* context = document != nullptr ? document->GetContext() : nullptr;
    Rml::Element* focus = context != nullptr ? context->GetFocusElement() : nullptr;
    switch (key) {
    case key_escape:
        if (close) close();
        return true;
    case key_tab: MoveFocus(shift); return true;
    default: break;
    }
    // Works wherever the focus is, because it is tested before the keys that depend on the focused
    // element.
    if (control && key == 'M') {
        SaveAudioSettings({volume, !muted});
        return true;
    }
    if (focus != nullptr && focus->GetId() == "audio-volume") {
        switch (key) {
        case key_home: SetVolume(0); return true;
        case key_end: SetVolume(100); return true;
        case key_left:
        case key_down: SetVolume(volume - 1); return true;
        case key_right:
        case key_up: SetVolume(volume + 1); return true;
        default: break;
        }
    }
    if ((key == key_enter || key == key_space) && focus != nullptr && focus->GetTagName() == "button") {
        // Sends a real click, so a button pressed by key takes the same path through ProcessEvent
        // as one pressed by mouse.
        focus->Click();
        return true;
    }
    return false;
}

void Ui::ProcessEvent(Rml::Event& event) {
    if (refreshing) return;
    // A click can land on an element inside a button, while the ids compared below belong to the
    // controls themselves.
    Rml::Element* element = NearestWithId(event.GetTargetElement());
    if (element == nullptr) return;
    const std::string& id = element->GetId();
    const Rml::String& type = event.GetType();
    if (type == "change") {
        if (id == "audio-volume")
            if (const std::optional<std::int32_t> value = VolumeOfText(event.GetParameter<Rml::String>("value", "")))
                SetVolume(*value);
        return;
    }
    if (type != "click") return;
    if (id == "audio-down")
        SetVolume(volume - 5);
    else if (id == "audio-up")
        SetVolume(volume + 5);
    else if (id == "audio-mute")
        SaveAudioSettings({volume, !muted});
    else if (id == "audio-done" && close)
        close();
}

}  // namespace zvk::launcher::zvk_audio
