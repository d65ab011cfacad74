#pragma once
// The audio tool window's listener: the master volume and mute of the profile's audio.ini, saved
// on every change through a temporary of this process and followed every 250 ms, so that a change
// made in the main window shows within a quarter second.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/ui/ui.h"
#include "platform/window_messages.h"

namespace zvk::launcher::zvk_audio {

namespace audio_text {
inline constexpr std::string_view save_failed = "Cannot save audio settings. Check that your profile folder is writable.";
inline constexpr std::string_view unreadable =
    "Saved audio settings could not be read. Adjust a control to replace them.";
}  // namespace audio_text

struct MasterVolume {
    std::int32_t volume = 100;
    bool muted = false;
};

/// audio.ini of the folder when it is a readable regular file of at most 128 bytes by the file's
/// rules; `exists` says whether a file was there at all.
std::optional<MasterVolume> ReadAudioSettings(const std::filesystem::path& profile_folder, bool* exists = nullptr);

class Ui final : public Rml::EventListener {
public:
    platform::WindowHandle window = 0;
    Rml::ElementDocument* document = nullptr;
    std::filesystem::path profile_folder;
    std::int32_t volume = 100;
    bool muted = false;
    std::string error_text;
    bool refreshing = false;
    std::uint64_t next_reload = 0;
    std::function<std::uint64_t()> tick_ms;
    /// Ends the window (its close request).
    std::function<void()> close;

    /// At the window's opening: audio.ini read, an unreadable one noted and muted.
    void Open();
    void Refresh();
    bool SaveAudioSettings(MasterVolume setting);
    /// Limited to 0..100 and saved with the current mute.
    bool SetVolume(std::int32_t value);
    /// The window's frame: audio.ini taken over when it changed elsewhere.
    void Frame();
    /// A key press of the window; true when it was the window's own.
    bool ProcessKey(std::uint32_t key, bool shift, bool control);
    void ProcessEvent(Rml::Event& event) override;
    Rml::Element* FindElement(const std::string& id) const;

private:
    void MoveFocus(bool backwards);
};

}  // namespace zvk::launcher::zvk_audio
